// GX texture data to host texels on the CPU: texel rules, tile walks, mip
// chains, palettes, the arbitrary-mip check, and what short or impossible
// input gives.
#include "easel/config.h"
#include "easel/gfx/texture_convert.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using easel::ArrayRef;
using easel_test::LogCapture;

using Texel = std::array<uint8_t, 4>;

class TextureConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = easel::g_config;
    easel::g_config.logCallback = &LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
    LogCapture::clear();
  }
  void TearDown() override { easel::g_config = saved_; }

  static std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& line : LogCapture::lines()) {
      EXPECT_EQ(line.module, "easel::gfx");
      EXPECT_EQ(line.level, EASEL_LOG_WARNING);
      out.push_back(line.message);
    }
    return out;
  }

  EaselInitConfig saved_{};
};

Texel texel_at(const ConvertedTexture& image, uint64_t index) {
  const uint8_t* at = image.data.data() + index * 4;
  return {at[0], at[1], at[2], at[3]};
}

int16_t index_at(const ConvertedTexture& image, uint64_t index) {
  const uint8_t* at = image.data.data() + index * 2;
  return static_cast<int16_t>(at[0] | at[1] << 8);
}

bool is_empty_result(const ConvertedTexture& image) {
  return image.format == WGPUTextureFormat_Undefined && image.width == 0 && image.height == 0 &&
         image.mipCount == 1 && image.data.empty() && image.data.owned() && !image.hasArbitraryMips;
}

std::vector<uint8_t> bytes_with_prefix(size_t size, std::vector<uint8_t> prefix) {
  prefix.resize(size, 0);
  return prefix;
}

struct DecodeCase {
  const char* name;
  GXTexFmt format;
  uint32_t width;
  size_t required;  // bytes of the one level
  std::vector<uint8_t> prefix;
  // The first texels in row order: RGBA, or for indices {index, 0, 0, 0}.
  std::vector<Texel> expected;
};

