// The Yaz0 decoding core, apart from where its bytes live: the guest
// replacement (egg_decomp.h) runs it on guest memory, the fuzz target on host
// buffers. It returns its error instead of stopping, and never writes an
// output byte at or past the size the header gives.
//
// Stream layout (big-endian): magic (4 bytes, not examined), decompressed size
// (4), 8 bytes not examined, then groups: a group byte whose bits, from the
// most significant down, say literal (1: one byte copied) or back-reference
// (0: two bytes, or three when the first byte's high nibble is 0).
#pragma once

#include <cstdint>

namespace Yaz0 {

enum class DecodeError : uint8_t {
  None = 0,
  BackReferenceBeforeOutput = 1,  // a copy source before the first output byte
  OutputOverran = 2,              // a copy that would run past the size
};

struct DecodeResult {
  uint32_t size;     // the header's size
  DecodeError error;
  uint32_t written;  // output bytes written
};

constexpr uint32_t kHeaderSize = 16;

// Stream provides:
//   uint8_t Input(uint32_t offset)        byte `offset` of the stream, header included
//   uint8_t Output(uint32_t index)        an output byte already written
//   void Put(uint32_t index, uint8_t b)   writes output byte `index`
// A size of 0 or one with its top bit set is returned at once, nothing
// written. Input is read only as far as the output needs it: the stream
// carries no length of its own.
template <typename Stream>
DecodeResult Decode(Stream& stream) {
  const uint32_t size = (uint32_t{stream.Input(4)} << 24) | (uint32_t{stream.Input(5)} << 16) |
                        (uint32_t{stream.Input(6)} << 8) | stream.Input(7);
  if (static_cast<int32_t>(size) <= 0) return {size, DecodeError::None, 0};
  uint32_t count = 0;
  uint32_t in = kHeaderSize;
  uint8_t group = 0;
  uint32_t bitsLeft = 0;
  // Ends as soon as the count reaches the size, mid-group or not.
  while (count < size) {
    if (bitsLeft == 0) {
      group = stream.Input(in++);
      bitsLeft = 8;
    }
    if ((group & 0x80) != 0) {
      stream.Put(count, stream.Input(in++));
      ++count;
    } else {
      const uint8_t first = stream.Input(in++);
      const uint8_t second = stream.Input(in++);
      const uint32_t distance = (uint32_t{first & 0x0Fu} << 8) | second;
      const uint32_t length = (first >> 4) != 0 ? (first >> 4) + 2u : stream.Input(in++) + 18u;
      if (distance >= count) return {size, DecodeError::BackReferenceBeforeOutput, count};
      // Byte by byte: a copy may overlap the bytes it produces.
      const uint32_t from = count - distance - 1;
      for (uint32_t i = 0; i < length; ++i) {
        if (count >= size) return {size, DecodeError::OutputOverran, count};
        stream.Put(count, stream.Output(from + i));
        ++count;
      }
    }
    group = static_cast<uint8_t>(group << 1);
    --bitsLeft;
  }
  return {size, DecodeError::None, count};
}

}  // namespace Yaz0
