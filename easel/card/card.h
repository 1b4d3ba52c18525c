// Memory-card building blocks shared by the card stores: the types and result
// codes of the card interface, the 64-byte directory entry, the 8 KiB
// block-allocation table, the card checksum and clock, host file access, and
// the store interface ICard; and over them the console SDK's memory-card
// interface (CARDInit, CARDOpen, CARDRead ...).
//
// On-card structures are big-endian on disk and host order in memory; each
// has a swapEndian that turns it between the two. Nothing here throws: every
// failure comes back as a result (false, 0xFFFF, 0 or a result code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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
// Whether a directory entry belongs to the game and maker: each code filters
// only when it has its exact length.
bool belongsTo(const File& file, const char* game, const char* maker);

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

// ---------------------------------------------------------------------------
// The console SDK's memory-card interface over the card stores.
//
// Channel 0 is slot A, channel 1 slot B; each has one store (a GCI folder by
// default, a raw card image when `CARDSetLoadType`(0) ran before `CARDInit`).
// Results are the SDK's signed codes (ECardResult). Buffers, names and
// records are host memory: callers that hold guest data convert it first.
// The asynchronous forms finish the work inside the call and then call their
// callback with (channel, result) at once; a null callback is skipped. Null
// output pointers are skipped too. Main thread only, no locks.
//
// Paths are narrow UTF-8 text. `CARDSetBasePath` must run before `CARDInit`;
// the channel functions need `CARDInit` first and answer -3 (no card) before.

// The SDK's file status record (108 bytes; byte 47 is padding).
struct CARDStat {
  char fileName[easel::card::kFileNameLength];
  uint32_t length;
  uint32_t time;  // seconds since 2000-01-01 00:00 local time
  char gameName[4];
  char company[2];
  uint8_t bannerFormat;
  uint32_t iconAddr;
  uint16_t iconFormat;
  uint16_t iconSpeed;
  uint32_t commentAddr;
  uint32_t offsetBanner;
  uint32_t offsetBannerTlut;
  uint32_t offsetIcon[8];
  uint32_t offsetIconTlut;
  uint32_t offsetData;
};
static_assert(sizeof(CARDStat) == 108 && offsetof(CARDStat, bannerFormat) == 46 &&
              offsetof(CARDStat, iconAddr) == 48 && offsetof(CARDStat, offsetData) == 104);

typedef void (*CARDCallback)(int32_t chan, int32_t result);

