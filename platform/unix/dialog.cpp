#include "platform/dialog.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {
std::atomic<OkCancelInformationBox> g_okCancelBox{nullptr};

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

constexpr int kCancelButton = 0;
constexpr int kOkButton = 1;

bool ShowSdlOkCancelBox(const std::string& title, const std::string& text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kCancelButton, "Cancel"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kOkButton, "OK"},
  };
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = nullptr;
  data.title = title.c_str();
  data.message = text.c_str();
  data.numbuttons = SDL_arraysize(buttons);
  data.buttons = buttons;
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    std::fprintf(stderr, "[runtime] %s\n%s\n", title.c_str(), text.c_str());
    return false;
  }
  return pressed == kOkButton;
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

bool ShowOkCancelInformationBox(std::string_view title, std::string_view text) {
  if (OkCancelInformationBox box = g_okCancelBox.load()) return box(title, text);
  try {
    const std::string titleText(title);
    const std::string bodyText(text);
    if (!HasDisplay()) {
      std::fprintf(stderr, "[runtime] %s\n%s\n", titleText.c_str(), bodyText.c_str());
      std::fflush(stderr);
      return false;
    }
    return ShowSdlOkCancelBox(titleText, bodyText);
  } catch (...) {
    return false;
  }
}

OkCancelInformationBox SetOkCancelInformationBox(OkCancelInformationBox box) { return g_okCancelBox.exchange(box); }
}  // namespace platform
