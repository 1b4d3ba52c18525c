/*
 * Forces files and folders to disk with fsync, one open stream, one path or a whole tree at a
 * time. The tree walk syncs regular files as it meets them and folders afterwards, and stops at
 * the first error.
 */
#include "platform/file_commit.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;

namespace {
CommitSeam g_commitSeam = nullptr;

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }
}  // namespace

// fsync does not see bytes still in the stream's own buffer, so the caller must fflush first.
std::error_code CommitStreamToDisk(std::FILE* stream) {
  if (stream == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  const int fd = ::fileno(stream);
  if (fd < 0) return LastError();
  if (::fsync(fd) != 0) return LastError();
  return {};
}

std::error_code CommitPathToDisk(const fs::path& path) {
  // An error from the seam replaces the real sync; success goes on to it.
  if (g_commitSeam != nullptr) {
    if (const std::error_code error = g_commitSeam(path)) return error;
  }
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps a FIFO from
  // blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return LastError();
  std::error_code error;
  if (::fsync(fd) != 0) error = LastError();
  ::close(fd);
  return error;
}

std::error_code CommitTreeToDisk(const fs::path& folder) {
  std::error_code error;
  // Parents are listed before their children: top, a, a/b is synced backwards as a/b, a, top.
  std::vector<fs::path> folders{folder};
  fs::recursive_directory_iterator it(folder, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    // Looks at the entry itself, so symbolic links are skipped rather than followed.
    const fs::file_type type = it->symlink_status(error).type();
    if (error) return error;
    if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    } else if (type == fs::file_type::regular) {
      if ((error = CommitPathToDisk(it->path()))) return error;
    }
  }
  if (error) return error;
  // A folder after the folders in it, the top one last.
  for (auto inner = folders.rbegin(); inner != folders.rend(); ++inner) {
    if ((error = CommitPathToDisk(*inner))) return error;
  }
  return {};
}

void SetCommitSeamForTesting(CommitSeam seam) { g_commitSeam = seam; }
}  // namespace platform
