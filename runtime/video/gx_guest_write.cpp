/*
 * Tracks which guest RAM has been written, so that cached textures, palettes and renderer data can
 * be found stale. A reported write marks the overlapping texture and TLUT shadows dirty and then
 * bumps a counter for every tracked 64 KiB page it touches; the renderer reads sums of those
 * counters through a hook. Texture shadows are found in a sorted interval list that is brought up
 * to date only when the next write is reported, from a queue or by a full rebuild. The list and
 * the palette bounds each have a mutex, while the page counters are lock-free atomics.
 */
#include "runtime/video/gx_guest_write.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "easel/gfx/guest_write.h"
#include "easel/gx/tex_buffer_size.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/tlut_shadow.h"
#include "runtime/video/efb_copies.h"

static_assert(CanonicalizeGxMainRamAddress(0x80400000u) == 0x00400000u);
static_assert(CanonicalizeGxMainRamAddress(0xC0400000u) == 0x00400000u);
static_assert(CanonicalizeGxMainRamAddress(0x90000010u) == 0x10000010u);
static_assert(CanonicalizeGxMainRamAddress(0xD7FFFFFFu) == 0x17FFFFFFu);
static_assert(CanonicalizeGxMainRamAddress(0x81800000u) == 0x81800000u);
static_assert(CanonicalizeGxMainRamAddress(0x20000000u) == 0x20000000u);

std::vector<TexObjIntervalEntry> g_texObjIntervals;
uint32_t g_texObjIntervalMaxSize = 0;
uint64_t g_tlutObjBoundsStart = 0;
uint64_t g_tlutObjBoundsEnd = 0;

namespace GxGuestWrite {

std::atomic<uint32_t> g_generations[kPageCount] = {};
HostAlias g_aliases[2] = {};

namespace {

constexpr uint64_t kNotTracked = ~uint64_t{0};

struct AliasRequest {
  uint32_t guestBase;
  uint64_t size;
};
constexpr AliasRequest kAliasRequests[2] = {{0x80000000u, 0x1800000u}, {0x90000000u, 0x8000000u}};

// The canonical guest address of a host range inside one alias (MEM1 first).
bool GuestRangeOf(const void* hostPointer, uint64_t byteCount, uint32_t& canonical) {
  if (hostPointer == nullptr || byteCount == 0 || byteCount > 0xFFFFFFFFu) return false;
  const auto pointer = reinterpret_cast<uintptr_t>(hostPointer);
  for (const HostAlias& alias : g_aliases) {
    const auto base = reinterpret_cast<uintptr_t>(alias.hostBase);
    if (base == 0 || base > pointer) continue;
    const uint64_t offset = pointer - base;
    // Comparing with alias.size - offset, rather than adding, cannot overflow. A range running
    // past the end of its bank is refused whole.
    if (offset >= alias.size || byteCount > alias.size - offset) continue;
    canonical = CanonicalizeGxMainRamAddress(alias.guestBase + static_cast<uint32_t>(offset));
    return true;
  }
  return false;
}

}  // namespace

void AdvancePageGenerations(uint32_t address, uint64_t length) {
  const uint32_t canonical = CanonicalizeGxMainRamAddress(address);
  if (length == 0 || canonical >= kTrackedEnd) return;
  const uint64_t end = std::min<uint64_t>(uint64_t{canonical} + length, kTrackedEnd);
  // The last page is inclusive: two bytes at 0x8000FFFF give canonical 0xFFFF, end 0x10001 and
  // last 1, so pages 0 and 1 both advance, while a single byte there gives last 0.
  const uint64_t last = (end - 1) >> kPageShift;
  for (uint64_t page = canonical >> kPageShift; page <= last; ++page) {
    // The release half pairs with the acquire load in GuestWriteGenerationHook: a reader that sees
    // the new count also sees the bytes stored before it, so callers must advance after writing,
    // not before.
    g_generations[page].fetch_add(1, std::memory_order_acq_rel);
  }
}

void InstallEaselHooks() {
  for (size_t i = 0; i < 2; ++i) {
    const AliasRequest request = kAliasRequests[i];
    HostAlias alias;
    try {
      // Only the first byte is looked up and the size comes from the table, so each bank has to be
      // one contiguous stretch of host memory. A failed lookup leaves the alias all zero, which
      // GuestRangeOf skips.
      if (const uint8_t* host = Memory::GetPointer(request.guestBase, 1)) {
        alias = HostAlias{host, request.size, request.guestBase};
      }
    } catch (const Memory::AccessViolation&) {
      // No view of this bank: it stays untracked.
    }
    g_aliases[i] = alias;
  }
  if (g_aliases[0].hostBase != nullptr && g_aliases[1].hostBase != nullptr) {
    // The aliases must be complete by now, because the hooks may read them from any thread without
    // a lock.
    easel_set_guest_write_hooks(&GuestWriteGenerationHook, &GuestWriteNotifyHook);
  } else {
    std::fprintf(stderr, "[gx] guest RAM host aliases unavailable; texture source write tracking disabled\n");
  }
}

uint64_t GuestWriteGenerationHook(const void* hostPointer, uint64_t byteCount) {
  uint32_t canonical = 0;
  if (!GuestRangeOf(hostPointer, byteCount, canonical) || uint64_t{canonical} + byteCount > kTrackedEnd) {
    return kNotTracked;
  }
  const uint64_t last = (uint64_t{canonical} + byteCount - 1) >> kPageShift;
  uint64_t sum = 0;
  for (uint64_t page = canonical >> kPageShift; page <= last; ++page) {
    sum += g_generations[page].load(std::memory_order_acquire);
  }
  // All ones is reserved for an untracked range. Even 6144 full 32-bit counters add up to less
  // than 2^45, so the cap never alters a real sum.
  return std::min(sum, kNotTracked - 1);
}

void GuestWriteNotifyHook(const void* hostPointer, uint64_t byteCount) {
  uint32_t canonical = 0;
  if (GuestRangeOf(hostPointer, byteCount, canonical)) AdvancePageGenerations(canonical, byteCount);
}

}  // namespace GxGuestWrite

