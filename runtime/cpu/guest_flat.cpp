// The guest memory window. Set-up runs under one mutex; the fault handler
// (HandleAccessViolation) runs inside a signal handler on the faulting thread
// and therefore never takes that mutex nor allocates on its commit path: the
// state it reads (deferred ranges, code-page marks, block and page states) is
// kept in fixed arrays of atomics.
#include "runtime/cpu/guest_flat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "platform/fault.h"
#include "platform/virtual_memory.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/hex_text.h"
#include "runtime/cpu/memory_diagnostics.h"
#include "runtime/cpu/memory_inline.h"
#include "runtime/cpu/raw_text.h"
#include "runtime/cpu/recomp_mod.h"

namespace GuestFlat {
namespace {

// With 64 KiB blocks and 4 KiB pages, the 4 GiB space gives 65,536 blocks and 1,048,576 pages.
// These counts size the state arrays, so any guest address divided by its unit is a valid index.
constexpr uint32_t kBlockCount = static_cast<uint32_t>(kGuestSpaceSize / kGranularity);
constexpr uint32_t kSmallPageCount = static_cast<uint32_t>(kGuestSpaceSize / kSmallPage);
constexpr uint32_t kRegisterPageA = 0xCC000000;
constexpr uint32_t kRegisterPageB = 0xCD000000;
// Each pipe page lies inside the 64 KiB opened at the matching register page, which is why
// SetUpRegisterWindowLocked has to close it again afterwards.
constexpr uint32_t kPipePageA = 0xCC008000;
constexpr uint32_t kPipePageB = 0xCD008000;
constexpr uint32_t kProcessorRevisionAddress = 0xCC00302C;
constexpr uint32_t kProcessorRevision = 0x246500B1;
constexpr uint32_t kVerboseUnmappedCommits = 16;
// A fixed capacity lets the fault handler walk the slots without allocating. A range that finds no
// free slot is logged and left unprotected.
constexpr size_t kMaxDeferredRanges = 64;

// Identifies one backing store. Mirror regions of a kind all use base 0 and so share a store;
// other regions are told apart by their own base.
struct SectionKey {
  int32_t kind;
  uint32_t base;
  bool operator==(const SectionKey&) const = default;
};
struct SectionKeyHash {
  size_t operator()(const SectionKey& key) const {
    // Kind fills the upper 32 bits and base the lower 32, so different keys stay different until
    // the final hash.
    return std::hash<uint64_t>()((static_cast<uint64_t>(static_cast<uint32_t>(key.kind)) << 32) | key.base);
  }
};
// The alias is a second host view of the section's bytes. Page protection set in the window does
// not affect it.
struct SectionRecord {
  platform::Section section;
  uint8_t* alias = nullptr;
};
// viewSize is what was mapped, rounded to 64 KiB, while requestedSize is what the caller asked
// for. HostPointer checks against requestedSize, so it refuses addresses in the rounded tail.
struct MappedRegion {
  uint32_t base;
  uint64_t requestedSize;
  uint64_t viewSize;
  uint64_t viewOffset;
  uint8_t* alias;
};
struct GuardedRange {
  uint32_t begin;
  uint32_t end;  // exclusive, truncated to 32 bits
  bool operator==(const GuardedRange&) const = default;
};
// A deferred range as the fault handler sees it: claimed by clearing `used`.
struct DeferredSlot {
  // Setting used with release publishes begin and size. Whoever swaps it from true to false owns
  // the range, so the fault handler, UnprotectDeferredRange and a repeated Initialize cannot all
  // release the same one.
  std::atomic<bool> used{false};
  std::atomic<uint32_t> begin{0};
  std::atomic<uint64_t> size{0};
};

// Reserved must be 0, because the static array starts out zeroed. A block goes from reserved to
// committing to committed, and back to reserved if the commit fails.
enum BlockState : uint8_t { kBlockReserved = 0, kBlockCommitting = 1, kBlockCommitted = 2 };

// This and the three accessors below build their object on first use, so a range registered during
// another file's static initialisation finds it ready.
std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<SectionKey, SectionRecord, SectionKeyHash>& Sections() {
  static std::unordered_map<SectionKey, SectionRecord, SectionKeyHash> sections;
  return sections;
}
std::vector<MappedRegion>& MappedRegions() {
  static std::vector<MappedRegion> regions;
  return regions;
}
std::vector<GuardedRange>& ExecutableRanges() {
  static std::vector<GuardedRange> ranges;
  return ranges;
}

std::array<DeferredSlot, kMaxDeferredRanges> g_deferred;
// 1 while the window page is write-protected because of an executable range.
std::atomic<uint8_t> g_executableProtectedPages[kSmallPageCount];
// What the window holds: per 64 KiB block, whether it is backed; per 4 KiB
// page, its current protection (platform::Protection values). Our own record
// stands in for asking the system, which a signal handler cannot do cheaply.
std::atomic<uint8_t> g_blockState[kBlockCount];
// Must follow every protection change made in the window, since HandleUnmapped decides from this
// table whether a faulting access may be retried.
std::atomic<uint8_t> g_pageProtection[kSmallPageCount];

// Set as soon as the address space is held, whereas g_initialized is set at the end of set-up. In
// between, IsActive is false and the fault handler declines every fault.
bool g_reserved = false;
std::atomic<bool> g_initialized{false};
std::vector<RegionRequest> g_activeRegions;
bool g_handlerInstalled = false;

std::atomic<uint32_t> g_countMmio{0};
std::atomic<uint32_t> g_countEfb{0};
std::atomic<uint32_t> g_countXGuard{0};
std::atomic<uint32_t> g_countUnmapped{0};
std::atomic<uint32_t> g_countUnmappedRegions{0};
std::atomic<bool> g_summaryWritten{false};

// Takes 64 bits so that the exclusive end of guest space, 0x100000000, can be expressed without
// wrapping to 0.
uintptr_t WindowAddress(uint64_t guest) { return static_cast<uintptr_t>(kWindowBase + guest); }

[[noreturn]] void Throw(const std::string& message) { throw std::runtime_error(message); }

void CheckStatus(const platform::Status& status) {
  if (!status) Throw(status.message());
}

// The start rounds down and the end rounds up, so a partly covered page counts as covered: guest
// 0x1FFF with size 2 marks pages 1 and 2. The release stores pair with the acquire load in
// HandleUnmapped.
void RecordProtection(uint64_t guest, uint64_t size, platform::Protection protection) {
  for (uint64_t page = guest / kSmallPage; page < (guest + size + kSmallPage - 1) / kSmallPage; ++page) {
    g_pageProtection[page].store(static_cast<uint8_t>(protection), std::memory_order_release);
  }
}

void MarkBlocks(uint64_t guest, uint64_t size, BlockState state) {
  for (uint64_t block = guest / kGranularity; block < (guest + size + kGranularity - 1) / kGranularity; ++block) {
    g_blockState[block].store(state, std::memory_order_release);
  }
}

// The table is updated only when the system call succeeded, so it keeps describing the real
// protection. The fault-handler paths pair ProtectRaw with RecordProtection instead.
platform::Status ProtectWindow(uint64_t guest, uint64_t size, platform::Protection protection) {
  platform::Status status = platform::Protect(WindowAddress(guest), size, protection);
  if (status) RecordProtection(guest, size, protection);
  return status;
}

// The caller holds StateMutex. Unlike RecordProtection this rounds inwards, so data sharing an
// edge page with code stays writable: 0x80003100 to 0x80006080 protects only the pages at
// 0x80004000 and 0x80005000.
void ApplyExecutableProtectionLocked() {
  for (const GuardedRange& range : ExecutableRanges()) {
    const uint64_t end = range.end == 0 ? kGuestSpaceSize : range.end;
    const uint64_t first = (static_cast<uint64_t>(range.begin) + kSmallPage - 1) / kSmallPage;
    const uint64_t last = end / kSmallPage;
    for (uint64_t page = first; page < last; ++page) {
      // Skipping marked pages makes the function cheap to repeat. A page whose protection failed,
      // or one the fault handler reopened, is unmarked and gets tried here again.
      if (g_executableProtectedPages[page].load(std::memory_order_acquire) != 0) continue;
      if (ProtectWindow(page * kSmallPage, kSmallPage, platform::Protection::Read)) {
        g_executableProtectedPages[page].store(1, std::memory_order_release);
      }
    }
  }
}

// Order matters: the same regions listed in another order count as a different layout, and
// Initialize then throws.
bool SameLayout(const std::vector<RegionRequest>& a, const std::vector<RegionRequest>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].base != b[i].base || a[i].size != b[i].size || a[i].kind != b[i].kind) return false;
  }
  return true;
}

