#include "runtime/cpu/process_exit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/cpu/cpu_hooks.h"

namespace ProcessExit {
namespace {
std::atomic<bool> g_stopTaken{false};
// The thread that holds the exit; no thread (a default id) until one claims.
std::atomic<std::thread::id> g_exitHolder{};

bool Claim() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id holder{};
  return g_exitHolder.compare_exchange_strong(holder, self) || holder == self;
}
}  // namespace

void ClaimOrWait() {
  if (Claim()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool ClaimOrWaitFor(std::chrono::milliseconds limit) {
  if (Claim()) return true;
  // The holder never gives the exit back: it ends the process.
  std::this_thread::sleep_for(limit);
  return false;
}

void StopBeforeExit() {
  if (g_stopTaken.exchange(true)) return;
  if (g_cpuHooks.stopBeforeExit != nullptr) g_cpuHooks.stopBeforeExit();
}

void Exit(int code) {
  ClaimOrWait();
  StopBeforeExit();
  std::fflush(stderr);
  std::fflush(stdout);
  std::exit(code);
}

void Arm() {
  g_stopTaken.store(false);
  g_exitHolder.store(std::thread::id{});
}
}  // namespace ProcessExit
