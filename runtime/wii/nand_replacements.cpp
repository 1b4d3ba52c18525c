/*
 * Carries out the guest's NAND calls on host files. Arguments are guest addresses, so each call
 * checks the memory it will touch, reads the path or record, and then uses the path translation
 * and file table of the NAND file layer. The guest's record holds just an fd and an open flag,
 * while the stream stays in the table. Opening an existing file for writing normally works on a
 * shadow copy, and NANDClose puts that copy in place of the real file. The two library addresses
 * must be set before NANDInit_HLE for it to fill them.
 */
#include "runtime/wii/nand_replacements.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/os_hooks.h"
#include "runtime/wii/face_lib_resource.h"
#include "runtime/wii/ipc_client_startup.h"
#include "runtime/wii/nand_system_save_guard.h"

namespace fs = std::filesystem;

namespace {

// Guest addresses that NANDInit_HLE fills; 0 means not set, and the matching write is then
// skipped.
std::atomic<uint32_t> g_currentDirBuffer{0};
std::atomic<uint32_t> g_libraryStateWord{0};

// Stores text and its NUL at `address`; false, writing nothing, when the
// whole range is not guest memory.
bool WriteGuestText(uint32_t address, const std::string& text) {
  // Counted in 64 bits with the NUL included, so the range check covers the terminator as well.
  const uint64_t size = text.size() + 1;
  if (address == 0 || !Memory::Contains(address, size)) return false;
  std::memcpy(Memory::GetPointer(address, size), text.c_str(), size);
  return true;
}

// The open stream of the fd in a record, or null (with "invalid fd=%d").
FileHandle* HandleOf(const char* tag, int32_t fd) {
  FileHandle* handle = GetHandle(fd);
  if (handle == nullptr || handle->file == nullptr) {
    LogNandError(tag, "invalid fd=%d", fd);
    return nullptr;
  }
  return handle;
}

// The record keeps the fd as an unsigned word; the cast brings a stored -1 back as -1, which the
// table lookup then rejects.
int32_t RecordFd(uint32_t record) { return static_cast<int32_t>(Memory::Read32(record + kNandFileInfoFd)); }

// The flag decides later which close function accepts the record, so fd and flag are always stored
// together. Callers have checked the record's range beforehand.
void StoreOpened(uint32_t record, int fd, uint8_t flag) {
  Memory::Write32(record + kNandFileInfoFd, static_cast<uint32_t>(fd));
  Memory::Write8(record + kNandFileInfoOpenFlag, flag);
}

// The shadow road of a write open; the fd, or empty when the open should
// write in place instead (each reason logged).
std::optional<int> OpenThroughShadow(const fs::path& host, uint32_t mode) {
  constexpr const char* kTag = "NANDOpen";
  const fs::path shadow = SafeTempPathFor(host);
  if (!DiscardStaleSafeTemp(shadow)) return std::nullopt;
  std::error_code error;
  // The shadow starts with the old content because the guest may change only a few bytes, while
  // the commit replaces the whole file.
  fs::copy_file(host, shadow, fs::copy_options::overwrite_existing, error);
  if (error) {
    LogNandWarning(kTag, "WARNING: could not seed shadow '%s' (%s), writing in place", HostPathText(shadow).c_str(),
                   error.message().c_str());
    NandRemove(shadow);
    return std::nullopt;
  }
  // The mode "r+b" keeps the seeded bytes; "w+b" would empty the shadow.
  std::FILE* file = NandFopen(shadow, "r+b");
  if (file == nullptr) {
    LogNandWarning(kTag, "WARNING: could not open shadow '%s', writing in place", HostPathText(shadow).c_str());
    NandRemove(shadow);
    return std::nullopt;
  }
  const int fd = AllocateShadowFd(shadow, file, static_cast<int>(mode), host);
  // The table did not take the stream, so it is closed here before its file is removed.
  if (fd < 0) {
    std::fclose(file);
    NandRemove(shadow);
    return std::nullopt;
  }
  return fd;
}

}  // namespace

// Compares normalized text without asking the disk. Delete and move use it to refuse the root,
// which a guest reaches with "/" or with enough ".." components.
bool IsNandRootPath(const fs::path& host) {
  return !host.empty() && host.lexically_normal() == GetNandBasePath().lexically_normal();
}

