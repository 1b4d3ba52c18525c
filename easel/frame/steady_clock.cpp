/*
 * Reads time from an injected function when one is stored, otherwise from
 * std::chrono::steady_clock; an atomic pointer with release and acquire ordering lets threads
 * switch without locking.
 */
#include "easel/frame/steady_clock.h"

#include <atomic>
#include <chrono>

namespace easel {
namespace {

std::atomic<SteadyClock> g_clock{nullptr};

}  // namespace

int64_t steady_now_ns() {
  if (const SteadyClock clock = g_clock.load(std::memory_order_acquire)) {
    return clock();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_steady_clock_for_testing(SteadyClock clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace easel
