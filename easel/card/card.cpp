/*
 * Implements the directory entry, the block-allocation table and the card clock, then a C card
 * interface for two channels on top of an abstract card store. One process-wide state holds the
 * two stores, their paths and the chosen store type. The load type has to be set first, then the
 * paths, then CARDInit makes and opens the stores; later calls find their store through a common
 * guard and turn its result into the interface's integer codes. The asynchronous forms do their
 * work before they return and run the callback on the calling thread.
 */
#include "easel/card/card.h"

#include "easel/card/CardGciFolder.h"
#include "easel/card/CardRawFile.h"
#include "easel/card/big_endian.h"
#include "easel/card/dolphin_card_path.h"
#include "easel/config.h"
#include "easel/log.h"
#include "easel/system/system_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <iterator>
#include <system_error>
#include <vector>

namespace easel::card {

// Sets each byte of the entry to 0xFF, the look of erased flash. Writing over the whole object
// like this needs File to stay plain data, without virtual functions or members that own memory.
File::File() { std::memset(this, 0xFF, sizeof *this); }

// The fields keep the byte order of the source. An entry taken from a card image has to go through
// swapEndian before its numbers are used.
File::File(std::span<const uint8_t, 64> raw) { std::memcpy(this, raw.data(), sizeof *this); }

File::File(const char* name) {
  std::memset(this, 0, sizeof *this);
  // One byte stays zero, so the name reads back as terminated text.
  setFileName(fileName, name, kFileNameLength - 1);
}

// Swaps the multi-byte numbers and leaves text and single bytes alone. Nothing records which order
// an entry is in, so the caller must keep track: a second call undoes the first. A new multi-byte
// field has to be added here too.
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

// The comparison stops at the field's length, because a name that fills the field has no
// terminating zero. A null name matches nothing.
bool fileNameEquals(const char (&field)[kFileNameLength], const char* name) {
  return name != nullptr && std::strncmp(field, name, kFileNameLength) == 0;
}

// Clearing the field first means that a short name leaves no tail of a longer one behind it. A
// null name gives an empty field. With a limit of kFileNameLength the name may fill the field
// without a terminator; a smaller limit leaves at least one zero.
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

// Tests the characters in order and stops at the first zero, so a short string is not read past
// its end. For a length of 4, "ABC" fails at index 3, "ABCDE" fails the last test and "ABCD"
// passes.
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

// A code that is null or of the wrong length works as a wildcard rather than as a mismatch. With a
// null game and the maker "01", the maker code alone decides; with neither code set, any file
// belongs.
bool belongsTo(const File& file, const char* game, const char* maker) {
  if (hasExactLength(game, 4) && std::memcmp(file.gameCode, game, 4) != 0) {
    return false;
  }
  return !hasExactLength(maker, 2) || std::memcmp(file.makerCode, maker, 2) == 0;
}

// Adds up the big-endian words and, apart from them, their complements, both modulo 65536. The
// words 0x0001 and 0x0002 give the sum 0x0003 and the inverse 0xFFFE + 0xFFFD = 0x1FFFB, kept as
// 0xFFFB. Both results are stored big-endian, so a caller that works in host order has to swap
// them.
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

// `blockCount` is the size of the whole card, system blocks included: 2048 blocks leave 2043 free.
// The last allocated block starts at 4, so the first search begins at block 5. The checksum comes
// last because it covers the fields set before it.
BlockAllocationTable::BlockAllocationTable(uint16_t blockCount)
    : freeBlocks(static_cast<uint16_t>(blockCount - kSystemBlocks)), lastAllocated(kSystemBlocks - 1) {
  updateChecksum();
}

// Covers the checksums, the counters and the whole map, and undoes itself when called twice. As
// with File, the caller must know which order the table is in.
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
  // Swaps a copy, so the caller's table stays in host order. The copy into `image` takes
  // kBlockSize bytes, which the table must fill exactly.
  BlockAllocationTable swapped = table;
  swapped.swapEndian();
  std::array<uint16_t, kBlockSize / 2> image;
  std::memcpy(image.data(), &swapped, kBlockSize);
  // The first two words are the checksum pair itself. They are left out, since storing the result
  // would otherwise change the sum.
  calculateChecksumBE(image.data() + 2, image.size() - 2, &sum, &inverse);
  sum = byteSwap16(sum);
  inverse = byteSwap16(inverse);
}

constexpr uint16_t kLastMappedBlock = kSystemBlocks + BlockAllocationTable::kMapEntries - 1;  // 4095
// Chains are followed only up to here; blocks above have no successor.
constexpr uint16_t kLastChainedBlock = 4086;

}  // namespace

// Expects a table in host order, since tableChecksums does the swap to card order itself. Both
// sums have to match.
bool BlockAllocationTable::valid() const {
  uint16_t sum = 0;
  uint16_t inverse = 0;
  tableChecksums(*this, sum, inverse);
  return sum == checksum && inverse == checksumInv;
}

