// Size and format of a texture object as every reader takes them.
#include "easel/gx/gx_api.h"

#include <gtest/gtest.h>

namespace {

// One object as stored and the values its readers must get. A size of 0 or the format
// kGXTexFmtFromImage0 defers to image0: width - 1 in bits 0-9, height - 1 in bits 10-19, the
// format in bits 20-23.
struct DerivedCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  GXTexFmt format;
  uint32_t image0;
  uint32_t derivedWidth;
  uint32_t derivedHeight;
  GXTexFmt derivedFormat;
};

TEST(GXTexObj, DerivedSizeAndFormat) {
  constexpr auto kFromImage0 = kGXTexFmtFromImage0;
  // In the second row 63 + 1 gives width 64, 31 + 1 gives height 32 and 0xE is GX_TF_CMPR. A field
  // of 1023 gives 1024, which does not fit in ten bits and becomes 0.
  const DerivedCase cases[] = {
      {"stored values win", 64, 32, GX_TF_RGB5A3, 0x00E0'0000u | 5 << 10 | 9, 64, 32, GX_TF_RGB5A3},
      {"0 and -1 are taken from image0", 0, 0, kFromImage0, 0x00E0'0000u | 31 << 10 | 63, 64, 32, GX_TF_CMPR},
      {"a field of 1023 wraps to 0", 0, 0, kFromImage0, 1023u << 10 | 1023, 0, 0, GX_TF_I4},
      {"only bits 20-23 are the format", 8, 8, kFromImage0, 0xFF90'0000u, 8, 8, GX_TF_C8},
      {"format 0 is stored, not taken from image0", 8, 8, GX_TF_I4, 0x0060'0000u, 8, 8, GX_TF_I4},
      {"the unloaded object", 0, 0, kFromImage0, 0xFFFF'FFFFu, 0, 0, static_cast<GXTexFmt>(0xF)},
  };
  for (const DerivedCase& c : cases) {
    GXTexObj object{};
    object.width = c.width;
    object.height = c.height;
    object.format = c.format;
    object.image0 = c.image0;
    EXPECT_EQ(object.derived_width(), c.derivedWidth) << c.name;
    EXPECT_EQ(object.derived_height(), c.derivedHeight) << c.name;
    EXPECT_EQ(object.derived_format(), c.derivedFormat) << c.name;
  }
}

}  // namespace
