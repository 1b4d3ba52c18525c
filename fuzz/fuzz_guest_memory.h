// Guest memory filled from a fuzz input, for the targets that call guest
// replacements with records and buffers the input writes.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_reader.h"
#include "runtime/cpu/memory.h"

// `count` bytes at `address` from the input, zero past its end.
inline void ReadIntoGuest(FuzzReader& in, uint32_t address, uint32_t count) {
  uint8_t* out = Memory::GetPointer(address, count);
  std::memset(out, 0, count);
  for (uint32_t i = 0; i < count && !in.Done(); ++i) out[i] = in.Byte();
}
