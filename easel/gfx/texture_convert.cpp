/*
 * Turns GX texture and palette bytes into linear rows of host texels on the CPU: four-byte RGBA
 * for colour formats, signed 16-bit indices for the colour-indexed ones. A conversion first clamps
 * the mip count and proves that the input covers every level, and then runs a decoder picked by
 * format; the decoders do no bounds checks of their own and depend on that order. Levels lie back
 * to back, largest first, in input and output alike. A palette conversion chains two others,
 * indices and then entries, and looks each index up. Colour results with several levels are also
 * tested for mips that differ from a plain downscale. Failure is reported as a result with empty
 * data, and the only state shared between calls is the log.
 */
#include "easel/gfx/texture_convert.h"

#include "easel/log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstring>
#include <immintrin.h>
#include <optional>
#include <string>
#include <vector>

namespace easel::gfx {
namespace {

const Module Log{"easel::gfx"};

// The member order is the byte order of an RGBA8Unorm texel, and the helpers below fill it by
// position, so reordering the members would swap channels in every decoder.
struct RGBA8 {
  uint8_t r;
  uint8_t g;
  uint8_t b;
  uint8_t a;
};
// Output buffers are reinterpreted as arrays of this struct and sized at four bytes per texel, so
// padding would push writes past their end.
static_assert(sizeof(RGBA8) == 4);

// Assembles the value byte by byte, so it works at odd addresses and on a host of either byte
// order: 0x12, 0x34 gives 0x1234.
constexpr uint16_t read_be16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

// Widening a field replicates its top bits into the new low bits, so the
// largest field value becomes 255.
constexpr uint8_t expand3(uint32_t v) { return static_cast<uint8_t>(v * 32 + v * 4 + v / 2); }
// 17 is 16 + 1, which repeats the nibble in both halves: 0xA becomes 0xAA, and 15 becomes 255.
constexpr uint8_t expand4(uint32_t v) { return static_cast<uint8_t>(v * 17); }
// For 31 this is 248 + 7 = 255; for 16 it is 128 + 4 = 132.
constexpr uint8_t expand5(uint32_t v) { return static_cast<uint8_t>(v * 8 + v / 4); }
// For 63 this is 252 + 3 = 255; for 32 it is 128 + 2 = 130.
constexpr uint8_t expand6(uint32_t v) { return static_cast<uint8_t>(v * 4 + v / 16); }

// Alpha gets the intensity too, so a black texel of an intensity-only format is also fully
// transparent.
constexpr RGBA8 intensity(uint8_t v) { return {v, v, v, v}; }
// Alpha comes first in the arguments because it comes first in the data, as the high nibble or the
// first byte; in the result it is last.
constexpr RGBA8 intensity_alpha(uint8_t alpha, uint8_t value) { return {value, value, value, alpha}; }

constexpr RGBA8 rgb565(uint16_t v) {
  return {expand5(v >> 11 & 0x1F), expand6(v >> 5 & 0x3F), expand5(v & 0x1F), 255};
}

// The top bit picks one of two layouts per texel. Set, the other 15 bits are three 5-bit colours
// and the texel is opaque. Clear, they are 3 bits of alpha and three 4-bit colours: 0x3F00 has
// alpha 3, widened to 96 + 12 + 1 = 109, red 255, and no green or blue.
constexpr RGBA8 rgb5a3(uint16_t v) {
  if ((v & 0x8000) != 0) {
    return {expand5(v >> 10 & 0x1F), expand5(v >> 5 & 0x1F), expand5(v & 0x1F), 255};
  }
  return {expand4(v >> 8 & 0xF), expand4(v >> 4 & 0xF), expand4(v & 0xF), expand3(v >> 12 & 0x7)};
}

// A tiled GX layout and its texel rule, fixed at compile time so that the
// walk below inlines the rule: texel (x, y) of the tile at `tile`. A decoder
// may also decode a whole tile row at once (`row`), which the walk then uses
// for tiles that lie wholly inside the image.
template <typename D>
concept TextureDecoder = requires(const uint8_t* tile, uint32_t x, uint32_t y) {
  typename D::Texel;
  { D::kTileWidth } -> std::convertible_to<uint32_t>;
  { D::kTileHeight } -> std::convertible_to<uint32_t>;
  { D::kRowBytes } -> std::convertible_to<uint32_t>;
  { D::texel(tile, x, y) } -> std::same_as<typename D::Texel>;
};

struct TextureDecoderI4 {
  using Texel = RGBA8;
  static constexpr uint32_t kTileWidth = 8, kTileHeight = 8, kRowBytes = 4;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    // Two texels share a byte, the left one in the high nibble: 0x3A gives 51 at even x and 170 at
    // odd x.
    const uint8_t byte = tile[y * kRowBytes + x / 2];
    return intensity(expand4((x & 1) != 0 ? byte & 0xF : byte >> 4));
  }
};

struct TextureDecoderI8 {
  using Texel = RGBA8;
  static constexpr uint32_t kTileWidth = 8, kTileHeight = 4, kRowBytes = 8;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) { return intensity(tile[y * kRowBytes + x]); }
};

