// The steady clock the guest OS services read for their host-side timing
// (throttles, escalation delays, sleep deadlines). One seam, so tests move
// time by hand instead of waiting for it.
#pragma once

#include <chrono>

namespace OsClock {
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The installed clock's time; the host steady clock unless a test replaced it.
TimePoint Now();
}  // namespace OsClock
