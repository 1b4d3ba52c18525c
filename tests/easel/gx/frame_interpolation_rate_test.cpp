// Frame interpolation's rate, adaptive slot count and worker pool.
#include "easel/config.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/frame_interpolation_pool.h"
#include "easel/gx/frame_interpolation_test_seams.h"
#include "easel/gx/gx.h"
#include "tests/easel/gx/frame_interpolation_support.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace easel::gx;
using namespace easel_test;

// One requested rate, the rate that the getter reports afterwards, and the slots it gives. An
// accepted rate yields fps / 60 - 1 slots, for example 180 / 60 - 1 = 2; a refused one reports 0
// for both.
struct RateCase {
  std::string name;
  uint32_t fps;
  uint32_t kept;
  uint32_t slots;
};

class FrameInterpolationRate : public ::testing::TestWithParam<RateCase> {
 protected:
  // The rate is set through free functions and outlives the fixture, so it has to be reset or the
  // next test would start with interpolation on.
  void TearDown() override { test_seams::reset_frame_interpolation(); }
};

TEST_P(FrameInterpolationRate, OnlyTwiceThreeAndFourTimesSixtyTurnItOn) {
  const RateCase& c = GetParam();
  // Starts from a rate that is on, so a refused rate has to switch interpolation off and cannot
  // pass merely by finding it off.
  set_frame_interpolation_fps(180);
  EXPECT_EQ(set_frame_interpolation_fps(c.fps), c.slots);
  EXPECT_EQ(easel_get_frame_interpolation_fps(), c.kept);
  // A frame is begun so that the diagnostics describe a frame running at the new rate.
  begin_frame_interpolation();
  EaselFrameInterpolationDiagnostics d{};
  get_frame_interpolation_diagnostics(d);
  EXPECT_EQ(d.slots, c.slots);
  EXPECT_EQ(d.activeSamples, c.slots);
}

// 300 is a multiple of sixty and is still refused, which rules out a plain divisibility check;
// sixty itself needs no extra frames and counts as off.
INSTANTIATE_TEST_SUITE_P(Cases, FrameInterpolationRate,
                         ::testing::Values(RateCase{"Sixty", 60, 0, 0}, RateCase{"Hundred", 100, 0, 0},
                                           RateCase{"ThreeHundred", 300, 0, 0}, RateCase{"OneTwenty", 120, 120, 1},
                                           RateCase{"OneEighty", 180, 180, 2}, RateCase{"TwoForty", 240, 240, 3}),
                         [](const auto& param) { return param.param.name; });

class FrameInterpolationPacing : public ::testing::Test {
 protected:
  void SetUp() override {
    test_seams::reset_frame_interpolation();
    // Saved before the callback and level are replaced, so TearDown can put back the whole
    // configuration. The debug level lets the slot messages through to the capture, which is then
    // emptied of earlier lines.
    saved_ = easel::g_config;
    easel::g_config.logCallback = &LogCapture::callback;
    easel::config_store(easel::g_config.logLevel, static_cast<int32_t>(EASEL_LOG_DEBUG));
    LogCapture::clear();
  }
  void TearDown() override {
    test_seams::reset_frame_interpolation();
    easel::g_config = saved_;
  }

  // One window of 60 reports, the first misses of them late; the result of
  // the last.
  static uint32_t window(uint32_t misses) {
    uint32_t result = 0;
    for (uint32_t i = 0; i < 60; ++i) {
      // The argument is true for a frame that kept pace. window(45) thus sends 45 late reports
      // followed by 15 good ones. It matches one window exactly only when no partly filled window
      // is pending.
      result = report_producer_paced(i >= misses);
    }
    return result;
  }

  static uint64_t reductions() {
    EaselFrameInterpolationDiagnostics d{};
    get_frame_interpolation_diagnostics(d);
    return d.slotReductions;
  }

 private:
  EaselInitConfig saved_{};
};

// The starting state is reached by replaying whole windows, since the slot count moves by one step
// per window and has no setter of its own.
struct WindowCase {
  std::string name;
  uint32_t fps;
  std::vector<uint32_t> before;  // misses of earlier windows
  uint32_t misses;               // of the window under test
  uint32_t slots;                // after it
  uint64_t reductions;           // counted in all
  std::string log;               // the window's line, empty for none
};

