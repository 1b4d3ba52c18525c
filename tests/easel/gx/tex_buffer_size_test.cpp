// Texture data sizes in the console's tiled layout and the host formats.
#include "easel/gx/tex_buffer_size.h"

#include <gtest/gtest.h>

namespace {

struct SizeCase {
  const char* name;
  uint16_t width;
  uint16_t height;
  uint32_t format;
  bool mipmap;
  uint8_t maxLod;
  uint32_t bytes;
};

TEST(GXGetTexBufferSize, FollowsTilesTileBytesAndMipChains) {
  // Tiled levels round up to whole tiles. CMPR at 64 x 64 has 8 x 8 tiles of 32 bytes, so 2048;
  // the levels of 32, 16 and 8 give 512, 128 and 32, and 4, 2 and 1 still take a full tile. Host
  // formats have no such minimum: 4 x 2 RGBA8 is 32 + 8 + 4 and ends at 1 x 1 although ten levels
  // are allowed.
  const SizeCase cases[] = {
      {"RGBA8 640 x 480: 64-byte 4 x 4 tiles", 640, 480, GX_TF_RGBA8, false, 0, 160 * 120 * 64},
      {"Z24X8 is 64-byte tiles too", 4, 4, GX_TF_Z24X8, false, 0, 64},
      {"CMPR 64 x 64 with six further levels", 64, 64, GX_TF_CMPR, true, 6, 2048 + 512 + 128 + 32 + 32 + 32 + 32},
      {"I8 1 x 1: one level however many are allowed", 1, 1, GX_TF_I8, true, 10, 32},
      {"R8 host format: one byte per texel", 100, 50, GX_TF_R8_PC, false, 0, 5000},
      {"RGBA8 host format with mips", 4, 2, GX_TF_RGBA8_PC, true, 10, 32 + 8 + 4},
      {"I4 rounds up to 8 x 8 tiles", 9, 9, GX_TF_I4, false, 0, 4 * 32},
      {"IA4 is 8 x 4", 8, 5, GX_TF_IA4, false, 0, 2 * 32},
      {"C14X2 is 4 x 4", 5, 4, GX_TF_C14X2, false, 0, 2 * 32},
      {"YUVA8 and unknown formats are 1 x 1 tiles of 32 bytes", 3, 2, GX_CTF_YUVA8, false, 0, 6 * 32},
      {"an unknown format", 2, 2, 0x7F, false, 0, 4 * 32},
      {"mipmap without further levels", 64, 64, GX_TF_CMPR, true, 0, 2048},
      {"a level of 3 halves to 1", 3, 3, GX_TF_RGB565, true, 1, 32 + 32},
      {"mipmap off ignores the LOD count", 64, 64, GX_TF_CMPR, false, 6, 2048},
      {"saturates past 32 bits", 65535, 65535, GX_TF_RGBA8_PC, false, 0, UINT32_MAX},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(GXGetTexBufferSize(c.width, c.height, c.format, c.mipmap, c.maxLod), c.bytes) << c.name;
  }
}

TEST(TexBufferBytes, TakesThirtyTwoBitSizesWithoutWrapping) {
  EXPECT_EQ(easel::gx::tex_buffer_bytes(0x10000, 1, GX_TF_RGBA8_PC, false, 0), 0x40000u);
  // About 2^66 bytes, so even the 64-bit result has to saturate. The next call does the same with
  // tiles and a mip chain, where adding further levels must not wrap the sum.
  EXPECT_EQ(easel::gx::tex_buffer_bytes(0xFFFFFFFF, 0xFFFFFFFF, GX_TF_RGBA8_PC, false, 0), UINT64_MAX);
  EXPECT_EQ(easel::gx::tex_buffer_bytes(0xFFFFFFFF, 0xFFFFFFFF, GX_TF_RGBA8, true, 255), UINT64_MAX);
  // 1024 reaches 1 after ten halvings, so a limit of 255 gives the same size as 10.
  EXPECT_EQ(easel::gx::tex_buffer_bytes(1024, 1024, GX_TF_CMPR, true, 255),
            uint64_t{GXGetTexBufferSize(1024, 1024, GX_TF_CMPR, true, 10)});
}

}  // namespace
