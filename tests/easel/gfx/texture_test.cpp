// GPU textures on the CPU device (llvmpipe, headless): host formats, mip
// clamping, level-by-level uploads and where they stop, render and
// conversion targets, read back level by level. Upload geometry and sizes
// on the CPU alone.
#include "easel/config.h"
#include "easel/easel.h"
#include "easel/gfx/texture.h"
#include "easel/gfx/texture_convert.h"
#include "easel/gfx/texture_testing.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using easel::ArrayRef;
using easel_test::LogCapture;
namespace wgpu = easel::webgpu;

// Stands in the place of a GX format for bytes already in host layout. They are uploaded as RGBA8
// without conversion, and the texture keeps this value as its gxFormat.
constexpr uint32_t kHostBytes = 0xFFFFFFFFu;

// The factor 7 is odd, so the values repeat only after 256 bytes and neighbours differ. An upload
// from a wrong offset shows: byte 0 is 3, while byte 64, where level 1 of a 4x4 RGBA8 texture
// starts, is 195.
std::vector<uint8_t> pattern(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3 + seed);
  }
  return bytes;
}

// One mip level as a copy to a buffer gives it: whole blocks, rows packed.
std::vector<uint8_t> read_level(const TextureRef& ref, uint32_t level) {
  const FormatInfo info = format_info(ref.format);
  const uint32_t width = std::max(1u, ref.size.width >> level);
  const uint32_t height = std::max(1u, ref.size.height >> level);
  // Rounds up to whole blocks: a 2x2 level of a format with 4x4 blocks still occupies one block.
  // For uncompressed formats the block is one texel and nothing changes.
  const uint32_t blocksWide = (width + info.blockWidth - 1) / info.blockWidth;
  const uint32_t blocksHigh = (height + info.blockHeight - 1) / info.blockHeight;
  const uint32_t rowBytes = blocksWide * info.blockSize;
  // WebGPU wants the rows of such a copy at multiples of 256 bytes. A 4x4 RGBA8 level has rows of
  // 16 bytes, so each is padded to 256 and the buffer takes 1024.
  const uint32_t bytesPerRow = (rowBytes + 255) & ~255u;
  const uint64_t size = uint64_t{bytesPerRow} * blocksHigh;
  WGPUBufferDescriptor bufferDescriptor{};
  bufferDescriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  bufferDescriptor.size = size;
  const wgpu::Buffer buffer = wgpu::Buffer::adopt(wgpuDeviceCreateBuffer(wgpu::g_device.get(), &bufferDescriptor));
  const wgpu::CommandEncoder encoder =
      wgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(wgpu::g_device.get(), nullptr));
  WGPUTexelCopyTextureInfo source{};
  source.texture = ref.texture.get();
  source.mipLevel = level;
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination{};
  destination.buffer = buffer.get();
  destination.layout.bytesPerRow = bytesPerRow;
  destination.layout.rowsPerImage = blocksHigh;
  // The extent is given in whole blocks, since the copy of a small compressed level has to cover
  // its full block rather than the level's nominal size.
  const WGPUExtent3D extent{blocksWide * info.blockWidth, blocksHigh * info.blockHeight, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
  // The copy must be submitted before the buffer is mapped, so that the mapping waits for it and
  // sees the copied texels.
  wgpu::submit(encoder.get());

  struct Mapped {
    bool ok = false;
  };
  // Shared with the callback, so the flag outlives this function if the wait below times out
  // before the callback has run.
  const auto mapped = std::make_shared<Mapped>();
  WGPUBufferMapCallbackInfo info2{};
  // In this mode the callback runs inside the wait call, so the flag can be read as soon as a
  // successful wait returns.
  info2.mode = WGPUCallbackMode_WaitAnyOnly;
  info2.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    wgpu::take_from_callback<Mapped>(userdata1)->ok = status == WGPUMapAsyncStatus_Success;
  };
  info2.userdata1 = wgpu::share_with_callback(mapped);
  WGPUFutureWaitInfo wait{};
  wait.future = wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, static_cast<size_t>(size), info2);
  // The timeout is in nanoseconds, ten seconds here. These are expectations rather than
  // assertions, because a function that returns a value cannot use ASSERT.
  EXPECT_EQ(wgpuInstanceWaitAny(wgpu::g_instance.get(), 1, &wait, 10'000'000'000ull), WGPUWaitStatus_Success);
  EXPECT_TRUE(mapped->ok);
  std::vector<uint8_t> out(size_t{rowBytes} * blocksHigh);
  const auto* data =
      static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, static_cast<size_t>(size)));
  // Without a mapped range the result stays all zeros at its full size, so a caller can still
  // index it after the failure is reported.
  if (data != nullptr) {
    for (uint32_t row = 0; row < blocksHigh; ++row) {
      // Drops the padding: source rows lie bytesPerRow apart, while the result packs them rowBytes
      // apart.
      std::memcpy(out.data() + size_t{row} * rowBytes, data + size_t{row} * bytesPerRow, rowBytes);
    }
    wgpuBufferUnmap(buffer.get());
  }
  return out;
}

