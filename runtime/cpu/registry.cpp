/*
 * Collects registrations of host code for guest addresses, settles one winner per address and then
 * freezes the result for lock-free lookup. Register appends each record and updates the winner at
 * once, under the registry mutex. Finalize replays the records into fresh indices, checks the
 * generated dispatch table against the winners and sets the two flags that open the fast paths.
 * After that, lookups read the same state without the mutex, so nothing may change it. The
 * functions at the end empty the registry for tests and can put the start-up registrations back.
 */
#include "runtime/cpu/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/hex_text.h"
#include "runtime/cpu/registry_testing.h"

namespace {

// Start of one host function and the index of its record in Registry. No length is stored;
// FindInHostIndex takes the next start as the end.
struct HostEntryRef {
  uintptr_t hostAddress;
  uint32_t index;
};

// A host function's extent is unknown; the last one is assumed to span this much.
constexpr uintptr_t kLastHostFunctionSpan = 0x40000;

// Registrations arrive from static initialisers of other units, which may run
// before this unit's own; so everything with a constructor is built on first
// use, and never destroyed (crash reports may look things up during exit).
struct RegistryState {
  // Guards the members below until the freeze; once frozen they are read without it.
  std::mutex RegistryMutex;
  // A deque so a record never moves, not even before the freeze.
  std::deque<TranslatedFunctionInfo> Registry;
  // Guest address to the index of its current winner in Registry.
  std::unordered_map<uint32_t, uint32_t> AddressIndex;
  // Guest address to the indices of its registrations, losers included. Register searches it for
  // duplicates, and Finalize releases it.
  std::unordered_map<uint32_t, std::vector<uint32_t>> AddressEntries;
  uint64_t PriorityOverrideCount = 0;
  // Appended in registration order; sorted by host address only once RebuildIndicesLocked has run.
  std::vector<HostEntryRef> HostIndex;
  // Raw-callable winners sorted by guest address. It stays empty until a rebuild, and leaves out
  // translated winners when a generated table exists.
  std::vector<RawDispatchRecord> DynamicRawDispatchEntries;
};

RegistryState& State() {
  static RegistryState* const state = new RegistryState();
  return *state;
}

// Constant-initialised, so valid before any constructor runs.
constinit std::atomic<bool> RegistryFrozen{false};
constinit const StaticIndirectDispatchTable* GeneratedIndirectDispatchTable = nullptr;
// Read by the raw memo's miss path, which runs only after publication.
constinit const StaticIndirectDispatchTable* g_publishedStaticIndirectDispatchTable = nullptr;

// Builds the whole line first so it goes out in a single write, and flushes because some callers
// abort right after.
void WriteErrorLine(const std::string& text) {
  std::string line = "[runtime] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Register already stores the default in place of 0, so for stored records this changes nothing: a
// base translated record keeps 0 because its default is 0 too.
uint32_t EffectivePriority(const TranslatedFunctionInfo& info) {
  return info.priority != 0 ? info.priority : DefaultPriorityOfKind(info.kind);
}

// Breaks ties between equal priorities. A kind outside the enum ranks 0, like base translated.
uint32_t RankOfKind(uint8_t kind) {
  switch (static_cast<TranslatedFunctionKind>(kind)) {
    case TranslatedFunctionKind::kNative:
      return 2;
    case TranslatedFunctionKind::kModTranslated:
      return 1;
    case TranslatedFunctionKind::kBaseTranslated:
      break;
  }
  return 0;
}

bool IsNative(const TranslatedFunctionInfo& info) {
  return info.kind == static_cast<uint8_t>(TranslatedFunctionKind::kNative);
}

// Whether a new registration takes the address over from the current winner.
bool Beats(const TranslatedFunctionInfo& challenger, const TranslatedFunctionInfo& winner) {
  // Priority decides before kind. A native record left at the default has 10000 and beats a mod
  // translation at 100; a mod translation given 10000 explicitly ties on priority, and then loses
  // by rank, 1 against 2.
  uint32_t challengerPriority = EffectivePriority(challenger);
  uint32_t winnerPriority = EffectivePriority(winner);
  if (challengerPriority != winnerPriority) return challengerPriority > winnerPriority;
  uint32_t challengerRank = RankOfKind(challenger.kind);
  uint32_t winnerRank = RankOfKind(winner.kind);
  if (challengerRank != winnerRank) return challengerRank > winnerRank;
  // Must stay strict: on a full tie the challenger loses and the earlier registration keeps the
  // address.
  return challenger.tieBreak > winner.tieBreak;
}

// Applies the winner rule for a record just appended; true when it took over.
bool UpdateWinnerLocked(uint32_t index) {
  RegistryState& state = State();
  const TranslatedFunctionInfo& record = state.Registry[index];
  // The first record at an address becomes its winner without a contest, so it returns false and
  // is not counted as a takeover.
  auto [it, inserted] = state.AddressIndex.try_emplace(record.guestAddress, index);
  if (inserted) return false;
  if (!Beats(record, state.Registry[it->second])) return false;
  it->second = index;
  return true;
}

// Records without a host function are left out, since no host address could lead back to them.
void AddHostEntryLocked(uint32_t index) {
  RegistryState& state = State();
  const TranslatedFunctionInfo& record = state.Registry[index];
  if (record.hostFunction != nullptr) {
    state.HostIndex.push_back({reinterpret_cast<uintptr_t>(record.hostFunction), index});
  }
}

// Derives the indices from Registry alone by replaying it in order, so it reaches the same winners
// as the registrations did and may run repeatedly. The result of UpdateWinnerLocked is dropped on
// purpose: counting it would add each takeover to PriorityOverrideCount a second time.
void RebuildIndicesLocked() {
  RegistryState& state = State();
  state.AddressIndex.clear();
  state.AddressEntries.clear();
  state.HostIndex.clear();
  state.DynamicRawDispatchEntries.clear();

  for (uint32_t i = 0; i < state.Registry.size(); ++i) {
    state.AddressEntries[state.Registry[i].guestAddress].push_back(i);
    UpdateWinnerLocked(i);
    AddHostEntryLocked(i);
  }
  std::sort(state.HostIndex.begin(), state.HostIndex.end(),
            [](const HostEntryRef& a, const HostEntryRef& b) { return a.hostAddress < b.hostAddress; });

  // With a generated table the translated winners are reached through it, so
  // the dynamic list only needs the native replacements.
  bool haveTable = GeneratedIndirectDispatchTable != nullptr;
  // Only a starting capacity; the list grows past 256 if there are more native replacements.
  state.DynamicRawDispatchEntries.reserve(haveTable ? 256 : state.AddressIndex.size());
  for (const auto& [address, index] : state.AddressIndex) {
    const TranslatedFunctionInfo& winner = state.Registry[index];
    // Only the winner is considered. If it cannot be called raw, the address gets no entry here,
    // even when a losing registration could be.
    if (winner.cpuEntry == nullptr || winner.rawDispatchEligible != 1) continue;
    if (haveTable && !IsNative(winner)) continue;
    // The last value is saveGprs: native replacements ask for r14..r31 to be preserved around the
    // call, translated code does not.
    state.DynamicRawDispatchEntries.push_back({address, winner.cpuEntry, winner.fprMask & kNonvolatileFprMask,
                                         static_cast<uint8_t>(IsNative(winner) ? 1 : 0)});
  }
  // The hash map yields addresses in no useful order, while FindRawByAddressPtrSlow does a binary
  // search.
  std::sort(state.DynamicRawDispatchEntries.begin(), state.DynamicRawDispatchEntries.end(),
            [](const RawDispatchRecord& a, const RawDispatchRecord& b) { return a.guestAddress < b.guestAddress; });
}

// The caller holds the mutex or has seen the registry frozen. The pointer survives later
// registrations, because appending to a deque does not move its elements.
const TranslatedFunctionInfo* WinnerLocked(uint32_t guestAddress) {
  RegistryState& state = State();
  auto it = state.AddressIndex.find(guestAddress);
  return it == state.AddressIndex.end() ? nullptr : &state.Registry[it->second];
}

// The first inconsistency between the generated table and the winners, or empty.
std::string CheckGeneratedTableLocked(const StaticIndirectDispatchTable& table) {
  RegistryState& state = State();
  if (table.profile == nullptr || table.segments == nullptr || table.entries == nullptr || table.count == 0) {
    return "Invalid generated indirect dispatch table";
  }
  const std::string profile = table.profile;
  for (uint64_t i = 0; i < table.count; ++i) {
    const RawDispatchRecord& entry = table.entries[i];
    // Besides alignment, a callable entry and strictly ascending addresses, this runs the real
    // lookup and expects this very entry back, which proves that the segment and page indices lead
    // to it.
    if ((entry.guestAddress & 3) != 0 || entry.entry == nullptr ||
        (i > 0 && entry.guestAddress <= table.entries[i - 1].guestAddress) ||
        LookupStaticIndirectDispatch(table, entry.guestAddress) != &entry) {
      return "Malformed generated indirect dispatch entry " + std::to_string(i) + " for profile '" + profile + "'";
    }
    const TranslatedFunctionInfo* winner = WinnerLocked(entry.guestAddress);
    if (winner == nullptr) {
      return "Generated indirect dispatch target 0x" + LowerHex(entry.guestAddress) +
             " is not registered for profile '" + profile + "'";
    }
    // The raw lookup consults this table before the dynamic list, so an entry whose winner is
    // native would bypass the replacement. The function and the usable mask bits must also equal
    // the winner's, or raw dispatch would behave differently from the registry.
    if (IsNative(*winner) || winner->cpuEntry != entry.entry ||
        (winner->fprMask & kNonvolatileFprMask) != entry.fprMask || entry.saveGprs == 1) {
      return "Stale generated indirect dispatch winner at 0x" + LowerHex(entry.guestAddress) + " for profile '" +
             profile + "'";
    }
  }
  // Registration order, so the first omission named is the same on every run.
  for (uint32_t i = 0; i < state.Registry.size(); ++i) {
    const TranslatedFunctionInfo& record = state.Registry[i];
    // Skips losers. The at() cannot throw, because the rebuild indexed the address of each record.
    if (state.AddressIndex.at(record.guestAddress) != i) continue;
    // Native winners are reached through the dynamic list. Translated ones are kept out of that
    // list when a table exists, so one missing from the table would be out of raw dispatch's
    // reach.
    if (IsNative(record) || record.cpuEntry == nullptr) continue;
    if (LookupStaticIndirectDispatch(table, record.guestAddress) == nullptr) {
      return "Generated indirect dispatch profile '" + profile + "' omits translated winner 0x" +
             LowerHex(record.guestAddress);
    }
  }
  return {};
}

std::optional<TranslatedFunctionInfo> FindInHostIndex(uint64_t hostAddress) {
  RegistryState& state = State();
  // Finds the first function starting above the address; the one before it is the candidate. With
  // starts 0x1000 and 0x1800, 0x17FC belongs to the first and 0x1800 to the second.
  auto after = std::upper_bound(state.HostIndex.begin(), state.HostIndex.end(), hostAddress,
                                [](uint64_t h, const HostEntryRef& e) { return h < e.hostAddress; });
  if (after == state.HostIndex.begin()) return std::nullopt;
  const HostEntryRef& entry = *(after - 1);
  uint64_t end = after != state.HostIndex.end() ? after->hostAddress : entry.hostAddress + kLastHostFunctionSpan;
  // Can only hold for the last function, since any following start is already above the address. A
  // last start of 0x1800 covers up to 0x417FF, and 0x41800 finds nothing.
  if (hostAddress >= end) return std::nullopt;
  return state.Registry[entry.index];
}

// Callers release the registry mutex first, so nothing that runs during the popup can block on it.
[[noreturn]] void FailDispatchInitialization(const char* line, const char* details) {
  WriteErrorLine(line);
  ShowRuntimeFatalPopup("translated dispatch initialization failed", details);
  std::abort();
}

}  // namespace

// A kind outside the enum gets the base translated default, in line with RankOfKind.
uint32_t DefaultPriorityOfKind(uint8_t kind) {
  switch (static_cast<TranslatedFunctionKind>(kind)) {
    case TranslatedFunctionKind::kModTranslated:
      return kDefaultPriorityModTranslated;
    case TranslatedFunctionKind::kNative:
      return kDefaultPriorityNative;
    case TranslatedFunctionKind::kBaseTranslated:
      break;
  }
  return kDefaultPriorityBaseTranslated;
}

const char* TranslatedFunctionKindWord(uint8_t kind) {
  switch (static_cast<TranslatedFunctionKind>(kind)) {
    case TranslatedFunctionKind::kBaseTranslated:
      return "base translated";
    case TranslatedFunctionKind::kModTranslated:
      return "mod translated";
    case TranslatedFunctionKind::kNative:
      return "native";
  }
  return "unknown";
}

const RawDispatchRecord* LookupStaticIndirectDispatch(const StaticIndirectDispatchTable& table,
                                                      uint32_t guestAddress) {
  if (table.segments == nullptr || table.entries == nullptr) return nullptr;
  // The top byte is 0..255 and the segment array has exactly 256 elements, so no bounds check is
  // needed.
  const StaticIndirectDispatchSegment& segment = table.segments[guestAddress >> 24];
  if (segment.pages == nullptr) return nullptr;
  // For 0x80345678 the segment is 0x80 and the page 0x345; with firstPage 0x340 that selects
  // pages[5].
  uint32_t page = (guestAddress >> 12) & 0xFFF;
  // The lower bound has to be tested first: the subtraction is unsigned and would wrap for a page
  // below firstPage.
  if (page < segment.firstPage || page - segment.firstPage >= segment.pageCount) return nullptr;
  const StaticIndirectDispatchPage& pageInfo = segment.pages[page - segment.firstPage];
  // Written as a subtraction because firstEntry + entryCount could wrap in 32 bits. The first test
  // keeps the subtraction itself from wrapping.
  if (pageInfo.firstEntry > table.count || table.count - pageInfo.firstEntry < pageInfo.entryCount) return nullptr;
  const RawDispatchRecord* first = table.entries + pageInfo.firstEntry;
  const RawDispatchRecord* last = first + pageInfo.entryCount;
  const RawDispatchRecord* found = std::lower_bound(
      first, last, guestAddress, [](const RawDispatchRecord& r, uint32_t a) { return r.guestAddress < a; });
  return (found != last && found->guestAddress == guestAddress) ? found : nullptr;
}

void TranslatedFunctionRegistry::Register(TranslatedFunctionInfo info) {
  RegistryState& state = State();
  std::unique_lock lock(state.RegistryMutex);
  // Relaxed is enough here, as the flag is only written with this mutex held.
  if (RegistryFrozen.load(std::memory_order_relaxed)) {
    lock.unlock();
    WriteErrorLine("ERROR: Attempted to register function after registry was finalized: 0x" +
                   LowerHex(info.guestAddress) + " '" + (info.name != nullptr ? info.name : "") + "'");
    ShowRuntimeFatalPopup("translated function registration failed",
                          "A translated function was registered after guest execution had already been finalized.");
    std::abort();
  }
  if (info.name == nullptr) info.name = "";
  // Has to come before the duplicate check, which compares stored priorities. A mod row with 0 is
  // stored as 100, so a later mod row at that address with an explicit 100 and the same tieBreak
  // counts as a duplicate.
  if (info.priority == 0) info.priority = DefaultPriorityOfKind(info.kind);

  auto entries = state.AddressEntries.find(info.guestAddress);
  if (entries != state.AddressEntries.end()) {
    for (uint32_t earlier : entries->second) {
      const TranslatedFunctionInfo& other = state.Registry[earlier];
      // Losers are compared too, not just the winner. Name and host function play no part: records
      // equal in these three fields could not be told apart by Beats.
      if (other.kind == info.kind && other.priority == info.priority && other.tieBreak == info.tieBreak) {
        WriteErrorLine(std::string("Duplicate ") + TranslatedFunctionKindWord(info.kind) + " registration for " +
                       info.name + " (0x" + LowerHex(info.guestAddress) + ") ignored");
        return;
      }
    }
  }

  auto index = static_cast<uint32_t>(state.Registry.size());
  // Must precede UpdateWinnerLocked and AddHostEntryLocked, which read the record back through its
  // index.
  state.Registry.push_back(info);
  state.AddressEntries[info.guestAddress].push_back(index);
  if (UpdateWinnerLocked(index)) ++state.PriorityOverrideCount;
  AddHostEntryLocked(index);
}

// Takes the mutex anew for each row through Register, so it must not be called with it held.
void RegisterBulkTranslatedFunctions(const BulkTranslatedFunctionRecord* records, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const BulkTranslatedFunctionRecord& row = records[i];
    TranslatedFunctionInfo info{};
    info.guestAddress = row.guestAddress;
    info.name = row.name != nullptr ? row.name : "";
    info.tieBreak = row.tieBreak;
    info.priority = row.priority;
    info.fprMask = row.noFprMask != 0 ? 0 : (row.fprMask & kNonvolatileFprMask);
    // The same function serves as the dispatch target and as the start address for reverse lookup.
    info.hostFunction = reinterpret_cast<const void*>(row.function);
    info.cpuEntry = row.function;
    info.rawDispatchEligible = row.rawDispatchEligible;
    info.kind = row.kind;
    TranslatedFunctionRegistry::Register(info);
  }
}

