// The window-event glue: every event array that easel_update returns passes
// through ProcessEaselEvents. Closing the window ends the process (as does an
// exit another thread asked for, at the next pump); the
// window's position and size in windowed mode are remembered in "Config.toml"
// once the window has been left alone for 300 ms; then the settings overlay
// gets the same events.
//
// Main thread only (every caller pumps events there, so the placement needs
// no lock), except ExitFromAnotherThread.
#pragma once

#include <chrono>
#include <cstdint>

#include "easel/easel.h"

// Walks the events up to the first record of type 0 and then hands the whole
// array to the settings overlay. Null does nothing at all.
void ProcessEaselEvents(const EaselEvent* events);

// Releases the controllers, writes a pending placement at once, waits for
// the pipeline-cache rows handed over so far to be committed, ends the
// transcript (so the run log is whole) and ends the process at once with
// exit code 0: the renderer and rich presence are left running, and no
// handler registered at exit and no static destructor runs. It claims the
// process's exit first (ProcessExit::ClaimOrWait): while another thread's
// ending holds it, this one waits for that ending instead.
[[noreturn]] void ExitForEaselWindowClose();

// Ends the process with code 0 from a thread other than the main one (the
// auto-exit timer), as closing the window does: the main thread takes that
// road at its next event pump. One that has not begun it within
// kExitRequestGrace is stuck, and is not waited for: this thread then
// flushes what it can reach safely (the pipeline-cache rows, the run log;
// not the placement, which is the main thread's) and ends the process. An
// ending that claimed the exit meanwhile, or is still stopping, keeps it:
// this thread then waits, and the ending's code stands. One that has not
// ended the process within kEndingGrace more is stuck too: this thread then
// says so, ends the run log and ends the process with code 1, leaving the
// renderer (which the stuck ending may be inside) as it is.
inline constexpr std::chrono::seconds kExitRequestGrace{2};
inline constexpr std::chrono::seconds kEndingGrace{10};
[[noreturn]] void ExitFromAnotherThread();

// The placement waiting to be written; zero and false at start.
struct WindowPlacementPersistence {
  static constexpr std::chrono::milliseconds kQuietPeriod{300};

  bool positionDirty = false;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::chrono::steady_clock::time_point changedAt{};
  bool sizeDirty = false;

  // Writes the pending placement: with `force` at once, else only once the
  // quiet period has passed since the last change. Size before position; a
  // failed write is reported by the settings writer and not retried.
  static void Flush(bool force);
};

// Where the glue reads the time and the display mode. Null members use the
// steady clock and easel_get_display_mode; tests replace the table with
// runtime_hooks::ScopedHooks (runtime/cpu/hooks.h).
struct WindowEventServices {
  std::chrono::steady_clock::time_point (*now)() = nullptr;
  int32_t (*displayMode)() = nullptr;
};

extern constinit WindowEventServices g_windowEventServices;
