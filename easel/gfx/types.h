// Small records of the frame recorder that the GX layer shares.
#pragma once

#include <cstdint>

namespace easel::gfx {

// A block in one of the staging streams: its byte offset in the stream,
// which is also its offset in the shared GPU buffer once the batch is
// flushed, and its size including alignment fill.
struct Range {
  uint32_t offset = 0;
  uint32_t size = 0;
  bool operator==(const Range&) const = default;
};

// A rectangle in render-target or GX frame-buffer pixels.
struct ClipRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ClipRect&) const = default;
};

// Kind of a recorded draw and the seed of its pipeline hash.
enum class ShaderType : uint8_t {
  Clear = 0,
  GX = 1,
};

}  // namespace easel::gfx
