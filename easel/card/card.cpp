#include "easel/card/card.h"

#include "easel/card/big_endian.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <vector>

namespace easel::card {

File::File() { std::memset(this, 0xFF, sizeof *this); }

File::File(std::span<const uint8_t, 64> raw) { std::memcpy(this, raw.data(), sizeof *this); }

File::File(const char* name) {
  std::memset(this, 0, sizeof *this);
  // One byte stays zero, so the name reads back as terminated text.
  setFileName(fileName, name, kFileNameLength - 1);
}

void File::swapEndian() {
  modifiedTime = byteSwap32(modifiedTime);
  iconAddress = byteSwap32(iconAddress);
  iconFormats = byteSwap16(iconFormats);
  iconSpeeds = byteSwap16(iconSpeeds);
  firstBlock = byteSwap16(firstBlock);
  blockCount = byteSwap16(blockCount);
  reserved2 = byteSwap16(reserved2);
  commentAddress = byteSwap32(commentAddress);
}

bool fileNameEquals(const char (&field)[kFileNameLength], const char* name) {
  return name != nullptr && std::strncmp(field, name, kFileNameLength) == 0;
}

void setFileName(char (&field)[kFileNameLength], const char* name, size_t limit) {
  std::memset(field, 0, kFileNameLength);
  if (name != nullptr) {
    const size_t max = std::min(limit, kFileNameLength);
    size_t length = 0;
    while (length < max && name[length] != '\0') {
      ++length;
    }
    std::memcpy(field, name, length);
  }
}

bool hasExactLength(const char* code, size_t length) {
  if (code == nullptr) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    if (code[i] == '\0') {
      return false;
    }
  }
  return code[length] == '\0';
}

void calculateChecksumBE(const uint16_t* words, size_t count, uint16_t* checksum, uint16_t* checksumInv) {
  uint16_t sum = 0;
  uint16_t inverse = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t word = loadBE16(&words[i]);
    sum = static_cast<uint16_t>(sum + word);
    inverse = static_cast<uint16_t>(inverse + static_cast<uint16_t>(0xFFFF - word));
  }
  // The card's own convention: 0xFFFF (an erased flash word) is never stored.
  if (sum == 0xFFFF) {
    sum = 0;
  }
  if (inverse == 0xFFFF) {
    inverse = 0;
  }
  storeBE16(checksum, sum);
  storeBE16(checksumInv, inverse);
}

BlockAllocationTable::BlockAllocationTable(uint16_t blockCount)
    : freeBlocks(static_cast<uint16_t>(blockCount - kSystemBlocks)), lastAllocated(kSystemBlocks - 1) {
  updateChecksum();
}

void BlockAllocationTable::swapEndian() {
  checksum = byteSwap16(checksum);
  checksumInv = byteSwap16(checksumInv);
  updateCounter = byteSwap16(updateCounter);
  freeBlocks = byteSwap16(freeBlocks);
  lastAllocated = byteSwap16(lastAllocated);
  for (uint16_t& entry : map) {
    entry = byteSwap16(entry);
  }
}

namespace {

// The checksum pair of a host-order table, in host order, computed over its
// big-endian image from the update counter on.
void tableChecksums(const BlockAllocationTable& table, uint16_t& sum, uint16_t& inverse) {
  BlockAllocationTable swapped = table;
  swapped.swapEndian();
  std::array<uint16_t, kBlockSize / 2> image;
  std::memcpy(image.data(), &swapped, kBlockSize);
  calculateChecksumBE(image.data() + 2, image.size() - 2, &sum, &inverse);
  sum = byteSwap16(sum);
  inverse = byteSwap16(inverse);
}

constexpr uint16_t kLastMappedBlock = kSystemBlocks + BlockAllocationTable::kMapEntries - 1;  // 4095
// Chains are followed only up to here; blocks above have no successor.
constexpr uint16_t kLastChainedBlock = 4086;

}  // namespace

bool BlockAllocationTable::valid() const {
  uint16_t sum = 0;
  uint16_t inverse = 0;
  tableChecksums(*this, sum, inverse);
  return sum == checksum && inverse == checksumInv;
}

void BlockAllocationTable::updateChecksum() { tableChecksums(*this, checksum, checksumInv); }

uint16_t BlockAllocationTable::getNextBlock(uint16_t block) const {
  if (block < kSystemBlocks || block > kLastChainedBlock) {
    return kNoBlock;
  }
  return map[block - kSystemBlocks];
}

uint16_t BlockAllocationTable::nextFreeBlock(uint16_t maxBlock, uint16_t start) const {
  if (freeBlocks == 0) {
    return kNoBlock;
  }
  const uint32_t limit = std::min<uint32_t>(maxBlock, kMapEntries);
  // Blocks below 5 have no map entry; a last-allocated value read from a
  // damaged card must not index before the map.
  for (uint32_t block = std::max<uint32_t>(start, kSystemBlocks); block < limit; ++block) {
    if (map[block - kSystemBlocks] == 0) {
      return static_cast<uint16_t>(block);
    }
  }
  for (uint32_t block = kSystemBlocks; block < std::min<uint32_t>(start, limit); ++block) {
    if (map[block - kSystemBlocks] == 0) {
      return static_cast<uint16_t>(block);
    }
  }
  return kNoBlock;
}

