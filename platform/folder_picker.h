// The desktop's folder chooser.
//
// On Linux the chooser is zenity, else kdialog, started in directory mode
// with fixed arguments (no shell) and read from its standard output; the
// chosen folder must already exist. It blocks until the user answers.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {
// The folder the user chose, or an empty path when none was: the chooser was
// cancelled, neither program is installed, or it failed. Never throws.
std::filesystem::path PickFolder(std::string_view title);

// Replaces PickFolder for tests; null puts the desktop's chooser back.
// Returns the replacement it displaces (null for the desktop's chooser).
using FolderPicker = std::filesystem::path (*)(std::string_view title);
FolderPicker SetFolderPicker(FolderPicker picker);
}  // namespace platform
