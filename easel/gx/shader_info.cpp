#include "easel/gx/shader_info.h"

#include "easel/gfx/staging.h"
#include "easel/log.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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

// What one TEV input reads, as a mask: bits 0-3 the colour parts and bits
// 4-7 the alpha parts of registers 0-3 (previous, register 0-2), then the
// stage's texture, its rasterised channel and its konst selection. The four
// inputs of a combiner are ORed, so a stage costs four table reads instead
// of a switch per input.
constexpr uint32_t kReadsTexture = 1u << 8;
constexpr uint32_t kReadsChannel = 1u << 9;
constexpr uint32_t kReadsKonst = 1u << 10;

constexpr uint32_t color_reads(uint32_t reg) { return 1u << reg; }
constexpr uint32_t alpha_reads(uint32_t reg) { return 1u << (4 + reg); }

// GXTevColorArg: previous/register 0-2 colour and alpha, texture colour and
// alpha, rasterised colour and alpha, one, half, konst, zero.
constexpr uint32_t kColorArgReads[16] = {
    color_reads(0), alpha_reads(0), color_reads(1), alpha_reads(1), color_reads(2), alpha_reads(2),
    color_reads(3), alpha_reads(3), kReadsTexture,  kReadsTexture,  kReadsChannel,  kReadsChannel,
    0,              0,              kReadsKonst,    0,
};

// GXTevAlphaArg: previous, register 0-2, texture, rasterised, konst, zero.
constexpr uint32_t kAlphaArgReads[8] = {
    alpha_reads(0), alpha_reads(1), alpha_reads(2), alpha_reads(3), kReadsTexture, kReadsChannel, kReadsKonst, 0,
};

uint32_t color_pass_reads(const TevPass& pass) {
  const auto reads = [](uint32_t arg) { return arg < 16 ? kColorArgReads[arg] : 0u; };
  return reads(pass.a) | reads(pass.b) | reads(pass.c) | reads(pass.d);
}

uint32_t alpha_pass_reads(const TevPass& pass) {
  const auto reads = [](uint32_t arg) { return arg < 8 ? kAlphaArgReads[arg] : 0u; };
  return reads(pass.a) | reads(pass.b) | reads(pass.c) | reads(pass.d);
}

// One bit for item i of a set of n items; past the end is fatal.
uint32_t bit_of(uint32_t i, uint32_t n) {
  if (i >= n) {
    bit_set_out_of_range();
  }
  return 1u << i;
}

// The texture coordinate a stage or indirect stage reads: its own when the
// generator exists, else coordinate 0; none (0) without generators.
uint32_t tex_coord_bit(uint32_t texCoordId, uint32_t numTexGens) {
  if (numTexGens == 0) {
    return 0;
  }
  return 1u << (texCoordId < std::min<uint32_t>(numTexGens, 8) ? texCoordId : 0);
}

// The sets the stage rules fill, in plain words while they are built.
struct StageSets {
  uint32_t texCoords = 0;
  uint32_t textures = 0;
  uint32_t kColors = 0;
  uint32_t channels = 0;
  uint32_t loads = 0;  // colour bits 0-3, alpha bits 4-7
  uint32_t writesColor = 0;
  uint32_t writesAlpha = 0;
  uint32_t indStages = 0;
  uint32_t indStageTextures = 0;
  uint32_t indMtxs = 0;
};

// A stage's texture read: its map when below 8, with its coordinate.
void sample_texture(const TevStage& stage, uint32_t numTexGens, StageSets& sets) {
  if (stage.texMapId < 8) {
    sets.texCoords |= tex_coord_bit(stage.texCoordId, numTexGens);
    sets.textures |= 1u << stage.texMapId;
  }
}

