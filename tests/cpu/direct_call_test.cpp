// InvokeDirectCpu<A>, DispatchKnownTranslatedCpuTargetStatic<A> and
// IsBaseTranslatedCpuTargetActive<A>. Their per-address caches live for the
// whole process, so every test uses guest addresses of its own.
#include "runtime/cpu/invoke_direct.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <stdexcept>

#include "runtime/cpu/fatal.h"
#include "runtime/cpu/statefree_gate.h"
#include "tests/cpu/dispatch_test_support.h"

namespace {

using dispatch_test::CalleeFpr;
using dispatch_test::ClobberingCallee;
using dispatch_test::ExpectGuarded;
using dispatch_test::FillCaller;
using dispatch_test::Info;
using dispatch_test::ThrowingCallee;

// Where these tests register two records for one address, the later native or mod record is
// expected to win over the base one.
constexpr auto kBase = TranslatedFunctionKind::kBaseTranslated;
constexpr auto kMod = TranslatedFunctionKind::kModTranslated;
constexpr auto kNative = TranslatedFunctionKind::kNative;

using dispatch_test::g_observed;

// Records under a name, so a test can tell which function ran.
void Record(CpuContext* ctx, const char* who) { dispatch_test::Observe(ctx, who); }

void ReplacementA(CpuContext* ctx) { Record(ctx, "A"); }
void ReplacementB(CpuContext* ctx) { Record(ctx, "B"); }
// Turns NI on in the register file it was given, as an mtfsb1 would.
void NiSettingCallee(CpuContext* ctx) {
  // Recorded before the change, so g_observed shows the NI mode at entry. The next line alters
  // only the register file; the host mode is not switched here.
  Record(ctx, "ni");
  ctx->fpscr |= kFpscrNi;
}

using DirectCallTest = dispatch_test::CallScenario;

// Follows one call site through both phases. Before Finalize each call looks the address up again,
// so a late registration takes effect; afterwards the first call goes through the memo and fills a
// cache belonging to this template instance.
TEST_F(DirectCallTest, ResolvesAnewUntilPublishedThenOncePerProcess) {
  constexpr uint32_t kA = 0x80A00000;
  CpuContext ctx{};
  CpuContextScope current(&ctx);
  TranslatedFunctionRegistry::Register(Info(kA, "translated", kBase, ReplacementA));
  InvokeDirectCpu<kA>(&ctx);
  EXPECT_STREQ(g_observed.who, "A");
  // A second record for the same address: had the first call cached its result, A would run again
  // below.
  TranslatedFunctionRegistry::Register(Info(kA, "replacement", kNative, ReplacementB));
  InvokeDirectCpu<kA>(&ctx);
  EXPECT_STREQ(g_observed.who, "B") << "nothing may be cached before publication";
  EXPECT_EQ(g_indirectResolvedDispatchMemo[DispatchMemoSlot(kA)].valid, 0);

  TranslatedFunctionRegistry::Finalize();
  InvokeDirectCpu<kA>(&ctx);
  EXPECT_STREQ(g_observed.who, "B");
  EXPECT_EQ(g_observed.executionAddress, kA);
  IndirectResolvedDispatchMemoEntry& slot = g_indirectResolvedDispatchMemo[DispatchMemoSlot(kA)];
  ASSERT_EQ(slot.valid, 1) << "the first published call resolves through the memo";
  // Later calls use the instance's own cache, not the memo: a memo pointing
  // elsewhere goes unnoticed.
  static const TranslatedFunctionInfo decoy = Info(kA, "decoy", kNative, ReplacementA);
  slot.info = &decoy;
  InvokeDirectCpu<kA>(&ctx);
  EXPECT_STREQ(g_observed.who, "B");
  // Two calls before publication and two after it; each must have reached a callee exactly once.
  EXPECT_EQ(g_observed.calls, 4);
}

// In the FPR masks bit n stands for f(n): 0xFFFFC000 covers f14 to f31, and 0xDF800000 covers f31,
// f30 and f28 to f23. Each kind of target must get exactly the registers in its mask back, whether
// it returns or throws.
TEST_F(DirectCallTest, NativeTargetsGetTheirGuardsAlsoWhenThrowing) {
  constexpr uint32_t kFullMask = 0x80A01000;
  constexpr uint32_t kNoMask = 0x80A01004;
  constexpr uint32_t kThrows = 0x80A01008;
  constexpr uint32_t kTranslated = 0x80A0100C;
  TranslatedFunctionRegistry::Register(Info(kFullMask, "full", kNative, ClobberingCallee, 0xFFFFC000u));
  TranslatedFunctionRegistry::Register(Info(kNoMask, "none", kNative, ClobberingCallee, 0));
  TranslatedFunctionRegistry::Register(Info(kThrows, "throws", kNative, ThrowingCallee, 0xFFFFC000u));
  TranslatedFunctionRegistry::Register(Info(kTranslated, "translated", kBase, ClobberingCallee, 0xDF800000u));
  TranslatedFunctionRegistry::Finalize();

  CpuContext ctx{};
  CpuContextScope current(&ctx);
  // Refilled before each call, because the previous callee overwrote registers that its mask does
  // not restore.
  FillCaller(ctx);
  InvokeDirectCpu<kFullMask>(&ctx);
  ExpectGuarded(ctx, true, 0xFFFFC000u);
  FillCaller(ctx);
  InvokeDirectCpu<kNoMask>(&ctx);
  ExpectGuarded(ctx, true, 0);
  FillCaller(ctx);
  EXPECT_THROW(InvokeDirectCpu<kThrows>(&ctx), std::runtime_error);
  ExpectGuarded(ctx, true, 0xFFFFC000u);
  // The execution address must be back to the outer one even though the callee left by an
  // exception.
  EXPECT_EQ(RecompMod::g_currentTranslatedExecutionAddress, kOuterAddress);
  FillCaller(ctx);
  // A translated target reached through InvokeDirectCpu still has its masked FPRs restored; the
  // false argument sets it apart from the native targets above.
  InvokeDirectCpu<kTranslated>(&ctx);
  ExpectGuarded(ctx, false, 0xDF800000u);
}

TEST_F(DirectCallTest, NullContextSwitchesToThePersistentRegisterFileAndBack) {
  constexpr uint32_t kA = 0x80A02000;
  TranslatedFunctionRegistry::Register(Info(kA, "replacement", kNative, ReplacementA));
  TranslatedFunctionRegistry::Finalize();
  CpuContext outer{};
  CpuContextScope current(&outer);
  // NI is turned on in the persistent file only, so an active mode seen by the callee proves that
  // the switch applied that file's fpscr and not outer's.
  GetPersistentCpuContext()->fpscr = kFpscrNi;
  InvokeDirectCpu<kA>(nullptr);
  // Cleared right after the call because the persistent file outlives this test, and a leftover NI
  // bit would change the mode in later ones.
  GetPersistentCpuContext()->fpscr = 0;
  EXPECT_EQ(g_observed.ctx, GetPersistentCpuContext());
  EXPECT_EQ(g_observed.current, GetPersistentCpuContext());
  EXPECT_EQ(g_observed.niActive, 1);
  EXPECT_EQ(g_currentCpuContext, &outer);
  EXPECT_EQ(int{g_kvrzHostNiActive}, 0);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u);
}