// Has to follow any change to the counter, the free count, the last allocated block or the map.
// allocateBlocks and clear do not call it, so their caller must do so before the table is stored
// or checked.
void BlockAllocationTable::updateChecksum() { tableChecksums(*this, checksum, checksumInv); }

// The map starts at block 5, so block 5 is entry 0. The result is the next block of the chain, or
// 0 when `block` is free. kNoBlock stands both for the end of a chain and for a block outside the
// range that chains use.
uint16_t BlockAllocationTable::getNextBlock(uint16_t block) const {
  if (block < kSystemBlocks || block > kLastChainedBlock) {
    return kNoBlock;
  }
  return map[block - kSystemBlocks];
}

// Searches from `start` up to the limit and then wraps round to the blocks before `start`. With
// start 10 and maxBlock 20 it tries 10 to 19 and then 5 to 9; the limit itself is not tried. An
// entry of 0 marks a free block. When the free count is 0 the map is not looked at.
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
  // The upper bound is the smaller of `start` and the limit. A start beyond the limit makes the
  // first loop empty, and this one then covers the range alone.
  for (uint32_t block = kSystemBlocks; block < std::min<uint32_t>(start, limit); ++block) {
    if (map[block - kSystemBlocks] == 0) {
      return static_cast<uint16_t>(block);
    }
  }
  return kNoBlock;
}

// Links `count` free blocks into a chain and returns its first block, or kNoBlock when there are
// too few. When blocks run out half-way, the links made so far stay in the map while the free
// count is unchanged, so the caller should work on a copy of the table that it can drop.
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
  // With blocks 5, 6 and 8 free, the last allocated block at 4 and a count of 3, the links become
  // 5 to 6, 6 to 8 and 8 to kNoBlock. The last allocated block is then 8 and the free count is 3
  // lower.
  for (uint16_t taken = 1;; ++taken) {
    // The block is marked as a chain end before the next search. That search can wrap round to
    // this block, and an entry still at 0 would be handed out twice.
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
  // The two counters change once the whole chain stands, so they do not count a chain that failed.
  lastAllocated = current;
  freeBlocks = static_cast<uint16_t>(freeBlocks - count);
  return first;
}

