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

// The part of a wait of `remaining` that the host clock sleeps before it
// spins: zero (spin only) up to half a millisecond, else everything but that
// half millisecond in whole 100 ns units, at least one unit. Sleeping needs
// no per-thread timer object here (the monotonic clock sleep is already
// high-resolution), so no thread is ever left to spin for want of one.
Clock::duration SleepBeforeSpinning(Clock::duration remaining);
}  // namespace HostClock
