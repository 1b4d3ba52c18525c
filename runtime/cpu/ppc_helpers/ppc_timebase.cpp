/*
 * Serves the guest's time base from one of two sources, chosen afresh on each read: the
 * deterministic clock while it is enabled, otherwise the host's steady clock.
 */
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"

#include "runtime/cpu/det_clock.h"

std::chrono::steady_clock::time_point g_timeBaseStart = std::chrono::steady_clock::now();

namespace {
uint64_t RealTimeTicks() {
  const auto elapsed = std::chrono::steady_clock::now() - g_timeBaseStart;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return TimeBaseTicksFromNs(static_cast<uint64_t>(ns));
}
}  // namespace

uint64_t PPC_Mftb() {
  if (DetClock::detail::g_enabled) return DetClock::ReadForGuest();
  return RealTimeTicks();
}

uint32_t PPC_Mftbu() {
  if (DetClock::detail::g_enabled) return static_cast<uint32_t>(DetClock::Now() >> 32);
  // At 40.5 MHz the upper word first becomes 1 after about 106 seconds.
  return static_cast<uint32_t>(RealTimeTicks() >> 32);
}
