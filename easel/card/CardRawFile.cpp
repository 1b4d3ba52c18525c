/*
 * Reads and changes a memory-card image held in one host file: a header block, two directories,
 * two block tables, then save data. Opening reads the first five blocks as stored; the first call
 * that needs the structures runs convert, which flips them to host order and picks the current
 * copy of each pair, while header_ stays big-endian. Creating, deleting, renaming and setting
 * status work on local copies and end in updateDirAndBat, which stores them in the other slot and
 * sets dirty_. commit writes the structures back, and close commits before it lets go of the file.
 * Save data takes a shorter path: transfer follows a save's chain and moves bytes straight to or
 * from the image.
 */
#include "easel/card/CardRawFile.h"

#include "easel/card/big_endian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace easel::card {

namespace fs = std::filesystem;

// format reads the bias at byte 12, the language at 18 and twelve ID bytes from 20 or 32 by plain
// offsets, so the layout here and the offsets there must change together.
const std::array<uint8_t, 64> g_SRAM = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00,  // 12-15: counter bias
    0x00, 0x00,  //
    0x00,  // 18: language
    0x00,  //
    'F',  'E',  'R',  'R',  'O',  'W',  'I',  'C',  'K',  '-',  'S',  'A',  // 20-31: slot A flash ID
    'F',  'E',  'R',  'R',  'O',  'W',  'I',  'C',  'K',  '-',  'S',  'B',  // 32-43: slot B flash ID
};

namespace {

// Header fields (big-endian).
constexpr size_t kHeaderFormatTime = 12;
constexpr size_t kHeaderSramBias = 20;
constexpr size_t kHeaderSramLanguage = 24;
constexpr size_t kHeaderSize = 34;
constexpr size_t kHeaderEncoding = 36;
constexpr size_t kHeaderChecksum = 508;
constexpr size_t kHeaderChecksumInv = 510;
// 254 words of two bytes cover bytes 0 to 507 and stop just short of the stored pair at 508 and
// 510, so the sums never include themselves.
constexpr size_t kHeaderChecksumWords = 254;

// Offsets are whole blocks of 0x2000 bytes: the directories are blocks 1 and 2, the tables blocks
// 3 and 4, and data starts at 0xA000, which is block 5.
constexpr uint64_t kDirectoryOffset[2] = {0x2000, 0x4000};
constexpr uint64_t kTableOffset[2] = {0x6000, 0x8000};
constexpr uint64_t kDataOffset = 0xA000;
// One megabit is 0x20000 / 0x2000 = 16 blocks, the factor that turns the header's size field into
// maxBlock_.
constexpr uint64_t kBytesPerMegabit = 0x20000;

void reportNullFile() { std::fputs("Attempted to access null file\n", stderr); }

// Lets strlen and the name lookups run on a null name, which then counts as an empty one.
const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The header's checksum pair over bytes 0 to 507, as stored (big-endian).
void headerChecksums(const std::array<uint8_t, kBlockSize>& header, uint16_t& sum, uint16_t& inverse) {
  // The bytes are copied into a real uint16_t array because reading the byte array through a word
  // pointer would break aliasing and alignment rules.
  uint16_t words[kHeaderChecksumWords];
  std::memcpy(words, header.data(), sizeof words);
  calculateChecksumBE(words, kHeaderChecksumWords, &sum, &inverse);
}

// Returns every block of the entry's chain to the table, each one read for
// its successor first; a freed block reads as 0, so a loop ends too.
void freeChain(const File& entry, BlockAllocationTable& table) {
  constexpr uint16_t kLastChainedBlock = 4086;
  uint16_t block = entry.firstBlock;
  while (block != kNoBlock) {
    // The map has no slots for the system blocks, so its index is the block number less
    // kSystemBlocks. For a chain of blocks 5 and 6, slots 0 and 1 are cleared and freeBlocks grows
    // by 2. A number outside the range ends the walk before it can index outside the map.
    if (block < kSystemBlocks || block > kLastChainedBlock) {
      break;
    }
    const uint16_t next = table.map[block - kSystemBlocks];
    table.map[block - kSystemBlocks] = 0;
    table.freeBlocks = static_cast<uint16_t>(table.freeBlocks + 1);
    block = next;
  }
}

// Flips a copy so that the caller's structure stays in host order and can go on being used after
// the write.
template <typename T>
T bigEndianCopy(const T& structure) {
  T copy = structure;
  copy.swapEndian();
  return copy;
}

}  // namespace