// Works in two passes: it collects the chain, and frees the blocks only when the chain is whole
// and has exactly `count` blocks. A false result therefore leaves the table untouched. For the
// chain 5, 6, 8 a count of 3 frees the blocks, while a count of 2 is refused.
bool BlockAllocationTable::clear(uint16_t firstBlock, uint16_t count) {
  if (firstBlock == 0) {
    return false;
  }
  // kNoBlock as the first block means an empty chain, which fits a count of 0 and nothing else.
  if (firstBlock == kNoBlock) {
    return count == 0;
  }
  std::vector<uint16_t> chain;
  for (uint16_t block = firstBlock;;) {
    chain.push_back(block);
    // The same bounds as in getNextBlock: a block outside them has no successor and so ends the
    // chain. The test also keeps the map index below in range.
    if (block < kSystemBlocks || block > kLastChainedBlock) {
      break;
    }
    const uint16_t next = map[block - kSystemBlocks];
    // An entry of 0 belongs to a free block. A chain that runs into one is broken, so nothing is
    // freed.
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

// Null selects the system clock.
UnixClock g_unixClock = nullptr;

int64_t systemUnixTime() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Replaces the clock that getGCTime reads, and null brings the system clock back. The function
// must stay callable for as long as it is set.
void setUnixClock(UnixClock clock) { g_unixClock = clock; }

// Gives the seconds since the start of 2000 as local wall-clock time, not UTC. In a zone one hour
// ahead of UTC, with daylight-saving time on, the UTC fields read as local time lie 3600 seconds
// before now. The offset is then 3600 + 3600 = 7200, and the result is now + 7200 - 946684800.
uint64_t getGCTime() {
  constexpr int64_t kUnixTimeOf2000 = 946684800;
  const std::time_t now = static_cast<std::time_t>(g_unixClock != nullptr ? g_unixClock() : systemUnixTime());
  int64_t offset = 0;
  std::tm utc{};
  std::tm local{};
  // The UTC calendar fields read back as local standard time lie the zone's
  // standard offset before now; daylight-saving time adds its hour on top.
  if (gmtime_r(&now, &utc) != nullptr) {
    // Tells mktime to read the fields as standard time. Otherwise the daylight-saving hour could
    // enter the offset here and be added again below.
    utc.tm_isdst = 0;
    const std::time_t utcAsLocal = std::mktime(&utc);
    // mktime reports failure as -1. The offset then stays 0, as if the zone were UTC.
    if (utcAsLocal != static_cast<std::time_t>(-1)) {
      offset = static_cast<int64_t>(now) - static_cast<int64_t>(utcAsLocal);
    }
  }
  if (localtime_r(&now, &local) != nullptr && local.tm_isdst > 0) {
    offset += 3600;
  }
  return static_cast<uint64_t>(static_cast<int64_t>(now) + offset - kUnixTimeOf2000);
}

// Takes an entry in host order. The stored fields are copied, while the length and the image
// offsets are worked out from them.
void statusFromEntry(const File& entry, CardStat& status) {
  std::memcpy(status.fileName, entry.fileName, kFileNameLength);
  // The entry holds no byte length, so the length is that of the whole blocks: 3 blocks give 3 x
  // 8192 = 24576 bytes.
  status.length = static_cast<uint32_t>(entry.blockCount) * kBlockSize;
  status.time = entry.modifiedTime;
  std::memcpy(status.gameName, entry.gameCode, sizeof status.gameName);
  std::memcpy(status.company, entry.makerCode, sizeof status.company);
  status.bannerFormat = entry.bannerFlags;
  status.iconAddress = entry.iconAddress;
  status.iconFormats = entry.iconFormats;
  status.iconSpeeds = entry.iconSpeeds;
  status.commentAddress = entry.commentAddress;

  // Without an icon address there are no images to lay out. The data then starts 64 bytes after
  // the comment address.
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
  // Each icon takes two bits of the format word, icon 0 the lowest. Take icon address 0, banner
  // format 2 and icon formats 5, which makes icons 0 and 1 paletted. The banner takes 6144 bytes,
  // the icons lie at 6144 and 7168, the shared palette at 8192 and the data at 8704. An icon of
  // format 0 or 3 takes no bytes, so its offset equals that of what follows.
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
  // The shared palette takes up 512 bytes, but just when at least one icon uses it. Without one
  // the data follows the last icon directly.
  status.offsetIconTlut = anyPaletted ? offset : kNoImage;
  status.offsetData = anyPaletted ? offset + 512 : offset;
}

// Copies the five fields that describe images and comment. The name, length, time, game and maker
// codes and the computed offsets in `status` are ignored, so a caller cannot change them this way.
void applyStatus(const CardStat& status, File& entry) {
  entry.bannerFlags = status.bannerFormat;
  entry.iconAddress = status.iconAddress;
  entry.iconFormats = status.iconFormats;
  entry.iconSpeeds = status.iconSpeeds;
  entry.commentAddress = status.commentAddress;
}

}  // namespace easel::card

// ---------------------------------------------------------------------------
// The SDK-shaped card interface.

namespace easel::card {

namespace {

namespace fs = std::filesystem;

const Module Log{"easel::card"};

// The load types that makeStore knows. For another value it returns null, and the channels then
// stay without a store.
constexpr int32_t kLoadRawImage = 0;
constexpr int32_t kLoadGciFolder = 1;

struct CardState {
  // Declared first, so destroyed last, and channel 1 before channel 0.
  std::unique_ptr<ICard> channels[2];
  // An empty path means that none was chosen; CARDInit fills it in from the default folder.
  fs::path cardPaths[2];
  bool initialized = false;
  int32_t selectedFileType = kLoadGciFolder;
  bool fastMode = false;
};

CardState& cardState() {
  // Built on first use, so calls made during static initialisation find it ready. It lives until
  // the program exits, when the stores are destroyed; a raw store commits its pending changes
  // then.
  static CardState state;
  return state;
}

int32_t code(ECardResult result) { return static_cast<int32_t>(result); }

// Unsigned, so a negative channel is refused instead of indexing before the
// channel table.
bool validChannel(int32_t chan) { return static_cast<uint32_t>(chan) <= 1; }

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

const char* cardRegion() {
  // A game ID's fourth character is its region letter.
  if (std::memchr(easel::g_gameName, '\0', 4) != nullptr) {
    return "USA";
  }
  switch (easel::g_gameName[3]) {
    case 'P':
      return "EUR";
    case 'J':
      return "JAP";
    default:
      return "USA";
  }
}

// The file test of the guard: a raw image store needs its image on disk. A
// GCI folder store is always taken as there.
bool storeFilePresent(ICard& card) {
  if (cardState().selectedFileType == kLoadGciFolder) {
    return true;
  }
  // The error_code form keeps a file-system failure from throwing through the C interface. An
  // error counts as no card.
  std::error_code error;
  const fs::file_status status = fs::status(card.cardFilename(), error);
  return !error && status.type() != fs::file_type::not_found;
}

// The common guard of the channel functions: the channel's store, or the
// result to answer with (-128 for a bad channel, -3 without a card).
struct Guarded {
  // `card` is null exactly when `result` is not Ready, so callers test the pointer and pass the
  // result on.
  ECardResult result;
  ICard* card;
};

Guarded guardChannel(int32_t chan) {
  // Has to come before the channel table is indexed.
  if (!validChannel(chan)) {
    return {ECardResult::FatalError, nullptr};
  }
  ICard* card = cardState().channels[chan].get();
  // The disk is asked again on each guarded call. A raw image removed while the program runs thus
  // answers as a missing card, although its store still exists.
  if (card == nullptr || !storeFilePresent(*card)) {
    return {ECardResult::NoCard, nullptr};
  }
  return {ECardResult::Ready, card};
}

// Lets a store write straight into an output that the caller may leave null.
template <typename T>
T& outputOr(T* output, T& scratch) {
  // The result may refer to `scratch`, so the scratch variable has to outlive the call that writes
  // through it.
  return output != nullptr ? *output : scratch;
}

// What open and create tell the caller of the file they opened.
void fillFileInfo(CARDFileInfo* fileInfo, int32_t chan, const FileHandle& handle) {
  if (fileInfo != nullptr) {
    fileInfo->chan = chan;
    fileInfo->fileNo = static_cast<int32_t>(handle.idx);
    fileInfo->offset = handle.offset;
  }
}

// Calls the host callback of an asynchronous form and returns its result.
int32_t complete(CARDCallback callback, int32_t chan, int32_t result) {
  // Runs at once on the caller's thread, before the asynchronous function returns. Whatever the
  // callback relies on must be set up before that function is called.
  if (callback != nullptr) {
    callback(chan, result);
  }
  return result;
}

std::unique_ptr<ICard> makeStore(int32_t type) {
  if (type == kLoadGciFolder) {
    return std::make_unique<CardGciFolder>();
  }
  if (type == kLoadRawImage) {
    return std::make_unique<CardRawFile>();
  }
  return nullptr;
}

// The folder that empty card paths are made under: the renderer's
// configuration folder, else the working folder.
fs::path defaultCardBase() {
  if (g_config.configPath != nullptr && g_config.configPath[0] != '\0') {
    return fs_path_from_string(g_config.configPath);
  }
  std::error_code error;
  // When the working folder cannot be read the result is an empty path, and GetCardFullPath passes
  // that on as an empty card path.
  fs::path folder = fs::current_path(error);
  return error ? fs::path() : folder;
}

// Opens a channel's store at its path when something is there; true when
// the card loaded.
bool loadChannel(ICard& card, const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested before `error`, because a missing path can set the error code too. An empty slot is
  // normal and should not log a warning.
  if (status.type() == fs::file_type::not_found) {
    return false;
  }
  if (error) {
    Log.warn("Failed to inspect GC Card path '{}': {}", path.string(), error.message());
    return false;
  }
  if (card.open(path)) {
    Log.info("Loaded GC Card Image: {}", path.string());
    return true;
  }
  // Warns when something is at the path but did not load as a card.
  if (fs::exists(path, error)) {
    Log.warn("Failed to load GC Card Image: {}", path.string());
  }
  return false;
}

int32_t stubbed(int32_t chan, const char* name) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  Log.debug("{} is stubbed.", name);
  return 0;
}

// Positions a copy of the record's handle at `offset` and moves the bytes.
int32_t transfer(const CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset, bool write) {
  if (fileInfo == nullptr) {
    return code(ECardResult::FatalError);
  }
  const Guarded guarded = guardChannel(fileInfo->chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  // A negative length would become a huge transfer into the caller's buffer.
  if (length < 0) {
    return code(ECardResult::FatalError);
  }
  // Works on a copy, so the caller's record keeps its offset. Each read or write has to name its
  // own position, counted from the start of the file; one call does not continue where the last
  // one ended.
  FileHandle handle{static_cast<uint32_t>(fileInfo->fileNo), fileInfo->offset};
  guarded.card->seek(handle, offset, SeekOrigin::Begin);
  const uint64_t count = static_cast<uint64_t>(length);
  const ECardResult result = write ? guarded.card->fileWrite(handle, buffer, count)
                                   : guarded.card->fileRead(handle, buffer, count);
  if (result != ECardResult::Ready) {
    if (write) {
      Log.error("Failed to write {} bytes to card", length);
    } else {
      Log.error("Failed to read {} bytes from card", length);
    }
    return code(result);
  }
  // A successful write is committed at once, so the system blocks do not lag behind the file data.
  // A read changes nothing that needs it.
  if (write) {
    guarded.card->commit();
  }
  return 0;
}

}  // namespace

// Depends on the load type and the game's region at the time of the call, so both must be set
// before. For the base "saves", slot 0 and region USA, the folder form gives "saves/USA/Card A"
// and the raw form "saves/MemoryCardA.USA.raw". An empty base gives an empty path, which counts as
// not chosen.
fs::path GetCardFullPath(const fs::path& base, int32_t slot) {
  if (base.empty()) {
    return {};
  }
  const char* region = cardRegion();
  if (cardState().selectedFileType == kLoadGciFolder) {
    return base / region / (slot == 0 ? "Card A" : "Card B");
  }
  return base / fmt::format("MemoryCard{}.{}.raw", slot == 0 ? 'A' : 'B', region);
}

// Copies field by field because the two structures name some fields differently and need not share
// a layout. The sizes come from the destination arrays, so the source arrays must be at least as
// long.
void CopyKabuStatsToDolphin(const CardStat& from, CARDStat& to) {
  std::memcpy(to.fileName, from.fileName, sizeof to.fileName);
  to.length = from.length;
  to.time = from.time;
  std::memcpy(to.gameName, from.gameName, sizeof to.gameName);
  std::memcpy(to.company, from.company, sizeof to.company);
  to.bannerFormat = from.bannerFormat;
  to.iconAddr = from.iconAddress;
  to.iconFormat = from.iconFormats;
  to.iconSpeed = from.iconSpeeds;
  to.commentAddr = from.commentAddress;
  to.offsetBanner = from.offsetBanner;
  to.offsetBannerTlut = from.offsetBannerTlut;
  std::copy(std::begin(from.offsetIcon), std::end(from.offsetIcon), std::begin(to.offsetIcon));
  to.offsetIconTlut = from.offsetIconTlut;
  to.offsetData = from.offsetData;
}

// The reverse of the copy above. The length, time and offsets come along too, although applyStatus
// does not take them over.
void CopyDolphinStatsToKabu(CardStat& to, const CARDStat& from) {
  std::memcpy(to.fileName, from.fileName, sizeof to.fileName);
  to.length = from.length;
  to.time = from.time;
  std::memcpy(to.gameName, from.gameName, sizeof to.gameName);
  std::memcpy(to.company, from.company, sizeof to.company);
  to.bannerFormat = from.bannerFormat;
  to.iconAddress = from.iconAddr;
  to.iconFormats = from.iconFormat;
  to.iconSpeeds = from.iconSpeed;
  to.commentAddress = from.commentAddr;
  to.offsetBanner = from.offsetBanner;
  to.offsetBannerTlut = from.offsetBannerTlut;
  std::copy(std::begin(from.offsetIcon), std::end(from.offsetIcon), std::begin(to.offsetIcon));
  to.offsetIconTlut = from.offsetIconTlut;
  to.offsetData = from.offsetData;
}

// Drops the stores in the order in which program exit would, channel 1 first, and brings back the
// defaults so that CARDInit can run again. A clock set with setUnixClock stays in place.
void resetCardStateForTesting() {
  CardState& state = cardState();
  state.channels[1].reset();
  state.channels[0].reset();
  state.cardPaths[0].clear();
  state.cardPaths[1].clear();
  state.initialized = false;
  state.selectedFileType = kLoadGciFolder;
  state.fastMode = false;
}

// Takes ownership and destroys the store that was there before. `initialized` and the card path
// are left as they are, and with the raw load type the guard still looks on disk for the file that
// the new store names.
void setChannelCardForTesting(int32_t chan, std::unique_ptr<ICard> card) {
  if (validChannel(chan)) {
    cardState().channels[chan] = std::move(card);
  }
}

}  // namespace easel::card

using namespace easel::card;

extern "C" {

void CARDSetBasePath(const char* path, int32_t slot) {
  CardState& state = cardState();
  // CARDInit opens the stores at these paths, so a later change would set the stored path apart
  // from the card in use.
  if (state.initialized) {
    Log.fatal("CARDSetBasePath() called after CARDInit()!");
  }
  fs::path base = fs_path_from_string(textOrEmpty(path));
  std::error_code error;
  // A last part that is not an existing folder is taken for a file name: "saves/a.raw" becomes
  // "saves/". A folder that does not exist yet therefore needs a trailing separator to be kept.
  if (base.has_filename() && !fs::is_directory(base, error)) {
    base.remove_filename();
    Log.warn("Path supplied a filename, discarding. New Path: {}", base.string());
  }
  // A slot other than 0 or 1 sets both paths.
  if (slot == 0 || slot == 1) {
    state.cardPaths[slot] = GetCardFullPath(base, slot);
  } else {
    state.cardPaths[0] = GetCardFullPath(base, 0);
    state.cardPaths[1] = GetCardFullPath(base, 1);
  }
}

// Must come before the path functions, which build different paths for each type, and before
// CARDInit, which picks the store by it. The guard reads the value on each call as well, so it
// should not change afterwards.
void CARDSetLoadType(int32_t type) { cardState().selectedFileType = type; }

void CARDInit(const char* game, const char* maker) {
  CardState& state = cardState();
  if (state.initialized) {
    return;
  }
  // Set before anything is opened and not taken back when no card loads, so a second call does
  // nothing.
  state.initialized = true;
  Log.info("CARD API Initialized BUILT <{} {}>", __DATE__, __TIME__);

  // Both stores learn the game and maker in this loop, before the second loop opens either of
  // them.
  for (int32_t chan = 0; chan < 2; ++chan) {
    state.channels[chan] = makeStore(state.selectedFileType);
    if (state.channels[chan] != nullptr) {
      state.channels[chan]->InitCard(game, maker);
    }
  }
  const fs::path base = defaultCardBase();
  bool loaded = false;
  for (int32_t chan = 0; chan < 2; ++chan) {
    // Keeps a path set by CARDSetBasePath or CARDDetectDolphin. A failed detection left it empty,
    // so the default path is used for that slot.
    if (state.cardPaths[chan].empty()) {
      state.cardPaths[chan] = GetCardFullPath(base, chan);
    }
    if (state.channels[chan] != nullptr && loadChannel(*state.channels[chan], state.cardPaths[chan])) {
      loaded = true;
    }
  }
  // A first start: slot A's card is made, slot B stays empty.
  if (!loaded && state.channels[0] != nullptr) {
    ICard& card = *state.channels[0];
    card.open(state.cardPaths[0]);
    card.format(ECardSlot::SlotA, ECardSize::Megabits128, EEncoding::ANSI);
    // Closing commits the fresh card, and the second open then reads it back as a later start
    // would.
    card.close();
    card.open(state.cardPaths[0]);
  }
}

void CARDDetectDolphin(int32_t slot) {
  CardState& state = cardState();
  if (state.initialized) {
    Log.fatal("CARDDetectDolphin() called after CARDInit()!");
  }
  // The load type decides whether a folder or a raw image is looked for, so it must be set before
  // this call.
  const bool folderForm = state.selectedFileType == kLoadGciFolder;
  if (slot == 0 || slot == 1) {
    state.cardPaths[slot] = ResolveDolphinCardPath(slot, cardRegion(), folderForm);
    if (state.cardPaths[slot].empty()) {
      Log.error("Failed to detect Dolphin Card!");
    } else {
      Log.info("Detected Dolphin Card at: {}", state.cardPaths[slot].string());
    }
    return;
  }
  state.cardPaths[0] = ResolveDolphinCardPath(0, cardRegion(), folderForm);
  state.cardPaths[1] = ResolveDolphinCardPath(1, cardRegion(), folderForm);
  // When both slots are asked for, one card found is a success. The path of the other slot stays
  // empty.
  if (state.cardPaths[0].empty() && state.cardPaths[1].empty()) {
    Log.error("Failed to detect Dolphin Card!");
  } else {
    Log.info("Detected Dolphin Card at: {} and {}", state.cardPaths[0].string(), state.cardPaths[1].string());
  }
}

void CARDSetGameAndMaker(int32_t chan, const char* game, const char* maker) {
  // The stores do not exist before CARDInit, so an earlier call has no effect.
  if (!validChannel(chan) || cardState().channels[chan] == nullptr) {
    return;
  }
  cardState().channels[chan]->setCurrentGame(game);
  cardState().channels[chan]->setCurrentMaker(maker);
}

bool CARDGetFastMode(void) { return cardState().fastMode; }

// Returns the old setting, so that a caller can put it back later.
bool CARDSetFastMode(int32_t on) {
  const bool previous = cardState().fastMode;
  cardState().fastMode = on != 0;
  return previous;
}

// Looks at the card path rather than at the open store. A result other than NoCard counts as
// present, even one that reports a problem. A bad channel gives a negative code, so the result is
// not a plain yes or no.
int32_t CARDProbe(int32_t chan) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  ICard* card = cardState().channels[chan].get();
  if (card == nullptr) {
    return 0;
  }
  return card->probeCardFile(cardState().cardPaths[chan]).result != ECardResult::NoCard ? 1 : 0;
}

int32_t CARDProbeEx(int32_t chan, uint32_t* memSize, int32_t* sectorSize) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  ICard* card = cardState().channels[chan].get();
  // A channel without a store gives NoCard and two zeros. The outputs are written on failure too,
  // unlike in the functions that go through the guard.
  const CardProbeResult probe =
      card != nullptr ? card->probeCardFile(cardState().cardPaths[chan]) : CardProbeResult{ECardResult::NoCard, 0, 0};
  if (memSize != nullptr) {
    *memSize = probe.memorySize;
  }
  if (sectorSize != nullptr) {
    *sectorSize = static_cast<int32_t>(probe.sectorSize);
  }
  return code(probe.result);
}