void analyse_stages(const ShaderConfig& config, uint32_t stages, StageSets& sets) {
  const uint32_t numTexGens = config.numTexGens;
  for (uint32_t s = 0; s < stages; ++s) {
    const TevStage& stage = config.tevStages[s];
    // A register is loaded when a stage reads it before an earlier stage
    // wrote that part of it: the written sets grow only after the inputs.
    const uint32_t colorReads = color_pass_reads(stage.colorPass);
    sets.loads |= colorReads & ~(sets.writesColor | sets.writesAlpha << 4) & 0xFFu;
    sets.writesColor |= bit_of(stage.colorOp.outReg, 4);
    const uint32_t alphaReads = alpha_pass_reads(stage.alphaPass);
    sets.loads |= alphaReads & ~(sets.writesAlpha << 4) & 0xF0u;
    sets.writesAlpha |= bit_of(stage.alphaOp.outReg, 4);

    const uint32_t reads = colorReads | alphaReads;
    if ((reads & kReadsTexture) != 0) {
      sample_texture(stage, numTexGens, sets);
    }
    // COLOR0, ALPHA0, COLOR0A0 are channel 0; COLOR1, ALPHA1, COLOR1A1 channel 1.
    if ((reads & kReadsChannel) != 0 && stage.channelId <= 5) {
      sets.channels |= 1u << (stage.channelId & 1);
    }
    // Konst colours: whole colour 12-15, components 16-31 (alpha: 16-31).
    if ((colorReads & kReadsKonst) != 0 && stage.kcSel >= 12 && stage.kcSel <= 31) {
      sets.kColors |= 1u << ((stage.kcSel - 12) % 4);
    }
    if ((alphaReads & kReadsKonst) != 0 && stage.kaSel >= 16 && stage.kaSel <= 31) {
      sets.kColors |= 1u << ((stage.kaSel - 16) % 4);
    }

    // Indirect use.
    const bool nextAddsPrevious = s + 1 < stages && config.tevStages[s + 1].indTexAddPrev;
    if ((stage.indTexMtxId | stage.indTexWrapS | stage.indTexWrapT) != 0 || stage.indTexAddPrev ||
        nextAddsPrevious) {
      sets.texCoords |= tex_coord_bit(stage.texCoordId, numTexGens);
    }
    const bool bump = stage.channelId == 7 || stage.channelId == 8;
    if (stage.indTexStage < config.numIndStages && (stage.indTexMtxId != 0 || bump)) {
      sets.indStages |= bit_of(stage.indTexStage, 4);
      const IndStageConfig& indirect = config.indStages[stage.indTexStage];
      if (indirect.texMapId < 8) {
        sets.textures |= 1u << indirect.texMapId;
        sets.indStageTextures |= 1u << indirect.texMapId;
      }
      sets.texCoords |= tex_coord_bit(indirect.texCoordId, numTexGens);
      const uint32_t mtx = stage.indTexMtxId;
      if (mtx >= 1 && mtx <= 11 && (mtx & 3) != 0) {  // 1-3, 5-7, 9-11
        sets.indMtxs |= 1u << ((mtx & 3) - 1);
      }
    }
  }

  // The Z texture samples with the last textured stage.
  if (stages > 0 && ((config.zTex >> 26) & 3) != 0) {
    for (uint32_t s = stages; s-- > 0;) {
      const TevStage& stage = config.tevStages[s];
      if (stage.texMapId < 8) {
        sample_texture(stage, numTexGens, sets);
        break;
      }
    }
  }
}

uint32_t channel_colors_size(const ShaderConfig& config, uint32_t channels) {
  uint32_t size = 0;
  for (uint32_t c = 0; c < 2; ++c) {
    if ((channels >> c & 1) == 0) {
      continue;
    }
    for (const ColorChannelConfig* channel : {&config.colorChannels[c], &config.colorChannels[c + 2]}) {
      size += channel->ambSrc == 0 && channel->lightingEnabled ? kVec4 : 0;
      size += channel->matSrc == 0 ? kVec4 : 0;
    }
  }
  return size;
}

