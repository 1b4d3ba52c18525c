// The guest time base: a 64-bit tick counter running at 40.5 MHz from program
// start, or on the deterministic clock's virtual timeline when that is on.
#pragma once

#include <chrono>
#include <cstdint>

// Origin of the real-time time base, taken by a static initialiser before
// main. Never reset, so the time base counts from program start.
extern std::chrono::steady_clock::time_point g_timeBaseStart;

// 81 ticks every 2000 ns is 40.5 ticks per microsecond.
constexpr uint64_t kTimeBaseTicksPerPeriod = 81;
constexpr uint64_t kTimeBasePeriodNs = 2000;

// Ticks after `elapsedNs` nanoseconds, rounded down; split at whole periods so
// the multiplication cannot overflow for any 64-bit elapsed time.
constexpr uint64_t TimeBaseTicksFromNs(uint64_t elapsedNs) {
  return (elapsedNs / kTimeBasePeriodNs) * kTimeBaseTicksPerPeriod +
         ((elapsedNs % kTimeBasePeriodNs) * kTimeBaseTicksPerPeriod) / kTimeBasePeriodNs;
}

// The whole tick count (mftb uses its low word). Under deterministic timing
// each call advances the virtual clock by DetClock::kTicksPerGuestRead.
uint64_t PPC_Mftb();
// The upper word of the tick count; never advances the virtual clock.
uint32_t PPC_Mftbu();
