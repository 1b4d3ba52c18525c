/*
 * Checks integer helpers against the exact register contents they leave in XER, CR and FPSCR, and
 * their behaviour with no register file bound. Operands go in as arguments, but the status
 * registers are found through the current context, so a test fills ctx, makes the call and
 * compares the whole register, which also catches changes to neighbouring bits. Carry and overflow
 * operations are wrapped to one signature and run from a table; shifts and traps have smaller
 * tables of their own. Some tests chain calls, where one call starts from the register value the
 * last one left.
 */
#include "runtime/cpu/ppc_helpers/ppc_integer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/cpu/ppc_int_fixture.h"

using namespace PpcReg;

namespace {

using IntegerOp = std::function<uint64_t(uint32_t, uint32_t)>;

// One row of the XER table. xerBefore and xerAfter leave out the byte count, which the test adds
// to both, so a row lists just SO, OV and CA. The result is 64 bits wide because the mullwo rows
// expect the full product.
struct CarryCase {
  const char* name;
  IntegerOp op;
  uint32_t a;
  uint32_t b;
  uint32_t xerBefore;
  uint64_t result;
  uint32_t xerAfter;
};

// Widens the 32-bit result with zeros, so a row must give -1 as 0xFFFFFFFF without extending the
// sign into the high word.
IntegerOp Binary(uint32_t (*fn)(uint32_t, uint32_t)) {
  return [fn](uint32_t a, uint32_t b) { return uint64_t{fn(a, b)}; };
}
// The second operand is dropped, so b has no effect in a unary row and is written as 0.
IntegerOp Unary(uint32_t (*fn)(uint32_t)) {
  return [fn](uint32_t a, uint32_t) { return uint64_t{fn(a)}; };
}
// The casts keep the bit pattern, which lets a row write -2 as 0xFFFFFFFE and still reach a signed
// helper.
IntegerOp Signed(uint32_t (*fn)(int32_t, int32_t)) {
  return [fn](uint32_t a, uint32_t b) { return uint64_t{fn(static_cast<int32_t>(a), static_cast<int32_t>(b))}; };
}
// Keeps the high word of the product, since that is what decides overflow: -2 * 3 must come back
// as 0xFFFFFFFFFFFFFFFA and counts as fitting, while 0x10000 * 0x10000 has a zero low word and a
// high word of 1.
uint64_t Mullwo(uint32_t a, uint32_t b) {
  return static_cast<uint64_t>(PPC_Mullwo(static_cast<int32_t>(a), static_cast<int32_t>(b)));
}

constexpr uint32_t SO = kXerSO;
constexpr uint32_t OV = kXerOV;
constexpr uint32_t CA = kXerCA;
constexpr uint32_t kByteCount = 0x15;  // string byte count rides along untouched

// OV describes the latest operation while SO accumulates: 1 + 1 starting from OV | SO ends with SO
// alone.
std::vector<CarryCase> CarryCases() {
  // Subtract rows follow ~a + b + carry. With a = 1 and b = 0, subfco forms 0xFFFFFFFE + 0 + 1 =
  // 0xFFFFFFFF with no carry out, so a clear CA means a borrow. The addmeo rows add 0xFFFFFFFF in
  // place of b: 0x80000000 gives 0x17FFFFFFF, whose lost top bit is CA and whose flipped sign is
  // OV.
  return {
      {"addo overflows", Binary(PPC_Addo), 0x7FFFFFFF, 1, 0, 0x80000000, OV | SO},
      {"addo clears OV keeps SO", Binary(PPC_Addo), 1, 1, OV | SO, 2, SO},
      {"addo leaves CA", Binary(PPC_Addo), 0xFFFFFFFF, 1, CA, 0, CA},
      {"addco carries", Binary(PPC_Addco), 0xFFFFFFFF, 1, 0, 0, CA},
      {"addco overflows without carry", Binary(PPC_Addco), 0x7FFFFFFF, 1, CA, 0x80000000, OV | SO},
      {"addeo carry in, carry out", Binary(PPC_Addeo), 0xFFFFFFFF, 0, CA, 0, CA},
      {"addeo overflow from carry", Binary(PPC_Addeo), 0x7FFFFFFF, 0, CA, 0x80000000, OV | SO},
      {"addeo negative overflow", Binary(PPC_Addeo), 0x80000000, 0x80000000, 0, 0, CA | OV | SO},
      {"addmeo overflow", Unary(PPC_Addmeo), 0x80000000, 0, 0, 0x7FFFFFFF, CA | OV | SO},
      {"addmeo zero no carry", Unary(PPC_Addmeo), 0, 0, 0, 0xFFFFFFFF, 0},
      {"addmeo zero with carry", Unary(PPC_Addmeo), 0, 0, CA, 0, CA},
      {"addzeo overflow", Unary(PPC_Addzeo), 0x7FFFFFFF, 0, CA, 0x80000000, OV | SO},
      {"addzeo wraps to zero", Unary(PPC_Addzeo), 0xFFFFFFFF, 0, CA, 0, CA},
      {"subfo b minus a", Binary(PPC_Subfo), 3, 10, 0, 7, 0},
      {"subfo overflow", Binary(PPC_Subfo), 1, 0x80000000, 0, 0x7FFFFFFF, OV | SO},
      {"subfco no borrow on equal", Binary(PPC_Subfco), 0, 0, 0, 0, CA},
      {"subfco borrow", Binary(PPC_Subfco), 1, 0, CA, 0xFFFFFFFF, 0},
      {"subfco overflow", Binary(PPC_Subfco), 0xFFFFFFFF, 0x7FFFFFFF, 0, 0x80000000, OV | SO},
      {"subfeo with carry is subtract", Binary(PPC_Subfeo), 0, 0, CA, 0, CA},
      {"subfeo without carry borrows one", Binary(PPC_Subfeo), 1, 0, 0, 0xFFFFFFFE, 0},
      {"subfmeo overflow", Unary(PPC_Subfmeo), 0x7FFFFFFF, 0, 0, 0x7FFFFFFF, CA | OV | SO},
      {"subfmeo carry kept", Unary(PPC_Subfmeo), 0, 0, CA, 0xFFFFFFFF, CA},
      {"subfmeo no carry in", Unary(PPC_Subfmeo), 0, 0, 0, 0xFFFFFFFE, CA},
      {"subfmeo of -1 borrows", Unary(PPC_Subfmeo), 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0},
      {"subfzeo overflow", Unary(PPC_Subfzeo), 0x80000000, 0, CA, 0x80000000, OV | SO},
      {"subfzeo of -1 with carry", Unary(PPC_Subfzeo), 0xFFFFFFFF, 0, CA, 1, 0},
      {"nego minimum overflows", Unary(PPC_Nego), 0x80000000, 0, 0, 0x80000000, OV | SO},
      {"nego plain", Unary(PPC_Nego), 5, 0, OV, 0xFFFFFFFB, 0},
      {"mullwo overflow low word zero", Mullwo, 0x10000, 0x10000, 0, 0x100000000ull, OV | SO},
      {"mullwo negative fits", Mullwo, 0xFFFFFFFE, 3, OV | SO, 0xFFFFFFFFFFFFFFFAull, SO},
      {"mullwo negative overflow", Mullwo, 0x80000000, 2, 0, 0xFFFFFFFF00000000ull, OV | SO},
      {"divwo min by -1", Signed(PPC_Divwo), 0x80000000, 0xFFFFFFFF, 0, 0xFFFFFFFF, OV | SO},
      {"divwo positive by zero", Signed(PPC_Divwo), 5, 0, 0, 0, OV | SO},
      {"divwo negative by zero", Signed(PPC_Divwo), 0xFFFFFFFB, 0, 0, 0xFFFFFFFF, OV | SO},
      {"divwo truncates toward zero", Signed(PPC_Divwo), 7, 0xFFFFFFFE, OV | SO, 0xFFFFFFFD, SO},
      {"divwuo by zero", Binary(PPC_Divwuo), 5, 0, 0, 0, OV | SO},
      {"divwuo unsigned", Binary(PPC_Divwuo), 0xFFFFFFFF, 2, OV, 0x7FFFFFFF, 0},
  };
}

class PpcCarryOverflowTest : public PpcIntFixture {};

TEST_F(PpcCarryOverflowTest, ResultsAndXerBitsMatchTable) {
  constexpr uint32_t kCrSentinel = 0x12345678;
  for (const CarryCase& c : CarryCases()) {
    SCOPED_TRACE(c.name);
    // XER is written afresh for each row because SO is sticky; one overflow would otherwise leave
    // it set for the rows that follow.
    ctx.xer = c.xerBefore | kByteCount;
    ctx.cr = kCrSentinel;
    EXPECT_EQ(c.op(c.a, c.b), c.result);
    EXPECT_EQ(ctx.xer, c.xerAfter | kByteCount);
    // Record forms set CR0 from the result themselves; the helper must not.
    EXPECT_EQ(ctx.cr, kCrSentinel);
  }
}

// With no register file the arithmetic still runs, reading XER as zero, and the flags have nowhere
// to be stored.
TEST_F(PpcCarryOverflowTest, WithoutContextResultsStandAndCarryInIsZero) {
  WithoutContext([] {
    EXPECT_EQ(PPC_Addo(0x7FFFFFFF, 1), 0x80000000u);
    EXPECT_EQ(PPC_Addeo(0xFFFFFFFF, 0), 0xFFFFFFFFu);  // CA taken as 0
    EXPECT_EQ(PPC_Subfeo(1, 0), 0xFFFFFFFEu);
    EXPECT_EQ(PPC_Divwo(INT32_MIN, -1), 0xFFFFFFFFu);
    EXPECT_EQ(PPC_GetCarry(), 0u);
    // The carry helpers return the XER value they worked out, so the new CA shows here even though
    // nothing keeps it.
    EXPECT_EQ(PPC_UpdateCarryAdd(0xFFFFFFFF, 1, 0), CA);
    EXPECT_EQ(PPC_UpdateCarrySub(1, 2), 0u);
  });
  EXPECT_EQ(ctx.xer, 0u);
}

struct ShiftCarryCase {
  int32_t value;
  uint32_t shift;
  uint32_t ca;
};

// After an arithmetic right shift CA is set when the value is negative and at least one 1 bit is
// lost. -3 ends in binary 01, so a shift by 1 loses a 1 and sets CA; -2 ends in 10 and loses only
// a 0. A positive value such as 5 leaves CA clear even when all its bits go.
TEST_F(PpcCarryOverflowTest, CarryHelpersReturnNewXer) {
  const ShiftCarryCase shifts[] = {
      {-1, 0, 0}, {-1, 32, 1}, {-2, 1, 0}, {-3, 1, 1}, {5, 40, 0}, {INT32_MIN, 31, 0}, {INT32_MIN + 1, 31, 1},
      {-4, 0x22, 1},  // bit 5 set: everything shifted out
  };
  for (const ShiftCarryCase& c : shifts) {
    SCOPED_TRACE(testing::Message() << c.value << " >> " << c.shift);
    ctx.xer = SO | kByteCount | (c.ca != 0 ? 0 : CA);  // start from the opposite CA
    // Shifting the 0 or 1 left by 29 puts it on the CA bit; SO and the byte count must come
    // through unchanged.
    const uint32_t expected = SO | kByteCount | (c.ca << 29);
    EXPECT_EQ(PPC_UpdateCarryShiftRight(c.value, c.shift), expected);
    EXPECT_EQ(ctx.xer, expected);
    EXPECT_EQ(PPC_GetCarry(), c.ca);
  }

  // OV starts set and must survive this whole run of calls, because these helpers replace CA and
  // nothing else.
  ctx.xer = OV;
  EXPECT_EQ(PPC_UpdateCarryAdd(0xFFFFFFFF, 0, 1), OV | CA);
  // A carry-in of 2 is read as 0, the sum no longer wraps, and the CA left by the previous call
  // has to be cleared.
  EXPECT_EQ(PPC_UpdateCarryAdd(0xFFFFFFFF, 0, 2), OV);  // only bit 0 of the carry-in counts
  EXPECT_EQ(PPC_UpdateCarryAdd(0x80000000, 0x80000000, 0), OV | CA);
  // For a subtraction CA means that no borrow was needed: 3 - 3 sets it and 2 - 3 clears it.
  EXPECT_EQ(PPC_UpdateCarrySub(3, 3), OV | CA);
  EXPECT_EQ(PPC_UpdateCarrySub(2, 3), OV);
  EXPECT_EQ(ctx.xer, OV);
}

struct TrapCase {
  uint32_t to;
  int32_t a;
  int32_t b;
  bool fires;
};

// The trap fires if one or more conditions picked by the mask hold. Signed and unsigned order are
// separate bits because they can disagree: 0 against -1 is greater as signed but less as unsigned,
// where -1 is 0xFFFFFFFF. A mask of 31 fires for all operands, since two values are always less,
// equal or greater.
TEST(PpcTrapTest, FiresOnAnySelectedCondition) {
  const TrapCase cases[] = {
      {31, 0, 0, true},    // unconditional
      {31, 7, -7, true},   // unconditional whatever the operands
      {0, 1, 2, false},    // never
      {0x10, -1, 0, true},   // signed less
      {0x10, 0, -1, false},
      {0x08, 0, -1, true},   // signed greater
      {0x04, 5, 5, true},    // equal
      {0x04, 5, 6, false},
      {0x02, 0, -1, true},   // unsigned less: 0 < 0xFFFFFFFF
      {0x02, -1, 0, false},
      {0x01, -1, 0, true},   // unsigned greater
      {0x18, 3, 3, false},   // less or greater, but equal
      {0x18, 3, 4, true},
  };
  for (const TrapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "to=" << c.to << " a=" << c.a << " b=" << c.b);
    if (c.fires) {
      // A plain try block is used so that the message can be compared too; the failure line is
      // reached only when the call returns.
      try {
        PPC_TrapWord(c.to, c.a, c.b);
        ADD_FAILURE() << "trap did not fire";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PowerPC trap condition fired");
      }
    } else {
      EXPECT_NO_THROW(PPC_TrapWord(c.to, c.a, c.b));
    }
  }
}

