#include "platform/file_lock.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;

namespace {
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Whether the open file is still the one under `path`: a holder removes the
// file before it lets go, so a lock taken on a file without a name guards
// nothing.
bool StillNamed(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// One try: the locked descriptor, or -1 with `error` set (EWOULDBLOCK when
// another holds the lock).
int TryLock(const fs::path& path, std::error_code& error) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = LastError();
      return -1;
    }
    int result = 0;
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      error = LastError();
      ::close(fd);
      return -1;
    }
    if (StillNamed(fd, path)) return fd;
    ::close(fd);  // its holder removed it as this one locked it: again on the new file
  }
}
}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  // The name goes first, while the lock still keeps others out of it.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

std::error_code LockFile(const fs::path& path, std::chrono::milliseconds wait, FileLock& lock) {
  lock.Release();
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::error_code error;
    const int fd = TryLock(path, error);
    if (fd >= 0) {
      lock.fd_ = fd;
      lock.path_ = path;
      return {};
    }
    if (error != std::errc::operation_would_block && error != std::errc::resource_unavailable_try_again) {
      return error;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
}  // namespace platform
