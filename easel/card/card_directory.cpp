/*
 * Looks up, claims and counts the entries of a card directory and keeps its checksum pair. The
 * lookups return pointers into the entry array, so callers edit entries in place. No lookup or
 * claim renews the checksums: after a change, call updateChecksum while the fields are still in
 * host order, and only then swapEndian for writing.
 */
#include "easel/card/card_directory.h"

#include "easel/card/big_endian.h"

#include <array>
#include <cstring>

namespace easel::card {

namespace {

// The checksum pair of a host-order directory, in host order.
void directoryChecksums(const Directory& directory, uint16_t& sum, uint16_t& inverse) {
  // Works on a copy, so the caller's directory stays in host order.
  Directory swapped = directory;
  swapped.swapEndian();
  std::array<uint16_t, kBlockSize / 2> image;
  std::memcpy(image.data(), &swapped, kBlockSize);
  // Leaves out the last two words, the checksum pair itself: 4096 - 2 = 4094 words, or bytes 0 to
  // 8187.
  calculateChecksumBE(image.data(), image.size() - 2, &sum, &inverse);
  sum = byteSwap16(sum);
  inverse = byteSwap16(inverse);
}

}  // namespace

Directory::Directory() : updateCounter(0), checksum(0), checksumInv(0) {
  std::memset(padding, 0xFF, sizeof padding);
  // Must come last, since the sums cover the padding and the counter.
  updateChecksum();
}

// Keeps the byte order of `raw`; a big-endian image needs swapEndian before valid() or any
// multi-byte field is used.
Directory::Directory(std::span<const uint8_t, kBlockSize> raw) { std::memcpy(this, raw.data(), kBlockSize); }

void Directory::swapEndian() {
  for (File& file : entries) {
    file.swapEndian();
  }
  updateCounter = byteSwap16(updateCounter);
  checksum = byteSwap16(checksum);
  checksumInv = byteSwap16(checksumInv);
}

void Directory::updateChecksum() { directoryChecksums(*this, checksum, checksumInv); }

bool Directory::valid() const {
  uint16_t sum = 0;
  uint16_t inverse = 0;
  directoryChecksums(*this, sum, inverse);
  return sum == checksum && inverse == checksumInv;
}

File* Directory::getFile(uint32_t index) { return index < kDirectoryEntries ? &entries[index] : nullptr; }

File* Directory::getFile(const char* game, const char* maker, const char* name) {
  for (File& file : entries) {
    if (belongsTo(file, game, maker) && fileNameEquals(file.fileName, name)) {
      return &file;
    }
  }
  return nullptr;
}

File* Directory::getFirstFreeFile(const char* game, const char* maker, const char* name) {
  for (File& file : entries) {
    if (!file.isFree()) {
      continue;
    }
    // Zeroing the game code already ends the entry's free state, even when no valid code follows.
    file = File(name);
    if (hasExactLength(game, 4)) {
      std::memcpy(file.gameCode, game, 4);
    }
    if (hasExactLength(maker, 2)) {
      std::memcpy(file.makerCode, maker, 2);
    }
    return &file;
  }
  return nullptr;
}

// To walk all matches, pass the last found index + 1; a start of 127 or more gives null.
File* Directory::getFirstNonFreeFile(uint32_t start, const char* game, const char* maker) {
  for (uint32_t i = start; i < kDirectoryEntries; ++i) {
    if (!entries[i].isFree() && belongsTo(entries[i], game, maker)) {
      return &entries[i];
    }
  }
  return nullptr;
}

bool Directory::hasFreeFile() const { return numFreeFiles() > 0; }

int32_t Directory::numFreeFiles() const {
  int32_t count = 0;
  for (const File& file : entries) {
    count += file.isFree() ? 1 : 0;
  }
  return count;
}

uint32_t Directory::indexForFile(const File* file) const {
  // Compares addresses, not contents, so a copy of an entry is not found.
  for (uint32_t i = 0; i < kDirectoryEntries; ++i) {
    if (&entries[i] == file) {
      return i;
    }
  }
  return kNoFile;
}

}  // namespace easel::card
