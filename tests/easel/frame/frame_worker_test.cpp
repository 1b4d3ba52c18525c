// The frame lifecycle with and without the frame-submission worker, its
// waits, and the staging split that runs while the worker encodes.
#include "easel/frame/rate_limited_log.h"
#include "easel/config.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/stats.h"
#include "easel/imgui/imgui.h"
#include "easel/window/window.h"
#include "tests/easel/frame/frame_session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using easel_test::FrameSession;
using easel_test::LogCapture;

constexpr std::array<uint8_t, 4> kClearBytes{51, 102, 204, 255};

using FrameWorker = FrameSession;

TEST_F(FrameWorker, ASecondBeginWithoutAnEndKeepsTheBegunFrame) {
  start();
  const uint64_t epoch = easel::gfx::staging_epoch();
  const uint64_t pipelineFrames = easel::gfx::test_seams::pipeline_frame_begins_for_testing();
  ASSERT_TRUE(easel_begin_frame());
  EXPECT_EQ(easel::gfx::staging_epoch(), epoch + 1) << "the first begin attaches a staging buffer";
  EXPECT_TRUE(LogCapture::contains("easel", "Enabled bounded asynchronous frame submission worker"));

  EXPECT_TRUE(easel_begin_frame());
  EXPECT_EQ(easel::gfx::staging_epoch(), epoch + 1) << "no second begin";
  EXPECT_EQ(easel::gfx::test_seams::pipeline_frame_begins_for_testing(), pipelineFrames + 1);
  EXPECT_EQ(easel::imgui::frame_counts_for_testing().begun, 1u) << "one ImGui frame begun";
}

TEST_F(FrameWorker, FramesGoThroughTheWorkerAndThePresenter) {
  start();
  easel::gx::g_gxState.clearColor = color_of(kClearBytes);
  const uint64_t pipelineFrames = easel::gfx::test_seams::pipeline_frame_begins_for_testing();
  run_frames(3);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(total_presents(), 3u);
  EXPECT_EQ(pixels_not(pixels_of(headless().last_presented()), kClearBytes), 0u);
  EXPECT_EQ(easel::imgui::frame_counts_for_testing().finalised, 3u) << "one ImGui frame finalised per sealed frame";
  EXPECT_TRUE(LogCapture::contains("easel", "Enabled bounded asynchronous presentation worker"));
  // The worker began the frame after each end itself.
  EXPECT_EQ(easel::gfx::test_seams::pipeline_frame_begins_for_testing(), pipelineFrames + 4);
  EXPECT_EQ(easel::gfx::g_stats.lastPresentationCount, 1u);
}

// With the worker busy (here: stopped at the GPU mutex the test holds),
// asking costs nothing and a flush with nothing pending does not wait for it.
TEST_F(FrameWorker, WaitingForZeroAndEmptyFlushesDoNotWait) {
  start();
  ASSERT_TRUE(easel_begin_frame());
  {
    std::lock_guard gpu(easel::renderer_gpu_mutex());
    easel_end_frame();
    EXPECT_FALSE(easel_wait_for_frame_worker_for(0)) << "the worker cannot seal while the mutex is held";
    EXPECT_TRUE(easel_flush_efb_copies_to_ram()) << "nothing pending";
    EXPECT_FALSE(easel_flush_efb_copy_to_ram(nullptr)) << "no destination";
  }
  EXPECT_TRUE(easel_begin_frame());
  easel_wait_for_frame_worker();
  EXPECT_TRUE(easel_wait_for_frame_worker_for(0));
}

// Waits on the worker thread itself succeed at once; otherwise the worker
// would wait for itself.
struct WorkerThreadWaits {
  static std::atomic<int>& calls() {
    static std::atomic<int> value{0};
    return value;
  }
  static std::atomic<bool>& waitedFor() {
    static std::atomic<bool> value{false};
    return value;
  }
  static void hook(bool) {
    if (calls()++ == 0) {
      // Each would wait for this very thread: without the rule they never
      // return (the ctest timeout then fails the test).
      waitedFor() = easel_wait_for_frame_worker_for(1000);
      easel_wait_for_frame_worker();
      easel::wait_for_frame_worker_sealed();
      easel::wait_for_frame_worker_encoded();
    }
  }
};