// A missing target ends the process with exit code 1, not with a signal. The report is written by
// the child process, so the parent can check it only through the captured stderr and the file on
// disk.
TEST_F(DirectCallTest, UnregisteredTargetEndsInTheMissingTargetReport) {
  setenv("GLOAM_NO_POPUP", "1", 1);
  const std::filesystem::path logDir = std::filesystem::current_path() / "crash_logs_direct_call_missing_target";
  std::filesystem::create_directories(logDir);
  SetRunLogDirectory(logDir);
  TranslatedFunctionRegistry::Finalize();
  CpuContext ctx{};
  // The report quotes the caller's LR, so a recognizable value is set to be matched below.
  ctx.lr = 0x80103DD0;
  EXPECT_EXIT(InvokeDirectCpu<0x60>(&ctx), testing::ExitedWithCode(1),
              "\\[runtime\\] InvokeIndirectCpu: target 0x60 not translated \\(missing function\\)\n"
              "\\[runtime\\] Caller LR = 0x80103dd0");
  EXPECT_TRUE(std::filesystem::exists(logDir / "crash_missing_target.txt"));
  std::error_code ignored;
  // The error_code overload does not throw on a file system error, so a failed cleanup cannot fail
  // the test.
  std::filesystem::remove_all(logDir, ignored);
}

}  // namespace

