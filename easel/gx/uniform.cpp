#include "easel/gx/uniform.h"

#include "easel/common.h"
#include "easel/gfx/staging.h"
#include "easel/gx/gx.h"
#include "easel/log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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

// The front part (header, line parameters, projection, both matrix arrays)
// has a size the analysis fixes, so it is reserved at once and written in
// place.
class FrontPart {
 public:
  FrontPart(ByteBuffer& block, uint32_t size) : bytes_(block.append_uninitialized(size)) {}
  template <typename T>
  void put(const T& value) {
    std::memcpy(bytes_ + size_, &value, sizeof(T));
    size_ += sizeof(T);
  }
  uint32_t size() const { return static_cast<uint32_t>(size_); }

 private:
  uint8_t* bytes_;
  size_t size_ = 0;
};

template <typename T>
void append(ByteBuffer& block, const T& value) {
  block.append(&value, sizeof(T));
}

float tex_offset(uint32_t value) {
  constexpr float kOffsets[] = {0.0f, 1.0f / 16.0f, 1.0f / 8.0f, 1.0f / 4.0f, 1.0f / 2.0f, 1.0f};
  if (value >= std::size(kOffsets)) {
    Log.fatal("invalid tex offset {}", value);
  }
  return kOffsets[value];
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

void append_channel_colors(ByteBuffer& block, const GXState& state, const ShaderInfo& info) {
  for (size_t c = 0; c < 2; ++c) {
    if (!info.sampledColorChannels.test(c)) {
      continue;
    }
    for (const size_t entry : {c, c + 2}) {
      const ColorChannelConfig& channel = state.colorChannelConfig[entry];
      if (channel.lightingEnabled && channel.ambSrc == 0) {
        append(block, state.colorChannelState[entry].ambColor);
      }
      if (channel.matSrc == 0) {
        append(block, state.colorChannelState[entry].matColor);
      }
    }
  }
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
  for (size_t i = 0; i < state.fogRangeK.size(); ++i) {
    const uint32_t r = state.fogRangeK[i];
    fog.rangeK[2 * i] = static_cast<float>((r >> 12) & 0xFFFu) / 64.0f;
    fog.rangeK[2 * i + 1] = static_cast<float>(r & 0xFFFu) / 64.0f;
  }
  fog.rangeK[10] = fog.rangeK[9];
  fog.rangeK[11] = fog.rangeK[9];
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
  auto [block, range] = gfx::map_uniform(info.uniformSize);

  const uint32_t frontSize = static_cast<uint32_t>(
      sizeof(UniformHeader) + (info.lineMode != 0 ? sizeof(LineParameters) : 0) + sizeof(Mat4x4<float>) +
      sizeof(Mat3x4<float>) * (size_t{info.postexCount} + info.nrmCount));
  FrontPart front(block, frontSize);
  UniformHeader header;
  header.vtxStart = vtxStart;
  header.currentPnMtx = info.allPnMtxs ? state.currentPnMtx : 0;
  header.renderViewportSize[0] = state.renderViewport.width;
  header.renderViewportSize[1] = state.renderViewport.height;
  header.logicalViewportSize[0] = state.logicalViewport.width;
  header.logicalViewportSize[1] = state.logicalViewport.height;
  for (size_t i = 0; i < ranges.vaRanges.size(); ++i) {
    header.arrayStart[i] = ranges.vaRanges[i].offset;
  }
  front.put(header);
  if (info.lineMode != 0) {
    front.put(line_parameters(state, info.lineMode));
  }
  const uint32_t projOffset = front.size();
  const Mat4x4<float> proj = projection(state);
  front.put(proj);
  const uint32_t postexOffset = front.size();
  for (size_t k = 0; k < info.postexCount; ++k) {
    front.put(postex_matrix(state, info.postexMtxIndex[k]));
  }
  const uint32_t nrmOffset = front.size();
  for (size_t k = 0; k < info.nrmCount; ++k) {
    front.put(normal_matrix(state, info.nrmMtxIndex[k]));
  }

  const uint64_t loads = info.loadsTevRegColor.bits | info.loadsTevRegAlpha.bits;
  for (size_t reg = 0; reg < 4; ++reg) {
    if ((loads >> reg & 1) != 0) {
      append(block, state.colorRegs[reg]);
    }
  }

  if (info.usesLighting) {
    if (state.lightsDirty) {
      for (size_t i = 0; i < state.lights.size(); ++i) {
        state.preparedLights[i] = prepare_shader_light(state.lights[i]);
      }
      state.lightsDirty = false;
    }
    append(block, state.preparedLights);
    for (const ColorChannelState& channel : state.colorChannelState) {
      append(block, static_cast<uint32_t>(channel.lightMask));
    }
  }

  append_channel_colors(block, state, info);

  for (size_t n = 0; n < 4; ++n) {
    if (info.sampledKColors.test(n)) {
      append(block, state.kcolors[n]);
    }
  }
  if (info.usedPostMtxs.any()) {
    append(block, state.postMtxs);
  }
  if (info.usesFog) {
    append(block, fog_parameters(state));
  }
  if (info.usedIndMtxs.any()) {
    append(block, indirect_matrices(state));
  }
  for (size_t n = 0; n < 8; ++n) {
    if (info.sampledTexCoords.test(n)) {
      const TexCoordScale& scale = state.texCoordScales[n];
      append(block, Vec4<float>{static_cast<float>(scale.sizeS) + 1.0f, static_cast<float>(scale.sizeT) + 1.0f,
                                scale.biasS ? 1.0f : 0.0f, scale.biasT ? 1.0f : 0.0f});
    }
  }
  for (uint32_t n = 0; n < 8; ++n) {
    if (info.sampledTextures.test(n)) {
      append(block, texture_size_bias(state, n));
    }
  }
  if (info.usesZFreeze) {
    // The same depth mapping as the projection's row 2.
    const std::array<float, 4>& ref = state.zFreezeRef;
    append(block, Vec4<float>{-ref[0], -ref[1], -ref[2], 0.0f});
  }

  // The analysis sized the block from the same rules: a difference is a
  // broken invariant, not a draw to skip.
  const uint64_t written = block.size();
  if (gfx::align_uniform(static_cast<uint32_t>(written)) != info.uniformSize) {
    Log.fatal("build_uniform: wrote {} bytes into a block of {}", written, info.uniformSize);
  }
  // A reservation of an aligned size is not zeroed by the staging layer.
  block.append_zeroes(block.capacity() - written);

  state.stateDirty = false;

  UniformResult result;
  result.range = range;
  if (recordForInterpolation && detail::g_frameInterpolationFps.load(std::memory_order_relaxed) != 0) {
    InterpolatedUniformLayout layout;
    layout.data = block.data();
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

}  // namespace easel::gx
