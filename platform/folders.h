// Well-known per-user folders and the program's own location.
//
// On Linux the desktop's folders are the freedesktop ones: the Documents folder
// is XDG_DOCUMENTS_DIR from "user-dirs.dirs" (else ~/Documents) and the local
// application-data folder is $XDG_DATA_HOME (else ~/.local/share). Every query
// reads the environment again, so tests can point HOME and the XDG variables at
// temporary folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {
// Full path of the running executable; no value when it cannot be read.
std::optional<std::filesystem::path> ExecutablePath();

// The user's home folder: $HOME, else the account database; no value when
// neither names one.
std::optional<std::filesystem::path> HomeFolder();

// The user's Documents folder. With `create` the folder (and its parents) is
// created when missing, and no value is returned unless a directory is there
// afterwards. Without `create` the path is returned whether it exists or not.
std::optional<std::filesystem::path> DocumentsFolder(bool create);

// The per-user local application-data folder, with the same `create` rule.
std::optional<std::filesystem::path> LocalAppDataFolder(bool create);

// Writes `contents` to a temporary file beside `path`, flushes it to the disk and
// then renames it into place, so `path` holds either its old contents or all of
// the new ones, never a part. With `replaceExisting` false, an existing entry at
// `path` (of any kind, a dangling link included) is left alone and the result
// is std::errc::file_exists. A symbolic link at `path` is replaced, not followed:
// callers that want to write through a link resolve it first. On failure the
// temporary file is removed and `path` is untouched.
[[nodiscard]] std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                                  bool replaceExisting);
}  // namespace platform
