// Guest reads for diagnostics. They look only at mapped memory, through the
// host alias, so they never fault, never write the miss dump of GetPointer,
// never trip a window protection and never materialise a deferred read: a
// crash report must not cause a second failure or disc traffic.
#pragma once

#include <cstdint>

#include "runtime/cpu/memory.h"

namespace GuestPeek {

inline bool Read8(uint32_t address, uint8_t& out) {
  if (!Memory::Contains(address, 1)) return false;
  out = *Memory::GetPointer(address, 1);
  return true;
}

// Big-endian, as the guest stores it.
inline bool Read32(uint32_t address, uint32_t& out) {
  if (!Memory::Contains(address, 4)) return false;
  const uint8_t* bytes = Memory::GetPointer(address, 4);
  out = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  return true;
}

}  // namespace GuestPeek
