// For tests only; the program never includes this header.
#pragma once

#include "runtime/cpu/host_clock.h"

namespace HostClock {
// Replaces the clock with one the test sets, starting at `start`, for the
// lifetime of the object; the host clock comes back afterwards. Waits on it
// (SleepUntil) return at once, having moved it to their deadline.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(TimePoint start = TimePoint{});
  ~ScopedManualClock();
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

  void Advance(Clock::duration by);
  void Set(TimePoint now);
  TimePoint Now() const;
};
}  // namespace HostClock
