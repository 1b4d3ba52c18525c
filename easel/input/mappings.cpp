/*
 * Holds the default button and axis tables and the keyboard bindings of every port, reads physical
 * inputs through them, and offers the PAD functions with which a game inspects and edits them. A
 * controller carries its own copy of the tables, filled by __PADSetDefaultMapping and then by its
 * mapping file, so changing a default later does not alter pads already set up. The keyboard side
 * is global: defaults are installed once, then the bindings file is read over them.
 * PADSetDefaultMapping has to come before that installation, which closes the window for replacing
 * defaults.
 */
#include "easel/input/mappings.h"

#include "easel/input/mapping_files.h"

#include <algorithm>
#include <cstring>

namespace easel::input {

namespace {

constexpr uint32_t kNone = PAD_NATIVE_NONE;

// Pairs of SDL button number and console button. L and R have no button here; kBuiltInAxes feeds
// them from axes 4 and 5 instead, and default_dead_zones turns emulateTriggers on for such pads.
constexpr ButtonMappings kStandardButtons{{
    {0, PAD_BUTTON_A},
    {1, PAD_BUTTON_B},
    {2, PAD_BUTTON_X},
    {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START},
    {10, PAD_TRIGGER_Z},
    {kNone, PAD_TRIGGER_L},
    {kNone, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP},
    {12, PAD_BUTTON_DOWN},
    {13, PAD_BUTTON_LEFT},
    {14, PAD_BUTTON_RIGHT},
}};

// The GameCube layouts keep X before B.
constexpr ButtonMappings kGamecubeButtons{{
    {0, PAD_BUTTON_A},
    {1, PAD_BUTTON_X},
    {2, PAD_BUTTON_B},
    {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START},
    {10, PAD_TRIGGER_Z},
    {22, PAD_TRIGGER_L},
    {23, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP},
    {12, PAD_BUTTON_DOWN},
    {13, PAD_BUTTON_LEFT},
    {14, PAD_BUTTON_RIGHT},
}};

constexpr ButtonMappings kNsoGamecubeButtons{{
    {0, PAD_BUTTON_A},
    {1, PAD_BUTTON_X},
    {2, PAD_BUTTON_B},
    {3, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START},
    {4, PAD_TRIGGER_Z},
    {9, PAD_TRIGGER_L},
    {10, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP},
    {12, PAD_BUTTON_DOWN},
    {13, PAD_BUTTON_LEFT},
    {14, PAD_BUTTON_RIGHT},
}};

// Compared with the standard table, A and B as well as X and Y trade places, and Z sits on button
// 4.
constexpr ButtonMappings kWiiUProButtons{{
    {1, PAD_BUTTON_A},
    {0, PAD_BUTTON_B},
    {3, PAD_BUTTON_X},
    {2, PAD_BUTTON_Y},
    {6, PAD_BUTTON_START},
    {4, PAD_TRIGGER_Z},
    {kNone, PAD_TRIGGER_L},
    {kNone, PAD_TRIGGER_R},
    {11, PAD_BUTTON_UP},
    {12, PAD_BUTTON_DOWN},
    {13, PAD_BUTTON_LEFT},
    {14, PAD_BUTTON_RIGHT},
}};

// Each stick axis appears twice, once per sign. SDL's Y axes grow downwards, so up is the negative
// side. Keep the rows in direction order: axes_valid compares each direction with its index, and a
// reset to a table in another order would fail the same check on the next load.
constexpr AxisMappings kBuiltInAxes{{
    {0, 1, kNone, PAD_AXIS_LEFT_X_POS},
    {0, -1, kNone, PAD_AXIS_LEFT_X_NEG},
    {1, -1, kNone, PAD_AXIS_LEFT_Y_POS},
    {1, 1, kNone, PAD_AXIS_LEFT_Y_NEG},
    {2, 1, kNone, PAD_AXIS_RIGHT_X_POS},
    {2, -1, kNone, PAD_AXIS_RIGHT_X_NEG},
    {3, -1, kNone, PAD_AXIS_RIGHT_Y_POS},
    {3, 1, kNone, PAD_AXIS_RIGHT_Y_NEG},
    {4, 1, kNone, PAD_AXIS_TRIGGER_L},
    {5, 1, kNone, PAD_AXIS_TRIGGER_R},
}};

// The default tables a game may replace before the keyboard set-up.
ButtonMappings g_defaultButtonsStandard = kStandardButtons;
ButtonMappings g_defaultButtonsXBox360 = kStandardButtons;
ButtonMappings g_defaultButtonsXBoxOne = kStandardButtons;
ButtonMappings g_defaultButtonsPS3 = kStandardButtons;
ButtonMappings g_defaultButtonsPS4 = kStandardButtons;
ButtonMappings g_defaultButtonsPS5 = kStandardButtons;
ButtonMappings g_defaultButtonsProCon = kStandardButtons;
ButtonMappings g_defaultButtonsJoyConLeft = kStandardButtons;
ButtonMappings g_defaultButtonsJoyConRight = kStandardButtons;
ButtonMappings g_defaultButtonsGamecube = kGamecubeButtons;
ButtonMappings g_defaultButtonsNSOGamecube = kNsoGamecubeButtons;
// Const because default_table has no number for it, so PADSetDefaultMapping cannot reach it.
const ButtonMappings g_defaultButtonsWiiUPro = kWiiUProButtons;
// One axis table serves every gamepad type, unlike the buttons.
AxisMappings g_defaultAxes = kBuiltInAxes;

// Pseudo-type of the Switch Online GameCube controller's table.
constexpr uint32_t kNsoGamecubeTable = 12;

// The replaceable table of a table number (an SDL gamepad type), or null.
ButtonMappings* default_table(uint32_t table) {
  switch (table) {
    case sdl::kGamepadTypeStandard:
      return &g_defaultButtonsStandard;
    case sdl::kGamepadTypeXbox360:
      return &g_defaultButtonsXBox360;
    case sdl::kGamepadTypeXboxOne:
      return &g_defaultButtonsXBoxOne;
    case sdl::kGamepadTypePS3:
      return &g_defaultButtonsPS3;
    case sdl::kGamepadTypePS4:
      return &g_defaultButtonsPS4;
    case sdl::kGamepadTypePS5:
      return &g_defaultButtonsPS5;
    case sdl::kGamepadTypeSwitchPro:
      return &g_defaultButtonsProCon;
    case sdl::kGamepadTypeJoyConLeft:
      return &g_defaultButtonsJoyConLeft;
    case sdl::kGamepadTypeJoyConRight:
      return &g_defaultButtonsJoyConRight;
    case sdl::kGamepadTypeGameCube:
      return &g_defaultButtonsGamecube;
    case kNsoGamecubeTable:
      return &g_defaultButtonsNSOGamecube;
    default:
      return nullptr;
  }
}

// SDL scancodes, matched by index with kKeyButtonOrder; the two lists must keep the same order.
constexpr std::array<int32_t, PAD_BUTTON_MAPPING_COUNT> kDefaultKeys = {
    44,   // A: Space
    225,  // B: Left Shift
    21,   // X: R
    9,    // Y: F
    40,   // Start: Return
    6,    // Z: C
    20,   // L: Q
    8,    // R: E
    12,   // Up: I
    14,   // Down: K
    13,   // Left: J
    15,   // Right: L
};

// The index is the direction number. Q and E also appear in kDefaultKeys, so one key press gives
// both the digital and the analog side of L or R.
constexpr std::array<int32_t, PAD_AXIS_COUNT> kDefaultKeyAxis = {
    7, 4, 26, 22,    // main stick: D, A, W, S
    79, 80, 82, 81,  // C stick: arrows right, left, up, down
    20, 8,           // analog L and R: Q, E
};

// Indexed by bit position in the PAD button mask; bits without a button hold null.
const char* const skButtonNames[16] = {"Left", "Right", "Down", "Up", "Z",     "R",     "L",     nullptr,
                                       "A",    "B",     "X",    "Y",  "Start", nullptr, nullptr, nullptr};

const char* const skAxisNames[PAD_AXIS_COUNT] = {"Left X+",  "Left X-",  "Left Y+",  "Left Y-",   "Right X+",
                                                 "Right X-", "Right Y+", "Right Y-", "Trigger L", "Trigger R"};

const char* const skAxisDirLabels[PAD_AXIS_COUNT] = {"Right", "Left", "Up",   "Down", "Right",
                                                     "Left",  "Up",   "Down", "N/A",  "N/A"};

// Reads the mapping file at first use, so the getters never hand out a table that has not been set
// up. Null when no gamepad plays on the port.
GameController* loaded_controller(uint32_t port) {
  GameController* controller = get_controller_for_player(port);
  if (controller != nullptr && !controller->mappingLoaded) {
    __PADLoadMapping(controller);
  }
  return controller;
}

// Replaces the entry whose key field equals the value's; entries are
// identified by their PAD button or direction.
template <typename Entry, size_t N, typename Key>
void replace_matching(std::array<Entry, N>& entries, const Entry& value, Key Entry::*key) {
  // Only the first match is replaced, and a value whose key matches nothing is dropped without a
  // sign to the caller.
  for (Entry& entry : entries) {
    if (entry.*key == value.*key) {
      entry = value;
      return;
    }
  }
}

// Changes only the key; the stored padButton is the entry's identity and keeps its place, which
// read_keyboard_stream checks after a save. The port must already be in range.
bool set_key_button(uint32_t port, const PADKeyButtonBinding& binding) {
  for (PADKeyButtonBinding& entry : g_keyboardBindings[port].buttons) {
    if (entry.padButton == binding.padButton) {
      entry.key = binding.key;
      return true;
    }
  }
  return false;
}

bool set_key_axis(uint32_t port, const PADKeyAxisBinding& binding) {
  for (PADKeyAxisBinding& entry : g_keyboardBindings[port].axes) {
    if (entry.direction == binding.direction) {
      entry.key = binding.key;
      return true;
    }
  }
  return false;
}

}  // namespace

// Also the order in which the keyboard file stores its buttons: read_keyboard_stream compares
// entry by entry, so reordering this list makes it reset the buttons in files already saved.
// is_pad_button uses it as the set of valid buttons.
const std::array<uint16_t, PAD_BUTTON_MAPPING_COUNT> kKeyButtonOrder = {
    PAD_BUTTON_A,  PAD_BUTTON_B,  PAD_BUTTON_X,    PAD_BUTTON_Y,    PAD_BUTTON_START, PAD_TRIGGER_Z,
    PAD_TRIGGER_L, PAD_TRIGGER_R, PAD_BUTTON_UP,   PAD_BUTTON_DOWN, PAD_BUTTON_LEFT,  PAD_BUTTON_RIGHT,
};

// Set once the keyboard defaults are installed; from then on PADSetDefaultMapping is fatal.
bool g_initialized = false;
bool g_keyboardBindingsLoaded = false;
std::array<KeyboardBindings, PAD_CHANMAX> g_keyboardBindings;

void restore_default_key_buttons(KeyboardBindings& bindings) {
  for (size_t i = 0; i < bindings.buttons.size(); ++i) {
    bindings.buttons[i] = {kDefaultKeys[i], kKeyButtonOrder[i]};
  }
}

void restore_default_key_axes(KeyboardBindings& bindings) {
  for (size_t i = 0; i < bindings.axes.size(); ++i) {
    bindings.axes[i] = {kDefaultKeyAxis[i], static_cast<uint16_t>(i)};
  }
}

// Later calls return at once, so bindings a player has changed are not overwritten. Only port 0
// starts with the keyboard active.
void install_default_keyboard_bindings() {
  if (g_initialized) {
    return;
  }
  for (size_t port = 0; port < g_keyboardBindings.size(); ++port) {
    restore_default_key_buttons(g_keyboardBindings[port]);
    restore_default_key_axes(g_keyboardBindings[port]);
    g_keyboardBindings[port].active = port == 0 ? 1 : 0;
  }
  g_initialized = true;
}

void ensure_keyboard_bindings() {
  install_default_keyboard_bindings();
  if (!g_keyboardBindingsLoaded) {
    // Marked before the attempt, so a missing or rejected file is not tried again and the defaults
    // stay. They must be in place first because a short file leaves fields untouched.
    g_keyboardBindingsLoaded = true;
    load_keyboard_bindings();
  }
}

const AxisMappings& default_axes() { return g_defaultAxes; }

// The Wii U Pro table is constant and needs no reset. Clearing both flags makes the next
// ensure_keyboard_bindings install the defaults and read the file afresh.
void reset_mappings_for_testing() {
  for (ButtonMappings* table : {&g_defaultButtonsStandard, &g_defaultButtonsXBox360, &g_defaultButtonsXBoxOne,
                                &g_defaultButtonsPS3, &g_defaultButtonsPS4, &g_defaultButtonsPS5,
                                &g_defaultButtonsProCon, &g_defaultButtonsJoyConLeft, &g_defaultButtonsJoyConRight}) {
    *table = kStandardButtons;
  }
  g_defaultButtonsGamecube = kGamecubeButtons;
  g_defaultButtonsNSOGamecube = kNsoGamecubeButtons;
  g_defaultAxes = kBuiltInAxes;
  g_initialized = false;
  g_keyboardBindingsLoaded = false;
  g_keyboardBindings = {};
}

void __PADSetDefaultMapping(GameController* controller) {
  const char* name = sdl::GetGamepadName(controller->gamepad);
  const ButtonMappings* table = &g_defaultButtonsStandard;
  // The name is tested before the type, so this pad gets its own layout whatever type SDL reports
  // for it.
  if (name != nullptr && std::strstr(name, "Wii U Pro Controller") != nullptr) {
    table = &g_defaultButtonsWiiUPro;
  } else {
    const int32_t type = sdl::GetGamepadType(controller->gamepad);
    if (is_nso_gamecube(*controller)) {
      table = &g_defaultButtonsNSOGamecube;
    } else if (const ButtonMappings* byType = default_table(static_cast<uint32_t>(type))) {
      // Types without a table of their own (0, 10, 12 and above) keep the
      // standard one; 12 is only the pseudo-type of the Switch Online pad.
      table = type != static_cast<int32_t>(kNsoGamecubeTable) ? byType : table;
    }
  }
  controller->buttonMappings = *table;
  reset_alternate_mappings(*controller);
}

// Gives each alternate entry no input but the console button of its primary counterpart, because
// PADSetAltButtonMapping finds entries by that button. It must therefore run after buttonMappings
// is filled.
void reset_alternate_mappings(GameController& controller) {
  for (size_t i = 0; i < controller.altButtonMappings.size(); ++i) {
    controller.altButtonMappings[i] = {PAD_NATIVE_NONE, controller.buttonMappings[i].padButton};
  }
}

PADDeadZones default_dead_zones(const GameController& controller) {
  PADDeadZones zones{};
  // Their triggers are read as buttons of their own.
  zones.emulateTriggers = controller.isGameCube || is_nso_gamecube(controller) ? 0 : 1;
  zones.useDeadzones = 1;
  // Measured on the 0 to 32767 axis scale: 8000 is about 24 percent of full travel, and 31150
  // about 95 percent.
  zones.stickDeadZone = 8000;
  zones.substickDeadZone = 8000;
  zones.leftTriggerActivationZone = 31150;
  zones.rightTriggerActivationZone = 31150;
  return zones;
}

// Accepts a plain SDL button number or an axis used as a button. The second form has 0x0001 in its
// upper half, the threshold in percent in bits 8 to 15, the direction in bit 7 and the axis in
// bits 0 to 6. 0x00013204 thus means axis 4, positive side, 0x32 = 50 percent.
bool native_pressed(sdl::Gamepad* gamepad, uint32_t native) {
  if (native < sdl::kGamepadButtonCount) {
    return sdl::GetGamepadButton(gamepad, static_cast<int>(native));
  }
  if ((native & 0xFFFF0000u) != 0x00010000u) {
    return false;
  }
  const uint32_t axis = native & 0x7Fu;
  const bool negative = (native & 0x80u) != 0;
  const uint32_t percent = (native >> 8) & 0xFFu;
  // A threshold of 0 is refused along with those above 100, and so is an axis number SDL does not
  // have.
  if (axis >= sdl::kGamepadAxisCount || percent == 0 || percent > 100) {
    return false;
  }
  // Widened to 32 bits first, so that negating -32768 gives 32768 instead of overflowing.
  int32_t value = sdl::GetGamepadAxis(gamepad, static_cast<int>(axis));
  if (negative) {
    value = -value;
  }
  // Multiplying both sides avoids the rounding of a division. At 50 percent the right side is
  // 1638350, so 16384 passes with 1638400 and 16383 fails with 1638300.
  return value > 0 && value * 100 >= static_cast<int32_t>(percent) * 32767;
}

// Returns how far one direction is pushed, from 0 to 32767; movement the opposite way counts as 0,
// as does a direction with no entry.
int32_t axis_direction_value(const GameController& controller, uint16_t direction) {
  for (const PADAxisMapping& mapping : controller.axisMappings) {
    if (mapping.direction != direction) {
      continue;
    }
    // A button in place of an axis is all or nothing: full deflection while held, otherwise 0.
    if (mapping.axis == -1) {
      return mapping.button < static_cast<uint32_t>(sdl::kGamepadButtonCount) &&
                     sdl::GetGamepadButton(controller.gamepad, static_cast<int>(mapping.button))
                 ? 32767
                 : 0;
    }
    const int32_t value = sdl::GetGamepadAxis(controller.gamepad, mapping.axis);
    if (mapping.sign == 1) {
      return value > 0 ? value : 0;
    }
    // -32768 has no positive 16-bit counterpart, so it is capped to give both sides of an axis the
    // same maximum.
    return value < 0 ? std::min(-value, 32767) : 0;
  }
  return 0;
}

bool key_down(int32_t key, const uint8_t* keys, int numKeys, uint32_t mouseButtons) {
  if (key >= 0) {
    return keys != nullptr && key < numKeys && keys[key] != 0;
  }
  // Mouse buttons are negative key codes counting down from the left button, which is bit 0 of the
  // mask; the code one lower tests bit 1, and so on.
  if (key <= PAD_KEY_MOUSE_LEFT && key >= PAD_KEY_MOUSE_X2) {
    return (mouseButtons & (1u << (PAD_KEY_MOUSE_LEFT - key))) != 0;
  }
  return false;
}

}  // namespace easel::input

