/*
 * Shows message boxes through SDL: an error box, and an OK/Cancel box whose answer keeps "not
 * shown" apart from "cancelled". A function installed in the shared atomic pointer takes over the
 * OK/Cancel box completely, before the display check and SDL. Otherwise a box that cannot be shown
 * is reported on standard error, and exceptions thrown on the way become kNotShown.
 */
#include "platform/dialog.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {
std::atomic<OkCancelInformationBox> g_okCancelBox{nullptr};

// A variable set to the empty string counts as not set.
bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

constexpr int kCancelButton = 0;
constexpr int kOkButton = 1;

void LogBoxUnavailable(const char* why) {
  std::fprintf(stderr, "[runtime] message box unavailable: %s\n", why);
  std::fflush(stderr);
}

BoxAnswer ShowSdlOkCancelBox(const std::string& title, const std::string& text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kCancelButton, "Cancel"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kOkButton, "OK"},
  };
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = nullptr;
  // SDL gets bare pointers into `title`, `text` and `buttons`, which all outlive the blocking call
  // below.
  data.title = title.c_str();
  data.message = text.c_str();
  data.numbuttons = SDL_arraysize(buttons);
  data.buttons = buttons;
  // Matches neither button id, so a box closed without pressing a button reads as Cancel.
  int pressed = -1;
  // Drops any older SDL error, so the text read after a failure belongs to this call.
  SDL_ClearError();
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    // On X11 SDL draws the box itself with the server's core fonts; without
    // them (or without zenity on Wayland) this is where it ends.
    const char* error = SDL_GetError();
    std::string why = error != nullptr && error[0] != '\0' ? error : "SDL could not show it";
    if (EnvironmentSet("DISPLAY")) why += " (on X11 the box needs the server's core fonts: Debian's xfonts-base)";
    LogBoxUnavailable(why.c_str());
    return BoxAnswer::kNotShown;
  }
  return pressed == kOkButton ? BoxAnswer::kOk : BoxAnswer::kCancel;
}
}  // namespace

bool HasDisplay() { return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY"); }

bool ShowErrorMessageBox(std::string_view title, std::string_view text) {
  try {
    // A string_view need not end in a null character, which SDL's C strings require; hence the
    // copies.
    const std::string titleText(title);
    const std::string bodyText(text);
    // SDL shows a simple message box without SDL_Init and without a window.
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, titleText.c_str(), bodyText.c_str(), nullptr) == 0;
  } catch (...) {
    return false;
  }
}

BoxAnswer ShowOkCancelInformationBox(std::string_view title, std::string_view text) {
  if (OkCancelInformationBox box = g_okCancelBox.load()) return box(title, text);
  try {
    if (!HasDisplay()) {
      LogBoxUnavailable("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
      return BoxAnswer::kNotShown;
    }
    return ShowSdlOkCancelBox(std::string(title), std::string(text));
  } catch (...) {
    return BoxAnswer::kNotShown;
  }
}

// Returns the function that was installed before, so a caller can put it back later.
OkCancelInformationBox SetOkCancelInformationBox(OkCancelInformationBox box) { return g_okCancelBox.exchange(box); }
}  // namespace platform
