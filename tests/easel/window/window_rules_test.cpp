/*
 * Checks the sizing and aspect rules of the window code by numbers alone, with no window or
 * renderer started. Two tests run tables of sizes through functions that return a result directly.
 * The third drives setters and reads the outcome back through getters, so its steps share state
 * and their order matters.
 */
#include "easel/window/window.h"

#include <gtest/gtest.h>

namespace {

using easel::window::FrameBufferPolicy;

// The name is printed on failure, since all rows share the same two expectations.
struct FrameBufferCase {
  const char* name;
  uint32_t pw, ph, fw, fh, vh;
  FrameBufferPolicy policy;
  uint32_t width, height;
};

TEST(WindowRules, FrameBufferSizeFollowsThePolicy) {
  const float wide = 16.0f / 9.0f;
  // Policies list line target, scale, fixed aspect and aspect fit; {} behaves as aspect fit. For
  // the 720-line row, 720 / 480 is 1.5, so 528 lines become 792, while the width is 720 * 16 / 9 =
  // 1280. In the wide-window row, 528 * 1.5 gives 792 and 792 * 16 / 9 gives 1408.
  const FrameBufferCase cases[] = {
      {"aspect fit scales by the smaller ratio", 1920, 1080, 640, 480, 480, {}, 1440, 1080},
      {"aspect fit never shrinks below 1x", 320, 240, 640, 528, 528, {}, 640, 528},
      {"aspect fit with no pixels yet", 0, 0, 640, 528, 528, {}, 640, 528},
      {"fixed aspect without scale fills the largest rectangle", 1000, 1000, 640, 528, 528, {0, 0, wide, true}, 1000,
       563},
      {"fixed aspect with a line target", 1920, 1080, 640, 528, 480, {720, 0, wide, true}, 1280, 792},
      {"fixed aspect is clamped to 8/27", 1920, 1080, 640, 528, 480, {270, 0, 0.1f, true}, 80, 297},
      {"fixed aspect wider than the frame buffer", 1920, 1080, 640, 528, 528, {0, 2, 4.0f / 3.0f, true}, 1408, 1056},
      {"fixed aspect narrower than the frame buffer", 1920, 1080, 640, 528, 528, {0, 2, 1.0f, true}, 1280, 1280},
      {"line target with aspect fit", 1920, 1080, 640, 528, 480, {1080, 0, 0, true}, 1440, 1188},
      {"line target follows the window aspect", 1920, 1080, 640, 528, 480, {480, 0, 0, false}, 853, 528},
      {"scale in a wide window", 1920, 1080, 640, 528, 528, {0, 1.5f, 0, false}, 1408, 792},
      {"scale in a tall window", 800, 1000, 640, 528, 528, {0, 1.5f, 0, false}, 960, 1200},
      {"no policy gives the pixel size", 1234, 567, 640, 528, 528, {0, 0, 0, false}, 1234, 567},
  };
  for (const FrameBufferCase& c : cases) {
    const auto [width, height] = easel::window::derive_frame_buffer_size(c.pw, c.ph, c.fw, c.fh, c.vh, c.policy);
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

TEST(WindowRules, InitialWindowSize) {
  struct Case {
    uint32_t w, h;
    int width, height;
  };
  // A zero on either side discards both values for 1280x960. Otherwise each side is raised on its
  // own to at least 640x480, so 700x400 becomes 700x480.
  const Case cases[] = {
      {0, 500, 1280, 960}, {800, 0, 1280, 960}, {500, 300, 640, 480},
      {700, 400, 700, 480}, {1920, 1080, 1920, 1080}, {0, 0, 1280, 960},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(easel::window::initial_window_size(c.w, c.h), std::make_pair(c.width, c.height)) << c.w << "x" << c.h;
  }
}

TEST(WindowRules, PresentAspectLockAndPolicySettersWithoutWindow) {
  float aspect = -1.0f;
  // A zero side means no lock, and the getter still overwrites its output with 0.
  easel::window::lock_present_aspect_ratio(0, 9);
  EXPECT_FALSE(easel::window::get_present_aspect_ratio(aspect));
  EXPECT_EQ(aspect, 0.0f);
  easel::window::lock_present_aspect_ratio(4, 3);
  EXPECT_TRUE(easel::window::get_present_aspect_ratio(aspect));
  EXPECT_FLOAT_EQ(aspect, 4.0f / 3.0f);  // no render mode: correction 1
  easel::window::unlock_present_aspect_ratio();
  EXPECT_FALSE(easel::window::get_present_aspect_ratio(aspect));

  easel::window::set_frame_buffer_scale(-1.0f);
  EXPECT_EQ(easel::window::frame_buffer_policy().scale, 0.0f);
  easel::window::set_frame_buffer_lines(480.0f);
  EXPECT_TRUE(easel::window::frame_buffer_line_target());
  easel::window::set_frame_buffer_lines(-5.0f);
  EXPECT_FALSE(easel::window::frame_buffer_line_target());
  easel::window::set_fixed_aspect(2.0f);
  EXPECT_TRUE(easel::window::get_present_aspect_ratio(aspect));
  EXPECT_EQ(aspect, 2.0f);
  // The policy is shared by the whole process, so the fixed aspect is switched off again for later
  // tests.
  easel::window::set_fixed_aspect(0.0f);
}

}  // namespace
