// The EFB copy encoder on the CPU: block sizes, refusals that write nothing,
// nearest-neighbour resampling with partial blocks, each format's packing,
// and a round trip through the texture decoders. Also builds the seed
// corpus of the efb_encode fuzz target and compares it with the checked-in
// copy (FERROWICK_WRITE_FUZZ_SEEDS=1 refreshes it).
#include "easel/config.h"
#include "easel/gfx/efb_encode.h"
#include "easel/gfx/texture_convert.h"
#include "fuzz/efb_encode_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx::efb_ram;
namespace fs = std::filesystem;

using Texel = std::array<uint8_t, 4>;

// width x height texels, rows packed.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;

  // Returns the four bytes in stored order, with no range check. The index is widened to size_t
  // first, so that a large image does not wrap 32 bits.
  Texel at(uint32_t x, uint32_t y) const {
    const size_t i = (size_t{y} * width + x) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
  }
};

// Pseudo-random bytes that depend only on the seed, so a failing image can be built again exactly.
Image noise(uint32_t width, uint32_t height, uint32_t seed) {
  Image image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : image.bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat quickly: with an odd
    // factor and an odd increment, the lowest bit simply alternates.
    byte = static_cast<uint8_t>(state >> 24);
  }
  return image;
}

Image filled(uint32_t width, uint32_t height, const Texel& texel) {
  Image image{width, height, {}};
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    image.bytes.insert(image.bytes.end(), texel.begin(), texel.end());
  }
  return image;
}

std::vector<uint8_t> encode_image(GXTexFmt format, uint32_t width, uint32_t height, const Image& source,
                                  HostPixelOrder order = HostPixelOrder::RGBA) {
  // Sized by encoded_size and filled with 0xEE, so bytes that the encoder leaves out show up as a
  // mismatch in the caller's comparison.
  std::vector<uint8_t> out(encoded_size(format, width, height), 0xEE);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. After
  // a failure the caller still gets the filled buffer.
  EXPECT_TRUE(encode(out.data(), out.size(), format, width, height, source.bytes.data(), source.width,
                     source.height, source.width * 4, order));
  return out;
}

TEST(EfbEncode, SupportsExactlyTheEighteenCopyLayouts) {
  const std::vector<uint32_t> supported = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x13, 0x16,
                                           0x20, 0x22, 0x23, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C};
  // Walks the whole byte range, so that the gaps between supported values are checked as well as
  // the values themselves.
  for (uint32_t value = 0; value < 0x100; ++value) {
    const bool listed = std::find(supported.begin(), supported.end(), value) != supported.end();
    EXPECT_EQ(supports_format(static_cast<GXTexFmt>(value)), listed) << "format " << value;
  }
  // A value far outside the range, for which a table indexed without a bounds check would read out
  // of its memory.
  EXPECT_FALSE(supports_format(static_cast<GXTexFmt>(0xFFFFFFFFu)));
}

TEST(EfbEncode, EncodedSizesCountWholeBlocks) {
  struct Case {
    const char* name;
    GXTexFmt format;
    uint32_t width;
    uint32_t height;
    uint64_t bytes;
  };
  // Sizes that do not fit stop at the maximum instead of wrapping. The largest RGBA8 copy has 2^30
  // x 2^30 blocks of 64 bytes, 2^66 in all, which would wrap to 0 and look like a copy that needs
  // no room.
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Sides round up to whole blocks: I4 10 x 10 is 2 x 2 blocks of 32 bytes, 128 in all, and R4 8 x
  // 9 is 1 x 2, or 64. The largest I4 copy has 2^29 blocks a side, so 2^58 * 32 = 2^63 still fits.
  const Case cases[] = {
      {"I4 10x10 is four 8x8 blocks", GX_TF_I4, 10, 10, 128},
      {"RGBA8 4x4 is one 64-byte block", GX_TF_RGBA8, 4, 4, 64},
      {"IA8 5x3 is two 4x4 blocks", GX_TF_IA8, 5, 3, 64},
      {"I8 blocks are 8x4", GX_TF_I8, 9, 5, 128},
      {"Z24X8 has two planes", GX_TF_Z24X8, 1, 1, 64},
      {"R4 blocks are 8x8", GX_CTF_R4, 8, 9, 64},
      {"Z8 has no layout", GX_TF_Z8, 8, 8, 0},
      {"Z16L has no layout", GX_CTF_Z16L, 4, 4, 0},
      {"a palette format has no layout", GX_TF_C8, 8, 4, 0},
      {"width 0", GX_TF_RGBA8, 0, 4, 0},
      {"height 0", GX_TF_I4, 8, 0, 0},
      {"the largest I4 copy fits 64 bits", GX_TF_I4, 0xFFFFFFFFu, 0xFFFFFFFFu, uint64_t{1} << 63},
      {"the largest RGBA8 copy saturates", GX_TF_RGBA8, 0xFFFFFFFFu, 0xFFFFFFFFu, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded_size(c.format, c.width, c.height), c.bytes) << c.name;
  }
  // A zero side gives 0 for supported and unsupported formats alike.
  for (uint32_t value = 0; value < 45; ++value) {
    EXPECT_EQ(encoded_size(static_cast<GXTexFmt>(value), 0, 4), 0u) << "format " << value;
  }
  EXPECT_EQ(encoded_size(GX_TF_I4, 10, 1), 64u) << "a single row of blocks";
}