uint16_t BlockAllocationTable::allocateBlocks(uint16_t count, uint16_t maxBlocks) {
  if (freeBlocks == 0) {
    return kNoBlock;
  }
  const uint16_t searchLimit = static_cast<uint16_t>(maxBlocks - kSystemBlocks);
  const uint16_t first = nextFreeBlock(searchLimit, static_cast<uint16_t>(lastAllocated + 1));
  if (first == kNoBlock) {
    return kNoBlock;
  }
  if (count == 0) {
    lastAllocated = first;
    return first;
  }
  uint16_t current = first;
  for (uint16_t taken = 1;; ++taken) {
    map[current - kSystemBlocks] = kNoBlock;
    if (taken == count) {
      break;
    }
    const uint16_t next = nextFreeBlock(searchLimit, static_cast<uint16_t>(current + 1));
    if (next == kNoBlock) {
      return kNoBlock;
    }
    map[current - kSystemBlocks] = next;
    current = next;
  }
  lastAllocated = current;
  freeBlocks = static_cast<uint16_t>(freeBlocks - count);
  return first;
}

bool BlockAllocationTable::clear(uint16_t firstBlock, uint16_t count) {
  if (firstBlock == 0) {
    return false;
  }
  if (firstBlock == kNoBlock) {
    return count == 0;
  }
  std::vector<uint16_t> chain;
  for (uint16_t block = firstBlock;;) {
    chain.push_back(block);
    if (block < kSystemBlocks || block > kLastChainedBlock) {
      break;
    }
    const uint16_t next = map[block - kSystemBlocks];
    if (next == 0) {
      return false;
    }
    if (next == kNoBlock) {
      break;
    }
    // A chain longer than the map has a loop (a damaged table).
    if (chain.size() > kMapEntries) {
      return false;
    }
    block = next;
  }
  if (chain.size() != count) {
    return false;
  }
  for (uint16_t block : chain) {
    if (block >= kSystemBlocks && block <= kLastMappedBlock) {
      map[block - kSystemBlocks] = 0;
    }
  }
  freeBlocks = static_cast<uint16_t>(freeBlocks + count);
  return true;
}

namespace {

UnixClock g_unixClock = nullptr;

int64_t systemUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

void setUnixClock(UnixClock clock) { g_unixClock = clock; }

uint64_t getGCTime() {
  constexpr int64_t kUnixTimeOf2000 = 946684800;
  const std::time_t now = static_cast<std::time_t>(g_unixClock != nullptr ? g_unixClock() : systemUnixTime());
  int64_t offset = 0;
  std::tm utc{};
  std::tm local{};
  // The UTC calendar fields read back as local standard time lie the zone's
  // standard offset before now; daylight-saving time adds its hour on top.
  if (gmtime_r(&now, &utc) != nullptr) {
    utc.tm_isdst = 0;
    const std::time_t utcAsLocal = std::mktime(&utc);
    if (utcAsLocal != static_cast<std::time_t>(-1)) {
      offset = static_cast<int64_t>(now) - static_cast<int64_t>(utcAsLocal);
    }
  }
  if (localtime_r(&now, &local) != nullptr && local.tm_isdst > 0) {
    offset += 3600;
  }
  return static_cast<uint64_t>(static_cast<int64_t>(now) + offset - kUnixTimeOf2000);
}

void statusFromEntry(const File& entry, CardStat& status) {
  std::memcpy(status.fileName, entry.fileName, kFileNameLength);
  status.length = static_cast<uint32_t>(entry.blockCount) * kBlockSize;
  status.time = entry.modifiedTime;
  std::memcpy(status.gameName, entry.gameCode, sizeof status.gameName);
  std::memcpy(status.company, entry.makerCode, sizeof status.company);
  status.bannerFormat = entry.bannerFlags;
  status.iconAddress = entry.iconAddress;
  status.iconFormats = entry.iconFormats;
  status.iconSpeeds = entry.iconSpeeds;
  status.commentAddress = entry.commentAddress;

  if (entry.iconAddress == kNoImage) {
    status.offsetBanner = kNoImage;
    status.offsetBannerTlut = kNoImage;
    std::fill(std::begin(status.offsetIcon), std::end(status.offsetIcon), kNoImage);
    status.offsetIconTlut = kNoImage;
    status.offsetData = entry.commentAddress + 64;
    return;
  }
  // The images follow one another from the icon address: banner, banner
  // palette, icons 0 to 7, one shared icon palette, then the data.
  uint32_t offset = entry.iconAddress;
  status.offsetBanner = offset;
  const uint32_t bannerFormat = entry.bannerFlags & 3u;
  if (bannerFormat == 2) {
    offset += 6144;
  } else if (bannerFormat == 1) {
    offset += 3584;
  }
  status.offsetBannerTlut = offset;
  if (bannerFormat == 1) {
    offset += 512;
  }
  bool anyPaletted = false;
  for (int icon = 0; icon < 8; ++icon) {
    status.offsetIcon[icon] = offset;
    const uint32_t format = (entry.iconFormats >> (2 * icon)) & 3u;
    if (format == 1) {
      offset += 1024;
      anyPaletted = true;
    } else if (format == 2) {
      offset += 2048;
    }
  }
  status.offsetIconTlut = anyPaletted ? offset : kNoImage;
  status.offsetData = anyPaletted ? offset + 512 : offset;
}

void applyStatus(const CardStat& status, File& entry) {
  entry.bannerFlags = status.bannerFormat;
  entry.iconAddress = status.iconAddress;
  entry.iconFormats = status.iconFormats;
  entry.iconSpeeds = status.iconSpeeds;
  entry.commentAddress = status.commentAddress;
}

}  // namespace easel::card