struct TextureDecoderIA4 {
  using Texel = RGBA8;
  static constexpr uint32_t kTileWidth = 8, kTileHeight = 4, kRowBytes = 8;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    const uint8_t byte = tile[y * kRowBytes + x];
    // The high nibble is alpha and the low one intensity, so 0xF8 is an opaque grey of 136.
    return intensity_alpha(expand4(byte >> 4), expand4(byte & 0xF));
  }
};

// Also the Z16 layout: the high byte is alpha.
struct TextureDecoderIA8 {
  using Texel = RGBA8;
  static constexpr uint32_t kTileWidth = 4, kTileHeight = 4, kRowBytes = 8;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    const uint8_t* pair = tile + y * kRowBytes + x * 2;
    return intensity_alpha(pair[0], pair[1]);
  }
};

struct TextureDecoderRGB565 {
  using Texel = RGBA8;
  static constexpr uint32_t kTileWidth = 4, kTileHeight = 4, kRowBytes = 8;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    return rgb565(read_be16(tile + y * kRowBytes + x * 2));
  }
};

struct TextureDecoderRGB5A3 {
  using Texel = RGBA8;
  static constexpr uint32_t kTileWidth = 4, kTileHeight = 4, kRowBytes = 8;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    return rgb5a3(read_be16(tile + y * kRowBytes + x * 2));
  }
};

// 32 bytes of (A, R) pairs for the sixteen texels, then 32 of (G, B) pairs.
struct TextureDecoderRGBA8 {
  using Texel = RGBA8;
  // Here kRowBytes only serves to give the tile size, 16 * 4 = 64 bytes. A row is not contiguous:
  // it has 8 bytes in each half of the tile, which is why the code below steps by 8 and not by
  // kRowBytes.
  static constexpr uint32_t kTileWidth = 4, kTileHeight = 4, kRowBytes = 16;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    // Offset of the texel's pair within either half. Texel (1, 2) has i = 18: alpha at 18, red at
    // 19, green at 50, blue at 51.
    const uint32_t i = (y * kTileWidth + x) * 2;
    return {tile[i + 1], tile[32 + i], tile[33 + i], tile[i]};
  }
  // A whole row of a tile with one byte shuffle: the most common large
  // format, and byte by byte it is several times slower than a copy.
  static void row(const uint8_t* tile, uint32_t y, Texel* out) {
    // Once joined, bytes 0 to 7 hold A0 R0 to A3 R3 and bytes 8 to 15 hold G0 B0 to G3 B3. The
    // shuffle picks 1, 8, 9, 0 for the first texel, which is R0 G0 B0 A0, and each later texel
    // adds 2 to those positions. It must give the same result as texel(), which still decodes the
    // edge tiles.
    const __m128i ar = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile + y * 8));
    const __m128i gb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile + 32 + y * 8));
    const __m128i order = _mm_setr_epi8(1, 8, 9, 0, 3, 10, 11, 2, 5, 12, 13, 4, 7, 14, 15, 6);
    // Stores four texels at once, whatever the image width, so this must not run on a tile cut off
    // at the right edge: it would write into the next row or past the buffer.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_unpacklo_epi64(ar, gb), order));
  }
};

// Same layout as I4, but the nibble stays a raw index from 0 to 15 and is not widened, because it
// selects a palette entry.
struct TextureDecoderC4 {
  using Texel = int16_t;
  static constexpr uint32_t kTileWidth = 8, kTileHeight = 8, kRowBytes = 4;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    const uint8_t byte = tile[y * kRowBytes + x / 2];
    return static_cast<Texel>((x & 1) != 0 ? byte & 0xF : byte >> 4);
  }
};

