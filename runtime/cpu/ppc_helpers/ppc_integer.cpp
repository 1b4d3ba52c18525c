/*
 * Computes guest integer instructions in wrapping 32-bit unsigned arithmetic, then derives the
 * carry and overflow flags from the operands and the wrapped result. CA in XER is the state that
 * links calls: the extended forms read the CA an earlier helper left, so multiword arithmetic must
 * run low word first with nothing between that changes CA. The condition-register helpers rewrite
 * selected bits of CR, XER or FPSCR in place and leave the rest as they were.
 */
#include "runtime/cpu/ppc_helpers/ppc_integer.h"

#include <bit>
#include <stdexcept>

#include "runtime/cpu/cpu_context.h"

using namespace PpcReg;

namespace {
// Carry out of a 32-bit sum of up to three terms, taken in 64-bit arithmetic.
uint32_t CarryOut(uint32_t a, uint32_t b, uint32_t c) {
  // Callers pass at most one full-range term besides a and a 0-or-1 carry, so the result is 0 or
  // 1. SetCarry relies on that: a 2 shifted by 29 would land in OV.
  return static_cast<uint32_t>((uint64_t{a} + uint64_t{b} + uint64_t{c}) >> 32);
}

uint32_t CurrentCarry() {
  const CpuContext* ctx = g_currentCpuContext;
  return ctx != nullptr ? (ctx->xer >> 29) & 1u : 0u;
}

void SetCarry(uint32_t ca) {
  if (CpuContext* ctx = g_currentCpuContext) ctx->xer = (ctx->xer & ~kXerCA) | (ca << 29);
}

// Overflow sets OV and the sticky SO; no overflow clears OV only.
void SetOverflow(bool overflow) {
  if (CpuContext* ctx = g_currentCpuContext) {
    if (overflow) {
      ctx->xer |= kXerOV | kXerSO;
    } else {
      ctx->xer &= ~kXerOV;
    }
  }
}

uint32_t CarryResult(uint32_t ca) {
  SetCarry(ca);
  const CpuContext* ctx = g_currentCpuContext;
  return ctx != nullptr ? ctx->xer : ca << 29;
}

// Signed overflow needs operands of equal sign and a result of the other sign: 0x7FFFFFFF + 1
// gives 0x80000000. A carry-in already included in result does not change the test.
bool AddOverflows(uint32_t a, uint32_t b, uint32_t result) {
  return (((a ^ result) & (a ^ ~b)) >> 31) != 0;
}

// Tests b - a, the order of the subtract-from forms: overflow needs operands of different sign and
// a result whose sign differs from b's.
bool SubOverflows(uint32_t a, uint32_t b, uint32_t result) {
  return (((b ^ result) & (a ^ b)) >> 31) != 0;
}

bool Negative(uint32_t v) { return (v >> 31) != 0; }
}  // namespace

void PPC_TrapWord(uint32_t to, int32_t a, int32_t b) {
  const auto ua = static_cast<uint32_t>(a);
  const auto ub = static_cast<uint32_t>(b);
  // The same 32 bits are compared signed and unsigned, so two conditions can hold at once: a = -1,
  // b = 1 fires for 0x10 (signed less) and for 0x01 (unsigned greater).
  const bool fires = ((to & 0x10u) != 0 && a < b) || ((to & 0x08u) != 0 && a > b) ||
                     ((to & 0x04u) != 0 && a == b) || ((to & 0x02u) != 0 && ua < ub) ||
                     ((to & 0x01u) != 0 && ua > ub);
  if (fires) throw std::runtime_error("PowerPC trap condition fired");
}

void PPC_Eciwx() { throw std::runtime_error("eciwx attempted external control/MMIO read"); }
void PPC_Ecowx() { throw std::runtime_error("ecowx attempted external control/MMIO write"); }
uint32_t OSSystemCall() { return 0; }

uint32_t PPC_UpdateCarryAdd(uint32_t a, uint32_t b, uint32_t carryIn) {
  return CarryResult(CarryOut(a, b, carryIn & 1u));
}

// CA here means "no borrow" from a - b, with the minuend first, unlike PPC_Subfo: (5, 3) gives 1,
// (3, 5) gives 0.
uint32_t PPC_UpdateCarrySub(uint32_t a, uint32_t b) { return CarryResult(a >= b ? 1u : 0u); }