TEST_F(TextureConvert, EachFormatDecodesItsTexelRuleAndNeedsWholeTiles) {
  // Texels 0 and 1 of an RGBA8 tile: (A, R) at bytes 0-3, (G, B) at 32-35.
  std::vector<uint8_t> rgba8(36);
  for (const auto& [at, value] : {std::pair{0, 0x11}, {1, 0x22}, {2, 0x55}, {3, 0x66}, {32, 0x33}, {33, 0x44},
                                 {34, 0x77}, {35, 0x88}}) {
    rgba8[at] = static_cast<uint8_t>(value);
  }
  const std::vector<DecodeCase> cases = {
      {"I4: high nibble first, times 17 in every channel", GX_TF_I4, 2, 32, {0xA3},
       {{170, 170, 170, 170}, {51, 51, 51, 51}}},
      {"I8: the byte in every channel", GX_TF_I8, 1, 32, {0x5C}, {{0x5C, 0x5C, 0x5C, 0x5C}}},
      {"Z8 reads as I8", GX_TF_Z8, 1, 32, {0x5C}, {{0x5C, 0x5C, 0x5C, 0x5C}}},
      {"IA4: low nibble intensity, high nibble alpha", GX_TF_IA4, 1, 32, {0x3C}, {{204, 204, 204, 51}}},
      {"IA8: first byte alpha, second intensity", GX_TF_IA8, 1, 32, {0x40, 0x90}, {{0x90, 0x90, 0x90, 0x40}}},
      {"Z16 reads as IA8: the high byte is alpha", GX_TF_Z16, 1, 32, {0x40, 0x90}, {{0x90, 0x90, 0x90, 0x40}}},
      {"RGB565: fields widened by their top bits, opaque", GX_TF_RGB565, 1, 32, {0x84, 0x10}, {{132, 130, 132, 255}}},
      {"RGB5A3 0x7FFF: four-bit fields and alpha 7 give all 255", GX_TF_RGB5A3, 1, 32, {0x7F, 0xFF},
       {{255, 255, 255, 255}}},
      {"RGB5A3 0x0FFF: alpha field 0 is transparent", GX_TF_RGB5A3, 1, 32, {0x0F, 0xFF}, {{255, 255, 255, 0}}},
      {"RGB5A3 0x8000: top bit set is opaque black", GX_TF_RGB5A3, 1, 32, {0x80, 0x00}, {{0, 0, 0, 255}}},
      {"RGB5A3 0x3A5C: alpha 3 is 109", GX_TF_RGB5A3, 1, 32, {0x3A, 0x5C}, {{170, 85, 204, 109}}},
      {"RGBA8: (A, R) pairs, then (G, B) pairs 32 bytes on", GX_TF_RGBA8, 2, 64, rgba8,
       {{0x22, 0x33, 0x44, 0x11}, {0x66, 0x77, 0x88, 0x55}}},
      {"Z24X8 reads as RGBA8", GX_TF_Z24X8, 2, 64, rgba8, {{0x22, 0x33, 0x44, 0x11}, {0x66, 0x77, 0x88, 0x55}}},
      {"C4: 4-bit indices, high nibble first", GX_TF_C4, 2, 32, {0xA3}, {{10, 0, 0, 0}, {3, 0, 0, 0}}},
      {"C8: 8-bit indices", GX_TF_C8, 1, 32, {0xC8}, {{200, 0, 0, 0}}},
      {"C14X2 0xC005: the low 14 bits give index 5", GX_TF_C14X2, 1, 32, {0xC0, 0x05}, {{5, 0, 0, 0}}},
      {"R8_PC: one plain byte per texel", GX_TF_R8_PC, 2, 2, {0x7E, 0x01}, {{0x7E, 0x7E, 0x7E, 0x7E}, {1, 1, 1, 1}}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = bytes_with_prefix(c.required, c.prefix);
    LogCapture::clear();
    const ConvertedTexture image = convert_texture(c.format, c.width, 1, 1, data);
    EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
    const bool indices = c.format == GX_TF_C4 || c.format == GX_TF_C8 || c.format == GX_TF_C14X2;
    EXPECT_EQ(image.format, indices ? WGPUTextureFormat_R16Sint : WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.mipCount, 1u);
    ASSERT_EQ(image.data.size(), c.width * (indices ? 2u : 4u));
    EXPECT_EQ(image.data.capacity(), image.data.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      if (indices) {
        EXPECT_EQ(index_at(image, i), c.expected[i][0]) << "texel " << i;
      } else {
        EXPECT_EQ(texel_at(image, i), c.expected[i]) << "texel " << i;
      }
    }

    // One byte short of the whole tile: the size warning and nothing else.
    LogCapture::clear();
    const ConvertedTexture shortImage = convert_texture(c.format, c.width, 1, 1, ArrayRef<uint8_t>(data.data(), c.required - 1));
    EXPECT_TRUE(is_empty_result(shortImage));
    EXPECT_EQ(warnings(), std::vector<std::string>{"convert_texture: invalid data size " + std::to_string(c.required - 1) +
                                                   " for " + std::to_string(c.width) +
                                                   "x1 texture with 1 mip levels (expected at least " +
                                                   std::to_string(c.required) + " bytes)"});
  }
}

TEST_F(TextureConvert, EdgeTilesAreReadWholeAndTheirOutsideTexelsSkipped) {
  // 10 x 6 RGB565: 3 x 2 tiles of 4 x 4 texels. Everything is white but the
  // texels outside the image (red) and texel (9, 5), the last one inside
  // (blue), which lies in the bottom-right tile at (1, 1).
  std::vector<uint8_t> data(192);
  for (uint32_t tile = 0; tile < 6; ++tile) {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t x = tile % 3 * 4 + i % 4;
      const uint32_t y = tile / 3 * 4 + i / 4;
      uint16_t value = x >= 10 || y >= 6 ? 0xF800 : 0xFFFF;
      if (x == 9 && y == 5) {
        value = 0x001F;
      }
      data[tile * 32 + i * 2] = static_cast<uint8_t>(value >> 8);
      data[tile * 32 + i * 2 + 1] = static_cast<uint8_t>(value);
    }
  }
  const ConvertedTexture image = convert_texture(GX_TF_RGB565, 10, 6, 1, data);
  ASSERT_EQ(image.data.size(), 10u * 6u * 4u);
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      const Texel expected = x == 9 && y == 5 ? Texel{0, 0, 255, 255} : Texel{255, 255, 255, 255};
      EXPECT_EQ(texel_at(image, y * 10 + x), expected) << x << "," << y;
    }
  }
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
  EXPECT_TRUE(is_empty_result(convert_texture(GX_TF_RGB565, 10, 6, 1, ArrayRef<uint8_t>(data.data(), 191))));
}

