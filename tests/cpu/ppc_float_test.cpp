/*
 * Checks the guest floating-point helpers against exact expected results: single rounding, fused
 * multiply-add, estimates, integer conversion, compares and FPSCR writes. Tests on PpcFloatTest
 * run with a fresh register file from the fixture, feed operands through RunTime, and compare bit
 * patterns where the sign of zero or a NaN payload matters. FPSCR is shared state: PPC_Mtfsb1,
 * PPC_Mtfsf and PPC_Mtfsfi update it and the host mode and flush threshold together, whereas
 * assigning context().fpscr changes only the guest value. Tests outside the fixture cover a thread
 * with no context, and the mask of changed non-volatile registers.
 */
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/ppc_helpers/ppc_float.h"
#include "runtime/cpu/ppc_helpers/ppc_float_inline.h"
#include "tests/cpu/ppc_fp_test_support.h"

namespace {

using ppc_test::Bits;
using ppc_test::FromBits;
using ppc_test::FlushThreshold;
using ppc_test::GuestFpFixture;
using ppc_test::HostNiActive;
using ppc_test::RunTime;

// Smallest normal single, and the value FlushThreshold() has while NI is set.
const double kTwo126 = std::ldexp(1.0, -126);
// Half of that: denormal as a single but a normal double, so it is exact in the arithmetic below.
const double kTwo127 = std::ldexp(1.0, -127);

class PpcFloatTest : public GuestFpFixture {};

// With c rounded to 25 bits, 1 + 2^-25 becomes 1 + 2^-24. The product 1 + 2^-23 + 2^-24 + 2^-47
// then lies just above the midpoint of two singles and rounds up to 1 + 2^-22.
TEST_F(PpcFloatTest, SingleMultiplyRoundsTheMultiplicandTo25Bits) {
  const double a = RunTime(1.0 + std::ldexp(1.0, -23));
  const double c = RunTime(1.0 + std::ldexp(1.0, -25));
  EXPECT_EQ(PpcFmulsInline(a, c), 1.0 + std::ldexp(1.0, -22));
  EXPECT_EQ(PPC_Fmuls(a, c), 1.0 + std::ldexp(1.0, -22));
  // A NaN multiplicand gives a NaN whatever its payload.
  EXPECT_TRUE(std::isnan(PpcFmulsInline(RunTime(1.0), RunTime(FromBits(0xFFFFFFFFFFFFFFFFull)))));
  EXPECT_TRUE(std::isnan(PPC_Fmadds(RunTime(1.0), RunTime(FromBits(0x7FFFFFFFFFFFFFFFull)), RunTime(0.0))));
  // A plain product rounded once to single stays one unit lower.
  EXPECT_EQ(static_cast<double>(static_cast<float>(a * c)), 1.0 + std::ldexp(1.0, -23));
}

// Keeping 25 significant bits of a normal double drops the low 28 fraction bits, so half a unit is
// 0x08000000. In the denormal rows the leading one is bit 40, so bit 16 is the last one kept and
// bit 15 is the half.
TEST_F(PpcFloatTest, MultiplicandRoundingTable) {
  struct Case {
    uint64_t in;
    uint64_t out;
  };
  const Case cases[] = {
      {0x3FF0000008000000ull, 0x3FF0000010000000ull},  // 1 + 2^-25: half rounds up
      {0xBFF0000008000000ull, 0xBFF0000010000000ull},  // negative: away from zero too
      {0x3FF0000007FFFFFFull, 0x3FF0000000000000ull},  // below half rounds down
      {0x3FFFFFFFFFFFFFFFull, 0x4000000000000000ull},  // carry into the exponent
      {0x7FF0000000000000ull, 0x7FF0000000000000ull},  // infinity unchanged
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},  // NaNs too (no carry out of the exponent)
      {0x7FF0000008000001ull, 0x7FF0000008000001ull},
      {0x0000000000000000ull, 0x0000000000000000ull},
      // Double denormals keep as many bits below the leading one as normals do.
      {(1ull << 40) | (1ull << 14), 1ull << 40},
      {(1ull << 40) | (1ull << 15) | (1ull << 3), (1ull << 40) | (1ull << 16)},
      {0x0000000000000003ull, 0x0000000000000003ull},  // too few bits to round
  };
  for (const Case& c : cases) {
    // Patterns are compared because a NaN never equals itself as a double.
    EXPECT_EQ(Bits(PpcRoundMultiplicand25(FromBits(RunTime(c.in)))), c.out) << std::hex << c.in;
  }
}