// Build-time bindings of wrapped callees, as generated code declares them.
template <>
struct KnownTranslatedCpuTarget<0x80B00000> : KnownTranslatedCpuTargetBinding<dispatch_test::ClobberingCallee, 0x80000000u> {};
// Explicit specializations have to stand in the namespace of their template, which is why the
// unnamed namespace is closed around them. This mask covers f14 to f31.
template <>
struct KnownTranslatedCpuTarget<0x80B00004> : KnownTranslatedCpuTargetBinding<dispatch_test::ClobberingCallee, 0xFFFFC000u> {};
// 0xDF800000 has a hole at bit 29: f31, f30 and f28 to f23 are restored, f29 is not.
template <>
struct KnownTranslatedCpuTarget<0x80B00008> : KnownTranslatedCpuTargetBinding<dispatch_test::ClobberingCallee, 0xDF800000u> {};
// 0xD8800000 selects f31, f30, f28, f27 and f23, a mask with two gaps, here paired with a callee
// that throws.
template <>
struct KnownTranslatedCpuTarget<0x80B0000C> : KnownTranslatedCpuTargetBinding<dispatch_test::ThrowingCallee, 0xD8800000u> {};
template <>
struct KnownTranslatedCpuTarget<0x80B00010> : KnownTranslatedCpuTargetBinding<dispatch_test::ThrowingCallee, 0xF0000000u> {};
// The callee changes fpscr, which the mask does not cover, so the bit stays set in the register
// file after the call.
template <>
struct KnownTranslatedCpuTarget<0x80B00014> : KnownTranslatedCpuTargetBinding<NiSettingCallee, 0x80000000u> {};

namespace {

TEST_F(DirectCallTest, WrapperRestoresExactlyTheMaskedFprs) {
  CpuContext ctx{};
  CpuContextScope current(&ctx);
  FillCaller(ctx);
  DispatchKnownTranslatedCpuTargetStatic<0x80B00000>(&ctx);
  ExpectGuarded(ctx, false, 0x80000000u);
  // Same-context calls leave the execution address to the enclosing dispatch:
  // the callee saw the outer one, and what it wrote there is not undone.
  EXPECT_EQ(g_observed.executionAddress, kOuterAddress);
  EXPECT_EQ(g_observed.current, &ctx);
  // 0xFFFFFFFF is what the callee wrote. A wrapper that saved and restored the address in the
  // same-context case would give kOuterAddress here.
  EXPECT_EQ(RecompMod::g_currentTranslatedExecutionAddress, 0xFFFFFFFFu);
  FillCaller(ctx);
  DispatchKnownTranslatedCpuTargetStatic<0x80B00004>(&ctx);
  ExpectGuarded(ctx, false, 0xFFFFC000u);
  FillCaller(ctx);
  DispatchKnownTranslatedCpuTargetStatic<0x80B00008>(&ctx);
  ExpectGuarded(ctx, false, 0xDF800000u);
  EXPECT_EQ(ctx.fpr[29], CalleeFpr(29)) << "f29 is outside the non-contiguous mask";

  for (uint32_t mask : {0xD8800000u, 0xF0000000u}) {
    SCOPED_TRACE(mask);
    FillCaller(ctx);
    // The guest address is a template argument and must be a constant, so the loop picks between
    // two written-out calls instead of passing a variable.
    if (mask == 0xD8800000u) {
      EXPECT_THROW(DispatchKnownTranslatedCpuTargetStatic<0x80B0000C>(&ctx), std::runtime_error);
    } else {
      EXPECT_THROW(DispatchKnownTranslatedCpuTargetStatic<0x80B00010>(&ctx), std::runtime_error);
    }
    ExpectGuarded(ctx, false, mask);
  }
}

// The register file passed in is not the current one, so the wrapper must install it, set the
// execution address to its own target and undo both afterwards. The second half repeats this with
// a callee that throws.
TEST_F(DirectCallTest, WrapperSwitchesContextSetsTheExecutionAddressAndRestoresBoth) {
  CpuContext outer{};
  CpuContext callee{};
  CpuContextScope current(&outer);
  FillCaller(callee);
  DispatchKnownTranslatedCpuTargetStatic<0x80B00014>(&callee);
  EXPECT_EQ(g_observed.current, &callee);
  EXPECT_EQ(g_observed.executionAddress, 0x80B00014u);
  // The callee began with the mode of its own register file, whose NI bit was still clear.
  EXPECT_EQ(g_observed.niActive, 0);
  // The callee turned NI on in its own register file; the caller's mode comes back.
  EXPECT_EQ(callee.fpscr, kFpscrNi);
  EXPECT_EQ(g_currentCpuContext, &outer);
  EXPECT_EQ(int{g_kvrzHostNiActive}, 0);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u);
  EXPECT_EQ(RecompMod::g_currentTranslatedExecutionAddress, kOuterAddress);

