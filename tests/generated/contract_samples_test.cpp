// The translated-code contract as the synthetic samples keep it: what callers
// store before each kind of call, what the register file holds afterwards,
// jump tables, access groups and pipe bursts.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/fatal.h"
#include "tests/generated/contract_samples.h"
#include "tests/generated/translated_test_support.h"

namespace {

using contract_samples::g_probe;
using xlat_test::Bits;
using xlat_test::Filled;
using xlat_test::kStack;
using xlat_test::ReadWord;

TranslatedFunctionInfo Registration(uint32_t address, const char* name, CpuEntryFn entry,
                                    TranslatedFunctionKind kind = TranslatedFunctionKind::kBaseTranslated) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = name;
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  info.rawDispatchEligible = 1;
  info.kind = static_cast<uint8_t>(kind);
  return info;
}

class ContractSampleTest : public xlat_test::TranslatedCodeTest {
 protected:
  void SetUp() override {
    TranslatedCodeTest::SetUp();
    g_probe = {};
    ctx = Filled();
  }
  CpuContext ctx{};
};

TEST_F(ContractSampleTest, DirectCallsStoreOnlyWhatTheCalleeSummaryNames) {
  const CpuContext in = ctx;
  func_81FF0100(&ctx);
  ASSERT_EQ(g_probe.seen.size(), 2u);

  // First callee: summary {r3, r4}, reads no LR.
  const CpuContext& atLeaf = g_probe.seen[0];
  EXPECT_EQ(atLeaf.gpr[1], kStack - 16) << "r1 is stored whenever it changed";
  EXPECT_EQ(atLeaf.gpr[3], in.gpr[3] + 1) << "changed and named: stored";
  EXPECT_EQ(atLeaf.gpr[4], in.gpr[4]);
  EXPECT_EQ(atLeaf.gpr[0], in.gpr[0]) << "r0 holds the LR copy locally but the callee does not name it";
  EXPECT_EQ(atLeaf.gpr[5], in.gpr[5]) << "changed (li r5,7) but not named: not stored";
  EXPECT_EQ(atLeaf.gpr[31], in.gpr[31]) << "changed (mr r31,r3) but not named: not stored";
  EXPECT_EQ(atLeaf.lr, in.lr) << "a callee that reads no LR gets no literal";

  // Second callee reads LR: the literal return address, bl + 4.
  EXPECT_EQ(g_probe.seen[1].lr, 0x81FF0128u);

  // At the return: exactly the changed registers, with their final values.
  CpuContext expected = in;
  expected.gpr[0] = in.lr;  // reloaded from the frame
  expected.gpr[3] = 0x81FF0128u;
  expected.gpr[4] = (in.gpr[3] + 1 + in.gpr[4]) + in.gpr[3];
  expected.gpr[5] = 7;
  expected.lr = in.lr;  // restored from the frame
  EXPECT_TRUE(xlat_test::SameRegisters(ctx, expected));

  // The frame is real guest memory.
  EXPECT_EQ(ReadWord(kStack - 16), kStack) << "back chain";
  EXPECT_EQ(ReadWord(kStack + 4), in.lr) << "saved LR word";
  EXPECT_EQ(ReadWord(kStack - 4), in.gpr[31]) << "saved r31";
}

TEST_F(ContractSampleTest, TailTransfersWriteBackFirstAndLeaveTheLinkRegister) {
  CpuContextScope current(&ctx);
  const CpuContext in = ctx;
  func_81FF0900(&ctx);
  ASSERT_EQ(g_probe.seen.size(), 1u);
  EXPECT_EQ(g_probe.seen[0].gpr[4], 10u);
  EXPECT_EQ(g_probe.seen[0].lr, in.lr) << "the callee sees the caller's incoming LR";
  EXPECT_EQ(ctx.gpr[3], in.gpr[3] + 10);

  ctx.fpr[2] = Bits(4.0);
  ctx.fpr[31] = Bits(-1.0);
  func_81FF0920(&ctx);
  EXPECT_EQ(ctx.fpr[1], Bits(8.0));
  EXPECT_EQ(ctx.fpr[31], Bits(-1.0)) << "a tail transfer to a masked callee goes through its wrapper too";
}

TEST_F(ContractSampleTest, WrapperHandsBackTheMaskedRegistersOnly) {
  CpuContextScope current(&ctx);
  ctx.fpr[1] = Bits(1.5);
  ctx.fpr[31] = Bits(100.0);
  const CpuContext in = ctx;
  func_81FF0220(&ctx);
  ASSERT_EQ(g_probe.seen.size(), 1u);
  EXPECT_EQ(g_probe.seen[0].gpr[1], kStack - 16);
  // f31 is back as it was; f1 and f13, outside the mask, keep the callee's values.
  EXPECT_EQ(ctx.fpr[31], in.fpr[31]);
  EXPECT_EQ(ctx.fpr[13], Bits(-3.0));
  EXPECT_EQ(ctx.fpr[1], Bits(3.0 + 100.0)) << "the caller reloads f31 after the call and sees the restored value";
  EXPECT_EQ(ctx.gpr[1], kStack);
  EXPECT_EQ(ctx.lr, in.lr);
}