// Sharing one key per mirror kind is what makes mirrors alias: a write through one guest address
// shows up at every other address mapped to the same offset.
SectionKey KeyOf(const RegionRequest& request) {
  if (request.kind == kMem1Mirror || request.kind == kMem2Mirror) return {request.kind, 0};
  return {kOwnSection, request.base};
}

// Keeps the low 25 bits of a MEM1 mirror's base and the low 28 bits of a MEM2 mirror's. A MEM1
// mirror based at 0x81000000 therefore starts 0x1000000 into its section, and one at 0x80000000
// starts at 0.
uint64_t ViewOffsetOf(const RegionRequest& request) {
  if (request.kind == kMem1Mirror) return request.base & 0x1FFFFFFu;
  if (request.kind == kMem2Mirror) return request.base & 0xFFFFFFFu;
  return 0;
}

// A value already on a multiple stays as it is; with a 0x10000 granule, 0x10001 becomes 0x20000.
uint64_t RoundUp(uint64_t value, uint64_t granule) { return (value + granule - 1) / granule * granule; }

// Only the first character is looked at, so "1" and "10" both turn strict mode on; unset or
// anything else leaves it off.
bool MmioStrict() {
  const char* value = std::getenv("GLOAM_MMIO_STRICT");
  return value != nullptr && value[0] == '1';
}