TEST_F(TextureConvert, Rgba8TilesDecodeAlikeWholeAndCutAtTheEdge) {
  // Byte k of the tile holds k: texel i has A = 2i, R = 2i + 1, G = 32 + 2i,
  // B = 33 + 2i. A 4 x 4 image is one whole tile, a 3 x 3 one cuts it.
  std::vector<uint8_t> tile(64);
  for (size_t k = 0; k < tile.size(); ++k) {
    tile[k] = static_cast<uint8_t>(k);
  }
  const ConvertedTexture whole = convert_texture(GX_TF_RGBA8, 4, 4, 1, tile);
  const ConvertedTexture cut = convert_texture(GX_TF_RGBA8, 3, 3, 1, tile);
  ASSERT_EQ(whole.data.size(), 64u);
  ASSERT_EQ(cut.data.size(), 36u);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const auto i = static_cast<uint8_t>(y * 4 + x);
      const Texel expected{static_cast<uint8_t>(2 * i + 1), static_cast<uint8_t>(32 + 2 * i),
                           static_cast<uint8_t>(33 + 2 * i), static_cast<uint8_t>(2 * i)};
      EXPECT_EQ(texel_at(whole, i), expected) << x << "," << y;
      if (x < 3 && y < 3) {
        EXPECT_EQ(texel_at(cut, y * 3 + x), expected) << x << "," << y;
      }
    }
  }
}

// One CMPR sub-block: two RGB565 end colours and four index rows.
std::array<uint8_t, 8> sub_block(uint16_t color0, uint16_t color1, uint8_t rows) {
  return {static_cast<uint8_t>(color0 >> 8), static_cast<uint8_t>(color0), static_cast<uint8_t>(color1 >> 8),
          static_cast<uint8_t>(color1), rows, rows, rows, rows};
}

TEST_F(TextureConvert, CompressedBlocksFollowTheirTwoPaletteRules) {
  // Indices 0, 1, 2, 3 from left to right in every row.
  constexpr uint8_t kRow = 0b00011011;
  std::vector<uint8_t> data(32);
  const auto opaque = sub_block(0xFFFF, 0x0000, kRow);
  std::copy(opaque.begin(), opaque.end(), data.begin());
  const ConvertedTexture four = convert_texture(GX_TF_CMPR, 4, 1, 1, data);
  ASSERT_EQ(four.data.size(), 16u);
  EXPECT_EQ(texel_at(four, 0), (Texel{255, 255, 255, 255}));
  EXPECT_EQ(texel_at(four, 1), (Texel{0, 0, 0, 255}));
  EXPECT_EQ(texel_at(four, 2), (Texel{159, 159, 159, 255}));
  EXPECT_EQ(texel_at(four, 3), (Texel{95, 95, 95, 255}));

  // Equal end colours: entry 2 is their mean, entry 3 the same but clear.
  const auto three = sub_block(0x8410, 0x8410, kRow);
  std::copy(three.begin(), three.end(), data.begin());
  const ConvertedTexture transparent = convert_texture(GX_TF_CMPR, 4, 1, 1, data);
  EXPECT_EQ(texel_at(transparent, 2), (Texel{132, 130, 132, 255}));
  EXPECT_EQ(texel_at(transparent, 3), (Texel{132, 130, 132, 0}));
}

TEST_F(TextureConvert, CompressedSubBlocksFillTheirQuadrantsOfTheTile) {
  // 6 x 6: the right and bottom sub-blocks are cut to two columns and rows.
  const uint16_t colors[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  std::vector<uint8_t> data(32);
  for (int sub = 0; sub < 4; ++sub) {
    const auto block = sub_block(colors[sub], colors[sub], 0);  // index 0 everywhere
    std::copy(block.begin(), block.end(), data.begin() + sub * 8);
  }
  const ConvertedTexture image = convert_texture(GX_TF_CMPR, 6, 6, 1, data);
  ASSERT_EQ(image.data.size(), 6u * 6u * 4u);
  const Texel expected[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(texel_at(image, y * 6 + x), expected[(y >= 4) * 2 + (x >= 4)]) << x << "," << y;
    }
  }
}