CardRawFile::CardRawFile() = default;

CardRawFile::~CardRawFile() { close(); }

// A code of the wrong length leaves the earlier one in place. The copies take one byte more than
// the code, its terminator, which getCurrentGame and getCurrentMaker rely on.
void CardRawFile::InitCard(const char* game, const char* maker) {
  header_.fill(0xFF);
  if (hasExactLength(game, 4)) {
    std::memcpy(game_, game, 5);
  }
  if (hasExactLength(maker, 2)) {
    std::memcpy(maker_, maker, 3);
  }
}

// Null clears the code, after which getCurrentGame returns null; a code that is not four
// characters long is ignored. The code set here decides which saves are found by name and by
// firstFile and nextFile.
void CardRawFile::setCurrentGame(const char* game) {
  if (game == nullptr) {
    std::memset(game_, 0, sizeof game_);
  } else if (hasExactLength(game, 4)) {
    std::memcpy(game_, game, 5);
  }
}

const char* CardRawFile::getCurrentGame() const { return hasExactLength(game_, 4) ? game_ : nullptr; }

void CardRawFile::setCurrentMaker(const char* maker) {
  if (maker == nullptr) {
    std::memset(maker_, 0, sizeof maker_);
  } else if (hasExactLength(maker, 2)) {
    std::memcpy(maker_, maker, 3);
  }
}

const char* CardRawFile::getCurrentMaker() const { return hasExactLength(maker_, 2) ? maker_ : nullptr; }

bool CardRawFile::open(const fs::path& path) {
  converted_ = false;
  // Changes still pending belong to the structures about to be replaced.
  dirty_ = false;
  // Kept even when the open below fails, since format takes its target from path_ and can then
  // create the image there.
  path_ = path;
  fileIO_ = FileIO(path, false);
  if (!fileIO_) {
    return false;
  }
  // The structures land in memory still big-endian, which is why converted_ was cleared above. The
  // first failed read skips the rest and makes the result false.
  return fileIO_.fileRead(header_.data(), kBlockSize, 0) &&
         fileIO_.fileRead(&directories_[0], kBlockSize, kDirectoryOffset[0]) &&
         fileIO_.fileRead(&directories_[1], kBlockSize, kDirectoryOffset[1]) &&
         fileIO_.fileRead(&tables_[0], kBlockSize, kTableOffset[0]) &&
         fileIO_.fileRead(&tables_[1], kBlockSize, kTableOffset[1]);
}

void CardRawFile::close() {
  converted_ = false;
  if (fileIO_) {
    // Must come before fileIO_ is replaced, because commit does nothing without an open file.
    commit();
    fileIO_ = FileIO();
  }
}

// Writes the header and both copies of each structure, not just the current ones. dirty_ is set
// only by updateDirAndBat, whose callers have all converted first, so the structures are in host
// order here and need the flip.
void CardRawFile::commit() {
  if (!dirty_ || !fileIO_) {
    return;
  }
  bool written = fileIO_.fileWrite(header_.data(), kBlockSize, 0);
  for (int copy = 0; copy < 2; ++copy) {
    directories_[copy].updateChecksum();
    const Directory directory = bigEndianCopy(directories_[copy]);
    // The write stands left of "&& written" so that it still runs after an earlier one has failed;
    // the other way round, one failure would skip all later blocks.
    written = fileIO_.fileWrite(&directory, kBlockSize, kDirectoryOffset[copy]) && written;
    tables_[copy].updateChecksum();
    const BlockAllocationTable table = bigEndianCopy(tables_[copy]);
    written = fileIO_.fileWrite(&table, kBlockSize, kTableOffset[copy]) && written;
  }
  // What did not reach the image stays pending for the next commit.
  dirty_ = !written;
}