// CARDInit has already opened the cards, so this checks the channel number and no more. It
// succeeds for an empty slot as well.
int32_t CARDMount(int32_t chan, void* /*workArea*/, CARDCallback /*detachCallback*/) {
  return validChannel(chan) ? 0 : code(ECardResult::FatalError);
}

int32_t CARDMountAsync(int32_t chan, void* workArea, CARDCallback detachCallback, CARDCallback /*attachCallback*/) {
  return CARDMount(chan, workArea, detachCallback);
}

// Leaves the store open, so later calls on the channel still work.
int32_t CARDUnmount(int32_t chan) { return code(validChannel(chan) ? ECardResult::NoCard : ECardResult::FatalError); }

int32_t CARDGetCurrentMode(int32_t chan) { return CARDUnmount(chan); }

// The asynchronous forms have finished by the time they return, so there is no operation left to
// cancel.
int32_t CARDCancel(CARDFileInfo* /*fileInfo*/) { return code(ECardResult::NoCard); }

int32_t CARDCheck(int32_t chan) {
  const Guarded guarded = guardChannel(chan);
  return code(guarded.card != nullptr ? guarded.card->getError() : guarded.result);
}

int32_t CARDCheckAsync(int32_t chan, CARDCallback callback) {
  const Guarded guarded = guardChannel(chan);
  // A bad channel or a missing card is reported by the return value alone; the callback does not
  // run.
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  return complete(callback, chan, code(guarded.card->getError()));
}

