// Inline forms of the floating-point, FPSCR and paired-single instructions for
// translated code. Translated code includes this one header and either inlines
// these bodies or calls the helpers of ppc_float.h, ppc_paired.h and
// ppc_quantized.h; both give the same result.
//
// Register slots hold a double or a pair (ps0 high, ps1 low) with no tag; the
// instruction that last wrote a register decides which. A register holding a
// double that is used as a pair becomes {s, s} (PpcPairFromDouble).
//
// The FPSCR is never cached and arithmetic never updates it; only PPC_Mffs,
// PPC_Mtfsf, PPC_Mtfsb0/1 and PPC_Mtfsfi touch it, always as calls, because
// they must reach the current register file and reapply the host mode. The
// flush threshold is read afresh at each use so a change of NI by those calls
// governs every later single-precision result.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/ppc_helpers/ppc_float.h"
#include "runtime/cpu/ppc_helpers/ppc_float_math.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_paired.h"
#include "runtime/cpu/ppc_helpers/ppc_quantized.h"

// fadds, fsubs, fdivs and frsp: the operation in double, then the single rule.
// The operands are not rounded first.
inline double PpcFaddsInline(double a, double b) { return PpcRoundToSingle(a + b); }
inline double PpcFsubsInline(double a, double b) { return PpcRoundToSingle(a - b); }
inline double PpcFdivsInline(double a, double b) { return PpcRoundToSingle(a / b); }
inline double PpcFrspInline(double b) { return PpcRoundToSingle(b); }

// fmadd/fmsub: one fused host operation; fnmadd/fnmsub flip the sign of a
// non-NaN result. Double precision takes no multiplicand rounding and no flush.
inline double PpcFmaddInline(double a, double c, double b) { return std::fma(a, c, b); }
inline double PpcFmsubInline(double a, double c, double b) { return std::fma(a, c, -b); }
inline double PpcFnmaddInline(double a, double c, double b) { return PpcNegateUnlessNan(std::fma(a, c, b)); }
inline double PpcFnmsubInline(double a, double c, double b) { return PpcNegateUnlessNan(std::fma(a, c, -b)); }

// fmr, fneg, fabs, fnabs work on the pattern: NaN payloads and denormals survive.
inline double PpcFnegInline(double x) { return PpcDoubleFromBits(PpcDoubleBits(x) ^ (1ull << 63)); }
inline double PpcFabsInline(double x) { return PpcDoubleFromBits(PpcDoubleBits(x) & ~(1ull << 63)); }
inline double PpcFnabsInline(double x) { return PpcDoubleFromBits(PpcDoubleBits(x) | (1ull << 63)); }

// fctiwz: truncation whatever FPSCR[RN] says; the word in the low half of the image.
inline double PpcFctiwzInline(double x) { return PpcWordImage(PpcConvertToWord(x, 1)); }

// fcmpu and fcmpo alike: exactly one of LT, GT, EQ, FU in field crfD.
inline void PpcFcmpInline(CpuContext* ctx, uint32_t crfD, double a, double b) {
  PpcCompareToCrField(ctx->cr, crfD, a, b);
}

// Record forms (the trailing dot) copy FPSCR[FX, FEX, VX, OX] into CR1.
// Arithmetic keeps no exception bits, so this reflects what the FPSCR-writing
// instructions left there.
inline void PpcCopyFpscrToCr1(CpuContext* ctx) { PpcSetCrField(ctx->cr, 1, ctx->fpscr >> 28); }

// ps_merge, ps_muls0/1 and ps_madds0/1 are the paired helpers themselves
// (ppc_paired.h), all inline.

// psq_l and psq_st: the GQR is tested at run time and the plain float case
// stays inline, so a float pair costs one test and one 8-byte access; other
// types, scales and stray bits go to the generic routines, which decide for
// themselves. `gqr` is the current value of GQR I. The pair widths test the
// whole half of the GQR (a scale alone leaves the inline path), the single
// widths only the type bits.

