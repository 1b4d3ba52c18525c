// The texture-state replacements: what reaches the renderer (compared with
// the packets of the call they should make) and which words of the guest GX
// data block they update.
#include <functional>

#include "easel/gx/shadow.h"
#include "runtime/video/tex_coord_scale.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

// Runs the guest texture-state replacements against a GX data block laid out by hand in guest
// memory. Each packet check compares what a replacement sends with the renderer call it should
// make, and the block is then read back. The fixture points the guest's block pointer at this
// block and seeds it, so the tests depend on the seeds: two marked register tables, the flag at 1
// and the mask at 0x80.
constexpr uint32_t kBlock = 0x80002000;

class TexCoordScaleTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    Memory::Write32(kGxDataBlockPointerAddress, kBlock);
    Memory::Write16(kBlock + GxDataBlock::kNothingSent, 1);
    // The high halves are markers: a write that should touch only the low half turns 0xABCD0001
    // into 0xABCD003F, and a stray one shows at once.
    for (uint32_t c = 0; c < 8; ++c) {
      Memory::Write32(ScaleS(c), 0xABCD0000 | c);
      Memory::Write32(ScaleT(c), 0x12340000 | c);
    }
    // Bit 7 alone is set, so coordinate 7 starts out scaled manually while 1 and 2 do not.
    Memory::Write32(kBlock + GxDataBlock::kManualScaleMask, 0x80);
  }

  static uint32_t ScaleS(uint32_t c) { return kBlock + GxDataBlock::kScaleS + 4 * c; }
  static uint32_t ScaleT(uint32_t c) { return kBlock + GxDataBlock::kScaleT + 4 * c; }
  static uint32_t Flag() { return Memory::Read16(kBlock + GxDataBlock::kNothingSent); }
  static uint32_t Mask() { return Memory::Read32(kBlock + GxDataBlock::kManualScaleMask); }
};

TEST_F(TexCoordScaleTest, ManualScaleUpdatesTheBlock) {
  const auto got = PacketsOf([] { GX__SetTexCoordScaleManually(1, 1, 64, 32); });
  EXPECT_EQ(got, PacketsOf([] { GXSetTexCoordScaleManually(1, true, 64, 32); }));
  EXPECT_EQ(Mask(), 0x82u);
  EXPECT_EQ(Memory::Read32(ScaleS(1)), 0xABCD0000u | 63);
  EXPECT_EQ(Memory::Read32(ScaleT(1)), 0x12340000u | 31);
  EXPECT_EQ(Flag(), 0u);

  // The call above cleared the flag; it is set again so that the next call can be seen to leave
  // it.
  Memory::Write16(kBlock + GxDataBlock::kNothingSent, 1);
  GX__SetTexCoordScaleManually(1, 0, 64, 32);
  EXPECT_EQ(Mask(), 0x80u);
  EXPECT_EQ(Memory::Read32(ScaleS(1)), 0xABCD0000u | 63);
  EXPECT_EQ(Memory::Read32(ScaleT(1)), 0x12340000u | 31);
  EXPECT_EQ(Flag(), 1u);
}

TEST_F(TexCoordScaleTest, BiasSetsBitSixteenAndClearsTheFlagOnlyWhenScaledManually) {
  const auto got = PacketsOf([] { GX__SetTexCoordBias(2, 0, 1); });
  EXPECT_EQ(got, PacketsOf([] { GXSetTexCoordBias(2, false, true); }));
  // Bit 16 is set in the S seed and clear in the T seed, so 0xABCD to 0xABCC shows a clear and
  // 0x1234 to 0x1235 a set.
  EXPECT_EQ(Memory::Read32(ScaleS(2)), 0xABCC0002u);
  EXPECT_EQ(Memory::Read32(ScaleT(2)), 0x12350002u);
  EXPECT_EQ(Flag(), 1u);

  GX__SetTexCoordBias(7, 0, 3);  // coordinate 7 is scaled manually
  EXPECT_EQ(Memory::Read32(ScaleS(7)), 0xABCC0007u);
  // The 3 counts as one bit; writing both of its bits would give 0x1237.
  EXPECT_EQ(Memory::Read32(ScaleT(7)), 0x12350007u);
  EXPECT_EQ(Flag(), 0u);
}

TEST_F(TexCoordScaleTest, WithoutTheBlockOnlyTheRendererIsCalled) {
  // The helpers read at the fixed address, so the test still sees the block after the guest
  // pointer is zeroed.
  Memory::Write32(kGxDataBlockPointerAddress, 0);
  struct Case {
    const char* name;
    std::function<void()> replacement, renderer;
  };
  const Case cases[] = {
      {"manual scale", [] { GX__SetTexCoordScaleManually(1, 1, 64, 32); },
       [] { GXSetTexCoordScaleManually(1, true, 64, 32); }},
      {"bias", [] { GX__SetTexCoordBias(7, 1, 1); }, [] { GXSetTexCoordBias(7, true, true); }},
      {"setup-unit registers", [] { __GX__SetSUTexRegs(); }, [] { __GXSetSUTexRegs(); }},
      {"texture flush", [] { __GX__FlushTextureState(); }, [] {}},
      {"invalidate", [] { GX__InvalidateTexAll(); }, [] { GXInvalidateTexAll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PacketsOf(c.replacement), PacketsOf(c.renderer));
    EXPECT_EQ(Flag(), 1u);
    EXPECT_EQ(Mask(), 0x80u);
    EXPECT_EQ(Memory::Read32(ScaleS(1)), 0xABCD0001u);
    EXPECT_EQ(Memory::Read32(ScaleS(7)), 0xABCD0007u);
  }
}

TEST_F(TexCoordScaleTest, FlushTextureStateClearsTheFlagWithoutTheRenderer) {
  EXPECT_TRUE(PacketsOf([] { __GX__FlushTextureState(); }).empty());
  EXPECT_EQ(Flag(), 0u);
  Memory::Write16(kBlock + GxDataBlock::kNothingSent, 1);
  __GX__SetSUTexRegs();
  EXPECT_EQ(Flag(), 0u);
}

TEST_F(TexCoordScaleTest, AFaultInTheFlagUpdateIsSwallowed) {
  Memory::Write32(kGxDataBlockPointerAddress, 0x20000000);  // no guest memory there
  EXPECT_NO_THROW(__GX__FlushTextureState());
  EXPECT_NO_THROW(__GX__SetSUTexRegs());
}

// Coordinates above 7 have no registers in the block: 8 would land on the
// second register of coordinate 0 and 32 on an undefined shift.
TEST_F(TexCoordScaleTest, ACoordinateAboveSevenLeavesTheBlockAlone) {
  // Without a range check the S write for 8 would store 5 - 1 = 4 in ScaleT(0), giving 0x12340004.
  GX__SetTexCoordScaleManually(8, 1, 5, 5);
  GX__SetTexCoordBias(40, 1, 1);
  EXPECT_EQ(Memory::Read32(ScaleT(0)), 0x12340000u);
  EXPECT_EQ(Mask(), 0x80u);
  EXPECT_EQ(Flag(), 1u);
}

}  // namespace
}  // namespace bridge_test
