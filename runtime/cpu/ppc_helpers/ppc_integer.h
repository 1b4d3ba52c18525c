// PowerPC integer helpers: traps, carry and overflow arithmetic and the
// condition-register operations that translated code does not inline.
//
// Register numbers are passed as encoded in the instruction; only the bits the
// instruction field holds are used. Helpers that change guest registers work on
// the thread's current register file (g_currentCpuContext) and, when none is
// installed, still return their arithmetic result but change no register.
#pragma once

#include <cstdint>

// Register bit layouts shared by the helpers and the inline forms.
namespace PpcReg {
// XER bits.
constexpr uint32_t kXerSO = 0x80000000u;
constexpr uint32_t kXerOV = 0x40000000u;
constexpr uint32_t kXerCA = 0x20000000u;
constexpr uint32_t kXerByteCountMask = 0x7Fu;

// Bits of one CR field, as they sit in the low nibble.
constexpr uint32_t kCrLT = 0x8u;
constexpr uint32_t kCrGT = 0x4u;
constexpr uint32_t kCrEQ = 0x2u;
constexpr uint32_t kCrSO = 0x1u;

// Host shift of CR field `field` (0 = CR0, the top nibble).
constexpr uint32_t CrFieldShift(uint32_t field) { return 28u - 4u * (field & 7u); }
// Host mask of CR bit `bit` in PowerPC numbering (bit 0 = most significant).
constexpr uint32_t CrBitMask(uint32_t bit) { return 0x80000000u >> (bit & 31u); }

// The eight CR logical instructions, numbered as PPC_CrLogical takes them.
enum class CrOp : uint32_t { Nor = 0, Andc = 1, Xor = 2, Nand = 3, And = 4, Eqv = 5, Orc = 6, Or = 7 };

// Result bit (0 or 1) of CR logical operation `op` (low 3 bits) on bits a and b.
constexpr uint32_t CrLogicalBit(uint32_t op, uint32_t a, uint32_t b) {
  a &= 1u;
  b &= 1u;
  switch (static_cast<CrOp>(op & 7u)) {
    case CrOp::Nor: return (a | b) ^ 1u;
    case CrOp::Andc: return a & (b ^ 1u);
    case CrOp::Xor: return a ^ b;
    case CrOp::Nand: return (a & b) ^ 1u;
    case CrOp::And: return a & b;
    case CrOp::Eqv: return (a ^ b) ^ 1u;
    case CrOp::Orc: return a | (b ^ 1u);
    case CrOp::Or: return a | b;
  }
  return 0;
}
}  // namespace PpcReg

// Traps and external control. The trap throws std::runtime_error
// "PowerPC trap condition fired" when any condition selected by `to` holds.
void PPC_TrapWord(uint32_t to, int32_t a, int32_t b);
[[noreturn]] void PPC_Eciwx();
[[noreturn]] void PPC_Ecowx();
// The guest's system call has nothing to reach on the host.
uint32_t OSSystemCall();

// Carry helpers: return the new XER (only CA << 29 without a register file).
uint32_t PPC_UpdateCarryAdd(uint32_t a, uint32_t b, uint32_t carryIn);
uint32_t PPC_UpdateCarrySub(uint32_t a, uint32_t b);
uint32_t PPC_UpdateCarryShiftRight(int32_t value, uint32_t shift);
uint32_t PPC_GetCarry();

// Overflow-recording arithmetic. Each returns the instruction's result and
// updates XER (OV and SO on overflow, OV cleared otherwise; CA where the
// instruction has one). None sets CR0: record forms do that from the result.
uint32_t PPC_Addo(uint32_t a, uint32_t b);
uint32_t PPC_Addco(uint32_t a, uint32_t b);
uint32_t PPC_Addeo(uint32_t a, uint32_t b);
uint32_t PPC_Addmeo(uint32_t a);
uint32_t PPC_Addzeo(uint32_t a);
uint32_t PPC_Subfo(uint32_t a, uint32_t b);   // b - a
uint32_t PPC_Subfco(uint32_t a, uint32_t b);  // b - a
uint32_t PPC_Subfeo(uint32_t a, uint32_t b);  // ~a + b + CA
uint32_t PPC_Subfmeo(uint32_t a);
uint32_t PPC_Subfzeo(uint32_t a);
uint32_t PPC_Nego(uint32_t a);
// The full 64-bit product; its low word is mullwo's result.
int64_t PPC_Mullwo(int32_t a, int32_t b);
// Division by zero and 0x80000000 / -1 give the dividend's sign fill.
uint32_t PPC_Divwo(int32_t a, int32_t b);
uint32_t PPC_Divwuo(uint32_t a, uint32_t b);

// Condition-register helpers: return the new CR (0 without a register file,
// in which case nothing changes).
uint32_t PPC_Mcrf(uint32_t crfD, uint32_t crfS);
uint32_t PPC_Mcrxr(uint32_t crfD);
uint32_t PPC_Mcrfs(uint32_t crfD, uint32_t crfS);
uint32_t PPC_CrSetBit(uint32_t crb, uint32_t value);
uint32_t PPC_CrLogical(uint32_t op, uint32_t crbD, uint32_t crbA, uint32_t crbB);
uint32_t PPC_Cntlzw(uint32_t x);
