// The vertex descriptor, format and array replacements: where they leave the
// bridge's vertex shadow, what they forward to the renderer (compared with
// the packets of the renderer call they should make), and the guest lists
// they read and write.
#include <functional>

#include "runtime/video/vertex_state_replacements.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

// Guest memory for the lists and single outputs that the replacements read and write.
constexpr uint32_t kList = 0x80300000;

using VertexStateReplacementsTest = BridgeTest;

TEST_F(VertexStateReplacementsTest, DescriptorStoresAndForwarding) {
  struct Case {
    const char* name;
    uint32_t attr, type;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // {index, value} after the call
    std::function<void()> forwarded;                     // null: nothing reaches the renderer
  };
  // Attribute 25 is stored in entry 10, and entry 25 is left at 0. Types are cut to their field's
  // width: 5 & 3 = 1 and 7 & 3 = 3 for two bits, 3 & 1 = 1 for a matrix index. Whatever type is
  // kept, the renderer is told direct.
  const Case cases[] = {
      {"NBT with an 8-bit index lands in the normal's entry and goes out as direct NBT",
       25, 2, {{10, 2}, {25, 0}}, [] { GXSetVtxDesc(GX_VA_NBT, GX_DIRECT); }},
      {"a matrix index is kept and forwarded, for a list's set-up to rely on", 0, 1, {{0, 1}},
       [] { GXSetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT); }},
      {"a 16-bit indexed coordinate goes out as direct", 13, 3, {{13, 3}}, [] { GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT); }},
      {"a direct colour goes out unchanged", 11, 1, {{11, 1}}, [] { GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT); }},
      {"an attribute past the table changes nothing", 26, 1, {}, nullptr},
      {"a type the GX has not keeps its field's two bits", 11, 5, {{11, 1}},
       [] { GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT); }},
      {"a matrix index keeps its field's one bit", 3, 3, {{3, 1}}, [] { GXSetVtxDesc(GX_VA_TEX2MTXIDX, GX_DIRECT); }},
      {"an NBT normal of a type the GX has not too", 25, 7, {{10, 3}, {25, 0}}, [] { GXSetVtxDesc(GX_VA_NBT, GX_DIRECT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh shadow, so the generation begins at 0 and stores from the
    // previous case cannot satisfy this one.
    g_hleGxState = HleGxState();
    // A nonzero marker, so that the NBT cases' expected 0 in entry 25 has to be written by the
    // call.
    g_hleGxState.vtxDesc[25] = 1;
    const auto got = PacketsOf([&] { GX__SetVtxDesc(c.attr, c.type); });
    for (const auto& [index, value] : c.entries) EXPECT_EQ(g_hleGxState.vtxDesc[index], value) << index;
    if (c.entries.empty()) {
      // With no entry to look at, an unmoved generation stands for a shadow that did not change.
      EXPECT_EQ(g_hleGxState.vtxStateGeneration, 0u);
    }
    if (c.forwarded) {
      // Checked first, because two empty packet lists would also compare equal.
      EXPECT_FALSE(got.empty());
      EXPECT_EQ(got, PacketsOf(c.forwarded));
    } else {
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(got.empty()) << got.front();
    }
  }
}

TEST_F(VertexStateReplacementsTest, OnlyAChangeRaisesTheGeneration) {
  g_hleGxState.vtxStateDirty = 0;
  // The first call changes entry 9 and counts; the repeat stores the same value and does not.
  GX__SetVtxDesc(9, 1);
  GX__SetVtxDesc(9, 1);
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, 1u);
  EXPECT_EQ(g_hleGxState.vtxStateDirty, 1);
  GX__SetVtxAttrFmt(2, 9, 1, 4, 0);  // already the default
  GX__SetArray(9, 0x80400000, 12);   // arrays take no part
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, 1u);
  // Type and fraction both change in one call, yet the generation rises by one, from 1 to 2; the
  // repeat adds nothing.
  GX__SetVtxAttrFmt(2, 9, 1, 3, 5);
  GX__SetVtxAttrFmt(2, 9, 1, 3, 5);
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, 2u);
  // The first clear removes the descriptor set above and counts as a change; the second finds
  // nothing left to clear.
  GX__ClearVtxDesc();
  GX__ClearVtxDesc();
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, 3u);
}

