// Guest regions and the fast-path tables built from them. The tables are
// written only under RegionMutex() (at Init, Reset and after a change of
// executable ranges) with release stores, and read by any thread without a
// lock: the accessors in memory_inline.h and translated code.
#include "runtime/cpu/memory.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/memory_diagnostics.h"

namespace MemoryInline {
// Host pointer and count of usable bytes for each guest page; the count is below kPageSize where a
// region ends inside the page.
PageTableEntry g_pageTable[kPageCount];
// Holds host page start minus guest page start plus 1, or 0 for a page that cannot take every
// access of up to 8 bytes. Without the added 1, a page whose host and guest addresses coincide
// would look like an absent one.
uint64_t g_fullPageBias[kPageCount];
// g_fullPageBias with the pages touched by a pending deferred read set to 0.
uint64_t g_fullReadablePageBias[kPageCount];
uint64_t g_fullWritablePageBias[kPageCount];
// For a page that is part guarded, part open: 256 biases, 0 where guarded. Null otherwise. The
// memory belongs to SparseWritablePageTableStorage.
const uint64_t* g_sparseWritablePageTables[kPageCount];
uint8_t g_deferredReadCoveredPages[kPageCount];
}  // namespace MemoryInline

namespace Memory {
namespace {

using MemoryInline::kPageCount;
using MemoryInline::kPageShift;
using MemoryInline::kPageSize;

struct Region {
  std::string name;
  uint32_t base;
  uint64_t size;
  uint8_t* host;
  // Equals size, or 0 for a region without a host pointer; lookups skip those.
  uint64_t mappedSize;
};

struct DeferredRead {
  uint64_t id;
  uint32_t base;
  uint64_t size;
  DeferredReadMaterializer materialize;
  // Handed back to materialize as is, so it has to stay usable until the read is resolved or
  // cleared.
  void* user;
};

// Guards Regions() and the table writes. Lock order is this mutex, then DeferredReadMutex(): the
// refresh takes the second while holding the first, so code holding DeferredReadMutex() must let
// go before it asks for a refresh.
std::mutex& RegionMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Region>& Regions() {
  static std::vector<Region> regions;
  return regions;
}
std::unique_ptr<uint64_t[]>& SparseWritablePageTableStorage(uint32_t page) {
  static std::unique_ptr<uint64_t[]> storage[kPageCount];
  return storage[page];
}
std::mutex& DeferredReadMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<DeferredRead>& DeferredReads() {
  static std::vector<DeferredRead> reads;
  return reads;
}
// Copy of DeferredReads().size(), stored under DeferredReadMutex() but read without it, so that
// accesses skip the lock while nothing is pending.
std::atomic<size_t> g_deferredReadCount{0};
// Starts at 1 because RegisterDeferredRead returns 0 for a registration it does not take.
uint64_t g_nextDeferredReadId = 1;

// The tables are plain arrays, so atomic_ref supplies the atomic store. Release makes what was
// written before it, such as a filled sparse table, visible to a reader that acquires the new
// value.
template <typename T>
void Publish(T& slot, T value) {
  std::atomic_ref<T>(slot).store(value, std::memory_order_release);
}

void PublishPageTableEntry(uint32_t page, uint8_t* host, uint32_t validBytes) {
  // Readers check host first; write the count before the pointer.
  Publish(MemoryInline::g_pageTable[page].validBytes, validBytes);
  Publish(MemoryInline::g_pageTable[page].host, host);
}

void ClearTablesLocked() {
  for (uint32_t i = 0; i < kPageCount; ++i) {
    PublishPageTableEntry(i, nullptr, 0);
    Publish(MemoryInline::g_fullPageBias[i], uint64_t{0});
    Publish(MemoryInline::g_fullReadablePageBias[i], uint64_t{0});
    Publish(MemoryInline::g_fullWritablePageBias[i], uint64_t{0});
    // Null goes out before the storage behind it is freed, so the slot never names freed memory.
    Publish(MemoryInline::g_sparseWritablePageTables[i], static_cast<const uint64_t*>(nullptr));
    Publish(MemoryInline::g_deferredReadCoveredPages[i], uint8_t{0});
    SparseWritablePageTableStorage(i).reset();
  }
}

// Derives the read and write tables from g_fullPageBias, the guard tables and the pending deferred
// reads. The deferred pass has to come second, because the page loop sets each page back to its
// full bias.
void RefreshFastPathTablesLocked() {
  for (uint32_t i = 0; i < kPageCount; ++i) {
    const uint64_t full = MemoryInline::g_fullPageBias[i];
    Publish(MemoryInline::g_fullReadablePageBias[i], full);
    Publish(MemoryInline::g_deferredReadCoveredPages[i], uint8_t{0});
    Publish(MemoryInline::g_sparseWritablePageTables[i], static_cast<const uint64_t*>(nullptr));
    SparseWritablePageTableStorage(i).reset();
    const bool coarseGuard = RecompMod::g_executableWriteGuardCoarsePages[i] != 0;
    Publish(MemoryInline::g_fullWritablePageBias[i], coarseGuard ? uint64_t{0} : full);
    // A coarse-guarded page gets a sparse table only if its 256 parts differ: with just part 3
    // guarded, entry 3 is 0 and the other 255 hold the full bias. With all guarded, the zero
    // writable bias already says so.
    if (!coarseGuard || full == 0) continue;
    auto sparse = std::make_unique<uint64_t[]>(256);
    bool anyGuarded = false;
    bool anyOpen = false;
    for (uint32_t j = 0; j < 256; ++j) {
      const bool guarded = RecompMod::g_executableWriteGuardPages[i * 256 + j] != 0;
      sparse[j] = guarded ? 0 : full;
      anyGuarded |= guarded;
      anyOpen |= !guarded;
    }
    if (anyGuarded && anyOpen) {
      Publish(MemoryInline::g_sparseWritablePageTables[i], static_cast<const uint64_t*>(sparse.get()));
      SparseWritablePageTableStorage(i) = std::move(sparse);
    }
  }
  std::lock_guard<std::mutex> lock(DeferredReadMutex());
  for (const DeferredRead& read : DeferredReads()) {
    // The last byte, not the end: for base 0xFFFFFFF0 and size 0x10 the end would wrap to 0 in 32
    // bits, while 0xFFFFFFFF fits. Registration has ruled out size 0.
    const uint32_t last = static_cast<uint32_t>(read.base + read.size - 1);
    for (uint32_t page = read.base >> kPageShift; page <= (last >> kPageShift); ++page) {
      Publish(MemoryInline::g_fullReadablePageBias[page], uint64_t{0});
      Publish(MemoryInline::g_deferredReadCoveredPages[page], uint8_t{1});
    }
  }
}

int32_t BackingKindOf(uint32_t base) {
  // The mask drops the top bit, so 0x00000000 and 0x80000000 both pass, while 0x81800000 gives
  // 0x01800000, fails and ends as its own section. The subtraction is unsigned: bases below
  // 0xC0000000 wrap to at least 0x40000000 and fail.
  if ((base & 0x7F800000u) < 0x1800000u || base - 0xC0000000u < 0x1800000u) return GuestFlat::kMem1Mirror;
  if ((base & 0xF8000000u) == 0xD0000000u || (base & 0x78000000u) == 0x10000000u) return GuestFlat::kMem2Mirror;
  return GuestFlat::kOwnSection;
}

// Region search only (no dump). Regions() does not change while guest code runs.
const Region* TryResolveRegion(uint32_t address, uint64_t length) {
  for (const Region& region : Regions()) {
    if (region.mappedSize != 0 && region.base <= address &&
        static_cast<uint64_t>(address) + length <= static_cast<uint64_t>(region.base) + region.mappedSize) {
      return &region;
    }
  }
  return nullptr;
}

// Tries the bias, then the page entry, then the region search, which serves ranges that span
// pages. Neither write guards nor deferred reads close this route, since it consults
// g_fullPageBias and not the tables derived from it.
uint8_t* TryGetPointer(uint32_t address, uint64_t length) {
  const uint32_t page = address >> kPageShift;
  const uint64_t full = MemoryInline::g_fullPageBias[page];
  // The 1 taken off is the one Init added: for a page at guest G and host H the bias is H - G + 1,
  // so address G + 0x10 yields H + 0x10.
  if (length <= 8 && full != 0) return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(full + address - 1));
  const MemoryInline::PageTableEntry& pte = MemoryInline::g_pageTable[page];
  if (pte.host != nullptr && (address & (kPageSize - 1)) + length <= pte.validBytes) {
    return pte.host + (address & (kPageSize - 1));
  }
  if (const Region* region = TryResolveRegion(address, length)) return region->host + (address - region->base);
  return nullptr;
}

std::string UpperHex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

AccessViolation::AccessViolation(uint32_t address_, uint64_t length_, std::string_view reason_)
    : std::runtime_error("Memory access violation at 0x" + UpperHex(address_) + " (+0x" + UpperHex(length_) +
                         ") :: " + std::string(reason_)),
      address(address_),
      length(length_),
      reason(reason_) {}

Config Config::WiiDefaults() {
  Config config;
  config.regions = {
      {"MEM1_PHYS", 0x00000000, 0x1800000},  {"MEM1", 0x80000000, 0x1800000},
      {"MEM1_UNCACHED", 0xC0000000, 0x1800000}, {"MEM2_PHYS", 0x10000000, 0x8000000},
      {"MEM2", 0x90000000, 0x8000000},       {"MEM2_UNCACHED", 0xD0000000, 0x8000000},
      {"MEM1_VERRAK_OVERLAY", 0x81800000, 0x1800000}, {"LOCKED_CACHE", 0xE0000000, 0x101000},
  };
  return config;
}

void Init(const Config& config) {
  std::lock_guard<std::mutex> lock(RegionMutex());
  Regions().clear();
  // Emptied before the mapping step, so that no lookup finds an earlier region if
  // GuestFlat::Initialize throws.
  ClearTablesLocked();

  std::vector<GuestFlat::RegionRequest> requests;
  requests.reserve(config.regions.size());
  for (const RegionConfig& entry : config.regions) {
    requests.push_back({entry.base, entry.size, BackingKindOf(entry.base)});
  }
  GuestFlat::Initialize(requests);

  for (const RegionConfig& entry : config.regions) {
    uint8_t* host = GuestFlat::HostPointer(entry.base);
    if (host == nullptr && entry.size != 0) {
      throw std::runtime_error("Flat guest mapping is missing region '" + entry.name + "'");
    }
    Regions().push_back({entry.name, entry.base, entry.size, host, host != nullptr ? entry.size : 0});
  }

  for (const Region& region : Regions()) {
    if (region.mappedSize == 0) continue;
    const uint64_t lastByte = static_cast<uint64_t>(region.base) + region.size - 1;
    for (uint64_t page = region.base >> kPageShift; page <= (lastByte >> kPageShift); ++page) {
      const int64_t offset = static_cast<int64_t>(page * kPageSize) - static_cast<int64_t>(region.base);
      // A region that starts inside a page gives a negative offset for that page. It gets no entry
      // from this region, and its accesses are left to the region search.
      if (offset < 0 || static_cast<uint64_t>(offset) >= region.size) continue;
      const uint64_t valid = std::min<uint64_t>(region.size - static_cast<uint64_t>(offset), kPageSize);
      PublishPageTableEntry(static_cast<uint32_t>(page), region.host + offset, static_cast<uint32_t>(valid));
    }
  }

  // Needs all page entries in place, because it looks one page ahead. An 8-byte access at a page's
  // last byte uses 7 bytes of the next page, so the bias requires those 7 to be valid and to
  // follow directly in host memory.
  for (uint32_t i = 0; i + 1 < kPageCount; ++i) {
    const MemoryInline::PageTableEntry& here = MemoryInline::g_pageTable[i];
    const MemoryInline::PageTableEntry& next = MemoryInline::g_pageTable[i + 1];
    if (here.host == nullptr || here.validBytes != kPageSize) continue;
    if (next.host == nullptr || next.validBytes < 7 || next.host != here.host + kPageSize) continue;
    Publish(MemoryInline::g_fullPageBias[i],
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(here.host)) - static_cast<uint64_t>(i) * kPageSize + 1);
  }
  RefreshFastPathTablesLocked();
  // Crash reports can now include guest memory and the fault counters.
  SetGuestMemorySnapshotWriter(MemoryDiagnostics::WriteGuestMemorySnapshot);
  SetGuestFaultSummaryLogger(GuestFlat::LogFaultSummary);
}

