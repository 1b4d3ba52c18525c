/*
 * Checks the paired-single helpers, which hold two singles in one 64-bit value with ps0 in the
 * high half. Tests build pairs from floats or raw bit patterns, pass them through RunTime, call a
 * helper and compare either lane values or the packed bits. The FPSCR NI bit is shared state that
 * changes how some helpers treat denormals, so tests that depend on it set or clear it before the
 * call. Compares are the exception to the value-in, value-out pattern, as they write a CR field in
 * the current context.
 */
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
using ppc_test::GuestFpFixture;
using ppc_test::RunTime;

class PpcPairedTest : public GuestFpFixture {};

// Operands reach the helpers at run time, as they do from translated code.
uint64_t Pair(float ps0, float ps1) { return RunTime(PpcMakePair(ps0, ps1)); }
// Takes bit patterns so that signalling NaNs, denormals and signed zeros can be given exactly,
// without passing through float arithmetic.
uint64_t PairBits(uint32_t ps0, uint32_t ps1) { return RunTime(PpcMakePairBits(ps0, ps1)); }

// Single patterns near the bottom of the normal range.
constexpr uint32_t kSingleTwo125 = 0x01000000u;  // 2^-125
constexpr uint32_t kSingleTwo126 = 0x00800000u;  // 2^-126, the smallest normal
constexpr uint32_t kSingleTwo127 = 0x00400000u;  // 2^-127, a denormal
constexpr uint32_t kSingleTwo128 = 0x00200000u;  // 2^-128
// Combined with another pattern by OR, this negates it without a floating-point operation.
constexpr uint32_t kSingleSign = 0x80000000u;

TEST_F(PpcPairedTest, LayoutPutsPs0High) {
  EXPECT_EQ(Pair(1.0f, 2.0f), 0x3F80000040000000ull);
  EXPECT_EQ(PpcPs0(RunTime(0x3F80000040000000ull)), 1.0f);
  EXPECT_EQ(PpcPs1(RunTime(0x3F80000040000000ull)), 2.0f);
  // 1 + 2^-24 lies halfway between 1 and the next single, 1 + 2^-23; the tie goes to the even 1.0,
  // which fills both lanes.
  EXPECT_EQ(PPC_PsFromScalar(RunTime(1.0 + std::ldexp(1.0, -24))), Pair(1.0f, 1.0f));  // rounded to even
  // Only ps0 is widened, so the 5.0 in ps1 has no effect. The expected value is the single 0.1f
  // made double, which differs from the double 0.1.
  EXPECT_EQ(PPC_PsToScalar(Pair(0.1f, 5.0f)), static_cast<double>(0.1f));
}

// Widening is exact in either mode: with NI the host's denormals-are-zero
// used to read a denormal ps0 as zero.
TEST_F(PpcPairedTest, ToScalarWidensDenormalsExactly) {
  for (const bool ni : {false, true}) {
    if (ni) {
      // Bit 29 of FPSCR, counted from the most significant end, is NI.
      PPC_Mtfsb1(29);
    } else {
      PPC_Mtfsb0(29);
    }
    SCOPED_TRACE(ni ? "NI set" : "NI clear");
    EXPECT_EQ(PPC_PsToScalar(PairBits(0x00000001u, 0)), std::ldexp(1.0, -149));
    // 0x807FFFFF is the negative denormal of largest magnitude, one step of 2^-149 short of
    // 2^-126.
    EXPECT_EQ(PPC_PsToScalar(PairBits(0x807FFFFFu, 0)), -(std::ldexp(1.0, -126) - std::ldexp(1.0, -149)));
    EXPECT_EQ(PPC_PsToScalar(PairBits(kSingleTwo127, 0)), std::ldexp(1.0, -127));
    // Compared as bits because -0.0 == 0.0 holds, and a lost sign would go unnoticed.
    EXPECT_EQ(Bits(PPC_PsToScalar(PairBits(kSingleSign, 0))), Bits(-0.0));
    EXPECT_EQ(PPC_PsToScalar(PairBits(kSingleTwo126, 0)), std::ldexp(1.0, -126));
    EXPECT_EQ(Bits(PPC_PsToScalar(PairBits(0xFF800000u, 0))), Bits(-std::numeric_limits<double>::infinity()));
  }
}

