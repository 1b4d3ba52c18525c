// Quantized loads and stores (psq_l, psq_st and their forms) between paired
// singles and packed floats or 8/16-bit integers under a GQR.
//
// GQR layout: load scale in bits 29..24 and store scale in bits 13..8 (6-bit
// two's complement), load type in bits 18..16 and store type in bits 2..0.
// Types: 0 float, 4 u8, 5 u16, 6 s8, 7 s16; 1..3 are reserved and end the
// process. Elements are big-endian, ps0's first. A pair is the 64-bit slot
// with ps0 in the high half.
//
// The entry points differ only in which tables they consult in which order
// (the stack flavour, B = true, is for r1-relative addresses, which never
// touch code or hardware registers); every path leaves the same bytes in
// ordinary RAM. All forms are leaf functions that allocate nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/ppc_helpers/ppc_paired.h"

// ---------------------------------------------------------------------------
// GQR fields and element conversion

inline uint32_t PpcGqrLoadType(uint32_t gqr) { return (gqr >> 16) & 7; }
inline uint32_t PpcGqrLoadScale(uint32_t gqr) { return (gqr >> 24) & 0x3F; }
inline uint32_t PpcGqrStoreType(uint32_t gqr) { return gqr & 7; }
inline uint32_t PpcGqrStoreScale(uint32_t gqr) { return (gqr >> 8) & 0x3F; }
// The 6-bit field as its signed value (-32..31).
inline int32_t PpcQuantizeScaleValue(uint32_t field) {
  field &= 0x3F;
  return field < 32 ? static_cast<int32_t>(field) : static_cast<int32_t>(field) - 64;
}
// 2^exponent as a single; every scale in -32..32 is a normal single.
inline float PpcPowerOfTwoSingle(int32_t exponent) {
  return PpcFloatFromBits(static_cast<uint32_t>(127 + exponent) << 23);
}

[[noreturn]] void PpcQuantizedReservedTypeFatal(bool isStore, uint32_t gqr, uint32_t address);

// Loaded float lanes: a NaN is made quiet; zeros, denormals and infinities pass.
inline uint32_t PpcQuietLoadedLane(uint32_t lane) {
  return (lane & 0x7FFFFFFFu) > 0x7F800000u ? lane | 0x00400000u : lane;
}
// Stored float lanes: zeros and denormals become a zero of their sign (whatever
// NI says) and a NaN is made quiet.
inline uint32_t PpcConvertStoredLane(uint32_t lane) {
  const uint32_t magnitude = lane & 0x7FFFFFFFu;
  if (magnitude <= 0x007FFFFFu) {
    return lane & 0x80000000u;
  }
  return magnitude > 0x7F800000u ? lane | 0x00400000u : lane;
}
inline uint64_t PpcQuietLoadedPair(uint64_t pair) {
  return PpcMakePairBits(PpcQuietLoadedLane(PpcPairHigh(pair)), PpcQuietLoadedLane(PpcPairLow(pair)));
}
inline uint64_t PpcConvertStoredPair(uint64_t pair) {
  return PpcMakePairBits(PpcConvertStoredLane(PpcPairHigh(pair)), PpcConvertStoredLane(PpcPairLow(pair)));
}

template <typename T>
concept PpcQuantizedElement =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t>;

// Unsigned storage of an element and of a pair of them.
template <PpcQuantizedElement T>
using PpcElementBits = std::make_unsigned_t<T>;
template <PpcQuantizedElement T>
using PpcPairBits = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;

// Element to single: exact conversion, then the load scale 2^-s in one
// single-precision multiply (skipped for a zero field).
template <PpcQuantizedElement T>
inline float PpcDequantize(PpcElementBits<T> raw, uint32_t scaleField) {
  float value = static_cast<float>(static_cast<T>(raw));
  if (scaleField != 0) {
    value *= PpcPowerOfTwoSingle(-PpcQuantizeScaleValue(scaleField));
  }
  return value;
}