void Init(uint64_t size) {
  Config config;
  config.regions.push_back({"MEM1", 0x80000000, size});
  Init(config);
}

// Takes the same three routes as TryGetPointer; change both together, since callers probe here
// before they read. True says nothing about write guards or pending deferred reads.
bool Contains(uint32_t address, uint64_t length) {
  const uint32_t page = address >> kPageShift;
  if (length <= 8 && MemoryInline::g_fullPageBias[page] != 0) return true;
  const MemoryInline::PageTableEntry& pte = MemoryInline::g_pageTable[page];
  if (pte.host != nullptr && (address & (kPageSize - 1)) + length <= pte.validBytes) return true;
  return TryResolveRegion(address, length) != nullptr;
}

// The dump is written before the throw, so even a caller that catches the exception pays for it.
// Probe with Contains where a miss is expected.
uint8_t* GetPointer(uint32_t address, uint64_t length) {
  if (uint8_t* host = TryGetPointer(address, length)) return host;
  MemoryDiagnostics::WriteMissDump(address, length);
  throw AccessViolation(address, length, "no mapped region");
}

uint8_t* GetPointer(uint32_t address) { return GetPointer(address, 1); }

std::vector<RegionConfig> DescribeRegions() {
  std::lock_guard<std::mutex> lock(RegionMutex());
  std::vector<RegionConfig> out;
  out.reserve(Regions().size());
  for (const Region& region : Regions()) out.push_back({region.name, region.base, region.mappedSize});
  return out;
}

