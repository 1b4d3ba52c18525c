// The compiler runtime's translated routines: save and restore families with
// their access groups, 64-bit division, remainder, shifts and conversions at
// their edges.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "generated/runtime_library/runtime_library.h"
#include "generated/translated.h"
#include "runtime/cpu/memory.h"
#include "tests/generated/translated_test_support.h"

namespace {

using xlat_test::Bits;
using xlat_test::Filled;
using xlat_test::ReadDoubleWord;
using xlat_test::ReadWord;
using xlat_test::SameRegisters;

// Runs translated guest routines directly on a CpuContext and compares the registers, guest memory
// and recorded pipe writes they leave with values worked out in C++. The save and restore entries
// take in r11 the address just above their block, and tables pair them by first register so that a
// save can feed the matching restore. The 64-bit helpers get their operands as word pairs, high
// word first, through Call64 and CallShift, which also join the result from r3:r4. Contexts mostly
// start from Filled, which gives the later checks for untouched registers a known pattern to
// compare with. Loops that expect unwritten slots to read 0 call Memory::Init again before each
// run.
class RuntimeLibraryTest : public xlat_test::TranslatedCodeTest {};

using Entry = void (*)(CpuContext*);

struct FamilyEntry {
  uint32_t first;  // first register the entry saves or restores
  Entry save;
  Entry restore;
};

// Neighbouring entries lie 4 bytes apart, one instruction per register, so entering later skips
// the lower registers: r27's save is at 0x800E58D0 + 4 * 13 = 0x800E5904. A wrong pairing of
// number and address here shows up as a slot or register mismatch.
const FamilyEntry kGprEntries[] = {
    {14, func_800E58D0, func_800E591C}, {15, func_800E58D4, func_800E5920}, {16, func_800E58D8, func_800E5924},
    {17, func_800E58DC, func_800E5928}, {18, func_800E58E0, func_800E592C}, {19, func_800E58E4, func_800E5930},
    {20, func_800E58E8, func_800E5934}, {21, func_800E58EC, func_800E5938}, {22, func_800E58F0, func_800E593C},
    {23, func_800E58F4, func_800E5940}, {24, func_800E58F8, func_800E5944}, {25, func_800E58FC, func_800E5948},
    {26, func_800E5900, func_800E594C}, {27, func_800E5904, func_800E5950},
};
// The same 4-byte spacing holds here: f25's save is at 0x800E5838 + 4 * 11 = 0x800E5864.
const FamilyEntry kFprEntries[] = {
    {14, func_800E5838, func_800E5884},
    {25, func_800E5864, func_800E58B0},
    {27, func_800E586C, func_800E58B8},
    {29, func_800E5874, func_800E58C0},
};

// Blocks end just below this address. Register n of a GPR block sits at kFrameTop - 4 * (32 - n),
// so r31 is at -4 and r14 at -72; FPR slots are twice as wide, which puts f14 at -144.
constexpr uint32_t kFrameTop = 0x80400000u;

TEST_F(RuntimeLibraryTest, GprEntriesSaveAndRestoreTheirRegistersOnly) {
  for (const FamilyEntry& entry : kGprEntries) {
    SCOPED_TRACE(entry.first);
    // Needed in each pass: the previous entry filled slots that this one must leave at 0. After
    // the r14 pass, for example, r14's slot holds a value, while the r15 entry is expected not to
    // write it.
    Memory::Init(Memory::Config::WiiDefaults());
    CpuContext ctx = Filled();
    ctx.gpr[11] = kFrameTop;
    const CpuContext before = ctx;
    entry.save(&ctx);
    EXPECT_TRUE(SameRegisters(ctx, before)) << "a save entry changes no register";
    for (uint32_t n = 14; n < 32; ++n) {
      // For the r26 entry this wants r26 to r31 in the top six slots and 0 in the twelve below
      // them.
      EXPECT_EQ(ReadWord(kFrameTop - 4 * (32 - n)), n >= entry.first ? before.gpr[n] : 0u) << "r" << n;
    }
    // r11 points one past the block, so the word at that address must stay unwritten.
    EXPECT_EQ(ReadWord(kFrameTop), 0u);

    // The restore reads back what the save above just stored, so both entries of a pair must agree
    // on the slot layout. LR, CR and XER get distinct values that must come out as they went in.
    CpuContext restored{};
    restored.gpr[11] = kFrameTop;
    restored.lr = 0x11;
    restored.cr = 0x22;
    restored.xer = 0x33;
    CpuContext expected = restored;
    for (uint32_t n = entry.first; n < 32; ++n) expected.gpr[n] = before.gpr[n];
    entry.restore(&restored);
    EXPECT_TRUE(SameRegisters(restored, expected)) << "a restore writes exactly registers n..31";
  }
}

TEST_F(RuntimeLibraryTest, FprEntriesMoveRawSlotsBigEndian) {
  for (const FamilyEntry& entry : kFprEntries) {
    SCOPED_TRACE(entry.first);
    Memory::Init(Memory::Config::WiiDefaults());
    CpuContext ctx = Filled();
    ctx.gpr[11] = kFrameTop;
    ctx.fpr[31] = 0x7FF0000000000001ull;  // a signalling NaN keeps its bits
    ctx.fpr[30] = 0x3F8000003F800000ull;  // a paired-single pair is just 64 bits
    const CpuContext before = ctx;
    entry.save(&ctx);
    EXPECT_TRUE(SameRegisters(ctx, before));
    for (uint32_t n = 14; n < 32; ++n) {
      // Slots are compared as 64-bit integers, so no floating-point conversion can alter a NaN
      // pattern on the way to the check.
      EXPECT_EQ(ReadDoubleWord(kFrameTop - 8 * (32 - n)), n >= entry.first ? before.fpr[n] : 0u) << "f" << n;
    }
    CpuContext restored{};
    restored.gpr[11] = kFrameTop;
    CpuContext expected = restored;
    for (uint32_t n = entry.first; n < 32; ++n) expected.fpr[n] = before.fpr[n];
    entry.restore(&restored);
    EXPECT_TRUE(SameRegisters(restored, expected));
  }
}

// A block on the gather pipe cannot take the window: the r14 entry (a group)
// falls back word by word, the r25 entry (single accesses) tests each store,
// and either way the pipe receives r14..r31 (r25..r31) in order.
TEST_F(RuntimeLibraryTest, SaveBlocksInTheRegisterWindowGoThroughTheSlowPathsWordByWord) {
  CpuContext ctx = Filled();
  // The block is 18 words, or 72 = 0x48 bytes, and 0xCC008048 - 0x48 = 0xCC008000.
  ctx.gpr[11] = 0xCC008048u;  // r14's slot at 0xCC008000
  func_800E58D0(&ctx);
  std::vector<GxPipe::RecordingSink::Entry> writes = pipe.Entries();
  ASSERT_EQ(writes.size(), 18u);
  for (uint32_t n = 14; n < 32; ++n) {
    // The sink lists writes in arrival order, so index n - 14 checks the order as well as the
    // value. The size of 4 shows that words were not merged into wider writes.
    EXPECT_EQ(writes[n - 14].value, ctx.gpr[n]);
    EXPECT_EQ(writes[n - 14].size, 4u);
  }

  // Without this the second block's entries would follow the first 18 and both the count and the
  // indices below would be off.
  pipe.Clear();
  // Seven words take 28 = 0x1C bytes, which again puts the lowest slot at 0xCC008000.
  ctx.gpr[11] = 0xCC00801Cu;  // r25's slot at 0xCC008000
  func_800E58FC(&ctx);
  writes = pipe.Entries();
  ASSERT_EQ(writes.size(), 7u);
  for (uint32_t n = 25; n < 32; ++n) EXPECT_EQ(writes[n - 25].value, ctx.gpr[n]);

  // Emulated registers: the stores land in the register file, not the window.
  ctx.gpr[11] = 0xCC006048u;
  // With r11 at 0xCC006048 the block covers 0xCC006000 for r14 up to 0xCC006044 for r31.
  func_800E58D0(&ctx);
  for (uint32_t n = 14; n < 32; ++n) EXPECT_EQ(ReadWord(0xCC006000u + 4 * (n - 14)), ctx.gpr[n]);
}

// A double never reaches the emulated registers: the fallback raises the
// violation for the block's first slot, which the caller sees as an exception
// (the window would have ended the process instead).
TEST_F(RuntimeLibraryTest, FprSaveInTheRegisterWindowRaisesForItsFirstSlot) {
  CpuContext ctx = Filled();
  // Eighteen doubles take 144 = 0x90 bytes, so f14's slot is at 0xCC006000, the address expected
  // in the violation.
  ctx.gpr[11] = 0xCC006090u;
  try {
    func_800E5838(&ctx);
    // FAIL returns from the test body, so this line is reached only if the call came back without
    // raising. An exception of another type is not caught here and fails the test through the
    // framework.
    FAIL() << "expected an access violation";
  } catch (const Memory::AccessViolation& violation) {
    EXPECT_EQ(violation.address, 0xCC006000u);
  }
}

// r11 = 0x40: the 72-byte block starts at 0xFFFFFFF8 and wraps. The group is
// unresolved and every word takes the fallback with its own address; the
// first one is unmapped here, so the fallback raises for it and no register
// has been written back.
TEST_F(RuntimeLibraryTest, RestoreBlockWrappingPastTheTopFallsBackPerWord) {
  CpuContext ctx = Filled();
  // 0x40 - 72 is -8, which as a 32-bit address is 0xFFFFFFF8. r14 and r15 would come from the last
  // two words of the address space and r16 from address 0.
  ctx.gpr[11] = 0x40u;
  const CpuContext before = ctx;
  try {
    func_800E591C(&ctx);
    FAIL() << "expected an access violation";
  } catch (const Memory::AccessViolation& violation) {
    EXPECT_EQ(violation.address, 0xFFFFFFF8u);
  }
  // Comparing the whole context after the exception shows that the failed restore left no partial
  // result behind.
  EXPECT_TRUE(SameRegisters(ctx, before));

  // Starting at r16 the block (0x0..0x3F) no longer wraps and loads normally.
  for (uint32_t n = 16; n < 32; ++n) xlat_test::WriteWord(0x40u - 4 * (32 - n), 0xA0000000u + n);
  // Reuses the context: r11 is still 0x40 because the failed restore changed nothing. r16 loads
  // from 0x40 - 64 = 0 and r31 from 0x3C.
  func_800E5924(&ctx);
  for (uint32_t n = 16; n < 32; ++n) EXPECT_EQ(ctx.gpr[n], 0xA0000000u + n);
}

// ---- 64-bit division and remainder ----

struct Division {
  uint64_t dividend;
  uint64_t divisor;
  // U and S are the results for the same bits read as unsigned and as signed. Signed results are
  // stored as two's complement, so one field type serves both.
  uint64_t quotientU, remainderU, quotientS, remainderS;
};

// Passes a in r3:r4 and b in r5:r6, high word first, and returns r3:r4. The context is the
// caller's and keeps the routine's side effects, such as CTR and the divisor registers, for later
// checks. The high word is widened before the shift, since shifting a 32-bit value by 32 is
// undefined.
uint64_t Call64(Entry routine, CpuContext& ctx, uint64_t a, uint64_t b) {
  ctx.gpr[3] = static_cast<uint32_t>(a >> 32);
  ctx.gpr[4] = static_cast<uint32_t>(a);
  ctx.gpr[5] = static_cast<uint32_t>(b >> 32);
  ctx.gpr[6] = static_cast<uint32_t>(b);
  routine(&ctx);
  return (uint64_t{ctx.gpr[3]} << 32) | ctx.gpr[4];
}

constexpr uint64_t kMin = 0x8000000000000000ull;
// Unsigned negation wraps modulo 2^64 and so is defined for every input: Neg(1) is all ones and
// Neg(kMin) is kMin again.
constexpr uint64_t Neg(uint64_t v) { return 0 - v; }

TEST_F(RuntimeLibraryTest, DivisionEdgeValues) {
  // For a zero divisor the remainder is the dividend. The dividend 1 has 63 leading zeros, so k =
  // 2 and the quotient is 3; signed -1 has magnitude 1, giving -3. kMin has none, so k = 65
  // overflows to all ones, which negated for the signed case is 1. Among ordinary values, signed
  // division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 is -3 with
  // remainder -1. kMin / -1 wraps back to kMin.
  const Division cases[] = {
      // A zero divisor: 2^k - 1 with k = 65 - leading zeros of the magnitude.
      {0x0123456789ABCDEFull, 0, 0x03FFFFFFFFFFFFFFull, 0x0123456789ABCDEFull, 0x03FFFFFFFFFFFFFFull,
       0x0123456789ABCDEFull},
      {0, 0, 1, 0, 1, 0},
      {1, 0, 3, 1, 3, 1},
      {kMin, 0, ~0ull, 0, 1, 0},
      {Neg(1), 0, ~0ull, 0, Neg(3), Neg(1)},
      {0x7FFFFFFFFFFFFFFFull, 0, ~0ull, 0x7FFFFFFFFFFFFFFFull, ~0ull, 0x7FFFFFFFFFFFFFFFull},
      // Ordinary values: the C definitions.
      {kMin, Neg(1), 0, kMin, kMin, 0},
      {Neg(7), 2, Neg(7) / 2, 1, Neg(3), Neg(1)},
      {7, Neg(2), 0, 7, Neg(3), 1},
      {100, 7, 14, 2, 14, 2},
      {5, 10, 0, 5, 0, 5},
      {~0ull, ~0ull, 1, 0, 1, 0},
      {~0ull, 1, ~0ull, 0, Neg(1), 0},
      {0xFFFFFFFF00000000ull, 0x100000000ull, 0xFFFFFFFFull, 0, Neg(1), 0},
  };
  for (const Division& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dividend << " / " << c.divisor);
    CpuContext ctx = Filled();
    EXPECT_EQ(Call64(func_800E5968, ctx, c.dividend, c.divisor), c.quotientU) << "__div2u";
    // Refilled before each routine because the previous call left its own result in r3:r4 and may
    // have changed other registers.
    ctx = Filled();
    EXPECT_EQ(Call64(func_800E5B8C, ctx, c.dividend, c.divisor), c.remainderU) << "__mod2u";
    ctx = Filled();
    EXPECT_EQ(Call64(func_800E5A54, ctx, c.dividend, c.divisor), c.quotientS) << "__div2i";
    ctx = Filled();
    EXPECT_EQ(Call64(func_800E5C70, ctx, c.dividend, c.divisor), c.remainderS) << "__mod2i";
  }
}