// The multiply-add helpers take the two factors first and the addend last: lane 0 of PPC_PsMadd is
// 1.5 * 2 + 0.25 = 3.25. In the forms ending in 0 or 1 that digit names the lane of b used for
// both products, so PPC_PsMuls0 gives 1.5 * 2 and -2 * 2.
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
  // The exact square is 1 + 2^-11 + 2^-24. Rounding it to single first drops the 2^-24, so a
  // separate multiply and subtract gives 2^-11, while one rounding at the end keeps 2^-11 + 2^-24.
  const uint64_t r = PPC_PsMsub(Pair(x, x), Pair(x, x), Pair(1.0f, 1.0f));
  EXPECT_EQ(PpcPs0(r), std::fma(x, x, -1.0f));
  EXPECT_NE(PpcPs0(r), x * x - 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  // Infinity minus infinity makes lane 0 a NaN, while lane 1 is an ordinary -(1 * 1 + 1). The NaN
  // lanes are compared as bits because a NaN never equals itself.
  const uint64_t nanLanes = PPC_PsNmadd(Pair(inf, 1.0f), Pair(1.0f, 1.0f), Pair(-inf, 1.0f));
  const uint64_t fused = PPC_PsMadd(Pair(inf, 1.0f), Pair(1.0f, 1.0f), Pair(-inf, 1.0f));
  EXPECT_EQ(PpcPairHigh(nanLanes), PpcPairHigh(fused));  // NaN lane not negated
  EXPECT_EQ(PpcPs1(nanLanes), -2.0f);
}

TEST_F(PpcPairedTest, SignMovesAndMergesCopyPatterns) {
  // A signalling NaN beside the smallest denormal: arithmetic would quiet the first to 0x7FC00001
  // and could flush the second, so both patterns show whether a helper touches more than the sign
  // bit.
  const uint64_t snanPair = RunTime(0x7F80000100000001ull);
  EXPECT_EQ(PPC_PsNeg(snanPair), 0xFF80000180000001ull);
  EXPECT_EQ(PPC_PsAbs(RunTime(0xFF80000180000001ull)), snanPair);
  EXPECT_EQ(PPC_PsNabs(snanPair), 0xFF80000180000001ull);
  EXPECT_EQ(PPC_PsMr(snanPair), snanPair);
  const uint64_t a = Pair(1.0f, 2.0f);
  const uint64_t b = Pair(3.0f, 4.0f);
  // The first digit of the name picks the lane of a that goes to ps0, the second the lane of b
  // that goes to ps1.
  EXPECT_EQ(PPC_PsMerge00(a, b), Pair(1.0f, 3.0f));
  EXPECT_EQ(PPC_PsMerge01(a, b), Pair(1.0f, 4.0f));
  EXPECT_EQ(PPC_PsMerge10(a, b), Pair(2.0f, 3.0f));
  EXPECT_EQ(PPC_PsMerge11(a, b), Pair(2.0f, 4.0f));
}