struct TextureDecoderC8 {
  using Texel = int16_t;
  static constexpr uint32_t kTileWidth = 8, kTileHeight = 4, kRowBytes = 8;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) { return tile[y * kRowBytes + x]; }
};

struct TextureDecoderC14X2 {
  using Texel = int16_t;
  static constexpr uint32_t kTileWidth = 4, kTileHeight = 4, kRowBytes = 8;
  static Texel texel(const uint8_t* tile, uint32_t x, uint32_t y) {
    // The mask drops the top two bits, which are not part of the index. The largest result, 16383,
    // also stays positive in the signed texel type.
    return static_cast<Texel>(read_be16(tile + y * kRowBytes + x * 2) & 0x3FFF);
  }
};

// Takes 64-bit operands so that adding divisor - 1 to a 32-bit side cannot wrap.
constexpr uint64_t ceil_div(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }
// Halves rounding down but stops at 1, so a narrow image keeps valid levels until its longer side
// reaches 1 too: 8 x 2 goes to 4 x 1, 2 x 1, 1 x 1.
constexpr uint32_t next_mip(uint32_t side) { return std::max(1u, side / 2); }

bool is_color_indexed(uint32_t format) { return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2; }

struct TileLayout {
  uint32_t width;
  uint32_t height;
  uint32_t bytes;
};

// These sizes decide how much input a conversion demands, and the decoders read on the strength of
// that check. Each entry therefore has to match its decoder's tile width, tile height and
// kRowBytes * kTileHeight; an entry that is too small would let the decoder read past the data.
std::optional<TileLayout> tile_layout(uint32_t format) {
  switch (format) {
    case GX_TF_I4:
    case GX_TF_C4:
    case GX_TF_CMPR:
      return TileLayout{8, 8, 32};
    case GX_TF_I8:
    case GX_TF_IA4:
    case GX_TF_C8:
    case GX_TF_Z8:
      return TileLayout{8, 4, 32};
    case GX_TF_IA8:
    case GX_TF_RGB565:
    case GX_TF_RGB5A3:
    case GX_TF_C14X2:
    case GX_TF_Z16:
      return TileLayout{4, 4, 32};
    case GX_TF_RGBA8:
    case GX_TF_Z24X8:
      return TileLayout{4, 4, 64};
    case GX_TF_R8_PC:
      return TileLayout{1, 1, 1};
    case GX_TF_RGBA8_PC:
      return TileLayout{1, 1, 4};
    default:
      return std::nullopt;
  }
}

// Bytes of all mip levels in the format's tiles; nullopt when the sum would
// not fit in 64 bits. A format without a layout cannot be decoded at all.
std::optional<uint64_t> RequiredTextureDataSize(uint32_t format, uint32_t width, uint32_t height,
                                                uint32_t mipCount) {
  const std::optional<TileLayout> tile = tile_layout(format);
  if (!tile) {
    Log.fatal("RequiredTextureDataSize: unknown texture format {}", format);
  }
  uint64_t total = 0;
  // Partial tiles count in full. RGB565 at 10 x 6 with two levels needs 3 * 2 tiles, 192 bytes,
  // for level 0 and, at 5 x 3, 2 * 1 tiles, 64 bytes, for level 1: 256 in total.
  for (uint32_t level = 0; level < mipCount; ++level) {
    uint64_t tiles = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(ceil_div(width, tile->width), ceil_div(height, tile->height), &tiles) ||
        __builtin_mul_overflow(tiles, uint64_t{tile->bytes}, &bytes) ||
        __builtin_add_overflow(total, bytes, &total)) {
      return std::nullopt;
    }
    width = next_mip(width);
    height = next_mip(height);
  }
  return total;
}

// Texels of all mip levels; nullopt on overflow.
std::optional<uint64_t> total_texel_count(uint32_t width, uint32_t height, uint32_t mipCount) {
  uint64_t total = 0;
  for (uint32_t level = 0; level < mipCount; ++level) {
    // The product of two 32-bit sides always fits in 64 bits, so only the running sum needs the
    // overflow check.
    if (__builtin_add_overflow(total, uint64_t{width} * height, &total)) {
      return std::nullopt;
    }
    width = next_mip(width);
    height = next_mip(height);
  }
  return total;
}