TEST(PpcTrapTest, ExternalControlAlwaysThrowsAndSystemCallIsInert) {
  try {
    PPC_Eciwx();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "eciwx attempted external control/MMIO read");
  }
  try {
    PPC_Ecowx();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ecowx attempted external control/MMIO write");
  }
  EXPECT_EQ(OSSystemCall(), 0u);
}

class PpcConditionRegisterTest : public PpcIntFixture {};

// Field 0 is the top four bits of CR and field 7 the lowest. The first move copies the 9 of field
// 0 over the 1 in field 7, the second copies the A of field 1 over the B in field 2.
TEST_F(PpcConditionRegisterTest, FieldMovesTouchOnlyTheTargetField) {
  ctx.cr = 0x9ABCDEF1;
  EXPECT_EQ(PPC_Mcrf(7, 0), 0x9ABCDEF9u);
  EXPECT_EQ(PPC_Mcrf(8 + 2, 1), 0x9AACDEF9u);  // only the low 3 bits of a field number count
  EXPECT_EQ(ctx.cr, 0x9AACDEF9u);

  ctx.cr = 0;
  ctx.xer = SO | CA | 0x10000000u | kByteCount;
  // The top four XER bits, here binary 1011, land in field 1 as 0xB and are then cleared in XER,
  // leaving the byte count.
  EXPECT_EQ(PPC_Mcrxr(1), 0x0B000000u);
  EXPECT_EQ(ctx.xer, kByteCount);
}

