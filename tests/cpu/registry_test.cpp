/*
 * Exercises the translated function registry from first registration to frozen lookup.
 * Registrations that share a guest address compete by rule, Finalize rebuilds and publishes the
 * winners, and a linked generated dispatch table must agree with them or Finalize throws. Lookups
 * by guest address, by host address and through the raw dispatch path are then compared with the
 * entry functions the tests registered, both while the registry is open and after it freezes. The
 * registry is process-wide state and freezing cannot be undone by a second Finalize, so loops that
 * finalize more than once reset it at the start of each case. The last part covers registrations
 * made by static initialisers, before any test has run.
 */
#include "runtime/cpu/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/cpu/dispatch_test_support.h"

namespace {

using dispatch_test::DispatchTableBuilder;
using dispatch_test::Info;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr auto kBase = TranslatedFunctionKind::kBaseTranslated;
constexpr auto kMod = TranslatedFunctionKind::kModTranslated;
constexpr auto kNative = TranslatedFunctionKind::kNative;

// Distinct bodies so the linker cannot fold them into one address.
void EntryA(CpuContext* ctx) { ctx->gpr[3] = 0xA; }
void EntryB(CpuContext* ctx) { ctx->gpr[3] = 0xB; }
void EntryC(CpuContext* ctx) { ctx->gpr[3] = 0xC; }
void EntryD(CpuContext* ctx) { ctx->gpr[3] = 0xD; }

using RegistryTest = dispatch_test::RegistryScenario;

// CaptureStderr has to come first, because the returned text holds just what is written between
// the two capture calls. Lines printed earlier, such as duplicate warnings from Register, are
// therefore not part of the result.
std::string FinalizeCapturingStderr() {
  CaptureStderr();
  TranslatedFunctionRegistry::Finalize();
  return GetCapturedStderr();
}

// The part of a registration that decides a conflict. The kind is a raw byte, not the enum, so
// that a case can use a number such as 7 that the registry treats as unknown. A priority of 0 asks
// for the default of the kind.
struct Registration {
  uint8_t kind;
  uint32_t priority;
  uint64_t tieBreak;
};

struct WinnerCase {
  const char* label;
  Registration first;
  Registration second;
  // Also the index into the entries array of the test, which is how the expected function is
  // found.
  int winner;  // 0: first, 1: second
  // True where the second registration displaces the first, which Finalize reports on stderr. A
  // second registration that merely loses produces no such line.
  bool takeover;
};

// Priority is compared first, then the rank of the kind, then the tie-break, and a full tie keeps
// the earlier registration. For example, base at 20000 holds its address against native at its
// default of 10000, but with both at 500 the priority no longer decides and the native rank wins.
// The two unsigned cases use values with the top bit set, which a signed comparison would take for
// negative and so rank below 1.
TEST_F(RegistryTest, WinnerRuleByPriorityThenKindThenTieBreak) {
  const WinnerCase cases[] = {
      {"native takes over base", {0, 0, 0}, {2, 0, 0}, 1, true},
      {"base after native stays out", {2, 0, 0}, {0, 0, 0}, 0, false},
      {"mod takes over base", {0, 0, 0}, {1, 0, 0}, 1, true},
      {"native takes over mod", {1, 0, 0}, {2, 0, 0}, 1, true},
      {"explicit priority beats the native default", {0, 20000, 0}, {2, 0, 0}, 0, false},
      {"later explicit priority beats native", {2, 0, 0}, {0, 20000, 0}, 1, true},
      {"equal priority: native rank beats base", {0, 500, 0}, {2, 500, 0}, 1, true},
      {"equal priority: base rank loses to native", {2, 500, 0}, {0, 500, 0}, 0, false},
      {"equal priority and rank: greater tie-break later", {0, 0, 1}, {0, 0, 2}, 1, true},
      {"equal priority and rank: greater tie-break earlier", {0, 0, 2}, {0, 0, 1}, 0, false},
      {"priority is unsigned", {0, 1, 0}, {0, 0x80000000u, 0}, 1, true},
      {"tie-break is unsigned", {0, 0, 1}, {0, 0, 0x8000000000000000ull}, 1, true},
      {"unknown kind ranks like base: full tie keeps earlier", {0, 0, 0}, {7, 0, 0}, 0, false},
      {"unknown kind ranks like base: reversed", {7, 0, 0}, {0, 0, 0}, 0, false},
  };
  constexpr uint32_t kAddress = 0x80003100;
  for (const WinnerCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous case ended with a frozen registry, in which Register is fatal, so each case
    // needs a fresh one.
    ResetTranslatedFunctionRegistryForTesting();
    const Registration regs[] = {c.first, c.second};
    const CpuEntryFn entries[] = {EntryA, EntryB};
    for (int i = 0; i < 2; ++i) {
      TranslatedFunctionInfo info = Info(kAddress, i == 0 ? "first" : "second", kBase, entries[i], 0,
                                         regs[i].priority, regs[i].tieBreak);
      // Overwrites the kBase passed to Info, since the table holds raw kind numbers.
      info.kind = regs[i].kind;
      TranslatedFunctionRegistry::Register(info);
    }
    // Incremental winner while open, and the rebuilt one after freezing, agree.
    const TranslatedFunctionInfo* open = TranslatedFunctionRegistry::FindByAddressPtrSlow(kAddress);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->cpuEntry, entries[c.winner]);
    const std::string finalizeOutput = FinalizeCapturingStderr();
    // Looked up again instead of reusing the earlier pointer, so that the check covers what
    // Finalize built.
    const TranslatedFunctionInfo* frozen = FindByAddressPtr(kAddress);
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(frozen->cpuEntry, entries[c.winner]);
    // The count is the number of takeovers, here at most one because each case has only two
    // registrations.
    EXPECT_EQ(finalizeOutput,
              c.takeover ? "[runtime] 1 registration(s) took over an address by priority\n" : std::string());
  }
}