// Single to element: scale by 2^s, clamp to the type's range (a NaN passes the
// clamp), truncate toward zero (a NaN becomes 0).
template <PpcQuantizedElement T>
inline PpcElementBits<T> PpcQuantize(float value, uint32_t scaleField) {
  if (scaleField != 0) {
    value *= PpcPowerOfTwoSingle(PpcQuantizeScaleValue(scaleField));
  }
  constexpr float kMin = static_cast<float>(std::numeric_limits<T>::min());
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  if (value < kMin) {
    value = kMin;
  }
  if (value > kMax) {
    value = kMax;
  }
  const int32_t integer = std::isnan(value) ? 0 : static_cast<int32_t>(value);
  return static_cast<PpcElementBits<T>>(static_cast<T>(integer));
}

template <PpcQuantizedElement T>
inline PpcPairBits<T> PpcQuantizePair(uint64_t pair, uint32_t scaleField) {
  constexpr int kBits = 8 * sizeof(T);
  return static_cast<PpcPairBits<T>>((static_cast<uint32_t>(PpcQuantize<T>(PpcPs0(pair), scaleField)) << kBits) |
                                     PpcQuantize<T>(PpcPs1(pair), scaleField));
}

template <PpcQuantizedElement T>
inline uint64_t PpcDequantizePair(PpcPairBits<T> packed, uint32_t scaleField) {
  constexpr int kBits = 8 * sizeof(T);
  const auto first = static_cast<PpcElementBits<T>>(packed >> kBits);
  const auto second = static_cast<PpcElementBits<T>>(packed);
  return PpcMakePair(PpcDequantize<T>(first, scaleField), PpcDequantize<T>(second, scaleField));
}

// u8 with store scale field 61 (factor 0.125) has its own code on the hot
// path: raise to 0 (NaN too), lower to 255, truncate. Same bytes as the
// general u8 path with scale -3.
inline uint8_t PpcQuantizeU8Scale61Lane(float value) {
  value *= 0.125f;
  if (!(value > 0.0f)) {
    return 0;
  }
  return value >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(value);
}
inline uint16_t PpcQuantizeU8Scale61Pair(uint64_t pair) {
  return static_cast<uint16_t>((PpcQuantizeU8Scale61Lane(PpcPs0(pair)) << 8) | PpcQuantizeU8Scale61Lane(PpcPs1(pair)));
}

// The GQR type number of an element type.
template <PpcQuantizedElement T>
inline constexpr uint32_t kPpcQuantizedTypeOf = std::is_same_v<T, uint8_t>    ? 4
                                                : std::is_same_v<T, uint16_t> ? 5
                                                : std::is_same_v<T, int8_t>   ? 6
                                                                              : 7;

constexpr uint64_t kPpcPs1One = 0x3F800000ull;  // ps1 of every single-value load
constexpr uint32_t kPpcStoreKeyU8Scale61 = 0x3D04;

// ---------------------------------------------------------------------------
// Memory routes