// The replaced routine: a native registration that reads r3, records its
// register file and clobbers a non-volatile register, which the call's guard
// puts back.
void ReplacedRoutine(CpuContext* c) {
  g_probe.seen.push_back(*c);
  c->gpr[3] = c->gpr[3] * 2;
  c->gpr[30] = 0xDEAD;
}

TEST_F(ContractSampleTest, ReplacedRoutineIsReachedThroughInvokeDirectCpu) {
  TranslatedFunctionRegistry::Register(Registration(contract_samples::kReplacedRoutine, "replaced",
                                                    ReplacedRoutine, TranslatedFunctionKind::kNative));
  TranslatedFunctionRegistry::Finalize();
  CpuContextScope current(&ctx);
  const CpuContext in = ctx;
  func_81FF0300(&ctx);
  ASSERT_EQ(g_probe.seen.size(), 1u);
  EXPECT_EQ(g_probe.seen[0].gpr[3], 5u);
  EXPECT_EQ(g_probe.seen[0].lr, 0x81FF030Cu) << "the routine reads LR, so the literal is stored";
  EXPECT_EQ(g_probe.seen[0].gpr[30], in.gpr[30]) << "r30 is not in the routine's summary: not stored";
  EXPECT_EQ(ctx.gpr[3], 11u) << "r3 reloaded after the call";
  EXPECT_EQ(ctx.gpr[30], 0x30u);
  EXPECT_EQ(ctx.gpr[4], 0x30u + 11u);
}