extern "C" void GxNotifyGuestRamDmaWrite(uint32_t address, uint32_t length) {
  if (length == 0) return;
  MarkTexObjsDirtyForRange(address, length);
  MarkTlutObjsDirtyForRange(address, length);
  GxGuestWrite::AdvancePageGenerations(address, length);
}

extern "C" void GxNotifyDisplayListMemoryWrite(uint32_t address, uint32_t length) {
  if (length == 0) return;
  GxGuestWrite::AdvancePageGenerations(address, length);
}

// ---- Texture objects.

bool TexObjIntervalLess(const TexObjIntervalEntry& a, const TexObjIntervalEntry& b) {
  return a.start != b.start ? a.start < b.start : a.key < b.key;
}

uint32_t TexObjIntervalSize(const TexObjSlot& slot) {
  const TexObjMeta& meta = slot.meta;
  if (!meta.Usable()) return 0;
  // The NaN test has to come first, because std::clamp hands a NaN back and converting that to
  // uint8_t is undefined. The clamp keeps the cast in range: 300.0 becomes 255.
  const float maxLod = std::isnan(meta.maxLod) ? 0.0f : std::clamp(meta.maxLod, 0.0f, 255.0f);
  return GXGetTexBufferSize(meta.width, meta.height, meta.format, meta.mipmapped, static_cast<uint8_t>(maxLod));
}

namespace {

void ForgetFiling(TexObjSlot& slot) {
  slot.inIntervals = false;
  slot.intervalStart = 0;
  slot.intervalSize = 0;
}

// The slot's side of filing an entry.
void NoteFiled(TexObjSlot& slot, uint32_t start, uint32_t size) {
  slot.intervalStart = start;
  slot.intervalSize = size;
  slot.inIntervals = true;
  g_texObjIntervalMaxSize = std::max(g_texObjIntervalMaxSize, size);
}

void FileSlot(TexObjSlot& slot, uint32_t start, uint32_t size) {
  const TexObjIntervalEntry entry{start, size, slot.guestAddress, &slot};
  // Inserting at the lower bound keeps the order that FindFiled's binary search relies on. The
  // entry holds a raw pointer, so the slot must stay at its address while it is filed.
  g_texObjIntervals.insert(
      std::lower_bound(g_texObjIntervals.begin(), g_texObjIntervals.end(), entry, TexObjIntervalLess), entry);
  NoteFiled(slot, start, size);
}

std::vector<TexObjIntervalEntry>::iterator FindFiled(uint32_t start, uint32_t key) {
  // The ordering compares start and key alone, so the probe's size and slot can be dummies. The
  // key tells apart objects that share the same texel address.
  const TexObjIntervalEntry probe{start, 0, key, nullptr};
  const auto it =
      std::lower_bound(g_texObjIntervals.begin(), g_texObjIntervals.end(), probe, TexObjIntervalLess);
  return it != g_texObjIntervals.end() && it->start == start && it->key == key ? it : g_texObjIntervals.end();
}

// Refiling makes one change per insertion or removal; past this many, with
// as many slots still waiting, sorting everything afresh is cheaper.
constexpr uint32_t kRefileChangesBeforeRebuild = 64;

}  // namespace

