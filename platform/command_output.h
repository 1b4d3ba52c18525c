// Running a fixed program and collecting what it prints, for asking a local
// client (such as Tailscale's) for its status. No shell is involved: the
// arguments reach the program as given, and the caller treats the output as
// outside input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

struct CommandLimits {
  // Output beyond this many bytes is read and thrown away.
  size_t maxOutputBytes = 4 * 1024 * 1024;
  // From the start until the program has closed its output and ended; a
  // program still running then is killed, so a hung client cannot hold the
  // caller forever.
  int timeoutMs = 10000;
};

// Starts arguments[0] (looked up on the search path when it holds no slash)
// with the arguments, standard input reading nothing and standard output and
// standard error both into one pipe, reads the pipe until the program closes
// it, and waits for the program to end. Fails only when the program could not
// be started; whatever it printed (also with a non-zero exit status, or cut
// short by the limits) is in `output`.
[[nodiscard]] Status RunForOutput(const std::vector<std::string>& arguments, std::string& output,
                                  const CommandLimits& limits = {});

}  // namespace platform
