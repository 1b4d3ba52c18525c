#include "runtime/audio/ax_instance.h"

#include <algorithm>

namespace AxDspHle {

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
