/*
 * Exercises the indirect dispatcher end to end: tests register callees, optionally publish the
 * registry with Finalize, then call or jump to a guest address and inspect what came back. Callees
 * record what they saw in the shared g_observed, so most checks compare that record with the
 * caller's context and globals after the return. The fixtures reset the registry and its memos
 * around each test, and registrations always come before Finalize. Failures to find a target end
 * the process, so those tests run the call in a child and read its stderr, and in some cases its
 * log file, from the parent.
 */
#include "runtime/cpu/dispatch.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "runtime/cpu/fatal.h"
#include "tests/cpu/dispatch_test_support.h"

namespace {

using dispatch_test::DispatchTableBuilder;
using dispatch_test::CalleeFpr;
using dispatch_test::FillCaller;
using dispatch_test::Info;

constexpr auto kBase = TranslatedFunctionKind::kBaseTranslated;
constexpr auto kNative = TranslatedFunctionKind::kNative;

using dispatch_test::g_observed;

// A one-argument wrapper is needed because the shared Observe takes a second, defaulted parameter,
// and default arguments are lost when a function is used through a CpuEntryFn pointer.
void Observe(CpuContext* ctx) { dispatch_test::Observe(ctx); }

using dispatch_test::ClobberingCallee;
using dispatch_test::ThrowingCallee;
using DispatchTest = dispatch_test::CallScenario;

// How the dispatcher reaches the target.
enum class Route {
  kOpenRegistry,        // before Finalize: the locked winner lookup
  kDynamicRaw,          // published native winner in the dynamic raw list
  kGeneratedTable,      // published translated winner through the generated table
  kResolvedPublished,   // published native winner that is not raw-eligible
};

const char* RouteName(Route route) {
  switch (route) {
    case Route::kOpenRegistry: return "open registry";
    case Route::kDynamicRaw: return "dynamic raw list";
    case Route::kGeneratedTable: return "generated table";
    case Route::kResolvedPublished: return "resolved after publication";
  }
  // Reached only for a value outside the enumerators. Keeping it out of a default label lets the
  // compiler warn when a new Route has no case.
  return "?";
}

struct GuardCase {
  Route route;
  TranslatedFunctionKind kind;
  // Bit n stands for fn. 0xDF800000 names f23..f28, f30 and f31; 0xC0003FFF names f30 and f31,
  // plus low bits 0..13 that must have no effect.
  uint32_t mask;
};

TEST_F(DispatchTest, GuardsRestoreNonvolatileRegistersAlsoWhenTheCalleeThrows) {
  const GuardCase cases[] = {
      {Route::kOpenRegistry, kNative, 0xFFFFC000u},     {Route::kOpenRegistry, kBase, 0xDF800000u},
      {Route::kDynamicRaw, kNative, 0xFFFFC000u},       {Route::kDynamicRaw, kNative, 0xDF800000u},
      {Route::kDynamicRaw, kNative, 0},                 {Route::kDynamicRaw, kNative, 0xC0003FFFu},
      {Route::kGeneratedTable, kBase, 0x80000000u},     {Route::kGeneratedTable, kBase, 0xD8800000u},
      {Route::kGeneratedTable, kBase, 0xFFFFC000u},     {Route::kResolvedPublished, kNative, 0xF0000000u},
      {Route::kResolvedPublished, kNative, 0xDF800000u},
  };
  constexpr uint32_t kTarget = 0x80003100;
  for (const GuardCase& c : cases) {
    for (bool throws : {false, true}) {
      SCOPED_TRACE(testing::Message() << RouteName(c.route) << ", mask 0x" << std::hex << c.mask
                                      << (throws ? ", throwing" : ""));
      // The fixture's SetUp runs once for the whole test, so each case must reopen and empty the
      // registry itself before registering kTarget again.
      ResetTranslatedFunctionRegistryForTesting();
      const CpuEntryFn callee = throws ? ThrowingCallee : ClobberingCallee;
      const uint8_t rawEligible = c.route == Route::kResolvedPublished ? 0 : 1;
      TranslatedFunctionRegistry::Register(Info(kTarget, "target", c.kind, callee, c.mask, 0, 0, rawEligible));
      // Built for every case but registered only for the generated-table route. The record carries
      // the mask cut down to the nonvolatile bits, while the registration above keeps the full
      // one. The table points into the builder's own arrays, so the builder has to stay in scope
      // through the call.
      DispatchTableBuilder builder({{kTarget, callee, c.mask & kNonvolatileFprMask, 0}});
      if (c.route == Route::kGeneratedTable) RegisterStaticIndirectDispatchTable(&builder.table);
      if (c.route != Route::kOpenRegistry) TranslatedFunctionRegistry::Finalize();

      CpuContext ctx{};
      // Every register gets its own value, so a register restored from the wrong slot shows up as
      // well as one not restored: f14 holds 0x400000000000000E before the call and
      // 0xBAD000000000000E after the clobber.
      FillCaller(ctx);
      CpuContextScope current(&ctx);
      g_observed = {};
      if (throws) {
        // The exception has to pass through the dispatcher to get here. The checks below are
        // shared with the normal return, so unwinding must restore exactly the same state.
        EXPECT_THROW(InvokeIndirectCpu(kTarget, &ctx), std::runtime_error);
      } else {
        InvokeIndirectCpu(kTarget, &ctx);
      }
      ASSERT_EQ(g_observed.calls, 1);
      EXPECT_EQ(g_observed.ctx, &ctx);
      EXPECT_EQ(g_observed.executionAddress, kTarget);
      // The callee leaves 0xFFFFFFFF here, so seeing kOuterAddress means the dispatcher put the
      // enclosing value back.
      EXPECT_EQ(RecompMod::g_currentTranslatedExecutionAddress, kOuterAddress);
      EXPECT_EQ(g_currentCpuContext, &ctx);

      // Natives get r14..r31 back; f14..f31 where the mask names them (low bits ignored).
      dispatch_test::ExpectGuarded(ctx, c.kind == kNative, c.mask);
    }
  }
}

TEST_F(DispatchTest, SwitchesToTheTargetContextAndBackAlsoWhenTheCalleeThrows) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "target", kNative, ClobberingCallee));
  TranslatedFunctionRegistry::Register(Info(0x80003104, "thrower", kNative, ThrowingCallee));
  TranslatedFunctionRegistry::Finalize();

  CpuContext outer{};
  CpuContext inner{};
  // Only the inner context has the NI bit set, so entering it must switch the host's MXCSR mode on
  // and leaving it must switch the mode off again.
  inner.fpscr = kFpscrNi;
  CpuContextScope current(&outer);
  ASSERT_EQ(int{g_kvrzHostNiActive}, 0);

  InvokeIndirectCpu(0x80003100, &inner);
  EXPECT_EQ(g_observed.current, &inner);
  EXPECT_EQ(g_observed.niActive, 1);
  EXPECT_EQ(g_observed.mxcsrNiBits, kMxcsrNiBits);
  EXPECT_EQ(g_currentCpuContext, &outer);
  EXPECT_EQ(int{g_kvrzHostNiActive}, 0);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u);

  // The clobbering callee overwrites gpr, fpr and cr but not fpscr, so inner still asks for NI
  // mode in this second call.
  EXPECT_THROW(InvokeIndirectCpu(0x80003104, &inner), std::runtime_error);
  EXPECT_EQ(g_observed.current, &inner);
  EXPECT_EQ(g_currentCpuContext, &outer);
  EXPECT_EQ(int{g_kvrzHostNiActive}, 0);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u);
  EXPECT_EQ(RecompMod::g_currentTranslatedExecutionAddress, kOuterAddress);
}

