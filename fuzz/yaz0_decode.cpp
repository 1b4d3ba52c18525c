// Any bytes as a Yaz0 stream: the decoding core ends with the output full or
// with an error, never writes at or past the header's size, and copies only
// from bytes it has written. Input past the end reads as zero, as the guest
// routine would read on through memory; sizes are capped to keep runs small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/disc/yaz0_decoder.h"

namespace {
constexpr uint32_t kSizeCap = 1u << 12;

uint8_t ByteAt(const uint8_t* data, size_t size, uint32_t offset) { return offset < size ? data[offset] : 0; }

// The header's size, capped unless its top bit is set (returned at once).
uint32_t CappedSize(const uint8_t* data, size_t size) {
  uint32_t header = 0;
  for (uint32_t offset = 4; offset < 8; ++offset) header = (header << 8) | ByteAt(data, size, offset);
  return (header & 0x80000000u) != 0 ? header : header % kSizeCap;
}

struct HostStream {
  const uint8_t* data;
  size_t size;
  std::vector<uint8_t>& output;
  uint32_t written;

  uint8_t Input(uint32_t offset) const {
    if (offset >= 4 && offset < 8) return static_cast<uint8_t>(CappedSize(data, size) >> (8 * (7 - offset)));
    return ByteAt(data, size, offset);
  }
  uint8_t Output(uint32_t index) const {
    if (index >= written) __builtin_trap();
    return output[index];
  }
  void Put(uint32_t index, uint8_t value) {
    if (index != written || index >= output.size()) __builtin_trap();
    output[index] = value;
    ++written;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t capped = CappedSize(data, size);
  const uint32_t outputSize = (capped & 0x80000000u) != 0 ? 0 : capped;
  std::vector<uint8_t> output(outputSize);
  HostStream stream{data, size, output, 0};
  const Yaz0::DecodeResult result = Yaz0::Decode(stream);
  if (result.written != stream.written) __builtin_trap();
  if (result.error == Yaz0::DecodeError::None && static_cast<int32_t>(result.size) > 0 &&
      result.written != result.size) {
    __builtin_trap();
  }
  return 0;
}
