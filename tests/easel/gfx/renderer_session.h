// A started renderer on the CPU device (llvmpipe, headless) for tests of the
// frame recorder's GPU side: the EFB is the VI's minimum frame buffer,
// 640x528; WebGPU errors are counted and must stay at zero.
#pragma once

#include "easel/easel.h"
#include "easel/frame_worker.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/staging.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace easel_test {

class RendererSession : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 640;
  static constexpr uint32_t kHeight = 528;

  void SetUp() override { start(kWidth, kHeight); }
  void TearDown() override { stop(); }

  // Starts the renderer on a window of the given size; tests that start it
  // more than once (at several sizes) call start and stop themselves.
  void start(uint32_t width, uint32_t height) {
    LogCapture::clear();
    const std::string dir = (std::filesystem::temp_directory_path() / "easel_tests").string();
    EaselInitConfig config{};
    config.appName = "EaselResolveTest";
    config.msaa = 1;
    config.configPath = dir.c_str();
    config.cachePath = dir.c_str();
    config.basePath = dir.c_str();
    config.windowWidth = width;
    config.windowHeight = height;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    const EaselInitResult result = easel_initialize(0, nullptr, &config);
    ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
    easel::webgpu::g_logValidationErrors = true;
    errorsBefore_ = easel::webgpu::logged_validation_errors();
  }
  void stop() {
    if (easel::webgpu::g_device) {
      easel::webgpu::wait_for_queue(5'000'000'000ull);
      wgpuInstanceProcessEvents(easel::webgpu::g_instance.get());
      EXPECT_EQ(easel::webgpu::logged_validation_errors(), errorsBefore_) << LogCapture::dump();
      easel::webgpu::g_logValidationErrors = false;
      easel::gfx::set_staging_capacity_limits_for_testing(easel::gfx::kStagingRegionSizes);
      easel_shutdown();
    }
  }

  static easel::webgpu::CommandEncoder encoder() {
    return easel::webgpu::CommandEncoder::adopt(
        wgpuDeviceCreateCommandEncoder(easel::webgpu::g_device.get(), nullptr));
  }
  static void submit(easel::webgpu::CommandEncoder& commands) {
    const easel::webgpu::CommandBuffer buffer =
        easel::webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(commands.get(), nullptr));
    easel::submit_staging_commands(buffer.get());
    easel::gfx::after_submit();
  }
  // end_frame, seal_frame, render(-1, true) and a submit, as the frame worker does.
  static void finish_frame() {
    easel::webgpu::CommandEncoder commands = encoder();
    easel::gfx::end_frame(commands.get());
    easel::gfx::SealedFrame frame;
    easel::gfx::seal_frame(frame);
    easel::gfx::render(frame, commands.get(), -1, true);
    submit(commands);
  }

  uint32_t errorsBefore_ = 0;
};

}  // namespace easel_test
