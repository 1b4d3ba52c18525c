// The guest ranges that hold EFB-copy textures, and their invalidation when
// guest memory under them is written (declared in efb_copies.h).
#include <algorithm>
#include <span>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_replacement_calls.h"

std::map<uint32_t, uint32_t> g_efbCopyDestinations;
uint32_t g_largestEfbCopyDestination = 0;
std::mutex g_efbCopyDestinationsMutex;

namespace {

// The renderer keys a copy texture by the host pointer it was made with, and
// the game may have copied through any view of a guest byte: the cached,
// uncached and physical views of a canonical MEM1 or MEM2 address, or the
// address itself for anything else. Each distinct host pointer of a mapped
// view is destroyed once (views that share a backing store share one).
void DestroyCopiesAt(uint32_t key) {
  const bool mainRam = key < 0x01800000u || (key >= 0x10000000u && key < 0x18000000u);
  const uint32_t mainRamViews[3] = {key + 0x80000000u, key + 0xC0000000u, key};
  const std::span<const uint32_t> views = mainRam ? std::span<const uint32_t>(mainRamViews) : std::span<const uint32_t>(&key, 1);
  const uint8_t* destroyed[3] = {};
  uint32_t count = 0;
  for (const uint32_t view : views) {
    if (view == 0 || !Memory::Contains(view, 0)) continue;
    const uint8_t* pointer = Memory::GetPointer(view, 0);
    if (std::find(destroyed, destroyed + count, pointer) != destroyed + count) continue;
    destroyed[count++] = pointer;
    GxRenderer::DestroyCopyTex(pointer);
  }
}

}  // namespace

void InvalidateEfbCopyDestinationsForRange(uint32_t address, uint32_t length) {
  if (length == 0) return;
  const uint32_t a = CanonicalizeGxMainRamAddress(address);
  const uint64_t end = uint64_t{a} + length;
  std::vector<uint32_t> removed;
  {
    std::lock_guard lock(g_efbCopyDestinationsMutex);
    // No entry further below can reach a.
    const uint32_t lowest = a >= g_largestEfbCopyDestination ? a - g_largestEfbCopyDestination : 0;
    auto it = g_efbCopyDestinations.lower_bound(lowest);
    while (it != g_efbCopyDestinations.end() && it->first < end) {
      if (a < uint64_t{it->first} + it->second) {
        removed.push_back(it->first);
        it = g_efbCopyDestinations.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (uint32_t key : removed) DestroyCopiesAt(key);
}

uint8_t* GuestToHostPtr(uint32_t address, uint32_t length) {
  if (address == 0) return nullptr;
  return Memory::GetPointer(address, length);
}
