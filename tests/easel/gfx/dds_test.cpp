// DDS files: the layouts that load (top level only), the ones refused, the
// sizes a file must hold, the dump writer and the file helpers, and headers
// whose size arithmetic would run away.
#include "easel/config.h"
#include "easel/gfx/dds.h"
#include "easel/gfx/texture.h"
#include "easel/webgpu/gpu.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/gfx/image_files.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using namespace image_test;
using config_test::TempFolder;
using dds::DDSHeader;
using easel_test::LogCapture;

// The tests change settings that belong to the whole process, so the fixture saves them first and
// puts them back afterwards. It also collects log lines, which makes silence a condition of each
// test here: one logged line fails it in TearDown even when its own checks pass.
class Dds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the callback is replaced; the other way round, TearDown would restore the
    // capturing callback and leave it installed for later tests.
    saved_ = easel::g_config;
    savedLimit_ = easel::webgpu::g_graphicsConfig.maxTextureDimension;
    easel::g_config.logCallback = &LogCapture::callback;
    // The captured lines are shared by the process, so what an earlier test logged would otherwise
    // fail this one in TearDown.
    LogCapture::clear();
  }
  void TearDown() override {
    // Refusals are silent: the caller names the file.
    EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
    // The side-limit test leaves 16 here; without the restore, a later test in the same process
    // would have its larger images refused.
    easel::webgpu::g_graphicsConfig.maxTextureDimension = savedLimit_;
    easel::g_config = saved_;
  }

  EaselInitConfig saved_{};
  uint32_t savedLimit_ = 0;
};

// Parses only the first size bytes of file. size must not exceed file.size(), because the end
// iterator is computed without a check.
std::optional<ConvertedTexture> parse(const std::vector<uint8_t>& file, size_t size) {
  // An exact copy, so that a read past the given bytes is a read past the
  // allocation under the address sanitizer.
  const std::vector<uint8_t> bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
  return dds::parse_dds_bytes(bytes);
}
std::optional<ConvertedTexture> parse(const std::vector<uint8_t>& file) { return parse(file, file.size()); }

// The loaded texels are the file's bytes from the data offset on.
void expect_texels_from(const ConvertedTexture& image, const std::vector<uint8_t>& file, size_t offset) {
  // Keeps the comparison below inside the file. A failed ASSERT returns from this helper only, so
  // the calling test carries on.
  ASSERT_LE(offset + image.data.size(), file.size());
  EXPECT_EQ(std::memcmp(image.data.data(), file.data() + offset, image.data.size()), 0);
}

TEST_F(Dds, AFileMustHoldItsWholeTopLevel) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    // The smallest file length that loads: 4 bytes of magic, a 124-byte header, 20 more bytes for
    // a DX10 second header, then the top level. The 1 x 1 RGBA8 file is 4 + 124 + 4 = 132.
    size_t needed;
    WGPUTextureFormat format;
  };
  // Block formats round each side up to whole 4 x 4 blocks. 5 x 5 DXT1 gives 2 x 2 blocks of 8
  // bytes, so 128 + 32 = 160; 5 x 3 BC7 gives 2 x 1 blocks of 16 bytes behind the longer header,
  // so 148 + 32 = 180.
  const std::vector<Case> cases = {
      {"1 x 1 RGBA8: 4 bytes after the header", dds_file(rgba8_header(1, 1), 4), 132, WGPUTextureFormat_RGBA8Unorm},
      {"4 x 4 DXT1: one 8-byte block", dds_file(four_cc_header(4, 4, "DXT1"), 8), 136,
       WGPUTextureFormat_BC1RGBAUnorm},
      {"5 x 5 DXT1: 2 x 2 blocks", dds_file(four_cc_header(5, 5, "DXT1"), 32), 160, WGPUTextureFormat_BC1RGBAUnorm},
      {"5 x 3 DX10 BC7: 2 x 1 blocks of 16 bytes", dds_file(four_cc_header(5, 3, "DX10"), 32, dx10_words(98)), 180,
       WGPUTextureFormat_BC7RGBAUnorm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ties the built file to the hand-worked size. If the file were longer, cutting it to needed -
    // 1 would not show that the very last byte is required.
    ASSERT_EQ(c.file.size(), c.needed);
    EXPECT_FALSE(parse(c.file, c.needed - 1));
    const std::optional<ConvertedTexture> image = parse(c.file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format, c.format);
    EXPECT_EQ(image->mipCount, 1u);
    EXPECT_FALSE(image->hasArbitraryMips);
    // parse() has already destroyed its local copy of the file by now, so texels that merely
    // pointed into the input would dangle.
    EXPECT_TRUE(image->data.owned());
    // BC7 is the one case here with a DX10 second header, so the format is enough to choose
    // between the 148-byte and 128-byte offsets.
    EXPECT_EQ(image->data.size(), c.needed - (c.format == WGPUTextureFormat_BC7RGBAUnorm ? 148 : 128));
    expect_texels_from(*image, c.file, c.format == WGPUTextureFormat_BC7RGBAUnorm ? 148 : 128);
  }
  // The bare header of a 1 x 1 RGBA8 file has no room for its texel.
  EXPECT_FALSE(parse(dds_file(rgba8_header(1, 1), 0)));
}

