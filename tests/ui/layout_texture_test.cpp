// GX texture decoding, TPL files in archives, material recolouring and the
// shared white texture.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "runtime/ui/layout_texture.h"
#include "tests/ui/layout_test_support.h"

namespace {

using namespace layout_fixtures;
using namespace GameLayout;
using Rgba8 = std::array<uint8_t, 4>;

// Rows are packed without padding at four bytes a pixel: in a 10-wide image (9, 3) starts at byte
// (3 * 10 + 9) * 4 = 156. Nothing checks the index, so callers first assert that the decode
// succeeded.
Rgba8 PixelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// One texel at the top-left of the first block, decoded from a block whose
// other bytes are zero.
struct TexelCase {
  const char* name;
  uint32_t format;
  Bytes firstBytes;
  // Not used for RGBA8, whose expected colour the test replaces.
  Rgba8 expected;
  uint32_t paletteFormat = kPaletteIA8;
  // Left empty, the decoder is given no palette at all rather than one of length zero.
  Bytes palette = {};
};

TEST(LayoutTexture, TexelsOfEveryFormat) {
  // Narrow channels widen by repeating their top bits. Six-bit green 33 in 0x0420 gives 33 << 2 |
  // 33 >> 4 = 0x86, and three-bit alpha 3 in 0x3123 gives 96 + 12 + 1 = 0x6D. Palette entries are
  // two bytes, so index 1 reads bytes 2 and 3, and C14X2 turns 0xC001 into index 1 by dropping the
  // top two bits.
  const TexelCase cases[] = {
      {"I4 high nibble first", kFormatI4, {0x3F}, {0x33, 0x33, 0x33, 0x33}},
      {"I8", kFormatI8, {0x7A}, {0x7A, 0x7A, 0x7A, 0x7A}},
      {"IA4 low nibble intensity, high alpha", kFormatIA4, {0x2C}, {0xCC, 0xCC, 0xCC, 0x22}},
      {"IA8 alpha first", kFormatIA8, {0x40, 0x90}, {0x90, 0x90, 0x90, 0x40}},
      {"RGB565", kFormatRGB565, {0xF8, 0x1F}, {255, 0, 255, 255}},
      {"RGB565 six-bit green", kFormatRGB565, {0x04, 0x20}, {0, 0x86, 0, 255}},
      {"RGB5A3 opaque black", kFormatRGB5A3, {0x80, 0x00}, {0, 0, 0, 255}},
      {"RGB5A3 three-bit alpha 7", kFormatRGB5A3, {0x70, 0x00}, {0, 0, 0, 255}},
      {"RGB5A3 alpha 0, white", kFormatRGB5A3, {0x0F, 0xFF}, {255, 255, 255, 0}},
      {"RGB5A3 alpha 3", kFormatRGB5A3, {0x31, 0x23}, {0x11, 0x22, 0x33, 0x6D}},
      {"RGBA8 AR then GB", kFormatRGBA8, {0x11, 0x22}, {0x22, 0, 0, 0x11}},
      {"C4 high nibble", kFormatC4, {0x10}, {0x50, 0x50, 0x50, 0x60}, kPaletteIA8, {0, 0, 0x60, 0x50}},
      {"C8 RGB565 palette", kFormatC8, {0x01}, {0, 0, 255, 255}, kPaletteRGB565, {0, 0, 0x00, 0x1F}},
      {"C8 RGB5A3 palette", kFormatC8, {0x00}, {255, 0, 0, 255}, kPaletteRGB5A3, {0xFC, 0x00}},
      {"C8 past the palette is transparent black", kFormatC8, {0x02}, {0, 0, 0, 0}, kPaletteRGB565, {0xFF, 0xFF}},
      {"C14X2 keeps the low 14 bits", kFormatC14X2, {0xC0, 0x01}, {0x20, 0x20, 0x20, 0x10}, kPaletteIA8,
       {0, 0, 0x10, 0x20}},
  };
  for (const TexelCase& c : cases) {
    // Even a 1 x 1 image needs a whole block: 64 bytes for RGBA8 and 32 for the other formats, so
    // one size serves every case.
    Bytes data(64, 0);
    std::copy(c.firstBytes.begin(), c.firstBytes.end(), data.begin());
    if (c.format == kFormatRGBA8) {
      // An RGBA8 block holds the alpha and red pairs of its 16 texels in the first 32 bytes and
      // the green and blue pairs in the next 32, so the first texel continues at byte 32.
      data[32] = 0x33;
      data[33] = 0x44;
    }
    std::vector<uint8_t> pixels;
    const std::optional<std::span<const uint8_t>> palette =
        c.palette.empty() ? std::nullopt : std::optional<std::span<const uint8_t>>(c.palette);
    // An assertion rather than an expectation, because PixelAt would read outside an empty result.
    ASSERT_TRUE(DecodeTexture(data, c.format, 1, 1, pixels, palette, c.paletteFormat)) << c.name;
    Rgba8 expected = c.expected;
    if (c.format == kFormatRGBA8) expected = {0x22, 0x33, 0x44, 0x11};
    EXPECT_EQ(PixelAt(pixels, 1, 0, 0), expected) << c.name;
  }
}

TEST(LayoutTexture, BlocksRunRowByRowAndTexelsOutsideTheImageAreSkipped) {
  // 10 x 5 I8: blocks of 8 x 4, two across and two down.
  Bytes data(4 * 32, 0);
  for (size_t block = 0; block < 4; ++block) {
    // Each byte names its block and its place there: the largest is 3 * 64 + 31 = 223, so nothing
    // wraps and no two texels share a value.
    for (size_t i = 0; i < 32; ++i) data[block * 32 + i] = static_cast<uint8_t>(block * 64 + i);
  }
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(DecodeTexture(data, kFormatI8, 10, 5, pixels));
  // The blocks cover 16 x 8 texels, but the output holds only the 10 x 5 of the image.
  ASSERT_EQ(pixels.size(), 10u * 5 * 4);
  EXPECT_EQ(PixelAt(pixels, 10, 7, 0)[0], 7);
  EXPECT_EQ(PixelAt(pixels, 10, 0, 1)[0], 8);
  EXPECT_EQ(PixelAt(pixels, 10, 8, 0)[0], 64) << "second block, top-right";
  // Texel (9, 3) is column 1, row 3 of the second block, and 3 * 8 + 1 = 25.
  EXPECT_EQ(PixelAt(pixels, 10, 9, 3)[0], 64 + 25);
  EXPECT_EQ(PixelAt(pixels, 10, 0, 4)[0], 128) << "third block, second row of blocks";
  EXPECT_EQ(PixelAt(pixels, 10, 9, 4)[0], 192 + 1);
}

TEST(LayoutTexture, CmprSubBlocksAndBothPalettes) {
  // A CMPR block is four 8-byte sub-blocks of 4 x 4 texels, in the order top-left, top-right,
  // bottom-left, bottom-right. Each has two RGB565 colours and then one index byte per row, with
  // the leftmost texel in the top two bits.
  Bytes data(32, 0);
  // Top-left: c0 > c1 (red over blue): four opaque colours, row 0 = 0, 1, 2, 3.
  Set16(data, 0, 0xF800);
  Set16(data, 2, 0x001F);
  data[4] = 0x1B;
  // Top-right: c0 = c1: the three-colour palette, index 3 transparent.
  Set16(data, 8, 0x07E0);
  Set16(data, 10, 0x07E0);
  data[12] = 0xE4;  // 3, 2, 1, 0
  // Bottom-left stays zero: colour 0 black everywhere (c0 = c1 = 0).
  // Bottom-right: first texel index 1.
  Set16(data, 24, 0xFFFF);
  Set16(data, 26, 0x0000);
  data[28] = 0x40;
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(DecodeTexture(data, kFormatCMPR, 8, 8, pixels));
  EXPECT_EQ(PixelAt(pixels, 8, 0, 0), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(pixels, 8, 1, 0), (Rgba8{0, 0, 255, 255}));
  // Index 2 is two thirds of the first colour and one third of the second: red 2 * 255 / 3 = 170
  // and blue 255 / 3 = 85. Index 3 swaps the weights.
  EXPECT_EQ(PixelAt(pixels, 8, 2, 0), (Rgba8{170, 0, 85, 255}));
  EXPECT_EQ(PixelAt(pixels, 8, 3, 0), (Rgba8{85, 0, 170, 255}));
  EXPECT_EQ(PixelAt(pixels, 8, 4, 0), (Rgba8{0, 0, 0, 0})) << "index 3 of the three-colour palette";
  EXPECT_EQ(PixelAt(pixels, 8, 5, 0), (Rgba8{0, 255, 0, 255})) << "index 2: the mean of equal colours";
  // Equal colours select the three-colour palette here too, but only index 3 is transparent in it,
  // so index 0 gives opaque black.
  EXPECT_EQ(PixelAt(pixels, 8, 0, 4), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(PixelAt(pixels, 8, 4, 4), (Rgba8{0, 0, 0, 255})) << "bottom-right index 1";
  // Index byte 0x40 is 01 00 00 00, so the second texel is back at index 0, the white first
  // colour.
  EXPECT_EQ(PixelAt(pixels, 8, 5, 4), (Rgba8{255, 255, 255, 255}));
}

struct RefusalCase {
  const char* name;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  // The number of zero bytes handed over as texel data.
  size_t bytes;
};

TEST(LayoutTexture, RefusalsLeaveTheOutputUntouched) {
  // The short cases are one byte below a whole block: 8 x 8 I4 texels take 32 bytes and 4 x 4
  // RGBA8 texels take 64. The largest size is 2^30 blocks each way, and 2^60 blocks of 64 bytes
  // are 2^66 bytes, which wraps to 0 in 64 bits, so an unguarded product would seem to fit the
  // data.
  const RefusalCase cases[] = {
      {"format 7", 7, 1, 1, 64},
      {"format 11", 11, 1, 1, 64},
      {"format 15", 15, 1, 1, 64},
      {"zero width", kFormatI8, 0, 1, 64},
      {"zero height", kFormatI8, 1, 0, 64},
      {"C4 without a palette", kFormatC4, 1, 1, 64},
      {"5 x 3 I4 needs one whole 8 x 8 block", kFormatI4, 5, 3, 31},
      {"RGBA8 blocks are 64 bytes", kFormatRGBA8, 4, 4, 63},
      {"a size whose byte count overflows", kFormatRGBA8, 0xFFFFFFFF, 0xFFFFFFFF, 64},
  };
  for (const RefusalCase& c : cases) {
    const Bytes data(c.bytes, 0);
    const Bytes paletteBytes(32, 0);
    // Three bytes can't be a decoded image, whose length is a multiple of four, so any write to
    // the output shows.
    std::vector<uint8_t> pixels{1, 2, 3};
    // The other cases get a palette, so a missing one can't be the reason they are refused.
    const bool withPalette = c.format != kFormatC4;  // the one case that lacks it
    const std::optional<std::span<const uint8_t>> palette =
        withPalette ? std::optional<std::span<const uint8_t>>(paletteBytes) : std::nullopt;
    EXPECT_FALSE(DecodeTexture(data, c.format, c.width, c.height, pixels, palette)) << c.name;
    EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3})) << c.name;
  }
  std::vector<uint8_t> pixels;
  // The counterpart of the 31-byte refusal: one more byte and the same 5 x 3 image decodes,
  // cropped to its own size.
  EXPECT_TRUE(DecodeTexture(Bytes(32, 0), kFormatI4, 5, 3, pixels));
  EXPECT_EQ(pixels.size(), 5u * 3 * 4);
}

