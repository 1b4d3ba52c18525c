// Any bytes as a guest printf call: the first 32 bytes are eight argument
// words (big-endian, cycled, also read as doubles and 64-bit pairs), the rest
// is the format string, at most 4096 bytes as OSReport reads it. Formatting
// must finish without a sanitizer report, count exactly what it produced,
// keep every field within its cap, and leave text without conversions as it
// is. A %n aimed outside the small guest memory mapped here raises
// Memory::AccessViolation, an expected outcome.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/cpu/memory.h"
#include "runtime/os/guest_printf.h"

namespace {
constexpr size_t kArgumentBytes = 32;
constexpr size_t kFormatLimit = 4096;
// Generous bound on one conversion's text: a capped width or precision plus
// the digits of the largest double.
constexpr uint64_t kMaxConversionText = 2 * RuntimeHle::kMaxGuestPrintfField + 400;

struct Arguments {
  uint32_t words[8] = {};
  size_t next = 0;
  uint32_t Next() { return words[next++ % 8]; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool mapped = [] {
    Memory::Init(0x10000);
    return true;
  }();
  (void)mapped;

  Arguments arguments;
  for (size_t i = 0; i < std::min(size, kArgumentBytes); ++i) {
    arguments.words[i / 4] |= static_cast<uint32_t>(data[i]) << (8 * (3 - i % 4));
  }
  const std::string_view format =
      size > kArgumentBytes
          ? std::string_view(reinterpret_cast<const char*>(data) + kArgumentBytes,
                             std::min(size - kArgumentBytes, kFormatLimit))
          : std::string_view();

  uint64_t fetches = 0;
  const RuntimeHle::GuestPrintfSources sources{
      .nextU32 = [&] { return ++fetches, arguments.Next(); },
      .nextU64 =
          [&] {
            ++fetches;
            const uint64_t high = arguments.Next();
            return (high << 32) | arguments.Next();
          },
      .nextDouble =
          [&] {
            ++fetches;
            const uint64_t high = arguments.Next();
            return std::bit_cast<double>((high << 32) | arguments.Next());
          },
      .guestText = [&](uint32_t address) { return std::string(format.substr(0, address % 64)); },
  };
  uint64_t count = 0;
  std::string text;
  try {
    text = RuntimeHle::FormatGuestPrintf(format, count, sources);
  } catch (const Memory::AccessViolation&) {
    return 0;
  }
  if (count != text.size()) std::abort();
  if (text.size() > format.size() + fetches * kMaxConversionText) std::abort();
  if (format.find('%') == std::string_view::npos && text != format) std::abort();
  return 0;
}
