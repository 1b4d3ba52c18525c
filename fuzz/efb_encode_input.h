// The efb_encode fuzz target's input, shared with the test that builds its
// seed corpus.
//
// Layout: format (1 byte), pixel order (1 byte), then little-endian: copy
// width, copy height, source width, source height, source stride (u16
// each), destination size (u32), then texel bytes that are repeated to fill
// the source (source height x stride bytes).
#pragma once

#include "easel/gfx/efb_encode.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace efb_encode_fuzz {

inline constexpr size_t kHeaderSize = 16;

struct Input {
  GXTexFmt format;
  easel::gfx::efb_ram::HostPixelOrder order;
  uint32_t width;
  uint32_t height;
  uint32_t sourceWidth;
  uint32_t sourceHeight;
  uint32_t sourceStride;
  uint64_t destSize;
  const uint8_t* texels;
  size_t texelCount;  // bytes
};

inline std::optional<Input> parse_input(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) {
    return std::nullopt;
  }
  const auto u16 = [data](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
  Input input{};
  input.format = static_cast<GXTexFmt>(data[0]);
  input.order = static_cast<easel::gfx::efb_ram::HostPixelOrder>(data[1]);
  input.width = u16(2);
  input.height = u16(4);
  input.sourceWidth = u16(6);
  input.sourceHeight = u16(8);
  input.sourceStride = u16(10);
  input.destSize = u16(12) | uint64_t{u16(14)} << 16;
  input.texels = data + kHeaderSize;
  input.texelCount = size - kHeaderSize;
  return input;
}

}  // namespace efb_encode_fuzz