TEST_F(RuntimeLibraryTest, DivisionMatchesTheCDefinitionsForNonZeroDivisors) {
  // The fixed seed makes a failing pair reproducible; the operands are printed in hex with the
  // failure.
  std::mt19937_64 random(20261217);
  for (int i = 0; i < 4000; ++i) {
    // Vary the widths so both the short and the long loops run.
    const uint64_t a = random() >> (random() % 64);
    uint64_t b = random() >> (random() % 64);
    // The right shift can leave 0, and dividing by 0 in the C++ expressions below would be
    // undefined. Zero divisors are covered by the table of edge values.
    if (b == 0) b = 1;
    const auto sa = static_cast<int64_t>(a);
    const auto sb = static_cast<int64_t>(b);
    CpuContext ctx = Filled();
    ASSERT_EQ(Call64(func_800E5968, ctx, a, b), a / b) << std::hex << a << " " << b;
    // The routine compares leading zeros, not the values. For 5 / 10 they are 61 and 60, so the
    // quotient is known to be 0 and the loop is skipped. For 5 / 7 both are 61, so the loop runs
    // although the quotient is also 0. The CTR check has to follow the first call on a fresh
    // context, before another division changes CTR.
    if (std::countl_zero(a) <= std::countl_zero(b)) {
      ASSERT_EQ(ctx.ctr, 0u) << "the loop counts CTR down to 0 when it runs";
    } else {
      ASSERT_EQ(ctx.ctr, Filled().ctr) << "the early exit (quotient 0) runs no loop";
    }
    ASSERT_EQ(Call64(func_800E5B8C, ctx, a, b), a % b) << std::hex << a << " " << b;
    // The smallest int64_t divided by -1 does not fit the type, so both / and % are undefined in
    // C++ for that pair. The edge-value table states the guest result instead.
    if (!(sa == std::numeric_limits<int64_t>::min() && sb == -1)) {
      ASSERT_EQ(Call64(func_800E5A54, ctx, a, b), static_cast<uint64_t>(sa / sb)) << std::hex << a << " " << b;
      ASSERT_EQ(Call64(func_800E5C70, ctx, a, b), static_cast<uint64_t>(sa % sb)) << std::hex << a << " " << b;
    }
  }
}

