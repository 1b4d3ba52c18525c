#include "runtime/cpu/ppc_helpers/ppc_spr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/cpu/ppc_helpers/ppc_system_inline.h"
#include "runtime/cpu/ppc_helpers/ppc_timebase.h"
#include "tests/cpu/ppc_int_fixture.h"

namespace {

// The warning sets are process-wide; each test starts from fresh ones.
class PpcSprTest : public PpcIntFixture {
 protected:
  void SetUp() override {
    PpcIntFixture::SetUp();
    g_warnedSprRead.reset();
    g_warnedSprWrite.reset();
  }

  static std::string ReadWarning(uint32_t spr) {
    return "[runtime] PPC_ReadSpr unhandled SPR " + std::to_string(spr) + " (defaulting to 0)\n";
  }
  static std::string WriteWarning(uint32_t spr) {
    return "[runtime] PPC_WriteSpr unhandled SPR " + std::to_string(spr) + " (defaulting to 0)\n";
  }
};

struct ContextSpr {
  uint32_t spr;
  uint32_t CpuContext::*field;
};

TEST_F(PpcSprTest, RegisterFileSprsAreFieldsWithOrWithoutHelpers) {
  const ContextSpr held[] = {{1, &CpuContext::xer},     {8, &CpuContext::lr},      {9, &CpuContext::ctr},
                             {26, &CpuContext::srr0},   {27, &CpuContext::srr1},   {920, &CpuContext::hid2},
                             {1008, &CpuContext::hid0}, {1009, &CpuContext::hid1}};
  testing::internal::CaptureStderr();
  uint32_t value = 0xA0000001;
  for (const ContextSpr& r : held) {
    SCOPED_TRACE(r.spr);
    EXPECT_TRUE(Spr::HeldInContext(r.spr));
    PPC_WriteSpr(r.spr, value);
    EXPECT_EQ(ctx.*r.field, value);
    EXPECT_EQ(PPC_ReadSpr(r.spr), value);
    EXPECT_EQ(g_sprShadow[r.spr], 0u);
    ++value;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    PPC_WriteSpr(912 + i, 0x100 + i);
    EXPECT_EQ(ctx.gqr[i], 0x100 + i);
    EXPECT_EQ(PPC_ReadSpr(912 + i), 0x100 + i);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The inline forms are the same fields and never reach the helpers.
  EXPECT_EQ(PpcMfsprInline<8>(&ctx), ctx.lr);
  PpcMtsprInline<917>(&ctx, 0x5555);
  EXPECT_EQ(ctx.gqr[5], 0x5555u);

  // No register file: helper reads give 0, writes are dropped.
  const CpuContext before = ctx;
  WithoutContext([&] {
    EXPECT_EQ(PPC_ReadSpr(1008), 0u);
    PPC_WriteSpr(1008, 0xDEAD);
    // The inline form reads the function's own register file, not the helper's.
    EXPECT_EQ(PpcMfsprInline<1008>(&ctx), before.hid0);
  });
  EXPECT_EQ(ctx.hid0, before.hid0);
  EXPECT_EQ(g_sprShadow[1008], 0u);
}

// The inline form of one register-file SPR and the helper see the same field.
template <uint32_t SprNumber>
void ExpectInlineMatchesHelper(CpuContext& ctx) {
  SCOPED_TRACE(SprNumber);
  PpcMtsprInline<SprNumber>(&ctx, 0x10000 + SprNumber);
  EXPECT_EQ(PPC_ReadSpr(SprNumber), 0x10000 + SprNumber);
  PPC_WriteSpr(SprNumber, 0x20000 + SprNumber);
  EXPECT_EQ(PpcMfsprInline<SprNumber>(&ctx), 0x20000 + SprNumber);
}

template <uint32_t... Sprs>
void ExpectInlineMatchesHelperFor(CpuContext& ctx) {
  (ExpectInlineMatchesHelper<Sprs>(ctx), ...);
}

TEST_F(PpcSprTest, EveryInlineFieldMatchesTheHelper) {
  ExpectInlineMatchesHelperFor<1, 8, 9, 26, 27, 912, 913, 914, 915, 916, 917, 918, 919, 920, 1008, 1009>(ctx);
  for (uint32_t spr = 0; spr < kSprCount; ++spr) {
    if (Spr::HeldInContext(spr)) {
      EXPECT_EQ(g_sprShadow[spr], 0u) << spr;
    }
  }
}

TEST_F(PpcSprTest, ListedShadowRegistersKeepValuesSilently) {
  const uint32_t listed[] = {22, 952, 953, 954, 956, 957, 958, 1011, 1017};
  testing::internal::CaptureStderr();
  for (uint32_t spr : listed) {
    EXPECT_FALSE(Spr::HeldInContext(spr));
    PPC_WriteSpr(spr, spr * 3);
    EXPECT_EQ(PPC_ReadSpr(spr), spr * 3);
    EXPECT_EQ(g_sprShadow[spr], spr * 3);
  }
  // mfspr of L2CR in translated code is a helper call reading the shadow.
  EXPECT_EQ(PpcMfsprInline<1017>(&ctx), 1017u * 3);
  PpcMtsprInline<1017>(&ctx, 0x80000000);
  EXPECT_EQ(g_sprShadow[1017], 0x80000000u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PpcSprTest, UnlistedNumbersWarnOncePerOperation) {
  // 955 sits among the performance-monitor registers but is not one we keep quietly.
  for (uint32_t spr : {18u, 272u, 955u}) {
    SCOPED_TRACE(spr);
    testing::internal::CaptureStderr();
    const uint32_t first = PPC_ReadSpr(spr);
    const uint32_t second = PPC_ReadSpr(spr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ReadWarning(spr));
    EXPECT_EQ(first, g_sprShadow[spr]);
    EXPECT_EQ(second, first);

    testing::internal::CaptureStderr();
    PPC_WriteSpr(spr, 0xC0DE0000 + spr);
    PPC_WriteSpr(spr, 0xC0DE0001 + spr);
    EXPECT_EQ(PPC_ReadSpr(spr), 0xC0DE0001 + spr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), WriteWarning(spr));
  }

  // A write first warns for the write, and the first read still warns for the read.
  testing::internal::CaptureStderr();
  PPC_WriteSpr(273, 7);
  EXPECT_EQ(PPC_ReadSpr(273), 7u);
  EXPECT_EQ(PPC_ReadSpr(273), 7u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), WriteWarning(273) + ReadWarning(273));

  // The shadow does not depend on a register file.
  WithoutContext([] { EXPECT_EQ(PPC_ReadSpr(273), 7u); });
}

TEST_F(PpcSprTest, NumbersBeyondTableWarnEveryTimeAndHoldNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(PPC_ReadSpr(4000), 0u);
  EXPECT_EQ(PPC_ReadSpr(4000), 0u);
  PPC_WriteSpr(2048, 9);
  PPC_WriteSpr(2048, 9);
  EXPECT_EQ(PPC_ReadSpr(2048), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ReadWarning(4000) + ReadWarning(4000) + WriteWarning(2048) +
                                                         WriteWarning(2048) + ReadWarning(2048));
}

TEST_F(PpcSprTest, ProcessorVersionIsConstant) {
  EXPECT_EQ(PPC_ReadSpr(287), 0x00087200u);
  WithoutContext([] { EXPECT_EQ(PPC_ReadSpr(287), 0x00087200u); });

  testing::internal::CaptureStderr();
  PPC_WriteSpr(287, 0x12345678);
  PPC_WriteSpr(287, 0x12345679);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), WriteWarning(287));
  EXPECT_EQ(g_sprShadow[287], 0x12345679u);
  EXPECT_EQ(PpcMfsprInline<287>(&ctx), 0x00087200u);
}

