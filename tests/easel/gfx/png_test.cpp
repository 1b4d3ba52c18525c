// PNG files through libpng: every colour type comes out as 8-bit RGBA, and
// broken, missing or oversized files give their error and no image.
#include "easel/config.h"
#include "easel/easel.h"
#include "easel/gfx/png.h"
#include "easel/webgpu/gpu.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/gfx/image_files.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using namespace image_test;
using config_test::TempFolder;
using easel_test::LogCapture;

using Texel = std::array<uint8_t, 4>;

// Writes small PNG files into a temporary folder, loads them back, and compares the decoded texels
// or the logged errors. Files are put together as bytes from their header fields and scanlines,
// saved by write(), and read by load_png_file or by the C function. The fixture redirects the log
// and restores two globals afterwards, the config and the device's texture limit. Captured lines
// pile up until cleared, so a test that checks several failures clears the log between them.
class Png : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = easel::g_config;
    savedLimit_ = easel::webgpu::g_graphicsConfig.maxTextureDimension;
    easel::g_config.logCallback = &LogCapture::callback;
    LogCapture::clear();
  }
  void TearDown() override {
    easel::webgpu::g_graphicsConfig.maxTextureDimension = savedLimit_;
    easel::g_config = saved_;
  }

  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // path is returned and loaded. Binary mode keeps a 0x0A byte from being changed on Windows. An
  // existing file of the same name is replaced.
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = temp_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The error lines of the loader, in order.
  static std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& line : LogCapture::lines()) {
      // These checks fail the calling test if any captured line comes from another module or has
      // another level, so no stray line passes unseen.
      EXPECT_EQ(line.module, "easel::gfx::png");
      EXPECT_EQ(line.level, EASEL_LOG_ERROR);
      out.push_back(line.message);
    }
    return out;
  }

  TempFolder temp_;
  EaselInitConfig saved_{};
  uint32_t savedLimit_ = 0;
};

// Groups the bytes in fours, in stored order. A wrong amount of data gives another number of
// texels, so comparing with the expected list checks the size too.
std::vector<Texel> texels_of(const ConvertedTexture& image) {
  std::vector<Texel> out(image.data.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      out[i][c] = image.data.data()[i * 4 + c];
    }
  }
  return out;
}