TEST_F(Dds, EachKnownLayoutLoadsAsItsHostFormat) {
  DDSHeader bgra = rgba8_header(2, 2);
  // Exchanging the two masks turns the R-low layout into the B-low one; the bit count and the
  // alpha mask stay as they were.
  std::swap(bgra.rBitMask, bgra.bBitMask);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    WGPUTextureFormat format;
    // Where the texels begin: 128 after the plain header, 148 when a DX10 header follows it.
    size_t offset;
  };
  // Each file holds exactly one level: 2 x 2 x 4 = 16 bytes for the uncompressed layouts, one
  // block of 8 bytes for BC1 and one of 16 bytes for BC3, BC5 and BC7.
  const std::vector<Case> cases = {
      {"DXT1", dds_file(four_cc_header(4, 4, "DXT1"), 8), WGPUTextureFormat_BC1RGBAUnorm, 128},
      {"DXT5", dds_file(four_cc_header(4, 4, "DXT5"), 16), WGPUTextureFormat_BC3RGBAUnorm, 128},
      {"ATI2", dds_file(four_cc_header(4, 4, "ATI2"), 16), WGPUTextureFormat_BC5RGUnorm, 128},
      {"DX10 R8G8B8A8_UNORM", dds_file(four_cc_header(2, 2, "DX10"), 16, dx10_words(28)),
       WGPUTextureFormat_RGBA8Unorm, 148},
      {"DX10 BC1_UNORM", dds_file(four_cc_header(4, 4, "DX10"), 8, dx10_words(71)), WGPUTextureFormat_BC1RGBAUnorm,
       148},
      {"DX10 BC3_UNORM", dds_file(four_cc_header(4, 4, "DX10"), 16, dx10_words(77)), WGPUTextureFormat_BC3RGBAUnorm,
       148},
      {"DX10 BC5_UNORM", dds_file(four_cc_header(4, 4, "DX10"), 16, dx10_words(83)), WGPUTextureFormat_BC5RGUnorm,
       148},
      {"DX10 B8G8R8A8_UNORM", dds_file(four_cc_header(2, 2, "DX10"), 16, dx10_words(87)),
       WGPUTextureFormat_BGRA8Unorm, 148},
      {"DX10 BC7_UNORM", dds_file(four_cc_header(4, 4, "DX10"), 16, dx10_words(98)), WGPUTextureFormat_BC7RGBAUnorm,
       148},
      {"RGB masks R low", dds_file(rgba8_header(2, 2), 16), WGPUTextureFormat_RGBA8Unorm, 128},
      {"RGB masks B low", dds_file(bgra, 16), WGPUTextureFormat_BGRA8Unorm, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ConvertedTexture> image = parse(c.file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format, c.format);
    // The file has nothing after its top level, so the loaded size must be all that follows the
    // offset.
    EXPECT_EQ(image->data.size(), c.file.size() - c.offset);
    expect_texels_from(*image, c.file, c.offset);
  }
}