// The pacing fixture already derives from Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class FrameInterpolationWindows : public FrameInterpolationPacing, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(FrameInterpolationWindows, AWindowMovesTheCountByAtMostOne) {
  const WindowCase& c = GetParam();
  set_frame_interpolation_fps(c.fps);
  for (uint32_t misses : c.before) window(misses);
  // Dropped here so that a line logged by the earlier windows cannot satisfy, or spoil, the check
  // on this one.
  LogCapture::clear();
  EXPECT_EQ(window(c.misses), c.slots);
  // The count returned by the last report and the count in force must agree, as a caller may use
  // either.
  EXPECT_EQ(interpolation_slots_in_force(), c.slots);
  EXPECT_EQ(reductions(), c.reductions);
  if (c.log.empty()) {
    EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
  } else {
    EXPECT_TRUE(LogCapture::contains("easel::gx::interp", c.log)) << LogCapture::dump();
  }
}

// Of 60 reports, 45 or more late lower the count, 15 or fewer raise it, and anything between holds
// it. The last case runs 3, 2, 1, 0, 0 over its four bad windows, so three reductions are counted
// and the fourth adds none; one good window then brings it to 1. Raising does not take a reduction
// back.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameInterpolationWindows,
    ::testing::Values(
        WindowCase{"FortyFiveLateLowerTheCount", 240, {}, 45, 2, 1,
                   "interpolation slots reduced to 2: 45/60 frames overran their retrace budget"},
        WindowCase{"FortyFourLateDoNot", 240, {}, 44, 3, 0, ""},
        WindowCase{"FifteenLateRaiseALoweredCount", 240, {60}, 15, 3, 1,
                   "interpolation slots restored to 3: 15/60 frames overran their retrace budget"},
        WindowCase{"SixteenLateDoNot", 240, {60}, 16, 2, 1, ""},
        WindowCase{"AGoodWindowAtTheCapChangesNothing", 240, {}, 0, 3, 0, ""},
        WindowCase{"ABadWindowAtZeroCountsNoReduction", 120, {60}, 60, 0, 1, ""},
        WindowCase{"ZeroComesBackOneStepPerGoodWindow", 240, {60, 60, 60, 60}, 0, 1, 3,
                   "interpolation slots restored to 1: 0/60 frames overran their retrace budget"}),
    [](const auto& param) { return param.param.name; });

TEST_F(FrameInterpolationPacing, ARateChangeRestartsTheWindowAndTheCounters) {
  set_frame_interpolation_fps(240);
  window(60);
  // Leaves the second window one report short of complete, with the count already down to 2.
  for (uint32_t i = 0; i < 59; ++i) report_producer_paced(false);
  // Setting the rate already in force is enough: the count returns to 3, the reductions to 0, and
  // the 59 pending reports are dropped.
  EXPECT_EQ(set_frame_interpolation_fps(240), 3u);
  EXPECT_EQ(reductions(), 0u);
  // A full window of its own is needed again.
  for (uint32_t i = 0; i < 59; ++i) report_producer_paced(false);
  // Had the earlier 59 reports survived, the first of these would have completed that window and
  // lowered the count. The sixtieth new report is the one that does.
  EXPECT_EQ(interpolation_slots_in_force(), 3u);
  EXPECT_EQ(report_producer_paced(false), 2u);
}

TEST_F(FrameInterpolationPacing, ReportsWhileOffKeepEverythingAtZero) {
  // SetUp has just reset everything, so no rate is set. Reports, begin and finalize must all be
  // harmless in that state.
  EXPECT_EQ(report_producer_paced(false), 0u);
  begin_frame_interpolation();
  finalize_frame_interpolation();
  EaselFrameInterpolationDiagnostics d{};
  get_frame_interpolation_diagnostics(d);
  EXPECT_EQ(d.lateSealDrops, 0u) << "no drop is pending while off";
}

