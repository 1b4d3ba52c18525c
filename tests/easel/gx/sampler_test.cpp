// The sampler of a GX texture map, from its sampler words and its texture's
// mip traits (no device: descriptors only).
#include "easel/config.h"
#include "easel/gfx/texture_ref.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using easel::gfx::TextureBind;
using easel::gfx::TextureRef;

// Bit 4 of mode0. It sits between the two 2-bit wrap fields in bits 0-3 and the minification field
// that starts at bit 5.
constexpr uint32_t kLinearMag = 0x10;

// The minification field takes three bits from bit 5: field 6 gives 0xC0. Nothing is masked here,
// so a value above 7 would spill into the bits above.
uint32_t filter_field(uint32_t field) { return field << 5; }
// A two-bit field from bit 19: field 2 gives 0x100000.
uint32_t anisotropy_field(uint32_t field) { return field << 19; }
// Each size is stored minus one in ten bits, so 64x64 gives 0xFC3F below the format. Sizes must be
// 1 to 1024: zero would wrap around to all ones and overwrite the other fields.
uint32_t image0(uint32_t width, uint32_t height, uint32_t format) {
  return (width - 1) | (height - 1) << 10 | format << 20;
}

// Builds the smallest bind that get_descriptor can read. The 64x64 image is far below the frame
// buffer sizes tested further down, so the filters in mode0 reach the descriptor unless a test
// changes the image or passes a texture.
TextureBind bind_with(uint32_t mode0, uint32_t mode1 = 0, std::shared_ptr<TextureRef> texture = nullptr) {
  TextureBind bind;
  bind.texObj.mode0 = mode0;
  bind.texObj.mode1 = mode1;
  bind.texObj.image0 = image0(64, 64, GX_TF_RGBA8);
  // With this value the format in image0 decides: the RGBA8 and RGB565 cases of the frame buffer
  // test differ there alone and get different filters.
  bind.texObj.format = static_cast<GXTexFmt>(0xFFFFFFFFu);
  bind.texture = std::move(texture);
  return bind;
}

// Sets just the three traits that the sampler tests vary. A mipCount of 0 is allowed and has a
// case of its own.
std::shared_ptr<TextureRef> texture_with(uint32_t mipCount, bool arbitraryMips, bool replacement) {
  auto texture = std::make_shared<TextureRef>();
  texture->mipCount = mipCount;
  texture->hasArbitraryMips = arbitraryMips;
  texture->isReplacement = replacement;
  return texture;
}

// The anisotropy setting is global to the program and one test overwrites it, so it is put back
// both before and after each test. Without that, the results would depend on the order in which
// tests run.
class Sampler : public ::testing::Test {
 protected:
  void SetUp() override { easel::webgpu::g_graphicsConfig.textureAnisotropy = 16; }
  void TearDown() override { easel::webgpu::g_graphicsConfig.textureAnisotropy = 16; }
};

TEST_F(Sampler, WrapModesBecomeClampRepeatAndMirrorAndWIsRepeat) {
  const struct {
    uint32_t wrap;
    WGPUAddressMode mode;
  } cases[] = {{0, WGPUAddressMode_ClampToEdge}, {1, WGPUAddressMode_Repeat}, {2, WGPUAddressMode_MirrorRepeat}};
  for (const auto& s : cases) {
    for (const auto& t : cases) {
      // S takes bits 0-1 and T bits 2-3. For s = 2 and t = 1 the word is 2 | 4 = 6, which must
      // give mirror on U and repeat on V. Running all nine pairs shows that neither field leaks
      // into the other.
      const WGPUSamplerDescriptor d = bind_with(s.wrap | t.wrap << 2).get_descriptor();
      EXPECT_EQ(d.addressModeU, s.mode) << s.wrap << " " << t.wrap;
      EXPECT_EQ(d.addressModeV, t.mode) << s.wrap << " " << t.wrap;
      EXPECT_EQ(d.addressModeW, WGPUAddressMode_Repeat);
      EXPECT_EQ(d.compare, WGPUCompareFunction_Undefined);
      EXPECT_EQ(std::string(d.label.data), "Generated Filtering Sampler");
    }
  }
}

