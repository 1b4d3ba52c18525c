// The seed corpora of the texture fuzz targets are small valid inputs built
// here: this test builds them again, checks that each one converts or loads,
// and compares them with the checked-in copies. FERROWICK_WRITE_FUZZ_SEEDS=1
// makes it refresh the copies instead.
#include "easel/config.h"
#include "easel/gfx/dds.h"
#include "easel/gfx/png.h"
#include "easel/gfx/texture_convert.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/gfx/image_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using namespace image_test;
namespace fs = std::filesystem;

using Seeds = std::map<std::string, std::vector<uint8_t>>;

// The checked-in copies live in the source tree, with one subfolder per fuzz target, so a refresh
// changes files under version control.
const fs::path kCorpus = fs::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus";

// The texture_convert target's input: a 12-byte header, the palette, the
// texture bytes.
std::vector<uint8_t> convert_input(GXTexFmt format, uint8_t flags, uint16_t width, uint16_t height, uint8_t mips,
                                   uint16_t entries, const std::vector<uint8_t>& palette,
                                   const std::vector<uint8_t>& texels) {
  // Two-byte values are stored low byte first: a width of 10 becomes 0x0A, 0x00. The offsets are 0
  // format, 1 flags, 2-3 width, 4-5 height, 6 level count, 7-8 palette entries, 9-10 palette size
  // in bytes, and 11 zero. EverySeedIsAValidInput takes the input apart by the same offsets, so a
  // change here has to be made there too.
  std::vector<uint8_t> input = {static_cast<uint8_t>(format),
                                flags,
                                static_cast<uint8_t>(width),
                                static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height),
                                static_cast<uint8_t>(height >> 8),
                                mips,
                                static_cast<uint8_t>(entries),
                                static_cast<uint8_t>(entries >> 8),
                                static_cast<uint8_t>(palette.size()),
                                static_cast<uint8_t>(palette.size() >> 8),
                                0};
  input.insert(input.end(), palette.begin(), palette.end());
  input.insert(input.end(), texels.begin(), texels.end());
  return input;
}

// The seeds are compared byte for byte with stored files, so their contents have to come out the
// same on every run; each byte is therefore derived from its index and not from a random source.
std::vector<uint8_t> patterned(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = pattern_byte(i);
  }
  return bytes;
}

// The texel sizes follow from whole GX tiles. RGB5A3 at 10x6 takes 3 by 2 tiles of 32 bytes, which
// is 192. RGBA8 at 4x4 with three levels takes 3 times 64, as the 2x2 and 1x1 levels still fill a
// tile. The R8_PC seed has no tiles: 16 + 4 + 1 = 21. The 32-byte palette holds 16 entries of two
// bytes.
Seeds convert_seeds() {
  const std::vector<uint8_t> palette = patterned(32);
  return {
      {"i4_8x8", convert_input(GX_TF_I4, 0, 8, 8, 1, 0, {}, patterned(32))},
      {"rgba8_4x4_three_levels", convert_input(GX_TF_RGBA8, 0, 4, 4, 3, 0, {}, patterned(192))},
      {"cmpr_8x8", convert_input(GX_TF_CMPR, 0, 8, 8, 1, 0, {}, patterned(32))},
      {"rgb5a3_10x6", convert_input(GX_TF_RGB5A3, 0, 10, 6, 1, 0, {}, patterned(192))},
      // Palette format in bits 1-2: 2 is RGB5A3, 0 is IA8.
      {"c8_rgb5a3_palette", convert_input(GX_TF_C8, 1 | 2 << 1, 8, 4, 1, 16, palette, patterned(32))},
      {"c4_ia8_palette_two_levels", convert_input(GX_TF_C4, 1, 8, 8, 2, 16, palette, patterned(64))},
      {"c14x2_4x4", convert_input(GX_TF_C14X2, 0, 4, 4, 1, 0, {}, patterned(32))},
      {"r8_pc_4x4_three_levels", convert_input(GX_TF_R8_PC, 0, 4, 4, 3, 0, {}, patterned(21))},
  };
}

// The second argument of dds_file is the size of the pixel data. Three RGBA8 levels from 4x4 down
// need 64 + 16 + 4 = 84 bytes; DXT1 at 5x5 rounds up to 2 by 2 blocks of 8 bytes, which is 32.
Seeds dds_seeds() {
  DDSHeader mips = rgba8_header(4, 4);
  mips.mipMapCount = 3;
  return {
      {"rgba8_1x1.dds", dds_file(rgba8_header(1, 1), 4)},
      {"rgba8_4x4_three_levels.dds", dds_file(mips, 84)},
      {"dxt1_5x5.dds", dds_file(four_cc_header(5, 5, "DXT1"), 32)},
      {"dxt5_4x4.dds", dds_file(four_cc_header(4, 4, "DXT5"), 16)},
      {"dx10_bc7_4x4.dds", dds_file(four_cc_header(4, 4, "DX10"), 16, dx10_words(98))},
      {"dx10_bgra8_2x2.dds", dds_file(four_cc_header(2, 2, "DX10"), 16, dx10_words(87))},
  };
}

