/*
 * Keeps a memory card as a host folder in which each save is one file: a directory entry followed
 * by the save's data. Opening the folder reads the entries into a list of records, and a save's
 * index, also the one inside a handle, is its position in that list. Lookups by name or index see
 * just the records that match the current game and maker, so those are set before saves are opened
 * or created. Data calls go straight to the host file and need an open record, while renames and
 * status changes stay in memory until a commit writes the entries of the open records.
 */
#include "easel/card/CardGciFolder.h"

#include "easel/card/host_file.h"
#include "easel/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace easel::card {

namespace fs = std::filesystem;

namespace {

const easel::Module Log{"easel::card"};

// This is both the length of the entry on disk and the offset at which a save's data begins, so
// the size of File is part of the file format.
constexpr uint64_t kEntrySize = sizeof(File);

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Fills a new save's data with zeros after its entry, without holding the
// whole save in memory.
bool writeZeros(std::FILE* file, uint64_t length) {
  // The buffer is static so that 64 KiB does not go on the stack. A length of 70000 is written as
  // 65536 and then 4464 bytes; a length of 0 writes nothing and succeeds.
  static const std::array<unsigned char, 64 * 1024> zeros{};
  while (length > 0) {
    const uint64_t piece = std::min<uint64_t>(length, zeros.size());
    if (!writeHostFile(file, zeros.data(), piece)) {
      return false;
    }
    length -= piece;
  }
  return true;
}

}  // namespace

// A slash in a name would be taken as a path separator, so "01", "GABC" and "a/b" give
// "01-GABC-a_b.gci". Two card names can therefore share one host name ("a/b" and "a_b"); the
// exclusive create in createFile then refuses the second.
std::string CardGciFolder::hostFileName(const char* maker, const char* game, const char* name) {
  std::string hostName = fmt::format("{}-{}-{}.gci", textOrEmpty(maker), textOrEmpty(game), textOrEmpty(name));
  std::replace(hostName.begin(), hostName.end(), '/', '_');
  return hostName;
}

void CardGciFolder::InitCard(const char* game, const char* maker) {
  setCurrentGame(game);
  setCurrentMaker(maker);
}

// Takes four characters plus the terminator. A code of any other length leaves the previous one in
// place.
void CardGciFolder::setCurrentGame(const char* game) {
  if (hasExactLength(game, 4)) {
    std::memcpy(game_, game, 5);
  }
}

const char* CardGciFolder::getCurrentGame() const { return hasExactLength(game_, 4) ? game_ : nullptr; }

void CardGciFolder::setCurrentMaker(const char* maker) {
  if (hasExactLength(maker, 2)) {
    std::memcpy(maker_, maker, 3);
  }
}

const char* CardGciFolder::getCurrentMaker() const { return hasExactLength(maker_, 2) ? maker_ : nullptr; }

bool CardGciFolder::isOpenRecord(uint32_t fileIdx) const { return fileIdx < files_.size() && files_[fileIdx].open; }

// An empty hostName marks the slot of a deleted save, which stays in the list but must no longer
// be found.
bool CardGciFolder::isOwnRecord(uint32_t fileIdx) const {
  return fileIdx < files_.size() && !files_[fileIdx].hostName.empty() &&
         belongsTo(files_[fileIdx].entry, game_, maker_);
}

uint32_t CardGciFolder::findOwn(const char* fileName) const {
  for (uint32_t i = 0; i < files_.size(); ++i) {
    if (isOwnRecord(i) && fileNameEquals(files_[i].entry.fileName, fileName)) {
      return i;
    }
  }
  return kNoFile;
}

fs::path CardGciFolder::hostPath(const GciFile& record) const { return folder_ / record.hostName; }

// The caller has already checked the index. The open flag belongs to the record and not to the
// handle: two handles to one save share it, and closing either one makes both unusable.
ECardResult CardGciFolder::markOpen(uint32_t fileIdx, FileHandle& handleOut) {
  GciFile& record = files_[fileIdx];
  if (record.size == 0) {
    std::error_code error;
    const uintmax_t size = fs::file_size(hostPath(record), error);
    if (error) {
      // A save whose file went away is an input/output error for the game,
      // not a reason to stop the process.
      Log.warn("Failed to inspect GCI file '{}': {}", hostPath(record).string(), error.message());
      return ECardResult::IOError;
    }
    record.size = size;
  }
  record.open = true;
  handleOut = FileHandle{fileIdx, 0};
  return ECardResult::Ready;
}

ECardResult CardGciFolder::openFile(const char* fileName, FileHandle& handleOut) {
  const uint32_t fileIdx = findOwn(fileName);
  return fileIdx != kNoFile ? markOpen(fileIdx, handleOut) : ECardResult::NoCard;
}