TEST_F(PpcSprTest, TimeBaseWritesDoNotMoveTheClock) {
  testing::internal::CaptureStderr();
  PPC_WriteSpr(268, 0xFFFFFFFF);
  PPC_WriteSpr(269, 0xFFFFFFFF);
  PpcMtsprInline<284>(&ctx, 0xFFFFFFFF);
  PpcMtsprInline<285>(&ctx, 0xFFFFFFFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            WriteWarning(268) + WriteWarning(269) + WriteWarning(284) + WriteWarning(285));
  EXPECT_EQ(g_sprShadow[285], 0xFFFFFFFFu);
  // The test process is far younger than the 106 s it takes the upper word to tick.
  EXPECT_EQ(PPC_Mftbu(), 0u);
  EXPECT_EQ(PPC_ReadSpr(269), 0u);
  EXPECT_LT(PPC_ReadSpr(268), 0xFFFFFFFFu);
}

class PpcSystemInlineTest : public PpcIntFixture {};

TEST_F(PpcSystemInlineTest, MachineStateAndSegmentRegisters) {
  PpcMtmsrInline(&ctx, 0x8030);
  EXPECT_EQ(ctx.msr, 0x8030u);
  EXPECT_EQ(PpcMfmsrInline(&ctx), 0x8030u);
  PpcMtsrInline(0x12345678);
  EXPECT_EQ(PpcMfsrInline(), 0u);
}

TEST_F(PpcSystemInlineTest, ConditionRegisterMovesAndBitOperations) {
  ctx.cr = 0x12345678;
  PpcMtcrfInline(&ctx, 0xFF, 0x9ABCDEF0);
  EXPECT_EQ(PpcMfcrInline(&ctx), 0x9ABCDEF0u);
  PpcMtcrfInline(&ctx, 0x81, 0x11111111);  // CR0 and CR7 only
  EXPECT_EQ(ctx.cr, 0x1ABCDEF1u);

  // The variadic-call bit: crclr 6 before a call without FP arguments, crset 6 with.
  ctx.cr = 0xFFFFFFFF;
  PpcCrLogicalInline<static_cast<uint32_t>(PpcReg::CrOp::Xor), 6, 6, 6>(&ctx);
  EXPECT_EQ(ctx.cr, 0xFDFFFFFFu);
  PpcCrLogicalInline<static_cast<uint32_t>(PpcReg::CrOp::Eqv), 6, 6, 6>(&ctx);
  EXPECT_EQ(ctx.cr, 0xFFFFFFFFu);
  PpcCrClearInline<6>(&ctx);
  EXPECT_EQ(ctx.cr, 0xFDFFFFFFu);
  PpcCrSetInline<6>(&ctx);
  EXPECT_EQ(ctx.cr, 0xFFFFFFFFu);
}

TEST_F(PpcSystemInlineTest, TrapsCacheAndSyncForms) {
  EXPECT_THROW(PpcTwInline(31, 0, 0), std::runtime_error);  // twi 31 throws even when equal
  EXPECT_NO_THROW(PpcTwInline(0, 1, 2));
  EXPECT_THROW(PpcTwInline(0x10, 0xFFFFFFFF, 0), std::runtime_error);  // operands are signed words

  // Cache maintenance and fences are no-ops; guest state is untouched.
  const CpuContext before = ctx;
  PpcCacheBlockInline(0x80005538);
  PpcSyncInline();
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(CpuContext)), 0);
}

}  // namespace