TEST(LayoutTexture, TplImagesWithAndWithoutPalettes) {
  Image image;
  ASSERT_TRUE(DecodeTplImage(Tpl(kFormatC8, 1, 1, Bytes(32, 1), TplPalette{kPaletteRGB565, {0, 0, 0xF8, 0x00}}),
                             image));
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{255, 0, 0, 255}));

  Bytes good = Tpl(kFormatI8, 2, 1, Bytes(32, 9));
  // The image still holds the previous result, so this also shows that a decode replaces the old
  // pixels.
  ASSERT_TRUE(DecodeTplImage(good, image));
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 9, 9}));

  // One 32-bit word of a valid file, at byte offset at, is overwritten with value.
  struct Damage {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // The file starts with the magic, the image count and the table offset. The table entry at 12
  // leads to the image header at 20, whose format is at +4 and data offset at +8. The offsets
  // counted back from the end leave each part one byte short: 7 of the 8 bytes of a table entry,
  // 35 of a 36-byte image header and 31 of a 32-byte block.
  const Damage damages[] = {
      {"wrong magic", 0, 0x0020AF31},
      {"no images", 4, 0},
      {"image table outside", 8, static_cast<uint32_t>(good.size() - 7)},
      {"image header outside", 12, static_cast<uint32_t>(good.size() - 35)},
      {"image data at the end", 20 + 8, static_cast<uint32_t>(good.size())},
      {"image data short", 20 + 8, static_cast<uint32_t>(good.size() - 31)},
      {"unknown format", 20 + 4, 12},
  };
  for (const Damage& d : damages) {
    Bytes tpl = good;
    Set32(tpl, d.at, d.value);
    Image untouched{7, 7, {1}};
    EXPECT_FALSE(DecodeTplImage(tpl, untouched)) << d.name;
    EXPECT_EQ(untouched.width, 7u) << d.name;
  }
  EXPECT_FALSE(DecodeTplImage(Bytes(good.begin(), good.begin() + 11), image)) << "shorter than 12 bytes";

  // A paletted image whose palette header or data lies outside the file has
  // no palette, so it does not decode.
  Bytes paletted = Tpl(kFormatC8, 1, 1, Bytes(32, 0), TplPalette{kPaletteRGB565, {0, 0}});
  // Offset 16 is the second word of the table entry, the place of the palette header.
  Set32(paletted, 16, 0xFFFFFFF0);
  EXPECT_FALSE(DecodeTplImage(paletted, image));
  // Built afresh so that only one fault is present at a time.
  paletted = Tpl(kFormatC8, 1, 1, Bytes(32, 0), TplPalette{kPaletteRGB565, {0, 0}});
  // The palette header follows the 36-byte image header, at 20 + 36 = 56, and its data offset is
  // at +8. Pointing it at the file size leaves no bytes for the palette.
  Set32(paletted, 56 + 8, static_cast<uint32_t>(paletted.size()));
  EXPECT_FALSE(DecodeTplImage(paletted, image));
}