TEST_F(RuntimeLibraryTest, SignedDivisionUsesABalancedFrameAndLeavesTheDivisorMagnitude) {
  for (Entry routine : {func_800E5A54, func_800E5C70}) {
    // Clears the stack words written by the previous routine, so the frame contents checked below
    // come from this run.
    Memory::Init(Memory::Config::WiiDefaults());
    CpuContext ctx = Filled();
    Call64(routine, ctx, Neg(100), Neg(7));
    EXPECT_EQ(ctx.gpr[1], xlat_test::kStack);
    EXPECT_EQ(ReadWord(xlat_test::kStack - 16), xlat_test::kStack) << "back chain";
    // The frame is 16 bytes: back chain at the bottom and the two sign words at the top. Both
    // operands are negative here, so both words hold just the sign bit.
    EXPECT_EQ(ReadWord(xlat_test::kStack - 8), 0x80000000u) << "dividend's sign word";
    EXPECT_EQ(ReadWord(xlat_test::kStack - 4), 0x80000000u) << "divisor's sign word";
    // The divisor went in as -7 and r5:r6 come back as 7, so a caller cannot count on its signed
    // divisor surviving the call.
    EXPECT_EQ((uint64_t{ctx.gpr[5]} << 32) | ctx.gpr[6], 7u);
    EXPECT_EQ(ctx.ctr, 0u);
    EXPECT_EQ(ctx.lr, Filled().lr) << "no routine of the family touches LR";
    for (uint32_t n = 11; n < 32; ++n) EXPECT_EQ(ctx.gpr[n], Filled().gpr[n]) << "r" << n;
  }
}