extern "C" {

// Set-up, before CARDInit. A base path that names something other than an
// existing folder loses its last component; slot 0 or 1 sets that slot, any
// other value both. Fatal after CARDInit.
void CARDSetBasePath(const char* path, int32_t slot);
// 1 GCI folder store (the default), 0 raw card image.
void CARDSetLoadType(int32_t type);
// Creates both channels' stores and opens them; when neither slot holds a
// card, slot A's is created. Runs once; later calls return at once.
void CARDInit(const char* game, const char* maker);
// Points both slots at the Dolphin emulator's card of the region. Fatal
// after CARDInit. Nothing in the program calls it.
void CARDDetectDolphin(int32_t slot);

void CARDSetGameAndMaker(int32_t chan, const char* game, const char* maker);
bool CARDGetFastMode(void);
// Returns the previous flag.
bool CARDSetFastMode(int32_t on);

// 1 when the channel's store is there, 0 when not, -128 for a bad channel.
int32_t CARDProbe(int32_t chan);
int32_t CARDProbeEx(int32_t chan, uint32_t* memSize, int32_t* sectorSize);
// Cards are always mounted: 0 for a valid channel; no callback is ever made.
int32_t CARDMount(int32_t chan, void* workArea, CARDCallback detachCallback);
int32_t CARDMountAsync(int32_t chan, void* workArea, CARDCallback detachCallback, CARDCallback attachCallback);
// There is no unmount: -3 for a valid channel.
int32_t CARDUnmount(int32_t chan);
int32_t CARDGetCurrentMode(int32_t chan);
int32_t CARDCancel(CARDFileInfo* fileInfo);

int32_t CARDCheck(int32_t chan);
int32_t CARDCheckAsync(int32_t chan, CARDCallback callback);
// The transferred-bytes output is never written.
int32_t CARDCheckEx(int32_t chan, int32_t* xferBytes);
int32_t CARDCheckExAsync(int32_t chan, int32_t* xferBytes, CARDCallback callback);
int32_t CARDFormat(int32_t chan);
int32_t CARDFormatAsync(int32_t chan, CARDCallback callback);
int32_t CARDFreeBlocks(int32_t chan, int32_t* bytesNotUsed, int32_t* filesNotUsed);
int32_t CARDGetEncoding(int32_t chan, uint16_t* encode);
int32_t CARDGetSerialNo(int32_t chan, uint64_t* serialNo);
// Always 8192.
int32_t CARDGetSectorSize(int32_t chan, uint32_t* size);
int32_t CARDGetResultCode(int32_t chan);

// Stubs: they log "<name> is stubbed." at debug level and answer 0.
int32_t CARDGetXferredBytes(int32_t chan);
int32_t CARDGetAttributes(int32_t chan, int32_t fileNo, uint8_t* attr);
int32_t CARDGetMemSize(int32_t chan, uint16_t* size);
int32_t __CARDGetStatusEx(int32_t chan, int32_t fileNo, void* dirent);
int32_t __CARDSetStatusEx(int32_t chan, int32_t fileNo, const void* dirent);
int32_t CARDSetAttributes(int32_t chan, int32_t fileNo, uint8_t attr);
int32_t CARDSetAttributesAsync(int32_t chan, int32_t fileNo, uint8_t attr, CARDCallback callback);

// Files. Open and create fill the record's channel, file number and offset
// (0); length and block are left as the caller set them.
int32_t CARDOpen(int32_t chan, const char* fileName, CARDFileInfo* fileInfo);
int32_t CARDFastOpen(int32_t chan, int32_t fileNo, CARDFileInfo* fileInfo);
int32_t CARDClose(CARDFileInfo* fileInfo);
int32_t CARDCreate(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo);
int32_t CARDCreateAsync(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo,
                        CARDCallback callback);
int32_t CARDDelete(int32_t chan, const char* fileName);
int32_t CARDDeleteAsync(int32_t chan, const char* fileName, CARDCallback callback);
int32_t CARDFastDelete(int32_t chan, int32_t fileNo);
int32_t CARDFastDeleteAsync(int32_t chan, int32_t fileNo, CARDCallback callback);
int32_t CARDRename(int32_t chan, const char* oldName, const char* newName);
int32_t CARDRenameAsync(int32_t chan, const char* oldName, const char* newName, CARDCallback callback);
// `length` bytes at `offset` in the file. The record is not advanced: the
// offset alone positions every transfer.
int32_t CARDRead(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset);
int32_t CARDReadAsync(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset, CARDCallback callback);
int32_t CARDWrite(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset);
int32_t CARDWriteAsync(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset,
                       CARDCallback callback);
int32_t CARDGetStatus(int32_t chan, int32_t fileNo, CARDStat* status);
int32_t CARDSetStatus(int32_t chan, int32_t fileNo, const CARDStat* status);
int32_t CARDSetStatusAsync(int32_t chan, int32_t fileNo, const CARDStat* status, CARDCallback callback);

}  // extern "C"

namespace easel::card {

// Where a slot's store lives under `base`: a GCI folder "<region>/Card A" or
// "Card B", or a raw image "MemoryCardA.<region>.raw". The region is "EUR"
// or "JAP" for a game name whose fourth character is 'P' or 'J', else "USA".
// An empty base gives the empty path.
std::filesystem::path GetCardFullPath(const std::filesystem::path& base, int32_t slot);

// The field-by-field copies between the stores' status and the SDK's.
void CopyKabuStatsToDolphin(const CardStat& from, CARDStat& to);
void CopyDolphinStatsToKabu(CardStat& to, const CARDStat& from);

// For tests: set-up runs once per process, so tests start from a clean
// state and may put a store of their own on a channel (0 or 1).
void resetCardStateForTesting();
void setChannelCardForTesting(int32_t chan, std::unique_ptr<ICard> card);

}  // namespace easel::card
