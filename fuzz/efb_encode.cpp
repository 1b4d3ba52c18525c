// EFB copy encoding as a guest's copy asks for it: format, copy size, source
// size, stride, pixel order and destination size all come from the input.
// encode must accept exactly the calls whose sizes fit, write nothing when
// it refuses and nothing past the encoded size when it accepts; the source
// and the destination each live in an allocation of exactly their stated
// size, so any read or write beyond them is caught.
#include "fuzz/efb_encode_input.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace easel::gfx::efb_ram;

namespace {

// Larger calls are legal but only slow the search down: 64 KiB still holds
// a 128x128 source and an RGBA8 copy of that size.
constexpr uint64_t kMaxSourceBytes = uint64_t{1} << 16;
constexpr uint64_t kMaxDestBytes = uint64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<efb_encode_fuzz::Input> input = efb_encode_fuzz::parse_input(data, size);
  if (!input) {
    return 0;
  }
  const uint64_t sourceBytes = uint64_t{input->sourceStride} * input->sourceHeight;
  if (sourceBytes > kMaxSourceBytes || input->destSize > kMaxDestBytes) {
    return 0;
  }
  std::vector<uint8_t> source(sourceBytes);
  for (size_t i = 0; i < source.size() && input->texelCount != 0; ++i) {
    source[i] = input->texels[i % input->texelCount];
  }
  constexpr uint8_t kUntouched = 0xA5;
  std::vector<uint8_t> dest(input->destSize, kUntouched);

  const uint64_t encoded = encoded_size(input->format, input->width, input->height);
  const bool fits = encoded != 0 && input->sourceWidth != 0 && input->sourceHeight != 0 &&
                    input->sourceStride >= uint64_t{input->sourceWidth} * 4 && input->destSize >= encoded &&
                    (input->order == HostPixelOrder::RGBA || input->order == HostPixelOrder::BGRA);
  const bool written = encode(dest.empty() ? nullptr : dest.data(), dest.size(), input->format, input->width,
                              input->height, source.empty() ? nullptr : source.data(), input->sourceWidth,
                              input->sourceHeight, input->sourceStride, input->order);
  if (written != fits) {
    __builtin_trap();
  }
  const auto beyond = dest.begin() + static_cast<std::ptrdiff_t>(written ? encoded : 0);
  if (!std::all_of(beyond, dest.end(), [](uint8_t byte) { return byte == kUntouched; })) {
    __builtin_trap();
  }
  return 0;
}
