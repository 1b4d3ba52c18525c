// For tests only; the program never includes this header.
#pragma once

#include <cstdint>

#include "runtime/wii/net_deferred_work.h"

namespace NetworkHleTesting {

// The clock deadlines of deferred work are measured on: steady-clock
// nanoseconds.
using DeferredNetworkClock = int64_t (*)();

// Puts `clock` in place of the steady clock for the object's lifetime.
class ScopedDeferredNetworkClock {
 public:
  explicit ScopedDeferredNetworkClock(DeferredNetworkClock clock);
  ~ScopedDeferredNetworkClock();
  ScopedDeferredNetworkClock(const ScopedDeferredNetworkClock&) = delete;
  ScopedDeferredNetworkClock& operator=(const ScopedDeferredNetworkClock&) = delete;

 private:
  DeferredNetworkClock previous_;
};

// Empties the store (queue, pending work, results) and forgets the
// emulation thread.
void ResetDeferredNetworkStoreForTesting();

}  // namespace NetworkHleTesting
