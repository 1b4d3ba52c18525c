// The fragment stage of a GX module after its texture work: the TEV
// registers, the TEV stages in the console's 8-bit fixed point, the Z
// texture, fog, the final 8-bit wrap, the alpha test and the outputs.
#include "easel/gx/wgsl/gx_enums.h"
#include "easel/gx/wgsl/shader_sections.h"
#include "easel/gx/wgsl/tev.h"
#include "easel/log.h"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <string_view>

namespace easel::gx {
namespace {

const Module Log{"easel::gfx::gx"};

// Indexed by a stage's outReg; entry 0 is prev, the register the final result is read from.
constexpr std::array<std::string_view, 4> regName{"prev", "tevreg0", "tevreg1", "tevreg2"};

// The GX depth of the fragment as 24 bits (WebGPU's depth is reversed).
constexpr std::string_view kFragmentZ = "u32(round(clamp(1.0 - in.pos.z, 0.0, 1.0) * 16777216.0))";

template <typename... Args>
void line(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  out += "\n    ";
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// Declares the registers the stages will name. A register is one vec4f, so a load of either its
// colour or its alpha brings in the whole uniform value.
void registers(const ShaderInfo& info, ShaderSections& s) {
  const uint64_t loads = info.loadsTevRegColor.bits | info.loadsTevRegAlpha.bits;
  const uint64_t writes = info.writesTevRegColor.bits | info.writesTevRegAlpha.bits;
  std::string& members = s.uniform(UniformGroup::TevRegs);
  if ((loads & 1) != 0) {
    members += "\n    tevprev: vec4f,";
    line(s.fragmentRegisters, "var prev = ubuf.tevprev;");
  } else {
    // prev is declared even when nothing loads it, because the wrap, the alpha test and the return
    // read it. WGSL sets a var without initialiser to zero.
    line(s.fragmentRegisters, "var prev: vec4f;");
  }
  for (uint32_t k = 0; k < 3; ++k) {
    // Bit 0 belongs to prev, so tevreg1 is bit 2.
    const uint64_t bit = uint64_t{1} << (k + 1);
    // A loaded register starts from its uniform, one that is written but not loaded starts at
    // zero, and an untouched one is not declared. The info masks must therefore cover each
    // register a stage names, or the module will not compile.
    if ((loads & bit) != 0) {
      fmt::format_to(std::back_inserter(members), "\n    tevreg{}: vec4f,", k);
      line(s.fragmentRegisters, "var tevreg{0} = ubuf.tevreg{0};", k);
    } else if ((writes & bit) != 0) {
      line(s.fragmentRegisters, "var tevreg{0}: vec4f;", k);
    }
  }
}

// For operations 8 to 13 the alpha combiner compares the colour inputs a and b; the other
// operations take the alpha inputs.
bool compares_colors(uint32_t alphaOp) { return alphaOp >= 8 && alphaOp <= 13; }

// Appends one stage's colour assignment, then its alpha assignment. Later stages read the
// registers these write, so stages must be appended in order.
void tev_stage(const ShaderConfig& config, uint32_t i, std::string& b) {
  const TevStage& stage = config.tevStages[i];
  std::string a_c = color_arg_reg(static_cast<GXTevColorArg>(stage.colorPass.a), i, config, stage);
  std::string b_c = color_arg_reg(static_cast<GXTevColorArg>(stage.colorPass.b), i, config, stage);
  line(b, "// TEV stage {}", i);
  if (compares_colors(stage.alphaOp.op)) {
    // The alpha compare sees the colour inputs as they were before this
    // stage's colour result overwrote one of them.
    line(b, "let tev_stage{0}_color_a = {1};\n    let tev_stage{0}_color_b = {2};", i, a_c, b_c);
    // From here both combiners use the saved copies; the colour operation gets the same values as
    // before.
    a_c = fmt::format("tev_stage{}_color_a", i);
    b_c = fmt::format("tev_stage{}_color_b", i);
  }
  const std::string c_c = color_arg_reg(static_cast<GXTevColorArg>(stage.colorPass.c), i, config, stage);
  const std::string d_c = color_arg_reg(static_cast<GXTevColorArg>(stage.colorPass.d), i, config, stage);
  const TevOp& cop = stage.colorOp;
  // The console takes a, b and c as 8-bit values but d with its wider signed range, so d skips the
  // overflow helper.
  const std::string color = tev_op(
      static_cast<GXTevOp>(cop.op), static_cast<GXTevBias>(cop.bias), static_cast<GXTevScale>(cop.scale),
      fmt::format("tev_overflow_vec3f({})", a_c), fmt::format("tev_overflow_vec3f({})", b_c),
      fmt::format("tev_overflow_vec3f({})", c_c), d_c, "vec3(0)", "vec3f");
  // Without clamping the result keeps the range -1024 to 1023 in 255ths, about -4.02 to 4.01.
  const std::string colorClamped =
      cop.clamp ? fmt::format("clamp({}, vec3f(0.0), vec3f(1.0))", color)
                : fmt::format("clamp({}, vec3f(-1024.0 / 255.0), vec3f(1023.0 / 255.0))", color);
  // The old alpha is carried over, so alpha inputs read after this line still see the value from
  // before the stage.
  line(b, "{0} = vec4f({1}, {0}.a);", regName[cop.outReg], colorClamped);

  const std::string a_a = alpha_arg_reg(static_cast<GXTevAlphaArg>(stage.alphaPass.a), i, config, stage);
  const std::string b_a = alpha_arg_reg(static_cast<GXTevAlphaArg>(stage.alphaPass.b), i, config, stage);
  const std::string c_a = alpha_arg_reg(static_cast<GXTevAlphaArg>(stage.alphaPass.c), i, config, stage);
  const std::string d_a = alpha_arg_reg(static_cast<GXTevAlphaArg>(stage.alphaPass.d), i, config, stage);
  const TevOp& aop = stage.alphaOp;
  const bool colorInputs = compares_colors(aop.op);
  // Only a and b switch to colour vectors for a compare; c and d stay scalar alpha inputs, as does
  // the result.
  const std::string alpha =
      tev_op(static_cast<GXTevOp>(aop.op), static_cast<GXTevBias>(aop.bias), static_cast<GXTevScale>(aop.scale),
             colorInputs ? fmt::format("tev_overflow_vec3f({})", a_c) : fmt::format("tev_overflow_f32({})", a_a),
             colorInputs ? fmt::format("tev_overflow_vec3f({})", b_c) : fmt::format("tev_overflow_f32({})", b_a),
             fmt::format("tev_overflow_f32({})", c_a), d_a, "0.0", "f32");
  const std::string alphaClamped = aop.clamp ? fmt::format("clamp({}, 0.0, 1.0)", alpha)
                                             : fmt::format("clamp({}, -1024.0 / 255.0, 1023.0 / 255.0)", alpha);
  line(b, "{}.a = {};", regName[aop.outReg], alphaClamped);
}

// Turns a texture sample into a 24-bit depth. It leaves ztexCoord for the fog and ztexDepth for
// the depth output, so it must run before both.
void ztexture(const ShaderConfig& config, ShaderSections& s) {
  // zTex packs the bias in bits 0-23, the type in 24-25 and the operation in 26-27: 0x06000010 is
  // bias 16, type 2, operation 1.
  const uint32_t bias = config.zTex & 0x00FFFFFFu;
  const uint32_t type = (config.zTex >> 24) & 3;
  const uint32_t op = (config.zTex >> 26) & 3;
  // The sampling code picks its stage with the same call, which is what guarantees that the
  // sampled variable named here exists. At -1 the sample is zero and the depth comes from the bias
  // alone.
  const int32_t stage = ztex_stage(config);
  std::string& b = s.fragmentBody;
  line(b, "// Z texture");
  line(b, "let ztexSample = clamp({}, vec4f(0.0), vec4f(1.0)) * 255.0;",
       stage >= 0 ? fmt::format("sampled{}", stage) : std::string("vec4f(0.0)"));
  line(b, "let ztexRaw = vec4u(round(ztexSample));");
  std::string_view value;
  switch (type) {
    case 0:
      value = "ztexRaw.a";
      break;
    case 1:
      // Alpha is the high byte: a = 0x12 and r = 0x34 give 0x1234.
      value = "((ztexRaw.a << 8u) | ztexRaw.r)";
      break;
    default:  // 2, and 3 read the same 24 bits
      value = "((ztexRaw.r << 16u) | (ztexRaw.g << 8u) | ztexRaw.b)";
      break;
  }
  // The mask wraps the sum to 24 bits, so 0xFFFFFF plus a bias of 2 becomes 1. It is a var because
  // operation 1 adds to it below.
  line(b, "var ztexCoord = ({}u + {}) & 0x00FFFFFFu;", bias, value);
  // Operation 1 adds the fragment's own depth; other non-zero operations replace it.
  if (op == 1) {
    line(b, "let oldZ = {};", kFragmentZ);
    line(b, "ztexCoord = (ztexCoord + oldZ) & 0x00FFFFFFu;");
  }
  line(b, "let ztexDepth = f32(ztexCoord) / 16777216.0;");
}

// Blends prev towards the fog colour. The curve is chosen first, as text, but goes in after fogF,
// which it reads.
void fog(const ShaderConfig& config, bool ztex, ShaderSections& s) {
  const uint32_t type = config.fogType;
  std::string_view fogZ;
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
      fogZ = "var fogZ = fogF;";
      break;
    case 4:
    case 12:
      // Rises from 0 at fogF 0 to 1 - 1/256 at fogF 1; halfway it is 1 - 2^-4 = 0.9375.
      fogZ = "var fogZ = 1.0 - exp2(-8.0 * fogF);";
      break;
    case 5:
    case 13:
      fogZ = "var fogZ = 1.0 - exp2(-8.0 * fogF * fogF);";
      break;
    case 6:
    case 14:
      fogZ = "var fogZ = exp2(-8.0 * (1.0 - fogF));";
      break;
    case 7:
    case 15:
      // This curve rewrites fogF, which is why fogF is a var. At 0.5 it gives 2^-2 = 0.25.
      fogZ = "fogF = 1.0 - fogF;\n    var fogZ = exp2(-8.0 * fogF * fogF);";
      break;
    default:
      // Types 0 and 8 end here as well, so the caller must first check that fog is in use.
      Log.fatal("invalid fog type {}", type);
  }
  // The four floats fill one 16-byte slot, putting range_base at offset 32 and range_k at 48, 96
  // bytes in all; the data uploaded must follow this layout. Despite its name, pad carries the
  // shift applied to the depth below.
  s.declarations +=
      "struct Fog {\n    color: vec4f,\n    a: f32,\n    b: f32,\n    c: f32,\n    pad: f32,\n"
      "    range_base: vec4f,\n    range_k: array<vec4f, 3>,\n}\n";
  s.uniform(UniformGroup::Fog) += "\n    fog: Fog,";
  std::string& b = s.fragmentBody;
  line(b, "// Fog");
  // Both choices are 24-bit u32 values, so the formulas below work for either. A Z texture moves
  // the fog along with the depth.
  line(b, "let fogZCoord = {};", ztex ? std::string_view("ztexCoord") : kFragmentZ);
  // Bit 3 of the type selects the form linear in depth; without it the eye distance comes from a
  // division by b minus the shifted depth.
  if ((type & 8) != 0) {
    line(b, "var fogZe = ubuf.fog.a * f32(fogZCoord) / 16777216.0;");
  } else {
    line(b, "let fogShiftedZ = fogZCoord >> u32(ubuf.fog.pad);");
    line(b, "var fogZe = (ubuf.fog.a * 16777216.0) / (ubuf.fog.b - f32(fogShiftedZ));");
  }
  if ((config.shaderFlags & kFogRangeFlag) != 0) {
    // range_base is in the logical units of the XF viewport; the fragment's
    // x is in render pixels, so it is scaled back first.
    line(b, "let fogX = in.pos.x * ubuf.logical_viewport_size.x / ubuf.render_viewport_size.x;");
    line(b, "let fogOffset = 2.0 * (fogX / ubuf.fog.range_base.y) - 1.0 - ubuf.fog.range_base.x;");
    // Offset 0 maps to 9 and offsets of 1 or more, either side, map to 0. At 9 the upper entry is
    // 10, still inside the twelve stored values, and fract makes its weight zero.
    line(b, "let fogRangeF = clamp(9.0 - abs(fogOffset) * 9.0, 0.0, 9.0);");
    line(b, "let fogLower = u32(fogRangeF);");
    line(b, "let fogUpper = fogLower + 1u;");
    // The table is packed four to a vector: entry 5 is component 1 of vector 1.
    line(b, "let fogKLower = ubuf.fog.range_k[fogLower >> 2u][fogLower & 3u];");
    line(b, "let fogKUpper = ubuf.fog.range_k[fogUpper >> 2u][fogUpper & 3u];");
    line(b, "let fogK = mix(fogKLower, fogKUpper, fract(fogRangeF));");
    // Lengthens the distance for a ray slanted away from the centre; at offset 0 the factor is 1.
    line(b, "fogZe = fogZe * (sqrt(fogOffset * fogOffset + fogK * fogK) / fogK);");
  }
  line(b, "var fogF = clamp(fogZe - ubuf.fog.c, 0.0, 1.0);");
  line(b, "{}", fogZ);
  // Alpha is left as it was, so fog does not affect the alpha test.
  line(b, "prev = vec4f(mix(prev.rgb, ubuf.fog.color.rgb, clamp(fogZ, 0.0, 1.0)), prev.a);");
}

// Meant for expressions that depend on the fragment, hence the -1. The text must be a single
// operand, because WGSL's ! binds tighter than a comparison.
AlphaCompareExpr negated(const AlphaCompareExpr& e) { return {fmt::format("!{}", e.text), -1}; }

// Joins two comparisons and folds what is known while the text is built: constant is 1 for true, 0
// for false and -1 when it depends on the fragment.
AlphaCompareExpr combine(uint32_t op, const AlphaCompareExpr& e0, const AlphaCompareExpr& e1) {
  const AlphaCompareExpr yes{"true", 1};
  const AlphaCompareExpr no{"false", 0};
  switch (op) {
    case 1:  // or
      if (e0.constant == 1 || e1.constant == 1) {
        return yes;
      }
      if (e0.constant == 0) {
        return e1;
      }
      if (e1.constant == 0) {
        return e0;
      }
      return {fmt::format("({} || {})", e0.text, e1.text), -1};
    case 2:  // xor
      if (e0.constant != -1 && e1.constant != -1) {
        return e0.constant != e1.constant ? yes : no;
      }
      // Xor with false leaves the other side, xor with true inverts it. Xnor below does the
      // reverse.
      if (e0.constant != -1) {
        return e0.constant == 0 ? e1 : negated(e1);
      }
      if (e1.constant != -1) {
        return e1.constant == 0 ? e0 : negated(e0);
      }
      return {fmt::format("({} != {})", e0.text, e1.text), -1};
    case 3:  // xnor
      if (e0.constant != -1 && e1.constant != -1) {
        return e0.constant == e1.constant ? yes : no;
      }
      if (e0.constant != -1) {
        return e0.constant == 1 ? e1 : negated(e1);
      }
      if (e1.constant != -1) {
        return e1.constant == 1 ? e0 : negated(e0);
      }
      return {fmt::format("({} == {})", e0.text, e1.text), -1};
    default:  // and, and values the GX does not have
      return alpha_compare_and(e0, e1);
  }
}

void alpha_test(const ShaderConfig& config, std::string& b) {
  const AlphaCompareConfig& ac = config.alphaCompare;
  if (ac.comp0 == GX_ALWAYS && ac.comp1 == GX_ALWAYS) {
    return;
  }
  const AlphaCompareExpr e0 = alpha_compare(static_cast<GXCompare>(ac.comp0), static_cast<uint8_t>(ac.ref0));
  const AlphaCompareExpr e1 = alpha_compare(static_cast<GXCompare>(ac.comp1), static_cast<uint8_t>(ac.ref1));
  const AlphaCompareExpr test = combine(ac.op, e0, e1);
  if (test.constant == 1) {
    return;
  }
  line(b, "// Alpha compare");
  // Code may follow a discard in WGSL, so the output text added afterwards stays valid.
  if (test.constant == 0) {
    line(b, "discard;");
    return;
  }
  // Compares in integers 0 to 255, the scale of the 8-bit references.
  line(b, "let alphaCompare = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));");
  line(b, "if (!{}) {{ discard; }}", test.text);
}

}  // namespace

// Fills the fragment sections in a fixed order: registers, stages, Z texture, fog, wrap, alpha
// test, outputs. Each step reads names or values the one before it left behind.
void build_pixel_stage(const ShaderConfig& config, const ShaderInfo& info, ShaderSections& s) {
  registers(info, s);
  std::string& b = s.fragmentBody;
  const uint32_t stages = config.numTevStages;
  for (uint32_t i = 0; i < stages; ++i) {
    tev_stage(config, i, b);
  }
  // With no stage the result is prev's start value.
  if (stages > 0) {
    const TevStage& last = config.tevStages[stages - 1];
    // Colour and alpha of the last stage may go to different registers, so each is copied to prev
    // separately. An outReg of 2 emits prev = vec4f(tevreg1.rgb, prev.a).
    if (last.colorOp.outReg != 0) {
      line(b, "prev = vec4f({}.rgb, prev.a);", regName[last.colorOp.outReg]);
    }
    if (last.alphaOp.outReg != 0) {
      line(b, "prev.a = {}.a;", regName[last.alphaOp.outReg]);
    }
  }
  const bool ztex = ((config.zTex >> 26) & 3) != 0;
  if (ztex) {
    ztexture(config, s);
  }
  if (info.usesFog) {
    fog(config, ztex, s);
  }
  line(b, "prev = tev_overflow_vec4f(prev);");
  alpha_test(config, b);
  // Comes after the alpha test, which must still see the computed alpha.
  if ((config.shaderFlags & kOpaqueOutputAlphaFlag) != 0) {
    line(b, "prev.a = 1.0;");
  }
  if (ztex) {
    s.declarations += "struct FragmentOutput {\n    @location(0) color: vec4f,\n    @builtin(frag_depth) depth: f32,\n}\n";
    // ztexDepth grows with distance while the depth buffer is reversed, so it is flipped here.
    line(b, "let fragDepth = {}ztexDepth;", "1.0 - ");
    s.fragmentResultType = "FragmentOutput";
    s.fragmentReturn = "    var out: FragmentOutput;\n    out.color = prev;\n    out.depth = fragDepth;\n    return out;";
  } else {
    s.fragmentResultType = "@location(0) vec4f";
    s.fragmentReturn = "    return prev;";
  }
}

}  // namespace easel::gx