void RebuildTexObjIntervalsLocked() {
  g_texObjIntervals.clear();
  g_texObjIntervals.reserve(g_TexObjMeta.size());
  g_texObjIntervalMaxSize = 0;
  for (auto& [key, slot] : g_TexObjMeta) {
    slot.pending = false;
    const uint32_t size = TexObjIntervalSize(slot);
    if (size == 0) {
      ForgetFiling(slot);
      continue;
    }
    const uint32_t start = CanonicalizeGxMainRamAddress(slot.meta.dataAddress);
    // Filed here under the map key but looked up later by slot.guestAddress, so the two must be
    // equal.
    g_texObjIntervals.push_back(TexObjIntervalEntry{start, size, key, &slot});
    NoteFiled(slot, start, size);
  }
  std::sort(g_texObjIntervals.begin(), g_texObjIntervals.end(), TexObjIntervalLess);
  g_texObjIntervalsRebuildAll = false;
  g_texObjIntervalsPending.clear();
}

void RefilePendingTexObjSlotsLocked() {
  uint32_t changes = 0;
  std::vector<TexObjSlot*>& queue = g_texObjIntervalsPending;
  for (size_t i = 0; i < queue.size(); ++i) {
    TexObjSlot& slot = *queue[i];
    slot.pending = false;
    const uint32_t size = TexObjIntervalSize(slot);
    if (size != 0) {
      const uint32_t start = CanonicalizeGxMainRamAddress(slot.meta.dataAddress);
      if (!slot.inIntervals) {
        FileSlot(slot, start, size);
        ++changes;
      } else if (slot.intervalStart == start) {
        if (slot.intervalSize != size) {
          const auto it = FindFiled(start, slot.guestAddress);
          if (it != g_texObjIntervals.end()) {
            // The ordering ignores size, so the entry can be edited in place; nothing moves, and
            // it does not count as a change.
            it->size = size;
            it->slot = &slot;
            slot.intervalSize = size;
            g_texObjIntervalMaxSize = std::max(g_texObjIntervalMaxSize, size);
          } else {
            ForgetFiling(slot);
            FileSlot(slot, start, size);
            ++changes;
          }
        }
      } else {
        // The old entry is found by the start recorded in the slot, before ForgetFiling zeroes it;
        // meta.dataAddress already holds the new address.
        const auto it = FindFiled(slot.intervalStart, slot.guestAddress);
        if (it != g_texObjIntervals.end()) g_texObjIntervals.erase(it);
        ForgetFiling(slot);
        FileSlot(slot, start, size);
        ++changes;
      }
    } else {
      if (slot.inIntervals) {
        const auto it = FindFiled(slot.intervalStart, slot.guestAddress);
        if (it != g_texObjIntervals.end()) {
          g_texObjIntervals.erase(it);
          ++changes;
        }
      }
      ForgetFiling(slot);
    }
    // With 200 queued slots that each make a change, the 64th leaves 136 waiting and triggers the
    // rebuild; with 128 queued it leaves 64, which is not more than 64, so the loop goes on. The
    // rebuild empties the very queue being walked, hence the immediate return.
    if (changes >= kRefileChangesBeforeRebuild && queue.size() - (i + 1) > kRefileChangesBeforeRebuild) {
      RebuildTexObjIntervalsLocked();
      return;
    }
  }
  queue.clear();
}

