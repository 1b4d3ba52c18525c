// What the pass encoder makes of recorded viewports and scissors, without a
// device: the calls WebGPU would receive.
#include "easel/gfx/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace easel::gfx;

// The edge cases below are worked out from this limit. The lowest origin taken is -2 x 16384 =
// -32768, and the farthest edge is 2 x 16384 - 1 = 32767: 32757 + 10 lands on it, 32758 + 10 is
// one past.
constexpr uint32_t kMaxDimension = 16384;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ViewportCase {
  const char* name;
  easel::webgpu::Viewport viewport;
  // When false, viewport_args must give no value and the two depths below are not compared.
  bool set;
  // The range after reversal, 1 - far to 1 - near: near 0.25 and far 0.5 give 0.5 to 0.75.
  float minDepth;
  float maxDepth;
};

TEST(EncodeViewport, DepthIsReversedOrderedAndClampedAndRefusedRectanglesAreNotSet) {
  const ViewportCase cases[] = {
      {"0..1 becomes the reversed 0..1", {0, 0, 640, 480, 0, 1}, true, 0.0f, 1.0f},
      {"a narrower range is mirrored", {0, 0, 640, 480, 0.25f, 0.5f}, true, 0.5f, 0.75f},
      {"near 1, far 0 is put in order", {0, 0, 640, 480, 1, 0}, true, 0.0f, 1.0f},
      {"near beyond far, narrower", {0, 0, 640, 480, 0.75f, 0.25f}, true, 0.25f, 0.75f},
      {"depths outside [0, 1] are clamped", {0, 0, 640, 480, -0.5f, 2.0f}, true, 0.0f, 1.0f},
      {"an empty rectangle is fine", {0, 0, 0, 0, 0, 1}, true, 0.0f, 1.0f},
      {"an origin off the target is fine", {-100, -50, 640, 480, 0, 1}, true, 0.0f, 1.0f},
      {"the lowest origin WebGPU takes", {-32768, 0, 10, 10, 0, 1}, true, 0.0f, 1.0f},
      {"the farthest edge WebGPU takes", {32757, 0, 10, 10, 0, 1}, true, 0.0f, 1.0f},
      {"negative width", {0, 0, -1, 480, 0, 1}, false, 0, 0},
      {"negative height", {0, 0, 640, -480, 0, 1}, false, 0, 0},
      {"NaN origin", {NAN, 0, 640, 480, 0, 1}, false, 0, 0},
      {"infinite far", {0, 0, 640, 480, 0, kInf}, false, 0, 0},
      {"NaN near", {0, 0, 640, 480, NAN, 1}, false, 0, 0},
      {"width above the largest texture", {0, 0, 16385, 10, 0, 1}, false, 0, 0},
      {"origin below -2 x the largest texture", {0, -32769, 10, 10, 0, 1}, false, 0, 0},
      {"far edge past 2 x the largest texture - 1", {32758, 0, 10, 10, 0, 1}, false, 0, 0},
      {"huge finite depths are clamped", {0, 0, 640, 480, -3.4e38f, 3.4e38f}, true, 0.0f, 1.0f},
  };
  for (const ViewportCase& c : cases) {
    const std::optional<ViewportArgs> args = viewport_args(c.viewport, kMaxDimension);
    ASSERT_EQ(args.has_value(), c.set) << c.name;
    if (!args) continue;
    // Exact comparison holds because 0.25, 0.5 and 0.75, and their differences from 1, have no
    // rounding error in a float.
    EXPECT_EQ(args->minDepth, c.minDepth) << c.name;
    EXPECT_EQ(args->maxDepth, c.maxDepth) << c.name;
    // The origin passes through unchanged: -100 must come out as -100, where a scissor would be
    // cut to 0.
    EXPECT_EQ(args->x, c.viewport.left) << c.name;
    EXPECT_EQ(args->height, c.viewport.height) << c.name;
  }
}

struct ScissorCase {
  const char* name;
  ClipRect scissor;
  ScissorArgs expected;
};

TEST(EncodeScissor, TheRectangleIsClampedIntoTheTargetWithoutOverflow) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Both edges are clamped, and the size is what lies between them. For {-5, 0, 740, 10} the right
  // edge is -5 + 740 = 735, cut to 640, and the left edge becomes 0, so the width is 640. For kMin
  // + kMax the end is -1, before the target, so nothing is left.
  const ScissorCase cases[] = {
      {"inside", {10, 20, 100, 50}, {10, 20, 100, 50}},
      {"negative x, width past the target", {-5, 0, 740, 10}, {0, 0, 640, 10}},
      {"starting past the target", {700, 500, 10, 10}, {640, 480, 0, 0}},
      {"ending before it starts", {-50, -50, 20, 20}, {0, 0, 0, 0}},
      {"negative size", {10, 10, -5, -5}, {10, 10, 0, 0}},
      {"sums beyond 32 bits", {kMax, kMax, kMax, kMax}, {640, 480, 0, 0}},
      {"the most negative origin", {kMin, kMin, kMax, kMax}, {0, 0, 0, 0}},
      {"a huge width from the left edge", {0, 0, kMax, kMax}, {0, 0, 640, 480}},
  };
  for (const ScissorCase& c : cases) {
    const ScissorArgs args = scissor_args(c.scissor, 640, 480);
    EXPECT_EQ(args.x, c.expected.x) << c.name;
    EXPECT_EQ(args.y, c.expected.y) << c.name;
    EXPECT_EQ(args.width, c.expected.width) << c.name;
    EXPECT_EQ(args.height, c.expected.height) << c.name;
    // The sum is made in 64 bits, so a pair whose 32-bit sum would wrap round to a small number
    // still fails.
    EXPECT_LE(uint64_t{args.x} + args.width, 640u) << c.name;
    EXPECT_LE(uint64_t{args.y} + args.height, 480u) << c.name;
  }
}

}  // namespace
