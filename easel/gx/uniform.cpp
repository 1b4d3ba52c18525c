#include "easel/gx/uniform.h"

#include "easel/common.h"
#include "easel/gfx/staging.h"
#include "easel/gx/gx.h"
#include "easel/gx/unsupported_values.h"
#include "easel/log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace easel::gx {

bool enableLodBias = true;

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
  // Steps over n bytes the caller stored in place.
  void skip(size_t n) { at_ += n; }
  // The next n bytes, for a member stored field by field; skip them after.
  uint8_t* at() const { return at_; }
  uint32_t size() const { return static_cast<uint32_t>(at_ - begin_); }

 private:
  uint8_t* begin_;
  uint8_t* at_;
};

// Zeroes the fill after the members, under one alignment step, in 32-byte
// stores. The empty asm keeps the compiler from turning the loop back into
// a memset call, whose start-up costs more than the fill.
void clear_fill(uint8_t* at, uint32_t n) {
  constexpr uint8_t kZeroes[32]{};
  for (; n >= 32; n -= 32, at += 32) {
    std::memcpy(at, kZeroes, 32);
    asm("" : "+r"(at));
  }
  if (n >= 16) {
    std::memcpy(at, kZeroes, 16);
    at += 16;
    n -= 16;
  }
  for (; n != 0; --n) {
    *at++ = 0;
    asm("" : "+r"(at));
  }
}

// Offsets 0-5, as drawn_line_tex_offset and drawn_point_tex_offset give
// them.
float tex_offset(uint32_t value) {
  constexpr float kOffsets[] = {0.0f, 1.0f / 16.0f, 1.0f / 8.0f, 1.0f / 4.0f, 1.0f / 2.0f, 1.0f};
  return kOffsets[std::min<size_t>(value, std::size(kOffsets) - 1)];
}

