// Guest memory as the video replacements reach it where a bad address is the
// game's problem, not ours: a word read for a log, and a guest range handed
// to the renderer.
#pragma once

#include <cstdint>

#include "runtime/cpu/memory.h"

// The guest word at `address` through Memory::TryRead32 (unlike
// runtime/cpu/guest_peek.h, an ordinary guest read); 0 when it fails.
inline uint32_t GuestWordOrZero(uint32_t address) {
  uint32_t value = 0;
  return Memory::TryRead32(address, value) ? value : 0;
}

// The host pointer of `length` guest bytes at `address`: null for address 0,
// and null after a "GX guest pointer" log line when the range is not inside
// one mapped region.
inline void* GxHostPointerOrNull(uint32_t address, uint64_t length) {
  if (address == 0) return nullptr;
  try {
    return Memory::GetPointer(address, length);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("gx", "GX guest pointer", violation);
    return nullptr;
  }
}
