/*
 * Maps the game's picture onto a render target of another size and shape. Viewports, scissors and
 * debug labels leave as FIFO packets, while the viewport policy and off-screen targets are changed
 * directly, after a drain and under the GPU mutex. The safe-area and restore calls both start from
 * the mapped logical viewport and scissor and then write render packets. The size queries only
 * combine values from the services.
 */
#include "easel/gx/extensions.h"

#include "easel/frame_worker.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/services.h"
#include "easel/gx/shadow.h"
#include "easel/gx/viewport.h"
#include "easel/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

namespace easel::gx {
namespace {

const Module Log{"easel::gx"};

// The window settings of one viewport policy.
struct PolicyWindow {
  bool aspectFit;
  float fixedAspect;
  bool surfaceFill;
};

PolicyWindow policy_window(uint32_t policy) {
  switch (policy) {
    case 0:
      return {true, 0.0f, false};
    case 1:
      return {false, 0.0f, true};
    case 3:
      return {false, 16.0f / 9.0f, false};
    default:
      return {false, 0.0f, false};
  }
}

void apply_policy_window(uint32_t policy) {
  const PolicyWindow window = policy_window(policy);
  g_gxServices.set_frame_buffer_aspect_fit(window.aspectFit);
  g_gxServices.set_fixed_aspect(window.fixedAspect);
  g_gxServices.set_present_surface_fill(window.surfaceFill);
}

void write_sizes(uint32_t width, uint32_t height, uint32_t* outWidth, uint32_t* outHeight) {
  if (outWidth != nullptr) {
    *outWidth = width;
  }
  if (outHeight != nullptr) {
    *outHeight = height;
  }
}

// A label as the FIFO carries it: at most 65,535 bytes; null is empty.
std::string_view label_of(const char* label) {
  // A string_view must not be built from a null pointer.
  if (label == nullptr) {
    return {};
  }
  std::string_view text(label);
  if (text.size() > 0xFFFF) {
    Log.report(EASEL_LOG_WARNING, "Debug marker size over u16 max, truncating");
    text = text.substr(0, 0xFFFF);
  }
  return text;
}

RenderViewportScissor mapped_logical_state() {
  // Queued viewport and scissor writes must reach the state before it is mapped. The mutex is
  // released on return, so callers write their packets without holding it.
  fifo::drain();
  std::lock_guard lock(renderer_gpu_mutex());
  return map_logical_render_state();
}

int32_t positive_or_zero(int32_t value) { return value > 0 ? value : 0; }

}  // namespace

void note_tex_copy_dest(const void* /*destination*/) {
  const GXState& s = g_gxState;
  // Width, height and format take 12, 12 and 8 bits: a 640 x 480 copy of format 6 becomes
  // 0x2801E006.
  const uint32_t descriptor = (uint32_t{s.texCopyDstWidth} & 0xFFFu) << 20 |
                              (uint32_t{s.texCopyDstHeight} & 0xFFFu) << 8 | (s.texCopyFormat & 0xFFu);
  // The counter runs on freely and its low three bits pick the slot, so the ninth copy overwrites
  // the first.
  g_recentCopies[g_recentCopyNext.fetch_add(1) & 7u] = descriptor;
}

}  // namespace easel::gx

using easel::gx::g_gxServices;
using easel::gx::g_gxState;

