// Frame presentation on the real renderer, headless on the CPU device.
#include <gtest/gtest.h>

#include "easel/easel.h"
#include "easel/frame/presenter.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/vi_retrace.h"
#include "tests/video/headless_renderer.h"

namespace {

using video_test::HeadlessRenderer;

// Three counted frames reach the screen, each ending one renderer frame and
// beginning the next; when the renderer then refuses to begin, the frame
// ends and none is active.
TEST(ViRenderer, CountedFramesPresentAndARefusedBeginLeavesNoFrame) {
  testing::internal::CaptureStderr();
  const HeadlessRenderer renderer("ferrowick_vi_renderer");
  ASSERT_TRUE(renderer.started()) << renderer.error();
  EnsureEaselFrameActive();
  ASSERT_TRUE(g_easelFrameActive);
  const uint64_t before = HeadlessRenderer::TotalPresents();
  for (int i = 0; i < 3; ++i) {
    VI_HLE_PresentFrame(true, false);
    EXPECT_TRUE(g_easelFrameActive) << i;
  }
  EXPECT_EQ(QlnPresentedFrames(), 3u);
  easel_wait_for_frame_worker();
  easel::wait_for_presenter_idle();
  EXPECT_EQ(HeadlessRenderer::TotalPresents() - before, 3u);

  {
    const runtime_hooks::ScopedHooks<GxBridgeCalls> refuse(g_gxBridgeCalls, GxBridgeCalls{
                                                                                .beginFrame = [] { return false; },
                                                                            });
    VI_HLE_PresentFrame(true, false);
  }
  EXPECT_FALSE(g_easelFrameActive);
  EXPECT_EQ(QlnPresentedFrames(), 4u);
  // The frame worker finishes a frame once the next one is asked for: the
  // next GX work does that.
  EnsureEaselFrameActive();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(g_easelFrameActive);
  easel_wait_for_frame_worker();
  easel::wait_for_presenter_idle();
  EXPECT_EQ(HeadlessRenderer::TotalPresents() - before, 4u);
}

}  // namespace