// CA is set when a negative value loses one bits in the shift, which lets a following add of CA
// round the quotient toward zero: -5 by 1 gives -3 with CA 1, hence -2. Shifts of 32 to 63 lose
// every bit, so any negative value sets CA.
uint32_t PPC_UpdateCarryShiftRight(int32_t value, uint32_t shift) {
  uint32_t ca = 0;
  if (value < 0) {
    const uint32_t lostBits = static_cast<uint32_t>(value) & ((uint32_t{1} << (shift & 31u)) - 1u);
    ca = ((shift & 0x20u) != 0 || lostBits != 0) ? 1u : 0u;
  }
  return CarryResult(ca);
}

uint32_t PPC_GetCarry() { return CurrentCarry(); }

uint32_t PPC_Addo(uint32_t a, uint32_t b) {
  const uint32_t result = a + b;
  SetOverflow(AddOverflows(a, b, result));
  return result;
}

uint32_t PPC_Addco(uint32_t a, uint32_t b) {
  const uint32_t result = a + b;
  SetCarry(CarryOut(a, b, 0));
  SetOverflow(AddOverflows(a, b, result));
  return result;
}

uint32_t PPC_Addeo(uint32_t a, uint32_t b) {
  // The old CA must be read before SetCarry replaces it, as both the sum and the new carry depend
  // on it.
  const uint32_t ca = CurrentCarry();
  const uint32_t result = a + b + ca;
  SetCarry(CarryOut(a, b, ca));
  SetOverflow(AddOverflows(a, b, result));
  return result;
}

uint32_t PPC_Addmeo(uint32_t a) {
  const uint32_t ca = CurrentCarry();
  const uint32_t result = a + ca - 1u;
  SetCarry(CarryOut(a, ca, 0xFFFFFFFFu));
  // Adding -1 can overflow only downwards: 0x80000000 with CA 0 becomes 0x7FFFFFFF.
  SetOverflow(Negative(a) && !Negative(result));
  return result;
}

uint32_t PPC_Addzeo(uint32_t a) {
  const uint32_t ca = CurrentCarry();
  const uint32_t result = a + ca;
  SetCarry(CarryOut(a, ca, 0));
  SetOverflow(!Negative(a) && Negative(result));
  return result;
}

uint32_t PPC_Subfo(uint32_t a, uint32_t b) {
  const uint32_t result = b - a;
  SetOverflow(SubOverflows(a, b, result));
  return result;
}

uint32_t PPC_Subfco(uint32_t a, uint32_t b) {
  const uint32_t result = b - a;
  // b - a is computed as ~a + b + 1, so CA is 1 when b >= a unsigned; a = 3, b = 5 carries out.
  SetCarry(CarryOut(~a, b, 1));
  SetOverflow(SubOverflows(a, b, result));
  return result;
}

uint32_t PPC_Subfeo(uint32_t a, uint32_t b) {
  const uint32_t ca = CurrentCarry();
  const uint32_t result = ~a + b + ca;
  SetCarry(CarryOut(~a, b, ca));
  SetOverflow(SubOverflows(a, b, result));
  return result;
}

uint32_t PPC_Subfmeo(uint32_t a) {
  const uint32_t ca = CurrentCarry();
  const uint32_t result = ~a + ca - 1u;
  SetCarry(CarryOut(~a, ca, 0xFFFFFFFFu));
  SetOverflow(!Negative(a) && !Negative(result));
  return result;
}

uint32_t PPC_Subfzeo(uint32_t a) {
  const uint32_t ca = CurrentCarry();
  const uint32_t result = ~a + ca;
  SetCarry(CarryOut(~a, ca, 0));
  // ~a is non-negative when a is negative, so the signs are tested on a inverted: a = 0x80000000
  // with CA 1 gives 0x7FFFFFFF + 1, which overflows.
  SetOverflow(Negative(a) && Negative(result));
  return result;
}

uint32_t PPC_Nego(uint32_t a) {
  SetOverflow(a == 0x80000000u);
  return 0u - a;
}

int64_t PPC_Mullwo(int32_t a, int32_t b) {
  const int64_t product = int64_t{a} * int64_t{b};
  // Overflow means the product differs from its own low word sign-extended: 0x10000 * 0x10000 has
  // low word 0.
  SetOverflow(product != static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(product))));
  return product;
}

uint32_t PPC_Divwo(int32_t a, int32_t b) {
  // Both cases must be caught before the division, which is undefined for them in C++.
  if (b == 0 || (a == INT32_MIN && b == -1)) {
    SetOverflow(true);
    return a < 0 ? 0xFFFFFFFFu : 0u;
  }
  SetOverflow(false);
  return static_cast<uint32_t>(a / b);
}

