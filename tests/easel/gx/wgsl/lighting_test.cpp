// Colour-channel lighting code: golden blocks, the vertex colour a channel
// reads, the attenuation variants and the empty texts of values outside the
// tables.
#include "easel/gx/wgsl/lighting.h"

#include "tests/easel/gx/wgsl/wgsl_golden.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wgsl_test {
namespace {

using namespace easel::gx;

// Pins the WGSL text that lighting_func emits for one colour channel, by comparing strings only;
// no shader is compiled here. The golden test compares whole fixture cases, and the tests after it
// build a ColorChannelConfig with channel() and mostly search the result for one decisive
// statement. The last two arguments of lighting_func pick the channel index and whether the alpha
// or the colour text comes back. Searched expectations include spacing and line breaks, so a
// change of layout in the generator can fail them too.
TEST(LightingGolden, EveryFixtureCaseGivesItsText) {
  const std::vector<GoldenCase> cases = load_golden("lighting_func.txt");
  // Without this stop, a loader that returned nothing would let the loop pass without comparing a
  // single text.
  ASSERT_EQ(cases.size(), 5u) << "a case was lost to the fixture's format";
  for (const GoldenCase& golden : cases) {
    EXPECT_EQ(run_golden(golden), golden.expected) << golden.name << " (line " << golden.line << ")";
  }
}

// Fields not set here keep the defaults of ColorChannelConfig. The first four arguments share one
// type, so swapping two of them compiles silently; the order is material, ambient, diffuse,
// attenuation.
ColorChannelConfig channel(uint32_t matSrc, uint32_t ambSrc, uint32_t diffFn, uint32_t attnFn, bool lit) {
  ColorChannelConfig c;
  c.matSrc = matSrc;
  c.ambSrc = ambSrc;
  c.diffFn = diffFn;
  c.attnFn = attnFn;
  c.lightingEnabled = lit;
  return c;
}

// Each row runs three times: channel 0 as unlit colour, channel 1 as unlit alpha, and channel 1 as
// lit colour. The full comparison of the unlit texts also proves that nothing else is emitted
// around them.
TEST(Lighting, VertexColourOfEachChannelByTheColoursTheVertexHas) {
  const struct {
    const char* name;
    bool clr0;
    bool clr1;
    const char* channel0;
    const char* channel1;
  } cases[] = {
      {"only colour 1: channel 0 takes it, channel 1 is white", false, true, "in_clr1", "vec4f(1.0)"},
      {"only colour 0", true, false, "in_clr0", "vec4f(1.0)"},
      {"both colours", true, true, "in_clr0", "in_clr1"},
      {"no colour", false, false, "vec4f(1.0)", "vec4f(1.0)"},
  };
  for (const auto& c : cases) {
    ShaderConfig config;
    config.attrs[GX_VA_CLR0].attrType = c.clr0 ? GX_DIRECT : GX_NONE;
    config.attrs[GX_VA_CLR1].attrType = c.clr1 ? GX_DIRECT : GX_NONE;
    // Unlit, vertex material: the text names the source once.
    const ColorChannelConfig unlit = channel(1, 0, 0, 2, false);
    // The emitted arithmetic snaps the colour to 8-bit steps: 0.5 * 255 = 127.5 rounds to 128,
    // giving 128 / 255, about 0.502. The colour text writes the whole vector with alpha 1.0, while
    // the alpha text sets only .a, so alpha has to be written after colour to survive.
    EXPECT_EQ(lighting_func(config, unlit, 0, false),
              fmt::format("\n    out.cc0 = vec4f(vec3f(vec3i(round({}.rgb * 255.0))) / 255.0, 1.0);", c.channel0))
        << c.name;
    EXPECT_EQ(lighting_func(config, unlit, 1, true),
              fmt::format("\n    out.cc1.a = f32(i32(round({}.a * 255.0))) / 255.0;", c.channel1))
        << c.name;
    // Lit, vertex ambient: the accumulator starts at the same source.
    const std::string lit = lighting_func(config, channel(0, 1, 0, 2, true), 1, false);
    EXPECT_NE(lit.find(fmt::format("var lighting = vec3i(round({}.rgb * 255.0));", c.channel1)), std::string::npos)
        << c.name << lit;
  }
}

// In the emitted attn expression, select takes its false value first. With cos_attn 0.5, a
// dist_attn of 2 gives 0.25 and a dist_attn of 0 gives 1; with cos_attn -0.5 both cases give 0.
TEST(Lighting, SpecularDividesByThePlainOrTheNormalisedDistanceAttenuation) {
  const std::string plain = "var dist_attn = dot(light.dist_att, vec3f(1.0, attn, attn * attn));";
  const std::string normalised = "var dist_attn = dot(normalize(light.dist_att), vec3f(1.0, attn, attn * attn));";
  const struct {
    uint32_t diffFn;
    // A reference is enough because both strings are declared before the table and outlive it.
    const std::string& expected;
  } cases[] = {{0, plain}, {1, normalised}, {2, normalised}};
  for (const auto& c : cases) {
    const std::string text = lighting_func(ShaderConfig(), channel(0, 0, c.diffFn, 0, true), 0, false);
    EXPECT_NE(text.find(c.expected), std::string::npos) << "diffFn " << c.diffFn << text;
    // A zero distance attenuation leaves 1 or 0 by the cosine term.
    EXPECT_NE(text.find("attn = select(select(0.0, 1.0, cos_attn > 0.0), max(0.0, cos_attn / dist_attn), "
                        "dist_attn != 0.0);"),
              std::string::npos);
  }
}

TEST(Lighting, OnlyAttenuationNoneFallsBackToTheNormal) {
  // WGSL evaluates both value operands of select, so the max keeps the divisor above zero even
  // when dist is 0 and mv_nrm is the value chosen.
  const std::string fallback = "ldir = select(mv_nrm, ldir / max(dist, 1e-20), dist > 0.0);";
  const std::string divide = "ldir = ldir / dist;";
  for (uint32_t attnFn : {0u, 1u, 2u}) {
    const std::string text = lighting_func(ShaderConfig(), channel(0, 0, 2, attnFn, true), 0, true);
    // Comparing two booleans checks both directions: the fallback must be present for 2 and absent
    // for 0 and 1. The next line demands the reverse for the plain division, so exactly one form
    // appears in each text.
    EXPECT_EQ(text.find(fallback) != std::string::npos, attnFn == 2) << attnFn;
    EXPECT_EQ(text.find(divide) != std::string::npos, attnFn != 2) << attnFn;
  }
}

TEST(Lighting, ValuesOutsideTheTablesLeaveTheirPlaceEmpty) {
  // Each row puts one value out of range and keeps the others valid, so the gap can be traced to
  // that value. In the last row the declarations of attn and diff must be adjacent, which shows
  // that no attenuation statement came between them.
  const struct {
    const char* name;
    ColorChannelConfig channel;
    const char* text;
  } cases[] = {
      {"ambient source 2", channel(0, 2, 0, 2, true), "var lighting = vec3i(round(.rgb * 255.0));"},
      {"material source 3", channel(3, 0, 0, 2, true), "let material = vec3i(round(.rgb * 255.0));"},
      {"unlit material source 3", channel(3, 0, 0, 2, false), "vec3i(round(.rgb * 255.0))"},
      {"diffuse function 3", channel(0, 0, 3, 2, true), "var diff = ;"},
      {"attenuation 3: nothing after the declaration",
       channel(0, 0, 0, 3, true), "ldir = ldir / dist;\n          var attn: f32;\n          var diff = 1.0;"},
  };
  for (const auto& c : cases) {
    const std::string text = lighting_func(ShaderConfig(), c.channel, 0, false);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << text;
  }
}

TEST(Lighting, TheLoopAlwaysRunsOverEightSlotsUnderTheChannelsMask) {
  const std::string text = lighting_func(ShaderConfig(), channel(0, 0, 1, 1, true), 1, true);
  EXPECT_NE(text.find("for (var i = 0u; i < 8u; i++) {"), std::string::npos);
  // Bit i of the mask stands for slot i: a mask of 5 runs slots 0 and 2 and skips the other six.
  // Channel 1 with the alpha flag reads lightState1a.
  EXPECT_NE(text.find("if ((ubuf.lightState1a & (1u << i)) == 0u) { continue; }"), std::string::npos);
}

}  // namespace
}  // namespace wgsl_test
