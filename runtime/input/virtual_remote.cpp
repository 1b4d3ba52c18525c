/*
 * Makes a sideways Wii Remote out of ordinary input devices. Each source is first reduced to an
 * Intent of buttons, shake and tilt; Output then turns that into a sample with made-up
 * accelerations. Port 0 is always present and merges keyboard, gamepads and touch, while ports 1
 * to 3 each follow their own PAD port. A mutex guards the cached pads, motion and layouts, and the
 * touch state is atomic so it can be set without that lock. Sampling changes state: it advances
 * shake and tilt and uses up touch presses.
 */
#include "runtime/input/virtual_remote.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "easel/window/sdl.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/input_bindings.h"
#include "runtime/input/input_clock.h"
#include "runtime/input/input_expr_text.h"
#include "runtime/input/keybinds.h"

namespace VirtualRemote {
namespace {

using namespace WiiRemoteInput;

constexpr uint32_t kPorts = 4;
// Calls within 4 ms share one PADRead, so asking about several ports in a row sees the same pads.
constexpr uint64_t kPadRefreshNs = 4'000'000;
// tan(22.5 degrees): a stick counts in a direction within 67.5 degrees of
// it, so diagonals press two.
constexpr float kDiagonal = 0.4142136f;
// Squared so that the test needs no square root: a stick at (34, 34) gives 2312 and counts, (33,
// 33) gives 2178 and does not; the limit is 2304.
constexpr int32_t kPadStickRadiusSquared = 48 * 48;
constexpr float kGamepadStickRadiusSquared = 0.14284828f;  // (48 / 127)^2
constexpr float kAxisScale = 1.0f / 32767.0f;
constexpr int kShakeSamples = 10;
constexpr float kShakeG = 1.2f;
constexpr float kTiltSmoothing = 0.3f;
constexpr float kFullTiltRadians = 0.7853982f;  // 45 degrees

// The sideways bit of each keyboard action; shake and the tilts set none.
constexpr std::array<uint32_t, Keybinds::kActionCount> kActionBits = {
    kButtonRight,  // up
    kButtonLeft,   // down
    kButtonUp,     // left
    kButtonDown,   // right
    kButtonTwo,    // jump
    kButtonOne,    // run
    kButtonA,      // a
    0,             // shake
    0,             // tilt left
    0,             // tilt right
    kButtonPlus,   // plus
    kButtonMinus,  // minus
};
// Touch bits 0 to 8 in the touch layer's order.
constexpr std::array<uint32_t, 9> kTouchBits = {kButtonUp,  kButtonDown, kButtonRight, kButtonLeft, kButtonOne,
                                                kButtonTwo, kButtonA,    kButtonPlus,  kButtonMinus};

constexpr std::array<const char*, 3> kPadStyleNames = {"xbox", "playstation", "nintendo"};
constexpr std::array<std::array<const char*, Keybinds::kActionCount>, 3> kPadDefaults = {{
    {"lefty-,dpup", "lefty+,dpdown", "leftx-,dpleft", "leftx+,dpright", "a", "b,x", "y", "rightshoulder,righttrigger",
     "rightx-", "rightx+", "start", "back,leftshoulder,lefttrigger"},
    {"lefty-,dpup", "lefty+,dpdown", "leftx-,dpleft", "leftx+,dpright", "a", "b,x", "y", "rightshoulder,righttrigger",
     "rightx-", "rightx+", "start", "back,touchpad,leftshoulder,lefttrigger"},
    {"lefty-,dpup", "lefty+,dpdown", "leftx-,dpleft", "leftx+,dpright", "a,b", "x", "y", "rightshoulder,righttrigger",
     "rightx-", "rightx+", "start", "back,leftshoulder,lefttrigger"},
}};

using Layout = std::array<std::vector<PadInput>, Keybinds::kActionCount>;

// Kept per port between samples: the shaken samples still to come, a running count whose parity
// gives the shake its direction, and the eased tilt.
struct Motion {
  int32_t shakeCountdown = 0;
  int32_t shakeSamples = 0;
  float tilt = 0.0f;
};

// Guards everything from here down to g_layouts; the touch atomics after it are outside the lock.
std::mutex g_mutex;
std::array<PADStatus, kPorts> g_pads{};
bool g_padsRead = false;
uint64_t g_padsReadNs = 0;
bool g_keyboardOnAPort = false;
std::array<Motion, kPorts> g_motion{};
std::array<bool, kPorts> g_announced{};
bool g_layoutsBuilt = false;
std::array<Layout, 3> g_layouts;

// Touch state is kept twice: the present state, and what was pressed since the last sample. The
// second lets a tap that starts and ends between two samples still be seen.
std::atomic<uint32_t> g_touchButtons{0};
std::atomic<uint32_t> g_touchButtonsSinceRead{0};
std::atomic<bool> g_touchShake{false};
std::atomic<bool> g_touchShakeSinceRead{false};
std::atomic<float> g_touchTilt{0.0f};

// Under g_mutex.
void RefreshPadsLocked() {
  const uint64_t now = InputClock::NowMs() * 1'000'000;
  // The flag forces the first read, as the clock alone could still be under 4 ms from the initial
  // 0.
  if (g_padsRead && now - g_padsReadNs < kPadRefreshNs) return;
  g_padsRead = true;
  g_padsReadNs = now;
  (void)PADRead(g_pads.data());
  InputBindings::Apply(g_pads.data());
  // Worked out afresh on each refresh, so the keyboard returns to player one once no port has key
  // bindings.
  g_keyboardOnAPort = false;
  for (uint32_t port = 0; port < kPorts; ++port) {
    if (PADGetKeyButtonBindings(port, nullptr) != nullptr) g_keyboardOnAPort = true;
  }
}

// Under g_mutex.
void BuildLayoutsLocked() {
  // Built once, on the first use. Later changes to the configured bindings are not picked up until
  // ResetForTesting clears the flag.
  if (g_layoutsBuilt) return;
  g_layoutsBuilt = true;
  for (size_t family = 0; family < kPadStyleNames.size(); ++family) {
    for (uint32_t action = 0; action < Keybinds::kActionCount; ++action) {
      const std::string configured =
          RuntimeConfigFile::GamepadBinding(std::string(kPadStyleNames[family]) + "_" + Keybinds::ActionKey(action));
      // A configured list replaces the default list whole; it is not added to it.
      g_layouts[family][action] = ParsePadInputs(configured.empty() ? kPadDefaults[family][action] : configured);
    }
  }
}

// The result indexes g_layouts and must follow the order of kPadStyleNames. Types not listed use
// the Xbox layout.
size_t FamilyOf(int32_t type) {
  switch (type) {
    case easel::sdl::kGamepadTypePS3:
    case easel::sdl::kGamepadTypePS4:
    case easel::sdl::kGamepadTypePS5:
      return 1;
    case easel::sdl::kGamepadTypeSwitchPro:
    case easel::sdl::kGamepadTypeJoyConLeft:
    case easel::sdl::kGamepadTypeJoyConRight:
    case easel::sdl::kGamepadTypeJoyConPair:
      return 2;
    default:
      return 0;
  }
}

bool InputActive(SDL_GameController* gamepad, const PadInput& input) {
  if (input.kind == 0) return easel::sdl::GetGamepadButton(gamepad, input.code);
  const float value = static_cast<float>(easel::sdl::GetGamepadAxis(gamepad, input.code)) * kAxisScale;
  // Multiplying by the direction lets one test serve both halves of an axis: "leftx-" at -20000
  // gives -0.61 * -1 = 0.61, which is active. An axis without a sign counts as positive.
  return value * static_cast<float>(input.direction != 0 ? input.direction : 1) > 0.5f;
}

bool ActionActive(SDL_GameController* gamepad, const Layout& layout, uint32_t action) {
  return std::any_of(layout[action].begin(), layout[action].end(),
                     [gamepad](const PadInput& input) { return InputActive(gamepad, input); });
}

void Announce(uint32_t port, const char* source) {
  // One line per port for the whole run; a later change of device is not announced.
  if (g_announced[port]) return;
  g_announced[port] = true;
  std::fprintf(stderr, "[runtime] player %u: %s as a sideways Wii Remote\n", port + 1, source);
}

Intent KeyboardIntent() {
  Intent intent;
  // A keyboard already bound to a PAD port reaches the game through that port, so using it here
  // too would make one key act twice.
  if (g_keyboardOnAPort || !easel::sdl::HasKeyboardFocus() || Keybinds::Suppressed()) return intent;
  for (uint32_t action = 0; action < Keybinds::kActionCount; ++action) {
    if (kActionBits[action] != 0 && Keybinds::Held(action)) intent.buttons |= kActionBits[action];
  }
  intent.shake = Keybinds::Held(Keybinds::kShake);
  const bool right = Keybinds::Held(Keybinds::kTiltRight);
  const bool left = Keybinds::Held(Keybinds::kTiltLeft);
  // Both tilt keys together cancel out.
  intent.tilt = right == left ? 0.0f : (right ? 1.0f : -1.0f);
  return intent;
}

// Under g_mutex.
Intent GamepadIntent() {
  Intent intent;
  BuildLayoutsLocked();
  for (const SDL_JoystickID id : easel::sdl::GetGamepads()) {
    SDL_GameController* gamepad = easel::sdl::GetGamepadFromID(id);
    if (gamepad == nullptr) continue;
    const Kind kind = KindForName(easel::sdl::GetGamepadName(gamepad));
    // Gamepads recognised as another kind of Wii controller are left out; only unrecognised names
    // and kWiiUPro act as plain gamepads.
    if (kind != kNone && kind != kWiiUPro) continue;
    const Layout& layout = g_layouts[FamilyOf(easel::sdl::GetGamepadType(gamepad))];
    for (uint32_t action = 0; action < Keybinds::kActionCount; ++action) {
      if (kActionBits[action] != 0 && ActionActive(gamepad, layout, action)) intent.buttons |= kActionBits[action];
    }
    const float x = static_cast<float>(easel::sdl::GetGamepadAxis(gamepad, SDL_CONTROLLER_AXIS_LEFTX)) * kAxisScale;
    // SDL counts downwards as positive, StickDirections upwards, hence the sign.
    const float y = -static_cast<float>(easel::sdl::GetGamepadAxis(gamepad, SDL_CONTROLLER_AXIS_LEFTY)) * kAxisScale;
    if (x * x + y * y >= kGamepadStickRadiusSquared) intent.buttons |= StickDirections(x, y);
    if (ActionActive(gamepad, layout, Keybinds::kShake)) intent.shake = true;
    const float tilt = (ActionActive(gamepad, layout, Keybinds::kTiltRight) ? 1.0f : 0.0f) -
                       (ActionActive(gamepad, layout, Keybinds::kTiltLeft) ? 1.0f : 0.0f);
    // With several gamepads the last one that tilts decides; one at rest does not cancel another's
    // tilt.
    if (tilt != 0.0f) intent.tilt = tilt;
  }
  return intent;
}

Intent TouchIntent() {
  Intent intent;
  // The exchange empties the collected presses as it reads them, so a short tap appears in one
  // sample and is then gone.
  const uint32_t touch = g_touchButtons.load() | g_touchButtonsSinceRead.exchange(0);
  for (size_t bit = 0; bit < kTouchBits.size(); ++bit) {
    if ((touch & (1u << bit)) != 0) intent.buttons |= kTouchBits[bit];
  }
  intent.shake = g_touchShake.load() || g_touchShakeSinceRead.exchange(false);
  // SetTouchState stores the tilt as given, so the range is enforced here.
  intent.tilt = std::clamp(g_touchTilt.load(), -1.0f, 1.0f);
  return intent;
}

// Under g_mutex.
Intent PlayerOneIntent() {
  Announce(0, "keyboard and every connected gamepad");
  const Intent keyboard = KeyboardIntent();
  const Intent gamepads = GamepadIntent();
  const Intent touch = TouchIntent();
  Intent intent;
  intent.buttons = keyboard.buttons | gamepads.buttons | touch.buttons;
  intent.shake = keyboard.shake || gamepads.shake || touch.shake;
  // Tilts are not added: the first source that is not 0 wins, in the order touch, gamepads,
  // keyboard. With touch 0, gamepads -1 and keyboard 1 the result is -1.
  intent.tilt = touch.tilt != 0.0f ? touch.tilt : (gamepads.tilt != 0.0f ? gamepads.tilt : keyboard.tilt);
  return intent;
}

// Under g_mutex.
const char* PadSourceName(uint32_t port) {
  const int32_t index = PADGetIndexForPort(port);
  if (index >= 0) {
    const char* name = easel::sdl::GetGamepadName(PADGetSDLGamepadForIndex(static_cast<uint32_t>(index)));
    if (name != nullptr) return name;
  }
  return g_keyboardOnAPort ? "keyboard (settings bindings)" : "controller";
}

// Under g_mutex.
void Output(uint32_t port, Intent intent, KpadSample& sample) {
  Motion& motion = g_motion[port];
  if (InputBindings::InputBlocked()) {
    // A shake already under way plays out.
    intent = Intent{};
  }
  sample = KpadSample{};
  sample.hold = intent.buttons;
  // Refilled on each sample that asks for a shake. A request in a single sample therefore gives 10
  // shaken samples, and a held one goes on for 9 after its release.
  if (intent.shake) motion.shakeCountdown = kShakeSamples;
  // Closes 30% of the gap per sample: from 0 towards 1 it goes 0.3, 0.51, 0.657.
  motion.tilt += (intent.tilt - motion.tilt) * kTiltSmoothing;
  // Easing alone would only creep towards 0; this ends it, so a released tilt comes back to level.
  if (std::fabs(motion.tilt) < 0.001f) motion.tilt = 0.0f;
  const float angle = motion.tilt * kFullTiltRadians;
  sample.acc[0] = 0.0f;
  // Gravity of 1 g turned by the tilt angle: level gives (0, -1, 0), full tilt about (0, -0.71,
  // 0.71).
  sample.acc[1] = -std::cos(angle);
  sample.acc[2] = std::sin(angle);
  if (motion.shakeCountdown > 0) {
    --motion.shakeCountdown;
    const bool even = motion.shakeSamples++ % 2 == 0;
    // The shake is added to gravity, not put in its place. Held level, the samples alternate
    // between -2.2 and 0.2.
    sample.acc[1] = (even ? -kShakeG : kShakeG) - std::cos(angle);
  }
}

}  // namespace

// Gives the buttons of a remote held sideways, so stick right is Down and stick up is Right. (1,
// 0.3) gives Down alone, (1, 0.5) Down and Right. At (0, 0) both tests pass, so callers must apply
// their dead zone first.
uint32_t StickDirections(float x, float y) {
  uint32_t bits = 0;
  if (std::fabs(x) >= kDiagonal * std::fabs(y)) bits |= x < 0 ? kButtonUp : kButtonDown;
  if (kDiagonal * std::fabs(x) <= std::fabs(y)) bits |= y >= 0 ? kButtonRight : kButtonLeft;
  return bits;
}

// Maps one PAD record to an intent, turning the D-pad the same quarter turn as StickDirections.
Intent IntentFromPad(const PADStatus& pad) {
  Intent intent;
  if ((pad.button & PAD_BUTTON_LEFT) != 0) intent.buttons |= kButtonUp;
  if ((pad.button & PAD_BUTTON_RIGHT) != 0) intent.buttons |= kButtonDown;
  if ((pad.button & PAD_BUTTON_DOWN) != 0) intent.buttons |= kButtonLeft;
  if ((pad.button & PAD_BUTTON_UP) != 0) intent.buttons |= kButtonRight;
  const int32_t x = pad.stickX;
  const int32_t y = pad.stickY;
  if (x * x + y * y >= kPadStickRadiusSquared) {
    intent.buttons |= StickDirections(static_cast<float>(x), static_cast<float>(y));
  }
  if ((pad.button & PAD_BUTTON_A) != 0) intent.buttons |= kButtonTwo;
  if ((pad.button & (PAD_BUTTON_B | PAD_BUTTON_X)) != 0) intent.buttons |= kButtonOne;
  if ((pad.button & PAD_BUTTON_Y) != 0) intent.buttons |= kButtonA;
  if ((pad.button & PAD_BUTTON_START) != 0) intent.buttons |= kButtonPlus;
  // Extended bit 13 is the gamepad's Back button.
  if ((pad.button & PAD_TRIGGER_L) != 0 || pad.triggerL >= 128 || (pad.extButtons & (1u << 13)) != 0) {
    intent.buttons |= kButtonMinus;
  }
  intent.shake = (pad.button & (PAD_TRIGGER_Z | PAD_TRIGGER_R)) != 0 || pad.triggerR >= 128;
  const float tilt = std::clamp(static_cast<float>(pad.substickX) / 127.0f, -1.0f, 1.0f);
  // Below a quarter the tilt is 0, above it the value is not rescaled: a substick of 31 gives 0,
  // 32 gives about 0.25.
  intent.tilt = std::fabs(tilt) < 0.25f ? 0.0f : tilt;
  return intent;
}

// Reads a comma-separated list such as "back,leftshoulder". Empty items are skipped silently and
// unknown names with a message, so the result may be empty, which leaves the action without an
// input.
std::vector<PadInput> ParsePadInputs(std::string_view list) {
  std::vector<PadInput> inputs;
  while (true) {
    const size_t comma = list.find(',');
    std::string name(InputExpr::TrimBlanks(list.substr(0, comma)));
    int32_t direction = 0;
    if (!name.empty() && (name.back() == '+' || name.back() == '-')) {
      direction = name.back() == '+' ? 1 : -1;
      // The sign must go before the lookups, which take bare SDL names: "leftx-" becomes "leftx"
      // with direction -1.
      name.pop_back();
    }
    if (!name.empty()) {
      const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(name.c_str());
      const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name.c_str());
      // The first field is the kind that InputActive tests, 1 for an axis and 0 for a button. A
      // sign on a button is stored but has no effect there.
      if (axis != SDL_CONTROLLER_AXIS_INVALID) {
        inputs.push_back({1, axis, direction});
      } else if (button != SDL_CONTROLLER_BUTTON_INVALID) {
        inputs.push_back({0, button, direction});
      } else {
        std::fprintf(stderr, "[runtime-config] [gamepad] unknown input '%s'\n", name.c_str());
      }
    }
    // Without a comma, substr has already taken the rest of the list, so this was the last item.
    if (comma == std::string_view::npos) return inputs;
    list.remove_prefix(comma + 1);
  }
}

