// The small "main.dol" the tests load. Its SHA-256 digest is the default of
// the FERROWICK_LOGIC_DOL_SHA256 build setting, and fuzz/corpus/dol_load/
// test.dol holds the same bytes (tests/os checks both), so change all three
// together.
//
// Two sections land: text 0 and data 0. The others show what the loader must
// leave alone: a zero-size section, one that runs past the end of the file,
// one at an unmapped address, and one whose offset plus size wraps 32 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace test_dol {

struct Section {
  uint32_t index;  // 0 to 6 text, 7 to 17 data
  uint32_t offset;
  uint32_t address;
  uint32_t size;
};

constexpr Section kText{0, 0x100, 0x80003100, 0x20};
constexpr Section kEmpty{1, 0x160, 0x80004000, 0};
constexpr Section kData{7, 0x120, 0x80200000, 0x40};
constexpr Section kPastEnd{8, 0x160, 0x80300000, 0x100};
constexpr Section kUnmapped{9, 0x160, 0x70000000, 0x10};
constexpr Section kWrapping{10, 0xFFFFFFF0, 0x80310000, 0x20};
constexpr Section kSections[] = {kText, kEmpty, kData, kPastEnd, kUnmapped, kWrapping};

constexpr uint32_t kBssAddress = 0x80400000;
constexpr uint32_t kBssSize = 0x1000;
constexpr uint32_t kEntry = 0x80016A00;
constexpr uint32_t kFileSize = 0x180;

inline uint8_t TextByte(uint32_t i) { return static_cast<uint8_t>(i * 7 + 1); }
inline uint8_t DataByte(uint32_t i) { return static_cast<uint8_t>(0xA0 + i); }
// The bytes after data 0, where the sections that must not land point.
constexpr uint8_t kTailByte = 0x55;

inline void PutWord(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<uint8_t>(value);
}

inline std::vector<uint8_t> Build() {
  std::vector<uint8_t> bytes(kFileSize, kTailByte);
  std::fill(bytes.begin(), bytes.begin() + 0x100, 0);
  for (const Section& section : kSections) {
    PutWord(bytes, 0x00 + 4 * section.index, section.offset);
    PutWord(bytes, 0x48 + 4 * section.index, section.address);
    PutWord(bytes, 0x90 + 4 * section.index, section.size);
  }
  PutWord(bytes, 0xD8, kBssAddress);
  PutWord(bytes, 0xDC, kBssSize);
  PutWord(bytes, 0xE0, kEntry);
  for (uint32_t i = 0; i < kText.size; ++i) bytes[kText.offset + i] = TextByte(i);
  for (uint32_t i = 0; i < kData.size; ++i) bytes[kData.offset + i] = DataByte(i);
  return bytes;
}

}  // namespace test_dol
