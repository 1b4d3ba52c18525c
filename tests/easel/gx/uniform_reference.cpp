// The shader analysis and the uniform block as they were before their
// speed work, kept verbatim as the reference the differential test compares
// the current builders against, byte for byte.
#include "tests/easel/gx/uniform_reference.h"

#include "easel/common.h"
#include "easel/gfx/staging.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/gx/gx.h"
#include "easel/log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
namespace uniform_reference::analysis {
using namespace easel;
using namespace easel::gx;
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

}  // namespace


ShaderInfo reference_shader_info(const ShaderConfig& config) {
  ShaderInfo info;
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

}  // namespace uniform_reference::analysis



namespace uniform_reference::block {
using namespace easel;
using namespace easel::gx;


namespace {

const Module Log{"easel::gx"};

struct UniformHeader {
  uint32_t vtxStart = 0;
  uint32_t currentPnMtx = 0;
  float renderViewportSize[2]{};
  float logicalViewportSize[2]{};
  uint32_t pad[2]{};
  uint32_t arrayStart[12]{};
};
static_assert(sizeof(UniformHeader) == 80);

struct LineParameters {
  float width = 0.0f;
  float aspectY = 1.0f;
  float texOffset = 0.0f;
  uint32_t texCoordMask = 0;
};
static_assert(sizeof(LineParameters) == 16);

struct FogParameters {
  Vec4<float> color;
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  float pad = 0.0f;
  Vec4<float> rangeBase;
  float rangeK[12]{};
};
static_assert(sizeof(FogParameters) == 96);

struct IndirectMatrices {
  int32_t entries[6][4]{};
};
static_assert(sizeof(IndirectMatrices) == 96);

// Writes the members one after the other into the block reserved for them.
// The block's size is checked against what will be written before the
// first member, so each member is a copy of known size, not a call.
class BlockWriter {
 public:
  explicit BlockWriter(uint8_t* at) : begin_(at), at_(at) {}
  template <typename T>
  void put(const T& value) {
    if constexpr (sizeof(T) <= 64) {
      std::memcpy(at_, &value, sizeof(T));
    } else {
      // In 32-byte steps: a single copy of this size becomes a string
      // instruction whose start-up cost exceeds the copy.
      static_assert(sizeof(T) % 16 == 0);
      const auto* from = reinterpret_cast<const uint8_t*>(&value);
#pragma GCC unroll 8
      for (size_t i = 0; i + 32 <= sizeof(T); i += 32) {
        std::memcpy(at_ + i, from + i, 32);
      }
      if constexpr (sizeof(T) % 32 != 0) {
        std::memcpy(at_ + sizeof(T) - 16, from + sizeof(T) - 16, 16);
      }
    }
    at_ += sizeof(T);
  }
  uint32_t size() const { return static_cast<uint32_t>(at_ - begin_); }

