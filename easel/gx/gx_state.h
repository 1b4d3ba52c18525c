// The emulated GX registers: one record, g_gxState, that the GX command
// processor writes and every per-draw reader (pipeline key, viewport
// mapping, texture bind groups, uniform block, texture caches) reads.
//
// The record holds decoded values, not raw register words (except members
// called raw). Enumerated members hold the console SDK's numbers, so that a
// member can be copied into the shader key without translation.
//
// Only the game thread touches the record, while it holds the renderer GPU
// mutex (easel::renderer_gpu_mutex()); no member is atomic.
//
// The writer's contract. The readers rely on these four rules; the command
// processor's register decoders keep them:
//
//  1. A write that changes any member listed in kPipelineKeyInputs (gen-mode
//     counts and cull mode, z-freeze, TEV stages, swap tables, indirect
//     stages, channel controls, texture-coordinate generators, vertex
//     descriptors and formats, each array's stride and byte order, blend,
//     logic operation, depth, write masks, pixel format, destination alpha,
//     alpha compare, Z texture, fog type and fog range, dual texture
//     transform, the validity of the z-freeze plane) stores a fresh
//     stateEpoch from next_gx_state_epoch(). The pipeline-key builder's caller
//     reuses its last key while stateEpoch, the sample count, the primitive
//     and the vertex format are unchanged, so a change without a new epoch
//     draws with a stale pipeline.
//  2. A write that changes a member read by the uniform block (matrices,
//     colours, lights, fog parameters, texture-coordinate scales, viewport,
//     texture state) sets stateDirty; the uniform builder and the draw
//     recorder clear it once a draw was recorded with the new state.
//  3. A load of light memory sets lightsDirty; the uniform builder rebuilds
//     preparedLights from lights and clears it.
//  4. bpRegs decides whether a BP write changes anything: the command word,
//     after the pending write mask (entry 0xFE, 24 bits) is applied, is
//     compared with the stored word and ignored when equal; the mask returns
//     to 0xFFFFFF after one use. Entry 0 starts at 0xFF000000 so that the
//     first gen-mode write is never taken for a repeat. xfRegs with
//     xfRegsValid does the same for XF register writes; a gen-mode write
//     clears the validity of XF 0x1009 (numChans) and 0x103F (numTexGens),
//     and a CP matrix-index write that of 0x1018 and 0x1019, because those
//     registers feed the same members.
#pragma once

#include "easel/gfx/texture_ref.h"
#include "easel/gfx/types.h"
#include "easel/gx/gx_api.h"
#include "easel/math.h"
#include "easel/webgpu/gpu.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace easel::gx {

// Sub-records shared with the shader key. Their byte layout is hashed and
// stored in the pipeline cache, so every byte is a field or explicit zero
// padding, and the offsets below are fixed.

// One TEV combiner operation.
struct TevOp {
  uint32_t op = 0;      // 0 add, 1 subtract; 8 + ... for compare stages
  uint32_t bias = 0;    // 0 zero, 1 +0.5, 2 -0.5
  uint32_t scale = 0;   // 0 x1, 1 x2, 2 x4, 3 x0.5
  uint32_t outReg = 0;  // 0 previous, 1-3 registers 0-2
  bool clamp = true;
  uint8_t pad[3]{};
};
static_assert(sizeof(TevOp) == 20);

// Four inputs a, b, c, d of one TEV combiner (GXTevColorArg or
// GXTevAlphaArg values).
struct TevPass {
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t d;
};
static_assert(sizeof(TevPass) == 16);

struct TevStage {
  TevPass colorPass{15, 15, 15, 15};  // zero
  TevPass alphaPass{7, 7, 7, 7};      // zero
  TevOp colorOp;
  TevOp alphaOp;
  uint32_t kcSel = 0;
  uint32_t kaSel = 0;
  uint32_t texCoordId = 255;  // none
  uint32_t texMapId = 255;    // none
  uint32_t channelId = 255;   // none
  uint32_t tevSwapRas = 0;
  uint32_t tevSwapTex = 0;
  uint32_t indTexStage = 0;
  uint32_t indTexFormat = 0;
  uint32_t indTexBiasSel = 0;
  uint32_t indTexAlphaSel = 0;
  uint32_t indTexMtxId = 0;
  uint32_t indTexWrapS = 0;
  uint32_t indTexWrapT = 0;
  bool indTexUseOrigLOD = false;
  bool indTexAddPrev = false;
  uint8_t pad[2]{};
};
static_assert(sizeof(TevStage) == 132);
static_assert(offsetof(TevStage, colorOp) == 32 && offsetof(TevStage, alphaOp) == 52);
static_assert(offsetof(TevStage, kcSel) == 72 && offsetof(TevStage, indTexUseOrigLOD) == 128);

