// Private helper of the Unix platform layer: starting a program whose output
// the caller reads through a pipe. No shell is involved.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace platform::unix_detail {

struct SpawnedWithPipe {
  pid_t child = 0;
  int readEnd = -1;     // the caller reads and closes it
  int pipeError = 0;    // errno of creating the pipe; nothing started
  int spawnError = 0;   // error of starting the program; the pipe is closed
};

// Starts arguments[0] (looked up on the search path when it holds no slash)
// with the arguments, standard input reading /dev/null and standard output
// (with `errorsToo` standard error as well) into a new pipe.
inline SpawnedWithPipe SpawnWithOutputPipe(const std::vector<std::string>& arguments, bool errorsToo) {
  SpawnedWithPipe started;
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    started.pipeError = errno;
    return started;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  if (errorsToo) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  started.spawnError = ::posix_spawnp(&started.child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (started.spawnError != 0) {
    ::close(pipeEnds[0]);
  } else {
    started.readEnd = pipeEnds[0];
  }
  return started;
}

}  // namespace platform::unix_detail
