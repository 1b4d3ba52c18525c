/*
 * Carries out scalar floating-point instructions and reads or edits the FPSCR as out-of-line
 * calls. The FPSCR writers fetch the current context, merge new bits into a copy of the register
 * and finish in StoreFpscr, so the value and the host mode change together. FEX and VX keep their
 * old values in each of them. Arithmetic leaves the FPSCR alone and takes its single-precision
 * rounding and NaN rules from the shared inline routines.
 */
#include "runtime/cpu/ppc_helpers/ppc_float.h"

#include <cmath>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_float_inline.h"

namespace {

void StoreFpscr(CpuContext* ctx, uint32_t value) {
  ctx->fpscr = value;
  KvrzApplyHostNiMode(value);
}

}  // namespace

void PPC_Mtfsf(uint8_t fm, double frB) {
  CpuContext* ctx = CurrentCpuContext();
  if (fm == 0) {
    return;
  }
  const uint32_t v = static_cast<uint32_t>(PpcDoubleBits(frB));
  uint32_t fpscr = ctx->fpscr;
  // Same result as the field-by-field path with all eight bits set, without the loop.
  if (fm == 0xFF) {
    // FEX and VX are summaries of other bits and cannot be written directly.
    fpscr = (fpscr & (kFpscrFex | kFpscrVx)) | (v & ~(kFpscrFex | kFpscrVx));
  } else {
    if (fm & 0x80) {
      fpscr = (fpscr & ~(kFpscrFx | kFpscrOx)) | (v & (kFpscrFx | kFpscrOx));
    }
    // Field 0 was handled above because it holds the summary bits. With fm = 0x01 only field 7
    // matches and the mask is 0x0000000F.
    for (uint32_t field = 1; field < 8; ++field) {
      if (fm & (0x80u >> field)) {
        const uint32_t mask = 0xF0000000u >> (4 * field);
        fpscr = (fpscr & ~mask) | (v & mask);
      }
    }
  }
  StoreFpscr(ctx, fpscr);
}

namespace {

// FEX (1) and VX (2) are summary bits the instruction may not touch.
bool IsFpscrSummaryBit(uint32_t n) { return n == 1 || n == 2; }

}  // namespace

void PPC_Mtfsb0(uint32_t crbD) {
  CpuContext* ctx = CurrentCpuContext();
  const uint32_t n = crbD & 31;
  if (IsFpscrSummaryBit(n)) {
    return;
  }
  // Bits count from the most significant end: n = 29 clears 0x00000004.
  StoreFpscr(ctx, ctx->fpscr & ~(1u << (31 - n)));
}

void PPC_Mtfsb1(uint32_t crbD) {
  CpuContext* ctx = CurrentCpuContext();
  const uint32_t n = crbD & 31;
  if (IsFpscrSummaryBit(n)) {
    return;
  }
  StoreFpscr(ctx, ctx->fpscr | (1u << (31 - n)));
}

void PPC_Mtfsfi(uint32_t crfD, uint32_t imm) {
  CpuContext* ctx = CurrentCpuContext();
  const uint32_t field = crfD & 7;
  uint32_t fpscr = ctx->fpscr;
  if (field == 0) {
    fpscr = (fpscr & ~(kFpscrFx | kFpscrOx)) | ((imm << 28) & (kFpscrFx | kFpscrOx));
  } else {
    const uint32_t shift = 28 - 4 * field;
    fpscr = (fpscr & ~(0xFu << shift)) | ((imm & 0xF) << shift);
  }
  StoreFpscr(ctx, fpscr);
}

double PPC_Mffs() { return PpcWordImage(CurrentCpuContext()->fpscr); }

double PPC_Fctiw(double x) { return PpcWordImage(PpcConvertToWord(x, CurrentCpuContext()->fpscr & kFpscrRn)); }

void PPC_Stfiwx(uint32_t address, double frS) { Memory::Write32(address, static_cast<uint32_t>(PpcDoubleBits(frS))); }

double PPC_Fsqrt(double x) { return std::sqrt(x); }
// Here c is the addend, whereas in PpcFmaddInline c is a multiplicand and b the addend.
double PPC_Fmadd(double a, double b, double c) { return std::fma(a, b, c); }
double PPC_Fmsub(double a, double b, double c) { return std::fma(a, b, -c); }
double PPC_Fnmadd(double a, double b, double c) { return PpcNegateUnlessNan(std::fma(a, b, c)); }
double PPC_Fnmsub(double a, double b, double c) { return PpcNegateUnlessNan(std::fma(a, b, -c)); }

double PPC_Fadds(double a, double b) { return PpcRoundToSingle(a + b); }
double PPC_Fsubs(double a, double b) { return PpcRoundToSingle(a - b); }
double PPC_Fdivs(double a, double b) { return PpcRoundToSingle(a / b); }
// Only c is rounded before the multiplication, so swapping the operands can change the result.
double PPC_Fmuls(double a, double c) { return PpcFmulsInline(a, c); }
double PPC_Fres(double x) { return PpcRoundToSingle(1.0 / x); }

void PPC_Fcmp(uint32_t crfD, double a, double b) {
  // Read directly because CurrentCpuContext treats a missing context as fatal, while a compare
  // without one must do nothing.
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) {
    return;
  }
  PpcCompareToCrField(ctx->cr, crfD, a, b);
}
