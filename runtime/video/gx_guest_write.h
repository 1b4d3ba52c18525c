// How the host keeps up with guest writes to MEM1 and MEM2 that translated
// code does not announce: canonical addresses and the per-page write
// generations readers compare to decide whether their cached view is current.
//
// Stand-in until guest-write tracking lands: InstallEaselHooks only records
// its call in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

#include <atomic>
#include <cstdint>

// Maps the cached (0x8...), uncached (0xC...) and physical views of MEM1 and
// MEM2 to the physical form; any other address is returned unchanged.
constexpr uint32_t CanonicalizeGxMainRamAddress(uint32_t address) {
  if (address >= 0x80000000u && address < 0x81800000u) return address - 0x80000000u;
  if (address >= 0x90000000u && address < 0x98000000u) return address - 0x80000000u;
  if (address >= 0xC0000000u && address < 0xC1800000u) return address - 0xC0000000u;
  if (address >= 0xD0000000u && address < 0xD8000000u) return address - 0xC0000000u;
  return address;
}

namespace GxGuestWrite {

// One write generation per 64 KiB page of canonical RAM below 0x18000000
// (index = canonical address >> 16). Counters only ever increase, by atomic
// adds, wrapping at 2^32.
inline constexpr uint32_t kPageShift = 16;
inline constexpr uint32_t kTrackedEnd = 0x18000000u;
inline constexpr uint32_t kPageCount = kTrackedEnd >> kPageShift;  // 6144
extern std::atomic<uint32_t> g_generations[kPageCount];

// Installs the renderer's write-generation and write-notification hooks;
// called once, after the renderer started.
void InstallEaselHooks();

}  // namespace GxGuestWrite
