// The seed corpora of the layout fuzz targets are the small valid fixtures
// these tests build: each checked-in seed must equal what the fixture
// builders make now, and each must parse as the valid input it stands for.
// FERROWICK_WRITE_LAYOUT_SEEDS=1 rewrites them after a builder changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/ui/layout_file.h"
#include "runtime/ui/layout_font.h"
#include "runtime/ui/layout_texture.h"
#include "tests/ui/layout_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace layout_fixtures;

// One checked-in corpus file: target is both its folder under fuzz/corpus and, in
// EverySeedIsValidInput, the choice of parser, while bytes is what the fixture builders produce
// now.
struct Seed {
  const char* target;
  const char* file;
  Bytes bytes;
};

// A texture seed: the target's header, the palette, then the texels.
Bytes TextureSeed(uint8_t format, uint16_t width, uint16_t height, uint8_t paletteFormat, const Bytes& palette,
                  const Bytes& texels) {
  // The header takes 8 bytes: format at 0, width at 1, height at 3, palette format at 5 and
  // palette length at 6, with the 16-bit values high byte first. EverySeedIsValidInput reads these
  // offsets back by hand, so both must change together. The length field limits a palette to 65535
  // bytes.
  Bytes out;
  Put8(out, format);
  Put16(out, width);
  Put16(out, height);
  Put8(out, paletteFormat);
  Put16(out, static_cast<uint32_t>(palette.size()));
  Append(out, palette);
  Append(out, texels);
  return out;
}

std::vector<Seed> Seeds() {
  // The first colour 0xF800 is greater than the second, 0, which selects the four-colour palette.
  // Index byte 0x1B is 00 01 10 11 in binary, so the first row uses all four colours.
  Bytes cmpr(32, 0);
  Set16(cmpr, 0, 0xF800);
  cmpr[4] = 0x1B;
  Bytes rgba8(64, 0);
  // The product wraps at 256 (52 * 5 = 260 is stored as 4), yet all 64 bytes stay distinct because
  // 5 is odd.
  for (size_t i = 0; i < rgba8.size(); ++i) rgba8[i] = static_cast<uint8_t>(i * 5);
  RfntDesc twoSheets;
  twoSheets.across = 1;
  twoSheets.down = 2;
  twoSheets.sheets = 2;
  return {
      {"layout_archive", "menu.arc", MenuArchive()},
      {"layout_archive", "two_layouts.arc",
       BuildArchive({{"a/title/x.brlyt", LayoutFile({PaneSection("pan1", PaneDesc{.name = "A"})})},
                     {"b.brlyt", LayoutFile({PaneSection("pic1", PaneDesc{.name = "B"},
                                                         PictureContent({1, 2, 3, 4}, 0))})}})},
      {"layout_font", "small.brfnt", Rfnt({})},
      {"layout_font", "two_sheets.brfnt", Rfnt(twoSheets)},
      {"layout_font", "small.bfn", Bfn({})},
      {"layout_texture", "i4_5x3", TextureSeed(GameLayout::kFormatI4, 5, 3, 0, {}, Bytes(32, 0x9C))},
      {"layout_texture", "rgba8_4x4", TextureSeed(GameLayout::kFormatRGBA8, 4, 4, 0, {}, rgba8)},
      {"layout_texture", "cmpr_8x8", TextureSeed(GameLayout::kFormatCMPR, 8, 8, 0, {}, cmpr)},
      {"layout_texture", "c8_rgb5a3", TextureSeed(GameLayout::kFormatC8, 8, 4, GameLayout::kPaletteRGB5A3,
                                                  {0x80, 0x00, 0x7F, 0xFF}, Bytes(32, 1))},
      {"layout_texture", "c8_palette.tpl",
       Tpl(GameLayout::kFormatC8, 1, 1, Bytes(32, 1), TplPalette{GameLayout::kPaletteRGB565, {0, 0, 0xF8, 0x00}})},
  };
}

fs::path SeedPath(const Seed& seed) {
  return fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / seed.target / seed.file;
}

TEST(LayoutFuzzSeeds, CheckedInSeedsAreTheFixturesOfToday) {
  const char* write = std::getenv("FERROWICK_WRITE_LAYOUT_SEEDS");
  for (const Seed& seed : Seeds()) {
    const fs::path path = SeedPath(seed);
    // The null test has to come first, since a std::string can't be built from a null pointer.
    if (write != nullptr && std::string(write) == "1") {
      fs::create_directories(path.parent_path());
      // The temporary stream is closed at the end of this statement, so the read below sees the
      // written file and a failed rewrite still shows up as a difference.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    }
    const std::string text = config_test::ReadFile(path);
    const Bytes stored(text.begin(), text.end());
    EXPECT_EQ(stored, seed.bytes) << path << " differs from its fixture";
  }
}

class LayoutSeedsParse : public layout_test::LayoutTest {};

TEST_F(LayoutSeedsParse, EverySeedIsValidInput) {
  for (const Seed& seed : Seeds()) {
    const std::string target = seed.target;
    if (target == "layout_archive") {
      GameLayout::Layout layout;
      // Any font name gets an empty font, so the result depends on the archive alone and not on
      // font files.
      EXPECT_TRUE(layout.LoadFromArchive(seed.file, seed.bytes, "",
                                         [](const std::string&) { return std::make_shared<GameLayout::Font>(); }))
          << seed.file;
    } else if (target == "layout_font") {
      GameLayout::Font rfnt;
      GameLayout::Font bfn;
      GameLayout::ParseRfntFont(seed.bytes, rfnt);
      GameLayout::ParseBfnFont(seed.bytes, bfn);
      // Both parsers see each font seed, and exactly one may accept it: a seed that neither or
      // both take fails.
      EXPECT_NE(rfnt.ready, bfn.ready) << seed.file;
    } else {
      const Bytes& b = seed.bytes;
      GameLayout::Image image;
      std::vector<uint8_t> pixels;
      // The shift binds tighter than the or. For c8_rgb5a3 the length is 4, so its texels start at
      // byte 12. The length must stay within the seed, because subspan doesn't check it.
      const size_t paletteLength = size_t{b[6]} << 8 | b[7];
      const std::span<const uint8_t> palette(b.data() + 8, paletteLength);
      const bool decoded = GameLayout::DecodeTexture(
          std::span<const uint8_t>(b).subspan(8 + paletteLength), b[0], uint32_t{b[1]} << 8 | b[2],
          uint32_t{b[3]} << 8 | b[4], pixels,
          paletteLength == 0 ? std::nullopt : std::optional<std::span<const uint8_t>>(palette), b[5]);
      // The .tpl seed has no target header. Its magic 00 20 AF 30 reads as a width of 0x20AF and a
      // height of at least 0x3000, far more than its bytes can fill, so the raw decode fails and
      // the TPL decoder decides.
      EXPECT_TRUE(decoded || GameLayout::DecodeTplImage(b, image)) << seed.file;
    }
  }
}

}  // namespace
