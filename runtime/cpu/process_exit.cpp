#include "runtime/cpu/process_exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/cpu/cpu_hooks.h"

namespace ProcessExit {
namespace {
std::atomic<bool> g_stopTaken{false};
}  // namespace

void StopBeforeExit() {
  if (g_stopTaken.exchange(true)) return;
  if (g_cpuHooks.stopBeforeExit != nullptr) g_cpuHooks.stopBeforeExit();
}

void Exit(int code) {
  StopBeforeExit();
  std::fflush(stderr);
  std::fflush(stdout);
  std::exit(code);
}

void Arm() { g_stopTaken.store(false); }
}  // namespace ProcessExit
