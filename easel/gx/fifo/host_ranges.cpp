#include "easel/gx/fifo/host_ranges.h"

#include "easel/frame_worker.h"

#include <algorithm>
#include <mutex>

namespace easel::gx::fifo {
namespace {

std::vector<EaselHostRange>& ranges() {
  static std::vector<EaselHostRange> registered;
  return registered;
}

// The list is guarded by the GPU mutex proper: reading or replacing it never
// calls into the device, so the device turn (whose release asks the OpenGL
// library for its current context) is not taken. The command processor reads
// the list for every array, texture and TLUT command it decodes.
class RangesLock {
 public:
  RangesLock() { renderer_gpu_mutex().lock_without_device(); }
  ~RangesLock() { renderer_gpu_mutex().unlock_without_device(); }
  RangesLock(const RangesLock&) = delete;
  RangesLock& operator=(const RangesLock&) = delete;
};

}  // namespace

bool host_range_readable(const void* data, uint64_t size) {
  const RangesLock lock;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  if (size > UINTPTR_MAX - begin) {
    return false;
  }
  const uintptr_t end = begin + size;
  for (const EaselHostRange& range : ranges()) {
    const uintptr_t rangeBegin = reinterpret_cast<uintptr_t>(range.base);
    const uintptr_t rangeEnd =
        range.size > UINTPTR_MAX - rangeBegin ? UINTPTR_MAX : rangeBegin + static_cast<uintptr_t>(range.size);
    if (begin >= rangeBegin && end <= rangeEnd) {
      return true;
    }
  }
  return false;
}

uint64_t host_range_readable_extent(const void* data) {
  const RangesLock lock;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  uint64_t extent = 0;
  for (const EaselHostRange& range : ranges()) {
    const uintptr_t rangeBegin = reinterpret_cast<uintptr_t>(range.base);
    const uintptr_t rangeEnd =
        range.size > UINTPTR_MAX - rangeBegin ? UINTPTR_MAX : rangeBegin + static_cast<uintptr_t>(range.size);
    if (begin >= rangeBegin && begin < rangeEnd) {
      extent = std::max<uint64_t>(extent, rangeEnd - begin);
    }
  }
  return extent;
}

std::vector<EaselHostRange> readable_host_ranges() {
  const RangesLock lock;
  return ranges();
}

ScopedReadableRanges::ScopedReadableRanges(std::span<const EaselHostRange> replacement)
    : previous_(readable_host_ranges()) {
  easel_set_readable_host_ranges(replacement.data(), static_cast<uint32_t>(replacement.size()));
}

ScopedReadableRanges::~ScopedReadableRanges() {
  easel_set_readable_host_ranges(previous_.data(), static_cast<uint32_t>(previous_.size()));
}

}  // namespace easel::gx::fifo

extern "C" void easel_set_readable_host_ranges(const EaselHostRange* list, uint32_t count) {
  const easel::gx::fifo::RangesLock lock;
  std::vector<EaselHostRange>& registered = easel::gx::fifo::ranges();
  registered.clear();
  if (list != nullptr) {
    registered.assign(list, list + count);
  }
}