TEST_F(DispatchTest, NullContextRunsOnThePersistentRegisterFile) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "target", kBase, Observe));
  ASSERT_EQ(g_currentCpuContext, nullptr);
  InvokeIndirectCpu(0x80003100, nullptr);  // before publication
  EXPECT_EQ(g_observed.ctx, GetPersistentCpuContext());
  EXPECT_EQ(g_observed.current, GetPersistentCpuContext());
  TranslatedFunctionRegistry::Finalize();
  InvokeIndirectJump(0x80003100, nullptr);
  EXPECT_EQ(g_observed.ctx, GetPersistentCpuContext());
  // The pointers recorded by the first call would satisfy the checks above by themselves; the
  // count proves that the jump ran its callee too.
  EXPECT_EQ(g_observed.calls, 2);
  // The persistent context is current only during the call; afterwards the previous null comes
  // back.
  EXPECT_EQ(g_currentCpuContext, nullptr);
}

// Guest addresses 0x800 apart share a memo slot.
TEST_F(DispatchTest, CollidingMemoSlotRefillsForEachAddress) {
  constexpr uint32_t kFirst = 0x80003100;
  constexpr uint32_t kSecond = 0x80003900;
  // As word indexes the addresses are 0xC40 and 0xE40, which agree in their low nine bits: 0x40,
  // or 64. If the slot function changes, this stops the build instead of letting the test pass
  // without a collision.
  static_assert(DispatchMemoSlot(kFirst) == 64 && DispatchMemoSlot(kSecond) == 64);
  // The marker goes into r3 because the native guard restores r14..r31 and would wipe out a marker
  // left there.
  auto first = [](CpuContext* ctx) { ctx->gpr[3] = 1; };
  auto second = [](CpuContext* ctx) { ctx->gpr[3] = 2; };
  // Raw memo through the dynamic list; resolved memo through non-eligible natives.
  TranslatedFunctionRegistry::Register(Info(kFirst, "first", kNative, first));
  TranslatedFunctionRegistry::Register(Info(kSecond, "second", kNative, second));
  // The trailing 0 clears raw eligibility, which sends these two through the resolved memo. Adding
  // 4 to both addresses keeps them 0x800 apart, so they collide with each other as well.
  TranslatedFunctionRegistry::Register(Info(kFirst + 4, "first resolved", kNative, first, 0, 0, 0, 0));
  TranslatedFunctionRegistry::Register(Info(kSecond + 4, "second resolved", kNative, second, 0, 0, 0, 0));
  TranslatedFunctionRegistry::Finalize();

  CpuContext ctx{};
  CpuContextScope current(&ctx);
  // References, not copies, so that each check in the loop reads the slot as the latest call left
  // it.
  const IndirectRawDispatchMemoEntry& rawSlot = g_indirectRawDispatchMemo[64];
  const IndirectResolvedDispatchMemoEntry& resolvedSlot = g_indirectResolvedDispatchMemo[DispatchMemoSlot(kFirst + 4)];
  // Covers a first fill, an eviction, a repeat of the address already held, and evictions in both
  // directions. An entry used without comparing its address would run the other callee and leave
  // the wrong marker.
  const uint32_t sequence[] = {kFirst, kSecond, kSecond, kFirst, kSecond};
  for (uint32_t address : sequence) {
    InvokeIndirectCpu(address, &ctx);
    EXPECT_EQ(ctx.gpr[3], address == kFirst ? 1u : 2u);
    EXPECT_EQ(rawSlot.guestAddress, address);
    InvokeIndirectCpu(address + 4, &ctx);
    EXPECT_EQ(ctx.gpr[3], address == kFirst ? 1u : 2u);
    EXPECT_EQ(resolvedSlot.guestAddress, address + 4);
  }
}

