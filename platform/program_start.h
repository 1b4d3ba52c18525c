// Starting a fresh copy of a program that outlives this process, for the LAN
// session's restart. No shell is involved: the arguments reach the program as
// given.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// The path that always starts the running program's own executable, also when
// its file was renamed since the start ("/proc/self/exe").
std::filesystem::path RunningProgramImage();

// Starts `program` (a path, never looked up on the search path) with
// `arguments` as its whole argument list (the first is what the program sees
// as its own name), the current environment and working folder. The new
// process inherits only the three standard streams (no other open file), an
// empty signal mask and default signal handling, and is not waited for. Fails
// only when it could not be started; the status holds the system's error
// number.
Status StartProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace platform
