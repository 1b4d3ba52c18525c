// The game's viewport and scissor mapped onto the render target, without a
// device: the render target is the current pass's size, the GX frame buffer
// the VI's configured size (640x528 unless a render mode says otherwise).
#include "easel/config.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/resolve.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/viewport.h"
#include "easel/vi/vi.h"
#include "easel/window/window.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using easel::gfx::ClipRect;
using easel::gfx::CommandType;
using easel::webgpu::Viewport;
using easel_test::LogCapture;
namespace gfx = easel::gfx;
namespace gx = easel::gx;

// A NaN compares unequal even to itself, so a plain == on the fields would treat a repeated NaN
// viewport as a new one.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// EXPECT_FLOAT_EQ allows four float steps of difference and fails on a NaN. The checks are not
// fatal, so one call reports each field that differs; what tells the calls apart, as a failure
// points at the line in here.
void expect_viewport(const Viewport& actual, const Viewport& expected, const std::string& what) {
  EXPECT_FLOAT_EQ(actual.left, expected.left) << what;
  EXPECT_FLOAT_EQ(actual.top, expected.top) << what;
  EXPECT_FLOAT_EQ(actual.width, expected.width) << what;
  EXPECT_FLOAT_EQ(actual.height, expected.height) << what;
  EXPECT_FLOAT_EQ(actual.znear, expected.znear) << what;
  EXPECT_FLOAT_EQ(actual.zfar, expected.zfar) << what;
}

// The VI frame buffer at its minimum, 640x528, drawn into a 1920x1584
// target: scale 3 on both axes.
class ViewportMapping : public ::testing::Test {
 protected:
  // Copies the process-wide state before changing it, then builds a known start: VI at its
  // default, an empty log and one 1920x1584 pass that is current. The old passes are released
  // before open_pass, so the new one is alone in g_renderPasses.
  void SetUp() override {
    savedState_ = gx::g_gxState;
    savedConfig_ = easel::g_config;
    easel::g_config.logCallback = &LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
    LogCapture::clear();
    easel::vi::configure(nullptr);
    // The mapping logs a limited number of lines. Lines spent by an earlier test would otherwise
    // lower the count that the logging test expects.
    gx::test_seams::reset_viewport_map_log();
    gfx::release_render_passes(gfx::g_renderPasses);
    gfx::g_inOffscreen = false;
    open_pass(1920, 1584);
    gfx::g_cachedViewport = {};
    gfx::g_cachedScissor = {};
  }
  // Puts back what SetUp saved and drops the resize callback, so neither carries over into later
  // tests. The current pass index is cleared together with the release, as it would otherwise name
  // a pass that is gone.
  void TearDown() override {
    gfx::release_render_passes(gfx::g_renderPasses);
    gfx::g_currentRenderPass = gfx::kNoRenderPass;
    gfx::g_inOffscreen = false;
    easel::window::set_render_target_resized_callback(nullptr);
    gx::g_gxState = savedState_;
    easel::g_config = savedConfig_;
  }
  // Appends a pass and makes it current by its index, so commands() reads the pass the mapping
  // records into. The size given here sets the scale: 1920 / 640 and 1584 / 528 are both 3.
  static gfx::RenderPass& open_pass(uint32_t width, uint32_t height) {
    gfx::RenderPass& pass = gfx::push_render_pass(gfx::RenderPass{});
    pass.size = {width, height, 1};
    gfx::g_currentRenderPass = static_cast<uint32_t>(gfx::g_renderPasses.size() - 1);
    return pass;
  }
  // Needs at least one pass, as back() on an empty container is undefined. A test that has
  // released the passes must not call this.
  static const std::vector<gfx::Command>& commands() { return gfx::g_renderPasses.back().commands; }

  gx::GXState savedState_;
  EaselInitConfig savedConfig_{};
};

