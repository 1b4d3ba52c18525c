// The generated texts are WGSL that Dawn accepts: one module on the CPU
// device holds attribute loads of every form, every lighting variant and
// TEV operands and operations of every kind, over the module's function
// library and stand-in declarations of the uniforms they read.
#include "easel/gx/wgsl/library.h"
#include "easel/gx/wgsl/lighting.h"
#include "easel/gx/wgsl/tev.h"
#include "easel/gx/wgsl/vertex_fetch.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gfx/renderer_session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace wgsl_test {
namespace {

using namespace easel::gx;

// Declarations the texts rely on, standing in for the module generator's.
constexpr std::string_view kPrelude = R"(
struct Light { pos: vec3f, dir: vec3f, color: vec4f, cos_att: vec3f, dist_att: vec3f }
struct Uniform {
  vtx_start: u32, current_pnmtx: u32, render_viewport_size: vec2f, logical_viewport_size: vec2f, pad: vec2u,
  array_start: array<vec4u, 3>,
  lights: array<Light, 8>,
  lightState0: u32, lightState1: u32, lightState0a: u32, lightState1a: u32,
  cc0_amb: vec4f, cc1_amb: vec4f, cc0_mat: vec4f, cc1_mat: vec4f,
  cc0a_amb: vec4f, cc1a_amb: vec4f, cc0a_mat: vec4f, cc1a_mat: vec4f,
  kcolor0: vec4f, kcolor1: vec4f, kcolor2: vec4f, kcolor3: vec4f,
}
@group(0) @binding(0) var<uniform> ubuf: Uniform;
@group(0) @binding(1) var<storage, read> vbuf: array<u32>;
@group(0) @binding(2) var<storage, read> abuf: array<u32>;
)";

// The module's own function library, which the texts call by name.
std::string fetch_functions() {
  // The word loader is generated apart from the library and appended to it. WGSL lets module-scope
  // functions be used before their declaration, so the order of the two does not matter.
  return std::string(shader_library()) + load_word_function(false);
}

// Direct is only the default: callers pass GX_INDEX8 or GX_INDEX16 as the last argument to get an
// indexed attribute with the same stride, byte order and single index.
AttrConfig direct(uint8_t type, uint8_t count, uint8_t attrType = GX_DIRECT) {
  AttrConfig attr;
  attr.attrType = attrType;
  attr.compType = type;
  attr.compCount = count;
  attr.stride = 8;
  attr.littleEndian = 1;
  attr.indexCount = 1;
  return attr;
}

