// The renderer's controller layer as start-up, shutdown and the window's
// events reach it: the gamepad registry's entry points and the mouse wheel.
// The registry itself is easel/input/registry.h.
#pragma once

#include <cstdint>

namespace easel::input {

// Starts SDL's joystick, haptic and gamepad subsystems (fatal on failure).
void initialize();
// Stops rumble on every controller that has it.
void shutdown();
// On SDL2 the added event carries the device index; the result is the
// joystick instance id of the registered gamepad, or -1 when it was not
// taken.
int32_t add_controller(uint32_t deviceIndex);
void remove_controller(uint32_t instanceId);
// For a gamepad SDL has remapped: false when it is not registered.
bool refresh_controller(uint32_t instanceId);
// The window layer stores (0, 0) at every poll and a wheel event's deltas.
void set_mouse_scroll(float x, float y);
void get_mouse_scroll(float& x, float& y);

}  // namespace easel::input