// Zero is replaced when the record is stored, so lookups show the effective priority: 0 for base,
// 100 for mod and 10000 for native. An explicit value is kept even when it is below the default,
// as 42 is for a native function. A null name is stored as an empty string, so readers of the name
// need no null check.
TEST_F(RegistryTest, ZeroPriorityIsStoredAsTheKindsDefault) {
  TranslatedFunctionRegistry::Register(Info(0x80001000, "base", kBase, EntryA));
  TranslatedFunctionRegistry::Register(Info(0x80001004, "mod", kMod, EntryA));
  TranslatedFunctionRegistry::Register(Info(0x80001008, "native", kNative, EntryA));
  TranslatedFunctionRegistry::Register(Info(0x8000100C, "explicit", kNative, EntryA, 0, 42));
  TranslatedFunctionInfo unnamed = Info(0x80001010, nullptr, kBase, EntryA);
  TranslatedFunctionRegistry::Register(unnamed);
  EXPECT_EQ(TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80001000)->priority, 0u);
  EXPECT_EQ(TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80001004)->priority, 100u);
  EXPECT_EQ(TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80001008)->priority, 10000u);
  EXPECT_EQ(TranslatedFunctionRegistry::FindByAddressPtrSlow(0x8000100C)->priority, 42u);
  EXPECT_STREQ(TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80001010)->name, "");
}