TEST_F(TextureConvert, MipLevelsFollowEachOthersLastTileAndAreClampedToTheChain) {
  // I8 16 x 4 asked for 8 levels gets 5: 16x4 (two tiles), 8x2, 4x1, 2x1,
  // 1x1 (one tile each); level k's tiles hold the value 10 * (k + 1).
  const uint32_t tiles[5] = {2, 1, 1, 1, 1};
  std::vector<uint8_t> data;
  for (uint32_t level = 0; level < 5; ++level) {
    data.insert(data.end(), tiles[level] * 32, static_cast<uint8_t>(10 * (level + 1)));
  }
  const ConvertedTexture image = convert_texture(GX_TF_I8, 16, 4, 8, data);
  EXPECT_EQ(warnings(), std::vector<std::string>{"convert_texture: clamping mip count 8 to 5 for 16x4 texture"});
  EXPECT_EQ(image.mipCount, 5u);
  const uint32_t texels[5] = {64, 16, 4, 2, 1};
  ASSERT_EQ(image.data.size(), (64u + 16u + 4u + 2u + 1u) * 4u);
  uint64_t offset = 0;
  for (uint32_t level = 0; level < 5; ++level) {
    for (uint32_t i = 0; i < texels[level]; ++i) {
      ASSERT_EQ(texel_at(image, offset + i)[0], 10 * (level + 1)) << "level " << level << " texel " << i;
    }
    offset += texels[level];
  }
  // Constant levels are not a box chain of level 0 but close to one.
  EXPECT_FALSE(image.hasArbitraryMips);
  EXPECT_TRUE(is_empty_result(convert_texture(GX_TF_I8, 16, 4, 5, ArrayRef<uint8_t>(data.data(), 191))));
}

TEST_F(TextureConvert, BadSizesAndHostFormatsGiveTheEmptyResult) {
  std::vector<uint8_t> data(64);

  // A mip count of 0 is one level, with the warning.
  const ConvertedTexture one = convert_texture(GX_TF_R8_PC, 4, 4, 0, data);
  EXPECT_EQ(one.mipCount, 1u);
  EXPECT_EQ(one.data.size(), 64u);
  EXPECT_EQ(warnings(), std::vector<std::string>{"convert_texture: clamping mip count 0 to 1 for 4x4 texture"});

  LogCapture::clear();
  EXPECT_TRUE(is_empty_result(convert_texture(GX_TF_I8, 0, 4, 1, data)));
  EXPECT_EQ(warnings(), std::vector<std::string>{"convert_texture: invalid 0x4 texture with 1 mip levels"});

  // Sizes whose byte count does not fit 64 bits.
  LogCapture::clear();
  EXPECT_TRUE(is_empty_result(convert_texture(GX_TF_RGBA8_PC, 0xFFFFFFFF, 0xFFFFFFFF, 1, data)));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"convert_texture: invalid 4294967295x4294967295 texture with 1 mip levels"});

  // Host RGBA8 bytes are not converted; only their size is checked.
  LogCapture::clear();
  EXPECT_TRUE(is_empty_result(convert_texture(GX_TF_RGBA8_PC, 4, 4, 1, data)));
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
  EXPECT_TRUE(is_empty_result(convert_texture(GX_TF_RGBA8_PC, 4, 4, 2, data)));
  EXPECT_EQ(warnings(), std::vector<std::string>{"convert_texture: invalid data size 64 for 4x4 texture with 2 mip "
                                                 "levels (expected at least 80 bytes)"});

  // A length the caller does not give passes every check it can hold.
  LogCapture::clear();
  const ConvertedTexture unknown =
      convert_texture(GX_TF_I8, 8, 4, 1, ArrayRef<uint8_t>(data.data(), ArrayRef<uint8_t>::kUnknownLength));
  EXPECT_EQ(unknown.data.size(), 128u);
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
}