TEST_F(RuntimeLibraryTest, UnsignedDivisionLeavesTheDivisorAndStackAlone) {
  CpuContext ctx = Filled();
  Call64(func_800E5968, ctx, 1000, 3);
  EXPECT_EQ(ctx.gpr[5], 0u);
  EXPECT_EQ(ctx.gpr[6], 3u);
  EXPECT_EQ(ctx.gpr[1], xlat_test::kStack);
  // The signed routines store a back chain at this address; the unsigned one must leave it at 0
  // because it opens no frame.
  EXPECT_EQ(ReadWord(xlat_test::kStack - 16), 0u);
}

// ---- 64-bit shifts ----

struct Shift {
  uint64_t value;
  // Goes into r5 whole, without reduction, so counts of 64 and more reach the routine as given.
  uint32_t count;
  uint64_t expected;
};

uint64_t CallShift(Entry routine, CpuContext& ctx, uint64_t value, uint32_t count) {
  ctx.gpr[3] = static_cast<uint32_t>(value >> 32);
  ctx.gpr[4] = static_cast<uint32_t>(value);
  ctx.gpr[5] = count;
  routine(&ctx);
  return (uint64_t{ctx.gpr[3]} << 32) | ctx.gpr[4];
}

TEST_F(RuntimeLibraryTest, ShiftsAtAndBeyondSixtyFour) {
  constexpr uint64_t v = 0x8123456789ABCDEFull;
  constexpr uint64_t p = 0x0123456789ABCDEFull;
  // From 64 on the count acts modulo 64: 65 shifts by 1 and 96 by 32. These expectations are
  // written with the reduced count because a C++ shift of a 64-bit value by 64 or more is
  // undefined.
  const Shift left[] = {{v, 0, v}, {v, 1, v << 1}, {v, 31, v << 31}, {v, 32, v << 32}, {1, 63, kMin},
                        {v, 64, v}, {v, 65, v << 1}, {v, 96, v << 32}};
  const Shift rightU[] = {{v, 0, v}, {v, 4, v >> 4}, {v, 32, v >> 32}, {v, 63, 1}, {v, 64, v}, {v, 65, v >> 1}};
  // With v and a count of 64 the high word stays 0x81234567, and its sign fill of 0xFFFFFFFF is
  // merged over the low word 0x89ABCDEF, leaving all ones. p is positive, so its fill is 0 and it
  // comes back unchanged.
  const Shift rightS[] = {
      {v, 4, static_cast<uint64_t>(static_cast<int64_t>(v) >> 4)},
      {v, 32, 0xFFFFFFFF81234567ull},
      {v, 40, static_cast<uint64_t>(static_cast<int64_t>(v) >> 40)},
      {v, 63, ~0ull},
      {p, 63, 0},
      // From 64 on: the high word shifts by the count modulo 64, the low word
      // keeps its own bits and gets the sign fill.
      {p, 64, p},
      {v, 64, 0x81234567FFFFFFFFull},
  };
  for (const Shift& s : left) {
    CpuContext ctx = Filled();
    EXPECT_EQ(CallShift(func_800E5D7C, ctx, s.value, s.count), s.expected) << "__shl2i by " << s.count;
    // Both differences wrap as 32-bit values: a count of 64 leaves 0xFFFFFFE0 in r8 and 32 in r9.
    EXPECT_EQ(ctx.gpr[8], 32u - s.count);
    EXPECT_EQ(ctx.gpr[9], s.count - 32u);
    // CA is the carry of count + 0xFFFFFFE0, that is, of count - 32: 31 gives 0xFFFFFFFF without a
    // carry, 32 gives 0 with one.
    EXPECT_EQ((ctx.xer & Xlat::kXerCA) != 0, s.count >= 32) << s.count;
  }
  for (const Shift& s : rightU) {
    CpuContext ctx = Filled();
    EXPECT_EQ(CallShift(func_800E5DA0, ctx, s.value, s.count), s.expected) << "__shr2u by " << s.count;
    EXPECT_EQ((ctx.xer & Xlat::kXerCA) != 0, s.count >= 32) << s.count;
  }
  for (const Shift& s : rightS) {
    CpuContext ctx = Filled();
    EXPECT_EQ(CallShift(func_800E5DC4, ctx, s.value, s.count), s.expected) << "__shr2i by " << std::dec << s.count;
    const int32_t rest = static_cast<int32_t>(s.count) - 32;
    // CR0 reflects count - 32 as a signed number: 8 for less, 4 for greater, 2 for equal. The mask
    // drops the lowest bit, the summary overflow copy. A count of 4 gives 8, 32 gives 2 and 40
    // gives 4.
    EXPECT_EQ(Xlat::CrField(ctx.cr, 0) & 0xEu, rest < 0 ? 8u : rest > 0 ? 4u : 2u);
  }
  // __shr2i's CA is that of its last word shift: the high word's.
  CpuContext ctx = Filled();
  // An arithmetic right shift sets CA when the word is negative and a 1 bit is shifted out. Here
  // the high word loses four 1 bits; in the next call 0xFFFFFFF0 loses four 0 bits, so the CA left
  // in the shared context must be cleared.
  CallShift(func_800E5DC4, ctx, 0xFFFFFFFF00000000ull, 4);
  EXPECT_NE(ctx.xer & Xlat::kXerCA, 0u);
  CallShift(func_800E5DC4, ctx, 0xFFFFFFF000000000ull, 4);
  EXPECT_EQ(ctx.xer & Xlat::kXerCA, 0u);
}