TEST_F(FrameWorker, AWaitOnTheWorkerThreadSucceedsAtOnce) {
  start();
  easel::test_seams::set_before_encode_hook_for_testing(&WorkerThreadWaits::hook);
  ASSERT_TRUE(easel_begin_frame());
  easel_end_frame();
  easel_wait_for_frame_worker_for(0);
  ASSERT_TRUE(easel_begin_frame());
  easel_wait_for_frame_worker();
  EXPECT_EQ(WorkerThreadWaits::calls().load(), 1);
  EXPECT_TRUE(WorkerThreadWaits::waitedFor().load());
}

TEST_F(FrameWorker, WithoutTheWorkerTheEndPresentsBeforeItReturns) {
  start(/*worker=*/false);
  easel::gx::g_gxState.clearColor = color_of(kClearBytes);
  ASSERT_TRUE(easel_begin_frame());
  easel_end_frame();
  EXPECT_FALSE(easel::presenter_state().started) << "no thread: presented on the caller's";
  EXPECT_EQ(total_presents(), 1u);
  EXPECT_EQ(pixels_not(pixels_of(headless().last_presented()), kClearBytes), 0u);
  EXPECT_FALSE(LogCapture::contains("easel", "Enabled bounded asynchronous frame submission worker"));
  EXPECT_TRUE(easel_wait_for_frame_worker_for(0));
  EXPECT_EQ(easel::wait_for_frame_worker_sealed(), 0);
}

TEST_F(FrameWorker, ABeginAfterAResizeWaitsForTheWorkersBegin) {
  start();
  ASSERT_TRUE(easel_begin_frame());
  easel_end_frame();
  // A resize is pending: the game thread must not run ahead of the worker,
  // whose begin deals with it.
  easel::window::request_frame_buffer_resize();
  ASSERT_TRUE(easel::window::native_resize_pending());
  EXPECT_TRUE(easel_begin_frame());
  EXPECT_TRUE(easel_wait_for_frame_worker_for(0)) << "the begin waited for the worker";
  EXPECT_FALSE(easel::window::native_resize_pending()) << "the worker's begin synchronised the size";
}

// The mend: the FIFO drain holds the GPU mutex while a staging split waits
// for the worker. A worker that deferred the encoding of an interpolating
// frame takes that mutex again (for the overlay frame) before it turns idle,
// so a split waiting for idleness never returned. The split waits until the
// pictures are encoded instead.
struct DeferredEncodeRendezvous {
  std::mutex mutex;
  std::condition_variable cv;
  bool workerArrived = false;
  bool gameHoldsMutex = false;
  bool armed = true;
  bool timedOut = false;

  static DeferredEncodeRendezvous& get() {
    static DeferredEncodeRendezvous instance;
    return instance;
  }
  // On the worker, before the deferred encoding of the first interpolating
  // frame: waits until the game thread holds the GPU mutex.
  static void hook(bool deferred) {
    DeferredEncodeRendezvous& r = get();
    std::unique_lock lock(r.mutex);
    if (!deferred || !r.armed) {
      return;
    }
    r.armed = false;
    r.workerArrived = true;
    r.cv.notify_all();
    r.timedOut = !r.cv.wait_for(lock, std::chrono::seconds(60), [&r] { return r.gameHoldsMutex; });
  }
};

