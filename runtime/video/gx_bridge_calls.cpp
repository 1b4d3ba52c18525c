#include "runtime/video/gx_bridge_calls.h"

#include <thread>

#include "easel/gfx/render_pass.h"

constinit GxBridgeCalls g_gxBridgeCalls{};
constinit VideoHooks g_videoHooks{};

void EaselGetSurfaceSize(uint32_t* width, uint32_t* height) {
  const easel::gfx::Size size = easel::gfx::get_frame_buffer_size();
  if (width != nullptr) *width = size.width;
  if (height != nullptr) *height = size.height;
}

namespace GxBridge {

const EaselEvent* Update() { return g_gxBridgeCalls.update != nullptr ? g_gxBridgeCalls.update() : easel_update(); }

bool BeginFrame() {
  return g_gxBridgeCalls.beginFrame != nullptr ? g_gxBridgeCalls.beginFrame() : easel_begin_frame();
}

void GetSurfaceSize(uint32_t& width, uint32_t& height) {
  if (g_gxBridgeCalls.getSurfaceSize != nullptr) return g_gxBridgeCalls.getSurfaceSize(width, height);
  EaselGetSurfaceSize(&width, &height);
}

std::chrono::steady_clock::time_point Now() {
  return g_gxBridgeCalls.now != nullptr ? g_gxBridgeCalls.now() : std::chrono::steady_clock::now();
}

void SleepOneMillisecond() {
  if (g_gxBridgeCalls.sleepOneMillisecond != nullptr) return g_gxBridgeCalls.sleepOneMillisecond();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ProcessEvents(const EaselEvent* events) {
  if (g_videoHooks.ProcessEaselEvents != nullptr) g_videoHooks.ProcessEaselEvents(events);
}

void DrawSettingsOverlay() {
  if (g_videoHooks.DrawSettingsOverlay != nullptr) g_videoHooks.DrawSettingsOverlay();
}

}  // namespace GxBridge
