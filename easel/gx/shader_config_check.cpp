// The check of stored pipeline keys: each field against the values the
// command processor's register fields give it, the key builder's rules and
// the tables of the shader generator and the pipeline builder.
#include "easel/gx/shader_config.h"

#include "easel/gx/wgsl/gx_enums.h"

#include <algorithm>
#include <cstring>

namespace easel::gx {
namespace {

// A bool member as the byte that is stored: a stored 2 must be refused, not
// read as a bool.
uint8_t byte_of(const bool& value) {
  uint8_t byte = 0;
  std::memcpy(&byte, &value, 1);
  return byte;
}

bool flag_ok(const bool& value) { return byte_of(value) <= 1; }
bool flag_ok(uint8_t value) { return value <= 1; }

template <size_t N>
bool zero(const uint8_t (&pad)[N]) {
  return std::all_of(pad, pad + N, [](uint8_t b) { return b == 0; });
}

bool same_bytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// Numeric component types (U8, S8, U16, S16, F32) and colour types (RGB565
// to RGBA8).
constexpr uint8_t kNumberTypes = 5;
constexpr uint8_t kColorTypes = 6;

bool attr_ok(size_t a, const AttrConfig& attr) {
  const AttrConfig none{};
  if (attr.attrType == GX_NONE || a > GX_VA_TEX7) {
    // Unused and unkeyed attributes keep the default record.
    return same_bytes(&attr, &none, sizeof(attr));
  }
  if (attr.attrType > GX_INDEX16 || attr.frac >= 32) {
    return false;
  }
  const bool indexed = attr.attrType != GX_DIRECT;
  if (!indexed && attr.stride != 0) {
    return false;
  }
  if (!flag_ok(attr.littleEndian) || (!indexed && attr.littleEndian != 0)) {
    return false;
  }
  if (a <= GX_VA_TEX7MTXIDX) {
    // Matrix indices: one byte, in the stream only.
    return !indexed && attr.compCount == 1 && attr.compType < kNumberTypes && attr.indexCount == 1;
  }
  if (a == GX_VA_CLR0 || a == GX_VA_CLR1) {
    return attr.compCount == 1 && attr.compType < kColorTypes && attr.indexCount == 1;
  }
  if (attr.compType >= kNumberTypes) {
    return false;
  }
  if (a == GX_VA_POS) {
    return (attr.compCount == 2 || attr.compCount == 3) && attr.indexCount == 1;
  }
  if (a == GX_VA_NRM) {
    // Three indices only for a normal group (NBT3).
    return (attr.compCount == 3 && attr.indexCount == 1) ||
           (attr.compCount == 9 && (attr.indexCount == 1 || attr.indexCount == 3));
  }
  return (attr.compCount == 1 || attr.compCount == 2) && attr.indexCount == 1;  // texture coordinates
}

bool tev_op_ok(const TevOp& op) {
  if (op.outReg >= 4 || !flag_ok(op.clamp) || !zero(op.pad)) {
    return false;
  }
  if (op.op <= 1) {
    return op.bias < 3 && op.scale < 4;
  }
  // Comparisons carry neither bias nor scale.
  return op.op >= 8 && op.op < 16 && op.bias == 0 && op.scale == 0;
}

bool tev_stage_ok(const TevStage& stage) {
  const TevPass& c = stage.colorPass;
  const TevPass& a = stage.alphaPass;
  if (c.a >= 16 || c.b >= 16 || c.c >= 16 || c.d >= 16 || a.a >= 8 || a.b >= 8 || a.c >= 8 || a.d >= 8) {
    return false;
  }
  if (!tev_op_ok(stage.colorOp) || !tev_op_ok(stage.alphaOp)) {
    return false;
  }
  // Konst selections 8-11 (colour) and 8-15 (alpha) name nothing.
  if (stage.kcSel >= 32 || (stage.kcSel >= 8 && stage.kcSel < 12)) {
    return false;
  }
  if (stage.kaSel >= 32 || (stage.kaSel >= 8 && stage.kaSel < 16)) {
    return false;
  }
  if ((stage.texCoordId >= 8 && stage.texCoordId != 0xFF) || (stage.texMapId >= 8 && stage.texMapId != 0xFF)) {
    return false;
  }
  // The TEV order's rasterised channels: colour 0 or 1 with alpha, zero,
  // bump alpha, normalised bump alpha; none by default.
  const uint32_t ch = stage.channelId;
  if (!(ch == GX_COLOR0A0 || ch == GX_COLOR1A1 || ch == GX_COLOR_ZERO || ch == GX_ALPHA_BUMP ||
        ch == GX_ALPHA_BUMPN || ch == GX_COLOR_NULL)) {
    return false;
  }
  return stage.tevSwapRas < 4 && stage.tevSwapTex < 4 && stage.indTexStage < 4 && stage.indTexFormat < 4 &&
         stage.indTexBiasSel < 8 && stage.indTexAlphaSel < 4 && stage.indTexMtxId < 16 && stage.indTexWrapS < 8 &&
         stage.indTexWrapT < 8 && flag_ok(stage.indTexUseOrigLOD) && flag_ok(stage.indTexAddPrev) &&
         zero(stage.pad);
}

bool channel_ok(const ColorChannelConfig& channel) {
  if (channel.matSrc >= 2 || !zero(channel.pad)) {
    return false;
  }
  if (byte_of(channel.lightingEnabled) == 0) {
    // An unlit channel keys its material source only.
    ColorChannelConfig unlit;
    unlit.matSrc = channel.matSrc;
    return same_bytes(&channel, &unlit, sizeof(channel));
  }
  // Diffuse functions none, signed and clamped: the key builder keys the
  // register field's 3 as clamped.
  return byte_of(channel.lightingEnabled) == 1 && channel.ambSrc < 2 && channel.diffFn < 3 && channel.attnFn < 3;
}

bool tex_gen_ok(const TexGenConfig& tcg) {
  const uint32_t s = tcg.source;
  // Position, normal, binormal, tangent, coordinates 0-7, colour 0, none.
  const bool sourceOk = s <= 11 || s == 19 || s == 21;
  // Post matrices 64-123 and the identity (125): the twenty the uniform
  // block holds.
  const bool postOk = (tcg.postMatrix >= 64 && tcg.postMatrix < 124) || tcg.postMatrix == 125;
  return tcg.type <= 10 && sourceOk && tcg.matrix < 64 && postOk && flag_ok(tcg.normalize) && flag_ok(tcg.ab11) &&
         zero(tcg.pad);
}

bool shader_config_ok(const ShaderConfig& config) {
  // Fog type 8 has no curve; bit 3 otherwise selects the orthographic form.
  if (config.fogType >= 16 || config.fogType == 8) {
    return false;
  }
  if ((config.shaderFlags & ~0x3Fu) != 0 || config.numTexGens > 8 || (config.zTex >> 28) != 0) {
    return false;
  }
  if (config.numTevStages > config.tevStages.size() || config.numIndStages > config.indStages.size()) {
    return false;
  }
  for (size_t a = 0; a < config.attrs.size(); ++a) {
    if (!attr_ok(a, config.attrs[a])) {
      return false;
    }
  }
  for (const auto& table : config.tevSwapTable) {
    if (std::any_of(table.begin(), table.end(), [](uint32_t entry) { return entry >= 4; })) {
      return false;
    }
  }
  if (!std::all_of(config.tevStages.begin(), config.tevStages.end(), tev_stage_ok) ||
      !std::all_of(config.colorChannels.begin(), config.colorChannels.end(), channel_ok) ||
      !std::all_of(config.tcgs.begin(), config.tcgs.end(), tex_gen_ok)) {
    return false;
  }
  const AlphaCompareConfig& ac = config.alphaCompare;
  if (ac.comp0 >= 8 || ac.comp1 >= 8 || ac.ref0 >= 256 || ac.ref1 >= 256 || ac.op >= 4) {
    return false;
  }
  return std::all_of(config.indStages.begin(), config.indStages.end(), [](const IndStageConfig& stage) {
    // The generator shifts by at most 8.
    return stage.texCoordId < 8 && stage.texMapId < 8 && stage.scaleS <= 8 && stage.scaleT <= 8;
  });
}

}  // namespace

bool valid_pipeline_config(const PipelineConfig& config) {
  if (config.version != kPipelineConfigVersion || (config.msaaSamples != 1 && config.msaaSamples != 4)) {
    return false;
  }
  if (config.depthFunc >= 8 || config.cullMode >= 4 || config.blendMode >= 4 || config.blendFacSrc >= 8 ||
      config.blendFacDst >= 8 || config.logicOp >= 16 || config.dstFormat >= 8) {
    return false;
  }
  if (config.dstAlpha > 0xFF && config.dstAlpha != 0xFFFFFFFFu) {
    return false;
  }
  if (!flag_ok(config.depthCompare) || !flag_ok(config.depthUpdate) || !flag_ok(config.alphaUpdate) ||
      !flag_ok(config.colorUpdate)) {
    return false;
  }
  const bool opaque = (config.shaderConfig.shaderFlags & kOpaqueOutputAlphaFlag) != 0;
  return opaque == opaque_output_alpha(config) && shader_config_ok(config.shaderConfig);
}

}  // namespace easel::gx
