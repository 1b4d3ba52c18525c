// The program's window on a real X server: a cleared picture presented
// straight onto the X11 surface, its screenshot checked pixel by pixel.
#include "easel/webgpu/gpu.h"
#include "tests/easel/frame_helpers.h"
#include "tests/easel/xvfb/xvfb_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using easel_test::LogCapture;
using easel_test::XvfbWindow;
using namespace easel::webgpu;

TEST_F(XvfbWindow, TheWindowShowsTheClearedFrame) {
  const EaselInitResult result = start_window(640, 528);
  ASSERT_EQ(result.failed, 0u) << (result.error ? result.error : "") << LogCapture::dump() << xvfb_.log();
  ASSERT_EQ(result.backend, EASEL_BACKEND_OPENGLES);
  ASSERT_FALSE(headless()) << LogCapture::dump();
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Using surface format RGBA8Unorm"));

  const WGPUColor clear{51.0 / 255.0, 102.0 / 255.0, 204.0 / 255.0, 1.0};
  const auto present_frame = [&] {
    easel_update();
    PresentImage image;
    ASSERT_TRUE(easel_test::clear_and_present(present_source(), g_CopyBindGroup.get(), clear, image));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 528u);
    ASSERT_TRUE(wait_for_queue(5'000'000'000ull));
    easel_update();  // lets SDL flush the X connection
  };
  // The X server shows a presented picture once it has handled our
  // connection's requests; another frame and another shot cover a late one.
  std::string pixels;
  for (int attempt = 0; attempt < 5; ++attempt) {
    for (int frame = 0; frame < 2; ++frame) {
      present_frame();
      if (HasFatalFailure()) {
        return;
      }
    }
    pixels = screenshot();
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kScreenWidth) * kScreenHeight * 3);
    if (at(pixels, 512, 384) == std::array<int, 3>{51, 102, 204}) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The window is centred on the screen: (1024 - 640) / 2, (768 - 528) / 2.
  const std::array<int, 3> colour{51, 102, 204};
  const std::array<int, 3> black{0, 0, 0};
  EXPECT_EQ(at(pixels, 512, 384), colour);
  EXPECT_EQ(at(pixels, 192, 120), colour);
  EXPECT_EQ(at(pixels, 192 + 639, 120 + 527), colour);
  EXPECT_EQ(at(pixels, 191, 384), black);
  EXPECT_EQ(at(pixels, 192 + 640, 384), black);
  EXPECT_EQ(at(pixels, 10, 10), black);
}

}  // namespace