// The setters map at once: the scissor's 10 and 100 become 30 and 300, and the same rectangle must
// show up in the state and in the last recorded command.
TEST_F(ViewportMapping, TheFrameBufferScalesThreeTimesOntoTheTarget) {
  gx::set_logical_viewport({0, 0, 640, 528, 0, 1});
  gx::set_logical_scissor({10, 10, 100, 100});
  expect_viewport(gx::g_gxState.renderViewport, {0, 0, 1920, 1584, 0, 1}, "render viewport");
  EXPECT_EQ(gx::g_gxState.renderScissor, (ClipRect{30, 30, 300, 300}));
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(commands().empty());
  const gfx::Command& last = commands().back();
  ASSERT_EQ(last.type, CommandType::SetScissor);
  EXPECT_EQ(last.scissor, (ClipRect{30, 30, 300, 300}));
  EXPECT_EQ(gx::logical_fb_size(), (easel::vi::Size{640, 528}));
}

TEST_F(ViewportMapping, EdgesWithinAHundredthOfAPixelSnapToIt) {
  struct Case {
    const char* name;
    float left;
    float expected;
  };
  // The inputs are divided by 3 so that the scale brings them back to the value in the name.
  // 299.995 lies 0.005 from 300 and snaps; 299.98 lies 0.02 away and must stay.
  const Case cases[] = {
      {"299.995 snaps to 300", 299.995f / 3.0f, 300.0f},
      {"299.98 stays", 299.98f / 3.0f, 299.98f},
      {"a whole pixel stays", 100.0f, 300.0f},
  };
  for (const Case& c : cases) {
    const Viewport mapped = gx::map_logical_viewport({c.left, c.left, 100, 100, 0, 1});
    // 1e-4 is well below the 0.005 that snapping moves the first case, yet leaves room for
    // rounding: neighbouring floats near 300 are about 3e-5 apart.
    EXPECT_NEAR(mapped.left, c.expected, 1e-4) << c.name;
    EXPECT_NEAR(mapped.top, c.expected, 1e-4) << c.name;
    // Compared exactly: a snapped edge must be 300 itself and not merely close to it, and the edge
    // at 299.98 must not become 300.
    EXPECT_EQ(mapped.left == 300.0f, c.expected == 300.0f) << c.name;
    // The far edge is snapped after the scaled size is added.
    EXPECT_NEAR(mapped.left + mapped.width, c.expected + 300.0f, 1e-3) << c.name;
  }
}

TEST_F(ViewportMapping, AScissorThatShowsNothingBecomesTheEmptyScissorBeforeScaling) {
  struct Case {
    const char* name;
    ClipRect scissor;
    int32_t offsetX;
  };
  // Taking four periods of 1024 off the last offset, 4796, still leaves a shift of 700, which puts
  // columns 10 to 109 at -690 to -591, left of the frame buffer.
  const Case cases[] = {
      {"width 0", {10, 10, 0, 100}, 0},
      {"height 0", {10, 10, 100, 0}, 0},
      {"outside the frame buffer for every alias", {9000, 10, 100, 100}, 0},
      {"moved away by its offset for every alias", {10, 10, 100, 100}, 700 + 4 * 1024},
  };
  for (const Case& c : cases) {
    // Offscreen, the frame buffer is the target itself: scale 1, and the
    // target is large enough to show the unscaled rectangle.
    gfx::g_inOffscreen = true;
    gfx::g_renderPasses.back().size = {2048, 2048, 1};
    // The mapping reads the logical scissor and its offset from the state, so the case is written
    // there directly, without the setters and the commands they record.
    gx::g_gxState.logicalScissor = c.scissor;
    gx::g_gxState.scissorOffset = {c.offsetX, 0};
    EXPECT_EQ(gx::map_logical_render_state().scissor, (ClipRect{1000, 1000, 1, 1})) << c.name;

    // At scale 3 it lands at the target's far corner, inside the target.
    gfx::g_inOffscreen = false;
    // At scale 3 the empty scissor's corner would be at 3000, past 1920 and 1584, so it is clamped
    // to the corner and no width or height remains.
    gfx::g_renderPasses.back().size = {1920, 1584, 1};
    EXPECT_EQ(gx::map_logical_render_state().scissor, (ClipRect{1920, 1584, 0, 0})) << c.name;
  }
}

