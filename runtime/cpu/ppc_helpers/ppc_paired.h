// Paired-single helpers. A pair is the 64-bit register slot: ps0 in bits
// 63..32, ps1 in bits 31..0, each an IEEE single.
//
// Lane-wise arithmetic runs in host single precision under the thread's host
// mode: with NI set, denormal inputs count as zero and denormal results become
// zero. No multiplicand rounding and no explicit flush apply, unlike the
// scalar single-precision helpers. Operands come in the order the formula
// names them; for the multiply-adds that is (frA, frC, frB).
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/cpu/ppc_helpers/ppc_float_math.h"

constexpr uint64_t kPpcPairSignBits = 0x8000000080000000ull;

inline uint32_t PpcPairHigh(uint64_t pair) { return static_cast<uint32_t>(pair >> 32); }
inline uint32_t PpcPairLow(uint64_t pair) { return static_cast<uint32_t>(pair); }
inline float PpcPs0(uint64_t pair) { return PpcFloatFromBits(PpcPairHigh(pair)); }
inline float PpcPs1(uint64_t pair) { return PpcFloatFromBits(PpcPairLow(pair)); }
inline uint64_t PpcMakePairBits(uint32_t ps0, uint32_t ps1) { return (static_cast<uint64_t>(ps0) << 32) | ps1; }
inline uint64_t PpcMakePair(float ps0, float ps1) { return PpcMakePairBits(PpcFloatBits(ps0), PpcFloatBits(ps1)); }

// A register that holds a double and is used as a pair gives {s, s}, s being
// the host conversion to single under the current host mode.
inline uint64_t PpcPairFromDouble(double value) {
  const float s = static_cast<float>(value);
  return PpcMakePair(s, s);
}

inline uint64_t PPC_PsAdd(uint64_t a, uint64_t b) { return PpcMakePair(PpcPs0(a) + PpcPs0(b), PpcPs1(a) + PpcPs1(b)); }
inline uint64_t PPC_PsSub(uint64_t a, uint64_t b) { return PpcMakePair(PpcPs0(a) - PpcPs0(b), PpcPs1(a) - PpcPs1(b)); }
inline uint64_t PPC_PsMul(uint64_t a, uint64_t b) { return PpcMakePair(PpcPs0(a) * PpcPs0(b), PpcPs1(a) * PpcPs1(b)); }
inline uint64_t PPC_PsDiv(uint64_t a, uint64_t b) { return PpcMakePair(PpcPs0(a) / PpcPs0(b), PpcPs1(a) / PpcPs1(b)); }

inline float PpcNegateLaneUnlessNan(float value) { return std::isnan(value) ? value : -value; }

inline uint64_t PPC_PsMadd(uint64_t a, uint64_t b, uint64_t c) {
  return PpcMakePair(std::fma(PpcPs0(a), PpcPs0(b), PpcPs0(c)), std::fma(PpcPs1(a), PpcPs1(b), PpcPs1(c)));
}
inline uint64_t PPC_PsMsub(uint64_t a, uint64_t b, uint64_t c) {
  return PpcMakePair(std::fma(PpcPs0(a), PpcPs0(b), -PpcPs0(c)), std::fma(PpcPs1(a), PpcPs1(b), -PpcPs1(c)));
}
inline uint64_t PPC_PsNmadd(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t r = PPC_PsMadd(a, b, c);
  return PpcMakePair(PpcNegateLaneUnlessNan(PpcPs0(r)), PpcNegateLaneUnlessNan(PpcPs1(r)));
}
inline uint64_t PPC_PsNmsub(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t r = PPC_PsMsub(a, b, c);
  return PpcMakePair(PpcNegateLaneUnlessNan(PpcPs0(r)), PpcNegateLaneUnlessNan(PpcPs1(r)));
}

// ps_madds0/1 and ps_muls0/1: both lanes of a against one lane of b.
inline uint64_t PpcPsMaddsLane(uint64_t a, float scalar, uint64_t c) {
  return PpcMakePair(std::fma(PpcPs0(a), scalar, PpcPs0(c)), std::fma(PpcPs1(a), scalar, PpcPs1(c)));
}
inline uint64_t PpcPsMulsLane(uint64_t a, float scalar) { return PpcMakePair(PpcPs0(a) * scalar, PpcPs1(a) * scalar); }
inline uint64_t PPC_PsMadds0(uint64_t a, uint64_t b, uint64_t c) { return PpcPsMaddsLane(a, PpcPs0(b), c); }
inline uint64_t PPC_PsMadds1(uint64_t a, uint64_t b, uint64_t c) { return PpcPsMaddsLane(a, PpcPs1(b), c); }
inline uint64_t PPC_PsMuls0(uint64_t a, uint64_t b) { return PpcPsMulsLane(a, PpcPs0(b)); }
inline uint64_t PPC_PsMuls1(uint64_t a, uint64_t b) { return PpcPsMulsLane(a, PpcPs1(b)); }

