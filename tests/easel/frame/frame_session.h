// A started renderer on the CPU device (llvmpipe, headless) for tests of
// frame submission and presentation: a 640x528 window whose pictures land in
// the headless presentation target. The frame worker is on unless a test
// asks otherwise; WebGPU errors are counted and must stay at zero. Every
// seam a test may set is put back afterwards.
#pragma once

#include "easel/easel.h"
#include "easel/frame/presentation.h"
#include "easel/frame/presenter.h"
#include "easel/frame/steady_clock.h"
#include "easel/frame/submission_worker.h"
#include "easel/frame_worker.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/staging.h"
#include "easel/gx/gx_state.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace easel_test {

// Tests call start() themselves, since it takes options, and gtest calls TearDown() whether or not
// it succeeded. The renderer's state is global, so each test must leave it as the next expects.
// The static helpers rely on a successful start(); those that touch the device take the
// device-thread lock themselves, so tests can call them without holding it.
class FrameSession : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 640;
  static constexpr uint32_t kHeight = 528;

  // An ASSERT in here leaves only this function, so a test that cannot go on after a failed start
  // must check HasFatalFailure() itself.
  void start(bool worker = true, uint32_t msaa = 1) {
    easel::test_seams::set_frame_worker_enabled_for_testing(worker ? 1 : 0);
    // Cleared before initialisation, so that messages logged while starting, such as the sample
    // count warning, are still there for the test.
    LogCapture::clear();
    // Kept in a named string because the config holds bare pointers into it, which must stay valid
    // through easel_initialize.
    const std::string dir = (std::filesystem::temp_directory_path() / "easel_tests").string();
    EaselInitConfig config{};
    config.appName = "EaselFrameWorkerTest";
    config.msaa = msaa;
    config.configPath = dir.c_str();
    config.cachePath = dir.c_str();
    config.basePath = dir.c_str();
    config.windowWidth = kWidth;
    config.windowHeight = kHeight;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    const EaselInitResult result = easel_initialize(0, nullptr, &config);
    ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
    ASSERT_EQ(easel::webgpu::g_frameBuffer.size.width, kWidth);
    ASSERT_TRUE(easel::webgpu::headless());
    easel::webgpu::g_logValidationErrors = true;
    // The counter is not reset between tests, so TearDown compares it with this value and not with
    // zero.
    errorsBefore_ = easel::webgpu::logged_validation_errors();
  }

  void TearDown() override {
    // There is no device if the test never called start() or initialisation failed early. Then
    // only the seams below need putting back.
    if (easel::webgpu::g_device) {
      // The order matters: interpolation goes off first, then the frame worker drains, then the
      // presenter it feeds, and last the GPU queue. Waiting for the presenter first would let the
      // worker hand it another picture afterwards.
      easel_set_frame_interpolation_fps(0);
      easel_wait_for_frame_worker();
      easel::wait_for_presenter_idle();
      {
        std::lock_guard turn(easel::webgpu::device_thread_lock());
        easel::webgpu::wait_for_queue(5'000'000'000ull);
        // Lets callbacks that are due run before the error count is compared.
        wgpuInstanceProcessEvents(easel::webgpu::g_instance.get());
      }
      EXPECT_EQ(easel::webgpu::logged_validation_errors(), errorsBefore_) << LogCapture::dump();
      easel::webgpu::g_logValidationErrors = false;
      easel::gfx::set_staging_capacity_limits_for_testing(easel::gfx::kStagingRegionSizes);
      easel_shutdown();
    }
    // Repeated outside the device check, so that the setting is also cleared after a start that
    // failed.
    easel_set_frame_interpolation_fps(0);
    easel_set_present_schedule(0, 0);
    // start() passes 1 or 0 to force the worker on or off; -1 is neither, and ends the override.
    easel::test_seams::set_frame_worker_enabled_for_testing(-1);
    easel::test_seams::set_before_encode_hook_for_testing(nullptr);
    easel::set_steady_clock_for_testing(nullptr);
    easel::g_surfaceReconfigurePending = false;
    easel::g_surfaceRecreatePending = false;
  }

  static easel::webgpu::HeadlessTarget& headless() {
    // The cast is unchecked. It holds because start() asserts that the renderer is headless.
    return *static_cast<easel::webgpu::HeadlessTarget*>(easel::webgpu::g_surface.get());
  }

  // The whole texture (kWidth x kHeight) as RGBA8 rows.
  static std::vector<uint8_t> pixels_of(const easel::webgpu::Texture& texture) {
    std::vector<uint8_t> pixels;
    // An empty texture fails the test here and returns no pixels. pixels_not() counts 0 for an
    // empty vector, so this expectation is what reports the problem.
    EXPECT_TRUE(texture) << "no texture";
    if (texture) {
      std::lock_guard turn(easel::webgpu::device_thread_lock());
      EXPECT_TRUE(easel::webgpu::read_texture_rgba8(texture.get(), kWidth, kHeight, pixels));
    }
    return pixels;
  }
  static size_t pixels_not(const std::vector<uint8_t>& pixels, const std::array<uint8_t, 4>& color) {
    size_t wrong = 0;
    for (size_t at = 0; at + 4 <= pixels.size(); at += 4) {
      // The comparison adds 0 or 1, so a pixel wrong in several channels counts once. A full red
      // picture compared with green gives 640 * 528 = 337,920.
      wrong += pixels[at] != color[0] || pixels[at + 1] != color[1] || pixels[at + 2] != color[2] ||
               pixels[at + 3] != color[3];
    }
    return wrong;
  }
  static easel::Vec4<float> color_of(const std::array<uint8_t, 4>& bytes) {
    return {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
  }

  // A presentation image (of the window's size unless given) cleared to the
  // colour.
  static std::shared_ptr<easel::PresentationImage> filled_image(uint64_t slot, const std::array<uint8_t, 4>& color,
                                                                uint32_t width = kWidth, uint32_t height = kHeight) {
    // One turn covers everything from acquiring the image to submitting its clear. The function
    // does not itself wait for the queue before returning.
    std::lock_guard turn(easel::webgpu::device_thread_lock());
    std::shared_ptr<easel::PresentationImage> image = easel::acquire_presentation_image(slot, width, height);
    easel::webgpu::CommandEncoder encoder =
        easel::webgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(easel::webgpu::g_device.get(), nullptr));
    easel::webgpu::encode_clear(encoder.get(), image->target.view.get(),
                                WGPUColor{color[0] / 255.0, color[1] / 255.0, color[2] / 255.0, color[3] / 255.0});
    const easel::webgpu::CommandBuffer commands =
        easel::webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    easel::submit_staging_commands(commands.get());
    return image;
  }

  // Frames begun and ended through the worker, then the next begun (the
  // worker finishes a frame when asked for the next) and all presented.
  static void run_frames(int count) {
    for (int frame = 0; frame < count; ++frame) {
      ASSERT_TRUE(easel_begin_frame()) << frame;
      easel_end_frame();
    }
    // This extra begin leaves a frame open: run_frames(3) makes four begins, three ends and three
    // presents. The worker is waited for before the presenter because it supplies the pictures.
    ASSERT_TRUE(easel_begin_frame());
    easel_wait_for_frame_worker();
    easel::wait_for_presenter_idle();
  }

  static uint64_t total_presents() {
    EaselPresentTiming timing{};
    easel_get_present_timing(&timing);
    return timing.totalPresents;
  }

  // Log lines of the module that contain the text.
  static size_t log_lines(const std::string& module, const std::string& text) {
    // Other threads may be logging, so the lines are read under the capture's mutex.
    std::lock_guard lock(LogCapture::mutex());
    size_t count = 0;
    for (const LogLine& line : LogCapture::lines()) {
      count += line.module == module && line.message.find(text) != std::string::npos;
    }
    return count;
  }
  static EaselLogLevel log_level_of(const std::string& module, const std::string& text) {
    std::lock_guard lock(LogCapture::mutex());
    for (const LogLine& line : LogCapture::lines()) {
      if (line.module == module && line.message.find(text) != std::string::npos) {
        return line.level;
      }
    }
    // No line matched. Otherwise the first matching line decides the level.
    return static_cast<EaselLogLevel>(-1);
  }

  uint32_t errorsBefore_ = 0;
};

// A steady clock the test moves by hand.
struct ManualClock {
  // The clock seam takes a plain function pointer, which carries no object, so the time has to be
  // static. All instances share it, and only one should exist at a time.
  static std::atomic<int64_t>& now() {
    static std::atomic<int64_t> value{0};
    return value;
  }
  static int64_t read() { return now().load(); }
  explicit ManualClock(int64_t start) {
    // The time is set before the clock is installed, so no reader sees the value left by an
    // earlier test.
    now() = start;
    easel::set_steady_clock_for_testing(&read);
  }
  ~ManualClock() { easel::set_steady_clock_for_testing(nullptr); }
  // A copy's destructor would remove the test clock while the original was still in use.
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  void advance(int64_t nanos) { now() += nanos; }
};

}  // namespace easel_test