int32_t CARDCheckEx(int32_t chan, int32_t* /*xferBytes*/) { return CARDCheck(chan); }

int32_t CARDCheckExAsync(int32_t chan, int32_t* /*xferBytes*/, CARDCallback callback) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  // Bypasses the guard: a missing store reaches the callback as NoCard, and a raw image is not
  // looked for on disk.
  ICard* card = cardState().channels[chan].get();
  return complete(callback, chan, code(card != nullptr ? card->getError() : ECardResult::NoCard));
}

int32_t CARDFormat(int32_t chan) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  // The cast holds because the guard has let only 0 and 1 through. 128 megabits are 128 x 0x20000
  // bytes, or 2048 blocks of 8 KiB.
  guarded.card->format(static_cast<ECardSlot>(chan), ECardSize::Megabits128, EEncoding::ANSI);
  guarded.card->commit();
  return 0;
}

int32_t CARDFormatAsync(int32_t chan, CARDCallback callback) {
  // A bad channel returns without a callback, while other failures, a missing card among them,
  // reach it through the result. The asynchronous forms of create, delete, rename and set-status
  // follow the same rule.
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  return complete(callback, chan, CARDFormat(chan));
}

int32_t CARDFreeBlocks(int32_t chan, int32_t* bytesNotUsed, int32_t* filesNotUsed) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  // Stand in for outputs that the caller left null. When the guard refuses, the caller's variables
  // stay unwritten.
  int32_t bytesScratch = 0;
  int32_t filesScratch = 0;
  guarded.card->getFreeBlocks(outputOr(bytesNotUsed, bytesScratch), outputOr(filesNotUsed, filesScratch));
  return 0;
}

