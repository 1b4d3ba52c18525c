// The display's refresh timing, for locking the guest's retrace clock to the
// monitor: its refresh period and the time of its last vertical blank on the
// monotonic clock (the one std::chrono::steady_clock reads).
#pragma once

#include <cstdint>

namespace platform {

struct DisplayTiming {
  int64_t refreshPeriodNanos = 0;
  int64_t lastVblankNanos = 0;  // monotonic-clock nanoseconds
};

// The answer code of a query that has no source of display timing.
constexpr uint32_t kDisplayTimingUnavailable = 0x80004001u;

// 0 with the timing filled in, or a non-zero code saying why there is none.
// Linux offers no compositor-wide vertical-blank clock that a program can read
// without owning the display, so here the answer is always
// kDisplayTimingUnavailable and the game keeps its own clock.
uint32_t QueryDisplayTiming(DisplayTiming& timing);

}  // namespace platform