// A vertex entry point that loads every attribute and lights both channels
// with every variant.
std::string vertex_stage() {
  std::string body;
  // The whole set of loads is generated twice, once for each fetch form, into a single function
  // body.
  for (const bool safe : {false, true}) {
    // The flag is read while the texts are being built, so it must be set before the first load of
    // each pass.
    easel::webgpu::g_safeVertexFetch = safe;
    ShaderConfig config;
    config.vtxSize = 40;
    config.attrs[GX_VA_PNMTXIDX] = direct(0, 1);
    config.attrs[GX_VA_TEX1MTXIDX] = direct(0, 1);
    config.attrs[GX_VA_POS] = direct(3, 2);
    config.attrs[GX_VA_NRM] = direct(1, 9, GX_INDEX16);
    config.attrs[GX_VA_NRM].indexCount = 3;
    config.attrs[GX_VA_CLR0] = direct(5, 4, GX_INDEX8);
    config.attrs[GX_VA_CLR1] = direct(0, 3);
    config.attrs[GX_VA_TEX0] = direct(2, 1);
    config.attrs[GX_VA_TEX1] = direct(4, 2, GX_INDEX16);
    config.attrs[GX_VA_TEX2] = direct(5, 2);
    // WGSL refuses two declarations of one name in the same scope. The prefix keeps the passes
    // apart, giving vpos and spos for instance.
    const std::string p = safe ? "s" : "v";
    body += fmt::format("  let {}pnmtx: u32 = {};\n", p, attr_load(config, GX_VA_PNMTXIDX, "vidx"));
    body += fmt::format("  let {}texmtx: u32 = {};\n", p, attr_load(config, GX_VA_TEX1MTXIDX, "vidx"));
    body += fmt::format("  let {}pos: vec3f = {};\n", p, attr_load(config, GX_VA_POS, "vidx"));
    body += fmt::format("  let {}nrm: vec3f = {};\n", p, attr_load(config, GX_VA_NRM, "vidx"));
    // The normal is edited between the next four loads, and each text reflects the config at the
    // moment of its call: three 16-bit indices, then one, then one 8-bit index, then direct data.
    // Moving an edit changes which forms are covered.
    body += fmt::format("  let {}bin: vec3f = {};\n", p, normal_group_load(config, 1, "vidx"));
    config.attrs[GX_VA_NRM].indexCount = 1;
    body += fmt::format("  let {}tan: vec3f = {};\n", p, normal_group_load(config, 2, "vidx"));
    config.attrs[GX_VA_NRM].attrType = GX_INDEX8;
    body += fmt::format("  let {}tan8: vec3f = {};\n", p, normal_group_load(config, 2, "vidx"));
    config.attrs[GX_VA_NRM].attrType = GX_DIRECT;
    body += fmt::format("  let {}tand: vec3f = {};\n", p, normal_group_load(config, 2, "vidx"));
    body += fmt::format("  let {}clr0: vec4f = {};\n", p, attr_load(config, GX_VA_CLR0, "vidx"));
    body += fmt::format("  let {}clr1: vec4f = {};\n", p, attr_load(config, GX_VA_CLR1, "vidx"));
    body += fmt::format("  let {}tex0: vec2f = {};\n", p, attr_load(config, GX_VA_TEX0, "vidx"));
    body += fmt::format("  let {}tex1: vec2f = {};\n", p, attr_load(config, GX_VA_TEX1, "vidx"));
    // This is declared vec4f although compCount is 2, because type 5 unpacks to four components
    // whatever the count. The explicit types on all these lines make the compiler check the type
    // of each load as well as its syntax.
    body += fmt::format("  let {}tex2: vec4f = {};\n", p, attr_load(config, GX_VA_TEX2, "vidx"));
    // GX_VA_TEX7 is left unset in this config, so this line covers the value that stands in for an
    // absent attribute.
    body += fmt::format("  let {}absent: vec2f = {};\n", p, attr_load(config, GX_VA_TEX7, "vidx"));
  }
  // No fixture resets the flag for this function, so it is put back here before anything else
  // generates text.
  easel::webgpu::g_safeVertexFetch = false;
  body += fmt::format("  let current: u32 = {};\n", vtx_attr(ShaderConfig(), GX_VA_PNMTXIDX));
  // These names are the ones the lighting texts refer to. They are bound to the results of the
  // pass without safe fetch, so the v prefix above and these lines must change together.
  body += "  let in_clr0 = vclr0;\n  let in_clr1 = vclr1;\n";
  body += "  let mv_pos = vpos;\n  let mv_nrm = vnrm;\n  var out: VertexOutput;\n  out.pos = vec4f(vpos, 1.0);\n";
  ShaderConfig config;
  // Marking both colours present makes the vertex colour resolve to in_clr0 and in_clr1; left
  // absent, they would become a constant.
  config.attrs[GX_VA_CLR0].attrType = GX_DIRECT;
  config.attrs[GX_VA_CLR1].attrType = GX_DIRECT;
  for (uint32_t attnFn = 0; attnFn < 3; ++attnFn) {
    for (uint32_t diffFn = 0; diffFn < 3; ++diffFn) {
      // The loops emit 3 * 3 * 2 * 4 = 72 lighting texts. Using n for the material source and 1 -
      // n for the ambient source covers both values of each without another loop, though the two
      // sources never agree.
      for (uint8_t n = 0; n < 2; ++n) {
        ColorChannelConfig channel;
        channel.matSrc = n;
        channel.ambSrc = 1 - n;
        channel.diffFn = diffFn;
        channel.attnFn = attnFn;
        channel.lightingEnabled = true;
        body += lighting_func(config, channel, n, false);
        body += lighting_func(config, channel, n, true);
        channel.lightingEnabled = false;
        body += lighting_func(config, channel, n, false);
        body += lighting_func(config, channel, n, true);
      }
    }
  }
  return "struct VertexOutput { @builtin(position) pos: vec4f, @location(0) cc0: vec4f, @location(1) cc1: vec4f }\n"
         "@vertex fn vs_main(@builtin(vertex_index) vidx: u32) -> VertexOutput {\n" +
         body + "\n  return out;\n}\n";
}

