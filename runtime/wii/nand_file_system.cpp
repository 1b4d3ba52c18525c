/*
 * Turns guest NAND paths into host paths and keeps the open host files behind the numbers given to
 * the guest. A guest path is made canonical, tested against the save redirect, then joined below
 * the chosen folder after a walk that looks for links. Open streams sit in one table under one
 * mutex; a close takes the entry out and frees its number. A shadowed write needs a fixed order:
 * discard the stale shadow, open the new one, store it together with its target, then let
 * CommitAndCloseFd flush it and move it over the target.
 */
#include "runtime/wii/nand_file_system.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/file_commit.h"
#include "platform/file_move.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/ios_handle_numbers.h"
#include "runtime/wii/nand_root.h"

namespace fs = std::filesystem;

namespace {
std::filesystem::path g_dolphinWiiBase;
std::once_flag g_dolphinWiiBaseOnce;

// Guarded by g_fdMutex, as g_nextFd is. A map keeps its entries in place while others are added or
// erased, which is what lets GetHandle hand out a pointer into it.
std::map<int32_t, FileHandle> g_fileHandles;
int32_t g_nextFd = kFirstNandFd;
std::mutex g_fdMutex;

constexpr uint32_t kTitleIdHi = 0x00010000;
constexpr uint32_t kFallbackTitleIdLo = 0x565A5845;  // "VZXE"
constexpr uint32_t kGameCodeAddress = 0x80000000;

// The 0 in the attribute says the arguments arrive as a va_list, so the compiler can check only
// the format string. The line goes out in a single fprintf call, after the message is complete.
__attribute__((format(printf, 2, 0))) void LogNandLine(const char* tag, const char* format, va_list args) {
  char message[512];
  std::vsnprintf(message, sizeof(message), format, args);
  std::fprintf(stderr, "[nand] %s: %s\n", tag, message);
}

// The components of a canonical path, empty ones dropped.
std::vector<std::string_view> Components(std::string_view canonical) {
  // The parts are views into the argument, so its text must outlive the result. For "/a//b" the
  // empty stretches before "a" and between the slashes are dropped, which leaves "a" and "b".
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= canonical.size()) {
    size_t end = canonical.find('/', start);
    if (end == std::string_view::npos) end = canonical.size();
    if (end > start) parts.push_back(canonical.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Joins part by part because appending an absolute path to an fs::path discards what was there:
// "/nand" / "/title" would give "/title".
fs::path JoinBelow(const fs::path& base, std::string_view canonical) {
  fs::path result = base;
  for (const std::string_view part : Components(canonical)) result /= fs::path(std::string(part));
  return result;
}

// The first entry below `base` on the way to `base` + `canonical` that is a
// link; empty when there is none. Entries that do not exist end the walk.
fs::path FirstLinkBelow(const fs::path& base, std::string_view canonical) {
  // Only entries below the base are tested, so the base folder itself may be a link.
  fs::path walk = base;
  for (const std::string_view part : Components(canonical)) {
    walk /= fs::path(std::string(part));
    std::error_code error;
    // symlink_status describes the entry itself; fs::status would follow the link and report its
    // target instead.
    const fs::file_status status = fs::symlink_status(walk, error);
    if (error || status.type() == fs::file_type::not_found) return {};
    if (status.type() == fs::file_type::symlink) return walk;
  }
  return {};
}

// `base` + `canonical`, or empty (with a warning) when a link lies on the way:
// a link planted in the NAND tree must not lead a guest path outside it.
fs::path HostPathBelow(const fs::path& base, std::string_view canonical) {
  if (const fs::path link = FirstLinkBelow(base, canonical); !link.empty()) {
    LogNandWarning("TranslateNandPath", "WARNING: refusing '%s': '%s' is a link", std::string(canonical).c_str(),
                   HostPathText(link).c_str());
    return {};
  }
  return JoinBelow(base, canonical);
}
}  // namespace

void LogNandError(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogNandLine(tag, format, args);
  va_end(args);
}

void LogNandWarning(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogNandLine(tag, format, args);
  va_end(args);
}

// ---- Paths.

const fs::path& GetNandBasePath() {
  // Discovery runs on the first call, and other threads wait for it to finish. The path is not
  // changed afterwards, so the returned reference can be read without a lock.
  std::call_once(g_dolphinWiiBaseOnce, [] { g_dolphinWiiBase = RuntimeNandPath::DiscoverNandRootPath(); });
  return g_dolphinWiiBase;
}

// Builds the word with the first byte highest, whatever the host's byte order: the bytes "ABCD"
// give 0x41424344. One byte that is no letter or digit rejects the whole code, so memory that
// holds no game code yet yields the fallback.
uint32_t CurrentKvrzTitleIdLo() {
  if (!Memory::Contains(kGameCodeAddress, 4)) return kFallbackTitleIdLo;
  const uint8_t* code = Memory::GetPointer(kGameCodeAddress, 4);
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = code[i];
    const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letterOrDigit) return kFallbackTitleIdLo;
    word = (word << 8) | c;
  }
  return word;
}

