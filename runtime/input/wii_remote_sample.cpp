// One remote's sample: buttons and extension from SDL's HIDAPI Wii driver,
// the accelerometers through their sensors, the calibration offset, the
// grace sample of a remote that dropped out and the accelerometer trace.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "easel/window/sdl.h"
#include "runtime/input/input_clock.h"
#include "runtime/input/virtual_remote.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/input/wii_remote_state.h"
#include "runtime/input/wii_remote_testing.h"

namespace WiiRemoteInput {
namespace {

using detail::kGPerMs2;
using detail::kPorts;
using detail::Log;

constexpr float kAxisScale = 1.0f / 32767.0f;
constexpr float kMaxRemoteG = 4.0f;

struct LastAcc {
  bool valid = false;
  float v[3] = {};
};

std::array<LastAcc, kPorts> g_lastAcc;
std::array<LastAcc, kPorts> g_lastNunchukAcc;
// The gamepad whose sensors were switched on, per port; -1 for none.
std::array<SDL_JoystickID, kPorts> g_sensorsEnabledFor = {-1, -1, -1, -1};
std::array<float, 3> g_accelOffset{};
bool g_accelOffsetLoaded = false;

std::ofstream g_trace;
bool g_traceOpened = false;

// ---- SDL's sensors, or the test's.
bool SdlHas(SDL_GameController* gamepad, SDL_SensorType type) { return easel::sdl::GamepadHasSensor(gamepad, type); }
bool SdlEnable(SDL_GameController* gamepad, SDL_SensorType type) {
  return easel::sdl::SetGamepadSensorEnabled(gamepad, type, true);
}
bool SdlEnabled(SDL_GameController* gamepad, SDL_SensorType type) {
  return SDL_GameControllerIsSensorEnabled(gamepad, type) == SDL_TRUE;
}
bool SdlRead(SDL_GameController* gamepad, SDL_SensorType type, float* data, int count) {
  return easel::sdl::GetGamepadSensorData(gamepad, type, data, count);
}
constexpr testing::AccelerometerSource kSdlSensors = {&SdlHas, &SdlEnable, &SdlEnabled, &SdlRead};
const testing::AccelerometerSource* g_sensors = &kSdlSensors;

// An SDL axis as -1 to 1; y axes are negated first so that up is positive.
float AxisValue(int16_t value, bool negate) {
  const float scaled = static_cast<float>(value) * kAxisScale;
  return std::clamp(negate ? -scaled : scaled, -1.0f, 1.0f);
}

int16_t ClassicRaw(float value) { return static_cast<int16_t>(std::clamp(std::lround(value * 512.0f), -512l, 511l)); }

// The remote's or Nunchuk's acceleration in g (SDL's signs), the remote's
// with the calibration offset taken off; false for no or a bogus reading.
bool ReadAccelG(SDL_GameController* gamepad, bool nunchuk, float g[3]) {
  if (!detail::ReadRawAccel(gamepad, nunchuk ? SDL_SENSOR_ACCEL_L : SDL_SENSOR_ACCEL, g)) return false;
  if (g[0] == 0.0f && g[1] == 0.0f && g[2] == 0.0f) return false;
  if (detail::IsPlaceholder(g, nunchuk ? detail::kNunchukPlaceholder : detail::kRemotePlaceholder)) return false;
  if (nunchuk) return true;
  if (std::fabs(g[0]) > kMaxRemoteG || std::fabs(g[1]) > kMaxRemoteG || std::fabs(g[2]) > kMaxRemoteG) return false;
  if (!g_accelOffsetLoaded) {
    const RuntimeUserConfig& settings = detail::Settings();
    g_accelOffset = {static_cast<float>(settings.wii_accel_offset_x.value_or(0.0)),
                     static_cast<float>(settings.wii_accel_offset_y.value_or(0.0)),
                     static_cast<float>(settings.wii_accel_offset_z.value_or(0.0))};
    g_accelOffsetLoaded = true;
  }
  for (int i = 0; i < 3; ++i) g[i] -= g_accelOffset[static_cast<size_t>(i)];
  return true;
}

void Remember(LastAcc& last, const float v[3]) {
  last.valid = true;
  std::copy(v, v + 3, last.v);
}

void Recall(const LastAcc& last, float v[3]) {
  for (int i = 0; i < 3; ++i) v[i] = last.valid ? last.v[i] : 0.0f;
}

void Trace(uint32_t port, uint32_t hold, bool rawOk, const float raw[3], bool ok, const float acc[3]) {
  if (!g_traceOpened) {
    g_traceOpened = true;
    const std::filesystem::path path = RuntimeConfigFile::ApplicationDataDirectory() / "wii_accel_trace.csv";
    const std::string text = RuntimeConfigFile::PathToUtf8(path);
    g_trace.open(path, std::ios::out | std::ios::trunc);
    if (!g_trace) {
      Log("Wii Remote accelerometer trace: could not open %s", text.c_str());
      return;
    }
    g_trace << "ms,port,hold,raw_x,raw_y,raw_z,ok,kpad_x,kpad_y,kpad_z\n";
    g_trace.flush();
    Log("Wii Remote accelerometer trace: %s", text.c_str());
  }
  if (!g_trace.good()) return;
  char line[256];
  const auto now = static_cast<unsigned long long>(InputClock::NowMs());
  if (rawOk) {
    std::snprintf(line, sizeof line, "%llu,%u,%04x,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%.4f\n", now, port + 1, hold,
                  static_cast<double>(raw[0]), static_cast<double>(raw[1]), static_cast<double>(raw[2]), ok ? 1 : 0,
                  static_cast<double>(acc[0]), static_cast<double>(acc[1]), static_cast<double>(acc[2]));
  } else {
    std::snprintf(line, sizeof line, "%llu,%u,%04x,,,,0,%.4f,%.4f,%.4f\n", now, port + 1, hold,
                  static_cast<double>(acc[0]), static_cast<double>(acc[1]), static_cast<double>(acc[2]));
  }
  g_trace << line;
  g_trace.flush();
}

struct ButtonBit {
  int button;
  uint32_t bit;
};

// The driver's raw joystick buttons.
constexpr std::array<ButtonBit, 11> kCoreButtons = {{
    {15, kButtonA},
    {16, kButtonB},
    {17, kButtonOne},
    {18, kButtonTwo},
    {19, kButtonPlus},
    {20, kButtonMinus},
    {21, kButtonHome},
    {22, kButtonUp},
    {23, kButtonDown},
    {24, kButtonLeft},
    {25, kButtonRight},
}};
constexpr std::array<ButtonBit, 13> kClassicButtons = {{
    {1, kClassicA},
    {0, kClassicB},
    {3, kClassicX},
    {2, kClassicY},
    {6, kClassicPlus},
    {4, kClassicMinus},
    {5, kClassicHome},
    {9, kClassicL},
    {10, kClassicR},
    {11, kClassicUp},
    {12, kClassicDown},
    {13, kClassicLeft},
    {14, kClassicRight},
}};

uint32_t Buttons(SDL_Joystick* joystick, const ButtonBit* table, size_t count) {
  uint32_t bits = 0;
  for (size_t i = 0; i < count; ++i) {
    if (easel::sdl::GetJoystickButton(joystick, table[i].button)) bits |= table[i].bit;
  }
  return bits;
}

void ReadNunchuk(SDL_GameController* gamepad, uint32_t port, KpadSample& sample) {
  sample.hasNunchuk = 1;
  if (easel::sdl::GetGamepadButton(gamepad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER)) sample.hold |= kButtonC;
  if (easel::sdl::GetGamepadAxis(gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 0) sample.hold |= kButtonZ;
  sample.nunchukStick[0] = AxisValue(easel::sdl::GetGamepadAxis(gamepad, SDL_CONTROLLER_AXIS_LEFTX), false);
  sample.nunchukStick[1] = AxisValue(easel::sdl::GetGamepadAxis(gamepad, SDL_CONTROLLER_AXIS_LEFTY), true);
  float g[3];
  if (ReadAccelG(gamepad, true, g)) {
    const float acc[3] = {g[0], -g[1], g[2]};
    std::copy(acc, acc + 3, sample.nunchukAcc);
    Remember(g_lastNunchukAcc[port], acc);
  } else {
    Recall(g_lastNunchukAcc[port], sample.nunchukAcc);
  }
}

void ReadClassic(SDL_GameController* gamepad, SDL_Joystick* joystick, KpadSample& sample) {
  sample.hasClassic = 1;
  sample.classicHold = Buttons(joystick, kClassicButtons.data(), kClassicButtons.size());
  if (easel::sdl::GetGamepadAxis(gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 0) sample.classicHold |= kClassicZL;
  if (easel::sdl::GetGamepadAxis(gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 0) sample.classicHold |= kClassicZR;
  for (int axis = 0; axis < 4; ++axis) {
    const float value = AxisValue(easel::sdl::GetGamepadAxis(gamepad, axis), axis % 2 == 1);
    sample.classicSticks[axis] = value;
    sample.classicSticksRaw[axis] = ClassicRaw(value);
  }
  sample.classicTriggerL = (sample.classicHold & kClassicL) != 0 ? 255 : 0;
  sample.classicTriggerR = (sample.classicHold & kClassicR) != 0 ? 255 : 0;
}

bool ReadRemote(SDL_GameController* gamepad, uint32_t port, const char* name, KpadSample& sample) {
  const Kind extension = KindForName(name);
  SDL_Joystick* joystick = easel::sdl::GetGamepadJoystick(gamepad);
  if (joystick == nullptr) return false;
  detail::EnsureSensors(gamepad, port);
  sample = KpadSample{};
  sample.hold = Buttons(joystick, kCoreButtons.data(), kCoreButtons.size());

  float raw[3] = {};
  const bool rawOk = detail::ReadRawAccel(gamepad, SDL_SENSOR_ACCEL, raw);
  float g[3];
  const bool ok = ReadAccelG(gamepad, false, g);
  if (ok) {
    const float acc[3] = {g[0], -g[1], g[2]};
    std::copy(acc, acc + 3, sample.acc);
    Remember(g_lastAcc[port], acc);
  } else {
    Recall(g_lastAcc[port], sample.acc);
  }
  if (detail::Settings().wii_accel_trace.value_or(false)) Trace(port, sample.hold, rawOk, raw, ok, sample.acc);

  if (extension == kRemoteNunchuk) ReadNunchuk(gamepad, port, sample);
  if (extension == kRemoteClassic) ReadClassic(gamepad, joystick, sample);
  return true;
}

}  // namespace

namespace detail {

bool ReadRawAccel(SDL_GameController* gamepad, SDL_SensorType type, float g[3]) {
  if (!g_sensors->enabled(gamepad, type)) return false;
  float data[3] = {};
  if (!g_sensors->read(gamepad, type, data, 3)) return false;
  for (int i = 0; i < 3; ++i) g[i] = data[i] * kGPerMs2;
  return true;
}

bool IsPlaceholder(const float g[3], float placeholder) {
  return std::fabs(g[0] - placeholder) < 0.03f && std::fabs(g[1] + placeholder) < 0.03f &&
         std::fabs(g[2] + placeholder) < 0.03f;
}

void EnsureSensors(SDL_GameController* gamepad, uint32_t port) {
  const SDL_JoystickID id = easel::sdl::GetGamepadID(gamepad);
  if (g_sensorsEnabledFor[port] == id) return;
  bool firstOk = true;
  if (g_sensors->has(gamepad, SDL_SENSOR_ACCEL) && !g_sensors->enable(gamepad, SDL_SENSOR_ACCEL)) {
    Log("Wii Remote on port %u: could not enable an accelerometer: %s", port + 1, easel::sdl::GetError());
    firstOk = false;
  }
  if (g_sensors->has(gamepad, SDL_SENSOR_ACCEL_L) && !g_sensors->enable(gamepad, SDL_SENSOR_ACCEL_L)) {
    Log("Wii Remote on port %u: could not enable an accelerometer: %s", port + 1, easel::sdl::GetError());
    return;
  }
  // Tried again on the next sample when the first one failed.
  if (firstOk) g_sensorsEnabledFor[port] = id;
}

void SetAccelOffset(float x, float y, float z) {
  g_accelOffset = {x, y, z};
  g_accelOffsetLoaded = true;
}

void ResetSampleState() {
  g_lastAcc = {};
  g_lastNunchukAcc = {};
  g_sensorsEnabledFor = {-1, -1, -1, -1};
  g_accelOffset = {};
  g_accelOffsetLoaded = false;
  if (g_trace.is_open()) g_trace.close();
  g_trace.clear();
  g_traceOpened = false;
}

}  // namespace detail

bool ReadKpadSample(uint32_t port, KpadSample& sample) {
  if (port >= kPorts) return false;
  if (detail::ScriptedSample(port, sample)) return true;
  if (SDL_GameController* gamepad = detail::GamepadForPort(port)) {
    const char* name = easel::sdl::GetGamepadName(gamepad);
    if (name != nullptr && std::strstr(name, "Wii Remote") != nullptr &&
        std::strstr(name, "Wii U Pro Controller") == nullptr) {
      return ReadRemote(gamepad, port, name, sample);
    }
  }
  const Kind kind = RealKind(port);
  if (!IsRemote(kind)) return VirtualRemote::Sample(port, sample);
  FillGraceSample(port, kind, sample);
  return true;
}

void FillGraceSample(uint32_t port, Kind kind, KpadSample& sample) {
  sample = KpadSample{};
  if (port < kPorts) Recall(g_lastAcc[port], sample.acc);
  sample.hasNunchuk = kind == kRemoteNunchuk ? 1 : 0;
  sample.hasClassic = kind == kRemoteClassic ? 1 : 0;
}

int32_t ClassicStickRaw(int16_t axis, bool invert) {
  float value = static_cast<float>(axis) * kAxisScale;
  if (invert) value = -value;
  return ClassicRaw(std::clamp(value, -1.0f, 1.0f));
}

bool ReadAccelDebug(uint32_t port, float calibrated[3], float kpad[3]) {
  if (!IsRemote(RealKind(port))) return false;
  SDL_GameController* gamepad = detail::GamepadForPort(port);
  if (gamepad == nullptr) return false;
  detail::EnsureSensors(gamepad, port);
  float g[3];
  if (!ReadAccelG(gamepad, false, g)) return false;
  std::copy(g, g + 3, calibrated);
  kpad[0] = g[0];
  kpad[1] = -g[1];
  kpad[2] = g[2];
  return true;
}

namespace testing {
void SetAccelerometerSource(const AccelerometerSource* source) {
  g_sensors = source != nullptr ? source : &kSdlSensors;
}
}  // namespace testing

}  // namespace WiiRemoteInput
