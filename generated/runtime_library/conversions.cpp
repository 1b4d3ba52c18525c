// Hand-written translation, in the generated form, of the guest compiler
// runtime's conversions between 64-bit integers, doubles and unsigned words.
// They pass values between the integer and floating-point registers through
// guest memory, as the guest code does.
#include <bit>
#include <cstdint>

#include "generated/runtime_library/runtime_library.h"
#include "generated/translated.h"

namespace {

using Xlat::AddCarrying;
using Xlat::SubtractFromCarrying;

inline void Negate64(uint32_t& high, uint32_t& low, uint32_t& xer) {
  low = SubtractFromCarrying(low, 0, xer);
  high = Xlat::SubtractFromZeroExtended(high, xer);
}

inline bool Cr0Has(uint32_t cr, uint32_t bit) { return (Xlat::CrField(cr, 0) & bit) != 0; }

// The guest's data: 0.0, 2^32 and 2^31, read on every call.
constexpr uint32_t kUnsignedConversionConstants = 0x801A4E38u;

}  // namespace

extern "C" {

// __cvt_sll_flt: f1 = the signed 64-bit r3:r4 as a single. The integer code
// first rounds the value to double (to nearest, ties to even, on the eleven
// bits below the mantissa); frsp then rounds that double to single, so a value
// lying just past a single halfway point can round as if it lay on it.
// guest-function: name=__cvt_sll_flt
void func_800E5DEC(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  uint32_t r6 = ctx->gpr[6];
  uint32_t r7 = ctx->gpr[7];
  uint32_t r8 = ctx->gpr[8];
  uint32_t r9 = ctx->gpr[9];
  uint32_t r10 = ctx->gpr[10];
  uint32_t cr = ctx->cr;
  uint32_t xer = ctx->xer;

  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  const uint32_t r5 = r3 & 0x80000000u;  // rlwinm. r5,r3,0,0,0
  cr = Xlat::WithRecord(cr, r5, xer);
  if (!Cr0Has(cr, PpcReg::kCrEQ)) Negate64(r3, r4, xer);
  r6 = r3 | r4;  // or. r6,r3,r4
  cr = Xlat::WithRecord(cr, r6, xer);
  if (!Cr0Has(cr, PpcReg::kCrEQ)) {
    // Leading zeros of the magnitude, then normalise so bit 63 is set.
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r3, 0, xer));
    r7 = Xlat::Cntlzw(r3);
    if (Cr0Has(cr, PpcReg::kCrEQ)) r7 = Xlat::Cntlzw(r4) + 32;
    r8 = SubtractFromCarrying(r7, 32, xer);
    r9 = AddCarrying(r7, static_cast<uint32_t>(-32), xer);
    r3 = Xlat::Slw(r3, r7);
    r10 = Xlat::Srw(r4, r8);
    r3 = r3 | r10;
    r10 = Xlat::Slw(r4, r9);
    r3 = r3 | r10;
    r4 = Xlat::Slw(r4, r7);
    // The eleven bits below the 53-bit mantissa decide the rounding.
    r10 = r4 & 0x7FFu;
    r9 = (r4 >> 11) & 1u;
    r4 = (r4 >> 11) | (r3 << 21);
    r3 = r3 >> 11;
    if (r10 > 0x400u || (r10 == 0x400u && r9 != 0)) {
      r4 = AddCarrying(r4, 1, xer);
      r3 = Xlat::AddZeroExtended(r3, xer);
    }
    r8 = SubtractFromCarrying(r7, 1086, xer);  // biased exponent
    if ((r3 & 0x00200000u) != 0) {
      // Rounding carried into a 54th bit: the mantissa is 1.0 again (the low
      // word is 0 then), one exponent up.
      r3 = r3 >> 1;
      r8 = r8 + 1;
    }
    r3 = (r3 & 0x000FFFFFu) | (r8 << 20) | r5;
  }
  // Through the frame into f1, then rounded to single.
  Xlat::Store32(r1 + 8, r3);
  Xlat::Store32(r1 + 12, r4);
  double f1 = Xlat::LoadDouble(r1 + 8);
  f1 = PpcFrspInline(f1);
  r1 += 16;

  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[7] = r7;
  ctx->gpr[8] = r8;
  ctx->gpr[9] = r9;
  ctx->gpr[10] = r10;
  ctx->cr = cr;
  ctx->xer = xer;
  ctx->fpr[1] = std::bit_cast<uint64_t>(f1);
}