TEST(EfbEncode, RefusedCallsWriteNothing) {
  const Image source = noise(4, 4, 1);
  // The defaults describe a call that is valid in all respects: one 4 x 4 RGBA8 block of 64 bytes
  // from a packed 4 x 4 source. Each case spoils one thing, so the refusal has a single cause.
  struct Call {
    const char* name;
    GXTexFmt format = GX_TF_RGBA8;
    uint32_t width = 4;
    uint32_t height = 4;
    bool nullDest = false;
    bool nullSource = false;
    uint64_t destSize = 64;
    uint32_t sourceWidth = 4;
    uint32_t sourceHeight = 4;
    uint32_t stride = 16;
    uint8_t order = 0;
  };
  const auto call = [](const char* name) {
    Call c;
    c.name = name;
    return c;
  };
  std::vector<Call> calls;
  calls.push_back(call("the stride is one byte short of a row"));
  calls.back().stride = 4 * 4 - 1;
  calls.push_back(call("a source width whose row does not fit 32 bits"));
  // A row of 0x40000000 texels takes 2^32 bytes. Computed in 32 bits that is 0, which any stride
  // would cover, while the true length exceeds even the largest stride, set below.
  calls.back().sourceWidth = 0x40000000u;
  calls.back().stride = 0xFFFFFFFFu;
  calls.push_back(call("the destination is one byte short"));
  calls.back().destSize = 63;
  calls.push_back(call("no destination"));
  calls.back().nullDest = true;
  calls.push_back(call("no source"));
  calls.back().nullSource = true;
  calls.push_back(call("source width 0"));
  calls.back().sourceWidth = 0;
  calls.push_back(call("source height 0"));
  calls.back().sourceHeight = 0;
  calls.push_back(call("copy width 0"));
  calls.back().width = 0;
  calls.push_back(call("copy height 0"));
  calls.back().height = 0;
  calls.push_back(call("Z8"));
  calls.back().format = GX_TF_Z8;
  calls.push_back(call("YUVA8"));
  calls.back().format = GX_CTF_YUVA8;
  calls.push_back(call("CMPR"));
  calls.back().format = GX_TF_CMPR;
  calls.push_back(call("Z8M"));
  calls.back().format = GX_CTF_Z8M;
  calls.push_back(call("a value past the table"));
  calls.back().format = static_cast<GXTexFmt>(45);
  calls.push_back(call("an unknown pixel order"));
  calls.back().order = 2;
  for (const Call& c : calls) {
    // Twice the size that the call declares, so a write by mistake, even one past destSize, lands
    // in memory that the check below can see.
    std::vector<uint8_t> dest(128, 0xAB);
    // The source buffer really holds 4 x 4 texels, whatever the case claims, so a refusal has to
    // come before any texel is read.
    const bool written = encode(c.nullDest ? nullptr : dest.data(), c.destSize, c.format, c.width, c.height,
                                c.nullSource ? nullptr : source.bytes.data(), c.sourceWidth, c.sourceHeight,
                                c.stride, static_cast<HostPixelOrder>(c.order));
    EXPECT_FALSE(written) << c.name;
    EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return b == 0xAB; })) << c.name;
  }
}

