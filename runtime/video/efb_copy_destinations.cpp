// The guest ranges that hold EFB-copy textures, and their invalidation when
// guest memory under them is written (declared in efb_copies.h).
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
// each alias of a guest byte has its own host pointer: the cached, uncached
// and physical views of a canonical MEM1 or MEM2 address, or the address
// itself for anything else. Views that are not mapped are skipped.
void DestroyCopiesAt(uint32_t key) {
  const bool mainRam = key < 0x01800000u || (key >= 0x10000000u && key < 0x18000000u);
  const uint32_t aliases[3] = {key + 0x80000000u, key + 0xC0000000u, key};
  const uint32_t count = mainRam ? 3 : 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t alias = mainRam ? aliases[i] : key;
    if (alias == 0 || !Memory::Contains(alias, 0)) continue;
    GxRenderer::DestroyCopyTex(Memory::GetPointer(alias, 0));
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
