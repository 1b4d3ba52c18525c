// The display copy ends the game's frame: a frame is begun when none is,
// the GX work is drawn, the display is copied, the frame counted, the
// external frame buffer marked ready, the frame worker waited for, the
// overlay drawn, and the frame presented, paced, with the next one begun.
#include <gmock/gmock.h>

#include <cstdarg>
#include <cstdio>

#include "runtime/video/efb_copies.h"
#include "tests/video/vi_test_support.h"

namespace vi_test {
namespace {

[[gnu::format(printf, 1, 2)]] void Event(const char* format, ...) {
  char text[96];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Record::events.push_back(text);
}

using FrameEndTest = ViTest;

TEST_F(FrameEndTest, TheDisplayCopyEndsTheFrameInOrder) {
  StartClock();
  g_easelFrameActive = false;
  const uint32_t beginsBefore = FakeRenderer::beginCalls;
  GxReplacementCalls renderer = bridge_test::kRecordingReplacementCalls;
  renderer.drawDone = [] { Event("draw_done frames begun %u", FakeRenderer::beginCalls); };
  renderer.copyDisp = [](void* destination, bool clear) {
    Event("copy_disp 0x%08X count %u", bridge_test::GuestOf(destination), g_gxFrameCount);
    EXPECT_TRUE(clear);
  };
  GxBridgeCalls bridge = kViCalls;
  bridge.waitForFrameWorker = [] {
    std::lock_guard lock(g_viMutex);
    Event("wait ready 0x%08X count %u", g_vi.xfbReady ? g_vi.readyFrameBuffer : 0, g_gxFrameCount);
  };
  const runtime_hooks::ScopedHooks<GxReplacementCalls> scopedRenderer(g_gxReplacementCalls, renderer);
  const runtime_hooks::ScopedHooks<GxBridgeCalls> scopedCalls(g_gxBridgeCalls, bridge);
  const uint32_t presentedBefore = ViRetrace::s_presentedXfbFrames.load();

  testing::internal::CaptureStderr();
  GX__CopyDisp(0x80500000, 1);
  testing::internal::GetCapturedStderr();

  char begun[48];
  std::snprintf(begun, sizeof begun, "draw_done frames begun %u", beginsBefore + 1);
  const std::vector<std::string> expected = {begun, "copy_disp 0x80500000 count 0", "wait ready 0x80500000 count 1",
                                             "overlay", "end_frame"};
  ASSERT_GE(Record::events.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(Record::events.begin(), Record::events.begin() + 5), expected);
  // The presentation counted the frame, cleared the ready buffer and began
  // the next renderer frame.
  EXPECT_EQ(Record::events.back(), "advance");
  EXPECT_EQ(ViRetrace::s_presentedXfbFrames.load(), presentedBefore + 1);
  EXPECT_EQ(g_gxFrameCount, 1u);
  EXPECT_EQ(Record::endFrames, 1u);
  EXPECT_TRUE(g_easelFrameActive);
  EXPECT_EQ(FakeRenderer::beginCalls, beginsBefore + 2);
  std::lock_guard lock(g_viMutex);
  EXPECT_FALSE(g_vi.xfbReady);
}

}  // namespace
}  // namespace vi_test
