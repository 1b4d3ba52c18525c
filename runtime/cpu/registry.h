// The translated-function registry: which host code runs at each guest address.
//
// Static initialisers fill it (the runtime's replacement tables, the generated
// raw-dispatch table, the generated registration tables); start-up calls
// Finalize once. After that the registry never changes: lookups take no lock,
// the pointers they return stay valid for the life of the process, and the
// per-thread memos of cpu_context.h may cache them. A registration after that
// point is a programming error and ends the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "runtime/cpu/cpu_context.h"

// What the dispatchers call: a guest function in host form.
using CpuEntryFn = void (*)(CpuContext*);

// Stored as a u8 in the records below so generated tables can use plain numbers.
enum class TranslatedFunctionKind : uint8_t {
  kBaseTranslated = 0,  // the game's own code, translated
  kModTranslated = 1,   // a translation supplied by a mod
  kNative = 2,          // a host replacement of a guest function
};

// Only f14..f31 are non-volatile; lower mask bits are never honoured.
constexpr uint32_t kNonvolatileFprMask = 0xFFFFC000u;

// One registration, copied into the registry.
struct TranslatedFunctionInfo {
  uint32_t guestAddress;
  const char* name;     // static lifetime; never null once stored
  uint64_t tieBreak;    // greater wins between equal priority and kind
  uint32_t priority;    // 0: the default of the kind
  uint32_t fprMask;     // bit n (14..31): fn is preserved around a dispatched call
  const void* hostFunction;  // maps host code addresses back to guest functions
  CpuEntryFn cpuEntry;       // null: registered but not callable
  uint8_t rawDispatchEligible;
  uint8_t kind;  // TranslatedFunctionKind
};

// One row of a generated registration table.
struct BulkTranslatedFunctionRecord {
  uint32_t guestAddress;
  const char* name;  // may be null
  CpuEntryFn function;
  uint8_t kind;
  uint8_t noFprMask;  // non-zero: register with mask 0 whatever fprMask says
  uint32_t fprMask;
  uint32_t priority;
  uint64_t tieBreak;
  uint8_t rawDispatchEligible;
};

// A target the dispatcher may call without consulting the winners.
struct RawDispatchRecord {
  uint32_t guestAddress;
  CpuEntryFn entry;
  uint32_t fprMask;  // bits 14..31 only
  uint8_t saveGprs;  // non-zero: r14..r31 are preserved around the call
};

struct StaticIndirectDispatchPage {
  uint32_t firstEntry;  // index in the table's entries
  uint16_t entryCount;
};

// One per 16 MiB of guest address space. Page k describes the 4 KiB page
// (segment << 24) + (firstPage + k) * 4096.
struct StaticIndirectDispatchSegment {
  const StaticIndirectDispatchPage* pages;  // null: no entries in this segment
  uint16_t firstPage;
  uint16_t pageCount;
};

// The generated raw-dispatch table: one array index per segment and per page,
// then a binary search over one page's entries, so no hashing on the call path.
struct StaticIndirectDispatchTable {
  const char* profile;
  const StaticIndirectDispatchSegment* segments;  // exactly 256
  const RawDispatchRecord* entries;               // strictly ascending addresses
  uint64_t count;
};

constexpr uint32_t kDefaultPriorityBaseTranslated = 0;
constexpr uint32_t kDefaultPriorityModTranslated = 100;
constexpr uint32_t kDefaultPriorityNative = 10000;

uint32_t DefaultPriorityOfKind(uint8_t kind);
// "base translated", "mod translated", "native" or "unknown".
const char* TranslatedFunctionKindWord(uint8_t kind);

// The lookup in a generated table; null on a miss or a malformed page.
const RawDispatchRecord* LookupStaticIndirectDispatch(const StaticIndirectDispatchTable& table, uint32_t guestAddress);

class TranslatedFunctionRegistry {
 public:
  // Adds one registration; a duplicate is reported and ignored. Fatal after Finalize.
  static void Register(TranslatedFunctionInfo info);

  // Rebuilds the indices, checks the generated table against the winners and
  // freezes. Throws std::runtime_error ("[runtime] ...") on an inconsistent
  // table, leaving the registry open. A second call does nothing.
  static void Finalize();

  static const TranslatedFunctionInfo* FindByAddressPtrSlow(uint32_t guestAddress);
  // Null until the registry is frozen.
  static const RawDispatchRecord* FindRawByAddressPtrSlow(uint32_t guestAddress);
  // The raw memo's miss path: looks the address up and fills the slot, misses included.
  static const RawDispatchRecord* FindRawByAddressPtrMiss(uint32_t guestAddress, IndirectRawDispatchMemoEntry& slot);
  // The registration whose host function contains the host code address.
  static std::optional<TranslatedFunctionInfo> FindByHostAddress(uint64_t hostAddress);
  // The registration (losers included) with the greatest address at or below the given one.
  static std::optional<TranslatedFunctionInfo> FindNearestByAddress(uint32_t guestAddress);

  static bool IsFrozen();

  // Set once by Finalize, after the registry froze: from then on the memos and
  // raw dispatch may be used. Atomic so that a thread reading it while another
  // finalises sees either the open registry or the complete frozen one.
  static inline std::atomic<bool> lookupPublished_{false};

  // The per-address answers the direct-call and gate templates keep once the
  // registry is published note themselves here, once each, so that a test
  // that empties the registry can forget them too (they would point into
  // what it cleared). Never consulted by the program itself.
  static void NoteKeptAnswer(std::atomic<uintptr_t>* answer);
  static void NoteKeptVerdict(std::atomic<uint8_t>* verdict);
};

void RegisterBulkTranslatedFunctions(const BulkTranslatedFunctionRecord* records, uint64_t count);
// Fatal when registered after Finalize or when a second, different table is linked.
void RegisterStaticIndirectDispatchTable(const StaticIndirectDispatchTable* table);

// The winner at an address through the thread's resolved memo once published.
inline const TranslatedFunctionInfo* FindByAddressPtr(uint32_t guestAddress) {
  if (!TranslatedFunctionRegistry::lookupPublished_.load(std::memory_order_acquire)) {
    return TranslatedFunctionRegistry::FindByAddressPtrSlow(guestAddress);
  }
  IndirectResolvedDispatchMemoEntry& slot = g_indirectResolvedDispatchMemo[DispatchMemoSlot(guestAddress)];
  if (slot.valid && slot.guestAddress == guestAddress) [[likely]] {
    return slot.info;
  }
  const TranslatedFunctionInfo* info = TranslatedFunctionRegistry::FindByAddressPtrSlow(guestAddress);
  slot.valid = 1;
  slot.guestAddress = guestAddress;
  slot.info = info;
  return info;
}

// The raw record at an address through the thread's raw memo. Only for use
// once lookupPublished_ is set.
inline const RawDispatchRecord* FindRawByAddressPtr(uint32_t guestAddress) {
  IndirectRawDispatchMemoEntry& slot = g_indirectRawDispatchMemo[DispatchMemoSlot(guestAddress)];
  if (slot.valid && slot.guestAddress == guestAddress) [[likely]] {
    return slot.record;
  }
  return TranslatedFunctionRegistry::FindRawByAddressPtrMiss(guestAddress, slot);
}
