// A fixed-size line builder for code that may not allocate: the fault
// handler's commit path runs inside a signal handler. Text past the capacity
// is cut. All members are async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fault.h"

class RawText {
 public:
  RawText& Add(const char* text) {
    while (*text != '\0' && length < kCapacity) buffer[length++] = *text++;
    return *this;
  }
  RawText& Hex(uint64_t value, bool upper, int minDigits = 1) {
    char digits[16];
    int count = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[count++] = alphabet[value & 0xF];
      value >>= 4;
    } while (value != 0 && count < 16);
    while (count < minDigits && count < 16) digits[count++] = '0';
    while (count > 0 && length < kCapacity) buffer[length++] = digits[--count];
    return *this;
  }
  RawText& Dec(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && length < kCapacity) buffer[length++] = digits[--count];
    return *this;
  }
  // Writes the line (and a line end) to standard error and starts over.
  void Flush() {
    if (length < kCapacity + 1) buffer[length++] = '\n';
    platform::WriteStandardErrorRaw(buffer, length);
    length = 0;
  }

 private:
  static constexpr size_t kCapacity = 1023;
  char buffer[kCapacity + 1];
  size_t length = 0;
};