void Reset() {
  // Has to precede the lock: with reads pending it takes RegionMutex() itself, and std::mutex is
  // not recursive.
  ClearDeferredReads();
  std::lock_guard<std::mutex> lock(RegionMutex());
  Regions().clear();
  ClearTablesLocked();
}

// Rebuilds the read tables too, which the deferred-read functions depend on. Call it with neither
// mutex held.
void RefreshWritableFastPathsForExecutableRanges() {
  std::lock_guard<std::mutex> lock(RegionMutex());
  RefreshFastPathTablesLocked();
}

uint64_t RegisterDeferredRead(uint32_t base, uint64_t size, DeferredReadMaterializer materialize, void* user) {
  if (size == 0 || materialize == nullptr) return 0;
  if (static_cast<uint64_t>(base) + size > GuestFlat::kGuestSpaceSize) {
    throw std::invalid_argument("A deferred read must lie inside the 4 GiB guest address space.");
  }
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(DeferredReadMutex());
    id = g_nextDeferredReadId++;
    DeferredReads().push_back({id, base, size, materialize, user});
    g_deferredReadCount.store(DeferredReads().size(), std::memory_order_release);
  }
  // The entry is listed and counted before the fast path closes and the range is protected, so a
  // read diverted by either finds its registration.
  RefreshWritableFastPathsForExecutableRanges();
  GuestFlat::ProtectDeferredRange(base, size);
  return id;
}