// Slot 64 is the one 0x80003100 maps to, and the fixture starts with empty memos, so a valid entry
// here could only come from this call.
TEST_F(DispatchTest, NoMemoIsTouchedBeforePublication) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "target", kNative, Observe));
  CpuContext ctx{};
  InvokeIndirectCpu(0x80003100, &ctx);
  EXPECT_EQ(g_observed.calls, 1);
  EXPECT_EQ(g_indirectRawDispatchMemo[64].valid, 0);
  EXPECT_EQ(g_indirectResolvedDispatchMemo[64].valid, 0);
}

// A jump accepts 0 as an ordinary address when something is registered there, unlike an indirect
// call, which reports it without a lookup.
TEST_F(DispatchTest, JumpToAddressZeroLooksItUp) {
  TranslatedFunctionRegistry::Register(Info(0, "at zero", kNative, Observe));
  TranslatedFunctionRegistry::Finalize();
  CpuContext ctx{};
  InvokeIndirectJump(0, &ctx);
  EXPECT_EQ(g_observed.calls, 1);
}

TEST(PpcNonvolatileFprGuardTest, IgnoresMaskBitsBelowF14AndNullContexts) {
  CpuContext ctx{};
  FillCaller(ctx);
  {
    // The inner scope ends the guard's life before the checks, since the restore happens in its
    // destructor. f1 and f13 are named by the mask but lie below f14; f14 is in range but not
    // named. All three must keep the callee's values.
    PpcNonvolatileFprGuard guard(&ctx, 0x00003FFFu);
    for (int n = 0; n < 32; ++n) ctx.fpr[n] = CalleeFpr(n);
  }
  EXPECT_EQ(ctx.fpr[1], CalleeFpr(1));
  EXPECT_EQ(ctx.fpr[13], CalleeFpr(13));
  EXPECT_EQ(ctx.fpr[14], CalleeFpr(14));
  { PpcNonvolatileFprGuard guard(nullptr, 0xFFFFC000u); }  // nothing to save, nothing to crash on
}

