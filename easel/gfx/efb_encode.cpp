/*
 * Converts an 8-bit RGBA or BGRA image into the tiled bytes of a GX texture or copy format,
 * scaling it to the copy's size by nearest texel. Block sizes come from tables built at compile
 * time from kLayouts, and packing_of chooses how texels become bytes. encode checks its input,
 * then walks the blocks left to right and top to bottom; encode_block fetches each texel through
 * Source::at, which does the scaling, edge clamping and channel order. Callers size the
 * destination with encoded_size. There is no shared mutable state.
 */
#include "easel/gfx/efb_encode.h"

#include <array>
#include <cstring>
#include <limits>

namespace easel::gfx::efb_ram {
namespace {

// Format values 0 to 44 cover every copy format; the tables are indexed by
// the value, the mask says which entries are real.
constexpr uint32_t kFormatCount = 45;

// Block sides in texels and the bytes one block takes.
struct Layout {
  GXTexFmt format;
  uint8_t blockWidth;
  uint8_t blockHeight;
  uint8_t blockBytes;
};

// The one list of supported formats: the mask and the three tables derive from it. A new format
// also needs a case in packing_of unless it stores plain red bytes.
constexpr std::array<Layout, 18> kLayouts{{
    {GX_TF_I4, 8, 8, 32},     {GX_TF_I8, 8, 4, 32},      {GX_TF_IA4, 8, 4, 32},   {GX_TF_IA8, 4, 4, 32},
    {GX_TF_RGB565, 4, 4, 32}, {GX_TF_RGB5A3, 4, 4, 32},  {GX_TF_RGBA8, 4, 4, 64}, {GX_TF_Z16, 4, 4, 32},
    {GX_TF_Z24X8, 4, 4, 64},  {GX_CTF_R4, 8, 8, 32},     {GX_CTF_RA4, 8, 4, 32},  {GX_CTF_RA8, 4, 4, 32},
    {GX_CTF_A8, 8, 4, 32},    {GX_CTF_R8, 8, 4, 32},     {GX_CTF_G8, 8, 4, 32},   {GX_CTF_B8, 8, 4, 32},
    {GX_CTF_RG8, 4, 4, 32},   {GX_CTF_GB8, 4, 4, 32},
}};

constexpr uint64_t make_mask() {
  uint64_t mask = 0;
  for (const Layout& layout : kLayouts) {
    mask |= uint64_t{1} << layout.format;
  }
  return mask;
}

enum class Field { Width, Height, Bytes };

// Formats not listed keep 0, so supports_format must be asked before dividing by a table entry.
constexpr std::array<uint8_t, kFormatCount> make_table(Field field) {
  std::array<uint8_t, kFormatCount> table{};
  for (const Layout& layout : kLayouts) {
    table[layout.format] = field == Field::Width    ? layout.blockWidth
                           : field == Field::Height ? layout.blockHeight
                                                    : layout.blockBytes;
  }
  return table;
}

constexpr uint64_t kSupportedMask = make_mask();
constexpr std::array<uint8_t, kFormatCount> kBlockWidth = make_table(Field::Width);
constexpr std::array<uint8_t, kFormatCount> kBlockHeight = make_table(Field::Height);
constexpr std::array<uint8_t, kFormatCount> kBlockBytes = make_table(Field::Bytes);
// Holds only while every listed format value is below kFormatCount.
static_assert(kSupportedMask < uint64_t{1} << kFormatCount);

// How a format's texels become bytes.
enum class Packing {
  Nibbles,      // two texels per byte: red's high nibbles
  Red,          // one byte: red
  AlphaRed4,    // one byte: alpha's high nibble, red's high nibble
  AlphaRed,     // two bytes: alpha, red
  Rgb565,       // two bytes, big-endian
  Rgb5a3,       // two bytes, big-endian
  TwoPlanes,    // (alpha, red) in the block's first 32 bytes, (green, blue) in the second
};

// Expects a supported format. The default covers I8, A8, R8, G8 and B8: all of them store the red
// byte, and nothing here picks another channel. Likewise RG8 and GB8 take their two bytes from
// alpha and red.
Packing packing_of(GXTexFmt format) {
  switch (format) {
    case GX_TF_I4:
    case GX_CTF_R4:
      return Packing::Nibbles;
    case GX_TF_IA4:
    case GX_CTF_RA4:
      return Packing::AlphaRed4;
    case GX_TF_IA8:
    case GX_TF_Z16:
    case GX_CTF_RA8:
    case GX_CTF_RG8:
    case GX_CTF_GB8:
      return Packing::AlphaRed;
    case GX_TF_RGB565:
      return Packing::Rgb565;
    case GX_TF_RGB5A3:
      return Packing::Rgb5a3;
    case GX_TF_RGBA8:
    case GX_TF_Z24X8:
      return Packing::TwoPlanes;
    default:
      return Packing::Red;
  }
}

struct Texel {
  uint8_t r;
  uint8_t g;
  uint8_t b;
  uint8_t a;
};

__extension__ using Wide = unsigned __int128;

// floor((2 x index + 1) x sourceCount / (2 x count)), the source texel under
// the centre of destination texel index, clamped to the last one. Below
// 2^31 source texels the product fits 64 bits; beyond, 128 bits keep it exact.
uint32_t source_index(uint32_t index, uint32_t count, uint32_t sourceCount) {
  const uint64_t numerator = 2 * uint64_t{index} + 1;
  const uint64_t denominator = 2 * uint64_t{count};
  uint64_t scaled;
  if (sourceCount < (uint32_t{1} << 31)) {
    scaled = numerator * sourceCount / denominator;
  } else {
    scaled = static_cast<uint64_t>(Wide{numerator} * sourceCount / denominator);
  }
  return scaled >= sourceCount ? sourceCount - 1 : static_cast<uint32_t>(scaled);
}

struct Source {
  const uint8_t* data;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  HostPixelOrder order;
  // The copy's size.
  uint32_t copyWidth;
  uint32_t copyHeight;