// ps_sum: the sum is taken in double and follows the single-precision rule.
// The lanes are widened exactly: with NI set a denormal addend still counts
// (2^-126 + -2^-127 is 2^-127, flushed to +0, not 2^-126), and only the sum
// meets the flush threshold. The lane copied from c passes unchanged, except
// that with NI active a zero or denormal becomes a zero of its sign, as the
// host mode would make it.
inline uint32_t PpcPsSumLane(uint64_t a, uint64_t b) {
  const __m128d sum = _mm_add_sd(PpcWidenSingleExactVector(PpcPairHigh(a)), PpcWidenSingleExactVector(PpcPairLow(b)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(PpcFlushAndRoundToSingleLane(sum))));
}
inline uint32_t PpcPsSumCopiedLane(uint32_t lane) {
  if (g_kvrzHostNiActive != 0 && (lane & 0x7F800000u) == 0) {
    return lane & 0x80000000u;
  }
  return lane;
}
// Without NI the host widens denormals exactly and the threshold is zero, so
// both lanes take one conversion, one add across and one rounding.
inline uint32_t PpcPsSumLaneIeee(uint32_t x, uint32_t y) {
  const __m128d both =
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_cvtsi64_si128(static_cast<long long>((static_cast<uint64_t>(y) << 32) | x))));
  const __m128d sum = _mm_add_sd(both, _mm_unpackhi_pd(both, both));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(_mm_cvtsd_ss(_mm_castpd_ps(sum), sum))));
}
inline uint64_t PPC_PsSum0(uint64_t a, uint64_t b, uint64_t c) {
  if (g_kvrzHostNiActive == 0) [[likely]] {
    return PpcMakePairBits(PpcPsSumLaneIeee(PpcPairHigh(a), PpcPairLow(b)), PpcPairLow(c));
  }
  return PpcMakePairBits(PpcPsSumLane(a, b), PpcPsSumCopiedLane(PpcPairLow(c)));
}
inline uint64_t PPC_PsSum1(uint64_t a, uint64_t b, uint64_t c) {
  if (g_kvrzHostNiActive == 0) [[likely]] {
    return PpcMakePairBits(PpcPairHigh(c), PpcPsSumLaneIeee(PpcPairHigh(a), PpcPairLow(b)));
  }
  return PpcMakePairBits(PpcPsSumCopiedLane(PpcPairHigh(c)), PpcPsSumLane(a, b));
}

// Per lane: b >= 0 (-0 included, NaN not) selects a, otherwise c.
inline uint64_t PPC_PsSel(uint64_t a, uint64_t b, uint64_t c) {
  const uint32_t ps0 = PpcPs0(b) >= 0.0f ? PpcPairHigh(a) : PpcPairHigh(c);
  const uint32_t ps1 = PpcPs1(b) >= 0.0f ? PpcPairLow(a) : PpcPairLow(c);
  return PpcMakePairBits(ps0, ps1);
}

// Moves, sign changes and merges copy patterns; NaN payloads survive.
inline uint64_t PPC_PsNeg(uint64_t x) { return x ^ kPpcPairSignBits; }
inline uint64_t PPC_PsAbs(uint64_t x) { return x & ~kPpcPairSignBits; }
inline uint64_t PPC_PsNabs(uint64_t x) { return x | kPpcPairSignBits; }
inline uint64_t PPC_PsMr(uint64_t x) { return x; }
inline uint64_t PPC_PsMerge00(uint64_t a, uint64_t b) { return PpcMakePairBits(PpcPairHigh(a), PpcPairHigh(b)); }
inline uint64_t PPC_PsMerge01(uint64_t a, uint64_t b) { return PpcMakePairBits(PpcPairHigh(a), PpcPairLow(b)); }
inline uint64_t PPC_PsMerge10(uint64_t a, uint64_t b) { return PpcMakePairBits(PpcPairLow(a), PpcPairHigh(b)); }
inline uint64_t PPC_PsMerge11(uint64_t a, uint64_t b) { return PpcMakePairBits(PpcPairLow(a), PpcPairLow(b)); }

inline uint64_t PPC_PsFromScalar(double d) { return PpcPairFromDouble(d); }
// Widened exactly: a denormal ps0 keeps its value with NI set too.
inline double PPC_PsToScalar(uint64_t x) { return PpcWidenSingleExact(PpcPairHigh(x)); }

uint64_t PPC_PsRsqrte(uint64_t x);

// CR field crfD from comparing one lane of a and b as singles; the ordered
// and unordered forms are the same. Nothing happens without a register file.
void PPC_PsCmpo0(uint32_t crfD, uint64_t a, uint64_t b);
void PPC_PsCmpu0(uint32_t crfD, uint64_t a, uint64_t b);
void PPC_PsCmpo1(uint32_t crfD, uint64_t a, uint64_t b);
void PPC_PsCmpu1(uint32_t crfD, uint64_t a, uint64_t b);
