// One buffer of an IOS request as the guest describes it: 8 bytes in guest
// memory, a big-endian u32 address then a big-endian u32 length. An ioctlv
// passes an array of them, the inputs first, then the outputs.
#pragma once

#include <cstdint>

namespace RuntimeHle {

struct IoVector {
  uint32_t address = 0;
  uint32_t length = 0;
};

}  // namespace RuntimeHle
