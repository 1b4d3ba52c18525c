// The safe open and close of the NAND library: a write goes to a shadow that
// replaces the real file only when the safe close commits it.
#include <cstdio>
#include <string>
#include <system_error>

#include "runtime/cpu/memory.h"
#include "runtime/wii/face_lib_resource.h"
#include "runtime/wii/nand_async_replacements.h"
#include "runtime/wii/nand_replacements.h"
#include "runtime/wii/nand_system_save_guard.h"

namespace fs = std::filesystem;

namespace {
// Both tags are handed to the shared NAND log helpers, so a message names the guest call it came
// from.
constexpr const char* kOpenTag = "NANDSafeOpen";
constexpr const char* kCloseTag = "NANDSafeClose";

// Runs as the last step of both open paths, so a failed open leaves the record's descriptor and
// open flag as they were. The flag is what NANDSafeClose_HLE later uses to choose between a commit
// and a plain close.
void StoreSafeOpened(uint32_t fileInfo, int fd) {
  Memory::Write32(fileInfo + kNandFileInfoFd, static_cast<uint32_t>(fd));
  Memory::Write8(fileInfo + kNandFileInfoOpenFlag, kNandFlagSafeOpen);
}

// Opens the real file directly, since a reader needs no shadow. The system save guard comes first
// and its refusal is returned as it stands; the `false` asks it for NAND codes rather than IOS
// codes.
int32_t SafeOpenForReading(const std::string& guestPath, const fs::path& host, uint32_t fileInfo) {
  if (const std::optional<int32_t> refused = NandCheckSystemSaveRead(kOpenTag, host, 1, false)) return *refused;
  std::FILE* file = NandFopen(host, "rb");
  // A face library resource that cannot be opened is seeded once and then opened a second time;
  // for other paths the first failure is final.
  if (file == nullptr && IsFaceLibResourcePath(guestPath) && SeedFaceLibResource(host)) file = NandFopen(host, "rb");
  const int fd = file != nullptr ? AllocateFd(host, file, 1) : -1;
  if (fd < 0) {
    if (file != nullptr) std::fclose(file);
    LogNandError(kOpenTag, "FAILED to open '%s' for reading", HostPathText(host).c_str());
    return kNandResultNotFound;
  }
  StoreSafeOpened(fileInfo, fd);
  return kNandResultOk;
}

// Handles access types 2 and 3. The real file is copied to its shadow and the descriptor is opened
// on the copy, so until the commit guest writes land in the shadow alone. Each failure after the
// copy has begun removes the shadow again.
int32_t SafeOpenForWriting(const fs::path& host, uint32_t fileInfo, uint32_t accessType) {
  const std::string hostText = HostPathText(host);
  if (!PathExists(host)) {
    LogNandError(kOpenTag, "FAILED: '%s' does not exist, safe open never creates it", hostText.c_str());
    return kNandResultNotFound;
  }
  if (IsDirectory(host)) {
    LogNandError(kOpenTag, "FAILED: '%s' is a directory", hostText.c_str());
    return kNandResultInvalid;
  }
  const fs::path shadow = SafeTempPathFor(host);
  const std::string shadowText = HostPathText(shadow);
  // A shadow another handle still writes is not stale: taking it over would
  // let that handle's commit publish this one's unfinished copy.
  if (IsHostPathOpen(shadow)) {
    LogNandError(kOpenTag, "FAILED: scratch file '%s' belongs to a handle that is still open", shadowText.c_str());
    return kNandResultStaleShadow;
  }
  if (!DiscardStaleSafeTemp(shadow)) return kNandResultStaleShadow;
  std::error_code error;
  // The copy gives the handle the file's current content to start from. A guest that changes 16
  // bytes of a larger file still commits the whole file.
  fs::copy_file(host, shadow, fs::copy_options::overwrite_existing, error);
  if (error) {
    LogNandError(kOpenTag, "FAILED to seed scratch file '%s' from '%s': %s", shadowText.c_str(), hostText.c_str(),
                 error.message().c_str());
    // A failed copy may leave a partial shadow behind, which the next safe open would find as a
    // stale one.
    NandRemove(shadow);
    return kNandResultHostIo;
  }
  // The mode "r+b" keeps the seeded bytes, where "wb" would truncate them. It also makes the
  // stream readable and writable for both access types.
  std::FILE* file = NandFopen(shadow, "r+b");
  // The descriptor carries both paths: the shadow it writes and the real file that shadow stands
  // for.
  const int fd = file != nullptr ? AllocateShadowFd(shadow, file, static_cast<int>(accessType), host) : -1;
  if (fd < 0) {
    // The stream is closed before the shadow is removed, because some hosts refuse to delete a
    // file that is still open.
    if (file != nullptr) std::fclose(file);
    LogNandError(kOpenTag, "FAILED to open scratch file '%s'", shadowText.c_str());
    NandRemove(shadow);
    return kNandResultHostIo;
  }
  StoreSafeOpened(fileInfo, fd);
  return kNandResultOk;
}
}  // namespace