struct ColorChannelConfig {
  uint32_t matSrc = 0;  // 0 register, 1 vertex
  uint32_t ambSrc = 0;
  uint32_t diffFn = 0;
  uint32_t attnFn = 2;  // 0 specular, 1 spot, 2 none
  bool lightingEnabled = false;
  uint8_t pad[3]{};
};
static_assert(sizeof(ColorChannelConfig) == 20);

struct TexGenConfig {
  uint32_t type = 1;        // 2x4 matrix
  uint32_t source = 21;     // no source; the state's generators start at 4 + n
  uint32_t matrix = 60;     // identity; texture matrix n is 30 + 3n
  uint32_t postMatrix = 125;  // identity; post matrix n is 64 + 3n
  bool normalize = false;
  bool ab11 = false;  // the source is read as (s, t, 1, 1)
  uint8_t pad[2]{};
};
static_assert(sizeof(TexGenConfig) == 20);

struct IndStageConfig {
  uint32_t texCoordId = 0;
  uint32_t texMapId = 0;
  uint32_t scaleS = 0;
  uint32_t scaleT = 0;
};
static_assert(sizeof(IndStageConfig) == 16);

struct AlphaCompareConfig {
  uint32_t comp0 = 7;  // always
  uint32_t ref0 = 0;
  uint32_t op = 0;
  uint32_t comp1 = 7;  // always
  uint32_t ref1 = 0;
};
static_assert(sizeof(AlphaCompareConfig) == 20);

// Records used only by the state.

struct ColorChannelState {
  Vec4<float> matColor;
  Vec4<float> ambColor;
  uint64_t lightMask = 0;  // 8-bit set
};

// A light as loaded through XF memory. The vec3 members use four floats;
// the fourth is ignored (and copied as it is into the prepared light).
struct Light {
  Vec4<float> position;
  Vec4<float> direction;
  Vec4<float> color;
  Vec4<float> cosAtten;   // a0, a1, a2
  Vec4<float> distAtten;  // k0, k1, k2
};
static_assert(sizeof(Light) == 80);

struct TexCoordScale {
  uint16_t sizeS = 0;
  uint16_t sizeT = 0;
  bool biasS = false;
  bool biasT = false;
  bool cylWrapS = false;
  bool cylWrapT = false;
  bool lineOffset = false;
  bool pointOffset = false;
};

struct VertexAttrFormat {
  GXCompCnt compCount = GX_POS_XY;
  GXCompType compType = GX_U8;
  uint8_t frac = 0;
};

struct IndTexMtx {
  // Two 11-bit signed entries per register, over 1024, in register order.
  std::array<float, 6> m{};
  // The 6-bit scale assembled from the three registers, minus 17.
  int8_t scaleExp = 0;
  uint8_t scaleRaw = 0;
};

struct ArrayState {
  // Host address of the array.
  const void* data = nullptr;
  uint32_t size = 0;
  uint8_t stride = 0;
  // false for the game's big-endian arrays.
  bool littleEndian = true;
  // Where the array was uploaded into the storage stream this batch; empty
  // until then. Cleared at every batch end, when the stream is flushed.
  gfx::Range cachedRange;
};

struct PnMtx {
  Mat3x4<float> pos;
  // The first three columns of three rows.
  Mat3x4<float> nrm;
};

struct DisplayCopySize {
  uint32_t width = 0;
  uint32_t height = 0;
};

inline constexpr size_t kAttrCount = 26;

struct GXState {
  GXState();

  // An EFB texture copy's identity: destination, size and format.
  struct CopyTextureKey {
    const void* address = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    GXTexFmt format = GX_TF_I4;

    bool operator==(const CopyTextureKey&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const CopyTextureKey& key) {
      return H::combine(std::move(h), key.address, key.width, key.height, static_cast<uint32_t>(key.format));
    }
  };

  // One EFB texture copy.
  struct CopyTextureRef {
    std::shared_ptr<gfx::TextureRef> texture;
    uint32_t generation = 0;    // +1 per copy into it (wraps)
    uint32_t writtenFrame = 0;  // gfx::current_frame() of the last copy
    uint32_t sampledFrame = 0;  // frame a draw last resolved to it
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t byteSize = 0;  // bytes the copy occupies in guest memory
    GXTexFmt format = GX_TF_I4;
    uint8_t sampled = 0;
  };