TEST(EfbEncode, WritesExactlyTheEncodedSize) {
  // 3 x 3 in I8 takes one 8 x 4 block of 32 bytes. The destination has 40, and the last 8 must
  // keep their filler.
  const Image source = noise(3, 3, 2);
  std::vector<uint8_t> dest(40, 0xAB);
  ASSERT_TRUE(encode(dest.data(), dest.size(), GX_TF_I8, 3, 3, source.bytes.data(), 3, 3, 12,
                     HostPixelOrder::RGBA));
  EXPECT_TRUE(std::all_of(dest.begin() + 32, dest.end(), [](uint8_t b) { return b == 0xAB; }));
}

TEST(EfbEncode, AHalfSizeCopySamplesTexelCentresAndRepeatsThePartialBlock) {
  Image source{4, 4, {}};
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Every texel different in every channel.
      source.bytes.insert(source.bytes.end(), {static_cast<uint8_t>(0x10 * x + y), static_cast<uint8_t>(0x40 + x),
                                               static_cast<uint8_t>(0x80 + y), static_cast<uint8_t>(0xC0 + 4 * y + x)});
    }
  }
  // The 2 x 2 copy covers a quarter of the 4 x 4 block; the rest of the block repeats the copy's
  // last column and row.
  const std::vector<uint8_t> out = encode_image(GX_TF_RGBA8, 2, 2, source);
  ASSERT_EQ(out.size(), 64u);
  for (uint32_t by = 0; by < 4; ++by) {
    for (uint32_t bx = 0; bx < 4; ++bx) {
      // Copy texel (min(bx, 1), min(by, 1)) reads source (1, 1), (3, 1), (1, 3) or (3, 3).
      const Texel t = source.at(2 * std::min(bx, 1u) + 1, 2 * std::min(by, 1u) + 1);
      // Index of the texel's byte pair within a plane, with four pairs to a row. For bx = 1, by =
      // 2 it is (8 + 1) * 2 = 18, so alpha and red are at 18 and 19, green and blue at 50 and 51.
      const size_t i = (by * 4 + bx) * 2;
      EXPECT_EQ(out[i], t[3]) << bx << "," << by;
      EXPECT_EQ(out[i + 1], t[0]) << bx << "," << by;
      EXPECT_EQ(out[32 + i], t[1]) << bx << "," << by;
      EXPECT_EQ(out[32 + i + 1], t[2]) << bx << "," << by;
    }
  }
}

TEST(EfbEncode, AStretchedCopyMapsTexelCentres) {
  // 3 texels over 7: the centre of copy texel x lies over source texel
  // floor((2x + 1) * 3 / 14).
  Image source{3, 1, {}};
  // Only red differs between the texels, since I8 stores red alone.
  for (uint8_t x = 0; x < 3; ++x) {
    source.bytes.insert(source.bytes.end(), {static_cast<uint8_t>(10 * (x + 1)), 0, 0, 0});
  }
  const std::vector<uint8_t> out = encode_image(GX_TF_I8, 7, 1, source);
  // The first row of the 8 x 4 block: seven copy texels and one byte of padding.
  const std::vector<uint8_t> row(out.begin(), out.begin() + 8);
  // For x = 0 to 6 the rule gives source texels 0, 0, 1, 1, 1, 2, 2. The eighth byte repeats the
  // last texel.
  EXPECT_EQ(row, (std::vector<uint8_t>{10, 10, 20, 20, 20, 30, 30, 30}));
}

