/*
 * Keeps the current render mode and derives from it the frame buffer sizes and the aspect
 * correction used when presenting. The mode and its valid flag change together under one mutex,
 * while the correction is an atomic that can be read without the lock. The VI functions at the end
 * pass calls on to configure or the window layer, or have no effect.
 */
#include "easel/vi/vi.h"

#include "easel/window/window.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace easel::vi {
namespace {

constexpr uint32_t kMinWidth = 640;
constexpr uint32_t kMinHeight = 528;

std::mutex g_renderModeMutex;
struct StoredMode {
  GXRenderModeObj mode{};
  bool valid = false;
} g_renderMode;
std::atomic<float> g_presentAspectCorrection{1.0f};

// The caller must hold g_renderModeMutex; locking here would deadlock, since std::mutex is not
// recursive. Each side is raised to its minimum separately: 608x448 becomes 640x528, and 704x448
// becomes 704x528.
Size configured_locked() {
  if (!g_renderMode.valid) {
    return {kMinWidth, kMinHeight};
  }
  return {std::max<uint32_t>(kMinWidth, g_renderMode.mode.fbWidth),
          std::max<uint32_t>(kMinHeight, g_renderMode.mode.efbHeight)};
}

// Also needs the lock held. No minimum applies to a valid mode, so 608x448 stays as it is.
Size visible_locked() {
  if (!g_renderMode.valid) {
    return {kMinWidth, kMinHeight};
  }
  return {g_renderMode.mode.fbWidth, g_renderMode.mode.efbHeight};
}

}  // namespace

float aspect_correction_for(const GXRenderModeObj& mode) {
  const float w = mode.viWidth;
  const float h = mode.viHeight;
  // A zero height would divide by zero and a zero width would give a factor of 0, so both mean no
  // correction.
  if (mode.viWidth == 0 || mode.viHeight == 0) {
    return 1.0f;
  }
  // The format sits in bits 2 to 4 of viTVmode: a value of 5 gives format 1.
  const uint32_t format = (mode.viTVmode >> 2) & 7;
  // PAL and MPAL pixels are 576 lines over a 702-sample active line; NTSC's
  // are 486 lines over 710.85 samples.
  if (format == 1 || format == 4) {
    return (576.0f * w) / (702.0f * h);
  }
  // A 640x480 mode gives 311040 / 341208, about 0.91.
  return (486.0f * w) / (710.85f * h);
}

void configure(const GXRenderModeObj* mode) {
  bool changed = false;
  {
    std::lock_guard lock(g_renderModeMutex);
    // Both sizes are taken before the update, so that only a real change asks for a resize. A new
    // aspect correction alone does not.
    const Size c0 = configured_locked();
    const Size v0 = visible_locked();
    if (mode == nullptr) {
      g_renderMode.valid = false;
      g_presentAspectCorrection.store(1.0f, std::memory_order_relaxed);
    } else {
      // The mode is copied, so the caller's object need not outlive the call.
      g_renderMode.mode = *mode;
      g_renderMode.valid = true;
      g_presentAspectCorrection.store(aspect_correction_for(*mode), std::memory_order_relaxed);
    }
    changed = configured_locked() != c0 || visible_locked() != v0;
  }
  // Runs after the lock is released, so resize code that asks for the sizes here cannot deadlock.
  if (changed) {
    easel::window::request_frame_buffer_resize();
  }
}

Size configured_fb_size() {
  std::lock_guard lock(g_renderModeMutex);
  return configured_locked();
}

Size render_mode_size() { return configured_fb_size(); }

Size visible_fb_size() {
  std::lock_guard lock(g_renderModeMutex);
  return visible_locked();
}

float present_aspect_correction() { return g_presentAspectCorrection.load(std::memory_order_relaxed); }

}  // namespace easel::vi

void VIInit() {}
// Null drops the mode: both sizes return to 640x528 and the correction to 1.
void VIConfigure(const GXRenderModeObj* mode) { easel::vi::configure(mode); }
void VIConfigurePan(uint16_t, uint16_t, uint16_t, uint16_t) {}
uint32_t VIGetTvFormat() { return 0; }
void VIFlush() {}
void VISetWindowTitle(const char* title) { easel::window::set_title(title); }
void VISetWindowFullscreen(bool fullscreen) { easel::window::set_fullscreen(fullscreen); }
bool VIGetWindowFullscreen() { return easel::window::get_fullscreen(); }
void VISetWindowSize(uint32_t width, uint32_t height) { easel::window::set_window_size(width, height); }
void VISetWindowPosition(uint32_t x, uint32_t y) { easel::window::set_window_position(x, y); }
void VICenterWindow() { easel::window::center_window(); }
void VISetFrameBufferScale(float scale) { easel::window::set_frame_buffer_scale(scale); }
void VISetFrameBufferLines(float lines) { easel::window::set_frame_buffer_lines(lines); }
void VILockAspectRatio(int32_t width, int32_t height) { easel::window::lock_present_aspect_ratio(width, height); }
void VIUnlockAspectRatio() { easel::window::unlock_present_aspect_ratio(); }