bool OnFault(uintptr_t address, bool isWrite) { return HandleAccessViolation(address, isWrite); }

void ReserveLocked() {
  // Checked ahead of the status because this outcome has its own message, and an address space at
  // any other base is useless to code with the base compiled in.
  bool placedElsewhere = false;
  const platform::Status status = platform::ReserveFixed(WindowAddress(0), kReservationSize, placedElsewhere);
  if (placedElsewhere) {
    Throw("The flat guest reservation did not land on the fixed base the translated code was compiled against.");
  }
  if (!status) {
    std::ostringstream message;
    message << "Unable to reserve the 4 GiB flat guest address space at 0x" << std::hex << kWindowBase << std::dec
            << " (" << status.message()
            << "). The translated code addresses guest memory through this fixed base, so it cannot fall back to "
               "another one. Something else in this process reserved the 16 TiB region first - a preloaded library, "
               "an overlay or a debugging tool is the usual cause.";
    Throw(message.str());
  }
  g_reserved = true;
}

// Serves a repeated Initialize with the same layout: the mappings stay and only the contents start
// over. Pending deferred ranges are dropped without being materialised and their pages are opened
// again.
void ZeroAgainLocked() {
  for (DeferredSlot& slot : g_deferred) {
    if (!slot.used.exchange(false, std::memory_order_acq_rel)) continue;
    const uint64_t begin = slot.begin.load() / kSmallPage * kSmallPage;
    const uint64_t end = RoundUp(slot.begin.load() + slot.size.load(), kSmallPage);
    (void)ProtectWindow(begin, end - begin, platform::Protection::ReadWrite);
  }
  for (auto& [key, record] : Sections()) {
    // Clears the shared storage itself, so every mirror and the host alias read zero afterwards.
    CheckStatus(platform::ZeroSection(record.section));
  }
  // Write faults may have opened code pages since the last set-up. Their marks were cleared at
  // that time, so this call write-protects them again.
  ApplyExecutableProtectionLocked();
}

