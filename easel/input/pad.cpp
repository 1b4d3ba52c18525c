// The controller interface's reading, blocking, rumble, list, port, query
// and clamp functions. The mapping functions are in mappings.cpp and
// PADSerializeMappings in mapping_files.cpp.
#include "easel/input/pad.h"

#include "easel/input/mapping_files.h"
#include "easel/input/mappings.h"
#include "easel/input/registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace easel::input {
namespace {

// PADRead loads this once per call, so every port in one read is treated as blocked or as
// unblocked together.
std::atomic<bool> g_blockPAD{false};
// Set when blocking goes from on to off and cleared by the next PADRead, so a single read takes
// the snapshot of what was held.
bool g_suppressHeldOnRead = false;
// Buttons held at the unblock and not yet released, per port. After the snapshot each unblocked
// read can only remove bits, so a released button is heard again on its next press.
std::array<uint16_t, PAD_CHANMAX> g_suppressedButtons{};
// The trigger counterpart of g_suppressedButtons: while set, a left trigger value above 30 is
// reported as 0.
std::array<bool, PAD_CHANMAX> g_suppressLeftTrigger{};
std::array<bool, PAD_CHANMAX> g_suppressRightTrigger{};

// SDL gamepad button and the extended-word bit it sets.
struct ExtendedButton {
  int sdlButton;
  // A bit index, not a mask: read_gamepad shifts 1u left by it.
  uint32_t bit;
};
// These bypass the mappings, so remapping a button does not change its extended bit. For example,
// {4, 13} makes native button 4 set 0x2000 in extButtons.
constexpr ExtendedButton kExtendedButtons[] = {
    {4, 13},  {5, 14},  {15, 15}, {21, 16}, {22, 17}, {23, 18}, {24, 19}, {25, 20},
    {16, 21}, {17, 22}, {18, 23}, {19, 24}, {8, 25},  {7, 26},  {20, 27},
};

// Joystick buttons of the Wii U Pro Controller's d-pad.
constexpr uint16_t kWiiUProDpad[4] = {PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_LEFT, PAD_BUTTON_RIGHT};

// The range is symmetric and leaves out -128. Keyboard and gamepad add up here: 127 from a key
// plus 127 from a stick is 254 and becomes 127, where a bare cast would wrap to -2.
int8_t clamp_stick(int32_t value) { return static_cast<int8_t>(std::clamp(value, -127, 127)); }

// A stick from its four direction values: the dead zone applies to each
// component separately, then the range shrinks to the console's.
int32_t stick_component(int32_t positive, int32_t negative, bool useDeadZone, uint16_t deadZone) {
  // Both inputs lie between 0 and 32767, so the difference always fits 16 bits.
  const auto value = static_cast<int16_t>(positive - negative);
  // The edge itself counts as inside. What lies beyond is not rescaled, so with a dead zone of
  // 8000 the output jumps from 0 at 8000 to 31 at 8001.
  if (useDeadZone && std::abs(static_cast<int32_t>(value)) <= deadZone) {
    return 0;
  }
  // Division truncates toward zero and keeps both directions equal: 32767 gives 127 and -32767
  // gives -127. A right shift by 8 would give -128 for the latter.
  return value / 256;
}

// Adds the port's held keys to status. PADRead calls this before read_gamepad, which merges its
// own values into the result instead of replacing them.
void read_keyboard(const KeyboardBindings& bindings, PADStatus& status, const uint8_t* keys, int numKeys,
                   uint32_t mouseButtons) {
  for (const PADKeyButtonBinding& binding : bindings.buttons) {
    if (key_down(binding.key, keys, numKeys, mouseButtons)) {
      status.button |= binding.padButton;
    }
  }
  // Summed over all bindings first and clamped once afterwards, so opposite keys cancel (127 - 127
  // = 0) and two keys for one direction still end at 127.
  int32_t sums[6] = {};  // main X, main Y, C X, C Y, L, R
  for (const PADKeyAxisBinding& binding : bindings.axes) {
    if (!key_down(binding.key, keys, numKeys, mouseButtons)) {
      continue;
    }
    switch (binding.direction) {
      case PAD_AXIS_LEFT_X_POS: sums[0] += 127; break;
      case PAD_AXIS_LEFT_X_NEG: sums[0] -= 127; break;
      case PAD_AXIS_LEFT_Y_POS: sums[1] += 127; break;
      case PAD_AXIS_LEFT_Y_NEG: sums[1] -= 127; break;
      case PAD_AXIS_RIGHT_X_POS: sums[2] += 127; break;
      case PAD_AXIS_RIGHT_X_NEG: sums[2] -= 127; break;
      case PAD_AXIS_RIGHT_Y_POS: sums[3] += 127; break;
      case PAD_AXIS_RIGHT_Y_NEG: sums[3] -= 127; break;
      case PAD_AXIS_TRIGGER_L: sums[4] += 255; break;
      case PAD_AXIS_TRIGGER_R: sums[5] += 255; break;
      // A binding with any other direction has no effect, which matters because bindings can come
      // from a hand-edited file.
      default: break;
    }
  }
  status.stickX = clamp_stick(status.stickX + sums[0]);
  status.stickY = clamp_stick(status.stickY + sums[1]);
  status.substickX = clamp_stick(status.substickX + sums[2]);
  status.substickY = clamp_stick(status.substickY + sums[3]);
  // The limit must come before the cast: two keys on one trigger sum to 510, which would wrap to
  // 254 in a byte.
  status.triggerL = static_cast<uint8_t>(std::min(status.triggerL + sums[4], 255));
  status.triggerR = static_cast<uint8_t>(std::min(status.triggerR + sums[5], 255));
}

// Merges one gamepad into status, on top of what the keyboard put there. Buttons are gathered
// before the triggers because a trigger mapped to a button takes its value from status.button.
void read_gamepad(GameController& controller, uint32_t port, PADStatus& status, uint32_t& motorMask) {
  // Must precede the loops below, which read the controller's mappings.
  if (!controller.mappingLoaded) {
    __PADLoadMapping(&controller);
  }
  sdl::Gamepad* gamepad = controller.gamepad;
  const char* name = sdl::GetGamepadName(gamepad);
  // This controller's d-pad is read from raw joystick buttons 11 to 14, in addition to the mapped
  // buttons. The name can be null, and strstr must not be given null.
  if (name != nullptr && std::strstr(name, "Wii U Pro Controller") != nullptr) {
    SDL_Joystick* joystick = sdl::GetGamepadJoystick(gamepad);
    const int count = std::min(sdl::GetNumJoystickButtons(joystick), 32);
    for (int i = 0; i < 4; ++i) {
      // The index is checked against the button count first. With 12 buttons only index 11, the up
      // direction, is read.
      if (11 + i < count && sdl::GetJoystickButton(joystick, 11 + i)) {
        status.button |= kWiiUProDpad[i];
      }
    }
  }

  // Whether some button mapping drives L or R. That decides below if the analog value is replaced
  // and if the digital press may be derived from the axis.
  bool lMapped = false;
  bool rMapped = false;
  for (const PADButtonMapping& mapping : controller.buttonMappings) {
    if (native_pressed(gamepad, mapping.native)) {
      status.button |= mapping.padButton;
    }
    // Disabled still counts as a mapping of L or R; no native input does not.
    if (mapping.native != PAD_NATIVE_NONE) {
      lMapped = lMapped || mapping.padButton == PAD_TRIGGER_L;
      rMapped = rMapped || mapping.padButton == PAD_TRIGGER_R;
    }
  }
  // Alternates add to the primary mappings: either one presses the button, and either one marks L
  // or R as mapped.
  for (const PADButtonMapping& mapping : controller.altButtonMappings) {
    if (mapping.native == PAD_NATIVE_NONE) {
      continue;
    }
    if (native_pressed(gamepad, mapping.native)) {
      status.button |= mapping.padButton;
    }
    lMapped = lMapped || mapping.padButton == PAD_TRIGGER_L;
    rMapped = rMapped || mapping.padButton == PAD_TRIGGER_R;
  }
  for (const ExtendedButton& extended : kExtendedButtons) {
    if (sdl::GetGamepadButton(gamepad, extended.sdlButton)) {
      status.extButtons |= 1u << extended.bit;
    }
  }

  const PADDeadZones& zones = controller.deadZones;
  // Only exactly 1 turns the dead zones on; any other value leaves them off. emulateTriggers is
  // tested the same way below.
  const bool useDeadZones = zones.useDeadzones == 1;
  const auto value = [&controller](int direction) {
    return axis_direction_value(controller, static_cast<uint16_t>(direction));
  };
  // Added to the keyboard's contribution, so a key for full left (-127) and a stick at full right
  // (127) cancel to 0.
  status.stickX = clamp_stick(status.stickX + stick_component(value(PAD_AXIS_LEFT_X_POS), value(PAD_AXIS_LEFT_X_NEG),
                                                              useDeadZones, zones.stickDeadZone));
  status.stickY = clamp_stick(status.stickY + stick_component(value(PAD_AXIS_LEFT_Y_POS), value(PAD_AXIS_LEFT_Y_NEG),
                                                              useDeadZones, zones.stickDeadZone));
  status.substickX = clamp_stick(status.substickX + stick_component(value(PAD_AXIS_RIGHT_X_POS),
                                                                    value(PAD_AXIS_RIGHT_X_NEG), useDeadZones,
                                                                    zones.substickDeadZone));
  status.substickY = clamp_stick(status.substickY + stick_component(value(PAD_AXIS_RIGHT_Y_POS),
                                                                    value(PAD_AXIS_RIGHT_Y_NEG), useDeadZones,
                                                                    zones.substickDeadZone));

  int32_t left = std::max(value(PAD_AXIS_TRIGGER_L), 0);
  int32_t right = std::max(value(PAD_AXIS_TRIGGER_R), 0);
  // A trigger mapped to a button reads full or nothing; the adapter and the
  // Switch Online pad keep their own analog values.
  if (!controller.isGameCube && !is_nso_gamecube(controller)) {
    // status.button already includes the keyboard, so a key bound to L also gives a full left
    // trigger here when the gamepad maps L.
    if (lMapped) {
      left = (status.button & PAD_TRIGGER_L) != 0 ? 32767 : 0;
    }
    if (rMapped) {
      right = (status.button & PAD_TRIGGER_R) != 0 ? 32767 : 0;
    }
  }
  // Derives the digital press from the analog pull, only for a trigger without a button mapping.
  // The comparison is strict: a pull equal to the activation zone does not press.
  if (zones.emulateTriggers == 1) {
    if (!lMapped && left > zones.leftTriggerActivationZone) {
      status.button |= PAD_TRIGGER_L;
    }
    if (!rMapped && right > zones.rightTriggerActivationZone) {
      status.button |= PAD_TRIGGER_R;
    }
  }
  // The larger of keyboard and gamepad wins, unlike the sticks, which add. Shifting by 7 maps 0 to
  // 32767 onto 0 to 255, so a pull below 128 reads as 0.
  status.triggerL = static_cast<uint8_t>(std::max<int32_t>(status.triggerL, left >> 7));
  status.triggerR = static_cast<uint8_t>(std::max<int32_t>(status.triggerR, right >> 7));

  if (controller.hasRumble) {
    // Port 0 is the top bit and later ports follow downward: port 3 is 0x10000000. PADRead returns
    // the collected mask.
    motorMask |= 0x80000000u >> port;
  }
  // PADSetColor only stores the color; it reaches the gamepad here, on the next read of its port,
  // and is sent once per change.
  if (controller.hasRGBLED && controller.colorChanged) {
    sdl::SetGamepadLED(gamepad, controller.colorRed, controller.colorGreen, controller.colorBlue);
    controller.colorChanged = false;
  }
}

// What the game may see of a port this read: nothing while blocked; after
// an unblock, nothing of what was already held until it is released once.
void apply_blocking(uint32_t port, PADStatus& status, bool blocked, bool suppressNow) {
  // Returns before the suppression state is touched. err also stays as PADRead set it, so a
  // blocked port still counts as connected.
  if (blocked) {
    status.button = 0;
    status.stickX = status.stickY = status.substickX = status.substickY = 0;
    status.triggerL = status.triggerR = 0;
    status.analogA = status.analogB = 0;
    return;
  }
  // The first read after an unblock records everything held and hides those buttons. The threshold
  // of 31 is the same as the "above 30" test further down.
  if (suppressNow) {
    g_suppressLeftTrigger[port] = g_suppressLeftTrigger[port] || status.triggerL >= 31;
    g_suppressRightTrigger[port] = g_suppressRightTrigger[port] || status.triggerR >= 31;
    g_suppressedButtons[port] = status.button;
    status.button = 0;
  } else {
    // Keeps only the recorded buttons that are still down. If A was held at the unblock and B is
    // pressed later, the game sees B alone; once A is let go its bit drops out, and the next press
    // of A is reported.
    const auto held = static_cast<uint16_t>(status.button & g_suppressedButtons[port]);
    g_suppressedButtons[port] = held;
    status.button = static_cast<uint16_t>(status.button & ~held);
  }
  // The suppression ends once the trigger falls to 30 or less, and that small value is passed on.
  // PADClamp and PADClampCircle turn such values into 0 anyway.
  if (g_suppressLeftTrigger[port]) {
    if (status.triggerL > 30) {
      status.triggerL = 0;
    } else {
      g_suppressLeftTrigger[port] = false;
    }
  }
  if (g_suppressRightTrigger[port]) {
    if (status.triggerR > 30) {
      status.triggerR = 0;
    } else {
      g_suppressRightTrigger[port] = false;
    }
  }
}

// The octagon of the console's stick gate.
void clamp_octagon(int8_t& x, int8_t& y, int32_t max, int32_t diagonal, int32_t deadZone) {
  // Widened to 32 bits so that -128 becomes 128, which int8_t cannot hold.
  int32_t ax = std::abs(static_cast<int32_t>(x));
  int32_t ay = std::abs(static_cast<int32_t>(y));
  if (ax <= deadZone && ay <= deadZone) {
    x = 0;
    y = 0;
    return;
  }
  // Stretches what lies beyond the dead zone over 0 to max. With max 72 and dead zone 15, an input
  // of 127 gives 72 and 71 gives 56 * 72 / 112 = 36.
  ax = ax <= deadZone ? 0 : (ax - deadZone) * max / (127 - deadZone);
  ay = ay <= deadZone ? 0 : (ay - deadZone) * max / (127 - deadZone);
  // A weighted sum that equals diagonal * max exactly on the octagon's edge, with corners at (max,
  // 0) and (diagonal, diagonal). For 72 and 40, both (72, 0) and (40, 40) give 2880.
  const int32_t measure =
      diagonal * ay > diagonal * ax ? diagonal * ay + (max - diagonal) * ax : diagonal * ax + (max - diagonal) * ay;
  // Scales both axes by the same ratio, which keeps the direction apart from rounding. For 72 and
  // 40, the point (72, 72) measures 5184 and becomes 72 * 2880 / 5184 = 40 on each axis.
  if (measure > diagonal * max) {
    ax = ax * (diagonal * max) / measure;
    ay = ay * (diagonal * max) / measure;
  }
  // x and y still hold the original input here, so they supply the signs that the absolute values
  // lost.
  x = static_cast<int8_t>(x < 0 ? -ax : ax);
  y = static_cast<int8_t>(y < 0 ? -ay : ay);
}

// Cuts the dead zone off each axis without stretching the rest, then pulls points outside the
// radius back to it. With radius 56 and dead zone 15, an input of 71 on one axis already reaches
// the rim.
void clamp_circle(int8_t& x, int8_t& y, int32_t radius, int32_t deadZone) {
  const auto shrink = [deadZone](int32_t v) {
    if (v > -deadZone && v < deadZone) {
      return 0;
    }
    return v > 0 ? v - deadZone : v + deadZone;
  };
  int32_t cx = shrink(x);
  int32_t cy = shrink(y);
  const int32_t squared = cx * cx + cy * cy;
  if (squared > radius * radius) {
    // Cannot be 0, since this branch needs squared to exceed the squared radius. For (127, 127)
    // the axes shrink to 112, the length is 158, and with radius 56 each axis ends at 39.
    const auto length = static_cast<int32_t>(std::sqrt(static_cast<double>(squared)));
    cx = cx * radius / length;
    cy = cy * radius / length;
  }
  x = static_cast<int8_t>(cx);
  y = static_cast<int8_t>(cy);
}

// Shifts the range down so it starts at 0. With 30 and 180, an input of 30 gives 0, 31 gives 1,
// and 180 or more gives 150.
uint8_t clamp_trigger(uint8_t value, int32_t min, int32_t max) {
  if (value <= min) {
    return 0;
  }
  return static_cast<uint8_t>(std::min<int32_t>(value, max) - min);
}

void clamp_triggers(PADStatus& status) {
  status.triggerL = clamp_trigger(status.triggerL, 30, 180);
  status.triggerR = clamp_trigger(status.triggerR, 30, 180);
}

// The clamps leave ports without controller alone.
template <typename Clamp>
void for_each_connected(PADStatus* status, Clamp clamp) {
  if (status == nullptr) {
    return;
  }
  // status must hold PAD_CHANMAX entries whose err fields are already filled in, as PADRead does.
  for (int port = 0; port < PAD_CHANMAX; ++port) {
    if (status[port].err == PAD_ERR_NONE) {
      clamp(status[port]);
    }
  }
}

}  // namespace
}  // namespace easel::input