// ---- Conversions ----

TEST_F(RuntimeLibraryTest, SignedToSingleRoundsTwice) {
  struct Case {
    int64_t value;
    float expected;
  };
  // Ties go to the even neighbour: 16777217 lies between 16777216 and 16777218 and goes down,
  // 16777219 lies between 16777218 and 16777220 and goes up.
  const Case cases[] = {
      {0, 0.0f},
      {16777217, 16777216.0f},
      {16777219, 16777220.0f},
      {-1, -1.0f},
      {std::numeric_limits<int64_t>::min(), -0x1p63f},
      {std::numeric_limits<int64_t>::max(), 0x1p63f},
      // Rounded to the double 2^62 + 2^38 first, which is halfway between two
      // singles, so the single is the even 2^62 although the integer lies closer to 2^62 + 2^39.
      {(int64_t{1} << 62) + (int64_t{1} << 38) + 1, 0x1p62f},
      {(int64_t{1} << 53) + 1, 0x1p53f},
  };
  for (const Case& c : cases) {
    CpuContext ctx = Filled();
    ctx.gpr[3] = static_cast<uint32_t>(static_cast<uint64_t>(c.value) >> 32);
    ctx.gpr[4] = static_cast<uint32_t>(c.value);
    func_800E5DEC(&ctx);
    // The register holds the single in double format, so the expected float is widened before its
    // bits are compared.
    EXPECT_EQ(ctx.fpr[1], Bits(static_cast<double>(c.expected))) << c.value;
    EXPECT_EQ(ctx.gpr[1], xlat_test::kStack);
    // r3:r4 keep the double's words, which went through the frame.
    const uint64_t passed = (uint64_t{ctx.gpr[3]} << 32) | ctx.gpr[4];
    EXPECT_EQ(ReadDoubleWord(xlat_test::kStack - 8), passed);
    EXPECT_EQ(passed, Bits(static_cast<double>(c.value))) << c.value;
  }
  EXPECT_EQ(Bits(std::bit_cast<double>(Filled().fpr[1])), Filled().fpr[1]);

  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // The shift spreads the magnitudes. Bit 63 survives only a shift of 0, so negative values turn
    // up in about one draw of 128.
    const auto value = static_cast<int64_t>(random() >> (random() % 64));
    CpuContext ctx = Filled();
    ctx.gpr[3] = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    ctx.gpr[4] = static_cast<uint32_t>(value);
    func_800E5DEC(&ctx);
    // The cast to double has to stay in the middle: a direct cast to float rounds once and differs
    // for values such as 2^62 + 2^38 + 1.
    ASSERT_EQ(ctx.fpr[1], Bits(static_cast<double>(static_cast<float>(static_cast<double>(value))))) << value;
  }
}

