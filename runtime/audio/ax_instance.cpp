/*
 * Holds the one AX instance, which the executor and the DSP side reach through Instance().
 */
#include "runtime/audio/ax_instance.h"

#include <algorithm>

namespace AxDspHle {

MixWorkerSlot::~MixWorkerSlot() { Shutdown(); }

void MixWorkerSlot::Shutdown() {
  if (!thread.joinable()) return;
  {
    // Set under the lock, so a waiter that checks stop under it cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_all();
  thread.join();
}

AxInstance& Instance() {
  static AxInstance instance;
  return instance;
}

void SetMicrocodeHash(uint32_t hash) { Instance().microcodeHash = hash; }

void SetCoefficientTable(std::span<const uint16_t, kCoefficientCount> values) {
  AxInstance& instance = Instance();
  std::copy(values.begin(), values.end(), instance.coefficients);
  instance.coefficientsLoaded = true;
}

}  // namespace AxDspHle
