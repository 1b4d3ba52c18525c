/*
 * Answers Now from the host steady clock or, while a ScopedManualClock lives, from a tick count
 * which that object sets and advances through process-wide atomics.
 */
#include "runtime/os/os_clock.h"

#include <atomic>

#include "runtime/os/os_clock_testing.h"

namespace OsClock {
namespace {
// A test's manual time, in clock ticks, while one is installed.
std::atomic<bool> g_manual{false};
std::atomic<Clock::rep> g_manualTicks{0};
}  // namespace

TimePoint Now() {
  if (g_manual.load(std::memory_order_acquire)) [[unlikely]] {
    return TimePoint(Clock::duration(g_manualTicks.load(std::memory_order_acquire)));
  }
  return Clock::now();
}

ScopedManualClock::ScopedManualClock(TimePoint start) {
  // The ticks are stored before the flag, so a reader that sees the flag set also sees this start
  // time.
  Set(start);
  g_manual.store(true, std::memory_order_release);
}
ScopedManualClock::~ScopedManualClock() { g_manual.store(false, std::memory_order_release); }
void ScopedManualClock::Advance(Clock::duration by) { g_manualTicks.fetch_add(by.count(), std::memory_order_acq_rel); }
void ScopedManualClock::Set(TimePoint now) {
  g_manualTicks.store(now.time_since_epoch().count(), std::memory_order_release);
}
}  // namespace OsClock
