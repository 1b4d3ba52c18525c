// Memory-card building blocks shared by the card stores: the types and result
// codes of the card interface, the 64-byte directory entry, the 8 KiB
// block-allocation table, the card checksum and clock, host file access, and
// the store interface ICard.
//
// On-card structures are big-endian on disk and host order in memory; each
// has a swapEndian that turns it between the two. Nothing here throws: every
// failure comes back as a result (false, 0xFFFF, 0 or a result code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// The SDK's open-file record, in host form.
struct CARDFileInfo {
  int32_t chan;
  int32_t fileNo;
  int32_t offset;
  int32_t length;
  uint16_t iBlock;
};

namespace easel::card {

constexpr uint32_t kBlockSize = 8192;
// Blocks 0 to 4: header, two directory copies, two allocation-table copies.
constexpr uint16_t kSystemBlocks = 5;
constexpr uint32_t kDirectoryEntries = 127;
constexpr size_t kFileNameLength = 32;
constexpr uint32_t kNoFile = 0xFFFFFFFF;
constexpr uint16_t kNoBlock = 0xFFFF;
constexpr uint32_t kNoImage = 0xFFFFFFFF;

// Permission bits of a directory entry.
constexpr uint8_t kPermissionPublic = 0x04;
constexpr uint8_t kPermissionNoCopy = 0x08;
constexpr uint8_t kPermissionNoMove = 0x10;

enum class ECardSlot : int32_t { SlotA = 0, SlotB = 1 };

// Card size in megabits; a card of S megabits has S x 16 blocks.
enum class ECardSize : uint16_t {
  Megabits4 = 4,
  Megabits8 = 8,
  Megabits16 = 16,
  Megabits32 = 32,
  Megabits64 = 64,
  Megabits128 = 128,
};

enum class EEncoding : uint16_t { ANSI = 0, SJIS = 1 };

enum class SeekOrigin : uint32_t { Begin = 0, Current = 1, End = 2 };

// The console SDK's signed result codes.
enum class ECardResult : int32_t {
  Ready = 0,
  NoCard = -3,
  NoFile = -4,
  IOError = -5,
  Broken = -6,
  Exist = -7,
  NoEntry = -8,
  InsufficientSpace = -9,
  NameTooLong = -12,
  EncodingMismatch = -13,
  FatalError = -128,
};

// An open file as the caller holds it: directory index and byte offset.
struct FileHandle {
  uint32_t idx = kNoFile;
  int32_t offset = 0;
};

// A file's status, host byte order. The image offsets are derived from the
// icon address and the banner and icon formats.
struct CardStat {
  char fileName[kFileNameLength];
  uint32_t length;
  uint32_t time;
  char gameName[4];
  char company[2];
  uint8_t bannerFormat;
  uint32_t iconAddress;
  uint16_t iconFormats;
  uint16_t iconSpeeds;
  uint32_t commentAddress;
  uint32_t offsetBanner;
  uint32_t offsetBannerTlut;
  uint32_t offsetIcon[8];
  uint32_t offsetIconTlut;
  uint32_t offsetData;
};

struct CardProbeResult {
  ECardResult result;
  uint32_t memorySize;  // megabits
  uint32_t sectorSize;  // bytes
};

// The directory entry of one card file (64 bytes on the card and at the
// start of a GCI file). A first game-code byte of 0xFF marks a free entry.
struct File {
  char gameCode[4];
  char makerCode[2];
  uint8_t reserved;
  uint8_t bannerFlags;  // bits 0-1: banner format (0 none, 1 paletted, 2 direct colour)
  char fileName[kFileNameLength];  // zero-filled; not terminated at 32 characters
  uint32_t modifiedTime;  // seconds since 2000-01-01 00:00 local time
  uint32_t iconAddress;  // offset of the banner and icons in the data; 0xFFFFFFFF none
  uint16_t iconFormats;  // 2 bits per icon: 0 none, 1 paletted, 2 direct colour
  uint16_t iconSpeeds;
  uint8_t permissions;
  uint8_t copyCounter;
  uint16_t firstBlock;
  uint16_t blockCount;
  uint16_t reserved2;
  uint32_t commentAddress;  // offset of the 64-byte comment area in the data