// Entries of the all-matrices layout: position matrices 0-9 in entries 0-9.
constexpr std::array<uint8_t, 10> kAscending{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Which position and texture matrices the block carries, in entry order.
uint32_t assign_matrix_slots(const ShaderConfig& config, ShaderInfo& info) {
  uint32_t marked = 0;
  bool dynamicTexMtxs = false;
  const uint64_t indexed = info.indexedAttrs.bits;
  for (uint64_t coords = info.sampledTexCoords.bits; coords != 0; coords &= coords - 1) {
    const uint32_t t = static_cast<uint32_t>(std::countr_zero(coords));
    const TexGenConfig& tcg = config.tcgs[t];
    if (tcg.type != 0 && tcg.type != 1) {
      continue;
    }
    if ((indexed >> (t + 1) & 1) != 0) {
      dynamicTexMtxs = true;  // the vertex carries the generator's matrix index
    } else if (tcg.matrix < kIdentityTexMatrix) {
      marked |= 1u << (tcg.matrix / 3);
    } else if (tcg.matrix > kIdentityTexMatrix) {
      dynamicTexMtxs = true;
    }
  }
  info.allPnMtxs = config.attrs[GX_VA_PNMTXIDX].attrType != GX_NONE || dynamicTexMtxs;

  uint8_t postexCount = 0;
  uint8_t nrmCount = 0;
  if (info.allPnMtxs) {
    std::copy(kAscending.begin(), kAscending.end(), info.postexMtxIndex.begin());
    std::copy(kAscending.begin(), kAscending.end(), info.postexSlotOf.begin());
    std::copy(kAscending.begin(), kAscending.end(), info.nrmMtxIndex.begin());
    postexCount = 10;
    nrmCount = 10;
  } else {
    info.postexMtxIndex[postexCount++] = kCurrentMatrixSlot;
    info.nrmMtxIndex[nrmCount++] = kCurrentMatrixSlot;
    for (uint32_t m = marked & 0x3FFu; m != 0; m &= m - 1) {
      const auto matrix = static_cast<uint8_t>(std::countr_zero(m));
      info.postexSlotOf[matrix] = postexCount;
      info.postexMtxIndex[postexCount++] = matrix;
    }
  }
  for (uint32_t m = dynamicTexMtxs ? 0xFFC00u : marked & 0xFFC00u; m != 0; m &= m - 1) {
    const auto matrix = static_cast<uint8_t>(std::countr_zero(m));
    info.postexSlotOf[matrix] = postexCount;
    info.postexMtxIndex[postexCount++] = matrix;
  }
  info.postexCount = postexCount;
  info.nrmCount = nrmCount;
  return kMat3x4 * (uint32_t{postexCount} + nrmCount);
}

// Attributes read through an index, and the matrix indices (0-8) also when
// given directly. Four attributes at a time: an attribute is one 8-byte
// record whose type is its low byte, so four records are four 64-bit lanes,
// and lane k of step s contributes bit 4s + k. One lane at a time costs
// more than the rest of the analysis.
uint64_t indexed_attrs(const ShaderConfig& config) {
  using Lanes = uint64_t __attribute__((vector_size(32)));
  static_assert(std::endian::native == std::endian::little);
  static_assert(sizeof(AttrConfig) == 8 && offsetof(AttrConfig, attrType) == 0);
  static_assert(kAttrCount == 26);
  Lanes indexed{};
  Lanes direct{};
  Lanes bits{1, 2, 4, 8};
  for (size_t a = 0; a + 4 <= kAttrCount; a += 4) {
    Lanes records;
    std::memcpy(&records, &config.attrs[a], sizeof(records));
    const Lanes type = records & 0xFF;
    // Types 2 and 3 are the 8- and 16-bit indices, 1 direct.
    indexed |= reinterpret_cast<Lanes>((type & 0xFE) == 2) & bits;
    direct |= reinterpret_cast<Lanes>(type == uint64_t{GX_DIRECT}) & bits;
    bits <<= 4;
  }
  uint64_t indexedBits = indexed[0] | indexed[1] | indexed[2] | indexed[3];
  const uint64_t directBits = direct[0] | direct[1] | direct[2] | direct[3];
  for (size_t a = kAttrCount / 4 * 4; a < kAttrCount; ++a) {
    const uint32_t type = config.attrs[a].attrType;
    indexedBits |= uint64_t{type == GX_INDEX8 || type == GX_INDEX16} << a;
  }
  return indexedBits | (directBits & ((uint64_t{1} << (GX_VA_TEX7MTXIDX + 1)) - 1));
}

// Copied over the constructed result: the constructor alone zeroes the sets
// with a string instruction whose start-up costs more than the sixteen-byte
// stores this copy becomes (and the copy makes its zeroing dead).
constexpr ShaderInfo kEmptyInfo{};

}  // namespace

