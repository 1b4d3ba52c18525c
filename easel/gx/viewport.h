// Mapping of the game's viewport and scissor (GX frame-buffer coordinates)
// onto the render target, and the setters that keep the GX state's logical
// and render rectangles and the recorded GPU viewport and scissor in step.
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

// Store the logical viewport (marking the state changed when any component
// differs) or scissor, then re-derive and apply the render viewport and
// scissor from the logical ones.
void set_logical_viewport(const webgpu::Viewport& viewport);
void set_logical_scissor(const gfx::ClipRect& scissor);
// A viewport equal to the current render viewport does nothing; another is
// stored, marks the state changed and is recorded for the GPU.
void set_render_viewport(const webgpu::Viewport& viewport);
// Stores the render scissor and records it for the GPU.
void set_render_scissor(const gfx::ClipRect& scissor);

}  // namespace easel::gx