namespace PpcQuantizedMemory {

inline uintptr_t WindowAddress(uint32_t address) {
  return static_cast<uintptr_t>(GuestFlat::kWindowBase + address);
}

// Host address through a bias table, then the page's region entry when the
// access fits its valid bytes; 0 when neither has one. No guard check.
template <uint32_t N>
inline uintptr_t BiasOrRegionTarget(const uint64_t* biasTable, uint32_t address) {
  const uint32_t page = address >> MemoryInline::kPageShift;
  const uint64_t bias = biasTable[page];
  if (bias != 0) {
    return static_cast<uintptr_t>(bias + address - 1);
  }
  const MemoryInline::PageTableEntry& entry = MemoryInline::g_pageTable[page];
  const uint32_t offset = address & (MemoryInline::kPageSize - 1);
  if (entry.host != nullptr && static_cast<uint64_t>(offset) + N <= entry.validBytes) {
    return reinterpret_cast<uintptr_t>(entry.host) + offset;
  }
  return 0;
}

// The stack flavour goes through the full bias: the stack holds no code.
template <uint32_t N>
inline uintptr_t StackTarget(uint32_t address) {
  return BiasOrRegionTarget<N>(MemoryInline::g_fullPageBias, address);
}

// Float pairs use the window straight, except where the 8 bytes leave the
// guest space or touch the hardware-register window.
inline bool PairStoreNeedsAccessor(uint32_t address) {
  return address > 0xFFFFFFF8u || (address & 0xFE000000u) == 0xCC000000u ||
         ((address + 7) & 0xFE000000u) == 0xCC000000u;
}

// Ordinary loads and stores: the readable bias or the general store routing,
// else the slow path of the width.
struct General {
  template <typename U>
  U Read(uint32_t address) const {
    return MemoryInline::ReadResolvedFallback<U>(address);
  }
  template <typename U>
  void Write(uint32_t address, U value) const {
    MemoryInline::WriteResolvedFallback<U>(address, value);
  }
  uint64_t ReadFloatPair(uint32_t address) const {
    return MemoryInline::detail::LoadBigEndian<uint64_t>(WindowAddress(address));
  }
  void WriteFloatPair(uint32_t address, uint64_t pair) const {
    if (PairStoreNeedsAccessor(address)) {
      Memory::Write64(address, pair);
      return;
    }
    MemoryInline::detail::StoreBigEndian<uint64_t>(WindowAddress(address), pair);
  }
};

// r1-relative accesses: full bias and region entry first, then the general route.
struct Stack {
  template <typename U>
  U Read(uint32_t address) const {
    const uintptr_t host = StackTarget<sizeof(U)>(address);
    if (host != 0) {
      return MemoryInline::detail::LoadBigEndian<U>(host);
    }
    return MemoryInline::ReadResolvedFallback<U>(address);
  }
  template <typename U>
  void Write(uint32_t address, U value) const {
    const uintptr_t host = StackTarget<sizeof(U)>(address);
    if (host != 0) {
      MemoryInline::detail::StoreBigEndian<U>(host, value);
      return;
    }
    MemoryInline::WriteResolvedFallback<U>(address, value);
  }
  uint64_t ReadFloatPair(uint32_t address) const {
    const uintptr_t host = StackTarget<8>(address);
    if (host != 0) {
      return MemoryInline::detail::LoadBigEndian<uint64_t>(host);
    }
    return Memory::Read64(address);
  }
  void WriteFloatPair(uint32_t address, uint64_t pair) const {
    const uintptr_t host = StackTarget<8>(address);
    if (host != 0) {
      MemoryInline::detail::StoreBigEndian<uint64_t>(host, pair);
      return;
    }
    Memory::Write64(address, pair);
  }
};

// A host pointer the caller already resolved: no lookup and no checks.
struct Host {
  uint8_t* pointer;
  template <typename U>
  U Read(uint32_t) const {
    return MemoryInline::detail::LoadBigEndian<U>(reinterpret_cast<uintptr_t>(pointer));
  }
  template <typename U>
  void Write(uint32_t, U value) const {
    MemoryInline::detail::StoreBigEndian<U>(reinterpret_cast<uintptr_t>(pointer), value);
  }
  uint64_t ReadFloatPair(uint32_t address) const { return Read<uint64_t>(address); }
  void WriteFloatPair(uint32_t address, uint64_t pair) const { Write<uint64_t>(address, pair); }
};

// The whole conversion for one type, through one route. `type` must be 0 or 4..7.
template <uint32_t W, typename Access>
inline uint64_t Load(const Access& access, uint32_t type, uint32_t scaleField, uint32_t address) {
  if constexpr (W == 0) {
    switch (type) {
      case 0:
        return PpcQuietLoadedPair(access.ReadFloatPair(address));
      case 4:
        return PpcDequantizePair<uint8_t>(access.template Read<uint16_t>(address), scaleField);
      case 5:
        return PpcDequantizePair<uint16_t>(access.template Read<uint32_t>(address), scaleField);
      case 6:
        return PpcDequantizePair<int8_t>(access.template Read<uint16_t>(address), scaleField);
      default:
        return PpcDequantizePair<int16_t>(access.template Read<uint32_t>(address), scaleField);
    }
  } else {
    uint32_t ps0;
    switch (type) {
      case 0:
        ps0 = access.template Read<uint32_t>(address);  // a single value keeps its pattern
        break;
      case 4:
        ps0 = PpcFloatBits(PpcDequantize<uint8_t>(access.template Read<uint8_t>(address), scaleField));
        break;
      case 5:
        ps0 = PpcFloatBits(PpcDequantize<uint16_t>(access.template Read<uint16_t>(address), scaleField));
        break;
      case 6:
        ps0 = PpcFloatBits(PpcDequantize<int8_t>(access.template Read<uint8_t>(address), scaleField));
        break;
      default:
        ps0 = PpcFloatBits(PpcDequantize<int16_t>(access.template Read<uint16_t>(address), scaleField));
        break;
    }
    return (static_cast<uint64_t>(ps0) << 32) | kPpcPs1One;
  }
}

template <uint32_t W, typename Access>
inline void Store(const Access& access, uint32_t type, uint32_t scaleField, uint32_t address, uint64_t pair) {
  if constexpr (W == 0) {
    switch (type) {
      case 0:
        access.WriteFloatPair(address, PpcConvertStoredPair(pair));
        return;
      case 4:
        access.template Write<uint16_t>(address, scaleField == 61 ? PpcQuantizeU8Scale61Pair(pair)
                                                                  : PpcQuantizePair<uint8_t>(pair, scaleField));
        return;
      case 5:
        access.template Write<uint32_t>(address, PpcQuantizePair<uint16_t>(pair, scaleField));
        return;
      case 6:
        access.template Write<uint16_t>(address, PpcQuantizePair<int8_t>(pair, scaleField));
        return;
      default:
        access.template Write<uint32_t>(address, PpcQuantizePair<int16_t>(pair, scaleField));
        return;
    }
  } else {
    const float ps0 = PpcPs0(pair);
    switch (type) {
      case 0:
        access.template Write<uint32_t>(address, PpcConvertStoredLane(PpcPairHigh(pair)));
        return;
      case 4:
        access.template Write<uint8_t>(address, PpcQuantize<uint8_t>(ps0, scaleField));
        return;
      case 5:
        access.template Write<uint16_t>(address, PpcQuantize<uint16_t>(ps0, scaleField));
        return;
      case 6:
        access.template Write<uint8_t>(address, PpcQuantize<int8_t>(ps0, scaleField));
        return;
      default:
        access.template Write<uint16_t>(address, PpcQuantize<int16_t>(ps0, scaleField));
        return;
    }
  }
}

inline bool IsReservedType(uint32_t type) { return type >= 1 && type <= 3; }

}  // namespace PpcQuantizedMemory