TEST_F(Png, EveryColourTypeComesOutAsEightBitRgba) {
  struct Case {
    const char* name;
    // In order: width, height, bit depth, colour type, interlace method, palette, tRNS bytes and
    // the raw scanlines. A scanline starts with its filter byte, 0 for unfiltered, which is why
    // the data lists begin with 0.
    PngFields fields;
    std::vector<Texel> expected;
  };
  // For example, the 16-bit grey samples 0x1234 and 0xABCD become 0x12 and 0xAB in R, G and B. In
  // the 1-bit case the top two bits, 1 and 0, become 255 and 0. The interlaced case has three pass
  // rows, each with a filter byte of its own: 1, then 2, then 3 and 4.
  const std::vector<Case> cases = {
      {"grey 16-bit: equal RGB from the high byte, opaque",
       {2, 1, 16, 0, 0, {}, {}, {0, 0x12, 0x34, 0xAB, 0xCD}},
       {{0x12, 0x12, 0x12, 0xFF}, {0xAB, 0xAB, 0xAB, 0xFF}}},
      {"palette with tRNS: alpha from the tRNS entries, opaque past them",
       {3, 1, 8, 3, 0, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {0x00, 0x80}, {0, 0, 1, 2}},
       {{255, 0, 0, 0}, {0, 255, 0, 0x80}, {0, 0, 255, 255}}},
      {"grey 8-bit with tRNS: the keyed value is transparent",
       {2, 1, 8, 0, 0, {}, {0x00, 0x40}, {0, 0x40, 0x41}},
       {{0x40, 0x40, 0x40, 0}, {0x41, 0x41, 0x41, 0xFF}}},
      {"grey 1-bit: widened to 8 bits", {2, 1, 1, 0, 0, {}, {}, {0, 0b10000000}},
       {{255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"grey and alpha: alpha kept", {1, 1, 8, 4, 0, {}, {}, {0, 77, 99}}, {{77, 77, 77, 99}}},
      {"RGB 8-bit: alpha filled with 0xFF", {1, 1, 8, 2, 0, {}, {}, {0, 10, 20, 30}}, {{10, 20, 30, 255}}},
      {"RGBA 16-bit: the high bytes", {1, 1, 16, 6, 0, {}, {}, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
       {{0x11, 0x33, 0x55, 0x77}}},
      {"rows top to bottom", {1, 2, 8, 0, 0, {}, {}, {0, 5, 0, 6}}, {{5, 5, 5, 255}, {6, 6, 6, 255}}},
      // Adam7 on 2 x 2: pass 1 holds (0, 0), pass 6 (1, 0), pass 7 the row below.
      {"interlaced: the passes assembled", {2, 2, 8, 0, 1, {}, {}, {0, 1, 0, 2, 0, 3, 4}},
       {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse one file name; each write replaces the previous file.
    const std::optional<ConvertedTexture> image = png::load_png_file(write("case.png", png_file(c.fields)));
    ASSERT_TRUE(image) << LogCapture::dump();
    EXPECT_EQ(image->format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(image->width, c.fields.width);
    EXPECT_EQ(image->height, c.fields.height);
    EXPECT_EQ(image->mipCount, 1u);
    EXPECT_FALSE(image->hasArbitraryMips);
    EXPECT_EQ(texels_of(*image), c.expected);
  }
  // Checked once after the loop, so a message logged for any of the cases fails the test.
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::dump();
}

TEST_F(Png, ACFunctionHandsOutAMallocCopy) {
  const std::filesystem::path path = write("rgb.png", png_file(rgb8_png(3, 2)));
  // No image has a side of -7, so the checks below show that the function really wrote both sizes.
  int width = -7;
  int height = -7;
  uint8_t* texels = easel_load_png_rgba(path.string().c_str(), &width, &height);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  // Texel (2, 1): the sixth RGB triple of the pattern, then 0xFF.
  EXPECT_EQ(texels[5 * 4], pattern_byte(15));
  // Texel (2, 1) in a row of three has index 1 * 3 + 2 = 5. It starts at source byte 5 * 3 = 15
  // and output byte 5 * 4 = 20, so its blue is pattern byte 17.
  EXPECT_EQ(texels[5 * 4 + 2], pattern_byte(17));
  EXPECT_EQ(texels[5 * 4 + 3], 0xFF);
  // The texels come from malloc and belong to the caller, so they are given back with free, not
  // delete.
  std::free(texels);
  EXPECT_EQ(easel_load_png_rgba(nullptr, &width, &height), nullptr);
}

TEST_F(Png, BrokenFilesLogTheirErrorAndGiveNothing) {
  // The file ends with a 12-byte IEND chunk, preceded by the 4-byte checksum of IDAT. Cutting 40
  // bytes removes both and 24 bytes of compressed data.
  const std::vector<uint8_t> whole = png_file(rgb8_png(64, 64));
  // Cut inside the IDAT chunk: the read runs out of bytes.
  const std::vector<uint8_t> truncated(whole.begin(), whole.end() - 40);
  const std::filesystem::path path = write("truncated.png", truncated);
  EXPECT_FALSE(png::load_png_file(path));
  EXPECT_EQ(errors(), std::vector<std::string>{"libpng encountered an error"});

  LogCapture::clear();
  int width = -7;
  int height = -7;
  // The same failure through the C function gives null and leaves width and height as they were,
  // so callers cannot rely on them after a null result.
  EXPECT_EQ(easel_load_png_rgba(path.string().c_str(), &width, &height), nullptr);
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_EQ(errors(), std::vector<std::string>{"libpng encountered an error"});

  LogCapture::clear();
  // Nine bytes of text lack the PNG signature, so libpng refuses them before any header is read.
  EXPECT_FALSE(png::load_png_file(write("text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'})));
  EXPECT_FALSE(png::load_png_file(temp_.path()));  // a folder opens, but reads nothing
  EXPECT_EQ(errors(), (std::vector<std::string>{"libpng encountered an error", "libpng encountered an error"}));

  LogCapture::clear();
  // A file that cannot be opened fails before libpng is involved, so the message differs and names
  // the path.
  const std::filesystem::path missing = temp_ / "missing.png";
  EXPECT_FALSE(png::load_png_file(missing));
  EXPECT_EQ(errors(), std::vector<std::string>{"failed to open file: " + missing.string()});
}

TEST_F(Png, SidesBeyondTheDeviceLimitAreRefusedWhileTheHeaderIsRead) {
  // 100000 x 100000 RGBA would be 40 GB; the file is a few hundred bytes.
  PngFields huge;
  huge.width = 100000;
  huge.height = 100000;
  huge.colorType = 6;
  // One row is enough: a filter byte plus 100000 * 4 bytes makes 400001. The zeros compress to
  // almost nothing, which keeps the file under 1000 bytes.
  huge.scanlines.assign(400001, 0);
  const std::vector<uint8_t> file = png_file(huge);
  ASSERT_LT(file.size(), 1000u);
  const std::filesystem::path path = write("huge.png", file);
  // libpng prints its own reason to stderr while the loader logs a general line, so stderr is
  // needed to tell which check refused the file.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(png::load_png_file(path));
  const std::string libpngSaid = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors(), std::vector<std::string>{"libpng encountered an error"});
  // Refused at the header check, before any image memory was asked for.
  EXPECT_NE(libpngSaid.find("Image width exceeds user limit in IHDR"), std::string::npos) << libpngSaid;

  // Without a device the limit is 8192; with one, the device's.
  easel::webgpu::g_graphicsConfig.maxTextureDimension = 0;
  // A side of exactly 8192 is accepted, so the limit is inclusive. One row is enough to test the
  // width.
  EXPECT_TRUE(png::load_png_file(write("wide.png", png_file(rgb8_png(8192, 1)))));
  // Keeps libpng's expected complaints out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(png::load_png_file(write("wider.png", png_file(rgb8_png(8193, 1)))));
  EXPECT_FALSE(png::load_png_file(write("taller.png", png_file(rgb8_png(1, 8193)))));
  // With a device limit of 16, a 16 x 16 image still loads and a width of 17 is refused, though
  // both are far below 8192.
  easel::webgpu::g_graphicsConfig.maxTextureDimension = 16;
  EXPECT_TRUE(png::load_png_file(write("at_limit.png", png_file(rgb8_png(16, 16)))));
  EXPECT_FALSE(png::load_png_file(write("past_limit.png", png_file(rgb8_png(17, 1)))));
  // The text is thrown away, but the call is needed to end the capture: GoogleTest allows one
  // stderr capture at a time.
  testing::internal::GetCapturedStderr();
}

}  // namespace
