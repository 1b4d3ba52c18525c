#include "platform/dialog.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {
bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}
}  // namespace

bool HasDisplay() { return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY"); }

bool ShowErrorMessageBox(std::string_view title, std::string_view text) {
  try {
    const std::string titleText(title);
    const std::string bodyText(text);
    // SDL shows a simple message box without SDL_Init and without a window.
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, titleText.c_str(), bodyText.c_str(), nullptr) == 0;
  } catch (...) {
    return false;
  }
}
}  // namespace platform