TEST_F(ViewportMapping, AnOffsetOnePeriodAwayPicksTheAliasBeforeItAndShiftsTheViewport) {
  // The span is given with its last column included, 20 to 119 for 100 columns, while the
  // resulting end is excluded: 20 - 10 = 10 and 119 - 10 + 1 = 110.
  const gx::ScissorAliases aliases = gx::compute_scissor_ranges(20, 119, 1034, 640);
  ASSERT_EQ(aliases.count, 1u);
  EXPECT_EQ(aliases.items[0].shift, 10);  // k = -1: 1034 - 1024
  EXPECT_EQ(aliases.items[0].start, 10);
  EXPECT_EQ(aliases.items[0].end, 110);

  // The same span as a rectangle: left 20 and width 100. The shift of 10 is subtracted from
  // scissor and viewport alike before scaling, so their lefts become (20 - 10) * 3 = 30 and (0 -
  // 10) * 3 = -30.
  gx::g_gxState.logicalViewport = {0, 0, 640, 528, 0, 1};
  gx::g_gxState.logicalScissor = {20, 10, 100, 100};
  gx::g_gxState.scissorOffset = {1034, 0};
  const gx::RenderViewportScissor mapped = gx::map_logical_render_state();
  EXPECT_EQ(mapped.scissor, (ClipRect{30, 30, 300, 300}));
  expect_viewport(mapped.viewport, {-30, 0, 1920, 1584, 0, 1}, "viewport shifted by the alias");
}

TEST_F(ViewportMapping, OfTwoAliasesTheOneOverTheViewportWins) {
  // With offset 512 the span [900, 1700] lands twice in a 640-wide frame
  // buffer: as k = 0 on columns [388, 640) and as k = 1 (shift 1536) on
  // columns [0, 165).
  const gx::ScissorAliases aliases = gx::compute_scissor_ranges(900, 1700, 512, 640);
  // Fatal, as the second item is read below. The columns come from subtracting the shift: 900 -
  // 512 = 388, with the end cut to 640, and 900 - 1536, which is negative and cut to 0, with the
  // end at 1700 - 1536 + 1 = 165.
  ASSERT_EQ(aliases.count, 2u);
  EXPECT_EQ(aliases.items[0].shift, 512);
  EXPECT_EQ(aliases.items[0].start, 388);
  EXPECT_EQ(aliases.items[0].end, 640);
  EXPECT_EQ(aliases.items[1].shift, 1536);
  EXPECT_EQ(aliases.items[1].start, 0);
  EXPECT_EQ(aliases.items[1].end, 165);

  // Width 801 covers columns 900 to 1700 with both ends included, the span used above.
  gx::g_gxState.logicalScissor = {900, 0, 801, 528};
  gx::g_gxState.scissorOffset = {512, 0};
  // A viewport over logical columns from 1536 overlaps only the second.
  gx::g_gxState.logicalViewport = {1536, 0, 640, 528, 0, 1};
  // Shifted by 1536 the viewport starts at column 0 and meets the second alias. Shifted by 512 it
  // would start at 1024, right of the 640 columns, so the first alias shows none of it.
  gx::RenderViewportScissor mapped = gx::map_logical_render_state();
  EXPECT_EQ(mapped.scissor, (ClipRect{0, 0, 165 * 3, 1584}));
  EXPECT_FLOAT_EQ(mapped.viewport.left, 0.0f);
  // One over columns from 512 overlaps only the first.
  gx::g_gxState.logicalViewport = {512, 0, 640, 528, 0, 1};
  // Now the shift of 512 brings the viewport to column 0, while 1536 would put it at -1024 to
  // -384, off the left edge.
  mapped = gx::map_logical_render_state();
  EXPECT_EQ(mapped.scissor, (ClipRect{388 * 3, 0, (640 - 388) * 3, 1584}));
  EXPECT_FLOAT_EQ(mapped.viewport.left, 0.0f);
}