namespace NandGuest {

// Reads byte by byte, so a short string near the end of guest memory is accepted without the full
// maximum length being readable. Up to kMaxPathBytes characters pass, followed by the NUL; a
// longer text gives no path.
std::optional<std::string> ReadPath(uint32_t address) {
  if (address == 0) return std::nullopt;
  std::string text;
  for (uint32_t i = 0; i <= kMaxPathBytes; ++i) {
    const uint32_t at = address + i;
    // The first test catches address wrap: 0xFFFFFFFF + 1 is 0, which is below the start.
    if (at < address || !Memory::Contains(at, 1)) return std::nullopt;
    const char c = static_cast<char>(*Memory::GetPointer(at, 1));
    if (c == '\0') return text;
    text += c;
  }
  return std::nullopt;
}

// Checks the whole record once, so the callers can then read or write its fd and flag without
// checking each field.
bool RecordReachable(uint32_t record) { return record != 0 && Memory::Contains(record, kNandFileInfoSpan); }

// Serves the %p in log messages; the result is a guest number, not a host address, and must not be
// dereferenced.
const void* AsPointer(uint32_t address) { return reinterpret_cast<const void*>(uintptr_t{address}); }

}  // namespace NandGuest

void SetNandLibraryAddresses(uint32_t currentDirBuffer, uint32_t stateWord) {
  g_currentDirBuffer.store(currentDirBuffer);
  g_libraryStateWord.store(stateWord);
}

void NANDInit_HLE(CpuContext* ctx) {
  ISFS_OpenLib_Initialize(ctx);
  // A buffer that is unset or outside guest memory is passed over, and initialization still
  // reports success in r3.
  WriteGuestText(g_currentDirBuffer.load(), CurrentNandDataDir());
  const uint32_t state = g_libraryStateWord.load();
  if (state != 0 && Memory::Contains(state, 4)) Memory::Write32(state, 2);
  if (ctx != nullptr) ctx->gpr[3] = 0;
}

int32_t NANDGetCurrentDir_HLE(uint32_t buffer) {
  if (!WriteGuestText(buffer, CurrentNandDataDir())) return kNandResultInvalid;
  return kNandResultOk;
}

// The requested size does not affect the answer: the two counts appear only in the failure
// message, and 0 is stored for every request.
int32_t NANDCheck_HLE(uint32_t blockSize, uint32_t blockCount, uint32_t answer) {
  if (answer == 0 || !Memory::Contains(answer, 4)) {
    LogNandError("NANDCheck", "FAILED: invalid four-byte result buffer 0x%08X (blockSize=%u blockCount=%u)", answer,
                 blockSize, blockCount);
    return kNandResultInvalid;
  }
  // A write that still faults after the range check is turned into a result code, so the exception
  // does not leave the call.
  try {
    Memory::Write32(answer, 0);
  } catch (const Memory::AccessViolation&) {
    LogNandError("NANDCheck", "FAILED: invalid four-byte result buffer 0x%08X (blockSize=%u blockCount=%u)", answer,
                 blockSize, blockCount);
    return kNandResultInvalid;
  }
  return kNandResultOk;
}

