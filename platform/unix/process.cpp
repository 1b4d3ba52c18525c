#include "platform/process.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace platform {
uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

void ExitProcessNow(int code) {
  // The C++ streams may keep their own buffers (when unsynchronised with
  // stdio); flush them first, then every C stream.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  ::_exit(code);
}
}  // namespace platform