TEST(InterpolationWorkerPool, WorkersFollowTheHardwareThreads) {
  // Below three hardware threads there are no workers; from there it is one fewer than the
  // threads, leaving one for the caller, up to six. Zero is included because the standard library
  // reports it when the thread count is unknown.
  const std::pair<unsigned, unsigned> cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 2}, {4, 3}, {7, 6}, {8, 6}, {64, 6}};
  for (const auto& [threads, workers] : cases) {
    EXPECT_EQ(InterpolationWorkerPool::workers_for(threads), workers) << threads << " hardware threads";
  }
  InterpolationWorkerPool two(2);
  // The constructor takes hardware threads, not workers, and must apply the same rule: 2 gives
  // none, 4 gives three.
  EXPECT_EQ(two.worker_count(), 0u);
  InterpolationWorkerPool four(4);
  EXPECT_EQ(four.worker_count(), 3u);
}

TEST(InterpolationWorkerPool, EveryItemRunsExactlyOnceAndIsDoneOnReturn) {
  // Two threads give a pool with no workers, so the caller has to run every item itself; the other
  // sizes use three and six workers.
  for (unsigned threads : {2u, 4u, 8u}) {
    InterpolationWorkerPool pool(threads);
    for (uint64_t count : {0u, 1u, 15u, 16u, 17u, 64u, 1000u}) {
      // Plain writes: run's return must make them all visible here.
      std::vector<uint32_t> seen(count, 0);
      for (int round = 0; round < 20; ++round) {
        // The counters are not atomic. Items touch separate elements, so this is free of races
        // only if each item runs once per round and run orders one round's writes before the next.
        // With a count of 0 a single call would already write out of bounds.
        pool.run(count, [&seen](uint64_t item) { ++seen[item]; });
      }
      for (uint64_t i = 0; i < count; ++i) {
        ASSERT_EQ(seen[i], 20u) << "item " << i << " of " << count << ", " << threads << " threads";
      }
    }
  }
}

TEST(InterpolationWorkerPool, JobsWhileKeptAwakeRunEveryItemOnce) {
  InterpolationWorkerPool pool(8);
  for (int burst = 0; burst < 20; ++burst) {
    // Scoped to the burst, so the pool is released and held awake again twenty times, and jobs are
    // posted just after both changes.
    const InterpolationWorkerPool::KeepAwake awake(&pool);
    for (uint64_t count : {1u, 17u, 64u, 1000u}) {
      std::vector<uint32_t> seen(count, 0);
      pool.run(count, [&seen](uint64_t item) { ++seen[item]; });
      for (uint64_t i = 0; i < count; ++i) {
        ASSERT_EQ(seen[i], 1u) << "item " << i << " of " << count;
      }
    }
  }
}

TEST(InterpolationWorkerPool, AJobOnTheCallersStackMayEndRightAfterRun) {
  InterpolationWorkerPool pool(8);
  for (int round = 0; round < 200; ++round) {
    // The counter and the closure die at the end of each round. A worker still holding the job
    // after run returns would touch a dead stack frame, and many short rounds make that likely to
    // show.
    std::atomic<uint64_t> sum{0};
    const uint64_t count = 1 + static_cast<uint64_t>(round % 40);
    // Relaxed order is enough as only the total matters; the read below relies on run returning
    // after the last item. The sum catches skipped and repeated items: a count of 3 must give 1 +
    // 2 + 3 = 6.
    pool.run(count, [&sum](uint64_t item) { sum.fetch_add(item + 1, std::memory_order_relaxed); });
    ASSERT_EQ(sum.load(), count * (count + 1) / 2);
  }
}

// poolFills is the number of frames handed to the workers, not the number of copies, so a thousand
// draws still count as 1.
struct PoolCase {
  std::string name;
  unsigned hardwareThreads;
  uint32_t draws;  // matched draws of a frame at one slot each
  uint64_t poolFills;
};

