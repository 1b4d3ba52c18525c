#include "easel/gx/viewport.h"

#include "easel/gfx/render_pass.h"
#include "easel/gx/gx_state.h"
#include "easel/stand_in.h"

namespace easel::gx {
namespace {

void apply_logical_render_state() {
  const RenderViewportScissor mapped = map_logical_render_state();
  set_render_viewport(mapped.viewport);
  set_render_scissor(mapped.scissor);
}

}  // namespace

// Stand-in until the logical-to-render mapping exists: logical coordinates
// are taken as render coordinates.
RenderViewportScissor map_logical_render_state() {
  stand_in::record("gx::map_logical_render_state");
  return {g_gxState.logicalViewport, g_gxState.logicalScissor};
}

void set_logical_viewport(const webgpu::Viewport& viewport) {
  if (!gfx::same_viewport(viewport, g_gxState.logicalViewport)) {
    g_gxState.logicalViewport = viewport;
    g_gxState.stateDirty = true;
  }
  apply_logical_render_state();
}

void set_logical_scissor(const gfx::ClipRect& scissor) {
  g_gxState.logicalScissor = scissor;
  apply_logical_render_state();
}

void set_render_viewport(const webgpu::Viewport& viewport) {
  if (gfx::same_viewport(viewport, g_gxState.renderViewport)) {
    return;
  }
  g_gxState.renderViewport = viewport;
  g_gxState.stateDirty = true;
  gfx::set_viewport(viewport);
}

void set_render_scissor(const gfx::ClipRect& scissor) {
  g_gxState.renderScissor = scissor;
  gfx::set_scissor(scissor);
}

}  // namespace easel::gx
