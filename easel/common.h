// Small types shared by every layer of the renderer.
#pragma once

#include "easel/webgpu/webgpu.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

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
  // Takes over size bytes at data, allocated with malloc or calloc (null
  // when size is 0); they are released with free.
  static ByteBuffer adopt(uint8_t* data, uint64_t size) noexcept;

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

// A view of count elements owned elsewhere. As bytes, a count of
// kUnknownLength stands for a length the caller does not give: it passes
// every size check that needs no more than that many bytes, so only callers
// that know their data is long enough (the texture dumper) may pass it.
template <typename T>
class ArrayRef {
 public:
  static constexpr size_t kUnknownLength = 0xFFFFFFFFu;

  constexpr ArrayRef() noexcept = default;
  constexpr ArrayRef(const T* data, size_t size) noexcept : data_(data), size_(size) {}
  constexpr ArrayRef(std::span<const T> span) noexcept : data_(span.data()), size_(span.size()) {}
  ArrayRef(const std::vector<T>& vector) noexcept : data_(vector.data()), size_(vector.size()) {}
  template <size_t N>
  constexpr ArrayRef(const std::array<T, N>& array) noexcept : data_(array.data()), size_(N) {}

  constexpr const T* data() const noexcept { return data_; }
  constexpr size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const T* begin() const noexcept { return data_; }
  constexpr const T* end() const noexcept { return data_ + size_; }
  constexpr const T& operator[](size_t index) const noexcept { return data_[index]; }

 private:
  const T* data_ = nullptr;
  size_t size_ = 0;
};

// value raised to a multiple of alignment, a power of two.
constexpr uint64_t align_up(uint64_t value, uint64_t alignment) noexcept {
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace easel

namespace easel::gfx {

// An image in host form: every mip level's texels back to back, level 0
// first, rows top to bottom, tightly packed. The default value is the empty
// result: nothing was converted (format Undefined, no bytes).
struct ConvertedTexture {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipCount = 1;
  ByteBuffer data;
  // The mip levels are not downscales of level 0.
  bool hasArbitraryMips = false;
};

}  // namespace easel::gfx