// psq_l, W = 0: 8 bytes straight from the window, NaN lanes made quiet.
template <uint32_t I>
inline uint64_t PpcPsqLoadPairInline(uint32_t gqr, uint32_t ea) {
  if (gqr > 0xFFFF) {
    return PPC_PsqLGeneric<0, I>(gqr, ea);
  }
  return PpcLoadPairPsqFloatWindowInline(ea);
}

// psq_l, W = 1: the word through the 32-bit read path, unchanged; ps1 = 1.0.
template <uint32_t I>
inline uint64_t PpcPsqLoadSingleInline(uint32_t gqr, uint32_t ea) {
  if ((gqr & 0x00070000u) != 0) {
    return PPC_PsqLGeneric<1, I>(gqr, ea);
  }
  return PpcLoadSinglePsqFloatFastInline(ea);
}

// psq_st, W = 0, base other than r1: window store, or Memory::Write64 where
// the 8 bytes leave the guest space or touch the hardware registers.
template <uint32_t I>
inline void PpcPsqStorePairInline(uint32_t gqr, uint32_t ea, uint64_t pair) {
  if ((gqr & 0xFFFFu) != 0) {
    PPC_PsqStGeneric<0, I>(gqr, ea, pair);
    return;
  }
  PpcStorePairPsqFloatFastInline(ea, pair);
}

// psq_st, W = 0, base r1: the writable bias, then the page's region entry
// when the 8 bytes fit, else Memory::Write64.
template <uint32_t I>
inline void PpcPsqStorePairStackInline(uint32_t gqr, uint32_t ea, uint64_t pair) {
  if ((gqr & 0xFFFFu) != 0) {
    PPC_PsqStStackGeneric<0, I>(gqr, ea, pair);
    return;
  }
  const uint64_t converted = PpcConvertStoredPair(pair);
  const uintptr_t host = PpcQuantizedMemory::BiasOrRegionTarget<8>(MemoryInline::g_fullWritablePageBias, ea);
  if (host == 0) [[unlikely]] {
    PpcWritePairThroughAccessor(ea, converted);
    return;
  }
  MemoryInline::detail::StoreBigEndian<uint64_t>(host, converted);
}

// psq_st, W = 1: ps0 alone through the 32-bit write path; a zero or denormal
// becomes a zero of its sign and a NaN is made quiet, as the single-precision
// store of the widened value would do.
template <uint32_t I>
inline void PpcPsqStoreSingleInline(uint32_t gqr, uint32_t ea, uint64_t pair) {
  if ((gqr & 7u) != 0) {
    PPC_PsqStGeneric<1, I>(gqr, ea, pair);
    return;
  }
  PpcStoreSinglePsqFloatFastInline(ea, pair);
}

// Non-volatile FPR mask of a translated function's registry record: bit n
// stands for fn (f14..f31 only) and is set when the function's code may leave
// that slot holding a value other than the one it had at entry. Writing back
// an unchanged value does not count, and neither does a save whose reload the
// generated code forwarded (the register is then known unchanged); an
// ordinary save to the frame and reload from memory does count. Callers use
// the mask to decide whether the dispatcher must preserve those slots.
constexpr uint32_t kPpcFirstNonVolatileFpr = 14;
constexpr uint32_t kPpcNonVolatileFprMask = 0xFFFFC000u;
constexpr uint32_t PpcNonVolatileFprBit(uint32_t fpr) {
  return (fpr >= kPpcFirstNonVolatileFpr && fpr < 32) ? (1u << fpr) : 0u;
}
// The bits of the slots f14..f31 that differ between two register files, by
// raw 64-bit value (a NaN rewritten with the same pattern is unchanged).
inline uint32_t PpcChangedNonVolatileFprs(const CpuContext& before, const CpuContext& after) {
  uint32_t mask = 0;
  for (uint32_t fpr = kPpcFirstNonVolatileFpr; fpr < 32; ++fpr) {
    if (before.fpr[fpr] != after.fpr[fpr]) {
      mask |= 1u << fpr;
    }
  }
  return mask;
}
