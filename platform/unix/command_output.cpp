#include "platform/command_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/unix/unix.h"

extern char** environ;

namespace platform {
namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Reaps the child; a child still running at the deadline is killed first.
void Reap(pid_t child, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child || (waited < 0 && errno != EINTR)) return;
    if (waited == 0 && MsLeft(deadline) == 0) break;
    if (waited == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

Status RunForOutput(const std::vector<std::string>& arguments, std::string& output, const CommandLimits& limits) {
  output.clear();
  if (arguments.empty() || arguments[0].empty()) return Status::Error(EINVAL, "No program to run was given.");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return unix_detail::ErrnoStatus("Creating the output pipe", errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawnError = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawnError != 0) {
    ::close(pipeEnds[0]);
    return unix_detail::ErrnoStatus("Starting " + arguments[0], spawnError);
  }

  std::array<char, 4096> buffer;
  for (;;) {
    pollfd readable{pipeEnds[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the deadline passed (or poll failed): stop reading
    const ssize_t got = ::read(pipeEnds[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Keep draining past the limit so the program never blocks on a full pipe.
    const size_t room = limits.maxOutputBytes > output.size() ? limits.maxOutputBytes - output.size() : 0;
    output.append(buffer.data(), std::min(room, static_cast<size_t>(got)));
  }
  ::close(pipeEnds[0]);
  Reap(child, deadline);
  return Status::Ok();
}

}  // namespace platform
