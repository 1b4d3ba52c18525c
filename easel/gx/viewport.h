// Mapping of the game's viewport and scissor (GX frame-buffer coordinates)
// onto the render target.
#pragma once

#include "easel/gfx/types.h"
#include "easel/webgpu/gpu.h"

namespace easel::gx {

struct RenderViewportScissor {
  webgpu::Viewport viewport;
  gfx::ClipRect scissor;
};

// The GX state's logical viewport and scissor mapped to render coordinates,
// without applying them.
RenderViewportScissor map_logical_render_state();

}  // namespace easel::gx