void MarkTexObjsDirtyForRange(uint32_t address, uint32_t length) {
  if (length == 0) return;
  InvalidateEfbCopyDestinationsForRange(address, length);
  const uint32_t a = CanonicalizeGxMainRamAddress(address);
  std::lock_guard lock(g_texObjMutex);
  if (g_texObjIntervalsRebuildAll) {
    RebuildTexObjIntervalsLocked();
  } else if (!g_texObjIntervalsPending.empty()) {
    RefilePendingTexObjSlotsLocked();
  }
  const auto first = std::partition_point(g_texObjIntervals.begin(), g_texObjIntervals.end(),
                                          [a](const TexObjIntervalEntry& e) { return e.start < a; });
  // Earlier entries reach a only within the largest filed size.
  for (auto it = first; it != g_texObjIntervals.begin();) {
    --it;
    // With a = 0x5000 and a largest size of 0x2000, an entry starting at 0x3000 can end no later
    // than 0x5000, so neither it nor any entry before it reaches the write. The maximum does not
    // shrink between rebuilds, which may lengthen this scan but never makes it miss an entry.
    if (uint64_t{it->start} + g_texObjIntervalMaxSize <= a) break;
    if (a < uint64_t{it->start} + it->size) it->slot->meta.dirty = true;
  }
  const uint64_t end = uint64_t{a} + length;
  // These entries start inside the write and none is filed with size zero, so the start alone
  // proves the overlap.
  for (auto it = first; it != g_texObjIntervals.end() && it->start < end; ++it) it->slot->meta.dirty = true;
}

// ---- TLUTs.

namespace {

// The canonical byte range of a palette the renderer could take; false for
// one it could not (no address, no entries or an unknown format).
bool PaletteRange(const TlutObjMeta& meta, uint64_t& start, uint64_t& stop) {
  if (meta.paletteAddress == 0 || meta.entryCount == 0 || !IsKnownTlutFormat(meta.format)) return false;
  start = CanonicalizeGxMainRamAddress(meta.paletteAddress);
  // Each entry takes two bytes: 256 entries at 0x80400000 span 0x400000 up to, but not including,
  // 0x400200.
  stop = start + uint64_t{meta.entryCount} * 2;
  return true;
}

}  // namespace

void MarkTlutObjsDirtyForRange(uint32_t address, uint32_t length) {
  if (length == 0) return;
  const uint64_t a = CanonicalizeGxMainRamAddress(address);
  const uint64_t end = a + length;
  std::lock_guard lock(g_tlutObjMutex);
  // The bounds are cached, so code that changes a palette's address, count or format has to set
  // this flag, or the early return below could skip that palette.
  if (g_tlutObjBoundsDirty) {
    uint64_t low = 0;
    uint64_t high = 0;
    bool any = false;
    for (const auto& [key, meta] : g_TlutObjMeta) {
      uint64_t start = 0;
      uint64_t stop = 0;
      if (!PaletteRange(meta, start, stop)) continue;
      low = any ? std::min(low, start) : start;
      high = any ? std::max(high, stop) : stop;
      any = true;
    }
    g_tlutObjBoundsStart = low;
    g_tlutObjBoundsEnd = high;
    g_tlutObjBoundsDirty = false;
  }
  if (g_TlutObjMeta.empty() || g_tlutObjBoundsEnd <= g_tlutObjBoundsStart) return;
  // The bounds also cover the gaps between palettes, so passing this test only means that each
  // palette must be checked.
  if (!(a < g_tlutObjBoundsEnd && g_tlutObjBoundsStart < end)) return;
  for (auto& [key, meta] : g_TlutObjMeta) {
    uint64_t start = 0;
    uint64_t stop = 0;
    if (PaletteRange(meta, start, stop) && a < stop && start < end) meta.dirty = true;
  }
}

namespace GxGuestWriteTesting {
void ResetGenerations() {
  // A sum can recur after the reset: a reader that saw 3 before it sees 3 again after three new
  // writes, so sums kept from earlier must not be compared with later ones.
  for (std::atomic<uint32_t>& generation : GxGuestWrite::g_generations) generation.store(0);
}
}  // namespace GxGuestWriteTesting
