#include "easel/gx/shader_info.h"

#include "easel/gfx/staging.h"
#include "easel/log.h"

#include <algorithm>

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

static_assert(MaxUniformSize == gfx::kUniformBindingSize, "the uniform binding must hold the largest block");

// Fixed parts of the block (the uniform builder writes them in this order).
constexpr uint32_t kHeaderAndProjection = 80 + 64;
constexpr uint32_t kLineParameters = 16;
constexpr uint32_t kVec4 = 16;
constexpr uint32_t kMat3x4 = 48;
constexpr uint32_t kLightsAndMasks = 8 * 80 + 4 * 4;
constexpr uint32_t kPostMatrices = 20 * kMat3x4;
constexpr uint32_t kFog = 96;
constexpr uint32_t kIndirectMatrices = 96;

constexpr uint32_t kIdentityTexMatrix = 60;
constexpr uint32_t kIdentityPostMatrix = 125;
constexpr uint32_t kFirstPostMatrix = 64;

// The texture coordinate a stage or indirect stage reads: its own when the
// generator exists, else coordinate 0; none without generators.
int32_t stage_tex_coord(uint32_t texCoordId, uint32_t numTexGens) {
  if (numTexGens == 0) {
    return -1;
  }
  return texCoordId < std::min<uint32_t>(numTexGens, 8) ? static_cast<int32_t>(texCoordId) : 0;
}

void sample_texture(const TevStageTextureDependency& dependency, ShaderInfo& info) {
  if (!dependency.hasTexMap) {
    return;
  }
  if (dependency.texCoord != -1) {
    info.sampledTexCoords.set(static_cast<size_t>(dependency.texCoord));
  }
  info.sampledTextures.set(static_cast<size_t>(dependency.texMap));
}

void sample_channel(const TevStage& stage, ShaderInfo& info) {
  // COLOR0, ALPHA0, COLOR0A0 are channel 0; COLOR1, ALPHA1, COLOR1A1 channel 1.
  if (stage.channelId <= 5) {
    info.sampledColorChannels.set(stage.channelId & 1);
  }
}

// A register is loaded when a stage reads it before any earlier stage wrote
// that part of it.
void load_color(size_t reg, ShaderInfo& info) {
  if (!info.writesTevRegColor.test(reg)) {
    info.loadsTevRegColor.set(reg);
  }
}

void load_alpha(size_t reg, ShaderInfo& info) {
  if (!info.writesTevRegAlpha.test(reg)) {
    info.loadsTevRegAlpha.set(reg);
  }
}

void color_arg_reg_info(uint32_t arg, const TevStage& stage, const TevStageTextureDependency& dependency,
                        ShaderInfo& info) {
  switch (arg) {
    case 0:  // previous colour
    case 2:  // register 0-2 colour
    case 4:
    case 6:
      load_color(arg / 2, info);
      break;
    case 1:  // previous alpha
    case 3:  // register 0-2 alpha
    case 5:
    case 7:
      load_alpha(arg / 2, info);
      break;
    case 8:  // texture colour, alpha
    case 9:
      sample_texture(dependency, info);
      break;
    case 10:  // rasterised colour, alpha
    case 11:
      sample_channel(stage, info);
      break;
    case 14:  // konst: whole colour 12-15, components 16-31
      if (stage.kcSel >= 12 && stage.kcSel <= 31) {
        info.sampledKColors.set((stage.kcSel - 12) % 4);
      }
      break;
    default:  // one, half, zero
      break;
  }
}

void alpha_arg_reg_info(uint32_t arg, const TevStage& stage, const TevStageTextureDependency& dependency,
                        ShaderInfo& info) {
  switch (arg) {
    case 0:  // previous, register 0-2
    case 1:
    case 2:
    case 3:
      load_alpha(arg, info);
      break;
    case 4:
      sample_texture(dependency, info);
      break;
    case 5:
      sample_channel(stage, info);
      break;
    case 6:  // konst components 16-31
      if (stage.kaSel >= 16 && stage.kaSel <= 31) {
        info.sampledKColors.set((stage.kaSel - 16) % 4);
      }
      break;
    default:  // zero
      break;
  }
}

TevStageTextureDependency dependency_of(const TevStage& stage, uint32_t numTexGens) {
  TevStageTextureDependency dependency;
  if (numTexGens != 0) {
    dependency.texCoord = stage.texCoordId < numTexGens && stage.texCoordId <= 7
                              ? static_cast<int32_t>(stage.texCoordId)
                              : 0;
  }
  dependency.hasTexMap = stage.texMapId < 8;
  dependency.texMap = dependency.hasTexMap ? static_cast<int32_t>(stage.texMapId) : -1;
  return dependency;
}

