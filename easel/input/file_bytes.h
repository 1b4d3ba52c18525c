// Little-endian fields and whole reads and writes on SDL streams, shared by
// the controller files.
#pragma once

#include "easel/window/sdl.h"

#include <cstddef>
#include <cstdint>

namespace easel::input {

inline uint16_t get_u16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

inline uint32_t get_u32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

inline void put_u16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void put_u32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// Reads until size bytes arrived or the stream gives no more; the count read.
inline size_t read_up_to(sdl::IOStream* stream, void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t total = 0;
  while (total < size) {
    const size_t moved = sdl::ReadIO(stream, bytes + total, size - total);
    if (moved == 0) {
      break;
    }
    total += moved;
  }
  return total;
}

inline bool read_exact(sdl::IOStream* stream, void* data, size_t size) {
  return read_up_to(stream, data, size) == size;
}

// Repeats the write until every byte is out; a write that moves nothing sets
// failed, and once failed nothing more is written.
inline bool write_all(sdl::IOStream* stream, const void* data, size_t size, bool& failed) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (!failed && size > 0) {
    const size_t moved = sdl::WriteIO(stream, bytes, size);
    if (moved == 0) {
      failed = true;
    }
    bytes += moved;
    size -= moved;
  }
  return !failed;
}

// Seeks to the next multiple of 32 from the current position; -1 on error.
inline int64_t seek_to_next_32(sdl::IOStream* stream) {
  const int64_t position = sdl::TellIO(stream);
  if (position < 0) {
    return -1;
  }
  return sdl::SeekIO(stream, (position + 31) / 32 * 32, sdl::kIOSeekSet);
}

}  // namespace easel::input
