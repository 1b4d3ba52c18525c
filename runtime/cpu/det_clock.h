// The deterministic guest clock: with it on, the guest time base runs on a
// virtual timeline of 40.5 MHz ticks instead of the host clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace DetClock {
namespace detail {
inline bool g_enabled = false;
inline std::atomic<uint64_t> g_ticks{0};
}  // namespace detail

// Every guest read of the lower time-base word advances the virtual clock by
// this much, so successive reads always differ.
constexpr uint64_t kTicksPerGuestRead = 61;

inline bool Enabled() { return detail::g_enabled; }
// Switched on once at start-up; never off again.
void Enable();
inline uint64_t Now() { return detail::g_ticks.load(std::memory_order_acquire); }
inline uint64_t ReadForGuest() {
  return detail::g_ticks.fetch_add(kTicksPerGuestRead, std::memory_order_acq_rel);
}
}  // namespace DetClock