  std::array<PnMtx, 10> pnMtx{};
  uint32_t currentPnMtx = 0;
  Mat4x4<float> proj;
  uint32_t projType = 0;  // 0 perspective, 1 orthographic
  uint32_t fogType = 0;
  float fogA = 0.0f;
  float fogB = 0.5f;
  float fogC = 0.0f;
  float fogARaw = 0.0f;
  Vec4<float> fogColor;
  uint32_t fogParam0 = 0;  // raw
  uint32_t fogParam1 = 0;  // raw
  uint32_t fogParam2 = 0;  // raw
  uint32_t fogBMantissa = 1;
  uint32_t fogBShift = 1;
  uint32_t cullMode = 2;  // 0 none, 1 front, 2 back, 3 all
  uint16_t lineSizeReg = 0;  // raw
  uint32_t lineTexOffset = 0;
  uint32_t pointTexOffset = 0;
  bool lineHalfAspect = false;
  uint32_t blendMode = 0;  // 0 none, 1 blend, 2 logic, 3 subtract
  uint32_t blendFacSrc = 4;
  uint32_t blendFacDst = 5;
  uint32_t logicOp = 3;
  uint32_t depthFunc = 3;  // GXCompare
  Vec4<float> clearColor{0.0f, 0.0f, 0.0f, 1.0f};
  uint32_t clearDepth = 0xFFFFFF;
  uint32_t pixelFormat = 0;
  uint32_t zFormat = 0;
  bool zCompLoc = false;
  uint32_t zTexOp = 0;
  uint8_t zTexType = 0;
  uint32_t zTexBias = 0;
  uint32_t dstAlpha = 0;  // 0xFFFFFFFF when constant alpha is off
  AlphaCompareConfig alphaCompare;
  std::array<Vec4<float>, 4> colorRegs{};
  std::array<Vec4<float>, 4> kcolors{};
  std::array<ColorChannelConfig, 4> colorChannelConfig{};  // COLOR0, COLOR1, ALPHA0, ALPHA1
  std::array<ColorChannelState, 4> colorChannelState{};
  std::array<Light, 8> lights{};
  std::array<Light, 8> preparedLights{};
  bool lightsDirty = true;
  std::array<TevStage, 16> tevStages{};
  std::array<gfx::TextureBind, 8> textures;
  std::array<GXTexObj, 8> loadedTexObjs;
  std::array<GXTlutObj, 20> tluts{};
  uint32_t viewportPolicy = 0;
  webgpu::Viewport logicalViewport{0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f};
  webgpu::Viewport renderViewport{0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f};
  gfx::ClipRect logicalScissor{0, 0, 640, 480};
  gfx::ClipRect renderScissor{0, 0, 640, 480};
  // Raw XF viewport: scale x, y, z, offset x, y, z.
  std::array<float, 6> xfViewport{320.0f, -240.0f, 16777215.0f, 660.0f, 580.0f, 16777215.0f};
  std::array<float, 6> xfProjection{};
  std::array<Mat3x4<float>, 10> texMtxs{};
  std::array<Mat3x4<float>, 20> postMtxs{};
  std::array<TexGenConfig, 8> tcgs;
  std::array<TexCoordScale, 8> texCoordScales{};
  uint16_t lastVtxSize = 0;
  uint32_t lastVtxFmt = 8;  // none
  std::array<GXAttrType, kAttrCount> vtxDesc{};
  std::array<GXAttrType, kAttrCount> sourceVtxDesc{};
  std::array<std::array<VertexAttrFormat, kAttrCount>, 8> vtxFmts{};
  // Source channel of red, green, blue, alpha for each of four tables.
  std::array<std::array<uint32_t, 4>, 4> tevSwapTable{{{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}}};
  std::array<IndStageConfig, 4> indStages{};
  std::array<IndTexMtx, 3> indMtxs{};
  uint8_t indMask = 0;
  std::array<uint16_t, 4> bbox{1023, 0, 1023, 0};  // left, right, top, bottom
  std::array<ArrayState, kAttrCount> arrays{};
  std::array<uint32_t, 4> texCopySrc{};   // left, top, width, height
  std::array<uint32_t, 4> dispCopySrc{};  // left, top, width, height
  bool texCopySrcRender = false;
  uint32_t texCopyFormat = 0;
  uint16_t texCopyDstWidth = 0;
  uint16_t texCopyDstHeight = 0;
  bool texCopyMipmap = false;
  uint16_t dispCopyDstWidth = 640;
  uint16_t dispCopyDstHeight = 480;
  float dispCopyYScale = 1.0f;
  uint32_t dispCopyGamma = 0;
  // The copy-destination stride register as decoded: 16 x stride + 15.
  uint16_t copyDstStride = 0;
  bool copyFilterAA = false;
  bool copyFilterVF = false;
  std::array<std::array<uint8_t, 2>, 12> copySamplePattern{};
  std::array<uint8_t, 7> copyVFilter{};
  uint32_t copyClamp = 0;
  uint32_t copyFrame2Field = 0;
  uint32_t peFieldMask = 0;  // raw; kept, read by nothing
  uint32_t peFieldMode = 0;  // raw; kept, read by nothing
  uint32_t bpReg58 = 0;      // raw; kept, read by nothing
  uint32_t fogRange = 0;     // bit 10 enable, bits 0-9 centre
  std::array<uint32_t, 5> fogRangeK{};
  uint32_t xfReg1000 = 0;  // raw; kept, read by nothing
  uint32_t dualTexTran = 0;
  float zScale = 1.0f;   // kept, read by nothing
  float zOffset = 0.0f;  // kept, read by nothing
  std::array<int32_t, 2> scissorOffset{};
  absl::flat_hash_map<const void*, CopyTextureRef> copyTexturesByAddress;
  absl::flat_hash_map<CopyTextureKey, CopyTextureRef> copyTextures;
  std::shared_ptr<gfx::TextureRef> displayCopyTexture;
  webgpu::BindGroup displayCopyBindGroup;
  DisplayCopySize displayCopySize;
  bool depthCompare = true;
  bool zFreeze = false;
  // Slope in x, slope in y, offset, and validity (1.0 once captured).
  std::array<float, 4> zFreezeRef{};
  bool depthUpdate = true;
  bool colorUpdate = true;
  bool alphaUpdate = true;
  uint8_t numChans = 0;
  uint8_t numIndStages = 0;
  uint8_t numTevStages = 0;
  uint8_t numTexGens = 0;
  bool stateDirty = true;
  // The process's record starts with the first epoch (1).
  uint32_t stateEpoch = 0;
  // Last command word of each BP register: number in bits 24-31, value 0-23.
  std::array<uint32_t, 256> bpRegs{};
  // Last value of each XF register 0x1000-0x105F, valid where xfRegsValid says.
  std::array<uint32_t, 96> xfRegs{};
  std::array<uint64_t, 2> xfRegsValid{};
};

