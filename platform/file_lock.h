// An exclusive lock between processes, named by a lock file: two copies of
// the program doing the same one-time work on the same files take turns.
//
// On Linux the lock is flock(2) on the file: the system lets go of it when its
// process ends in any way, a kill included, so no stale lock stops a later
// start. The holder removes the file before it lets go; a taker that finds it
// locked a file no longer under the name takes the lock again on the new one.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>

namespace platform {
class FileLock {
 public:
  FileLock() = default;  // holds nothing
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

  bool Held() const { return fd_ >= 0; }
  // Removes the lock file and lets go; nothing when nothing is held.
  void Release();

 private:
  friend std::error_code LockFile(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                  FileLock& lock);
  int fd_ = -1;
  std::filesystem::path path_;
};

// Takes the lock named by `path`, making the file (not its folder) when
// missing, and waits up to `wait` while another process holds it. The result
// is std::errc::resource_unavailable_try_again when the other still holds it
// then, or the error that stopped the file being made or locked; `lock` then
// holds nothing. A lock this process holds already under the name is another
// holder too: the two do not share it.
[[nodiscard]] std::error_code LockFile(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                       FileLock& lock);
}  // namespace platform