std::string NandDataDirFor(uint32_t titleIdLo) {
  // The text is 29 characters and a NUL, since both numbers are printed with exactly eight digits.
  char text[40];
  std::snprintf(text, sizeof(text), "/title/%08x/%08x/data", kTitleIdHi, titleIdLo);
  return text;
}

std::string CurrentNandDataDir() { return NandDataDirFor(CurrentKvrzTitleIdLo()); }

std::string HostPathText(const fs::path& path) { return RuntimeConfigFile::PathToUtf8(path); }

// Works on text alone and never asks the disk, so ".." removes the previous component even if that
// one does not exist. With the data folder "/d", the path "a/../../b" becomes "/d/a/../../b",
// loses "a" and then "d", and ends as "/b".
std::string CanonicalNandPath(std::string_view guestPath, std::string_view dataDir) {
  if (const size_t nul = guestPath.find('\0'); nul != std::string_view::npos) guestPath = guestPath.substr(0, nul);
  if (guestPath.empty()) return {};
  std::string text(guestPath);
  // Backslashes are turned before the path is split, so "..\.." is seen as two ".." components and
  // not as one odd name.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.front() != '/') text = std::string(dataDir) + "/" + text;

  // These are views into text, which must stay unchanged until the result has been built.
  std::vector<std::string_view> kept;
  for (const std::string_view part : Components(std::string_view(text).substr(1))) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." with nothing left to remove is dropped, which keeps the path at the root.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string canonical;
  for (const std::string_view part : kept) {
    canonical += '/';
    canonical += part;
  }
  return canonical.empty() ? std::string("/") : canonical;
}

fs::path BuildHostNandPathIn(const fs::path& base, std::string_view canonicalPath) {
  return JoinBelow(base, canonicalPath);
}

fs::path BuildHostNandPath(std::string_view canonicalPath) {
  return BuildHostNandPathIn(GetNandBasePath(), canonicalPath);
}

// Picks the base folder for a canonical path: the redirect's folder for the data folder and what
// lies below it, otherwise the NAND root. Both ways go through HostPathBelow, so a link on either
// side makes the result empty.
fs::path TranslateNandPathIn(std::string_view guestPath, const fs::path& base, std::string_view dataDir,
                             const RiivolutionSaveRedirectRecord& redirect) {
  const std::string canonical = CanonicalNandPath(guestPath, dataDir);
  if (canonical.empty()) return {};

  // A redirect without a folder would send saves to the working folder.
  const bool redirected = redirect.present && !redirect.path.empty() && canonical.starts_with(dataDir) &&
                          (canonical.size() == dataDir.size() || canonical[dataDir.size()] == '/');
  if (!redirected) return HostPathBelow(base, canonical);

  // Skips the data folder and its slash: "/d/save.bin" with "/d" gives "save.bin". For "/d" itself
  // the minimum keeps the start at 2, inside the text, so the rest is empty and the target is the
  // redirect's folder.
  const std::string_view rest = std::string_view(canonical).substr(std::min(canonical.size(), dataDir.size() + 1));
  const fs::path target = HostPathBelow(redirect.path, rest);
  if (target.empty()) return {};
  // The original is copied at the first translation that finds no redirected file, before the
  // caller opens anything. A failed copy is only logged, and the target path is still returned.
  if (redirect.clone && !PathExists(target)) {
    const fs::path source = HostPathBelow(base, canonical);
    if (!source.empty() && PathExists(source)) {
      CreateParentDirectories(target);
      std::error_code error;
      // skip_existing leaves a target alone that appeared after the check above.
      fs::copy_file(source, target, fs::copy_options::skip_existing, error);
      if (error) {
        LogNandWarning("RiivolutionSave", "WARNING: failed to clone '%s' -> '%s': %s", HostPathText(source).c_str(),
                       HostPathText(target).c_str(), error.message().c_str());
      }
    }
  }
  return target;
}

