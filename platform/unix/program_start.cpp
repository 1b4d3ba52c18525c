/*
 * Starts another program with posix_spawn, without shell or path search, and names the image of
 * the running one. StartProgram builds the argument array, then the file actions and attributes
 * that decide what the child inherits, then spawns. The child keeps this process's environment.
 */
#include "platform/program_start.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/unix/unix.h"

extern char** environ;

namespace platform {

// The link names the image of whichever process opens it. A spawned child still runs this image
// until its exec, so the path also works as StartProgram's program.
std::filesystem::path RunningProgramImage() { return "/proc/self/exe"; }

Status StartProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return unix_detail::ErrnoStatus("posix_spawn", EINVAL);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The array borrows the strings' own storage, so `arguments` must stay unchanged until
  // posix_spawn returns.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
    return unix_detail::ErrnoStatus("posix_spawn_file_actions_init", error);
  }
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return unix_detail::ErrnoStatus("posix_spawnattr_init", error);
  }
  // Like a process started afresh: nothing of ours but the standard streams,
  // no blocked signals, no handler choices (an ignored broken-pipe signal
  // included).
  int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
  if (error == 0) {
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    error = posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  pid_t child = 0;
  if (error == 0) error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return unix_detail::ErrnoStatus("posix_spawn", error);
  return Status::Ok();
}

}  // namespace platform