Seeds png_seeds() {
  // The last list holds the scanlines before compression, and each starts with a filter byte of 0.
  // Samples of 16 bits are stored high byte first, so this row reads 0x1234, 0xABCD.
  PngFields grey16{2, 1, 16, 0, 0, {}, {}, {0, 0x12, 0x34, 0xAB, 0xCD}};
  // Three palette colours but two transparency values: PNG treats entries past the end of the list
  // as opaque.
  PngFields palette{3, 1, 8, 3, 0, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {0x00, 0x80}, {0, 0, 1, 2}};
  // Adam7 splits a 2x2 image into three passes that hold pixels: 1 alone, then 2 alone, then the
  // row 3, 4. Each pass row has its own filter byte, which gives seven bytes instead of six.
  PngFields interlaced{2, 2, 8, 0, 1, {}, {}, {0, 1, 0, 2, 0, 3, 4}};
  PngFields rgba16{1, 1, 16, 6, 0, {}, {}, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
  return {
      {"grey16.png", png_file(grey16)},
      {"palette_trns.png", png_file(palette)},
      {"interlaced.png", png_file(interlaced)},
      {"rgba16.png", png_file(rgba16)},
      {"rgb8_8x8.png", png_file(rgb8_png(8, 8))},
  };
}

// A file that cannot be opened reads as empty, so a missing seed shows up as a difference and not
// as an exception.
std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void check_or_write(const std::string& target, const Seeds& seeds) {
  const fs::path folder = kCorpus / target;
  const char* write = std::getenv("FERROWICK_WRITE_FUZZ_SEEDS");
  if (write != nullptr && std::string(write) == "1") {
    // The folder is emptied first, so that a seed renamed or dropped from the list leaves no old
    // copy behind.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
      std::ofstream(folder / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return;
  }
  std::vector<std::string> names;
  // The folder is listed as well as the expected names, because a leftover file would otherwise go
  // unnoticed.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, while the map yields its names sorted; sorting makes the two
  // lists comparable.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : seeds) {
    expected.push_back(name);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both byte vectors.
    EXPECT_TRUE(read_bytes(folder / name) == bytes) << target << "/" << name << " differs from what is built here";
  }
  EXPECT_EQ(names, expected) << target;
}

TEST(TextureFuzzSeeds, EverySeedIsAValidInput) {
  // The configuration is global, so it is put back at the end. The checks in between are EXPECTs,
  // which do not return early and skip that.
  const EaselInitConfig saved = easel::g_config;
  easel::g_config.logLevel = EASEL_LOG_FATAL;
  for (const auto& [name, input] : convert_seeds()) {
    SCOPED_TRACE(name);
    // The palette length in bytes 9 and 10 marks where the texels begin: with 32 palette bytes
    // they start at offset 44.
    const std::vector<uint8_t> palette(input.begin() + 12, input.begin() + 12 + (input[9] | input[10] << 8));
    const std::vector<uint8_t> texels(input.begin() + 12 + static_cast<std::ptrdiff_t>(palette.size()), input.end());
    const auto format = static_cast<GXTexFmt>(input[0]);
    const uint32_t width = input[2] | input[3] << 8;
    const uint32_t height = input[4] | input[5] << 8;
    // Bit 0 of the flags picks the palette path and bits 1-2 give the palette format: flags of 5
    // mean a palette in format 2.
    const ConvertedTexture image =
        (input[1] & 1) != 0
            ? convert_texture_palette(format, width, height, input[6], texels,
                                      static_cast<GXTlutFmt>(input[1] >> 1 & 3), input[7], palette)
            : convert_texture(format, width, height, input[6], texels);
    EXPECT_FALSE(image.data.empty());
    EXPECT_EQ(image.mipCount, input[6]);
  }
  for (const auto& [name, file] : dds_seeds()) {
    EXPECT_TRUE(dds::parse_dds_bytes(file)) << name;
  }
  config_test::TempFolder temp;
  for (const auto& [name, file] : png_seeds()) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the loader opens the file.
    std::ofstream(temp / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    EXPECT_TRUE(png::load_png_file(temp / name)) << name;
  }
  easel::g_config = saved;
}

TEST(TextureFuzzSeeds, CorporaAreWhatIsBuiltHere) {
  check_or_write("texture_convert", convert_seeds());
  check_or_write("dds_parse", dds_seeds());
  check_or_write("png_load", png_seeds());
}

}  // namespace