int32_t CARDGetEncoding(int32_t chan, uint16_t* encode) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  uint16_t scratch = 0;
  guarded.card->getEncoding(outputOr(encode, scratch));
  return 0;
}

int32_t CARDGetSerialNo(int32_t chan, uint64_t* serialNo) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  uint64_t scratch = 0;
  guarded.card->getSerial(outputOr(serialNo, scratch));
  return 0;
}

int32_t CARDGetSectorSize(int32_t chan, uint32_t* size) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  if (size != nullptr) {
    *size = kBlockSize;
  }
  return 0;
}

int32_t CARDGetResultCode(int32_t chan) { return CARDCheck(chan); }

int32_t CARDGetXferredBytes(int32_t chan) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  Log.debug("{} is stubbed.", "CARDGetXferredBytes");
  return 0;
}

int32_t CARDGetAttributes(int32_t chan, int32_t /*fileNo*/, uint8_t* /*attr*/) {
  return stubbed(chan, "CARDGetAttributes");
}

int32_t CARDGetMemSize(int32_t chan, uint16_t* /*size*/) { return stubbed(chan, "CARDGetMemSize"); }

int32_t __CARDGetStatusEx(int32_t chan, int32_t /*fileNo*/, void* /*dirent*/) {
  return stubbed(chan, "__CARDGetStatusEx");
}

