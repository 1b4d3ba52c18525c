/*
 * Answers the guest's disc calls from host files. DVDInit writes the disc ID, builds the index and
 * publishes a runtime file table; after that a read turns its disc offset into a file entry
 * through the extents, takes the bytes from the read cache or the disk, copies them into guest
 * memory and sends a DMA notice. The work is done before a read call returns, yet the asynchronous
 * calls still queue their callbacks, while the low-level reads run theirs at once. Failures are
 * logged once per path and offset, and DvdReadFatal also marks the command block failed. g_state
 * has no lock; only the two read counters are atomic.
 */
#include "runtime/disc/disc_reads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/registry.h"
#include "runtime/disc/disc_index.h"
#include "runtime/disc/disc_testing.h"
#include "runtime/disc/guest_callback_queue.h"
#include "runtime/disc/guest_copy.h"
#include "runtime/disc/read_cache.h"
#include "runtime/disc/runtime_fst.h"
#include "runtime/os/os_hooks.h"

namespace fs = std::filesystem;
using DvdReadContract::HostReadFailure;

namespace {

constexpr uint32_t kDvdLibraryInitializedWord = 0x802714BC;
constexpr uint32_t kClearWaitingQueue = 0x80111BE0;  // the game's __DVDClearWaitingQueue
constexpr uint32_t kFsInit = 0x8010EB88;             // the game's __DVDFSInit
constexpr uint32_t kDiscId = 0x80000000;
constexpr uint32_t kDefaultGameCode = 0x4B515745;  // "KQWE"
constexpr uint8_t kMakerCode[2] = {'3', 'J'};
// Stands in for a byte count in results and callbacks. It has to stay negative, because the
// asynchronous calls tell success by result >= 0.
constexpr int32_t kReadFailed = -3;
// Byte offsets into the guest record that both `block` and `fileInfo` point to. State and
// transferred count are written when a read ends; file start and length are only read.
constexpr uint32_t kStateOffset = 12;
constexpr uint32_t kTransferredOffset = 32;
constexpr uint32_t kFileStartOffset = 48;
constexpr uint32_t kFileLengthOffset = 52;
constexpr uint32_t kStateFailed = 0xFFFFFFFF;
// 1 MiB, used only to choose which extents DvdReadFatal lists.
constexpr uint64_t kNearbyExtentBytes = 0x100000;
// Low-level callbacks receive these codes, not the byte count or -3 that the queued callbacks get.
constexpr uint32_t kLowReadSucceeded = 1;
constexpr uint32_t kLowReadFailed = 2;

// The logo movies before "Intro.bik": unknown until a disc names them.
constexpr std::array<std::string_view, 0> kIntroLogoMovies{};

// Everything here returns to its start when the reset for tests assigns a fresh object, so new
// per-run state belongs in this struct.
struct DiscReadState {
  bool initialized = false;  // g_dvdInitialized
  bool initializing = false;
  std::unordered_set<std::string> loggedReadErrors;  // g_loggedReadErrors
  uint32_t zeroOffsetReads = 0;
  bool traceKnown = false;
  bool traceDvd = false;
  uint32_t tracedMovieReads = 0;
  // One flag for each logo movie and a last one for kIntroMovie; with an empty logo list the array
  // has a single element.
  std::array<bool, kIntroLogoMovies.size() + 1> introPatched{};
};
DiscReadState g_state;
// The two totals are independent of each other and order no other data, so relaxed access is
// enough.
std::atomic<uint64_t> g_dvdReadNanos{0};
std::atomic<uint32_t> g_dvdReads{0};

std::string Utf8(const fs::path& path) { return RuntimeConfigFile::PathToUtf8(path); }

// Enters guest code on the persistent register file. Reads that call it do so after the block is
// written or the callback handled, so the guest code meets a finished state.
void ClearWaitingQueue() { InvokeIndirectCpu(kClearWaitingQueue, GetPersistentCpuContext()); }

// State 0 marks the block as finished; the count goes in before it.
void CompleteBlock(uint32_t block, uint32_t transferred) {
  Memory::Write32(block + kTransferredOffset, transferred);
  Memory::Write32(block + kStateOffset, 0);
}

// For error reports: a length of -1 is shown as 0 and not as 4294967295.
uint32_t LengthOrZero(int32_t length) { return length < 0 ? 0 : static_cast<uint32_t>(length); }

void TraceRead(const DVDFileEntry& file, int32_t offset, int32_t length) {
  const std::string path = Utf8(file.hostPath);
  // The counter moves only for reads at offset 0, so other reads do not use up the 400 lines.
  if (offset == 0 && g_state.zeroOffsetReads++ < 400) {
    std::fprintf(stderr, "[runtime] [dvdread] %s len %d\n", path.c_str(), length);
    std::fflush(stderr);
  }
  // The environment is asked once. The variable only has to exist; its value is not looked at.
  if (!g_state.traceKnown) {
    g_state.traceDvd = std::getenv("GLOAM_TRACE_DVD") != nullptr;
    g_state.traceKnown = true;
  }
  if (g_state.traceDvd && path.find("fmv") != std::string::npos && g_state.tracedMovieReads++ < 300) {
    std::fprintf(stderr, "[dvd] [dvdread] %s off 0x%X len 0x%X (file 0x%X)\n", path.c_str(),
                 static_cast<uint32_t>(offset), static_cast<uint32_t>(length), file.size);
    std::fflush(stderr);
  }
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A Bink movie of the intro, read from its start, is made one frame long
// once: the frame-count words at 8 and 16 of what the guest received become
// 1 (little-endian); the host file and the read cache keep their bytes.
void PatchIntroMovie(const DVDFileEntry& file, uint32_t destination, uint32_t count, const uint8_t* bytes,
                     uint32_t available) {
  // The second patched word covers bytes 16 to 19, so the guest must have asked for at least 20
  // bytes or the write would land behind its buffer.
  if (count < 20) return;
  const std::optional<bool>& skipIntro = RuntimeConfigFile::Get().skip_intro;
  if (!skipIntro.value_or(false)) return;
  // Starts as zeros, so a file with fewer than three bytes cannot match the signature.
  uint8_t magic[3] = {0, 0, 0};
  if (available > 0) std::memcpy(magic, bytes, std::min<uint32_t>(available, 3));
  if (std::memcmp(magic, "BIK", 3) != 0) return;
  const std::string path = Utf8(file.hostPath);
  // The last round, with i equal to the size of the logo list, stands for kIntroMovie.
  for (size_t i = 0; i <= kIntroLogoMovies.size(); ++i) {
    const std::string_view movie = i < kIntroLogoMovies.size() ? kIntroLogoMovies[i] : kIntroMovie;
    if (g_state.introPatched[i] || !EndsWith(path, movie)) continue;
    g_state.introPatched[i] = true;
    // Guest words are stored big-endian, so this value becomes the bytes 01 00 00 00, which a
    // little-endian reader takes as 1.
    Memory::Write32(destination + 8, 0x01000000);
    Memory::Write32(destination + 16, 0x01000000);
  }
}

// Calls a low-level read's callback at once on the persistent register file.
void CallLowCallback(uint32_t callback, uint32_t result) {
  // A callback address with no known function is skipped; the waiting queue is cleared either way.
  if (FindByAddressPtr(callback) != nullptr) {
    CpuContext* ctx = GetPersistentCpuContext();
    // r3 carries the first integer argument in the PowerPC calling convention.
    ctx->gpr[3] = result;
    InvokeIndirectCpu(callback, ctx);
  }
  ClearWaitingQueue();
}

void WriteMakerCode(uint32_t address) {
  Memory::Write8(address, kMakerCode[0]);
  Memory::Write8(address + 1, kMakerCode[1]);
}

// The failing end of an absolute read.
int32_t FailAbsRead(uint32_t block, std::string_view path, int64_t offset, uint32_t length, const char* reason,
                    uint32_t callback) {
  // The block is marked failed before the callback is queued. The guest learns of the failure
  // twice: from the 0 returned here and from the -3 in the callback.
  DvdReadFatal(block, path, offset, length, reason);
  QueueDvdCallback(callback, kReadFailed, block);
  ClearWaitingQueue();
  return 0;
}

// The body of both low-level read calls. Each way out first hands the callback its code, so the
// two results agree: code 1 goes with return value 1, code 2 with 0. No command block is involved,
// so failures are logged through ReportDvdReadError and not DvdReadFatal.
int32_t LowRead(uint32_t destination, uint32_t length, uint32_t discOffset, uint32_t callback) {
  if (length == 0) {
    CallLowCallback(callback, kLowReadSucceeded);
    return 1;
  }
  // The start of the disc is answered from the game and maker codes without looking for a host
  // file. A shorter read at offset 0 takes the normal lookup below.
  if (discOffset == 0 && length >= 32) {
    if (!Memory::Contains(destination, length)) {
      ReportDvdReadError("<synthetic disc header>", 0, length, "DVD read destination is outside guest memory");
      CallLowCallback(callback, kLowReadFailed);
      return 0;
    }
    Memory::Write32(destination, CurrentDiscGameCode());
    WriteMakerCode(destination + 4);
    OsHleInternal::NotifyGuestRamDmaWrite(destination, length);
    CallLowCallback(callback, kLowReadSucceeded);
    return 1;
  }
  const std::optional<AbsReadResult> resolved = ResolveAbsRead(discOffset, length);
  if (!resolved) {
    ReportDvdReadError("<unmapped DVD offset>", discOffset, length,
                       "absolute DVD read offset is not mapped to a host file");
    CallLowCallback(callback, kLowReadFailed);
    return 0;
  }
  const char* failure = nullptr;
  // ResolveAbsRead cuts the length at the end of the file, so a difference means the request runs
  // past it: 20 bytes from offset 90 of a 100-byte file resolve to 10. Low-level reads refuse
  // this, whereas DVDReadPrio fills up with zeros.
  if (resolved->length != length) {
    failure = "requested range extends beyond the indexed DVD file";
  } else if (!Memory::Contains(destination, length)) {
    failure = "DVD read destination is outside guest memory";
  }
  if (failure != nullptr) {
    ReportDvdReadError(Utf8(resolved->entry->hostPath), resolved->offset, length, failure);
    CallLowCallback(callback, kLowReadFailed);
    return 0;
  }
  std::vector<uint8_t> bytes;
  HostReadFailure reason = HostReadFailure::None;
  if (!ReadHostFile(resolved->entry->hostPath, resolved->offset, length, bytes, reason)) {
    ReportDvdReadError(Utf8(resolved->entry->hostPath), resolved->offset, length,
                       DvdReadContract::HostReadFailureText(reason));
    CallLowCallback(callback, kLowReadFailed);
    return 0;
  }
  CopyToGuestAsDma(destination, bytes.data(), static_cast<uint32_t>(bytes.size()));
  CallLowCallback(callback, kLowReadSucceeded);
  return 1;
}

// The fixed count of 32 is the size of the record both callers fill. A zero block is allowed and
// only skips the block's words; the callback is still queued.
void CompleteGcCommandBlock(uint32_t block, uint32_t callback) {
  if (block != 0) {
    Memory::Write32(block + kStateOffset, 0);
    Memory::Write32(block + kTransferredOffset, 32);
  }
  QueueDvdCallback(callback, 32, block);
  ClearWaitingQueue();
}

}  // namespace

namespace DvdReadContract {
const char* HostReadFailureText(HostReadFailure reason) {
  switch (reason) {
    case HostReadFailure::None:
      return "no error";
    case HostReadFailure::Missing:
      return "host file is missing or cannot be opened";
    case HostReadFailure::OffsetOutside:
      return "read offset is outside the host file";
    case HostReadFailure::Incomplete:
      return "host file did not contain the complete requested range";
  }
  // Reached only by a value outside the enumeration; with no default case, compilers can warn when
  // a new reason is not handled.
  return "unknown host read error";
}

// All or nothing: `bytes` is replaced only on success. For a 100-byte file, offset 100 is
// OffsetOutside even when the length is 0, and offset 90 with length 20 is Incomplete because only
// 10 bytes are left.
bool ReadExact(const fs::path& hostPath, uint64_t offset, uint32_t length, std::vector<uint8_t>& bytes,
               HostReadFailure& reason) {
  reason = HostReadFailure::None;
  // Opened at the end, so tellg gives the file's size.
  std::ifstream in(hostPath, std::ios::binary | std::ios::ate);
  if (!in) {
    reason = HostReadFailure::Missing;
    return false;
  }
  const std::streamoff size = in.tellg();
  // An offset above the signed 64-bit range would turn negative as a stream position, so it is
  // refused before the seek.
  if (size < 0 || static_cast<int64_t>(offset) < 0 || offset >= static_cast<uint64_t>(size)) {
    reason = HostReadFailure::OffsetOutside;
    return false;
  }
  // Written as a subtraction because offset + length could overflow; the test above guarantees
  // that offset is smaller than size.
  if (static_cast<uint64_t>(size) - offset < length) {
    reason = HostReadFailure::Incomplete;
    return false;
  }
  std::vector<uint8_t> buffer(length, 0);
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) {
    reason = HostReadFailure::OffsetOutside;
    return false;
  }
  if (length != 0) {
    in.read(reinterpret_cast<char*>(buffer.data()), length);
    if (static_cast<uint64_t>(in.gcount()) != length) {
      reason = HostReadFailure::Incomplete;
      return false;
    }
  }
  bytes = std::move(buffer);
  return true;
}
}  // namespace DvdReadContract

