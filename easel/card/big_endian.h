// Byte-order helpers for the card's on-disk structures, which are big-endian
// while the host is little-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace easel::card {

// The helpers below swap without a test, so on a big-endian host they would reverse bytes that are
// already in card order. The build stops there instead.
static_assert(std::endian::native == std::endian::little, "the card code swaps for a little-endian host");

// A swap is its own inverse, so one call serves both directions: 0x1234 becomes 0x3412 and back.
// The cast drops the bits that integer promotion leaves above bit 15.
constexpr uint16_t byteSwap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
constexpr uint32_t byteSwap32(uint32_t value) { return __builtin_bswap32(value); }
constexpr uint64_t byteSwap64(uint64_t value) { return __builtin_bswap64(value); }

// The loads and stores go through memcpy, so the bytes may lie at any alignment.
inline uint16_t loadBE16(const void* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return byteSwap16(value);
}
inline uint32_t loadBE32(const void* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return byteSwap32(value);
}
inline uint64_t loadBE64(const void* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return byteSwap64(value);
}
inline void storeBE16(void* bytes, uint16_t value) {
  value = byteSwap16(value);
  std::memcpy(bytes, &value, sizeof value);
}
inline void storeBE32(void* bytes, uint32_t value) {
  value = byteSwap32(value);
  std::memcpy(bytes, &value, sizeof value);
}
inline void storeBE64(void* bytes, uint64_t value) {
  value = byteSwap64(value);
  std::memcpy(bytes, &value, sizeof value);
}

}  // namespace easel::card
