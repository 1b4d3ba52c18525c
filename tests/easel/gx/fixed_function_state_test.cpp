// The fixed-function part of GX pipeline descriptors, inspected on the CPU.
#include "easel/config.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_config.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace easel::gx;

// One half of a blend equation, colour or alpha, in the order the braces of the tables below fill
// it: operation, source factor, destination factor.
struct Component {
  WGPUBlendOperation op;
  WGPUBlendFactor src;
  WGPUBlendFactor dst;
};

// Uses EXPECT rather than ASSERT so that one bad row reports all three fields at once. The row's
// name and the half being checked are streamed into each message, since the line number is the
// same for every row.
void expect_component(const WGPUBlendComponent& actual, const Component& expected, const char* name,
                      const char* which) {
  EXPECT_EQ(actual.operation, expected.op) << name << " " << which;
  EXPECT_EQ(actual.srcFactor, expected.src) << name << " " << which;
  EXPECT_EQ(actual.dstFactor, expected.dst) << name << " " << which;
}

// With dstAlpha at all ones the alpha half follows the blend mode. Another value, such as the 128
// used further down, replaces that half with a constant. The default dstFormat of 1 is an EFB that
// stores alpha, which decides what the destination alpha factors turn into.
PipelineConfig blended(uint32_t mode, uint32_t src, uint32_t dst, uint32_t dstFormat = 1) {
  PipelineConfig config;
  config.blendMode = mode;
  config.blendFacSrc = src;
  config.blendFacDst = dst;
  config.dstFormat = dstFormat;
  config.dstAlpha = 0xFFFFFFFFu;
  return config;
}

// Mode 2 takes its result from logicOp. Both factors stay 0 in every logic row while the expected
// components differ, so the factors cannot be what selects them.
PipelineConfig logic(uint32_t op) {
  PipelineConfig config = blended(2, 0, 0);
  config.logicOp = op;
  return config;
}

