// Viewports, scissors and scissor-box offsets as a game can set them (any
// bits in the XF viewport and BP scissor registers) through the logical-to-
// render mapping, on render targets and frame buffers of any size. Nothing
// may be undefined behaviour; whenever the mapping scales (every policy but
// 2), the mapped scissor lies inside the render target, and what the
// re-application records is what the mapping gave.
//
// One record: viewport left, top, width, height, near, far (f32); scissor x,
// y, width, height (i32); scissor offset x, y (i32); render target width and
// height (u32, brought into 1..16384); VI frame-buffer width and height
// (u16); viewport policy (u8, modulo 4); offscreen flag (u8, bit 0); two
// spare bytes.
#include "easel/config.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/resolve.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/viewport.h"
#include "easel/vi/vi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

namespace gfx = easel::gfx;
namespace gx = easel::gx;

struct Record {
  float viewport[6];
  int32_t scissor[4];
  int32_t offset[2];
  uint32_t target[2];
  uint16_t fb[2];
  uint8_t policy;
  uint8_t offscreen;
  uint8_t spare[2];
};
static_assert(sizeof(Record) == 64);

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool inside(const gfx::ClipRect& r, uint32_t width, uint32_t height) {
  return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 && int64_t{r.x} + r.width <= width &&
         int64_t{r.y} + r.height <= height;
}

void check(const Record& r) {
  const uint32_t width = 1 + r.target[0] % 16384;
  const uint32_t height = 1 + r.target[1] % 16384;
  gfx::release_render_passes(gfx::g_renderPasses);
  gfx::RenderPass& pass = gfx::push_render_pass(gfx::RenderPass{});
  pass.size = {width, height, 1};
  gfx::g_currentRenderPass = 0;
  gfx::g_inOffscreen = (r.offscreen & 1) != 0;
  GXRenderModeObj mode{};
  mode.fbWidth = r.fb[0];
  mode.efbHeight = r.fb[1];
  easel::vi::configure(&mode);

  gx::GXState& state = gx::g_gxState;
  state.viewportPolicy = r.policy % 4;
  state.logicalViewport = {r.viewport[0], r.viewport[1], r.viewport[2],
                           r.viewport[3], r.viewport[4], r.viewport[5]};
  state.logicalScissor = {r.scissor[0], r.scissor[1], r.scissor[2], r.scissor[3]};
  state.scissorOffset = {r.offset[0], r.offset[1]};

  const gx::RenderViewportScissor mapped = gx::map_logical_render_state();
  if (state.viewportPolicy == 2) {
    require(mapped.scissor == state.logicalScissor);
  } else {
    require(inside(mapped.scissor, width, height));
  }

  gx::apply_logical_render_state();
  require(state.renderScissor == mapped.scissor);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  easel::g_config.logLevel = EASEL_LOG_ERROR;  // the mapping's info lines
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + sizeof(Record) <= size; at += sizeof(Record)) {
    Record record;
    std::memcpy(&record, data + at, sizeof(Record));
    check(record);
  }
  return 0;
}