void RegisterStaticIndirectDispatchTable(const StaticIndirectDispatchTable* table) {
  RegistryState& state = State();
  std::unique_lock lock(state.RegistryMutex);
  if (RegistryFrozen.load(std::memory_order_relaxed)) {
    lock.unlock();
    FailDispatchInitialization(
        "ERROR: Generated indirect dispatch table registered after finalization",
        "A generated indirect-dispatch table was registered after the function registry was finalized.");
  }
  // Registering the same table again is accepted and changes nothing.
  if (GeneratedIndirectDispatchTable != nullptr && GeneratedIndirectDispatchTable != table) {
    lock.unlock();
    FailDispatchInitialization("ERROR: Multiple generated indirect dispatch profiles were linked",
                               "Multiple generated indirect-dispatch profiles were linked into the same product.");
  }
  // Its contents are not checked yet, because the registrations it has to agree with may still
  // follow; Finalize does that.
  GeneratedIndirectDispatchTable = table;
  g_publishedStaticIndirectDispatchTable = table;
}

void TranslatedFunctionRegistry::Finalize() {
  RegistryState& state = State();
  std::unique_lock lock(state.RegistryMutex);
  if (state.PriorityOverrideCount != 0) {
    WriteErrorLine(std::to_string(state.PriorityOverrideCount) + " registration(s) took over an address by priority");
  }
  if (RegistryFrozen.load(std::memory_order_relaxed)) return;

  RebuildIndicesLocked();
  if (GeneratedIndirectDispatchTable != nullptr) {
    std::string error = CheckGeneratedTableLocked(*GeneratedIndirectDispatchTable);
    // Thrown before either flag is set; unwinding releases the mutex.
    if (!error.empty()) throw std::runtime_error("[runtime] " + error);
  }

  // Build-time data only: give its storage back.
  std::unordered_map<uint32_t, std::vector<uint32_t>>().swap(state.AddressEntries);
  // Release pairs with the acquire loads in the lookups: a thread that sees true also sees the
  // finished indices.
  RegistryFrozen.store(true, std::memory_order_release);
  // Must follow the freeze. A thread that saw this flag first would get null from
  // FindRawByAddressPtrSlow, and its memo would keep that miss.
  lookupPublished_.store(true, std::memory_order_release);
}

