#include "runtime/video/guest_readable_ranges.h"

#include <vector>

#include "easel/gx/fifo/host_ranges.h"
#include "runtime/cpu/memory.h"

namespace GxBridge {

void RegisterGuestReadableRanges() {
  std::vector<EaselHostRange> ranges;
  for (const Memory::RegionConfig& region : Memory::DescribeRegions()) {
    if (region.size == 0) continue;
    ranges.push_back({Memory::GetPointer(region.base, region.size), region.size});
  }
  easel_set_readable_host_ranges(ranges.data(), static_cast<uint32_t>(ranges.size()));
}

}  // namespace GxBridge
