// Frame capture (a requested renderer frame's final picture written as a
// 32-bit BMP file) and the on-demand completion of EFB copies to guest
// memory.
//
// The capture runs inside the encoding of a frame (frame worker or game
// thread); the request comes from the host's thread, so it is kept under a
// mutex.
#pragma once

#include "easel/webgpu/gpu.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace easel {

inline constexpr uint32_t kNoFrameCapture = 0xFFFFFFFFu;

// The readback in flight within one encoding.
struct PendingFrameCapture {
  webgpu::Buffer buffer;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerRow = 0;
  uint64_t size = 0;
  bool bgra = false;
  std::string path;
};

// When a capture of this frame (or of one already passed) was requested:
// clears the request and, for this very frame and a source it can read,
// encodes the copy of the source into a readback buffer. Logs why not
// otherwise.
std::optional<PendingFrameCapture> prepare_frame_capture(WGPUCommandEncoder encoder,
                                                         const webgpu::PresentSource& source);
// After the encoder was submitted: waits for the readback (5 s at most) and
// writes the file.
void complete_frame_capture(std::optional<PendingFrameCapture>& capture);

// The file's bytes: a 54-byte header, then the rows bottom-up, each pixel
// blue, green, red, alpha. rows holds height rows of bytesPerRow bytes, top
// row first, pixels in BGRA order when bgra, else RGBA.
std::vector<uint8_t> capture_bitmap(uint32_t width, uint32_t height, const uint8_t* rows, uint32_t bytesPerRow,
                                    bool bgra);

// The requested frame (kNoFrameCapture: none).
uint32_t requested_frame_capture();

}  // namespace easel