// Two registrations are duplicates when address, kind, effective priority and tie-break all match.
// The entry and host function play no part: the second record here differs in both and is still
// dropped with a warning, leaving the first in place.
TEST_F(RegistryTest, DuplicatesAreReportedAndLeftOut) {
  // Made-up host addresses that serve only as lookup keys and are not dereferenced here.
  const void* const kFirstHost = reinterpret_cast<const void*>(0x500000);
  const void* const kDuplicateHost = reinterpret_cast<const void*>(0x600000);
  TranslatedFunctionInfo first = Info(0x80003100, "func_80003100", kBase, EntryA);
  first.hostFunction = kFirstHost;
  TranslatedFunctionInfo duplicate = Info(0x80003100, "func_80003100", kBase, EntryB);
  duplicate.hostFunction = kDuplicateHost;

  CaptureStderr();
  TranslatedFunctionRegistry::Register(first);
  TranslatedFunctionRegistry::Register(duplicate);
  // An explicit priority equal to the kind's default is the same registration.
  TranslatedFunctionRegistry::Register(Info(0x8001601C, "OSReport", kNative, EntryC));
  TranslatedFunctionRegistry::Register(Info(0x8001601C, "OSReport", kNative, EntryD, 0, 10000));
  TranslatedFunctionInfo odd = Info(0x80003200, "odd", kBase, EntryC);
  // A kind outside the known ones is accepted, and the warning names it "unknown".
  odd.kind = 7;
  TranslatedFunctionRegistry::Register(odd);
  TranslatedFunctionRegistry::Register(odd);
  // Same address, different kind or tie-break: not duplicates.
  TranslatedFunctionRegistry::Register(Info(0x80003100, "mod", kMod, EntryC));
  TranslatedFunctionRegistry::Register(Info(0x80003100, "tie", kBase, EntryD, 0, 0, 1));
  // The comparison is exact, so it also proves that the mod and tie-break registrations printed
  // nothing.
  EXPECT_EQ(GetCapturedStderr(),
            "[runtime] Duplicate base translated registration for func_80003100 (0x80003100) ignored\n"
            "[runtime] Duplicate native registration for OSReport (0x8001601c) ignored\n"
            "[runtime] Duplicate unknown registration for odd (0x80003200) ignored\n");

  // Runs after the capture has ended, because the mod registration took 0x80003100 from base and
  // Finalize reports that takeover on stderr as well.
  TranslatedFunctionRegistry::Finalize();
  EXPECT_EQ(FindByAddressPtr(0x8001601C)->cpuEntry, EntryC);
  // The ignored record is in neither the host index nor the address scan.
  auto byHost = TranslatedFunctionRegistry::FindByHostAddress(reinterpret_cast<uint64_t>(kDuplicateHost));
  // Host lookup falls back to the closest host function below the address, so a result is expected
  // even for a host that was never indexed. What matters is that it is not the ignored record with
  // EntryB.
  ASSERT_TRUE(byHost.has_value());
  EXPECT_NE(byHost->cpuEntry, EntryB);
  auto nearest = TranslatedFunctionRegistry::FindNearestByAddress(0x80003100);
  ASSERT_TRUE(nearest.has_value());
  EXPECT_EQ(nearest->cpuEntry, EntryA);
}

// After address, name and entry, a row holds the kind, a flag that forces the mask to zero, the
// mask, the priority, the tie-break and the raw dispatch flag. The first row sets the force flag,
// so its mask 0xFFFFC000 is stored as 0. The second shows that the low 14 bits are dropped:
// 0xC0003FFF becomes 0xC0000000.
TEST_F(RegistryTest, BulkRowsBecomeRegistrations) {
  const BulkTranslatedFunctionRecord rows[] = {
      {0x80005000, "func_80005000", EntryA, 0, 1, 0xFFFFC000u, 0, 0, 0},
      {0x80005004, nullptr, EntryB, 0, 0, 0xC0003FFFu, 0, 0, 1},
      {0x80005008, "func_80005008", EntryC, 1, 0, 0x80000000u, 7, 3, 0},
  };
  // A count of zero registers nothing, even though the pointer refers to valid rows.
  RegisterBulkTranslatedFunctions(rows, 0);
  EXPECT_EQ(TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80005000), nullptr);
  RegisterBulkTranslatedFunctions(rows, 3);

  const TranslatedFunctionInfo* noMask = TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80005000);
  ASSERT_NE(noMask, nullptr);
  EXPECT_STREQ(noMask->name, "func_80005000");
  EXPECT_EQ(noMask->fprMask, 0u);
  EXPECT_EQ(noMask->cpuEntry, EntryA);
  // A row has no column for the host function, so it is filled from the entry, which makes bulk
  // functions findable by host address too.
  EXPECT_EQ(noMask->hostFunction, reinterpret_cast<const void*>(EntryA));

  const TranslatedFunctionInfo* lowBits = TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80005004);
  ASSERT_NE(lowBits, nullptr);
  EXPECT_STREQ(lowBits->name, "");
  EXPECT_EQ(lowBits->fprMask, 0xC0000000u);
  EXPECT_EQ(lowBits->rawDispatchEligible, 1);

  const TranslatedFunctionInfo* mod = TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80005008);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(mod->kind, 1);
  EXPECT_EQ(mod->priority, 7u);
  EXPECT_EQ(mod->tieBreak, 3u);
  EXPECT_EQ(mod->fprMask, 0x80000000u);
}