// Drops pending reads without running their materializers.
void ClearDeferredReads() {
  std::vector<DeferredRead> removed;
  {
    std::lock_guard<std::mutex> lock(DeferredReadMutex());
    removed.swap(DeferredReads());
    g_deferredReadCount.store(0, std::memory_order_release);
  }
  // Protection is lifted before the refresh reopens the fast path; the other order would send fast
  // reads into protected memory.
  for (const DeferredRead& read : removed) GuestFlat::UnprotectDeferredRange(read.base, read.size);
  if (!removed.empty()) RefreshWritableFastPathsForExecutableRanges();
}

void LogMemoryError(const char* tag, const char* context, const AccessViolation& violation) {
  std::fprintf(stderr, "[%s] %s: memory error at 0x%x (%s)\n", tag, context, violation.address,
               violation.reason.c_str());
  std::fflush(stderr);
}

// On false, out keeps its old value. An exception other than AccessViolation ends the process.
bool TryRead32(uint32_t address, uint32_t& out) noexcept {
  try {
    out = Read32(address);
    return true;
  } catch (const AccessViolation&) {
    return false;
  } catch (...) {
    std::terminate();
  }
}

bool TryWrite32(uint32_t address, uint32_t value) noexcept {
  try {
    Write32(address, value);
    return true;
  } catch (const AccessViolation&) {
    return false;
  } catch (...) {
    std::terminate();
  }
}

}  // namespace Memory

namespace MemoryInline {

void ResolveDeferredReads(uint32_t address, uint64_t length) {
  if (Memory::g_deferredReadCount.load(std::memory_order_acquire) == 0) return;
  const uint64_t end = static_cast<uint64_t>(address) + length;
  std::vector<Memory::DeferredRead> due;
  {
    std::lock_guard<std::mutex> lock(Memory::DeferredReadMutex());
    auto& reads = Memory::DeferredReads();
    for (auto it = reads.begin(); it != reads.end();) {
      // Half-open overlap test. For a registration at 0x80001000, a 4-byte read at 0x80000FFE ends
      // at 0x80001002 and is due; a 2-byte read there ends at 0x80001000 and is not.
      if (it->base < end && address < static_cast<uint64_t>(it->base) + it->size) {
        due.push_back(*it);
        // Removed under the lock and before materialize runs, so each registration is run at most
        // once, even if its materializer reads its own range.
        it = reads.erase(it);
      } else {
        ++it;
      }
    }
    Memory::g_deferredReadCount.store(reads.size(), std::memory_order_release);
  }
  if (due.empty()) return;
  for (const Memory::DeferredRead& read : due) GuestFlat::UnprotectDeferredRange(read.base, read.size);
  Memory::RefreshWritableFastPathsForExecutableRanges();
  // Runs with no lock held and the range already unprotected, so a materializer can access guest
  // memory or register further reads.
  for (const Memory::DeferredRead& read : due) {
    if (!read.materialize(read.user)) {
      throw Memory::AccessViolation(address, length, "deferred read materialization failed");
    }
  }
}

}  // namespace MemoryInline
