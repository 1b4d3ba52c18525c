// The bridge's vertex shadow as CP writes from the pipe program it: change
// marks, descriptor and attribute-table fields, array bases and strides, and
// the forwarding of every write to the renderer.
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

using HleGxStateTest = BridgeTest;

// Sends one register write through the pipe, so a case exercises the same route as guest stores
// instead of calling the decoder directly. The buffer is new on each call, so no bytes of an
// earlier write are sent again.
void StoreCp(uint8_t reg, uint32_t value) {
  PipeBytes p;
  p.cp(reg, value);
  StoreBytes(p.bytes);
}

TEST_F(HleGxStateTest, CpWritesUpdateTheShadow) {
  struct Case {
    const char* name;
    // Applied in order to one shadow, with the check run only after the last write, so a later
    // write can be seen to undo or repeat an earlier one.
    std::vector<std::pair<uint8_t, uint32_t>> writes;
    // A plain function pointer: the lambdas below must stay captureless and read everything from
    // s.
    void (*check)(const HleGxState& s);
  };
  const Case cases[] = {
      {"one VAT A value twice raises the generation once",
       {{0x70, 0x00E00009}, {0x70, 0x00E00009}},
       [](const HleGxState& s) {
         // The first write changes the shadow and raises the count from 0 to 1; the equal second
         // one must leave it there.
         EXPECT_EQ(s.vtxStateGeneration, 1u);
         EXPECT_EQ(s.vtxStateDirty, 1);
       }},
      {"CP 0x50 = 0x200 gives a direct position only",
       {{0x50, 0x1FF}, {0x50, 0x200}},
       [](const HleGxState& s) {
         // The first write sets bits 0 to 8, and the second must clear them all again. Position is
         // the two-bit field at bit 9, so 0x200 >> 9 = 1, direct.
         for (uint32_t a = 0; a < kHleAttrCount; ++a) {
           EXPECT_EQ(s.vtxDesc[a], a == kAttrPos ? kAttrDirect : kAttrNone) << a;
         }
       }},
      {"VAT A bit 31 set, bit 9 clear gives normal count 2",
       {{0x73, 0x80000000u | 1u << 10}},
       [](const HleGxState& s) { EXPECT_EQ(s.vtxAttr[3][kAttrNrm], (VtxAttrFmt{2, 1, 6})); }},
      {"S16 normals get frac 14 whatever bits 4-8 hold",
       {{0x71, 3u << 10 | 0x1Fu << 4 | 1u << 9}},
       [](const HleGxState& s) {
         // The format triple is count, type, frac. Bit 9 gives count 1 and bits 10-12 give type 3,
         // while the frac is fixed by the type.
         EXPECT_EQ(s.vtxAttr[1][kAttrNrm], (VtxAttrFmt{1, 3, 14}));
         // Bits 4-8 belong to the position, so the 0x1F lands here as frac 31.
         EXPECT_EQ(s.vtxAttr[1][kAttrPos], (VtxAttrFmt{0, 0, 31}));
       }},
      {"VAT A colours and texture coordinate 0",
       {{0x70, 1u << 13 | 5u << 14 | 0u << 17 | 3u << 18 | 1u << 21 | 3u << 22 | 7u << 25 | 1u << 30}},
       [](const HleGxState& s) {
         EXPECT_EQ(s.vtxAttr[0][kAttrClr0], (VtxAttrFmt{1, 5, 0}));
         EXPECT_EQ(s.vtxAttr[0][kAttrClr1], (VtxAttrFmt{0, 3, 0}));
         // The frac is the five bits from 25. Bit 30 is set as well and must stay out of it, or 7
         // would read as 39.
         EXPECT_EQ(s.vtxAttr[0][kAttrTex0], (VtxAttrFmt{1, 3, 7}));
       }},
      {"VAT B and C texture coordinates 1 to 7, coordinate 4 split across both",
       {{0x82, 1u | 3u << 1 | 5u << 4 | 0u << 9 | 2u << 10 | 6u << 13 | 1u << 18 | 4u << 19 | 8u << 22 | 1u << 27 |
                   1u << 28},
        {0x92, 9u | 1u << 5 | 2u << 6 | 10u << 9 | 0u << 14 | 3u << 15 | 11u << 18 | 1u << 23 | 4u << 24 | 12u << 27}},
       [](const HleGxState& s) {
         EXPECT_EQ(s.vtxAttr[2][kAttrTex0 + 1], (VtxAttrFmt{1, 3, 5}));
         EXPECT_EQ(s.vtxAttr[2][kAttrTex0 + 2], (VtxAttrFmt{0, 2, 6}));
         EXPECT_EQ(s.vtxAttr[2][kAttrTex0 + 3], (VtxAttrFmt{1, 4, 8}));
         // Count and type come from bits 27 and 28-30 of the first register, the frac from bits
         // 0-4 of the second, so neither write alone gives this triple.
         EXPECT_EQ(s.vtxAttr[2][kAttrTex0 + 4], (VtxAttrFmt{1, 1, 9}));
         EXPECT_EQ(s.vtxAttr[2][kAttrTex0 + 5], (VtxAttrFmt{1, 2, 10}));
         EXPECT_EQ(s.vtxAttr[2][kAttrTex0 + 6], (VtxAttrFmt{0, 3, 11}));
         EXPECT_EQ(s.vtxAttr[2][kAttrTex0 + 7], (VtxAttrFmt{1, 4, 12}));
         // One for each register, however many attributes it changes.
         EXPECT_EQ(s.vtxStateGeneration, 2u);
       }},
      {"VCD high: texture coordinates two bits each",
       {{0x60, 0x2u | 0x3u << 14}},
       [](const HleGxState& s) {
         EXPECT_EQ(s.vtxDesc[kAttrTex0], kAttrIndex8);
         // Coordinate n sits at bit 2n, so the 3 at bit 14 is coordinate 7.
         EXPECT_EQ(s.vtxDesc[kAttrTex7], kAttrIndex16);
       }},
      {"CP 0xB3 = 0x10 sets stride 16, dirty flag unchanged",
       {{0xB3, 0x10}},
       [](const HleGxState& s) {
         EXPECT_EQ(s.arrays[kAttrClr1].stride, 16u);
         EXPECT_EQ(s.vtxStateDirty, 0);
         EXPECT_EQ(s.vtxStateGeneration, 0u);
       }},
      {"a physical MEM1 base stays physical: that alias is mapped",
       {{0xA0, 0x00123400}, {0xA1, 0x80123400}, {0xA2, 0xC0123400}},
       [](const HleGxState& s) {
         EXPECT_EQ(s.arrays[kAttrPos].base, 0x00123400u);
         EXPECT_EQ(s.arrays[kAttrNrm].base, 0x00123400u);
         EXPECT_EQ(s.arrays[kAttrClr0].base, 0x00123400u);
       }},
      {"no physical alias: the first mapped mirror, else the cached one; 0 stays 0",
       {{0xA0, 0x01900000}, {0xA1, 0x0A000000}, {0xA2, 0x80000000}, {0xAC, 0x90000040}},
       [](const HleGxState& s) {
         EXPECT_EQ(s.arrays[kAttrPos].base, 0x81900000u);
         EXPECT_EQ(s.arrays[kAttrNrm].base, 0x8A000000u);
         // Stripping the top bits of 0x80000000 leaves 0, which must not be turned back into a
         // mirror address as the two bases above are.
         EXPECT_EQ(s.arrays[kAttrClr0].base, 0u);
         EXPECT_EQ(s.arrays[kAttrPosMtxArray].base, 0x10000040u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_hleGxState = HleGxState();
    // Cleared by hand so that a 1 seen by a check can only come from the case's own writes.
    g_hleGxState.vtxStateDirty = 0;
    for (const auto& [reg, value] : c.writes) StoreCp(reg, value);
    c.check(g_hleGxState);
  }
}

// An array stride is an 8-bit field: the shadow keeps what the renderer's
// decoder keeps, for every array register and values with bits above 7.
TEST_F(HleGxStateTest, AStrideWriteKeepsBitsZeroToSevenAsTheRendererDoes) {
  // The values straddle the field's edge: 0xFF is kept whole, 0x100 becomes 0 and 0x1234 becomes
  // 0x34.
  for (const uint32_t value : {0x10u, 0xFFu, 0x100u, 0x1234u, 0xFFFFFFFFu}) {
    for (uint8_t reg = 0xB0; reg <= 0xBF; ++reg) {
      SCOPED_TRACE(testing::Message() << "CP 0x" << std::hex << uint32_t{reg} << " = 0x" << value);
      StoreCp(reg, value);
      // Array registers follow attribute order from the position, so 0xB3 is the third after it,
      // colour 1.
      const uint32_t attr = kAttrPos + (reg - 0xB0u);
      EXPECT_EQ(g_hleGxState.arrays[attr].stride, value & 0xFFu);
      EXPECT_EQ(g_hleGxState.arrays[attr].stride, uint32_t{g_gxState.arrays[attr].stride});
    }
  }
}

// Clearing a set NBT descriptor is a change too.
TEST_F(HleGxStateTest, VcdLowClearsTheNbtDescriptor) {
  g_hleGxState.vtxDesc[kAttrNbt] = kAttrDirect;
  g_hleGxState.vtxStateDirty = 0;
  // Called directly, past the pipe, so only the decoder's own comparison of old and new
  // descriptors is tested.
  GxCpDecode::VcdLo(0);
  EXPECT_EQ(g_hleGxState.vtxDesc[kAttrNbt], kAttrNone);
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, 1u);
  // The descriptor is already clear, so the same value again is no change and the count stays at
  // 1.
  GxCpDecode::VcdLo(0);
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, 1u);
}

// Every CP write reaches the renderer's own command processor as it is.
TEST_F(HleGxStateTest, WritesAreForwardedToTheRenderer) {
  StoreCp(0x50, 0x200 | 1u << 13);
  StoreCp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  StoreCp(0xB3, 0x10);
  // These read the renderer's state, not the shadow, so they fail if a write is decoded here but
  // not passed on.
  EXPECT_EQ(g_gxState.vtxDesc[GX_VA_POS], GX_DIRECT);
  EXPECT_EQ(g_gxState.vtxDesc[GX_VA_CLR0], GX_DIRECT);
  EXPECT_EQ(g_gxState.vtxFmts[0][GX_VA_POS].compCount, GX_POS_XYZ);
  EXPECT_EQ(g_gxState.vtxFmts[0][GX_VA_CLR0].compType, GX_RGBA8);
}

}  // namespace
}  // namespace bridge_test