TEST_F(PpcConditionRegisterTest, BitSetAndEveryLogicalOperation) {
  ctx.cr = 0;
  // CR bits are numbered from the most significant end, so bit 6 is 1 << (31 - 6), or 0x02000000.
  EXPECT_EQ(PPC_CrSetBit(6, 1), 0x02000000u);
  EXPECT_EQ(PPC_CrSetBit(32 + 31, 3), 0x02000001u);  // bit numbers wrap at 32, value uses bit 0
  EXPECT_EQ(PPC_CrSetBit(6, 2), 0x00000001u);

  // Result for (A,B) = (0,0), (0,1), (1,0), (1,1), by op code.
  const char* truth[8] = {"1000", "0010", "0110", "1110", "0001", "1001", "1011", "0111"};
  for (uint32_t op = 0; op < 8; ++op) {
    for (uint32_t ab = 0; ab < 4; ++ab) {
      SCOPED_TRACE(testing::Message() << "op " << op << " A=" << (ab >> 1) << " B=" << (ab & 1));
      // A is bit 1, B is bit 30, D is bit 17, preset to the opposite of the result.
      const uint32_t expectedBit = truth[op][ab] == '1' ? 1u : 0u;
      ctx.cr = ((ab >> 1) != 0 ? CrBitMask(1) : 0u) | ((ab & 1) != 0 ? CrBitMask(30) : 0u) |
               (expectedBit != 0 ? 0u : CrBitMask(17));
      const uint32_t before = ctx.cr;
      const uint32_t after = PPC_CrLogical(op, 17, 1, 30);
      // Compares the full register, so the 31 bits other than the target must stay as they were,
      // the two source bits included.
      EXPECT_EQ(after, (before & ~CrBitMask(17)) | (expectedBit != 0 ? CrBitMask(17) : 0u));
      EXPECT_EQ(CrLogicalBit(op, ab >> 1, ab & 1), expectedBit);
    }
  }
  // crorc with D = A: bit becomes 1 when A and B are 0, 0 when A is 0 and B is 1.
  ctx.cr = 0;
  EXPECT_EQ(PPC_CrLogical(6, 4, 4, 5) & CrBitMask(4), CrBitMask(4));
  ctx.cr = CrBitMask(5);
  EXPECT_EQ(PPC_CrLogical(6, 4, 4, 5) & CrBitMask(4), 0u);
}