ECardResult CardGciFolder::openFile(uint32_t fileIdx, FileHandle& handleOut) {
  return isOwnRecord(fileIdx) ? markOpen(fileIdx, handleOut) : ECardResult::NoCard;
}

ECardResult CardGciFolder::createFile(const char* fileName, uint64_t size, FileHandle& handleOut) {
  // A slot whose folder was never opened has no card: its save would land
  // in the working folder, where nothing would find it again.
  if (folder_.empty()) {
    return ECardResult::NoCard;
  }
  // A second save under a live name would shadow the first one, and creating
  // its file would empty the first save's data.
  if (findOwn(textOrEmpty(fileName)) != kNoFile) {
    return ECardResult::Exist;
  }
  const std::string hostName = hostFileName(maker_, game_, fileName);

  File entry("");
  std::memcpy(entry.gameCode, game_, sizeof entry.gameCode);
  std::memcpy(entry.makerCode, maker_, sizeof entry.makerCode);
  setFileName(entry.fileName, fileName);
  entry.modifiedTime = static_cast<uint32_t>(getGCTime());
  // Rounds up to whole blocks, which holds as long as the shift by 13 matches kBlockSize: with
  // 8192-byte blocks, a size of 8193 gives 16384 >> 13 = 2, and 8192 gives 1. The entry itself is
  // not counted.
  entry.blockCount = static_cast<uint16_t>((static_cast<uint32_t>(size) + (kBlockSize - 1)) >> 13);
  // The store goes on without block numbers when the virtual table is full.
  entry.firstBlock = blockTable_.allocateBlocks(entry.blockCount, kAllocationLimit);
  // Both failure paths below give the blocks back; when the table was full there is no first block
  // and nothing to clear.
  auto releaseBlocks = [&] {
    if (entry.firstBlock != kNoBlock) {
      blockTable_.clear(entry.firstBlock, entry.blockCount);
    }
  };

  const fs::path path = folder_ / hostName;
  // Exclusive create: a file already there (a renamed save, or one this store
  // did not list) is never truncated.
  HostFile file = openHostFile(path, "wbx");
  if (file == nullptr) {
    // Saved first, because releasing the blocks and building the log text may change errno.
    const int error = errno;
    releaseBlocks();
    Log.warn("Failed to create GCI file '{}': {}", path.string(), errnoText(error));
    return ECardResult::IOError;
  }
  // The swap is done on a copy, since the record kept in memory stays in host byte order.
  File onDisk = entry;
  onDisk.swapEndian();
  bool written = writeHostFile(file.get(), &onDisk, kEntrySize) && writeZeros(file.get(), size);
  // Closing comes first in the expression so that it runs even after a failed write, and its
  // result counts because buffered bytes may reach the disk only then.
  written = closeHostFile(file) && written;
  if (!written) {
    const int error = errno;
    std::error_code ignored;
    // A partial file left behind would make the next exclusive create of this save fail, and could
    // be listed as a save later.
    fs::remove(path, ignored);
    releaseBlocks();
    Log.warn("Failed to write GCI file '{}': {}", path.string(), errnoText(error));
    return ECardResult::IOError;
  }

  // The recorded size includes the entry, as it does for listed files. The record starts out open,
  // so the handle can be used at once.
  files_.push_back(GciFile{entry, size + kEntrySize, hostName, true});
  handleOut = FileHandle{static_cast<uint32_t>(files_.size() - 1), 0};
  return ECardResult::Ready;
}

ECardResult CardGciFolder::closeFile(FileHandle& handle) {
  if (!isOpenRecord(handle.idx)) {
    return ECardResult::NoFile;
  }
  files_[handle.idx].open = false;
  return ECardResult::Ready;
}

void CardGciFolder::deleteFile(const FileHandle& handle) {
  if (!isOpenRecord(handle.idx)) {
    return;
  }
  const fs::path path = hostPath(files_[handle.idx]);
  HostFile file = openHostFile(path, "wb");
  file.reset();
  std::error_code ignored;
  fs::remove(path, ignored);
}

ECardResult CardGciFolder::deleteFile(const char* fileName) {
  const uint32_t fileIdx = findOwn(fileName);
  return fileIdx != kNoFile ? deleteFile(fileIdx) : ECardResult::NoFile;
}

ECardResult CardGciFolder::deleteFile(uint32_t fileIdx) {
  if (!isOwnRecord(fileIdx)) {
    return ECardResult::NoFile;
  }
  GciFile& record = files_[fileIdx];
  std::error_code error;
  // A file that is already gone counts as removed.
  fs::remove(hostPath(record), error);
  if (error) {
    return ECardResult::IOError;
  }
  blockTable_.clear(record.entry.firstBlock, record.entry.blockCount);
  // The slot is emptied but not erased, because erasing it would shift the indices of later saves
  // and the handles that hold them. With open cleared, old handles to this save are refused too.
  record.entry.fileName[0] = '\0';
  record.hostName.clear();
  record.size = 0;
  record.open = false;
  return ECardResult::Ready;
}

