/*
 * Moves the calling thread into low CPU and idle I/O priority and back. Entering saves both old
 * values in a thread-local record, and leaving restores them, so both calls must be made on the
 * same thread. Leaving without a saved record does nothing.
 */
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix/unix.h"

namespace platform {
namespace {
// From the kernel's ioprio interface; glibc has no wrapper.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

struct SavedPriority {
  bool saved = false;
  int nice = 0;
  int ioprio = 0;
};
thread_local SavedPriority g_saved;

// Linux accepts a thread id where these calls expect a process, so one thread changes and its
// siblings keep their priority.
int ThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

long IoprioGet() { return ::syscall(SYS_ioprio_get, kIoprioWhoProcess, ThreadId()); }
long IoprioSet(int value) { return ::syscall(SYS_ioprio_set, kIoprioWhoProcess, ThreadId(), value); }
}  // namespace

int CurrentThreadNiceValue() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()));
}

bool CurrentThreadIoClassIsIdle() {
  const long value = IoprioGet();
  return value >= 0 && (value >> kIoprioClassShift) == kIoprioClassIdle;
}

Status EnterThreadBackgroundMode() {
  // -1 is also a valid nice value, so only a cleared errno can tell it from failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()));
  if (nice == -1 && errno != 0) return unix_detail::ErrnoStatus("getpriority", errno);
  const long ioprio = IoprioGet();
  if (ioprio < 0) return unix_detail::ErrnoStatus("ioprio_get", errno);
  // Saved before the first change, so leaving can undo a half-finished entry.
  g_saved = {true, nice, static_cast<int>(ioprio)};
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()), kBackgroundNiceValue) != 0) {
    return unix_detail::ErrnoStatus("setpriority", errno);
  }
  if (IoprioSet(kIoprioClassIdle << kIoprioClassShift) != 0) return unix_detail::ErrnoStatus("ioprio_set", errno);
  return Status::Ok();
}

Status LeaveThreadBackgroundMode() {
  if (!g_saved.saved) return Status::Ok();
  g_saved.saved = false;
  if (IoprioSet(g_saved.ioprio) != 0) return unix_detail::ErrnoStatus("ioprio_set", errno);
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()), g_saved.nice) != 0) {
    return unix_detail::ErrnoStatus("setpriority", errno);
  }
  return Status::Ok();
}
}  // namespace platform