// Needs two passes: a section has to be created large enough for the furthest of its mirrors
// before any of them can be mapped. The caller holds StateMutex.
void MapRequestsLocked(const std::vector<RegionRequest>& requests) {
  // Section sizes: the furthest end any of a section's regions reaches.
  std::unordered_map<SectionKey, uint64_t, SectionKeyHash> sizes;
  // Keeps sections in order of first request, since iterating the hash map would give no defined
  // order.
  std::vector<SectionKey> order;
  for (const RegionRequest& request : requests) {
    // Empty regions are skipped before any check, here and in the mapping pass, so they never
    // create a section.
    if (request.size == 0) continue;
    if (request.base % kGranularity != 0) {
      Throw("Guest region base 0x" + LowerHex(request.base) +
            " is not 64 KiB aligned; the flat mapping cannot place it.");
    }
    // The sum is done in 64 bits, so 0xFFFF0000 plus 0x20000 is caught instead of wrapping. Ending
    // exactly at 4 GiB is allowed.
    if (static_cast<uint64_t>(request.base) + request.size > kGuestSpaceSize) {
      Throw("Guest region 0x" + LowerHex(request.base) + " (+0x" + LowerHex(request.size) +
            ") runs past the end of the 4 GiB guest address space.");
    }
    const SectionKey key = KeyOf(request);
    uint64_t offset = 0;
    // These masks drop the low 16 bits, which the alignment check has already shown to be zero, so
    // the result equals ViewOffsetOf.
    if (request.kind == kMem1Mirror) offset = request.base & 0x1FF0000u;
    if (request.kind == kMem2Mirror) offset = request.base & 0xFFF0000u;
    auto [it, inserted] = sizes.try_emplace(key, 0);
    if (inserted) order.push_back(key);
    // Takes the furthest end seen so far: a mirror of 0x1800000 bytes at offset 0 and one of
    // 0x10000 at offset 0x1800000 give a section of 0x1810000 bytes.
    it->second = std::max(it->second, RoundUp(offset + request.size, kGranularity));
  }
  for (const SectionKey& key : order) {
    SectionRecord record;
    const platform::Status created = platform::CreateSection(sizes[key], "ferrowick-guest-ram", record.section);
    if (!created) Throw("Creating the shared-memory section for guest RAM: " + created.message());
    const platform::Status aliased = platform::MapSectionAnywhere(record.section, record.alias);
    if (!aliased) Throw("Mapping the host guest-RAM alias: " + aliased.message());
    Sections()[key] = record;
  }
  for (const RegionRequest& request : requests) {
    if (request.size == 0) continue;
    const SectionRecord& record = Sections().at(KeyOf(request));
    const uint64_t offset = ViewOffsetOf(request);
    if (offset >= record.section.size) {
      Throw("Unable to map guest region 0x" + LowerHex(request.base) +
            " into the flat reservation (its mirror offset 0x" + LowerHex(offset) +
            " lies outside its backing store).");
    }
    // Views are mapped in whole 64 KiB units, so a request for 0x12345 bytes maps 0x20000, but
    // never past the end of the section.
    const uint64_t viewSize = std::min(record.section.size - offset, RoundUp(request.size, kGranularity));
    const platform::Status mapped = platform::MapSectionAt(record.section, offset, viewSize, WindowAddress(request.base));
    if (!mapped) {
      Throw("Unable to map guest region 0x" + LowerHex(request.base) + " (+0x" + LowerHex(viewSize) +
            ") into the flat reservation (" + mapped.message() + ")");
    }
    RecordProtection(request.base, viewSize, platform::Protection::ReadWrite);
    // Without this mark, a fault in the region would look like an untouched block to
    // HandleUnmapped, which would make all 64 KiB writable and discard protections set on single
    // pages.
    MarkBlocks(request.base, viewSize, kBlockCommitted);
    MappedRegions().push_back({request.base, request.size, viewSize, offset, record.alias});
  }
}

void SetUpRegisterWindowLocked() {
  // The reservation is already no-access there; mark it as backed so that a
  // touch is never mistaken for an unmapped one.
  MarkBlocks(kMmioWindowBase, kMmioWindowSize, kBlockCommitted);
  RecordProtection(kMmioWindowBase, kMmioWindowSize, platform::Protection::None);
  // In strict mode the whole register window stays no-access, so any touch of it ends up in the
  // fault handler.
  if (MmioStrict()) return;
  for (uint32_t page : {kRegisterPageA, kRegisterPageB}) {
    CheckStatus(ProtectWindow(page, kGranularity, platform::Protection::ReadWrite));
  }
  // This must follow the loop above: the pipe pages lie inside the blocks it opens and would
  // otherwise become accessible again.
  for (uint32_t page : {kPipePageA, kPipePageB}) {
    CheckStatus(ProtectWindow(page, kSmallPage, platform::Protection::None));
  }
  // Guest memory is big-endian, so the high byte goes first: 0xCC00302C onwards holds 24 65 00 B1.
  // The write works only because the block was made writable above.
  auto* revision = reinterpret_cast<uint8_t*>(WindowAddress(kProcessorRevisionAddress));
  revision[0] = static_cast<uint8_t>(kProcessorRevision >> 24);
  revision[1] = static_cast<uint8_t>(kProcessorRevision >> 16);
  revision[2] = static_cast<uint8_t>(kProcessorRevision >> 8);
  revision[3] = static_cast<uint8_t>(kProcessorRevision);
}