fs::path TranslateNandPath(const char* guestPath) {
  if (guestPath == nullptr || *guestPath == '\0') return {};
  return TranslateNandPathIn(guestPath, GetNandBasePath(), CurrentNandDataDir(), GetRiivolutionSaveRedirect());
}

// ---- Host file utilities.

std::FILE* NandFopen(const fs::path& path, const char* mode) {
  if (mode == nullptr) return nullptr;
  return std::fopen(path.c_str(), mode);
}

// Removing a path that names nothing is no error to fs::remove, so the answer is true then too.
// Callers that must tell the cases apart check PathExists first.
bool NandRemove(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  return !error;
}

bool NandRename(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return !error;
}

bool CreateParentDirectories(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return false;
  std::error_code ignored;
  fs::create_directories(parent, ignored);
  return true;
}

bool CreateDirectoryPath(const fs::path& path) {
  if (path.empty()) return true;
  std::error_code error;
  fs::create_directories(path, error);
  // Only the end state counts: an error is forgiven when the folder is there after all.
  return !error || IsDirectory(path);
}

// Follows links, so a link whose target is gone counts as missing. The type alone decides, because
// a failed query gives the type none.
bool PathExists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return status.type() != fs::file_type::none && status.type() != fs::file_type::not_found;
}

bool IsDirectory(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && status.type() == fs::file_type::directory;
}

int NandSeekOrigin(uint32_t whence) {
  if (whence == 1) return SEEK_CUR;
  if (whence == 2) return SEEK_END;
  return SEEK_SET;
}