uint32_t PPC_Divwuo(uint32_t a, uint32_t b) {
  if (b == 0) {
    SetOverflow(true);
    return 0;
  }
  SetOverflow(false);
  return a / b;
}

uint32_t PPC_Mcrf(uint32_t crfD, uint32_t crfS) {
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return 0;
  // The source field is taken out before CR is rewritten, so crfD may equal crfS.
  const uint32_t field = (ctx->cr >> CrFieldShift(crfS)) & 0xFu;
  const uint32_t shift = CrFieldShift(crfD);
  ctx->cr = (ctx->cr & ~(0xFu << shift)) | (field << shift);
  return ctx->cr;
}

uint32_t PPC_Mcrxr(uint32_t crfD) {
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return 0;
  // The top XER nibble holds SO, OV, CA and one more bit; it moves to CR and is then cleared,
  // which is how the sticky SO gets reset.
  const uint32_t field = ctx->xer >> 28;
  const uint32_t shift = CrFieldShift(crfD);
  ctx->cr = (ctx->cr & ~(0xFu << shift)) | (field << shift);
  ctx->xer &= 0x0FFFFFFFu;
  return ctx->cr;
}

uint32_t PPC_Mcrfs(uint32_t crfD, uint32_t crfS) {
  // FPSCR bits that mcrfs never clears: FEX, VX (both recomputed below), the
  // result-class and rounding bits, bit 11 and the control bits.
  constexpr uint32_t kKept = 0x6007F8FFu;
  constexpr uint32_t kFex = 0x40000000u;
  constexpr uint32_t kVx = 0x20000000u;
  constexpr uint32_t kInvalidBits = 0x01F80700u;
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return 0;
  const uint32_t before = ctx->fpscr;
  const uint32_t sourceShift = CrFieldShift(crfS);
  const uint32_t destShift = CrFieldShift(crfD);
  ctx->cr = (ctx->cr & ~(0xFu << destShift)) | (((before >> sourceShift) & 0xFu) << destShift);

  // The order matters: clear the copied bits, rebuild VX from the invalid-operation bits left,
  // then FEX from VX and the other exceptions paired with their enable bits. With crfS = 1, FPSCR
  // 0x61000080 puts 1 in the CR field and ends as 0x00000080, as VX and FEX lose their only cause.
  uint32_t fpscr = before & ~((0xFu << sourceShift) & ~kKept);
  fpscr = (fpscr & ~kVx) | ((fpscr & kInvalidBits) != 0 ? kVx : 0u);
  const bool enabledException = ((fpscr & kVx) != 0 && (fpscr & 0x80u) != 0) ||
                                ((fpscr & 0x10000000u) != 0 && (fpscr & 0x40u) != 0) ||
                                ((fpscr & 0x08000000u) != 0 && (fpscr & 0x20u) != 0) ||
                                ((fpscr & 0x04000000u) != 0 && (fpscr & 0x10u) != 0) ||
                                ((fpscr & 0x02000000u) != 0 && (fpscr & 0x08u) != 0);
  fpscr = (fpscr & ~kFex) | (enabledException ? kFex : 0u);
  // Only status bits change, so the host floating-point mode stays as it is.
  ctx->fpscr = fpscr;
  return ctx->cr;
}

uint32_t PPC_CrSetBit(uint32_t crb, uint32_t value) {
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return 0;
  const uint32_t mask = CrBitMask(crb);
  ctx->cr = (value & 1u) != 0 ? (ctx->cr | mask) : (ctx->cr & ~mask);
  return ctx->cr;
}

uint32_t PPC_CrLogical(uint32_t op, uint32_t crbD, uint32_t crbA, uint32_t crbB) {
  CpuContext* ctx = g_currentCpuContext;
  if (ctx == nullptr) return 0;
  const uint32_t a = (ctx->cr & CrBitMask(crbA)) != 0 ? 1u : 0u;
  const uint32_t b = (ctx->cr & CrBitMask(crbB)) != 0 ? 1u : 0u;
  // Both source bits are already read, so crbD may name either of them.
  return PPC_CrSetBit(crbD, CrLogicalBit(op, a, b));
}

// Zero gives 32, which std::countl_zero defines.
uint32_t PPC_Cntlzw(uint32_t x) { return static_cast<uint32_t>(std::countl_zero(x)); }