// Whole tiles in tile-row order; the texels of edge tiles that lie outside
// the level are present in the data and skipped.
template <TextureDecoder D>
void DecodeTiled(uint32_t width, uint32_t height, uint32_t mipCount, const uint8_t* in, uint8_t* outBytes) {
  using Texel = typename D::Texel;
  constexpr uint32_t kTileWidth = D::kTileWidth;
  constexpr uint32_t kTileHeight = D::kTileHeight;
  // Input consumed per tile, whether or not the whole tile is visible.
  constexpr uint32_t kTileBytes = D::kRowBytes * kTileHeight;
  auto* out = reinterpret_cast<Texel*>(outBytes);
  for (uint32_t level = 0; level < mipCount; ++level) {
    const uint64_t tilesX = ceil_div(width, kTileWidth);
    const uint64_t tilesY = ceil_div(height, kTileHeight);
    for (uint64_t ty = 0; ty < tilesY; ++ty) {
      const uint64_t y0 = ty * kTileHeight;
      // Visible rows and, below, columns of this tile. A 10 x 6 level in 4 x 4 tiles has its last
      // tile at x0 = 8, y0 = 4, with 2 columns and 2 rows; clipping keeps the writes inside the
      // level.
      const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(kTileHeight, height - y0));
      for (uint64_t tx = 0; tx < tilesX; ++tx) {
        const uint64_t x0 = tx * kTileWidth;
        const uint32_t cols = static_cast<uint32_t>(std::min<uint64_t>(kTileWidth, width - x0));
        Texel* dst = out + y0 * width + x0;
        // Full tiles take a path with constant loop bounds. It is also the only place where row()
        // may be used, since that writes a full tile width.
        if (rows == kTileHeight && cols == kTileWidth) {
          for (uint32_t y = 0; y < kTileHeight; ++y) {
            // Tests at compile time whether the decoder offers row(), so decoders without it still
            // compile and use the texel loop.
            if constexpr (requires { D::row(in, y, dst); }) {
              D::row(in, y, dst + y * size_t{width});
            } else {
              for (uint32_t x = 0; x < kTileWidth; ++x) {
                dst[y * size_t{width} + x] = D::texel(in, x, y);
              }
            }
          }
        } else {
          for (uint32_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < cols; ++x) {
              dst[y * size_t{width} + x] = D::texel(in, x, y);
            }
          }
        }
        in += kTileBytes;
      }
    }
    // Moves on by the level's real texel count and not its tile-padded size, because the output
    // has no padding. This has to come before width and height are halved.
    out += uint64_t{width} * height;
    width = next_mip(width);
    height = next_mip(height);
  }
}

// Plain rows of one byte per texel: every level's texels back to back.
template <TextureDecoder D>
void DecodeLinear(uint64_t texelCount, const uint8_t* in, uint8_t* outBytes) {
  auto* out = reinterpret_cast<typename D::Texel*>(outBytes);
  for (uint64_t i = 0; i < texelCount; ++i) {
    // Moving the pointer and asking for texel (0, 0) bypasses the decoder's tile arithmetic. That
    // works only for decoders with one byte per texel, as the pointer moves one byte at a time.
    out[i] = D::texel(in + i, 0, 0);
  }
}

