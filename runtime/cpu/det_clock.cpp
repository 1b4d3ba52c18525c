#include "runtime/cpu/det_clock.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace DetClock {
namespace {
// The pacing anchor: the host instant at which a tick was due. Only the main
// thread paces, so these need no lock.
bool g_anchored = false;
uint64_t g_anchorTicks = 0;
HostClock::TimePoint g_anchorReal{};

// How late a target may be before pacing gives up on making up the time.
constexpr std::chrono::nanoseconds kMaxLateness = std::chrono::milliseconds(100);

void Anchor(HostClock::TimePoint now, uint64_t tick) {
  g_anchored = true;
  g_anchorReal = now;
  g_anchorTicks = tick;
}

// anchor + ns without overflow: a deadline past the clock's range is its end.
HostClock::TimePoint AddSaturating(HostClock::TimePoint at, int64_t ns) {
  using Rep = HostClock::Clock::rep;
  const Rep base = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  const Rep sum = base > std::numeric_limits<Rep>::max() - ns ? std::numeric_limits<Rep>::max() : base + ns;
  return HostClock::TimePoint(std::chrono::duration_cast<HostClock::Clock::duration>(std::chrono::nanoseconds(sum)));
}
}  // namespace

void Enable() {
  if (detail::g_enabled) return;
  detail::g_enabled = true;
  std::fprintf(stderr, "[runtime] deterministic timing on: guest clocks run on a virtual timeline\n");
}

void AdvanceTo(uint64_t tick) {
  uint64_t now = detail::g_now.load(std::memory_order_acquire);
  while (now < tick && !detail::g_now.compare_exchange_weak(now, tick, std::memory_order_acq_rel)) {
  }
}

void PaceTo(uint64_t tick) {
  const HostClock::TimePoint now = HostClock::Now();
  if (!g_anchored || tick < g_anchorTicks) {
    Anchor(now, tick);
    return;
  }
  const HostClock::TimePoint deadline = AddSaturating(g_anchorReal, TicksToNanoseconds(tick - g_anchorTicks));
  if (now < deadline) {
    HostClock::SleepUntil(deadline);
    return;
  }
  // Late: up to the limit virtual time may catch up unpaced; beyond it the
  // clock does not rush to make up a stall.
  if (now - deadline > kMaxLateness) Anchor(now, tick);
}

void ResetPacing() { g_anchored = false; }

HostClock::TimePoint NowTimePoint() {
  return HostClock::TimePoint(std::chrono::duration_cast<HostClock::Clock::duration>(
      std::chrono::nanoseconds(TicksToNanoseconds(Now()))));
}

uint64_t TicksAtOrAfter(HostClock::TimePoint time) {
  return NanosecondsToTicks(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}
}  // namespace DetClock
