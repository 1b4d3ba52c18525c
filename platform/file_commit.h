// Making what a C stream has written reach the disk.
#pragma once

#include <cstdio>
#include <system_error>

namespace platform {
// Commits the stream's underlying file to the disk (the stream's own buffer
// must be flushed first). An error when the stream has no file or the commit
// fails.
[[nodiscard]] std::error_code CommitStreamToDisk(std::FILE* stream);
}  // namespace platform