int32_t __CARDSetStatusEx(int32_t chan, int32_t /*fileNo*/, const void* /*dirent*/) {
  return stubbed(chan, "__CARDSetStatusEx");
}

int32_t CARDSetAttributes(int32_t chan, int32_t /*fileNo*/, uint8_t /*attr*/) {
  return stubbed(chan, "CARDSetAttributes");
}

int32_t CARDSetAttributesAsync(int32_t chan, int32_t /*fileNo*/, uint8_t /*attr*/, CARDCallback callback) {
  const int32_t result = stubbed(chan, "CARDSetAttributesAsync");
  return validChannel(chan) ? complete(callback, chan, result) : result;
}

int32_t CARDOpen(int32_t chan, const char* fileName, CARDFileInfo* fileInfo) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  FileHandle handle{kNoFile, 0};
  const ECardResult result = guarded.card->openFile(textOrEmpty(fileName), handle);
  if (result != ECardResult::Ready) {
    Log.error("Failed to open file: {}", textOrEmpty(fileName));
    return code(result);
  }
  // Reached on success alone, so a failed open leaves the caller's record as it was. A null record
  // is accepted, and the call then just tells whether the file opens.
  fillFileInfo(fileInfo, chan, handle);
  return 0;
}

int32_t CARDFastOpen(int32_t chan, int32_t fileNo, CARDFileInfo* fileInfo) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  FileHandle handle{kNoFile, 0};
  // A negative file number turns into a very large index: -1 becomes 0xFFFFFFFF.
  const ECardResult result = guarded.card->openFile(static_cast<uint32_t>(fileNo), handle);
  if (result != ECardResult::Ready) {
    Log.error("Failed to open file at idx: {}", fileNo);
    return code(result);
  }
  fillFileInfo(fileInfo, chan, handle);
  return 0;
}

