#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/ppc_helpers/ppc_float.h"
#include "runtime/cpu/ppc_helpers/ppc_paired.h"
#include "tests/cpu/ppc_fp_test_support.h"

namespace {

using ppc_test::Bits;
using ppc_test::Bits32;
using ppc_test::FromBits32;
using ppc_test::GuestFpFixture;

class PpcPairedTest : public GuestFpFixture {};

uint64_t Pair(float ps0, float ps1) { return PpcMakePair(ps0, ps1); }

TEST_F(PpcPairedTest, LayoutPutsPs0High) {
  EXPECT_EQ(Pair(1.0f, 2.0f), 0x3F80000040000000ull);
  EXPECT_EQ(PpcPs0(0x3F80000040000000ull), 1.0f);
  EXPECT_EQ(PpcPs1(0x3F80000040000000ull), 2.0f);
  EXPECT_EQ(PPC_PsFromScalar(1.0 + std::ldexp(1.0, -24)), Pair(1.0f, 1.0f));  // rounded to even
  EXPECT_EQ(PPC_PsToScalar(Pair(0.1f, 5.0f)), static_cast<double>(0.1f));
}

TEST_F(PpcPairedTest, LaneWiseArithmetic) {
  const uint64_t a = Pair(1.5f, -2.0f);
  const uint64_t b = Pair(2.0f, 0.5f);
  const uint64_t c = Pair(0.25f, 8.0f);
  EXPECT_EQ(PPC_PsAdd(a, b), Pair(3.5f, -1.5f));
  EXPECT_EQ(PPC_PsSub(a, b), Pair(-0.5f, -2.5f));
  EXPECT_EQ(PPC_PsMul(a, b), Pair(3.0f, -1.0f));
  EXPECT_EQ(PPC_PsDiv(a, b), Pair(0.75f, -4.0f));
  EXPECT_EQ(PPC_PsMadd(a, b, c), Pair(3.25f, 7.0f));
  EXPECT_EQ(PPC_PsMsub(a, b, c), Pair(2.75f, -9.0f));
  EXPECT_EQ(PPC_PsNmadd(a, b, c), Pair(-3.25f, -7.0f));
  EXPECT_EQ(PPC_PsNmsub(a, b, c), Pair(-2.75f, 9.0f));
  EXPECT_EQ(PPC_PsMadds0(a, b, c), Pair(3.25f, 4.0f));
  EXPECT_EQ(PPC_PsMadds1(a, b, c), Pair(1.0f, 7.0f));
  EXPECT_EQ(PPC_PsMuls0(a, b), Pair(3.0f, -4.0f));
  EXPECT_EQ(PPC_PsMuls1(a, b), Pair(0.75f, -1.0f));
}

TEST_F(PpcPairedTest, FusedLanesRoundOnceAndKeepNanSigns) {
  // (1 + 2^-12)^2 - 1 needs the unrounded product.
  const float x = 1.0f + std::ldexp(1.0f, -12);
  const uint64_t r = PPC_PsMsub(Pair(x, x), Pair(x, x), Pair(1.0f, 1.0f));
  EXPECT_EQ(PpcPs0(r), std::fma(x, x, -1.0f));
  EXPECT_NE(PpcPs0(r), x * x - 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const uint64_t nanLanes = PPC_PsNmadd(Pair(inf, 1.0f), Pair(1.0f, 1.0f), Pair(-inf, 1.0f));
  const uint64_t fused = PPC_PsMadd(Pair(inf, 1.0f), Pair(1.0f, 1.0f), Pair(-inf, 1.0f));
  EXPECT_EQ(PpcPairHigh(nanLanes), PpcPairHigh(fused));  // NaN lane not negated
  EXPECT_EQ(PpcPs1(nanLanes), -2.0f);
}

TEST_F(PpcPairedTest, SignMovesAndMergesCopyPatterns) {
  const uint64_t snanPair = 0x7F80000100000001ull;
  EXPECT_EQ(PPC_PsNeg(snanPair), 0xFF80000180000001ull);
  EXPECT_EQ(PPC_PsAbs(0xFF80000180000001ull), snanPair);
  EXPECT_EQ(PPC_PsNabs(snanPair), 0xFF80000180000001ull);
  EXPECT_EQ(PPC_PsMr(snanPair), snanPair);
  const uint64_t a = Pair(1.0f, 2.0f);
  const uint64_t b = Pair(3.0f, 4.0f);
  EXPECT_EQ(PPC_PsMerge00(a, b), Pair(1.0f, 3.0f));
  EXPECT_EQ(PPC_PsMerge01(a, b), Pair(1.0f, 4.0f));
  EXPECT_EQ(PPC_PsMerge10(a, b), Pair(2.0f, 3.0f));
  EXPECT_EQ(PPC_PsMerge11(a, b), Pair(2.0f, 4.0f));
}

TEST_F(PpcPairedTest, SelectTreatsNegativeZeroAsNonNegative) {
  const uint64_t a = Pair(10.0f, 11.0f);
  const uint64_t c = Pair(20.0f, 21.0f);
  EXPECT_EQ(PPC_PsSel(a, Pair(-0.0f, -1.0f), c), Pair(10.0f, 21.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(PPC_PsSel(a, Pair(nan, 0.0f), c), Pair(20.0f, 11.0f));
}

TEST_F(PpcPairedTest, SumsFollowTheSingleRuleAndFlushCopiedDenormals) {
  const float tiny = std::ldexp(1.0f, -126);
  const uint32_t denormal = 0x80000005u;
  const uint64_t c = PpcMakePairBits(0x00000003u, denormal);
  // IEEE mode: the exact sum is a single denormal and the copied lane passes.
  uint64_t r = PPC_PsSum0(Pair(tiny, 0.0f), Pair(0.0f, -tiny / 2), c);
  EXPECT_EQ(PpcPs0(r), tiny / 2);
  EXPECT_EQ(PpcPairLow(r), denormal);
  r = PPC_PsSum1(Pair(3.0f, 0.0f), Pair(0.0f, 4.0f), c);
  EXPECT_EQ(r, PpcMakePairBits(0x00000003u, Bits32(7.0f)));

  PPC_Mtfsb1(29);
  r = PPC_PsSum0(Pair(tiny, 0.0f), Pair(0.0f, -tiny / 2), c);
  EXPECT_EQ(r, PpcMakePairBits(0x00000000u, 0x80000000u));
  r = PPC_PsSum1(Pair(-tiny, 0.0f), Pair(0.0f, tiny / 4), c);
  EXPECT_EQ(r, PpcMakePairBits(0x00000000u, 0x80000000u));
}

TEST_F(PpcPairedTest, ReciprocalSquareRootEstimatePerLane) {
  uint64_t r = PPC_PsRsqrte(Pair(4.0f, -1.0f));
  EXPECT_EQ(PpcPs0(r), 0.499908447265625f);
  EXPECT_EQ(PpcPairLow(r), 0x7FC00000u);  // the default NaN as a single
  r = PPC_PsRsqrte(Pair(0.0f, -0.0f));
  EXPECT_EQ(r, PpcMakePairBits(0x7F800000u, 0xFF800000u));
  r = PPC_PsRsqrte(Pair(std::numeric_limits<float>::infinity(), 1.0f));
  EXPECT_EQ(PpcPairHigh(r), 0u);
  EXPECT_EQ(PpcPs1(r), static_cast<float>(PPC_Frsqrte(1.0)));
}

TEST_F(PpcPairedTest, ComparesSetOneCrField) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint64_t a = Pair(1.0f, nan);
  const uint64_t b = Pair(2.0f, 0.0f);
  context().cr = 0;
  PPC_PsCmpo0(0, a, b);
  EXPECT_EQ(context().cr, 0x80000000u);
  PPC_PsCmpu1(7, a, b);
  EXPECT_EQ(context().cr, 0x80000001u);
  PPC_PsCmpu0(2, b, a);
  EXPECT_EQ(context().cr, 0x80400001u);
  PPC_PsCmpo1(2, Pair(0.0f, -0.0f), Pair(0.0f, 0.0f));
  EXPECT_EQ(context().cr, 0x80200001u);
  EXPECT_EQ(context().fpscr, 0u);
}

TEST(PpcPairedNoContextTest, CompareWithoutContextDoesNothing) {
  ASSERT_EQ(g_currentCpuContext, nullptr);
  PPC_PsCmpu0(0, PpcMakePair(1.0f, 1.0f), PpcMakePair(2.0f, 2.0f));
}

}  // namespace