// Tries the shadow first for a write to an existing file, then opens in place, creating folders or
// the file as the mode allows. The record is written only on success, so a failed open leaves the
// guest's old fd and flag as they were.
int32_t NANDOpen_HLE(uint32_t path, uint32_t fileInfo, uint32_t mode) {
  constexpr const char* kTag = "NANDOpen";
  const std::optional<std::string> guestPath = NandGuest::ReadPath(path);
  if (!guestPath || !NandGuest::RecordReachable(fileInfo)) {
    LogNandError(kTag, "invalid params: path=%p fileInfo=0x%08X", NandGuest::AsPointer(path), fileInfo);
    return kNandResultInvalid;
  }
  std::fprintf(stderr, "[nand] [trace] NANDOpen '%s' mode %u\n", guestPath->c_str(), mode);
  const fs::path host = TranslateNandPath(guestPath->c_str());
  // Asked before anything is opened or created, so a refused read leaves no trace on the host.
  if (const std::optional<int32_t> refused = NandCheckSystemSaveRead(kTag, host, mode, false)) return *refused;

  // Every mode other than 2 and 3 is opened for reading.
  const bool write = mode == 2 || mode == 3;
  const char* chosen = write ? "r+b" : "rb";
  // A file that does not exist yet has no old content to protect, so it is created in place below.
  if (write && !host.empty() && PathExists(host) && !IsDirectory(host)) {
    // A second shadow would get the same name as the live one, and discarding the supposed
    // leftover would delete data still being written.
    if (IsHostPathOpen(host)) {
      LogNandWarning(kTag, "WARNING: '%s' already has a live handle, writing in place", HostPathText(host).c_str());
    } else if (const std::optional<int> fd = OpenThroughShadow(host, mode)) {
      StoreOpened(fileInfo, *fd, kNandFlagOpen);
      return kNandResultOk;
    }
  }

  std::FILE* file = nullptr;
  if (!host.empty()) {
    // The existing file is tried first with a mode that does not truncate it; "w+b" follows only
    // when that fails.
    file = NandFopen(host, chosen);
    // Only a write open creates a missing file: a read of a missing file
    // must not leave an empty one behind.
    if (file == nullptr && write) file = NandFopen(host, "w+b");
    // The earlier tries also fail when a parent folder is missing, so the folders are made and the
    // open is repeated once.
    if (file == nullptr && CreateParentDirectories(host)) file = NandFopen(host, write ? "w+b" : "rb");
    // Last resort for this one resource: the file is seeded on the host and then opened like any
    // other.
    if (file == nullptr && IsFaceLibResourcePath(*guestPath) && SeedFaceLibResource(host)) {
      file = NandFopen(host, chosen);
    }
  }
  // The mode is stored with the entry because CommitAndCloseFd uses it to decide whether the file
  // must be flushed to disk.
  const int fd = file != nullptr ? AllocateFd(host, file, static_cast<int>(mode)) : -1;
  if (fd < 0) {
    if (file != nullptr) std::fclose(file);
    LogNandError(kTag, "FAILED to open '%s' (host '%s', mode %u)", guestPath->c_str(), HostPathText(host).c_str(),
                 mode);
    return kNandResultNotFound;
  }
  std::fprintf(stderr, "[nand] [trace] NANDOpen -> fd %d (fileInfo 0x%08X)\n", fd, fileInfo);
  StoreOpened(fileInfo, fd, kNandFlagOpen);
  return kNandResultOk;
}

// Accepts only a record whose flag says plainly open. The flag turns to closed after a successful
// commit, so closing the same record again is answered as invalid.
int32_t NANDClose_HLE(uint32_t fileInfo) {
  if (!NandGuest::RecordReachable(fileInfo)) {
    std::fprintf(stderr, "[nand] [trace] NANDClose fileInfo=0x%08X fd=%d\n", fileInfo, -1);
    return kNandResultInvalid;
  }
  const int32_t fd = RecordFd(fileInfo);
  std::fprintf(stderr, "[nand] [trace] NANDClose fileInfo=0x%08X fd=%d\n", fileInfo, fd);
  const uint8_t flag = Memory::Read8(fileInfo + kNandFileInfoOpenFlag);
  if (flag == kNandFlagOpen) {
    // Not strict: an fd that is no longer in the table counts as closed, and the record can still
    // be marked.
    const int32_t result = CommitAndCloseFd("NANDClose", fd, false);
    if (result != kNandResultOk) return result;
    Memory::Write8(fileInfo + kNandFileInfoOpenFlag, kNandFlagClosed);
    return kNandResultOk;
  }
  // Nothing is closed here, so the handle and the flag stay ready for the proper close call.
  if (flag == kNandFlagSafeOpen || flag == kNandFlagSafeOpenAlt) {
    LogNandWarning("NANDClose", "WARNING: refusing safe-open handle (flag=%u), NANDSafeClose is required", flag);
    return kNandResultInvalid;
  }
  LogNandWarning("NANDClose", "file not open (flag=%u)", flag);
  return kNandResultInvalid;
}