TEST_F(RuntimeLibraryTest, DoubleToSignedSixtyFourTruncatesAndSaturates) {
  struct Case {
    double value;
    uint64_t expected;
  };
  // Out-of-range values, infinities and NaNs go by the sign bit: set gives kMin, clear gives the
  // largest int64_t. That is why the NaN pattern 0xFFF8000000000000 yields kMin.
  const Case cases[] = {
      {-1.5, ~0ull},
      {1e30, 0x7FFFFFFFFFFFFFFFull},
      {-1e30, kMin},
      {0x1p64, 0x7FFFFFFFFFFFFFFFull},
      {0x1p63, 0x7FFFFFFFFFFFFFFFull},
      {-0x1p63, kMin},
      {std::bit_cast<double>(0xFFF8000000000000ull), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0x7FFFFFFFFFFFFFFFull},
      {std::numeric_limits<double>::infinity(), 0x7FFFFFFFFFFFFFFFull},
      {-std::numeric_limits<double>::infinity(), kMin},
      {0.999, 0},
      {-0.9, 0},
      {0.0, 0},
      {1.0, 1},
      {123456789.9, 123456789},
      {-4503599627370497.0, Neg(4503599627370497ull)},
      {0x1p62 + 0x1p20, (uint64_t{1} << 62) + (uint64_t{1} << 20)},
  };
  for (const Case& c : cases) {
    CpuContext ctx = Filled();
    ctx.fpr[1] = Bits(c.value);
    func_800E5EA0(&ctx);
    EXPECT_EQ((uint64_t{ctx.gpr[3]} << 32) | ctx.gpr[4], c.expected) << c.value;
    // Depends on the input's sign bit alone, so -0.9 leaves 0x80000000 here although its result is
    // 0.
    EXPECT_EQ(ctx.gpr[6], Bits(c.value) >> 63 != 0 ? 0x80000000u : 0u) << "the sign word";
    EXPECT_EQ(ctx.gpr[1], xlat_test::kStack);
    EXPECT_EQ(ReadWord(xlat_test::kStack - 16), xlat_test::kStack) << "back chain";
    EXPECT_EQ(ReadDoubleWord(xlat_test::kStack - 8), Bits(c.value)) << "f1 passed through the frame";
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; ++i) {
    // A 53-bit integer converts to double exactly, and scaling it down keeps the magnitude below
    // 2^53. The cast to int64_t below is therefore defined; scaling by 2^-53 or smaller gives
    // fractions that truncate to 0.
    const double value = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80)) *
                         ((random() & 1) != 0 ? -1.0 : 1.0);
    CpuContext ctx = Filled();
    ctx.fpr[1] = Bits(value);
    func_800E5EA0(&ctx);
    ASSERT_EQ((uint64_t{ctx.gpr[3]} << 32) | ctx.gpr[4], static_cast<uint64_t>(static_cast<int64_t>(value)))
        << value;
  }
}