void bit_set_out_of_range() { Log.fatal("bitset set argument out of range"); }

ShaderInfo build_shader_info(const ShaderConfig& config) {
  ShaderInfo info;
  std::memcpy(static_cast<void*>(&info), &kEmptyInfo, sizeof(ShaderInfo));
  info.lineMode = config.shaderFlags & kPrimitiveClassMask;
  uint32_t size = kHeaderAndProjection + (info.lineMode != 0 ? kLineParameters : 0);
  info.indexedAttrs.bits = indexed_attrs(config);

  if (config.numTevStages > config.tevStages.size()) {
    Log.fatal("build_shader_info: Invalid TEV stage count {}", config.numTevStages);
  }
  StageSets sets;
  analyse_stages(config, config.numTevStages, sets);
  info.sampledTexCoords.bits = sets.texCoords;
  info.sampledTextures.bits = sets.textures;
  info.sampledKColors.bits = sets.kColors;
  info.sampledColorChannels.bits = sets.channels;
  info.loadsTevRegColor.bits = sets.loads & 0xFu;
  info.loadsTevRegAlpha.bits = sets.loads >> 4;
  info.writesTevRegColor.bits = sets.writesColor;
  info.writesTevRegAlpha.bits = sets.writesAlpha;
  info.usedIndStages.bits = sets.indStages;
  info.indStageTextures.bits = sets.indStageTextures;
  info.usedIndMtxs.bits = sets.indMtxs;

  const ColorChannelConfig* channels = config.colorChannels.data();
  info.usesLighting = ((sets.channels & 1) != 0 && (channels[0].lightingEnabled || channels[2].lightingEnabled)) ||
                      ((sets.channels & 2) != 0 && (channels[1].lightingEnabled || channels[3].lightingEnabled));

  size += kVec4 * static_cast<uint32_t>(std::popcount((sets.loads | sets.loads >> 4) & 0xFu));
  size += info.usesLighting ? kLightsAndMasks : 0;
  size += channel_colors_size(config, sets.channels);
  size += kVec4 * static_cast<uint32_t>(std::popcount(sets.kColors));

  if ((config.shaderFlags & kDualTexTranFlag) != 0) {
    uint32_t used = 0;
    for (uint32_t coords = sets.texCoords; coords != 0; coords &= coords - 1) {
      const uint32_t post = config.tcgs[std::countr_zero(coords)].postMatrix;
      if (post != kIdentityPostMatrix) {
        // Below the first post matrix wraps to a value far past the set.
        used |= bit_of((post - kFirstPostMatrix) / 3, 20);
      }
    }
    info.usedPostMtxs.bits = used;
    // The shader declares all twenty whenever it uses one.
    size += used != 0 ? kPostMatrices : 0;
  }

  size += assign_matrix_slots(config, info);

  if (config.fogType != 0) {
    info.usesFog = 1;
    size += kFog;
  }
  size += sets.indMtxs != 0 ? kIndirectMatrices : 0;
  size += kVec4 * static_cast<uint32_t>(std::popcount(sets.textures) + std::popcount(sets.texCoords));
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
