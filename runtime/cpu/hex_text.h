// Lower-case hexadecimal text of a number, without prefix or padding, for the
// messages the runtime builds as strings (crash details, thrown errors).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

inline std::string LowerHex(uint64_t value) {
  char text[16];
  const auto result = std::to_chars(text, text + sizeof text, value, 16);
  return std::string(text, result.ptr);
}