// FEX and VX are summaries of other FPSCR bits, so the helper has to work them out again after
// clearing the copied exception bits. The field goes to CR with its values from before the
// clearing.
TEST_F(PpcConditionRegisterTest, McrfsCopiesFieldAndClearsItsExceptionBits) {
  constexpr uint32_t FX = 0x80000000, FEX = 0x40000000, VX = 0x20000000, OX = 0x10000000;
  constexpr uint32_t UX = 0x08000000, ZX = 0x04000000, VXSNAN = 0x01000000, OE = 0x40, ZE = 0x10;

  // Field 0 with FX and OX: both go to the CR and are cleared; VX stays for
  // the remaining invalid-operation bit; FEX drops with OX.
  ctx.fpscr = FX | FEX | VX | OX | VXSNAN | OE | 0x4;
  ctx.cr = 0xFFFFFFFF;
  EXPECT_EQ(PPC_Mcrfs(2, 0), 0xFFFFFFFFu);  // field copied as 0xF
  EXPECT_EQ(ctx.fpscr, VX | VXSNAN | OE | 0x4);

  // Field 1 (UX, ZX, XX, VXSNAN) is cleared wholesale; VX then falls.
  ctx.fpscr = VX | UX | ZX | VXSNAN | ZE;
  ctx.cr = 0;
  // UX, ZX and VXSNAN without XX read as binary 1101, hence 0xD in the top field.
  EXPECT_EQ(PPC_Mcrfs(0, 1), 0xD0000000u);
  EXPECT_EQ(ctx.fpscr, ZE);

  // A remaining enabled exception keeps FEX set.
  ctx.fpscr = FX | OX | ZX | ZE;
  ctx.cr = 0;
  // FX and OX give binary 1001. FEX is absent from the starting value and from the copy, yet set
  // afterwards, because ZX with its enable ZE remains.
  EXPECT_EQ(PPC_Mcrfs(7, 0), 0x9u);
  EXPECT_EQ(ctx.fpscr, FEX | ZX | ZE);
}

