/*
 * Maps the logical viewport and scissor held in g_gxState to render-target coordinates and records
 * the result in the current pass. The logical setters store their value and call
 * apply_logical_render_state, which gets both rectangles from map_logical_render_state: it picks
 * one scissor alias, moves the viewport by that alias's shift and scales both. The render setters
 * skip the mapping and write the same render fields, so an explicit value lasts until the next
 * apply. g_gxState.renderViewport is also what a new viewport is compared with to decide whether
 * to record it.
 */
#include "easel/gx/viewport.h"

#include "easel/frame_worker.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/resolve.h"
#include "easel/gx/gx_state.h"
#include "easel/log.h"
#include "easel/window/window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

constexpr uint32_t kMaxMapLogLines = 16;
constexpr int64_t kScissorPeriod = 1024;
// Where a scissor that shows nothing is put before scaling.
constexpr gfx::ClipRect kEmptyScissor{1000, 1000, 1, 1};
// A power of two converts to float exactly; the largest int32 would round up to 2^31, which no
// longer fits when cast back.
constexpr uint32_t kMaxTargetDimension = 1u << 30;

struct MapLog {
  float mappedHeight = 0.0f;
  float targetHeight = 0.0f;
  float logicalHeight = 0.0f;
  uint32_t lines = 0;
} g_mapLog;

// A NaN stands for "whatever the game wrote": two NaNs are the same value,
// but a NaN and a number differ, so a NaN that is written over is replaced.
bool same_value(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_viewport(const webgpu::Viewport& a, const webgpu::Viewport& b) {
  return same_value(a.left, b.left) && same_value(a.top, b.top) && same_value(a.width, b.width) &&
         same_value(a.height, b.height) && same_value(a.znear, b.znear) && same_value(a.zfar, b.zfar);
}

// value replaced by its nearest integer when within 0.01 of it.
float snap(float value) {
  const float nearest = std::nearbyint(value);
  // 639.995 becomes 640 while 639.98 is kept. A NaN fails the comparison and is returned as it is.
  return std::fabs(value - nearest) <= 0.01f ? nearest : value;
}

// The length of [a0, a1] inside [b0, b1]; 0 when they do not meet or an edge
// is not a number.
double overlap(double a0, double a1, double b0, double b1) {
  const double length = std::min(a1, b1) - std::max(a0, b0);
  return length > 0.0 ? length : 0.0;
}

// One scaled scissor axis: origin floor-ed and clamped into [0, target],
// far edge ceil-ed and limited to the target.
void scale_axis(int32_t origin, int32_t size, uint32_t fb, uint32_t target, int32_t& outOrigin,
                int32_t& outSize) {
  if (fb == 0 || target == 0) {
    outOrigin = origin;
    outSize = size;
    return;
  }
  // No target is this large; the bound keeps every edge an int32.
  const float t = static_cast<float>(std::min(target, kMaxTargetDimension));
  const float f = static_cast<float>(fb);
  const float o = static_cast<float>(origin);
  const float e = static_cast<float>(int64_t{origin} + size);
  // With fb 640 and target 1000, origin 10 and size 100 give edges 15.625 and 171.875, so x0 is
  // 15, x1 is 172 and the size 157.
  const float x0 = std::clamp(std::floor(t * o / f), 0.0f, t);
  const float x1 = std::ceil(t * e / f);
  outOrigin = static_cast<int32_t>(x0);
  // x1 falls below x0 when, for instance, the span ends left of 0. An origin past the target was
  // clamped to t, so its size comes out as 0 as well.
  outSize = x1 < x0 ? 0 : static_cast<int32_t>(std::min(x1, t) - x0);
}

}  // namespace

vi::Size logical_fb_size() {
  if (gfx::is_offscreen()) {
    const gfx::Size target = gfx::get_render_target_size();
    return {target.width, target.height};
  }
  return vi::configured_fb_size();
}

void set_logical_viewport(const webgpu::Viewport& viewport) {
  // Compared before the store. apply_logical_render_state sets stateDirty only for a changed
  // mapped viewport, which a logical change need not cause.
  if (!same_viewport(viewport, g_gxState.logicalViewport)) {
    g_gxState.stateDirty = true;
  }
  g_gxState.logicalViewport = viewport;
  apply_logical_render_state();
}

// Sets no stateDirty itself, but a new scissor can select another alias and so move the render
// viewport, which does.
void set_logical_scissor(const gfx::ClipRect& scissor) {
  g_gxState.logicalScissor = scissor;
  apply_logical_render_state();
}

