// Depth snapshots: the rate limit on an injected clock, the mapping of
// logical pixels onto the render target, and GX depths read back from the
// CPU device (llvmpipe, headless).
#include "easel/config.h"
#include "easel/gfx/depth_peek.h"
#include "easel/gfx/gfx.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gfx/renderer_session.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using namespace easel::gfx;
namespace wgpu = easel::webgpu;

// The time fake_now reports, in nanoseconds. Tests move it by assignment, so the rate limit never
// depends on how long a frame really takes.
int64_t g_now = 0;
int64_t fake_now() { return g_now; }

// Runs the depth snapshots on a renderer session with the clock under the test's control. The
// clock and the snapshot state outlive a single test, so SetUp puts both into a known state.
class DepthPeek : public easel_test::RendererSession {
 protected:
  void SetUp() override {
    RendererSession::SetUp();
    g_now = 0;
    depth_peek::testing::set_clock(fake_now);
    depth_peek::testing::reset();
  }
  void TearDown() override {
    // Takes fake_now out again so that tests outside this fixture do not run on a clock that
    // stands still.
    depth_peek::testing::set_clock(nullptr);
    RendererSession::TearDown();
  }

  // One frame whose EFB depth is cleared to depth, then lets the GPU finish
  // and a snapshot's map answer.
  static void frame_with_depth(float depth) {
    // A failed ASSERT leaves only this helper; the calling test goes on and then fails at its own
    // read.
    ASSERT_TRUE(begin_frame());
    // Clearing the first pass gives the whole target one known depth without drawing. It has to be
    // set between begin_frame and finish_frame, while the frame's passes are open.
    g_renderPasses[0].clearDepth = true;
    g_renderPasses[0].clearDepthValue = depth;
    finish_frame();
    // The map's answer arrives through a callback that runs when events are processed, so waiting
    // for the queue alone is not enough. Repeating the pair leaves room for work that an earlier
    // round sets off.
    for (int i = 0; i < 3; ++i) {
      wgpu::wait_for_queue(5'000'000'000ull);
      wgpuInstanceProcessEvents(wgpu::g_instance.get());
    }
  }
};

TEST_F(DepthPeek, HostDepthBecomesTheReversedGxDepthAtTheLogicalSize) {
  struct Case {
    float depth;
    uint32_t gx;
  };
  // GX depth runs the other way over 24 bits: (1 - depth) * 0xFFFFFF. For 0.5 that is 8388607.5,
  // which rounds up to 0x800000.
  const Case cases[] = {{0.5f, 0x800000}, {0.0f, 0xFFFFFF}, {1.0f, 0}};
  for (const Case& c : cases) {
    // 100 ms is longer than the minimum interval of 33333333 ns, so each case's request is served
    // in its own frame.
    g_now += 100'000'000;
    depth_peek::request_snapshot();
    frame_with_depth(c.depth);
    uint32_t z = 0x12345678;
    ASSERT_TRUE(depth_peek::read_latest(0, 0, z)) << c.depth << "\n" << easel_test::LogCapture::dump();
    EXPECT_EQ(z, c.gx) << c.depth;
    // The last pixel of the 640 x 528 snapshot; with (0, 0) above it checks both ends of the
    // buffer.
    ASSERT_TRUE(depth_peek::read_latest(639, 527, z));
    EXPECT_EQ(z, c.gx) << c.depth;
  }
  uint32_t z = 7;
  EXPECT_FALSE(depth_peek::read_latest(640, 0, z)) << "outside the 640x528 snapshot";
  // A failed read leaves the caller's value as it was.
  EXPECT_EQ(z, 7u);
}

TEST_F(DepthPeek, RequestsAreServedAtMostOnceEvery33333333Nanoseconds) {
  depth_peek::request_snapshot();
  depth_peek::request_snapshot();
  // The clock still reads 0, yet the request is served: after a reset the first snapshot has no
  // interval to wait out.
  frame_with_depth(0.5f);
  EXPECT_FALSE(depth_peek::testing::snapshot_requested()) << "two requests, one snapshot";
  // A sentinel no snapshot of this frame buffer could give.
  depth_peek::testing::set_latest(1, 1, {42});
  // This frame would give 0x800000 if it were copied, so finding 42 afterwards proves that nothing
  // was.
  frame_with_depth(0.5f);
  uint32_t z = 0;
  ASSERT_TRUE(depth_peek::read_latest(0, 0, z));
  EXPECT_EQ(z, 42u) << "no second snapshot without a request";

  struct Step {
    int64_t now;
    bool stillRequested;
  };
  // The interval counts from the snapshot taken at time 0 and its end is included: 33333332 is one
  // nanosecond early, 33333333 is served. The single request below stays pending through the two
  // frames that are too early.
  const Step steps[] = {{10'000'000, true}, {33'333'332, true}, {33'333'333, false}};
  depth_peek::request_snapshot();
  for (const Step& step : steps) {
    g_now = step.now;
    frame_with_depth(0.5f);
    EXPECT_EQ(depth_peek::testing::snapshot_requested(), step.stillRequested) << step.now;
  }
  ASSERT_TRUE(depth_peek::read_latest(0, 0, z));
  // The served snapshot has replaced the sentinel 42.
  EXPECT_EQ(z, 0x800000u);
}

TEST(DepthPeekMapping, LogicalPixelsMapOntoTheRenderTargetByViewportPolicy) {
  struct Case {
    const char* name;
    uint32_t policy;
    uint32_t sourceWidth;
    uint32_t sourceHeight;
    float offsetX;
    float offsetY;
    float scaleX;
    float scaleY;
    uint32_t pixelX;  // source pixel of logical pixel (0, 0)
    uint32_t pixelY;
  };
  // Aspect fit takes the smaller ratio, here the height's: 1080 / 528 = 2.04545. The picture is
  // then 640 * s = 1309.09 wide, which leaves (1920 - 1309.09) / 2 = 305.4545 on each side.
  const float s = 1080.0f / 528.0f;
  const Case cases[] = {
      {"fill surface", 1, 1280, 1056, 0, 0, 2, 2, 1, 1},
      {"fixed aspect", 3, 1280, 1056, 0, 0, 2, 2, 1, 1},
      {"logical coordinates", 2, 1280, 1056, 0, 0, 1, 1, 0, 0},
      {"aspect fit, centred", 0, 1920, 1080, 305.4545f, 0, s, s, 306, 1},
  };
  for (const Case& c : cases) {
    const depth_peek::Params p = depth_peek::snapshot_params({640, 528, c.policy}, c.sourceWidth, c.sourceHeight);
    EXPECT_EQ(p.dstSize[0], 640u) << c.name;
    EXPECT_EQ(p.dstSize[1], 528u) << c.name;
    EXPECT_EQ(p.srcSize[0], c.sourceWidth) << c.name;
    EXPECT_NEAR(p.offset[0], c.offsetX, 1e-3) << c.name;
    EXPECT_NEAR(p.offset[1], c.offsetY, 1e-3) << c.name;
    EXPECT_NEAR(p.scale[0], c.scaleX, 1e-5) << c.name;
    EXPECT_NEAR(p.scale[1], c.scaleY, 1e-5) << c.name;
    // The shader's rule: the source pixel under the logical pixel's centre.
    EXPECT_EQ(static_cast<uint32_t>(std::floor(p.offset[0] + 0.5f * p.scale[0])), c.pixelX) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(std::floor(p.offset[1] + 0.5f * p.scale[1])), c.pixelY) << c.name;
  }
}

TEST(DepthPeekDeathTest, AMultisampledTargetIsFatalOnlyWithARequest) {
  // The threadsafe style starts the test afresh in a child process instead of continuing from a
  // fork, so the statements before EXPECT_DEATH run in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Never dereferenced: the sample count is refused before any device call.
  const auto texture = reinterpret_cast<WGPUTexture>(uintptr_t{0x2000});
  const depth_peek::FrameMapping mapping{640, 528, 1};
  // The silent call below relies on no request being pending.
  depth_peek::testing::reset();
  depth_peek::encode_frame_snapshot(nullptr, texture, {640, 528, 1}, 4, mapping);  // silent
  // The statement runs in the child, so the callback and the request set there do not reach this
  // process. The log must go to stderr because that is the text EXPECT_DEATH matches.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        depth_peek::request_snapshot();
        depth_peek::encode_frame_snapshot(nullptr, texture, {640, 528, 1}, 4, mapping);
      },
      "level=4 module=easel::gfx::depth_peek message=Depth Peek from multisampled EFB targets is not supported");
}

}  // namespace