// Two translated functions in the generated table and their registrations;
// each case breaks one thing and names the message Finalize must throw.
struct FinalizeCase {
  const char* label;
  // Runs after the table and its two matching registrations are set up and before the table is
  // handed over. It may alter the table or add a registration that the table does not know about.
  std::function<void(DispatchTableBuilder&)> breakIt;
  std::string expected;  // empty: Finalize succeeds
};

// Finalize checks in both directions. Each table entry must be well formed, be reachable through
// its page, and match the winner at its address in entry, mask and register saving. In return,
// each callable base or mod winner must appear in the table. For example, cutting the page's
// entryCount to 1 leaves entry 0 covered but hides entry 1, so the message names entry 1.
TEST_F(RegistryTest, FinalizeChecksTheGeneratedTable) {
  const FinalizeCase cases[] = {
      {"consistent", [](DispatchTableBuilder&) {}, ""},
      {"no profile", [](DispatchTableBuilder& b) { b.table.profile = nullptr; },
       "[runtime] Invalid generated indirect dispatch table"},
      {"no segments", [](DispatchTableBuilder& b) { b.table.segments = nullptr; },
       "[runtime] Invalid generated indirect dispatch table"},
      {"no entries", [](DispatchTableBuilder& b) { b.table.count = 0; },
       "[runtime] Invalid generated indirect dispatch table"},
      {"repeated address", [](DispatchTableBuilder& b) { b.entries[1].guestAddress = 0x80003100; },
       "[runtime] Malformed generated indirect dispatch entry 1 for profile 'base'"},
      {"unaligned address", [](DispatchTableBuilder& b) { b.entries[0].guestAddress = 0x80003102; },
       "[runtime] Malformed generated indirect dispatch entry 0 for profile 'base'"},
      {"null entry", [](DispatchTableBuilder& b) { b.entries[1].entry = nullptr; },
       "[runtime] Malformed generated indirect dispatch entry 1 for profile 'base'"},
      {"page index misses the entry", [](DispatchTableBuilder& b) { b.PageOf(0x80003104).entryCount = 1; },
       "[runtime] Malformed generated indirect dispatch entry 1 for profile 'base'"},
      {"page runs past the entries", [](DispatchTableBuilder& b) { b.PageOf(0x80003100).firstEntry = 3; },
       "[runtime] Malformed generated indirect dispatch entry 0 for profile 'base'"},
      {"unregistered target",
       [](DispatchTableBuilder& b) {
         // Still aligned, distinct from entry 0 and on an indexed page, so the entry passes the
         // shape checks and fails only because nothing is registered there.
         b.entries[1].guestAddress = 0x80003110;
         // Changed so that the message is seen to take the profile name from the table.
         b.table.profile = "alt";
       },
       "[runtime] Generated indirect dispatch target 0x80003110 is not registered for profile 'alt'"},
      {"native winner",
       [](DispatchTableBuilder&) { TranslatedFunctionRegistry::Register(Info(0x80003104, "n", kNative, EntryC)); },
       "[runtime] Stale generated indirect dispatch winner at 0x80003104 for profile 'base'"},
      {"other entry", [](DispatchTableBuilder& b) { b.entries[1].entry = EntryC; },
       "[runtime] Stale generated indirect dispatch winner at 0x80003104 for profile 'base'"},
      {"other mask", [](DispatchTableBuilder& b) { b.entries[1].fprMask = 0x80000000u; },
       "[runtime] Stale generated indirect dispatch winner at 0x80003104 for profile 'base'"},
      {"saves GPRs", [](DispatchTableBuilder& b) { b.entries[0].saveGprs = 1; },
       "[runtime] Stale generated indirect dispatch winner at 0x80003100 for profile 'base'"},
      {"omits a translated winner",
       [](DispatchTableBuilder&) { TranslatedFunctionRegistry::Register(Info(0x80007000, "t", kBase, EntryD)); },
       "[runtime] Generated indirect dispatch profile 'base' omits translated winner 0x80007000"},
      {"omits a mod winner",
       [](DispatchTableBuilder&) { TranslatedFunctionRegistry::Register(Info(0x80007004, "m", kMod, EntryD)); },
       "[runtime] Generated indirect dispatch profile 'base' omits translated winner 0x80007004"},
      {"uncallable and native winners need no entry",
       [](DispatchTableBuilder&) {
         // A winner with a null entry cannot be called, so the table may leave it out. Native
         // winners may be left out as well, but one that wins an address already in the table
         // makes that entry stale, as the "native winner" case shows.
         TranslatedFunctionRegistry::Register(Info(0x80007008, "uncallable", kBase, nullptr));
         TranslatedFunctionRegistry::Register(Info(0x8000700C, "native", kNative, EntryD));
       },
       ""},
  };
  for (const FinalizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    ResetTranslatedFunctionRegistryForTesting();
    // The rows give address, entry, mask and register saving. The two registrations below must
    // mirror them exactly, or the "consistent" case would fail and other cases would stop at the
    // wrong message.
    DispatchTableBuilder builder({{0x80003100, EntryA, 0, 0}, {0x80003104, EntryB, 0xC0000000u, 0}});
    TranslatedFunctionRegistry::Register(Info(0x80003100, "func_80003100", kBase, EntryA));
    TranslatedFunctionRegistry::Register(Info(0x80003104, "func_80003104", kBase, EntryB, 0xC0000000u));
    c.breakIt(builder);
    // The registry works with the table through this pointer, so the builder has to stay alive
    // through Finalize and the lookups after it.
    RegisterStaticIndirectDispatchTable(&builder.table);
    if (c.expected.empty()) {
      EXPECT_NO_THROW(TranslatedFunctionRegistry::Finalize());
      EXPECT_TRUE(TranslatedFunctionRegistry::lookupPublished_);
      continue;
    }
    // The text is compared, not just the exception type, because every failed check throws the
    // same type and only the message tells which one fired.
    try {
      TranslatedFunctionRegistry::Finalize();
      ADD_FAILURE() << "Finalize accepted the table";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
    // A failed Finalize leaves the registry open and unpublished.
    EXPECT_FALSE(TranslatedFunctionRegistry::IsFrozen());
    EXPECT_FALSE(TranslatedFunctionRegistry::lookupPublished_);
    // The address is registered, yet raw lookup finds nothing, since it answers only from
    // published data.
    EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80003100), nullptr);
    // This call is itself a check: on a frozen registry it would end the process.
    TranslatedFunctionRegistry::Register(Info(0x80009000, "still open", kBase, EntryA));
  }
}

