// Hand-written translation, in the generated form, of the guest compiler
// runtime's 64-bit division, remainder and shift routines.
//
// The division routines count the leading zeros of dividend and divisor and
// run a shift-and-subtract loop over the difference, one iteration per
// quotient bit, with the carry of add-with-carry in XER; the translation
// follows the routine instruction by instruction, so the values a zero
// divisor gives and the scratch registers left behind are the routine's own.
// Shifts are 32-bit word shifts with the PowerPC rule that a word shift takes
// its count modulo 64 and gives 0 (or the sign fill) from 32 on.
#include <cstdint>

#include "generated/runtime_library/runtime_library.h"
#include "generated/translated.h"

namespace {

using Xlat::AddCarrying;
using Xlat::AddExtended;
using Xlat::CompareSigned;
using Xlat::SubtractFromCarrying;
using Xlat::SubtractFromExtended;
using Xlat::WithCrField;

constexpr uint32_t kLT = PpcReg::kCrLT;
constexpr uint32_t kEQ = PpcReg::kCrEQ;

// The registers the division body works on, cached from the register file.
struct DivisionLocals {
  uint32_t r0, r3, r4, r5, r6, r7, r8, r9, r10;
  uint32_t ctr, cr, xer;

  explicit DivisionLocals(const CpuContext* ctx)
      : r0(ctx->gpr[0]), r3(ctx->gpr[3]), r4(ctx->gpr[4]), r5(ctx->gpr[5]), r6(ctx->gpr[6]), r7(ctx->gpr[7]),
        r8(ctx->gpr[8]), r9(ctx->gpr[9]), r10(ctx->gpr[10]), ctr(ctx->ctr), cr(ctx->cr), xer(ctx->xer) {}

  // Write-back at the return: every register the routine changes on some path.
  void WriteBack(CpuContext* ctx) const {
    ctx->gpr[0] = r0;
    ctx->gpr[3] = r3;
    ctx->gpr[4] = r4;
    ctx->gpr[5] = r5;
    ctx->gpr[6] = r6;
    ctx->gpr[7] = r7;
    ctx->gpr[8] = r8;
    ctx->gpr[9] = r9;
    ctx->gpr[10] = r10;
    ctx->ctr = ctr;
    ctx->cr = cr;
    ctx->xer = xer;
  }