LineParameters line_parameters(const GXState& state, uint32_t lineMode) {
  LineParameters line;
  const bool points = lineMode == 3;
  const uint32_t size = points ? (state.lineSizeReg >> 8) & 0xFFu : state.lineSizeReg & 0xFFu;
  line.width = static_cast<float>(size) / 6.0f;
  line.aspectY = !points && state.lineHalfAspect ? 0.5f : 1.0f;
  line.texOffset = tex_offset(points ? drawn_point_tex_offset(state.pointTexOffset)
                                     : drawn_line_tex_offset(state.lineTexOffset));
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
// znear > zfar), so the negated row serves both orders. Negation flips the
// sign bits, stored straight from the state's rows.
void put_projection(BlockWriter& block, const GXState& state) {
  using Floats = float __attribute__((vector_size(16)));
  uint8_t* at = block.at();
  const Mat4x4<float>& proj = state.proj;
  static_assert(sizeof(Mat4x4<float>) == 64);
  std::memcpy(at, &proj.m[0], 32);
  Floats row;
  std::memcpy(&row, &proj.m[2], sizeof(row));
  row = -row;
  std::memcpy(at + 32, &row, sizeof(row));
  std::memcpy(at + 48, &proj.m[3], 16);
  block.skip(sizeof(Mat4x4<float>));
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
  // Unrolled, each test without a branch: this runs for every draw.
  const auto pair = [&state](uint32_t entry) {
    const ColorChannelConfig& channel = state.colorChannelConfig[entry];
    return (uint32_t{channel.lightingEnabled} & uint32_t{channel.ambSrc == 0}) | uint32_t{channel.matSrc == 0} << 1;
  };
  const uint32_t mask = pair(kChannelEntries[0]) | pair(kChannelEntries[1]) << 2 | pair(kChannelEntries[2]) << 4 |
                        pair(kChannelEntries[3]) << 6;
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

// Stored field by field in place, in FogParameters' layout.
void put_fog_parameters(BlockWriter& block, const GXState& state) {
  uint8_t* at = block.at();
  std::memcpy(at + offsetof(FogParameters, color), &state.fogColor, sizeof(Vec4<float>));
  const float abc[4]{state.fogARaw, static_cast<float>(state.fogBMantissa), state.fogC,
                     static_cast<float>(state.fogBShift)};
  std::memcpy(at + offsetof(FogParameters, a), abc, sizeof(abc));
  Vec4<float> rangeBase{0.0f, 1.0f, 0.0f, 0.0f};
  if ((state.fogRange & (1u << 10)) != 0) {
    float w = 2.0f * std::fabs(state.xfViewport[0]);
    if (w == 0.0f) {
      w = 1.0f;
    }
    const float centre = static_cast<float>(static_cast<int32_t>(state.fogRange & 0x3FFu) - 342);
    rangeBase = {2.0f * centre / w - 1.0f, w, 0.0f, 0.0f};
  }
  std::memcpy(at + offsetof(FogParameters, rangeBase), &rangeBase, sizeof(rangeBase));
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
  std::memcpy(at + offsetof(FogParameters, rangeK), &lowK, sizeof(lowK));
  std::memcpy(at + offsetof(FogParameters, rangeK) + sizeof(lowK), &highK, sizeof(highK));
  block.skip(sizeof(FogParameters));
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

Light prepare_shader_light(const Light& light) {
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

UniformResult build_uniform(const ShaderInfo& info, uint32_t vtxStart, const BindGroupRanges& ranges,
                            const FrameInterpolationDrawIdentity& identity, bool recordForInterpolation,
                            uint16_t pnMtxMask) {
  GXState& state = g_gxState;
  LineParameters line;
  if (info.lineMode != 0) {
    line = line_parameters(state, info.lineMode);
  }

  // The analysis sized the block from the same rules: a difference is a
  // broken invariant, not a draw to skip. Checked before anything is
  // reserved or written, so a stale analysis never writes past the block.
  const uint32_t channelColors = channel_color_mask(state, info);
  const uint32_t written = block_bytes(info, channelColors);
  if (gfx::align_uniform(written) != info.uniformSize) {
    Log.fatal("build_uniform: wrote {} bytes into a block of {}", written, info.uniformSize);
  }
  // The size is a multiple of the uniform alignment (it equals its own
  // aligned size), so the reservation needs no fill and is appended in
  // place, without the staging layer's view object.
  ByteBuffer& stream = gfx::g_uniforms;
  const auto begin = static_cast<uint32_t>(stream.size());
  uint8_t* const bytes = stream.append_uninitialized(info.uniformSize);
  const gfx::Range range{begin, info.uniformSize};
  // An appended reservation is not zeroed.
  clear_fill(bytes + written, info.uniformSize - written);
  BlockWriter block(bytes);

  // The header, each field stored in place: a header built aside and then
  // copied is read back before its parts reach the cache.
  {
    const uint32_t words[2]{vtxStart, info.allPnMtxs ? state.currentPnMtx : 0u};
    std::memcpy(bytes + offsetof(UniformHeader, vtxStart), words, sizeof(words));
    std::memcpy(bytes + offsetof(UniformHeader, renderViewportSize), &state.renderViewport.width, 8);
    std::memcpy(bytes + offsetof(UniformHeader, logicalViewportSize), &state.logicalViewport.width, 8);
    std::memset(bytes + offsetof(UniformHeader, pad), 0, sizeof(UniformHeader::pad));
    // The offsets are the low words of the twelve (offset, size) ranges.
    using Ranges = uint64_t __attribute__((vector_size(32)));
    using Offsets = uint32_t __attribute__((vector_size(16)));
    static_assert(sizeof(gfx::Range) == 8 && offsetof(gfx::Range, offset) == 0);
    static_assert(offsetof(webgpu::Viewport, height) == offsetof(webgpu::Viewport, width) + 4);
    for (size_t i = 0; i < ranges.vaRanges.size(); i += 4) {
      Ranges four;
      std::memcpy(&four, &ranges.vaRanges[i], sizeof(four));
      const Offsets offsets = __builtin_convertvector(four, Offsets);
      std::memcpy(bytes + offsetof(UniformHeader, arrayStart) + i * 4, &offsets, sizeof(offsets));
    }
    block.skip(sizeof(UniformHeader));
  }
  if (info.lineMode != 0) {
    block.put(line);
  }
  const uint32_t projOffset = block.size();
  put_projection(block, state);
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
        state.preparedLights[i] = prepare_shader_light(state.lights[i]);
      }
      state.lightsDirty = false;
    }
    block.put(state.preparedLights);
    const uint32_t masks[4]{static_cast<uint32_t>(state.colorChannelState[0].lightMask),
                            static_cast<uint32_t>(state.colorChannelState[1].lightMask),
                            static_cast<uint32_t>(state.colorChannelState[2].lightMask),
                            static_cast<uint32_t>(state.colorChannelState[3].lightMask)};
    block.put(masks);
  }

  put_channel_colors(block, state, channelColors);

  for (uint64_t konst = info.sampledKColors.bits; konst != 0; konst &= konst - 1) {
    block.put(state.kcolors[std::countr_zero(konst)]);
  }
  if (info.usedPostMtxs.any()) {
    block.put(state.postMtxs);
  }
  if (info.usesFog) {
    put_fog_parameters(block, state);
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
    Mat4x4<float> proj;
    std::memcpy(static_cast<void*>(&proj), bytes + projOffset, sizeof(proj));
    result.slotRanges = record_interpolation_draw(identity, proj, pnMtxMask, layout);
  }
  return result;
}

}  // namespace easel::gx