class FrameInterpolationPool : public InterpolationBench, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(FrameInterpolationPool, LargeFramesFillTheirCopiesThroughThePool) {
  const PoolCase& c = GetParam();
  InterpolationWorkerPool pool(c.hardwareThreads);
  // Must be in place before the frames are finalized. The fill counter runs on across tests, so
  // the check compares differences.
  test_seams::use_interpolation_worker_pool(&pool);
  const uint64_t before = test_seams::interpolation_pool_fills();
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  // The first frame only supplies the earlier positions. Its draws have no predecessor, which is
  // why the second frame alone can add a fill.
  for (uint32_t k = 0; k < c.draws; ++k) draw_at(k, 0.0f);
  finalize_frame_interpolation();
  begin_frame_interpolation();
  std::vector<easel::gfx::Range> copies;
  // At 120 there is one slot per draw, hence index 0. The range is kept now, but its contents are
  // read only after finalize has filled the copies.
  for (uint32_t k = 0; k < c.draws; ++k) copies.push_back(draw_at(k, 8.0f)[0]);
  finalize_frame_interpolation();
  EXPECT_EQ(test_seams::interpolation_pool_fills() - before, c.poolFills);
  for (const easel::gfx::Range& copy : copies) {
    ASSERT_NE(copy.size, 0u);
    // One slot lies half-way between the frames: from 0 to 8 that is 4.
    ASSERT_EQ(x_of(position_in(copy)), 4.0f) << "every copy is filled";
  }
  // The pool is a local of this test, so the pointer must be withdrawn before it is destroyed.
  test_seams::use_interpolation_worker_pool(nullptr);
}

// A turn about z without scaling, with z fixed at 5; the angle is converted to radians by the
// factor pi / 180.
easel::Mat3x4<float> turned(float degrees, float x, float y = 0.0f) {
  const float r = degrees * 0.017453292f;
  const float c = std::cos(r);
  const float s = std::sin(r);
  return std::bit_cast<easel::Mat3x4<float>>(std::array<float, 12>{c, -s, 0, x, s, c, 0, y, 0, 0, 1, 5});
}

class FrameInterpolationPoolResults : public InterpolationBench {
 protected:
  // Four frames of turning and moving draws: unique keys, a key shared by
  // many draws (the grid), pairs under one key (all edges), skinned draws
  // sharing and disagreeing on bones, jumps and newcomers. Returns every
  // copy's projection and matrices, frame after frame.
  std::vector<uint8_t> filled_copies() {
    std::vector<uint8_t> out;
    // Appends raw bytes, so the final comparison is exact to the bit and still works for
    // infinities and NaN, which the third frame's projection can bring in.
    const auto keep = [&out](const auto& value) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
      out.insert(out.end(), bytes, bytes + sizeof(value));
    };
    set_frame_interpolation_fps(240);
    for (int frame = 0; frame < 4; ++frame) {
      const float f = static_cast<float>(frame);
      begin_frame_interpolation();
      projection.m[0].x = 1.0f + 0.25f * f;
      // The infinity sits in frame 2 alone and so touches two pairs: 1 to 2, where it is the newer
      // end, and 2 to 3, where it is the older one.
      projection.m[2].w = frame == 2 ? std::numeric_limits<float>::infinity() : -f;
      std::vector<easel::gx::InterpolationSlotRanges> ranges;
      for (uint32_t k = 0; k < 150; ++k) {
        source.currentIndex = k % 10;
        // Nine of the 150 draws jump 4000 units in frame 2, far past the distance that a pair may
        // bridge, and jump back in frame 3.
        const float jump = frame == 2 && k % 17 == 0 ? 4000.0f : 0.0f;
        // Ten matrix slots serve 150 draws, so each slot is overwritten fifteen times per frame;
        // it must be written before its draw and not be relied on afterwards.
        source.position[k % 10] = turned(static_cast<float>(k % 50) + 7.0f * f, 3.0f * k + 2.0f * f + jump);
        source.normal[k % 10] = turned(static_cast<float>(k % 50) + 7.0f * f, 0.0f);
        ranges.push_back(draw(1000 + k));
      }
      // One key holds the whole grid. The draws stand 100 apart and move 1.5 per frame, so the
      // nearest candidate is the right partner, and the four added after frame 0 have no partner
      // at first.
      for (uint32_t k = 0; k < (frame == 0 ? 36u : 40u); ++k) {
        ranges.push_back(draw_at(5, 100.0f * static_cast<float>(k) + 1.5f * f));
      }
      // Two draws per key, 50 apart: one stands still while the other moves by 1 per frame, so the
      // two must not be exchanged.
      for (uint32_t k = 0; k < 12; ++k) {
        ranges.push_back(draw_at(6 + k, 0.0f));
        ranges.push_back(draw_at(6 + k, 50.0f + f));
      }
      for (uint32_t j = 0; j < 20; ++j) {
        for (size_t slot = 0; slot < 3; ++slot) {
          // Bones shared by draws of equal j % 4; draw 19's first bone
          // disagrees with its sharers from the second frame on.
          const float x = 10.0f * static_cast<float>(j % 4 + slot) + f + (j == 19 && slot == 0 ? f * 30.0f : 0.0f);
          // Draw 19 has j % 4 equal to 3 and shares its first bone with 3, 7, 11 and 15. Its extra
          // offset is 30 per frame and so 0 in frame 0, where they all still agree.
          source.position[slot] = turned(5.0f * f, x, static_cast<float>(slot));
          source.normal[slot] = turned(5.0f * f, 0.0f);
        }
        ranges.push_back(draw(3000 + j, true, 0b111));
      }
      if (frame == 2) {
        // These keys exist in frame 2 only, so they have neither a predecessor then nor a
        // successor in frame 3.
        for (uint32_t k = 0; k < 10; ++k) ranges.push_back(draw_at(9000 + k, 7.0f));
      }
      finalize_frame_interpolation();
      // The match count goes into the bytes too, so the two runs cannot differ in matching without
      // the comparison noticing.
      keep(diagnostics().matches);
      for (const easel::gx::InterpolationSlotRanges& slots : ranges) {
        for (const easel::gfx::Range& copy : slots) {
          // An empty range means that the slot has no copy for this draw. Skipping it shortens the
          // output, so a copy missing from just one run shows up as a size difference.
          if (copy.size == 0) continue;
          keep(projection_in(copy));
          for (uint64_t element = 0; element < 10; ++element) {
            keep(position_in(copy, element));
            keep(normal_in(copy, element));
          }
        }
      }
    }
    return out;
  }
};