// The winner keeps its address in memory across the second call, which shows that the records were
// not rebuilt and that pointers handed out earlier stay usable.
TEST_F(RegistryTest, FinalizeTwiceDoesNothing) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "a", kBase, EntryA));
  TranslatedFunctionRegistry::Finalize();
  const TranslatedFunctionInfo* before = FindByAddressPtr(0x80003100);
  EXPECT_NO_THROW(TranslatedFunctionRegistry::Finalize());
  EXPECT_EQ(TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80003100), before);
  EXPECT_TRUE(TranslatedFunctionRegistry::IsFrozen());
}

// GoogleTest runs suites whose names end in "DeathTest" before the others, so the suffix matters:
// it keeps these process-splitting tests ahead of the one that starts threads.
class RegistryDeathTest : public dispatch_test::RegistryScenario {
 protected:
  void SetUp() override {
    dispatch_test::RegistryScenario::SetUp();
    // Set in the parent process so that the child running the fatal statement inherits it.
    setenv("GLOAM_NO_POPUP", "1", 1);
  }
};

TEST_F(RegistryDeathTest, RegistrationAfterFinalizeIsFatal) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "a", kBase, EntryA));
  // Finalize belongs inside the statement, because that runs in a child process and the registry
  // of the parent stays open. The pattern expects two messages in order, the specific error and
  // then the general failure.
  EXPECT_DEATH(
      {
        TranslatedFunctionRegistry::Finalize();
        TranslatedFunctionRegistry::Register(Info(0x80003104, "func_80003104", kBase, EntryB));
      },
      "\\[runtime\\] ERROR: Attempted to register function after registry was finalized: 0x80003104 "
      "'func_80003104'\n.*translated function registration failed");
}

TEST_F(RegistryDeathTest, GeneratedTableAfterFinalizeIsFatal) {
  DispatchTableBuilder builder({{0x80003100, EntryA, 0, 0}});
  // The table is well formed and the only one, so the late call is the sole cause of the failure.
  EXPECT_DEATH(
      {
        TranslatedFunctionRegistry::Finalize();
        RegisterStaticIndirectDispatchTable(&builder.table);
      },
      "\\[runtime\\] ERROR: Generated indirect dispatch table registered after finalization\n"
      ".*translated dispatch initialization failed");
}