TEST(SamplerDeathTest, WrapModeThreeEndsTheProgram) {
  // In this style the child process starts the test binary again and runs this test from its top,
  // so the log callback set below is installed in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches its pattern against the child's stderr, so the fatal message has to be
  // printed there.
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  EXPECT_DEATH(bind_with(3).get_descriptor(), "level=4 module=easel::gx message=invalid wrap mode 3");
  // Here S is 0 and valid, so the message can come from the T field alone.
  EXPECT_DEATH(bind_with(3 << 2).get_descriptor(), "level=4 module=easel::gx message=invalid wrap mode 3");
}

TEST_F(Sampler, TheMinificationFieldPicksOneOfSixFilterPairs) {
  // Field 0-7 → GX filter {0, 2, 4, 0, 1, 3, 5, 0} → (min, mipmap).
  const struct {
    uint32_t field;
    WGPUFilterMode min;
    WGPUMipmapFilterMode mipmap;
  } cases[] = {
      {0, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined},
      {1, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Nearest},
      {2, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Linear},
      {3, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined},
      {4, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Undefined},
      {5, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest},
      {6, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear},
      {7, WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined},
  };
  for (const auto& c : cases) {
    // The upper byte of mode1 is the maximum level in sixteenths: 0xF0 is 240, or 15.0. The rows
    // without mipmapping get the same word and must still clamp to 0.
    const WGPUSamplerDescriptor d = bind_with(filter_field(c.field), 0xF000).get_descriptor();
    EXPECT_EQ(d.minFilter, c.min) << c.field;
    EXPECT_EQ(d.mipmapFilter, c.mipmap) << c.field;
    EXPECT_EQ(d.magFilter, WGPUFilterMode_Nearest) << c.field;
    if (c.mipmap == WGPUMipmapFilterMode_Undefined) {
      // No mipmapping: level 0 only.
      EXPECT_EQ(d.lodMinClamp, 0.0f) << c.field;
      EXPECT_EQ(d.lodMaxClamp, 0.0f) << c.field;
    } else {
      EXPECT_EQ(d.lodMaxClamp, 15.0f) << c.field;
    }
  }
  // The loop leaves bit 4 clear and expects nearest magnification, so this checks the other value
  // of the bit.
  EXPECT_EQ(bind_with(kLinearMag).get_descriptor().magFilter, WGPUFilterMode_Linear);
}

TEST_F(Sampler, FrameBufferSizedRgba8CopiesAreSampledLinearly) {
  const struct {
    const char* name;
    uint32_t width, height, format;
    bool storedSize;
    // Zero in each row, which asks for nearest filtering both ways. A linear result therefore
    // comes from the size and format rule, not from the sampler words.
    uint32_t mode0;
    bool linear;
  } cases[] = {
      {"640x480 RGBA8, nearest", 640, 480, GX_TF_RGBA8, false, 0, true},
      {"640x448 RGBA8, nearest", 640, 448, GX_TF_RGBA8, false, 0, true},
      {"640x447 RGBA8, nearest", 640, 447, GX_TF_RGBA8, false, 0, false},
      {"the stored size wins over image 0", 640, 480, GX_TF_RGBA8, true, 0, true},
      {"640x480 RGB565", 640, 480, GX_TF_RGB565, false, 0, false},
      {"639x480 RGBA8", 639, 480, GX_TF_RGBA8, false, 0, false},
  };
  for (const auto& c : cases) {
    TextureBind bind = bind_with(c.mode0);
    if (c.storedSize) {
      // 16x16 alone would not meet the size rule, so a linear result proves that width and height
      // are read in place of image0.
      bind.texObj.image0 = image0(16, 16, c.format);
      bind.texObj.width = c.width;
      bind.texObj.height = c.height;
    } else {
      bind.texObj.image0 = image0(c.width, c.height, c.format);
    }
    const WGPUSamplerDescriptor d = bind.get_descriptor();
    const WGPUFilterMode expected = c.linear ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
    EXPECT_EQ(d.magFilter, expected) << c.name;
    // The rule replaces both filters together. At width 640 the cases put its lower height limit
    // between 447 and 448.
    EXPECT_EQ(d.minFilter, expected) << c.name;
  }
}