// The middle operand is the selector: a lane comes from the first operand where the selector is at
// least zero, and from the third otherwise. A NaN fails that test, so it selects the third.
TEST_F(PpcPairedTest, SelectTreatsNegativeZeroAsNonNegative) {
  const uint64_t a = Pair(10.0f, 11.0f);
  const uint64_t c = Pair(20.0f, 21.0f);
  EXPECT_EQ(PPC_PsSel(a, Pair(-0.0f, -1.0f), c), Pair(10.0f, 21.0f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(PPC_PsSel(a, Pair(nan, 0.0f), c), Pair(20.0f, 11.0f));
}

// The sum of the exactly widened lanes, flushed below the threshold and
// rounded to single; the lane from c copied, as a zero of its sign with NI
// when it is zero or denormal. With NI the host's denormals-are-zero used to
// drop a denormal addend before the sum was formed (the first three rows).
TEST_F(PpcPairedTest, SumsTable) {
  // Both forms add a.ps0 and b.ps1. k0 puts the sum in ps0 beside c.ps1, and k1 puts it in ps1
  // beside c.ps0.
  enum class Sum { k0, k1 };
  struct Case {
    const char* name;
    bool ni;
    Sum sum;
    uint64_t a;
    uint64_t b;
    uint64_t c;
    uint64_t expected;
  };
  // The two lanes have opposite signs, so a flushed copy shows as +0 or -0 depending on which lane
  // was taken.
  const uint64_t c = PpcMakePairBits(0x00000003u, kSingleSign | 0x00000005u);  // two denormals
  const Case cases[] = {
      {"NI, sum0: 2^-126 + -2^-127 is 2^-127, below the threshold, so +0; c.ps1 -0", true, Sum::k0,
       PpcMakePairBits(kSingleTwo126, 0), PpcMakePairBits(0, kSingleSign | kSingleTwo127), c,
       0x0000000080000000ull},
      {"NI, sum1: -2^-126 + 2^-128 is -3 * 2^-128, so -0; c.ps0 +0", true, Sum::k1,
       PpcMakePairBits(kSingleSign | kSingleTwo126, 0), PpcMakePairBits(0, kSingleTwo128), c,
       0x0000000080000000ull},
      {"NI, sum0: 2^-125 + -2^-127 is 1.5 * 2^-126, kept", true, Sum::k0, PpcMakePairBits(kSingleTwo125, 0),
       PpcMakePairBits(0, kSingleSign | kSingleTwo127), 0, 0x00C0000000000000ull},
      {"NI, sum0: two denormal addends reach 2^-126; a normal c.ps1 passes", true, Sum::k0,
       PpcMakePairBits(kSingleTwo127, 0), PpcMakePairBits(0, kSingleTwo127), PpcMakePair(0.0f, 1.5f),
       PpcMakePairBits(kSingleTwo126, Bits32(1.5f))},
      {"NI, sum1: ordinary values", true, Sum::k1, PpcMakePair(3.0f, 0.0f), PpcMakePair(0.0f, 4.0f),
       PpcMakePair(-2.0f, 0.0f), PpcMakePair(-2.0f, 7.0f)},
      {"IEEE, sum0: 2^-127 stays a single denormal; c.ps1 passes", false, Sum::k0,
       PpcMakePairBits(kSingleTwo126, 0), PpcMakePairBits(0, kSingleSign | kSingleTwo127), c,
       PpcMakePairBits(kSingleTwo127, kSingleSign | 0x00000005u)},
      {"IEEE, sum1: ordinary values; c.ps0 passes", false, Sum::k1, PpcMakePair(3.0f, 0.0f),
       PpcMakePair(0.0f, 4.0f), c, PpcMakePairBits(0x00000003u, Bits32(7.0f))},
      {"IEEE, sum1: two denormal addends sum exactly to 3 * 2^-128", false, Sum::k1,
       PpcMakePairBits(kSingleTwo127, 0), PpcMakePairBits(0, kSingleTwo128), c,
       PpcMakePairBits(0x00000003u, kSingleTwo127 | kSingleTwo128)},
      {"IEEE, sum0: rounded once to nearest even", false, Sum::k0, PpcMakePair(1.0f, 0.0f),
       PpcMakePair(0.0f, std::ldexp(1.0f, -24)), 0, PpcMakePair(1.0f, 0.0f)},
  };
  for (const Case& row : cases) {
    // The mode is written for each row because NI stays as the previous row left it.
    if (row.ni) {
      PPC_Mtfsb1(29);
    } else {
      PPC_Mtfsb0(29);
    }
    const uint64_t a = RunTime(row.a);
    const uint64_t b = RunTime(row.b);
    const uint64_t cc = RunTime(row.c);
    const uint64_t result = row.sum == Sum::k0 ? PPC_PsSum0(a, b, cc) : PPC_PsSum1(a, b, cc);
    EXPECT_EQ(result, row.expected) << row.name << std::hex << " (got 0x" << result << ", want 0x" << row.expected << ")";
  }
}

// A negative lane gives the default NaN, and a zero lane gives an infinity of the same sign. The
// result for 4.0 is an estimate slightly under 0.5, so the test expects that exact value and not
// the true root.
TEST_F(PpcPairedTest, ReciprocalSquareRootEstimatePerLane) {
  uint64_t r = PPC_PsRsqrte(Pair(4.0f, -1.0f));
  EXPECT_EQ(PpcPs0(r), 0.499908447265625f);
  EXPECT_EQ(PpcPairLow(r), 0x7FC00000u);  // the default NaN as a single
  r = PPC_PsRsqrte(Pair(0.0f, -0.0f));
  EXPECT_EQ(r, PpcMakePairBits(0x7F800000u, 0xFF800000u));
  r = PPC_PsRsqrte(Pair(std::numeric_limits<float>::infinity(), 1.0f));
  EXPECT_EQ(PpcPairHigh(r), 0u);
  EXPECT_EQ(PpcPs1(r), static_cast<float>(PPC_Frsqrte(RunTime(1.0))));
  // A denormal lane is estimated from its exact double, unless NI makes it
  // compare equal to zero.
  r = PPC_PsRsqrte(PairBits(0x00000001u, kSingleSign | 0x00000001u));
  EXPECT_EQ(PpcPs0(r), static_cast<float>(PPC_Frsqrte(RunTime(std::ldexp(1.0, -149)))));
  EXPECT_EQ(PpcPairLow(r), 0x7FC00000u);
  PPC_Mtfsb1(29);
  // Under NI both denormals count as zeros, so the negative lane turns from NaN into minus
  // infinity.
  r = PPC_PsRsqrte(PairBits(0x00000001u, kSingleSign | 0x00000001u));
  EXPECT_EQ(r, PpcMakePairBits(0x7F800000u, 0xFF800000u));
}

// A field holds 8 for less, 4 for greater, 2 for equal and 1 for unordered. CR is not reset
// between calls, so each expected value also shows that the other fields were kept; the last
// compare replaces the 4 in field 2 with a 2, as -0 equals 0.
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
  // With a register file bound the compare would write to its CR, so the test first makes sure
  // there is none. It then passes if the call returns.
  ASSERT_EQ(g_currentCpuContext, nullptr);
  PPC_PsCmpu0(0, Pair(1.0f, 1.0f), Pair(2.0f, 2.0f));
}

}  // namespace
