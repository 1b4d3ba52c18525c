// The desktop's folder chooser.
//
// On Linux the chooser is zenity, else kdialog, started in directory mode
// with fixed arguments (no shell) and read from its standard output; the
// chosen folder must already exist. It blocks until the user answers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct FolderChoice {
  enum class Outcome {
    kChosen,
    kCancelled,
    kUnavailable,  // no chooser program could be started
    kFailed,       // a chooser started but gave no answer it understood
  };
  Outcome outcome = Outcome::kCancelled;
  std::filesystem::path folder;  // set for kChosen only
  // For kUnavailable and kFailed: what went wrong, one sentence for the user.
  std::string problem;
};

// Asks the user for a folder. Unavailable and failed choosers are logged on
// standard error with the reason. Never throws.
FolderChoice PickFolder(std::string_view title);

// Replaces PickFolder for tests; null puts the desktop's chooser back.
// Returns the replacement it displaces (null for the desktop's chooser).
using FolderPicker = FolderChoice (*)(std::string_view title);
FolderPicker SetFolderPicker(FolderPicker picker);
}  // namespace platform
