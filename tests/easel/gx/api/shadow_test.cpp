// The GX API's shadow record: its reset, and the dirty flush with its fixed
// order and the setup-unit, BP-mask, generation-mode, descriptor, format and
// matrix-index steps.
#include "tests/easel/gx/api/api_test_support.h"

namespace api_test {
namespace {

// After the reset a BP word holds its register number in the top byte and empty fields below, so a
// setter can merge its fields in and send the word as it stands. Colour and alpha stage words
// alternate: stage 15 has colour word 0xC0 + 2 * 15 = 0xDE and alpha word 0xDF. The BP mask
// differs, as it starts with all eight map bits set.
TEST_F(ApiTest, TheResetWritesEveryBpRegisterNumberAndNothingElse) {
  // Non-zero values go in first, so the zeros expected below must come from the reset and not from
  // the fixture.
  sGXData.cpDescLo = 0x1234;
  sGXData.dirtyState = 0x1F;
  sGXData.inDispList = 1;
  easel::gx::reset_shadow();
  const GXShadowData& gx = *__gx;
  EXPECT_EQ(__gx, &sGXData);
  struct Field {
    const char* name;
    uint32_t actual;
    uint32_t expected;
  };
  const Field fields[] = {
      {"save-context flag", gx.dlSaveContext, 1},
      {"pending-flush word", pending_flush_word(gx), 0},
      {"generation mode", gx.genMode, 0x00000000},
      {"BP mask", gx.bpMask, 0x0F0000FF},
      {"line and point size", gx.lpSize, 0x22000000},
      {"TEV colour stage 0", gx.tevc[0], 0xC0000000},
      {"TEV colour stage 15", gx.tevc[15], 0xDE000000},
      {"TEV alpha stage 0", gx.teva[0], 0xC1000000},
      {"TEV alpha stage 15", gx.teva[15], 0xDF000000},
      {"texture map of stage 9", gx.texmapId[9], 0xFF},
      {"TEV constant selection 0", gx.tevKsel[0], 0xF6000000},
      {"TEV constant selection 7", gx.tevKsel[7], 0xFD000000},
      {"TEV order 0", gx.tref[0], 0x28000000},
      {"TEV order 7", gx.tref[7], 0x2F000000},
      {"indirect order", gx.iref, 0x27000000},
      {"S scale 0", gx.suTs0[0], 0x30000000},
      {"T scale 7", gx.suTs1[7], 0x3F000000},
      {"scissor top-left", gx.suScis0, 0x20000000},
      {"scissor bottom-right", gx.suScis1, 0x21000000},
      {"blend mode", gx.cmode0, 0x41000000},
      {"destination alpha", gx.cmode1, 0x42000000},
      {"depth mode", gx.zmode, 0x40000000},
      {"pixel-engine control", gx.peCtrl, 0x43000000},
      {"indirect scale 0", gx.indTexScale[0], 0x25000000},
      {"indirect scale 1", gx.indTexScale[1], 0x26000000},
      {"dirty state", gx.dirtyState, 0},
      {"dirty formats", gx.dirtyVAT, 0},
      {"vertex descriptor low", gx.cpDescLo, 0},
      {"in-display-list flag", gx.inDispList, 0},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(f.actual, f.expected) << f.name;
  }
  EXPECT_EQ(get_buffer_size(), 0u) << "the reset sends nothing";
}

// A shadow with work for every flush step: a 64x32 repeat texture in map 0
// read by TEV stage 0 through coordinate 0, an indirect stage reading map 2
// through coordinate 1, a descriptor of position and colour 0, format 3.
void prepare_every_step(GXShadowData& gx) {
  // Width and height are held less one, ten bits apart, the form in which the flush passes them on
  // to the S and T scale registers.
  gx.tImage0[0] = 63 | 31u << 10;
  gx.tMode0[0] = 1;  // wrap S repeat, wrap T clamp
  gx.texmapId[0] = 0;
  // Bit 0 stands for TEV stage 0. Without it the flush skips that stage's scale words.
  gx.tcsManEnab = 1;
  // A stage takes six bits of this word: the map in the low three, the coordinate in the next
  // three. Map 2 later gives the BP mask 1 << 2 = 0x04.
  gx.iref = 0x27000000 | 2 | 1u << 3;
  gx.genMode = 1u << 16;  // one indirect stage, one TEV stage
  gx.cpDescLo = 1u << 9 | 1u << 13;
  gx.vatA[3] = 0x11;
  gx.vatB[3] = 0x22;
  gx.vatC[3] = 0x33;
  // Bit 3 selects format 3, whose three words go to CP registers 0x70, 0x80 and 0x90, each plus 3.
  gx.dirtyVAT = 1u << 3;
  gx.dirtyState = 0x1F;
}

TEST_F(ApiTest, AFlushRunsItsStepsInTheFixedOrderAndClearsTheDirtyState) {
  prepare_every_step(sGXData);
  __GXSetDirtyState();
  // The comparison covers order as well as content. The indirect stage's scales come before the
  // TEV stage's, and coordinate n uses registers 0x30 + 2n and 0x31 + 2n.
  const std::vector<std::string> expected = {
      "BP 32000000", "BP 33000000",  // indirect stage: coordinate 1 from map 2 (no texture)
      "BP 3001003F", "BP 3100001F",  // TEV stage 0: 64x32, range bias from repeat in S only
      "BP 0F000004",                 // maps of the indirect stages
      "BP 00010000",                 // generation mode
      "CP 50 00002200", "CP 60 00000000", "XF 1008 00000001",
      "CP 73 00000011", "CP 83 00000022", "CP 93 00000033",
  };
  EXPECT_EQ(take_packets(), expected);
  EXPECT_EQ(sGXData.dirtyState, 0u);
  EXPECT_EQ(sGXData.dirtyVAT, 0u);
  EXPECT_EQ(sGXData.bpSent, 0u) << "the descriptor step clears the BP-sent flag";

  // The packets were taken above, so any byte found here could only come from this call.
  GXFlush();
  EXPECT_EQ(get_buffer_size(), 0u) << "nothing pending: GXFlush sends nothing";
}

// A set bit n in the manual mask keeps the flush away from coordinate n. The TEV stage reads
// coordinate 0 and the indirect stage coordinate 1, so mask 0x01 silences the first and 0x02 the
// second. The last two cases keep 0x02, so their empty lists speak for the TEV stage alone.
TEST_F(ApiTest, SetupUnitScalesSkipManualCoordinatesUnusedStagesAndStagesWithoutAMap) {
  struct Case {
    const char* name;
    uint8_t manual;
    uint32_t stageMask;
    uint32_t stageMap;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"all eight manual: no scale registers", 0xFF, 1, 0, {}},
      {"coordinate 0 manual: only the indirect stage's", 0x01, 1, 0, {"BP 32000000", "BP 33000000"}},
      {"coordinate 1 manual: only the TEV stage's", 0x02, 1, 0, {"BP 3001003F", "BP 3100001F"}},
      {"stage not in the coordinate mask", 0x02, 0, 0, {}},
      {"stage without a map (bit 8 is ignored)", 0x02, 1, 0x1FF, {}},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    prepare_every_step(sGXData);
    sGXData.suScaleManual = c.manual;
    sGXData.tcsManEnab = c.stageMask;
    sGXData.texmapId[0] = c.stageMap;
    // The prepared 0x1F would run the other steps too. With 0x01 only the scales can be sent, and
    // the bit must clear even when no register is written.
    sGXData.dirtyState = 0x01;
    __GXSetDirtyState();
    EXPECT_EQ(take_packets(), c.expected) << c.name;
    EXPECT_EQ(sGXData.dirtyState, 0u) << c.name;
  }
}

// The mask has one bit for each map read by a counted indirect stage: maps 5 and 1 give 0x20 |
// 0x02 = 0x22. The new word is compared with the one in the shadow, and the BP-sent flag rises
// only when they differ and the word goes out.
TEST_F(ApiTest, TheBpMaskIsSentOnlyWhenItsMapsChange) {
  struct Case {
    const char* name;
    uint32_t genMode;
    uint32_t iref;
    uint32_t bpMask;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no indirect stage: mask 0", 0, 0x27000000 | 5, 0x0F0000FF, {"BP 0F000000"}},
      {"no indirect stage, already 0", 0, 0x27000000 | 5, 0x0F000000, {}},
      {"two stages on maps 5 and 1", 2u << 16, 0x27000000 | 5 | 1u << 6, 0x0F0000FF, {"BP 0F000022"}},
      {"four stages on maps 0, 1, 2, 3", 4u << 16, 0x27000000 | 0 | 1u << 6 | 2u << 12 | 3u << 18, 0x0F000000,
       {"BP 0F00000F"}},
      // The field holds up to 7, the GX has four stages.
      {"a count above four reads four stages", 7u << 16, 0x27000000 | 0 | 1u << 6 | 2u << 12 | 3u << 18, 0x0F000000,
       {"BP 0F00000F"}},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    sGXData.genMode = c.genMode;
    sGXData.iref = c.iref;
    // Seeded after the reset, which would otherwise leave 0x0F0000FF in every case and never reach
    // the unchanged path.
    sGXData.bpMask = c.bpMask;
    sGXData.dirtyState = 0x02;
    __GXSetDirtyState();
    EXPECT_EQ(take_packets(), c.expected) << c.name;
    EXPECT_EQ(sGXData.bpSent, c.expected.empty() ? 0u : 1u) << c.name;
  }
}

// The cases sit on both sides of the split between the two index words. The chosen word goes to a
// CP register and an XF register with the same value, so the two units agree.
TEST_F(ApiTest, MatrixIndexBServesTheTextureMatricesFromFourOn) {
  struct Case {
    GXAttr attr;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {GX_VA_PNMTXIDX, {"CP 30 0000AAAA", "XF 1018 0000AAAA"}},
      {GX_VA_TEX3MTXIDX, {"CP 30 0000AAAA", "XF 1018 0000AAAA"}},
      {GX_VA_TEX4MTXIDX, {"CP 40 0000BBBB", "XF 1019 0000BBBB"}},
      {GX_VA_TEX7MTXIDX, {"CP 40 0000BBBB", "XF 1019 0000BBBB"}},
  };
  for (const Case& c : cases) {
    sGXData.matIdxA = 0xAAAA;
    sGXData.matIdxB = 0xBBBB;
    // Set again on every pass, since the previous call cleared it and the zero check below would
    // otherwise prove nothing.
    sGXData.bpSent = 1;
    __GXSetMatrixIndex(c.attr);
    EXPECT_EQ(take_packets(), c.expected) << c.attr;
    EXPECT_EQ(sGXData.bpSent, 0u);
  }
}

// The dirty bit set here must survive and the buffer must stay empty: this call does not run the
// dirty flush, it only settles the pending-flush word.
TEST_F(ApiTest, SendFlushPrimOnlyClearsTheBpSentFlag) {
  sGXData.bpSent = 1;
  sGXData.dirtyState = 0x04;
  __GXSendFlushPrim();
  EXPECT_EQ(pending_flush_word(sGXData), 0u);
  EXPECT_EQ(sGXData.dirtyState, 0x04u);
  EXPECT_EQ(get_buffer_size(), 0u);
}

}  // namespace
}  // namespace api_test