// Brings the structures from card order to host order once per open. The converted_ guard matters
// because a second flip would undo the first. Callers run this before they touch directories_,
// tables_ or maxBlock_.
ECardResult CardRawFile::convert() {
  if (converted_) {
    return ECardResult::Ready;
  }
  if (!fileIO_) {
    return ECardResult::NoCard;
  }
  for (int copy = 0; copy < 2; ++copy) {
    directories_[copy].swapEndian();
    tables_[copy].swapEndian();
  }
  // The header gives the size in megabits: 16 becomes 256 blocks, system blocks included.
  maxBlock_ = static_cast<uint16_t>(loadBE16(&header_[kHeaderSize]) * 16);
  // A damaged copy is overwritten by its intact twin, counter included, so the choice below cannot
  // land on bad data while one good copy exists. With both damaged they stay as read, and getError
  // reports Broken.
  if (!directories_[0].valid() && directories_[1].valid()) {
    directories_[0] = directories_[1];
  } else if (!directories_[1].valid() && directories_[0].valid()) {
    directories_[1] = directories_[0];
  }
  if (!tables_[0].valid() && tables_[1].valid()) {
    tables_[0] = tables_[1];
  } else if (!tables_[1].valid() && tables_[0].valid()) {
    tables_[1] = tables_[0];
  }
  // The higher counter marks the newer copy, and a tie goes to copy 1. Directory and table are
  // chosen separately, so their current indexes may differ.
  currentDirectory_ = directories_[1].updateCounter >= directories_[0].updateCounter ? 1 : 0;
  currentTable_ = tables_[1].updateCounter >= tables_[0].updateCounter ? 1 : 0;
  converted_ = true;
  return ECardResult::Ready;
}

// Stores a changed directory and table as the new current pair. With copy 1 current at counter 7,
// the change goes to copy 0 with counter 8, and copy 1 keeps the state before it. The arguments
// must be local copies: passing the current elements themselves would raise the old counters too
// and lose the older state.
void CardRawFile::updateDirAndBat(Directory& directory, BlockAllocationTable& table) {
  currentDirectory_ ^= 1;
  directory.updateCounter = static_cast<uint16_t>(directory.updateCounter + 1);
  directory.updateChecksum();
  directories_[currentDirectory_] = directory;
  currentTable_ ^= 1;
  table.updateCounter = static_cast<uint16_t>(table.updateCounter + 1);
  table.updateChecksum();
  tables_[currentTable_] = table;
  dirty_ = true;
}

// Needs converted structures. The pointer leads into the current directory, so it shows outdated
// data once updateDirAndBat has switched copies.
File* CardRawFile::entryForHandle(const FileHandle& handle) {
  File* entry = directories_[currentDirectory_].getFile(handle.idx);
  return entry != nullptr && !entry->isFree() ? entry : nullptr;
}

ECardResult CardRawFile::openFile(const char* fileName, FileHandle& handleOut) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  // Reset before the lookup, so a save that is not found leaves a default handle and not the
  // caller's earlier one. When convert fails, the handle is left as it was.
  handleOut = FileHandle{};
  Directory& directory = directories_[currentDirectory_];
  const File* entry = directory.getFile(game_, maker_, fileName);
  if (entry == nullptr || entry->isFree()) {
    return ECardResult::NoFile;
  }
  // The index is worked out from the entry's address, so the entry must come from this same
  // directory object.
  handleOut.idx = directory.indexForFile(entry);
  return ECardResult::Ready;
}

ECardResult CardRawFile::openFile(uint32_t fileIdx, FileHandle& handleOut) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  handleOut = FileHandle{};
  const File* entry = directories_[currentDirectory_].getFile(fileIdx);
  if (entry == nullptr || entry->isFree()) {
    return ECardResult::NoFile;
  }
  handleOut.idx = fileIdx;
  return ECardResult::Ready;
}

