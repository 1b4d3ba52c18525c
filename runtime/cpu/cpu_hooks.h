// What the guest CPU and memory core asks of the layers above it (see
// runtime/cpu/hooks.h for how such tables are filled).
#pragma once

#include <filesystem>

#include "runtime/cpu/hooks.h"

struct CpuHooks {
  // The folder for crash reports and guest memory images. Asked once, on the
  // first need, unless SetRunLogDirectory named one first; the answer is
  // kept for the rest of the process. Null: the working directory.
  std::filesystem::path (*runLogDirectory)() = nullptr;
  // Stops what must not outlive the process's ordinary exit (the renderer's
  // threads, in the renderer's own order) and writes what must reach disk,
  // before exit() runs the handlers registered at exit and the static
  // destructors. Run once, by ProcessExit::StopBeforeExit (process_exit.h).
  // Null: nothing is stopped.
  void (*stopBeforeExit)() = nullptr;
};

extern constinit CpuHooks g_cpuHooks;
