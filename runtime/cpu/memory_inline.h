// The lock-free lookup tables of guest memory and the accessors built on them.
// A fast path is one table load and one byte-swapped load or store; anything
// else goes to the out-of-line slow paths, which route an access to guest RAM,
// the write-gather pipe, the emulated hardware registers or an
// AccessViolation. Translated code calls the slow paths and the *Fallback
// functions directly when it cannot prove an access safe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/cpu/recomp_mod.h"

namespace MemoryInline {

constexpr uint32_t kPageShift = 20;  // one table entry per 1 MiB of guest space
constexpr uint32_t kPageSize = 1u << kPageShift;
constexpr uint32_t kPageCount = 4096;

struct PageTableEntry {
  uint8_t* host;        // host pointer of the page's first byte, or null
  uint32_t validBytes;  // bytes valid from the page start (at most 1 MiB)
};

// Bias entries are stored plus one: host address of guest a = entry + a - 1;
// 0 means "no fast path". A full bias guarantees that any access of up to
// 8 bytes starting in the page is valid, even one running into the next page.
// Written only under the region mutex with release stores; read with plain loads.
extern PageTableEntry g_pageTable[kPageCount];
extern uint64_t g_fullPageBias[kPageCount];
extern uint64_t g_fullReadablePageBias[kPageCount];
extern uint64_t g_fullWritablePageBias[kPageCount];
// For a 1 MiB page holding both guarded and unguarded 4 KiB pages: one bias
// per 4 KiB page, 0 for guarded ones.
extern const uint64_t* g_sparseWritablePageTables[kPageCount];
extern uint8_t g_deferredReadCoveredPages[kPageCount];

// Materialises every deferred read overlapping the range; returns at once
// when none is registered.
void ResolveDeferredReads(uint32_t address, uint64_t length);

// Slow paths.
uint8_t Read8Slow(uint32_t address);
uint16_t Read16Slow(uint32_t address);
uint32_t Read32Slow(uint32_t address);
uint64_t Read64Slow(uint32_t address);
float ReadFloat32Slow(uint32_t address);
double ReadFloat64Slow(uint32_t address);
void Write8Slow(uint32_t address, uint8_t value);
void Write16Slow(uint32_t address, uint16_t value);
void Write32Slow(uint32_t address, uint32_t value);
void Write64Slow(uint32_t address, uint64_t value);
void WriteFloat32Slow(uint32_t address, double value);
void WriteFloat64Slow(uint32_t address, double value);

// The single-precision image of a double exactly as the PowerPC
// store-floating-point-single defines it: no rounding; exponents 874..896
// give a denormalised single, everything else a plain bit selection.
constexpr uint32_t DoubleToSingleBits(double value) {
  const uint64_t d = std::bit_cast<uint64_t>(value);
  const uint32_t exponent = static_cast<uint32_t>((d >> 52) & 0x7FF);
  if (exponent >= 874 && exponent <= 896) {
    const uint32_t sign = static_cast<uint32_t>(d >> 32) & 0x80000000u;
    const uint32_t mantissa = 0x80000000u | (static_cast<uint32_t>(d >> 21) & 0x7FFFFFFFu);
    return sign | (mantissa >> (905 - exponent));
  }
  return static_cast<uint32_t>(((d >> 62) << 30) | ((d >> 29) & 0x3FFFFFFF));
}

namespace detail {

template <typename T>
constexpr T ByteSwap(T value) {
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(value));
  else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(value));
  else if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(value));
  else return value;
}

template <typename T>
inline T LoadBigEndian(uintptr_t host) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(host), sizeof(T));
  if constexpr (sizeof(T) == 1) {
    return value;
  } else {
    return ByteSwap(value);
  }
}

template <typename T>
inline void StoreBigEndian(uintptr_t host, T value) {
  if constexpr (sizeof(T) > 1) {
    value = ByteSwap(value);
  }
  std::memcpy(reinterpret_cast<void*>(host), &value, sizeof(T));
}

// Host address for a guest store of sizeof(T) bytes in a page without a full
// writable bias, or 0 when the store must take the slow path (unmapped, past
// the page's valid bytes, or touching guarded code).
template <typename T>
inline uintptr_t PartialPageTarget(uint32_t a) {
  constexpr uint32_t n = sizeof(T);
  const uint32_t page = a >> kPageShift;
  const uint32_t offset = a & (kPageSize - 1);
  uintptr_t target;
  if (const uint64_t* sparse = g_sparseWritablePageTables[page]) {
    const uint64_t entry = sparse[(a >> 12) & 0xFF];
    if (entry == 0) return 0;
    target = static_cast<uintptr_t>(entry + a - 1);
  } else {
    const PageTableEntry& pte = g_pageTable[page];
    if (pte.host == nullptr || static_cast<uint64_t>(offset) + n > pte.validBytes) return 0;
    target = reinterpret_cast<uintptr_t>(pte.host) + offset;
  }
  if (RecompMod::g_executableWriteGuardPages[a >> 12] != 0) return 0;
  if constexpr (n > 1) {
    const uint32_t last = a + (n - 1);
    if ((last >> 12) != (a >> 12) && RecompMod::g_executableWriteGuardPages[last >> 12] != 0) return 0;
  }
  return target;
}

