// Message boxes for start-up questions and the fatal paths, usable before (or
// without) any window.
#pragma once

#include <string_view>

namespace platform {
// True when a desktop session is reachable (X11 or Wayland); without one no
// box can be shown and callers report on standard error instead.
bool HasDisplay();

// Shows a modal error message box and blocks until it is dismissed. Returns
// false when no box could be shown. Never throws.
bool ShowErrorMessageBox(std::string_view title, std::string_view text);

// Shows a modal information box with OK and Cancel and blocks until it is
// answered. True only for OK; Cancel, closing the box and Escape are all a
// no. When no box can be shown (no display, or the box fails) the title and
// text go to standard error and the answer is Cancel, so an unattended run
// never waits for an answer nobody can give. Never throws.
bool ShowOkCancelInformationBox(std::string_view title, std::string_view text);

// Replaces ShowOkCancelInformationBox for tests; null puts the real box back.
// Returns the replacement it displaces (null for the real box).
using OkCancelInformationBox = bool (*)(std::string_view title, std::string_view text);
OkCancelInformationBox SetOkCancelInformationBox(OkCancelInformationBox box);
}  // namespace platform
