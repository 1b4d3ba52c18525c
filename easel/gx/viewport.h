// Mapping of the game's viewport and scissor (GX frame-buffer coordinates)
// onto the render target.
//
// The GX state keeps both sides: the logical viewport and scissor as the
// game set them, and the render viewport and scissor last recorded into the
// frame. Any change of the logical values, the viewport policy or the
// render-target size re-applies the mapping. Policy 2 takes logical
// coordinates as render coordinates; every other policy scales the GX frame
// buffer onto the render target.
//
// The GX scissor wraps: its coordinates are taken modulo 1024 relative to the
// scissor-box offset, so one register setting describes several candidate
// rectangles. The mapping picks the one that overlaps the viewport most.
//
// Everything runs on the game thread while it records, under
// renderer_gpu_mutex(); the render-target resize hook takes that mutex too.
#pragma once

#include "easel/gfx/types.h"
#include "easel/vi/vi.h"
#include "easel/webgpu/gpu.h"

#include <array>
#include <cstdint>

namespace easel::gx {

struct RenderViewportScissor {
  webgpu::Viewport viewport;
  gfx::ClipRect scissor;
};

// The size the game's coordinates refer to: the render target's while
// rendering offscreen, else the configured VI frame buffer's.
vi::Size logical_fb_size();

// Store the game's viewport or scissor and re-apply the mapping. A viewport
// that differs from the stored one sets stateDirty (a NaN equals only a NaN).
void set_logical_viewport(const webgpu::Viewport& viewport);
void set_logical_scissor(const gfx::ClipRect& scissor);
// The renderer's explicit render viewport and scissor, recorded unmapped;
// the viewport only when it differs from the last one (then stateDirty).
void set_render_viewport(const webgpu::Viewport& viewport);
void set_render_scissor(const gfx::ClipRect& scissor);

// The GX state's logical viewport and scissor mapped to render coordinates,
// without applying them.
RenderViewportScissor map_logical_render_state();

// One 1024-periodic alias of a scissor span: the shift (offset + 1024 k) and
// the part [start, end) of the span, relative to it, inside the frame buffer.
struct ScissorAlias {
  int64_t shift = 0;
  int32_t start = 0;
  int32_t end = 0;
};
struct ScissorAliases {
  std::array<ScissorAlias, 9> items{};
  uint32_t count = 0;
};
// The aliases of the inclusive span [lo, hi] for k from -4 to 4 that land
// inside [0, size).
ScissorAliases compute_scissor_ranges(int64_t lo, int64_t hi, int64_t offset, uint32_t size);

// One value scaled from the logical frame buffer onto the render target
// (unchanged under policy 2 or while either size is 0). Viewport edges
// within 0.01 of a whole pixel snap to it; scissor edges grow outward to
// whole pixels and are clamped into the target.
webgpu::Viewport map_logical_viewport(const webgpu::Viewport& viewport);
gfx::ClipRect map_logical_scissor(const gfx::ClipRect& scissor);
gfx::ClipRect scale_logical_scissor_rect(const gfx::ClipRect& scissor);

// Maps the logical state and records what changed (SetViewport, SetScissor);
// installs reapply_after_resize as the window's render-target-resize hook.
// Logs the mapping ("[vpmap] ...") when a height changed, at most 16 times.
void apply_logical_render_state();
// The render-target-resize hook: re-applies the mapping.
void reapply_after_resize();

namespace test_seams {
// Forgets the "[vpmap]" lines written so far.
void reset_viewport_map_log();
}  // namespace test_seams

}  // namespace easel::gx