std::vector<int16_t> read_r16sint(const TextureRef& ref) {
  EXPECT_EQ(ref.format, WGPUTextureFormat_R16Sint);
  const std::vector<uint8_t> bytes = read_level(ref, 0);
  std::vector<int16_t> out(bytes.size() / 2);
  // Takes the two bytes of each texel as they lie in memory, which fits a little-endian host.
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// The range must lie inside the bytes; nothing here checks it.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
          bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

// Starts the whole renderer for each test and shuts it down afterwards, so no texture or warning
// carries over. Validation errors are compared with the count after start-up, which fails a test
// even when its own checks pass.
class Textures : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::clear();
    const std::string dir = (std::filesystem::temp_directory_path() / "easel_tests").string();
    EaselInitConfig config{};
    config.appName = "EaselTextureTest";
    config.configPath = dir.c_str();
    config.cachePath = dir.c_str();
    config.basePath = dir.c_str();
    config.windowWidth = 640;
    config.windowHeight = 528;
    config.logCallback = &LogCapture::callback;
    config.logLevel = EASEL_LOG_DEBUG;
    const EaselInitResult result = easel_initialize(0, nullptr, &config);
    ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
    wgpu::g_logValidationErrors = true;
    errorsBefore_ = wgpu::logged_validation_errors();
    // WebGPU copies only out of textures created with the copy-source usage, so this has to be on
    // before a test creates a sampled texture that it reads back.
    test_seams::set_sampled_textures_readable_for_testing(true);
    // Cleared a second time, so that warnings() holds what the test caused and nothing from
    // start-up.
    LogCapture::clear();
  }
  void TearDown() override {
    if (wgpu::g_device) {
      // Drains the queue and delivers pending events before the comparison, or an error from the
      // last upload could arrive too late to be counted.
      wgpu::wait_for_queue(5'000'000'000ull);
      wgpuInstanceProcessEvents(wgpu::g_instance.get());
      EXPECT_EQ(wgpu::logged_validation_errors(), errorsBefore_) << LogCapture::dump();
      wgpu::g_logValidationErrors = false;
      test_seams::set_sampled_textures_readable_for_testing(false);
      easel_shutdown();
    }
  }

  // The warnings of the texture layer, in order.
  static std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& line : LogCapture::lines()) {
      // The module name must match exactly, so lines from nested modules such as the replacement
      // module are left out.
      if (line.module == "easel::gfx" && line.level == EASEL_LOG_WARNING) {
        out.push_back(line.message);
      }
    }
    return out;
  }

  uint32_t errorsBefore_ = 0;
};

