// What the write-gather pipe, the retrace clock and the frame presentation
// call outside their own library, in two tables that follow the hook-table
// convention (runtime/cpu/hooks.h): plain function pointers in
// constant-initialised globals, each member null by default, which says what
// happens then. Tests replace them for a scope with runtime_hooks::ScopedHooks
// (a fake clock and sleeps, fake display timing, a renderer that never begins
// a frame). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "easel/easel.h"
#include "platform/display_timing.h"
#include "runtime/cpu/hooks.h"

// Where the display's refresh timing comes from: 0 with the timing filled
// in, or the code saying why there is none.
using DisplayTimingSource = uint32_t (*)(platform::DisplayTiming& timing);

// The renderer's frame calls and the clock the frame retry runs on.
struct GxBridgeCalls {
  // Null: easel_update.
  const EaselEvent* (*update)() = nullptr;
  // Null: easel_begin_frame.
  bool (*beginFrame)() = nullptr;
  // The drawable surface's size in pixels. Null: EaselGetSurfaceSize.
  void (*getSurfaceSize)(uint32_t& width, uint32_t& height) = nullptr;
  // Null: std::chrono::steady_clock::now.
  std::chrono::steady_clock::time_point (*now)() = nullptr;
  // Null: sleeps 1 ms on the host clock.
  void (*sleepOneMillisecond)() = nullptr;
  // Sleeps until the steady-clock deadline, waking `spinMarginMicros` early
  // and spinning the rest when `spin` is set. Null: the host's precise sleep.
  void (*sleepPreciselyUntil)(std::chrono::steady_clock::time_point deadline, bool spin,
                              int64_t spinMarginMicros) = nullptr;
  // The display's refresh timing. Null: platform::QueryDisplayTiming, which
  // here always answers platform::kDisplayTimingUnavailable.
  DisplayTimingSource displayTiming = nullptr;
  // Null: easel_end_frame.
  void (*endFrame)() = nullptr;
  // Null: easel_wait_for_frame_worker.
  void (*waitForFrameWorker)() = nullptr;
  // Null: easel_set_present_schedule.
  void (*setPresentSchedule)(int64_t baseNanos, int64_t intervalNanos) = nullptr;
  // Null: easel_report_producer_paced.
  void (*reportProducerPaced)(bool paced) = nullptr;
  // Null: easel_get_frame_interpolation_fps.
  uint32_t (*frameInterpolationFps)() = nullptr;
  // Null: easel_get_present_timing.
  void (*presentTiming)(EaselPresentTiming* timing) = nullptr;
  // Null: easel_get_frame_interpolation_diagnostics.
  void (*frameInterpolationDiagnostics)(EaselFrameInterpolationDiagnostics* diagnostics) = nullptr;
};

extern constinit GxBridgeCalls g_gxBridgeCalls;

// What the video library asks of the layers above it; RuntimeMain fills it.
struct VideoHooks {
  // Handles the window events a frame retry polled. Null: they are dropped.
  void (*ProcessEaselEvents)(const EaselEvent* events) = nullptr;
  // The settings overlay's V-Sync setting; the retrace clock locks to the
  // display only while it is on. Null: off.
  bool (*SettingsOverlayVSync)() = nullptr;
  // Draws the settings overlay into the current renderer frame. Null: none.
  void (*SettingsOverlayDraw)() = nullptr;
  // Whether the overlay's start-up screen shows. Null: false.
  bool (*SettingsOverlayStartupScreenVisible)() = nullptr;
  // Counts one presented frame for the overlay. Null: nothing counted.
  void (*SettingsOverlayAdvancePresentedFrame)() = nullptr;
  // Deterministic mode, at every retrace in this order: the determinism hash
  // log, then the latch of the frame's input. Null: nothing.
  void (*DetHashOnRetrace)(uint32_t retraceCount) = nullptr;
  void (*FrameInputLatch)(uint32_t retraceCount) = nullptr;
  // Ends the process with code 0 from the auto-exit timer's thread, with
  // what must reach disk flushed first. Null: it ends at once.
  void (*EndProcessFromAnotherThread)() = nullptr;
};

extern constinit VideoHooks g_videoHooks;

namespace GxBridge {
// The calls through the tables, each doing what its member says for null.
const EaselEvent* Update();
bool BeginFrame();
void GetSurfaceSize(uint32_t& width, uint32_t& height);
std::chrono::steady_clock::time_point Now();
void SleepOneMillisecond();
void ProcessEvents(const EaselEvent* events);
void SleepPreciselyUntil(std::chrono::steady_clock::time_point deadline, bool spin, int64_t spinMarginMicros);
uint32_t DisplayTiming(platform::DisplayTiming& timing);
void EndFrame();
void WaitForFrameWorker();
void SetPresentSchedule(int64_t baseNanos, int64_t intervalNanos);
void ReportProducerPaced(bool paced);
uint32_t FrameInterpolationFps();
void PresentTiming(EaselPresentTiming& timing);
void FrameInterpolationDiagnostics(EaselFrameInterpolationDiagnostics& diagnostics);
bool SettingsOverlayVSync();
void SettingsOverlayDraw();
bool SettingsOverlayStartupScreenVisible();
void SettingsOverlayAdvancePresentedFrame();
void DetHashOnRetrace(uint32_t retraceCount);
void FrameInputLatch(uint32_t retraceCount);
}  // namespace GxBridge
