#include "easel/gx/shader_config.h"

#include "easel/gfx/render_pass.h"
#include "easel/gx/unsupported_values.h"
#include "easel/log.h"

#include <algorithm>
#include <cmath>

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

constexpr size_t kKeyedAttrs = GX_VA_TEX7 + 1;  // attributes 21-25 keep their defaults

// Vertex attributes 0-20: layout of the stream and of the indexed arrays.
// Returns the vertex size.
uint32_t populate_attrs(ShaderConfig& config, const GXState& state, GXVtxFmt vtxFmt) {
  const std::array<VertexAttrFormat, kAttrCount>& formats = state.vtxFmts[vtxFmt];
  uint32_t vtxSize = 0;
  for (size_t a = 0; a < kKeyedAttrs; ++a) {
    const auto attr = static_cast<GXAttr>(a);
    const GXAttrType type = state.vtxDesc[a];
    AttrConfig& out = config.attrs[a];
    if (type == GX_NONE) {
      out = AttrConfig{};
      continue;
    }
    const VertexAttrFormat& format = formats[a];
    // A normal with three separate indices (NBT3) takes three per vertex.
    const bool threeIndices = attr == GX_VA_NRM && format.compCount == GX_NRM_NBT3;
    out.attrType = static_cast<uint8_t>(type);
    out.compCount = static_cast<uint8_t>(comp_cnt_count(attr, format.compCount));
    out.compType = static_cast<uint8_t>(format.compType);
    out.frac = format.frac;
    out.offset = static_cast<uint8_t>(vtxSize);
    out.stride = 0;
    out.littleEndian = 0;
    out.indexCount = threeIndices ? 3 : 1;
    uint32_t size = 0;
    switch (type) {
      case GX_DIRECT:
        size = out.compCount * comp_type_size(attr, format.compType);
        break;
      case GX_INDEX8:
      case GX_INDEX16:
        out.stride = state.arrays[a].stride;
        out.littleEndian = state.arrays[a].littleEndian ? 1 : 0;
        size = (type == GX_INDEX8 ? 1u : 2u) * (threeIndices ? 3u : 1u);
        break;
      default:
        Log.fatal("populate_pipeline_config: Invalid vertex type {}", static_cast<uint32_t>(type));
    }
    vtxSize += size;
  }
  return vtxSize;
}

}  // namespace

uint8_t primitive_class(GXPrimitive primitive) {
  switch (primitive) {
    case GX_LINES:
      return 1;
    case GX_LINESTRIP:
      return 2;
    case GX_POINTS:
      return 3;
    default:
      return 0;
  }
}