TEST_F(VertexStateReplacementsTest, FormatStoresAndForwarding) {
  const auto got = PacketsOf([] { GX__SetVtxAttrFmt(0, 25, 2, 3, 14); });
  // Attribute 25 is redirected to entry 10 here as well, and entry 25 keeps the default of count
  // 1, type 4, fraction 0.
  EXPECT_EQ(g_hleGxState.vtxAttr[0][10], (VtxAttrFmt{2, 3, 14}));
  EXPECT_EQ(g_hleGxState.vtxAttr[0][25], (VtxAttrFmt{1, 4, 0}));
  EXPECT_FALSE(got.empty());
  // The whole format goes: the NBT normal in the normal's place, the other
  // attributes as the shadow has them (count 1, F32).
  EXPECT_EQ(got, PacketsOf([] {
              for (uint32_t a = GX_VA_POS; a <= GX_VA_TEX7; ++a) {
                GXSetVtxAttrFmt(GX_VTXFMT0, static_cast<GXAttr>(a), static_cast<GXCompCnt>(1), GX_F32, 0);
              }
              // This has to follow the loop, which has already given the normal its default
              // format.
              GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_NBT, GX_NRM_NBT3, GX_S16, 14);
            }));

  const HleGxState before = g_hleGxState;
  // Formats run from 0 to 7, so 8 is dropped whole: nothing is sent and the generation stands
  // still.
  EXPECT_TRUE(PacketsOf([] { GX__SetVtxAttrFmt(8, 9, 0, 0, 0); }).empty());
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, before.vtxStateGeneration);
  // A matrix index is kept, not forwarded.
  EXPECT_TRUE(PacketsOf([] { GX__SetVtxAttrFmt(1, 3, 0, 1, 2); }).empty());
  EXPECT_EQ(g_hleGxState.vtxAttr[1][3], (VtxAttrFmt{0, 1, 2}));
}

TEST_F(VertexStateReplacementsTest, GettersAnswerFromTheShadow) {
  g_hleGxState.vtxDesc[10] = 3;
  // A nonzero marker makes sure that the 0 read back was written by the getter and was not there
  // before.
  Memory::Write32(kList, 0xAAAAAAAA);
  // An attribute past the table reads as 0, while 25 below answers with the normal's entry, 10.
  GX__GetVtxDesc(30, kList);
  EXPECT_EQ(Memory::Read32(kList), 0u);
  GX__GetVtxDesc(25, kList);
  EXPECT_EQ(Memory::Read32(kList), 3u);

  Memory::Write32(kList, 0xAAAAAAAA);
  Memory::Write32(kList + 4, 0xAAAAAAAA);
  Memory::Write8(kList + 8, 0xAA);
  // Format 8 does not exist, so the getter writes the default format, 1, 4 and 0, over the
  // markers; it does not leave the outputs alone.
  GX__GetVtxAttrFmt(8, 9, kList, kList + 4, kList + 8);
  EXPECT_EQ(Memory::Read32(kList), 1u);
  EXPECT_EQ(Memory::Read32(kList + 4), 4u);
  EXPECT_EQ(Memory::Read8(kList + 8), 0u);
  GX__GetVtxAttrFmt(0, 9, 0, 0, 0);  // null outputs are skipped
}