// ---------------------------------------------------------------------------
// Named fast forms (general route unless they say stack)

template <PpcQuantizedElement T>
inline uint64_t PpcLoadPairPsqIntegerFastInline(uint32_t address, uint32_t scaleField) {
  return PpcDequantizePair<T>(MemoryInline::ReadResolvedFallback<PpcPairBits<T>>(address), scaleField);
}
inline uint64_t PpcLoadSinglePsqFloatFastInline(uint32_t address) {
  return (static_cast<uint64_t>(MemoryInline::ReadResolvedFallback<uint32_t>(address)) << 32) | kPpcPs1One;
}
template <PpcQuantizedElement T>
inline uint64_t PpcLoadSinglePsqQuantizedFastInline(uint32_t address, uint32_t scaleField) {
  const float ps0 = PpcDequantize<T>(MemoryInline::ReadResolvedFallback<PpcElementBits<T>>(address), scaleField);
  return (static_cast<uint64_t>(PpcFloatBits(ps0)) << 32) | kPpcPs1One;
}
inline uint64_t PpcLoadPairPsqFloatWindowInline(uint32_t address) {
  return PpcQuietLoadedPair(PpcQuantizedMemory::General{}.ReadFloatPair(address));
}

inline void PpcStorePairPsqFloatFastInline(uint32_t address, uint64_t pair) {
  PpcQuantizedMemory::General{}.WriteFloatPair(address, PpcConvertStoredPair(pair));
}