TEST_F(Textures, AStaticTextureClampsItsMipCountOnceAndFillsEveryLevel) {
  // 1024 x 1 has 11 levels: 1024 + 512 + ... + 1 = 2047 texels.
  const std::vector<uint8_t> bytes = pattern(2047 * 4);
  const auto ref = new_static_texture_2d(1024, 1, 16, kHostBytes, bytes, false, "GX Static Texture");
  // Exactly one warning: the upload that follows works with the clamped count and does not
  // complain again.
  EXPECT_EQ(warnings(), std::vector<std::string>{"GX Static Texture: clamping mip count 16 to 11 for 1024x1 texture"});
  EXPECT_EQ(ref->mipCount, 11u);
  EXPECT_EQ(ref->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(ref->gxFormat, kHostBytes);
  EXPECT_FALSE(ref->attachmentView);
  EXPECT_EQ(wgpuTextureGetWidth(ref->texture.get()), 1024u);
  // Level 9 is 2x1 and level 10 is 1x1, the last three texels of the chain. Level 9 therefore
  // starts at texel 2044 and takes 8 bytes, and level 10 is texel 2046.
  EXPECT_EQ(read_level(*ref, 9), slice(bytes, (2047 - 3) * 4, 8));
  EXPECT_EQ(read_level(*ref, 10), slice(bytes, (2047 - 1) * 4, 4));
}

TEST_F(Textures, AnUploadStopsAtTheFirstLevelItsBytesDoNotHold) {
  // 4 x 4 host RGBA8 with three levels: 64 + 16 + 4 bytes.
  const std::vector<uint8_t> bytes = pattern(90);
  // 80 bytes hold levels 0 and 1 exactly (64 + 16). Level 2 would end at byte 84, so the upload
  // stops there but keeps the levels already written.
  const auto shortRef = new_static_texture_2d(4, 4, 3, kHostBytes, ArrayRef<uint8_t>(bytes.data(), 80), false, "Short");
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "new_static_texture_2d[Short]: stopping at mip 2: expected at least 84 bytes, got 80"});
  std::vector<uint8_t> level0;
  ASSERT_TRUE(wgpu::read_texture_rgba8(shortRef->texture.get(), 4, 4, level0));
  EXPECT_EQ(level0, slice(bytes, 0, 64));
  EXPECT_EQ(read_level(*shortRef, 1), slice(bytes, 64, 16));
  // The skipped level reads as zeros, because WebGPU clears texture contents that were never
  // written.
  EXPECT_EQ(read_level(*shortRef, 2), std::vector<uint8_t>(4, 0));

  LogCapture::clear();
  new_static_texture_2d(4, 4, 3, kHostBytes, bytes, false, "Long");
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"new_static_texture_2d[Long]: texture used 84 bytes, but given 90 bytes"});

  // A length the caller does not give is never "too many".
  LogCapture::clear();
  const auto unknown = new_static_texture_2d(4, 4, 3, kHostBytes,
                                             ArrayRef<uint8_t>(bytes.data(), ArrayRef<uint8_t>::kUnknownLength), false,
                                             "Unknown");
  EXPECT_TRUE(warnings().empty()) << LogCapture::dump();
  // An unknown length also turns off the check for too few bytes, so the caller must guarantee
  // them. The vector holds 90, enough for the 84 that are read.
  EXPECT_EQ(read_level(*unknown, 2), slice(bytes, 80, 4));
}