bool TranslatedFunctionRegistry::IsFrozen() { return RegistryFrozen.load(std::memory_order_acquire); }

const TranslatedFunctionInfo* TranslatedFunctionRegistry::FindByAddressPtrSlow(uint32_t guestAddress) {
  RegistryState& state = State();
  // If the freeze happens just after this check, the locked path below still gives the right
  // answer. Before the freeze, a later registration may replace the winner returned.
  if (RegistryFrozen.load(std::memory_order_acquire)) return WinnerLocked(guestAddress);
  std::lock_guard lock(state.RegistryMutex);
  return WinnerLocked(guestAddress);
}

const RawDispatchRecord* TranslatedFunctionRegistry::FindRawByAddressPtrSlow(uint32_t guestAddress) {
  RegistryState& state = State();
  // Until the final rebuild the dynamic list may be empty or out of date.
  if (!RegistryFrozen.load(std::memory_order_acquire)) return nullptr;
  // Asking the table first cannot hide a native replacement, because Finalize refuses a table
  // holding an address whose winner is native.
  if (GeneratedIndirectDispatchTable != nullptr) {
    if (const RawDispatchRecord* record = LookupStaticIndirectDispatch(*GeneratedIndirectDispatchTable, guestAddress)) {
      return record;
    }
  }
  auto found = std::lower_bound(state.DynamicRawDispatchEntries.begin(), state.DynamicRawDispatchEntries.end(), guestAddress,
                                [](const RawDispatchRecord& r, uint32_t a) { return r.guestAddress < a; });
  return (found != state.DynamicRawDispatchEntries.end() && found->guestAddress == guestAddress) ? &*found : nullptr;
}