namespace {

// The stream of a record's fd ready for a transfer of `length` bytes at
// `buffer`, or the refusal.
struct Transfer {
  // Null means refused, and only then does refusal hold the code to return.
  std::FILE* file = nullptr;
  int32_t refusal = kNandResultOk;
};

// Shared front half of read and write: checks the record, then the fd, then the buffer, and does
// not move any data itself.
Transfer PrepareTransfer(const char* tag, const char* trace, uint32_t fileInfo, uint32_t buffer, uint32_t length) {
  if (!NandGuest::RecordReachable(fileInfo)) return {nullptr, kNandResultInvalid};
  const int32_t fd = RecordFd(fileInfo);
  std::fprintf(stderr, "[nand] [trace] %s fileInfo=0x%08X fd=%d len=%u\n", trace, fileInfo, fd, length);
  FileHandle* handle = HandleOf(tag, fd);
  if (handle == nullptr) return {nullptr, kNandResultInvalid};
  // The whole range, not only its first byte: nothing outside guest memory
  // may be read or written.
  if (buffer == 0 || !Memory::Contains(buffer, length == 0 ? 1 : length)) {
    LogNandError(tag, "FAILED: buffer 0x%08X (len=%u) is not guest memory", buffer, length);
    return {nullptr, kNandResultInvalid};
  }
  // A stream opened for update needs a positioning call between a read and
  // a write.
  std::fseek(handle->file, 0, SEEK_CUR);
  return {handle->file, kNandResultOk};
}

}  // namespace

// Returns the number of bytes read, which is smaller than the length near the end: 100 bytes asked
// for with 30 left gives 30, and the next call gives 0.
int32_t NANDRead_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length) {
  const Transfer transfer = PrepareTransfer("NANDRead", "NANDRead", fileInfo, buffer, length);
  if (transfer.file == nullptr) return transfer.refusal;
  if (length == 0) return 0;
  const size_t count = std::fread(Memory::GetPointer(buffer, length), 1, length, transfer.file);
  // The host wrote into guest RAM directly, so the range is reported, limited to the bytes that
  // really arrived.
  if (count > 0) OsHleInternal::NotifyGuestRamDmaWrite(buffer, static_cast<uint32_t>(count));
  return static_cast<int32_t>(count);
}

int32_t NANDWrite_HLE(uint32_t fileInfo, uint32_t buffer, uint32_t length) {
  const Transfer transfer = PrepareTransfer("NANDWrite", "NANDWrite", fileInfo, buffer, length);
  if (transfer.file == nullptr) return transfer.refusal;
  if (length == 0) return 0;
  const size_t count = std::fwrite(Memory::GetPointer(buffer, length), 1, length, transfer.file);
  // Hands the bytes to the host system after each write, so another stream on the same file can
  // read them. Forcing them to disk waits for the close.
  std::fflush(transfer.file);
  return static_cast<int32_t>(count);
}

// Returns the new position counted from the start: offset -4 from the end of a 10-byte file gives
// 6. Seeking before the start fails and gives the host error.
int32_t NANDSeek_HLE(uint32_t fileInfo, int32_t offset, uint32_t origin) {
  if (!NandGuest::RecordReachable(fileInfo)) return kNandResultInvalid;
  FileHandle* handle = HandleOf("NANDSeek", RecordFd(fileInfo));
  if (handle == nullptr) return kNandResultInvalid;
  if (std::fseek(handle->file, offset, NandSeekOrigin(origin)) != 0) return kNandResultHostIo;
  const long position = std::ftell(handle->file);
  // A position the result cannot carry would read as an error code.
  if (position < 0 || position > INT32_MAX) return kNandResultHostIo;
  return static_cast<int32_t>(position);
}

int32_t NANDGetLength_HLE(uint32_t fileInfo, uint32_t lengthAddress) {
  if (!NandGuest::RecordReachable(fileInfo) || lengthAddress == 0 || !Memory::Contains(lengthAddress, 4)) {
    return kNandResultInvalid;
  }
  FileHandle* handle = HandleOf("NANDGetLength", RecordFd(fileInfo));
  if (handle == nullptr) return kNandResultInvalid;
  // The probe puts the stream back where it was, so asking for the length does not disturb a
  // following read or write.
  Memory::Write32(lengthAddress, NandProbeFileExtent(handle->file).second);
  return kNandResultOk;
}