TEST_F(FrameWorker, ASplitUnderTheGpuMutexCompletesWhileTheWorkerEncodes) {
  start();
  easel::gfx::set_staging_capacity_limits_for_testing(
      {1024, easel::gfx::kStagingRegionSizes[1], easel::gfx::kStagingRegionSizes[2], easel::gfx::kStagingRegionSizes[3]});
  easel_set_frame_interpolation_fps(120);
  DeferredEncodeRendezvous& r = DeferredEncodeRendezvous::get();
  easel::test_seams::set_before_encode_hook_for_testing(&DeferredEncodeRendezvous::hook);

  ASSERT_TRUE(easel_begin_frame());
  easel_end_frame();
  // The worker is busy with an interpolating frame: the begin goes ahead.
  EXPECT_TRUE(easel_begin_frame());
  easel::wait_for_frame_worker_sealed();
  {
    std::unique_lock lock(r.mutex);
    ASSERT_TRUE(r.cv.wait_for(lock, std::chrono::seconds(60), [&r] { return r.workerArrived; }));
  }
  const uint64_t splits = easel::gfx::staging_split_count();
  {
    // As the FIFO drain decodes: under the GPU mutex, a draw that does not
    // fit splits the batch.
    std::lock_guard gpu(easel::renderer_gpu_mutex());
    {
      std::lock_guard lock(r.mutex);
      r.gameHoldsMutex = true;
    }
    r.cv.notify_all();
    ASSERT_TRUE(easel::gfx::has_current_render_pass());
    const std::vector<uint8_t> vertices(768, 0x5A);
    easel::gfx::push_verts(vertices.data(), vertices.size());
    easel::gfx::ensure_staging_space({512, 0, 0, 0});
  }
  EXPECT_EQ(easel::gfx::staging_split_count(), splits + 1);
  EXPECT_FALSE(r.timedOut);
  easel_set_frame_interpolation_fps(0);
  easel_end_frame();
  ASSERT_TRUE(easel_begin_frame());
  easel_wait_for_frame_worker();
  easel::wait_for_presenter_idle();
  EXPECT_GE(easel::gfx::g_stats.lastPresentationCount, 1u);
}

TEST(SlowFrameReports, AtMostThirtyAMinute) {
  LogCapture::clear();
  EaselInitConfig saved = easel::g_config;
  easel::g_config.logCallback = &LogCapture::callback;
  easel::g_config.logLevel = EASEL_LOG_DEBUG;
  // A start far from anything earlier, so the window restarts here.
  const int64_t base = 1'000'000 * easel::kNanosPerSecond;
  const auto frame = [](int64_t at, int64_t stageNanos) {
    easel::FrameStageTimes times;
    times.t0 = at;
    times.t1 = at + stageNanos;
    times.t2 = at + 2 * stageNanos;
    times.t3 = at + 3 * stageNanos;
    times.tb = at + 3 * stageNanos;
    times.te = at + 4 * stageNanos;
    easel::report_frame_stage_times(times);
  };
  frame(base, 4'000'000);  // 16.0 ms: not slow
  EXPECT_EQ(LogCapture::lines().size(), 0u);
  frame(base, 4'200'000);  // 16.8 ms
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].message,
            "Slow render frame: 16.8 ms (seal 4.2, encode 4.2, publish 4.2, prepare next 4.2; 0 pipelines queued)");
  for (int i = 1; i < 31; ++i) {
    frame(base + i * easel::kNanosPerSecond, 5'000'000);
  }
  EXPECT_EQ(LogCapture::lines().size(), 30u) << "the 31st slow frame of the minute is silent";
  frame(base + 61 * easel::kNanosPerSecond, 5'000'000);
  EXPECT_EQ(LogCapture::lines().size(), 31u) << "a new minute";
  easel::g_config = saved;
}

TEST(RateLimitedLog, WindowsRestartWithTimeEvenWithoutMessages) {
  easel::RateLimitedLog log(100, 2);
  EXPECT_TRUE(log.admit(1000));
  EXPECT_TRUE(log.admit(1001));
  EXPECT_FALSE(log.admit(1002)) << "two a window";
  EXPECT_FALSE(log.admit(1101, false)) << "unwanted; but the window restarts at 1101";
  EXPECT_TRUE(log.admit(1150));
  EXPECT_TRUE(log.admit(1200));
  EXPECT_FALSE(log.admit(1201)) << "1201 - 1101 is not more than the window";
}

}  // namespace