void set_render_viewport(const webgpu::Viewport& viewport) {
  if (same_viewport(viewport, g_gxState.renderViewport)) {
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

// With lo 0, hi 1023, offset 500 and size 640 there are two aliases, in order of k: shift -524
// with [524, 640) and shift 500 with [0, 524). A size of 0 gives none.
ScissorAliases compute_scissor_ranges(int64_t lo, int64_t hi, int64_t offset, uint32_t size) {
  ScissorAliases aliases;
  const int64_t limit = std::min<int64_t>(size, std::numeric_limits<int32_t>::max());
  for (int64_t k = -4; k <= 4; ++k) {
    const int64_t shift = offset + kScissorPeriod * k;
    const int64_t start = std::clamp<int64_t>(lo - shift, 0, limit);
    const int64_t end = std::clamp<int64_t>(hi - shift + 1, 0, limit);
    if (start < end) {
      aliases.items[aliases.count++] = {shift, static_cast<int32_t>(start), static_cast<int32_t>(end)};
    }
  }
  return aliases;
}

RenderViewportScissor map_logical_render_state() {
  const GXState& state = g_gxState;
  if (state.viewportPolicy == 2) {
    return {state.logicalViewport, state.logicalScissor};
  }
  const gfx::ClipRect& logical = state.logicalScissor;
  gfx::ClipRect scissor = kEmptyScissor;
  int64_t shiftX = 0;
  int64_t shiftY = 0;
  // A scissor without area, or one with no alias in the frame buffer, keeps kEmptyScissor and zero
  // shifts.
  if (logical.width >= 1 && logical.height >= 1) {
    const vi::Size fb = logical_fb_size();
    const ScissorAliases xs = compute_scissor_ranges(logical.x, int64_t{logical.x} + logical.width - 1,
                                                     state.scissorOffset[0], fb.first);
    const ScissorAliases ys = compute_scissor_ranges(logical.y, int64_t{logical.y} + logical.height - 1,
                                                     state.scissorOffset[1], fb.second);
    if (xs.count != 0 && ys.count != 0) {
      const webgpu::Viewport& v = state.logicalViewport;
      const double left = static_cast<double>(v.left);
      const double right = static_cast<double>(v.left + v.width);
      const double top = static_cast<double>(v.top);
      const double bottom = static_cast<double>(v.top + v.height);
      // A negative width or height puts the far edge first; sorting lets overlap measure it.
      const double vx0 = std::min(left, right);
      const double vx1 = std::max(left, right);
      const double vy0 = std::min(top, bottom);
      const double vy1 = std::max(top, bottom);
      const ScissorAlias* bestX = nullptr;
      const ScissorAlias* bestY = nullptr;
      int64_t bestArea = 0;
      int64_t bestRect = 0;
      for (uint32_t i = 0; i < xs.count; ++i) {
        const ScissorAlias& x = xs.items[i];
        // Adding the shift takes the alias back to the game's coordinates, where the viewport
        // lies.
        const double lengthX = overlap(static_cast<double>(x.start + x.shift), static_cast<double>(x.end + x.shift),
                                       vx0, vx1);
        for (uint32_t j = 0; j < ys.count; ++j) {
          const ScissorAlias& y = ys.items[j];
          const double lengthY = overlap(static_cast<double>(y.start + y.shift),
                                         static_cast<double>(y.end + y.shift), vy0, vy1);
          // Both lengths lie within the frame buffer's size, so the product
          // fits.
          const auto area = static_cast<int64_t>(static_cast<float>(lengthX) * static_cast<float>(lengthY));
          const int64_t rect = int64_t{x.end - x.start} * (y.end - y.start);
          // The null test accepts the first pair, so both pointers are set after the loops even if
          // no pair overlaps the viewport. A tie in area goes to the larger rectangle, then to the
          // earlier pair. With x aliases [524, 640) at shift -524 and [0, 524) at shift 500, a
          // viewport from 0 to 640 overlaps them by 116 and 140, so shift 500 wins if y has a
          // single, overlapping alias.
          if (bestX == nullptr || area > bestArea || (area == bestArea && rect > bestRect)) {
            bestX = &x;
            bestY = &y;
            bestArea = area;
            bestRect = rect;
          }
        }
      }
      scissor = {bestX->start, bestY->start, bestX->end - bestX->start, bestY->end - bestY->start};
      shiftX = bestX->shift;
      shiftY = bestY->shift;
    }
  }
  webgpu::Viewport viewport = state.logicalViewport;
  // The viewport moves by the same shift as the scissor, which keeps the two aligned: under shift
  // 500 a left of 0 becomes -500.
  viewport.left -= static_cast<float>(shiftX);
  viewport.top -= static_cast<float>(shiftY);
  return {map_logical_viewport(viewport), scale_logical_scissor_rect(scissor)};
}

webgpu::Viewport map_logical_viewport(const webgpu::Viewport& v) {
  if (g_gxState.viewportPolicy == 2) {
    return v;
  }
  const vi::Size fb = logical_fb_size();
  const gfx::Size target = gfx::get_render_target_size();
  if (fb.first == 0 || fb.second == 0 || target.width == 0 || target.height == 0) {
    return v;
  }
  const float sx = static_cast<float>(target.width) / static_cast<float>(fb.first);
  const float sy = static_cast<float>(target.height) / static_cast<float>(fb.second);
  const float x0 = snap(v.left * sx);
  const float y0 = snap(v.top * sy);
  // The far edge is built on the snapped near edge and snapped in turn, so the size between two
  // snapped edges is whole: at scale 3, left 10.001 and width 99.999 give edges 30 and 330, hence
  // width 300.
  const float x1 = snap(v.width * sx + x0);
  const float y1 = snap(v.height * sy + y0);
  return {x0, y0, x1 - x0, y1 - y0, v.znear, v.zfar};
}

gfx::ClipRect scale_logical_scissor_rect(const gfx::ClipRect& r) {
  if (g_gxState.viewportPolicy == 2) {
    return r;
  }
  const vi::Size fb = logical_fb_size();
  const gfx::Size target = gfx::get_render_target_size();
  gfx::ClipRect scaled;
  // Each axis tests its own sizes, so a zero width leaves x unscaled while y is still scaled;
  // map_logical_scissor returns the whole rectangle unscaled instead.
  scale_axis(r.x, r.width, fb.first, target.width, scaled.x, scaled.width);
  scale_axis(r.y, r.height, fb.second, target.height, scaled.y, scaled.height);
  return scaled;
}

gfx::ClipRect map_logical_scissor(const gfx::ClipRect& scissor) {
  if (g_gxState.viewportPolicy == 2) {
    return scissor;
  }
  const vi::Size fb = logical_fb_size();
  const gfx::Size target = gfx::get_render_target_size();
  if (fb.first == 0 || fb.second == 0 || target.width == 0 || target.height == 0) {
    return scissor;
  }
  return scale_logical_scissor_rect(scissor);
}

void apply_logical_render_state() {
  window::set_render_target_resized_callback(&reapply_after_resize);
  const RenderViewportScissor mapped = map_logical_render_state();

  const gfx::Size target = gfx::get_render_target_size();
  const float targetHeight = static_cast<float>(target.height);
  const webgpu::Viewport& logical = g_gxState.logicalViewport;
  const bool heightsChanged = !same_value(mapped.viewport.height, g_mapLog.mappedHeight) ||
                              targetHeight != g_mapLog.targetHeight ||
                              !same_value(logical.height, g_mapLog.logicalHeight);
  if (heightsChanged && g_mapLog.lines < kMaxMapLogLines) {
    const vi::Size fb = logical_fb_size();
    Log.info("[vpmap] logical {}x{} -> {}x{} at {},{} | scissor {}x{} | target {}x{} | fb {}x{}", logical.width,
             logical.height, mapped.viewport.width, mapped.viewport.height, mapped.viewport.left,
             mapped.viewport.top, mapped.scissor.width, mapped.scissor.height, target.width, target.height,
             fb.first, fb.second);
    g_mapLog.mappedHeight = mapped.viewport.height;
    g_mapLog.targetHeight = targetHeight;
    g_mapLog.logicalHeight = logical.height;
    ++g_mapLog.lines;
  }

  // Outside a frame (the game's set-up before its first draw, a resize
  // between frames) there is no pass to record into: the GX state keeps the
  // mapping and the next frame's begin records it.
  const bool recording = gfx::has_current_render_pass();
  if (!same_viewport(mapped.viewport, g_gxState.renderViewport)) {
    // Stored even with no pass, so a later call with the same mapping finds no difference and does
    // not record it.
    g_gxState.renderViewport = mapped.viewport;
    g_gxState.stateDirty = true;
    if (recording) gfx::set_viewport(mapped.viewport);
  }
  g_gxState.renderScissor = mapped.scissor;
  if (recording) gfx::set_scissor(mapped.scissor);
}

void reapply_after_resize() {
  // apply_logical_render_state takes no lock itself, so this hook must hold the mutex before
  // g_gxState is read or written.
  std::lock_guard lock(renderer_gpu_mutex());
  apply_logical_render_state();
}

namespace test_seams {
// Also clears the line count, so up to 16 more lines can be written.
void reset_viewport_map_log() { g_mapLog = {}; }
}  // namespace test_seams

}  // namespace easel::gx
