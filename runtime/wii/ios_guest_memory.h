// Guest memory as the IOS requests see it: texts and buffer vectors the title
// passes, the checked copy back, and the wait frame a blocked request parks
// its guest thread on. Every guest address here is outside input: nothing
// reads or writes a byte that is not guest memory, and nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/wii/io_vector.h"

// Bytes from `address` up to the first NUL, the first byte that is not guest
// memory or `maximum` bytes, whichever comes first; empty when the address or
// the maximum is 0.
std::string ReadGuestCString(uint32_t address, uint32_t maximum);
// A text that must end inside its field: the bytes before the first NUL of
// the `field` bytes at `address`; nothing when the address is 0 or no NUL
// comes before the field ends or guest memory does.
std::optional<std::string> ReadGuestTerminatedString(uint32_t address, uint32_t field);

// Whether the array of `count` vectors at `array` lies in guest memory: its
// address is not 0 and its bytes (its first byte for an empty array) are
// guest memory.
bool IosVectorArrayInMemory(uint32_t array, uint64_t count);
// The vector at `array` + 8 × `index`; the caller has checked the array.
RuntimeHle::IoVector ReadIosVector(uint32_t array, uint32_t index);
// Whether the vector's `needed` first bytes are guest memory: its address is
// not 0 and its length at least `needed`.
bool IosVectorHolds(RuntimeHle::IoVector vector, uint32_t needed);
// Whether a buffer may be used as given: length 0, or an address that is not
// 0 with all `length` bytes in guest memory.
bool IosBufferInMemory(uint32_t address, uint32_t length);

// Copies `count` bytes to `address` when it is not 0, `capacity` is at least
// `count` and the bytes lie in guest memory; false, with nothing written,
// otherwise.
bool WriteGuestBytes(uint32_t address, uint32_t capacity, const void* bytes, uint32_t count);
// Stores a big-endian word when the 4 bytes are guest memory.
bool WriteGuestWord(uint32_t address, uint32_t value);

// The frame a blocking request builds below the guest stack pointer: the
// back-chain and link-register words at `frameSp`, and an empty guest thread
// queue (head, tail) followed by the network layer's 8-byte token at
// `queue` = frameSp + 48.
struct IosWaitFrame {
  bool ok = false;
  uint32_t savedSp = 0;
  uint32_t frameSp = 0;
  uint32_t queue = 0;  // 0 when `ok` is false
};
inline constexpr uint32_t kIosWaitFrameSize = 64;
inline constexpr uint32_t kIosWaitQueueOffset = 48;
// Writes the frame when the 64 bytes below `stackPointer` are guest memory;
// otherwise returns it with `ok` false and writes nothing.
IosWaitFrame InitializeIosWaitQueueFrame(uint32_t stackPointer);