TEST_F(ViewportMapping, TheSameViewportTwiceSetsNothingTheSecondTime) {
  const Viewport viewport{10, 20, 300, 200, 0, 1};
  gx::set_logical_viewport(viewport);
  EXPECT_TRUE(gx::g_gxState.stateDirty);
  const size_t recorded = commands().size();
  // Cleared by hand, so that a flag set after this can only come from the second call.
  gx::g_gxState.stateDirty = false;
  gx::set_logical_viewport(viewport);
  EXPECT_FALSE(gx::g_gxState.stateDirty);
  EXPECT_EQ(commands().size(), recorded);
}

TEST_F(ViewportMapping, ANaNEqualsOnlyANaN) {
  // Before: a NaN on either side counted as equal, so a NaN width that the
  // game then corrected was never replaced and the viewport stayed unusable.
  gx::set_logical_viewport({0, 0, kNaN, 528, 0, 1});
  gx::g_gxState.stateDirty = false;
  gx::set_logical_viewport({0, 0, kNaN, 528, 0, 1});
  EXPECT_FALSE(gx::g_gxState.stateDirty) << "the same NaN again";
  gx::set_logical_viewport({0, 0, 640, 528, 0, 1});
  EXPECT_TRUE(gx::g_gxState.stateDirty) << "a number replaces the NaN";
  expect_viewport(gx::g_gxState.renderViewport, {0, 0, 1920, 1584, 0, 1}, "mapped after the NaN");

  // The direct setter follows the same NaN rule but does no mapping: a width of 10 stays 10 in the
  // state and in the command, although the scale is 3.
  gx::set_render_viewport({0, 0, kNaN, 10, 0, 1});
  gx::g_gxState.stateDirty = false;
  gx::set_render_viewport({0, 0, 10, 10, 0, 1});
  EXPECT_TRUE(gx::g_gxState.stateDirty);
  EXPECT_EQ(gx::g_gxState.renderViewport.width, 10.0f);
  ASSERT_EQ(commands().back().type, CommandType::SetViewport);
  EXPECT_EQ(commands().back().viewport.width, 10.0f);
}

TEST_F(ViewportMapping, PolicyTwoPassesEverythingThroughUnscaled) {
  gx::g_gxState.viewportPolicy = 2;
  gx::g_gxState.logicalViewport = {5, 6, 100, 50, 0.25f, 0.75f};
  gx::g_gxState.logicalScissor = {1, 2, 3, 4};
  // With this offset and a target three times the frame buffer, any shift or scale that was still
  // applied would change the numbers below.
  gx::g_gxState.scissorOffset = {1034, 77};
  const gx::RenderViewportScissor mapped = gx::map_logical_render_state();
  expect_viewport(mapped.viewport, {5, 6, 100, 50, 0.25f, 0.75f}, "policy 2");
  EXPECT_EQ(mapped.scissor, (ClipRect{1, 2, 3, 4}));
  EXPECT_EQ(gx::map_logical_scissor({7, 8, 9, 10}), (ClipRect{7, 8, 9, 10}));
}

TEST_F(ViewportMapping, ARenderTargetResizeReappliesThroughTheWindowHook) {
  gx::set_logical_viewport({0, 0, 640, 528, 0, 1});
  expect_viewport(gx::g_gxState.renderViewport, {0, 0, 1920, 1584, 0, 1}, "at scale 3");
  // The pass is resized in place, so nothing is mapped again until the notification. The new
  // scale, 1280 / 640 = 2, must apply to the stored logical viewport and not to the 1920 wide
  // result of the first mapping.
  gfx::g_renderPasses.back().size = {1280, 1056, 1};
  easel::window::notify_render_target_resized();
  expect_viewport(gx::g_gxState.renderViewport, {0, 0, 1280, 1056, 0, 1}, "at scale 2");
  // Reapplying records the viewport first and the scissor after it, so the viewport command is the
  // last but one.
  ASSERT_EQ(commands().back().type, CommandType::SetScissor);
  EXPECT_EQ(commands()[commands().size() - 2].type, CommandType::SetViewport);
  EXPECT_EQ(commands()[commands().size() - 2].viewport.width, 1280.0f);
}