// 8 x 8 tiles of four 4 x 4 sub-blocks (top-left, top-right, bottom-left,
// bottom-right): two RGB565 end colours, then one index byte per row, the
// leftmost texel in the top two bits.
void BuildRGBA8FromCMPR(uint32_t width, uint32_t height, uint32_t mipCount, const uint8_t* in,
                        uint8_t* outBytes) {
  auto* out = reinterpret_cast<RGBA8*>(outBytes);
  for (uint32_t level = 0; level < mipCount; ++level) {
    const uint64_t tilesX = ceil_div(width, 8);
    const uint64_t tilesY = ceil_div(height, 8);
    for (uint64_t ty = 0; ty < tilesY; ++ty) {
      for (uint64_t tx = 0; tx < tilesX; ++tx) {
        // The input advances in the loop header, so the continue below still steps over the 8
        // bytes of a sub-block that lies wholly outside the level. Otherwise all later blocks
        // would be read from the wrong place.
        for (uint32_t sub = 0; sub < 4; ++sub, in += 8) {
          const uint64_t x0 = tx * 8 + (sub & 1) * 4;
          const uint64_t y0 = ty * 8 + (sub >> 1) * 4;
          if (x0 >= width || y0 >= height) {
            continue;
          }
          const uint16_t color0 = read_be16(in);
          const uint16_t color1 = read_be16(in + 2);
          RGBA8 palette[4] = {rgb565(color0), rgb565(color1), {}, {}};
          const RGBA8& c0 = palette[0];
          const RGBA8& c1 = palette[1];
          // The order of the raw 16-bit colours selects the mode, so they are compared before
          // expansion. With color0 larger, the block has four opaque colours, the middle two
          // blended 5:3 and 3:5: ends of 255 and 0 give 159 and 95. Equal colours fall into the
          // other mode.
          if (color0 > color1) {
            palette[2] = {static_cast<uint8_t>((5 * c0.r + 3 * c1.r) / 8), static_cast<uint8_t>((5 * c0.g + 3 * c1.g) / 8),
                          static_cast<uint8_t>((5 * c0.b + 3 * c1.b) / 8), 255};
            palette[3] = {static_cast<uint8_t>((3 * c0.r + 5 * c1.r) / 8), static_cast<uint8_t>((3 * c0.g + 5 * c1.g) / 8),
                          static_cast<uint8_t>((3 * c0.b + 5 * c1.b) / 8), 255};
          } else {
            palette[2] = {static_cast<uint8_t>((c0.r + c1.r) / 2), static_cast<uint8_t>((c0.g + c1.g) / 2),
                          static_cast<uint8_t>((c0.b + c1.b) / 2), 255};
            // In this mode index 3 is the transparent texel; it keeps the colour of the midpoint
            // and only its alpha is cleared.
            palette[3] = palette[2];
            palette[3].a = 0;
          }
          const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(4, height - y0));
          const uint32_t cols = static_cast<uint32_t>(std::min<uint64_t>(4, width - x0));
          for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t indices = in[4 + y];
            RGBA8* dst = out + (y0 + y) * width + x0;
            for (uint32_t x = 0; x < cols; ++x) {
              // The shift binds tighter than the mask. An index byte of 0x1B, binary 00 01 10 11,
              // selects entries 0, 1, 2, 3 from left to right.
              dst[x] = palette[indices >> (6 - 2 * x) & 3];
            }
          }
        }
      }
    }
    out += uint64_t{width} * height;
    width = next_mip(width);
    height = next_mip(height);
  }
}

using EntryRule = RGBA8 (*)(const uint8_t* entry);

RGBA8 entry_ia8(const uint8_t* entry) { return intensity_alpha(entry[0], entry[1]); }
RGBA8 entry_rgb565(const uint8_t* entry) { return rgb565(read_be16(entry)); }
RGBA8 entry_rgb5a3(const uint8_t* entry) { return rgb5a3(read_be16(entry)); }

std::string tlut_format_name(GXTlutFmt format) {
  switch (format) {
    case GX_TL_IA8:
      return "GX_TL_IA8";
    case GX_TL_RGB565:
      return "GX_TL_RGB565";
    case GX_TL_RGB5A3:
      return "GX_TL_RGB5A3";
  }
  return fmt::format("GXTlutFmt({})", static_cast<uint32_t>(format));
}

[[noreturn]] void unsupported_tlut_format(GXTlutFmt format) {
  Log.fatal("tlut_texture_format: unsupported tlut format {}", tlut_format_name(format));
}

// One level of the generated chain: a 2 x 2 box filter of the level above,
// edge texels repeated where the source has an odd side.
std::vector<uint8_t> box_filter(const std::vector<uint8_t>& src, uint32_t srcWidth, uint32_t srcHeight,
                                uint32_t width, uint32_t height) {
  std::vector<uint8_t> dst(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // A source side of 1 has no second texel, so both samples land on the same one: 4 x 1 becomes
    // 2 x 1 with each pair counted twice. For longer sides the samples are 2 * y and 2 * y + 1, so
    // a side of 5 gives 2 texels from positions 0 to 3.
    const uint32_t y0 = std::min(2 * y, srcHeight - 1);
    const uint32_t y1 = std::min(y0 + 1, srcHeight - 1);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t x0 = std::min(2 * x, srcWidth - 1);
      const uint32_t x1 = std::min(x0 + 1, srcWidth - 1);
      const uint8_t* s00 = &src[(size_t{y0} * srcWidth + x0) * 4];
      const uint8_t* s01 = &src[(size_t{y0} * srcWidth + x1) * 4];
      const uint8_t* s10 = &src[(size_t{y1} * srcWidth + x0) * 4];
      const uint8_t* s11 = &src[(size_t{y1} * srcWidth + x1) * 4];
      uint8_t* d = &dst[(size_t{y} * width + x) * 4];
      for (int c = 0; c < 4; ++c) {
        // Adding 2 rounds to nearest, with halves going up: a sum of 10 gives 3. All four channels
        // are averaged alike, and colour is not weighted by alpha.
        d[c] = static_cast<uint8_t>((s00[c] + s01[c] + s10[c] + s11[c] + 2) / 4);
      }
    }
  }
  return dst;
}

}  // namespace

