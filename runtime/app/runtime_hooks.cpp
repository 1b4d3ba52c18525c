#include "runtime/app/runtime_hooks.h"

#include "runtime/app/run_log_directory.h"
#include "runtime/cpu/cpu_hooks.h"

// Every table of every library, in one place, so a reader sees at a glance
// what runs back up the stack.
void InstallRuntimeHooks() {
  g_cpuHooks = CpuHooks{
      .runLogDirectory = &GetRunLogDirectory,
  };
}
