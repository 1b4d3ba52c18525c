#include "easel/gfx/clear.h"

#include "easel/stand_in.h"

#include <fmt/format.h>

namespace easel::gfx::clear {

// Stand-in until the EFB clear pipeline exists: no pipeline.
webgpu::RenderPipeline create_pipeline(const PipelineConfig& config) {
  stand_in::record("clear::create_pipeline", fmt::format("color {} alpha {} depth {}", config.clearColorWrite,
                                                         config.clearAlphaWrite, config.clearDepthWrite));
  return {};
}

// Stand-in until the EFB clear encoder exists: records the clear.
void render(const DrawData& clear, WGPURenderPassEncoder, WGPUExtent3D targetSize, uint64_t&) {
  stand_in::record("clear::render", fmt::format("pipeline {:#x} target {}x{} uniforms {}+{}", clear.pipeline,
                                                targetSize.width, targetSize.height, clear.uniformRange.offset,
                                                clear.uniformRange.size));
}

}  // namespace easel::gfx::clear