namespace {
// DVDInit's body; the overlays are this run's discovery unless a test gives its own.
void InitializeDisc(const std::vector<RuntimeRiivolution::Overlay>* overlays) {
  // The second flag stops re-entry: the guest functions run below may call DVDInit themselves, and
  // that inner call has to return at once instead of building the index again.
  if (g_state.initialized || g_state.initializing) return;
  g_state.initializing = true;
  // The destructor also runs when a step throws. `initialized` is then still false, so a later
  // call can try again.
  struct Clear {
    ~Clear() { g_state.initializing = false; }
  } clear;
  Memory::Write32(kDvdLibraryInitializedWord, 1);
  ClearWaitingQueue();
  // Writes back what CurrentDiscGameCode finds at this same address: a valid code survives,
  // anything else becomes the default.
  Memory::Write32(kDiscId, CurrentDiscGameCode());
  WriteMakerCode(kDiscId + 4);
  Memory::Write8(kDiscId + 6, 0);
  if (overlays != nullptr) {
    BuildDiscIndexFrom(GetDvdRoot(), *overlays);
  } else {
    BuildDiscIndex();
  }
  // Needs the finished index, so it must stay behind the build above.
  LoadFstIndex();
  BuildAndPublishRuntimeFst();
  // The game's own set-up runs last, when the runtime table is already in place, and is skipped if
  // no function is known at its address.
  if (FindByAddressPtr(kFsInit) != nullptr) InvokeIndirectCpu(kFsInit, GetPersistentCpuContext());
  g_state.initialized = true;
}
}  // namespace

