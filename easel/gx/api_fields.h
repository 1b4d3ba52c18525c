// Small helpers of the GX API's setters: writing a field of a register word,
// and float-to-integer conversions that are defined for every float.
#pragma once

#include <cmath>
#include <cstdint>

namespace easel::gx::detail {

// Replaces bits [first, first + count) of word by value. The value is cut to
// its field, so that a number wider than the field cannot spill into the
// neighbouring fields or into a BP word's register number.
constexpr void put_field(uint32_t& word, uint32_t first, uint32_t count, uint32_t value) {
  const uint32_t mask = (count >= 32 ? ~0u : (1u << count) - 1u) << first;
  word = (word & ~mask) | (value << first & mask);
}

// value truncated toward zero; NaN gives 0 and values beyond the range of
// int32 saturate (a plain conversion of those is undefined).
inline int32_t trunc_to_i32(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483648.0f) {
    return INT32_MAX;
  }
  if (value < -2147483648.0f) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

}  // namespace easel::gx::detail