TEST_F(Textures, GxDataIsConvertedIntoItsHostFormat) {
  // RGB5A3 4 x 4: texel 0 opaque black, texel 1 white with alpha 0.
  std::vector<uint8_t> rgb5a3(32);
  // Entries are big-endian. 0x8000 has its top bit set, which means opaque with 5-bit colours, all
  // zero here. 0x0FFF has it clear, which means 3 bits of alpha, here 0, and 4-bit colours, here
  // full.
  rgb5a3[0] = 0x80;
  rgb5a3[2] = 0x0F;
  rgb5a3[3] = 0xFF;
  const auto colour = new_static_texture_2d(4, 4, 1, GX_TF_RGB5A3, rgb5a3, false, "GX Static Texture");
  EXPECT_EQ(colour->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(colour->gxFormat, GX_TF_RGB5A3);
  std::vector<uint8_t> texels;
  ASSERT_TRUE(wgpu::read_texture_rgba8(colour->texture.get(), 4, 4, texels));
  EXPECT_EQ(slice(texels, 0, 8), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 0}));

  // C8 8 x 4: palette indices.
  std::vector<uint8_t> c8(32);
  c8[0] = 200;
  // A C8 tile is 8 texels wide and 4 high, so byte 9 is row 1, column 1, the same place it has in
  // the row-by-row result.
  c8[9] = 7;  // texel (1, 1)
  const auto indices = new_static_texture_2d(8, 4, 1, GX_TF_C8, c8, false, "GX Static Texture");
  EXPECT_EQ(indices->format, WGPUTextureFormat_R16Sint);
  const std::vector<int16_t> read = read_r16sint(*indices);
  ASSERT_EQ(read.size(), 32u);
  // The index arrives unchanged as an integer; 200 would not fit a signed byte but does fit the
  // 16-bit format.
  EXPECT_EQ(read[0], 200);
  EXPECT_EQ(read[8 + 1], 7);

  // A palette: as wide as its entries, one row, one level.
  std::vector<uint8_t> palette(32);
  // Entry 1 is 0x0FFF, white with alpha 0. Entry 0 stays 0x0000 and becomes transparent black,
  // unlike the 0x8000 above, whose set top bit makes it opaque.
  palette[2] = 0x0F;
  palette[3] = 0xFF;
  const auto tlut =
      new_static_texture_2d(16, 1, 1, tlut_texture_format(GX_TL_RGB5A3), palette, true, "Loaded TLUT");
  EXPECT_EQ(tlut->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(tlut->size.width, 16u);
  EXPECT_EQ(tlut->size.height, 1u);
  EXPECT_EQ(tlut->mipCount, 1u);
  ASSERT_TRUE(wgpu::read_texture_rgba8(tlut->texture.get(), 16, 1, texels));
  EXPECT_EQ(slice(texels, 0, 8), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_TRUE(warnings().empty()) << LogCapture::dump();
}

TEST_F(Textures, AFailedConversionWarnsFirstThenUploadsTheGivenBytes) {
  // RGB565 4 x 4 needs a 32-byte tile; with 31 the conversion gives up and
  // the raw bytes are too few for a 64-byte RGBA8 level.
  const std::vector<uint8_t> bytes = pattern(31);
  new_static_texture_2d(4, 4, 1, GX_TF_RGB565, bytes, false, "GX Static Texture");
  // The list is compared in order. The second message counts 31 bytes, the raw input, which shows
  // that the upload fell back to the bytes it was given.
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "convert_texture: invalid data size 31 for 4x4 texture with 1 mip levels (expected at least 32 bytes)",
                "new_static_texture_2d[GX Static Texture]: stopping at mip 0: expected at least 64 bytes, got 31"}));
}

// GX RGBA8 4 x 4 tiles: each texel's (A, R) then (G, B) bytes set to one
// value.
std::vector<uint8_t> solid_rgba8_tile(uint8_t value) { return std::vector<uint8_t>(64, value); }

TEST_F(Textures, WriteTextureConvertsUploadsAndFollowsTheArbitraryMipFlag) {
  // Two levels: black, then an unrelated white level.
  std::vector<uint8_t> gx = solid_rgba8_tile(0);
  const std::vector<uint8_t> white = solid_rgba8_tile(255);
  gx.insert(gx.end(), white.begin(), white.end());
  const auto ref = new_dynamic_texture_2d(4, 4, 2, GX_TF_RGBA8, "Replacement");
  EXPECT_FALSE(ref->attachmentView);
  write_texture(*ref, gx);
  // Level 1 is white although a reduced level 0 would be black. The conversion detects such
  // unrelated levels, and the write copies its finding into the texture.
  EXPECT_TRUE(ref->hasArbitraryMips);
  EXPECT_EQ(read_level(*ref, 1), std::vector<uint8_t>(16, 255));
  EXPECT_TRUE(warnings().empty()) << LogCapture::dump();

  // Host bytes are not converted, and the flag follows that empty result.
  const auto host = new_dynamic_texture_2d(4, 4, 2, kHostBytes, "Replacement");
  // Set by hand, so that the check after the write proves the flag was overwritten and not just
  // left at its default.
  host->hasArbitraryMips = true;
  const std::vector<uint8_t> bytes = pattern(100);
  // Level 0 needs 64 bytes and level 1 ends at 80, so 70 bytes fill level 0 alone. The second
  // write passes 100 bytes, fills both levels and warns about the 20 left over.
  write_texture(*host, ArrayRef<uint8_t>(bytes.data(), 70));
  EXPECT_FALSE(host->hasArbitraryMips);
  write_texture(*host, bytes);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"write_texture: stopping at mip 1: expected at least 80 bytes, got 70",
                                                  "write_texture: texture used 80 bytes, but given 100 bytes"}));
  EXPECT_EQ(read_level(*host, 1), slice(bytes, 64, 16));
}