// The two tables have identical entries and differ in profile name and object, so equal contents
// do not make a second table acceptable.
TEST_F(RegistryDeathTest, OnlyOneGeneratedTableMayBeLinked) {
  DispatchTableBuilder first({{0x80003100, EntryA, 0, 0}});
  DispatchTableBuilder second({{0x80003100, EntryA, 0, 0}}, "other");
  RegisterStaticIndirectDispatchTable(&first.table);
  RegisterStaticIndirectDispatchTable(&first.table);  // the same table again is accepted
  EXPECT_DEATH(RegisterStaticIndirectDispatchTable(&second.table),
               "\\[runtime\\] ERROR: Multiple generated indirect dispatch profiles were linked\n"
               ".*Multiple generated indirect-dispatch profiles were linked into the same product\\.");
}

// A memo slot is filled by FindByAddressPtr only after Finalize. Before that, a remembered miss
// could hide a function registered later at the same address.
TEST_F(RegistryTest, ResolvedMemoRemembersHitsAndMissesOnlyOncePublished) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "a", kBase, EntryA));
  const IndirectResolvedDispatchMemoEntry& hitSlot = g_indirectResolvedDispatchMemo[DispatchMemoSlot(0x80003100)];
  const IndirectResolvedDispatchMemoEntry& missSlot = g_indirectResolvedDispatchMemo[DispatchMemoSlot(0x80004000)];
  // If both addresses shared a slot, the second lookup would overwrite the first and the checks
  // below would mean nothing.
  ASSERT_NE(&hitSlot, &missSlot);

  EXPECT_NE(FindByAddressPtr(0x80003100), nullptr);
  EXPECT_EQ(FindByAddressPtr(0x80004000), nullptr);
  EXPECT_EQ(hitSlot.valid, 0) << "no memo before publication";
  EXPECT_EQ(missSlot.valid, 0);

  TranslatedFunctionRegistry::Finalize();
  const TranslatedFunctionInfo* hit = FindByAddressPtr(0x80003100);
  EXPECT_EQ(hitSlot.valid, 1);
  EXPECT_EQ(hitSlot.guestAddress, 0x80003100u);
  EXPECT_EQ(hitSlot.info, hit);
  EXPECT_EQ(FindByAddressPtr(0x80004000), nullptr);
  // A miss is remembered too. The slot is valid with a null info, so valid, not info, tells a
  // known miss from an unused slot.
  EXPECT_EQ(missSlot.valid, 1);
  EXPECT_EQ(missSlot.guestAddress, 0x80004000u);
  EXPECT_EQ(missSlot.info, nullptr);
}

// Covers both sources of raw records: the generated table, and native winners that are eligible
// and have an entry. The translated function is registered as not eligible yet is still found,
// because its record comes from the table.
TEST_F(RegistryTest, RawLookupsBeforeAndAfterFinalize) {
  DispatchTableBuilder builder({{0x80003100, EntryA, 0x80000000u, 0}});
  TranslatedFunctionRegistry::Register(Info(0x80003100, "translated", kBase, EntryA, 0x80000000u, 0, 0, 0));
  TranslatedFunctionRegistry::Register(Info(0x80104C80, "DCFlushRange", kNative, EntryB, 0xFFFFFFFFu));
  TranslatedFunctionRegistry::Register(Info(0x80104C50, "not eligible", kNative, EntryC, 0, 0, 0, 0));
  TranslatedFunctionRegistry::Register(Info(0x80104CB4, "no entry", kNative, nullptr));
  RegisterStaticIndirectDispatchTable(&builder.table);

  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80003100), nullptr) << "open registry";
  TranslatedFunctionRegistry::Finalize();

  // The result points into the builder's own entries and is not a copy, so the table must outlive
  // its use.
  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80003100), &builder.entries[0]);
  const RawDispatchRecord* native = TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80104C80);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->entry, EntryB);
  // The low 14 bits of the registered 0xFFFFFFFF are cleared, as for bulk rows.
  EXPECT_EQ(native->fprMask, 0xFFFFC000u);
  EXPECT_EQ(native->saveGprs, 1);
  // Three reasons for a miss follow: not eligible, no entry function, and nothing registered at
  // that address.
  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80104C50), nullptr);
  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80104CB4), nullptr);
  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80104C84), nullptr);

  // A local slot stands in for the global memo. The same slot takes first a miss and then a hit,
  // which shows that the old content is replaced.
  IndirectRawDispatchMemoEntry slot{};
  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrMiss(0x80104C84, slot), nullptr);
  EXPECT_EQ(slot.valid, 1);
  EXPECT_EQ(slot.guestAddress, 0x80104C84u);
  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrMiss(0x80003100, slot), &builder.entries[0]);
  EXPECT_EQ(slot.record, &builder.entries[0]);
}