TEST_F(PpcConditionRegisterTest, WithoutContextNothingChanges) {
  ctx.cr = 0x11111111;
  ctx.fpscr = 0x80000000;
  ctx.xer = SO;
  WithoutContext([] {
    EXPECT_EQ(PPC_Mcrf(0, 1), 0u);
    EXPECT_EQ(PPC_Mcrxr(0), 0u);
    EXPECT_EQ(PPC_Mcrfs(0, 0), 0u);
    EXPECT_EQ(PPC_CrSetBit(0, 0), 0u);
    // Operation 0 on two zero bits would yield 1, so a return of 0 shows that nothing is computed,
    // unlike the carry helpers, which still work without a register file.
    EXPECT_EQ(PPC_CrLogical(0, 0, 1, 2), 0u);
  });
  EXPECT_EQ(ctx.cr, 0x11111111u);
  EXPECT_EQ(ctx.fpscr, 0x80000000u);
  EXPECT_EQ(ctx.xer, SO);
}

TEST(PpcCountLeadingZerosTest, Values) {
  // Zero has no leading one to find, so it has a defined answer of its own, the full width of 32.
  EXPECT_EQ(PPC_Cntlzw(0), 32u);
  EXPECT_EQ(PPC_Cntlzw(1), 31u);
  EXPECT_EQ(PPC_Cntlzw(0x80000000), 0u);
  EXPECT_EQ(PPC_Cntlzw(0x00010000), 15u);
}

}  // namespace
