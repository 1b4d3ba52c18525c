// GX draws as the recorder stores them, and their pipelines and encoding.
#pragma once

#include "easel/gfx/types.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <array>
#include <cstdint>
#include <limits>

namespace easel::gx {

// The pipeline key of a GX draw (the draw-key builder defines it).
struct PipelineConfig;

// One recorded GX draw, built by the command processor and stored unchanged
// in its render pass's command list.
struct DrawData {
  uint64_t pipeline = 0;  // reference from the pipeline cache
  gfx::Range vertexRange;
  gfx::Range indexRange;  // 16-bit indices
  gfx::Range uniformRange;
  // Uniform blocks of interpolated pictures 0-2; size 0 when absent.
  std::array<gfx::Range, 3> slotUniformRanges{};
  uint32_t vertexCount = 0;
  uint32_t indexCount = 0;
  uint32_t instanceCount = 1;
  // Lines, line strips and points, expanded into quads by instancing.
  bool expandedPrimitive = false;
  uint64_t textureBindGroupRef = 0;
  // Null when the draw samples no texture.
  WGPUBindGroup textureBindGroup = nullptr;
  uint32_t dstAlpha = 0xFFFFFFFFu;  // off
};

// What the encoder of one render pass remembers between GX draws.
struct DrawEncodeState {
  uint64_t lastPipeline = std::numeric_limits<uint64_t>::max();
  WGPUBindGroup lastTextureBindGroup = nullptr;
  bool indexBufferSet = false;
};

// Encodes one GX draw into the pass; slotUniforms, when given, replaces the
// draw's uniform block (an interpolated picture).
void render(const DrawData& draw, WGPURenderPassEncoder pass, DrawEncodeState& state, bool persistentPass,
            const gfx::Range* slotUniforms);

// Builds the render pipeline of a key (run by the pipeline cache's jobs).
webgpu::RenderPipeline create_pipeline(const PipelineConfig& config);

// Releases every cached shader module.
void clear_shader_module_cache();

}  // namespace easel::gx