// Rounding a fused result to double and then to single can go wrong when the double lands exactly
// between two singles. The part lost in the first rounding must then decide the direction.
TEST_F(PpcFloatTest, FusedSingleTieCorrection) {
  const double one = RunTime(1.0);
  // This is 2^-24 - 2^-77. Added to 1 + 2^-23 it rounds in double to the midpoint, and
  // ties-to-even would wrongly give 1 + 2^-22.
  const double below2m24 = RunTime(std::nextafter(std::ldexp(1.0, -24), 0.0));
  // Double result is a tie, the exact value lies below it: rounds down.
  EXPECT_EQ(PPC_Fmadds(RunTime(1.0 + std::ldexp(1.0, -23)), one, below2m24), 1.0 + std::ldexp(1.0, -23));
  // Tie with a positive residual rounds up, where plain rounding would go to even.
  const double a = RunTime(1.0 + std::ldexp(1.0, -22));
  // The 2^-76 is too small to survive in the double sum, which becomes the midpoint 1 + 2^-22 +
  // 2^-24. The next line but one shows that converting this directly falls back to a.
  const double b = RunTime(std::ldexp(1.0, -24) + std::ldexp(1.0, -76));
  EXPECT_EQ(PPC_Fmadds(a, one, b), 1.0 + std::ldexp(1.0, -22) + std::ldexp(1.0, -23));
  EXPECT_EQ(static_cast<double>(static_cast<float>(std::fma(a, 1.0, b))), a);
  // The subtract forms see the same correction with b negated.
  EXPECT_EQ(PPC_Fmsubs(a, one, RunTime(-b)), 1.0 + std::ldexp(1.0, -22) + std::ldexp(1.0, -23));
  EXPECT_EQ(PPC_Fnmsubs(a, one, RunTime(-b)), -(1.0 + std::ldexp(1.0, -22) + std::ldexp(1.0, -23)));
  // An exact tie (zero residual) stays a tie and rounds to even.
  EXPECT_EQ(PPC_Fmadds(one, one, RunTime(std::ldexp(1.0, -24))), 1.0);
}

TEST_F(PpcFloatTest, FusedSingleUsesRoundedMultiplicandAndOneFusedStep) {
  // 3 * (1/3 rounded to 25 bits) + 1, rounded once.
  const double c = RunTime(1.0 / 3.0);
  // Built with the same rounding helper, so this checks how the steps are combined;
  // MultiplicandRoundingTable checks the helper itself. The sum here is 2 - 2^-26, which rounds to
  // 2 as a single.
  const double expected = static_cast<double>(static_cast<float>(std::fma(3.0, PpcRoundMultiplicand25(c), 1.0)));
  EXPECT_EQ(PPC_Fmadds(RunTime(3.0), c, RunTime(1.0)), expected);
  EXPECT_EQ(PPC_Fmsubs(RunTime(3.0), c, RunTime(-1.0)), expected);
}

// The negated forms flip the sign of a numeric result but must leave a NaN exactly as the fused
// operation produced it. The operand order is a, c, b, giving a * c + b or a * c - b before
// negation.
TEST_F(PpcFloatTest, NegatedFormsKeepNanSign) {
  const double inf = RunTime(std::numeric_limits<double>::infinity());
  const double one = RunTime(1.0);
  const double nanResult = PPC_Fnmsubs(inf, one, inf);  // inf - inf
  EXPECT_TRUE(std::isnan(nanResult));
  EXPECT_EQ(Bits(nanResult) >> 63, Bits(PPC_Fmsubs(inf, one, inf)) >> 63);
  const double fused = std::fma(inf, one, -inf);
  EXPECT_EQ(Bits(PPC_Fnmadd(inf, one, RunTime(-inf))), Bits(fused));
  EXPECT_EQ(Bits(PPC_Fnmsub(inf, one, inf)), Bits(fused));
  const double two = RunTime(2.0);
  const double three = RunTime(3.0);
  // 1 * 2 - 2 is +0 before negation. Only the bit pattern tells the expected -0 from +0.
  EXPECT_EQ(Bits(PPC_Fnmadd(one, two, RunTime(-2.0))), Bits(-0.0));  // zero results flip too
  EXPECT_EQ(PPC_Fnmsub(two, three, one), -5.0);
  EXPECT_EQ(PPC_Fmadd(two, three, one), 7.0);
  EXPECT_EQ(PPC_Fmsub(two, three, one), 5.0);
}

