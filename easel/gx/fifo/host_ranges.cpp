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

}  // namespace

bool host_range_readable(const void* data, uint64_t size) {
  std::lock_guard lock(renderer_gpu_mutex());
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
  std::lock_guard lock(renderer_gpu_mutex());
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
  std::lock_guard lock(renderer_gpu_mutex());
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
  std::lock_guard lock(easel::renderer_gpu_mutex());
  std::vector<EaselHostRange>& registered = easel::gx::fifo::ranges();
  registered.clear();
  if (list != nullptr) {
    registered.assign(list, list + count);
  }
}