TEST(EfbEncode, EachFormatPacksItsChannels) {
  // One texel R 0x12, G 0x34, B 0x56, A 0x78 fills the whole block.
  struct Case {
    const char* name;
    GXTexFmt format;
    std::vector<uint8_t> unit;  // repeated over the block, or over each plane
    bool twoPlanes = false;
  };
  // The name does not pick the channel: G8 and B8 store red, and RG8 and GB8 store alpha then red,
  // so the source must already hold the wanted values there. Two-byte units are big-endian: RGB565
  // is 2 << 11 | 13 << 5 | 10 = 0x11AA, and RGB5A3 is 3, 1, 3, 5 in a row, 0x3135.
  const Case cases[] = {
      {"I4: red's high nibble twice", GX_TF_I4, {0x11}},
      {"R4", GX_CTF_R4, {0x11}},
      {"I8: red", GX_TF_I8, {0x12}},
      {"A8: red (the pass put alpha there)", GX_CTF_A8, {0x12}},
      {"R8", GX_CTF_R8, {0x12}},
      {"G8", GX_CTF_G8, {0x12}},
      {"B8", GX_CTF_B8, {0x12}},
      {"IA4: alpha's high nibble, then red's", GX_TF_IA4, {0x71}},
      {"RA4", GX_CTF_RA4, {0x71}},
      {"IA8: alpha, red", GX_TF_IA8, {0x78, 0x12}},
      {"Z16", GX_TF_Z16, {0x78, 0x12}},
      {"RA8", GX_CTF_RA8, {0x78, 0x12}},
      {"RG8", GX_CTF_RG8, {0x78, 0x12}},
      {"GB8", GX_CTF_GB8, {0x78, 0x12}},
      {"RGB565: 2, 13, 10", GX_TF_RGB565, {0x11, 0xAA}},
      {"RGB5A3 below 0xE0: 3, 1, 3, 5", GX_TF_RGB5A3, {0x31, 0x35}},
      {"RGBA8: (A, R) then (G, B)", GX_TF_RGBA8, {0x78, 0x12, 0x34, 0x56}, true},
      {"Z24X8", GX_TF_Z24X8, {0x78, 0x12, 0x34, 0x56}, true},
  };
  // A 1 x 1 source makes the whole block padding of the same texel, so one short unit describes
  // all of its bytes.
  const Image source = filled(1, 1, {0x12, 0x34, 0x56, 0x78});
  for (const Case& c : cases) {
    const std::vector<uint8_t> out = encode_image(c.format, 1, 1, source);
    std::vector<uint8_t> expected;
    // The planes follow each other: sixteen pairs of (A, R) fill the first 32 bytes, sixteen of
    // (G, B) the next 32.
    if (c.twoPlanes) {
      for (int i = 0; i < 16; ++i) {
        expected.insert(expected.end(), {c.unit[0], c.unit[1]});
      }
      for (int i = 0; i < 16; ++i) {
        expected.insert(expected.end(), {c.unit[2], c.unit[3]});
      }
    } else {
      // 32 bytes is one block of the single-plane formats, and units of one or two bytes fill it
      // exactly.
      while (expected.size() < 32) {
        expected.insert(expected.end(), c.unit.begin(), c.unit.end());
      }
    }
    EXPECT_EQ(out, expected) << c.name;
  }
}

TEST(EfbEncode, PackingEdgeCases) {
  struct Case {
    const char* name;
    GXTexFmt format;
    Image source;
    HostPixelOrder order;
    std::vector<uint8_t> first;  // the encoding's first bytes
  };
  // Chosen to tell truncation from rounding: 0x1F keeps its high nibble 1, where rounding would
  // give 2. The first texel goes into the high nibble, hence 0x1E.
  Image redPair{2, 1, {0x1F, 0, 0, 0, 0xE0, 0, 0, 0}};
  // From alpha 0xE0 up, RGB5A3 drops alpha, sets bit 15 and keeps 5 bits a channel. (0x12, 0x34,
  // 0x56) becomes 2, 6, 10, so 0x8000 | 2 << 10 | 6 << 5 | 10 = 0x88CA. With BGRA the first byte
  // is blue, so the same texel below 0xE0 packs as 3, 5, 3, 1 = 0x3531.
  const Case cases[] = {
      {"RGB5A3 of alpha 0x78", GX_TF_RGB5A3, filled(1, 1, {0x12, 0x34, 0x56, 0x78}), HostPixelOrder::RGBA,
       {0x31, 0x35}},
      {"RGB5A3 of alpha 0xF0 sets bit 15", GX_TF_RGB5A3, filled(1, 1, {0x12, 0x34, 0x56, 0xF0}),
       HostPixelOrder::RGBA, {0x88, 0xCA}},
      {"RGB5A3 at exactly 0xE0 is opaque", GX_TF_RGB5A3, filled(1, 1, {0xFF, 0xFF, 0xFF, 0xE0}),
       HostPixelOrder::RGBA, {0xFF, 0xFF}},
      {"BGRA swaps red and blue", GX_TF_RGB5A3, filled(1, 1, {0x12, 0x34, 0x56, 0x78}), HostPixelOrder::BGRA,
       {0x35, 0x31}},
      {"BGRA reaches the one-byte formats", GX_TF_I8, filled(1, 1, {0x12, 0x34, 0x56, 0x78}),
       HostPixelOrder::BGRA, {0x56}},
      {"RGB565 of (0xFF, 0x80, 0x00)", GX_TF_RGB565, filled(1, 1, {0xFF, 0x80, 0x00, 0x00}), HostPixelOrder::RGBA,
       {0xFC, 0x00}},
      {"I4 of red 0x1F, 0xE0", GX_TF_I4, redPair, HostPixelOrder::RGBA, {0x1E}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> out = encode_image(c.format, c.source.width, 1, c.source, c.order);
    // Stops before the range below could run past the end of a shorter encoding.
    ASSERT_GE(out.size(), c.first.size()) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.first.size())),
              c.first)
        << c.name;
  }
}