  // The texel that destination texel (x, y) shows; x and y may lie in a
  // partial block beyond the copy.
  Texel at(uint64_t x, uint64_t y) const {
    const auto clamped = [](uint64_t value, uint32_t count) {
      return static_cast<uint32_t>(value < count ? value : count - 1);
    };
    // Clamped to the copy before scaling, so padding repeats the edge: in a copy 5 wide with
    // blocks of 4, columns 5 to 7 show column 4.
    const uint64_t column = source_index(clamped(x, copyWidth), copyWidth, width);
    const uint64_t row = source_index(clamped(y, copyHeight), copyHeight, height);
    const uint8_t* texel = data + row * stride + column * 4;
    if (order == HostPixelOrder::BGRA) {
      return {texel[2], texel[1], texel[0], texel[3]};
    }
    return {texel[0], texel[1], texel[2], texel[3]};
  }
};

// Drops the low bits without rounding: (255, 128, 0) becomes 0xFC00.
uint16_t rgb565(const Texel& t) {
  return static_cast<uint16_t>((t.r >> 3) << 11 | (t.g >> 2) << 5 | t.b >> 3);
}

// Bit 15 selects the form. Alpha from 0xE0 up is stored as opaque with 5 bits per colour; below
// that, 3 bits of alpha and 4 per colour. Red 0xFF with alpha 0x80 and no green or blue gives
// 0x4F00. Since 0xDF >> 5 is 6, the second form never sets bit 15.
uint16_t rgb5a3(const Texel& t) {
  if (t.a >= 0xE0) {
    return static_cast<uint16_t>(0x8000 | (t.r >> 3) << 10 | (t.g >> 3) << 5 | t.b >> 3);
  }
  return static_cast<uint16_t>((t.a >> 5) << 12 | (t.r >> 4) << 8 | (t.g >> 4) << 4 | t.b >> 4);
}

// Writes one block whose top-left texel is (x0, y0).
void encode_block(uint8_t* out, Packing packing, uint32_t blockWidth, uint32_t blockHeight, uint64_t x0,
                  uint64_t y0, const Source& source) {
  for (uint32_t row = 0; row < blockHeight; ++row) {
    const uint64_t y = y0 + row;
    // Two texels share a byte, the left one in the high nibble: reds 0xA7 and 0x3C give 0xA3. The
    // block width of 8 keeps the pairs whole.
    if (packing == Packing::Nibbles) {
      for (uint32_t column = 0; column < blockWidth; column += 2) {
        const Texel left = source.at(x0 + column, y);
        const Texel right = source.at(x0 + column + 1, y);
        *out++ = static_cast<uint8_t>((left.r >> 4) << 4 | right.r >> 4);
      }
      continue;
    }
    for (uint32_t column = 0; column < blockWidth; ++column) {
      const Texel t = source.at(x0 + column, y);
      switch (packing) {
        case Packing::Red:
          *out++ = t.r;
          break;
        case Packing::AlphaRed4:
          *out++ = static_cast<uint8_t>((t.a & 0xF0) | t.r >> 4);
          break;
        case Packing::AlphaRed:
          *out++ = t.a;
          *out++ = t.r;
          break;
        case Packing::Rgb565:
        case Packing::Rgb5a3: {
          const uint16_t value = packing == Packing::Rgb565 ? rgb565(t) : rgb5a3(t);
          *out++ = static_cast<uint8_t>(value >> 8);
          *out++ = static_cast<uint8_t>(value);
          break;
        }
        case Packing::TwoPlanes: {
          // 16 texels per block: the (green, blue) plane starts 32 bytes on.
          out[0] = t.a;
          out[1] = t.r;
          out[32] = t.g;
          out[33] = t.b;
          // The 16th texel thus writes offsets 30, 31, 62 and 63, which exactly fills the 64-byte
          // block.
          out += 2;
          break;
        }
        case Packing::Nibbles:
          break;
      }
    }
  }
}

}  // namespace

// The range test comes first because shifting by 64 or more is undefined.
bool supports_format(GXTexFmt format) {
  return static_cast<uint32_t>(format) < kFormatCount && (kSupportedMask >> format & 1) != 0;
}

// Partial blocks count as whole ones: a 5 x 5 RGB565 copy takes 2 x 2 blocks of 32 bytes, 128 in
// all. Returns 0 for an unsupported format or an empty copy.
uint64_t encoded_size(GXTexFmt format, uint32_t width, uint32_t height) {
  if (!supports_format(format) || width == 0 || height == 0) {
    return 0;
  }
  const uint64_t blockWidth = kBlockWidth[format];
  const uint64_t blockHeight = kBlockHeight[format];
  const uint64_t blocksWide = (uint64_t{width} + blockWidth - 1) / blockWidth;
  const uint64_t blocksHigh = (uint64_t{height} + blockHeight - 1) / blockHeight;
  const uint64_t blocks = blocksWide * blocksHigh;  // at most 2^60
  const uint64_t bytes = kBlockBytes[format];
  // 2^60 blocks of 32 bytes would overflow, so the size saturates instead of wrapping to a small
  // one.
  if (blocks > std::numeric_limits<uint64_t>::max() / bytes) {
    return std::numeric_limits<uint64_t>::max();
  }
  return blocks * bytes;
}

// False, with dest untouched, when an argument is refused. The source's length is not passed in:
// the caller must provide sourceHeight rows at sourceStride. The two buffers must not overlap,
// because dest is cleared before the source is read. Bytes of dest beyond the encoded size are
// left alone.
bool encode(uint8_t* dest, uint64_t destSize, GXTexFmt format, uint32_t width, uint32_t height,
            const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t sourceStride,
            HostPixelOrder order) {
  const uint64_t size = encoded_size(format, width, height);
  if (size == 0 || dest == nullptr || source == nullptr || uint64_t{sourceStride} < uint64_t{sourceWidth} * 4 ||
      sourceWidth == 0 || sourceHeight == 0 || destSize < size || !supports_format(format) ||
      (order != HostPixelOrder::RGBA && order != HostPixelOrder::BGRA)) {
    return false;
  }
  std::memset(dest, 0, size);

  const Packing packing = packing_of(format);
  const uint32_t blockWidth = kBlockWidth[format];
  const uint32_t blockHeight = kBlockHeight[format];
  const uint32_t blockBytes = kBlockBytes[format];
  const Source texels{source, sourceWidth, sourceHeight, sourceStride, order, width, height};
  uint8_t* out = dest;
  // 64-bit counters, so that stepping past a height or width near 2^32 cannot wrap and loop
  // forever.
  for (uint64_t y0 = 0; y0 < height; y0 += blockHeight) {
    for (uint64_t x0 = 0; x0 < width; x0 += blockWidth) {
      encode_block(out, packing, blockWidth, blockHeight, x0, y0, texels);
      out += blockBytes;
    }
  }
  return true;
}

}  // namespace easel::gfx::efb_ram
