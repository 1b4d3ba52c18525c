/*
 * Runs a program and collects what it writes to a pipe, within a time limit and a size limit. One
 * deadline, taken before the start, covers both reading the output and waiting for the exit. Ok
 * means the program was started: output cut short, a kill at the deadline and the exit status are
 * not reported.
 */
#include "platform/command_output.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/unix/spawn_pipe.h"
#include "platform/unix/unix.h"

namespace platform {
namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait without end".
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Reaps the child; a child still running at the deadline is killed first.
void Reap(pid_t child, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    // Any waitpid error but EINTR means there is no child left to wait for.
    if (waited == child || (waited < 0 && errno != EINTR)) return;
    if (waited == 0 && MsLeft(deadline) == 0) break;
    if (waited == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait collects the child instead of leaving a
  // zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

Status RunForOutput(const std::vector<std::string>& arguments, std::string& output, const CommandLimits& limits) {
  output.clear();
  if (arguments.empty() || arguments[0].empty()) return Status::Error(EINVAL, "No program to run was given.");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);

  const unix_detail::SpawnedWithPipe started = unix_detail::SpawnWithOutputPipe(arguments, true);
  if (started.pipeError != 0) return unix_detail::ErrnoStatus("Creating the output pipe", started.pipeError);
  if (started.spawnError != 0) return unix_detail::ErrnoStatus("Starting " + arguments[0], started.spawnError);

  std::array<char, 4096> buffer;
  for (;;) {
    pollfd readable{started.readEnd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the deadline passed (or poll failed): stop reading
    const ssize_t got = ::read(started.readEnd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Keep draining past the limit so the program never blocks on a full pipe.
    const size_t room = limits.maxOutputBytes > output.size() ? limits.maxOutputBytes - output.size() : 0;
    // With a limit of 5000, a first read of 4096 bytes fits whole, a second adds 904, and later
    // ones add nothing.
    output.append(buffer.data(), std::min(room, static_cast<size_t>(got)));
  }
  ::close(started.readEnd);
  // A program that closed its output early may still run until the same deadline.
  Reap(started.child, deadline);
  return Status::Ok();
}

}  // namespace platform