// Changes only the entry in memory; the host file keeps its name. After renaming "A" to "B",
// creating a new "A" yields the same host name and ends in IOError at the exclusive create.
ECardResult CardGciFolder::renameFile(const char* oldName, const char* newName) {
  const uint32_t fileIdx = findOwn(oldName);
  if (fileIdx == kNoFile) {
    return ECardResult::NoCard;
  }
  setFileName(files_[fileIdx].entry.fileName, newName);
  return ECardResult::Ready;
}

// Opens the host file afresh for each call and does not advance handle.offset, so a caller that
// moves data in pieces has to seek between them.
ECardResult CardGciFolder::transfer(const FileHandle& handle, void* bytes, uint64_t length, bool write) {
  if (!isOpenRecord(handle.idx)) {
    return ECardResult::NoCard;
  }
  HostFile file = openHostFile(hostPath(files_[handle.idx]), "r+b");
  if (file == nullptr) {
    return ECardResult::NoFile;
  }
  // Offsets count from the start of the data, behind the entry. The sum is made in 64 bits so that
  // an offset near the 32-bit limit does not overflow.
  const int64_t position = static_cast<int64_t>(handle.offset) + static_cast<int64_t>(kEntrySize);
  bool moved = position >= 0 && seekHostFile(file.get(), static_cast<uint64_t>(position));
  if (write) {
    moved = moved && writeHostFile(file.get(), bytes, length);
    moved = closeHostFile(file) && moved;
  } else {
    // A short read is an error, though part of the destination may already be filled.
    moved = moved && readHostFile(file.get(), bytes, length) == length;
  }
  return moved ? ECardResult::Ready : ECardResult::IOError;
}

ECardResult CardGciFolder::fileWrite(FileHandle& handle, const void* source, uint64_t length) {
  // A write only reads from the bytes it is given.
  return transfer(handle, const_cast<void*>(source), length, true);
}

ECardResult CardGciFolder::fileRead(FileHandle& handle, void* destination, uint64_t length) {
  return transfer(handle, destination, length, false);
}

// The new offset is not checked against the save's size here; transfer refuses one that falls
// before the start of the host file.
void CardGciFolder::seek(FileHandle& handle, int32_t offset, SeekOrigin origin) {
  if (!isOpenRecord(handle.idx)) {
    return;
  }
  // Offsets wrap as the guest's 32-bit arithmetic would.
  switch (origin) {
    case SeekOrigin::Begin:
      handle.offset = offset;
      break;
    case SeekOrigin::Current:
      // Unsigned addition makes the wrap well defined: 0x7FFFFFFF plus 1 becomes -2147483648,
      // where signed addition would be undefined.
      handle.offset = static_cast<int32_t>(static_cast<uint32_t>(handle.offset) + static_cast<uint32_t>(offset));
      break;
    case SeekOrigin::End:
      handle.offset = static_cast<int32_t>(static_cast<uint32_t>(files_[handle.idx].size) - static_cast<uint32_t>(offset));
      break;
  }
}

ECardResult CardGciFolder::getStatus(const FileHandle& handle, CardStat& statusOut) {
  return getStatus(handle.idx, statusOut);
}

ECardResult CardGciFolder::getStatus(uint32_t fileIdx, CardStat& statusOut) {
  if (!isOpenRecord(fileIdx)) {
    return ECardResult::NoFile;
  }
  statusFromEntry(files_[fileIdx].entry, statusOut);
  return ECardResult::Ready;
}

ECardResult CardGciFolder::setStatus(const FileHandle& handle, const CardStat& status) {
  return setStatus(handle.idx, status);
}

ECardResult CardGciFolder::setStatus(uint32_t fileIdx, const CardStat& status) {
  if (!isOpenRecord(fileIdx)) {
    return ECardResult::NoFile;
  }
  applyStatus(status, files_[fileIdx].entry);
  return ECardResult::Ready;
}

void CardGciFolder::getSerial(uint64_t& serial) { serial = 0; }

void CardGciFolder::getChecksum(uint16_t& checksum, uint16_t& checksumInv) {
  checksum = 0;
  checksumInv = 0;
}

void CardGciFolder::getFreeBlocks(int32_t& bytesFree, int32_t& filesFree) {
  bytesFree = static_cast<int32_t>(blockTable_.freeBlocks * kBlockSize);
  filesFree = static_cast<int32_t>(kDirectoryEntries);
}

