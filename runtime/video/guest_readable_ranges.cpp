/*
 * Gathers pointer and size pairs in a local vector, guest regions first and the arena last, and
 * hands them over in one call.
 */
#include "runtime/video/guest_readable_ranges.h"

#include <vector>

#include "easel/gx/fifo/host_ranges.h"
#include "runtime/cpu/memory.h"
#include "runtime/video/display_list_vertex_state.h"

namespace GxBridge {

void RegisterGuestReadableRanges() {
  std::vector<EaselHostRange> ranges;
  for (const Memory::RegionConfig& region : Memory::DescribeRegions()) {
    // A region of size zero has no bytes to read, so it adds no entry.
    if (region.size == 0) continue;
    ranges.push_back({Memory::GetPointer(region.base, region.size), region.size});
  }
  const std::span<const uint8_t> packed = DlPackedArrayArena();
  ranges.push_back({packed.data(), packed.size()});
  easel_set_readable_host_ranges(ranges.data(), static_cast<uint32_t>(ranges.size()));
}

}  // namespace GxBridge
