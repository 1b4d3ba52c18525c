// Hand-written, not generated: access groups of translated code.
//
// An access group is a run of loads and stores off one unchanged base value
// with constant displacements (a frame's saves, a stmw block, small-data
// reloads, one loop iteration's stores). Its lowest address B and span S are
// checked once, at its first access; the outcome, a host pointer or
// "unresolved", serves every later access of the group. A resolved group pays
// no further test and lets the host addressing modes carry the displacements.
// An unresolved one sends each access, with its own 32-bit address, to the
// fallback of its width, which routes it as the runtime's accessors would.
//
// Generated code names accesses by their offset from B (a constant):
//
//   const Xlat::AccessGroup g = Xlat::AccessGroup::ForStores(r11 - 72, 72);
//   g.Store32(0, r14); g.Store32(4, r15); ...
#pragma once

#include <bit>
#include <cstdint>

#include "generated/translated/window_access.h"
#include "runtime/cpu/memory.h"

namespace Xlat {

class AccessGroup {
 public:
  // A group of loads only: unresolved when its last byte would pass 0xFFFFFFFF.
  static AccessGroup ForLoads(uint32_t lowest, uint32_t span) {
    return AccessGroup(lowest, Wraps(lowest, span) ? 0 : HostAddress(lowest));
  }
  // A group with a store: also unresolved when its first or last byte lies in
  // the hardware-register window, so no store of it can reach those pages.
  static AccessGroup ForStores(uint32_t lowest, uint32_t span) {
    const bool unresolved =
        Wraps(lowest, span) || InRegisterWindow(lowest) || InRegisterWindow(lowest + (span - 1u));
    return AccessGroup(lowest, unresolved ? 0 : HostAddress(lowest));
  }

  bool Resolved() const { return host != 0; }
  uint32_t Lowest() const { return lowest; }

  uint32_t Load8(uint32_t offset) const { return Load<uint8_t>(offset); }
  uint32_t Load16(uint32_t offset) const { return Load<uint16_t>(offset); }
  uint32_t Load16Signed(uint32_t offset) const {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Load<uint16_t>(offset))));
  }
  uint32_t Load32(uint32_t offset) const { return Load<uint32_t>(offset); }
  // lfs: unresolved, the word comes through Memory::Read32 and is converted here.
  double LoadFloat32(uint32_t offset) const {
    if (host != 0) [[likely]] {
      return SingleBitsToDouble(MemoryInline::detail::LoadBigEndian<uint32_t>(host + offset));
    }
    return SingleBitsToDouble(Memory::Read32(lowest + offset));
  }
  double LoadDouble(uint32_t offset) const {
    if (host != 0) [[likely]] {
      return std::bit_cast<double>(MemoryInline::detail::LoadBigEndian<uint64_t>(host + offset));
    }
    return MemoryInline::ReadResolvedFallbackFloat64(lowest + offset);
  }
  // Two neighbouring words (lmw, a pair of lwz): one 8-byte access when
  // resolved, two word fallbacks otherwise. The first word is the high half.
  uint64_t LoadWordPair(uint32_t offset) const {
    if (host != 0) [[likely]] {
      return MemoryInline::detail::LoadBigEndian<uint64_t>(host + offset);
    }
    const uint64_t high = MemoryInline::ReadResolvedFallback<uint32_t>(lowest + offset);
    return (high << 32) | MemoryInline::ReadResolvedFallback<uint32_t>(lowest + offset + 4u);
  }

  void Store8(uint32_t offset, uint32_t value) const { Store<uint8_t>(offset, static_cast<uint8_t>(value)); }
  void Store16(uint32_t offset, uint32_t value) const { Store<uint16_t>(offset, static_cast<uint16_t>(value)); }
  void Store32(uint32_t offset, uint32_t value) const { Store<uint32_t>(offset, value); }
  void StoreFloat32(uint32_t offset, double value) const {
    if (host != 0) [[likely]] {
      MemoryInline::detail::StoreBigEndian<uint32_t>(host + offset, DoubleToSingleBits(value));
      return;
    }
    MemoryInline::WriteResolvedFallbackFloat32(lowest + offset, value);
  }
  void StoreDouble(uint32_t offset, double value) const {
    if (host != 0) [[likely]] {
      MemoryInline::detail::StoreBigEndian<uint64_t>(host + offset, std::bit_cast<uint64_t>(value));
      return;
    }
    MemoryInline::WriteResolvedFallbackFloat64(lowest + offset, value);
  }
  // stmw of rN and rN+1: (rN << 32) | rN+1 as one big-endian 8-byte store.
  void StoreWordPair(uint32_t offset, uint32_t high, uint32_t low) const {
    if (host != 0) [[likely]] {
      MemoryInline::detail::StoreBigEndian<uint64_t>(host + offset, (static_cast<uint64_t>(high) << 32) | low);
      return;
    }
    MemoryInline::WriteResolvedFallback<uint32_t>(lowest + offset, high);
    MemoryInline::WriteResolvedFallback<uint32_t>(lowest + offset + 4u, low);
  }

 private:
  AccessGroup(uint32_t lowestAddress, uintptr_t hostAddress) : lowest(lowestAddress), host(hostAddress) {}

  // B > 2^32 - S: the group's last byte would lie past 0xFFFFFFFF.
  static bool Wraps(uint32_t lowestAddress, uint32_t span) {
    return static_cast<uint64_t>(lowestAddress) + span > 0x100000000ull;
  }

  template <typename T>
  T Load(uint32_t offset) const {
    if (host != 0) [[likely]] {
      return MemoryInline::detail::LoadBigEndian<T>(host + offset);
    }
    return MemoryInline::ReadResolvedFallback<T>(lowest + offset);
  }
  template <typename T>
  void Store(uint32_t offset, T value) const {
    if (host != 0) [[likely]] {
      MemoryInline::detail::StoreBigEndian<T>(host + offset, value);
      return;
    }
    MemoryInline::WriteResolvedFallback<T>(lowest + offset, value);
  }

  uint32_t lowest;  // B
  uintptr_t host;   // window address of B, or 0 when unresolved
};

}  // namespace Xlat
