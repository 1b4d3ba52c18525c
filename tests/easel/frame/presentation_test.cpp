// Presenting jobs on the headless target: what each acquisition answer does,
// the bounded presenter queue, and the jobs of an interpolating frame.
#include "easel/frame/presentation.h"
#include "easel/gfx/stats.h"
#include "easel/gx/frame_interpolation.h"
#include "tests/easel/frame/frame_session.h"

#include <mutex>

namespace {

using easel_test::FrameSession;
using easel_test::LogCapture;
using easel_test::ManualClock;

// These tests drive presentation jobs to the headless target and judge the result by pixels read
// back, present counts, the pending surface flags and the captured log. Two suites build a single
// job by hand and present it on the test's own thread. The queue test publishes batches to a
// presenter thread and controls it through the surface mutex and a manual clock. The last suite
// seals and encodes an interpolating frame and inspects the jobs it yields without presenting
// them.
constexpr std::array<uint8_t, 4> kPicture{255, 0, 255, 255};

// One answer with the two flags it must leave behind, and the log text whose level is looked up.
struct AcquisitionCase {
  std::string name;
  WGPUSurfaceGetCurrentTextureStatus status;
  bool reconfigure;
  bool recreate;
  EaselLogLevel level;
  std::string line;
};

class AcquisitionAnswers : public FrameSession, public ::testing::WithParamInterface<AcquisitionCase> {};

// Nothing but a plain success reaches the screen; the surface is never
// repaired here, only flagged for the next frame begin.
TEST_P(AcquisitionAnswers, FlagTheSurfaceAndPresentNothing) {
  const AcquisitionCase& c = GetParam();
  // Without a worker the present runs on this thread, so flags, counters and log are settled once
  // the call returns.
  start(/*worker=*/false);
  const easel::PresentationJob job(filled_image(0, kPicture), 0, false, false);
  const easel::webgpu::Texture shownBefore = headless().last_presented();
  // Has to be set before the present, because it applies to the next acquisition.
  headless().answer_next_acquisition(c.status);
  EXPECT_FALSE(easel::present_presentation_job(job));
  EXPECT_EQ(easel::g_surfaceReconfigurePending.load(), c.reconfigure);
  EXPECT_EQ(easel::g_surfaceRecreatePending.load(), c.recreate);
  EXPECT_EQ(headless().last_presented().get(), shownBefore.get()) << "nothing presented";
  EXPECT_EQ(total_presents(), 0u);
  EXPECT_EQ(log_level_of("easel", c.line), c.level) << LogCapture::dump();
  EXPECT_EQ(log_lines("easel", ", not presented"), 1u) << "one hitch line";
  // Of the five answers only this one comes with a texture, so the copy is still made although the
  // present reports false.
  if (c.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal) {
    // The copy went out onto the texture that was handed out.
    EXPECT_EQ(pixels_not(pixels_of(headless().last_acquired()), kPicture), 0u);
  }
}

// Timeout leaves both flags clear, Lost sets both, and the other three ask for a reconfiguration
// only.
INSTANTIATE_TEST_SUITE_P(
    Statuses, AcquisitionAnswers,
    ::testing::Values(AcquisitionCase{"Suboptimal", WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal, true, false,
                                      EASEL_LOG_INFO, "Surface texture is suboptimal, deferring swapchain reconfiguration"},
                      AcquisitionCase{"Timeout", WGPUSurfaceGetCurrentTextureStatus_Timeout, false, false,
                                      EASEL_LOG_WARNING, "Surface texture acquisition timed out"},
                      AcquisitionCase{"Outdated", WGPUSurfaceGetCurrentTextureStatus_Outdated, true, false,
                                      EASEL_LOG_INFO, "Surface texture is Outdated, reconfiguring swapchain"},
                      AcquisitionCase{"Lost", WGPUSurfaceGetCurrentTextureStatus_Lost, true, true, EASEL_LOG_WARNING,
                                      "Surface texture is Lost, requesting surface recreation"},
                      AcquisitionCase{"Error", WGPUSurfaceGetCurrentTextureStatus_Error, true, false,
                                      EASEL_LOG_WARNING, "Surface texture is Error, deferring surface recovery"}),
    [](const auto& param) { return param.param.name; });

struct ImageSizeCase {
  std::string name;
  uint32_t width;
  uint32_t height;
};

class PresentedImages : public FrameSession, public ::testing::WithParamInterface<ImageSizeCase> {};

// An image of the surface's size is copied onto it, any other is drawn
// scaled over the whole surface: the picture is the same.
TEST_P(PresentedImages, CoverTheWholeSurface) {
  start(/*worker=*/false);
  const easel::PresentationJob job(filled_image(0, kPicture, GetParam().width, GetParam().height), 0, false, false);
  EXPECT_TRUE(easel::present_presentation_job(job));
  EXPECT_EQ(total_presents(), 1u);
  EXPECT_FALSE(easel::g_surfaceReconfigurePending.load());
  // Counting mismatches over the whole target means that a bar left at an edge, or a blended
  // border, would fail here too.
  EXPECT_EQ(pixels_not(pixels_of(headless().last_presented()), kPicture), 0u);
}

// 320x264 is half of 640x528 on both axes, so the scaled draw keeps the aspect ratio and has no
// reason to leave bars.
INSTANTIATE_TEST_SUITE_P(Sizes, PresentedImages,
                         ::testing::Values(ImageSizeCase{"SurfaceSizeIsCopied", 640, 528},
                                           ImageSizeCase{"HalfSizeIsDrawnScaled", 320, 264}),
                         [](const auto& param) { return param.param.name; });

using Presentation = FrameSession;

// The presenter is held at the surface mutex with one job in hand while
// the test queues more.
TEST_F(Presentation, AFullQueueDropsItsStaleJobsWithOneWarningASecond) {
  start(/*worker=*/true);
  // The one-second limit on the warning follows this clock, so it runs out only at the advance
  // below, however slow the machine is.
  ManualClock clock(1000 * easel::kNanosPerSecond);
  // One call is one batch, and its size decides the queue bound. The jobs carry no image and a
  // present time of 0, which means unscheduled, so lateness cannot drop them.
  const auto publish = [](size_t count) {
    std::vector<easel::PresentationJob> jobs;
    for (size_t i = 0; i < count; ++i) {
      jobs.emplace_back(nullptr, 0, false, false);
    }
    easel::publish_presentations(std::move(jobs), false);
  };
  {
    // While this is held the presenter cannot finish its job or take another, so the queued counts
    // are exact. The scope must end before the wait for idle, which would otherwise never return.
    std::unique_lock surface(easel::g_surfaceMutex);
    publish(1);
    // Until the presenter has taken the first job, that job may still sit in the queue and would
    // shift the counts below by one.
    while (!easel::presenter_state().presenting) {
      std::this_thread::yield();
    }
    for (int i = 0; i < 8; ++i) {
      publish(1);
    }
    EXPECT_EQ(easel::presenter_state().queued, 8u);
    publish(1);
    EXPECT_EQ(easel::presenter_state().queued, 1u) << "one onto eight drops the eight";
    for (int i = 0; i < 7; ++i) {
      publish(1);
    }
    // Second overflow: 8 + 1 exceeds the bound of 8, so eight more go. It falls within the same
    // second, so the number is held back for the next warning.
    publish(1);
    EXPECT_EQ(easel::presenter_state().queued, 1u);
    EXPECT_EQ(log_lines("easel", "Presenter fell behind"), 1u) << "one warning within the second";
    EXPECT_TRUE(LogCapture::contains("easel", "Presenter fell behind; dropped 8 stale presentation jobs"));
    for (int i = 0; i < 7; ++i) {
      publish(1);
    }
    // A batch of four raises the bound to 3 * 4 = 12, and 8 + 4 just fits.
    publish(4);
    EXPECT_EQ(easel::presenter_state().queued, 12u) << "four onto eight keeps twelve";
    clock.advance(easel::kNanosPerSecond);
    // A single job brings the bound back to 8, so 12 + 1 overflows and all twelve waiting jobs go.
    publish(1);
    EXPECT_EQ(log_lines("easel", "Presenter fell behind"), 2u);
    EXPECT_TRUE(LogCapture::contains("easel", "Presenter fell behind; dropped 20 stale presentation jobs"))
        << "the 8 held back and the 12 now" << LogCapture::dump();
  }
  easel::wait_for_presenter_idle();
  // 30 jobs were published and 8 + 8 + 12 = 28 dropped, which leaves two.
  EXPECT_EQ(total_presents(), 2u) << "the job in hand and the last one";
}

struct ReplayCase {
  std::string name;
  bool replaySafe;
};

class InterpolatingFrame : public FrameSession, public ::testing::WithParamInterface<ReplayCase> {};

// At 120 fps each frame gets one extra slot ahead of the real picture. When replay is ruled out
// the slot is still filled, but by a repeat.
TEST_P(InterpolatingFrame, GivesAnExtraPictureThenTheRealOne) {
  start(/*worker=*/false);
  easel_set_frame_interpolation_fps(120);
  easel_set_present_schedule(5'000'000'000, 16'666'666);
  ASSERT_TRUE(easel_begin_frame());
  // Marked inside the begun frame and before sealing, since sealing is what puts the answer into
  // the context.
  if (!GetParam().replaySafe) {
    easel::gx::mark_frame_interpolation_replay_unsafe();
  }
  std::vector<easel::PresentationJob> jobs;
  {
    std::lock_guard gpu(easel::renderer_gpu_mutex());
    easel::gfx::SealedFrame frame;
    easel::SealedFrameContext context;
    easel::seal_frame_locked(frame, context);
    EXPECT_TRUE(context.interpolating);
    EXPECT_EQ(context.replaySafe, GetParam().replaySafe);
    jobs = easel::encode_sealed_frame(frame, context);
  }
  // Fatal on failure, because the checks below index both jobs.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[0].interpolated);
  EXPECT_EQ(jobs[0].repeated, !GetParam().replaySafe) << "a frame that cannot be replayed is repeated";
  EXPECT_FALSE(jobs[1].interpolated);
  EXPECT_FALSE(jobs[1].repeated);
  // Half of the scheduled period: 16,666,666 / 2 = 8,333,333 ns.
  EXPECT_EQ(jobs[1].presentAtNanos - jobs[0].presentAtNanos, 8'333'333);
  EXPECT_EQ(easel::gfx::g_stats.lastPresentationCount, 2u);
  // A repeated picture counts as interpolated as well, so both cases expect 1.
  EXPECT_EQ(easel::gfx::g_stats.lastInterpolatedCount, 1u);
  EXPECT_NE(jobs[0].image.get(), jobs[1].image.get()) << "one image per slot";
  // The jobs hold images, so they are let go under the device lock. The explicit clear is needed
  // because the lock, declared after the vector, would be released before the vector is destroyed.
  std::lock_guard turn(easel::webgpu::device_thread_lock());
  jobs.clear();
}

INSTANTIATE_TEST_SUITE_P(Cases, InterpolatingFrame,
                         ::testing::Values(ReplayCase{"ReplaySafe", true}, ReplayCase{"NotReplaySafe", false}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
