// The presenter's decisions that need no device: the queue bound, the V-Sync
// drop rule, and the present statistics on an injected clock.
#include "easel/easel.h"
#include "easel/frame/presentation.h"
#include "easel/frame/presenter.h"
#include "easel/frame/steady_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

namespace {

// Two table-driven suites call the presenter's decision functions directly with plain numbers and
// compare the answer. The statistics tests instead record presents while moving a shared manual
// clock, then read the summary back through the public query. That clock and the recorded presents
// are process-wide, so the fixture installs and resets them before each test and undoes both
// afterwards.
struct OverflowCase {
  std::string name;
  size_t queued;
  size_t incoming;
  size_t dropped;
};

class QueueBound : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(QueueBound, DropsAllQueuedJobsOrNone) {
  const OverflowCase& c = GetParam();
  EXPECT_EQ(easel::presentation_queue_overflow(c.queued, c.incoming), c.dropped);
}

// The bound is the larger of 8 and three frames' worth of incoming jobs.
INSTANTIATE_TEST_SUITE_P(Cases, QueueBound,
                         ::testing::Values(OverflowCase{"OneOntoEightDropsTheEight", 8, 1, 8},
                                           OverflowCase{"OneOntoSevenFits", 7, 1, 0},
                                           OverflowCase{"FourOntoEightKeepsTwelve", 8, 4, 0},
                                           OverflowCase{"FourOntoNineDropsTheNine", 9, 4, 9},
                                           OverflowCase{"NothingQueued", 0, 4, 0}),
                         [](const auto& param) { return param.param.name; });

// Times are in nanoseconds. A presentAt of 0 means unscheduled, and lastAcquire is how long the
// latest acquisition took, not a point in time.
struct DropCase {
  std::string name;
  bool vsync;
  bool interpolated;
  int64_t presentAt;
  int64_t now;
  bool othersQueued;
  int64_t lastAcquire;
  bool dropped;
};

class VsyncDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(VsyncDrops, OnlyLateRealFramesGo) {
  const DropCase& c = GetParam();
  const easel::PresentationJob job(nullptr, c.presentAt, c.interpolated, false);
  // Two stages: the first rules out jobs that may not be dropped at all, and lateness is looked at
  // only if it lets the job through.
  const bool dropped = easel::presenter_drop_rule_applies(job, c.vsync) &&
                       easel::presenter_drops_job(job, c.othersQueued, c.now, c.lastAcquire);
  EXPECT_EQ(dropped, c.dropped);
}

constexpr int64_t kDue = 2'000'000'000;
constexpr int64_t kMs = 1'000'000;

// 9 ms late drops a job and 7 ms does not, and only if another job waits behind it. A 9 ms
// acquisition drops even a punctual job with nothing behind it. The interpolated case meets both
// conditions and still stays. The unscheduled one would be two seconds late if its 0 were read as
// a time.
INSTANTIATE_TEST_SUITE_P(
    Cases, VsyncDrops,
    ::testing::Values(DropCase{"NineMsLateWithOneBehind", true, false, kDue, kDue + 9 * kMs, true, 0, true},
                      DropCase{"NineMsLateAlone", true, false, kDue, kDue + 9 * kMs, false, 0, false},
                      DropCase{"SevenMsLateWithOneBehind", true, false, kDue, kDue + 7 * kMs, true, 0, false},
                      DropCase{"InterpolatedNeverDropped", true, true, kDue, kDue + 50 * kMs, true, 9 * kMs,
                               false},
                      DropCase{"WithoutVsyncNeverDropped", false, false, kDue, kDue + 50 * kMs, true, 0, false},
                      DropCase{"UnscheduledNeverDropped", true, false, 0, kDue, true, 9 * kMs, false},
                      DropCase{"SlowLastAcquisition", true, false, kDue, kDue, false, 9 * kMs, true}),
    [](const auto& param) { return param.param.name; });

// A clock the test moves.
std::atomic<int64_t> g_now{0};
// A plain function, because the clock is injected as a function pointer.
int64_t manual_now() { return g_now.load(); }

class PresentStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100 * easel::kNanosPerSecond;
    easel::set_steady_clock_for_testing(&manual_now);
    // Presents recorded by earlier tests in the process would otherwise enter the totals.
    easel::reset_present_timing();
  }
  void TearDown() override {
    // No present stamped with the manual clock may remain once the real one is back.
    easel::reset_present_timing();
    easel::set_steady_clock_for_testing(nullptr);
  }
};

