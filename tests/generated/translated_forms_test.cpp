// The inline forms translated code is written with: window loads and stores,
// tested stores, single-precision conversions, access-group resolution and
// the integer forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "generated/translated.h"
#include "tests/generated/translated_test_support.h"

namespace {

using xlat_test::Bits;

class TranslatedFormsTest : public xlat_test::TranslatedCodeTest {};

TEST_F(TranslatedFormsTest, LoadsExtendAsTheirInstructions) {
  xlat_test::WriteWord(0x80001000u, 0x8000F00Du);
  EXPECT_EQ(Xlat::Load16(0x80001000u), 0x00008000u) << "lhz";
  EXPECT_EQ(Xlat::Load16Signed(0x80001000u), 0xFFFF8000u) << "lha";
  EXPECT_EQ(Xlat::Load8(0x80001003u), 0x0Du) << "lbz";
  EXPECT_EQ(Xlat::Load32(0x80001000u), 0x8000F00Du) << "lwz";
  Xlat::Store64(0x80001008u, 0x0123456789ABCDEFull);
  EXPECT_EQ(xlat_test::ReadWord(0x80001008u), 0x01234567u) << "big-endian in memory";
  EXPECT_EQ(Bits(Xlat::LoadDouble(0x80001008u)), 0x0123456789ABCDEFull) << "lfd moves the bytes unchanged";
}

// A register-window address goes to the slow path; a later load of the same
// address reads the window page, not the register just written.
TEST_F(TranslatedFormsTest, TestedStoresRouteTheRegisterWindowToTheSlowPath) {
  Xlat::StoreTested32(0xCC006800u, 0x12345678u);
  EXPECT_EQ(Memory::Read32(0xCC006800u), 0x12345678u) << "the emulated register took the value";
  EXPECT_EQ(Xlat::Load32(0xCC006800u), 0u) << "the window page is untouched";

  Xlat::StoreTested32(0xCC008000u, 0xCAFEBABEu);  // the pipe, not known when translating
  Xlat::StoreTested16(0xCC008000u, 0xBEEFu);
  Xlat::StoreTested8(0xCC008000u, 0x1FFu);
  Xlat::StoreTestedFloat32(0xCC008000u, 1.0);
  const auto writes = pipe.Entries();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].value, 0xCAFEBABEu);
  EXPECT_EQ(writes[0].size, 4u);
  EXPECT_EQ(writes[1].value, 0xBEEFu);
  EXPECT_EQ(writes[1].size, 2u);
  EXPECT_EQ(writes[2].value, 0xFFu);
  EXPECT_EQ(writes[2].size, 1u);
  EXPECT_EQ(writes[3].value, 0x3F800000u);

  Xlat::StoreTested32(0x80002000u, 7);
  Xlat::StoreTestedDouble(0x80002008u, 2.0);
  Xlat::StoreTestedFloat32(0x80002010u, 0.5);
  EXPECT_EQ(xlat_test::ReadWord(0x80002000u), 7u);
  EXPECT_EQ(xlat_test::ReadDoubleWord(0x80002008u), Bits(2.0));
  EXPECT_EQ(xlat_test::ReadWord(0x80002010u), 0x3F000000u);
  // Only the mask-and-compare decides: 0xCDxxxxxx is in the window too.
  EXPECT_THROW(Xlat::StoreTestedDouble(0xCD000000u, 1.0), Memory::AccessViolation);
}

TEST_F(TranslatedFormsTest, SingleLoadsWidenExactlyWhateverTheFlushMode) {
  struct Case {
    uint32_t single;
    uint64_t expected;
  };
  const Case cases[] = {
      {0x00000001u, Bits(0x1p-149)},
      {0x80000001u, Bits(-0x1p-149)},
      {0x00400000u, Bits(0x1p-127)},
      {0x007FFFFFu, Bits(0x1.fffffcp-127)},
      {0x7F800001u, 0x7FF0000020000000ull},  // still signalling
      {0xFF800000u, Bits(-std::numeric_limits<double>::infinity())},
      {0x80000000u, Bits(-0.0)},
      {0x3F800000u, Bits(1.0)},
  };
  for (uint32_t fpscr : {0u, kFpscrNi}) {
    KvrzApplyHostNiMode(fpscr);
    for (const Case& c : cases) {
      xlat_test::WriteWord(0x80003000u, c.single);
      EXPECT_EQ(Bits(Xlat::LoadFloat32(0x80003000u)), c.expected) << std::hex << c.single << " ni " << fpscr;
    }
  }
  KvrzApplyHostNiMode(0);
}