TEST_F(FrameInterpolationPoolResults, ThePoolFillsEveryCopyAsTheCallerAloneDoes) {
  // One hardware thread gives no workers, so this run fills everything on the calling thread and
  // serves as the reference.
  InterpolationWorkerPool callerAlone(1);
  test_seams::use_interpolation_worker_pool(&callerAlone);
  const uint64_t fillsBefore = test_seams::interpolation_pool_fills();
  const std::vector<uint8_t> alone = filled_copies();
  EXPECT_EQ(test_seams::interpolation_pool_fills(), fillsBefore);
  // Makes sure that plenty of draws were matched; two runs that blended nothing would compare
  // equal and prove nothing.
  EXPECT_GT(diagnostics().matches, 200u);

  // Puts the bench back to its starting state so that both runs see the same inputs; otherwise the
  // second would pair its first frame with the last of the first run.
  SetUp();
  InterpolationWorkerPool pool(8);
  test_seams::use_interpolation_worker_pool(&pool);
  const std::vector<uint8_t> pooled = filled_copies();
  // Frames 1, 2 and 3 have a predecessor and copies enough for the workers; frame 0 has nothing to
  // blend. The reference run added no fills, so the earlier reading is still the right base.
  EXPECT_EQ(test_seams::interpolation_pool_fills() - fillsBefore, 3u) << "every frame after the first";
  test_seams::use_interpolation_worker_pool(nullptr);

  // An ASSERT, because the comparison below reads alone.size() bytes from both buffers.
  ASSERT_EQ(pooled.size(), alone.size());
  EXPECT_GT(alone.size(), size_t{200} * 3 * 1000) << "a few hundred draws with copies in three slots";
  EXPECT_EQ(std::memcmp(pooled.data(), alone.data(), alone.size()), 0);
}

// Work goes to the workers from 64 copies on, and 63 stay on the caller. A pool without workers
// reports no fill even at 64, though its copies must still come out filled.
INSTANTIATE_TEST_SUITE_P(Cases, FrameInterpolationPool,
                         ::testing::Values(PoolCase{"SixtyThreeCopiesFillOnTheCaller", 8, 63, 0},
                                           PoolCase{"SixtyFourGoToThePool", 8, 64, 1},
                                           PoolCase{"TwoHardwareThreadsGiveNoWorkers", 2, 64, 0},
                                           PoolCase{"ManyCopiesAcrossTheWorkers", 4, 1000, 1}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