// Memory::Write64 kept out of line: the cold path of the inline pair stores.
void PpcWritePairThroughAccessor(uint32_t address, uint64_t pair);

// The u8 pair at scale 61 when the store cannot take the fast table.
void PpcStorePairPsqU8Scale61Fallback(uint32_t address, uint64_t pair);

template <PpcQuantizedElement T>
inline void PpcStorePairPsqQuantizedFastInline(uint32_t address, uint64_t pair, uint32_t scaleField) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (scaleField == 61) {
      if (!MemoryInline::detail::TryFastStore<uint16_t>(address, PpcQuantizeU8Scale61Pair(pair))) [[unlikely]] {
        PpcStorePairPsqU8Scale61Fallback(address, pair);
      }
      return;
    }
  }
  MemoryInline::WriteResolvedFallback<PpcPairBits<T>>(address, PpcQuantizePair<T>(pair, scaleField));
}
inline void PpcStoreSinglePsqFloatFastInline(uint32_t address, uint64_t pair) {
  MemoryInline::WriteResolvedFallback<uint32_t>(address, PpcConvertStoredLane(PpcPairHigh(pair)));
}
template <PpcQuantizedElement T>
inline void PpcStoreSinglePsqQuantizedFastInline(uint32_t address, uint64_t pair, uint32_t scaleField) {
  MemoryInline::WriteResolvedFallback<PpcElementBits<T>>(address, PpcQuantize<T>(PpcPs0(pair), scaleField));
}

// Stack flavour.
template <PpcQuantizedElement T>
inline void PpcWritePairPsqStackInline(uint32_t address, PpcElementBits<T> first, PpcElementBits<T> second) {
  constexpr int kBits = 8 * sizeof(T);
  const auto packed = static_cast<PpcPairBits<T>>((static_cast<uint32_t>(first) << kBits) | second);
  PpcQuantizedMemory::Stack{}.Write<PpcPairBits<T>>(address, packed);
}
template <PpcQuantizedElement T>
inline void PpcStorePairPsqQuantizedStackInline(uint32_t address, uint64_t pair, uint32_t scaleField) {
  PpcQuantizedMemory::Store<0>(PpcQuantizedMemory::Stack{}, kPpcQuantizedTypeOf<T>, scaleField, address, pair);
}
inline void PpcStorePairPsqFloatStackInline(uint32_t address, uint64_t pair) {
  PpcQuantizedMemory::Stack{}.WriteFloatPair(address, PpcConvertStoredPair(pair));
}
inline void PpcStoreSinglePsqFloatStackInline(uint32_t address, uint64_t pair) {
  PpcQuantizedMemory::Stack{}.Write<uint32_t>(address, PpcConvertStoredLane(PpcPairHigh(pair)));
}
template <PpcQuantizedElement T>
inline void PpcStoreSinglePsqQuantizedStackInline(uint32_t address, uint64_t pair, uint32_t scaleField) {
  PpcQuantizedMemory::Stack{}.Write<PpcElementBits<T>>(address, PpcQuantize<T>(PpcPs0(pair), scaleField));
}

// ---------------------------------------------------------------------------
// Entry points

