// The FIFO buffer: where the GX API's encoders append their packets, or, while
// a display list is being recorded, the caller's display-list buffer. The
// packets take effect when the buffer is drained through the command
// processor (at the end of an immediate-mode primitive, before display-list
// calls, copies and draw-done, on viewport-policy changes and at the end of
// the renderer frame).
//
// Game thread only; the variables are plain globals. drain() takes no lock
// itself: each decode call holds renderer_gpu_mutex().
#pragma once

#include <cstdint>
#include <cstring>

namespace easel::gx::fifo {

namespace detail {
// The FIFO buffer (C heap), the bytes not yet drained and its allocation.
extern uint8_t* sBufferData;
extern uint32_t sBufferSize;
extern uint32_t sBufferCapacity;
// Display-list recording: the caller's buffer, its capacity and the bytes
// written. While recording nothing is appended to the FIFO buffer.
extern bool sInDisplayList;
extern uint8_t* sDlBuffer;
extern uint32_t sDlSize;
extern uint32_t sDlWritePos;
}  // namespace detail

// Resets the CP register cache and replaces the buffer by an empty one of
// 65,536 bytes; stops any recording. GXInit calls it.
void init();

// Grows the buffer to max(2 x capacity, size + len) and appends len bytes.
// A buffer that cannot be allocated ends the program.
void write_data_grow(const void* source, uint32_t len);
// Grows the buffer as write_data_grow does, appending nothing.
void grow(uint32_t len);

// Appends one value of 1, 2, 4 or 8 bytes, already in stream byte order. A
// value that does not fit into the display-list buffer being recorded is
// dropped whole; the FIFO buffer grows instead.
template <typename T>
inline void write(T value) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  using namespace detail;
  if (sInDisplayList) {
    if (sizeof(T) <= sDlSize - sDlWritePos) {
      std::memcpy(sDlBuffer + sDlWritePos, &value, sizeof(T));
      sDlWritePos += sizeof(T);
    }
    return;
  }
  if (sizeof(T) <= sBufferCapacity - sBufferSize) {
    std::memcpy(sBufferData + sBufferSize, &value, sizeof(T));
    sBufferSize += sizeof(T);
    return;
  }
  write_data_grow(&value, sizeof(T));
}

// Appends len bytes, already in stream order, to the FIFO buffer (not to a
// display list being recorded: callers check in_display_list()).
inline void write_bytes(const void* source, uint32_t len) {
  using namespace detail;
  if (len <= sBufferCapacity - sBufferSize) {
    std::memcpy(sBufferData + sBufferSize, source, len);
    sBufferSize += len;
    return;
  }
  write_data_grow(source, len);
}

// Room for len more bytes at the buffer's end (not in a display list being
// recorded), grown as write_bytes grows it, for a caller that writes its
// bytes in place rather than copying them in. Nothing counts until commit;
// the room lasts until the next write, drain or clear.
inline uint8_t* reserve(uint32_t len) {
  using namespace detail;
  if (len > sBufferCapacity - sBufferSize) {
    grow(len);
  }
  return sBufferData + sBufferSize;
}

// Takes the first len bytes of the room reserve handed out (len at most what
// it was asked for); bytes left uncommitted are forgotten.
inline void commit(uint32_t len) { detail::sBufferSize += len; }

// Where the next byte appended goes (the start of the room reserve hands out).
inline const uint8_t* buffer_end() { return detail::sBufferData + detail::sBufferSize; }

// A PacketWriter sink (format.h) that appends through write().
struct FifoSink {
  template <typename T>
  void put(T value) {
    write(value);
  }
};

// Records into buffer (capacity bytes) until end_display_list; bytes already
// in the FIFO buffer stay there for the next drain.
void begin_display_list(void* buffer, uint32_t capacity);
// Stops recording, pads the list with zero bytes (no-operations) to a
// multiple of 32 and returns that length; both stop at the capacity. 0 for
// an empty list.
uint32_t end_display_list();
bool in_display_list();

// Decodes everything in the FIFO buffer (big-endian). Waits for the frame
// worker to seal the previous frame first, every time. A draw that does not
// fit into the staging batch splits the batch and decoding resumes at it; a
// draw that does not fit into an empty batch throws
// gfx::StagingCapacityError ("FIFO draw does not fit after capacity
// submission") and leaves the buffer as it is.
void drain();

uint32_t get_buffer_size();
const uint8_t* get_buffer_data();
// Forgets the buffer's bytes without decoding them.
void clear_buffer();

}  // namespace easel::gx::fifo