// Counts the levels down to 1 x 1, following the longer side: 640 x 480 gives 10, from 640 to 1.
// An empty image reports 1, never 0.
uint32_t max_mip_count(uint32_t width, uint32_t height) {
  const uint32_t side = std::max(width, height);
  return side <= 1 ? 1 : static_cast<uint32_t>(std::bit_width(side));
}

ConvertedTexture convert_texture(GXTexFmt format, uint32_t width, uint32_t height, uint32_t mipCount,
                                 ArrayRef<uint8_t> data) {
  // A count of 0 is raised to 1 and an excessive one lowered, and the conversion goes on with a
  // warning; the caller finds the count really used in the result's mipCount.
  const uint32_t clamped = mipCount == 0 ? 1 : std::min(mipCount, max_mip_count(width, height));
  if (clamped != mipCount) {
    Log.warn("convert_texture: clamping mip count {} to {} for {}x{} texture", mipCount, clamped, width, height);
    mipCount = clamped;
  }
  if (width == 0 || height == 0) {
    Log.warn("convert_texture: invalid {}x{} texture with {} mip levels", width, height, mipCount);
    return {};
  }
  const std::optional<uint64_t> required = RequiredTextureDataSize(format, width, height, mipCount);
  const std::optional<uint64_t> texels = total_texel_count(width, height, mipCount);
  uint64_t outputSize = 0;
  // Indexed formats produce int16_t texels and the others RGBA8. This must agree with the Texel
  // type of the decoder chosen below, as the output is allocated from it.
  const uint64_t texelBytes = is_color_indexed(format) ? 2 : 4;
  if (!required || !texels || __builtin_mul_overflow(*texels, texelBytes, &outputSize)) {
    Log.warn("convert_texture: invalid {}x{} texture with {} mip levels", width, height, mipCount);
    return {};
  }
  // This check covers all the reads the decoders make. Surplus bytes are accepted and ignored.
  if (data.size() < *required) {
    Log.warn("convert_texture: invalid data size {} for {}x{} texture with {} mip levels (expected at least {} bytes)",
             data.size(), width, height, mipCount, *required);
    return {};
  }
  // Placed after the checks, so host data that is too short still gets its warning. The result is
  // empty here as it is on failure, so a caller has to tell the two apart by the format.
  if (format == GX_TF_RGBA8_PC) {
    // Already host texels: the caller uploads its own bytes.
    return {};
  }

  ByteBuffer output;
  // Sized for exactly the visible texels of all levels, which the decoders fill completely.
  output.append_zeroes(outputSize);
  const uint8_t* in = data.data();
  uint8_t* out = output.data();
  switch (format) {
    case GX_TF_I4:
      DecodeTiled<TextureDecoderI4>(width, height, mipCount, in, out);
      break;
    case GX_TF_I8:
    case GX_TF_Z8:
      DecodeTiled<TextureDecoderI8>(width, height, mipCount, in, out);
      break;
    case GX_TF_IA4:
      DecodeTiled<TextureDecoderIA4>(width, height, mipCount, in, out);
      break;
    case GX_TF_IA8:
    case GX_TF_Z16:
      DecodeTiled<TextureDecoderIA8>(width, height, mipCount, in, out);
      break;
    case GX_TF_RGB565:
      DecodeTiled<TextureDecoderRGB565>(width, height, mipCount, in, out);
      break;
    case GX_TF_RGB5A3:
      DecodeTiled<TextureDecoderRGB5A3>(width, height, mipCount, in, out);
      break;
    case GX_TF_RGBA8:
    case GX_TF_Z24X8:
      DecodeTiled<TextureDecoderRGBA8>(width, height, mipCount, in, out);
      break;
    case GX_TF_C4:
      DecodeTiled<TextureDecoderC4>(width, height, mipCount, in, out);
      break;
    case GX_TF_C8:
      DecodeTiled<TextureDecoderC8>(width, height, mipCount, in, out);
      break;
    case GX_TF_C14X2:
      DecodeTiled<TextureDecoderC14X2>(width, height, mipCount, in, out);
      break;
    case GX_TF_CMPR:
      BuildRGBA8FromCMPR(width, height, mipCount, in, out);
      break;
    case GX_TF_R8_PC:
      DecodeLinear<TextureDecoderI8>(*texels, in, out);
      break;
    // Formats without a tile layout were rejected earlier, so this catches a format that has been
    // added to tile_layout but has no decoder here.
    default:
      Log.fatal("convert_texture: unknown texture format {}", static_cast<uint32_t>(format));
  }

  ConvertedTexture result;
  result.format = is_color_indexed(format) ? WGPUTextureFormat_R16Sint : WGPUTextureFormat_RGBA8Unorm;
  result.width = width;
  result.height = height;
  result.mipCount = mipCount;
  // The check reads four bytes per texel, so it would misread index data. It has to run before
  // output is moved into the result.
  if (mipCount >= 2 && !is_color_indexed(format)) {
    result.hasArbitraryMips = arb_mip_check(width, height, mipCount, {output.data(), output.size()});
  }
  result.data = std::move(output);
  return result;
}