// What a decoded texel of the format gives back for a source texel: each
// channel cut to the format's bits and widened again by repeating them.
uint8_t widen(uint8_t value, int bits) {
  const uint32_t kept = value >> (8 - bits);
  uint32_t out = 0;
  // Lays copies of the kept bits side by side from the top and cuts the last one short. For 0x78
  // at 3 bits, kept is 3 and the shifts are 5, 2 and -1: 0x60 | 0x0C | 0x01 = 0x6D.
  for (int shift = 8 - bits; shift > -bits; shift -= bits) {
    out |= shift >= 0 ? kept << shift : kept >> -shift;
  }
  return static_cast<uint8_t>(out);
}

// The test's own model of a round trip, written apart from the encoder and decoder. A format
// without a case is taken as lossless, so a new lossy format in the test's list needs a case here.
Texel quantised(GXTexFmt format, const Texel& t) {
  const uint8_t r = t[0];
  switch (format) {
    case GX_TF_I4:
      // I4 decodes its one value into all four channels, alpha included; I8 does the same with its
      // full byte.
      return {widen(r, 4), widen(r, 4), widen(r, 4), widen(r, 4)};
    case GX_TF_I8:
      return {r, r, r, r};
    case GX_TF_IA4:
      return {widen(r, 4), widen(r, 4), widen(r, 4), widen(t[3], 4)};
    case GX_TF_IA8:
      return {r, r, r, t[3]};
    case GX_TF_RGB565:
      return {widen(r, 5), widen(t[1], 6), widen(t[2], 5), 255};
    case GX_TF_RGB5A3:
      // The same threshold as the encoder's: opaque texels keep 5 bits a channel and read back
      // with alpha 255, the others keep 4 bits and 3 of alpha.
      if (t[3] >= 0xE0) {
        return {widen(r, 5), widen(t[1], 5), widen(t[2], 5), 255};
      }
      return {widen(r, 4), widen(t[1], 4), widen(t[2], 4), widen(t[3], 3)};
    default:
      return t;
  }
}

TEST(EfbEncode, DecodingAnEncodingGivesTheSourceQuantisedByTheFormat) {
  const GXTexFmt formats[] = {GX_TF_I4, GX_TF_I8, GX_TF_IA4, GX_TF_IA8, GX_TF_RGB565, GX_TF_RGB5A3, GX_TF_RGBA8};
  // None of the sizes is a whole number of blocks in both directions, so partial blocks are part
  // of each round trip, from a single texel up to several blocks each way.
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {5, 3}, {13, 7}, {9, 11}};
  uint32_t seed = 0;
  for (const GXTexFmt format : formats) {
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(testing::Message() << "format " << format << " " << width << "x" << height);
      Image source = noise(width, height, ++seed);
      // Half the texels opaque enough for RGB5A3's other form.
      for (size_t i = 3; i < source.bytes.size(); i += 8) {
        // Setting the top three bits puts alpha at 0xE0 or above. The step of 8 bytes reaches
        // every second texel and leaves the others as noise.
        source.bytes[i] |= 0xE0;
      }
      const std::vector<uint8_t> encoded = encode_image(format, width, height, source);
      const easel::gfx::ConvertedTexture decoded = easel::gfx::convert_texture(format, width, height, 1, encoded);
      ASSERT_EQ(decoded.data.size(), size_t{width} * height * 4);
      // Counted and reported once per image, so that a broken format does not print a failure for
      // each texel.
      size_t mismatches = 0;
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          const Texel expected = quantised(format, source.at(x, y));
          const uint8_t* got = decoded.data.data() + (size_t{y} * width + x) * 4;
          mismatches += !std::equal(expected.begin(), expected.end(), got);
        }
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
}

// The fuzz target's seeds: small calls that encode.
using Seeds = std::map<std::string, std::vector<uint8_t>>;