  // A free entry: all 64 bytes 0xFF.
  File();
  explicit File(std::span<const uint8_t, 64> raw);
  // All bytes 0, then at most 31 characters of the name.
  explicit File(const char* name);

  bool isFree() const { return static_cast<uint8_t>(gameCode[0]) == 0xFF; }
  // Turns the multi-byte fields between big-endian and host order.
  void swapEndian();
};
static_assert(sizeof(File) == 64);
static_assert(offsetof(File, fileName) == 8 && offsetof(File, modifiedTime) == 40 &&
              offsetof(File, iconFormats) == 48 && offsetof(File, permissions) == 52 &&
              offsetof(File, firstBlock) == 54 && offsetof(File, commentAddress) == 60);

// Whether a 32-byte name field holds `name`, compared as text over at most
// 32 characters.
bool fileNameEquals(const char (&field)[kFileNameLength], const char* name);
// Copies up to `limit` characters of the name into the field and zero-fills
// the rest (no terminator when the name fills it).
void setFileName(char (&field)[kFileNameLength], const char* name, size_t limit = kFileNameLength);

// Whether a game or maker code has exactly `length` characters (4 and 2);
// only such codes are stored and used as filters.
bool hasExactLength(const char* code, size_t length);

// The 8 KiB block-allocation table. Block b (5 <= b <= 4095) has its map
// entry at index b - 5: 0 free, 0xFFFF last of its chain, else the next block.
struct BlockAllocationTable {
  static constexpr size_t kMapEntries = 4091;

  uint16_t checksum = 0;
  uint16_t checksumInv = 0;
  uint16_t updateCounter = 0;
  uint16_t freeBlocks = 0;
  uint16_t lastAllocated = 0;
  uint16_t map[kMapEntries] = {};

  BlockAllocationTable() = default;
  // An empty table for a card of that many blocks, checksums computed.
  explicit BlockAllocationTable(uint16_t blockCount);

  void swapEndian();
  // The checksums of the table's big-endian image against the stored pair.
  bool valid() const;
  void updateChecksum();
  // The block after `block` in its chain; 0xFFFF for a block below 5 or above 4086.
  uint16_t getNextBlock(uint16_t block) const;
  // The first free block from `start` below min(maxBlock, 4091), then from 5
  // below `start`; 0xFFFF for none.
  uint16_t nextFreeBlock(uint16_t maxBlock, uint16_t start) const;
  // Chains `count` free blocks searching below maxBlocks - 5; the first block
  // or 0xFFFF. A failure halfway leaves the blocks marked so far.
  uint16_t allocateBlocks(uint16_t count, uint16_t maxBlocks);
  // Frees the chain from firstBlock when it has exactly `count` blocks.
  bool clear(uint16_t firstBlock, uint16_t count);
};
static_assert(sizeof(BlockAllocationTable) == kBlockSize);

// Sums `count` big-endian words: checksum = sum of the words, inverse = sum
// of their complements, both mod 65536 and stored big-endian; a result of
// 0xFFFF is stored as 0.
void calculateChecksumBE(const uint16_t* words, size_t count, uint16_t* checksum, uint16_t* checksumInv);

// The card clock: seconds since 2000-01-01 00:00 local time.
uint64_t getGCTime();

// Where the card clock reads "now" (seconds since the Unix epoch); null puts
// back the system clock. Lets tests fix the times written into entries.
using UnixClock = int64_t (*)();
void setUnixClock(UnixClock clock);

// A host file named by path, opened afresh for every transfer and closed
// again, so nothing stays open between calls.
class FileIO {
 public:
  FileIO() = default;
  // Truncate: created or emptied ("w+b"); else it must exist and be readable
  // and writable ("r+b"). Valid when that open succeeded.
  FileIO(const std::filesystem::path& path, bool truncate);
  FileIO(FileIO&& other) noexcept;
  FileIO& operator=(FileIO&& other) noexcept;
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;
  ~FileIO() = default;

