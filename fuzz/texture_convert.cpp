// GX texture data as a guest hands it over: format, size, mip count, palette
// and bytes all come from the input. Every conversion gives either the empty
// result or exactly the texels its size asks for, and no read leaves the
// given bytes (each input lives in an allocation of its own size).
//
// Input: format, flags (bit 0 palette expansion, bits 1-2 palette format,
// bit 7 sides times 65536), width and height (u16 LE), mip count, palette
// entry count (u16 LE), palette byte count (u16 LE), one spare byte, then the
// palette bytes and the texture bytes.
#include "easel/config.h"
#include "easel/gfx/texture_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace easel::gfx;

namespace {

bool has_rule(uint32_t format) {
  switch (format) {
    case GX_TF_I4: case GX_TF_I8: case GX_TF_IA4: case GX_TF_IA8: case GX_TF_RGB565: case GX_TF_RGB5A3:
    case GX_TF_RGBA8: case GX_TF_C4: case GX_TF_C8: case GX_TF_C14X2: case GX_TF_CMPR: case GX_TF_Z8:
    case GX_TF_Z16: case GX_TF_Z24X8: case GX_TF_R8_PC: case GX_TF_RGBA8_PC:
      return true;
    default:
      return false;
  }
}

bool indexed(uint32_t format) { return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2; }

// Texels of all levels of a width x height chain of mipCount levels.
uint64_t texel_count(uint32_t width, uint32_t height, uint32_t mipCount) {
  uint64_t total = 0;
  for (uint32_t level = 0; level < mipCount; ++level) {
    total += uint64_t{width} * height;
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
  }
  return total;
}

void check(const ConvertedTexture& image, uint32_t width, uint32_t height, uint64_t bytesPerTexel) {
  if (image.data.empty()) {
    return;
  }
  if (image.width != width || image.height != height || image.mipCount == 0 ||
      image.mipCount > max_mip_count(width, height) ||
      image.data.size() != texel_count(width, height, image.mipCount) * bytesPerTexel) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The converters' warnings about bad input are expected here.
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  constexpr size_t kHeader = 12;
  if (size < kHeader || !has_rule(data[0])) {
    return 0;
  }
  const auto format = static_cast<GXTexFmt>(data[0]);
  const uint8_t flags = data[1];
  const uint32_t scale = (flags & 0x80) != 0 ? 65536 : 1;
  const uint32_t width = (data[2] | data[3] << 8) * scale;
  const uint32_t height = (data[4] | data[5] << 8) * scale;
  const uint32_t mipCount = data[6];
  const auto entries = static_cast<uint16_t>(data[7] | data[8] << 8);
  const size_t paletteBytes = std::min<size_t>(data[9] | data[10] << 8, size - kHeader);
  const auto tlutFormat = static_cast<GXTlutFmt>((flags >> 1 & 3) % 3);
  const std::vector<uint8_t> palette(data + kHeader, data + kHeader + paletteBytes);
  const std::vector<uint8_t> texels(data + kHeader + paletteBytes, data + size);

  if ((flags & 1) != 0) {
    const ConvertedTexture image =
        convert_texture_palette(format, width, height, mipCount, texels, tlutFormat, entries, palette);
    if (indexed(format)) {
      check(image, width, height, 4);
    }
  } else {
    const ConvertedTexture image = convert_texture(format, width, height, mipCount, texels);
    check(image, width, height, indexed(format) ? 2 : 4);
  }
  const ConvertedTexture tlut = convert_tlut(tlut_texture_format(tlutFormat), entries, palette);
  if (!tlut.data.empty() && tlut.data.size() != uint64_t{entries} * 4) {
    __builtin_trap();
  }
  return 0;
}
