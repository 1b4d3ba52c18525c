// The extracted game folder: finding it, checking that it holds the supported
// disc, and the first-run prompt that asks the user for it.
//
// An extracted game folder is what Dolphin's "Extract Entire Disc" writes: a
// `files` folder and `sys` with "fst.bin" and "boot.bin". A folder whose
// "DATA" sub-folder is one counts as well; the sub-folder is then the game
// folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace GameFolder {
// Makes sure a valid game folder is set for this run: a "game" folder beside
// the executable, else the configured `dvd_root`, else the folder the user
// picks after the first-run message. Where no box can be shown the message
// goes to standard error with the configuration line that sets the folder by
// hand, and a terminal on standard input may type the folder. False when the
// user gave up or nobody can answer.
bool EnsureConfigured();
// The same with the executable's folder given (none: no "game" folder is
// looked for).
bool EnsureConfiguredBeside(const std::optional<std::filesystem::path>& executableDirectory);

// The path itself when it is an extracted game folder, else its "DATA"
// sub-folder when that is one, else empty (also for an empty path).
std::filesystem::path Find(const std::filesystem::path& path);

// Empty when the folder is an extracted folder of the supported disc (game ID
// "KQWE3J", revision 1); else the first message that applies, in UTF-8.
std::string Problem(const std::filesystem::path& path);

// The first-run message, in UTF-8.
std::string FirstRunText();
}  // namespace GameFolder

// `files` is a directory and `sys`/"fst.bin" a regular file. Any error while
// asking counts as no; never throws.
bool IsExtractedDisc(const std::filesystem::path& path);
