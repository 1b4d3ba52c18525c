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

// The answer of an OK and Cancel box.
enum class BoxAnswer {
  kOk,
  kCancel,    // Cancel, closing the box or Escape
  kNotShown,  // no box could be shown (no display, or the box failed)
};

// Shows a modal information box with OK and Cancel and blocks until it is
// answered. When no box can be shown, why is logged on standard error and the
// answer is kNotShown without waiting, so an unattended run never waits for
// an answer nobody can give; the text itself is left to the caller. Never
// throws.
BoxAnswer ShowOkCancelInformationBox(std::string_view title, std::string_view text);

// Replaces ShowOkCancelInformationBox for tests; null puts the real box back.
// Returns the replacement it displaces (null for the real box).
using OkCancelInformationBox = BoxAnswer (*)(std::string_view title, std::string_view text);
OkCancelInformationBox SetOkCancelInformationBox(OkCancelInformationBox box);
}  // namespace platform
