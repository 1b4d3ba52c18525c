// Scalar floating-point arithmetic with the guest's single-precision rounding.
// Everything here is header-defined so translated code can inline it; the
// out-of-line helpers in ppc_float.h reuse the same bodies.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include <immintrin.h>

#include "runtime/cpu/cpu_context.h"

inline uint64_t PpcDoubleBits(double value) { return std::bit_cast<uint64_t>(value); }
inline double PpcDoubleFromBits(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint32_t PpcFloatBits(float value) { return std::bit_cast<uint32_t>(value); }
inline float PpcFloatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

constexpr uint64_t kPpcDoubleExponentMask = 0x7FF0000000000000ull;
constexpr uint64_t kPpcDoubleMantissaMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kPpcDefaultNan = 0x7FF8000000000000ull;

// The double in the low lane of a vector register, the upper lane left as it
// happens to be. _mm_set_sd would clear it with an extra move on every use;
// the forms below only read the low lane (scalar compares and conversions,
// bitwise operations and tests masked to the low lane), so it may hold anything.
inline __m128d PpcLowLane(double value) {
#if defined(__clang__)
  // Clang (14) cannot select the tied operand below; the fuzzing builds use
  // clang and take the extra move.
  return _mm_set_sd(value);
#else
  __m128d vector;
  asm("" : "=x"(vector) : "0"(value));
  return vector;
#endif
}

// Single-precision results are computed in double, then flushed and rounded
// once. The explicit flush exists because a value in the single denormal
// range is a normal double, which the host's flush-to-zero would let through;
// it also catches values that would only round up to the smallest normal.
// Kept in vector registers and branch-free: this sits on the hottest paths.
inline __m128d PpcFlushBelowThresholdVector(__m128d v) {
  const __m128d magnitudeMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  const __m128d below = _mm_cmplt_sd(_mm_and_pd(v, magnitudeMask), _mm_set_sd(g_kvrzNiFlushThreshold));
  return _mm_andnot_pd(_mm_and_pd(below, magnitudeMask), v);
}
// The flushed value rounded to single, left in the low lane as a single. The
// conversion merges into the register it reads, so it waits on nothing else.
inline __m128 PpcFlushAndRoundToSingleLane(__m128d v) {
  const __m128d flushed = PpcFlushBelowThresholdVector(v);
  return _mm_cvtsd_ss(_mm_castpd_ps(flushed), flushed);
}
inline __m128d PpcRoundToSingleVector(__m128d v) {
  const __m128 single = PpcFlushAndRoundToSingleLane(v);
  return _mm_cvtss_sd(_mm_castps_pd(single), single);
}
inline double PpcRoundToSingle(double value) { return _mm_cvtsd_f64(PpcRoundToSingleVector(PpcLowLane(value))); }

// A single widened to double exactly, whatever the host mode: with NI set the
// host's denormals-are-zero would read a denormal single as zero, although
// every single is a normal double. Only denormals leave the plain conversion;
// they are their integer mantissa times 2^-149, which involves no denormal.
inline __m128d PpcWidenSingleDenormal(uint32_t bits) {
  const double magnitude = static_cast<double>(bits & 0x007FFFFFu) * 0x1p-149;
  return _mm_set_sd((bits >> 31) != 0 ? -magnitude : magnitude);
}
inline __m128d PpcWidenSingleExactVector(uint32_t bits) {
  if ((bits & 0x7FFFFFFFu) - 1u < 0x007FFFFFu) [[unlikely]] {
    return PpcWidenSingleDenormal(bits);
  }
  // From an integer register, so the upper lanes are zero and the conversion
  // depends on nothing but this lane.
  const __m128 single = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits)));
  return _mm_cvtss_sd(_mm_castps_pd(single), single);
}
inline double PpcWidenSingleExact(uint32_t bits) { return _mm_cvtsd_f64(PpcWidenSingleExactVector(bits)); }

// Rounding of a multiplicand whose exponent field is all zeros or all ones
// (see below).
inline double PpcRoundMultiplicand25Special(uint64_t bits) {
  // Infinities and NaNs stay as they are: rounding a NaN whose payload is all
  // ones would carry out of the exponent and turn it into a zero.
  if ((bits & kPpcDoubleExponentMask) != 0) {
    return PpcDoubleFromBits(bits);
  }
  // Zeros and denormals: move the rounding position down by as many places
  // as the leading one sits below the implicit bit, so as many bits survive.
  const int leadingZeros = std::countl_zero(bits & kPpcDoubleMantissaMask);  // 12..63
  const int shift = leadingZeros - 11;
  if (shift > 27) {
    return PpcDoubleFromBits(bits);
  }
  const int position = 27 - shift;
  const uint64_t roundBit = bits & (1ull << position);
  if (position > 0) {
    bits &= ~((1ull << position) - 1);
  }
  return PpcDoubleFromBits(bits + roundBit);
}

