// Kept apart from sdl.cpp: Xlib's headers define macros (DisableScreenSaver,
// None, Status, ...) that collide with ordinary names.
#include "easel/window/sdl.h"

#include <SDL_syswm.h>

namespace easel::sdl {

std::optional<X11Handles> GetX11Handles(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  return X11Handles{info.info.x11.display, static_cast<uint64_t>(info.info.x11.window)};
}

}  // namespace easel::sdl
