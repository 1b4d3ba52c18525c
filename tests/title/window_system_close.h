// Closing the program's window as a user does, through the window system.
// Apart from the tests that use it: Xlib's headers define macros (None,
// Status, Bool ...) that collide with ordinary names.
#pragma once

struct SDL_Window;

namespace title_test {
// Over an X connection of its own, moves the window to (x, y) and sends it
// what a window manager sends when the close button is clicked (WM_PROTOCOLS
// with WM_DELETE_WINDOW); both have reached the X server when it returns, and
// reach the program at its next event pump. Does nothing for a window that is
// not an X11 one.
void CloseFromTheWindowSystem(SDL_Window* window, int x, int y);
}  // namespace title_test
