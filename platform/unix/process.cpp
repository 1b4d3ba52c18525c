#include "platform/process.h"

#include <cstdio>
#include <iostream>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix/unix.h"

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

Status RaiseProcessPriority() {
  // getpriority may return -1 as a value: errno tells it from a failure.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return unix_detail::ErrnoStatus("getpriority", errno);
  if (current <= kAboveNormalNiceValue) return Status::Ok();
  if (::setpriority(PRIO_PROCESS, 0, kAboveNormalNiceValue) != 0) {
    return unix_detail::ErrnoStatus("setpriority", errno);
  }
  return Status::Ok();
}
}  // namespace platform