// Runs the same sums with NI clear, set and clear again. A flushed result becomes a zero that
// keeps its sign, hence the comparisons through Bits.
TEST_F(PpcFloatTest, FlushBelowThresholdOnlyWithNi) {
  const double two126 = RunTime(kTwo126);
  const double minusTwo126 = RunTime(-kTwo126);
  const double minusTwo127 = RunTime(-kTwo127);
  const double minusTwo160 = RunTime(-std::ldexp(1.0, -160));
  const double half = RunTime(0.5);
  const double zero = RunTime(0.0);
  EXPECT_EQ(PPC_Fadds(two126, minusTwo127), kTwo127);  // single denormal kept
  EXPECT_EQ(PpcFaddsInline(RunTime(std::ldexp(1.0, -129)), RunTime(-std::ldexp(1.0, -130))), std::ldexp(1.0, -130));

  // FPSCR bits count from the most significant end, so bit 29 is the mask 0x4, NI.
  PPC_Mtfsb1(29);
  EXPECT_EQ(Bits(PPC_Fadds(two126, minusTwo127)), Bits(0.0));
  EXPECT_EQ(Bits(PpcFaddsInline(two126, minusTwo127)), Bits(0.0));
  // -2^-126 + 2^-127 is -2^-127, below the threshold in magnitude, so it becomes -0.
  EXPECT_EQ(Bits(PpcFsubsInline(minusTwo126, minusTwo127)), Bits(-0.0));
  EXPECT_EQ(Bits(PPC_Fdivs(RunTime(-std::ldexp(1.0, -129)), RunTime(2.0))), Bits(-0.0));
  EXPECT_EQ(Bits(PpcFdivsInline(RunTime(-std::ldexp(1.0, -129)), RunTime(2.0))), Bits(-0.0));
  // Results that would only round up to 2^-126 are flushed as well.
  EXPECT_EQ(Bits(PPC_Fadds(two126, minusTwo160)), Bits(0.0));
  // A result exactly at the threshold is kept, so the comparison has to be strict.
  EXPECT_EQ(PPC_Fadds(two126, zero), kTwo126);
  // Multiply forms follow the same rule.
  EXPECT_EQ(Bits(PpcFmulsInline(minusTwo126, half)), Bits(-0.0));
  EXPECT_EQ(Bits(PPC_Fmadds(two126, half, zero)), Bits(0.0));

  // Clearing NI must restore the host side too: 2^-126 - 2^-160 now rounds to 2^-126 instead of
  // being flushed.
  PPC_Mtfsb0(29);
  EXPECT_EQ(PPC_Fadds(two126, minusTwo160), kTwo126);
  EXPECT_EQ(PpcFmulsInline(minusTwo126, half), -kTwo127);
}

TEST_F(PpcFloatTest, SingleRuleRoundsOnceToNearestEven) {
  const double tie = RunTime(1.0 + std::ldexp(1.0, -24));  // halfway between two singles
  EXPECT_EQ(PpcFrspInline(tie), 1.0);
  // 1 + 3 * 2^-24 is halfway between 1 + 2^-23 and 1 + 2^-22. The latter has the even significand,
  // so this tie goes up while the previous one went down.
  EXPECT_EQ(PpcFrspInline(RunTime(1.0 + 3 * std::ldexp(1.0, -24))), 1.0 + std::ldexp(1.0, -22));
  const double quiet = PpcFrspInline(RunTime(FromBits(0x7FF4000000000000ull)));  // signalling NaN
  EXPECT_TRUE(std::isnan(quiet));
  // The top fraction bit marks a NaN as quiet; the input had it clear.
  EXPECT_NE(Bits(quiet) & 0x0008000000000000ull, 0u);
  EXPECT_EQ(PpcFdivsInline(RunTime(1.0), RunTime(3.0)), static_cast<double>(1.0f / 3.0f));
  EXPECT_EQ(PPC_Fres(RunTime(4.0)), 0.25);
}