// Async-signal-safe.
void ReportUnmappedCommit(uint32_t guest, uint64_t blockStart, bool isWrite, uint32_t n) {
  // Null when the faulting thread has no current context; the register fields and the state dump
  // are then left out.
  const CpuContext* ctx = g_currentCpuContext;
  RawText line;
  line.Add("[memory] WARNING unmapped guest touch: no mapped region for 0x")
      .Hex(guest, true, 8)
      .Add(isWrite ? " (write)" : " (read)")
      .Add("; committed zero-filled block 0x")
      .Hex(blockStart, true)
      .Add("-0x")
      .Hex(blockStart + kGranularity, true)
      .Add(" active=0x")
      .Hex(RecompMod::CurrentTranslatedExecutionAddress(), true);
  if (ctx != nullptr) {
    line.Add(" pc=0x").Hex(ctx->pc, true).Add(" lr=0x").Hex(ctx->lr, true).Add(" r1=0x").Hex(ctx->gpr[1], true);
  }
  line.Add(" region#").Dec(n);
  line.Flush();
  // n is the running number of the commit, starting at 1. Commits 1 to 16 also dump the registers,
  // the 16th announces the change, and from the 17th on only the one-line record appears.
  if (n <= kVerboseUnmappedCommits && ctx != nullptr) {
    line.Add("[memory] ===== DUMPING CPU STATE (unmapped touch) =====");
    line.Flush();
    MemoryDiagnostics::WriteCpuStateRaw(ctx);
  }
  if (n == kVerboseUnmappedCommits) {
    line.Add(
        "[memory] further unmapped commits log the one-line record only; the shutdown summary reports the totals.");
    line.Flush();
  }
}

// Async-signal-safe: commits the unmapped 64 KiB block holding guest, or
// finds it committed meanwhile by another thread.
bool HandleUnmapped(uint32_t guest, bool isWrite) {
  // Counts every fault that gets here, including threads that find the block already committed,
  // while g_countUnmappedRegions counts successful commits. The two totals can therefore differ.
  g_countUnmapped.fetch_add(1, std::memory_order_relaxed);
  const uint32_t block = guest / kGranularity;
  std::atomic<uint8_t>& state = g_blockState[block];
  uint8_t expected = kBlockReserved;
  // The exchange picks one thread to commit the block. For the others it fails and leaves the
  // state they saw in expected, which the code after this branch relies on.
  if (state.compare_exchange_strong(expected, kBlockCommitting, std::memory_order_acq_rel)) {
    const uint64_t blockStart = static_cast<uint64_t>(block) * kGranularity;
    // Pages of the reservation made accessible read as zero until written.
    if (platform::ProtectRaw(WindowAddress(blockStart), kGranularity, platform::Protection::ReadWrite) != 0) {
      // Going back to reserved releases threads spinning on the committing state and lets a later
      // touch try again. Returning false reports the fault as unresolved.
      state.store(kBlockReserved, std::memory_order_release);
      return false;
    }
    RecordProtection(blockStart, kGranularity, platform::Protection::ReadWrite);
    // Stored after the page protections, so a thread that sees the block committed also reads them
    // as ReadWrite and retries its access.
    state.store(kBlockCommitted, std::memory_order_release);
    const uint32_t n = g_countUnmappedRegions.fetch_add(1, std::memory_order_relaxed) + 1;
    ReportUnmappedCommit(guest, blockStart, isWrite, n);
    return true;
  }
  // Spins instead of blocking, because this runs in a signal handler where taking a mutex is not
  // an option.
  while (expected == kBlockCommitting) {  // another thread is committing it right now
    expected = state.load(std::memory_order_acquire);
  }
  // The block is already backed, so the recorded page protection decides. If another thread has
  // opened the page meanwhile, the access can be retried; a write to a read-only page or any touch
  // of a no-access page stays unresolved.
  const auto protection = static_cast<platform::Protection>(
      g_pageProtection[guest / kSmallPage].load(std::memory_order_acquire));
  if (isWrite) return protection == platform::Protection::ReadWrite;
  return protection != platform::Protection::None;
}

}  // namespace

