// The deterministic clock's conversions, its monotonic advance and its
// pacing against the host clock (a manual one: nothing here waits).
#include "runtime/cpu/det_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/cpu/host_clock_testing.h"

namespace {
using namespace std::chrono_literals;
using HostClock::TimePoint;

TimePoint At(std::chrono::nanoseconds since) { return TimePoint(since); }

class DetClockTest : public testing::Test {
 protected:
  void SetUp() override {
    DetClock::detail::g_now.store(0);
    DetClock::ResetPacing();
  }
  void TearDown() override {
    DetClock::detail::g_now.store(0);
    DetClock::ResetPacing();
  }
};

TEST_F(DetClockTest, ConvertsBetweenTicksAndTimePoints) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds time;
    uint64_t ticksAtOrAfter;
  };
  const Case cases[] = {
      {"one nanosecond needs the first tick", 1ns, 1},
      {"2000 ns is exactly 81 ticks", 2000ns, 81},
      {"2001 ns rounds up", 2001ns, 82},
      {"zero is tick zero", 0ns, 0},
      {"a time before the clock's zero is tick zero", -5ns, 0},
      {"one second is 40.5 million ticks", 1s, 40500000},
  };
  for (const Case& c : cases) EXPECT_EQ(DetClock::TicksAtOrAfter(At(c.time)), c.ticksAtOrAfter) << c.name;

  struct TickCase {
    uint64_t ticks;
    std::chrono::nanoseconds time;
  };
  for (const TickCase& c : {TickCase{81, 2000ns}, TickCase{1, 24ns}, TickCase{0, 0ns}, TickCase{40500, 1ms}}) {
    DetClock::detail::g_now.store(c.ticks);
    EXPECT_EQ(DetClock::NowTimePoint(), At(c.time)) << c.ticks << " ticks";
  }
  // The largest convertible count stays positive; one more converts to 0.
  EXPECT_GT(DetClock::TicksToNanoseconds(DetClock::kMaxConvertibleTicks), 0);
  EXPECT_EQ(DetClock::TicksToNanoseconds(DetClock::kMaxConvertibleTicks + 1), 0);
  EXPECT_EQ(DetClock::NanosecondsToTicks(DetClock::TicksToNanoseconds(DetClock::kMaxConvertibleTicks)),
            DetClock::kMaxConvertibleTicks);
}

TEST_F(DetClockTest, AdvanceToOnlyRaisesTheClock) {
  DetClock::AdvanceTo(1000);
  EXPECT_EQ(DetClock::Now(), 1000u);
  DetClock::AdvanceTo(400);
  EXPECT_EQ(DetClock::Now(), 1000u) << "never lowered";

  // Two threads racing end at the larger value.
  std::thread low([] {
    for (uint64_t t = 2000; t < 12000; ++t) DetClock::AdvanceTo(t);
  });
  std::thread high([] {
    for (uint64_t t = 2000; t < 20000; t += 2) DetClock::AdvanceTo(t);
  });
  low.join();
  high.join();
  EXPECT_EQ(DetClock::Now(), 19998u);
}

