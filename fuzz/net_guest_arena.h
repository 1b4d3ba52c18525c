// Guest memory for the Wii network fuzz targets: an arena of input bytes in
// MEM1, addresses the input places in it, at MEM1's very end (a buffer that
// runs out of guest memory) or anywhere, and a check that a call wrote only
// inside the buffers it was given. The targets share one NAND root of their
// own, so a request that needs the console's identity (the MAC address) finds
// one without the program's bootstrap payload and never reaches the fatal
// NAND set-up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/scratch_folder.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/nand_root.h"

namespace net_fuzz {

constexpr uint32_t kArena = 0x80100000;
constexpr uint32_t kArenaSize = 0x2000;
constexpr uint32_t kMem1End = 0x81800000;
constexpr uint32_t kTailSize = 0x800;  // the last bytes of MEM1, watched too

inline void Init() {
  static const bool ready = [] {
    Memory::Init(Memory::Config::WiiDefaults());
    RuntimeNandPath::NandRootOverride() = fuzz_scratch::ScratchFolder("ferrowick-fuzz-net-nand-", true) / "nand";
    return true;
  }();
  (void)ready;
}

// Fills the arena from the input's bytes after its `header` (then zeros),
// and MEM1's tail with a pattern. Whole copies: the harness's own byte loops
// would cost more than the code under test.
inline void Seed(const uint8_t* data, size_t size, size_t header) {
  uint8_t* arena = Memory::GetPointer(kArena, kArenaSize);
  const size_t available = size > header ? std::min<size_t>(size - header, kArenaSize) : 0;
  if (available > 0) std::memcpy(arena, data + header, available);
  std::memset(arena + available, 0, kArenaSize - available);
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

// Small lengths mostly, now and then a huge one (256 MiB or more: past the
// end of every guest memory region, and wrapping the address space from high
// addresses). Lengths between those would fill megabytes of guest memory
// per run and slow the target tenfold without reaching new code.
inline uint32_t Length(uint32_t word) { return (word >> 28) == 0xF ? word << 4 | 0x10000000u : word % 0x600; }

// MEM1 is mapped three times (physical, cached, uncached): a buffer given at
// one of its addresses is the same bytes at the others.
inline uint64_t CachedMem1Address(uint64_t address) {
  constexpr uint64_t kMem1Size = 0x1800000;
  if (address < kMem1Size) return 0x80000000u + address;
  if (address >= 0xC0000000u && address < 0xC0000000u + kMem1Size) return address - 0x40000000u;
  return address;
}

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
    if (std::memcmp(now, before.data(), before.size()) == 0) return;
    for (uint32_t i = 0; i < before.size(); ++i) {
      if (now[i] == before[i]) continue;
      const uint64_t address = uint64_t{base} + i;
      bool inside = false;
      for (const auto& [start, length] : allowed) {
        const uint64_t cached = CachedMem1Address(start);
        inside = inside || (address >= start && address < start + length) ||
                 (address >= cached && address < cached + length);
      }
      if (!inside) std::abort();
    }
  }
};

}  // namespace net_fuzz
