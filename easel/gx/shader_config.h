// The draw keys: ShaderConfig, everything that changes a GX draw's generated
// shader, and PipelineConfig, that key plus the fixed-function state of the
// render pipeline. Both are hashed (XXH3-64) and compared as raw bytes and
// stored byte for byte in the persistent pipeline cache, so their layout is
// a storage format: every field sits at a fixed offset, every byte that is
// not a field is an explicit zero, multi-byte values are little-endian. The
// static_asserts below pin that layout; change it only together with the
// pipeline version.
#pragma once

#include "easel/gx/gx_api.h"
#include "easel/gx/gx_state.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace easel::gx {

// One vertex attribute of the draw's vertex stream, as the shader fetches it.
struct AttrConfig {
  uint8_t attrType = 0;      // GXAttrType: 0 none, 1 direct, 2 8-bit index, 3 16-bit index
  uint8_t compCount = 0xFF;  // number of components
  uint8_t compType = 0xFF;   // GXCompType
  uint8_t offset = 0;        // byte offset inside the vertex
  uint8_t stride = 0;        // array stride (indexed attributes only)
  uint8_t frac = 0;          // fraction bits
  uint8_t littleEndian = 1;  // array byte order (indexed attributes only): 1 little, 0 big
  uint8_t indexCount = 0;    // 1, or 3 for a normal with three separate indices
  bool operator==(const AttrConfig&) const = default;
};

// shaderFlags bits.
inline constexpr uint8_t kPrimitiveClassMask = 0x03;  // 0 triangles/quads, 1 lines, 2 line strip, 3 points
inline constexpr uint8_t kDualTexTranFlag = 0x04;
inline constexpr uint8_t kFogRangeFlag = 0x08;
inline constexpr uint8_t kZFreezeFlag = 0x10;
// The pixel leaves with alpha one: constant destination alpha is drawn as the
// blend constant times the pixel's alpha, so the constant alone is written.
// Set only when the colour blend does not read the pixel's alpha.
inline constexpr uint8_t kOpaqueOutputAlphaFlag = 0x20;

struct ShaderConfig {
  uint8_t fogType = 0;
  uint8_t vtxSize = 0;      // bytes per vertex of the draw's stream
  uint8_t shaderFlags = 0;  // see the flag constants above
  uint8_t numTexGens = 0;
  // Z texture: bits 0-23 bias, 24-25 type, 26-27 op; 0 when not applied.
  uint32_t zTex = 0;
  std::array<AttrConfig, kAttrCount> attrs{};  // by GXAttr
  std::array<std::array<uint32_t, 4>, 4> tevSwapTable{{{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}}};
  std::array<TevStage, 16> tevStages{};
  uint32_t numTevStages = 0;
  std::array<ColorChannelConfig, 4> colorChannels{};  // COLOR0, COLOR1, ALPHA0, ALPHA1
  std::array<TexGenConfig, 8> tcgs{};
  AlphaCompareConfig alphaCompare{};
  std::array<IndStageConfig, 4> indStages{};
  uint32_t numIndStages = 0;
};

// The pipeline key's version: stored keys of another version are not reused.
inline constexpr uint32_t kPipelineConfigVersion = 21;

struct PipelineConfig {
  uint32_t version = kPipelineConfigVersion;
  uint32_t msaaSamples = 1;
  ShaderConfig shaderConfig{};
  uint32_t depthFunc = 0;  // GXCompare
  uint32_t cullMode = 0;   // 0 none, 1 front, 2 back, 3 all
  uint32_t blendMode = 0;  // 0 none, 1 blend, 2 logic, 3 subtract
  uint32_t blendFacSrc = 0;
  uint32_t blendFacDst = 0;
  uint32_t logicOp = 0;
  uint32_t dstFormat = 0;  // EFB pixel format
  uint32_t dstAlpha = 0;   // constant destination alpha 0-255, 0xFFFFFFFF when off
  uint8_t depthCompare = 0;
  uint8_t depthUpdate = 0;
  uint8_t alphaUpdate = 0;
  uint8_t colorUpdate = 0;
};

// Fills config, default-constructed by the caller, from g_gxState for one
// draw of primitive in vertex format vtxFmt (0-7). Reads only the members
// named in kPipelineKeyInputs (and the sample count), so that a state change
// without a new stateEpoch cannot leave a stale key behind. Register values
// the GX does not define (fog type 8, konst selections 8-11 and 8-15,
// indirect scales past 8, post matrices past the twenty, diffuse function
// 3) are keyed as the nearest value that draws, logged once
// (unsupported_values.h). Ends the program on a vertex descriptor,
// component count or component type the GX does not have.
void populate_pipeline_config(PipelineConfig& config, GXPrimitive primitive, GXVtxFmt vtxFmt);
// All the key takes of the primitive: 0 for quads, triangles, strips and
// fans (every one drawn as a triangle list), 1 lines, 2 line strip, 3 points.
uint8_t primitive_class(GXPrimitive primitive);

// Whether a key's pixel must leave with alpha one (kOpaqueOutputAlphaFlag),
// from its fixed-function fields.
bool opaque_output_alpha(const PipelineConfig& config);

// Whether a key read back from storage is one that populate_pipeline_config
// can produce and that the shader generator and the pipeline builder can
// express: the current version, a sample count WebGPU creates (1 or 4), and
// every field within the values its register field and table allow, spare
// bytes zero. A key that fails would end the program when its pipeline is
// built, so stored keys are checked before they are used.
bool valid_pipeline_config(const PipelineConfig& config);