// Creates an empty file and leaves it closed; the guest opens it separately. Permissions and
// attributes are only logged.
int32_t NANDCreate_HLE(uint32_t path, uint32_t permissions, uint32_t attributes) {
  const std::optional<std::string> guestPath = NandGuest::ReadPath(path);
  if (!guestPath) return kNandResultInvalid;
  std::fprintf(stderr, "[nand] [trace] NANDCreate '%s' perm 0x%X attr 0x%X\n", guestPath->c_str(), permissions,
               attributes);
  const fs::path host = TranslateNandPath(guestPath->c_str());
  if (host.empty()) return kNandResultInvalid;
  // A failure here is not checked, because the open below then fails and reports it.
  CreateParentDirectories(host);
  if (PathExists(host)) return kNandResultExists;
  // "x": a file that appeared since the check is not truncated.
  std::FILE* file = NandFopen(host, "wxb");
  if (file == nullptr) return kNandResultHostIo;
  return std::fclose(file) == 0 ? kNandResultOk : kNandResultHostIo;
}

int32_t NANDDelete_HLE(uint32_t path) {
  const std::optional<std::string> guestPath = NandGuest::ReadPath(path);
  if (!guestPath) return kNandResultInvalid;
  std::fprintf(stderr, "[nand] [trace] NANDDelete '%s'\n", guestPath->c_str());
  const fs::path host = TranslateNandPath(guestPath->c_str());
  if (host.empty()) return kNandResultInvalid;
  if (IsNandRootPath(host)) {
    LogNandError("NANDDelete", "FAILED: refusing to delete the NAND root '%s'", HostPathText(host).c_str());
    return kNandResultInvalid;
  }
  // Needed for the right answer, since NandRemove also returns true for a path that names nothing.
  // A folder that still has entries is not removed and gives the host error.
  if (!PathExists(host)) return kNandResultNotFound;
  return NandRemove(host) ? kNandResultOk : kNandResultHostIo;
}

int32_t NANDCreateDir_HLE(uint32_t path) {
  const std::optional<std::string> guestPath = NandGuest::ReadPath(path);
  if (!guestPath) return kNandResultInvalid;
  std::fprintf(stderr, "[nand] [trace] NANDCreateDir '%s'\n", guestPath->c_str());
  const fs::path host = TranslateNandPath(guestPath->c_str());
  if (host.empty()) return kNandResultInvalid;
  // An existing folder counts as success, so the guest may repeat the call; a file of that name is
  // a conflict.
  if (PathExists(host)) return IsDirectory(host) ? kNandResultOk : kNandResultExists;
  return CreateDirectoryPath(host) ? kNandResultOk : kNandResultHostIo;
}

int32_t NANDGetStatus_HLE(uint32_t path, uint32_t statusAddress) {
  // The output range is checked before the path is even read, so an unusable address is refused
  // without touching the host.
  if (statusAddress == 0 || !Memory::Contains(statusAddress, 8)) return kNandResultInvalid;
  const std::optional<std::string> guestPath = NandGuest::ReadPath(path);
  if (!guestPath) return kNandResultInvalid;
  std::fprintf(stderr, "[nand] [trace] NANDGetStatus '%s'\n", guestPath->c_str());
  const fs::path host = TranslateNandPath(guestPath->c_str());
  if (host.empty()) return kNandResultInvalid;
  if (!PathExists(host)) return kNandResultNotFound;
  // Existence is all that is looked up; the eight status bytes are set to zero for files and
  // folders alike.
  Memory::Write32(statusAddress, 0);
  Memory::Write32(statusAddress + 4, 0);
  return kNandResultOk;
}

int32_t NANDGetType_HLE(uint32_t path, uint32_t typeAddress) {
  if (typeAddress == 0 || !Memory::Contains(typeAddress, 1)) return kNandResultInvalid;
  const std::optional<std::string> guestPath = NandGuest::ReadPath(path);
  if (!guestPath) return kNandResultInvalid;
  std::fprintf(stderr, "[nand] [trace] NANDGetType '%s'\n", guestPath->c_str());
  const fs::path host = TranslateNandPath(guestPath->c_str());
  if (host.empty()) return kNandResultInvalid;
  if (!PathExists(host)) return kNandResultNotFound;
  // Stores 2 for a folder and 1 for everything else that exists. Nothing is stored when the path
  // is missing.
  Memory::Write8(typeAddress, IsDirectory(host) ? 2 : 1);
  return kNandResultOk;
}

// Gives one fixed result and opens nothing; contentReadNAND_HLE likewise transfers no data.
int32_t contentFastOpenNAND_HLE() { return kNandResultContentFastOpen; }

int32_t contentReadNAND_HLE() { return kNandResultContentRead; }
