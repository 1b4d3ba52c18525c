// The common walk over a guest display list's bytes, packet by packet, with
// one visitor per purpose: the state-only test, the index scan, the flatten
// walk (display_list_call.cpp) and the interpretation
// (display_list_interpret.h). Packet lengths are the GX FIFO's; a packet
// that does not fit in the bytes left ends the walk as failed, and so does
// any opcode the visitor refuses.
//
// A visitor provides:
//   bool OnByte(const uint8_t* p)            no-operation or invalidation
//   bool OnBp(const uint8_t* p)              5 bytes
//   bool OnCp(const uint8_t* p, uint8_t reg, uint32_t value)
//   bool OnXf(const uint8_t* p, uint32_t length)
//   bool OnIndexedXf(const uint8_t* p)       5 bytes
//   bool OnCall(const uint8_t* p, uint32_t address, uint32_t size, uint32_t depth)
//   uint32_t VertexSize(uint32_t format)
//   bool OnDraw(const uint8_t* p, uint32_t count, uint32_t& vertexBytes)
//       p at the opcode; vertexBytes in: count x vertex size, out: consumed
//   bool OnRendererCommand(const uint8_t* p, uint32_t length)
//       an Easel command (0x50-0x57) of its whole length; one the renderer
//       would stop at (unknown, or running past the end) takes the rest
//   bool OnUnknown(const uint8_t* p)         true steps over one byte
// Each answers whether the walk goes on.
#pragma once

#include <algorithm>
#include <cstdint>

#include "easel/gx/fifo/format.h"

namespace DisplayListWalk {

// Bytes of nested lists one walk may visit. Lists may call each other (or
// themselves) many times per list, which would multiply the work, and the
// flattened copy, beyond any bound; past this a scan, flatten or state-only
// walk fails and an interpretation skips the further nested calls.
inline constexpr uint64_t kNestedBytesBudget = 1024 * 1024;

// Takes size bytes from the budget; false when they are not there.
inline bool TakeNestedBytes(uint64_t& budget, uint32_t size) {
  if (budget < size) return false;
  budget -= size;
  return true;
}

inline uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An 8-bit or 16-bit vertex index (kIndexBytes 1 or 2), big-endian.
template <uint32_t kIndexBytes>
inline uint32_t IndexAt(const uint8_t* p) {
  static_assert(kIndexBytes == 1 || kIndexBytes == 2);
  if constexpr (kIndexBytes == 1) {
    return p[0];
  } else {
    return Be16(p);
  }
}

// The largest of `count` indices of kIndexBytes, one every `stride` bytes
// from `at`: one attribute's column of a draw's vertices.
template <uint32_t kIndexBytes>
inline uint32_t LargestIndex(const uint8_t* at, uint32_t stride, uint32_t count) {
  uint32_t largest = 0;
  for (uint32_t v = 0; v < count; ++v, at += stride) largest = std::max(largest, IndexAt<kIndexBytes>(at));
  return largest;
}

// The bytes of the Easel command at p, as the renderer's decoder steps over
// it; all that is left when the renderer would stop decoding there.
inline uint64_t RendererCommandLength(const uint8_t* p, uint64_t left) {
  if (left < 3) return left;
  const auto subcommand = static_cast<uint16_t>(Be16(p + 1));
  uint64_t length = easel::gx::fifo::easel_packet_size(subcommand);
  if (easel::gx::fifo::is_easel_string_command(subcommand)) length = left < 5 ? 0 : 5 + uint64_t{Be16(p + 3)};
  return length == 0 || length > left ? left : length;
}

}  // namespace DisplayListWalk

// True when the walk reached the end of the list.
template <typename Visitor>
bool WalkDisplayList(const uint8_t* bytes, uint32_t size, Visitor& visitor, uint32_t depth) {
  using DisplayListWalk::Be16;
  using DisplayListWalk::Be32;
  uint64_t pos = 0;
  while (pos < size) {
    const uint8_t* p = bytes + pos;
    const uint64_t left = size - pos;
    const uint8_t c = p[0];
    if (c == 0x00 || (c >= 0x48 && c <= 0x4F)) {
      if (!visitor.OnByte(p)) return false;
      pos += 1;
    } else if (c == 0x61) {
      if (left < 5 || !visitor.OnBp(p)) return false;
      pos += 5;
    } else if (c >= 0x08 && c <= 0x0F) {
      if (left < 6 || !visitor.OnCp(p, p[1], Be32(p + 2))) return false;
      pos += 6;
    } else if (c >= 0x10 && c <= 0x17) {
      if (left < 5) return false;
      const uint64_t length = 5 + 4 * (uint64_t{Be16(p + 1)} + 1);
      if (left < length || !visitor.OnXf(p, static_cast<uint32_t>(length))) return false;
      pos += length;
    } else if (c >= 0x20 && c <= 0x3F) {
      if (left < 5 || !visitor.OnIndexedXf(p)) return false;
      pos += 5;
    } else if (c >= 0x40 && c <= 0x47) {
      if (left < 9 || !visitor.OnCall(p, Be32(p + 1), Be32(p + 5), depth)) return false;
      pos += 9;
    } else if (c >= 0x50 && c <= 0x57) {
      const uint64_t length = DisplayListWalk::RendererCommandLength(p, left);
      if (!visitor.OnRendererCommand(p, static_cast<uint32_t>(length))) return false;
      pos += length;
    } else if (c >= 0x80 && c <= 0xBF) {
      if (left < 3) return false;
      const uint32_t count = Be16(p + 1);
      const uint64_t need = uint64_t{count} * visitor.VertexSize(c & 7);
      if (left - 3 < need) return false;
      uint32_t vertexBytes = static_cast<uint32_t>(need);
      if (!visitor.OnDraw(p, count, vertexBytes)) return false;
      pos += 3 + uint64_t{vertexBytes < need ? vertexBytes : need};
    } else {
      if (!visitor.OnUnknown(p)) return false;
      pos += 1;
    }
  }
  return true;
}
