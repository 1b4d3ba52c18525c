// Stand-in until the guest OS's deferred pumps land (see the header).
#include "runtime/audio/deferred_guest_callbacks_stand_in.h"

#include <cstdio>

#include "runtime/cpu/memory.h"

namespace {
// Counts calls, not successful writes: both functions add to it before they touch the guest word.
DeferredGuestCallbackStandInCalls g_calls;

// An unreadable word counts as 0, which sends End down its underflow path.
uint32_t ReadCount() {
  uint32_t count = 0;
  if (!Memory::TryRead32(kGuestSchedulerDisableCount, count)) return 0;
  return count;
}
}  // namespace

void OS_HLE_BeginDeferredGuestCallbacks() {
  ++g_calls.begins;
  (void)Memory::TryWrite32(kGuestSchedulerDisableCount, ReadCount() + 1);
}

void OS_HLE_EndDeferredGuestCallbacks() {
  ++g_calls.ends;
  const uint32_t count = ReadCount();
  // The count is unsigned, so lowering it from 0 would store 0xFFFFFFFF and leave a huge disable
  // count behind.
  if (count == 0) {
    std::fprintf(stderr, "[os] scheduler disable count underflow during alarm callback\n");
    std::fflush(stderr);
    return;
  }
  (void)Memory::TryWrite32(kGuestSchedulerDisableCount, count - 1);
}

DeferredGuestCallbackStandInCalls DeferredGuestCallbackStandInCallsForTesting() { return g_calls; }
void ClearDeferredGuestCallbackStandInCallsForTesting() { g_calls = {}; }