// 4 x 4 RGBA8 levels, each a solid grey value, then 2 x 2, then 1 x 1.
std::vector<uint8_t> solid_chain(std::initializer_list<uint8_t> values) {
  std::vector<uint8_t> rgba;
  uint32_t texels = 16;
  for (uint8_t value : values) {
    rgba.insert(rgba.end(), texels * 4, value);
    texels = std::max(1u, texels / 4);
  }
  return rgba;
}

TEST_F(TextureConvert, ArbitraryMipsAreLevelsFarFromTheBoxChainOfLevelZero) {
  // Level 0 in 2 x 2 blocks of 10, 20, 30 and 40: its box chain is exactly
  // those four values, then (10 + 20 + 30 + 40 + 2) / 4 = 25.
  std::vector<uint8_t> rgba(16 * 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      std::fill_n(rgba.begin() + (y * 4 + x) * 4, 4, static_cast<uint8_t>(10 * (1 + (y / 2) * 2 + x / 2)));
    }
  }
  for (uint8_t value : {10, 20, 30, 40}) {
    rgba.insert(rgba.end(), 4, value);
  }
  rgba.insert(rgba.end(), 4, 25);
  EXPECT_FALSE(arb_mip_check(4, 4, 3, rgba));

  // The error is a percentage of the byte range: 38 off is 14.8 per cent,
  // 39 off is 15.2, and an unrelated level 1 is far beyond.
  EXPECT_FALSE(arb_mip_check(4, 4, 2, solid_chain({100, 138})));
  EXPECT_TRUE(arb_mip_check(4, 4, 2, solid_chain({100, 139})));
  EXPECT_TRUE(arb_mip_check(4, 4, 2, solid_chain({0, 255})));
  // The mean over the levels: one far level among exact ones can pass.
  EXPECT_FALSE(arb_mip_check(4, 4, 3, solid_chain({100, 100, 125})));
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();

  EXPECT_FALSE(arb_mip_check(4, 4, 1, solid_chain({0})));
  EXPECT_FALSE(arb_mip_check(4, 4, 4, solid_chain({0, 255, 0})));
  EXPECT_FALSE(arb_mip_check(4, 4, 2, solid_chain({0})));
  EXPECT_EQ(warnings(), (std::vector<std::string>{"arb_mip_check: mip count 4 exceeds the 3 levels supported by 4x4",
                                                  "arb_mip_check: expected at least 80 bytes, got 64"}));
}

TEST_F(TextureConvert, PalettesBecomeOneRowOfRgba8) {
  // GX_TL_IA8, GX_TL_RGB565 and GX_TL_RGB5A3 entries.
  const std::vector<uint8_t> entries = {0x40, 0x90, 0x84, 0x10, 0x0F, 0xFF};
  const ConvertedTexture ia8 = convert_tlut(tlut_texture_format(GX_TL_IA8), 3, entries);
  EXPECT_EQ(ia8.format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(ia8.width, 3u);
  EXPECT_EQ(ia8.height, 1u);
  ASSERT_EQ(ia8.data.size(), 12u);
  EXPECT_EQ(texel_at(ia8, 0), (Texel{0x90, 0x90, 0x90, 0x40}));
  EXPECT_EQ(texel_at(convert_tlut(tlut_texture_format(GX_TL_RGB565), 3, entries), 1), (Texel{132, 130, 132, 255}));
  EXPECT_EQ(texel_at(convert_tlut(tlut_texture_format(GX_TL_RGB5A3), 3, entries), 2), (Texel{255, 255, 255, 0}));
  EXPECT_EQ(tlut_texture_format(GX_TL_IA8), GX_TF_IA8);
  EXPECT_EQ(tlut_texture_format(GX_TL_RGB565), GX_TF_RGB565);
  EXPECT_EQ(tlut_texture_format(GX_TL_RGB5A3), GX_TF_RGB5A3);
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();

  const std::vector<uint8_t> tooShort(511);
  EXPECT_TRUE(is_empty_result(convert_tlut(GX_TF_RGB5A3, 256, tooShort)));
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "convert_tlut: invalid data size 511 for 256 entries (expected at least 512 bytes)"});
}