TEST_F(Textures, RenderAndConversionTargetsAreDrawableAndReadable) {
  const auto display = new_render_texture(32, 16, GX_TF_RGBA8, "Display Copy");
  // A display copy takes the format of the window surface, not the RGBA8 that its GX format would
  // give, while gxFormat still records what was asked for.
  EXPECT_EQ(display->format, wgpu::g_graphicsConfig.surfaceConfiguration.format);
  EXPECT_EQ(display->gxFormat, GX_TF_RGBA8);
  EXPECT_EQ(display->mipCount, 1u);
  // One view serves both sampling and drawing. The static and dynamic textures above, by contrast,
  // have no attachment view at all.
  EXPECT_EQ(display->attachmentView.get(), display->view.get());

  const auto indices = new_conv_texture(8, 4, GX_TF_C8, "Copy Conv Texture");
  EXPECT_EQ(indices->format, WGPUTextureFormat_R16Sint);
  EXPECT_EQ(indices->gxFormat, GX_TF_C8);
  EXPECT_EQ(indices->attachmentView.get(), indices->view.get());
  const auto colour = new_conv_texture(8, 4, GX_TF_I8, "Copy Conv Texture");
  EXPECT_EQ(colour->format, WGPUTextureFormat_RGBA8Unorm);

  const wgpu::CommandEncoder encoder =
      wgpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(wgpu::g_device.get(), nullptr));
  // For an integer target the clear value is taken as an integer, so every index reads back as 9.
  // In the RGBA8 target below, 1 is full intensity and reads back as 255.
  wgpu::encode_clear(encoder.get(), indices->attachmentView.get(), {9, 0, 0, 0});
  wgpu::encode_clear(encoder.get(), colour->attachmentView.get(), {1, 0, 1, 1});
  wgpu::submit(encoder.get());
  EXPECT_EQ(read_r16sint(*indices), std::vector<int16_t>(32, 9));
  std::vector<uint8_t> texels;
  ASSERT_TRUE(wgpu::read_texture_rgba8(colour->texture.get(), 8, 4, texels));
  EXPECT_EQ(slice(texels, 0, 4), (std::vector<uint8_t>{255, 0, 255, 255}));
}

// Compatibility mode copies no block-compressed texture to a buffer, so the
// upload is shown by the device taking every level's write without an error.
TEST_F(Textures, BlockCompressedLevelsUploadAsWholeBlocks) {
  if (!wgpu::g_bcTexturesSupported) {
    GTEST_SKIP() << "the device has no block-compressed textures";
  }
  WGPUTextureDescriptor descriptor{};
  descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {8, 8, 1};
  descriptor.format = WGPUTextureFormat_BC1RGBAUnorm;
  descriptor.mipLevelCount = 3;
  descriptor.sampleCount = 1;
  // The record is filled by hand, as the texture is created directly on the device; size, format
  // and level count must match the descriptor, because the upload works from the record.
  TextureRef ref;
  ref.texture = wgpu::Texture::adopt(wgpuDeviceCreateTexture(wgpu::g_device.get(), &descriptor));
  ref.size = descriptor.size;
  ref.format = descriptor.format;
  ref.mipCount = 3;
  ref.gxFormat = kHostBytes;
  // Level 0 is 2x2 blocks of 8 bytes, 32 in all; the 4x4 and 2x2 levels take one block each, which
  // gives 32 + 8 + 8 = 48.
  const std::vector<uint8_t> bytes = pattern(48);
  write_texture(ref, bytes);
  EXPECT_TRUE(warnings().empty()) << LogCapture::dump();
  // One byte short of the last level stops there.
  write_texture(ref, ArrayRef<uint8_t>(bytes.data(), 47));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"write_texture: stopping at mip 2: expected at least 48 bytes, got 47"});
}

