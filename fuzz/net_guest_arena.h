// Guest memory for the Wii network fuzz targets: an arena of input bytes in
// MEM1, addresses the input places in it, at MEM1's very end (a buffer that
// runs out of guest memory) or anywhere, and a check that a call wrote only
// inside the buffers it was given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "runtime/cpu/memory.h"

namespace net_fuzz {

constexpr uint32_t kArena = 0x80100000;
constexpr uint32_t kArenaSize = 0x2000;
constexpr uint32_t kMem1End = 0x81800000;
constexpr uint32_t kTailSize = 0x800;  // the last bytes of MEM1, watched too

inline void Init() {
  static const bool ready = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    return true;
  }();
  (void)ready;
}

// Fills the arena and MEM1's tail from the input (then zeros).
inline void Seed(FuzzReader& in) {
  uint8_t* arena = Memory::GetPointer(kArena, kArenaSize);
  for (uint32_t i = 0; i < kArenaSize; ++i) arena[i] = in.Byte();
  std::memset(Memory::GetPointer(kMem1End - kTailSize, kTailSize), 0x5A, kTailSize);
}

// Mostly inside the arena, sometimes in MEM1's last bytes, rarely anywhere.
inline uint32_t Place(uint32_t word) {
  switch (word >> 29) {
    case 0: return 0;
    case 1:
    case 2:
    case 3:
    case 4: return kArena + word % kArenaSize;
    case 5:
    case 6: return kMem1End - 1 - word % kTailSize;
    default: return word;
  }
}

// Small lengths mostly, sometimes any.
inline uint32_t Length(uint32_t word) { return (word >> 31) != 0 ? word & 0x7FFFFFFF : word % 0x600; }

// The watched bytes (arena and MEM1's tail) before a call.
struct Watch {
  std::vector<uint8_t> arena, tail;
  Watch()
      : arena(Memory::GetPointer(kArena, kArenaSize), Memory::GetPointer(kArena, kArenaSize) + kArenaSize),
        tail(Memory::GetPointer(kMem1End - kTailSize, kTailSize),
             Memory::GetPointer(kMem1End - kTailSize, kTailSize) + kTailSize) {}

  // Aborts when a watched byte outside every allowed range changed.
  void OnlyChangedInside(const std::vector<std::pair<uint32_t, uint64_t>>& allowed) const {
    Check(kArena, arena, allowed);
    Check(kMem1End - kTailSize, tail, allowed);
  }

 private:
  static void Check(uint32_t base, const std::vector<uint8_t>& before,
                    const std::vector<std::pair<uint32_t, uint64_t>>& allowed) {
    const uint8_t* now = Memory::GetPointer(base, before.size());
    for (uint32_t i = 0; i < before.size(); ++i) {
      if (now[i] == before[i]) continue;
      const uint64_t address = uint64_t{base} + i;
      bool inside = false;
      for (const auto& [start, length] : allowed) {
        inside = inside || (address >= start && address < start + length);
      }
      if (!inside) std::abort();
    }
  }
};

}  // namespace net_fuzz
