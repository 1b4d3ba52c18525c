// An ending in the middle of some work, as a crash or a closed window ends a
// player's program: the work runs in a forked child, which is killed after a
// given time.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace test_support {
// Runs `work` in a child with its standard error on /dev/null, kills the child
// with SIGKILL after `delayMicroseconds` (or lets it finish when that is
// negative) and waits for it.
inline void RunInChildKilledAfter(int delayMicroseconds, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    work();
    std::_Exit(0);
  }
  if (delayMicroseconds >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}
}  // namespace test_support
