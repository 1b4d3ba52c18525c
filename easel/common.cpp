/*
 * Manages the storage behind ByteBuffer, which either owns a malloc block or views memory held
 * elsewhere. The append methods go through grow, which allocates, enlarges or refuses and then
 * advances size_. The owned_ flag decides whether reset frees the block and whether grow may
 * reallocate it.
 */
#include "easel/common.h"

#include "easel/log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace easel {
namespace {

const Module Log{"easel"};

}  // namespace

ByteBuffer ByteBuffer::view(uint8_t* data, uint64_t capacity) noexcept {
  ByteBuffer buffer;
  buffer.data_ = data;
  buffer.capacity_ = data != nullptr ? capacity : 0;
  buffer.owned_ = false;
  return buffer;
}

ByteBuffer ByteBuffer::adopt(uint8_t* data, uint64_t size) noexcept {
  ByteBuffer buffer;
  buffer.data_ = data;
  buffer.size_ = data != nullptr ? size : 0;
  buffer.capacity_ = buffer.size_;
  return buffer;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      owned_(std::exchange(other.owned_, true)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    // The source becomes an empty owning buffer, so it can be appended to again.
    owned_ = std::exchange(other.owned_, true);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { reset(); }

void ByteBuffer::reset() noexcept {
  if (owned_) {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  owned_ = true;
}

uint8_t* ByteBuffer::grow(uint64_t n, bool zeroFill) {
  // The first allocation is exactly n bytes. A view made from null also lands here and turns into
  // an owning buffer.
  if (data_ == nullptr) {
    void* memory = zeroFill ? std::calloc(n, 1) : std::malloc(n);
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    data_ = static_cast<uint8_t*>(memory);
    capacity_ = n;
    owned_ = true;
  } else if (n > capacity_ - size_) {
    if (!owned_) {
      Log.fatal("Append of {} bytes overruns a fixed buffer view ({} of {} bytes in use)", n, size_, capacity_);
    }
    // Checked first because size_ + n below would otherwise wrap to a small number.
    if (n > std::numeric_limits<uint64_t>::max() - size_) {
      throw std::length_error("ByteBuffer size overflow");
    }
    const uint64_t doubled = capacity_ > std::numeric_limits<uint64_t>::max() / 2
                                 ? std::numeric_limits<uint64_t>::max()
                                 : capacity_ * 2;
    // With capacity 16 and size 12, appending 10 gives max(32, 22) = 32, while appending 40 gives
    // max(32, 52) = 52.
    const uint64_t newCapacity = std::max(doubled, size_ + n);
    // The result is held apart from data_ because a failed realloc leaves the old block allocated,
    // still to be freed by reset. A successful one may move the block, so pointers obtained
    // earlier must not be used after an append.
    void* memory = std::realloc(data_, newCapacity);
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    data_ = static_cast<uint8_t*>(memory);
    capacity_ = newCapacity;
  }
  uint8_t* at = data_ + size_;
  size_ += n;
  return at;
}

void ByteBuffer::append(const void* bytes, uint64_t n) {
  if (n == 0) {
    return;
  }
  std::memcpy(grow(n, false), bytes, n);
}

void ByteBuffer::append_zeroes(uint64_t n) {
  if (n == 0) {
    return;
  }
  // Must be read before grow sets data_. Only a fresh calloc block is already zero; reused or
  // reallocated space can hold old bytes and needs the memset.
  const bool fresh = data_ == nullptr;
  uint8_t* at = grow(n, true);
  if (!fresh) {
    std::memset(at, 0, n);
  }
}

uint8_t* ByteBuffer::append_uninitialized(uint64_t n) {
  if (n == 0) {
    return nullptr;
  }
  return grow(n, false);
}

}  // namespace easel