TEST_F(PresentStatistics, AreZeroBeforeAnyPresent) {
  EaselPresentTiming timing{};
  // Filled with nonzero values first, so the zeros below prove that the query writes them.
  timing.totalPresents = 99;
  timing.meanIntervalMs = 1.0;
  easel_get_present_timing(&timing);
  EXPECT_EQ(timing.totalPresents, 0u);
  EXPECT_EQ(timing.sampleCount, 0u);
  EXPECT_EQ(timing.reserved, 0u);
  EXPECT_EQ(timing.presentsPerSecond, 0.0);
  EXPECT_EQ(timing.meanIntervalMs, 0.0);
  EXPECT_EQ(timing.p95IntervalMs, 0.0);
  EXPECT_EQ(timing.stdDevIntervalMs, 0.0);
  EXPECT_EQ(timing.distinctPicturesPerSecond, 0.0);
  // Passes by returning; a null target is accepted.
  easel_get_present_timing(nullptr);
}

TEST_F(PresentStatistics, ASixtyHertzClockGivesSixtyPresentsASecond) {
  // Two seconds of presents; only the last second counts.
  for (int i = 0; i < 121; ++i) {
    easel::record_successful_present(false);
    g_now += 16'666'667;
  }
  // Undoes the loop's last step, so the query happens at the moment of the last present.
  g_now -= 16'666'667;
  EaselPresentTiming timing{};
  easel_get_present_timing(&timing);
  EXPECT_EQ(timing.totalPresents, 121u);
  // Samples are intervals. Of the 120 recorded, the 60 most recent span 60 * 16,666,667 =
  // 1,000,000,020 ns, about the one second that counts. The total above is not limited to that
  // window.
  EXPECT_EQ(timing.sampleCount, 60u);
  EXPECT_NEAR(timing.presentsPerSecond, 60.0, 1e-3);
  EXPECT_NEAR(timing.meanIntervalMs, 16.667, 1e-3);
  EXPECT_NEAR(timing.p95IntervalMs, 16.667, 1e-3);
  EXPECT_NEAR(timing.stdDevIntervalMs, 0.0, 1e-9);
  EXPECT_NEAR(timing.distinctPicturesPerSecond, 60.0, 1e-3);
}

TEST_F(PresentStatistics, RepeatsAreNotDistinctPictures) {
  for (int i = 0; i < 31; ++i) {
    // Odd presents are repeats: 15 of the 31. The first present ends no interval, which leaves 15
    // new pictures in 30 intervals, or half a second: 30 a second.
    easel::record_successful_present(i % 2 == 1);
    g_now += 16'666'667;
  }
  g_now -= 16'666'667;
  EaselPresentTiming timing{};
  easel_get_present_timing(&timing);
  EXPECT_EQ(timing.sampleCount, 30u);
  EXPECT_NEAR(timing.presentsPerSecond, 60.0, 1e-3);
  EXPECT_NEAR(timing.distinctPicturesPerSecond, 30.0, 1e-3);
}

TEST_F(PresentStatistics, UnevenIntervalsGiveTheirSpreadAndNinetyFifthPercentile) {
  // 19 intervals of 10 ms and one of 30 ms.
  easel::record_successful_present(false);
  for (int i = 0; i < 20; ++i) {
    g_now += (i == 7 ? 30 : 10) * kMs;
    easel::record_successful_present(false);
  }
  EaselPresentTiming timing{};
  easel_get_present_timing(&timing);
  EXPECT_EQ(timing.sampleCount, 20u);
  // (19 * 10 + 30) / 20 = 11 ms.
  EXPECT_NEAR(timing.meanIntervalMs, 11.0, 1e-9);
  // The spread divides by the full count of 20, not by 19: nineteen deviations of 1 and one of 19
  // give sqrt(380 / 20), about 4.36 ms.
  EXPECT_NEAR(timing.stdDevIntervalMs, std::sqrt((19.0 * 1.0 + 19.0 * 19.0) / 20.0), 1e-9);
  EXPECT_NEAR(timing.p95IntervalMs, 10.0, 1e-9) << "index 18 of 20 sorted";
}

}  // namespace
