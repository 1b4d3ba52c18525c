// The deterministic guest clock: with it on, the guest time base runs on a
// virtual timeline of 40.5 MHz ticks instead of the host clock. Virtual time
// moves only when the runtime moves it (guest reads, the scheduler's idle
// loop), and the idle loop paces it so that it never runs ahead of the
// host clock.
//
// It lives beside the CPU core because the guest's time-base reads (mftb,
// mftbu) are its busiest callers; the OS scheduler, the video interface,
// audio and LAN play above reach it downwards.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/cpu/host_clock.h"

namespace DetClock {
namespace detail {
// Deterministic mode is on; readers test it before taking the virtual road.
inline bool g_enabled = false;
// The virtual time base in ticks; changed only by atomic add and
// compare-and-swap, so it only grows.
inline std::atomic<uint64_t> g_now{0};
}  // namespace detail

// Every guest read of the lower time-base word advances the virtual clock by
// this much, so successive reads always differ.
constexpr uint64_t kTicksPerGuestRead = 61;

// One tick is 2000/81 ns (40.5 MHz). The largest tick count whose
// nanoseconds fit in 63 bits; larger counts, and 0, convert to 0 ns.
constexpr uint64_t kMaxConvertibleTicks = 0x52F1A9FBE76C8B4ull;
constexpr int64_t TicksToNanoseconds(uint64_t ticks) {
  if (ticks == 0 || ticks > kMaxConvertibleTicks) return 0;
  return static_cast<int64_t>((ticks / 81) * 2000 + (ticks % 81) * 2000 / 81);
}
// Rounds up: the first tick at or after the time; 0 for a time of 0 or less.
constexpr uint64_t NanosecondsToTicks(int64_t ns) {
  if (ns <= 0) return 0;
  const auto n = static_cast<uint64_t>(ns);
  return (n / 2000) * 81 + ((n % 2000) * 81 + 1999) / 2000;
}

inline bool Enabled() { return detail::g_enabled; }
// Switched on once at start-up; never off again.
void Enable();
inline uint64_t Now() { return detail::g_now.load(std::memory_order_acquire); }
inline uint64_t ReadForGuest() {
  return detail::g_now.fetch_add(kTicksPerGuestRead, std::memory_order_acq_rel);
}
// Raises the virtual tick count to at least `tick`; never lowers it.
void AdvanceTo(uint64_t tick);

// Blocks until the host-clock instant at which `tick` is due under the pacing
// anchor, so that virtual time never runs ahead of real time. The first call
// (and one after ResetPacing) sets the anchor and returns at once; a target
// below the anchor, or one more than 100 ms late, moves the anchor there
// instead of making up the lost time. Main thread only.
void PaceTo(uint64_t tick);
// Drops the anchor: the next PaceTo starts a new one.
void ResetPacing();

// The virtual tick count as a host-clock time point (its nanoseconds counted
// from the clock's zero), so host deadlines can be compared with virtual time.
HostClock::TimePoint NowTimePoint();
// The first virtual tick at or after the time point.
uint64_t TicksAtOrAfter(HostClock::TimePoint time);
}  // namespace DetClock
