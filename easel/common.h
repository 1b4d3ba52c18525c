// Small types shared by every layer of the renderer.
#pragma once

#include <cstdint>
#include <utility>

namespace easel {

// A growable byte array that may instead be a fixed view of memory owned
// elsewhere (a mapped staging region). Appending grows an owning buffer to
// max(2 x capacity, size + n); a view never grows, and an append past its
// capacity is a caller error that ends the program, because the bytes it
// would overwrite belong to someone else.
class ByteBuffer {
 public:
  // Empty and owning.
  ByteBuffer() = default;
  // A view of capacity bytes at data, empty (size 0) and not owning.
  static ByteBuffer view(uint8_t* data, uint64_t capacity) noexcept;

  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  uint64_t size() const noexcept { return size_; }
  uint64_t capacity() const noexcept { return capacity_; }
  bool owned() const noexcept { return owned_; }
  bool empty() const noexcept { return size_ == 0; }

  // Appends n bytes copied from bytes.
  void append(const void* bytes, uint64_t n);
  // Appends n zero bytes.
  void append_zeroes(uint64_t n);
  // Appends n bytes without writing them and returns where they start (null
  // when n is 0). The caller fills them before anyone reads the buffer.
  uint8_t* append_uninitialized(uint64_t n);
  // Drops the contents; an owning buffer keeps its storage.
  void clear() noexcept { size_ = 0; }
  // Frees owned storage and becomes an empty owning buffer.
  void reset() noexcept;

 private:
  // Makes room for n more bytes; returns the first of them.
  uint8_t* grow(uint64_t n, bool zeroFill);

  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  bool owned_ = true;
};

// value raised to a multiple of alignment, a power of two.
constexpr uint64_t align_up(uint64_t value, uint64_t alignment) noexcept {
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace easel