// A fragment entry point that combines every operand with every operation.
std::string fragment_stage() {
  ShaderConfig config;
  config.numTevStages = 4;
  config.numTexGens = 1;
  config.numIndStages = 1;
  TevStage stage;
  stage.texMapId = 1;
  stage.channelId = GX_COLOR0A0;
  stage.indTexAlphaSel = 2;
  stage.kcSel = 13;
  stage.kaSel = 22;
  std::string body;
  // The first 16 entries are stored in order of their GXTevColorArg value, so colors[8] is the
  // text of input 8. The operations further down pick operands by that index.
  std::vector<std::string> colors;
  for (uint32_t input = 0; input < 16; ++input) {
    colors.push_back(color_arg_reg(static_cast<GXTevColorArg>(input), 2, config, stage));
  }
  std::vector<std::string> alphas;
  for (uint32_t input = 0; input < 8; ++input) {
    alphas.push_back(alpha_arg_reg(static_cast<GXTevAlphaArg>(input), 2, config, stage));
  }
  // These channels only change the rasterised inputs, so those alone are generated again. They are
  // appended after the full lists to leave the earlier indices as they were.
  for (const uint32_t channel : {uint32_t{GX_ALPHA_BUMP}, uint32_t{GX_ALPHA_BUMPN}, uint32_t{GX_COLOR_ZERO}}) {
    stage.channelId = channel;
    colors.push_back(color_arg_reg(GX_CC_RASC, 2, config, stage));
    alphas.push_back(alpha_arg_reg(GX_CA_RASA, 2, config, stage));
  }
  // With three extra entries each, the lists produce c0 to c18 and a0 to a10. The annotations
  // require every colour operand to be a vec3f and every alpha operand an f32.
  for (size_t i = 0; i < colors.size(); ++i) {
    body += fmt::format("  let c{}: vec3f = {};\n", i, colors[i]);
  }
  for (size_t i = 0; i < alphas.size(); ++i) {
    body += fmt::format("  let a{}: f32 = {};\n", i, alphas[i]);
  }
  // The suffix counts iterations instead of using the operation's value, so the ten operations
  // give oc0 to oc9 and oa0 to oa9.
  uint32_t k = 0;
  for (const uint32_t op : {0u, 1u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) {
    const auto tevOp = static_cast<GXTevOp>(op);
    body += fmt::format("  let oc{}: vec3f = {};\n", k,
                        tev_op(tevOp, GX_TB_SUBHALF, GX_CS_SCALE_2, colors[0], colors[8], colors[10], colors[14],
                               "vec3(0)", "vec3f"));
    // The alpha compares 8-13 read the colour inputs a and b.
    const bool colorInputs = op >= 8 && op <= 13;
    // Scale and bias differ from the colour call above, so each operation is seen with two
    // settings. For operations 8 to 13 the first two operands are vec3f texts while the last two
    // stay f32.
    body += fmt::format("  let oa{}: f32 = {};\n", k,
                        tev_op(tevOp, GX_TB_ADDHALF, GX_CS_DIVIDE_2, colorInputs ? colors[0] : alphas[0],
                               colorInputs ? colors[8] : alphas[4], alphas[5], alphas[6], "0.0", "f32"));
    ++k;
  }
  // The nesting puts a combined expression back in as an operand, with an ALWAYS test in the inner
  // pair. The result is then negated in an if, so it has to be a boolean expression that holds
  // together under the operator.
  const AlphaCompareExpr test =
      alpha_compare_and(alpha_compare(GX_GREATER, 10), alpha_compare_and(alpha_compare(GX_ALWAYS, 0),
                                                                         alpha_compare(GX_NEQUAL, 200)));
  body += fmt::format("  if (!{}) {{ discard; }}\n", test.text);
  // The declarations supply the names the operand texts use. The 2 in sampled2 is the stage index
  // passed to color_arg_reg and alpha_arg_reg above, so the two have to agree.
  return "@fragment fn fs_main(@location(0) rast0: vec4f, @location(1) rast1: vec4f) -> @location(0) vec4f {\n"
         "  var prev = vec4f(0.0);\n  var tevreg0 = vec4f(0.0);\n  var tevreg1 = vec4f(0.0);\n"
         "  var tevreg2 = vec4f(0.0);\n  let sampled2 = vec4f(0.5);\n  let t_IndTexCoord0 = vec3i(1, 2, 3);\n"
         "  let alphaCompare = 128u;\n" +
         body + "  return prev;\n}\n";
}

class WgslCompile : public easel_test::RendererSession {
 protected:
  // The validation errors that creating the module raised.
  uint32_t compile(const std::string& source) {
    // The counter accumulates over the life of the process, so the result is the difference
    // between two readings.
    const uint32_t before = easel::webgpu::logged_validation_errors();
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    // The view carries its own length and only points into source, which must stay alive until the
    // create call returns.
    wgsl.code = WGPUStringView{source.data(), source.size()};
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &wgsl.chain;
    const easel::webgpu::ShaderModule module = easel::webgpu::ShaderModule::adopt(
        wgpuDeviceCreateShaderModule(easel::webgpu::g_device.get(), &descriptor));
    // Pending callbacks are run before the second reading, since an error delivered through one
    // would otherwise be missed.
    wgpuInstanceProcessEvents(easel::webgpu::g_instance.get());
    return easel::webgpu::logged_validation_errors() - before;
  }
};

TEST_F(WgslCompile, EveryGeneratedFormIsValidWgsl) {
  const std::string source = std::string(kPrelude) + fetch_functions() + vertex_stage() + fragment_stage();
  EXPECT_EQ(compile(source), 0u) << easel_test::LogCapture::dump() << source;
}

TEST_F(WgslCompile, TheCheckSeesAnInvalidText) {
  // The same module with one text broken must be refused, or the test above
  // would prove nothing.
  std::string source = std::string(kPrelude) + fetch_functions() + vertex_stage() + fragment_stage();
  // This searches for a line that the lighting generator emits, so a change to its wording there
  // has to be repeated here. Only the first occurrence is altered.
  const size_t at = source.find("let lacc = clamp(lighting, vec3i(0), vec3i(255));");
  ASSERT_NE(at, std::string::npos);
  // Only the four characters "let " are replaced, which leaves "let lacc: f32 =lacc = clamp(...)".
  // A second equals sign cannot follow there, so the module does not parse.
  source.replace(at, 4, "let lacc: f32 =");
  EXPECT_EQ(compile(source), 1u) << easel_test::LogCapture::dump();
  // The error above was intended, so the inherited baseline is moved past it and it does not count
  // as an unexpected one.
  errorsBefore_ = easel::webgpu::logged_validation_errors();
}

}  // namespace
}  // namespace wgsl_test
