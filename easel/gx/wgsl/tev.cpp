/*
 * Builds the WGSL expressions of TEV stages as plain strings, keeping no state between calls.
 * color_arg_reg and alpha_arg_reg turn one input selection into an operand text, going through the
 * swap tables, the colour channel or the bump alpha as the input asks. tev_op then joins four such
 * operands into one operation. The alpha test is separate: alpha_compare writes one comparison and
 * alpha_compare_and merges two, dropping whatever is already decided.
 */
#include "easel/gx/wgsl/tev.h"

#include "easel/log.h"

#include <fmt/format.h>

#include <array>

namespace easel::gx {
namespace {

const Module Log{"easel::gfx::gx"};

// The letter of one swap-table entry. A table number outside the key's four
// tables reads as unknown entries rather than past the array.
char swap_letter(const ShaderConfig& config, uint32_t table, uint32_t entry) {
  if (table >= config.tevSwapTable.size()) {
    return '?';
  }
  switch (config.tevSwapTable[table][entry]) {
    case 0:
      return 'r';
    case 1:
      return 'g';
    case 2:
      return 'b';
    case 3:
      return 'a';
    default:
      return '?';
  }
}

// Entries 0 to 2 form the colour swizzle and entry 3 is left to the alpha reads. A table of 0, 0,
// 0, 3 gives "rrr" here.
std::string swap_rgb(const ShaderConfig& config, uint32_t table) {
  return {swap_letter(config, table, 0), swap_letter(config, table, 1), swap_letter(config, table, 2)};
}

bool has_texture(uint64_t stage, const ShaderConfig& config, const TevStage& tevStage) {
  // Any map number of 8 or above counts as no texture, and so does a stage past the key's active
  // ones.
  return stage < config.numTevStages && tevStage.texMapId < 8;
}

// A texture input of a stage without a texture.
std::string_view missing_texture(const ShaderConfig& config) { return config.numTexGens > 0 ? "1.0" : "0.0"; }

// The bump alpha for channel 7, or for channel 8 scaled so that the largest
// 5-bit value reads as 1. Without a bump the value is plain zero.
std::string bump_alpha(uint64_t stage, const ShaderConfig& config, const TevStage& tevStage) {
  std::string bump = alpha_bump_sel(stage, config, tevStage);
  // The text comparison relies on alpha_bump_sel returning exactly "0.0" when there is no bump.
  // Otherwise a five-bit maximum of 248/255 times 255/248 gives 1.
  if (tevStage.channelId == GX_ALPHA_BUMPN && bump != "0.0") {
    return fmt::format("({} * (255.0 / 248.0))", bump);
  }
  return bump;
}

// 1 and the seven eighths 7/8 .. 1/8 of konst selections 0-7.
constexpr std::array<std::string_view, 8> kKonstFractions{
    "1.0", "(7.0/8.0)", "(6.0/8.0)", "(5.0/8.0)", "(4.0/8.0)", "(3.0/8.0)", "(2.0/8.0)", "(1.0/8.0)",
};
constexpr std::array<char, 4> kKonstComponents{'r', 'g', 'b', 'a'};

}  // namespace

// Single values are widened with vec3f(...), so that the four operands of a colour operation have
// the same type whichever inputs are chosen.
std::string color_arg_reg(GXTevColorArg input, uint64_t stage, const ShaderConfig& config, const TevStage& tevStage) {
  switch (input) {
    case GX_CC_CPREV:
      return "prev.rgb";
    case GX_CC_APREV:
      return "vec3f(prev.a)";
    case GX_CC_C0:
      return "tevreg0.rgb";
    case GX_CC_A0:
      return "vec3f(tevreg0.a)";
    case GX_CC_C1:
      return "tevreg1.rgb";
    case GX_CC_A1:
      return "vec3f(tevreg1.a)";
    case GX_CC_C2:
      return "tevreg2.rgb";
    case GX_CC_A2:
      return "vec3f(tevreg2.a)";
    case GX_CC_TEXC:
      if (has_texture(stage, config, tevStage)) {
        return fmt::format("sampled{}.{}", stage, swap_rgb(config, tevStage.tevSwapTex));
      }
      return fmt::format("vec3f({})", missing_texture(config));
    case GX_CC_TEXA:
      if (has_texture(stage, config, tevStage)) {
        return fmt::format("vec3f(sampled{}.{})", stage, swap_letter(config, tevStage.tevSwapTex, 3));
      }
      return fmt::format("vec3f({})", missing_texture(config));
    // Both inputs share the special channels, which give the same grey value for colour and alpha.
    // Only a real colour channel gets past the inner switch, and there the two differ in their
    // swizzle.
    case GX_CC_RASC:
    case GX_CC_RASA:
      switch (tevStage.channelId) {
        case GX_COLOR_NULL:
        case GX_COLOR_ZERO:
          return "vec3f(0.0)";
        case GX_ALPHA_BUMP:
        case GX_ALPHA_BUMPN:
          return fmt::format("vec3f({})", bump_alpha(stage, config, tevStage));
        default:
          break;
      }
      if (input == GX_CC_RASC) {
        return fmt::format("rast{}.{}", color_channel(static_cast<GXChannelID>(tevStage.channelId)),
                           swap_rgb(config, tevStage.tevSwapRas));
      }
      return fmt::format("vec3f(rast{}.{})", color_channel(static_cast<GXChannelID>(tevStage.channelId)),
                         swap_letter(config, tevStage.tevSwapRas, 3));
    case GX_CC_ONE:
      return "vec3f(1.0)";
    case GX_CC_HALF:
      return "vec3f(0.5)";
    case GX_CC_KONST: {
      const uint32_t sel = tevStage.kcSel;
      // Selections 0 to 7 count down in eighths: 0 is 1.0 and 3 becomes 5.0/8.0. The surrounding
      // vec3f( ) keeps the fraction together, so it needs no parentheses of its own.
      if (sel < 8) {
        return fmt::format("vec3f({})", sel == 0 ? "1.0" : fmt::format("{}.0/8.0", 8 - sel));
      }
      // Four whole colours: 13 reads ubuf.kcolor1.rgb. The member is declared only if the key's
      // analysis marked that colour as sampled, so the two must agree.
      if (sel >= 12 && sel < 16) {
        return fmt::format("ubuf.kcolor{}.rgb", sel - 12);
      }
      // One component spread over all three: the remainder by 4 picks the colour and each block of
      // four selections picks the component. For 22, 22 % 4 is 2 and (22 - 16) / 4 is 1, giving
      // ubuf.kcolor2.g.
      if (sel >= 16 && sel < 32) {
        return fmt::format("vec3f(ubuf.kcolor{}.{})", sel % 4, kKonstComponents[(sel - 16) / 4]);
      }
      // fatal ends the program, so control does not run on into the zero case below.
      Log.fatal("invalid kcSel {}", sel);
    }
    case GX_CC_ZERO:
      return "vec3f(0.0)";
    default:
      Log.fatal("invalid color arg {}", static_cast<uint32_t>(input));
  }
}

std::string alpha_arg_reg(GXTevAlphaArg input, uint64_t stage, const ShaderConfig& config, const TevStage& tevStage) {
  switch (input) {
    case GX_CA_APREV:
      return "prev.a";
    case GX_CA_A0:
      return "tevreg0.a";
    case GX_CA_A1:
      return "tevreg1.a";
    case GX_CA_A2:
      return "tevreg2.a";
    case GX_CA_TEXA:
      if (has_texture(stage, config, tevStage)) {
        return fmt::format("sampled{}.{}", stage, swap_letter(config, tevStage.tevSwapTex, 3));
      }
      return std::string(missing_texture(config));
    // Channels are handled as for the colour inputs, but the swap table's entry 3 alone chooses
    // the component, and the result stays a scalar.
    case GX_CA_RASA:
      switch (tevStage.channelId) {
        case GX_COLOR_NULL:
        case GX_COLOR_ZERO:
          return "0.0";
        case GX_ALPHA_BUMP:
        case GX_ALPHA_BUMPN:
          return bump_alpha(stage, config, tevStage);
        default:
          return fmt::format("rast{}.{}", color_channel(static_cast<GXChannelID>(tevStage.channelId)),
                             swap_letter(config, tevStage.tevSwapRas, 3));
      }
    case GX_CA_KONST: {
      const uint32_t sel = tevStage.kaSel;
      // The table's fractions carry parentheses because this text is used bare as an operand.
      if (sel < 8) {
        return std::string(kKonstFractions[sel]);
      }
      // Same numbering as the colour selections from 16 on: 31 gives ubuf.kcolor3.a. There is no
      // whole-colour range here, so 8 to 15 end in the fatal below.
      if (sel >= 16 && sel < 32) {
        return fmt::format("ubuf.kcolor{}.{}", sel % 4, kKonstComponents[(sel - 16) / 4]);
      }
      Log.fatal("invalid kaSel {}", sel);
    }
    case GX_CA_ZERO:
      return "0.0";
    default:
      Log.fatal("invalid alpha arg {}", static_cast<uint32_t>(input));
  }
}

std::string alpha_bump_sel(uint64_t stage, const ShaderConfig& config, const TevStage& tevStage) {
  // An indirect stage the key does not use has no coordinate to read, so it counts as no bump.
  // bump_alpha tests for this exact text.
  if (tevStage.indTexStage >= config.numIndStages || tevStage.indTexAlphaSel == 0) {
    return "0.0";
  }
  char component = 0;
  switch (tevStage.indTexAlphaSel) {
    case 1:
      component = 'x';
      break;
    case 2:
      component = 'y';
      break;
    case 3:
      component = 'z';
      break;
    default:
      Log.fatal("invalid indTexAlphaSel {} for stage {}", tevStage.indTexAlphaSel, stage);
  }
  // The mask does not follow the order of the format numbers, so each format needs its own case.
  uint32_t mask = 0;
  switch (tevStage.indTexFormat) {
    case 0:  // 8 bits: the alpha keeps the top five
    case 3:  // 3 bits
      mask = 0xF8;
      break;
    case 1:  // 5 bits
      mask = 0xE0;
      break;
    case 2:  // 4 bits
      mask = 0xF0;
      break;
    default:
      Log.fatal("invalid indirect format {} for stage {}", tevStage.indTexFormat, stage);
  }
  // The coordinate is treated as 0 to 255: u32 drops the fraction, the mask keeps the top bits and
  // the division brings it to 0..1. With format 1, a coordinate of 173 (0xAD) masked by 0xE0
  // leaves 160, about 0.627.
  return fmt::format("(f32(u32(t_IndTexCoord{}.{}) & 0x{:X}u) / 255.0)", tevStage.indTexStage, component, mask);
}

uint8_t color_channel(GXChannelID id) {
  // The colour, alpha and combined ids of a channel share one rast variable. Callers must deal
  // with the null, zero and bump ids first, because here they would end the program.
  switch (id) {
    case GX_COLOR0:
    case GX_ALPHA0:
    case GX_COLOR0A0:
      return 0;
    case GX_COLOR1:
    case GX_ALPHA1:
    case GX_COLOR1A1:
      return 1;
    default:
      Log.fatal("unimplemented color channel {}", id);
  }
}

std::string tev_op(GXTevOp op, GXTevBias bias, GXTevScale scale, std::string_view a, std::string_view b,
                   std::string_view c, std::string_view d, std::string_view zero, std::string_view type) {
  switch (op) {
    case GX_TEV_ADD:
    case GX_TEV_SUB: {
      // The bias is passed as a whole number on the 0 to 255 scale, where 128 is the half.
      std::string_view biasText;
      switch (bias) {
        case GX_TB_ZERO:
          biasText = "0";
          break;
        case GX_TB_ADDHALF:
          biasText = "128";
          break;
        case GX_TB_SUBHALF:
          biasText = "-128";
          break;
        default:
          Log.fatal("invalid tev bias {}", static_cast<uint32_t>(bias));
      }
      // The check takes GX_CS_DIVIDE_2 as the highest scale; the enum's number itself goes into
      // the shader text.
      if (scale > GX_CS_DIVIDE_2) {
        Log.fatal("invalid tev scale {}", static_cast<uint32_t>(scale));
      }
      // The type completes the function name, and fmt prints the bool as true or false, which are
      // also the WGSL literals. An add on "f32" with zero bias and scale number 0 gives
      // tev_regular_f32(a, b, c, d, 0, 0u, false).
      return fmt::format("tev_regular_{4}({0}, {1}, {2}, {3}, {5}, {6}u, {7})", a, b, c, d, type, biasText,
                         static_cast<uint32_t>(scale), op == GX_TEV_SUB);
    }
    // WGSL's select takes the false value first, so this yields c when the comparison holds and
    // zero when not, and d is added either way. Rounding after the scaling by 255 compares whole
    // byte values, so small float errors cannot upset a test for equality.
    case GX_TEV_COMP_R8_GT:
      return fmt::format("select({3}, {2}, round({0}.r * 255.0) > round({1}.r * 255.0)) + {4}", a, b, c, zero, d);
    case GX_TEV_COMP_R8_EQ:
      return fmt::format("select({3}, {2}, round({0}.r * 255.0) == round({1}.r * 255.0)) + {4}", a, b, c, zero, d);
    // Red and green form one 16-bit number with green as the high byte: red 16 and green 2 give 16
    // + 2 * 256 = 528. Green therefore decides and red only breaks ties.
    case GX_TEV_COMP_GR16_GT:
      return fmt::format(
          "select({3}, {2}, round(dot({0}.rg * 255.0, vec2(1.0, 256.0))) > round(dot({1}.rg * 255.0, vec2(1.0, "
          "256.0)))) + {4}",
          a, b, c, zero, d);
    case GX_TEV_COMP_GR16_EQ:
      return fmt::format(
          "select({3}, {2}, round(dot({0}.rg * 255.0, vec2(1.0, 256.0))) == round(dot({1}.rg * 255.0, vec2(1.0, "
          "256.0)))) + {4}",
          a, b, c, zero, d);
    // Blue is the highest byte here. The largest sum, 255 * (1 + 256 + 65536) = 16777215, is still
    // exact in a 32-bit float, so neighbouring values stay distinct.
    case GX_TEV_COMP_BGR24_GT:
      return fmt::format(
          "select({3}, {2}, round(dot({0}.rgb * 255.0, vec3(1.0, 256.0, 65536.0))) > round(dot({1}.rgb * 255.0, "
          "vec3(1.0, 256.0, 65536.0)))) + {4}",
          a, b, c, zero, d);
    case GX_TEV_COMP_BGR24_EQ:
      return fmt::format(
          "select({3}, {2}, round(dot({0}.rgb * 255.0, vec3(1.0, 256.0, 65536.0))) == round(dot({1}.rgb * 255.0, "
          "vec3(1.0, 256.0, 65536.0)))) + {4}",
          a, b, c, zero, d);
    // Without a swizzle the comparison works per component: for vec3f operands select gets three
    // bools and chooses c or zero for each separately. With f32 operands the same text is a single
    // test.
    case GX_TEV_COMP_RGB8_GT:
      return fmt::format("select({3}, {2}, round({0} * 255.0) > round({1} * 255.0)) + {4}", a, b, c, zero, d);
    case GX_TEV_COMP_RGB8_EQ:
      return fmt::format("select({3}, {2}, round({0} * 255.0) == round({1} * 255.0)) + {4}", a, b, c, zero, d);
    default:
      Log.fatal("unimplemented tev op {}", static_cast<uint32_t>(op));
  }
}

// Comparisons that the 0 to 255 range already decides become constants, which alpha_compare_and
// can fold. fmt prints the uint8_t reference as a number, not as a character.
AlphaCompareExpr alpha_compare(GXCompare comp, uint8_t ref) {
  switch (comp) {
    case GX_NEVER:
      return {"false", 0};
    case GX_LESS:
      // No unsigned value is below 0, so the test can only fail.
      return ref == 0 ? AlphaCompareExpr{"false", 0} : AlphaCompareExpr{fmt::format("(alphaCompare < {}u)", ref), -1};
    case GX_EQUAL:
      return {fmt::format("(alphaCompare == {}u)", ref), -1};
    case GX_LEQUAL:
      // This fold and the one for GX_GREATER hold only while alphaCompare stays at or below 255.
      return ref == 255 ? AlphaCompareExpr{"true", 1}
                        : AlphaCompareExpr{fmt::format("(alphaCompare <= {}u)", ref), -1};
    case GX_GREATER:
      return ref == 255 ? AlphaCompareExpr{"false", 0}
                        : AlphaCompareExpr{fmt::format("(alphaCompare > {}u)", ref), -1};
    case GX_NEQUAL:
      return {fmt::format("(alphaCompare != {}u)", ref), -1};
    case GX_GEQUAL:
      return ref == 0 ? AlphaCompareExpr{"true", 1}
                      : AlphaCompareExpr{fmt::format("(alphaCompare >= {}u)", ref), -1};
    default:  // always, and any value the GX does not have
      return {"true", 1};
  }
}

AlphaCompareExpr alpha_compare_and(const AlphaCompareExpr& x, const AlphaCompareExpr& y) {
  // False is tested first because it wins over anything, even an operand still to be evaluated.
  if (x.constant == 0 || y.constant == 0) {
    return {"false", 0};
  }
  // A true operand adds nothing, so the other is passed on with its own constant; two true
  // operands give true.
  if (x.constant == 1) {
    return y;
  }
  if (y.constant == 1) {
    return x;
  }
  // Each comparison from alpha_compare brings its own parentheses, but the joined text has none
  // around it, so a caller that builds it into a larger expression must add them.
  return {fmt::format("({} && {})", x.text, y.text), -1};
}

}  // namespace easel::gx
