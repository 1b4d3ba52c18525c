// Stand-in until the guest OS's deferred pumps land: the bracket around
// guest callbacks that a pump runs outside guest code. Begin raises the
// game's scheduler-disable count (the big-endian word at 0x80271378) so the
// callbacks cannot reschedule guest threads; End lowers it again, and at 0
// writes the underflow line and leaves it at 0. The guest OS library will own
// these two with the same signatures; until then they live here and count
// their calls, for the tests.
#pragma once

#include <cstdint>

inline constexpr uint32_t kGuestSchedulerDisableCount = 0x80271378;

void OS_HLE_BeginDeferredGuestCallbacks();
void OS_HLE_EndDeferredGuestCallbacks();

struct DeferredGuestCallbackStandInCalls {
  uint64_t begins = 0;
  uint64_t ends = 0;
};
DeferredGuestCallbackStandInCalls DeferredGuestCallbackStandInCallsForTesting();
void ClearDeferredGuestCallbackStandInCallsForTesting();
