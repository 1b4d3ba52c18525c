/*
 * Keeps the wanted and the applied presentation settings in one locked record and turns them into
 * renderer calls once per frame. Request only parks a value; OnFrameBoundary adopts it, compares
 * the surface with the last one seen and copies what it needs out of the record, so that
 * Reconfigure runs after the lock is released. The aspect mode in force depends on how the game
 * booted, which Initialize settles. The camera aspect is worked out anew at each boundary, whether
 * or not the renderer was reconfigured.
 */
#include "runtime/video/display_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "runtime/cpu/det_clock.h"
#include "runtime/video/gx_replacement_calls.h"

float g_gameCameraAspect = 0.0f;

namespace DisplaySettings {
namespace {

// Both the limit in Wide and the shape used for 16:9. A 1920x1080 surface divides to exactly this
// float, so the strict comparison does not count it as wide.
constexpr float kWideThreshold = 1.7777778f;  // 16:9 in single precision
constexpr float kCinematic = 2.39f;

struct State {
  Settings current;
  Settings pending;
  bool hasPending = false;
  // Initialize sets this and Request leaves it alone, which is what holds a 4:3 boot at 4:3.
  bool bootWidescreen = true;
  // True once the current settings reached the renderer.
  bool rendererDirty = false;
  uint32_t surfaceWidth = 0;
  uint32_t surfaceHeight = 0;
};
std::mutex g_mutex;
State g_state;

bool Wide(uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && static_cast<float>(width) / static_cast<float>(height) > kWideThreshold;
}

// The height of the largest picture of that aspect inside the surface.
float FitLines(uint32_t width, uint32_t height, float aspect) {
  // At 2.39 a 1920x1080 surface is limited by its width, to about 803 lines; at 16:9 a 2560x1080
  // one is limited by its height, to 1080.
  return std::min(static_cast<float>(width) / aspect, static_cast<float>(height));
}

// The mode in force picks the policy; the requested one only decides whether the log line mentions
// the 4:3 boot. A shape of 0 stands for the full surface height.
void Reconfigure(uint32_t effective, int32_t requested, float scale, uint32_t width, uint32_t height) {
  const bool wide = Wide(width, height);
  float shape = 1.3333334f;
  switch (effective) {
    case 0:
      GxRenderer::SetViewportPolicy(0);
      GxRenderer::LockAspectRatio(4, 3);
      break;
    case 1:
      GxRenderer::UnlockAspectRatio();
      GxRenderer::SetViewportPolicy(3);
      shape = kWideThreshold;
      break;
    case 3:
      GxRenderer::UnlockAspectRatio();
      GxRenderer::SetViewportFixedAspect(kCinematic);
      shape = kCinematic;
      break;
    default:
      GxRenderer::UnlockAspectRatio();
      GxRenderer::SetViewportPolicy(wide ? 1 : 3);
      shape = wide ? 0.0f : kWideThreshold;
      break;
  }
  float lines = 0.0f;
  // A positive scale wins over the surface size: 2.0 gives 960 lines. With neither a scale nor a
  // known surface, 0 is passed on.
  if (scale > 0.0f || width == 0 || height == 0) {
    lines = scale > 0.0f ? scale * 480.0f : 0.0f;
  } else {
    lines = shape == 0.0f ? static_cast<float>(height) : FitLines(width, height, shape);
  }
  GxRenderer::SetFrameBufferLines(lines);
  std::fprintf(stderr, "[vi] display: aspect %d%s, render %.0f lines (%.2gx), surface %ux%u\n",
               static_cast<int>(effective),
               static_cast<int32_t>(effective) != requested ? " (game booted in 4:3)" : "",
               static_cast<double>(lines), static_cast<double>(scale), width, height);
}

}  // namespace

void Initialize(const Settings& settings) {
  std::lock_guard lock(g_mutex);
  g_state.current = Lockstep(settings);
  // Deterministic timing's forced 16:9 counts as a widescreen boot.
  g_state.bootWidescreen = g_state.current.aspect != 0;
  g_state.rendererDirty = false;
}

void Request(const Settings& settings) {
  std::lock_guard lock(g_mutex);
  // A second request before the boundary replaces the first.
  g_state.pending = Lockstep(settings);
  g_state.hasPending = true;
}

Settings Current() {
  std::lock_guard lock(g_mutex);
  return g_state.current;
}

Settings Latest() {
  std::lock_guard lock(g_mutex);
  return g_state.hasPending ? g_state.pending : g_state.current;
}

bool GameWidescreen() {
  std::lock_guard lock(g_mutex);
  return g_state.bootWidescreen;
}

bool SurfaceWide() {
  std::lock_guard lock(g_mutex);
  return Wide(g_state.surfaceWidth, g_state.surfaceHeight);
}

uint32_t LinesForScale(float scale) {
  // Not `scale <= 0`: NaN must give 0 lines too, not an undefined conversion.
  if (!(scale > 0.0f)) return 0;
  const double lines = std::round(static_cast<double>(scale) * 480.0);
  // The limit is tested before the cast, because converting a double beyond the range of uint32_t
  // is undefined. A scale of 1.5 gives 720.
  return lines >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(lines);
}

Settings Lockstep(const Settings& settings) {
  Settings out = settings;
  if (DetClock::Enabled()) out.aspect = 1;
  return out;
}

uint32_t OnFrameBoundary(uint32_t width, uint32_t height) {
  Settings settings;
  bool reconfigure = false;
  bool bootWidescreen = true;
  uint32_t surfaceWidth = 0;
  uint32_t surfaceHeight = 0;
  {
    std::lock_guard lock(g_mutex);
    State& s = g_state;
    if (s.hasPending) {
      s.current = s.pending;
      s.hasPending = false;
      s.rendererDirty = false;
    }
    bool changed = false;
    // A zero dimension is ignored, so the last real surface stays in use.
    if (width != 0 && height != 0 && (width != s.surfaceWidth || height != s.surfaceHeight)) {
      const bool wasWide = Wide(s.surfaceWidth, s.surfaceHeight);
      s.surfaceWidth = width;
      s.surfaceHeight = height;
      // A resize matters only when it crosses 16:9 or when the lines follow the screen. At scale
      // 1, going from 1280x720 to 1920x1080 changes nothing, while going to 2560x1080 does.
      changed = wasWide != Wide(width, height) || !(s.current.scale > 0.0f);
    }
    // Initialize and an adopted request both leave rendererDirty false, which forces one pass
    // here.
    reconfigure = changed || !s.rendererDirty;
    s.rendererDirty = true;
    settings = s.current;
    bootWidescreen = s.bootWidescreen;
    surfaceWidth = s.surfaceWidth;
    surfaceHeight = s.surfaceHeight;
  }
  const uint32_t effective = bootWidescreen ? static_cast<uint32_t>(settings.aspect) : 0u;
  if (reconfigure) Reconfigure(effective, settings.aspect, settings.scale, surfaceWidth, surfaceHeight);

  const bool wide = Wide(surfaceWidth, surfaceHeight);
  float aspect = 0.0f;
  if (effective == 3) {
    aspect = kCinematic;
  } else if (effective == 2 && wide) {
    aspect = static_cast<float>(surfaceWidth) / static_cast<float>(surfaceHeight);
  } else if (effective == 1 || effective == 2) {
    aspect = kWideThreshold;
  }
  GxRenderer::SetWidePerspectiveAspect(aspect);
  g_gameCameraAspect = aspect;
  return effective;
}

}  // namespace DisplaySettings

namespace DisplaySettingsTesting {
void Reset() {
  std::lock_guard lock(DisplaySettings::g_mutex);
  DisplaySettings::g_state = {};
  g_gameCameraAspect = 0.0f;
}
}  // namespace DisplaySettingsTesting
