// EFB clears drawn as a full-target triangle: the pipeline key, the recorded
// clear, and its pipeline and encoding.
#pragma once

#include "easel/gfx/types.h"
#include "easel/webgpu/webgpu.h"
#include "easel/webgpu/wgpu_ref.h"

#include <cstddef>
#include <cstdint>

namespace easel::gfx::clear {

// Pipeline key of an EFB clear; hashed as raw bytes, so the spare byte is an
// explicit zero.
struct PipelineConfig {
  uint32_t version = 3;
  uint32_t msaaSamples = 1;
  uint8_t clearColorWrite = 0;
  uint8_t clearAlphaWrite = 0;
  uint8_t clearDepthWrite = 0;
  uint8_t pad = 0;
};
static_assert(sizeof(PipelineConfig) == 12 && alignof(PipelineConfig) == 4);
static_assert(offsetof(PipelineConfig, msaaSamples) == 4 && offsetof(PipelineConfig, clearColorWrite) == 8 &&
              offsetof(PipelineConfig, clearAlphaWrite) == 9 && offsetof(PipelineConfig, clearDepthWrite) == 10 &&
              offsetof(PipelineConfig, pad) == 11);

// One recorded clear. The recorder fills uniformRange with the block
// {clearDepth, 0, 0, 0} when it is empty.
struct DrawData {
  uint64_t pipeline = 0;
  Range uniformRange;
  double color[4]{};
  float clearDepth = 0.0f;
  // The clear covers only scissor, not the whole target.
  bool hasScissor = false;
  ClipRect scissor;
};

webgpu::RenderPipeline create_pipeline(const PipelineConfig& config);

// Encodes one clear into a pass whose target is targetSize; boundPipeline is
// the pass's bound-pipeline word.
void render(const DrawData& clear, WGPURenderPassEncoder pass, WGPUExtent3D targetSize, uint64_t& boundPipeline);

}  // namespace easel::gfx::clear