TEST(TextureSizes, LevelsAreWholeBlocksBackToBack) {
  struct Case {
    const char* name;
    WGPUTextureFormat format;
    uint32_t width;
    uint32_t height;
    uint32_t mips;
    uint64_t bytes;
  };
  // A side stops shrinking at 1: 16x4 goes 8x2, 4x1, 2x1, 1x1. Partial blocks count whole: BC3 at
  // 5x5 needs 2x2 blocks of 16 bytes, 64 in all. The last two cases reach 2^64 + 4 and 2^64 bytes,
  // which 64 bits cannot hold, so the result sticks at the maximum instead of looking small enough
  // to upload.
  const std::vector<Case> cases = {
      {"BC1 8 x 8, three levels: 2 x 2, 1 x 1 and 1 x 1 blocks", WGPUTextureFormat_BC1RGBAUnorm, 8, 8, 3, 32 + 8 + 8},
      {"BC3 5 x 5: 2 x 2 blocks of 16", WGPUTextureFormat_BC3RGBAUnorm, 5, 5, 1, 64},
      {"BC5 and BC7 blocks are 16 bytes", WGPUTextureFormat_BC7RGBAUnorm, 4, 4, 2, 32},
      {"RGBA8 16 x 4, five levels", WGPUTextureFormat_RGBA8Unorm, 16, 4, 5, (64 + 16 + 4 + 2 + 1) * 4},
      {"R16Sint indices: 2 bytes", WGPUTextureFormat_R16Sint, 3, 3, 1, 18},
      {"R8 1 byte", WGPUTextureFormat_R8Unorm, 3, 3, 1, 9},
      {"RG8 2 bytes", WGPUTextureFormat_RG8Unorm, 3, 3, 1, 18},
      {"R32Float 4 bytes", WGPUTextureFormat_R32Float, 3, 3, 1, 36},
      {"BGRA8 4 bytes", WGPUTextureFormat_BGRA8Unorm, 3, 3, 1, 36},
      {"no levels", WGPUTextureFormat_RGBA8Unorm, 3, 3, 0, 0},
      {"2^62 + 1 texels of 4 bytes: saturates instead of wrapping to 4", WGPUTextureFormat_RGBA8Unorm, 2147549185u,
       2147418113u, 1, UINT64_MAX},
      {"2^32 - 1 square of BC5: saturates instead of wrapping to 0", WGPUTextureFormat_BC5RGUnorm, 0xFFFFFFFF,
       0xFFFFFFFF, 1, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calc_texture_size(c.format, c.width, c.height, c.mips), c.bytes) << c.name;
  }
  EXPECT_EQ(format_info(WGPUTextureFormat_BC1RGBAUnorm).blockWidth, 4u);
  EXPECT_EQ(format_info(WGPUTextureFormat_BC1RGBAUnorm).blockHeight, 4u);
  // Palette formats keep their indices as 16-bit integers. CMPR maps to RGBA8 because it is
  // decoded rather than passed on as BC1, and host bytes count as RGBA8 as well.
  EXPECT_EQ(host_format(GX_TF_C4), WGPUTextureFormat_R16Sint);
  EXPECT_EQ(host_format(GX_TF_C14X2), WGPUTextureFormat_R16Sint);
  EXPECT_EQ(host_format(GX_TF_CMPR), WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(host_format(kHostBytes), WGPUTextureFormat_RGBA8Unorm);
}

TEST(TextureSizesDeathTest, AFormatOutsideTheUploadFormatsEndsTheProgram) {
  // This style runs the test binary afresh for the dying child instead of continuing from a bare
  // fork, which matters when the process may hold threads from device tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the changed log callback does not reach other
  // tests. The callback is needed because the expected text is matched against what the child
  // prints to stderr.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        calc_texture_size(WGPUTextureFormat_Depth24Plus, 4, 4, 1);
      },
      "level=4 module=easel::gfx message=unimplemented texture format Depth24Plus");
}

}  // namespace
