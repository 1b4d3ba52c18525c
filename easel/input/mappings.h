// Which native input drives which console input: button, alternate and
// axis mappings of each gamepad, the keyboard and mouse bindings of each
// port, how they are evaluated, and the built-in defaults.
#pragma once

#include "easel/input/pad.h"
#include "easel/input/registry.h"

#include <array>
#include <cstdint>

namespace easel::input {

using ButtonMappings = std::array<PADButtonMapping, PAD_BUTTON_MAPPING_COUNT>;
using AxisMappings = std::array<PADAxisMapping, PAD_AXIS_COUNT>;

// One port's keyboard and mouse bindings. PADRead uses a port whose active
// byte is not 0; the getters report it active only when it is exactly 1
// (a hand-edited file may hold anything).
struct KeyboardBindings {
  std::array<PADKeyButtonBinding, PAD_BUTTON_MAPPING_COUNT> buttons{};
  std::array<PADKeyAxisBinding, PAD_AXIS_COUNT> axes{};
  uint8_t active = 0;
};

// The PAD button of each keyboard button binding, in stored order (A, B, X,
// Y, Start, Z, L, R, Up, Down, Left, Right).
extern const std::array<uint16_t, PAD_BUTTON_MAPPING_COUNT> kKeyButtonOrder;

// The keyboard defaults are installed (by PADInit or the first read).
extern bool g_initialized;
// "keyboard_bindings.dat" has been read.
extern bool g_keyboardBindingsLoaded;
extern std::array<KeyboardBindings, PAD_CHANMAX> g_keyboardBindings;

// Installs the default keyboard bindings on all ports (port 0 active) once.
void install_default_keyboard_bindings();
// The first read's keyboard set-up: defaults once, then the file once.
void ensure_keyboard_bindings();
// One port's 22 default bindings, keeping its active byte.
void restore_default_key_buttons(KeyboardBindings& bindings);
void restore_default_key_axes(KeyboardBindings& bindings);

const AxisMappings& default_axes();
// Tests only: the built-in default tables, no PADInit yet and the keyboard
// bindings not yet installed or read, as in a new process.
void reset_mappings_for_testing();
// Chooses the controller's default buttons by name and type, and resets its
// alternate set. The axes are left alone.
void __PADSetDefaultMapping(GameController* controller);
// Entry i gets no native input and primary entry i's PAD button.
void reset_alternate_mappings(GameController& controller);
// The dead zones a controller starts with.
PADDeadZones default_dead_zones(const GameController& controller);

// Whether a mapping's native value is pressed on the gamepad now.
bool native_pressed(sdl::Gamepad* gamepad, uint32_t native);
// The value 0 to 32767 of a console axis direction for the controller.
int32_t axis_direction_value(const GameController& controller, uint16_t direction);
// Whether a binding's key is down in this key state and mouse button mask.
bool key_down(int32_t key, const uint8_t* keys, int numKeys, uint32_t mouseButtons);

}  // namespace easel::input