int32_t CARDClose(CARDFileInfo* fileInfo) {
  if (fileInfo == nullptr) {
    return code(ECardResult::FatalError);
  }
  const Guarded guarded = guardChannel(fileInfo->chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  // The store closes a copy of the handle, so the caller's record keeps its file number and
  // offset.
  FileHandle handle{static_cast<uint32_t>(fileInfo->fileNo), fileInfo->offset};
  const ECardResult result = guarded.card->closeFile(handle);
  if (result != ECardResult::Ready) {
    Log.error("Failed to close file at idx: {}", fileInfo->fileNo);
  }
  return code(result);
}

int32_t CARDCreate(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  FileHandle handle{kNoFile, 0};
  const ECardResult result = guarded.card->createFile(textOrEmpty(fileName), size, handle);
  if (result != ECardResult::Ready) {
    Log.error("Failed to create file: {}", textOrEmpty(fileName));
    return code(result);
  }
  // The record is filled in before the commit, and in CARDCreateAsync therefore before the
  // callback runs.
  fillFileInfo(fileInfo, chan, handle);
  guarded.card->commit();
  return 0;
}

int32_t CARDCreateAsync(int32_t chan, const char* fileName, uint32_t size, CARDFileInfo* fileInfo,
                        CARDCallback callback) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  return complete(callback, chan, CARDCreate(chan, fileName, size, fileInfo));
}

int32_t CARDDelete(int32_t chan, const char* fileName) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  const ECardResult result = guarded.card->deleteFile(textOrEmpty(fileName));
  if (result != ECardResult::Ready) {
    Log.error("Failed to delete file: {}", textOrEmpty(fileName));
    return code(result);
  }
  // Only a delete that worked is committed.
  guarded.card->commit();
  return 0;
}

int32_t CARDDeleteAsync(int32_t chan, const char* fileName, CARDCallback callback) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  return complete(callback, chan, CARDDelete(chan, fileName));
}

int32_t CARDFastDelete(int32_t chan, int32_t fileNo) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  const ECardResult result = guarded.card->deleteFile(static_cast<uint32_t>(fileNo));
  if (result != ECardResult::Ready) {
    Log.error("Failed to delete file at idx: {}", fileNo);
    return code(result);
  }
  guarded.card->commit();
  return 0;
}

int32_t CARDFastDeleteAsync(int32_t chan, int32_t fileNo, CARDCallback callback) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  return complete(callback, chan, CARDFastDelete(chan, fileNo));
}

int32_t CARDRename(int32_t chan, const char* oldName, const char* newName) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  return code(guarded.card->renameFile(textOrEmpty(oldName), textOrEmpty(newName)));
}

int32_t CARDRenameAsync(int32_t chan, const char* oldName, const char* newName, CARDCallback callback) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  return complete(callback, chan, CARDRename(chan, oldName, newName));
}

int32_t CARDRead(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset) {
  return transfer(fileInfo, buffer, length, offset, false);
}

int32_t CARDReadAsync(CARDFileInfo* fileInfo, void* buffer, int32_t length, int32_t offset, CARDCallback callback) {
  const int32_t result = CARDRead(fileInfo, buffer, length, offset);
  // The channel for the callback comes from the record, so a null record gets no callback. A
  // record with a bad channel does get one, unlike in the forms that take the channel as an
  // argument.
  return fileInfo != nullptr ? complete(callback, fileInfo->chan, result) : result;
}

int32_t CARDWrite(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset) {
  // A write only reads from the buffer.
  return transfer(fileInfo, const_cast<void*>(buffer), length, offset, true);
}

int32_t CARDWriteAsync(CARDFileInfo* fileInfo, const void* buffer, int32_t length, int32_t offset,
                       CARDCallback callback) {
  const int32_t result = CARDWrite(fileInfo, buffer, length, offset);
  return fileInfo != nullptr ? complete(callback, fileInfo->chan, result) : result;
}

int32_t CARDGetStatus(int32_t chan, int32_t fileNo, CARDStat* status) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  // The store fills a local status first, so the caller's structure is written only on success.
  CardStat hostStatus{};
  const ECardResult result = guarded.card->getStatus(static_cast<uint32_t>(fileNo), hostStatus);
  if (result != ECardResult::Ready) {
    Log.error("Failed to get status of file at idx: {}", fileNo);
    return code(result);
  }
  if (status != nullptr) {
    CopyKabuStatsToDolphin(hostStatus, *status);
  }
  return 0;
}

int32_t CARDSetStatus(int32_t chan, int32_t fileNo, const CARDStat* status) {
  const Guarded guarded = guardChannel(chan);
  if (guarded.card == nullptr) {
    return code(guarded.result);
  }
  // Tested after the guard, so a bad channel or a missing card is reported before a null status
  // is.
  if (status == nullptr) {
    return code(ECardResult::FatalError);
  }
  CardStat hostStatus{};
  CopyDolphinStatsToKabu(hostStatus, *status);
  const ECardResult result = guarded.card->setStatus(static_cast<uint32_t>(fileNo), hostStatus);
  if (result != ECardResult::Ready) {
    Log.error("Failed to set status of file at idx: {}", fileNo);
    return code(result);
  }
  guarded.card->commit();
  return 0;
}

int32_t CARDSetStatusAsync(int32_t chan, int32_t fileNo, const CARDStat* status, CARDCallback callback) {
  if (!validChannel(chan)) {
    return code(ECardResult::FatalError);
  }
  return complete(callback, chan, CARDSetStatus(chan, fileNo, status));
}

}  // extern "C"