// Checks everything that can be refused first, then builds the entry and its chain in local
// copies. A failure at any point leaves the card's own structures unchanged, since only
// updateDirAndBat at the end takes the copies over.
ECardResult CardRawFile::createFile(const char* fileName, uint64_t size, FileHandle& handleOut) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  handleOut = FileHandle{};
  fileName = textOrEmpty(fileName);
  if (size == 0) {
    return ECardResult::FatalError;
  }
  if (std::strlen(fileName) > kFileNameLength) {
    return ECardResult::NameTooLong;
  }
  if (directories_[currentDirectory_].getFile(game_, maker_, fileName) != nullptr) {
    return ECardResult::Exist;
  }
  // Rounds up to whole blocks of 8192 bytes: 8192 gives 1, and 8193 gives 1 + 1 = 2.
  const uint64_t blocks = (size >> 13) + ((size & (kBlockSize - 1)) != 0 ? 1 : 0);
  if (tables_[currentTable_].freeBlocks < blocks) {
    return ECardResult::InsufficientSpace;
  }
  if (!directories_[currentDirectory_].hasFreeFile()) {
    return ECardResult::NoEntry;
  }
  // Copied only after the checks; entry then points into this copy, and so does the index lookup
  // below.
  Directory directory = directories_[currentDirectory_];
  BlockAllocationTable table = tables_[currentTable_];
  File* entry = directory.getFirstFreeFile(game_, maker_, fileName);
  const uint16_t first =
      table.allocateBlocks(static_cast<uint16_t>(blocks), static_cast<uint16_t>(maxBlock_ - kSystemBlocks));
  if (entry == nullptr || first == kNoBlock) {
    return ECardResult::FatalError;
  }
  // All 32 characters: a new entry keeps only 31, and a save whose stored
  // name differs from the one it was made with could never be opened again.
  setFileName(entry->fileName, fileName);
  entry->modifiedTime = static_cast<uint32_t>(getGCTime());
  entry->firstBlock = first;
  entry->blockCount = static_cast<uint16_t>(blocks);
  // Taken from the local copy that entry points into. The slot number stays right after
  // updateDirAndBat, which copies the directory whole.
  handleOut.idx = directory.indexForFile(entry);
  updateDirAndBat(directory, table);
  return ECardResult::Ready;
}

// Only rewinds the handle; the index stays, and pending directory changes wait for commit or
// close.
ECardResult CardRawFile::closeFile(FileHandle& handle) {
  handle.offset = 0;
  return ECardResult::Ready;
}

void CardRawFile::deleteFile(const FileHandle& handle) {
  if (handle.idx == kNoFile) {
    reportNullFile();
    return;
  }
  // Host order first: flipping structures still as read would write them
  // back scrambled.
  if (convert() != ECardResult::Ready || handle.idx >= kDirectoryEntries) {
    return;
  }
  Directory directory = directories_[currentDirectory_];
  BlockAllocationTable table = tables_[currentTable_];
  // The chain has to go first: its start is known only from the entry, which the next line wipes.
  freeChain(directory.entries[handle.idx], table);
  directory.entries[handle.idx] = File();
  updateDirAndBat(directory, table);
}

ECardResult CardRawFile::deleteFile(const char* fileName) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  // Working on a copy leaves the other directory slot with the state before the deletion.
  Directory directory = directories_[currentDirectory_];
  File* entry = directory.getFile(game_, maker_, fileName);
  if (entry == nullptr) {
    return ECardResult::NoFile;
  }
  BlockAllocationTable table = tables_[currentTable_];
  freeChain(*entry, table);
  *entry = File();
  updateDirAndBat(directory, table);
  return ECardResult::Ready;
}

ECardResult CardRawFile::deleteFile(uint32_t fileIdx) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  if (fileIdx >= kDirectoryEntries) {
    return ECardResult::NoFile;
  }
  Directory directory = directories_[currentDirectory_];
  BlockAllocationTable table = tables_[currentTable_];
  freeChain(directory.entries[fileIdx], table);
  directory.entries[fileIdx] = File();
  updateDirAndBat(directory, table);
  return ECardResult::Ready;
}