// RN selects 0 nearest even, 1 toward zero, 2 toward plus infinity, 3 toward minus infinity.
// Out-of-range values saturate, and a NaN gives 0x80000000.
TEST_F(PpcFloatTest, FctiwRoundingModesAndSaturation) {
  struct Case {
    uint32_t rn;
    double x;
    uint32_t word;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 2.5, 2},           {0, 3.5, 4},           {0, -2.5, 0xFFFFFFFEu}, {0, 0.5, 0},
      {0, 2.4999, 2},        {0, -2.6, 0xFFFFFFFDu}, {1, -2.7, 0xFFFFFFFEu}, {1, 2.7, 2},
      {2, 2.1, 3},           {2, -2.9, 0xFFFFFFFEu}, {3, 2.9, 2},            {3, -2.1, 0xFFFFFFFDu},
      {0, 3.0e9, 0x7FFFFFFFu}, {0, -3.0e9, 0x80000000u}, {0, nan, 0x80000000u},
      {1, 2147483647.5, 0x7FFFFFFFu}, {0, 2147483646.5, 0x7FFFFFFEu}, {2, 2147483646.5, 0x7FFFFFFFu},
      {3, -2147483647.5, 0x80000000u}, {0, std::numeric_limits<double>::infinity(), 0x7FFFFFFFu},
      {0, -std::numeric_limits<double>::infinity(), 0x80000000u},
  };
  for (const Case& c : cases) {
    // Only the guest register is written, so the conversion has to take its rounding mode from
    // there.
    context().fpscr = c.rn;
    // The full 64 bits are compared: the word sits in the low half and the high half must be zero.
    EXPECT_EQ(Bits(PPC_Fctiw(RunTime(c.x))), static_cast<uint64_t>(c.word)) << "rn " << c.rn << " x " << c.x;
  }
  // fctiwz truncates whatever RN says.
  context().fpscr = 0;
  EXPECT_EQ(Bits(PpcFctiwzInline(RunTime(-0.9))), 0u);
  EXPECT_EQ(Bits(PpcFctiwzInline(RunTime(2147483647.5))), 0x7FFFFFFFu);
  // -7.9 truncates to -7, which is 0xFFFFFFF9, although RN = 0 would round it to -8.
  EXPECT_EQ(Bits(PpcFctiwzInline(RunTime(-7.9))), 0xFFFFFFF9u);
}

// The estimates must match bit for bit, not just approximately. Dividing x by 4 doubles the result
// with the same significand, as the rows for 4.0, 1.0 and 0.25 show. The special rows fix the sign
// of infinity for each zero, the default NaN for negative inputs, and the payload kept from a NaN
// input.
TEST_F(PpcFloatTest, FrsqrteTable) {
  struct Case {
    double x;
    uint64_t bits;
  };
  const Case cases[] = {
      {1.0, Bits(0.99981689453125)},
      {2.0, Bits(0.7069854736328125)},
      {4.0, Bits(0.499908447265625)},
      {0.25, Bits(1.9996337890625)},
      {3.0, Bits(0.577301025390625)},
      // Smallest denormal: entry 16's base at biased exponent 1559.
      {FromBits(1), (1559ull << 52) | (0x3FFA000ull << 26)},
      {0.0, 0x7FF0000000000000ull},
      {-0.0, 0xFFF0000000000000ull},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), kPpcDefaultNan},
      {-1.0, kPpcDefaultNan},
      {-FromBits(1), kPpcDefaultNan},
      {FromBits(0x7FF0000000000001ull), 0x7FF8000000000001ull},  // NaN made quiet
      {FromBits(0xFFF8000000000123ull), 0xFFF8000000000123ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(PPC_Frsqrte(RunTime(c.x))), c.bits) << c.x;
  }
  const double estimate = PPC_Frsqrte(RunTime(3.0e-310));  // denormal, interior of the table
  // The estimate times the true root is 1 plus the relative error, so the tolerance does not
  // depend on the size of x.
  EXPECT_NEAR(estimate * std::sqrt(3.0e-310), 1.0, 1.0 / 1024);
}

TEST_F(PpcFloatTest, FrsqrteStaysCloseAcrossTheTable) {
  // Both even and odd exponents are needed: halving an odd exponent leaves a factor of sqrt(2)
  // that the significand has to absorb.
  for (int exponent = -20; exponent <= 20; ++exponent) {
    for (int step = 0; step < 64; ++step) {
      const double x = RunTime(std::ldexp(1.0 + step / 64.0, exponent));
      EXPECT_NEAR(PPC_Frsqrte(x) * std::sqrt(x), 1.0, 1.0 / 2048) << x;
    }
  }
}

