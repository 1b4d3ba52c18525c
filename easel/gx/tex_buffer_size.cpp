/*
 * Computes texture sizes by rounding each level up to whole tiles, or by counting texels for the
 * two linear host formats, and adding up the mipmap chain. The format picks the tile shape and the
 * bytes per tile once, and every level reuses them. All arithmetic is 64-bit and sticks at the
 * maximum on overflow, so a huge size cannot come out small; the public entry then narrows the
 * result to 32 bits.
 */
#include "easel/gx/tex_buffer_size.h"

#include <cstdint>
#include <limits>

namespace easel::gx {
namespace {

struct Tile {
  uint32_t width;
  uint32_t height;
};

Tile tile_of(uint32_t format) {
  switch (format) {
    case GX_TF_I4:
    case GX_TF_C4:
    case GX_TF_CMPR:
    case GX_CTF_R4:
    case GX_CTF_Z4:
      return {8, 8};
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_C8:
    case GX_TF_Z8:
    case GX_CTF_RA4:
    case GX_CTF_A8:
    case GX_CTF_R8:
    case GX_CTF_G8:
    case GX_CTF_B8:
    case GX_CTF_Z8M:
    case GX_CTF_Z8L:
      return {8, 4};
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_TF_RGB5A3:
    case GX_TF_RGBA8:
    case GX_TF_C14X2:
    case GX_TF_Z16:
    case GX_TF_Z24X8:
    case GX_CTF_RA8:
    case GX_CTF_RG8:
    case GX_CTF_GB8:
    case GX_CTF_Z16L:
      return {4, 4};
    default:
      return {1, 1};
  }
}

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

uint64_t product(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t ab = 0;
  uint64_t abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) {
    return kSaturated;
  }
  return abc;
}

uint64_t sum(uint64_t a, uint64_t b) {
  uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? kSaturated : s;
}

}  // namespace

uint64_t tex_buffer_bytes(uint32_t width, uint32_t height, uint32_t format, bool mipmap, uint32_t maxLod) {
  const bool linear = format == GX_TF_R8_PC || format == GX_TF_RGBA8_PC;
  const uint64_t texelBytes = format == GX_TF_RGBA8_PC ? 4 : 1;
  const Tile tile = tile_of(format);
  // RGBA8 and Z24X8 keep two 32-byte halves per tile.
  const uint64_t tileBytes = (format & ~0x10u) == GX_TF_RGBA8 ? 64 : 32;

  const auto level_bytes = [&](uint64_t w, uint64_t h) {
    if (linear) {
      return product(w, h, texelBytes);
    }
    // A partly covered tile counts in full: 10 x 10 texels of I4 need 2 x 2 tiles, 128 bytes.
    return product((w + tile.width - 1) / tile.width, (h + tile.height - 1) / tile.height, tileBytes);
  };
  uint64_t w = width;
  uint64_t h = height;
  uint64_t total = level_bytes(w, h);
  if (!mipmap) {
    return total;
  }
  // An 8 x 8 RGB565 chain adds 128, 32, 32 and 32 bytes, 224 in all, and stops at 1 x 1 even if
  // maxLod is larger. A zero side becomes 1 after the first halving.
  for (uint64_t level = 1; level <= maxLod && !(w == 1 && h == 1); ++level) {
    if (linear) {
      w = w / 2 > 1 ? w / 2 : 1;
      h = h / 2 > 1 ? h / 2 : 1;
    } else {
      w = w < 3 ? 1 : w / 2;
      h = h < 3 ? 1 : h / 2;
    }
    total = sum(total, level_bytes(w, h));
  }
  return total;
}

}  // namespace easel::gx

uint32_t GXGetTexBufferSize(uint16_t width, uint16_t height, uint32_t format, bool mipmap, uint8_t maxLod) {
  // Only sizes far beyond any texture (RGBA8 above 32768 x 32768) pass 32
  // bits; they saturate rather than wrap to a small, wrong size.
  const uint64_t bytes = easel::gx::tex_buffer_bytes(width, height, format, mipmap, maxLod);
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}
