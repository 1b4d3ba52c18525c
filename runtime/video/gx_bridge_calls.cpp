/*
 * Routes every outside call through a function pointer in one of two tables and picks a fallback
 * when that pointer is null. For the first table the fallback is the renderer, the platform layer
 * or the standard library; for the second it is doing nothing or answering false. Each wrapper
 * reads its pointer anew on every call, so a replaced entry counts from the next call on. The
 * wrappers take no lock, so the tables must not change while another thread calls through them.
 */
#include "runtime/video/gx_bridge_calls.h"

#include <thread>

#include "easel/gx/extensions.h"
#include "platform/precise_wait.h"

// Constant initialisation fills both tables before the constructor of any global runs, so such a
// constructor can already call through them or set an entry without it being overwritten later.
constinit GxBridgeCalls g_gxBridgeCalls{};
constinit VideoHooks g_videoHooks{};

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

// The steady clock reads CLOCK_MONOTONIC here, so its time points go to the
// platform's monotonic sleep as they are.
void SleepPreciselyUntil(std::chrono::steady_clock::time_point deadline, bool spin, int64_t spinMarginMicros) {
  // A replacement takes over the whole wait and gets the spin flag and margin unchanged; the clock
  // is not read here first.
  if (g_gxBridgeCalls.sleepPreciselyUntil != nullptr) {
    return g_gxBridgeCalls.sleepPreciselyUntil(deadline, spin, spinMarginMicros);
  }
  const auto now = std::chrono::steady_clock::now();
  // A deadline already reached costs one clock read and neither sleeps nor spins.
  if (now >= deadline) return;
  const auto margin = std::chrono::microseconds(spinMarginMicros);
  // With spin set, a deadline 10 ms away and a margin of 2000, the sleep ends at 8 ms and the loop
  // below covers the last 2 ms.
  const auto wake = spin && deadline - now > margin ? deadline - margin : deadline;
  platform::SleepUntilMonotonic(
      std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count());
  // Without spin the sleep alone decides when this returns. With it, the clock is read again on
  // every turn, so the wait does not end before the deadline.
  if (!spin) return;
  while (std::chrono::steady_clock::now() < deadline) platform::SpinPause();
}

// The code from the source goes back to the caller as it is; only 0 means that the timing was
// filled in.
uint32_t DisplayTiming(platform::DisplayTiming& timing) {
  if (g_gxBridgeCalls.displayTiming != nullptr) return g_gxBridgeCalls.displayTiming(timing);
  return platform::QueryDisplayTiming(timing);
}

void EndFrame() { g_gxBridgeCalls.endFrame != nullptr ? g_gxBridgeCalls.endFrame() : easel_end_frame(); }

void WaitForFrameWorker() {
  g_gxBridgeCalls.waitForFrameWorker != nullptr ? g_gxBridgeCalls.waitForFrameWorker()
                                                : easel_wait_for_frame_worker();
}

void SetPresentSchedule(int64_t baseNanos, int64_t intervalNanos) {
  g_gxBridgeCalls.setPresentSchedule != nullptr ? g_gxBridgeCalls.setPresentSchedule(baseNanos, intervalNanos)
                                                : easel_set_present_schedule(baseNanos, intervalNanos);
}

void ReportProducerPaced(bool paced) {
  g_gxBridgeCalls.reportProducerPaced != nullptr ? g_gxBridgeCalls.reportProducerPaced(paced)
                                                 : easel_report_producer_paced(paced);
}

uint32_t FrameInterpolationFps() {
  return g_gxBridgeCalls.frameInterpolationFps != nullptr ? g_gxBridgeCalls.frameInterpolationFps()
                                                          : easel_get_frame_interpolation_fps();
}

void PresentTiming(EaselPresentTiming& timing) {
  // The table entry and the renderer both take a pointer, so the caller's object is filled in
  // place.
  g_gxBridgeCalls.presentTiming != nullptr ? g_gxBridgeCalls.presentTiming(&timing)
                                           : easel_get_present_timing(&timing);
}

void FrameInterpolationDiagnostics(EaselFrameInterpolationDiagnostics& diagnostics) {
  g_gxBridgeCalls.frameInterpolationDiagnostics != nullptr
      ? g_gxBridgeCalls.frameInterpolationDiagnostics(&diagnostics)
      : easel_get_frame_interpolation_diagnostics(&diagnostics);
}

bool SettingsOverlayVSync() {
  // The null test comes first and short-circuits, so an unset hook reads as off and is not called.
  return g_videoHooks.SettingsOverlayVSync != nullptr && g_videoHooks.SettingsOverlayVSync();
}

void SettingsOverlayDraw() {
  if (g_videoHooks.SettingsOverlayDraw != nullptr) g_videoHooks.SettingsOverlayDraw();
}

bool SettingsOverlayStartupScreenVisible() {
  return g_videoHooks.SettingsOverlayStartupScreenVisible != nullptr &&
         g_videoHooks.SettingsOverlayStartupScreenVisible();
}

void SettingsOverlayAdvancePresentedFrame() {
  if (g_videoHooks.SettingsOverlayAdvancePresentedFrame != nullptr) {
    g_videoHooks.SettingsOverlayAdvancePresentedFrame();
  }
}

void DetHashOnRetrace(uint32_t retraceCount) {
  if (g_videoHooks.DetHashOnRetrace != nullptr) g_videoHooks.DetHashOnRetrace(retraceCount);
}

void FrameInputLatch(uint32_t retraceCount) {
  if (g_videoHooks.FrameInputLatch != nullptr) g_videoHooks.FrameInputLatch(retraceCount);
}

}  // namespace GxBridge
