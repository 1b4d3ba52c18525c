#include "easel/gx/pipeline.h"

#include "easel/stand_in.h"

#include <fmt/format.h>

namespace easel::gx {

// Stand-in until the GX draw encoder exists: records the draw and what it
// would read its uniforms from.
void render(const DrawData& draw, WGPURenderPassEncoder, DrawEncodeState&, bool persistentPass,
            const gfx::Range* slotUniforms) {
  const gfx::Range uniforms = slotUniforms != nullptr ? *slotUniforms : draw.uniformRange;
  stand_in::record("gx::render", fmt::format("pipeline {:#x} uniforms {}+{} persistent {}", draw.pipeline,
                                             uniforms.offset, uniforms.size, persistentPass));
}

// Stand-in until GX pipelines are built: no pipeline.
webgpu::RenderPipeline create_pipeline(const PipelineConfig&) {
  stand_in::record("gx::create_pipeline");
  return {};
}

// Stand-in until the shader-module cache exists: nothing is cached.
void clear_shader_module_cache() { stand_in::record("gx::clear_shader_module_cache"); }

}  // namespace easel::gx