using namespace easel::input;
namespace sdl = easel::sdl;

extern "C" {

// The pointer leads into the controller's own table, so writing through it changes the live
// mapping. The count may be null; without a gamepad it is set to 0 and the result is null.
PADButtonMapping* PADGetButtonMappings(uint32_t port, uint32_t* count) {
  GameController* controller = loaded_controller(port);
  if (count != nullptr) {
    *count = controller != nullptr ? PAD_BUTTON_MAPPING_COUNT : 0;
  }
  return controller != nullptr ? controller->buttonMappings.data() : nullptr;
}

PADButtonMapping* PADGetAltButtonMappings(uint32_t port, uint32_t* count) {
  GameController* controller = loaded_controller(port);
  if (count != nullptr) {
    *count = controller != nullptr ? PAD_BUTTON_MAPPING_COUNT : 0;
  }
  return controller != nullptr ? controller->altButtonMappings.data() : nullptr;
}

PADAxisMapping* PADGetAxisMappings(uint32_t port, uint32_t* count) {
  GameController* controller = loaded_controller(port);
  if (count != nullptr) {
    *count = controller != nullptr ? PAD_AXIS_COUNT : 0;
  }
  return controller != nullptr ? controller->axisMappings.data() : nullptr;
}

void PADSetButtonMapping(uint32_t port, PADButtonMapping mapping) {
  if (GameController* controller = get_controller_for_player(port)) {
    replace_matching(controller->buttonMappings, mapping, &PADButtonMapping::padButton);
  }
}

void PADSetAltButtonMapping(uint32_t port, PADButtonMapping mapping) {
  if (GameController* controller = get_controller_for_player(port)) {
    replace_matching(controller->altButtonMappings, mapping, &PADButtonMapping::padButton);
  }
}

void PADSetAllButtonMappings(uint32_t port, const PADButtonMapping* mappings) {
  if (mappings == nullptr) {
    return;
  }
  // The array must hold all twelve entries. Each is matched by its padButton, so their order is
  // free.
  for (size_t i = 0; i < PAD_BUTTON_MAPPING_COUNT; ++i) {
    PADSetButtonMapping(port, mappings[i]);
  }
}

void PADSetAxisMapping(uint32_t port, PADAxisMapping mapping) {
  if (GameController* controller = get_controller_for_player(port)) {
    replace_matching(controller->axisMappings, mapping, &PADAxisMapping::direction);
  }
}

void PADSetAllAxisMappings(uint32_t port, const PADAxisMapping* mappings) {
  if (mappings == nullptr) {
    return;
  }
  for (size_t i = 0; i < PAD_AXIS_COUNT; ++i) {
    PADSetAxisMapping(port, mappings[i]);
  }
}

// Also clears the alternate set, through __PADSetDefaultMapping. Dead zones and rumble strengths
// stay, and the saved file changes only at the next PADSerializeMappings.
void PADRestoreDefaultMapping(uint32_t port) {
  if (GameController* controller = get_controller_for_player(port)) {
    __PADSetDefaultMapping(controller);
    controller->axisMappings = g_defaultAxes;
  }
}

void PADSetDefaultMapping(const PADDefaultMapping* mapping, uint32_t table) {
  if (g_initialized) {
    Log.fatal("PADSetDefaultMapping called after PADInit()!");
  }
  if (mapping == nullptr) {
    return;
  }
  // An unknown table number skips the buttons only; the shared axis table below is replaced either
  // way.
  if (ButtonMappings* buttons = default_table(table)) {
    std::memcpy(buttons->data(), mapping->buttons, sizeof(mapping->buttons));
  }
  std::memcpy(g_defaultAxes.data(), mapping->axes, sizeof(mapping->axes));
}

PADKeyButtonBinding* PADGetKeyButtonBindings(uint32_t port, uint32_t* count) {
  if (port >= PAD_CHANMAX) {
    return nullptr;
  }
  ensure_keyboard_bindings();
  KeyboardBindings& bindings = g_keyboardBindings[port];
  // An inactive port answers null and leaves the count unwritten, so callers should test the
  // pointer first.
  if (bindings.active != 1) {
    return nullptr;
  }
  if (count != nullptr) {
    *count = PAD_BUTTON_MAPPING_COUNT;
  }
  return bindings.buttons.data();
}

PADKeyAxisBinding* PADGetKeyAxisBindings(uint32_t port, uint32_t* count) {
  if (port >= PAD_CHANMAX) {
    return nullptr;
  }
  KeyboardBindings& bindings = g_keyboardBindings[port];
  if (bindings.active != 1) {
    return nullptr;
  }
  if (count != nullptr) {
    *count = PAD_AXIS_COUNT;
  }
  return bindings.axes.data();
}

bool PADSetKeyButtonBinding(uint32_t port, PADKeyButtonBinding binding) {
  return port < PAD_CHANMAX && set_key_button(port, binding);
}

bool PADSetKeyButtonBindings(uint32_t port, const PADKeyButtonBinding* bindings) {
  if (port >= PAD_CHANMAX || bindings == nullptr) {
    return false;
  }
  // Stops at the first entry whose button is unknown. If the third one fails, the first two have
  // already taken effect and are not undone.
  for (size_t i = 0; i < PAD_BUTTON_MAPPING_COUNT; ++i) {
    if (!set_key_button(port, bindings[i])) {
      return false;
    }
  }
  return true;
}

bool PADSetKeyAxisBinding(uint32_t port, PADKeyAxisBinding binding) {
  return port < PAD_CHANMAX && set_key_axis(port, binding);
}

bool PADSetKeyAxisBindings(uint32_t port, const PADKeyAxisBinding* bindings) {
  if (port >= PAD_CHANMAX || bindings == nullptr) {
    return false;
  }
  for (size_t i = 0; i < PAD_AXIS_COUNT; ++i) {
    if (!set_key_axis(port, bindings[i])) {
      return false;
    }
  }
  return true;
}

void PADSetKeyboardActive(uint32_t port, bool active) {
  if (port < PAD_CHANMAX) {
    g_keyboardBindings[port].active = active ? 1 : 0;
  }
}

void PADClearKeyBindings(uint32_t port) {
  if (port < PAD_CHANMAX) {
    // Puts the default keys back instead of unbinding them, and switches the port off, so
    // PADSetKeyboardActive is needed to use them.
    restore_default_key_buttons(g_keyboardBindings[port]);
    restore_default_key_axes(g_keyboardBindings[port]);
    g_keyboardBindings[port].active = 0;
  }
}

const char* PADGetButtonName(uint16_t button) {
  // Exactly one bit, and one of the twelve.
  if (button == 0 || (button & (button - 1)) != 0) {
    return nullptr;
  }
  // 0x0100 is bit 8 and gives "A", while 0x0300 has two bits and was already turned away above.
  for (int bit = 0; bit < 16; ++bit) {
    if (button == (1u << bit)) {
      return skButtonNames[bit];
    }
  }
  return nullptr;
}

const char* PADGetNativeButtonName(int32_t button) { return sdl::GetGamepadStringForButton(button); }

const char* PADGetAxisName(uint16_t direction) {
  return direction < PAD_AXIS_COUNT ? skAxisNames[direction] : nullptr;
}

const char* PADGetAxisDirectionLabel(uint16_t direction) {
  return direction < PAD_AXIS_COUNT ? skAxisDirLabels[direction] : nullptr;
}

const char* PADGetNativeAxisName(int32_t axis) { return sdl::GetGamepadStringForAxis(axis); }

int32_t PADGetNativeButtonPressed(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  if (controller == nullptr) {
    return -1;
  }
  // With several buttons held, the lowest number wins; -1 means that none is pressed.
  for (int button = 0; button < sdl::kGamepadButtonCount; ++button) {
    if (sdl::GetGamepadButton(controller->gamepad, button)) {
      return button;
    }
  }
  return -1;
}

PADNativeAxis PADGetNativeAxisPulled(uint32_t port) {
  const GameController* controller = get_controller_for_player(port);
  if (controller == nullptr) {
    return {-1, 1};
  }
  // The first four axes are the sticks and count in both directions, from 16384 or -16384, half of
  // full travel. That keeps drift from being taken for a choice.
  for (int axis = 0; axis < 4; ++axis) {
    const int16_t value = sdl::GetGamepadAxis(controller->gamepad, axis);
    if (value > 16383) {
      return {axis, 1};
    }
    if (value < -16383) {
      return {axis, -1};
    }
  }
  // Triggers rest at 0 and only grow, so just the positive side is tested. A stick past its limit
  // is reported before any trigger.
  for (int axis = 4; axis < sdl::kGamepadAxisCount; ++axis) {
    if (sdl::GetGamepadAxis(controller->gamepad, axis) >= 16384) {
      return {axis, 1};
    }
  }
  return {-1, 1};
}

}  // extern "C"
