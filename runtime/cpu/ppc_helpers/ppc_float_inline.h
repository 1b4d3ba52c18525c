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
#include "runtime/cpu/ppc_helpers/ppc_paired.h"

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
