// Accelerometer calibration: 90 steady readings of a remote lying flat with
// its buttons up give the offset that makes it read (0, 1, 0) g.
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/input/wii_remote_input.h"
#include "runtime/input/wii_remote_state.h"

namespace WiiRemoteInput {
namespace {

constexpr uint32_t kReadings = 90;
constexpr float kMaxMotionG = 0.15f;
constexpr float kMaxReadingG = 4.0f;
constexpr size_t kMessageLimit = 160;

struct Calibration {
  bool active = false;
  uint32_t port = 0;
  uint32_t count = 0;
  double sums[3] = {};
  float reference[3] = {};
};

Calibration g_calibration;
std::string g_calibrationMessage;

void Finish(const std::string& text) {
  g_calibration.active = false;
  g_calibrationMessage = text.substr(0, kMessageLimit);
  detail::Log("Wii Remote accelerometer calibration: %s", g_calibrationMessage.c_str());
}

void Complete() {
  double mean[3];
  for (int i = 0; i < 3; ++i) mean[i] = g_calibration.sums[i] / kReadings;
  const double length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  if (length < 0.8 || length > 1.2 || mean[1] < 0.5) {
    Finish("Failed: the remote was not resting flat with the buttons up.");
    return;
  }
  const double x = mean[0];
  const double y = mean[1] - 1.0;
  const double z = mean[2];
  detail::SetAccelOffset(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  const bool written = RuntimeConfigFile::SetWiiAccelOffset(x, y, z);
  char text[kMessageLimit + 1];
  std::snprintf(text, sizeof text, "%s offset x %+.3f  y %+.3f  z %+.3f g",
                written ? "Calibrated:" : "Calibrated (could not write Config.toml):", x, y, z);
  Finish(text);
}

}  // namespace

namespace detail {

void CalibrationStep() {
  const uint32_t port = g_calibration.port;
  SDL_GameController* gamepad = GamepadForPort(port);
  if (gamepad == nullptr || !IsRemote(RealKind(port))) {
    Finish("Cancelled: the Wii Remote went away.");
    return;
  }
  EnsureSensors(gamepad, port);
  float g[3];
  if (!ReadRawAccel(gamepad, SDL_SENSOR_ACCEL, g)) return;
  if (g[0] == 0.0f && g[1] == 0.0f && g[2] == 0.0f) return;
  if (IsPlaceholder(g, kRemotePlaceholder)) return;
  if (std::fabs(g[0]) > kMaxReadingG || std::fabs(g[1]) > kMaxReadingG || std::fabs(g[2]) > kMaxReadingG) return;

  if (g_calibration.count == 0) {
    for (int i = 0; i < 3; ++i) g_calibration.reference[i] = g[i];
  } else {
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(g[i] - g_calibration.reference[i]) > kMaxMotionG) {
        Finish("Failed: the remote moved. Put it down, buttons up, and try again.");
        return;
      }
    }
  }
  for (int i = 0; i < 3; ++i) g_calibration.sums[i] += static_cast<double>(g[i]);
  if (++g_calibration.count == kReadings) Complete();
}

void ResetCalibration() {
  g_calibration = Calibration{};
  g_calibrationMessage.clear();
}

}  // namespace detail

bool StartAccelCalibration(uint32_t port) {
  if (!IsRemote(RealKind(port))) {
    Finish("No Wii Remote on this port.");
    return false;
  }
  g_calibration = Calibration{};
  g_calibrationMessage.clear();
  g_calibration.port = port;
  g_calibration.active = true;
  return true;
}

void ClearAccelCalibration() {
  g_calibration.active = false;
  detail::SetAccelOffset(0.0f, 0.0f, 0.0f);
  (void)RuntimeConfigFile::SetWiiAccelOffset(0.0, 0.0, 0.0);
  g_calibrationMessage = "Calibration cleared.";
}

bool IsAccelCalibrating() { return g_calibration.active; }

float AccelCalibrationProgress() {
  return g_calibration.active ? static_cast<float>(g_calibration.count) / kReadings : 0.0f;
}

std::optional<std::string> AccelCalibrationMessage() {
  if (g_calibrationMessage.empty()) return std::nullopt;
  return g_calibrationMessage;
}

}  // namespace WiiRemoteInput