// Writes the fuzz target's input: one byte of format, one of order, five 16-bit fields, a 32-bit
// destination size, then the texel bytes. The order must match what efb_encode_fuzz::parse_input
// reads; EverySeedEncodes fails if the two drift apart far enough for a seed to be refused.
std::vector<uint8_t> fuzz_input(GXTexFmt format, uint8_t order, uint16_t width, uint16_t height,
                                uint16_t sourceWidth, uint16_t sourceHeight, uint16_t stride, uint32_t destSize,
                                size_t texelBytes) {
  std::vector<uint8_t> input = {static_cast<uint8_t>(format), order};
  for (const uint32_t value : {uint32_t{width}, uint32_t{height}, uint32_t{sourceWidth}, uint32_t{sourceHeight},
                               uint32_t{stride}}) {
    // Low byte first, as for the destination size below.
    input.push_back(static_cast<uint8_t>(value));
    input.push_back(static_cast<uint8_t>(value >> 8));
  }
  for (int shift = 0; shift < 32; shift += 8) {
    input.push_back(static_cast<uint8_t>(destSize >> shift));
  }
  for (size_t i = 0; i < texelBytes; ++i) {
    // A fixed pattern, so the corpus comes out identical on each run; as 37 is odd, it goes
    // through all 256 byte values before repeating.
    input.push_back(static_cast<uint8_t>(i * 37 + 11));
  }
  return input;
}

Seeds encode_seeds() {
  // The keys become file names in the corpus folder. The last numbers of a row must agree: the
  // padded RGB5A3 seed has rows of 24 bytes where 5 x 4 = 20 would do, so 3 rows take 72. The RG8
  // seed needs 3 blocks, 96 bytes, and offers 100.
  return {
      {"i4_10x10_same_size", fuzz_input(GX_TF_I4, 0, 10, 10, 10, 10, 40, 128, 400)},
      {"rgba8_2x2_from_4x4", fuzz_input(GX_TF_RGBA8, 0, 2, 2, 4, 4, 16, 64, 64)},
      {"rgb5a3_5x3_bgra_padded_stride", fuzz_input(GX_TF_RGB5A3, 1, 5, 3, 5, 3, 24, 64, 72)},
      {"ia8_7x5_stretched", fuzz_input(GX_TF_IA8, 0, 7, 5, 3, 2, 12, 128, 24)},
      {"z24x8_4x4", fuzz_input(GX_TF_Z24X8, 0, 4, 4, 4, 4, 16, 64, 64)},
      {"rg8_9x3_spare_destination", fuzz_input(GX_CTF_RG8, 1, 9, 3, 9, 3, 36, 100, 108)},
  };
}

// A file that cannot be opened reads as empty, so a missing seed shows up below as a difference.
std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(EfbEncodeFuzzSeeds, EverySeedEncodes) {
  for (const auto& [name, bytes] : encode_seeds()) {
    const std::optional<efb_encode_fuzz::Input> in = efb_encode_fuzz::parse_input(bytes.data(), bytes.size());
    ASSERT_TRUE(in) << name;
    // Sized by the stride and not by the width, since a padded row takes more bytes than its
    // texels.
    std::vector<uint8_t> source(size_t{in->sourceStride} * in->sourceHeight);
    for (size_t i = 0; i < source.size(); ++i) {
      // The input's texel bytes repeat until the source is full, so a short input still backs each
      // row the encoder reads.
      source[i] = in->texels[i % in->texelCount];
    }
    // Exactly the size the seed declares, so a write beyond it would leave the allocation.
    std::vector<uint8_t> dest(in->destSize);
    EXPECT_TRUE(encode(dest.data(), dest.size(), in->format, in->width, in->height, source.data(), in->sourceWidth,
                       in->sourceHeight, in->sourceStride, in->order))
        << name;
  }
}

TEST(EfbEncodeFuzzSeeds, CorpusIsWhatIsBuiltHere) {
  const fs::path folder = fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / "efb_encode";
  const Seeds seeds = encode_seeds();
  const char* write = std::getenv("FERROWICK_WRITE_FUZZ_SEEDS");
  if (write != nullptr && std::string(write) == "1") {
    // The old folder goes first, so seeds that were renamed or dropped do not stay behind and fail
    // the name comparison.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
      std::ofstream(folder / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A refreshing run compares nothing; the corpus is checked only by a run without the variable.
    return;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, while the map already yields its names sorted.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : seeds) {
    expected.push_back(name);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both byte lists.
    EXPECT_TRUE(read_bytes(folder / name) == bytes) << name << " differs from what is built here";
  }
  // Catches extra files in the folder, which the loop over the built seeds would not notice.
  EXPECT_EQ(names, expected);
}

}  // namespace
