// The renderer's controller layer, as far as start-up, shutdown and the
// window's events reach it: gamepad discovery and the mouse wheel.
#pragma once

#include <cstdint>

namespace easel::input {

void initialize();
void shutdown();
// On SDL2 the added event carries the device index; the result is the
// joystick instance id of the opened gamepad, or -1 when it was not taken.
int32_t add_controller(uint32_t deviceIndex);
void remove_controller(uint32_t instanceId);
bool refresh_controller(uint32_t instanceId);
void set_mouse_scroll(float x, float y);
// Wheel deltas since the last poll.
float mouse_scroll_x();
float mouse_scroll_y();

}  // namespace easel::input
