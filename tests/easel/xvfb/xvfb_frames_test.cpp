// The renderer's frames on a real X server, as the game makes them: begun
// and ended through the frame-submission worker, presented by the presenter
// thread onto the window's X11 surface; then the window is resized between
// two frames and the next frames fill the new size.
#include "easel/frame/presenter.h"
#include "easel/frame/submission_worker.h"
#include "easel/gx/gx_state.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/xvfb/xvfb_window.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using easel_test::LogCapture;
using Rgb = std::array<int, 3>;

class XvfbFrames : public easel_test::XvfbWindow {
 protected:
  void SetUp() override {
    easel::test_seams::set_frame_worker_enabled_for_testing(1);
    XvfbWindow::SetUp();
  }
  void TearDown() override {
    if (easel::webgpu::g_device) {
      easel_wait_for_frame_worker();
      easel::wait_for_presenter_idle();
      easel::webgpu::g_logValidationErrors = false;
    }
    XvfbWindow::TearDown();
    easel::test_seams::set_frame_worker_enabled_for_testing(-1);
  }

  // Two frames cleared to the colour, then the screenshot once the screen
  // shows the colour at the probe (the X server shows a picture once it has
  // handled our connection's requests: later frames and shots cover a late
  // one).
  std::string frames_until_shown(const Rgb& colour, uint32_t probeX, uint32_t probeY) {
    easel::gx::g_gxState.clearColor = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f};
    std::string pixels;
    for (int attempt = 0; attempt < 8; ++attempt) {
      for (int frame = 0; frame < 2; ++frame) {
        easel_update();
        EXPECT_TRUE(easel_begin_frame()) << attempt;
        easel_end_frame();
      }
      EXPECT_TRUE(easel_begin_frame());
      easel_wait_for_frame_worker();
      easel::wait_for_presenter_idle();
      easel_update();  // lets SDL flush the X connection
      pixels = screenshot();
      if (pixels.size() != static_cast<size_t>(kScreenWidth) * kScreenHeight * 3) {
        ADD_FAILURE() << "no screenshot";
        return {};
      }
      if (at(pixels, probeX, probeY) == colour) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pixels;
  }

  static uint64_t total_presents() {
    EaselPresentTiming timing{};
    easel_get_present_timing(&timing);
    return timing.totalPresents;
  }
};

TEST_F(XvfbFrames, WorkerFramesFillTheWindowBeforeAndAfterAResize) {
  const EaselInitResult result = start_window(640, 528);
  ASSERT_EQ(result.failed, 0u) << (result.error ? result.error : "") << LogCapture::dump() << xvfb_.log();
  ASSERT_FALSE(easel::webgpu::headless());
  easel::webgpu::g_logValidationErrors = true;
  const uint32_t errorsBefore = easel::webgpu::logged_validation_errors();
  const Rgb black{0, 0, 0};

  // The window is centred: (1024 - 640) / 2, (768 - 528) / 2.
  const Rgb blue{51, 102, 204};
  std::string pixels = frames_until_shown(blue, 512, 384);
  ASSERT_FALSE(pixels.empty());
  EXPECT_TRUE(LogCapture::contains("easel", "Enabled bounded asynchronous frame submission worker"));
  EXPECT_GE(total_presents(), 2u);
  EXPECT_EQ(at(pixels, 192, 120), blue);
  EXPECT_EQ(at(pixels, 192 + 639, 120 + 527), blue);
  EXPECT_EQ(at(pixels, 191, 384), black);
  EXPECT_EQ(at(pixels, 192 + 640, 384), black);

  // 800x600 from the same corner: the 640x528 picture's aspect fits the
  // height, 727 pixels wide, with bars of 36 pixels left and right.
  SDL_SetWindowSize(easel::window::get_sdl_window(), 800, 600);
  const Rgb orange{255, 128, 0};
  pixels = frames_until_shown(orange, 192 + 400, 120 + 300);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(easel::webgpu::g_graphicsConfig.surfaceConfiguration.width, 800u);
  EXPECT_EQ(easel::webgpu::g_graphicsConfig.surfaceConfiguration.height, 600u);
  EXPECT_EQ(easel::window::get_window_size().pixelWidth, 800u);
  EXPECT_EQ(at(pixels, 192 + 40, 120 + 2), orange) << "the picture reaches the top";
  EXPECT_EQ(at(pixels, 192 + 760, 120 + 597), orange) << "and the bottom";
  EXPECT_EQ(at(pixels, 192 + 10, 120 + 300), black) << "the left bar";
  EXPECT_EQ(at(pixels, 192 + 790, 120 + 300), black) << "the right bar";
  EXPECT_EQ(at(pixels, 192 + 805, 120 + 300), black) << "outside the window";

  {
    std::lock_guard turn(easel::webgpu::device_thread_lock());
    easel::webgpu::wait_for_queue(5'000'000'000ull);
  }
  EXPECT_EQ(easel::webgpu::logged_validation_errors(), errorsBefore) << LogCapture::dump();
}

}  // namespace
