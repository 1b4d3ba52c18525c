// Palette conversion passes on the CPU device: which palette entry each
// variant reads for an index texel, truncation of float indices, the texel
// mapping from destination to source, and requests left out.
#include "easel/gfx/tex_palette_conv.h"
#include "easel/gfx/texture.h"
#include "tests/easel/gfx/conv_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using namespace easel::gfx::tex_palette_conv;
using conv_test::LogCapture;
using conv_test::make_texture;
using conv_test::new_encoder;
using conv_test::read_rgba8;
using conv_test::write_texels;
namespace wgpu = easel::webgpu;

using Bytes = std::vector<uint8_t>;

// Variant numbers as run() takes them: the first needs signed-integer index texels, the other two
// need float ones. 3 is the first value that ends the program.
constexpr uint8_t kDirect = 0;
constexpr uint8_t kFromFloat8 = 1;
constexpr uint8_t kFromFloat4 = 2;

// Entry i of the test palette; no two entries alike.
Bytes entry(uint32_t i) {
  // Red alone keeps the entries distinct; blue wraps modulo 256, so entry(100) is {100, 155, 191,
  // 255}. Alpha 255 means no entry can equal the all-zero texel of a destination that was never
  // drawn to.
  return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7 + 3), 255};
}

class PaletteConv : public conv_test::ConvDevice {
 protected:
  void SetUp() override {
    ConvDevice::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the palette would be created on a device that failed to come up.
    if (HasFatalFailure()) {
      return;
    }
    Bytes entries;
    for (uint32_t i = 0; i < 256; ++i) {
      const Bytes e = entry(i);
      entries.insert(entries.end(), e.begin(), e.end());
    }
    palette_ = new_static_texture_2d(256, 1, 1, 0xFFFFFFFFu, entries, false, "Loaded TLUT");
  }

  // The texels are tightly packed in row order, and bytesPerTexel has to agree with the format.
  static std::shared_ptr<TextureRef> source(uint32_t width, uint32_t height, WGPUTextureFormat format,
                                            const void* texels, uint32_t bytesPerTexel) {
    auto ref = make_texture(width, height, format, WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
    write_texels(*ref, texels, bytesPerTexel);
    return ref;
  }

  ConvRequest request(uint8_t variant, std::shared_ptr<TextureRef> index) const {
    ConvRequest r;
    r.variant = variant;
    // Must come before the move of index below, which leaves that pointer null while its size is
    // still needed here.
    r.destination =
        new_conv_texture(index->size.width, index->size.height, GX_TF_RGBA8, "GX Dynamic Palette Texture");
    r.source = std::move(index);
    r.palette = palette_;
    return r;
  }

  // Records, submits and reads back even when run() skips the request. WebGPU zero-initialises
  // textures, so a skipped request on a fresh destination reads as {0, 0, 0, 0}.
  static Bytes convert(const ConvRequest& r) {
    const wgpu::CommandEncoder encoder = new_encoder();
    run(encoder.get(), r);
    wgpu::submit(encoder.get());
    return read_rgba8(*r.destination);
  }

  std::shared_ptr<TextureRef> palette_;
};

TEST_F(PaletteConv, FullScaleIndicesReadTheLastEntryOfTheirRange) {
  // An EFB copy read as C4 or C8: red 15/15 and 255/255 are both 1.0.
  const std::array<uint8_t, 4> red{255, 0, 0, 255};
  const auto copy = source(1, 1, WGPUTextureFormat_RGBA8Unorm, red.data(), 4);
  EXPECT_EQ(convert(request(kFromFloat4, copy)), entry(15)) << "C4";
  EXPECT_EQ(convert(request(kFromFloat8, copy)), entry(255)) << "C8";
}

TEST_F(PaletteConv, FloatIndicesAreTruncated) {
  struct Case {
    const char* name;
    uint8_t variant;
    float red;
    uint32_t entry;
  };
  // Rounding to nearest would turn 99.99 into 100 and 6.99 into 7, and rounding up would turn
  // 100.4 into 101. The values stay off whole numbers so that float error in the division cannot
  // decide the result.
  const Case cases[] = {
      {"a hair below 100 after x 255", kFromFloat8, 99.99f / 255.0f, 99},
      {"just above 100 after x 255", kFromFloat8, 100.4f / 255.0f, 100},
      {"a hair below 7 after x 15", kFromFloat4, 6.99f / 15.0f, 6},
      {"zero", kFromFloat8, 0.0f, 0},
  };
  for (const Case& c : cases) {
    // A 32-bit float source keeps the fraction; an 8-bit one would store 99.99 / 255 as 100 / 255.
    const auto index = source(1, 1, WGPUTextureFormat_R32Float, &c.red, 4);
    EXPECT_EQ(convert(request(c.variant, index)), entry(c.entry)) << c.name;
  }
}

TEST_F(PaletteConv, DestinationTexelsReadTheSourceTexelAtTheirPosition) {
  // Unequal sides, with a different index in each texel, expose swapped axes, flips and wrong row
  // lengths.
  constexpr uint32_t kWidth = 5;
  constexpr uint32_t kHeight = 3;
  std::array<int16_t, kWidth * kHeight> integers{};
  std::array<float, kWidth * kHeight> floats{};
  Bytes expected;
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    // Runs from 1 to 14 * 13 + 1 = 183, so it stays inside the 256 entries without repeating.
    const uint32_t index = i * 13 + 1;  // texel (x, y) is i = y * 5 + x
    integers[i] = static_cast<int16_t>(index);
    // The half puts the scaled value midway between two whole numbers, so truncation gives index
    // despite rounding error: 14 becomes 14.5 / 255 and reads entry 14.
    floats[i] = (static_cast<float>(index) + 0.5f) / 255.0f;
    const Bytes e = entry(index);
    expected.insert(expected.end(), e.begin(), e.end());
  }
  const auto direct = source(kWidth, kHeight, WGPUTextureFormat_R16Sint, integers.data(), 2);
  EXPECT_EQ(convert(request(kDirect, direct)), expected) << "Direct";
  const auto fromFloat = source(kWidth, kHeight, WGPUTextureFormat_R32Float, floats.data(), 4);
  EXPECT_EQ(convert(request(kFromFloat8, fromFloat)), expected) << "FromFloat8";
}

