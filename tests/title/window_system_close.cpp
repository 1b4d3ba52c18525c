#include "tests/title/window_system_close.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace title_test {

void CloseFromTheWindowSystem(SDL_Window* window, int x, int y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  const Window target = info.info.x11.window;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XMoveWindow(display, target, x, y);
  // The move reaches the server, and so the program, before the close.
  XSync(display, False);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = target;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, target, False, NoEventMask, &close);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace title_test
