// Message boxes for the fatal paths, usable before (or without) any window.
#pragma once

#include <string_view>

namespace platform {
// True when a desktop session is reachable (X11 or Wayland); without one no
// box can be shown and callers report on standard error instead.
bool HasDisplay();

// Shows a modal error message box and blocks until it is dismissed. Returns
// false when no box could be shown. Never throws.
bool ShowErrorMessageBox(std::string_view title, std::string_view text);
}  // namespace platform
