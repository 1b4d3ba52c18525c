#include "runtime/app/window_events.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/process.h"
#include "runtime/app/process_transcript.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/video/renderer_calls.h"

constinit WindowEventServices g_windowEventServices{};

namespace {
WindowPlacementPersistence g_placement;
// Another thread asked for the exit; the next pump takes it.
std::atomic<bool> g_exitRequested{false};

std::chrono::steady_clock::time_point Now() {
  return g_windowEventServices.now != nullptr ? g_windowEventServices.now() : std::chrono::steady_clock::now();
}

bool Windowed() {
  const int32_t mode =
      g_windowEventServices.displayMode != nullptr ? g_windowEventServices.displayMode() : easel_get_display_mode();
  return mode == EASEL_DISPLAY_WINDOWED;
}

bool Pending() { return g_placement.sizeDirty || g_placement.positionDirty; }

bool QuietPeriodOver() { return Now() - g_placement.changedAt >= WindowPlacementPersistence::kQuietPeriod; }

void WritePlacement() {
  // Both flags clear whatever the writes return: a failed write was reported
  // by the settings writer, and retrying it every frame would not help.
  if (g_placement.sizeDirty && g_placement.width != 0 && g_placement.height != 0) {
    (void)RuntimeConfigFile::SetWindowSize(g_placement.width, g_placement.height);
  }
  if (g_placement.positionDirty) {
    (void)RuntimeConfigFile::SetWindowPosition(g_placement.x, g_placement.y);
  }
  g_placement.sizeDirty = false;
  g_placement.positionDirty = false;
}

// What must reach disk and can from any thread, then the end.
[[noreturn]] void FlushAndExit() {
  Renderer::FlushPipelineCache();
  ShutdownProcessTranscript();
  platform::ExitProcessNow(0);
}
}  // namespace

void ProcessEaselEvents(const EaselEvent* events) {
  if (g_exitRequested.load()) ExitForEaselWindowClose();
  if (events == nullptr) return;
  for (const EaselEvent* event = events; event->type != EASEL_EVENT_NONE; ++event) {
    switch (event->type) {
      case EASEL_EVENT_QUIT:
        ExitForEaselWindowClose();
      case EASEL_EVENT_WINDOW_MOVED:
        // Fullscreen moves say where the screen is, not where the window goes.
        if (Windowed()) {
          g_placement.x = event->windowMoved.x;
          g_placement.y = event->windowMoved.y;
          g_placement.positionDirty = true;
          g_placement.changedAt = Now();
        }
        break;
      case EASEL_EVENT_WINDOW_RESIZED:
        if (Windowed() && event->windowSize.width != 0 && event->windowSize.height != 0) {
          g_placement.width = event->windowSize.width;
          g_placement.height = event->windowSize.height;
          g_placement.sizeDirty = true;
          g_placement.changedAt = Now();
        }
        break;
      default:
        break;
    }
  }
  // A window being dragged keeps restarting the quiet period, so it is
  // written once, after it comes to rest.
  if (Pending() && QuietPeriodOver()) WritePlacement();
  settings_overlay::HandleEvents(events);
}

void ExitForEaselWindowClose() {
  // An ending under way on another thread (the auto-exit timer's) keeps its
  // exit code.
  ProcessExit::ClaimOrWait();
  settings_overlay::ReleaseControllers();
  if (Pending()) WritePlacement();
  // Nothing else may run: the renderer and rich presence are left as they
  // are, and no atexit handler or static destructor runs.
  FlushAndExit();
}

void ExitFromAnotherThread() {
  g_exitRequested.store(true);
  std::this_thread::sleep_for(kExitRequestGrace);
  // An ending that began meanwhile, or is still stopping, keeps its exit
  // code: this thread then waits for it, but not for good.
  if (!ProcessExit::ClaimOrWaitFor(kEndingGrace)) {
    std::fprintf(stderr, "[runtime] the ending under way did not end the process within %lld s; ending it with code 1\n",
                 static_cast<long long>(kEndingGrace.count()));
    ShutdownProcessTranscript();
    platform::ExitProcessNow(1);
  }
  FlushAndExit();
}

void WindowPlacementPersistence::Flush(bool force) {
  if (!Pending()) return;
  if (!force && !QuietPeriodOver()) return;
  WritePlacement();
}
