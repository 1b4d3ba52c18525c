// TEV operand and operation expressions: inputs by source, swap tables,
// konst selections, bump alpha, operations, alpha comparisons and the fatal
// texts.
#include "easel/gx/wgsl/tev.h"

#include "easel/config.h"
#include "tests/easel/gx/wgsl/wgsl_golden.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace wgsl_test {
namespace {

using namespace easel::gx;

// A key with four stages, one generator and one indirect stage.
ShaderConfig four_stages() {
  // The stages inside the key stay at their defaults, since the tests pass their own stage
  // separately. The counts are what matters: they decide whether a stage, a generator or an
  // indirect stage number is in use.
  ShaderConfig config;
  config.numTevStages = 4;
  config.numTexGens = 1;
  config.numIndStages = 1;
  return config;
}

TEST(TevInputs, TextureInputsThroughTheSwapTable) {
  ShaderConfig config = four_stages();
  // A table holds one source channel for each of r, g, b and a, with 0 to 3 meaning r to a.
  config.tevSwapTable[2] = {1, 7, 2, 0};  // 7 is no channel
  TevStage stage;
  stage.texMapId = 2;
  stage.tevSwapTex = 1;  // {0, 0, 0, 3}
  // Table 1 copies red into all three colour channels and keeps alpha. The stage number passed in,
  // here 3, picks the sampled3 variable.
  EXPECT_EQ(color_arg_reg(GX_CC_TEXC, 3, config, stage), "sampled3.rrr");
  EXPECT_EQ(color_arg_reg(GX_CC_TEXA, 3, config, stage), "vec3f(sampled3.a)");
  EXPECT_EQ(alpha_arg_reg(GX_CA_TEXA, 3, config, stage), "sampled3.a");
  stage.tevSwapTex = 2;
  // The first three entries 1, 7 and 2 give g, ? and b; the fourth, 0, makes the alpha input read
  // red.
  EXPECT_EQ(color_arg_reg(GX_CC_TEXC, 0, config, stage), "sampled0.g?b");
  EXPECT_EQ(alpha_arg_reg(GX_CA_TEXA, 0, config, stage), "sampled0.r");
  stage.tevSwapTex = 4;  // no such table: unknown letters, not a read past the tables
  EXPECT_EQ(color_arg_reg(GX_CC_TEXC, 0, config, stage), "sampled0.???");
}

TEST(TevInputs, ATextureInputWithoutATextureIsOneWithAGeneratorAndZeroWithout) {
  // The constant that stands in follows the generator count: one with a generator, zero with none.
  // The last row has a valid map 2 but stage number 4, while a count of four makes 3 the last
  // stage, so the map is not used.
  const struct {
    const char* name;
    uint32_t numTexGens;
    uint32_t texMapId;
    uint64_t stage;
    const char* color;
    const char* colorAlpha;
    const char* alpha;
  } cases[] = {
      {"no map, one generator", 1, 255, 0, "vec3f(1.0)", "vec3f(1.0)", "1.0"},
      {"no map, no generator", 0, 255, 0, "vec3f(0.0)", "vec3f(0.0)", "0.0"},
      {"map 8 is no map", 1, 8, 0, "vec3f(1.0)", "vec3f(1.0)", "1.0"},
      {"a map on a stage past the count", 0, 2, 4, "vec3f(0.0)", "vec3f(0.0)", "0.0"},
  };
  for (const auto& c : cases) {
    ShaderConfig config = four_stages();
    config.numTexGens = c.numTexGens;
    TevStage stage;
    stage.texMapId = c.texMapId;
    EXPECT_EQ(color_arg_reg(GX_CC_TEXC, c.stage, config, stage), c.color) << c.name;
    EXPECT_EQ(color_arg_reg(GX_CC_TEXA, c.stage, config, stage), c.colorAlpha) << c.name;
    EXPECT_EQ(alpha_arg_reg(GX_CA_TEXA, c.stage, config, stage), c.alpha) << c.name;
  }
}

TEST(TevInputs, RegistersAndConstants) {
  const ShaderConfig config = four_stages();
  const TevStage stage;
  // Even inputs give a register's colour and odd ones its alpha spread over three channels, so 5
  // is the alpha of tevreg1.
  const char* const colors[] = {"prev.rgb",         "vec3f(prev.a)", "tevreg0.rgb", "vec3f(tevreg0.a)",
                                "tevreg1.rgb",      "vec3f(tevreg1.a)", "tevreg2.rgb", "vec3f(tevreg2.a)"};
  for (uint32_t input = 0; input < 8; ++input) {
    EXPECT_EQ(color_arg_reg(static_cast<GXTevColorArg>(input), 0, config, stage), colors[input]) << input;
  }
  EXPECT_EQ(color_arg_reg(GX_CC_ONE, 0, config, stage), "vec3f(1.0)");
  EXPECT_EQ(color_arg_reg(GX_CC_HALF, 0, config, stage), "vec3f(0.5)");
  EXPECT_EQ(color_arg_reg(GX_CC_ZERO, 0, config, stage), "vec3f(0.0)");
  const char* const alphas[] = {"prev.a", "tevreg0.a", "tevreg1.a", "tevreg2.a"};
  for (uint32_t input = 0; input < 4; ++input) {
    EXPECT_EQ(alpha_arg_reg(static_cast<GXTevAlphaArg>(input), 0, config, stage), alphas[input]) << input;
  }
  EXPECT_EQ(alpha_arg_reg(GX_CA_ZERO, 0, config, stage), "0.0");
}

TEST(TevInputs, RasterisedColourByChannel) {
  // In the default swap tables 0 keeps the colours, 2 spreads green and 3 spreads blue, and each
  // leaves alpha alone. The bump alpha ids read the indirect texel instead of a rasterised colour,
  // provided the indirect stage is below numIndStages, which is 1 here.
  const struct {
    const char* name;
    uint32_t channelId;
    uint32_t swapRas;
    uint32_t indTexStage;
    const char* color;
    const char* colorAlpha;
    const char* alpha;
  } cases[] = {
      {"COLOR1A1, swap table 0", GX_COLOR1A1, 0, 0, "rast1.rgb", "vec3f(rast1.a)", "rast1.a"},
      {"COLOR0, swap table 2", GX_COLOR0, 2, 0, "rast0.ggg", "vec3f(rast0.a)", "rast0.a"},
      {"ALPHA0 reads channel 0", GX_ALPHA0, 0, 0, "rast0.rgb", "vec3f(rast0.a)", "rast0.a"},
      {"ALPHA1 reads channel 1", GX_ALPHA1, 3, 0, "rast1.bbb", "vec3f(rast1.a)", "rast1.a"},
      {"COLOR_ZERO", GX_COLOR_ZERO, 0, 0, "vec3f(0.0)", "vec3f(0.0)", "0.0"},
      {"no channel", GX_COLOR_NULL, 0, 0, "vec3f(0.0)", "vec3f(0.0)", "0.0"},
      {"bump alpha", GX_ALPHA_BUMP, 0, 0, "vec3f((f32(u32(t_IndTexCoord0.x) & 0xF8u) / 255.0))",
       "vec3f((f32(u32(t_IndTexCoord0.x) & 0xF8u) / 255.0))", "(f32(u32(t_IndTexCoord0.x) & 0xF8u) / 255.0)"},
      {"normalised bump alpha", GX_ALPHA_BUMPN, 0, 0,
       "vec3f(((f32(u32(t_IndTexCoord0.x) & 0xF8u) / 255.0) * (255.0 / 248.0)))",
       "vec3f(((f32(u32(t_IndTexCoord0.x) & 0xF8u) / 255.0) * (255.0 / 248.0)))",
       "((f32(u32(t_IndTexCoord0.x) & 0xF8u) / 255.0) * (255.0 / 248.0))"},
      {"bump alpha of an indirect stage not in use", GX_ALPHA_BUMP, 0, 1, "vec3f(0.0)", "vec3f(0.0)", "0.0"},
      {"normalised bump alpha of an indirect stage not in use", GX_ALPHA_BUMPN, 0, 1, "vec3f(0.0)", "vec3f(0.0)",
       "0.0"},
  };
  for (const auto& c : cases) {
    const ShaderConfig config = four_stages();
    TevStage stage;
    stage.channelId = c.channelId;
    stage.tevSwapRas = c.swapRas;
    stage.indTexStage = c.indTexStage;
    stage.indTexFormat = 0;
    // Format 0 masks with 0xF8, so the bump value reaches at most 248 / 255. The normalised rows
    // multiply by 255 / 248, which brings that maximum to 1. The setting has no bearing on the
    // rows without bump alpha.
    stage.indTexAlphaSel = 1;
    EXPECT_EQ(color_arg_reg(GX_CC_RASC, 1, config, stage), c.color) << c.name;
    EXPECT_EQ(color_arg_reg(GX_CC_RASA, 1, config, stage), c.colorAlpha) << c.name;
    EXPECT_EQ(alpha_arg_reg(GX_CA_RASA, 1, config, stage), c.alpha) << c.name;
  }
}

TEST(TevInputs, BumpAlphaByFormatAndSelection) {
  // Selections 1, 2 and 3 pick x, y and z, and the format picks the mask: 0xF8 for 0 and 3, 0xE0
  // for 1, 0xF0 for 2. With format 1, a component of 183 keeps 160, which gives about 0.63.
  const struct {
    uint32_t indTexStage;
    uint32_t format;
    uint32_t selection;
    const char* text;
  } cases[] = {
      {0, 0, 1, "(f32(u32(t_IndTexCoord0.x) & 0xF8u) / 255.0)"},
      {1, 1, 2, "(f32(u32(t_IndTexCoord1.y) & 0xE0u) / 255.0)"},
      {2, 2, 3, "(f32(u32(t_IndTexCoord2.z) & 0xF0u) / 255.0)"},
      {3, 3, 1, "(f32(u32(t_IndTexCoord3.x) & 0xF8u) / 255.0)"},
      {0, 0, 0, "0.0"},  // no alpha selection
      {4, 0, 1, "0.0"},  // not below numIndStages
  };
  ShaderConfig config = four_stages();
  // Raised from 1 so that indirect stages 0 to 3 are in use and 4 is the first that is not.
  config.numIndStages = 4;
  for (const auto& c : cases) {
    TevStage stage;
    stage.indTexStage = c.indTexStage;
    stage.indTexFormat = c.format;
    stage.indTexAlphaSel = c.selection;
    EXPECT_EQ(alpha_bump_sel(0, config, stage), c.text) << c.indTexStage << " " << c.format << " " << c.selection;
  }
}

TEST(TevInputs, KonstSelections) {
  // Selections 0 to 7 are the fractions (8 - sel) / 8, and 12 to 15 a whole konst colour. From 16
  // on, sel - 16 divided by 4 gives the component and the remainder the colour: 21 leaves 5, so
  // component 1, green, of kcolor1, and 26 leaves 10, blue of kcolor2.
  const struct {
    uint32_t sel;
    const char* color;
    const char* alpha;  // null: the colour selection only
  } cases[] = {
      {0, "vec3f(1.0)", "1.0"},
      {1, "vec3f(7.0/8.0)", "(7.0/8.0)"},
      {4, "vec3f(4.0/8.0)", "(4.0/8.0)"},
      {7, "vec3f(1.0/8.0)", "(1.0/8.0)"},
      {12, "ubuf.kcolor0.rgb", nullptr},
      {15, "ubuf.kcolor3.rgb", nullptr},
      {16, "vec3f(ubuf.kcolor0.r)", "ubuf.kcolor0.r"},
      {19, "vec3f(ubuf.kcolor3.r)", "ubuf.kcolor3.r"},
      {21, "vec3f(ubuf.kcolor1.g)", "ubuf.kcolor1.g"},
      {26, "vec3f(ubuf.kcolor2.b)", "ubuf.kcolor2.b"},
      {28, "vec3f(ubuf.kcolor0.a)", "ubuf.kcolor0.a"},
      {31, "vec3f(ubuf.kcolor3.a)", "ubuf.kcolor3.a"},
  };
  const ShaderConfig config = four_stages();
  for (const auto& c : cases) {
    TevStage stage;
    stage.kcSel = c.sel;
    stage.kaSel = c.sel;
    EXPECT_EQ(color_arg_reg(GX_CC_KONST, 0, config, stage), c.color) << c.sel;
    // Alpha has no counterpart to the whole-colour selections; asking for one ends the program, as
    // the death test shows for 15.
    if (c.alpha != nullptr) {
      EXPECT_EQ(alpha_arg_reg(GX_CA_KONST, 0, config, stage), c.alpha) << c.sel;
    }
  }
}

TEST(TevInputs, ColourChannelOfEachChannelId) {
  // The colour, alpha and combined ids with the same number share one channel.
  const struct {
    GXChannelID id;
    uint8_t channel;
  } cases[] = {{GX_COLOR0, 0}, {GX_COLOR1, 1}, {GX_ALPHA0, 0}, {GX_ALPHA1, 1}, {GX_COLOR0A0, 0}, {GX_COLOR1A1, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(color_channel(c.id), c.channel) << c.id;
  }
}

TEST(ChannelNames, SdkNamesAndNumbersOtherwise) {
  EXPECT_EQ(channel_id_name(GX_COLOR0), "GX_COLOR0");
  EXPECT_EQ(channel_id_name(GX_COLOR1A1), "GX_COLOR1A1");
  EXPECT_EQ(channel_id_name(GX_ALPHA_BUMPN), "GX_ALPHA_BUMPN");
  EXPECT_EQ(channel_id_name(GX_COLOR_NULL), "GX_COLOR_NULL");
  // Values outside the enum must still print, since the fatal text for an unknown channel includes
  // its id. Formatting through fmt has to follow the same rule.
  EXPECT_EQ(channel_id_name(static_cast<GXChannelID>(9)), "GXChannelID(9)");
  EXPECT_EQ(fmt::format("{}", static_cast<GXChannelID>(254)), "GXChannelID(254)");
}

TEST(TevOp, RegularOperationsPassBiasScaleAndSubtract) {
  // The bias turns into an offset of 128 or -128, and the scale is passed as its enum number, so
  // times 4 becomes 2u and one half becomes 3u. The type ends up in the function name; the zero
  // operand does not appear in regular operations.
  const struct {
    GXTevOp op;
    GXTevBias bias;
    GXTevScale scale;
    const char* zero;
    const char* type;
    const char* text;
  } cases[] = {
      {GX_TEV_SUB, GX_TB_ADDHALF, GX_CS_SCALE_4, "vec3(0)", "vec3f", "tev_regular_vec3f(a, b, c, d, 128, 2u, true)"},
      {GX_TEV_ADD, GX_TB_ZERO, GX_CS_SCALE_1, "vec3(0)", "vec3f", "tev_regular_vec3f(a, b, c, d, 0, 0u, false)"},
      {GX_TEV_ADD, GX_TB_SUBHALF, GX_CS_DIVIDE_2, "0.0", "f32", "tev_regular_f32(a, b, c, d, -128, 3u, false)"},
      {GX_TEV_SUB, GX_TB_ZERO, GX_CS_SCALE_2, "0.0", "f32", "tev_regular_f32(a, b, c, d, 0, 1u, true)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tev_op(c.op, c.bias, c.scale, "a", "b", "c", "d", c.zero, c.type), c.text);
  }
}

TEST(TevOp, ComparesAddCWhereTheComparisonHoldsToD) {
  // Even operations test greater and odd ones equal. 8 and 9 compare red, 10 to 13 pack two or
  // three channels into one integer with red lowest, and 14 and 15 compare the operands as they
  // are. Red 10 and green 2 pack to 10 + 2 * 256 = 522. Rounding after the multiplication by 255
  // compares whole 8-bit steps and not float noise. WGSL's select takes its second argument where
  // the condition holds, so Z is the failing result.
  const struct {
    uint32_t op;
    const char* text;
  } cases[] = {
      {8, "select(Z, C, round(A.r * 255.0) > round(B.r * 255.0)) + D"},
      {9, "select(Z, C, round(A.r * 255.0) == round(B.r * 255.0)) + D"},
      {10, "select(Z, C, round(dot(A.rg * 255.0, vec2(1.0, 256.0))) > round(dot(B.rg * 255.0, vec2(1.0, 256.0)))) + D"},
      {11,
       "select(Z, C, round(dot(A.rg * 255.0, vec2(1.0, 256.0))) == round(dot(B.rg * 255.0, vec2(1.0, 256.0)))) + D"},
      {12,
       "select(Z, C, round(dot(A.rgb * 255.0, vec3(1.0, 256.0, 65536.0))) > round(dot(B.rgb * 255.0, vec3(1.0, "
       "256.0, 65536.0)))) + D"},
      {13,
       "select(Z, C, round(dot(A.rgb * 255.0, vec3(1.0, 256.0, 65536.0))) == round(dot(B.rgb * 255.0, vec3(1.0, "
       "256.0, 65536.0)))) + D"},
      {14, "select(Z, C, round(A * 255.0) > round(B * 255.0)) + D"},
      {15, "select(Z, C, round(A * 255.0) == round(B * 255.0)) + D"},
  };
  for (const auto& c : cases) {
    // Bias and scale play no part: even values that regular operations refuse.
    EXPECT_EQ(tev_op(static_cast<GXTevOp>(c.op), static_cast<GXTevBias>(3), static_cast<GXTevScale>(4), "A", "B",
                     "C", "D", "Z", "T"),
              c.text)
        << c.op;
  }
}

TEST(AlphaCompare, ConstantAndEvaluatedComparisons) {
  // Alpha is a whole number from 0 to 255, so comparisons at the ends are decided without it:
  // below 0 and above 255 never hold, up to 255 and from 0 always do. The constant is 1 for true,
  // 0 for false and -1 when the shader has to evaluate the text. The unknown comparison 9 counts
  // as true.
  const struct {
    GXCompare comp;
    uint8_t ref;
    const char* text;
    int32_t constant;
  } cases[] = {
      {GX_NEVER, 100, "false", 0},
      {GX_LESS, 0, "false", 0},
      {GX_LESS, 1, "(alphaCompare < 1u)", -1},
      {GX_EQUAL, 0, "(alphaCompare == 0u)", -1},
      {GX_LEQUAL, 255, "true", 1},
      {GX_LEQUAL, 254, "(alphaCompare <= 254u)", -1},
      {GX_GREATER, 255, "false", 0},
      {GX_GREATER, 0, "(alphaCompare > 0u)", -1},
      {GX_NEQUAL, 255, "(alphaCompare != 255u)", -1},
      {GX_GEQUAL, 0, "true", 1},
      {GX_GEQUAL, 128, "(alphaCompare >= 128u)", -1},
      {GX_ALWAYS, 7, "true", 1},
      {static_cast<GXCompare>(9), 7, "true", 1},
  };
  for (const auto& c : cases) {
    const AlphaCompareExpr expr = alpha_compare(c.comp, c.ref);
    // The reference is converted to int because a uint8_t would be printed as a character.
    EXPECT_EQ(expr.text, c.text) << c.comp << " " << int(c.ref);
    EXPECT_EQ(expr.constant, c.constant) << c.comp << " " << int(c.ref);
  }
}

// Constants are tried on either side, since folding has to look at both operands. The result keeps
// -1 when the comparison that remains still needs evaluating.
TEST(AlphaCompare, AndFoldsConstantOperands) {
  const AlphaCompareExpr yes{"true", 1};
  const AlphaCompareExpr no{"false", 0};
  const AlphaCompareExpr x{"(alphaCompare == 0u)", -1};
  const AlphaCompareExpr y{"(alphaCompare > 9u)", -1};
  const struct {
    const char* name;
    AlphaCompareExpr a;
    AlphaCompareExpr b;
    const char* text;
    int32_t constant;
  } cases[] = {
      {"always true and a comparison is the comparison", yes, x, "(alphaCompare == 0u)", -1},
      {"a comparison and always true is the comparison", y, yes, "(alphaCompare > 9u)", -1},
      {"always false wins over a comparison", x, no, "false", 0},
      {"always false wins over always true", yes, no, "false", 0},
      {"two comparisons are evaluated together", x, y, "((alphaCompare == 0u) && (alphaCompare > 9u))", -1},
      {"always true twice", yes, yes, "true", 1},
  };
  for (const auto& c : cases) {
    const AlphaCompareExpr expr = alpha_compare_and(c.a, c.b);
    EXPECT_EQ(expr.text, c.text) << c.name;
    EXPECT_EQ(expr.constant, c.constant) << c.name;
  }
}

struct Fatal {
  const char* name;
  // Kept as a function so that the failing call runs inside the death check and not while the
  // table is built.
  std::function<void()> call;
  const char* message;
};

TEST(TevDeathTest, InvalidSelectionsEndTheProgram) {
  // The threadsafe style starts the test binary anew for each check, and the child runs this test
  // from its beginning, so the set-up below takes effect in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A death check matches what the child writes to stderr, so the log has to be sent there.
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  const ShaderConfig config = four_stages();
  // Builds a default stage with the caller's change applied, so each stage below has one thing
  // wrong.
  auto with = [](auto set) {
    TevStage stage;
    set(stage);
    return stage;
  };
  // 8 and 11 are the ends of the gap between the fractions and the whole colours, and 32 is the
  // first value past the last component.
  const TevStage kc8 = with([](TevStage& s) { s.kcSel = 8; });
  const TevStage kc11 = with([](TevStage& s) { s.kcSel = 11; });
  const TevStage kc32 = with([](TevStage& s) { s.kcSel = 32; });
  const TevStage ka8 = with([](TevStage& s) { s.kaSel = 8; });
  const TevStage ka15 = with([](TevStage& s) { s.kaSel = 15; });
  const TevStage ka32 = with([](TevStage& s) { s.kaSel = 32; });
  const TevStage channel9 = with([](TevStage& s) { s.channelId = 9; });
  const TevStage badSelection = with([](TevStage& s) { s.indTexAlphaSel = 4; });
  const TevStage badFormat = with([](TevStage& s) {
    // A valid selection is needed as well, because selection 0 yields 0.0 instead of a bump value.
    s.indTexAlphaSel = 1;
    s.indTexFormat = 4;
  });
  // The capturing lambdas refer to the key and stages above, which live until the loop has run.
  // The stage number 2 given to alpha_bump_sel is the one its messages must name.
  const Fatal cases[] = {
      {"konst colour 8", [&] { color_arg_reg(GX_CC_KONST, 0, config, kc8); }, "invalid kcSel 8"},
      {"konst colour 11", [&] { color_arg_reg(GX_CC_KONST, 0, config, kc11); }, "invalid kcSel 11"},
      {"konst colour 32", [&] { color_arg_reg(GX_CC_KONST, 0, config, kc32); }, "invalid kcSel 32"},
      {"konst alpha 8", [&] { alpha_arg_reg(GX_CA_KONST, 0, config, ka8); }, "invalid kaSel 8"},
      {"konst alpha 15", [&] { alpha_arg_reg(GX_CA_KONST, 0, config, ka15); }, "invalid kaSel 15"},
      {"konst alpha 32", [&] { alpha_arg_reg(GX_CA_KONST, 0, config, ka32); }, "invalid kaSel 32"},
      {"colour input 16", [&] { color_arg_reg(static_cast<GXTevColorArg>(16), 0, config, TevStage()); },
       "invalid color arg 16"},
      {"alpha input 8", [&] { alpha_arg_reg(static_cast<GXTevAlphaArg>(8), 0, config, TevStage()); },
       "invalid alpha arg 8"},
      {"bias 3, tested before a bad scale",
       [] { tev_op(GX_TEV_ADD, static_cast<GXTevBias>(3), static_cast<GXTevScale>(4), "a", "b", "c", "d", "0.0",
                   "f32"); },
       "invalid tev bias 3"},
      {"scale 4", [] { tev_op(GX_TEV_SUB, GX_TB_ZERO, static_cast<GXTevScale>(4), "a", "b", "c", "d", "0.0", "f32"); },
       "invalid tev scale 4"},
      {"operation 2", [] { tev_op(static_cast<GXTevOp>(2), GX_TB_ZERO, GX_CS_SCALE_1, "a", "b", "c", "d", "0.0",
                                  "f32"); },
       "unimplemented tev op 2"},
      {"operation 16", [] { tev_op(static_cast<GXTevOp>(16), GX_TB_ZERO, GX_CS_SCALE_1, "a", "b", "c", "d", "0.0",
                                   "f32"); },
       "unimplemented tev op 16"},
      {"channel 9", [] { color_channel(static_cast<GXChannelID>(9)); },
       "unimplemented color channel GXChannelID(9)"},
      {"rasterised colour of channel 9", [&] { color_arg_reg(GX_CC_RASC, 0, config, channel9); },
       "unimplemented color channel GXChannelID(9)"},
      {"rasterised alpha of channel 9", [&] { alpha_arg_reg(GX_CA_RASA, 0, config, channel9); },
       "unimplemented color channel GXChannelID(9)"},
      {"bump selection 4", [&] { alpha_bump_sel(2, config, badSelection); },
       "invalid indTexAlphaSel 4 for stage 2"},
      {"indirect format 4", [&] { alpha_bump_sel(2, config, badFormat); }, "invalid indirect format 4 for stage 2"},
  };
  for (const Fatal& c : cases) {
    EXPECT_DEATH(c.call(), regex_literal(std::string("module=easel::gfx::gx message=") + c.message)) << c.name;
  }
}

}  // namespace
}  // namespace wgsl_test