void analyse_stages(const ShaderConfig& config, uint32_t stages, ShaderInfo& info) {
  for (uint32_t s = 0; s < stages; ++s) {
    const TevStage& stage = config.tevStages[s];
    const TevStageTextureDependency dependency = dependency_of(stage, config.numTexGens);
    for (const uint32_t arg : {stage.colorPass.a, stage.colorPass.b, stage.colorPass.c, stage.colorPass.d}) {
      color_arg_reg_info(arg, stage, dependency, info);
    }
    info.writesTevRegColor.set(stage.colorOp.outReg);
    for (const uint32_t arg : {stage.alphaPass.a, stage.alphaPass.b, stage.alphaPass.c, stage.alphaPass.d}) {
      alpha_arg_reg_info(arg, stage, dependency, info);
    }
    info.writesTevRegAlpha.set(stage.alphaOp.outReg);
  }

  // The Z texture samples with the last textured stage.
  if (stages > 0 && ((config.zTex >> 26) & 3) != 0) {
    for (uint32_t s = stages; s-- > 0;) {
      const TevStage& stage = config.tevStages[s];
      if (stage.texMapId < 8) {
        const TevStageTextureDependency dependency = dependency_of(stage, config.numTexGens);
        sample_texture(dependency, info);
        break;
      }
    }
  }

  for (uint32_t s = 0; s < stages; ++s) {
    const TevStage& stage = config.tevStages[s];
    const bool nextAddsPrevious = s + 1 < stages && config.tevStages[s + 1].indTexAddPrev;
    if (stage.indTexMtxId != 0 || stage.indTexWrapS != 0 || stage.indTexWrapT != 0 || stage.indTexAddPrev ||
        nextAddsPrevious) {
      const int32_t coord = stage_tex_coord(stage.texCoordId, config.numTexGens);
      if (coord != -1) {
        info.sampledTexCoords.set(static_cast<size_t>(coord));
      }
    }
    const bool bump = stage.channelId == 7 || stage.channelId == 8;
    if (stage.indTexStage < config.numIndStages && (stage.indTexMtxId != 0 || bump)) {
      info.usedIndStages.set(stage.indTexStage);
      const IndStageConfig& indirect = config.indStages[stage.indTexStage];
      if (indirect.texMapId < 8) {
        info.sampledTextures.set(indirect.texMapId);
        info.indStageTextures.set(indirect.texMapId);
      }
      const int32_t coord = stage_tex_coord(indirect.texCoordId, config.numTexGens);
      if (coord != -1) {
        info.sampledTexCoords.set(static_cast<size_t>(coord));
      }
      const uint32_t mtx = stage.indTexMtxId;
      if (mtx >= 1 && mtx <= 3) {
        info.usedIndMtxs.set(mtx - 1);
      } else if (mtx >= 5 && mtx <= 7) {
        info.usedIndMtxs.set(mtx - 5);
      } else if (mtx >= 9 && mtx <= 11) {
        info.usedIndMtxs.set(mtx - 9);
      }
    }
  }
}

uint32_t channel_colors_size(const ShaderConfig& config, const ShaderInfo& info) {
  uint32_t size = 0;
  for (size_t c = 0; c < 2; ++c) {
    if (!info.sampledColorChannels.test(c)) {
      continue;
    }
    for (const ColorChannelConfig& channel : {config.colorChannels[c], config.colorChannels[c + 2]}) {
      size += channel.ambSrc == 0 && channel.lightingEnabled ? kVec4 : 0;
      size += channel.matSrc == 0 ? kVec4 : 0;
    }
  }
  return size;
}

