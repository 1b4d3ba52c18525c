#include "runtime/cpu/host_clock.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "runtime/cpu/host_clock_testing.h"

namespace HostClock {
namespace {
// A test's manual time, in clock ticks, while one is installed.
std::atomic<bool> g_manual{false};
std::atomic<Clock::rep> g_manualTicks{0};

// How early a sleep wakes before its deadline; the rest is spun, since a
// sleep may overshoot by about this much.
constexpr auto kSpinMargin = std::chrono::microseconds(500);
// The sleep's unit: the due times of a high-resolution timer.
constexpr auto kSleepUnit = std::chrono::nanoseconds(100);
}  // namespace

Clock::duration SleepBeforeSpinning(Clock::duration remaining) {
  if (remaining <= kSpinMargin) return Clock::duration::zero();
  const auto units = std::max<int64_t>(1, (remaining - kSpinMargin) / kSleepUnit);
  return std::chrono::duration_cast<Clock::duration>(units * kSleepUnit);
}

TimePoint Now() {
  if (g_manual.load(std::memory_order_acquire)) [[unlikely]] {
    return TimePoint(Clock::duration(g_manualTicks.load(std::memory_order_acquire)));
  }
  return Clock::now();
}

void SleepUntil(TimePoint deadline) {
  if (g_manual.load(std::memory_order_acquire)) [[unlikely]] {
    const Clock::rep wanted = deadline.time_since_epoch().count();
    Clock::rep now = g_manualTicks.load(std::memory_order_acquire);
    while (now < wanted && !g_manualTicks.compare_exchange_weak(now, wanted, std::memory_order_acq_rel)) {
    }
    return;
  }
  const Clock::duration sleep = SleepBeforeSpinning(deadline - Clock::now());
  if (sleep > Clock::duration::zero()) std::this_thread::sleep_for(sleep);
  while (Clock::now() < deadline) _mm_pause();
}

ScopedManualClock::ScopedManualClock(TimePoint start) {
  Set(start);
  g_manual.store(true, std::memory_order_release);
}
ScopedManualClock::~ScopedManualClock() { g_manual.store(false, std::memory_order_release); }
void ScopedManualClock::Advance(Clock::duration by) { g_manualTicks.fetch_add(by.count(), std::memory_order_acq_rel); }
void ScopedManualClock::Set(TimePoint now) {
  g_manualTicks.store(now.time_since_epoch().count(), std::memory_order_release);
}
TimePoint ScopedManualClock::Now() const { return HostClock::Now(); }
}  // namespace HostClock
