// How the host keeps up with guest writes to MEM1 and MEM2 that translated
// code does not announce: canonical addresses, the per-page write
// generations readers compare to decide whether their cached view is
// current, and the marking of texture and TLUT shadows whose data a
// reported write overlapped.
//
// Reported writes come from the host's own transfers into guest RAM (disc
// and card reads, ARAM copies), the game's data-cache range operations and
// the renderer's write-back of EFB copies. Only the page generations may be
// touched from other threads (the renderer's notify hook): they are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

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

// A host view of one RAM bank; all zero when the view is unavailable.
struct HostAlias {
  const uint8_t* hostBase = nullptr;
  uint64_t size = 0;
  uint32_t guestBase = 0;
};
// MEM1 (guest 0x80000000) and MEM2 (guest 0x90000000), fixed at start-up
// before the renderer's hooks are installed, read by the hooks on any thread.
extern HostAlias g_aliases[2];

// Adds 1 to the generation of every page [address, address + length)
// touches, after canonicalising; the part from 0x18000000 on is not tracked.
void AdvancePageGenerations(uint32_t address, uint64_t length);

// Fills g_aliases and, when both banks have a host view, gives the renderer
// the two hooks below; otherwise says that write tracking is off. Called
// once, after the renderer started.
void InstallEaselHooks();

// The renderer asks whether the guest bytes behind a host range may have
// changed: the sum of the range's page generations (never all ones), or all
// ones when the range is not tracked. Any thread.
uint64_t GuestWriteGenerationHook(const void* hostPointer, uint64_t byteCount);
// The renderer wrote a host range of guest RAM (an EFB copy written back):
// advances its pages. Any thread; shadows are not marked on this path.
void GuestWriteNotifyHook(const void* hostPointer, uint64_t byteCount);

}  // namespace GxGuestWrite

// The entry for every host-side write into guest RAM: marks the texture
// objects and TLUTs whose data it overlaps dirty, drops overlapping EFB copy
// destinations and advances the page generations. Main thread.
extern "C" void GxNotifyGuestRamDmaWrite(uint32_t address, uint32_t length);
// Advances the page generations only.
extern "C" void GxNotifyDisplayListMemoryWrite(uint32_t address, uint32_t length);

// The two passes of GxNotifyGuestRamDmaWrite. The texture pass takes the
// copy-destination lock and releases it before g_texObjMutex; the TLUT pass
// takes g_tlutObjMutex alone.
void MarkTexObjsDirtyForRange(uint32_t address, uint32_t length);
void MarkTlutObjsDirtyForRange(uint32_t address, uint32_t length);

// ---- The texture interval list, guarded by g_texObjMutex.
struct TexObjSlot;
// One filed slot: its texels' canonical range and its object's address.
struct TexObjIntervalEntry {
  uint32_t start = 0;
  uint32_t size = 0;
  uint32_t key = 0;
  TexObjSlot* slot = nullptr;
};
// Start ascending, then key ascending.
bool TexObjIntervalLess(const TexObjIntervalEntry& a, const TexObjIntervalEntry& b);
// Sorted by TexObjIntervalLess; each slot filed at most once, exactly when
// its inIntervals flag is set.
extern std::vector<TexObjIntervalEntry> g_texObjIntervals;
// The largest size filed since the last rebuild; bounds the backward scan.
extern uint32_t g_texObjIntervalMaxSize;
// The bytes a slot is filed with: its texture buffer size, 0 when unusable.
uint32_t TexObjIntervalSize(const TexObjSlot& slot);
// Files every slot afresh and clears the rebuild flag and the queue.
void RebuildTexObjIntervalsLocked();
// Refiles the queued slots one by one, falling back to a rebuild when one
// pass would make many changes.
void RefilePendingTexObjSlotsLocked();

// ---- The palette bounds, guarded by g_tlutObjMutex: the lowest canonical
// palette start and highest end over the usable TLUT metadata, 0 and 0 for
// none. Recomputed when g_tlutObjBoundsDirty is set.
extern uint64_t g_tlutObjBoundsStart;
extern uint64_t g_tlutObjBoundsEnd;

namespace GxGuestWriteTesting {
// Every page generation back to 0.
void ResetGenerations();
}  // namespace GxGuestWriteTesting
