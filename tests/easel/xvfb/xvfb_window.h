// The program's window on a real X server: one Xvfb for the test program on
// a display number of its own (1024x768), the renderer started on the OpenGL
// ES backend presenting into an X11 surface, and screenshots of the root
// window as RGB bytes.
#pragma once

#include "easel/easel.h"
#include "easel/window/window.h"
#include "tests/easel/log_capture.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace easel_test {

class XvfbWindow : public ::testing::Test {
 protected:
  static constexpr uint32_t kScreenWidth = 1024;
  static constexpr uint32_t kScreenHeight = 768;

  void SetUp() override {
    if (!xvfb_.running()) {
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
  }

  // The renderer in a window of that size, centred on the screen.
  EaselInitResult start_window(uint32_t width, uint32_t height) {
    LogCapture::clear();
    dir_ = xvfb_.dir().string();
    EaselInitConfig config{};
    config.appName = "EaselWindowTest";
    config.configPath = dir_.c_str();
    config.cachePath = dir_.c_str();
    config.basePath = dir_.c_str();
    config.desiredBackend = EASEL_BACKEND_OPENGLES;
    config.windowWidth = width;
    config.windowHeight = height;
    config.logCallback = &LogCapture::callback;
    return easel_initialize(0, nullptr, &config);
  }

  // The whole screen as RGB rows; empty when the shot failed.
  std::string screenshot() {
    const std::string shot = dir_ + "/shot.png";
    const std::string raw = dir_ + "/shot.rgb";
    if (!run("import -window root -display " + xvfb_.display() + " '" + shot + "'") ||
        !run("convert '" + shot + "' -depth 8 'rgb:" + raw + "'")) {
      return {};
    }
    return read_file(raw);
  }
  static std::array<int, 3> at(const std::string& pixels, uint32_t x, uint32_t y) {
    const size_t offset = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
    return {static_cast<uint8_t>(pixels[offset]), static_cast<uint8_t>(pixels[offset + 1]),
            static_cast<uint8_t>(pixels[offset + 2])};
  }

  // Mesa's EGL keeps what it learnt of an X display for the process: a
  // renderer started on a second server after the first one ended crashed in
  // the driver as it created the window's surface. So every test of the
  // program shares one server, ended at exit.
  struct SharedServer : Xvfb {
    SharedServer() {
      started = start();
      if (!started) stop();
    }
    ~SharedServer() { stop(); }
    bool running() const { return started; }
    bool started = false;
  };
  static SharedServer& server() {
    static SharedServer shared;
    return shared;
  }

  SharedServer& xvfb_ = server();
  std::string dir_;
};

}  // namespace easel_test