// The game sets its viewport and scissor before its first draw begins a
// frame: nothing to record them into, and nothing lost, as the frame's
// begin records the mapping.
TEST_F(ViewportMapping, OutsideAFrameTheMappingIsKeptWithoutACommandOrAWarning) {
  // Takes away the pass that SetUp opened, which leaves the setters and the resize hook with
  // nowhere to record.
  gfx::release_render_passes(gfx::g_renderPasses);
  gfx::g_currentRenderPass = gfx::kNoRenderPass;
  gx::set_logical_viewport({0, 0, 640, 528, 0, 1});
  gx::set_logical_scissor({0, 0, 320, 264});
  easel::window::notify_render_target_resized();
  EXPECT_FALSE(LogCapture::contains("easel::gfx", "Dropping command")) << LogCapture::dump();
  EXPECT_EQ(gx::g_gxState.logicalViewport.height, 528.0f);
  EXPECT_EQ(gx::g_gxState.logicalScissor, (ClipRect{0, 0, 320, 264}));
  EXPECT_TRUE(gx::g_gxState.stateDirty);
}

TEST_F(ViewportMapping, TheMappingIsLoggedWhenAHeightChangesAtMost16Times) {
  // Written to the state without its setter, so that the first logged mapping already has the 480
  // high scissor, 1440 after scaling.
  gx::g_gxState.logicalScissor = {0, 0, 640, 480};
  gx::g_gxState.scissorOffset = {0, 0};
  // Twenty different heights, 400 to 419, are more changes than the 16 lines allowed. The call
  // after the loop repeats 419 and so changes no height.
  for (int i = 0; i < 20; ++i) {
    gx::set_logical_viewport({0, 0, 640, 400.0f + i, 0, 1});
  }
  gx::set_logical_viewport({0, 0, 640, 419.0f, 0, 1});
  size_t lines = 0;
  for (const easel_test::LogLine& line : LogCapture::lines()) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test; the bool
    // adds 0 or 1.
    lines += line.module == "easel::gx" && line.message.rfind("[vpmap] ", 0) == 0;
  }
  EXPECT_EQ(lines, 16u) << LogCapture::dump();
  EXPECT_TRUE(LogCapture::contains(
      "easel::gx", "[vpmap] logical 640x400 -> 1920x1200 at 0,0 | scissor 1920x1440 | target 1920x1584 | fb 640x528"))
      << LogCapture::dump();
}

TEST_F(ViewportMapping, OffscreenTheFrameBufferIsTheTarget) {
  EXPECT_EQ(gx::logical_fb_size(), (easel::vi::Size{640, 528}));
  gfx::g_inOffscreen = true;
  gfx::g_renderPasses.back().size = {256, 128, 1};
  EXPECT_EQ(gx::logical_fb_size(), (easel::vi::Size{256, 128}));
  expect_viewport(gx::map_logical_viewport({0, 0, 256, 128, 0, 1}), {0, 0, 256, 128, 0, 1}, "offscreen");
  gfx::g_inOffscreen = false;
  GXRenderModeObj mode{};
  mode.fbWidth = 704;
  mode.efbHeight = 576;
  easel::vi::configure(&mode);
  EXPECT_EQ(gx::logical_fb_size(), (easel::vi::Size{704, 576}));
  // TearDown leaves the VI as it is, so the default is put back here.
  easel::vi::configure(nullptr);
}

}  // namespace