// The layout as stored.
static_assert(sizeof(AttrConfig) == 8 && alignof(AttrConfig) == 1);
static_assert(offsetof(AttrConfig, compCount) == 1 && offsetof(AttrConfig, compType) == 2 &&
              offsetof(AttrConfig, offset) == 3 && offsetof(AttrConfig, stride) == 4 &&
              offsetof(AttrConfig, frac) == 5 && offsetof(AttrConfig, littleEndian) == 6 &&
              offsetof(AttrConfig, indexCount) == 7);

static_assert(sizeof(TevOp) == 20 && offsetof(TevOp, bias) == 4 && offsetof(TevOp, scale) == 8 &&
              offsetof(TevOp, outReg) == 12 && offsetof(TevOp, clamp) == 16 && offsetof(TevOp, pad) == 17);
static_assert(sizeof(TevStage) == 132);
static_assert(offsetof(TevStage, colorPass) == 0 && offsetof(TevStage, alphaPass) == 16 &&
              offsetof(TevStage, colorOp) == 32 && offsetof(TevStage, alphaOp) == 52 &&
              offsetof(TevStage, kcSel) == 72 && offsetof(TevStage, kaSel) == 76 &&
              offsetof(TevStage, texCoordId) == 80 && offsetof(TevStage, texMapId) == 84 &&
              offsetof(TevStage, channelId) == 88 && offsetof(TevStage, tevSwapRas) == 92 &&
              offsetof(TevStage, tevSwapTex) == 96 && offsetof(TevStage, indTexStage) == 100 &&
              offsetof(TevStage, indTexFormat) == 104 && offsetof(TevStage, indTexBiasSel) == 108 &&
              offsetof(TevStage, indTexAlphaSel) == 112 && offsetof(TevStage, indTexMtxId) == 116 &&
              offsetof(TevStage, indTexWrapS) == 120 && offsetof(TevStage, indTexWrapT) == 124 &&
              offsetof(TevStage, indTexUseOrigLOD) == 128 && offsetof(TevStage, indTexAddPrev) == 129 &&
              offsetof(TevStage, pad) == 130);
static_assert(sizeof(ColorChannelConfig) == 20 && offsetof(ColorChannelConfig, ambSrc) == 4 &&
              offsetof(ColorChannelConfig, diffFn) == 8 && offsetof(ColorChannelConfig, attnFn) == 12 &&
              offsetof(ColorChannelConfig, lightingEnabled) == 16 && offsetof(ColorChannelConfig, pad) == 17);
static_assert(sizeof(TexGenConfig) == 20 && offsetof(TexGenConfig, source) == 4 &&
              offsetof(TexGenConfig, matrix) == 8 && offsetof(TexGenConfig, postMatrix) == 12 &&
              offsetof(TexGenConfig, normalize) == 16 && offsetof(TexGenConfig, ab11) == 17 &&
              offsetof(TexGenConfig, pad) == 18);
static_assert(sizeof(AlphaCompareConfig) == 20 && offsetof(AlphaCompareConfig, ref0) == 4 &&
              offsetof(AlphaCompareConfig, op) == 8 && offsetof(AlphaCompareConfig, comp1) == 12 &&
              offsetof(AlphaCompareConfig, ref1) == 16);
static_assert(sizeof(IndStageConfig) == 16 && offsetof(IndStageConfig, texMapId) == 4 &&
              offsetof(IndStageConfig, scaleS) == 8 && offsetof(IndStageConfig, scaleT) == 12);

static_assert(sizeof(ShaderConfig) == 2724 && alignof(ShaderConfig) == 4);
static_assert(offsetof(ShaderConfig, fogType) == 0 && offsetof(ShaderConfig, vtxSize) == 1 &&
              offsetof(ShaderConfig, shaderFlags) == 2 && offsetof(ShaderConfig, numTexGens) == 3 &&
              offsetof(ShaderConfig, zTex) == 4 && offsetof(ShaderConfig, attrs) == 8 &&
              offsetof(ShaderConfig, tevSwapTable) == 216 && offsetof(ShaderConfig, tevStages) == 280 &&
              offsetof(ShaderConfig, numTevStages) == 2392 && offsetof(ShaderConfig, colorChannels) == 2396 &&
              offsetof(ShaderConfig, tcgs) == 2476 && offsetof(ShaderConfig, alphaCompare) == 2636 &&
              offsetof(ShaderConfig, indStages) == 2656 && offsetof(ShaderConfig, numIndStages) == 2720);

static_assert(sizeof(PipelineConfig) == 2768 && alignof(PipelineConfig) == 4);
static_assert(offsetof(PipelineConfig, version) == 0 && offsetof(PipelineConfig, msaaSamples) == 4 &&
              offsetof(PipelineConfig, shaderConfig) == 8 && offsetof(PipelineConfig, depthFunc) == 2732 &&
              offsetof(PipelineConfig, cullMode) == 2736 && offsetof(PipelineConfig, blendMode) == 2740 &&
              offsetof(PipelineConfig, blendFacSrc) == 2744 && offsetof(PipelineConfig, blendFacDst) == 2748 &&
              offsetof(PipelineConfig, logicOp) == 2752 && offsetof(PipelineConfig, dstFormat) == 2756 &&
              offsetof(PipelineConfig, dstAlpha) == 2760 && offsetof(PipelineConfig, depthCompare) == 2764 &&
              offsetof(PipelineConfig, depthUpdate) == 2765 && offsetof(PipelineConfig, alphaUpdate) == 2766 &&
              offsetof(PipelineConfig, colorUpdate) == 2767);

// No padding anywhere: every byte of a key is a field or an explicit zero,
// so default construction and copies leave no indeterminate byte to hash.
static_assert(std::is_trivially_copyable_v<PipelineConfig>);
static_assert(std::has_unique_object_representations_v<ShaderConfig>);
static_assert(std::has_unique_object_representations_v<PipelineConfig>);

}  // namespace easel::gx