// Stores big-endian through the fast tables; false when the slow path must run.
template <typename T>
inline bool TryFastStore(uint32_t a, T value) {
  constexpr uint32_t n = sizeof(T);
  if constexpr (n > 1) {
    // Also catches a + n - 1 wrapping past 0xFFFFFFFF: that crosses page 0xFFF.
    if ((a & (kPageSize - 1)) > kPageSize - n) return false;
  }
  const uint64_t full = g_fullWritablePageBias[a >> kPageShift];
  if (full != 0) [[likely]] {
    StoreBigEndian<T>(static_cast<uintptr_t>(full + a - 1), value);
    return true;
  }
  const uintptr_t target = PartialPageTarget<T>(a);
  if (target == 0) return false;
  StoreBigEndian<T>(target, value);
  return true;
}

}  // namespace detail

template <typename T>
inline T ReadSlowOf(uint32_t address) {
  if constexpr (sizeof(T) == 1) return Read8Slow(address);
  else if constexpr (sizeof(T) == 2) return Read16Slow(address);
  else if constexpr (sizeof(T) == 4) return Read32Slow(address);
  else return Read64Slow(address);
}

template <typename T>
inline void WriteSlowOf(uint32_t address, T value) {
  if constexpr (sizeof(T) == 1) Write8Slow(address, value);
  else if constexpr (sizeof(T) == 2) Write16Slow(address, value);
  else if constexpr (sizeof(T) == 4) Write32Slow(address, value);
  else Write64Slow(address, value);
}

// Fast read of T = u8, u16, u32 or u64, else the slow path of that width.
template <typename T>
inline T ReadResolvedFallback(uint32_t address) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8 && std::has_single_bit(sizeof(T)));
  const uint64_t entry = g_fullReadablePageBias[address >> kPageShift];
  if (entry != 0) return detail::LoadBigEndian<T>(static_cast<uintptr_t>(entry + address - 1));
  return ReadSlowOf<T>(address);
}

template <typename T>
inline void WriteResolvedFallback(uint32_t address, T value) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8 && std::has_single_bit(sizeof(T)));
  if (!detail::TryFastStore<T>(address, value)) WriteSlowOf<T>(address, value);
}

// The stored bits, unconverted.
inline float ReadResolvedFallbackFloat32(uint32_t address) {
  const uint64_t entry = g_fullReadablePageBias[address >> kPageShift];
  if (entry != 0) {
    return std::bit_cast<float>(detail::LoadBigEndian<uint32_t>(static_cast<uintptr_t>(entry + address - 1)));
  }
  return ReadFloat32Slow(address);
}

inline double ReadResolvedFallbackFloat64(uint32_t address) {
  const uint64_t entry = g_fullReadablePageBias[address >> kPageShift];
  if (entry != 0) {
    return std::bit_cast<double>(detail::LoadBigEndian<uint64_t>(static_cast<uintptr_t>(entry + address - 1)));
  }
  return ReadFloat64Slow(address);
}

inline void WriteResolvedFallbackFloat32(uint32_t address, double value) {
  if (!detail::TryFastStore<uint32_t>(address, DoubleToSingleBits(value))) WriteFloat32Slow(address, value);
}

inline void WriteResolvedFallbackFloat64(uint32_t address, double value) {
  if (!detail::TryFastStore<uint64_t>(address, std::bit_cast<uint64_t>(value))) WriteFloat64Slow(address, value);
}

}  // namespace MemoryInline

// The runtime's accessors: same contracts as the fallbacks of the same width.
namespace Memory {
inline uint8_t Read8(uint32_t address) { return MemoryInline::ReadResolvedFallback<uint8_t>(address); }
inline uint16_t Read16(uint32_t address) { return MemoryInline::ReadResolvedFallback<uint16_t>(address); }
inline uint32_t Read32(uint32_t address) { return MemoryInline::ReadResolvedFallback<uint32_t>(address); }
inline uint64_t Read64(uint32_t address) { return MemoryInline::ReadResolvedFallback<uint64_t>(address); }
inline float ReadFloat32(uint32_t address) { return MemoryInline::ReadResolvedFallbackFloat32(address); }

inline void Write8(uint32_t address, uint8_t value) { MemoryInline::WriteResolvedFallback<uint8_t>(address, value); }
inline void Write16(uint32_t address, uint16_t value) { MemoryInline::WriteResolvedFallback<uint16_t>(address, value); }
inline void Write32(uint32_t address, uint32_t value) { MemoryInline::WriteResolvedFallback<uint32_t>(address, value); }
inline void Write64(uint32_t address, uint64_t value) { MemoryInline::WriteResolvedFallback<uint64_t>(address, value); }
// Stores the single-precision image (DoubleToSingleBits) of the double.
inline void WriteFloat32(uint32_t address, double value) { MemoryInline::WriteResolvedFallbackFloat32(address, value); }

// Read32/Write32 that turn an AccessViolation into false (the miss dump is
// still written); TryRead32 then leaves out unchanged. Any other exception
// ends the process.
bool TryRead32(uint32_t address, uint32_t& out) noexcept;
bool TryWrite32(uint32_t address, uint32_t value) noexcept;
}  // namespace Memory