  bool Cr0(uint32_t bit) const { return (Xlat::CrField(cr, 0) & bit) != 0; }
  void Cmpwi(uint32_t a, int32_t imm) { cr = WithCrField(cr, 0, CompareSigned(a, static_cast<uint32_t>(imm), xer)); }
};

// The unsigned body shared by the four routines: dividend r3:r4, divisor
// r5:r6. Returns false at the early exit taken when the divisor has fewer
// leading zeros than the dividend (quotient 0). Otherwise the loop has run:
// r3:r4 holds the quotient shifted left once with its last bit still in CA,
// r7:r8 the remainder, CTR 0.
inline bool UnsignedDivideBody(DivisionLocals& s) {
  // Leading zeros of the dividend into r0.
  s.Cmpwi(s.r3, 0);
  s.r0 = Xlat::Cntlzw(s.r3);
  s.r9 = Xlat::Cntlzw(s.r4);
  if (s.Cr0(kEQ)) s.r0 = s.r9 + 32;
  // Leading zeros of the divisor into r9.
  s.Cmpwi(s.r5, 0);
  s.r9 = Xlat::Cntlzw(s.r5);
  s.r10 = Xlat::Cntlzw(s.r6);
  if (s.Cr0(kEQ)) s.r9 = s.r10 + 32;
  // cmpw r0,r9; subfic r10,r0,64; bgt -> quotient 0.
  s.cr = WithCrField(s.cr, 0, CompareSigned(s.r0, s.r9, s.xer));
  s.r10 = SubtractFromCarrying(s.r0, 64, s.xer);
  if ((Xlat::CrField(s.cr, 0) & PpcReg::kCrGT) != 0) return false;
  s.r9 = s.r9 + 1;
  s.r9 = SubtractFromCarrying(s.r9, 64, s.xer);  // significant digits of the divisor
  s.r0 = s.r0 + s.r9;                             // left shift of the dividend
  s.r9 = s.r10 - s.r9;                            // iterations, and right shift of the remainder
  s.ctr = s.r9;
  // r7:r8 = r3:r4 >> r9
  s.Cmpwi(s.r9, 32);
  s.r7 = s.r9 - 32;
  if (!s.Cr0(kLT)) {
    s.r8 = Xlat::Srw(s.r3, s.r7);
    s.r7 = 0;
  } else {
    s.r8 = Xlat::Srw(s.r4, s.r9);
    s.r7 = SubtractFromCarrying(s.r9, 32, s.xer);
    s.r7 = Xlat::Slw(s.r3, s.r7);
    s.r8 = s.r8 | s.r7;
    s.r7 = Xlat::Srw(s.r3, s.r9);
  }
  // r3:r4 = r3:r4 << r0
  s.Cmpwi(s.r0, 32);
  s.r9 = AddCarrying(s.r0, static_cast<uint32_t>(-32), s.xer);
  if (!s.Cr0(kLT)) {
    s.r3 = Xlat::Slw(s.r4, s.r9);
    s.r4 = 0;
  } else {
    s.r3 = Xlat::Slw(s.r3, s.r0);
    s.r9 = SubtractFromCarrying(s.r0, 32, s.xer);
    s.r9 = Xlat::Srw(s.r4, s.r9);
    s.r3 = s.r3 | s.r9;
    s.r4 = Xlat::Slw(s.r4, s.r0);
  }
  s.r10 = 0xFFFFFFFFu;
  s.r7 = AddCarrying(s.r7, 0, s.xer);  // clears CA before the loop
  do {
    // r7:r8:r3:r4 shifted left one bit, the last quotient bit coming in from CA.
    s.r4 = AddExtended(s.r4, s.r4, s.xer);
    s.r3 = AddExtended(s.r3, s.r3, s.xer);
    s.r8 = AddExtended(s.r8, s.r8, s.xer);
    s.r7 = AddExtended(s.r7, s.r7, s.xer);
    s.r0 = SubtractFromCarrying(s.r6, s.r8, s.xer);
    s.r9 = SubtractFromExtended(s.r5, s.r7, s.xer);
    s.cr = Xlat::WithRecord(s.cr, s.r9, s.xer);  // subfe.
    if (!s.Cr0(kLT)) {
      s.r8 = s.r0;
      s.r7 = s.r9;
      s.r0 = AddCarrying(s.r10, 1, s.xer);  // sets CA: the quotient bit
    }
    s.ctr = s.ctr - 1;
  } while (s.ctr != 0);
  return true;
}

// The quotient from the body's state: its last bit shifted in.
inline void FinishQuotient(DivisionLocals& s, bool looped) {
  if (looped) {
    s.r4 = AddExtended(s.r4, s.r4, s.xer);
    s.r3 = AddExtended(s.r3, s.r3, s.xer);
  } else {
    s.r4 = 0;
    s.r3 = 0;
  }
}

// The remainder: r7:r8 after the loop, the dividend itself at the early exit.
inline void FinishRemainder(DivisionLocals& s, bool looped) {
  if (looped) {
    s.r4 = s.r8;
    s.r3 = s.r7;
  }
}

// r3:r4 = -r3:r4 (subfic r4,r4,0; subfze r3,r3).
inline void Negate64(uint32_t& high, uint32_t& low, uint32_t& xer) {
  low = SubtractFromCarrying(low, 0, xer);
  high = Xlat::SubtractFromZeroExtended(high, xer);
}

// The signed routines' prologue: a 16-byte frame holding the operands' sign
// words at r1 + 8 and r1 + 12, and both operands made non-negative.
inline uint32_t SignedPrologue(DivisionLocals& s, uint32_t r1) {
  Xlat::Store32(r1 - 16, r1);  // stwu r1,-16(r1)
  r1 -= 16;
  s.r9 = s.r3 & 0x80000000u;  // rlwinm. r9,r3,0,0,0
  s.cr = Xlat::WithRecord(s.cr, s.r9, s.xer);
  if (!s.Cr0(kEQ)) Negate64(s.r3, s.r4, s.xer);
  Xlat::Store32(r1 + 8, s.r9);
  s.r10 = s.r5 & 0x80000000u;  // rlwinm. r10,r5,0,0,0
  s.cr = Xlat::WithRecord(s.cr, s.r10, s.xer);
  if (!s.Cr0(kEQ)) Negate64(s.r5, s.r6, s.xer);
  Xlat::Store32(r1 + 12, s.r10);
  return r1;
}

}  // namespace