// The first call reserves, maps, sets up the registers, protects code pages and installs the
// handler, in that order. Later calls must pass the same layout and only zero memory. Failures are
// thrown as std::runtime_error.
void Initialize(const std::vector<RegionRequest>& requests) {
  std::lock_guard<std::mutex> lock(StateMutex());
  if (g_initialized.load(std::memory_order_acquire)) {
    if (!SameLayout(requests, g_activeRegions)) {
      Throw(
          "The flat guest address space is mapped once per process; a second Memory::Init requested a different "
          "region layout. Restart the process instead of remapping.");
    }
    ZeroAgainLocked();
    return;
  }
  // The reservation outlives a set-up that threw later on, so another attempt does not reserve the
  // same addresses twice.
  if (!g_reserved) ReserveLocked();
  MapRequestsLocked(requests);
  SetUpRegisterWindowLocked();
  // Picks up ranges registered before the window existed. It has to follow the mapping, which
  // makes every region writable.
  ApplyExecutableProtectionLocked();
  if (!g_handlerInstalled) {
    const platform::Status status = platform::InstallFaultHandler(OnFault);
    if (!status) Throw("Installing the guest memory fault handler: " + status.message());
    g_handlerInstalled = true;
  }
  g_activeRegions = requests;
  // Stored last, with release, so a thread that sees IsActive() true also sees the finished region
  // list and page tables.
  g_initialized.store(true, std::memory_order_release);
  std::fprintf(stderr, "[memory] guest address space reserved at 0x%llx (%zu regions, %zu backing stores)\n",
               static_cast<unsigned long long>(kWindowBase), MappedRegions().size(), Sections().size());
}

bool IsActive() { return g_initialized.load(std::memory_order_acquire); }

// Translates to the alias rather than the window, so the pointer works even where window pages are
// closed. In a MEM1 mirror based at 0x81000000, guest 0x81000010 gives alias + 0x1000000 + 0x10.
// Needs no lock, because the region list stops changing once IsActive() is true. Unmapped
// addresses give null.
uint8_t* HostPointer(uint32_t guestAddress) {
  if (!IsActive()) return nullptr;
  for (const MappedRegion& region : MappedRegions()) {
    if (guestAddress >= region.base && guestAddress - region.base < region.requestedSize) {
      if (region.alias == nullptr) return nullptr;
      return region.alias + region.viewOffset + (guestAddress - region.base);
    }
  }
  return nullptr;
}

// Closes the range until it is first touched; HandleAccessViolation then opens it and resolves the
// deferred reads. An empty range, one running past 4 GiB or a call before set-up is ignored.
void ProtectDeferredRange(uint32_t address, uint64_t size) {
  if (size == 0 || !IsActive() || static_cast<uint64_t>(address) + size > kGuestSpaceSize) return;
  std::lock_guard<std::mutex> lock(StateMutex());
  DeferredSlot* free = nullptr;
  for (DeferredSlot& slot : g_deferred) {
    if (!slot.used.load(std::memory_order_acquire)) {
      free = &slot;
      break;
    }
  }
  if (free == nullptr) {
    std::fprintf(stderr, "[memory] deferred range 0x%x (+0x%llx) not protected: too many deferred ranges\n", address,
                 static_cast<unsigned long long>(size));
    return;
  }
  // Protection works on whole pages, so neighbours are closed too: address 0x80001100 with size
  // 0x200 closes 0x80001000 up to 0x80002000.
  const uint64_t begin = address / kSmallPage * kSmallPage;
  const uint64_t end = RoundUp(static_cast<uint64_t>(address) + size, kSmallPage);
  if (!ProtectWindow(begin, end - begin, platform::Protection::None)) return;
  // The address and size are kept unrounded because UnprotectDeferredRange matches on them;
  // readers do the page rounding themselves.
  free->begin.store(address, std::memory_order_relaxed);
  free->size.store(size, std::memory_order_relaxed);
  free->used.store(true, std::memory_order_release);
}