int32_t NANDSafeOpen_HLE(uint32_t path, uint32_t fileInfo, uint32_t accessType) {
  const std::optional<std::string> guestPath = NandGuest::ReadPath(path);
  if (!guestPath || !NandGuest::RecordReachable(fileInfo)) {
    LogNandError(kOpenTag, "invalid params: path=%p fileInfo=0x%08X", NandGuest::AsPointer(path), fileInfo);
    return kNandResultInvalid;
  }
  // Type 1 reads; 2 and 3 both go through the shadow. Rejecting the rest here lets the code below
  // treat "not 1" as writing.
  if (accessType < 1 || accessType > 3) {
    LogNandError(kOpenTag, "FAILED: invalid access type %u", accessType);
    return kNandResultInvalid;
  }
  const fs::path host = TranslateNandPath(guestPath->c_str());
  if (host.empty()) {
    LogNandError(kOpenTag, "FAILED to translate path '%s'", guestPath->c_str());
    return kNandResultInvalid;
  }
  // Written before the open is tried, so this byte of the record changes even when the open then
  // fails.
  Memory::Write8(fileInfo + kNandFileInfoAccessType, static_cast<uint8_t>(accessType));
  if (accessType == 1) return SafeOpenForReading(*guestPath, host, fileInfo);
  return SafeOpenForWriting(host, fileInfo, accessType);
}

int32_t NANDSafeClose_HLE(uint32_t fileInfo) {
  if (fileInfo == 0) return kNandResultInvalid;
  if (!NandGuest::RecordReachable(fileInfo)) {
    LogNandError(kCloseTag, "memory access violation while reading open flag");
    return kNandResultInvalid;
  }
  // The flag alone decides how the record is closed; the descriptor is read only on the commit
  // path.
  const uint8_t flag = Memory::Read8(fileInfo + kNandFileInfoOpenFlag);
  if (flag == kNandFlagOpen) {
    LogNandWarning(kCloseTag, "WARNING: handle was opened with NANDOpen (flag=%u) -> plain close", flag);
    return NANDClose_HLE(fileInfo);
  }
  // A record carrying none of the open flags is answered with OK and its descriptor is left alone.
  if (flag != kNandFlagSafeOpen && flag != kNandFlagSafeOpenAlt) return kNandResultOk;
  const int32_t fd = static_cast<int32_t>(Memory::Read32(fileInfo + kNandFileInfoFd));
  const int32_t result = CommitAndCloseFd(kCloseTag, fd, true);
  // The flag stays at its open value after a failed commit, so another safe close of the record
  // reaches the commit again.
  if (result != kNandResultOk) return result;
  Memory::Write8(fileInfo + kNandFileInfoOpenFlag,
                 flag == kNandFlagSafeOpen ? kNandFlagSafeClosed : kNandFlagSafeClosedAlt);
  return kNandResultOk;
}