// Takes no lock; each value is atomic by itself, so a sample taken during the call may mix old and
// new values.
void SetTouchState(uint32_t buttons, bool shake, float tilt) {
  g_touchButtons.store(buttons);
  g_touchButtonsSinceRead.fetch_or(buttons);
  g_touchShake.store(shake);
  if (shake) g_touchShakeSinceRead.store(true);
  g_touchTilt.store(tilt);
}

bool Present(uint32_t port) {
  if (port >= kPorts) return false;
  // Player one exists even with nothing connected, as keyboard and touch also feed port 0.
  if (port == 0) return true;
  std::lock_guard lock(g_mutex);
  RefreshPadsLocked();
  return g_pads[port].err == PAD_ERR_NONE;
}

bool Sample(uint32_t port, KpadSample& sample) {
  if (port >= kPorts) return false;
  std::lock_guard lock(g_mutex);
  RefreshPadsLocked();
  Intent intent;
  if (port == 0) {
    intent = PlayerOneIntent();
  } else {
    // Leaves before Output, so the caller's sample and the port's motion stay as they were.
    if (g_pads[port].err != PAD_ERR_NONE) return false;
    Announce(port, PadSourceName(port));
    intent = IntentFromPad(g_pads[port]);
  }
  Output(port, intent, sample);
  return true;
}

void ResetForTesting() {
  std::lock_guard lock(g_mutex);
  g_pads = {};
  g_padsRead = false;
  g_padsReadNs = 0;
  g_keyboardOnAPort = false;
  g_motion = {};
  g_announced = {};
  // Makes the next gamepad query read the configured bindings again.
  g_layoutsBuilt = false;
  g_layouts = {};
  g_touchButtons.store(0);
  g_touchButtonsSinceRead.store(0);
  g_touchShake.store(false);
  g_touchShakeSinceRead.store(false);
  g_touchTilt.store(0.0f);
}

}  // namespace VirtualRemote