// Cancels a range without resolving its reads. It must name the same start and end that were
// protected; a range that is unknown or already taken by a fault changes nothing.
void UnprotectDeferredRange(uint32_t address, uint64_t size) {
  std::lock_guard<std::mutex> lock(StateMutex());
  for (DeferredSlot& slot : g_deferred) {
    if (!slot.used.load(std::memory_order_acquire)) continue;
    const uint32_t begin = slot.begin.load(std::memory_order_relaxed);
    const uint64_t slotSize = slot.size.load(std::memory_order_relaxed);
    // Ends are compared in 32 bits, so a range reaching the top of guest space has end 0 on both
    // sides and still matches.
    if (begin != address || static_cast<uint32_t>(begin + slotSize) != static_cast<uint32_t>(address + size)) continue;
    if (!slot.used.exchange(false, std::memory_order_acq_rel)) continue;  // the fault handler took it
    const uint64_t first = begin / kSmallPage * kSmallPage;
    const uint64_t end = RoundUp(begin + slotSize, kSmallPage);
    (void)ProtectWindow(first, end - first, platform::Protection::ReadWrite);
    return;
  }
}

// May be called before Initialize: the range is remembered and applied during set-up. Empty or
// reversed ranges and exact duplicates are dropped, while overlapping ones are kept and share page
// marks.
void RegisterExecutableRange(uint32_t begin, uint32_t end) {
  if (begin >= end) return;
  std::lock_guard<std::mutex> lock(StateMutex());
  const GuardedRange range{begin, end};
  for (const GuardedRange& known : ExecutableRanges()) {
    if (known == range) return;
  }
  ExecutableRanges().push_back(range);
  if (g_reserved) ApplyExecutableProtectionLocked();
}

// Each counter is loaded on its own, so while other threads are faulting the values need not
// belong to one instant.
FaultCounters Counters() {
  return {g_countMmio.load(), g_countEfb.load(), g_countXGuard.load(), g_countUnmapped.load(),
          g_countUnmappedRegions.load()};
}

void LogFaultSummary() {
  // Several exit paths may ask for the summary; the first one prints it and the counts are not
  // printed again.
  if (g_summaryWritten.exchange(true)) return;
  const FaultCounters c = Counters();
  if (c.unmapped != 0) {
    std::fprintf(stderr,
                 "[memory] WARNING shutdown summary: %u unmapped guest touches across %u distinct 64 KiB regions were "
                 "absorbed by on-demand commits. Each one is a guest pointer that addressed nothing; search the log "
                 "for '[memory] WARNING unmapped guest touch' for the faulting addresses.\n",
                 c.unmapped, c.unmappedRegions);
    std::fprintf(stderr, "[memory] shutdown summary: efb=%u xguard=%u mmio=%u\n", c.efb, c.xguard, c.mmio);
  } else {
    std::fprintf(stderr, "[memory] shutdown summary: no unmapped guest touches (efb=%u xguard=%u mmio=%u)\n", c.efb,
                 c.xguard, c.mmio);
  }
  std::fflush(stderr);
}

