// GX draws as the recorder stores them, their render pipelines and their
// encoding.
//
// Pipelines are built by the pipeline cache's compile jobs, on its workers
// or on the recording thread; pipelines that differ only in fixed-function
// state share one shader module through a process-wide module cache, built
// once per shader key while other requesters of the key wait. Encoding runs
// on the thread that encodes a sealed frame and touches only its pass.
#pragma once

#include "easel/gfx/types.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace easel::gx {

// The pipeline key of a GX draw (shader_config.h).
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
// draw's uniform block (an interpolated picture). A draw whose pipeline is
// not available, or whose ranges lie outside the shared buffers, is left
// out: WebGPU would refuse it inside the pass.
void render(const DrawData& draw, WGPURenderPassEncoder pass, DrawEncodeState& state, bool persistentPass,
            const gfx::Range* slotUniforms);

// Builds the render pipeline of a key (run by the pipeline cache's jobs):
// the key's shader module from the module cache, then build_pipeline.
webgpu::RenderPipeline create_pipeline(const PipelineConfig& config);

// The fixed-function part of a GX pipeline: the descriptor's primitive,
// depth, multisample and colour-target state. Ends the program on values the
// GX does not have ("invalid depth fn {}", "unsupported cull mode {}",
// "unsupported blend mode {}", "invalid blend factor {}").
struct FixedFunctionState {
  WGPUCullMode cullMode = WGPUCullMode_None;
  WGPUCompareFunction depthCompare = WGPUCompareFunction_Always;
  bool depthWrite = false;
  WGPUBlendState blend{};
  WGPUColorWriteMask writeMask = WGPUColorWriteMask_None;
  uint32_t sampleCount = 1;
};
FixedFunctionState fixed_function_state(const PipelineConfig& config);

// The pipeline of a key with a given module and vertex buffer layouts (none
// for GX: vertices are pulled from storage buffers).
webgpu::RenderPipeline build_pipeline(const PipelineConfig& config, std::span<const WGPUVertexBufferLayout> buffers,
                                      const webgpu::ShaderModule& module, std::string_view label);

// Releases every cached shader module.
void clear_shader_module_cache();

// Test seams: modules generated since start-up, and modules in the cache now.
uint64_t shader_module_builds_for_testing();
size_t cached_shader_module_count_for_testing();

}  // namespace easel::gx