// With no table linked, Finalize has nothing to compare against and eligible base winners get raw
// records of their own. They carry saveGprs 0, unlike the native record in the previous test,
// which has 1.
TEST_F(RegistryTest, WithoutGeneratedTableEligibleTranslatedWinnersAreRawToo) {
  TranslatedFunctionRegistry::Register(Info(0x80107AC0, "func_80107AC0", kBase, EntryA, 0xC0000000u, 0, 0, 1));
  TranslatedFunctionRegistry::Register(Info(0x80003100, "func_80003100", kBase, EntryB, 0, 0, 0, 0));
  TranslatedFunctionRegistry::Finalize();
  const RawDispatchRecord* record = TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80107AC0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entry, EntryA);
  EXPECT_EQ(record->fprMask, 0xC0000000u);
  EXPECT_EQ(record->saveGprs, 0);
  EXPECT_EQ(TranslatedFunctionRegistry::FindRawByAddressPtrSlow(0x80003100), nullptr);
}

// A host function covers the addresses from its start up to the next one. The higher host is
// registered first, so the result cannot depend on registration order.
TEST_F(RegistryTest, FindByHostAddressCoversUpToTheNextHostFunction) {
  auto withHost = [](uint32_t address, uintptr_t host, const char* name) {
    TranslatedFunctionInfo info = Info(address, name, kBase, EntryA);
    info.hostFunction = reinterpret_cast<const void*>(host);
    return info;
  };
  TranslatedFunctionRegistry::Register(withHost(0x80003100, 0x200000, "high"));
  TranslatedFunctionRegistry::Register(withHost(0x80003200, 0x100000, "low"));
  // One replacement registered at a second address shares its host function.
  TranslatedFunctionRegistry::Register(withHost(0x80003300, 0x100000, "low again"));
  TranslatedFunctionInfo noHost = Info(0x80003400, "no host", kBase, EntryA);
  // A null host must stay out of the index. Were it kept as address 0, the lookup of 0x0FFFFF
  // below would find it instead of nothing.
  noHost.hostFunction = nullptr;
  TranslatedFunctionRegistry::Register(noHost);

  auto name = [](uint64_t host) -> std::string {
    auto found = TranslatedFunctionRegistry::FindByHostAddress(host);
    return found ? found->name : "(none)";
  };
  // Open has to come before frozen, since the second pass finalizes the same registrations.
  for (bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "frozen" : "open");
    if (frozen) TranslatedFunctionRegistry::Finalize();
    EXPECT_EQ(name(0x0FFFFF), "(none)");
    // Two records share this host and either may be returned, so only the common part of their
    // names is checked.
    EXPECT_NE(name(0x100000).find("low"), std::string::npos);
    EXPECT_NE(name(0x1FFFFF).find("low"), std::string::npos);
    EXPECT_EQ(name(0x200000), "high");
    // The last function has no successor to bound it, so a limit of 0x40000 bytes applies:
    // 0x23FFFF is inside and 0x240000 is not. The lower function is not cut off this way, as
    // 0x1FFFFF, which is 0xFFFFF past its start, still resolves.
    EXPECT_EQ(name(0x200000 + 0x3FFFF), "high");
    EXPECT_EQ(name(0x200000 + 0x40000), "(none)");
  }
}

