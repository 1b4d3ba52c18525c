// Hand-written, not generated: the guest loads and stores of translated code.
//
// Translated code reaches guest memory through the fixed host window (host
// address = window base + guest address) without any lookup. Loads are never
// tested: a fault in the window is the fault handler's business. Stores come
// in two forms the translator picks per access: plain (stack stores off r1 and
// constant addresses outside the hardware registers) and tested (everything
// else), where one mask-and-compare sends hardware-register addresses to the
// out-of-line slow path of the width. Values are in host order here; the byte
// swap happens at the access.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/memory.h"

namespace Xlat {

constexpr uint64_t kWindowBase = GuestFlat::kWindowBase;

// The only run-time address test of translated stores.
constexpr bool InRegisterWindow(uint32_t ea) { return (ea & 0xFE000000u) == 0xCC000000u; }

inline uintptr_t HostAddress(uint32_t ea) { return static_cast<uintptr_t>(kWindowBase + ea); }

// lfs: the loaded single widened to double exactly, whatever the host's flush
// mode; a NaN keeps its payload and stays signalling.
constexpr double SingleBitsToDouble(uint32_t v) {
  const uint32_t exponent = v & 0x7F800000u;
  const uint32_t mantissa = v & 0x007FFFFFu;
  const uint64_t sign = static_cast<uint64_t>(v & 0x80000000u) << 32;
  if (exponent - 1u <= 0x7F7FFFFEu) {
    return static_cast<double>(std::bit_cast<float>(v));
  }
  if (exponent == 0x7F800000u || mantissa == 0) {
    const uint64_t top = exponent != 0 ? 0x7FF0000000000000ull : 0;
    return std::bit_cast<double>(sign | top | (static_cast<uint64_t>(mantissa) << 29));
  }
  // A single denormal is a normal double: normalise by hand so flush-to-zero
  // and denormals-are-zero cannot touch it.
  const uint32_t z = static_cast<uint32_t>(std::countl_zero(static_cast<uint64_t>(mantissa)));  // 41..63
  const uint64_t fraction = ((static_cast<uint64_t>(mantissa) << ((z + 23) & 63)) << 30) & 0x000FFFFFC0000000ull;
  return std::bit_cast<double>(sign | (static_cast<uint64_t>(0x3A9u - z) << 52) | fraction);
}

// stfs: the PowerPC single image of a double (no rounding).
constexpr uint32_t DoubleToSingleBits(double value) { return MemoryInline::DoubleToSingleBits(value); }

// ---- Loads (lbz, lhz, lha, lwz, lfs, lfd and their update/indexed forms) ----

inline uint32_t Load8(uint32_t ea) { return MemoryInline::detail::LoadBigEndian<uint8_t>(HostAddress(ea)); }
inline uint32_t Load16(uint32_t ea) { return MemoryInline::detail::LoadBigEndian<uint16_t>(HostAddress(ea)); }
// lha: sign-extended to 32 bits.
inline uint32_t Load16Signed(uint32_t ea) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Load16(ea))));
}
inline uint32_t Load32(uint32_t ea) { return MemoryInline::detail::LoadBigEndian<uint32_t>(HostAddress(ea)); }
inline uint64_t Load64(uint32_t ea) { return MemoryInline::detail::LoadBigEndian<uint64_t>(HostAddress(ea)); }
inline double LoadFloat32(uint32_t ea) { return SingleBitsToDouble(Load32(ea)); }
// lfd: the 8 bytes unchanged.
inline double LoadDouble(uint32_t ea) { return std::bit_cast<double>(Load64(ea)); }

// ---- Plain stores: base r1, or a constant address outside the registers ----

inline void Store8(uint32_t ea, uint32_t value) {
  MemoryInline::detail::StoreBigEndian<uint8_t>(HostAddress(ea), static_cast<uint8_t>(value));
}
inline void Store16(uint32_t ea, uint32_t value) {
  MemoryInline::detail::StoreBigEndian<uint16_t>(HostAddress(ea), static_cast<uint16_t>(value));
}
inline void Store32(uint32_t ea, uint32_t value) { MemoryInline::detail::StoreBigEndian<uint32_t>(HostAddress(ea), value); }
inline void Store64(uint32_t ea, uint64_t value) { MemoryInline::detail::StoreBigEndian<uint64_t>(HostAddress(ea), value); }
inline void StoreFloat32(uint32_t ea, double value) { Store32(ea, DoubleToSingleBits(value)); }
inline void StoreDouble(uint32_t ea, double value) { Store64(ea, std::bit_cast<uint64_t>(value)); }

// ---- Tested stores: any other address ----
// The slow calls sit out of line so the common path is the test and the store.

inline void StoreTested8(uint32_t ea, uint32_t value) {
  if (InRegisterWindow(ea)) [[unlikely]] {
    MemoryInline::Write8Slow(ea, static_cast<uint8_t>(value));
    return;
  }
  Store8(ea, value);
}
inline void StoreTested16(uint32_t ea, uint32_t value) {
  if (InRegisterWindow(ea)) [[unlikely]] {
    MemoryInline::Write16Slow(ea, static_cast<uint16_t>(value));
    return;
  }
  Store16(ea, value);
}
inline void StoreTested32(uint32_t ea, uint32_t value) {
  if (InRegisterWindow(ea)) [[unlikely]] {
    MemoryInline::Write32Slow(ea, value);
    return;
  }
  Store32(ea, value);
}
// The slow path receives the register's double, not the converted bits.
inline void StoreTestedFloat32(uint32_t ea, double value) {
  if (InRegisterWindow(ea)) [[unlikely]] {
    MemoryInline::WriteFloat32Slow(ea, value);
    return;
  }
  StoreFloat32(ea, value);
}
inline void StoreTestedDouble(uint32_t ea, double value) {
  if (InRegisterWindow(ea)) [[unlikely]] {
    MemoryInline::WriteFloat64Slow(ea, value);
    return;
  }
  StoreDouble(ea, value);
}

// A constant address inside the hardware registers (not the pipe) needs no
// form of its own: the translator calls MemoryInline::Write32Slow and its
// siblings with the constant. lwbrx and stwbrx call PPC_LoadWordByteReverse
// and PPC_StoreWordByteReverse.

}  // namespace Xlat
