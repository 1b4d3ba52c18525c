/*
 * Feeds render modes to the video layer and checks the sizes and the aspect correction it derives
 * from them. configure() stores its result globally and the getters read it, so the tests finish
 * by passing null, which restores 640 by 528 and a correction of 1.
 */
#include "easel/vi/vi.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The TV format sits above the two lowest bits of viTVmode, hence the shift: format 4 is stored as
// 16. Fields not set here stay zero.
GXRenderModeObj mode(uint32_t tvFormat, uint16_t fbWidth, uint16_t efbHeight, uint16_t viWidth, uint16_t viHeight) {
  GXRenderModeObj m{};
  m.viTVmode = tvFormat << 2;
  m.fbWidth = fbWidth;
  m.efbHeight = efbHeight;
  m.viWidth = viWidth;
  m.viHeight = viHeight;
  return m;
}

struct SizeCase {
  uint16_t fbWidth, efbHeight;
  uint32_t configuredW, configuredH, visibleW, visibleH;
};

TEST(ViShim, SizesFollowTheRenderModeWithAFloorOf640By528) {
  easel::vi::configure(nullptr);
  EXPECT_EQ(easel::vi::configured_fb_size(), (easel::vi::Size{640, 528}));
  EXPECT_EQ(easel::vi::visible_fb_size(), (easel::vi::Size{640, 528}));
  EXPECT_FLOAT_EQ(easel::vi::present_aspect_correction(), 1.0f);

  // The floor applies to each dimension by itself and only to the configured size: 1280 by 400
  // becomes 1280 by 528, and 600 by 600 becomes 640 by 600. The visible size keeps the mode's own
  // numbers.
  const SizeCase cases[] = {
      {640, 480, 640, 528, 640, 480}, {704, 574, 704, 574, 704, 574}, {320, 240, 640, 528, 320, 240},
      {1280, 400, 1280, 528, 1280, 400}, {600, 600, 640, 600, 600, 600},
  };
  for (const SizeCase& c : cases) {
    const GXRenderModeObj m = mode(0, c.fbWidth, c.efbHeight, 640, 480);
    easel::vi::configure(&m);
    EXPECT_EQ(easel::vi::configured_fb_size(), (easel::vi::Size{c.configuredW, c.configuredH})) << c.fbWidth;
    EXPECT_EQ(easel::vi::render_mode_size(), easel::vi::configured_fb_size());
    EXPECT_EQ(easel::vi::visible_fb_size(), (easel::vi::Size{c.visibleW, c.visibleH})) << c.fbWidth;
  }
  easel::vi::configure(nullptr);
  EXPECT_EQ(easel::vi::visible_fb_size(), (easel::vi::Size{640, 528}));
  EXPECT_FLOAT_EQ(easel::vi::present_aspect_correction(), 1.0f);
}

TEST(ViShim, AspectCorrectionByTvFormat) {
  struct Case {
    uint32_t format;
    uint16_t viWidth, viHeight;
    float expected;
  };
  // For the first case 486 * 640 = 311040 divided by 710.85 * 480 = 341208 gives about 0.9116; the
  // PAL cases give about 0.9149. A width or height of zero yields 1, so nothing is divided by
  // zero.
  const Case cases[] = {
      {0, 640, 480, (486.0f * 640.0f) / (710.85f * 480.0f)},  // NTSC, about 0.9116
      {1, 640, 574, (576.0f * 640.0f) / (702.0f * 574.0f)},   // PAL
      {4, 640, 574, (576.0f * 640.0f) / (702.0f * 574.0f)},   // format 4 counts as PAL
      {2, 640, 480, (486.0f * 640.0f) / (710.85f * 480.0f)},  // MPAL uses the NTSC rule
      {0, 0, 480, 1.0f},
      {1, 640, 0, 1.0f},
  };
  for (const Case& c : cases) {
    const GXRenderModeObj m = mode(c.format, 640, 480, c.viWidth, c.viHeight);
    EXPECT_FLOAT_EQ(easel::vi::aspect_correction_for(m), c.expected) << c.format;
    // The same value has to come out of the direct calculation and out of the stored
    // configuration.
    easel::vi::configure(&m);
    EXPECT_FLOAT_EQ(easel::vi::present_aspect_correction(), c.expected);
  }
  EXPECT_NEAR(easel::vi::aspect_correction_for(mode(0, 640, 480, 640, 480)), 0.9116f, 0.0001f);
  easel::vi::configure(nullptr);
}

TEST(ViShim, SdkFunctionsWithoutEffect) {
  VIInit();
  VIFlush();
  VIConfigurePan(0, 0, 640, 480);
  EXPECT_EQ(VIGetTvFormat(), 0u);
  // Window functions without a window do nothing and do not crash.
  VISetWindowTitle("title");
  VISetWindowSize(800, 600);
  VICenterWindow();
  EXPECT_FALSE(VIGetWindowFullscreen());
}

}  // namespace