const RawDispatchRecord* TranslatedFunctionRegistry::FindRawByAddressPtrMiss(uint32_t guestAddress,
                                                                              IndirectRawDispatchMemoEntry& slot) {
  const RawDispatchRecord* record = nullptr;
  if (g_publishedStaticIndirectDispatchTable != nullptr) {
    record = LookupStaticIndirectDispatch(*g_publishedStaticIndirectDispatchTable, guestAddress);
  }
  if (record == nullptr) record = FindRawByAddressPtrSlow(guestAddress);
  // Null is remembered as well, which is sound only because a frozen registry never gains entries.
  // The separate valid field tells an unused slot from one that holds address 0.
  slot.valid = 1;
  slot.guestAddress = guestAddress;
  slot.record = record;
  return record;
}

std::optional<TranslatedFunctionInfo> TranslatedFunctionRegistry::FindByHostAddress(uint64_t hostAddress) {
  RegistryState& state = State();
  if (!RegistryFrozen.load(std::memory_order_acquire)) {
    // The flag is read again under the mutex: another thread may have finalised while this one
    // waited, and a rebuild then would pull the indices from under readers that take no lock.
    std::lock_guard lock(state.RegistryMutex);
    // Sorting the host index needs the rebuild; it changes nothing else observable.
    if (!RegistryFrozen.load(std::memory_order_relaxed)) RebuildIndicesLocked();
    return FindInHostIndex(hostAddress);
  }
  return FindInHostIndex(hostAddress);
}