TEST_F(Sampler, AnisotropyNeedsEveryFilterLinear) {
  // 0x10 | 0xC0 = 0xD0: linear magnification, linear minification and linear mipmaps. WebGPU
  // accepts a maxAnisotropy above 1 only with all three linear.
  const uint32_t allLinear = kLinearMag | filter_field(6);
  const struct {
    const char* name;
    uint32_t mode0;
    // The configured value is the result for field 2, and half of it for field 1: 16 gives 16 and
    // 8, and 2 gives 1 for field 1. Fields 0 and 3 give 1.
    uint16_t configured;
    uint16_t expected;
  } cases[] = {
      {"4x, all linear", allLinear | anisotropy_field(2), 16, 16},
      {"4x, nearest magnification", filter_field(6) | anisotropy_field(2), 16, 1},
      {"4x, nearest minification", kLinearMag | filter_field(2) | anisotropy_field(2), 16, 1},
      {"4x, nearest mipmaps", kLinearMag | filter_field(5) | anisotropy_field(2), 16, 1},
      {"2x, all linear", allLinear | anisotropy_field(1), 16, 8},
      {"2x with 2 configured", allLinear | anisotropy_field(1), 2, 1},
      {"4x with 1 configured", allLinear | anisotropy_field(2), 1, 1},
      {"1x", allLinear, 16, 1},
      {"field 3", allLinear | anisotropy_field(3), 16, 1},
  };
  for (const auto& c : cases) {
    // Must be set before get_descriptor, which reads the global setting. The fixture restores it.
    easel::webgpu::g_graphicsConfig.textureAnisotropy = c.configured;
    EXPECT_EQ(bind_with(c.mode0, 0x0F00).get_descriptor().maxAnisotropy, c.expected) << c.name;
  }
}

TEST_F(Sampler, LodClampsComeFromModeOneOrTheWholeChainOfAReplacement) {
  const uint32_t mipmapped = filter_field(5);  // linear, nearest mipmaps
  const struct {
    const char* name;
    uint32_t mode0;
    // The low byte is the minimum and the next byte the maximum, both in sixteenths: 0x0A04 is
    // 4/16 = 0.25 and 10/16 = 0.625. In 0x0420 the minimum is 32/16 = 2.0 and the maximum 0.25, so
    // the maximum is raised to 2.0.
    uint32_t mode1;
    // A replacement ignores mode 1 and filters linearly even with field 0. Its maximum is the mip
    // count minus one, so 5 gives 4.0, while a count of 0 must give 0.0 and not wrap around.
    std::shared_ptr<TextureRef> texture;
    float lodMin, lodMax;
    WGPUFilterMode min;
    WGPUMipmapFilterMode mipmap;
  } cases[] = {
      {"mode 1 in sixteenths", mipmapped, 0x0A04, texture_with(4, false, false), 0.25f, 0.625f,
       WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest},
      {"a minimum above the maximum gives both the minimum", mipmapped, 0x0420, texture_with(4, false, false), 2.0f,
       2.0f, WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest},
      {"arbitrary mips filter linearly between levels", mipmapped, 0x3000, texture_with(4, true, false), 0.0f, 3.0f,
       WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear},
      {"a replacement clamps 0 to mip count - 1", filter_field(0), 0x0420, texture_with(5, false, true), 0.0f, 4.0f,
       WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear},
      {"a replacement without levels", filter_field(0), 0, texture_with(0, false, true), 0.0f, 0.0f,
       WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear},
      {"no mipmap filter ignores mode 1", filter_field(4), 0x3010, texture_with(4, true, false), 0.0f, 0.0f,
       WGPUFilterMode_Linear, WGPUMipmapFilterMode_Undefined},
  };
  for (const auto& c : cases) {
    const WGPUSamplerDescriptor d = bind_with(c.mode0, c.mode1, c.texture).get_descriptor();
    EXPECT_EQ(d.lodMinClamp, c.lodMin) << c.name;
    EXPECT_EQ(d.lodMaxClamp, c.lodMax) << c.name;
    // WebGPU rejects a sampler whose minimum clamp is above its maximum, so this must hold in
    // every row. The crossed mode 1 row is the one that puts it to the test.
    EXPECT_LE(d.lodMinClamp, d.lodMaxClamp) << c.name;
    EXPECT_EQ(d.minFilter, c.min) << c.name;
    EXPECT_EQ(d.mipmapFilter, c.mipmap) << c.name;
  }
}

}  // namespace