  explicit operator bool() const { return valid_ && !path_.empty(); }
  const std::string& path() const { return path_; }

  // All `length` bytes from `offset`, else false.
  bool fileRead(void* destination, uint64_t length, uint64_t offset) const;
  // All `length` bytes at `offset` (the file is created when missing), flushed
  // and closed; false when any step fails.
  bool fileWrite(const void* source, uint64_t length, uint64_t offset) const;
  // The file's size, 0 when it cannot be asked.
  uint64_t fileSize() const;
  // Removes the file; on success the accessor becomes empty and invalid.
  bool deleteFile();

 private:
  std::string path_;  // UTF-8
  bool valid_ = false;
};

// The status of a directory entry; shared by both stores.
void statusFromEntry(const File& entry, CardStat& status);
// What a status change may set in an entry: banner format, icon address,
// icon formats and speeds, comment address.
void applyStatus(const CardStat& status, File& entry);

// The store of one memory-card slot. The order of the virtual operations is
// part of the interface and must not change.
class ICard {
 public:
  virtual ~ICard() = default;

  virtual void InitCard(const char* game, const char* maker) = 0;
  virtual ECardResult openFile(const char* fileName, FileHandle& handleOut) = 0;
  virtual ECardResult openFile(uint32_t fileIdx, FileHandle& handleOut) = 0;
  virtual ECardResult createFile(const char* fileName, uint64_t size, FileHandle& handleOut) = 0;
  virtual ECardResult closeFile(FileHandle& handle) = 0;
  virtual void deleteFile(const FileHandle& handle) = 0;
  virtual ECardResult deleteFile(const char* fileName) = 0;
  virtual ECardResult deleteFile(uint32_t fileIdx) = 0;
  virtual ECardResult renameFile(const char* oldName, const char* newName) = 0;
  virtual ECardResult fileWrite(FileHandle& handle, const void* source, uint64_t length) = 0;
  virtual ECardResult fileRead(FileHandle& handle, void* destination, uint64_t length) = 0;
  virtual void seek(FileHandle& handle, int32_t offset, SeekOrigin origin) = 0;
  virtual ECardResult getStatus(const FileHandle& handle, CardStat& statusOut) = 0;
  virtual ECardResult getStatus(uint32_t fileIdx, CardStat& statusOut) = 0;
  virtual ECardResult setStatus(const FileHandle& handle, const CardStat& status) = 0;
  virtual ECardResult setStatus(uint32_t fileIdx, const CardStat& status) = 0;
  virtual void setCurrentGame(const char* game) = 0;
  // The game code when it has exactly 4 characters, else null.
  virtual const char* getCurrentGame() const = 0;
  virtual void setCurrentMaker(const char* maker) = 0;
  // The maker code when it has exactly 2 characters, else null.
  virtual const char* getCurrentMaker() const = 0;
  virtual void getSerial(uint64_t& serial) = 0;
  virtual void getChecksum(uint16_t& checksum, uint16_t& checksumInv) = 0;
  virtual void getFreeBlocks(int32_t& bytesFree, int32_t& filesFree) = 0;
  virtual void getEncoding(uint16_t& encoding) = 0;
  virtual void format(ECardSlot slot, ECardSize size, EEncoding encoding) = 0;
  virtual void commit() = 0;
  virtual bool open(const std::filesystem::path& path) = 0;
  virtual void close() = 0;
  virtual std::filesystem::path cardFilename() = 0;
  virtual ECardResult getError() = 0;
  virtual CardProbeResult probeCardFile(const std::filesystem::path& path) = 0;
};

}  // namespace easel::card
