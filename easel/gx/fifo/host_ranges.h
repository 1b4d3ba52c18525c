// The host memory that Easel commands may make the renderer read.
//
// Array, texture and TLUT commands carry host pointers, and the bridge
// forwards the game's own display lists as they are, so those pointers can be
// anything a guest wrote. The renderer therefore applies such a command only
// when the bytes it names lie inside one of the ranges registered here (the
// runtime registers its mapped guest regions beside the guest-write hooks;
// tests register their own buffers). With nothing registered, no pointer is
// readable.
//
// Set on any thread; read by the command processor under renderer_gpu_mutex(),
// which the setter takes too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" {

// One readable host range: size bytes from base.
typedef struct EaselHostRange {
  const void* base;
  uint64_t size;
} EaselHostRange;

// Replaces the registered ranges with count ranges (none when ranges is null
// or count is 0). The list is copied.
void easel_set_readable_host_ranges(const EaselHostRange* ranges, uint32_t count);

}  // extern "C"

namespace easel::gx::fifo {

// Whether [data, data + size) lies inside one registered range.
bool host_range_readable(const void* data, uint64_t size);
// The bytes from data to the end of the registered range that holds it (the
// longest of them when ranges overlap); 0 when none does.
uint64_t host_range_readable_extent(const void* data);
// A copy of the registered ranges.
std::vector<EaselHostRange> readable_host_ranges();

// Registers ranges for the lifetime of the object and restores the previous
// registration afterwards (tests, the fuzz target).
class ScopedReadableRanges {
 public:
  explicit ScopedReadableRanges(std::span<const EaselHostRange> ranges);
  ~ScopedReadableRanges();
  ScopedReadableRanges(const ScopedReadableRanges&) = delete;
  ScopedReadableRanges& operator=(const ScopedReadableRanges&) = delete;

 private:
  std::vector<EaselHostRange> previous_;
};

}  // namespace easel::gx::fifo