  FillCaller(callee);
  EXPECT_THROW(DispatchKnownTranslatedCpuTargetStatic<0x80B00010>(&callee), std::runtime_error);
  EXPECT_EQ(g_observed.executionAddress, 0x80B00010u);
  ExpectGuarded(callee, false, 0xF0000000u);
  EXPECT_EQ(g_currentCpuContext, &outer);
  EXPECT_EQ(RecompMod::g_currentTranslatedExecutionAddress, kOuterAddress);
}

// The callee is bound at build time, so even a published native replacement for the address is not
// run. IsBaseTranslatedCpuTargetActive is the call that tells whether the base function still
// holds an address.
TEST_F(DirectCallTest, WrapperNeverConsultsTheRegistry) {
  TranslatedFunctionRegistry::Register(Info(0x80B00000, "replacement", kNative, ReplacementB));
  TranslatedFunctionRegistry::Finalize();
  CpuContext ctx{};
  CpuContextScope current(&ctx);
  DispatchKnownTranslatedCpuTargetStatic<0x80B00000>(&ctx);
  EXPECT_STREQ(g_observed.who, "clobber");
}

TEST_F(DirectCallTest, GateAsksTheRegistryUntilPublishedThenKeepsItsVerdict) {
  constexpr uint32_t kA = 0x80C00000;
  TranslatedFunctionRegistry::Register(Info(kA, "translated", kBase, ReplacementA));
  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<kA>());
  TranslatedFunctionRegistry::Register(Info(kA, "replacement", kNative, ReplacementB));
  // The same template instance answered true a moment ago, so a verdict stored by that first call
  // would show up here.
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<kA>()) << "no verdict is kept before publication";
  // Asking before publication must leave no memo entry behind either, or the answer could outlive
  // a later registration.
  EXPECT_EQ(g_indirectResolvedDispatchMemo[DispatchMemoSlot(kA)].valid, 0);
  TranslatedFunctionRegistry::Finalize();
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<kA>());
}

TEST_F(DirectCallTest, GateIsActiveOnlyForABaseTranslatedWinner) {
  constexpr uint32_t kBaseWinner = 0x80C01000;
  constexpr uint32_t kModWinner = 0x80C01004;
  constexpr uint32_t kNativeWinner = 0x80C01008;
  constexpr uint32_t kUnregistered = 0x80C0100C;
  TranslatedFunctionRegistry::Register(Info(kBaseWinner, "translated", kBase, ReplacementA));
  // This address has a base record as well, so the gate must look at the winning record and not
  // just at whether a base one exists.
  TranslatedFunctionRegistry::Register(Info(kModWinner, "translated", kBase, ReplacementA));
  TranslatedFunctionRegistry::Register(Info(kModWinner, "mod", kMod, ReplacementB));
  TranslatedFunctionRegistry::Register(Info(kNativeWinner, "native", kNative, ReplacementB));
  TranslatedFunctionRegistry::Finalize();

  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<kBaseWinner>());
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<kModWinner>());
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<kNativeWinner>());
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<kUnregistered>());
  // A failed lookup is remembered too, as a valid entry with a null info. The four addresses hash
  // to slots 0, 433, 354 and 275, so none of the other lookups can have overwritten this one.
  const IndirectResolvedDispatchMemoEntry& slot = g_indirectResolvedDispatchMemo[DispatchMemoSlot(kUnregistered)];
  EXPECT_EQ(slot.valid, 1);
  EXPECT_EQ(slot.guestAddress, kUnregistered);
  EXPECT_EQ(slot.info, nullptr);

  // The verdict is kept: no lookup is made again.
  g_indirectResolvedDispatchMemo[DispatchMemoSlot(kBaseWinner)] = {};
  EXPECT_TRUE(IsBaseTranslatedCpuTargetActive<kBaseWinner>());
  EXPECT_EQ(g_indirectResolvedDispatchMemo[DispatchMemoSlot(kBaseWinner)].valid, 0);

  // Until a test empties the registry: then the registry is asked again.
  ResetTranslatedFunctionRegistryForTesting();
  // The reset drops the kept verdict as well. The address is no longer registered, so a fresh
  // lookup finds no base function and the gate answers false.
  EXPECT_FALSE(IsBaseTranslatedCpuTargetActive<kBaseWinner>());
}

}  // namespace
