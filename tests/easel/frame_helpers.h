// A minimal frame for renderer tests and benchmarks: clear the renderer's
// picture, present it through the present pipeline, read back what the
// presentation target received.
#pragma once

#include "easel/webgpu/gpu.h"

#include <array>
#include <cstdint>
#include <vector>

namespace easel_test {

// Begin (take the target's image), clear the source picture, present it
// letterboxed for its own size, hand the image back. Returns the image size.
inline bool clear_and_present(const easel::webgpu::TextureWithSampler& picture, WGPUBindGroup pictureBindGroup,
                              WGPUColor color, easel::webgpu::PresentImage& image) {
  using namespace easel::webgpu;
  if (!acquire_present_image(image)) {
    return false;
  }
  CommandEncoder encoder = CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(g_device.get(), nullptr));
  encode_clear(encoder.get(), picture.view.get(), color);
  const Viewport viewport =
      calculate_present_viewport(image.width, image.height, picture.size.width, picture.size.height);
  encode_present(encoder.get(), image, pictureBindGroup, viewport);
  submit(encoder.get());
  present_image();
  return true;
}

inline std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

}  // namespace easel_test
