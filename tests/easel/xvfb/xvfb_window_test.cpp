// The program's window on a real X server: Xvfb started by the test on a
// display number of its own, the OpenGL ES backend presenting into an X11
// surface, and a screenshot of the root window checked pixel by pixel.
#include "tests/easel/frame_helpers.h"
#include "tests/easel/log_capture.h"
#include "easel/easel.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/window.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using easel_test::LogCapture;
using namespace easel::webgpu;

constexpr uint32_t kScreenWidth = 1024;
constexpr uint32_t kScreenHeight = 768;

using easel_test::read_file;
using easel_test::run;
using easel_test::Xvfb;

class XvfbWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.start()) {
      xvfb_.stop();
      GTEST_SKIP() << "Xvfb is not available";
    }
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // A window needs EGL's X11 platform: with "surfaceless" the surface
    // reports no formats.
    unsetenv("EGL_PLATFORM");
    setenv("LP_NUM_THREADS", "2", 0);
    // No Mesa shader cache thread left ending at exit, where it made
    // LeakSanitizer's exit-time scan crash (as in the headless tests).
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  }
  void TearDown() override {
    if (easel::window::get_sdl_window() != nullptr) {
      easel_shutdown();
    }
    xvfb_.stop();
  }
  Xvfb xvfb_;
};

TEST_F(XvfbWindow, TheWindowShowsTheClearedFrame) {
  LogCapture::clear();
  const std::string dir = xvfb_.dir().string();
  EaselInitConfig config{};
  config.appName = "EaselWindowTest";
  config.configPath = dir.c_str();
  config.cachePath = dir.c_str();
  config.basePath = dir.c_str();
  config.desiredBackend = EASEL_BACKEND_OPENGLES;
  config.windowWidth = 640;
  config.windowHeight = 528;
  config.logCallback = &LogCapture::callback;
  const EaselInitResult result = easel_initialize(0, nullptr, &config);
  ASSERT_EQ(result.failed, 0u) << (result.error ? result.error : "") << LogCapture::dump() << xvfb_.log();
  ASSERT_EQ(result.backend, EASEL_BACKEND_OPENGLES);
  ASSERT_FALSE(headless()) << LogCapture::dump();
  EXPECT_TRUE(LogCapture::contains("easel::gpu", "Using surface format RGBA8Unorm"));

  const WGPUColor clear{51.0 / 255.0, 102.0 / 255.0, 204.0 / 255.0, 1.0};
  const std::string shot = dir + "/shot.png";
  const std::string raw = dir + "/shot.rgb";
  const auto present_frame = [&] {
    easel_update();
    PresentImage image;
    ASSERT_TRUE(easel_test::clear_and_present(present_source(), g_CopyBindGroup.get(), clear, image));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 528u);
    ASSERT_TRUE(wait_for_queue(5'000'000'000ull));
    easel_update();  // lets SDL flush the X connection
  };
  const auto screenshot = [&] {
    return run("import -window root -display " + xvfb_.display() + " '" + shot + "'") &&
           run("convert '" + shot + "' -depth 8 'rgb:" + raw + "'");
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
    ASSERT_TRUE(screenshot());
    pixels = read_file(raw);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kScreenWidth) * kScreenHeight * 3);
    const size_t centre = (static_cast<size_t>(384) * kScreenWidth + 512) * 3;
    if (static_cast<uint8_t>(pixels[centre]) == 51 && static_cast<uint8_t>(pixels[centre + 2]) == 204) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto at = [&](uint32_t x, uint32_t y) {
    const size_t offset = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
    return std::array<int, 3>{static_cast<uint8_t>(pixels[offset]), static_cast<uint8_t>(pixels[offset + 1]),
                              static_cast<uint8_t>(pixels[offset + 2])};
  };
  // The window is centred on the screen: (1024 - 640) / 2, (768 - 528) / 2.
  const std::array<int, 3> colour{51, 102, 204};
  const std::array<int, 3> black{0, 0, 0};
  EXPECT_EQ(at(512, 384), colour);
  EXPECT_EQ(at(192, 120), colour);
  EXPECT_EQ(at(192 + 639, 120 + 527), colour);
  EXPECT_EQ(at(191, 384), black);
  EXPECT_EQ(at(192 + 640, 384), black);
  EXPECT_EQ(at(10, 10), black);
}

}  // namespace