// The result is the registration with the greatest address not above the query, with no limit on
// distance. 0x800031FC lies 4 bytes before "next" but still gives "base", because the search never
// looks upwards. An empty registry, or a query below the lowest address, gives no value.
TEST_F(RegistryTest, FindNearestByAddressScansLosersToo) {
  EXPECT_FALSE(TranslatedFunctionRegistry::FindNearestByAddress(0x80003100).has_value());
  TranslatedFunctionRegistry::Register(Info(0x80003100, "base", kBase, EntryA));
  TranslatedFunctionRegistry::Register(Info(0x80003100, "native", kNative, EntryB));
  TranslatedFunctionRegistry::Register(Info(0x80003200, "next", kBase, EntryC));
  TranslatedFunctionRegistry::Finalize();

  EXPECT_FALSE(TranslatedFunctionRegistry::FindNearestByAddress(0x800030FC).has_value());
  // Equal distance: the earliest registration, although it lost the address.
  EXPECT_STREQ(TranslatedFunctionRegistry::FindNearestByAddress(0x80003100)->name, "base");
  EXPECT_STREQ(TranslatedFunctionRegistry::FindNearestByAddress(0x800031FC)->name, "base");
  EXPECT_STREQ(TranslatedFunctionRegistry::FindNearestByAddress(0x80003200)->name, "next");
  EXPECT_STREQ(TranslatedFunctionRegistry::FindNearestByAddress(0xFFFFFFFF)->name, "next");
}

TEST_F(RegistryTest, ConcurrentRegistrationThenLockFreeLookups) {
  constexpr int kThreads = 8;
  constexpr uint32_t kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        // Each thread fills its own block of 500 addresses, so thread 1 starts at 0x801007D0. The
        // threads compete for the registry itself, not for an address, which keeps the winners
        // predictable.
        const uint32_t address = 0x80100000u + (static_cast<uint32_t>(t) * kPerThread + i) * 4;
        TranslatedFunctionRegistry::Register(Info(address, "f", kBase, EntryA));
        TranslatedFunctionRegistry::Register(Info(address, "n", kNative, EntryB));
      }
    });
  }
  // All writers must be done before Finalize, since a registration that arrives after freezing is
  // fatal.
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  TranslatedFunctionRegistry::Finalize();

  // Readers count mismatches here and the main thread asserts once after joining them.
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong] {
      for (uint32_t i = 0; i < kThreads * kPerThread; ++i) {
        const uint32_t address = 0x80100000u + i * 4;
        const TranslatedFunctionInfo* winner = FindByAddressPtr(address);
        // Native wins each address by its default priority of 10000 against 0, whatever order the
        // writers ran in.
        if (winner == nullptr || winner->cpuEntry != EntryB) ++wrong;
        if (TranslatedFunctionRegistry::FindRawByAddressPtrSlow(address) == nullptr) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

// Registration tables register from static initialisers of their own units,
// before main and in no fixed order relative to the registry's unit. A
// registration made that early must still be there when the program starts.
namespace {

void StaticInitEntry(CpuContext* ctx) { ctx->gpr[3] = 0x5; }

bool g_staticRegistrationSeenAtStart = false;

// The initialiser exists for its side effect, the Register call. The value it yields is read in
// SetUp below.
const bool g_registeredDuringStaticInit = [] {
  TranslatedFunctionRegistry::Register(
      Info(0x80F00000, "registered before main", TranslatedFunctionKind::kNative, StaticInitEntry));
  return true;
}();

// Runs once before any test (and before any test resets the registry).
class StaticRegistrationCheck : public testing::Environment {
 public:
  // The result is saved in a flag because later tests reset the registry, after which the early
  // registration can no longer be looked up.
  void SetUp() override {
    const TranslatedFunctionInfo* info = TranslatedFunctionRegistry::FindByAddressPtrSlow(0x80F00000);
    g_staticRegistrationSeenAtStart = g_registeredDuringStaticInit && info != nullptr &&
                                      info->cpuEntry == StaticInitEntry;
  }
};
// GoogleTest takes ownership of the environment and deletes it, so it must not be deleted here.
// Adding it from a static initialiser puts it in place before the tests start.
testing::Environment* const g_staticRegistrationCheck =
    testing::AddGlobalTestEnvironment(new StaticRegistrationCheck);

// Reads only the saved flag and uses no fixture, so the outcome does not depend on which tests ran
// earlier.
TEST(RegistryStaticInitTest, RegistrationBeforeMainSurvivesUntilStartUp) {
  EXPECT_TRUE(g_staticRegistrationSeenAtStart);
}

}  // namespace