// Takes over the new name even when another save of this game and maker holds it: that save is
// deleted, and both changes go out in one update.
ECardResult CardRawFile::renameFile(const char* oldName, const char* newName) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  newName = textOrEmpty(newName);
  if (std::strlen(newName) > kFileNameLength) {
    return ECardResult::NameTooLong;
  }
  Directory directory = directories_[currentDirectory_];
  File* entry = directory.getFile(game_, maker_, oldName);
  if (entry == nullptr) {
    return ECardResult::NoFile;
  }
  BlockAllocationTable table = tables_[currentTable_];
  // Looked up before the entry is renamed; afterwards the search could find the renamed entry
  // itself and miss the save to be replaced.
  File* replaced = directory.getFile(game_, maker_, newName);
  // Renaming a save to its own name must not free the save itself.
  if (replaced != nullptr && replaced != entry) {
    freeChain(*replaced, table);
    *replaced = File();
  }
  setFileName(entry->fileName, newName);
  updateDirAndBat(directory, table);
  return ECardResult::Ready;
}

// For a card of 256 blocks, numbers 5 to 255 pass.
bool CardRawFile::isDataBlock(uint16_t block) const {
  // A chain of a damaged card may point into the system area or past the
  // card; such a block ends the chain instead of being read or overwritten.
  return block >= kSystemBlocks && block < maxBlock_;
}

// Moves data between memory and the save's chain, for reads and writes alike. The handle's offset
// advances only when the whole length has moved, yet after a failure the earlier pieces have
// already been transferred. Data goes to the image at once and does not wait for commit.
ECardResult CardRawFile::transfer(FileHandle& handle, unsigned char* bytes, uint64_t length, bool write) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  if (handle.idx == kNoFile) {
    reportNullFile();
    return ECardResult::NoFile;
  }
  if (handle.idx >= kDirectoryEntries) {
    return ECardResult::NoFile;
  }
  const File& entry = directories_[currentDirectory_].entries[handle.idx];
  const BlockAllocationTable& table = tables_[currentTable_];
  uint16_t block = entry.firstBlock;
  // The chain can only be walked from its start, one step per full block before the offset. Offset
  // 20000 takes 20000 >> 13 = 2 steps, and the position within that block is 20000 - 16384 = 3616.
  if (handle.offset >= static_cast<int32_t>(kBlockSize)) {
    for (int32_t step = 0; step < (handle.offset >> 13); ++step) {
      block = table.getNextBlock(block);
    }
  }
  if (length == 0) {
    return ECardResult::Ready;
  }
  uint64_t position = static_cast<uint32_t>(handle.offset) & (kBlockSize - 1);
  uint64_t done = 0;
  while (isDataBlock(block)) {
    const uint64_t rest = length - done;
    // The comparison includes equality so that a piece filling its block exactly ends here;
    // otherwise the loop would ask for a further block, and a transfer up to the end of a save
    // would fail. From position 3616, a length of 6000 splits into 4576 bytes here and 1424 in the
    // next block.
    const bool last = rest <= kBlockSize - position;
    const uint64_t piece = last ? rest : kBlockSize - position;
    const uint64_t at = static_cast<uint64_t>(block) * kBlockSize + position;
    const bool moved = write ? fileIO_.fileWrite(bytes + done, piece, at) : fileIO_.fileRead(bytes + done, piece, at);
    if (!moved) {
      return ECardResult::FatalError;
    }
    if (last) {
      // Added as unsigned numbers because signed overflow would be undefined.
      handle.offset = static_cast<int32_t>(static_cast<uint32_t>(handle.offset) + static_cast<uint32_t>(length));
      return ECardResult::Ready;
    }
    done += piece;
    block = table.getNextBlock(block);
    position = 0;
  }
  // Reached when the chain ends, or leaves the data area, before the full length has moved.
  return ECardResult::NoFile;
}

ECardResult CardRawFile::fileWrite(FileHandle& handle, const void* source, uint64_t length) {
  // The transfer only reads from `bytes` when writing.
  return transfer(handle, const_cast<unsigned char*>(static_cast<const unsigned char*>(source)), length, true);
}

ECardResult CardRawFile::fileRead(FileHandle& handle, void* destination, uint64_t length) {
  return transfer(handle, static_cast<unsigned char*>(destination), length, false);
}

