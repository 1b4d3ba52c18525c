// Hand-written, not generated: the two-result form of state-free variants.
// The first result travels in the low 8 bytes of one 16-byte vector, the
// second in the high 8 bytes; a 32-bit register is zero-extended.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace Xlat {

inline __m128i StatefreePair(uint64_t first, uint64_t second) {
  return _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
}
inline uint64_t StatefreeFirst(__m128i pair) { return static_cast<uint64_t>(_mm_cvtsi128_si64(pair)); }
inline uint64_t StatefreeSecond(__m128i pair) {
  return static_cast<uint64_t>(_mm_extract_epi64(pair, 1));
}

}  // namespace Xlat