using namespace easel::input;
namespace sdl = easel::sdl;

extern "C" {

// Optional for the keyboard: PADRead installs the same defaults if this was not called before.
uint32_t PADInit(void) {
  install_default_keyboard_bindings();
  return 1;
}

uint32_t PADReset(void) { return 1; }
uint32_t PADRecalibrate(void) { return 1; }
void PADSetSpec(void) {}
void PADSetAnalogMode(void) {}

// Fills one entry per port and returns the mask of ports whose gamepad can rumble. Each port is
// cleared, then gets its keyboard, then its gamepad, and blocking is applied to the merged result.
// status must have room for PAD_CHANMAX entries.
uint32_t PADRead(PADStatus* status) {
  if (status == nullptr) {
    return 0;
  }
  ensure_keyboard_bindings();
  int numKeys = 0;
  // Keys, focus and mouse buttons are sampled once, so all ports work from the same state.
  const uint8_t* keys = sdl::GetKeyboardState(&numKeys);
  const bool focus = sdl::HasKeyboardFocus();
  const uint32_t mouseButtons = sdl::GetMouseButtons();
  const bool blocked = g_blockPAD.load();
  // The request is used up even by a blocked read. Nothing is lost by that, because the next
  // unblock sets it again.
  const bool suppressNow = !blocked && g_suppressHeldOnRead;
  g_suppressHeldOnRead = false;

  uint32_t motorMask = 0;
  for (uint32_t port = 0; port < PAD_CHANMAX; ++port) {
    PADStatus& pad = status[port];
    // The readers below add to the entry or OR into it, so it has to start from its defaults.
    pad = PADStatus{};
    GameController* controller = get_controller_for_player(port);
    const KeyboardBindings& keyboard = g_keyboardBindings[port];
    // An empty port forgets its suppression, so a controller that shows up there later does not
    // start with muted buttons.
    if (controller == nullptr && keyboard.active == 0) {
      pad.err = PAD_ERR_NO_CONTROLLER;
      g_suppressedButtons[port] = 0;
      g_suppressLeftTrigger[port] = false;
      g_suppressRightTrigger[port] = false;
      continue;
    }
    pad.err = PAD_ERR_NONE;
    // Without focus the keys are ignored, but a port with active bindings still reports as
    // connected, with neutral input. The gamepad is read with or without focus.
    if (keyboard.active != 0 && focus) {
      read_keyboard(keyboard, pad, keys, numKeys, mouseButtons);
    }
    if (controller != nullptr) {
      read_gamepad(*controller, port, pad, motorMask);
    }
    // Comes last so that it covers keyboard and gamepad alike. The rumble mask and a pending LED
    // color are handled in read_gamepad and so are unaffected by blocking.
    apply_blocking(port, pad, blocked, suppressNow);
  }
  return motorMask;
}

void PADBlockInput(bool block) {
  // The exchange yields the old state, so only a real change from blocked to unblocked asks for
  // suppression. Unblocking twice does not hide buttons a second time.
  const bool wasBlocked = g_blockPAD.exchange(block);
  if (wasBlocked && !block) {
    g_suppressHeldOnRead = true;
  }
}

// Works in place and is meant for one pass per read: a main stick at 127 becomes 72, and a second
// pass would take that to 36.
void PADClamp(PADStatus* status) {
  for_each_connected(status, [](PADStatus& pad) {
    clamp_octagon(pad.stickX, pad.stickY, 72, 40, 15);
    clamp_octagon(pad.substickX, pad.substickY, 59, 31, 15);
    clamp_triggers(pad);
  });
}

// The round alternative to PADClamp, with the same trigger range. Use one or the other on a
// status, since both subtract the dead zones.
void PADClampCircle(PADStatus* status) {
  for_each_connected(status, [](PADStatus& pad) {
    clamp_circle(pad.stickX, pad.stickY, 56, 15);
    clamp_circle(pad.substickX, pad.substickY, 44, 15);
    clamp_triggers(pad);
  });
}

void PADControlMotor(int32_t port, uint32_t command) {
  // Checked before the cast, which would turn a negative port into a huge unsigned one.
  if (port < 0) {
    return;
  }
  const GameController* controller = get_controller_for_player(static_cast<uint32_t>(port));
  if (controller == nullptr) {
    return;
  }
  const uint32_t instance = get_instance_for_player(static_cast<uint32_t>(port));
  switch (command) {
    case PAD_MOTOR_STOP:
      // On an adapter this is the same call as the hard stop; other controllers get a 1 as the
      // last argument.
      controller_rumble(instance, 0, 0, controller->isGameCube ? 0 : 1);
      break;
    case PAD_MOTOR_RUMBLE:
      // The adapter gets plain on values; the adjustable intensities apply to other controllers
      // only.
      if (controller->isGameCube) {
        controller_rumble(instance, 1, 1, 0);
      } else {
        controller_rumble(instance, controller->rumbleIntensityLow, controller->rumbleIntensityHigh, 0);
      }
      break;
    case PAD_MOTOR_STOP_HARD:
      controller_rumble(instance, 0, 0, 0);
      break;
    default:
      break;
  }
}

void PADControlAllMotors(const uint32_t* commands) {
  if (commands == nullptr) {
    return;
  }
  // commands must hold PAD_CHANMAX entries; ports without a controller are skipped by
  // PADControlMotor.
  for (int32_t port = 0; port < PAD_CHANMAX; ++port) {
    PADControlMotor(port, commands[port]);
  }
}

bool PADSetRumbleIntensity(uint32_t port, uint16_t low, uint16_t high) {
  GameController* controller = get_controller_for_player(port);
  if (controller == nullptr || controller->isGameCube || !controller->hasRumble) {
    return false;
  }
  // Only stored: a motor that is already running keeps its strength until the next
  // PAD_MOTOR_RUMBLE command.
  controller->rumbleIntensityLow = low;
  controller->rumbleIntensityHigh = high;
  return true;
}

bool PADGetRumbleIntensity(uint32_t port, uint16_t* low, uint16_t* high) {
  const GameController* controller = get_controller_for_player(port);
  // The same condition as in PADSetRumbleIntensity. When it fails, the outputs are still written,
  // as 0.
  const bool supported = controller != nullptr && !controller->isGameCube && controller->hasRumble;
  if (low != nullptr) {
    *low = supported ? controller->rumbleIntensityLow : 0;
  }
  if (high != nullptr) {
    *high = supported ? controller->rumbleIntensityHigh : 0;
  }
  return supported;
}

bool PADSupportsRumbleIntensity(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr && !controller->isGameCube && controller->hasRumble;
}

uint32_t PADCount(void) { return controller_count(); }

const char* PADGetNameForControllerIndex(uint32_t index) {
  const GameController* controller = controller_at_index(index);
  return controller != nullptr ? sdl::GetGamepadName(controller->gamepad) : nullptr;
}

SDL_GameController* PADGetSDLGamepadForIndex(uint32_t index) {
  const GameController* controller = controller_at_index(index);
  return controller != nullptr ? controller->gamepad : nullptr;
}

int32_t PADGetControllerTypeForIndex(uint32_t index) {
  const GameController* controller = controller_at_index(index);
  if (controller == nullptr) {
    return 0;
  }
  // The Switch Online GameCube pad reports the pseudo-type of its table.
  return is_nso_gamecube(*controller) ? 12 : sdl::GetGamepadType(controller->gamepad);
}

int32_t PADGetIndexForPort(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr ? index_of_controller(controller) : -1;
}

const char* PADGetName(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr ? sdl::GetGamepadName(controller->gamepad) : nullptr;
}

void PADSetPortForIndex(uint32_t index, uint32_t port) {
  GameController* controller = controller_at_index(index);
  if (port >= PAD_CHANMAX || controller == nullptr) {
    return;
  }
  // Read before any index changes, because afterwards the controller's former port could no longer
  // be found.
  const int32_t oldPort = player_index(controller->instanceId);
  const GameController* occupant = get_controller_for_player(port);
  if (occupant != nullptr && occupant != controller) {
    // The pad already there is not moved to the freed port.
    set_player_index(occupant->instanceId, -1);
  }
  // The old port's stored choice is dropped only when the port really changes. Moving a pad from
  // port 0 to an occupied port 2 unassigns the occupant, clears the entry of port 0 and then
  // records the pad for port 2.
  if (oldPort >= 0 && static_cast<uint32_t>(oldPort) != port) {
    persist_controller_for_player(static_cast<uint32_t>(oldPort), nullptr);
  }
  set_player_index(controller->instanceId, static_cast<int32_t>(port));
  persist_controller_for_player(port, controller);
}

void PADClearPort(uint32_t port) {
  // Done before the lookup and regardless of it, so the stored choice is cleared even if no
  // controller is on the port.
  persist_controller_for_player(port, nullptr);
  if (const GameController* controller = get_controller_for_player(port)) {
    set_player_index(controller->instanceId, -1);
  }
}

void PADGetVidPid(uint32_t port, uint32_t* vendor, uint32_t* product) {
  // Zeroed first, so a port without a controller yields 0 and not the caller's old values.
  if (vendor != nullptr) {
    *vendor = 0;
  }
  if (product != nullptr) {
    *product = 0;
  }
  if (const GameController* controller = get_controller_for_player(port)) {
    if (vendor != nullptr) {
      *vendor = controller->vendorId;
    }
    if (product != nullptr) {
      *product = controller->productId;
    }
  }
}

PADDeadZones* PADGetDeadZones(uint32_t port) {
  GameController* controller = get_controller_for_player(port);
  // Points into the controller's own record: writes through it take effect on the next read, and
  // the pointer must not be used after that record is gone.
  return controller != nullptr ? &controller->deadZones : nullptr;
}

bool PADIsGCAdapter(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr && controller->isGameCube;
}

int32_t PADGetControllerType(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  // Reports SDL's type for the Switch Online GameCube pad too, without the pseudo-type 12 that
  // PADGetControllerTypeForIndex returns.
  return controller != nullptr ? sdl::GetGamepadType(controller->gamepad) : 0;
}

bool PADSetColor(uint32_t port, uint8_t red, uint8_t green, uint8_t blue) {
  GameController* controller = get_controller_for_player(port);
  if (controller == nullptr) {
    return false;
  }
  controller->colorRed = red;
  controller->colorGreen = green;
  controller->colorBlue = blue;
  // read_gamepad sends the color and clears this flag. A true result means the color was stored,
  // even on a controller without an LED.
  controller->colorChanged = true;
  return true;
}

// Returns the color held in the controller's record; the gamepad itself is not asked.
bool PADGetColor(uint32_t port, uint8_t* red, uint8_t* green, uint8_t* blue) {
  const GameController* controller = get_controller_for_player(port);
  if (controller == nullptr) {
    return false;
  }
  if (red != nullptr) {
    *red = controller->colorRed;
  }
  if (green != nullptr) {
    *green = controller->colorGreen;
  }
  if (blue != nullptr) {
    *blue = controller->colorBlue;
  }
  return true;
}

bool PADSetSensorEnabled(uint32_t port, int32_t sensorType, bool enabled) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr && sdl::SetGamepadSensorEnabled(controller->gamepad, sensorType, enabled);
}

bool PADHasSensor(uint32_t port, int32_t sensorType) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr && sdl::GamepadHasSensor(controller->gamepad, sensorType);
}

bool PADGetSensorData(uint32_t port, int32_t sensorType, float* data, int32_t count) {
  const GameController* controller = get_controller_for_player(port);
  return controller != nullptr && sdl::GetGamepadSensorData(controller->gamepad, sensorType, data, count);
}

int32_t PADGetBatteryState(uint32_t port, float* fraction) {
  const GameController* controller = get_controller_for_player(port);
  if (controller == nullptr) {
    // fraction is left unwritten in this case.
    return -1;
  }
  // Starts at -1 so that an unknown charge comes out as a fraction of -1.0. A charge of 50 percent
  // gives about 0.5.
  int percent = -1;
  const int32_t state = sdl::GetGamepadPowerInfo(controller->gamepad, &percent);
  if (fraction != nullptr) {
    *fraction = percent >= 0 ? static_cast<float>(percent) * 0.01f : -1.0f;
  }
  return state;
}

easel::input::GameController* __PADGetControllerForIndex(uint32_t index) { return controller_at_index(index); }

}  // extern "C"