TEST_F(VertexStateReplacementsTest, GetVtxDescvWritesTwentyTwoPairsAndTheTerminator) {
  // Gives neighbouring entries different values, so a shifted index shows. Entry 25 gets 25 % 4 =
  // 1, which tells it apart from the 2 in entry 10 that the list's NBT pair must report.
  for (uint32_t a = 0; a < kHleAttrCount; ++a) g_hleGxState.vtxDesc[a] = a % 4;
  g_hleGxState.vtxDesc[10] = 2;
  // Marks the word right after the terminator, which the getter must not touch.
  Memory::Write32(kList + 180, 0x12345678);
  GX__GetVtxDescv(kList);
  for (uint32_t a = 0; a <= 20; ++a) {
    EXPECT_EQ(Memory::Read32(kList + 8 * a), a);
    EXPECT_EQ(Memory::Read32(kList + 8 * a + 4), a == 10 ? 2u : a % 4) << a;
  }
  // Attributes 0 to 20 fill 21 pairs of 8 bytes, so the NBT pair begins at 168 and the terminator
  // at 176. The terminator is a single word with no type after it.
  EXPECT_EQ(Memory::Read32(kList + 168), 25u);
  EXPECT_EQ(Memory::Read32(kList + 172), 2u);
  EXPECT_EQ(Memory::Read32(kList + 176), 255u);
  EXPECT_EQ(Memory::Read32(kList + 180), 0x12345678u);
}

TEST_F(VertexStateReplacementsTest, GetVtxAttrFmtvWritesAttributesNineToTwenty) {
  g_hleGxState.vtxAttr[3][13] = VtxAttrFmt{0, 2, 9};
  // The four marker bytes also reach byte 16, the start of the second entry, which the getter
  // overwrites with that entry's attribute.
  Memory::Write32(kList + 13, 0xEEEEEEEE);  // bytes 13-15 of the first entry are not written
  GX__GetVtxAttrFmtv(3, kList);
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t at = kList + 16 * i;
    // One attribute differs from the default, so the test also catches a list read from the wrong
    // format or shifted by an entry.
    const VtxAttrFmt want = i + 9 == 13 ? VtxAttrFmt{0, 2, 9} : VtxAttrFmt{};
    EXPECT_EQ(Memory::Read32(at), 9 + i);
    EXPECT_EQ(Memory::Read32(at + 4), want.count);
    EXPECT_EQ(Memory::Read32(at + 8), want.type);
    EXPECT_EQ(Memory::Read8(at + 12), want.frac);
  }
  EXPECT_EQ(Memory::Read8(kList + 13), 0xEE);
  // Twelve entries of 16 bytes end at 192, where the terminator stands.
  EXPECT_EQ(Memory::Read32(kList + 192), 255u);
}

TEST_F(VertexStateReplacementsTest, ListSettersWalkToTheTerminator) {
  // Pairs of attribute and type. Attribute 40 is past the table and must be skipped without ending
  // the walk, so that 13 after it is still stored.
  const uint32_t desc[] = {9, 1, 25, 3, 40, 1, 13, 2, 255, 0};
  for (uint32_t i = 0; i < std::size(desc); ++i) Memory::Write32(kList + 4 * i, desc[i]);
  // If the walk ran on, this word would be taken as attribute 11; the check that entry 11 is still
  // 0 would notice.
  Memory::Write32(kList + 4 * std::size(desc), 11);  // past the terminator: never read
  const auto got = PacketsOf([] { GX__SetVtxDescv(kList); });
  EXPECT_EQ(g_hleGxState.vtxDesc[9], 1u);
  EXPECT_EQ(g_hleGxState.vtxDesc[10], 3u);
  EXPECT_EQ(g_hleGxState.vtxDesc[13], 2u);
  EXPECT_EQ(g_hleGxState.vtxDesc[11], 0u);
  // One descriptor call per valid pair, in list order, and none for attribute 40.
  EXPECT_EQ(got, PacketsOf([] {
              GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
              GXSetVtxDesc(GX_VA_NBT, GX_DIRECT);
              GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
            }));

  const uint32_t fmt = kList + 0x100;
  const uint32_t entries[][4] = {{9, 1, 3, 7}, {25, 1, 1, 6}, {255, 0, 0, 0}};
  for (uint32_t i = 0; i < 3; ++i) {
    // An entry is 16 bytes: three words for attribute, count and type, then the fraction as a
    // single byte at offset 12.
    for (uint32_t w = 0; w < 3; ++w) Memory::Write32(fmt + 16 * i + 4 * w, entries[i][w]);
    Memory::Write8(fmt + 16 * i + 12, static_cast<uint8_t>(entries[i][3]));
    Memory::Write8(fmt + 16 * i + 13, 0xFF);  // the three bytes after frac are not read
  }
  GX__SetVtxAttrFmtv(5, fmt);
  EXPECT_EQ(g_hleGxState.vtxAttr[5][9], (VtxAttrFmt{1, 3, 7}));
  EXPECT_EQ(g_hleGxState.vtxAttr[5][10], (VtxAttrFmt{1, 1, 6}));
  // A null list is ignored by both setters, without a fault.
  GX__SetVtxDescv(0);
  GX__SetVtxAttrFmtv(5, 0);

  // A list without its terminator ends in the accessors' fault.
  const uint32_t lastWords = 0x817FFFF8;
  Memory::Write32(lastWords, 9);
  Memory::Write32(lastWords + 4, 1);
  EXPECT_THROW(GX__SetVtxDescv(lastWords), Memory::AccessViolation);
}