void DVDInit() { InitializeDisc(nullptr); }

void DVDInitWithOverlaysForTesting(const std::vector<RuntimeRiivolution::Overlay>& overlays) {
  InitializeDisc(&overlays);
}

// The four bytes are judged together: a single one that is not a letter or digit gives the whole
// default, unlike CardCodesFromLowMemory, which decides each position alone. The first byte ends
// up on top, so "KQWE" becomes 0x4B515745.
uint32_t CurrentDiscGameCode() {
  if (!Memory::Contains(kDiscId, 4)) return kDefaultGameCode;
  const uint8_t* bytes = Memory::GetPointer(kDiscId, 4);
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = bytes[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return kDefaultGameCode;
  }
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

namespace {
// The bytes of a host read: a view into the cached file (kept alive by the
// handle) or bytes read from the disk.
struct HostBytes {
  CachedFileBytes cached;
  std::vector<uint8_t> owned;
  // Meaningful only after ReadHostBytes has returned true, and only while this object lives. It
  // stays null if no read is made.
  const uint8_t* data = nullptr;
};

// ReadHostFile without copying out of the cache.
bool ReadHostBytes(const fs::path& hostPath, uint64_t offset, uint32_t length, HostBytes& out,
                   HostReadFailure& reason) {
  const auto start = std::chrono::steady_clock::now();
  bool ok;
  out.cached = FindCachedFile(hostPath);
  if (out.cached != nullptr) {
    reason = HostReadFailure::None;
    // The same two tests as in ReadExact, so a cached file fails for the same reasons as one on
    // disk.
    if (offset >= out.cached->size()) {
      reason = HostReadFailure::OffsetOutside;
      ok = false;
    } else if (out.cached->size() - offset < length) {
      reason = HostReadFailure::Incomplete;
      ok = false;
    } else {
      out.data = out.cached->data() + offset;
      ok = true;
    }
  } else {
    ok = DvdReadContract::ReadExact(hostPath, offset, length, out.owned, reason);
    out.data = out.owned.data();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // Failed reads and reads from the cache are timed and counted too.
  g_dvdReadNanos.fetch_add(static_cast<uint64_t>(elapsed.count()), std::memory_order_relaxed);
  g_dvdReads.fetch_add(1, std::memory_order_relaxed);
  return ok;
}
}  // namespace

bool ReadHostFile(const fs::path& hostPath, uint64_t offset, uint32_t length, std::vector<uint8_t>& bytes,
                  HostReadFailure& reason) {
  HostBytes read;
  if (!ReadHostBytes(hostPath, offset, length, read, reason)) return false;
  // Cached bytes belong to the cache and must be copied; bytes read from disk belong to this call
  // and can be moved.
  if (read.cached != nullptr) {
    bytes.assign(read.data, read.data + length);
  } else {
    bytes = std::move(read.owned);
  }
  return true;
}

void CopyToGuestAsDma(uint32_t destination, const uint8_t* bytes, uint32_t count) {
  // The notice follows the copy, so the new bytes are in memory when it goes out.
  CopyToGuest(destination, bytes, count);
  OsHleInternal::NotifyGuestRamDmaWrite(destination, count);
}

void ReportDvdReadError(std::string_view path, int64_t offset, uint32_t length, const char* reason) {
  // Path and offset form the key, so a game that retries the same read fills no log. A second
  // failure at the same place with another length or reason is not printed either.
  std::string key(path);
  key += '\n';
  key += std::to_string(offset);
  if (!g_state.loggedReadErrors.insert(std::move(key)).second) return;
  const std::string pathText(path);
  std::fprintf(stderr, "[dvd] ERROR: DVD read failed: host=\"%s\" offset=%lld (0x%llx) length=%u: %s\n",
               pathText.c_str(), static_cast<long long>(offset), static_cast<unsigned long long>(offset), length,
               reason != nullptr ? reason : "unknown read error");
  std::fflush(stderr);
}

// Despite its name this returns to the caller and the process goes on. It logs the error, lists
// the extents near the file's start and marks the block failed; callers still have to return their
// own failure value and queue any callback.
void DvdReadFatal(uint32_t block, std::string_view path, int64_t offset, uint32_t length, const char* reason) {
  ReportDvdReadError(path, offset, length, reason);
  uint32_t start = 0;
  uint32_t fileLength = 0;
  // The block may itself be the bad address, as when DVDReadPrio reports an unreadable file info,
  // so zeros are printed in that case.
  try {
    start = Memory::Read32(block + kFileStartOffset);
    fileLength = Memory::Read32(block + kFileLengthOffset);
  } catch (const Memory::AccessViolation&) {
    start = 0;
    fileLength = 0;
  }
  std::fprintf(stderr, "[dvd] [dvd] failed read: fileInfo 0x%08X start 0x%08X len 0x%08X, active guest 0x%08X\n", block,
               start, fileLength, RecompMod::CurrentTranslatedExecutionAddress());
  for (const PublishedExtent& extent : g_publishedExtents) {
    // Lists extents that come within 1 MiB of the start on either side. For start 0x500000 an
    // extent ending at 0x400001 is listed and one ending at 0x400000 is not. The sums are 64-bit,
    // so a start near 0xFFFFFFFF does not wrap.
    if (start < extent.end + kNearbyExtentBytes && extent.start < uint64_t{start} + kNearbyExtentBytes) {
      std::fprintf(stderr, "[dvd] [dvd]   nearby extent 0x%llX..0x%llX entry %d (of %zu)\n",
                   static_cast<unsigned long long>(extent.start), static_cast<unsigned long long>(extent.end),
                   extent.entry, g_publishedExtents.size());
    }
  }
  std::fflush(stderr);
  // A block outside guest memory cannot be marked; the error has been logged by now, so the
  // exception ends here.
  try {
    Memory::Write32(block + kStateOffset, kStateFailed);
    Memory::Write32(block + kTransferredOffset, 0);
  } catch (const Memory::AccessViolation&) {
  }
}

// Reads through an opened file: the start word in the file info selects a published extent, and
// the extent selects the host file. Returns the full requested length, zero filling included, or
// -3. No callback is queued here; DVD__ReadAsyncPrio_HLE adds that.
int32_t DVDReadPrio(uint32_t fileInfo, uint32_t destination, int32_t length, int32_t offset) {
  uint32_t start = 0;
  try {
    start = Memory::Read32(fileInfo + kFileStartOffset);
  } catch (const Memory::AccessViolation&) {
    DvdReadFatal(fileInfo, "<invalid DVD file info>", offset, LengthOrZero(length),
                 "DVD file info is outside guest memory");
    return kReadFailed;
  }
  const PublishedExtent* extent = FindPublishedExtent(start);
  if (extent == nullptr) {
    DvdReadFatal(fileInfo, "<unresolved DVD file handle>", offset, LengthOrZero(length),
                 "DVD file info does not reference a published FST extent");
    return kReadFailed;
  }
  const DVDFileEntry& file = g_fileEntries[static_cast<size_t>(extent->entry)];
  TraceRead(file, offset, length);
  const std::string path = Utf8(file.hostPath);
  // Tested only now, so that the report can name the file. It must stay ahead of the casts to
  // unsigned below.
  if (length < 0 || offset < 0) {
    DvdReadFatal(fileInfo, path, offset, LengthOrZero(length), "negative DVD read offset or length");
    return kReadFailed;
  }
  // The start may lie inside the extent: start 0x1800 in an extent from 0x1000 with offset 0x20
  // gives 0x820. The 64-bit sum comes before the subtraction, so nothing wraps.
  uint64_t hostOffset = static_cast<uint64_t>(offset) + start - extent->start;
  // An empty read succeeds without its destination being checked.
  if (length == 0) {
    CompleteBlock(fileInfo, 0);
    ClearWaitingQueue();
    return 0;
  }
  const auto count = static_cast<uint32_t>(length);
  if (!Memory::Contains(destination, count)) {
    DvdReadFatal(fileInfo, path, offset, count, "DVD read destination is outside guest memory");
    return kReadFailed;
  }
  // For a 100-byte file and a count of 32, offset 90 gives part = 10 and 22 zeros. Offset 200 is
  // clamped to 100, so part stays 0, the host file is not read and all 32 bytes are zeros.
  hostOffset = std::min<uint64_t>(hostOffset, file.size);
  HostBytes read;
  uint32_t part = 0;
  if (hostOffset < file.size) {
    part = static_cast<uint32_t>(std::min<uint64_t>(count, file.size - hostOffset));
    HostReadFailure reason = HostReadFailure::None;
    if (!ReadHostBytes(file.hostPath, hostOffset, part, read, reason)) {
      DvdReadFatal(fileInfo, path, offset, part, DvdReadContract::HostReadFailureText(reason));
      return kReadFailed;
    }
  }
  // Straight from the cache into guest memory; what lies past the end of the
  // file reads as zeros, and the intro patch is laid over the copy.
  CopyToGuest(destination, read.data, part);
  FillGuest(destination + part, 0, count - part);
  if (hostOffset == 0) PatchIntroMovie(file, destination, count, read.data, part);
  // One notice for the whole destination, after copy, filling and patch. That is why CopyToGuest
  // is used above and not CopyToGuestAsDma, whose notice would come too early.
  OsHleInternal::NotifyGuestRamDmaWrite(destination, count);
  CompleteBlock(fileInfo, count);
  ClearWaitingQueue();
  return length;
}

// The read is complete before the callback is queued, and the callback gets the byte count or -3.
// It is queued after a failure as well; the return value only says 1 for success or 0 for failure.
int32_t DVD__ReadAsyncPrio_HLE(uint32_t fileInfo, uint32_t destination, int32_t length, int32_t offset,
                               uint32_t callback, int32_t /*priority*/) {
  const int32_t result = DVDReadPrio(fileInfo, destination, length, offset);
  QueueDvdCallback(callback, result, fileInfo);
  ClearWaitingQueue();
  return result >= 0 ? 1 : 0;
}

namespace {
// `within` counts bytes from the start of the file, not of the disc.
struct FilePlace {
  int32_t entry;
  uint32_t within;
};

// The file holding a disc byte offset: through its extent, else the disc's
// offset of a file the table moved (the game still means it).
std::optional<FilePlace> FileAtByte(uint64_t offset) {
  // The parameter is 64 bits wide because a word offset times 4 can pass 32 bits: 0x40000000
  // becomes 0x100000000. Published extents go first, so an old disc offset counts only where the
  // current table has no file.
  if (const PublishedExtent* extent = FindPublishedExtent(offset)) {
    return FilePlace{extent->entry, static_cast<uint32_t>(offset - extent->start)};
  }
  if (const OldExtent* old = FindOldExtent(offset)) {
    return FilePlace{old->entry, static_cast<uint32_t>(offset - old->origin)};
  }
  return std::nullopt;
}
}  // namespace

// The result points into g_fileEntries, so it must not be kept across a change of that list. A
// length of 0 asks for everything from the offset to the end of the file.
std::optional<AbsReadResult> ResolveAbsRead(uint32_t discOffset, uint32_t length) {
  DVDInit();
  // Also the case when guest code run by DVDInit reads the disc: the nested DVDInit returns at
  // once, and the extents may not be there yet.
  if (g_publishedExtents.empty()) return std::nullopt;
  std::optional<FilePlace> place = FileAtByte(discOffset);
  // Some callers pass the offset in words, as the table stores it; never one
  // that the disc's table gave a file, which the extracted disc may lack.
  if (!place && !InsideDiscSpan(discOffset)) place = FileAtByte(uint64_t{discOffset} * 4);
  if (!place) return std::nullopt;
  const uint32_t within = place->within;
  const DVDFileEntry& file = g_fileEntries[static_cast<size_t>(place->entry)];
  // An old offset can lie behind the end of a shorter replacement; the test gives 0 there, where
  // the plain subtraction would wrap to a huge number.
  const uint32_t rest = file.size > within ? file.size - within : 0;
  // With 10 bytes left, a length of 20 or 0 gives 10 and a length of 4 gives 4. Callers compare
  // this with what they asked for to notice a cut.
  const uint32_t resolvedLength = length == 0 || length > rest ? rest : length;
  return AbsReadResult{&file, within, resolvedLength};
}

// Unlike DVDReadPrio, a request that runs past the end of the file fails as a whole. The checks
// leave through FailAbsRead; a failed host read instead falls through to the common end, which
// does the same: it queues -3, clears the waiting queue and returns 0.
int32_t DVD__ReadAbsAsyncPrio_HLE(uint32_t block, uint32_t destination, int32_t length, uint32_t discOffset,
                                  uint32_t callback, int32_t /*priority*/) {
  if (length < 0) {
    return FailAbsRead(block, "<unmapped DVD offset>", discOffset, 0, "negative absolute DVD read length", callback);
  }
  const auto count = static_cast<uint32_t>(length);
  const std::optional<AbsReadResult> resolved = ResolveAbsRead(discOffset, count);
  if (!resolved) {
    return FailAbsRead(block, "<unmapped DVD offset>", discOffset, count,
                       "absolute DVD read offset is not mapped to a host file", callback);
  }
  const std::string path = Utf8(resolved->entry->hostPath);
  int32_t result;
  // An empty read skips the range checks, but its offset must still have resolved to a file above.
  if (count == 0) {
    CompleteBlock(block, 0);
    result = 0;
  } else {
    if (resolved->length != count) {
      return FailAbsRead(block, path, resolved->offset, count, "requested range extends beyond the indexed DVD file",
                         callback);
    }
    if (!Memory::Contains(destination, count)) {
      return FailAbsRead(block, path, resolved->offset, count, "DVD read destination is outside guest memory",
                         callback);
    }
    std::vector<uint8_t> bytes;
    HostReadFailure reason = HostReadFailure::None;
    if (ReadHostFile(resolved->entry->hostPath, resolved->offset, count, bytes, reason)) {
      CopyToGuestAsDma(destination, bytes.data(), static_cast<uint32_t>(bytes.size()));
      CompleteBlock(block, static_cast<uint32_t>(bytes.size()));
      result = static_cast<int32_t>(bytes.size());
    } else {
      DvdReadFatal(block, path, resolved->offset, count, DvdReadContract::HostReadFailureText(reason));
      result = kReadFailed;
    }
  }
  QueueDvdCallback(callback, result, block);
  ClearWaitingQueue();
  return result >= 0 ? 1 : 0;
}

int32_t DVDLowRead(uint32_t destination, uint32_t length, uint32_t discOffset, uint32_t callback) {
  return LowRead(destination, length, discOffset, callback);
}

int32_t DVDLowUnencryptedRead(uint32_t destination, uint32_t length, uint32_t discOffset, uint32_t callback) {
  return LowRead(destination, length, discOffset, callback);
}

int32_t DVDLowInquiry(uint32_t record, uint32_t /*callback*/) {
  if (record != 0) Memory::Write32(record + 12, 0);
  ClearWaitingQueue();
  return 1;
}

int32_t DVDLowReadDiskID(uint32_t record, uint32_t /*callback*/) {
  // A null record skips the writes and the call still reports success.
  if (record != 0) {
    Memory::Write32(record, CurrentDiscGameCode());
    WriteMakerCode(record + 4);
    Memory::Write8(record + 6, 1);
  }
  ClearWaitingQueue();
  return 1;
}

int32_t DVDInquiryAsync_Gc(uint32_t block, uint32_t information, uint32_t callback) {
  if (information != 0 && Memory::Contains(information, 32)) {
    // Cleared first, so the fields not set below read as 0. A record that is null or outside guest
    // memory is left alone and the command still completes.
    for (uint32_t i = 0; i < 32; i += 4) Memory::Write32(information + i, 0);
    Memory::Write16(information, 2);
    Memory::Write16(information + 2, 6);
    Memory::Write32(information + 4, 0x20020402);
  }
  CompleteGcCommandBlock(block, callback);
  return 1;
}

int32_t DVDReadDiskID_Gc(uint32_t block, uint32_t record, uint32_t callback) {
  if (record != 0 && Memory::Contains(record, 32)) {
    // Copies the whole 32-byte header from low memory, whereas DVDLowReadDiskID puts its record
    // together from the codes.
    for (uint32_t i = 0; i < 32; i += 4) Memory::Write32(record + i, Memory::Read32(kDiscId + i));
  }
  CompleteGcCommandBlock(block, callback);
  return 1;
}

int32_t DVDCheckDisk_Gc() { return 1; }

int32_t DVDGetDriveStatus_Gc() {
  // Status calls are one of the places where queued callbacks are delivered, so a guest loop that
  // polls for the end of a read can get its callback.
  DvdProcessPendingCallbacks(nullptr);
  return 0;
}

int32_t DVDGetCommandBlockStatus_Gc(uint32_t block) {
  // Comes before the state is read, because a callback may change the block, for example by
  // starting another read on it.
  DvdProcessPendingCallbacks(nullptr);
  uint32_t state;
  try {
    state = Memory::Read32(block + kStateOffset);
  } catch (const Memory::AccessViolation&) {
    return -1;
  }
  // State 3 is reported as 1 and the others unchanged, so the 0xFFFFFFFF written by DvdReadFatal
  // comes out as -1, the same value as for an unreadable block.
  return state == 3 ? 1 : static_cast<int32_t>(state);
}

int32_t DVDLowInit() {
  DVDInit();
  return 1;
}
int32_t DVDCheckDevice() { return 1; }
int32_t DVDLowClearCoverInterrupt() { return 1; }

uint64_t DvdReadNanosTotal() { return g_dvdReadNanos.load(std::memory_order_relaxed); }
uint32_t DvdReadCount() { return g_dvdReads.load(std::memory_order_relaxed); }

// Each entry point carries a guest address in its name and forwards to the function that
// DiscReplacementBindings lists for that address; the two lists have to be changed together.
extern "C" void func_8010F52C(CpuContext* ctx) { AbiRawCpuThunk<&DVDInit>::Invoke(ctx); }
extern "C" void func_8010F238(CpuContext* ctx) { AbiRawCpuThunk<&DVD__ReadAsyncPrio_HLE>::Invoke(ctx); }
extern "C" void func_80110FCC(CpuContext* ctx) { AbiRawCpuThunk<&DVD__ReadAbsAsyncPrio_HLE>::Invoke(ctx); }
extern "C" void func_8010E2EC(CpuContext* ctx) { AbiRawCpuThunk<&DVDLowRead>::Invoke(ctx); }
extern "C" void func_8010E800(CpuContext* ctx) { AbiRawCpuThunk<&DVDLowInquiry>::Invoke(ctx); }
extern "C" void func_8010E644(CpuContext* ctx) { AbiRawCpuThunk<&DVDLowReadDiskID>::Invoke(ctx); }
extern "C" void func_80111318(CpuContext* ctx) { AbiRawCpuThunk<&DVDInquiryAsync_Gc>::Invoke(ctx); }
extern "C" void func_80111244(CpuContext* ctx) { AbiRawCpuThunk<&DVDReadDiskID_Gc>::Invoke(ctx); }
extern "C" void func_801119E0(CpuContext* ctx) { AbiRawCpuThunk<&DVDCheckDisk_Gc>::Invoke(ctx); }
extern "C" void func_80111478(CpuContext* ctx) { AbiRawCpuThunk<&DVDGetDriveStatus_Gc>::Invoke(ctx); }
extern "C" void func_8011142C(CpuContext* ctx) { AbiRawCpuThunk<&DVDGetCommandBlockStatus_Gc>::Invoke(ctx); }

// The next DVDInit runs in full again. g_fileEntries is not cleared here, so without
// ResetDiscIndexForTesting the new build would append to the old entries.
void ResetDiscReadsForTesting() {
  g_state = DiscReadState{};
  g_dvdReadNanos.store(0);
  g_dvdReads.store(0);
}
