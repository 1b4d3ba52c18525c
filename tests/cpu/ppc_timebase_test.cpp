#include "runtime/cpu/ppc_helpers/ppc_timebase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/ppc_helpers/ppc_spr.h"
#include "runtime/cpu/ppc_helpers/ppc_system_inline.h"

namespace {

using Clock = std::chrono::steady_clock;
__extension__ typedef unsigned __int128 Wide;

uint64_t NsSinceStart(Clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - g_timeBaseStart).count());
}

TEST(PpcTimeBaseTest, ConversionIsExactFloorWithoutOverflow) {
  struct Case {
    uint64_t ns;
    uint64_t ticks;
  };
  const Case cases[] = {
      {0, 0},         {24, 0},          {25, 1},   // 81/2000 ticks per ns: the first tick at 24.69 ns
      {1999, 80},     {2000, 81},       {1000, 40},
      {1000000000ull, 40500000ull},  // one second is 40.5 million ticks
      {106048575209ull, 0xFFFFFFFFull},  // the upper word turns over after about 106 s
      {106048575210ull, 0x100000000ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeBaseTicksFromNs(c.ns), c.ticks) << c.ns;
  }
  // The whole 64-bit range, checked against 128-bit arithmetic.
  for (uint64_t ns : {~0ull, ~0ull - 1234, 0x8000000000000000ull, 0x123456789ABCDEFull}) {
    const auto exact = static_cast<uint64_t>(static_cast<Wide>(ns) * 81 / 2000);
    EXPECT_EQ(TimeBaseTicksFromNs(ns), exact) << ns;
  }
}

TEST(PpcTimeBaseTest, RunsAt40_5MHzFromProgramStart) {
  ASSERT_FALSE(DetClock::Enabled());
  // Each reading is bracketed by host clock readings, so the bounds hold
  // however the thread is scheduled.
  const auto hostBefore = Clock::now();
  const uint64_t first = PPC_Mftb();
  const auto hostAfterFirst = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto hostBeforeSecond = Clock::now();
  const uint64_t second = PPC_Mftb();
  const auto hostAfter = Clock::now();

  EXPECT_GE(first, TimeBaseTicksFromNs(NsSinceStart(hostBefore)));
  EXPECT_LE(first, TimeBaseTicksFromNs(NsSinceStart(hostAfterFirst)));
  EXPECT_GE(second, TimeBaseTicksFromNs(NsSinceStart(hostBeforeSecond)));
  EXPECT_LE(second, TimeBaseTicksFromNs(NsSinceStart(hostAfter)));
  // 5 ms is at least 202,500 ticks.
  EXPECT_GE(second - first, 202500u);

  uint64_t previous = PPC_Mftb();
  for (int i = 0; i < 10000; ++i) {
    const uint64_t now = PPC_Mftb();
    ASSERT_GE(now, previous);
    previous = now;
  }
  EXPECT_EQ(PPC_Mftbu(), static_cast<uint32_t>(PPC_Mftb() >> 32));
  EXPECT_GE(PpcMftbInline(), static_cast<uint32_t>(previous));
}

// Deterministic timing cannot be switched off again, so it runs in a child.
void DeterministicTimeBaseChild() {
  DetClock::Enable();
  const uint64_t start = DetClock::Now();
  const uint64_t a = PPC_Mftb();
  const uint64_t b = PPC_Mftb();
  const uint32_t upper = PPC_Mftbu();  // reads without advancing
  const uint32_t viaSpr = PPC_ReadSpr(268);
  const uint32_t viaInline = PpcMftbInline();
  const uint32_t upperViaSpr = PPC_ReadSpr(269);
  const bool ok = a == start && b == a + 61 && upper == 0 && upperViaSpr == 0 && viaSpr == b + 61 &&
                  viaInline == viaSpr + 61 && DetClock::Now() == viaInline + 61;
  std::exit(ok ? 0 : 1);
}

TEST(PpcTimeBaseDeathTest, DeterministicReadsAdvanceByFixedStep) {
  EXPECT_EXIT(DeterministicTimeBaseChild(), testing::ExitedWithCode(0), "deterministic timing on");
}

void DeterministicUpperWordChild() {
  DetClock::Enable();
  DetClock::detail::g_now.store(0x1FFFFFFF0ull);  // one read short of the upper word turning 2
  const uint32_t upper = PPC_Mftbu();
  const uint64_t low = PPC_Mftb();
  std::exit(upper == 1 && low == 0x1FFFFFFF0ull && PPC_Mftbu() == 2 ? 0 : 1);
}

TEST(PpcTimeBaseDeathTest, DeterministicUpperWordFollowsVirtualClock) {
  EXPECT_EXIT(DeterministicUpperWordChild(), testing::ExitedWithCode(0), "");
}

}  // namespace
