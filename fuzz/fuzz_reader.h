// Reads a fuzz input as a stream of call arguments: bytes and big-endian
// words, zero once the input is used up, so every input is a whole script.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
  uint64_t Double() {
    const uint64_t high = Word();
    return high << 32 | Word();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