// Returns true when the access can be retried and false when the fault is not resolved here.
// Deferred ranges are tried first, then protected code pages, the register window and finally
// unmapped blocks.
bool HandleAccessViolation(uintptr_t hostFaultAddress, bool isWrite) {
  if (hostFaultAddress == 0 || !IsActive()) return false;
  // The lower bound is tested first so that the unsigned subtraction cannot wrap; after both tests
  // the offset fits in 32 bits.
  if (hostFaultAddress < kWindowBase || hostFaultAddress - kWindowBase >= kGuestSpaceSize) return false;
  const auto guest = static_cast<uint32_t>(hostFaultAddress - kWindowBase);

  for (DeferredSlot& slot : g_deferred) {
    if (!slot.used.load(std::memory_order_acquire)) continue;
    const uint64_t first = slot.begin.load(std::memory_order_relaxed) / kSmallPage * kSmallPage;
    const uint64_t end = RoundUp(slot.begin.load(std::memory_order_relaxed) + slot.size.load(std::memory_order_relaxed),
                                 kSmallPage);
    // Compares against the rounded range, since a touch beside the deferred bytes but on the same
    // page faults just the same.
    if (guest < first || guest >= end) continue;
    if (!slot.used.exchange(false, std::memory_order_acq_rel)) continue;
    // The pages are opened before the reads are resolved. The slot is already released, so a write
    // through the window that faulted again would no longer find its range.
    if (platform::ProtectRaw(WindowAddress(first), end - first, platform::Protection::ReadWrite) == 0) {
      RecordProtection(first, end - first, platform::Protection::ReadWrite);
    }
    g_countEfb.fetch_add(1, std::memory_order_relaxed);
    // Materialising runs the registered callbacks, which is not
    // signal-safe; deferred reads are registered by nothing in this program.
    try {
      MemoryInline::ResolveDeferredReads(static_cast<uint32_t>(first), end - first);
    } catch (const std::exception& error) {
      // An exception must not unwind out of a signal handler, so it is turned into a fatal report
      // here.
      MemoryDiagnostics::ReportFatalGuestFault("deferred read materialization failed", guest, isWrite, error.what());
    }
    return true;
  }

  const uint32_t page = guest / kSmallPage;
  // Marked pages are still readable, so a fault on one is treated as a write without looking at
  // isWrite.
  if (g_executableProtectedPages[page].load(std::memory_order_acquire) != 0) {
    g_countXGuard.fetch_add(1, std::memory_order_relaxed);
    (void)RecompMod::HandleExecutableWrite(guest, 1, 0);  // ends the process when the write is forbidden
    if (platform::ProtectRaw(WindowAddress(static_cast<uint64_t>(page) * kSmallPage), kSmallPage,
                             platform::Protection::ReadWrite) == 0) {
      RecordProtection(static_cast<uint64_t>(page) * kSmallPage, kSmallPage, platform::Protection::ReadWrite);
    }
    // With the mark gone, later writes to this page run without faulting until
    // ApplyExecutableProtectionLocked protects it again, which happens on a repeated Initialize or
    // when a new range is registered.
    g_executableProtectedPages[page].store(0, std::memory_order_release);
    return true;
  }

  // The mask drops the low 25 bits, so both register copies match: 0xCD006000 becomes 0xCC000000.
  if ((guest & 0xFE000000u) == kMmioWindowBase) {
    g_countMmio.fetch_add(1, std::memory_order_relaxed);
    // The first 256 bytes of either pipe page (0xCC008000 and its 0xCD008000 copy).
    const bool pipe = (guest & 0xFEFFFF00u) == kPipePageA;
    const char* reason;
    const char* detail;
    // A write to 0xCD008010 masks to 0xCC008000 and counts as a pipe write, while 0xCC008100 lies
    // past the first 256 bytes and gets the non-GPU text.
    if (pipe && isWrite) {
      reason = "GPU FIFO write reached the flat memory path";
      detail =
          "Gather-pipe stores must be lowered to GX_HLE_FIFO_Write*; the written value cannot be recovered from a "
          "fault. Fix the translator lowering for this store.";
    } else if (pipe) {
      reason = "GPU FIFO read blocked";
      detail =
          "The gather pipe is write-only; nothing can be read back from it. The guest code that issued this load "
          "needs GX HLE, not a memory access.";
    } else if (isWrite) {
      reason = "MMIO write blocked (non-GPU)";
      detail = "Hardware registers have no backing store. Add HLE for this device instead of letting the write land.";
    } else {
      reason = "MMIO read blocked (non-GPU)";
      detail =
          "Hardware registers have no backing store. Answering zero would hang the caller in a status poll instead "
          "of reporting the gap; add HLE for this device.";
    }
    MemoryDiagnostics::ReportFatalGuestFault(reason, guest, isWrite, detail);
  }

  // Everything not claimed above ends here: blocks nobody mapped, and pages of backed blocks whose
  // recorded protection decides the result.
  return HandleUnmapped(guest, isWrite);
}

}  // namespace GuestFlat
