// When pictures are due: the present times of a frame's pictures from the
// host's schedule, and the retiming that keeps interpolating frames apart.
#include "easel/frame/presentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One refresh at 60 Hz in whole nanoseconds, rounded down.
constexpr int64_t kInterval = 16'666'666;
// Any base well above zero would do; zero itself means that there is no schedule, as the NoBase
// case shows.
constexpr int64_t kBase = 5'000'000'000;

struct PresentTimeCase {
  std::string name;
  int64_t base;
  int64_t interval;
  uint32_t extra;
  // Needs extra + 1 entries, since the test indexes it with every picture number up to and
  // including extra.
  std::vector<int64_t> expected;  // picture 0 .. extra
};

class PresentTimes : public ::testing::TestWithParam<PresentTimeCase> {};

TEST_P(PresentTimes, FollowTheSchedule) {
  const PresentTimeCase& c = GetParam();
  for (uint32_t picture = 0; picture <= c.extra; ++picture) {
    EXPECT_EQ(easel::present_time(c.base, c.interval, picture, c.extra), c.expected[picture]) << picture;
  }
}

// The interval is multiplied before it is divided: the last of three extra pictures' frame is due
// at 3 * 16'666'666 / 4 = 12'499'999, while three times the rounded quarter would be 12'499'998.
// In RealFrameOnly, 10'166'666 is the interval less 6.5 ms, so the picture is due 6.5 ms after the
// previous refresh. Without a base or an interval every time is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresentTimes,
    ::testing::Values(
        // One extra picture: it at the refresh, the real one half a period on.
        PresentTimeCase{"OneExtraPicture", kBase, kInterval, 1, {kBase, kBase + 8'333'333}},
        PresentTimeCase{"ThreeExtraPictures", kBase, kInterval, 3,
                        {kBase, kBase + 4'166'666, kBase + 8'333'333, kBase + 12'499'999}},
        // No extra pictures: ahead of the refresh before the base.
        PresentTimeCase{"RealFrameOnly", kBase, kInterval, 0, {kBase - 10'166'666}},
        PresentTimeCase{"NoBase", 0, kInterval, 2, {0, 0, 0}},
        PresentTimeCase{"NoInterval", kBase, 0, 1, {0, 0}}),
    [](const auto& param) { return param.param.name; });

std::vector<easel::PresentationJob> jobs_at(const std::vector<int64_t>& due) {
  std::vector<easel::PresentationJob> jobs;
  for (size_t i = 0; i < due.size(); ++i) {
    // The third argument is true for all jobs but the last, matching a frame whose extra pictures
    // come before its real one. Only the times matter here, so there is no image.
    jobs.emplace_back(nullptr, due[i], i + 1 < due.size(), false);
  }
  return jobs;
}

std::vector<int64_t> due_of(const std::vector<easel::PresentationJob>& jobs) {
  std::vector<int64_t> due;
  for (const easel::PresentationJob& job : jobs) {
    due.push_back(job.presentAtNanos);
  }
  return due;
}

TEST(PresentRetiming, ASecondFrameOnTheSameAnchorMovesOnePeriodOn) {
  int64_t anchor = 0;
  std::vector<easel::PresentationJob> first = jobs_at({kBase, kBase + 8'333'333});
  // Now is one nanosecond before the base and no anchor is set, so the times stand and the first
  // of them becomes the anchor.
  easel::retime_presentation_jobs(first, true, kInterval, kBase - 1, anchor);
  EXPECT_EQ(due_of(first), (std::vector<int64_t>{kBase, kBase + 8'333'333}));
  EXPECT_EQ(anchor, kBase);

  // The host repeats its schedule: the same points are taken already.
  std::vector<easel::PresentationJob> second = jobs_at({kBase, kBase + 8'333'333});
  easel::retime_presentation_jobs(second, true, kInterval, kBase - 1, anchor);
  // The whole frame moves by one interval, which keeps the half-period gap between its pictures.
  EXPECT_EQ(due_of(second), (std::vector<int64_t>{kBase + kInterval, kBase + kInterval + 8'333'333}));
  EXPECT_EQ(anchor, kBase + kInterval);
}

TEST(PresentRetiming, APassedScheduleMovesToTheNextPointAfterNow) {
  int64_t anchor = 0;
  std::vector<easel::PresentationJob> jobs = jobs_at({kBase, kBase + 8'333'333});
  // Now is 20 ms past the base. One interval on (16.7 ms) has passed too, so the frame moves by
  // two, to 33'333'332 after the base.
  easel::retime_presentation_jobs(jobs, true, kInterval, kBase + 20'000'000, anchor);
  EXPECT_EQ(due_of(jobs), (std::vector<int64_t>{kBase + 2 * kInterval, kBase + 2 * kInterval + 8'333'333}));
}

TEST(PresentRetiming, AFrameWithoutExtraPicturesKeepsItsTimeAndForgetsTheAnchor) {
  int64_t anchor = kBase;
  std::vector<easel::PresentationJob> jobs = jobs_at({kBase - 10'166'666});
  // The job's time is already behind now, yet it is not moved. The anchor returns to 0, so the
  // next interpolating frame is not pushed on by an old one.
  easel::retime_presentation_jobs(jobs, false, kInterval, kBase, anchor);
  EXPECT_EQ(due_of(jobs), (std::vector<int64_t>{kBase - 10'166'666}));
  EXPECT_EQ(anchor, 0);
}

}  // namespace
