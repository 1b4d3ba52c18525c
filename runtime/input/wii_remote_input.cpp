// Kinds by gamepad name, the driver's hints and log, the per-port kind cache
// with its grace period, hiding remotes from the PAD road and the rescans.
#include "runtime/input/wii_remote_input.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "easel/window/sdl.h"
#include "runtime/input/input_clock.h"
#include "runtime/input/virtual_remote.h"
#include "runtime/input/wii_remote_state.h"
#include "runtime/input/wii_remote_testing.h"

namespace WiiRemoteInput {
namespace {

using detail::kPorts;
using detail::Log;

constexpr uint64_t kGraceMs = 3000;
constexpr uint64_t kDriverOffMs = 100;
constexpr uint64_t kFirstRescanAfterMs = 3000;
constexpr uint64_t kFastRescanPeriodMs = 15000;
constexpr uint64_t kFastRescanIntervalMs = 500;
constexpr uint64_t kSlowRescanIntervalMs = 2000;
// The log filter forgets what it printed once it holds more than this many.
constexpr size_t kSeenMessagesLimit = 255;

struct PortCache {
  std::atomic<uint8_t> kind{kNone};
  std::atomic<uint64_t> lastSeenMs{0};
};

bool g_wiiDriverEnabled = false;
// A rescan switched the driver off at g_driverOffSinceMs.
bool g_driverOff = false;
uint64_t g_driverOffSinceMs = 0;
bool g_scanning = false;
uint32_t g_scanCount = 0;
uint64_t g_lastScanMs = 0;
uint64_t g_lostAtMs = 0;
std::array<PortCache, kPorts> g_ports;

const RuntimeUserConfig* g_settingsOverride = nullptr;

// SDL may log from its own threads.
std::mutex g_seenMutex;
std::unordered_set<std::string> s_seen;

void SetDriverHint(const char* value) {
  if (!easel::sdl::SetHint(SDL_HINT_JOYSTICK_HIDAPI_WII, value)) {
    Log("Failed to set %s: %s", SDL_HINT_JOYSTICK_HIDAPI_WII, easel::sdl::GetError());
  }
}

bool KnownControllerIsWii() {
  const uint32_t count = PADCount();
  for (uint32_t index = 0; index < count; ++index) {
    const char* name = PADGetNameForControllerIndex(index);
    if (name != nullptr &&
        (std::strstr(name, "Wii U Pro Controller") != nullptr || std::strstr(name, "Wii Remote") != nullptr)) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace detail {

void Log(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  std::fprintf(stderr, "[runtime-config] %s\n", text.c_str());
}

const RuntimeUserConfig& Settings() {
  return g_settingsOverride != nullptr ? *g_settingsOverride : RuntimeConfigFile::Get();
}

SDL_GameController* GamepadForPort(uint32_t port) {
  return port < kPorts ? easel::sdl::GetGamepadFromPlayerIndex(static_cast<int>(port)) : nullptr;
}

}  // namespace detail

Kind KindForName(const char* name) {
  if (name == nullptr) return kNone;
  if (std::strstr(name, "Wii U Pro Controller") != nullptr) return kWiiUPro;
  if (std::strstr(name, "Wii Remote") == nullptr) return kNone;
  if (std::strstr(name, "Nunchuk") != nullptr) return kRemoteNunchuk;
  if (std::strstr(name, "Classic Controller") != nullptr) return kRemoteClassic;
  return kRemote;
}

Kind KindForPort(uint32_t port) {
  SDL_GameController* gamepad = detail::GamepadForPort(port);
  return gamepad != nullptr ? KindForName(easel::sdl::GetGamepadName(gamepad)) : kNone;
}

const char* KindLabel(uint8_t kind) {
  switch (kind) {
    case kRemote:
      return "Wii Remote";
    case kRemoteNunchuk:
      return "Wii Remote + Nunchuk";
    case kRemoteClassic:
      return "Wii Remote + Classic Controller";
    case kWiiUPro:
      return "Wii U Pro Controller";
    default:
      return "Not a Wii controller";
  }
}

void ConfigureSdlHints(bool wiiRemotesEnabled) {
  g_driverOff = false;
  g_driverOffSinceMs = 0;
  SetDriverHint(wiiRemotesEnabled ? "1" : "0");
  if (!easel::sdl::SetHint(SDL_HINT_JOYSTICK_HIDAPI_WII_PLAYER_LED, "1")) {
    Log("Failed to set %s: %s", SDL_HINT_JOYSTICK_HIDAPI_WII_PLAYER_LED, easel::sdl::GetError());
  }
  Log("Bluetooth Wii Remote support %s", wiiRemotesEnabled ? "enabled" : "disabled");
  g_wiiDriverEnabled = wiiRemotesEnabled;
  if (wiiRemotesEnabled) {
    // The driver's pairing and extension messages are debug lines of the
    // input category; the filter prints each once.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_DEBUG);
    SDL_LogSetOutputFunction(&testing::SdlLogFilter, nullptr);
  }
}

Kind RealKind(uint32_t port) {
  if (port >= kPorts) return kNone;
  PortCache& cache = g_ports[port];
  const uint64_t now = InputClock::NowMs();
  if (SDL_GameController* gamepad = detail::GamepadForPort(port)) {
    const Kind kind = KindForName(easel::sdl::GetGamepadName(gamepad));
    cache.kind.store(kind);
    if (kind != kNone) cache.lastSeenMs.store(now);
    return kind;
  }
  const uint8_t kind = cache.kind.load();
  const uint64_t seen = cache.lastSeenMs.load();
  // A remote that drops out stays a remote for a while, so that a short
  // radio gap does not hand its port to a GameCube pad.
  if (IsRemote(kind) && seen != 0 && now - seen < kGraceMs) return static_cast<Kind>(kind);
  return kNone;
}

void HideRemotesFromPad(PADStatus* status, uint32_t count) {
  if (status == nullptr) return;
  const uint32_t ports = count < kPorts ? count : kPorts;
  for (uint32_t port = 0; port < ports; ++port) {
    if (!IsRemote(RealKind(port))) continue;
    status[port] = PADStatus{};
    status[port].err = PAD_ERR_NO_CONTROLLER;
  }
}

void RescanNow() {
  if (!g_wiiDriverEnabled || g_driverOff) return;
  // Switching the driver off and on again makes SDL look for newly paired
  // remotes.
  SetDriverHint("0");
  g_driverOff = true;
  g_driverOffSinceMs = InputClock::NowMs();
  if (g_scanCount <= 2) Log("Wii Remote rescan #%u: HIDAPI Wii driver disabled", g_scanCount + 1);
}

void Poll() {
  if (IsAccelCalibrating()) detail::CalibrationStep();
  for (uint32_t port = 0; port < kPorts; ++port) (void)RealKind(port);
  if (!g_wiiDriverEnabled) return;

  const uint64_t now = InputClock::NowMs();
  if (g_driverOff) {
    if (now - g_driverOffSinceMs < kDriverOffMs) return;
    SetDriverHint("1");
    g_driverOff = false;
    g_driverOffSinceMs = 0;
    g_lastScanMs = now;
    ++g_scanCount;
    if (g_scanCount <= 3 || g_scanCount % 10 == 0) {
      Log("Wii Remote rescan #%u: HIDAPI Wii driver re-enabled (%u controller(s) known to easel)", g_scanCount,
          PADCount());
    }
  }

  if (KnownControllerIsWii()) {
    if (g_scanning) Log("Wii Remote found after %u rescan(s)", g_scanCount);
    g_scanning = false;
    g_scanCount = 0;
    g_lastScanMs = now;
    return;
  }
  if (!detail::Settings().wii_continuous_scan.value_or(false)) {
    g_scanning = false;
    return;
  }
  if (!g_scanning) {
    Log("No Wii Remote connected; scanning for one (press 1+2 on the remote)");
    g_scanning = true;
    g_lostAtMs = now;
    return;
  }
  const uint64_t scanningFor = now - g_lostAtMs;
  const uint64_t interval = scanningFor < kFastRescanPeriodMs ? kFastRescanIntervalMs : kSlowRescanIntervalMs;
  if (scanningFor >= kFirstRescanAfterMs && now - g_lastScanMs >= interval) RescanNow();
}

Kind EffectiveKind(uint32_t port) {
  if (port >= kPorts) return kNone;
  const InputScript& script = detail::Script();
  if (script.armed && port < script.remoteCount) return kRemote;
  const Kind real = RealKind(port);
  if (IsRemote(real)) return real;
  if (VirtualRemote::Present(port)) return kRemote;
  return real;
}

bool IsRemoteChannel(uint32_t port) { return IsRemote(EffectiveKind(port)); }

bool IsScanning() { return g_scanning; }

uint32_t ScanCount() { return g_scanCount; }

bool PeriodicRescanEnabled() { return true; }

namespace testing {

void SetSettings(const RuntimeUserConfig* settings) { g_settingsOverride = settings; }

void SdlLogFilter(void* /*userdata*/, int category, SDL_LogPriority priority, const char* message) {
  if (message == nullptr) return;
  if (priority >= SDL_LOG_PRIORITY_WARN) {
    std::fprintf(stderr, "[sdl] %s\n", message);
    return;
  }
  if (category != SDL_LOG_CATEGORY_INPUT) return;
  if (std::strstr(message, "Motion Plus") != nullptr || std::strstr(message, "Resetting report mode") != nullptr) {
    return;
  }
  std::lock_guard lock(g_seenMutex);
  if (s_seen.size() > kSeenMessagesLimit) s_seen.clear();
  if (s_seen.emplace(message).second) {
    std::fprintf(stderr, "[sdl] %s (further identical messages suppressed)\n", message);
  }
}

void Reset() {
  g_wiiDriverEnabled = false;
  g_driverOff = false;
  g_driverOffSinceMs = 0;
  g_scanning = false;
  g_scanCount = 0;
  g_lastScanMs = 0;
  g_lostAtMs = 0;
  for (PortCache& cache : g_ports) {
    cache.kind.store(kNone);
    cache.lastSeenMs.store(0);
  }
  {
    std::lock_guard lock(g_seenMutex);
    s_seen.clear();
  }
  detail::ResetSampleState();
  detail::ResetCalibration();
  detail::ResetScript();
}

}  // namespace testing
}  // namespace WiiRemoteInput