TEST_F(TranslatedFormsTest, SingleStoresTruncate) {
  struct Case {
    uint64_t value;
    uint32_t expected;
  };
  const Case cases[] = {
      {Bits(0x1p-149), 0x00000001u},  {Bits(0x1p-127), 0x00400000u}, {Bits(1.0), 0x3F800000u},
      {0x47EC363CBF21F28Aull, 0x7F61B1E5u},  // 3.0e38, truncated where rounding gives ...E6
      {Bits(1e-50), 0x2C6F73D2u},            // exponent below 874: plain bit selection, not zero
  };
  for (const Case& c : cases) {
    Xlat::StoreFloat32(0x80004000u, std::bit_cast<double>(c.value));
    EXPECT_EQ(xlat_test::ReadWord(0x80004000u), c.expected) << std::hex << c.value;
    const Xlat::AccessGroup group = Xlat::AccessGroup::ForStores(0x80004000u, 8);
    group.StoreFloat32(4, std::bit_cast<double>(c.value));
    EXPECT_EQ(xlat_test::ReadWord(0x80004004u), c.expected);
  }
}

TEST_F(TranslatedFormsTest, AccessGroupResolution) {
  struct Case {
    uint32_t lowest;
    uint32_t span;
    bool stores;
    bool resolved;
  };
  const Case cases[] = {
      {0x80000FC0u, 0x48, true, true},    // a frame of 0x40 below 0x80001000
      {0xCDFFFFC4u, 0x48, true, false},   // the frame's base in the register window
      {0xCDFFFFC4u, 0x48, false, true},   // loads are not tested for the window
      {0xCBFFFFF0u, 0x20, true, false},   // its last byte in the register window
      {0xCBFFFFF0u, 0x10, true, true},    // ends just below it
      {0xFFFFFFFEu, 4, false, false},     // lwz at 0xFFFFFFFE
      {0xFFFFFFFCu, 4, true, true},       // ends exactly at 0xFFFFFFFF
      {0xFFFFFFFCu, 8, true, false},      // stmw r30 at 0xFFFFFFFC
      {0xFFFFFFF8u, 0x48, false, false},  // restore block below r11 = 0x40
  };
  for (const Case& c : cases) {
    const Xlat::AccessGroup group =
        c.stores ? Xlat::AccessGroup::ForStores(c.lowest, c.span) : Xlat::AccessGroup::ForLoads(c.lowest, c.span);
    EXPECT_EQ(group.Resolved(), c.resolved) << std::hex << c.lowest << " +" << c.span << (c.stores ? " stores" : "");
  }
  // An unresolved lwz at 0xFFFFFFFE takes the word fallback with that address.
  try {
    Xlat::AccessGroup::ForLoads(0xFFFFFFFEu, 4).Load32(0);
    FAIL() << "expected an access violation";
  } catch (const Memory::AccessViolation& violation) {
    EXPECT_EQ(violation.address, 0xFFFFFFFEu);
  }
  // stmw r30 through 0xFFFFFFFC: the second word wraps to 0x00000000.
  EXPECT_THROW(Xlat::AccessGroup::ForStores(0xFFFFFFFCu, 8).StoreWordPair(0, 1, 2), Memory::AccessViolation);
  const Xlat::AccessGroup wrapping = Xlat::AccessGroup::ForStores(0xFFFFFFFCu, 8);
  EXPECT_EQ(wrapping.Lowest() + 4u, 0u);
}