// Expands each two-byte entry to one RGBA8 texel, giving an image entryCount wide and one row
// high. The format is the texture format with the same entry layout, not a GXTlutFmt. Zero entries
// pass the size check but leave the data empty, which convert_texture_palette treats like a
// failure.
ConvertedTexture convert_tlut(GXTexFmt format, uint32_t entryCount, ArrayRef<uint8_t> data) {
  const uint64_t needed = uint64_t{entryCount} * 2;
  if (data.size() < needed) {
    Log.warn("convert_tlut: invalid data size {} for {} entries (expected at least {} bytes)", data.size(), entryCount,
             needed);
    return {};
  }
  // Chosen once for the whole palette, so the loop need not switch on the format for each entry.
  EntryRule rule = nullptr;
  switch (format) {
    case GX_TF_IA8:
      rule = entry_ia8;
      break;
    case GX_TF_RGB565:
      rule = entry_rgb565;
      break;
    case GX_TF_RGB5A3:
      rule = entry_rgb5a3;
      break;
    default:
      Log.fatal("convert_tlut: unsupported tlut format {}", static_cast<uint32_t>(format));
  }
  ByteBuffer output;
  output.append_zeroes(uint64_t{entryCount} * 4);
  auto* out = reinterpret_cast<RGBA8*>(output.data());
  for (uint32_t i = 0; i < entryCount; ++i) {
    out[i] = rule(data.data() + size_t{i} * 2);
  }
  ConvertedTexture result;
  result.format = WGPUTextureFormat_RGBA8Unorm;
  result.width = entryCount;
  result.height = 1;
  result.mipCount = 1;
  result.data = std::move(output);
  return result;
}

GXTexFmt tlut_texture_format(GXTlutFmt format) {
  if (format > GX_TL_RGB5A3) {
    unsupported_tlut_format(format);
  }
  // The palette formats run in the same order as the texture formats IA8, RGB565 and RGB5A3, three
  // values lower. The range check above keeps other values from turning into unrelated texture
  // formats.
  return static_cast<GXTexFmt>(format + 3);
}