void CardRawFile::seek(FileHandle& handle, int32_t offset, SeekOrigin origin) {
  if (handle.idx == kNoFile) {
    reportNullFile();
    return;
  }
  if (convert() != ECardResult::Ready) {
    return;
  }
  const File* entry = entryForHandle(handle);
  if (entry == nullptr) {
    return;
  }
  switch (origin) {
    case SeekOrigin::Begin:
      handle.offset = offset;
      break;
    case SeekOrigin::Current:
      // Negative offsets move back: the unsigned sum wraps to the right result, so 500 and -100
      // give 400.
      handle.offset = static_cast<int32_t>(static_cast<uint32_t>(handle.offset) + static_cast<uint32_t>(offset));
      break;
    case SeekOrigin::End:
      // The end is that of the last allocated block, not of the bytes the game wrote, and the
      // offset counts back from it: with 2 blocks, an offset of 100 gives 16384 - 100 = 16284.
      handle.offset = static_cast<int32_t>(static_cast<uint32_t>(entry->blockCount) * kBlockSize -
                                           static_cast<uint32_t>(offset));
      break;
  }
}

ECardResult CardRawFile::getStatus(const FileHandle& handle, CardStat& statusOut) {
  if (handle.idx == kNoFile) {
    reportNullFile();
    return ECardResult::NoFile;
  }
  return getStatus(handle.idx, statusOut);
}

ECardResult CardRawFile::getStatus(uint32_t fileIdx, CardStat& statusOut) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  const File* entry = directories_[currentDirectory_].getFile(fileIdx);
  if (entry == nullptr || entry->isFree()) {
    return ECardResult::NoFile;
  }
  statusFromEntry(*entry, statusOut);
  return ECardResult::Ready;
}

ECardResult CardRawFile::setStatus(const FileHandle& handle, const CardStat& status) {
  if (handle.idx == kNoFile) {
    reportNullFile();
    return ECardResult::NoFile;
  }
  return setStatus(handle.idx, status);
}

ECardResult CardRawFile::setStatus(uint32_t fileIdx, const CardStat& status) {
  if (const ECardResult result = convert(); result != ECardResult::Ready) {
    return result;
  }
  Directory directory = directories_[currentDirectory_];
  File* entry = directory.getFile(fileIdx);
  if (entry == nullptr || entry->isFree()) {
    return ECardResult::NoFile;
  }
  applyStatus(status, *entry);
  // The table has not changed, but updateDirAndBat switches both structures together, so the
  // current table goes along as a copy.
  BlockAllocationTable table = tables_[currentTable_];
  updateDirAndBat(directory, table);
  return ECardResult::Ready;
}

// Folds the header's first 32 bytes into one number by XOR of four big-endian words. No convert is
// needed, because header_ is never flipped.
void CardRawFile::getSerial(uint64_t& serial) {
  serial = 0;
  for (size_t word = 0; word < 4; ++word) {
    serial ^= loadBE64(&header_[word * 8]);
  }
}

// Returns the pair as stored in the header; getError is the one that recomputes and compares it.
void CardRawFile::getChecksum(uint16_t& checksum, uint16_t& checksumInv) {
  checksum = loadBE16(&header_[kHeaderChecksum]);
  checksumInv = loadBE16(&header_[kHeaderChecksumInv]);
}

void CardRawFile::getFreeBlocks(int32_t& bytesFree, int32_t& filesFree) {
  convert();
  // A table with 251 free blocks reports 251 * 8192 = 2056192 bytes.
  bytesFree = static_cast<int32_t>(tables_[currentTable_].freeBlocks * kBlockSize);
  filesFree = directories_[currentDirectory_].numFreeFiles();
}

void CardRawFile::getEncoding(uint16_t& encoding) { encoding = loadBE16(&header_[kHeaderEncoding]); }