TEST_F(PaletteConv, RequestsWebGPUWouldRefuseAreLeftOutWithAWarning) {
  const std::array<uint8_t, 4> red{255, 0, 0, 255};
  const auto floatIndex = source(1, 1, WGPUTextureFormat_RGBA8Unorm, red.data(), 4);
  const int16_t one = 1;
  const auto intIndex = source(1, 1, WGPUTextureFormat_R16Sint, &one, 2);
  struct Case {
    const char* name;
    ConvRequest request;
    // A fragment the single logged warning must contain, not its full text.
    const char* warning;
  };
  std::vector<Case> cases;
  cases.push_back({"Direct over float indices", request(kDirect, floatIndex), "signed-integer"});
  cases.push_back({"FromFloat8 over integer indices", request(kFromFloat8, intIndex), "float indices"});
  cases.push_back({"no palette", request(kFromFloat8, floatIndex), "missing"});
  // request() always fills in a valid palette and destination, so the broken part is replaced
  // afterwards, in the stored copy only.
  cases.back().request.palette = nullptr;
  cases.push_back({"a destination of another format", request(kFromFloat8, floatIndex), "RGBA8Unorm"});
  cases.back().request.destination =
      make_texture(1, 1, WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  cases.push_back({"an unfilterable palette", request(kFromFloat8, floatIndex), "filterable"});
  // WebGPU treats R32Float as unfilterable unless an optional feature is enabled.
  cases.back().request.palette = make_texture(4, 1, WGPUTextureFormat_R32Float, WGPUTextureUsage_TextureBinding);
  for (const Case& c : cases) {
    LogCapture::clear();
    EXPECT_EQ(convert(c.request), (Bytes{0, 0, 0, 0})) << c.name << ": nothing drawn";
    const std::vector<std::string> warned = warnings("easel::gfx::tex_palette_conv");
    // Fatal, because warned[0] is read next.
    ASSERT_EQ(warned.size(), 1u) << c.name;
    EXPECT_NE(warned[0].find(c.warning), std::string::npos) << c.name << ": " << warned[0];
  }

  shutdown();
  LogCapture::clear();
  // Built after shutdown() and converted twice: the same destination reads zero first and entry
  // 255 once initialize() has run, so the second result must come from a new draw.
  const ConvRequest valid = request(kFromFloat8, floatIndex);
  EXPECT_EQ(convert(valid), (Bytes{0, 0, 0, 0})) << "after shutdown";
  EXPECT_EQ(warnings("easel::gfx::tex_palette_conv").size(), 1u);
  initialize();
  EXPECT_EQ(convert(valid), entry(255)) << "initialised again";
}

// Needs no device: the variant is rejected before the null encoder or the empty textures matter.
TEST(PaletteConvDeathTest, AVariantAboveTwoEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The callback is set inside the statement so that it takes effect in the child process, whose
  // stderr is matched, and leaves this process's configuration alone.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        ConvRequest r;
        r.variant = 3;
        run(nullptr, r);
      },
      "level=4 module=easel::gfx::tex_palette_conv message=invalid palette conv variant 3\n");
}

}  // namespace
