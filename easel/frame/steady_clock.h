// The steady clock of frame submission and presentation, in nanoseconds:
// stage timings, job due times, pacing decisions and present statistics all
// read it, so tests can put a clock of their own in its place.
#pragma once

#include <cstdint>

namespace easel {

// std::chrono::steady_clock (CLOCK_MONOTONIC) in nanoseconds, or the
// injected clock.
int64_t steady_now_ns();

using SteadyClock = int64_t (*)();
// Replaces the clock for every thread; null puts the real one back.
void set_steady_clock_for_testing(SteadyClock clock);

inline constexpr int64_t kNanosPerMilli = 1'000'000;
inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

inline double nanos_to_millis(int64_t nanos) { return static_cast<double>(nanos) / 1e6; }

}  // namespace easel