// The missing-target report ends the process; it runs in a child.
class ContractFatalTest : public ContractSampleTest {
 protected:
  void SetUp() override {
    ContractSampleTest::SetUp();
    setenv("GLOAM_NO_POPUP", "1", 1);
    logDir = std::filesystem::current_path() /
             ("crash_logs_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(logDir);
    SetRunLogDirectory(logDir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(logDir, ignored);
    ContractSampleTest::TearDown();
  }
  std::filesystem::path logDir;
};

TEST_F(ContractFatalTest, DirectCallOfAnAddressWithoutRegistrationEndsTheProcess) {
  TranslatedFunctionRegistry::Finalize();
  EXPECT_EXIT(func_81FF0340(&ctx), testing::ExitedWithCode(1),
              "InvokeIndirectCpu: target 0x81ff03c0(.|\n)*Caller LR = 0x81ff0344(.|\n)*Missing translated function");
}

TEST_F(ContractSampleTest, IndirectCallsSetLinkAndCountRegistersAndReloadAfterwards) {
  TranslatedFunctionRegistry::Register(Registration(0x81FF0480u, "indirect callee", func_81FF0480));
  TranslatedFunctionRegistry::Finalize();
  constexpr uint32_t kPointer = 0x80300000u;
  xlat_test::WriteWord(kPointer, 0x81FF0480u);
  ctx.gpr[3] = kPointer;
  const CpuContext in = ctx;

  func_81FF0400(&ctx);
  ASSERT_EQ(g_probe.seen.size(), 1u);
  const CpuContext& atCallee = g_probe.seen[0];
  EXPECT_EQ(atCallee.ctr, 0x81FF0480u) << "bctrl: CTR holds the target";
  EXPECT_EQ(atCallee.lr, 0x81FF041Cu) << "bctrl: LR holds the literal return address";
  EXPECT_EQ(atCallee.gpr[29], 1u) << "every changed register is stored for an unknown target";
  EXPECT_EQ(atCallee.gpr[12], 0x81FF0480u);
  EXPECT_EQ(atCallee.gpr[1], kStack - 16);
  EXPECT_EQ(ctx.gpr[3], 142u) << "r29 is re-read after the call";
  EXPECT_EQ(ctx.gpr[29], 42u);
  EXPECT_EQ(ctx.lr, in.lr);
  EXPECT_EQ(ctx.gpr[1], kStack);

  // blrl: LR is the return address, CTR stays as the caller last had it.
  g_probe = {};
  ctx = in;
  func_81FF04C0(&ctx);
  ASSERT_EQ(g_probe.seen.size(), 1u);
  EXPECT_EQ(g_probe.seen[0].lr, 0x81FF04D4u);
  EXPECT_EQ(g_probe.seen[0].ctr, in.ctr);
  EXPECT_EQ(ctx.lr, in.lr);
  EXPECT_EQ(ctx.gpr[29], in.gpr[29] + 41);
}

class JumpTableTest : public ContractFatalTest {
 protected:
  void SetUp() override {
    ContractFatalTest::SetUp();
    xlat_test::WriteWord(contract_samples::kJumpTable + 0, contract_samples::kJumpCaseA);
    xlat_test::WriteWord(contract_samples::kJumpTable + 4, contract_samples::kJumpCaseB);
    xlat_test::WriteWord(contract_samples::kJumpTable + 8, contract_samples::kJumpCaseC);
    xlat_test::WriteWord(contract_samples::kJumpTable + 12, contract_samples::kJumpCaseB);
    TranslatedFunctionRegistry::Register(Registration(0x81FF0524u, "case B", func_81FF0524));
    TranslatedFunctionRegistry::Register(Registration(0x81FF052Cu, "case C", func_81FF052C));
    TranslatedFunctionRegistry::Register(Registration(0x81FF0480u, "elsewhere", func_81FF0480));
    TranslatedFunctionRegistry::Finalize();
  }
  uint32_t Run(uint32_t index) {
    ctx.gpr[3] = index;
    func_81FF0500(&ctx);
    return ctx.gpr[3];
  }
};

TEST_F(JumpTableTest, KnownCasesRunInline) {
  const uint32_t expected[] = {100, 200, 300, 200};
  for (uint32_t index = 0; index < 4; ++index) {
    EXPECT_EQ(Run(index), expected[index]) << index;
  }
  EXPECT_EQ(g_probe.caseEntryCalls, 0) << "no case went through its entry function";
  EXPECT_EQ(ctx.ctr, contract_samples::kJumpCaseB) << "CTR holds the last loaded entry";
  // Out of bounds: the guest's own fall-back path; the table is never read.
  xlat_test::WriteWord(contract_samples::kJumpTable + 16, 0x12345678u);
  EXPECT_EQ(Run(4), 0xFFFFFFFFu);
  EXPECT_EQ(Run(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(JumpTableTest, RewrittenEntryLeavesThroughInvokeIndirectJump) {
  // A registered function the translator never saw in the table is reached
  // through the registry...
  xlat_test::WriteWord(contract_samples::kJumpTable + 0, 0x81FF0480u);
  ctx.gpr[29] = 1;
  EXPECT_EQ(Run(0), 0u);
  ASSERT_EQ(g_probe.seen.size(), 1u);
  EXPECT_EQ(g_probe.seen[0].ctr, 0x81FF0480u) << "the target is in CTR when the jump leaves";
  EXPECT_EQ(g_probe.seen[0].gpr[0], 0x81FF0480u) << "changed registers are written back before the jump";
  EXPECT_EQ(ctx.gpr[29], 42u);
  // ...and an entry the translator knew still runs inline.
  EXPECT_EQ(Run(2), 300u);
  EXPECT_EQ(g_probe.caseEntryCalls, 0);
  // The case entry functions compute what the inline cases do.
  InvokeIndirectCpu(contract_samples::kJumpCaseC, &ctx);
  EXPECT_EQ(ctx.gpr[3], 300u);
  EXPECT_EQ(g_probe.caseEntryCalls, 1);
}

TEST_F(JumpTableTest, UnknownTargetIsFatalWithTheReport) {
  xlat_test::WriteWord(contract_samples::kJumpTable + 8, 0x81FF0FF0u);
  EXPECT_EXIT(Run(2), testing::ExitedWithCode(1),
              "InvokeIndirectJump: target 0x81ff0ff0 is not a registered function(.|\n)*"
              "Missing indirect jump target");
  std::ifstream in(logDir / "crash_missing_jump_target.txt");
  std::stringstream report;
  report << in.rdbuf();
  EXPECT_NE(report.str().find("guest jump target: 0x81ff0ff0"), std::string::npos) << report.str();
}

TEST_F(ContractSampleTest, StoreGroupIsGuardedOnceAndFallsBackPerAccess) {
  // Resolved: plain memory.
  ctx.gpr[3] = 0x80300000u;
  func_81FF0600(&ctx);
  EXPECT_EQ(ReadWord(0x80300004u), ctx.gpr[1]);
  for (uint32_t n = 28; n < 32; ++n) EXPECT_EQ(ReadWord(0x80300010u + 4 * (n - 28)), ctx.gpr[n]) << n;

  // Base on the gather pipe: every store takes the fallback, in program order.
  ctx.gpr[3] = 0xCC008000u - 4;
  func_81FF0600(&ctx);
  const auto writes = pipe.Entries();
  ASSERT_EQ(writes.size(), 5u);
  for (uint32_t n = 28; n < 32; ++n) EXPECT_EQ(writes[n - 28].value, ctx.gpr[n]);
  EXPECT_EQ(writes[4].value, ctx.gpr[1]);

  // Wrapping past the top: each store gets its own wrapped address, so the
  // words at 0x0..0xF land before the store at 0xFFFFFFF4 finds no memory.
  ctx.gpr[3] = 0xFFFFFFF0u;
  try {
    func_81FF0600(&ctx);
    FAIL() << "expected an access violation";
  } catch (const Memory::AccessViolation& violation) {
    EXPECT_EQ(violation.address, 0xFFFFFFF4u);
  }
  for (uint32_t n = 28; n < 32; ++n) EXPECT_EQ(ReadWord(4 * (n - 28)), ctx.gpr[n]) << n;
}

TEST_F(ContractSampleTest, FrameGroupsSaveAndRestoreThroughOneGuardEach) {
  const CpuContext in = ctx;
  func_81FF0A00(&ctx);
  ASSERT_EQ(g_probe.seen.size(), 1u);
  EXPECT_EQ(g_probe.seen[0].gpr[1], kStack - 32);
  EXPECT_EQ(g_probe.seen[0].gpr[29], in.gpr[29]) << "r29 = 0 is not in the callee's summary";
  EXPECT_EQ(ReadWord(kStack - 32), kStack) << "back chain";
  EXPECT_EQ(ReadWord(kStack + 4), in.lr) << "LR save word";
  for (uint32_t n = 29; n < 32; ++n) EXPECT_EQ(ReadWord(kStack - 12 + 4 * (n - 29)), in.gpr[n]) << n;
  CpuContext expected = in;
  expected.gpr[0] = in.lr;
  expected.gpr[3] = in.gpr[3] + in.gpr[4];
  EXPECT_TRUE(xlat_test::SameRegisters(ctx, expected));

  // Old r1 = 0xCE000004: the group's base 0xCDFFFFE4 is in the register
  // window, so the saves take the fallback; the first one, the back chain,
  // finds no register there and raises instead of faulting in the window.
  ctx = in;
  ctx.gpr[1] = 0xCE000004u;
  try {
    func_81FF0A00(&ctx);
    FAIL() << "expected an access violation";
  } catch (const Memory::AccessViolation& violation) {
    EXPECT_EQ(violation.address, 0xCDFFFFE4u);
  }
  EXPECT_EQ(ctx.gpr[1], 0xCE000004u) << "nothing was written back";
}

TEST_F(ContractSampleTest, LoadGroupSpansSmallDataOnce) {
  ctx.gpr[13] = 0x80310000u;
  xlat_test::WriteWord(0x80310000u - 32184u, 40);
  xlat_test::WriteWord(0x80310000u - 28668u, 2);
  func_81FF0680(&ctx);
  EXPECT_EQ(ctx.gpr[3], 42u);
  EXPECT_EQ(ctx.gpr[4], 2u);
  // The span passes 0xFFFFFFFF: the fallback raises for the first load's own address.
  ctx.gpr[13] = 0x00007800u;
  try {
    func_81FF0680(&ctx);
    FAIL() << "expected an access violation";
  } catch (const Memory::AccessViolation& violation) {
    EXPECT_EQ(violation.address, 0x00007800u - 32184u);
  }
}

TEST_F(ContractSampleTest, PipeBurstSendsTheBytesOfTheSingleStores) {
  ctx.gpr[5] = 0x11;
  ctx.gpr[6] = 0x122;  // only the low byte goes out
  ctx.gpr[7] = 0x33;
  ctx.gpr[8] = 0xFF;
  ctx.gpr[9] = 0xABCD1234;
  ctx.gpr[10] = 0x61000000 | 0x45;
  ctx.fpr[1] = Bits(0.1);  // rounded to single on the way
  func_81FF0700(&ctx);
  const std::vector<uint8_t> singles = pipe.Bytes();
  pipe.Clear();
  func_81FF0740(&ctx);
  const std::vector<uint8_t> burst = pipe.Bytes();
  const uint32_t single = std::bit_cast<uint32_t>(0.1f);
  const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0xFF, 0x12, 0x34, 0x61, 0x00, 0x00, 0x45,
                                         static_cast<uint8_t>(single >> 24), static_cast<uint8_t>(single >> 16),
                                         static_cast<uint8_t>(single >> 8), static_cast<uint8_t>(single)};
  EXPECT_EQ(singles, expected);
  EXPECT_EQ(burst, expected);
  EXPECT_EQ(ctx.gpr[4], 0xCC010000u);
}

}  // namespace