// The multiplier rounds frC to 24 explicit mantissa bits (halves away from
// zero in magnitude) before a single-precision multiply. Done on the bit
// pattern: keep bit 27, clear what is below it, then add bit 27 again, which
// either carries into bit 28 or leaves it clear. A carry may reach the exponent.
inline __m128d PpcRoundMultiplicand25Vector(__m128d c) {
  // Everything stays in the vector register on the common path. Adding one
  // to the exponent field leaves bits 62..53 clear only for the exponents 0
  // and 0x7FF (zeros, denormals, infinities, NaNs).
  const __m128i v = _mm_castpd_si128(c);
  const __m128i exponentPlusOne = _mm_add_epi64(v, _mm_set_epi64x(0, 0x0010000000000000ll));
  if (_mm_testz_si128(exponentPlusOne, _mm_set_epi64x(0, 0x7FE0000000000000ll))) [[unlikely]] {
    return _mm_set_sd(PpcRoundMultiplicand25Special(static_cast<uint64_t>(_mm_cvtsi128_si64(v))));
  }
  // Adding bit 27 and then clearing bits 0..27 is the same arithmetic in two
  // operations.
  const __m128i rounded = _mm_add_epi64(v, _mm_set1_epi64x(0x8000000ll));
  return _mm_castsi128_pd(_mm_and_si128(rounded, _mm_set1_epi64x(static_cast<long long>(~0xFFFFFFFull))));
}
inline double PpcRoundMultiplicand25(double c) { return _mm_cvtsd_f64(PpcRoundMultiplicand25Vector(PpcLowLane(c))); }

// fmuls: frA times the rounded frC, then the single-precision rule.
inline double PpcFmulsInline(double a, double c) {
  const __m128d product = _mm_mul_sd(PpcLowLane(a), PpcRoundMultiplicand25Vector(PpcLowLane(c)));
  return _mm_cvtsd_f64(PpcRoundToSingleVector(product));
}

// Fused a * c' + b for the single-precision multiply-adds. A double result
// that lies exactly halfway between two singles would be rounded to even by
// the second rounding although the exact value sits to one side of it; the
// residual of the fused operation says which side, and one unit of the double
// moves the tie off the midpoint in that direction.
inline double PpcFusedSingle(double a, double c, double addend) {
  // The operands live on in their vector registers only, so that taking them
  // into the vector form costs no copies.
  const __m128d av = PpcLowLane(a);
  const __m128d bv = PpcLowLane(addend);
  const __m128d product = PpcRoundMultiplicand25Vector(PpcLowLane(c));
  __m128d e = _mm_fmadd_sd(av, product, bv);
  // Tie test on the vector register: (low 29 bits) XOR 0x10000000 is zero.
  const __m128i low = _mm_and_si128(_mm_castpd_si128(e), _mm_set_epi64x(0, 0x1FFFFFFFll));
  const __m128i differs = _mm_xor_si128(low, _mm_set_epi64x(0, 0x10000000ll));
  if (_mm_testz_si128(differs, differs)) [[unlikely]] {
    const double sum = _mm_cvtsd_f64(e);
    const double b = _mm_cvtsd_f64(bv);
    const double t = b - sum;
    const double u = std::fma(_mm_cvtsd_f64(av), _mm_cvtsd_f64(product), t);
    const double r = u + (b - (sum + t));
    if (r != 0.0 || std::isnan(r)) {
      uint64_t bits = PpcDoubleBits(sum);
      if ((r > 0.0) == (sum > 0.0)) {
        bits |= 1;
      } else {
        bits -= 1;
      }
      e = _mm_set_sd(PpcDoubleFromBits(bits));
    }
  }
  return _mm_cvtsd_f64(PpcRoundToSingleVector(e));
}

// The negated forms keep a NaN result as it is, sign included.
inline double PpcNegateUnlessNan(double value) { return std::isnan(value) ? value : -value; }

// Operand order follows the instruction: frA, frC, frB.
inline double PPC_Fmadds(double a, double c, double b) { return PpcFusedSingle(a, c, b); }
inline double PPC_Fmsubs(double a, double c, double b) { return PpcFusedSingle(a, c, -b); }
inline double PPC_Fnmsubs(double a, double c, double b) { return PpcNegateUnlessNan(PpcFusedSingle(a, c, -b)); }