extern "C" {

// __div2u: r3:r4 = r3:r4 / r5:r6, unsigned.
// guest-function: name=__div2u
void func_800E5968(CpuContext* ctx) {
  DivisionLocals s(ctx);
  const bool looped = UnsignedDivideBody(s);
  FinishQuotient(s, looped);
  s.WriteBack(ctx);
}

// __mod2u: r3:r4 = r3:r4 mod r5:r6, unsigned.
// guest-function: name=__mod2u
void func_800E5B8C(CpuContext* ctx) {
  DivisionLocals s(ctx);
  const bool looped = UnsignedDivideBody(s);
  FinishRemainder(s, looped);
  s.WriteBack(ctx);
}

// __div2i: signed, truncated toward zero. The frame is balanced and nothing
// is called, so r1 is not written back.
// guest-function: name=__div2i
void func_800E5A54(CpuContext* ctx) {
  DivisionLocals s(ctx);
  uint32_t r1 = ctx->gpr[1];
  r1 = SignedPrologue(s, r1);
  const bool looped = UnsignedDivideBody(s);
  FinishQuotient(s, looped);
  // Negative when exactly one operand was.
  s.r9 = Xlat::Load32(r1 + 8);
  s.r10 = Xlat::Load32(r1 + 12);
  s.r9 = s.r9 ^ s.r10;  // xor. r9,r9,r10
  s.cr = Xlat::WithRecord(s.cr, s.r9, s.xer);
  if (!s.Cr0(kEQ)) Negate64(s.r3, s.r4, s.xer);
  r1 += 16;
  s.WriteBack(ctx);
}

// __mod2i: signed remainder with the sign of the dividend.
// guest-function: name=__mod2i
void func_800E5C70(CpuContext* ctx) {
  DivisionLocals s(ctx);
  uint32_t r1 = ctx->gpr[1];
  r1 = SignedPrologue(s, r1);
  const bool looped = UnsignedDivideBody(s);
  FinishRemainder(s, looped);
  s.r9 = Xlat::Load32(r1 + 8);
  s.Cmpwi(s.r9, 0);
  if (!s.Cr0(kEQ)) Negate64(s.r3, s.r4, s.xer);
  r1 += 16;
  s.WriteBack(ctx);
}

// __shl2i: r3:r4 <<= r5.
// guest-function: name=__shl2i
void func_800E5D7C(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  const uint32_t r5 = ctx->gpr[5];
  uint32_t xer = ctx->xer;
  const uint32_t r8 = SubtractFromCarrying(r5, 32, xer);              // subfic r8,r5,32
  const uint32_t r9 = AddCarrying(r5, static_cast<uint32_t>(-32), xer);  // addic r9,r5,-32
  r3 = Xlat::Slw(r3, r5);
  uint32_t r10 = Xlat::Srw(r4, r8);
  r3 = r3 | r10;
  r10 = Xlat::Slw(r4, r9);
  r3 = r3 | r10;
  r4 = Xlat::Slw(r4, r5);
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[8] = r8;
  ctx->gpr[9] = r9;
  ctx->gpr[10] = r10;
  ctx->xer = xer;
}

// __shr2u: r3:r4 >>= r5, zeros in.
// guest-function: name=__shr2u
void func_800E5DA0(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  const uint32_t r5 = ctx->gpr[5];
  uint32_t xer = ctx->xer;
  const uint32_t r8 = SubtractFromCarrying(r5, 32, xer);
  const uint32_t r9 = AddCarrying(r5, static_cast<uint32_t>(-32), xer);
  r4 = Xlat::Srw(r4, r5);
  uint32_t r10 = Xlat::Slw(r3, r8);
  r4 = r4 | r10;
  r10 = Xlat::Srw(r3, r9);
  r4 = r4 | r10;
  r3 = Xlat::Srw(r3, r5);
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[8] = r8;
  ctx->gpr[9] = r9;
  ctx->gpr[10] = r10;
  ctx->xer = xer;
}

// __shr2i: r3:r4 >>= r5, sign in. From a count of 64 on it is no longer one
// 64-bit shift: the high word shifts by the count modulo 64 and the low word
// gets what its word shifts give.
// guest-function: name=__shr2i
void func_800E5DC4(CpuContext* ctx) {
  uint32_t r3 = ctx->gpr[3];
  uint32_t r4 = ctx->gpr[4];
  const uint32_t r5 = ctx->gpr[5];
  uint32_t xer = ctx->xer;
  uint32_t cr = ctx->cr;
  const uint32_t r8 = SubtractFromCarrying(r5, 32, xer);
  const uint32_t r9 = AddCarrying(r5, static_cast<uint32_t>(-32), xer);  // addic. r9,r5,-32
  cr = Xlat::WithRecord(cr, r9, xer);
  r4 = Xlat::Srw(r4, r5);
  uint32_t r10 = Xlat::Slw(r3, r8);
  r4 = r4 | r10;
  r10 = Xlat::Sraw(r3, r9, xer);
  if ((Xlat::CrField(cr, 0) & PpcReg::kCrGT) != 0) r4 = r4 | r10;  // ble skips
  r3 = Xlat::Sraw(r3, r5, xer);
  ctx->gpr[3] = r3;
  ctx->gpr[4] = r4;
  ctx->gpr[8] = r8;
  ctx->gpr[9] = r9;
  ctx->gpr[10] = r10;
  ctx->cr = cr;
  ctx->xer = xer;
}

}  // extern "C"