// Builds an empty card in memory and writes it to path_, so open must have set the path before,
// even if it found no file there. maxBlock_ has to be set before the tables are built from it, and
// the header checksums come after the last field.
void CardRawFile::format(ECardSlot slot, ECardSize size, EEncoding encoding) {
  const uint16_t megabits = static_cast<uint16_t>(size);
  header_.fill(0xFF);
  const uint64_t formatTime = getGCTime();
  storeBE64(&header_[kHeaderFormatTime], formatTime);

  // The serial: the slot's flash ID with a pseudo-random byte added to each
  // byte, from a generator seeded with the format time.
  const uint8_t* flashId = &g_SRAM[slot == ECardSlot::SlotA ? 20 : 32];
  uint64_t state = formatTime;
  for (size_t i = 0; i < 12; ++i) {
    const uint64_t x = (state * 1103515245ull + 12345ull) >> 16;
    header_[i] = static_cast<uint8_t>(flashId[i] + static_cast<uint8_t>(x));
    // Keeps 15 bits of state from here on; only the first round uses the full 64-bit time.
    state = ((static_cast<uint32_t>(x) * 1103515245u + 12345u) >> 16) & 0x7FFFu;
  }

  maxBlock_ = static_cast<uint16_t>(megabits * 16);
  uint32_t counterBias = 0;
  std::memcpy(&counterBias, &g_SRAM[12], sizeof counterBias);
  storeBE32(&header_[kHeaderSramBias], counterBias);
  // The shift puts the language in byte 24, the first of the four, and leaves bytes 25 to 27 zero.
  storeBE32(&header_[kHeaderSramLanguage], static_cast<uint32_t>(g_SRAM[18]) << 24);
  std::fill(&header_[28], &header_[34], uint8_t{0});
  storeBE16(&header_[kHeaderSize], megabits);
  storeBE16(&header_[kHeaderEncoding], static_cast<uint16_t>(encoding));
  uint16_t checksum = 0;
  uint16_t checksumInv = 0;
  // Sums the finished header. The results already have the card's byte order, so they are copied
  // in as they are and not through storeBE16.
  headerChecksums(header_, checksum, checksumInv);
  std::memcpy(&header_[kHeaderChecksum], &checksum, sizeof checksum);
  std::memcpy(&header_[kHeaderChecksumInv], &checksumInv, sizeof checksumInv);

  directories_[0] = directories_[1] = Directory();
  tables_[0] = tables_[1] = BlockAllocationTable(maxBlock_);
  // Both copies are equal after a format, and convert would settle that tie on copy 1 as well.
  currentDirectory_ = 1;
  currentTable_ = 1;

  fileIO_ = FileIO(path_, true);
  // The structures are already in host order: a later conversion would
  // scramble them.
  converted_ = static_cast<bool>(fileIO_);
  if (!fileIO_) {
    return;
  }
  fileIO_.fileWrite(header_.data(), kBlockSize, 0);
  for (int copy = 0; copy < 2; ++copy) {
    const Directory directory = bigEndianCopy(directories_[copy]);
    fileIO_.fileWrite(&directory, kBlockSize, kDirectoryOffset[copy]);
    const BlockAllocationTable table = bigEndianCopy(tables_[copy]);
    fileIO_.fileWrite(&table, kBlockSize, kTableOffset[copy]);
  }
  const uint64_t imageSize = megabits * kBytesPerMegabit;
  const std::vector<uint8_t> erased(256 * 1024, 0xFF);
  // Fills the data area with 0xFF in pieces of 256 KiB. For 16 megabits the image is 2097152
  // bytes, of which 2056192 lie past 0xA000: seven full pieces and a last one of 221184, cut by
  // the minimum so the file does not grow beyond its size.
  for (uint64_t at = kDataOffset; at < imageSize; at += erased.size()) {
    fileIO_.fileWrite(erased.data(), std::min<uint64_t>(erased.size(), imageSize - at), at);
  }
  dirty_ = false;
}

fs::path CardRawFile::cardFilename() { return path_; }

ECardResult CardRawFile::getError() {
  if (!fileIO_) {
    return ECardResult::NoCard;
  }
  // The structures must be in host order before valid() looks at them. One intact copy of each
  // pair is enough, while the header has no twin and must match its own checksums.
  convert();
  uint16_t checksum = 0;
  uint16_t checksumInv = 0;
  headerChecksums(header_, checksum, checksumInv);
  const bool headerValid = std::memcmp(&checksum, &header_[kHeaderChecksum], 2) == 0 &&
                           std::memcmp(&checksumInv, &header_[kHeaderChecksumInv], 2) == 0;
  const bool directoryValid = directories_[0].valid() || directories_[1].valid();
  const bool tableValid = tables_[0].valid() || tables_[1].valid();
  return headerValid && directoryValid && tableValid ? ECardResult::Ready : ECardResult::Broken;
}