// Produces finished colours by resolving every index on the CPU. The format has to be a
// colour-indexed one, since the converted buffer is read as two-byte indices. If either the
// texture or the palette cannot be converted, the result is empty.
ConvertedTexture convert_texture_palette(GXTexFmt format, uint32_t width, uint32_t height, uint32_t mipCount,
                                         ArrayRef<uint8_t> data, GXTlutFmt tlutFormat, uint16_t entryCount,
                                         ArrayRef<uint8_t> tlutData) {
  ConvertedTexture indices = convert_texture(format, width, height, mipCount, data);
  if (indices.data.empty()) {
    return {};
  }
  if (tlutFormat > GX_TL_RGB5A3) {
    unsupported_tlut_format(tlutFormat);
  }
  const ConvertedTexture palette = convert_tlut(static_cast<GXTexFmt>(tlutFormat + 3), entryCount, tlutData);
  if (palette.data.empty()) {
    return {};
  }
  // Every 16-bit index becomes four bytes: the output is exactly twice the
  // index buffer.
  const uint64_t indexCount = indices.data.size() / 2;
  ByteBuffer output;
  output.append_zeroes(indices.data.size() * 2);
  const uint8_t* indexBytes = indices.data.data();
  const uint8_t* entries = palette.data.data();
  uint8_t* out = output.data();
  for (uint64_t i = 0; i < indexCount; ++i) {
    uint16_t index = 0;
    std::memcpy(&index, indexBytes + i * 2, sizeof(index));
    // An index beyond the palette is not looked up and leaves its texel at the buffer's initial
    // zeroes, transparent black. With 16 entries, index 20 gives 0, 0, 0, 0.
    if (index < entryCount) {
      std::memcpy(out + i * 4, entries + size_t{index} * 4, 4);
    }
  }
  ConvertedTexture result;
  result.format = WGPUTextureFormat_RGBA8Unorm;
  result.width = width;
  result.height = height;
  result.mipCount = indices.mipCount;
  // The check runs here on the looked-up colours, because convert_texture leaves it out for
  // indices.
  result.hasArbitraryMips = arb_mip_check(width, height, indices.mipCount, {output.data(), output.size()});
  result.data = std::move(output);
  return result;
}

// Tells whether the stored mips were drawn separately instead of being scaled down from level 0.
// It builds its own chain from level 0, measures how far each stored level is from it, and
// compares the mean error with a threshold. Input that cannot be checked, being too short or
// having too many levels, counts as ordinary mips.
bool arb_mip_check(uint32_t width, uint32_t height, uint32_t mipCount, ArrayRef<uint8_t> rgba) {
  if (mipCount <= 1 || width == 0 || height == 0) {
    return false;
  }
  const uint32_t limit = max_mip_count(width, height);
  if (mipCount > limit) {
    Log.warn("arb_mip_check: mip count {} exceeds the {} levels supported by {}x{}", mipCount, limit, width, height);
    return false;
  }
  struct Level {
    uint32_t width;
    uint32_t height;
    const uint8_t* texels;
  };
  std::vector<Level> levels;
  uint64_t needed = 0;
  // Records where each level starts and checks that it ends within the data before a pointer to it
  // is kept. For 4 x 4 with three levels the offsets are 0, 64 and 80, and 84 bytes are needed.
  for (uint32_t i = 0, w = width, h = height; i < mipCount; ++i, w = next_mip(w), h = next_mip(h)) {
    const uint64_t offset = needed;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t{w} * h, uint64_t{4}, &bytes) ||
        __builtin_add_overflow(needed, bytes, &needed) || needed > rgba.size()) {
      Log.warn("arb_mip_check: expected at least {} bytes, got {}", needed, rgba.size());
      return false;
    }
    levels.push_back({w, h, rgba.data() + offset});
  }

  std::vector<uint8_t> generated(levels[0].texels, levels[0].texels + size_t{width} * height * 4);
  float sum = 0.0f;
  for (uint32_t j = 1; j < mipCount; ++j) {
    const Level& stored = levels[j];
    // Filters the previous generated level, not the stored one, so one unusual level does not
    // become the reference for the next. The sizes of stored level j - 1 apply to it because both
    // chains halve in the same way.
    generated = box_filter(generated, levels[j - 1].width, levels[j - 1].height, stored.width, stored.height);
    uint64_t squares = 0;
    for (size_t i = 0; i < generated.size(); ++i) {
      const int32_t diff = int32_t{generated[i]} - int32_t{stored.texels[i]};
      // The square is at most 255 * 255, which fits in an int; the 64-bit sum keeps large levels
      // from overflowing.
      squares += static_cast<uint64_t>(diff * diff);
    }
    // Root mean square difference over all channels of the level, scaled by 100 / 256, so that it
    // reads as a percentage of the channel range.
    const double error =
        std::sqrt(static_cast<double>(squares) / (static_cast<double>(stored.width) * 4.0 * static_cast<double>(stored.height))) * 0.390625;
    sum = static_cast<float>(static_cast<double>(sum) + error);
  }
  // Averages over the levels below the first; the early return for mipCount <= 1 keeps the divisor
  // from being 0. The limit corresponds to a difference of 38.4 per channel: 40 everywhere scores
  // 15.625 and returns true, 38 scores about 14.8 and returns false.
  return sum / static_cast<float>(mipCount - 1) > 15.0f;
}

}  // namespace easel::gfx