TEST_F(TranslatedFormsTest, ResolvedGroupsMoveNeighbouringWordsAsOnePair) {
  const Xlat::AccessGroup group = Xlat::AccessGroup::ForStores(0x80005000u, 16);
  group.StoreWordPair(0, 0x11111111u, 0x22222222u);
  group.Store16(8, 0x3333u);
  group.Store8(10, 0x44u);
  group.StoreDouble(8 + 0, std::bit_cast<double>(0x5555555566666666ull));
  EXPECT_EQ(xlat_test::ReadWord(0x80005000u), 0x11111111u);
  EXPECT_EQ(xlat_test::ReadWord(0x80005004u), 0x22222222u);
  EXPECT_EQ(xlat_test::ReadDoubleWord(0x80005008u), 0x5555555566666666ull);
  const Xlat::AccessGroup loads = Xlat::AccessGroup::ForLoads(0x80005000u, 16);
  EXPECT_EQ(loads.LoadWordPair(0), 0x1111111122222222ull);
  EXPECT_EQ(loads.Load16Signed(8), 0x00005555u);
  EXPECT_EQ(loads.Load8(15), 0x66u);
}

TEST_F(TranslatedFormsTest, IntegerForms) {
  // divw and divwu where the architecture leaves the result undefined.
  EXPECT_EQ(Xlat::Divw(7, 0), 0u);
  EXPECT_EQ(Xlat::Divw(static_cast<uint32_t>(-7), 0), 0xFFFFFFFFu);
  EXPECT_EQ(Xlat::Divw(0x80000000u, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(Xlat::Divw(static_cast<uint32_t>(-7), 2), static_cast<uint32_t>(-3));
  EXPECT_EQ(Xlat::Divwu(7, 0), 0u);
  // Shifts of 32..63 give 0 or the sign fill.
  EXPECT_EQ(Xlat::Slw(1, 32), 0u);
  EXPECT_EQ(Xlat::Srw(0x80000000u, 63), 0u);
  EXPECT_EQ(Xlat::Slw(1, 64), 1u);
  uint32_t xer = 0;
  EXPECT_EQ(Xlat::Sraw(0x80000000u, 40, xer), 0xFFFFFFFFu);
  EXPECT_EQ(xer, Xlat::kXerCA);
  EXPECT_EQ(Xlat::Srawi(0xFFFFFFF0u, 4, xer), 0xFFFFFFFFu);
  EXPECT_EQ(xer, 0u) << "only zeros shifted out";
  EXPECT_EQ(Xlat::Srawi(0xFFFFFFF1u, 4, xer), 0xFFFFFFFFu);
  EXPECT_EQ(xer, Xlat::kXerCA);
  // addic. r4,r4,-8 sets CA exactly when r4 was at least 8.
  xer = 0;
  Xlat::AddCarrying(8, static_cast<uint32_t>(-8), xer);
  EXPECT_EQ(xer, Xlat::kXerCA);
  Xlat::AddCarrying(7, static_cast<uint32_t>(-8), xer);
  EXPECT_EQ(xer, 0u);
  // subfc: CA when no borrow.
  EXPECT_EQ(Xlat::SubtractFromCarrying(3, 5, xer), 2u);
  EXPECT_EQ(xer, Xlat::kXerCA);
  EXPECT_EQ(Xlat::SubtractFromExtended(5, 3, xer), 0xFFFFFFFEu);  // ~5 + 3 + 1
  EXPECT_EQ(xer, 0u);
  // Compares and record forms carry SO from XER.
  EXPECT_EQ(Xlat::CompareSigned(0xFFFFFFFFu, 1, 0), 8u);
  EXPECT_EQ(Xlat::CompareUnsigned(0xFFFFFFFFu, 1, Xlat::kXerSO), 5u);
  EXPECT_EQ(Xlat::WithRecord(0x0FFFFFFFu, 0, Xlat::kXerSO), 0x3FFFFFFFu);
  // crclr 6 on 0x22000000.
  EXPECT_EQ(0x22000000u & ~PpcReg::CrBitMask(6), 0x20000000u);
  EXPECT_EQ(Xlat::RotateMask(0, 31), 0xFFFFFFFFu);
  EXPECT_EQ(Xlat::RotateMask(24, 31), 0xFFu);
  EXPECT_EQ(Xlat::RotateMask(30, 1), 0xC0000003u);
}

}  // namespace