// Which position and texture matrices the block carries, in entry order.
uint32_t assign_matrix_slots(const ShaderConfig& config, ShaderInfo& info) {
  BitSet<20> marked;
  bool dynamicTexMtxs = false;
  for (size_t t = 0; t < 8; ++t) {
    const TexGenConfig& tcg = config.tcgs[t];
    if (!info.sampledTexCoords.test(t) || (tcg.type != 0 && tcg.type != 1)) {
      continue;
    }
    if (info.indexedAttrs.test(t + 1)) {
      dynamicTexMtxs = true;  // the vertex carries the generator's matrix index
    } else if (tcg.matrix < kIdentityTexMatrix) {
      marked.set(tcg.matrix / 3);
    } else if (tcg.matrix > kIdentityTexMatrix) {
      dynamicTexMtxs = true;
    }
  }
  info.allPnMtxs = config.attrs[GX_VA_PNMTXIDX].attrType != GX_NONE || dynamicTexMtxs;

  // Counted in locals: the entries are written once each, not read back.
  uint8_t postexCount = 0;
  uint8_t nrmCount = 0;
  const auto add_postex = [&info, &postexCount](uint8_t matrix) {
    info.postexSlotOf[matrix] = postexCount;
    info.postexMtxIndex[postexCount++] = matrix;
  };
  if (info.allPnMtxs) {
    for (uint8_t m = 0; m < 10; ++m) {
      add_postex(m);
      info.nrmMtxIndex[nrmCount++] = m;
    }
  } else {
    info.postexMtxIndex[postexCount++] = kCurrentMatrixSlot;
    info.nrmMtxIndex[nrmCount++] = kCurrentMatrixSlot;
    for (uint8_t m = 0; m < 10; ++m) {
      if (marked.test(m)) {
        add_postex(m);
      }
    }
  }
  for (uint8_t m = 10; m < 20; ++m) {
    if (dynamicTexMtxs || marked.test(m)) {
      add_postex(m);
    }
  }
  info.postexCount = postexCount;
  info.nrmCount = nrmCount;
  return kMat3x4 * (uint32_t{info.postexCount} + info.nrmCount);
}

}  // namespace

void bit_set_out_of_range() { Log.fatal("bitset set argument out of range"); }

ShaderInfo build_shader_info(const ShaderConfig& config) {
  ShaderInfo info;
  info.lineMode = config.shaderFlags & kPrimitiveClassMask;
  uint32_t size = kHeaderAndProjection + (info.lineMode != 0 ? kLineParameters : 0);

  static_assert(kAttrCount <= 26);
  uint64_t indexed = 0;
  for (size_t a = 0; a < kAttrCount; ++a) {
    const uint8_t type = config.attrs[a].attrType;
    const bool read = type == GX_INDEX8 || type == GX_INDEX16 || (type == GX_DIRECT && a <= GX_VA_TEX7MTXIDX);
    indexed |= uint64_t{read} << a;
  }
  info.indexedAttrs.bits = indexed;

  if (config.numTevStages > config.tevStages.size()) {
    Log.fatal("build_shader_info: Invalid TEV stage count {}", config.numTevStages);
  }
  analyse_stages(config, config.numTevStages, info);

  const ColorChannelConfig* channels = config.colorChannels.data();
  info.usesLighting = (info.sampledColorChannels.test(0) && (channels[0].lightingEnabled || channels[2].lightingEnabled)) ||
                      (info.sampledColorChannels.test(1) && (channels[1].lightingEnabled || channels[3].lightingEnabled));

  size += kVec4 * BitSet<4>{info.loadsTevRegColor.bits | info.loadsTevRegAlpha.bits}.count();
  size += info.usesLighting ? kLightsAndMasks : 0;
  size += channel_colors_size(config, info);
  size += kVec4 * info.sampledKColors.count();

  if ((config.shaderFlags & kDualTexTranFlag) != 0) {
    for (size_t t = 0; t < 8; ++t) {
      const uint32_t post = config.tcgs[t].postMatrix;
      if (info.sampledTexCoords.test(t) && post != kIdentityPostMatrix) {
        // Below the first post matrix wraps to a value far past the set.
        info.usedPostMtxs.set((post - kFirstPostMatrix) / 3);
      }
    }
    // The shader declares all twenty whenever it uses one.
    size += info.usedPostMtxs.any() ? kPostMatrices : 0;
  }

  size += assign_matrix_slots(config, info);

  if (config.fogType != 0) {
    info.usesFog = 1;
    size += kFog;
  }
  size += info.usedIndMtxs.any() ? kIndirectMatrices : 0;
  size += kVec4 * (info.sampledTextures.count() + info.sampledTexCoords.count());
  if ((config.shaderFlags & kZFreezeFlag) != 0) {
    info.usesZFreeze = 1;
    size += kVec4;
  }

  info.uniformSize = gfx::align_uniform(size);
  if (info.uniformSize > MaxUniformSize) {
    Log.fatal("Uniform size exceeds maximum: {} > {}", info.uniformSize, MaxUniformSize);
  }
  return info;
}

}  // namespace easel::gx
