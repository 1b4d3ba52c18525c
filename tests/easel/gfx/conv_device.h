// The CPU device (llvmpipe, headless) for tests of the conversion passes:
// the renderer started as the application starts it, textures of any format
// and usage, uploads, one-encoder submissions and RGBA8 readback.
#pragma once

#include "easel/config.h"
#include "easel/easel.h"
#include "easel/gfx/texture_ref.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace conv_test {

namespace wgpu = easel::webgpu;
using easel::gfx::TextureRef;
using easel_test::LogCapture;

class ConvDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::clear();
    const std::string dir = (std::filesystem::temp_directory_path() / "easel_tests").string();
    EaselInitConfig config{};
    config.appName = "EaselConversionTest";
    config.configPath = dir.c_str();
    config.cachePath = dir.c_str();
    config.basePath = dir.c_str();
    config.windowWidth = 640;
    config.windowHeight = 528;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    const EaselInitResult result = easel_initialize(0, nullptr, &config);
    ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
    // Errors are counted, not fatal, so TearDown can look for them.
    wgpu::g_logValidationErrors = true;
    errorsBefore_ = wgpu::logged_validation_errors();
    LogCapture::clear();
  }
  void TearDown() override {
    if (wgpu::g_device) {
      wgpu::wait_for_queue(5'000'000'000ull);
      wgpuInstanceProcessEvents(wgpu::g_instance.get());
      EXPECT_EQ(wgpu::logged_validation_errors(), errorsBefore_) << LogCapture::dump();
      wgpu::g_logValidationErrors = false;
      easel_shutdown();
    }
  }

  // Warnings of one module, in order.
  static std::vector<std::string> warnings(const std::string& module) {
    std::vector<std::string> out;
    for (const easel_test::LogLine& line : LogCapture::lines()) {
      if (line.module == module && line.level == EASEL_LOG_WARNING) {
        out.push_back(line.message);
      }
    }
    return out;
  }

 private:
  uint32_t errorsBefore_ = 0;
};

// A texture with a view over it (and as attachment view when it can be
// drawn into).
inline std::shared_ptr<TextureRef> make_texture(uint32_t width, uint32_t height, WGPUTextureFormat format,
                                                WGPUTextureUsage usage, uint32_t samples = 1) {
  WGPUTextureDescriptor descriptor{};
  descriptor.label = wgpu::string_view("Test texture");
  descriptor.usage = usage;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {width, height, 1};
  descriptor.format = format;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = samples;
  auto ref = std::make_shared<TextureRef>();
  ref->texture = wgpu::Texture::adopt(wgpuDeviceCreateTexture(wgpu::g_device.get(), &descriptor));
  WGPUTextureViewDescriptor view{};
  view.label = wgpu::string_view("Test texture view");
  view.format = format;
  view.dimension = WGPUTextureViewDimension_2D;
  view.mipLevelCount = 1;
  view.arrayLayerCount = 1;
  view.aspect = WGPUTextureAspect_All;
  ref->view = wgpu::TextureView::adopt(wgpuTextureCreateView(ref->texture.get(), &view));
  if ((usage & WGPUTextureUsage_RenderAttachment) != 0) {
    ref->attachmentView = ref->view;
  }
  ref->size = {width, height, 1};
  ref->format = format;
  return ref;
}

// Rows packed, bytesPerTexel each.
inline void write_texels(const TextureRef& ref, const void* data, uint32_t bytesPerTexel) {
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = ref.texture.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = ref.size.width * bytesPerTexel;
  layout.rowsPerImage = ref.size.height;
  const size_t size = size_t{ref.size.width} * ref.size.height * bytesPerTexel;
  wgpuQueueWriteTexture(wgpu::g_queue.get(), &destination, data, size, &layout, &ref.size);
}

inline wgpu::CommandEncoder new_encoder() {
  return wgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(wgpu::g_device.get(), nullptr));
}

// The texture's bytes as stored (B, G, R, A for BGRA8Unorm).
inline std::vector<uint8_t> read_rgba8(const TextureRef& ref) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(wgpu::read_texture_rgba8(ref.texture.get(), ref.size.width, ref.size.height, out));
  return out;
}

}  // namespace conv_test