TEST_F(DetClockTest, PacingWaitsForTheHostClockAndReanchorsAfterStalls) {
  HostClock::ScopedManualClock clock(At(10s));

  DetClock::PaceTo(81000);  // the first call anchors and never waits
  EXPECT_EQ(clock.Now(), At(10s));

  DetClock::PaceTo(81000 + 40500);  // 1 ms after the anchor: waits exactly to it
  EXPECT_EQ(clock.Now(), At(10s + 1ms));

  DetClock::PaceTo(81000 + 40500);  // already due: returns at once
  EXPECT_EQ(clock.Now(), At(10s + 1ms));

  // 100 ms late keeps the anchor, so the next target is still measured from it.
  clock.Set(At(10s + 2ms + 100ms));
  DetClock::PaceTo(81000 + 2 * 40500);
  DetClock::PaceTo(81000 + 3 * 40500);
  EXPECT_EQ(clock.Now(), At(10s + 2ms + 100ms)) << "3 ms after the anchor is long past";

  // 100 ms and 1 ns late re-anchors there: the next millisecond is waited for.
  clock.Set(At(10s + 4ms + 100ms + 1ns));
  DetClock::PaceTo(81000 + 4 * 40500);
  DetClock::PaceTo(81000 + 5 * 40500);
  EXPECT_EQ(clock.Now(), At(10s + 5ms + 100ms + 1ns));

  // A target below the anchor re-anchors and returns at once.
  const TimePoint before = clock.Now();
  DetClock::PaceTo(100);
  EXPECT_EQ(clock.Now(), before);
  DetClock::PaceTo(100 + 81);
  EXPECT_EQ(clock.Now(), before + 2000ns);
}

TEST_F(DetClockTest, PacingStartsAfreshAfterAReset) {
  HostClock::ScopedManualClock clock(At(1s));
  DetClock::PaceTo(0);
  DetClock::ResetPacing();
  DetClock::PaceTo(405000000);  // 10 s ahead of the old anchor, but a new anchor
  EXPECT_EQ(clock.Now(), At(1s));
}

TEST_F(DetClockTest, EveryGuestReadMovesTheClockOn) {
  DetClock::detail::g_now.store(1000);
  const uint64_t first = DetClock::ReadForGuest();
  const uint64_t second = DetClock::ReadForGuest();
  EXPECT_EQ(first, 1000u) << "a read sees the time before its own step";
  EXPECT_EQ(second - first, 61u);
  EXPECT_EQ(DetClock::Now(), 1122u) << "Now only looks";
  EXPECT_EQ(DetClock::Now(), 1122u);
}

TEST_F(DetClockTest, EnablingTwiceAnnouncesItOnce) {
  DetClock::detail::g_enabled = false;
  testing::internal::CaptureStderr();
  DetClock::Enable();
  DetClock::Enable();
  const std::string text = testing::internal::GetCapturedStderr();
  const bool enabled = DetClock::detail::g_enabled;
  DetClock::detail::g_enabled = false;
  EXPECT_TRUE(enabled);
  EXPECT_EQ(text, "[runtime] deterministic timing on: guest clocks run on a virtual timeline\n");
}

// Pacing sleeps to half a millisecond before its deadline and spins the rest:
// a nearer deadline is met by spinning only.
TEST(HostClockTest, SleepsAllButTheLastHalfMillisecondInWholeUnits) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds remaining;
    std::chrono::nanoseconds sleep;
  };
  const Case cases[] = {
      {"a past deadline only spins", -1ms, 0ns},
      {"exactly half a millisecond only spins", 500us, 0ns},
      {"one nanosecond more sleeps one unit", 500'001ns, 100ns},
      {"less than two units more still sleeps one", 500'199ns, 100ns},
      {"two units more sleeps two", 500'250ns, 200ns},
      {"a millisecond and a half sleeps one millisecond", 1'500'000ns, 1ms},
      {"part units are dropped", 10'500'099ns, 10ms},
  };
  for (const Case& c : cases) EXPECT_EQ(HostClock::SleepBeforeSpinning(c.remaining), c.sleep) << c.name;
}

TEST(HostClockTest, AManualClockJumpsToDeadlinesAndNeverBack) {
  HostClock::ScopedManualClock clock(At(5s));
  HostClock::SleepUntil(At(7s));
  EXPECT_EQ(HostClock::Now(), At(7s));
  HostClock::SleepUntil(At(6s));
  EXPECT_EQ(HostClock::Now(), At(7s));
}

TEST(HostClockTest, TheHostClockReturnsAtOnceForAPastDeadline) {
  const TimePoint before = HostClock::Now();
  HostClock::SleepUntil(before - 1s);
  EXPECT_GE(HostClock::Now(), before);
}

}  // namespace
