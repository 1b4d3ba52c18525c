// Making what has been written reach the disk.
#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {
// Commits the stream's underlying file to the disk (the stream's own buffer
// must be flushed first). An error when the stream has no file or the commit
// fails.
[[nodiscard]] std::error_code CommitStreamToDisk(std::FILE* stream);

// Commits the file or folder at `path` to the disk: a file's bytes, or a
// folder's names (not what the files under them hold). Links are not
// followed: a link there is an error.
[[nodiscard]] std::error_code CommitPathToDisk(const std::filesystem::path& path);

// Commits every file and folder at and below `folder` (itself last), so that
// a tree written under a temporary name is whole on the disk before it takes
// its real name. Links and other entries are left alone; the first error
// stops it.
[[nodiscard]] std::error_code CommitTreeToDisk(const std::filesystem::path& folder);

// For tests: called with each path CommitPathToDisk and CommitTreeToDisk are
// about to commit; a result other than success is taken as that commit's
// failure, and the path is not committed. Null puts the plain commits back.
using CommitSeam = std::error_code (*)(const std::filesystem::path& path);
void SetCommitSeamForTesting(CommitSeam seam);
}  // namespace platform