// __cvt_dbl_usll: r3:r4 = f1 truncated toward zero to a signed 64-bit value;
// below 1 in magnitude gives 0, from 2^63 on (and infinities and NaNs) it
// saturates by the sign bit.
// guest-function: name=__cvt_dbl_usll
void func_800E5EA0(CpuContext* ctx) {
  uint32_t r1 = ctx->gpr[1];
  uint32_t r8 = ctx->gpr[8];
  uint32_t r9 = ctx->gpr[9];
  uint32_t r10 = ctx->gpr[10];
  uint32_t cr = ctx->cr;
  uint32_t xer = ctx->xer;
  const double f1 = std::bit_cast<double>(ctx->fpr[1]);

  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  Xlat::StoreDouble(r1 + 8, f1);
  uint32_t r3 = Xlat::Load32(r1 + 8);
  uint32_t r4 = Xlat::Load32(r1 + 12);
  const uint32_t r6 = r3 & 0x80000000u;  // rlwinm. r6,r3,0,0,0: the sign word
  cr = Xlat::WithRecord(cr, r6, xer);
  const uint32_t r5 = (r3 >> 20) & 0x7FFu;  // rlwinm r5,r3,12,21,31
  cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r5, 1023, xer));
  if (Cr0Has(cr, PpcReg::kCrLT)) {
    r3 = 0;
    r4 = 0;
  } else {
    cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r5, 1086, xer));
    if (!Cr0Has(cr, PpcReg::kCrLT)) {
      cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r6, 0, xer));
      if (Cr0Has(cr, PpcReg::kCrEQ)) {
        r3 = 0x7FFFFFFFu;
        r4 = 0xFFFFFFFFu;
      } else {
        r3 = 0x80000000u;
        r4 = 0;
      }
    } else {
      r3 = (r3 & 0x000FFFFFu) | 0x00100000u;  // the 53-bit mantissa
      r8 = AddCarrying(r5, static_cast<uint32_t>(-1075), xer);  // addic. r8,r5,-1075
      cr = Xlat::WithRecord(cr, r8, xer);
      if (Cr0Has(cr, PpcReg::kCrLT)) {
        // Right by 1075 - exponent: the fraction bits fall away.
        const uint32_t count = 0u - r8;
        r9 = SubtractFromCarrying(count, 32, xer);
        r10 = AddCarrying(count, static_cast<uint32_t>(-32), xer);
        r4 = Xlat::Srw(r4, count) | Xlat::Slw(r3, r9) | Xlat::Srw(r3, r10);
        r3 = Xlat::Srw(r3, count);
      } else {
        r9 = SubtractFromCarrying(r8, 32, xer);
        r10 = AddCarrying(r8, static_cast<uint32_t>(-32), xer);
        r3 = Xlat::Slw(r3, r8) | Xlat::Srw(r4, r9) | Xlat::Slw(r4, r10);
        r4 = Xlat::Slw(r4, r8);
      }
      cr = Xlat::WithCrField(cr, 0, Xlat::CompareSigned(r6, 0, xer));
      if (!Cr0Has(cr, PpcReg::kCrEQ)) Negate64(r3, r4, xer);
    }
  }
  r1 += 16;

  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[5] = r5;
  ctx->gpr[6] = r6;
  ctx->gpr[8] = r8;
  ctx->gpr[9] = r9;
  ctx->gpr[10] = r10;
  ctx->cr = cr;
  ctx->xer = xer;
}

// __cvt_fp2unsigned: r3 = f1 as an unsigned word. Below C0 (0.0) gives 0, a
// NaN or from C1 (2^32) on gives 0xFFFFFFFF; below C2 (2^31) the truncating
// word conversion, from C2 on the conversion of f1 - C2 plus 0x80000000.
// The word reaches r3 through the eight bytes below the stack pointer.
// guest-function: name=__cvt_fp2unsigned
void func_800E57DC(CpuContext* ctx) {
  const uint32_t r1 = ctx->gpr[1];
  uint32_t cr = ctx->cr;
  const double f1 = std::bit_cast<double>(ctx->fpr[1]);
  double f2 = std::bit_cast<double>(ctx->fpr[2]);

  const uint32_t r4 = kUnsignedConversionConstants;  // lis/addi
  const double f0 = Xlat::LoadDouble(r4);
  const double f3 = Xlat::LoadDouble(r4 + 8);
  const double f4 = Xlat::LoadDouble(r4 + 16);
  uint32_t r3;
  PpcCompareToCrField(cr, 0, f1, f0);  // fcmpu cr0,f1,f0
  if (Cr0Has(cr, PpcReg::kCrLT)) {
    r3 = 0;
  } else {
    PpcCompareToCrField(cr, 6, f1, f3);  // fcmpu cr6,f1,f3
    if ((Xlat::CrField(cr, 6) & PpcReg::kCrLT) == 0) {
      r3 = 0xFFFFFFFFu;  // f1 >= 2^32, or unordered
    } else {
      PpcCompareToCrField(cr, 7, f1, f4);  // fcmpu cr7,f1,f4
      if ((Xlat::CrField(cr, 7) & PpcReg::kCrLT) != 0) {
        f2 = PpcFctiwzInline(f1);
        Xlat::StoreDouble(r1 - 8, f2);
        r3 = Xlat::Load32(r1 - 4);
      } else {
        const double shifted = f1 - f4;  // fsub f2,f1,f4
        f2 = PpcFctiwzInline(shifted);
        Xlat::StoreDouble(r1 - 8, f2);
        r3 = Xlat::Load32(r1 - 4) + 0x80000000u;
      }
    }
  }

  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->cr = cr;
  ctx->fpr[0] = std::bit_cast<uint64_t>(f0);
  ctx->fpr[2] = std::bit_cast<uint64_t>(f2);
  ctx->fpr[3] = std::bit_cast<uint64_t>(f3);
  ctx->fpr[4] = std::bit_cast<uint64_t>(f4);
}

}  // extern "C"
