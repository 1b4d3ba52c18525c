/*
 * Holds the process-wide hook table, empty until filled, and the retrace wait with its fallback 1
 * ms sleep.
 */
#include "runtime/os/os_hooks.h"

#include <chrono>

#include "runtime/cpu/host_clock.h"

constinit OsHooks g_osHooks{};

namespace OsHleInternal {
void WaitForNextRetracePoll() {
  if (g_osHooks.VI_HLE_WaitForNextRetracePoll != nullptr) {
    g_osHooks.VI_HLE_WaitForNextRetracePoll();
    return;
  }
  HostClock::SleepUntil(HostClock::Now() + std::chrono::milliseconds(1));
}
}  // namespace OsHleInternal
