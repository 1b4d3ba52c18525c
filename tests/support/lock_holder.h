// Another copy of the program holding a lock between processes: a child
// takes the lock, says so through a pipe, and holds it while its work runs;
// the lock goes when the work returns or the child is killed.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/file_lock.h"
#include "tests/support/killed_child.h"

namespace test_support {
// Starts the holder and returns its process id once it holds the lock at
// `lockPath`; -1 when it could not take it within ten seconds (the child
// is then gone).
inline pid_t StartLockHolder(const std::filesystem::path& lockPath, const std::function<void()>& whileHeld) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = StartChild([&] {
    ::close(fds[0]);
    platform::FileLock lock;
    if (platform::LockFile(lockPath, std::chrono::milliseconds(0), lock)) return;
    const char held = 1;
    if (::write(fds[1], &held, 1) != 1) return;
    ::close(fds[1]);
    whileHeld();
  });
  ::close(fds[1]);
  pollfd ready{fds[0], POLLIN, 0};
  char held = 0;
  const bool holds = ::poll(&ready, 1, 10'000) == 1 && ::read(fds[0], &held, 1) == 1;
  ::close(fds[0]);
  if (holds) return child;
  ::kill(child, SIGKILL);
  (void)WaitForChild(child);
  return -1;
}
}  // namespace test_support