TEST(LayoutTexture, ArchiveTexturesAreFoundBySuffixAndCachedOnce) {
  // The fill values 1 to 4 tell which file a lookup chose. broken.tpl has 8 bytes, too few for a
  // TPL header.
  Bytes archive = BuildArchive({{"arc/timg/a_icon.tpl", Tpl(kFormatI8, 1, 1, Bytes(32, 1))},
                                {"arc/timg/b_icon.tpl", Tpl(kFormatI8, 1, 1, Bytes(32, 2))},
                                {"arc/timg/broken.tpl", Bytes(8, 0)},
                                {"arc/timg/c_far.tpl", Tpl(kFormatI8, 1, 1, Bytes(32, 3))},
                                {"arc/timg/d_far.tpl", Tpl(kFormatI8, 1, 1, Bytes(32, 4))}});
  ArchiveIndex index;
  ASSERT_TRUE(ParseU8Archive(archive, index));
  // c_far.tpl runs past the archive: the next match decides.
  index["arc/timg/c_far.tpl"].size = 0x7FFFFFFF;
  ImageCache cache;
  EXPECT_EQ(FindArchiveTexture("icon.tpl", archive, index, cache).pixels[0], 1) << "the first in path order";
  EXPECT_EQ(FindArchiveTexture("far.tpl", archive, index, cache).pixels[0], 4);
  EXPECT_TRUE(FindArchiveTexture("broken.tpl", archive, index, cache).pixels.empty());
  EXPECT_TRUE(FindArchiveTexture("none.tpl", archive, index, cache).pixels.empty());
  // One entry for each name asked for, not for each file in the archive: icon, far, broken and
  // none.
  EXPECT_EQ(cache.size(), 4u) << "failures are cached too";
  // With no paths left a new search would find nothing, so the next result can only come from the
  // cache.
  index.clear();
  EXPECT_EQ(FindArchiveTexture("icon.tpl", archive, index, cache).pixels[0], 1) << "from the cache";
}

