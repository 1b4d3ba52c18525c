// The steady clock that host-side timing reads (throttles, escalation delays,
// sleep deadlines, the pacing of the deterministic guest clock), and the one
// way to wait for it. One seam, so tests move time by hand instead of
// waiting for it.
#pragma once

#include <chrono>

namespace HostClock {
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The installed clock's time; the host steady clock unless a test replaced it.
TimePoint Now();
// Returns once Now() reads at or after the deadline. The host clock sleeps
// to half a millisecond before it and spins the rest, for sub-millisecond
// precision without spinning through long waits; a test's clock jumps to
// the deadline at once (never backwards).
void SleepUntil(TimePoint deadline);
}  // namespace HostClock