void CardGciFolder::getEncoding(uint16_t& encoding) { encoding = encoding_; }

// An existing folder keeps its saves; formatting it changes just the encoding. The folder is the
// one given to open, which remembers the path even when it is not there yet.
void CardGciFolder::format(ECardSlot /*slot*/, ECardSize /*size*/, EEncoding encoding) {
  encoding_ = static_cast<uint16_t>(encoding);
  std::error_code error;
  if (fs::exists(folder_, error)) {
    return;
  }
  fs::create_directories(folder_, error);
  if (error) {
    Log.error("Failed to create directory: {}", folder_.string());
  }
}

// Skips closed records, so a changed status or name has to be committed before closeFile to reach
// the disk.
void CardGciFolder::commit() {
  for (const GciFile& record : files_) {
    if (!record.open) {
      continue;
    }
    // This mode keeps the existing contents, so writing at the start replaces the entry and leaves
    // the data behind it alone.
    HostFile file = openHostFile(hostPath(record), "r+b");
    if (file == nullptr) {
      continue;
    }
    File onDisk = record.entry;
    onDisk.swapEndian();
    writeHostFile(file.get(), &onDisk, kEntrySize);
    closeHostFile(file);
  }
}

// Opens for update although it only reads, so a save the host will not let it write is left out of
// the list.
bool CardGciFolder::addListedFile(const fs::path& path) {
  HostFile file = openHostFile(path, "r+b");
  if (file == nullptr) {
    Log.warn("Failed to open GCI file '{}'", path.string());
    return false;
  }
  std::array<uint8_t, kEntrySize> raw{};
  if (readHostFile(file.get(), raw.data(), raw.size()) != raw.size()) {
    Log.warn("Failed to read GCI file '{}'", path.string());
    return false;
  }
  long size = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    size = std::ftell(file.get());
  }
  // The cast keeps the comparison signed; against an unsigned size the -1 of a failed seek or tell
  // would turn into a huge number and pass.
  if (size < static_cast<long>(kEntrySize)) {
    Log.warn("Failed to read GCI file '{}'", path.string());
    return false;
  }
  File entry{std::span<const uint8_t, kEntrySize>(raw)};
  entry.swapEndian();
  files_.push_back(GciFile{entry, static_cast<uint64_t>(size), path.filename().string(), false});
  return true;
}

// Appends to the record list without emptying it, so close has to come before opening another
// folder.
bool CardGciFolder::open(const fs::path& path) {
  folder_ = path;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested ahead of error, because a missing folder may set that as well; it is an ordinary result
  // and gets no warning.
  if (status.type() == fs::file_type::not_found) {
    return false;
  }
  if (error) {
    Log.warn("Failed to inspect GCI folder '{}': {}", path.string(), error.message());
    return false;
  }
  if (!fs::is_directory(status)) {
    return false;
  }

  // The whole listing first: directory indices follow the byte order of the
  // file names, so they do not change with the order the host lists them in.
  std::vector<fs::directory_entry> listing;
  fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
  if (error) {
    Log.warn("Failed to enumerate GCI folder '{}': {}", path.string(), error.message());
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) {
      break;
    }
    listing.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator, so the loop can end with error
  // set. Going on with a partial listing would drop saves and shift the indices of others.
  if (error) {
    Log.warn("Failed to continue enumerating GCI folder '{}': {}", path.string(), error.message());
    return false;
  }
  std::sort(listing.begin(), listing.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });

  // One unusable entry is skipped with its warning; the saves after it still count.
  for (const fs::directory_entry& entry : listing) {
    std::error_code typeError;
    const bool regular = entry.is_regular_file(typeError);
    if (typeError) {
      Log.warn("Failed to inspect GCI folder entry '{}': {}", entry.path().string(), typeError.message());
      continue;
    }
    if (regular && entry.path().extension() == ".gci") {
      addListedFile(entry.path());
    }
  }
  return true;
}

// Writes nothing, so changed entries must be committed first. Emptying the list makes handles from
// this folder invalid, while the game, maker and encoding stay set.
void CardGciFolder::close() {
  files_.clear();
  folder_.clear();
  blockTable_ = BlockAllocationTable(kCardBlocks);
}

fs::path CardGciFolder::cardFilename() { return {}; }

ECardResult CardGciFolder::getError() { return ECardResult::Ready; }

// Checks only that the path is a directory, not what it contains; a host error counts as no card.
CardProbeResult CardGciFolder::probeCardFile(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) {
    return {ECardResult::Ready, 128, kBlockSize};
  }
  return {ECardResult::NoCard, 0, 0};
}

}  // namespace easel::card
