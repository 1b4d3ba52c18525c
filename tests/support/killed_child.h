// An ending in the middle of some work, as a crash or a closed window ends a
// player's program: the work runs in a forked child, which is killed after a
// given time. Children started together stand for copies of the game run at
// once.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace test_support {
// Forks a child that runs `work` with its standard error on /dev/null and
// then exits with code 0 (3 when `work` threw: an exception must not reach
// the test program's own code in the child); returns its process id.
inline pid_t StartChild(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    try {
      work();
    } catch (...) {
      std::_Exit(3);
    }
    std::_Exit(0);
  }
  return child;
}

// Waits for a child to end; its wait status.
inline int WaitForChild(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// Runs `work` in a child, kills the child with SIGKILL after
// `delayMicroseconds` (or lets it finish when that is negative) and waits for
// it.
inline void RunInChildKilledAfter(int delayMicroseconds, const std::function<void()>& work) {
  const pid_t child = StartChild(work);
  if (delayMicroseconds >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
    ::kill(child, SIGKILL);
  }
  (void)WaitForChild(child);
}

// A starting signal for children forked before it is given: each child's
// Wait() returns once the parent calls Go() (or ends).
class StartingGun {
 public:
  StartingGun() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~StartingGun() {
    Go();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  StartingGun(const StartingGun&) = delete;
  StartingGun& operator=(const StartingGun&) = delete;

  // In a child: blocks until the parent's Go.
  void Wait() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    char byte = 0;
    while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // In the parent: every waiting child goes.
  void Go() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};
}  // namespace test_support