 private:
  uint8_t* begin_;
  uint8_t* at_;
};

// 6 and 7 name no offset: a whole texel, as 5.
float tex_offset(uint32_t value) {
  constexpr float kOffsets[] = {0.0f, 1.0f / 16.0f, 1.0f / 8.0f, 1.0f / 4.0f, 1.0f / 2.0f, 1.0f, 1.0f, 1.0f};
  return kOffsets[value & 7u];
}

LineParameters line_parameters(const GXState& state, uint32_t lineMode) {
  LineParameters line;
  const bool points = lineMode == 3;
  const uint32_t size = points ? (state.lineSizeReg >> 8) & 0xFFu : state.lineSizeReg & 0xFFu;
  line.width = static_cast<float>(size) / 6.0f;
  line.aspectY = !points && state.lineHalfAspect ? 0.5f : 1.0f;
  line.texOffset = tex_offset(points ? state.pointTexOffset : state.lineTexOffset);
  for (uint32_t n = 0; n < state.texCoordScales.size(); ++n) {
    const TexCoordScale& scale = state.texCoordScales[n];
    if (points ? scale.pointOffset : scale.lineOffset) {
      line.texCoordMask |= 1u << n;
    }
  }
  return line;
}

// Both map the console's clip depth (-w..0) onto WebGPU's 0..w. The
// recorder always orders the viewport's depth range (reversing it when
// znear > zfar), so the negated row serves both orders.
Mat4x4<float> projection(const GXState& state) {
  Mat4x4<float> proj = state.proj;
  Vec4<float>& row = proj.m[2];
  row = {-row.x, -row.y, -row.z, -row.w};
  return proj;
}

constexpr std::array<uint8_t, 10> kAscending{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

const Mat3x4<float>& postex_matrix(const GXState& state, uint8_t index) {
  const uint32_t i = index == kCurrentMatrixSlot ? std::min<uint32_t>(state.currentPnMtx, 20) : index;
  if (i < 10) {
    return state.pnMtx[i].pos;
  }
  if (i < 20) {
    return state.texMtxs[i - 10];
  }
  return kIdentityMtx;
}

const Mat3x4<float>& normal_matrix(const GXState& state, uint8_t index) {
  const uint32_t i = index == kCurrentMatrixSlot ? std::min<uint32_t>(state.currentPnMtx, 9) : index;
  return state.pnMtx[std::min<uint32_t>(i, 9)].nrm;
}

float normalised_component(double value) {
  if (std::isnan(value)) {
    return 0.0f;
  }
  if (std::isinf(value)) {
    return value < 0 ? -1.0f : 1.0f;
  }
  return static_cast<float>(value);
}

// The channel colours taken from registers, in block order: for channel 0
// then 1 when sampled, COLOR c's then ALPHA c's ambient colour (when lit
// from the register) and material colour (when taken from it). Bit 2k is
// the ambient and bit 2k + 1 the material colour of kChannelEntries[k].
constexpr std::array<uint32_t, 4> kChannelEntries{0, 2, 1, 3};

uint32_t channel_color_mask(const GXState& state, const ShaderInfo& info) {
  uint32_t mask = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const ColorChannelConfig& channel = state.colorChannelConfig[kChannelEntries[k]];
    const uint32_t pair = uint32_t{channel.lightingEnabled && channel.ambSrc == 0} | uint32_t{channel.matSrc == 0} << 1;
    mask |= pair << (2 * k);
  }
  // Bits 0-3 are channel 0's, 4-7 channel 1's.
  const uint64_t sampled = info.sampledColorChannels.bits;
  return mask & (((sampled & 1) != 0 ? 0x0Fu : 0u) | ((sampled & 2) != 0 ? 0xF0u : 0u));
}

void put_channel_colors(BlockWriter& block, const GXState& state, uint32_t mask) {
  for (; mask != 0; mask &= mask - 1) {
    const auto bit = static_cast<uint32_t>(std::countr_zero(mask));
    const ColorChannelState& channel = state.colorChannelState[kChannelEntries[bit / 2]];
    block.put((bit & 1) != 0 ? channel.matColor : channel.ambColor);
  }
}

uint32_t bytes_of(uint64_t set, uint32_t each) { return each * static_cast<uint32_t>(std::popcount(set)); }

// The bytes the members add up to, by the rules the analysis sized the
// block with.
uint32_t block_bytes(const ShaderInfo& info, uint32_t channelColors) {
  uint32_t bytes = sizeof(UniformHeader) + (info.lineMode != 0 ? sizeof(LineParameters) : 0) +
                   sizeof(Mat4x4<float>) + sizeof(Mat3x4<float>) * (uint32_t{info.postexCount} + info.nrmCount);
  bytes += bytes_of(info.loadsTevRegColor.bits | info.loadsTevRegAlpha.bits, sizeof(Vec4<float>));
  bytes += info.usesLighting ? sizeof(GXState::preparedLights) + 4 * sizeof(uint32_t) : 0;
  bytes += bytes_of(channelColors, sizeof(Vec4<float>));
  bytes += bytes_of(info.sampledKColors.bits, sizeof(Vec4<float>));
  bytes += info.usedPostMtxs.any() ? sizeof(GXState::postMtxs) : 0;
  bytes += info.usesFog ? sizeof(FogParameters) : 0;
  bytes += info.usedIndMtxs.any() ? sizeof(IndirectMatrices) : 0;
  bytes += bytes_of(info.sampledTexCoords.bits | info.sampledTextures.bits << 8, sizeof(Vec4<float>));
  bytes += info.usesZFreeze ? sizeof(Vec4<float>) : 0;
  return bytes;
}

FogParameters fog_parameters(const GXState& state) {
  FogParameters fog;
  fog.color = state.fogColor;
  fog.a = state.fogARaw;
  fog.b = static_cast<float>(state.fogBMantissa);
  fog.c = state.fogC;
  fog.pad = static_cast<float>(state.fogBShift);
  if ((state.fogRange & (1u << 10)) != 0) {
    float w = 2.0f * std::fabs(state.xfViewport[0]);
    if (w == 0.0f) {
      w = 1.0f;
    }
    const float centre = static_cast<float>(static_cast<int32_t>(state.fogRange & 0x3FFu) - 342);
    fog.rangeBase = {2.0f * centre / w - 1.0f, w, 0.0f, 0.0f};
  } else {
    fog.rangeBase = {0.0f, 1.0f, 0.0f, 0.0f};
  }
  // k(2i) and k(2i + 1) from register i, eight and then four at once.
  using Words = int32_t __attribute__((vector_size(32)));
  using Floats = float __attribute__((vector_size(32)));
  using Words4 = int32_t __attribute__((vector_size(16)));
  using Floats4 = float __attribute__((vector_size(16)));
  const auto k = [&state](size_t i) { return static_cast<int32_t>(state.fogRangeK[i]); };
  const Words low{k(0), k(0), k(1), k(1), k(2), k(2), k(3), k(3)};
  const Words lowShifts{12, 0, 12, 0, 12, 0, 12, 0};
  const Floats lowK = __builtin_convertvector((low >> lowShifts) & 0xFFF, Floats) / 64.0f;
  const Words4 high{k(4), k(4), k(4), k(4)};
  const Words4 highShifts{12, 0, 0, 0};
  const Floats4 highK = __builtin_convertvector((high >> highShifts) & 0xFFF, Floats4) / 64.0f;
  std::memcpy(&fog.rangeK[0], &lowK, sizeof(lowK));
  std::memcpy(&fog.rangeK[8], &highK, sizeof(highK));
  return fog;
}

// Round half away from zero, saturating; NaN gives 0.
int32_t round_to_i32(float value) {
  const double rounded = std::round(static_cast<double>(value));
  if (std::isnan(rounded)) {
    return 0;
  }
  return static_cast<int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

IndirectMatrices indirect_matrices(const GXState& state) {
  IndirectMatrices out;
  for (size_t m = 0; m < state.indMtxs.size(); ++m) {
    const IndTexMtx& mtx = state.indMtxs[m];
    for (size_t i = 0; i < 4; ++i) {
      out.entries[2 * m][i] = round_to_i32(mtx.m[i] * 1024.0f);
    }
    out.entries[2 * m + 1][0] = round_to_i32(mtx.m[4] * 1024.0f);
    out.entries[2 * m + 1][1] = round_to_i32(mtx.m[5] * 1024.0f);
    out.entries[2 * m + 1][2] = -int32_t{mtx.scaleExp};
    out.entries[2 * m + 1][3] = 0;
  }
  return out;
}

Vec4<float> texture_size_bias(const GXState& state, uint32_t map) {
  const gfx::TextureBind& bind = *get_texture(static_cast<GXTexMapID>(map));
  const GXTexObj& object = bind.texObj;
  float bias = static_cast<float>(static_cast<int8_t>((object.mode0 >> 9) & 0xFFu)) / 32.0f;
  if (enableLodBias && bind.texture && bind.texture->hasArbitraryMips) {
    // Levels drawn for the console's resolution are picked as if the
    // texture were seen at the render resolution.
    const webgpu::Viewport& render = state.renderViewport;
    const webgpu::Viewport& logical = state.logicalViewport;
    const float scale = std::min(render.width / std::max(logical.width, 1.0f),
                                 render.height / std::max(logical.height, 1.0f));
    bias += std::log2(scale);
  }
  return {static_cast<float>(object.derived_width()), static_cast<float>(object.derived_height()), bias, 0.0f};
}

}  // namespace

Light reference_prepare_shader_light(const Light& light) {
  Light out = light;
  Vec4<float>& k = out.distAtten;
  if (std::fabs(k.x) < 1e-5f && std::fabs(k.y) < 1e-5f && std::fabs(k.z) < 1e-5f) {
    k.x = 1e-5f;
  }
  Vec4<float>& d = out.direction;
  const double x = static_cast<double>(d.x);
  const double y = static_cast<double>(d.y);
  const double z = static_cast<double>(d.z);
  const double length2 = x * x + y * y + z * z;
  if (length2 == 0.0 || std::isnan(length2)) {
    d.x = d.y = d.z = 0.0f;
  } else {
    const double inverse = 1.0 / std::sqrt(length2);
    d.x = normalised_component(x * inverse);
    d.y = normalised_component(y * inverse);
    d.z = normalised_component(z * inverse);
  }
  return out;
}

UniformResult reference_uniform(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges& ranges,
                            const FrameInterpolationDrawIdentity& identity, bool recordForInterpolation,
                            uint16_t pnMtxMask) {
  GXState& state = g_gxState;
  auto [reserved, range] = gfx::map_uniform(info.uniformSize);
  LineParameters line;
  if (info.lineMode != 0) {
    line = line_parameters(state, info.lineMode);
  }

  // The analysis sized the block from the same rules: a difference is a
  // broken invariant, not a draw to skip. Checked before anything is
  // written, so a stale analysis never writes past the block.
  const uint32_t channelColors = channel_color_mask(state, info);
  const uint32_t written = block_bytes(info, channelColors);
  if (gfx::align_uniform(written) != info.uniformSize) {
    Log.fatal("build_uniform: wrote {} bytes into a block of {}", written, info.uniformSize);
  }
  // A reservation of an aligned size is not zeroed by the staging layer.
  uint8_t* const bytes = reserved.data();
  std::memset(bytes + written, 0, info.uniformSize - written);
  BlockWriter block(bytes);

  UniformHeader header;
  header.vtxStart = vtxStart;
  header.currentPnMtx = info.allPnMtxs ? state.currentPnMtx : 0;
  header.renderViewportSize[0] = state.renderViewport.width;
  header.renderViewportSize[1] = state.renderViewport.height;
  header.logicalViewportSize[0] = state.logicalViewport.width;
  header.logicalViewportSize[1] = state.logicalViewport.height;
  // The offsets are the low words of the twelve (offset, size) ranges.
  using Ranges = uint64_t __attribute__((vector_size(32)));
  using Offsets = uint32_t __attribute__((vector_size(16)));
  static_assert(sizeof(gfx::Range) == 8 && offsetof(gfx::Range, offset) == 0);
  for (size_t i = 0; i < ranges.vaRanges.size(); i += 4) {
    Ranges four;
    std::memcpy(&four, &ranges.vaRanges[i], sizeof(four));
    const Offsets offsets = __builtin_convertvector(four, Offsets);
    std::memcpy(&header.arrayStart[i], &offsets, sizeof(offsets));
  }
  block.put(header);
  if (info.lineMode != 0) {
    block.put(line);
  }
  const uint32_t projOffset = block.size();
  const Mat4x4<float> proj = projection(state);
  block.put(proj);
  const uint32_t postexOffset = block.size();
  // With per-vertex matrices the first ten entries of both arrays are the
  // ten position matrices in order: copied without choosing each source.
  size_t postex = 0;
  if (info.postexCount >= 10 && std::memcmp(info.postexMtxIndex.data(), kAscending.data(), 10) == 0) {
    for (const PnMtx& matrix : state.pnMtx) {
      block.put(matrix.pos);
    }
    postex = 10;
  }
  for (; postex < info.postexCount; ++postex) {
    block.put(postex_matrix(state, info.postexMtxIndex[postex]));
  }
  const uint32_t nrmOffset = block.size();
  size_t nrm = 0;
  if (info.nrmCount >= 10 && std::memcmp(info.nrmMtxIndex.data(), kAscending.data(), 10) == 0) {
    for (const PnMtx& matrix : state.pnMtx) {
      block.put(matrix.nrm);
    }
    nrm = 10;
  }
  for (; nrm < info.nrmCount; ++nrm) {
    block.put(normal_matrix(state, info.nrmMtxIndex[nrm]));
  }

  for (uint64_t loads = info.loadsTevRegColor.bits | info.loadsTevRegAlpha.bits; loads != 0; loads &= loads - 1) {
    block.put(state.colorRegs[std::countr_zero(loads)]);
  }

  if (info.usesLighting) {
    if (state.lightsDirty) {
      for (size_t i = 0; i < state.lights.size(); ++i) {
        state.preparedLights[i] = reference_prepare_shader_light(state.lights[i]);
      }
      state.lightsDirty = false;
    }
    block.put(state.preparedLights);
    for (const ColorChannelState& channel : state.colorChannelState) {
      block.put(static_cast<uint32_t>(channel.lightMask));
    }
  }

  put_channel_colors(block, state, channelColors);

  for (uint64_t konst = info.sampledKColors.bits; konst != 0; konst &= konst - 1) {
    block.put(state.kcolors[std::countr_zero(konst)]);
  }
  if (info.usedPostMtxs.any()) {
    block.put(state.postMtxs);
  }
  if (info.usesFog) {
    block.put(fog_parameters(state));
  }
  if (info.usedIndMtxs.any()) {
    block.put(indirect_matrices(state));
  }
  for (uint64_t coords = info.sampledTexCoords.bits; coords != 0; coords &= coords - 1) {
    const TexCoordScale& scale = state.texCoordScales[std::countr_zero(coords)];
    block.put(Vec4<float>{static_cast<float>(scale.sizeS) + 1.0f, static_cast<float>(scale.sizeT) + 1.0f,
                          scale.biasS ? 1.0f : 0.0f, scale.biasT ? 1.0f : 0.0f});
  }
  for (uint64_t maps = info.sampledTextures.bits; maps != 0; maps &= maps - 1) {
    block.put(texture_size_bias(state, static_cast<uint32_t>(std::countr_zero(maps))));
  }
  if (info.usesZFreeze) {
    // The same depth mapping as the projection's row 2.
    const std::array<float, 4>& ref = state.zFreezeRef;
    block.put(Vec4<float>{-ref[0], -ref[1], -ref[2], 0.0f});
  }

  state.stateDirty = false;

  UniformResult result;
  result.range = range;
  if (recordForInterpolation && detail::g_frameInterpolationFps.load(std::memory_order_relaxed) != 0) {
    InterpolatedUniformLayout layout;
    layout.data = bytes;
    layout.size = info.uniformSize;
    layout.projectionOffset = projOffset;
    layout.positionOffset = postexOffset;
    layout.normalOffset = nrmOffset;
    layout.matrixIndex = info.allPnMtxs ? std::min<uint32_t>(state.currentPnMtx, 9) : 0;
    layout.indexed = info.indexedAttrs.test(GX_VA_PNMTXIDX) ? 1 : 0;
    result.slotRanges = record_interpolation_draw(identity, proj, pnMtxMask, layout);
  }
  return result;
}

}  // namespace uniform_reference::block