// C8 8 x 4 indices (one tile, row order) for each level given, level 1
// being 4 x 2 in its own tile.
std::vector<uint8_t> c8_levels(const std::vector<std::vector<uint8_t>>& levels) {
  std::vector<uint8_t> data;
  for (const auto& level : levels) {
    std::vector<uint8_t> tile(32);
    const uint32_t width = level.size() == 32 ? 8 : 4;
    for (size_t i = 0; i < level.size(); ++i) {
      tile[(i / width) * 8 + i % width] = level[i];
    }
    data.insert(data.end(), tile.begin(), tile.end());
  }
  return data;
}

TEST_F(TextureConvert, PaletteExpansionLooksUpEachIndexAndZeroesThoseOutOfRange) {
  // 16 RGB565 entries: entry i has red i x 2 (5-bit).
  std::vector<uint8_t> palette(32);
  for (int i = 0; i < 16; ++i) {
    palette[i * 2] = static_cast<uint8_t>(i << 4);
  }
  std::vector<uint8_t> level0(32, 1);
  level0[1] = 15;
  level0[2] = 20;  // past the 16 entries
  const std::vector<uint8_t> data = c8_levels({level0});
  const ConvertedTexture image = convert_texture_palette(GX_TF_C8, 8, 4, 1, data, GX_TL_RGB565, 16, palette);
  EXPECT_EQ(image.format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(image.width, 8u);
  EXPECT_EQ(image.height, 4u);
  ASSERT_EQ(image.data.size(), 8u * 4u * 4u);
  EXPECT_EQ(texel_at(image, 0), (Texel{16, 0, 0, 255}));
  EXPECT_EQ(texel_at(image, 1), (Texel{247, 0, 0, 255}));  // red 30 of 31
  EXPECT_EQ(texel_at(image, 2), (Texel{0, 0, 0, 0}));
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();

  // Short indices or a short palette: their warning and the empty result.
  EXPECT_TRUE(is_empty_result(
      convert_texture_palette(GX_TF_C8, 8, 4, 1, ArrayRef<uint8_t>(data.data(), 31), GX_TL_RGB565, 16, palette)));
  EXPECT_TRUE(is_empty_result(
      convert_texture_palette(GX_TF_C8, 8, 4, 1, data, GX_TL_RGB565, 16, ArrayRef<uint8_t>(palette.data(), 31))));
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(TextureConvert, OnlyThePaletteExpansionChecksIndexedMipsForArbitraryLevels) {
  // Level 0 all index 0 (black), level 1 all index 1 (white).
  std::vector<uint8_t> palette = {0x00, 0x00, 0xFF, 0xFF};
  const std::vector<uint8_t> data = c8_levels({std::vector<uint8_t>(32, 0), std::vector<uint8_t>(8, 1)});
  const ConvertedTexture indices = convert_texture(GX_TF_C8, 8, 4, 2, data);
  EXPECT_EQ(indices.mipCount, 2u);
  EXPECT_EQ(indices.data.size(), (32u + 8u) * 2u);
  EXPECT_EQ(index_at(indices, 32), 1);
  EXPECT_FALSE(indices.hasArbitraryMips);
  const ConvertedTexture expanded = convert_texture_palette(GX_TF_C8, 8, 4, 2, data, GX_TL_RGB565, 2, palette);
  EXPECT_EQ(expanded.mipCount, 2u);
  EXPECT_TRUE(expanded.hasArbitraryMips);
}

TEST(TextureConvertDeathTest, FormatsWithoutARuleEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> data(64);
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        convert_texture(static_cast<GXTexFmt>(7), 4, 4, 1, data);
      },
      "level=4 module=easel::gfx message=RequiredTextureDataSize: unknown texture format 7");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        convert_tlut(GX_TF_I8, 4, data);
      },
      "message=convert_tlut: unsupported tlut format 1");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        tlut_texture_format(static_cast<GXTlutFmt>(3));
      },
      "message=tlut_texture_format: unsupported tlut format GXTlutFmt\\(3\\)");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        convert_texture_palette(GX_TF_C8, 8, 4, 1, data, static_cast<GXTlutFmt>(5), 2, data);
      },
      "message=tlut_texture_format: unsupported tlut format GXTlutFmt\\(5\\)");
}

}  // namespace