// The missing-target reports end the process; each runs in a child process.
class MissingTargetTest : public dispatch_test::RegistryScenario {
 protected:
  void SetUp() override {
    dispatch_test::RegistryScenario::SetUp();
    // Set in the parent's environment, which the child process inherits.
    setenv("GLOAM_NO_POPUP", "1", 1);
    // The same path in the child of a death test, whichever style re-runs this.
    logDir = std::filesystem::current_path() /
             ("crash_logs_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Does not fail if the directory already exists, which matters when the child runs SetUp
    // again.
    std::filesystem::create_directories(logDir);
    SetRunLogDirectory(logDir);
    // Distinct values let the jump report's register line be matched field by field. pc is left at
    // zero, hence pc=0x0 there.
    ctx.lr = 0x80010000;
    ctx.gpr[1] = 0x81700000;
    ctx.gpr[3] = 0x3;
    ctx.ctr = 0x80001234;
    ctx.gpr[29] = 0x29;
    ctx.gpr[30] = 0x30;
    ctx.gpr[31] = 0x31;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(logDir, ignored);
    dispatch_test::RegistryScenario::TearDown();
  }
  // The child's memory is gone once it exits, so its report comes back through the file. A file
  // that cannot be opened gives an empty string, and the caller's find then fails.
  std::string ReadLog(const char* file) {
    std::ifstream in(logDir / file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path logDir;
  CpuContext ctx{};
};

TEST_F(MissingTargetTest, UnregisteredIndirectCallExitsWithTheCrashReport) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "elsewhere", kBase, Observe));
  TranslatedFunctionRegistry::Finalize();
  EXPECT_EXIT(InvokeIndirectCpu(0x80001234, &ctx), testing::ExitedWithCode(1),
              "\\[runtime\\] InvokeIndirectCpu: target 0x80001234 not translated \\(missing function\\)\n"
              "\\[runtime\\] Caller LR = 0x80010000\n"
              "(.|\n)*Missing translated function");
  const std::string report = ReadLog("crash_missing_target.txt");
  EXPECT_NE(report.find("[runtime] reason: missing_target"), std::string::npos) << report;
  EXPECT_NE(report.find("[runtime] guest jump target: 0x80001234"), std::string::npos) << report;
}

TEST_F(MissingTargetTest, CallToAddressZeroIsReportedWithoutLookup) {
  // Even a registration at 0 is never consulted by an indirect call.
  TranslatedFunctionRegistry::Register(Info(0, "at zero", kNative, Observe));
  TranslatedFunctionRegistry::Finalize();
  EXPECT_EXIT(InvokeIndirectCpu(0, &ctx), testing::ExitedWithCode(1),
              "target 0x0 not translated \\(missing function\\)(.|\n)*"
              "A jump to address 0 usually means a virtual call through a bad object pointer");
}

// The address is registered, yet a null entry must end in the same report as an unknown address.
TEST_F(MissingTargetTest, RegistrationWithoutEntryIsNotCallable) {
  TranslatedFunctionRegistry::Register(Info(0x80003100, "no entry", kNative, nullptr));
  // Before publication, through the locked lookup.
  EXPECT_EXIT(InvokeIndirectCpu(0x80003100, &ctx), testing::ExitedWithCode(1),
              "target 0x80003100 not translated");
}

TEST_F(MissingTargetTest, UnregisteredJumpExitsWithTheJumpReport) {
  TranslatedFunctionRegistry::Finalize();
  EXPECT_EXIT(InvokeIndirectJump(0x80001234, &ctx), testing::ExitedWithCode(1),
              "\\[runtime\\] InvokeIndirectJump: target 0x80001234 is not a registered function\\.\n"
              "This is likely a switch statement jump table that the translator\n"
              "failed to recognize\\. The function containing this bctr needs\n"
              "proper switch pattern recognition\\.\n"
              "\\[runtime\\] Indirect jump context: pc=0x0 lr=0x80010000 ctr=0x80001234 r1=0x81700000 r3=0x3 "
              "r29=0x29 r30=0x30 r31=0x31\n"
              "(.|\n)*Missing indirect jump target(.|\n)*"
              "The translator may have missed a switch/jump-table target\\.");
  const std::string report = ReadLog("crash_missing_jump_target.txt");
  EXPECT_NE(report.find("[runtime] guest jump target: 0x80001234"), std::string::npos) << report;
  EXPECT_NE(report.find("an indirect jump targeted guest address 0x80001234, but that address is not a registered "
                        "translated function."),
            std::string::npos)
      << report;
}

// With nothing registered at 0 the lookup fails, and the jump ends like one to any other unknown
// address.
TEST_F(MissingTargetTest, JumpToUnregisteredZeroEndsInTheJumpReport) {
  TranslatedFunctionRegistry::Finalize();
  EXPECT_EXIT(InvokeIndirectJump(0, &ctx), testing::ExitedWithCode(1),
              "InvokeIndirectJump: target 0x0 is not a registered function");
}

}  // namespace