// Looks only at the path given and judges by length alone, without reading the file or touching
// the card that is open. A file of 2097152 bytes reports 16 megabits, and a remainder below one
// megabit is dropped.
CardProbeResult CardRawFile::probeCardFile(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    return {ECardResult::NoCard, 0, 0};
  }
  const uintmax_t size = fs::file_size(path, error);
  // A failed file_size returns the largest possible number, so the error is checked before the
  // division.
  const uint64_t megabits = error ? 0 : static_cast<uint64_t>(size) / kBytesPerMegabit;
  return {ECardResult::Ready, static_cast<uint32_t>(megabits & 0x0FFFFFFF), kBlockSize};
}

uint32_t CardRawFile::firstFile() {
  if (convert() != ECardResult::Ready) {
    return kNoFile;
  }
  Directory& directory = directories_[currentDirectory_];
  return directory.indexForFile(directory.getFirstNonFreeFile(0, game_, maker_));
}

// The search starts one past the handle's entry, so that save is not returned again. The handle
// itself stays as it is; to go on, the caller puts the returned index into it.
uint32_t CardRawFile::nextFile(const FileHandle& handle) {
  if (handle.idx == kNoFile) {
    reportNullFile();
    return kNoFile;
  }
  if (convert() != ECardResult::Ready) {
    return kNoFile;
  }
  Directory& directory = directories_[currentDirectory_];
  return directory.indexForFile(directory.getFirstNonFreeFile(handle.idx + 1, game_, maker_));
}

std::optional<std::string> CardRawFile::getFilename(const FileHandle& handle) {
  if (convert() != ECardResult::Ready) {
    return std::nullopt;
  }
  const File* entry = entryForHandle(handle);
  if (entry == nullptr) {
    return std::nullopt;
  }
  // A name that uses all 32 characters has no terminator, so the search is bounded by the field's
  // length.
  const char* end = std::find(entry->fileName, entry->fileName + kFileNameLength, '\0');
  return std::string(entry->fileName, end);
}

namespace {

// Changes one bit and keeps the others: with bit 0x10, 0x04 becomes 0x14 when set and 0x04 again
// when cleared. A null entry is ignored, which lets callers pass entryForHandle's result
// unchecked.
void setPermission(File* entry, uint8_t bit, bool set) {
  if (entry != nullptr) {
    entry->permissions = static_cast<uint8_t>(set ? entry->permissions | bit : entry->permissions & ~bit);
  }
}

bool hasPermission(const File* entry, uint8_t bit) { return entry != nullptr && (entry->permissions & bit) != 0; }

}  // namespace

void CardRawFile::setPublic(const FileHandle& handle, bool isPublic) {
  convert();
  setPermission(entryForHandle(handle), kPermissionPublic, isPublic);
}

bool CardRawFile::isPublic(const FileHandle& handle) {
  convert();
  return hasPermission(entryForHandle(handle), kPermissionPublic);
}

void CardRawFile::setCanCopy(const FileHandle& handle, bool canCopy) {
  convert();
  // The stored bit forbids copying, so the flag is inverted: allowing copies clears it.
  setPermission(entryForHandle(handle), kPermissionNoCopy, !canCopy);
}

bool CardRawFile::canCopy(const FileHandle& handle) {
  convert();
  const File* entry = entryForHandle(handle);
  // The null check is needed here because hasPermission returns false for a missing entry, and the
  // negation would turn that into permission to copy.
  return entry != nullptr && !hasPermission(entry, kPermissionNoCopy);
}

void CardRawFile::setCanMove(const FileHandle& handle, bool canMove) {
  convert();
  // Inverted like the copy flag, since this bit forbids moving.
  setPermission(entryForHandle(handle), kPermissionNoMove, !canMove);
}

bool CardRawFile::canMove(const FileHandle& handle) {
  convert();
  const File* entry = entryForHandle(handle);
  return entry != nullptr && !hasPermission(entry, kPermissionNoMove);
}

}  // namespace easel::card
