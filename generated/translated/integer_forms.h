// Hand-written, not generated: integer, condition-register and XER forms that
// translated code computes inline on its host locals (the out-of-line helpers
// of ppc_integer.h act on the current register file instead).
//
// CR is one word: field n in bits 31-4n .. 28-4n, LT 8, GT 4, EQ 2, SO 1 in a
// field. XER: SO 0x80000000, OV 0x40000000, CA 0x20000000.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/cpu/ppc_helpers/ppc_integer.h"

namespace Xlat {

constexpr uint32_t kXerSO = PpcReg::kXerSO;
constexpr uint32_t kXerOV = PpcReg::kXerOV;
constexpr uint32_t kXerCA = PpcReg::kXerCA;

// ---- Comparisons and record forms ----

// cmpw/cmpwi into a field: LT, GT or EQ, plus SO copied from XER.
constexpr uint32_t CompareSigned(uint32_t a, uint32_t b, uint32_t xer) {
  const int32_t x = static_cast<int32_t>(a);
  const int32_t y = static_cast<int32_t>(b);
  return (x < y ? 8u : x > y ? 4u : 2u) | (xer >> 31);
}
// cmplw/cmplwi.
constexpr uint32_t CompareUnsigned(uint32_t a, uint32_t b, uint32_t xer) {
  return (a < b ? 8u : a > b ? 4u : 2u) | (xer >> 31);
}
// Replaces field `field` of the CR word.
constexpr uint32_t WithCrField(uint32_t cr, uint32_t field, uint32_t nibble) {
  const uint32_t shift = PpcReg::CrFieldShift(field);
  return (cr & ~(0xFu << shift)) | ((nibble & 0xFu) << shift);
}
constexpr uint32_t CrField(uint32_t cr, uint32_t field) { return (cr >> PpcReg::CrFieldShift(field)) & 0xFu; }
// Record forms (trailing dot): CR0 from the result against 0, SO from XER as
// the instruction left it.
constexpr uint32_t WithRecord(uint32_t cr, uint32_t result, uint32_t xer) {
  return WithCrField(cr, 0, CompareSigned(result, 0, xer));
}
// A CR bit in the architecture's numbering (0 = most significant).
constexpr bool CrBit(uint32_t cr, uint32_t bit) { return (cr & PpcReg::CrBitMask(bit)) != 0; }

// ---- Rotates, masks and shifts ----

// The rlwinm/rlwimi mask from MB to ME (IBM bit numbering), wrapping when MB > ME.
constexpr uint32_t RotateMask(uint32_t mb, uint32_t me) {
  const uint32_t begin = 0xFFFFFFFFu >> (mb & 31);
  const uint32_t end = 0xFFFFFFFFu << (31 - (me & 31));
  return (mb & 31) <= (me & 31) ? (begin & end) : (begin | end);
}
constexpr uint32_t Rotl(uint32_t value, uint32_t count) { return std::rotl(value, static_cast<int>(count & 31)); }
// slw/srw take the count modulo 64; 32..63 give 0.
constexpr uint32_t Slw(uint32_t value, uint32_t count) {
  const uint32_t n = count & 63;
  return n >= 32 ? 0 : value << n;
}
constexpr uint32_t Srw(uint32_t value, uint32_t count) {
  const uint32_t n = count & 63;
  return n >= 32 ? 0 : value >> n;
}
// sraw: 32..63 give the sign fill. CA is set when the value is negative and a
// 1 bit is shifted out; the returned XER carries it.
constexpr uint32_t Sraw(uint32_t value, uint32_t count, uint32_t& xer) {
  const uint32_t n = count & 63;
  const int32_t v = static_cast<int32_t>(value);
  uint32_t result;
  bool lostOnes;
  if (n >= 32) {
    result = v < 0 ? 0xFFFFFFFFu : 0;
    lostOnes = value != 0;
  } else {
    result = static_cast<uint32_t>(v >> n);
    lostOnes = n != 0 && (value & ((1u << n) - 1u)) != 0;
  }
  xer = (v < 0 && lostOnes) ? (xer | kXerCA) : (xer & ~kXerCA);
  return result;
}
constexpr uint32_t Srawi(uint32_t value, uint32_t count, uint32_t& xer) { return Sraw(value, count & 31, xer); }

constexpr uint32_t Cntlzw(uint32_t value) { return static_cast<uint32_t>(std::countl_zero(value)); }

// ---- Carrying arithmetic ----

constexpr uint32_t WithCarry(uint32_t xer, bool carry) { return carry ? (xer | kXerCA) : (xer & ~kXerCA); }
constexpr uint32_t Carry(uint32_t xer) { return (xer >> 29) & 1u; }

// addc, addic, addic.: a + b.
constexpr uint32_t AddCarrying(uint32_t a, uint32_t b, uint32_t& xer) {
  const uint32_t sum = a + b;
  xer = WithCarry(xer, sum < a);
  return sum;
}
// adde: a + b + CA.
constexpr uint32_t AddExtended(uint32_t a, uint32_t b, uint32_t& xer) {
  const uint64_t sum = uint64_t{a} + b + Carry(xer);
  xer = WithCarry(xer, (sum >> 32) != 0);
  return static_cast<uint32_t>(sum);
}
// addze: a + CA; addme: a + CA - 1.
constexpr uint32_t AddZeroExtended(uint32_t a, uint32_t& xer) { return AddExtended(a, 0, xer); }
constexpr uint32_t AddMinusOneExtended(uint32_t a, uint32_t& xer) { return AddExtended(a, 0xFFFFFFFFu, xer); }
// subfc, subfic: b - a, CA when no borrow (b >= a unsigned).
constexpr uint32_t SubtractFromCarrying(uint32_t a, uint32_t b, uint32_t& xer) {
  xer = WithCarry(xer, b >= a);
  return b - a;
}
// subfe: ~a + b + CA.
constexpr uint32_t SubtractFromExtended(uint32_t a, uint32_t b, uint32_t& xer) { return AddExtended(~a, b, xer); }
// subfze: ~a + CA; subfme: ~a + CA - 1.
constexpr uint32_t SubtractFromZeroExtended(uint32_t a, uint32_t& xer) { return AddExtended(~a, 0, xer); }
constexpr uint32_t SubtractFromMinusOneExtended(uint32_t a, uint32_t& xer) { return AddExtended(~a, 0xFFFFFFFFu, xer); }

// ---- Multiplication and division ----

constexpr uint32_t Mulhw(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(static_cast<uint64_t>(int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b)) >> 32);
}
constexpr uint32_t Mulhwu(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t{a} * b) >> 32); }
// divw by 0 and 0x80000000 / -1: the dividend's sign fill.
constexpr uint32_t Divw(uint32_t a, uint32_t b) {
  const int32_t x = static_cast<int32_t>(a);
  const int32_t y = static_cast<int32_t>(b);
  if (y == 0 || (x == INT32_MIN && y == -1)) return x < 0 ? 0xFFFFFFFFu : 0;
  return static_cast<uint32_t>(x / y);
}
// divwu by 0: 0.
constexpr uint32_t Divwu(uint32_t a, uint32_t b) { return b == 0 ? 0 : a / b; }

}  // namespace Xlat