struct RecolourCase {
  const char* name;
  std::array<float, 4> black;
  std::array<float, 4> white;
  std::vector<uint8_t> expected;
};

TEST(LayoutTexture, RecolouringMapsEachChannelBetweenBlackAndWhite) {
  const std::vector<uint8_t> pixels{0, 255, 100, 51};
  // A channel value v becomes black * 255 + (white - black) * v, rounded and held within 0 to 255.
  // Black 0.5 turns red 0 into 127.5 and so 128, white 0.5 turns green 255 into 128, and white 3
  // turns blue 100 into 300 and so 255.
  const RecolourCase cases[] = {
      {"zero black, white 1: unchanged", {0, 0, 0, 0}, {1, 1, 1, 1}, pixels},
      {"white above 1 alone does not recolour", {0, 0, 0, 0}, {2, 2, 2, 2}, pixels},
      {"black red 0.5 lifts red 0 to 128", {0.5f, 0, 0, 0}, {1, 1, 1, 1}, {128, 255, 100, 51}},
      {"white below 1 recolours every channel", {0, 0, 0, 0}, {1, 0.5f, 1, 1}, {0, 128, 100, 51}},
      {"results are clamped", {-1, 0, 0, 0}, {1, 1, 3, 1}, {0, 255, 255, 51}},
      {"not a number gives 0", {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}, {1, 1, 1, 1}, {0, 255, 100, 51}},
  };
  for (const RecolourCase& c : cases) {
    EXPECT_EQ(RecolourPixels(pixels, c.black, c.white), c.expected) << c.name;
  }
}

TEST(LayoutTexture, TheWhiteTextureIsUploadedOnceAsOneWhitePixel) {
  layout_test::Uploads().clear();
  // This is a plain TEST without the LayoutTest fixture, so it installs the recorder itself and
  // puts the former uploader back before any check can end the test early.
  const TextureUploader previous = SetTextureUploaderForTesting(&layout_test::RecordUpload);
  const uint64_t first = WhiteTexture();
  const uint64_t second = WhiteTexture();
  SetTextureUploaderForTesting(previous);
  EXPECT_EQ(first, second);
  // Another test of this program may have made it first.
  if (!layout_test::Uploads().empty()) {
    // Two calls were made, so a single record shows that the second one reused the handle.
    ASSERT_EQ(layout_test::Uploads().size(), 1u);
    EXPECT_EQ(layout_test::Uploads()[0].width, 1u);
    EXPECT_EQ(layout_test::Uploads()[0].pixels, (std::vector<uint8_t>{255, 255, 255, 255}));
  }
}

}  // namespace
