/*
 * Keeps the start-up function lists, memory reservations and executable ranges behind one mutex,
 * and stops the process when a guarded guest store hits an executable range. Registering a range
 * stores it with its aliases, marks it in three flag tables of different granularity, switches the
 * guard on and then refreshes the fast store paths. A checked store goes the other way: guard
 * switch, flag tables without the lock, then the range search under it. Start-up functions have to
 * be registered before their list is run, because a list runs only once.
 */
#include "runtime/cpu/recomp_mod.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_state_dump.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_flat.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/recomp_mod_testing.h"

namespace RecompMod {
constinit thread_local uint32_t g_currentTranslatedExecutionAddress = 0;

uint8_t g_executableWriteGuardPages[kExecutableGuardPageCount];
uint8_t g_executableWriteGuardMidPages[kExecutableGuardMidPageCount];
uint8_t g_executableWriteGuardCoarsePages[kExecutableGuardCoarsePageCount];
std::atomic<bool> g_executableWriteGuardEnabled{false};

namespace {

// 24 MiB and 128 MiB; AddAliasesLocked uses them to decide whether a range lies inside one of the
// two memories.
constexpr uint32_t kMem1Size = 0x01800000;
constexpr uint32_t kMem2Size = 0x08000000;

struct InitializerList {
  std::vector<Initializer> functions;
  // Set under ModMutex before the functions are called, so a second or nested run returns at once.
  // A function registered after that is stored but not called.
  bool ran = false;
};

// This list and the ones below are function-local statics, built on first use, so a registration
// made from another file's static initialiser finds a constructed list.
InitializerList& MemoryInitializers() {
  static InitializerList list;
  return list;
}
InitializerList& PostRelInitializers() {
  static InitializerList list;
  return list;
}
std::vector<ExecutableRange>& ExecutableRanges() {
  static std::vector<ExecutableRange> ranges;
  return ranges;
}
std::vector<MemoryReservation>& Reservations() {
  static std::vector<MemoryReservation> reservations;
  return reservations;
}

void Register(InitializerList& list, Initializer function) {
  if (function == nullptr) return;
  std::lock_guard<std::mutex> lock(ModMutex());
  list.functions.push_back(function);
}

void RunOnce(InitializerList& list, const char* what) {
  std::vector<Initializer> copy;
  {
    std::lock_guard<std::mutex> lock(ModMutex());
    if (list.ran) return;
    list.ran = true;
    // The calls go through a copy because a function that registers another one appends to
    // list.functions, which may reallocate it in the middle of the loop.
    copy = list.functions;
  }
  // Outside the lock: an initialiser may register further things.
  for (Initializer function : copy) function();
  if (!copy.empty()) {
    std::fprintf(stderr, "[mod] Ran %zu recomp mod %s initializer(s)\n", copy.size(), what);
    std::fflush(stderr);
  }
}

std::string UpperHex(uint32_t value) {
  // Eight digits and the terminator are the most a 32-bit value needs. There is no zero padding:
  // 0x80 gives "80".
  char text[9];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// True when any byte of table[first..last] is set; `last` is clamped to the
// table, so a write running past the top of the guest space scans to its end.
bool AnyFlagSet(const uint8_t* table, uint64_t count, uint64_t first, uint64_t last) {
  // For example, 8 bytes at 0xFFFFFFFC end at 0x100000003, which is page 0x100000; the clamp
  // brings it back to 0xFFFFF, the last entry.
  last = std::min(last, count - 1);
  for (uint64_t i = first; i <= last; ++i) {
    if (table[i] != 0) return true;
  }
  return false;
}

// With ModMutex held.
void AddExecutableRangeLocked(uint32_t begin, uint32_t end, const std::string& name) {
  if (begin >= end) return;
  for (const ExecutableRange& range : ExecutableRanges()) {
    // The name counts too, so the same addresses under another name make a second entry.
    if (range.begin == begin && range.end == end && range.name == name) return;
  }
  ExecutableRanges().push_back({begin, end, name});
  // Working from the last byte keeps a range that ends on a boundary from marking the granule
  // after it: 0x80004000-0x80005000 marks page 0x80004 only.
  const uint32_t last = end - 1;
  for (uint32_t page = begin >> 12; page <= (last >> 12); ++page) g_executableWriteGuardPages[page] = 1;
  for (uint32_t granule = begin >> 20; granule <= (last >> 20); ++granule) {
    g_executableWriteGuardCoarsePages[granule] = 1;
    // No fast store may reach this 1 MiB granule before the tables are rebuilt.
    std::atomic_ref<uint64_t>(MemoryInline::g_fullWritablePageBias[granule]).store(0, std::memory_order_release);
  }
  for (uint32_t granule = begin >> 16; granule <= (last >> 16); ++granule) {
    g_executableWriteGuardMidPages[granule] = 1;
  }
  GuestFlat::RegisterExecutableRange(begin, end);
  // Stored after the flags and with release order, so a thread whose acquire load in
  // GuardedRangeFor sees the guard on also sees the flags set before it.
  g_executableWriteGuardEnabled.store(true, std::memory_order_release);
}

// The offset of [begin, end) inside a memory of `size` bytes seen at the
// physical, cached and uncached bases, when the range lies wholly in one view.
std::optional<uint32_t> OffsetInViews(uint32_t begin, uint32_t end, uint32_t physical, uint32_t size) {
  // For MEM2 at 0x10000000 the views start at 0x10000000, 0x90000000 and 0xD0000000. A range that
  // crosses the edge of a view matches none and gets no aliases.
  for (const uint32_t base : {physical, physical + 0x80000000u, physical + 0xC0000000u}) {
    if (begin >= base && end <= base + size) return begin - base;
  }
  return std::nullopt;
}

void AddAliasesLocked(uint32_t begin, uint32_t end, const std::string& name, uint32_t physical, uint32_t size) {
  const std::optional<uint32_t> offset = OffsetInViews(begin, end, physical, size);
  const uint32_t length = end - begin;
  if (!offset || static_cast<uint64_t>(*offset) + length > size) return;
  // A range at 0x80004000 has offset 0x4000, so its aliases start at 0x80004000 and 0xC0004000.
  // The first repeats the original addresses, but is stored as well because its name differs.
  const uint32_t cached = physical + 0x80000000u + *offset;
  const uint32_t uncached = physical + 0xC0000000u + *offset;
  AddExecutableRangeLocked(cached, cached + length, name + " [cached]");
  AddExecutableRangeLocked(uncached, uncached + length, name + " [uncached]");
}

}  // namespace

std::mutex& ModMutex() {
  // Not recursive: the functions ending in Locked expect it held, while FindExecutableRange and
  // the registration functions take it themselves.
  static std::mutex mutex;
  return mutex;
}

void RegisterMemoryInitializer(Initializer function) { Register(MemoryInitializers(), function); }
void RegisterPostRelInitializer(Initializer function) { Register(PostRelInitializers(), function); }
void RunMemoryInitializers() { RunOnce(MemoryInitializers(), "memory"); }
void RunPostRelInitializers() { RunOnce(PostRelInitializers(), "post-REL"); }

void RegisterMemoryReservation(uint32_t begin, uint32_t end, std::string_view name) {
  if (begin >= end) return;
  std::lock_guard<std::mutex> lock(ModMutex());
  for (const MemoryReservation& reservation : Reservations()) {
    if (reservation.begin == begin && reservation.end == end && reservation.name == name) return;
  }
  Reservations().push_back({begin, end, std::string(name)});
}

const std::vector<MemoryReservation>& MemoryReservations() { return Reservations(); }

void RegisterExecutableRange(uint32_t begin, uint32_t end, std::string_view name) {
  if (end <= begin) return;
  {
    std::lock_guard<std::mutex> lock(ModMutex());
    const std::string rangeName = name.empty() ? "0x" + UpperHex(begin) + "-0x" + UpperHex(end) : std::string(name);
    AddExecutableRangeLocked(begin, end, rangeName);
    AddAliasesLocked(begin, end, rangeName, 0x00000000u, kMem1Size);
    AddAliasesLocked(begin, end, rangeName, 0x10000000u, kMem2Size);
  }
  // Comes after the range and both sets of aliases are marked, so one refresh covers them all.
  Memory::RefreshWritableFastPathsForExecutableRanges();
}

std::optional<ExecutableRange> FindExecutableRange(uint32_t address, uint64_t width) {
  if (width == 0) return std::nullopt;
  // Computed in 64 bits so that a write at the top of the guest space does not wrap to a small end
  // address and miss its range.
  const uint64_t end = static_cast<uint64_t>(address) + width;
  std::lock_guard<std::mutex> lock(ModMutex());
  for (const ExecutableRange& range : ExecutableRanges()) {
    // Both intervals are half-open, so a write that ends exactly at range.begin, or starts at
    // range.end, does not overlap.
    if (range.begin < end && address < range.end) return range;
  }
  return std::nullopt;
}

bool IsExemptExecutableWrite(std::string_view moduleName, const ExecutableRange& range, const CpuContext* ctx) {
  // An empty name would be found in every range name.
  if (moduleName.empty() || ctx == nullptr) return false;
  if (range.name.find(moduleName) == std::string::npos) return false;
  // Each mask drops the offset inside a window, 1 KiB for the first and 4 KiB for the second:
  // 0x8000A3FC matches and 0x8000A400 does not.
  return (ctx->lr & ~0x3FFu) == 0x8000A000u || (ctx->lr & ~0xFFFu) == 0x801A6000u;
}

namespace {
// Steps shared by HandleExecutableWrite and CheckExecutableWrite: the range a
// guarded write touches, found after the three flag scans reject most writes.
std::optional<ExecutableRange> GuardedRangeFor(uint32_t address, uint64_t width) {
  if (width == 0 || !g_executableWriteGuardEnabled.load(std::memory_order_acquire)) return std::nullopt;
  const uint64_t last = static_cast<uint64_t>(address) + width - 1;
  // Cheapest table first: a store within one 1 MiB granule reads a single coarse byte. Set flags
  // only mean that a range touches the granule. With a range 0x80004000-0x80004100, a write at
  // 0x80004800 passes all three scans and is let through by the exact search.
  if (!AnyFlagSet(g_executableWriteGuardCoarsePages, kExecutableGuardCoarsePageCount, address >> 20, last >> 20) ||
      !AnyFlagSet(g_executableWriteGuardMidPages, kExecutableGuardMidPageCount, address >> 16, last >> 16) ||
      !AnyFlagSet(g_executableWriteGuardPages, kExecutableGuardPageCount, address >> 12, last >> 12)) {
    return std::nullopt;
  }
  return FindExecutableRange(address, width);
}
}  // namespace

bool HandleExecutableWrite(uint32_t address, uint64_t width, uint64_t value) {
  const std::optional<ExecutableRange> range = GuardedRangeFor(address, width);
  if (!range) return false;
  if (IsExemptExecutableWrite(kExecutableWriteExemptModule, *range, g_currentCpuContext)) return false;
  // Does not return, so this path needs no result.
  ReportForbiddenExecutableWrite(address, width, value, *range);
}

void CheckExecutableWrite(uint32_t address, uint64_t width, uint64_t value) {
  const std::optional<ExecutableRange> range = GuardedRangeFor(address, width);
  if (range) ReportForbiddenExecutableWrite(address, width, value, *range);
}

void ReportForbiddenExecutableWrite(uint32_t address, uint64_t width, uint64_t value, const ExecutableRange& range) {
  std::fprintf(stderr, "[mod] FATAL unsupported executable write\n");
  std::fprintf(stderr, "  address: 0x%08X\n", address);
  std::fprintf(stderr, "  value:   0x%016llX\n", static_cast<unsigned long long>(value));
  std::fprintf(stderr, "  width:   %llu\n", static_cast<unsigned long long>(width));
  std::fprintf(stderr, "  range:   0x%08X-0x%08X %s\n", range.begin, range.end, range.name.c_str());
  // Flushed before the register dump, so these lines are already out if the dump itself fails.
  std::fflush(stderr);
  if (const CpuContext* ctx = g_currentCpuContext) {
    std::fprintf(stderr, "  caller pc: 0x%08X\n", ctx->pc);
    std::fprintf(stderr, "  caller lr: 0x%08X\n", ctx->lr);
    std::fflush(stderr);
    SystemBridge::DumpCpuState(ctx);
  } else {
    std::fprintf(stderr, "  caller pc: unavailable\n");
  }
  std::fprintf(stderr, "  reason: executable runtime writes are forbidden\n");
  std::fflush(stderr);
  ShowRuntimeFatalPopup("forbidden executable memory write",
                        "The game stopped because translated code attempted to write to executable memory at 0x" +
                            UpperHex(address) + ". Runtime executable patches are not supported in this build.");
  // The fatal contract's abort handler writes the crash report ("sigabrt").
  std::abort();
}

void ClearMemoryReservationsForTesting() {
  std::lock_guard<std::mutex> lock(ModMutex());
  Reservations().clear();
}

std::vector<ExecutableRange> ExecutableRangesForTesting() {
  // The caller gets a copy made under the lock and can inspect it after the lock is released.
  std::lock_guard<std::mutex> lock(ModMutex());
  return ExecutableRanges();
}

void ResetExecutableWriteGuardForTesting() {
  {
    std::lock_guard<std::mutex> lock(ModMutex());
    ExecutableRanges().clear();
    std::memset(g_executableWriteGuardPages, 0, sizeof g_executableWriteGuardPages);
    std::memset(g_executableWriteGuardMidPages, 0, sizeof g_executableWriteGuardMidPages);
    std::memset(g_executableWriteGuardCoarsePages, 0, sizeof g_executableWriteGuardCoarsePages);
    g_executableWriteGuardEnabled.store(false, std::memory_order_release);
  }
  // The fast paths were narrowed for the old ranges, so they are refreshed once the flag tables
  // are empty.
  Memory::RefreshWritableFastPathsForExecutableRanges();
}

}  // namespace RecompMod
