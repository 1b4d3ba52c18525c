// The real renderer, headless on the CPU device, under the video library's
// roads into it: fresh guest memory, retrace clock, presentation and pipe,
// EGL's surfaceless platform and SDL's offscreen driver for the lifetime of
// the session. The display settings are fitted once at start, as
// RuntimeMain has them do, so frames do not change the render size.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "easel/easel.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/vi_testing.h"
#include "tests/config/config_test_support.h"

namespace video_test {

class HeadlessRenderer {
 public:
  // Check started() (an ASSERT in the test) before going on.
  HeadlessRenderer(const char* appName, EaselLogCallback logCallback = nullptr,
                   EaselLogLevel logLevel = EASEL_LOG_WARNING) {
    environment_.Set("EGL_PLATFORM", "surfaceless");
    environment_.Set("SDL_VIDEODRIVER", "offscreen");
    if (std::getenv("LP_NUM_THREADS") == nullptr) environment_.Set("LP_NUM_THREADS", "2");
    Memory::Init(Memory::Config::WiiDefaults());
    ViTesting::SkipStallWatchdog();
    ViTesting::ResetRetraceClock();
    ViTesting::ResetPresentation();
    GxFifoPipeTesting::Reset();
    const std::string dir = (std::filesystem::temp_directory_path() / appName).string();
    EaselInitConfig config{};
    config.appName = appName;
    config.msaa = 1;
    config.configPath = dir.c_str();
    config.cachePath = dir.c_str();
    config.basePath = dir.c_str();
    config.windowWidth = 640;
    config.windowHeight = 528;
    config.logCallback = logCallback;
    config.logLevel = logLevel;
    result_ = easel_initialize(0, nullptr, &config);
    if (started()) {
      DisplaySettingsTesting::Reset();
      DisplaySettings::OnFrameBoundary(640, 528);
      easel_update();
    }
  }
  ~HeadlessRenderer() {
    if (started()) easel_shutdown();
    ViTesting::ResetRetraceClock();
    ViTesting::ResetPresentation();
    GxFifoPipeTesting::Reset();
  }
  HeadlessRenderer(const HeadlessRenderer&) = delete;
  HeadlessRenderer& operator=(const HeadlessRenderer&) = delete;

  bool started() const { return result_.failed == 0; }
  const char* error() const { return result_.error != nullptr ? result_.error : ""; }

  static uint64_t TotalPresents() {
    EaselPresentTiming timing{};
    easel_get_present_timing(&timing);
    return timing.totalPresents;
  }

 private:
  config_test::ScopedEnvironment environment_;
  EaselInitResult result_{};
};

}  // namespace video_test