TEST(FixedFunctionState, BlendModesFactorsAndLogicOperations) {
  constexpr auto Add = WGPUBlendOperation_Add;
  constexpr auto Zero = WGPUBlendFactor_Zero;
  constexpr auto One = WGPUBlendFactor_One;
  // The same factor number means different things on each side: 2 as a source gives Dst, 3 as a
  // destination gives OneMinusSrc. The rows for none and subtract pass 4 and 5 yet expect One/Zero
  // and One/One, which shows that those modes ignore the factors.
  const struct {
    const char* name;
    PipelineConfig config;
    Component color;
    // Listed apart from the colour because a colour factor has to become its alpha counterpart
    // here: the pair 2, 3 gives Dst and OneMinusSrc for colour but DstAlpha and OneMinusSrcAlpha
    // for alpha.
    Component alpha;
  } cases[] = {
      {"none", blended(0, 4, 5), {Add, One, Zero}, {Add, One, Zero}},
      {"source alpha over", blended(1, 4, 5), {Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
       {Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha}},
      {"colour factors name the other side's colour", blended(1, 2, 3),
       {Add, WGPUBlendFactor_Dst, WGPUBlendFactor_OneMinusSrc},
       {Add, WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusSrcAlpha}},
      {"destination alpha with an alpha EFB", blended(1, 6, 7, 1),
       {Add, WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha},
       {Add, WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha}},
      {"destination alpha without alpha in the EFB is one and zero", blended(1, 6, 7, 0), {Add, One, Zero},
       {Add, One, Zero}},
      {"subtract", blended(3, 4, 5), {WGPUBlendOperation_ReverseSubtract, One, One},
       {WGPUBlendOperation_ReverseSubtract, One, One}},
      {"logic clear", logic(0), {Add, Zero, Zero}, {Add, Zero, Zero}},
      {"logic copy", logic(3), {Add, One, Zero}, {Add, One, Zero}},
      {"logic inverted and", logic(4), {Add, Zero, WGPUBlendFactor_OneMinusSrc},
       {Add, Zero, WGPUBlendFactor_OneMinusSrc}},
      {"logic no-op", logic(5), {Add, Zero, One}, {Add, Zero, One}},
      {"logic or is a max", logic(7), {WGPUBlendOperation_Max, One, One}, {WGPUBlendOperation_Max, One, One}},
      {"logic 12 is a copy", logic(12), {Add, One, Zero}, {Add, One, Zero}},
  };
  for (const auto& c : cases) {
    const FixedFunctionState state = fixed_function_state(c.config);
    expect_component(state.blend.color, c.color, c.name, "colour");
    expect_component(state.blend.alpha, c.alpha, c.name, "alpha");
  }
}

TEST(FixedFunctionState, ConstantDestinationAlphaWritesTheBlendConstantInEveryMode) {
  // Covers all four accepted modes, including 2, where the logic operation would otherwise decide
  // the alpha half as well.
  for (uint32_t mode = 0; mode < 4; ++mode) {
    PipelineConfig config = blended(mode, 4, 5);
    config.dstAlpha = 128;
    const FixedFunctionState state = fixed_function_state(config);
    expect_component(state.blend.alpha, {WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero},
                     "dstAlpha 128", "alpha");
    // The colour is untouched.
    EXPECT_EQ(state.blend.color.operation, fixed_function_state(blended(mode, 4, 5)).blend.color.operation) << mode;
  }
}

TEST(FixedFunctionState, DepthIsMirroredAndTestedOnlyWhenCompareIsOn) {
  // Indexed by depthFunc. Only the ordered comparisons swap direction, for example entry 1 is
  // Greater and entry 4 is Less; never, equal, not equal and always read the same in either
  // direction.
  const WGPUCompareFunction mirrored[8] = {
      WGPUCompareFunction_Never,        WGPUCompareFunction_Greater, WGPUCompareFunction_Equal,
      WGPUCompareFunction_GreaterEqual, WGPUCompareFunction_Less,    WGPUCompareFunction_NotEqual,
      WGPUCompareFunction_LessEqual,    WGPUCompareFunction_Always,
  };
  for (uint32_t fn = 0; fn < 8; ++fn) {
    PipelineConfig config;
    config.depthCompare = 1;
    config.depthFunc = fn;
    EXPECT_EQ(fixed_function_state(config).depthCompare, mirrored[fn]) << fn;
  }
  PipelineConfig off;
  off.depthCompare = 0;
  // 9 lies outside the 0 to 7 range and would end the program if it were looked up, so getting
  // Always back proves that the function is not read while compare is off. Depth writes still
  // follow depthUpdate on their own.
  off.depthFunc = 9;
  off.depthUpdate = 1;
  const FixedFunctionState state = fixed_function_state(off);
  EXPECT_EQ(state.depthCompare, WGPUCompareFunction_Always);
  EXPECT_TRUE(state.depthWrite);
}

TEST(FixedFunctionState, CullWriteMaskAndSampleCount) {
  // Indexed by cullMode. Modes 1 and 3 both map to Front, so the mapping cannot be inverted.
  const WGPUCullMode cull[4] = {WGPUCullMode_None, WGPUCullMode_Front, WGPUCullMode_Back, WGPUCullMode_Front};
  for (uint32_t mode = 0; mode < 4; ++mode) {
    PipelineConfig config;
    config.cullMode = mode;
    EXPECT_EQ(fixed_function_state(config).cullMode, cull[mode]) << mode;
  }
  // The two update flags act independently: colour switches red, green and blue together, alpha
  // switches its own bit, and both together equal All.
  const struct {
    uint8_t color, alpha;
    WGPUColorWriteMask mask;
  } masks[] = {
      {0, 0, WGPUColorWriteMask_None},
      {1, 0, WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue},
      {0, 1, WGPUColorWriteMask_Alpha},
      {1, 1, WGPUColorWriteMask_All},
  };
  for (const auto& m : masks) {
    PipelineConfig config;
    config.colorUpdate = m.color;
    config.alphaUpdate = m.alpha;
    // Set in every row to show that the sample count passes through whatever the write mask is.
    config.msaaSamples = 4;
    const FixedFunctionState state = fixed_function_state(config);
    EXPECT_EQ(state.writeMask, m.mask);
    EXPECT_EQ(state.sampleCount, 4u);
  }
}

TEST(FixedFunctionStateDeathTest, ValuesTheGxDoesNotHaveEndTheProgram) {
  // In this style the child process runs the test again from its start up to the statement that
  // dies, so the setup above each EXPECT_DEATH takes effect in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches its pattern against what the child writes to stderr, so the log has to be
  // sent there before the first fatal call.
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  PipelineConfig depth;
  depth.depthCompare = 1;
  // 8 is the first value past the eight compare functions, and compare must be on for it to be
  // read at all.
  depth.depthFunc = 8;
  EXPECT_DEATH(fixed_function_state(depth), "level=4 module=easel::gx message=invalid depth fn 8");
  EXPECT_DEATH(fixed_function_state(blended(4, 0, 0)), "level=4 module=easel::gx message=unsupported blend mode 4");
  // Both factors are out of range here and the message names 8, so the source is the one reported.
  // The next line uses a valid source to get as far as the destination's 9.
  EXPECT_DEATH(fixed_function_state(blended(1, 8, 9)), "level=4 module=easel::gx message=invalid blend factor 8");
  EXPECT_DEATH(fixed_function_state(blended(1, 1, 9)), "level=4 module=easel::gx message=invalid blend factor 9");
  PipelineConfig cull;
  cull.cullMode = 4;
  EXPECT_DEATH(fixed_function_state(cull), "level=4 module=easel::gx message=unsupported cull mode 4");
}

}  // namespace
