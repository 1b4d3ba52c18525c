// The card directory: 127 entries with an update counter and a checksum
// pair. Two copies sit in blocks 1 and 2 of a raw card image.
#pragma once

#include "easel/card/card.h"

#include <cstdint>
#include <span>

namespace easel::card {

struct Directory {
  File entries[kDirectoryEntries];
  uint8_t padding[58];
  uint16_t updateCounter;
  uint16_t checksum;
  uint16_t checksumInv;

  // Every entry free, counter 0, checksums computed.
  Directory();
  explicit Directory(std::span<const uint8_t, kBlockSize> raw);

  void swapEndian();
  // Checksums over the directory's big-endian image of bytes 0 to 8187.
  void updateChecksum();
  bool valid() const;

  // The searches filter by game code and maker code only where the code has
  // its exact length (4 and 2 characters).
  File* getFile(uint32_t index);
  File* getFile(const char* game, const char* maker, const char* name);
  // The first free entry, made into a new entry of that name and codes.
  File* getFirstFreeFile(const char* game, const char* maker, const char* name);
  File* getFirstNonFreeFile(uint32_t start, const char* game, const char* maker);
  bool hasFreeFile() const;
  int32_t numFreeFiles() const;
  // The entry's index, or 0xFFFFFFFF for a pointer outside this directory.
  uint32_t indexForFile(const File* file) const;
};
static_assert(sizeof(Directory) == kBlockSize);

}  // namespace easel::card
