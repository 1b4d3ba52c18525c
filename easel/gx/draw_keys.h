// The keys and analysis a GX draw is recorded with: its pipeline
// configuration (hashed and compared as raw bytes, so every byte is a field
// or zero), the analysis of its shader (the uniform block's size and the
// sampled texture maps), the storage ranges of its indexed arrays and the
// uniform block built for it.
//
// Stand-ins until the draw keys exist: small records with the members the
// draw recorder reads. The key builder, the shader analysis and the uniform
// builder are reached through easel::gx::Services (services.h), whose
// defaults are stand-ins for them too.
#pragma once

#include "easel/gfx/types.h"

#include <array>
#include <cstdint>

namespace easel::gx {

// Stand-in: the part of the key that shapes the shader.
struct ShaderConfig {
  uint32_t vertexSize = 0;
  uint32_t primitiveClass = 0;  // 0 triangles and quads, 1 lines, 2 line strip, 3 points
  uint32_t numTevStages = 0;
  uint32_t numTexGens = 0;
  uint32_t numChans = 0;
};

// Stand-in: the pipeline key of a GX draw.
struct PipelineConfig {
  uint32_t version = 20;
  uint32_t msaaSamples = 1;
  ShaderConfig shaderConfig;
  uint32_t depthFunc = 0;
  uint32_t cullMode = 0;
  uint32_t blendMode = 0;
  uint32_t blendFacSrc = 0;
  uint32_t blendFacDst = 0;
  uint32_t logicOp = 0;
  uint32_t dstFormat = 0;
  // Constant destination alpha, 0xFFFFFFFF when off.
  uint32_t dstAlpha = 0xFFFFFFFFu;
  uint32_t writeMasks = 0;  // bit 0 depth compare, 1 depth, 2 alpha, 3 colour
};

// Stand-in: what a shader uses.
struct ShaderInfo {
  // Texture maps the shader samples (bit n for map n).
  uint64_t sampledTextures = 0;
  // Bytes of the draw's uniform block (at most 3840).
  uint32_t uniformSize = 0;
};

// Where the draw's indexed arrays were uploaded into the storage stream:
// entry i for attribute 9 + i (position to texture coordinate 7).
struct BindGroupRanges {
  std::array<gfx::Range, 12> vaRanges{};
};

// The draw's uniform block and the blocks of its interpolated pictures
// (size 0 when absent).
struct UniformResult {
  gfx::Range range;
  std::array<gfx::Range, 3> slotRanges{};
};

}  // namespace easel::gx