TEST_F(Dds, OtherLayoutsAreRefused) {
  using Edit = std::function<void(DDSHeader&)>;
  struct Case {
    const char* name;
    DDSHeader header;
    std::vector<uint32_t> dx10;
    // Applied to a copy of header just before the file is built. Rows that are already refused
    // through their FourCC or DX10 words use an edit that does nothing.
    Edit edit;
  };
  const DDSHeader rgba = rgba8_header(4, 4);
  const DDSHeader dx10 = four_cc_header(4, 4, "DX10");
  // Each row departs in one respect from a layout that loads, so its refusal can be put down to
  // that one field. A new row should keep to this, or it may pass for another reason.
  const std::vector<Case> cases = {
      {"header size 123", rgba, {}, [](DDSHeader& h) { h.size = 123; }},
      {"pixel-format size 31", rgba, {}, [](DDSHeader& h) { h.pfSize = 31; }},
      {"width 0", rgba, {}, [](DDSHeader& h) { h.width = 0; }},
      {"height 0", rgba, {}, [](DDSHeader& h) { h.height = 0; }},
      {"cube map", rgba, {}, [](DDSHeader& h) { h.caps2 = 0x200; }},
      {"volume", rgba, {}, [](DDSHeader& h) { h.caps2 = 0x200000; }},
      {"neither FourCC nor RGB", rgba, {}, [](DDSHeader& h) { h.pfFlags = 0x1; }},
      {"24-bit RGB", rgba, {}, [](DDSHeader& h) { h.rgbBitCount = 24; }},
      {"32-bit RGB without alpha mask", rgba, {}, [](DDSHeader& h) { h.aBitMask = 0; }},
      {"FourCC DXT3", four_cc_header(4, 4, "DXT3"), {}, [](DDSHeader&) {}},
      {"DX10 array of 6", dx10, dx10_words(28, 6), [](DDSHeader&) {}},
      {"DX10 DXGI 29 (sRGB)", dx10, dx10_words(29), [](DDSHeader&) {}},
      {"DX10 1-D resource", dx10, dx10_words(28, 1, 2), [](DDSHeader&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DDSHeader header = c.header;
    c.edit(header);
    // 4096 bytes is far more than a 4 x 4 level of these layouts takes (64 for RGBA8), so a
    // refusal cannot come from a file that is too short.
    EXPECT_FALSE(parse(dds_file(header, 4096, c.dx10)));
  }
  std::vector<uint8_t> badMagic = dds_file(rgba, 64);
  // Byte 3 is the space that ends the magic "DDS ", so a check of the first three letters alone
  // would let this file through.
  badMagic[3] = 'X';
  EXPECT_FALSE(parse(badMagic));
  // A "DX10" file too short for its second header.
  EXPECT_FALSE(parse(dds_file(dx10, 0, dx10_words(28)), 147));
}

TEST_F(Dds, OnlyTheTopLevelOfAMipChainIsLoaded) {
  DDSHeader header = rgba8_header(4, 4);
  // Nine levels are more than a 4 x 4 image can have (4, 2, 1), and the file holds only those
  // three. It must load all the same, because the count does not enter into the size the file
  // needs.
  header.mipMapCount = 9;
  const std::vector<uint8_t> file = dds_file(header, 64 + 16 + 4);
  const std::optional<ConvertedTexture> image = parse(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mipCount, 1u);
  // 4 x 4 texels of 4 bytes; the 16 and 4 bytes of the smaller levels are left out.
  EXPECT_EQ(image->data.size(), 64u);
  expect_texels_from(*image, file, 128);
}

TEST_F(Dds, ADumpIsWrittenAsRgba8AndReadsBackEqual) {
  TempFolder temp;
  std::vector<uint8_t> texels(2 * 3 * 4);
  for (size_t i = 0; i < texels.size(); ++i) {
    texels[i] = pattern_byte(i);
  }
  // Neither folder exists yet, so the writer has to create the whole chain of parents itself.
  const auto path = temp / "dumps" / "deeper" / "tex.dds";
  ASSERT_TRUE(dds::write_rgba8_dds(path, 2, 3, texels));
  // 128 bytes of magic and header plus 2 x 3 x 4 = 24 bytes of texels, which leaves no room for a
  // DX10 header.
  EXPECT_EQ(std::filesystem::file_size(path), 152u);

  const std::optional<easel::ByteBuffer> file = dds::read_binary_file(path);
  ASSERT_TRUE(file);
  DDSHeader header;
  std::memcpy(&header, file->data() + 4, sizeof(header));
  EXPECT_EQ(std::memcmp(file->data(), "DDS ", 4), 0);
  EXPECT_EQ(header.flags, 0x100Fu);
  // The pitch is the length of one row: 2 texels x 4 bytes.
  EXPECT_EQ(header.pitchOrLinearSize, 8u);
  EXPECT_EQ(header.mipMapCount, 1u);
  EXPECT_EQ(header.pfFlags, 0x41u);
  EXPECT_EQ(header.caps, 0x1000u);

  const std::optional<ConvertedTexture> image = dds::load_dds_file(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 3u);
  ASSERT_EQ(image->data.size(), texels.size());
  EXPECT_EQ(std::memcmp(image->data.data(), texels.data(), texels.size()), 0);
}

TEST_F(Dds, FileHelpersReportWhatTheyCouldNotDo) {
  TempFolder temp;
  const std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_TRUE(dds::ensure_directory(temp / "a" / "b"));
  // Asking again for a folder that already exists counts as success.
  EXPECT_TRUE(dds::ensure_directory(temp / "a" / "b"));
  ASSERT_TRUE(dds::write_binary_file(temp / "a" / "b" / "file.bin", bytes));
  // Written again shorter: truncated, not overwritten in place.
  ASSERT_TRUE(dds::write_binary_file(temp / "a" / "b" / "file.bin", std::vector<uint8_t>{9}));
  const std::optional<easel::ByteBuffer> read = dds::read_binary_file(temp / "a" / "b" / "file.bin");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->data()[0], 9);

  // A parent folder that is a file cannot be made.
  EXPECT_FALSE(dds::write_binary_file(temp / "a" / "b" / "file.bin" / "inner.bin", bytes));
  EXPECT_FALSE(dds::ensure_directory(temp / "a" / "b" / "file.bin" / "dir"));

  // Opening the stream for writing is enough to create the file, which stays at 0 bytes.
  std::ofstream(temp / "empty.dds").close();
  EXPECT_FALSE(dds::read_binary_file(temp / "missing.dds"));
  // An empty file is reported as a failure, not as an empty buffer; a folder, below, is a failure
  // too.
  EXPECT_FALSE(dds::read_binary_file(temp / "empty.dds"));
  EXPECT_FALSE(dds::read_binary_file(temp / "a"));
  EXPECT_FALSE(dds::load_dds_file(temp / "missing.dds"));
}

TEST_F(Dds, SidesBeyondTheDeviceLimitAreRefusedBeforeAnySizeArithmetic) {
  // 2147549185 x 2147418113 = 2^62 + 1 texels: 4 bytes each wraps to a 4-byte
  // level, which 132 bytes would hold.
  EXPECT_FALSE(parse(dds_file(rgba8_header(2147549185u, 2147418113u), 4)));
  EXPECT_FALSE(parse(dds_file(rgba8_header(0xFFFFFFFF, 0xFFFFFFFF), 64)));
  // Rounding such a side up to blocks in 32 bits would also wrap: 0xFFFFFFFF + 3 becomes 2, and 2
  // / 4 is 0 blocks, a level that any file could hold.
  EXPECT_FALSE(parse(dds_file(four_cc_header(0xFFFFFFFF, 0xFFFFFFFF, "DXT5"), 64)));
  EXPECT_FALSE(parse(dds_file(four_cc_header(0xFFFFFFFF, 0xFFFFFFFF, "DX10"), 64, dx10_words(98))));

  // Without a device the limit is 8192; with one, the device's.
  easel::webgpu::g_graphicsConfig.maxTextureDimension = 0;
  // The limit itself is allowed. These files hold their full level, so only the side length can
  // decide between 8192 and 8193.
  EXPECT_TRUE(parse(dds_file(rgba8_header(8192, 1), 8192 * 4)));
  EXPECT_FALSE(parse(dds_file(rgba8_header(8193, 1), 8193 * 4)));
  // Width and height are each held to the limit, not just the first of them.
  EXPECT_FALSE(parse(dds_file(rgba8_header(1, 8193), 8193 * 4)));
  // 17 is well under 8192, so its refusal shows that the device's limit replaces the default and
  // is not merely combined with it as the larger of the two.
  easel::webgpu::g_graphicsConfig.maxTextureDimension = 16;
  EXPECT_TRUE(parse(dds_file(rgba8_header(16, 16), 16 * 16 * 4)));
  EXPECT_FALSE(parse(dds_file(rgba8_header(17, 1), 17 * 4)));
}

}  // namespace
