#include "runtime/audio/aram.h"

#include <vector>

uint8_t* GcAramHostBase() {
  static std::vector<uint8_t> aram(kGcAramSize, 0);
  return aram.data();
}

namespace AxDspHle {

uint8_t ReadAramByte(uint32_t address) {
  static uint8_t* const base = GcAramHostBase();
  return base[address & (kGcAramSize - 1)];
}

}  // namespace AxDspHle
