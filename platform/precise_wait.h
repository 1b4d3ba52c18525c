// Waiting until an instant of the monotonic clock with sub-millisecond
// precision, for present pacing.
//
// The monotonic clock here is the one std::chrono::steady_clock reads
// (CLOCK_MONOTONIC on Linux), so deadlines taken from the steady clock can be
// handed over as they are.
#pragma once

#include <cstdint>

namespace platform {

// Sleeps until the monotonic clock reaches deadlineNs (absolute nanoseconds);
// returns at once for a deadline that has passed. A signal does not cut the
// sleep short.
void SleepUntilMonotonic(int64_t deadlineNs);

// The processor's hint for a busy-wait loop (it lowers power and lets a
// sibling hyper-thread run).
void SpinPause();

}  // namespace platform