// Measures by seeking to the end, so the stream must be seekable. A failed size query gives a size
// of 0, but the position is still put back and returned.
std::pair<uint32_t, uint32_t> NandProbeFileExtent(std::FILE* file) {
  if (file == nullptr) return {0, 0};
  const long position = std::ftell(file);
  if (position < 0) return {0, 0};
  if (std::fseek(file, 0, SEEK_END) != 0) return {0, 0};
  const long size = std::ftell(file);
  std::fseek(file, position, SEEK_SET);
  const auto clamp = [](long value) {
    return value < 0 ? 0u : value > long{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(value);
  };
  return {clamp(position), clamp(size)};
}

// ---- The file table.

int AllocateFd(const fs::path& hostPath, std::FILE* file, int mode) {
  return AllocateShadowFd(hostPath, file, mode, {});
}

// The table takes over the stream only on success. When -1 comes back, the caller still owns it
// and must close it.
int AllocateShadowFd(const fs::path& hostPath, std::FILE* file, int mode, const fs::path& commitTarget) {
  std::lock_guard lock(g_fdMutex);
  // The numbers never wrap: a reused number could reach a file the guest
  // closed long ago. A number a device handle holds is passed over.
  const int32_t fd = IosHandleNumbers::Claim(g_nextFd);
  if (fd < 0) {
    LogNandError("nand-fd", "FAILED: no file numbers left for '%s'", HostPathText(hostPath).c_str());
    return -1;
  }
  g_fileHandles[fd] = FileHandle{file, hostPath, mode, 0, commitTarget};
  return fd;
}

// The mutex covers only the lookup, not the use of the pointer afterwards, hence the rule that one
// thread both uses and closes the entry.
FileHandle* GetHandle(int fd) {
  std::lock_guard lock(g_fdMutex);
  const auto it = g_fileHandles.find(fd);
  return it == g_fileHandles.end() ? nullptr : &it->second;
}

// Closes without committing: a shadow closed here stays on disk and its target is not replaced.
// Writers that want their data published go through CommitAndCloseFd.
void CloseFd(int fd) {
  std::lock_guard lock(g_fdMutex);
  const auto it = g_fileHandles.find(fd);
  if (it == g_fileHandles.end()) return;
  if (it->second.file != nullptr) std::fclose(it->second.file);
  g_fileHandles.erase(it);
  IosHandleNumbers::Release(fd);
}

// Also compares the commit target, because a shadowed file is open under its shadow's name while
// the guest knows it by the real one. Paths are compared as written; the disk is not asked whether
// two spellings mean one file.
bool IsHostPathOpen(const fs::path& path) {
  std::lock_guard lock(g_fdMutex);
  for (const auto& [fd, handle] : g_fileHandles) {
    if (handle.hostPath == path || (!handle.commitTarget.empty() && handle.commitTarget == path)) return true;
  }
  return false;
}

void SetNextFdForTesting(int next) {
  std::lock_guard lock(g_fdMutex);
  g_nextFd = next;
}

void CloseAllFdsForTesting() {
  std::lock_guard lock(g_fdMutex);
  for (auto& [fd, handle] : g_fileHandles) {
    if (handle.file != nullptr) std::fclose(handle.file);
    IosHandleNumbers::Release(fd);
  }
  g_fileHandles.clear();
  g_nextFd = kFirstNandFd;
}

// ---- The write shadow.

fs::path SafeTempPathFor(const fs::path& path) {
  fs::path shadow = path;
  shadow += std::string(kNandSafeTempSuffix);
  return shadow;
}

bool DiscardStaleSafeTemp(const fs::path& shadowPath) {
  std::error_code error;
  // Looks at the entry itself, so a dangling link at the shadow's name is found and removed too.
  const fs::file_status status = fs::symlink_status(shadowPath, error);
  if (status.type() == fs::file_type::not_found) return true;
  LogNandWarning("nand-shadow", "WARNING: discarding stale scratch file '%s' from a previous run",
                 HostPathText(shadowPath).c_str());
  if (!NandRemove(shadowPath) || PathExists(shadowPath)) {
    LogNandError("nand-shadow", "FAILED to remove stale scratch file '%s'", HostPathText(shadowPath).c_str());
    return false;
  }
  return true;
}

// Takes the entry out of the table before any disk work, so the number is gone whatever the
// result, and a failed commit cannot be tried again. Without strict, an unknown fd counts as
// already closed.
int32_t CommitAndCloseFd(const char* tag, int fd, bool strict) {
  FileHandle handle;
  {
    std::lock_guard lock(g_fdMutex);
    const auto it = g_fileHandles.find(fd);
    if (it == g_fileHandles.end()) {
      if (!strict) return kNandResultOk;
      LogNandError(tag, "FAILED: unknown fd=%d", fd);
      return kNandResultInvalid;
    }
    // The mutex is held only to detach the entry; the slow flush and move then run without
    // blocking other users of the table.
    handle = std::move(it->second);
    g_fileHandles.erase(it);
    IosHandleNumbers::Release(fd);
  }

  // A read handle with no target has nothing to save, so the result of its close is not checked.
  if (handle.mode <= 1 && handle.commitTarget.empty()) {
    if (handle.file != nullptr) std::fclose(handle.file);
    return kNandResultOk;
  }

  bool durable = false;
  if (handle.file != nullptr) {
    durable = std::fflush(handle.file) == 0 && !platform::CommitStreamToDisk(handle.file);
    // A close that fails still loses data the flush could not write.
    durable = std::fclose(handle.file) == 0 && durable;
  }

  if (handle.commitTarget.empty()) {
    if (durable) return kNandResultOk;
    LogNandError(tag, "ERROR: flush of '%s' failed", HostPathText(handle.hostPath).c_str());
    return kNandResultHostIo;
  }

  // Moving an incomplete shadow would replace good data with damaged data, so the shadow is
  // deleted and the target is not touched.
  if (!durable) {
    LogNandError(tag, "ERROR: flush of '%s' failed, discarding it and leaving '%s' untouched",
                 HostPathText(handle.hostPath).c_str(), HostPathText(handle.commitTarget).c_str());
    NandRemove(handle.hostPath);
    return kNandResultHostIo;
  }
  // The shadow is already closed and flushed here, so the move puts complete content under the
  // real name.
  if (const std::error_code error =
          platform::MoveFileWriteThrough(handle.hostPath, handle.commitTarget, platform::MoveTarget::kReplaceExisting)) {
    LogNandError(tag, "ERROR: MoveFileEx('%s' -> '%s') failed (err=%lu)", HostPathText(handle.hostPath).c_str(),
                 HostPathText(handle.commitTarget).c_str(), static_cast<unsigned long>(error.value()));
    NandRemove(handle.hostPath);
    return kNandResultHostIo;
  }
  return kNandResultOk;
}
