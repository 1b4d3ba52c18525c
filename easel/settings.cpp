// The renderer's C interface for settings and queries: each is a single
// store, a load or a call into the layer that owns the value.
#include "easel/settings.h"

#include "easel/config.h"
#include "easel/easel.h"
#include "easel/gfx/texture_services.h"
#include "easel/gx/frame_interpolation.h"
#include "easel/webgpu/gpu.h"
#include "easel/window/window.h"

#include <iterator>

namespace easel {

// These are plain integers, not std::atomic, so each access must go through config_load or
// config_store to stay a single atomic word.
int64_t g_presentScheduleBaseNanos = 0;
int64_t g_presentScheduleIntervalNanos = 0;
std::atomic<bool> g_metalfxRequested{false};
std::atomic<bool> g_metalfxSupported{false};
std::atomic<uint32_t> g_metalfxStatus{0};

PresentSchedule present_schedule() {
  return {config_load(g_presentScheduleBaseNanos), config_load(g_presentScheduleIntervalNanos)};
}

namespace {

// What runs here, in the order automatic selection tries it: Dawn's OpenGL
// ES and desktop OpenGL backends on Mesa, then the Null backend.
constexpr EaselBackend kAvailableBackends[] = {EASEL_BACKEND_OPENGLES, EASEL_BACKEND_OPENGL, EASEL_BACKEND_NULL};

// Relaxed order is enough here because the counter stands alone and no other data is published
// through it.
std::atomic<uint64_t> g_buttonIconStyleCalls{0};

}  // namespace

namespace test_seams {
uint64_t button_icon_style_calls() { return g_buttonIconStyleCalls.load(std::memory_order_relaxed); }
void clear_button_icon_style_calls() { g_buttonIconStyleCalls.store(0, std::memory_order_relaxed); }
}  // namespace test_seams

}  // namespace easel

using namespace easel;

extern "C" void easel_set_present_schedule(int64_t baseNanos, int64_t intervalNanos) {
  config_store(g_presentScheduleBaseNanos, baseNanos);
  config_store(g_presentScheduleIntervalNanos, intervalNanos);
}

extern "C" void easel_report_producer_paced(bool paced) { gx::report_producer_paced(paced); }

extern "C" void easel_get_frame_interpolation_diagnostics(EaselFrameInterpolationDiagnostics* diagnostics) {
  // A null pointer makes the call do nothing.
  if (diagnostics != nullptr) {
    gx::get_frame_interpolation_diagnostics(*diagnostics);
  }
}

extern "C" void easel_set_vsync(bool enabled) { webgpu::request_vsync(enabled); }

extern "C" bool easel_get_vsync(void) { return webgpu::vsync_enabled(); }

extern "C" void easel_set_frame_interpolation_fps(uint32_t fps) { gx::set_frame_interpolation_fps(fps); }

// Reports the desiredBackend value held in g_config at the time of the call; nothing is asked of
// the GPU layer.
extern "C" EaselBackend easel_get_backend(void) { return g_config.desiredBackend; }

// The array has static storage, so the caller may keep the pointer and must not free it. It has no
// end marker: the length comes only through count, which may be null when the caller does not need
// it.
extern "C" const EaselBackend* easel_get_available_backends(size_t* count) {
  if (count != nullptr) {
    *count = std::size(kAvailableBackends);
  }
  return kAvailableBackends;
}

// Takes effect from the next report on, because Module::report loads this same word. With
// EASEL_LOG_WARNING stored, an info message returns before it is formatted. Fatal messages do not
// consult the level.
extern "C" void easel_set_log_level(EaselLogLevel level) {
  config_store(g_config.logLevel, static_cast<int32_t>(level));
}

extern "C" void easel_set_pause_on_focus_lost(bool pause) {
  // The flag is kept as a byte of 0 or 1, so the bool is converted before the atomic store.
  config_store(g_config.pauseOnFocusLost, static_cast<uint8_t>(pause ? 1 : 0));
}

extern "C" void easel_set_disable_copy_filter(bool disable) {
  config_store(g_config.disableCopyFilter, static_cast<uint8_t>(disable ? 1 : 0));
}

extern "C" bool easel_get_disable_copy_filter(void) { return config_load(g_config.disableCopyFilter) != 0; }

extern "C" void easel_set_background_input(bool enabled) {
  // The config is written before the window layer is told, so code that reads the flag during that
  // call already sees the new value.
  config_store(g_config.allowJoystickBackgroundEvents, static_cast<uint8_t>(enabled ? 1 : 0));
  window::set_background_input(enabled);
}

extern "C" void easel_set_display_mode(EaselDisplayMode mode) { window::set_display_mode(mode); }

extern "C" int32_t easel_get_display_mode(void) { return static_cast<int32_t>(window::get_display_mode()); }

extern "C" void easel_set_button_icon_style(int32_t style) {
  // Counts calls, not changes: setting the same style twice adds two.
  g_buttonIconStyleCalls.fetch_add(1, std::memory_order_relaxed);
  gfx::texture_replacement::set_button_icon_style(style);
}

// Records only the wish. Support and status are separate values that this call leaves alone, so
// the getter can return true while easel_is_metalfx_spatial_supported returns false.
extern "C" void easel_set_metalfx_spatial(bool enabled) { g_metalfxRequested.store(enabled); }

extern "C" bool easel_get_metalfx_spatial(void) { return g_metalfxRequested.load(); }

extern "C" bool easel_is_metalfx_spatial_supported(void) { return g_metalfxSupported.load(); }

extern "C" uint32_t easel_get_metalfx_status(void) { return g_metalfxStatus.load(); }