extern GXState g_gxState;

// The next pipeline-state version: increments a process-wide counter and
// returns it. The only source of stateEpoch values.
uint32_t next_gx_state_epoch();

// Advanced by every invalidate-vertex-cache command; the draw recorder's
// array uploads compare against it.
extern uint32_t g_arrayUploadEpoch;

// Element id (0-7) of the state's textures.
gfx::TextureBind* get_texture(GXTexMapID id);

// A texture object as the state holds it before anything was loaded: image0
// and format 0xFFFFFFFF, the rest 0.
GXTexObj unloaded_tex_obj();

// Returns the texture members to their start-up values: the texture maps
// lose their textures, the loaded objects and TLUT slots their contents, and
// the copy textures and the display copy are dropped.
void reset_texture_state();

// A member the pipeline key reads (rule 1 of the writer's contract): its
// name and the bytes that hold it in a state record (one span per array
// element where only a field of each element counts). Stated once here so
// that the key builder's tests can give each one another valid value and see
// the key follow, and the command processor's tests can see each one bump
// stateEpoch.
struct PipelineKeyInput {
  std::string_view name;
  std::vector<std::span<std::byte>> (*bytes)(GXState& state);
};
extern const std::array<PipelineKeyInput, 35> kPipelineKeyInputs;

// Components of one attribute for a GXCompCnt, and bytes per component for a
// GXCompType; both end the program on a pair the GX does not have.
uint32_t comp_cnt_count(GXAttr attr, GXCompCnt cnt);
uint32_t comp_type_size(GXAttr attr, GXCompType type);

// A 24-bit clear depth as the render target's reversed depth, kept above 0.
inline float clear_depth_value(uint32_t depth) {
  return 1.0f - std::min(static_cast<float>(depth) * 0x1p-24f, 0.99999994f);
}

}  // namespace easel::gx
