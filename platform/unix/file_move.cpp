#include "platform/file_move.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;

namespace {
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

std::error_code SyncPath(const fs::path& path, int flags) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  if (fd < 0) return LastError();
  std::error_code error;
  if (::fsync(fd) != 0) error = LastError();
  ::close(fd);
  return error;
}

// One step that fails when the name is taken; file systems without the flag
// get a hard link, which fails the same way.
std::error_code RenameKeepingExisting(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  if (::link(from.c_str(), to.c_str()) != 0) return LastError();
  ::unlink(from.c_str());
  return {};
}
}  // namespace

std::error_code MoveFileWriteThrough(const fs::path& from, const fs::path& to, MoveTarget target) {
  // The contents first: a rename that reaches the disk before the data would
  // leave an empty or partial file under the new name after a crash.
  if (std::error_code error = SyncPath(from, 0)) return error;
  if (target == MoveTarget::kKeepExisting) {
    if (std::error_code error = RenameKeepingExisting(from, to)) return error;
  } else if (::rename(from.c_str(), to.c_str()) != 0) {
    return LastError();
  }
  const fs::path toFolder = to.parent_path();
  const fs::path fromFolder = from.parent_path();
  if (std::error_code error = SyncPath(toFolder, O_DIRECTORY)) return error;
  if (fromFolder != toFolder) {
    if (std::error_code error = SyncPath(fromFolder, O_DIRECTORY)) return error;
  }
  return {};
}
}  // namespace platform