std::optional<TranslatedFunctionInfo> TranslatedFunctionRegistry::FindNearestByAddress(uint32_t guestAddress) {
  RegistryState& state = State();
  // Locked only while the registry is open. The result is copied out before the lock is released.
  std::unique_lock lock(state.RegistryMutex, std::defer_lock);
  if (!RegistryFrozen.load(std::memory_order_acquire)) lock.lock();
  const TranslatedFunctionInfo* best = nullptr;
  for (const TranslatedFunctionInfo& record : state.Registry) {
    // With 0x80003100 and 0x80003200 registered, 0x800031FC yields the first. An address below
    // each registration yields nothing.
    if (record.guestAddress > guestAddress) continue;
    // Strictly closer only: the earliest registration stays on equal distance.
    if (best == nullptr || guestAddress - record.guestAddress < guestAddress - best->guestAddress) best = &record;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

namespace {
// What the program's own start-up registered, kept at the first reset of the
// process so that a later test can have it back.
struct StartupRegistrations {
  // Kept apart from records so that a start-up without registrations still counts as captured.
  bool kept = false;
  // Losers included, in registration order, so that a replay repeats the same contests.
  std::vector<TranslatedFunctionInfo> records;
  const StaticIndirectDispatchTable* table = nullptr;
};
StartupRegistrations& Startup() {
  static StartupRegistrations* const startup = new StartupRegistrations();
  return *startup;
}
}  // namespace

namespace {
// The kept answers of the direct-call and gate templates (see NoteKeptAnswer).
struct KeptAnswers {
  std::mutex mutex;
  // Not owned: each atomic must still exist when the next reset writes to it.
  std::vector<std::atomic<uintptr_t>*> answers;
  std::vector<std::atomic<uint8_t>*> verdicts;
};
KeptAnswers& Kept() {
  static auto* const kept = new KeptAnswers;
  return *kept;
}
}  // namespace

// A reset drops the pointer after zeroing the answer, so one filled again later has to be noted
// again to be forgotten by the following reset.
void TranslatedFunctionRegistry::NoteKeptAnswer(std::atomic<uintptr_t>* answer) {
  std::lock_guard lock(Kept().mutex);
  Kept().answers.push_back(answer);
}

void TranslatedFunctionRegistry::NoteKeptVerdict(std::atomic<uint8_t>* verdict) {
  std::lock_guard lock(Kept().mutex);
  Kept().verdicts.push_back(verdict);
}

void ResetTranslatedFunctionRegistryForTesting() {
  {
    // The templates ask the registry again once it is published anew.
    std::lock_guard lock(Kept().mutex);
    for (std::atomic<uintptr_t>* answer : Kept().answers) answer->store(0, std::memory_order_release);
    for (std::atomic<uint8_t>* verdict : Kept().verdicts) verdict->store(0, std::memory_order_relaxed);
    Kept().answers.clear();
    Kept().verdicts.clear();
  }
  RegistryState& state = State();
  std::lock_guard lock(state.RegistryMutex);
  StartupRegistrations& startup = Startup();
  // Only the first reset captures; by a later one the registry may hold a test's own records.
  if (!startup.kept) {
    startup.kept = true;
    startup.records.assign(state.Registry.begin(), state.Registry.end());
    startup.table = GeneratedIndirectDispatchTable;
  }
  // No other thread may be looking things up now: frozen lookups take no lock, so holding the
  // mutex does not keep them out.
  RegistryFrozen.store(false, std::memory_order_relaxed);
  TranslatedFunctionRegistry::lookupPublished_.store(false, std::memory_order_relaxed);
  GeneratedIndirectDispatchTable = nullptr;
  g_publishedStaticIndirectDispatchTable = nullptr;
  state.Registry.clear();
  state.AddressIndex.clear();
  state.AddressEntries.clear();
  state.PriorityOverrideCount = 0;
  state.HostIndex.clear();
  state.DynamicRawDispatchEntries.clear();
  // The calling thread's memos point into what was just cleared.
  for (IndirectRawDispatchMemoEntry& slot : g_indirectRawDispatchMemo) slot = {};
  for (IndirectResolvedDispatchMemoEntry& slot : g_indirectResolvedDispatchMemo) slot = {};
}

void RestoreStartupRegistrationsForTesting() {
  // Also makes the capture if no test has reset the registry yet, so it has to run before the kept
  // records are read.
  ResetTranslatedFunctionRegistryForTesting();
  // Registered again in their first order: the same winners and the same
  // count of priority takeovers as at start-up.
  const StartupRegistrations& startup = Startup();
  // The stored records already carry their final names and priorities, so passing through Register
  // again leaves them unchanged.
  for (const TranslatedFunctionInfo& record : startup.records) TranslatedFunctionRegistry::Register(record);
  // The registry is left open; raw lookups find nothing until Finalize is called again.
  if (startup.table != nullptr) RegisterStaticIndirectDispatchTable(startup.table);
}
