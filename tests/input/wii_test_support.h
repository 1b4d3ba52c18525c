// Shared set-up of the Wii-remote, virtual-remote, keyboard-action and KPAD
// tests: a millisecond clock the test moves, accelerometers the test feeds
// (SDL2's virtual joysticks have no sensors), the script's environment and
// executable folder, settings of their own, and SDL2 virtual joysticks named
// as SDL's HIDAPI Wii driver names its remotes. Every piece of state of the
// layers under test starts as at process start.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "runtime/input/input_clock.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/kpad_hle.h"
#include "runtime/input/virtual_remote.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/input/wii_remote_testing.h"
#include "tests/input/input_test_support.h"

namespace wii_test {

// Milliseconds InputClock reports while a FakeMsClock lives.
class FakeMsClock {
 public:
  explicit FakeMsClock(uint64_t start = 10'000) {
    Now() = start;
    InputClock::SetSource(&Read);
  }
  ~FakeMsClock() { InputClock::SetSource(nullptr); }
  FakeMsClock(const FakeMsClock&) = delete;
  FakeMsClock& operator=(const FakeMsClock&) = delete;

  void Set(uint64_t ms) { Now() = ms; }
  void Advance(uint64_t ms) { Now() += ms; }
  uint64_t Get() const { return Now(); }

 private:
  static uint64_t& Now() {
    static uint64_t now = 0;
    return now;
  }
  static uint64_t Read() { return Now(); }
};

// Accelerometers of every gamepad, by sensor type: whether there is one,
// whether switching it on works, and its reading in g (none: no reading).
struct FakeSensors {
  struct Sensor {
    bool present = false;
    bool refuseEnable = false;
    bool enabled = false;
    std::optional<std::array<float, 3>> g;
    int enableCalls = 0;
  };
  std::map<int, Sensor> sensors;

  static FakeSensors& Get() {
    static FakeSensors fake;
    return fake;
  }
  static const WiiRemoteInput::testing::AccelerometerSource* Source() {
    static const WiiRemoteInput::testing::AccelerometerSource source = {&Has, &Enable, &Enabled, &Read};
    return &source;
  }
  // A sensor that is there and reads `g`.
  static void Reading(SDL_SensorType type, std::array<float, 3> g) {
    Sensor& sensor = Get().sensors[type];
    sensor.present = true;
    sensor.g = g;
  }

 private:
  static bool Has(SDL_GameController*, SDL_SensorType type) { return Get().sensors[type].present; }
  static bool Enable(SDL_GameController*, SDL_SensorType type) {
    Sensor& sensor = Get().sensors[type];
    ++sensor.enableCalls;
    if (sensor.refuseEnable) {
      SDL_SetError("sensor refused");
      return false;
    }
    sensor.enabled = true;
    return true;
  }
  static bool Enabled(SDL_GameController*, SDL_SensorType type) { return Get().sensors[type].enabled; }
  static bool Read(SDL_GameController*, SDL_SensorType type, float* data, int count) {
    const Sensor& sensor = Get().sensors[type];
    if (!sensor.g || count != 3) return false;
    // SDL reports m/s^2.
    for (int i = 0; i < 3; ++i) data[i] = (*sensor.g)[static_cast<size_t>(i)] / 0.10197162f;
    return true;
  }
};

// What the script reads: an environment of its own and an executable folder.
struct FakeScriptSource {
  std::map<std::string, std::string> environment;
  std::optional<std::filesystem::path> executableDirectory;

  static FakeScriptSource& Get() {
    static FakeScriptSource fake;
    return fake;
  }
  // Installs the source (again), so the script is read anew on next use.
  static void Install() {
    static const WiiRemoteInput::testing::ScriptSource source = {&Environment, &ExecutableDirectory};
    WiiRemoteInput::testing::SetScriptSource(&source);
  }

 private:
  static const char* Environment(const char* name) {
    const auto it = Get().environment.find(name);
    return it != Get().environment.end() ? it->second.c_str() : nullptr;
  }
  static std::optional<std::filesystem::path> ExecutableDirectory() { return Get().executableDirectory; }
};

// The names SDL's HIDAPI Wii driver gives its gamepads.
inline constexpr char kRemoteName[] = "Nintendo Wii Remote";
inline constexpr char kNunchukName[] = "Nintendo Wii Remote Nunchuk";
inline constexpr char kClassicName[] = "Nintendo Wii Remote Classic Controller";
inline constexpr char kWiiUProName[] = "Nintendo Wii U Pro Controller";

inline gamepad_test::PadOptions RemoteOptions(const char* name) {
  gamepad_test::PadOptions options;
  options.name = name;
  options.vendor = gamepad_test::kNintendoVendor;
  options.product = 0x0306;
  options.buttons = 26;
  return options;
}

class WiiTest : public input_test::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // Keys an earlier test of this process stored go back to the defaults.
    const auto stored = RuntimeConfigFile::Get().keyboard_bindings;
    for (const auto& [key, text] : stored) {
      if (!text.empty()) RuntimeConfigFile::SetKeyboardBinding(key, "");
    }
    FakeSensors::Get() = FakeSensors{};
    FakeScriptSource::Get() = FakeScriptSource{};
    WiiRemoteInput::testing::Reset();
    WiiRemoteInput::testing::SetAccelerometerSource(FakeSensors::Source());
    WiiRemoteInput::testing::SetSettings(&settings_);
    FakeScriptSource::Install();
    Keybinds::ResetForTesting();
    VirtualRemote::ResetForTesting();
    KpadHle::ResetForTesting();
  }

  void TearDown() override {
    WiiRemoteInput::testing::SetScriptSource(nullptr);
    WiiRemoteInput::testing::SetSettings(nullptr);
    WiiRemoteInput::testing::SetAccelerometerSource(nullptr);
    WiiRemoteInput::testing::Reset();
    InputTest::TearDown();
  }

  // The PAD layer's keyboard bindings off on every port, so the keyboard
  // reaches the virtual remote. (They are loaded first: loading sets the
  // flags.)
  static void KeyboardOff() {
    (void)PADGetKeyButtonBindings(0, nullptr);
    for (uint32_t port = 0; port < 4; ++port) PADSetKeyboardActive(port, false);
  }

  // A remote registered with the gamepad layer, on the next free port.
  gamepad_test::VirtualPad& ConnectRemote(const char* name = kRemoteName) { return connect(RemoteOptions(name)); }

  static void Script(const std::string& text, std::optional<std::string> remotes = std::nullopt) {
    FakeScriptSource::Get().environment["HALVQ_INPUT_SCRIPT"] = text;
    if (remotes) FakeScriptSource::Get().environment["HALVQ_SCRIPT_REMOTES"] = *remotes;
    FakeScriptSource::Install();
  }

  FakeMsClock clock_;
  RuntimeUserConfig settings_;
  gamepad_test::FakeInput input_;
};

}  // namespace wii_test
