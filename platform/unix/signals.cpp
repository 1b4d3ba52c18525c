#include "platform/signals.h"

#include <signal.h>

namespace platform {
bool InstallAbortHandler(AbortHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // abort() unblocks SIGABRT itself; SA_NODEFER lets a raise() inside the
  // handler reach it too, so a nested abort is noticed rather than queued.
  action.sa_flags = SA_NODEFER;
  return sigaction(SIGABRT, &action, nullptr) == 0;
}
}  // namespace platform
