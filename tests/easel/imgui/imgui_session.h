// A started renderer (llvmpipe, headless) with separate configuration and
// cache folders, for the Dear ImGui integration; helpers to draw ImGui into
// a texture of our own and read it back.
#pragma once

#include "easel/frame_worker.h"
#include "easel/imgui/imgui.h"
#include "easel/webgpu/device_thread.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/window.h"
#include "tests/easel/frame/frame_session.h"

#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace easel_test {

class ImGuiSession : public FrameSession {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("imgui_session_" + std::to_string(++sessions()));
    std::filesystem::remove_all(base_);
    configDir_ = (base_ / "config").string();
    cacheDir_ = (base_ / "cache").string();
    std::filesystem::create_directories(configDir_);
    std::filesystem::create_directories(cacheDir_);
  }

  // Starts the renderer in the two folders; the frame worker as asked.
  void start_in_folders(bool worker = false, EaselBackend backend = EASEL_BACKEND_AUTO) {
    easel::test_seams::set_frame_worker_enabled_for_testing(worker ? 1 : 0);
    LogCapture::clear();
    EaselInitConfig config{};
    config.appName = "EaselImGuiTest";
    config.msaa = 1;
    config.configPath = configDir_.c_str();
    config.cachePath = cacheDir_.c_str();
    config.basePath = cacheDir_.c_str();
    config.windowWidth = kWidth;
    config.windowHeight = kHeight;
    config.desiredBackend = backend;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    const EaselInitResult result = easel_initialize(0, nullptr, &config);
    ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
    easel::webgpu::g_logValidationErrors = true;
    errorsBefore_ = easel::webgpu::logged_validation_errors();
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  // Begins an ImGui frame for the window as the renderer does.
  static void begin_imgui_frame(EaselWindowSize size = easel::window::get_window_size()) {
    std::lock_guard gpu(easel::renderer_gpu_mutex());
    easel::imgui::new_frame(size);
  }

  // Draws the current ImGui frame into a cleared width x height texture of
  // the presentation format, as many times as asked, in one pass each, and
  // reads the last one back.
  static std::vector<uint8_t> draw_into_texture(uint32_t width, uint32_t height, int passes = 1) {
    std::lock_guard turn(easel::webgpu::device_thread_lock());
    easel::webgpu::TextureWithSampler target = easel::webgpu::create_render_texture(width, height, false);
    easel::webgpu::CommandEncoder encoder =
        easel::webgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(easel::webgpu::g_device.get(), nullptr));
    for (int i = 0; i < passes; ++i) {
      WGPURenderPassColorAttachment attachment{};
      attachment.view = target.view.get();
      attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
      attachment.loadOp = WGPULoadOp_Clear;
      attachment.storeOp = WGPUStoreOp_Store;
      attachment.clearValue = WGPUColor{0.0, 0.0, 1.0, 1.0};
      WGPURenderPassDescriptor descriptor{};
      descriptor.colorAttachmentCount = 1;
      descriptor.colorAttachments = &attachment;
      easel::webgpu::RenderPassEncoder pass =
          easel::webgpu::RenderPassEncoder::adopt(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
      easel::imgui::render(pass.get(), width, height);
      wgpuRenderPassEncoderEnd(pass.get());
    }
    const easel::webgpu::CommandBuffer commands =
        easel::webgpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    easel::submit_staging_commands(commands.get());
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(easel::webgpu::read_texture_rgba8(target.texture.get(), width, height, pixels));
    return pixels;
  }

  static std::array<uint8_t, 4> pixel_at(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    if (at + 4 > pixels.size()) {
      return {0, 0, 0, 0};
    }
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }

  static int& sessions() {
    static int count = 0;
    return count;
  }

  std::filesystem::path base_;
  std::string configDir_;
  std::string cacheDir_;
};

inline constexpr std::array<uint8_t, 4> kRed{255, 0, 0, 255};
inline constexpr std::array<uint8_t, 4> kGreen{0, 255, 0, 255};
inline constexpr std::array<uint8_t, 4> kBlue{0, 0, 255, 255};

}  // namespace easel_test