// Reciprocal square-root estimate table: {base, decrement} per entry, entries
// 0..15 for even biased exponents, 16..31 for odd ones.
struct PpcRsqrteEntry {
  int32_t base;
  int32_t decrement;
};
inline constexpr PpcRsqrteEntry kPpcFrsqrteEstimateInline[32] = {
    {0x1A7E800, -1384}, {0x17CB800, -1267}, {0x1552800, -1165}, {0x130C000, -1077},
    {0x10F2000, -999},  {0xEFF000, -930},   {0xD2E000, -869},   {0xB7C000, -814},
    {0x9E5000, -764},   {0x867000, -720},   {0x6FF000, -680},   {0x5AB800, -643},
    {0x46A000, -609},   {0x339800, -579},   {0x218800, -550},   {0x105800, -523},
    {0x3FFA000, -1956}, {0x3C29000, -1792}, {0x38AA000, -1648}, {0x3572000, -1522},
    {0x3279000, -1412}, {0x2FB7000, -1316}, {0x2D26000, -1228}, {0x2AC0000, -1150},
    {0x2881000, -1082}, {0x2665000, -1018}, {0x2468000, -962},  {0x2287000, -910},
    {0x20C1000, -862},  {0x1F12000, -818},  {0x1D79000, -778},  {0x1BF4000, -742},
};

// Estimate for a non-zero value (zeros are handled by the callers, which
// differ in how they recognise one).
inline double PpcRsqrteEstimateNonZero(uint64_t bits) {
  const uint64_t exponentField = bits & kPpcDoubleExponentMask;
  if (exponentField == kPpcDoubleExponentMask) {
    if ((bits & kPpcDoubleMantissaMask) != 0) {
      return PpcDoubleFromBits(bits | 0x0008000000000000ull);
    }
    return (bits >> 63) ? PpcDoubleFromBits(kPpcDefaultNan) : 0.0;
  }
  if (bits >> 63) {
    return PpcDoubleFromBits(kPpcDefaultNan);
  }
  int64_t exponent = static_cast<int64_t>(exponentField >> 52);
  uint64_t mantissa = bits & kPpcDoubleMantissaMask;
  if (exponent == 0) {
    const int leadingZeros = std::countl_zero(mantissa);
    mantissa = (mantissa << (leadingZeros - 11)) & kPpcDoubleMantissaMask;
    exponent = 12 - leadingZeros;
  }
  const PpcRsqrteEntry& entry = kPpcFrsqrteEstimateInline[((exponent & 1) * 16) + static_cast<int64_t>(mantissa >> 48)];
  const int64_t fraction = static_cast<int64_t>((mantissa >> 37) & 0x7FF);
  const uint64_t resultMantissa = static_cast<uint64_t>(entry.base + entry.decrement * fraction) << 26;
  const uint64_t resultExponent = static_cast<uint64_t>((3068 - exponent) / 2);
  return PpcDoubleFromBits((resultExponent << 52) | resultMantissa);
}

inline double PPC_Frsqrte(double x) {
  const uint64_t bits = PpcDoubleBits(x);
  if ((bits & ~(1ull << 63)) == 0) {
    return PpcDoubleFromBits(bits | kPpcDoubleExponentMask);
  }
  return PpcRsqrteEstimateNonZero(bits);
}

// Float to signed word under a PowerPC rounding mode (0 nearest-even, 1 toward
// zero, 2 toward +inf, 3 toward -inf), saturating; NaN gives 0x80000000.
inline uint32_t PpcConvertToWord(double x, uint32_t roundingMode) {
  double rounded;
  switch (roundingMode & 3) {
    case 0: {
      const double f = std::floor(x);
      const double d = x - f;
      if (d < 0.5) {
        rounded = f;
      } else if (d > 0.5) {
        rounded = f + 1.0;
      } else {
        rounded = (f * 0.5 == std::floor(f * 0.5)) ? f : f + 1.0;
      }
      break;
    }
    case 1:
      rounded = std::trunc(x);
      break;
    case 2:
      rounded = std::ceil(x);
      break;
    default:
      rounded = std::floor(x);
      break;
  }
  if (std::isnan(rounded)) {
    return 0x80000000u;
  }
  if (rounded >= 2147483647.0) {
    return 0x7FFFFFFFu;
  }
  if (rounded <= -2147483648.0) {
    return 0x80000000u;
  }
  return static_cast<uint32_t>(static_cast<int32_t>(rounded));
}

// The word zero-extended into a register image.
inline double PpcWordImage(uint32_t word) { return PpcDoubleFromBits(word); }

// Condition nibble of a floating-point compare: 8 LT, 4 GT, 2 EQ, 1 unordered.
template <typename T>
inline uint32_t PpcCompareNibble(T a, T b) {
  if (a < b) {
    return 8;
  }
  if (a > b) {
    return 4;
  }
  if (a == b) {
    return 2;
  }
  return 1;
}

// Replaces CR field crfD (0 is the top nibble) and leaves the others.
inline void PpcSetCrField(uint32_t& cr, uint32_t crfD, uint32_t nibble) {
  const uint32_t shift = 28 - 4 * (crfD & 7);
  cr = (cr & ~(0xFu << shift)) | (nibble << shift);
}

template <typename T>
inline void PpcCompareToCrField(uint32_t& cr, uint32_t crfD, T a, T b) {
  PpcSetCrField(cr, crfD, PpcCompareNibble(a, b));
}
