#include "easel/gx/viewport.h"

#include "easel/gx/gx_state.h"
#include "easel/stand_in.h"

namespace easel::gx {

// Stand-in until the logical-to-render mapping exists: logical coordinates
// are taken as render coordinates.
RenderViewportScissor map_logical_render_state() {
  stand_in::record("gx::map_logical_render_state");
  return {g_gxState.logicalViewport, g_gxState.logicalScissor};
}

}  // namespace easel::gx
