// Frame presentation on the real renderer, headless on the CPU device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "easel/easel.h"
#include "easel/frame/presenter.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"
#include "tests/config/config_test_support.h"

namespace {

uint64_t TotalPresents() {
  EaselPresentTiming timing{};
  easel_get_present_timing(&timing);
  return timing.totalPresents;
}

// Three counted frames reach the screen, each ending one renderer frame and
// beginning the next; when the renderer then refuses to begin, the frame
// ends and none is active.
TEST(ViRenderer, CountedFramesPresentAndARefusedBeginLeavesNoFrame) {
  config_test::ScopedEnvironment environment;
  environment.Set("EGL_PLATFORM", "surfaceless");
  environment.Set("SDL_VIDEODRIVER", "offscreen");
  if (std::getenv("LP_NUM_THREADS") == nullptr) environment.Set("LP_NUM_THREADS", "2");
  Memory::Init(Memory::Config::WiiDefaults());
  ViTesting::SkipStallWatchdog();
  ViTesting::ResetRetraceClock();
  ViTesting::ResetPresentation();
  GxFifoPipeTesting::Reset();

  const std::string dir = (std::filesystem::temp_directory_path() / "ferrowick_vi_renderer").string();
  EaselInitConfig config{};
  config.appName = "FerrowickViTest";
  config.msaa = 1;
  config.configPath = dir.c_str();
  config.cachePath = dir.c_str();
  config.basePath = dir.c_str();
  config.windowWidth = 640;
  config.windowHeight = 528;
  config.logLevel = EASEL_LOG_WARNING;
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  ASSERT_EQ(result.failed, 0u) << (result.error != nullptr ? result.error : "");

  testing::internal::CaptureStderr();
  // The display settings fit the renderer once at start, as RuntimeMain has
  // them do; the window takes the new fit at its next events.
  DisplaySettingsTesting::Reset();
  DisplaySettings::OnFrameBoundary(640, 528);
  easel_update();
  EnsureEaselFrameActive();
  ASSERT_TRUE(g_easelFrameActive);
  const uint64_t before = TotalPresents();
  for (int i = 0; i < 3; ++i) {
    VI_HLE_PresentFrame(true, false);
    EXPECT_TRUE(g_easelFrameActive) << i;
  }
  EXPECT_EQ(QlnPresentedFrames(), 3u);
  easel_wait_for_frame_worker();
  easel::wait_for_presenter_idle();
  EXPECT_EQ(TotalPresents() - before, 3u);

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
  EXPECT_EQ(TotalPresents() - before, 4u);

  easel_shutdown();
  ViTesting::ResetRetraceClock();
  ViTesting::ResetPresentation();
  GxFifoPipeTesting::Reset();
}

}  // namespace