void populate_pipeline_config(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt vtxFmt) {
  const GXState& state = g_gxState;
  ShaderConfig& shader = config.shaderConfig;
  if (vtxFmt >= GX_MAX_VTXFMT) {
    Log.fatal("populate_pipeline_config: Invalid vertex format {}", static_cast<uint32_t>(vtxFmt));
  }

  // Fog is dropped for logic-op draws that apply a Z texture after the test.
  const bool fogSuppressed = state.blendMode == 2 && state.logicOp != 7 && !state.zCompLoc && state.zTexOp != 0;
  shader.fogType = fogSuppressed ? 0 : static_cast<uint8_t>(drawn_fog_type(state.fogType));
  uint8_t flags = 0;
  if (shader.fogType != 0 && (state.fogRange & (1u << 10)) != 0) {
    flags |= kFogRangeFlag;
  }

  shader.vtxSize = static_cast<uint8_t>(populate_attrs(shader, state, vtxFmt));

  flags |= primitive_class(primitive);
  if ((state.dualTexTran & 1) != 0) {
    flags |= kDualTexTranFlag;
  }

  // The counts come from guest register fields wider than the GX's tables
  // (up to 15 generators and 7 indirect stages in gen mode, 255 through XF):
  // the key keeps at most the stages and generators the state holds.
  const uint32_t tevStages = std::min<uint32_t>(state.numTevStages, state.tevStages.size());
  const uint32_t texGens = std::min<uint32_t>(state.numTexGens, state.tcgs.size());
  const uint32_t indStages = std::min<uint32_t>(state.numIndStages, state.indStages.size());

  shader.tevSwapTable = state.tevSwapTable;
  std::copy_n(state.tevStages.begin(), tevStages, shader.tevStages.begin());
  shader.numTevStages = tevStages;
  for (uint32_t n = 0; n < tevStages; ++n) {
    TevStage& stage = shader.tevStages[n];
    stage.kcSel = drawn_konst_color_selection(stage.kcSel);
    stage.kaSel = drawn_konst_alpha_selection(stage.kaSel);
  }

  shader.numTexGens = static_cast<uint8_t>(texGens);
  // The plane's validity value: a NaN counts as not captured.
  const float zFreezeValid = state.zFreezeRef[3];
  if (state.zFreeze && zFreezeValid != 0.0f && !std::isnan(zFreezeValid)) {
    flags |= kZFreezeFlag;
  }
  shader.shaderFlags = flags;

  if (state.zTexOp != 0 && !state.zCompLoc) {
    shader.zTex = (state.zTexBias & 0xFFFFFFu) | (uint32_t{state.zTexType} & 3u) << 24 | (state.zTexOp & 3u) << 26;
  }

  std::copy_n(state.indStages.begin(), indStages, shader.indStages.begin());
  shader.numIndStages = indStages;
  for (uint32_t n = 0; n < indStages; ++n) {
    IndStageConfig& stage = shader.indStages[n];
    stage.scaleS = drawn_indirect_scale(stage.scaleS);
    stage.scaleT = drawn_indirect_scale(stage.scaleT);
  }

  for (size_t c = 0; c < shader.colorChannels.size(); ++c) {
    const ColorChannelConfig& channel = state.colorChannelConfig[c];
    if (channel.lightingEnabled) {
      shader.colorChannels[c] = channel;
      shader.colorChannels[c].diffFn = drawn_diffuse_function(channel.diffFn);
    } else {
      ColorChannelConfig unlit;
      unlit.matSrc = channel.matSrc;
      shader.colorChannels[c] = unlit;
    }
  }

  for (size_t n = 0; n < shader.tcgs.size(); ++n) {
    shader.tcgs[n].source = static_cast<uint32_t>(4 + n);  // texture coordinate n
  }
  std::copy_n(state.tcgs.begin(), texGens, shader.tcgs.begin());
  for (uint32_t n = 0; n < texGens; ++n) {
    shader.tcgs[n].postMatrix = drawn_post_matrix(shader.tcgs[n].postMatrix);
  }

  shader.alphaCompare = AlphaCompareConfig{};
  if (state.alphaCompare.comp0 != 7 || state.alphaCompare.comp1 != 7) {
    shader.alphaCompare = state.alphaCompare;
  }

  config.version = kPipelineConfigVersion;
  config.msaaSamples = gfx::get_sample_count();
  config.depthFunc = state.depthFunc;
  config.cullMode = (flags & kPrimitiveClassMask) != 0 ? 0 : state.cullMode;
  config.blendMode = state.blendMode;
  config.blendFacSrc = state.blendFacSrc;
  config.blendFacDst = state.blendFacDst;
  config.logicOp = state.logicOp;
  config.dstFormat = state.pixelFormat;
  // Constant destination alpha and alpha writes exist only with an alpha
  // channel (RGBA6_Z24).
  const bool alphaTarget = state.pixelFormat == 1 && state.alphaUpdate;
  config.dstAlpha = alphaTarget ? state.dstAlpha : 0xFFFFFFFFu;
  config.depthCompare = state.depthCompare ? 1 : 0;
  config.depthUpdate = state.depthCompare && state.depthUpdate ? 1 : 0;
  config.alphaUpdate = alphaTarget ? 1 : 0;
  config.colorUpdate = state.colorUpdate ? 1 : 0;
  if (opaque_output_alpha(config)) {
    config.shaderConfig.shaderFlags |= kOpaqueOutputAlphaFlag;
  }
}

bool opaque_output_alpha(const PipelineConfig& config) {
  // Source-alpha factors (4, 5) read the pixel's alpha in a colour blend;
  // there the pixel keeps it, as one blend cannot both use and replace it.
  const auto readsSourceAlpha = [](uint32_t factor) { return factor == 4 || factor == 5; };
  return config.dstAlpha != 0xFFFFFFFFu &&
         !(config.blendMode == 1 && (readsSourceAlpha(config.blendFacSrc) || readsSourceAlpha(config.blendFacDst)));
}

}  // namespace easel::gx