TEST_F(PpcFloatTest, MtfsfFieldsAndSummaryBits) {
  context().fpscr = 0;
  // Each bit of the field mask selects one 4-bit field, the top bit being field 0; 0xFF selects
  // all eight.
  PPC_Mtfsf(0xFF, RunTime(FromBits(kFpscrFex | kFpscrVx | 0x4)));
  EXPECT_EQ(context().fpscr, 0x4u);  // FEX and VX keep their (clear) values
  EXPECT_EQ(Bits(PPC_Mffs()), 0x4u);
  EXPECT_EQ(HostNiActive(), 1);
  EXPECT_EQ(FlushThreshold(), kTwo126);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, kMxcsrNiBits);

  // The host mode is still on from the step above, so the write of zero has to switch it off while
  // FEX and VX stay set.
  context().fpscr = kFpscrFex | kFpscrVx;
  PPC_Mtfsf(0xFF, RunTime(FromBits(0)));
  EXPECT_EQ(context().fpscr, kFpscrFex | kFpscrVx);
  EXPECT_EQ(HostNiActive(), 0);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u);

  // Field 0 takes only FX and OX.
  context().fpscr = 0x0F000000u;
  PPC_Mtfsf(0x80, RunTime(FromBits(0xFFFFFFFFull)));
  // The top nibble goes from 0 to 9, FX and OX, and field 1 keeps its F because the mask does not
  // select it.
  EXPECT_EQ(context().fpscr, 0x9F000000u);
  // Fields 1 and 7 replace whole nibbles; the high word of frB is ignored.
  context().fpscr = 0x00000000u;
  PPC_Mtfsf(0x41, RunTime(FromBits(0xFFFFFFFF0F0000F7ull)));
  // From 0x0F0000F7, field 1 supplies F and field 7 supplies 7; the F in field 6 is not selected.
  // The 7 includes NI.
  EXPECT_EQ(context().fpscr, 0x0F000007u);
  EXPECT_EQ(HostNiActive(), 1);
  // fm = 0 changes nothing, host mode included.
  context().fpscr = 0;
  PPC_Mtfsf(0, RunTime(FromBits(0xFFFFFFFFull)));
  EXPECT_EQ(context().fpscr, 0u);
  // The guest NI bit was just cleared by hand, yet the host stays on, which shows that an empty
  // mask does not even resynchronise the mode.
  EXPECT_EQ(HostNiActive(), 1);
}

TEST_F(PpcFloatTest, MtfsbAndMtfsfi) {
  context().fpscr = 0;
  PPC_Mtfsb1(29);
  EXPECT_EQ(context().fpscr, kFpscrNi);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, kMxcsrNiBits);
  PPC_Mtfsb0(29);
  EXPECT_EQ(context().fpscr, 0u);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u);
  EXPECT_EQ(FlushThreshold(), 0.0);

  // Bits 1 and 2 are FEX and VX, which cannot be set directly; 33 lies outside the register and
  // must have no effect either.
  for (uint32_t summaryBit : {1u, 2u, 33u}) {
    PPC_Mtfsb1(summaryBit);
    EXPECT_EQ(context().fpscr, 0u);
  }
  context().fpscr = 0xFFFFFFFFu;
  PPC_Mtfsb0(2);
  EXPECT_EQ(context().fpscr, 0xFFFFFFFFu);
  PPC_Mtfsb0(0);
  // Bit 0 is the most significant one, FX, and can be cleared, unlike VX just before.
  EXPECT_EQ(context().fpscr, 0x7FFFFFFFu);

  context().fpscr = 0x0000000Bu;  // XE, RN = 3
  PPC_Mtfsfi(7, 4);
  // The immediate replaces the whole nibble: 0xB becomes 0x4, so XE and RN are cleared as NI is
  // set.
  EXPECT_EQ(context().fpscr, kFpscrNi);
  EXPECT_EQ(HostNiActive(), 1);
  context().fpscr = 0;
  PPC_Mtfsfi(0, 0xF);
  EXPECT_EQ(context().fpscr, kFpscrFx | kFpscrOx);
  // Field 3 starts at bit 16 counted from the low end. Without masking, the 1 in 0x1A would spill
  // into field 2.
  PPC_Mtfsfi(3, 0x1A);  // only the low nibble
  EXPECT_EQ(context().fpscr, kFpscrFx | kFpscrOx | 0x000A0000u);
}

