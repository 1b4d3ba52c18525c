// Moving a finished file into place so that a crash or power loss never
// leaves a half-written file under the target name.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {
// Whether a move may take the place of an entry already at the target.
enum class MoveTarget { kKeepExisting, kReplaceExisting };

// Moves the file `from` to `to` and returns only once the move is on the disk:
// the file's contents are flushed first, the rename follows, then the folders
// of both names are flushed. With kKeepExisting, any entry at `to` (of any
// kind, a dangling link included) makes the move fail with
// std::errc::file_exists and leaves both names as they were; two movers racing
// for one free name cannot both win. Both names must lie on one file system
// (the result is then std::errc::cross_device_link); nothing is copied. A
// failure before the rename leaves `from` where it was; a failure to flush
// the folders afterwards is reported with the file already at `to`.
[[nodiscard]] std::error_code MoveFileWriteThrough(const std::filesystem::path& from,
                                                   const std::filesystem::path& to, MoveTarget target);
}  // namespace platform