extern "C" {

void EaselSetViewportPolicy(uint32_t policy) {
  namespace gx = easel::gx;
  // An unchanged policy needs no drain, but its window settings are still applied: asking for
  // policy 3 again brings back 16:9 after EaselSetViewportFixedAspect set another aspect.
  if (policy == g_gxState.viewportPolicy) {
    gx::apply_policy_window(policy);
    return;
  }
  // Commands already queued are decoded under the old policy.
  gx::fifo::drain();
  {
    std::lock_guard lock(easel::renderer_gpu_mutex());
    g_gxState.viewportPolicy = policy;
  }
  gx::apply_policy_window(policy);
  std::lock_guard lock(easel::renderer_gpu_mutex());
  // The logical rectangles do not change with the policy, but their render coordinates do, so they
  // pass through the setters again once the new policy is in place.
  const easel::webgpu::Viewport viewport = g_gxState.logicalViewport;
  const easel::gfx::ClipRect scissor = g_gxState.logicalScissor;
  g_gxServices.set_logical_viewport(viewport);
  g_gxServices.set_logical_scissor(scissor);
}

void EaselSetViewportFixedAspect(float aspect) {
  // The policy call sets 16:9, so the wanted aspect has to follow it.
  EaselSetViewportPolicy(3);
  g_gxServices.set_fixed_aspect(aspect);
}

void EaselGetRenderSize(uint32_t* width, uint32_t* height) {
  const easel::gfx::Size size = g_gxServices.get_frame_buffer_size();
  easel::gx::write_sizes(size.width, size.height, width, height);
}

void EaselGetPictureSize(uint32_t* width, uint32_t* height) {
  const easel::gfx::Size fb = g_gxServices.get_frame_buffer_size();
  const easel::vi::Size configured = g_gxServices.configured_fb_size();
  const easel::vi::Size visible = g_gxServices.visible_fb_size();
  const auto part = [](uint32_t render, uint32_t cfg, uint32_t vis) {
    if (cfg == 0) {
      return render;
    }
    // The visible share of the configured size, applied to the render size: 600 visible of 640
    // configured make 1200 of 1280 render pixels. The minimum keeps the result within the render
    // size.
    const double value = static_cast<double>(std::min(cfg, vis)) * render / static_cast<double>(cfg);
    return static_cast<uint32_t>(std::lround(value));
  };
  easel::gx::write_sizes(part(fb.width, configured.first, visible.first),
                         part(fb.height, configured.second, visible.second), width, height);
}

void EaselGetSurfaceSize(uint32_t* width, uint32_t* height) {
  const EaselWindowSize size = g_gxServices.get_window_size();
  easel::gx::write_sizes(size.pixelWidth, size.pixelHeight, width, height);
}

void GXSetViewportRender(float left, float top, float width, float height, float nearZ, float farZ) {
  easel::gx::fifo_packets().render_viewport(left, top, width, height, nearZ, farZ);
}

void GXSetScissorRender(int32_t left, int32_t top, int32_t width, int32_t height) {
  easel::gx::fifo_packets().render_scissor(left, top, width, height);
}

void GXSetViewportScissorRenderSafeArea(float aspect) {
  namespace gx = easel::gx;
  const easel::gfx::Size target = g_gxServices.get_render_target_size();
  // The negated comparison refuses a NaN aspect too.
  if (target.width == 0 || target.height == 0 || !(aspect > 0.0f)) {
    return;
  }
  const gx::RenderViewportScissor m = gx::mapped_logical_state();
  // Single precision, like the viewport it feeds.
  const auto w = static_cast<float>(target.width);
  const auto h = static_cast<float>(target.height);
  const float ratio = w / h;
  float safeWidth = w;
  float safeHeight = h;
  float xOffset = 0.0f;
  float yOffset = 0.0f;
  // A target wider than the aspect gets bars at the sides, a narrower one above and below. For
  // 1920 x 1080 and 4:3 the safe width is 1440 and xOffset 240, so sx is 0.75 and a left edge of
  // 100 lands at 315.
  if (ratio > aspect) {
    safeWidth = aspect * h;
    xOffset = (w - safeWidth) * 0.5f;
  } else if (ratio < aspect) {
    safeHeight = w / aspect;
    yOffset = (h - safeHeight) * 0.5f;
  }
  const float sx = safeWidth / w;
  const float sy = safeHeight / h;
  const auto& v = m.viewport;
  GXSetViewportRender(v.left * sx + xOffset, v.top * sy + yOffset, v.width * sx, v.height * sy, v.znear, v.zfar);
  const auto& r = m.scissor;
  const auto f = [](int64_t value) { return static_cast<float>(value); };
  // Edges round outwards, so a pixel the scissor covers only in part stays inside.
  const float x0 = std::clamp(std::floor(f(r.x) * sx + xOffset), 0.0f, w);
  const float y0 = std::clamp(std::floor(f(r.y) * sy + yOffset), 0.0f, h);
  const float x1 = std::ceil((f(r.x) + f(r.width)) * sx + xOffset);
  const float y1 = std::ceil((f(r.y) + f(r.height)) * sy + yOffset);
  // A scissor wholly left of the target has x1 below 0 while x0 was clamped to 0; the test turns
  // that into an empty width instead of a negative one.
  const float width = x1 < x0 ? 0.0f : std::min(x1, w) - x0;
  const float height = y1 < y0 ? 0.0f : std::min(y1, h) - y0;
  GXSetScissorRender(gx::positive_or_zero(static_cast<int32_t>(x0)), gx::positive_or_zero(static_cast<int32_t>(y0)),
                     gx::positive_or_zero(static_cast<int32_t>(width)),
                     gx::positive_or_zero(static_cast<int32_t>(height)));
}

void GXRestoreViewportScissorRender(void) {
  namespace gx = easel::gx;
  const gx::RenderViewportScissor m = gx::mapped_logical_state();
  const auto& v = m.viewport;
  GXSetViewportRender(v.left, v.top, v.width, v.height, v.znear, v.zfar);
  const auto& r = m.scissor;
  GXSetScissorRender(gx::positive_or_zero(r.x), gx::positive_or_zero(r.y), gx::positive_or_zero(r.width),
                     gx::positive_or_zero(r.height));
}

void GXSetTexCopySrcRender(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  std::lock_guard lock(easel::renderer_gpu_mutex());
  // The rectangle and the flag telling its units change under one lock, so no other holder sees
  // them apart.
  g_gxState.texCopySrc = {left, top, width, height};
  g_gxState.texCopySrcRender = true;
}

void GXCreateFrameBuffer(uint32_t width, uint32_t height) {
  // Draws still queued belong to the frame buffer in use until now, so they go out before the
  // switch.
  easel::gx::fifo::drain();
  std::lock_guard lock(easel::renderer_gpu_mutex());
  g_gxServices.begin_offscreen(width, height);
}

void GXRestoreFrameBuffer(void) {
  easel::gx::fifo::drain();
  std::lock_guard lock(easel::renderer_gpu_mutex());
  g_gxServices.end_offscreen();
}

void GXPushDebugGroup(const char* label) {
  easel::gx::fifo_packets().push_debug_group(easel::gx::label_of(label));
}

void GXPopDebugGroup(void) { easel::gx::fifo_packets().pop_debug_group(); }

void GXInsertDebugMarker(const char* label) {
  easel::gx::fifo_packets().insert_debug_marker(easel::gx::label_of(label));
}

}  // extern "C"