// Read GQR I & 7 of the current register file (fatal without one) and run
// the full conversion.
uint64_t PPC_PsqL(uint32_t address, uint32_t W, uint32_t I);
void PPC_PsqSt(uint32_t address, uint64_t value, uint32_t W, uint32_t I);

// Full conversion for any GQR value; B selects the stack route.
template <uint32_t W, bool B>
uint64_t PPC_PsqLStateFallback(uint32_t gqr, uint32_t address);
template <uint32_t W, bool B>
void PPC_PsqStStateFallback(uint32_t gqr, uint32_t address, uint64_t value);

// Through a host pointer the caller resolved (base + offset), or, with a null
// base, through the general route.
template <uint32_t W>
uint64_t PPC_PsqLResolvedStateFallback(uint32_t gqr, uint8_t* base, uint32_t offset, uint32_t address);
template <uint32_t W>
void PPC_PsqStResolvedStateFallback(uint32_t gqr, uint8_t* base, uint32_t offset, uint32_t address, uint64_t value);

extern template uint64_t PPC_PsqLStateFallback<0, false>(uint32_t, uint32_t);
extern template uint64_t PPC_PsqLStateFallback<0, true>(uint32_t, uint32_t);
extern template uint64_t PPC_PsqLStateFallback<1, false>(uint32_t, uint32_t);
extern template uint64_t PPC_PsqLStateFallback<1, true>(uint32_t, uint32_t);
extern template void PPC_PsqStStateFallback<0, false>(uint32_t, uint32_t, uint64_t);
extern template void PPC_PsqStStateFallback<0, true>(uint32_t, uint32_t, uint64_t);
extern template void PPC_PsqStStateFallback<1, false>(uint32_t, uint32_t, uint64_t);
extern template void PPC_PsqStStateFallback<1, true>(uint32_t, uint32_t, uint64_t);
extern template uint64_t PPC_PsqLResolvedStateFallback<0>(uint32_t, uint8_t*, uint32_t, uint32_t);
extern template uint64_t PPC_PsqLResolvedStateFallback<1>(uint32_t, uint8_t*, uint32_t, uint32_t);
extern template void PPC_PsqStResolvedStateFallback<0>(uint32_t, uint8_t*, uint32_t, uint32_t, uint64_t);
extern template void PPC_PsqStResolvedStateFallback<1>(uint32_t, uint8_t*, uint32_t, uint32_t, uint64_t);

// The forms translated code calls: the bare-type keys (no scale) and the u8
// scale-61 store are handled here; everything else goes to PPC_PsqL/PPC_PsqSt,
// which read GQR I from the register file. `gqr` is the value of GQR I.
template <uint32_t W, uint32_t I>
inline uint64_t PPC_PsqLGeneric(uint32_t gqr, uint32_t address) {
  if constexpr (W == 0) {
    switch (gqr >> 16) {
      case 0:
        return PpcLoadPairPsqFloatWindowInline(address);
      case 4:
        return PpcLoadPairPsqIntegerFastInline<uint8_t>(address, 0);
      case 5:
        return PpcLoadPairPsqIntegerFastInline<uint16_t>(address, 0);
      case 6:
        return PpcLoadPairPsqIntegerFastInline<int8_t>(address, 0);
      case 7:
        return PpcLoadPairPsqIntegerFastInline<int16_t>(address, 0);
      default:
        return PPC_PsqL(address, 0, I);
    }
  } else {
    const uint32_t scale = PpcGqrLoadScale(gqr);
    switch (PpcGqrLoadType(gqr)) {
      case 0:
        return PpcLoadSinglePsqFloatFastInline(address);
      case 4:
        return PpcLoadSinglePsqQuantizedFastInline<uint8_t>(address, scale);
      case 5:
        return PpcLoadSinglePsqQuantizedFastInline<uint16_t>(address, scale);
      case 6:
        return PpcLoadSinglePsqQuantizedFastInline<int8_t>(address, scale);
      case 7:
        return PpcLoadSinglePsqQuantizedFastInline<int16_t>(address, scale);
      default:
        return PPC_PsqL(address, 1, I);
    }
  }
}