TEST_F(PpcFloatTest, RecordFormsCopyFpscrSummaryIntoCr1) {
  context().cr = 0xF0FFFFFFu;
  context().fpscr = kFpscrFx | kFpscrOx | 0x4;
  PpcCopyFpscrToCr1(&context());
  // The top nibble of FPSCR, 9 for FX and OX, replaces the second nibble of CR; the other seven
  // fields stay as they were.
  EXPECT_EQ(context().cr, 0xF9FFFFFFu);
}

// The nibble is 8 for less, 4 for greater, 2 for equal and 1 for unordered.
TEST_F(PpcFloatTest, FcmpSetsOneFieldOnly) {
  struct Case {
    double a;
    double b;
    uint32_t nibble;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{1.0, nan, 1}, {nan, nan, 1}, {-0.0, 0.0, 2}, {1.0, 2.0, 8}, {3.0, 2.0, 4}};
  for (const Case& c : cases) {
    // Starting from all ones shows that stale bits of the target field are cleared and the other
    // fields survive.
    context().cr = 0xFFFFFFFFu;
    context().fpscr = 0x12345670u;
    const double a = RunTime(c.a);
    const double b = RunTime(c.b);
    PPC_Fcmp(3, a, b);
    // Field 3 is the fourth nibble from the top, hence the shift by 16.
    EXPECT_EQ(context().cr, 0xFFF0FFFFu | (c.nibble << 16));
    EXPECT_EQ(context().fpscr, 0x12345670u);
    PpcFcmpInline(&context(), 0, a, b);
    EXPECT_EQ(context().cr >> 28, c.nibble);
  }
}

// Sign changes act on the top bit alone, so a signalling NaN stays signalling and a denormal keeps
// its fraction.
TEST_F(PpcFloatTest, SignAndMoveFormsKeepPatterns) {
  const double snan = RunTime(FromBits(0x7FF0000000000001ull));
  EXPECT_EQ(Bits(PpcFnegInline(snan)), 0xFFF0000000000001ull);
  EXPECT_EQ(Bits(PpcFabsInline(RunTime(FromBits(0x8000000000000001ull)))), 1u);
  EXPECT_EQ(Bits(PpcFnabsInline(RunTime(1.0))), Bits(-1.0));
  EXPECT_EQ(PPC_Fsqrt(RunTime(9.0)), 3.0);
  EXPECT_TRUE(std::isnan(PPC_Fsqrt(RunTime(-1.0))));
}

TEST(PpcFloatNoContextTest, CompareWithoutContextDoesNothing) {
  // Guards the premise: this suite has no fixture, and a context left installed on the thread
  // would make the test meaningless.
  ASSERT_EQ(g_currentCpuContext, nullptr);
  PPC_Fcmp(0, RunTime(1.0), RunTime(2.0));  // must not crash
}

TEST(PpcFloatNoContextDeathTest, FpscrHelpersNeedAContext) {
  // The child process runs the test binary afresh rather than continuing from a bare fork, which
  // is the safer style once threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(PPC_Mffs(), "CurrentCpuContext is NULL");
  EXPECT_DEATH(PPC_Mtfsb1(29), "CurrentCpuContext is NULL");
}

}  // namespace

namespace {

// Bit n of the mask stands for register fn, and registers below f14 give 0. Slots hold raw bit
// patterns, so a change means different bits, not a different numeric value.
TEST(PpcNonVolatileFprMaskTest, OneBitPerChangedSlotFromF14) {
  EXPECT_EQ(PpcNonVolatileFprBit(13), 0u);
  EXPECT_EQ(PpcNonVolatileFprBit(14), 1u << 14);
  EXPECT_EQ(PpcNonVolatileFprBit(31), 1u << 31);
  CpuContext before{};
  before.fpr[31] = ppc_test::Bits(2.0);
  CpuContext after = before;
  after.fpr[1] = 5;                        // volatile: never in the mask
  after.fpr[14] = 1;                       // changed
  after.fpr[31] = ppc_test::Bits(2.0);     // rewritten with the same value
  after.fpr[20] = ppc_test::Bits(-0.0);    // -0 differs from +0 by pattern
  // Only f14 and f20 count: f1 is volatile and f31 holds the same bits as before.
  EXPECT_EQ(PpcChangedNonVolatileFprs(before, after), (1u << 14) | (1u << 20));
  EXPECT_EQ(PpcChangedNonVolatileFprs(before, after) & ~kPpcNonVolatileFprMask, 0u);
}

}  // namespace
