// The guest's printf: formats a guest format string with host snprintf, one
// conversion at a time, taking each argument from a caller-supplied source.
//
// The format decides only what is printed, never how the host reads memory:
// every value reaches snprintf with exactly the type its rebuilt conversion
// names, length letters survive only on integer conversions (guest long is 32
// bits, so %ld of 0xFFFFFFFF prints -1), and widths and precisions are capped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace RuntimeHle {

// Widths and precisions above this are cut to it, so one conversion cannot
// ask the host for gigabytes.
constexpr int64_t kMaxGuestPrintfField = 4096;

// Where the arguments come from, in the order the conversions ask for them.
struct GuestPrintfSources {
  std::function<uint32_t()> nextU32;
  std::function<uint64_t()> nextU64;
  std::function<double()> nextDouble;
  // The text at a guest address (%s); may throw, which ends the formatting.
  std::function<std::string(uint32_t)> guestText;
};

// Returns the formatted text; outputCount becomes its length in characters.
// %n stores the count so far as a big-endian word at its guest address (none
// for address 0); a store to unmapped memory throws Memory::AccessViolation.
// Unknown conversions and a conversion cut off by the end of the format are copied
// through unchanged.
std::string FormatGuestPrintf(std::string_view format, uint64_t& outputCount, const GuestPrintfSources& sources);

}  // namespace RuntimeHle
