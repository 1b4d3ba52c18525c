// The emulated Wii NAND as a tree of host files below the NAND root: guest
// NAND paths to host paths, the table of open files with the numbers handed to
// the guest, the small host-file utilities the NAND and ISFS replacements
// share, and the write shadow that replaces a file only on a good close.
//
// Guest paths are outside input: whatever a guest path says, the host path it
// gives lies below the NAND root (or the save redirect's folder) and never
// passes through a link found there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/disc/riivolution_save_redirect.h"

// Appended to a file's name for its write shadow, in the same folder.
inline constexpr std::string_view kNandSafeTempSuffix = ".nandsafe.tmp";

// The NAND results this layer answers with.
inline constexpr int32_t kNandResultOk = 0;
inline constexpr int32_t kNandResultInvalid = -8;
inline constexpr int32_t kNandResultHostIo = -64;

// One open host file.
struct FileHandle {
  // Owned by the entry; closed by CloseFd or CommitAndCloseFd, never by
  // destroying the entry.
  std::FILE* file = nullptr;
  // The file actually open (the shadow when a write goes through one).
  std::filesystem::path hostPath;
  // Guest access mode: 1 read, 2 write, 3 read and write (0 behaves as read).
  int mode = 0;
  // Kept by the IOS read, write and seek replacements only.
  uint32_t position = 0;
  // For a shadow, the real file it replaces on commit; empty otherwise.
  std::filesystem::path commitTarget;
};

// ---- Logging: one line "[nand] <tag>: <message>" on standard error, the
// message cut at 511 bytes. The warning form is for conditions the caller
// recovers from.
void LogNandError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogNandWarning(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Paths.
// The host path of a guest NAND path; empty for a null or empty path and for
// one that would pass through a link (callers treat empty as failure).
std::filesystem::path TranslateNandPath(const char* guestPath);
// The NAND root joined with every non-empty component of a canonical path.
std::filesystem::path BuildHostNandPath(std::string_view canonicalPath);
// The NAND root, decided once per process.
const std::filesystem::path& GetNandBasePath();
// The low word of the running title's id: the game code at 0x80000000 when
// it is four ASCII letters or digits in guest memory, else "VZXE".
uint32_t CurrentKvrzTitleIdLo();
// "/title/00010000/<low word in 8 lower-case hex digits>/data".
std::string CurrentNandDataDir();
// UTF-8 text of a host path, for messages.
std::string HostPathText(const std::filesystem::path& path);

// The steps above with their inputs given, for tests and the fuzz target.
std::string NandDataDirFor(uint32_t titleIdLo);
// "/" and the kept components; empty for an empty path. Relative paths are
// taken relative to `dataDir`; ".." never climbs above the root. The text
// ends at its first NUL, as a guest string does.
std::string CanonicalNandPath(std::string_view guestPath, std::string_view dataDir);
std::filesystem::path BuildHostNandPathIn(const std::filesystem::path& base, std::string_view canonicalPath);
std::filesystem::path TranslateNandPathIn(std::string_view guestPath, const std::filesystem::path& base,
                                          std::string_view dataDir, const RiivolutionSaveRedirectRecord& redirect);

// ---- Host file utilities; none throws.
// Opens with an ASCII mode ("rb", "r+b", "w+b", "wb"); null on failure.
std::FILE* NandFopen(const std::filesystem::path& path, const char* mode);
// True when the file or empty folder was removed.
bool NandRemove(const std::filesystem::path& path);
// True when the rename reported no error (an existing file at `to` is
// replaced).
bool NandRename(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates every missing folder above `path`; false only when `path` has no
// parent part, true otherwise whether or not creation worked.
bool CreateParentDirectories(const std::filesystem::path& path);
// True for an empty path; else creates the folders of `path` and answers
// whether that worked or `path` is now a folder.
bool CreateDirectoryPath(const std::filesystem::path& path);
// True unless the status query fails or finds nothing.
bool PathExists(const std::filesystem::path& path);
bool IsDirectory(const std::filesystem::path& path);
// Guest seek origin to C origin: 1 current, 2 end, anything else start.
int NandSeekOrigin(uint32_t whence);
// (position, size) of a stream, the stream put back at its position; (0, 0)
// when the stream cannot tell, sizes above 32 bits saturate.
std::pair<uint32_t, uint32_t> NandProbeFileExtent(std::FILE* file);

// ---- The file table. Numbers start at 100 and are never reused; a number a
// device handle holds is passed over (runtime/wii/ios_handle_numbers.h).
inline constexpr int32_t kFirstNandFd = 100;
// Stores {file, hostPath, mode, position 0, no commit target} under a new
// number; -1 (nothing stored) once the numbers are used up.
int AllocateFd(const std::filesystem::path& hostPath, std::FILE* file, int mode);
// AllocateFd for a shadow: the entry's commit target is set in the same step,
// so no scan ever sees the shadow without the file it stands for.
int AllocateShadowFd(const std::filesystem::path& shadowPath, std::FILE* file, int mode,
                     const std::filesystem::path& commitTarget);
// The entry of `fd`, or null. Guest thread only: the entry stays valid until
// that thread closes it.
FileHandle* GetHandle(int fd);
// Closes the entry's stream and removes the entry; an unknown fd is ignored.
void CloseFd(int fd);
// Whether any entry's file or commit target is `path`.
bool IsHostPathOpen(const std::filesystem::path& path);
// Tests only: the number the next allocation takes.
void SetNextFdForTesting(int next);
// Tests only: closes every entry as it stands (no shadow is committed) and
// starts the numbers at 100 again, as in a new process.
void CloseAllFdsForTesting();

// ---- The write shadow.
std::filesystem::path SafeTempPathFor(const std::filesystem::path& path);
// True when no file is left at the shadow path; removes a stale one.
bool DiscardStaleSafeTemp(const std::filesystem::path& shadowPath);
// Closes a handle; a write handle is made durable first and a shadow then
// moved over its target. 0, -8 (unknown fd with `strict`) or -64 (the data
// did not reach the disk; the target keeps its old content).
int32_t CommitAndCloseFd(const char* tag, int fd, bool strict);
