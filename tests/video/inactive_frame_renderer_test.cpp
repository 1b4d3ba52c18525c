// GX work while the real renderer (headless, on the CPU device) cannot begin
// a frame, as with a window that cannot be presented to: the pipe still
// forwards the game's draws, the renderer keeps none of them, and when they
// fill its staging space it lets them go with a log line instead of
// throwing out of the game's pipe store. Frames that begin afterwards draw.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "easel/easel.h"
#include "easel/frame/presenter.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/staging.h"
#include "easel/window/window.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "tests/easel/log_capture.h"
#include "tests/video/bridge_test_support.h"
#include "tests/video/headless_renderer.h"

namespace {

using easel_test::LogCapture;

// A fake clock for the frame retry, which would otherwise spend 100 real
// milliseconds on every draw; no window events.
struct RetryClock {
  static inline std::chrono::steady_clock::time_point now{};
};
const GxBridgeCalls kRetryOnFakeClock{
    .update = [] { return static_cast<const EaselEvent*>(nullptr); },
    .now = [] { return RetryClock::now; },
    .sleepOneMillisecond = [] { RetryClock::now += std::chrono::milliseconds(1); },
};

// Vertex format 0: direct F32 XYZ position and RGBA8 colour (16 bytes a
// vertex, the pipe's raw road), then a triangle list of `count` vertices
// across the middle of the screen.
std::vector<uint8_t> Draw(uint16_t count) {
  bridge_test::PipeBytes p;
  p.cp(0x50, 1u << 9 | 1u << 13).cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  p.draw(0x90, 0, count);
  for (uint16_t i = 0; i < count; ++i) {
    const float x = static_cast<float>(i % 3) * 0.5f - 0.5f;
    p.f32(x).f32(i % 3 == 1 ? 0.5f : -0.5f).f32(0.0f).u32(0xFF8000FFu);
  }
  return p.bytes;
}

TEST(InactiveFrameRenderer, DrawsThatFillStagingWithoutAFrameAreDroppedWithALogLine) {
  LogCapture::clear();
  testing::internal::CaptureStderr();
  const video_test::HeadlessRenderer renderer("ferrowick_inactive_frame", &LogCapture::callback);
  ASSERT_TRUE(renderer.started()) << renderer.error();
  // Two draws of 2,001 vertices (32 KB each) fill a 48 KiB vertex stream.
  easel::gfx::set_staging_capacity_limits_for_testing(
      {48u << 10, easel::gfx::kStagingRegionSizes[1], 48u << 10, easel::gfx::kStagingRegionSizes[3]});

  easel::gfx::test_seams::reset_unframed_staging_drops();
  {
    const runtime_hooks::ScopedHooks<GxBridgeCalls> clock(g_gxBridgeCalls, kRetryOnFakeClock);
    easel::window::set_surface_ready(false);
    for (int draw = 0; draw < 4; ++draw) {
      EXPECT_NO_THROW(bridge_test::StoreBytes(Draw(2001))) << draw;
      EXPECT_FALSE(g_easelFrameActive) << draw;
    }
    EXPECT_EQ(easel_begin_frame(), false) << "the window still cannot be presented to";
    easel::window::set_surface_ready(true);
  }
  easel::gfx::set_staging_capacity_limits_for_testing(easel::gfx::kStagingRegionSizes);
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "staged while no frame was active")) << LogCapture::dump();

  // The game goes on: the next frame begins and its draws reach the screen.
  EnsureEaselFrameActive();
  ASSERT_TRUE(g_easelFrameActive);
  for (uint64_t frame = 1; frame <= 2; ++frame) {
    EXPECT_NO_THROW(bridge_test::StoreBytes(Draw(3)));
    EXPECT_NO_THROW(VI_HLE_PresentFrame(true, false));
    EXPECT_TRUE(g_easelFrameActive);
    easel_wait_for_frame_worker();
    easel::wait_for_presenter_idle();
    EXPECT_EQ(video_test::HeadlessRenderer::TotalPresents(), frame);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