TEST_F(RuntimeLibraryTest, DoubleToUnsignedWordUsesTheGuestConstants) {
  // The routine loads these three doubles from guest memory, so they must be in place before the
  // first call: zero, the upper limit 2^32, and 2^31.
  xlat_test::WriteDouble(0x801A4E38u, 0.0);
  xlat_test::WriteDouble(0x801A4E40u, 4294967296.0);
  xlat_test::WriteDouble(0x801A4E48u, 2147483648.0);
  struct Case {
    double value;
    uint32_t expected;
    // Tells whether the input gets as far as fctiwz, which is visible in f2; rejected inputs leave
    // f2 at its filler value.
    bool converted;
  };
  // Negative values give 0, while NaN and values from 2^32 up give all ones, without a conversion.
  // -0.0 is not less than 0 and so is converted. Inputs on both sides of 2^31 matter because
  // fctiwz is a signed conversion and cannot itself produce a value such as 3000000000.
  const Case cases[] = {
      {-1.0, 0, false},
      {-0.0, 0, true},
      {std::numeric_limits<double>::quiet_NaN(), 0xFFFFFFFFu, false},
      {4294967296.0, 0xFFFFFFFFu, false},
      {1e20, 0xFFFFFFFFu, false},
      {4294967295.9, 0xFFFFFFFFu, true},
      {3e9, 3000000000u, true},
      {2147483648.0, 0x80000000u, true},
      {2147483647.9, 0x7FFFFFFFu, true},
      {1.5, 1, true},
  };
  for (const Case& c : cases) {
    CpuContext ctx = Filled();
    ctx.fpr[1] = Bits(c.value);
    func_800E57DC(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.expected) << c.value;
    EXPECT_EQ(ctx.gpr[4], 0x801A4E38u);
    EXPECT_EQ(ctx.fpr[0], Bits(0.0));
    EXPECT_EQ(ctx.fpr[3], Bits(4294967296.0));
    EXPECT_EQ(ctx.fpr[4], Bits(2147483648.0));
    if (c.converted) {
      EXPECT_EQ(ctx.fpr[2] >> 32, 0u) << "fctiwz leaves the word in the low half";
    } else {
      EXPECT_EQ(ctx.fpr[2], Filled().fpr[2]) << c.value;
    }
  }
  // The constants are read on every call: the guest's data decides.
  xlat_test::WriteDouble(0x801A4E40u, 100.0);
  CpuContext ctx = Filled();
  ctx.fpr[1] = Bits(150.0);
  func_800E57DC(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFFu);
}

}  // namespace