TEST_F(VertexStateReplacementsTest, SetArrayChangesOnlyTheShadowArrays) {
  const HleGxState before = g_hleGxState;
  const auto got = PacketsOf([] { GX__SetArray(9, 0x80400000, 12); });
  // Arrays live in the shadow alone: the call sends the renderer nothing and leaves the generation
  // as it was.
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(g_hleGxState.arrays[9].base, 0x80400000u);
  EXPECT_EQ(g_hleGxState.arrays[9].stride, 12u);
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, before.vtxStateGeneration);
  // The NBT array also goes to entry 10, and the stride 0x10009 shows that the value is kept in
  // full, not cut to 8 or 16 bits.
  GX__SetArray(25, 0x80500000, 0x10009);
  EXPECT_EQ(g_hleGxState.arrays[10].base, 0x80500000u);
  EXPECT_EQ(g_hleGxState.arrays[10].stride, 0x10009u);
  GX__SetArray(26, 1, 1);  // past the table: ignored
}

TEST_F(VertexStateReplacementsTest, TexGenAndPrimitiveSettersForward) {
  struct Case {
    const char* name;
    std::function<void()> replacement, renderer;
  };
  // Guest flags arrive as integers and any nonzero value counts as true, so 7 and 5 must give the
  // same packets as a plain true.
  const Case cases[] = {
      {"tex gen count", [] { GX__SetNumTexGens(3); }, [] { GXSetNumTexGens(3); }},
      {"tex coord gen with normalize as a bool", [] { GX__SetTexCoordGen2(1, 0, 4, 30, 7, 125); },
       [] { GXSetTexCoordGen2(1, 0, 4, 30, true, 125); }},
      {"tex offsets", [] { GX__EnableTexOffsets(2, 5, 0); }, [] { GXEnableTexOffsets(2, true, false); }},
      {"line width", [] { GX__SetLineWidth(12, 2); }, [] { GXSetLineWidth(12, 2); }},
      {"point size", [] { GX__SetPointSize(9, 1); }, [] { GXSetPointSize(9, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = PacketsOf(c.replacement);
    // Guards the comparison below, which two calls that send nothing would pass.
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got, PacketsOf(c.renderer));
  }
}

TEST_F(VertexStateReplacementsTest, AnInvalidTexGenSourceIsReportedAndStillForwarded) {
  testing::internal::CaptureStderr();
  // Source 21 only triggers the report. The arguments are then forwarded unchanged, so the packets
  // must equal those of the same direct call.
  const auto got = PacketsOf([] { GX__SetTexCoordGen2(0, 1, 21, 33, 0, 64); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gx] GXSetTexCoordGen2 invalid src=21 dst=0 type=1 mtx=33 norm=0 post=64 PC=0x00000000 LR=0x00000000\n");
  EXPECT_EQ(got, PacketsOf([] { GXSetTexCoordGen2(0, 1, 21, 33, false, 64); }));
}

}  // namespace
}  // namespace bridge_test