template <uint32_t W, uint32_t I>
inline void PPC_PsqStGeneric(uint32_t gqr, uint32_t address, uint64_t value) {
  if constexpr (W == 0) {
    switch (gqr & 0xFFFF) {
      case 0:
        PpcStorePairPsqFloatFastInline(address, value);
        return;
      case 4:
        PpcStorePairPsqQuantizedFastInline<uint8_t>(address, value, 0);
        return;
      case 5:
        PpcStorePairPsqQuantizedFastInline<uint16_t>(address, value, 0);
        return;
      case 6:
        PpcStorePairPsqQuantizedFastInline<int8_t>(address, value, 0);
        return;
      case 7:
        PpcStorePairPsqQuantizedFastInline<int16_t>(address, value, 0);
        return;
      case kPpcStoreKeyU8Scale61:
        PpcStorePairPsqQuantizedFastInline<uint8_t>(address, value, 61);
        return;
      default:
        PPC_PsqSt(address, value, 0, I);
        return;
    }
  } else {
    const uint32_t scale = PpcGqrStoreScale(gqr);
    switch (PpcGqrStoreType(gqr)) {
      case 0:
        PpcStoreSinglePsqFloatFastInline(address, value);
        return;
      case 4:
        PpcStoreSinglePsqQuantizedFastInline<uint8_t>(address, value, scale);
        return;
      case 5:
        PpcStoreSinglePsqQuantizedFastInline<uint16_t>(address, value, scale);
        return;
      case 6:
        PpcStoreSinglePsqQuantizedFastInline<int8_t>(address, value, scale);
        return;
      case 7:
        PpcStoreSinglePsqQuantizedFastInline<int16_t>(address, value, scale);
        return;
      default:
        PPC_PsqSt(address, value, 1, I);
        return;
    }
  }
}

template <uint32_t W, uint32_t I>
inline void PPC_PsqStStackGeneric(uint32_t gqr, uint32_t address, uint64_t value) {
  if constexpr (W == 0) {
    switch (gqr & 0xFFFF) {
      case 0:
        PpcStorePairPsqFloatStackInline(address, value);
        return;
      case 4:
        PpcWritePairPsqStackInline<uint8_t>(address, PpcQuantize<uint8_t>(PpcPs0(value), 0),
                                            PpcQuantize<uint8_t>(PpcPs1(value), 0));
        return;
      case 5:
        PpcWritePairPsqStackInline<uint16_t>(address, PpcQuantize<uint16_t>(PpcPs0(value), 0),
                                             PpcQuantize<uint16_t>(PpcPs1(value), 0));
        return;
      case 6:
        PpcWritePairPsqStackInline<uint8_t>(address, PpcQuantize<int8_t>(PpcPs0(value), 0),
                                            PpcQuantize<int8_t>(PpcPs1(value), 0));
        return;
      case 7:
        PpcWritePairPsqStackInline<uint16_t>(address, PpcQuantize<int16_t>(PpcPs0(value), 0),
                                             PpcQuantize<int16_t>(PpcPs1(value), 0));
        return;
      case kPpcStoreKeyU8Scale61:
        PpcStorePairPsqQuantizedStackInline<uint8_t>(address, value, 61);
        return;
      default:
        PPC_PsqSt(address, value, 0, I);
        return;
    }
  } else {
    // Not emitted for this program; the single forms in the stack flavour.
    const uint32_t type = PpcGqrStoreType(gqr);
    if (PpcQuantizedMemory::IsReservedType(type)) {
      PPC_PsqSt(address, value, 1, I);
      return;
    }
    PpcQuantizedMemory::Store<1>(PpcQuantizedMemory::Stack{}, type, PpcGqrStoreScale(gqr), address, value);
  }
}
