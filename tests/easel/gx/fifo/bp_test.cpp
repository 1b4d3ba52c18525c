// The BP register map: what each register decodes into, with which change
// mark, and the special cases (gen mode in display lists, fog in any order,
// texture-register overrides, pixel formats, the diagnostic switches).
#include "easel/gx/fifo/bp.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include <bit>
#include <functional>

namespace fifo_test {
namespace {

// What a row expects of the two change marks once its words are decoded. None leaves both
// untouched, State sets only stateDirty, and Epoch sets stateDirty and also moves stateEpoch.
enum class Mark { None, State, Epoch };

// The words of a row are decoded in order in a single run, and mark describes the run as a whole.
// For a row with several words it therefore doesn't tell which of them set the mark.
struct BpCase {
  const char* name;
  std::vector<uint32_t> words;
  Mark mark;
  std::function<bool(const GXState&)> holds;
};

// The rows compare floats with ==, so expected colours are formed by multiplying with this
// reciprocal. Dividing by 255 can round differently in the last bit.
constexpr float kInv255 = 1.0f / 255.0f;

// Each word carries the register number in its top byte and a 24-bit value below it. Several
// fields don't reach the state as written. Sizes are stored minus one, so 639 becomes 640. An
// 11-bit 0x7FF is signed and means -1. A vertical scale of 0x80 means 256 / 128 = 2.0, while 0x200
// lies outside the scale field and so counts as zero. Fog type 4 plus the orthographic bit gives 4
// + 8 = 12, and 0x3F800 is the top 20 bits of the float 1.0.
const BpCase kBpCases[] = {
    {"gen mode counts, cull exchanged 1 -> back (2)",
     {0x00000000u | 3u | 2u << 4 | 15u << 10 | 1u << 14 | 3u << 16},
     Mark::Epoch,
     [](const GXState& s) {
       // The stage count is stored minus one, so 15 means 16 stages. The other counts are stored
       // as they are. Cull values 1 and 2 trade places on decoding, which the next row checks from
       // the other side.
       return s.numTexGens == 3 && s.numChans == 2 && s.numTevStages == 16 && s.cullMode == 2 &&
              s.numIndStages == 3;
     }},
    {"gen mode cull 2 -> front (1)", {2u << 14}, Mark::Epoch, [](const GXState& s) { return s.cullMode == 1; }},
    {"compare-mode colour combiner: operation 13, no bias or scale",
     {0xC0u << 24 | 3u << 16 | 1u << 18 | 2u << 20 | 1u << 19 | 2u << 22 | 0xABCDu},
     Mark::Epoch,
     [](const GXState& s) {
       // A bias field of 3 selects compare mode, where the scale field and the subtract bit become
       // part of the operation: 8 + (2 << 1) + 1 = 13. Bias and scale must then read 0, or the
       // stage would also shift its result. The inputs are four nibbles with a on top, so 0xABCD
       // gives a = 0xA down to d = 0xD.
       const TevStage& t = s.tevStages[0];
       return t.colorOp.op == 13 && t.colorOp.bias == 0 && t.colorOp.scale == 0 && t.colorOp.clamp &&
              t.colorOp.outReg == 2 && t.colorPass.a == 0xA && t.colorPass.b == 0xB && t.colorPass.c == 0xC &&
              t.colorPass.d == 0xD;
     }},
    {"alpha combiner of stage 15 with swaps",
     {0xDFu << 24 | 2u | 3u << 2 | 1u << 4 | 2u << 7 | 3u << 10 | 4u << 13 | 1u << 16 | 1u << 18 | 3u << 20},
     Mark::Epoch,
     [](const GXState& s) {
       // Combiner registers come in pairs from 0xC0, colour on the even number and alpha on the
       // odd one: 0xDF - 0xC0 = 31, which is the alpha half of stage 15. The alpha word uses its
       // low four bits for the two swap selections, so its inputs are three bits wide and start at
       // bit 4. Bias 1 isn't compare mode, so operation, bias and scale come through unchanged.
       const TevStage& t = s.tevStages[15];
       return t.tevSwapRas == 2 && t.tevSwapTex == 3 && t.alphaPass.d == 1 && t.alphaPass.c == 2 &&
              t.alphaPass.b == 3 && t.alphaPass.a == 4 && t.alphaOp.op == 1 && t.alphaOp.bias == 1 &&
              t.alphaOp.scale == 3 && !t.alphaOp.clamp;
     }},
    {"TEV order: a disabled stage samples nothing but keeps its coordinate",
     {0x29u << 24 | 5u | 2u << 3 | 0u << 6 | 1u << 7 | 3u << 12 | 6u << 15 | 1u << 18 | 7u << 19},
     Mark::Epoch,
     [](const GXState& s) {
       // Register 0x29 holds stages 2 and 3, twelve bits each. Stage 2 names map 5 with its enable
       // bit clear, so the map becomes 0xFF while coordinate 2 stays. The channel field is
       // translated and not copied: raw 1 becomes 5 and raw 7 becomes 6.
       return s.tevStages[2].texMapId == 0xFF && s.tevStages[2].texCoordId == 2 && s.tevStages[2].channelId == 5 &&
              s.tevStages[3].texMapId == 3 && s.tevStages[3].texCoordId == 6 && s.tevStages[3].channelId == 6;
     }},
    {"TEV register red -1/255 from an 11-bit 0x7FF, alpha 2/255",
     {0xE0u << 24 | 0x7FFu | 2u << 12},
     Mark::State,
     [](const GXState& s) { return s.colorRegs[0].x == -kInv255 && s.colorRegs[0].w == 2.0f * kInv255; }},
    {"constant colour blue and green",
     {0xE7u << 24 | 1u << 23 | 0xFFu | 0x80u << 12},
     Mark::State,
     [](const GXState& s) { return s.kcolors[3].z == 1.0f && s.kcolors[3].y == 128.0f * kInv255; }},
    {"indirect matrix 1 column 1 and its scale bits",
     {0x0Au << 24 | 0x400u | 0x3FFu << 11 | 3u << 22},
     Mark::State,
     [](const GXState& s) {
       // Each matrix takes three registers from 0x06, so 0x0A is matrix 1, column 1, stored in
       // m[2] and m[3]. Entries are signed 11-bit values over 1024: 0x400 is -1024 and gives -1.0.
       // The scale is spread over the columns two bits at a time. Column 1 supplies bits 2 and 3,
       // so 3 becomes 0xC, and the exponent is 12 - 17 = -5.
       const IndTexMtx& m = s.indMtxs[1];
       return m.m[2] == -1.0f && m.m[3] == 1023.0f / 1024.0f && m.scaleRaw == 0xC && m.scaleExp == 12 - 17;
     }},
    {"indirect configuration of stage 5",
     {0x15u << 24 | 3u | 2u << 2 | 5u << 4 | 3u << 7 | 9u << 9 | 6u << 13 | 4u << 16 | 1u << 19 | 1u << 20},
     Mark::Epoch,
     [](const GXState& s) {
       // The stage is the low part of the register number, 0x15 - 0x10 = 5. Every field is
       // non-zero, so one that isn't decoded can't pass by matching a cleared state.
       const TevStage& t = s.tevStages[5];
       return t.indTexStage == 3 && t.indTexFormat == 2 && t.indTexBiasSel == 5 && t.indTexAlphaSel == 3 &&
              t.indTexMtxId == 9 && t.indTexWrapS == 6 && t.indTexWrapT == 4 && t.indTexUseOrigLOD && t.indTexAddPrev;
     }},
    {"indirect mask", {0x0Fu << 24 | 0xA5u}, Mark::State, [](const GXState& s) { return s.indMask == 0xA5; }},
    {"indirect stages 2 and 3 scales",
     {0x26u << 24 | 0x4321u},
     Mark::Epoch,
     [](const GXState& s) {
       // One register serves two stages, lowest nibble first. 0x4321 therefore reads as S 1 and T
       // 2 for stage 2, then S 3 and T 4 for stage 3.
       return s.indStages[2].scaleS == 1 && s.indStages[2].scaleT == 2 && s.indStages[3].scaleS == 3 &&
              s.indStages[3].scaleT == 4;
     }},
    {"line and point size",
     {0x22u << 24 | 0x1234u | 5u << 16 | 6u << 19 | 1u << 22},
     Mark::State,
     [](const GXState& s) {
       // The low 16 bits are kept together as one raw value and are not split into a line and a
       // point size here.
       return s.lineSizeReg == 0x1234 && s.lineTexOffset == 5 && s.pointTexOffset == 6 && s.lineHalfAspect;
     }},
    {"texture-coordinate scale of coordinate 7",
     {0x3Eu << 24 | 0xFFFFu | 1u << 16 | 1u << 18, 0x3Fu << 24 | 0x3FFu | 1u << 17},
     Mark::State,
     [](const GXState& s) {
       // Each coordinate has a register pair from 0x30, S on the even number and T on the odd one,
       // so coordinate 7 is 0x3E and 0x3F. The line and point offset flags sit in the S word. Bias
       // is set only for S and wrap only for T, which would reveal the two halves being mixed up.
       const TexCoordScale& c = s.texCoordScales[7];
       return c.sizeS == 0xFFFF && c.biasS && !c.cylWrapS && c.lineOffset && !c.pointOffset && c.sizeT == 0x3FF &&
              !c.biasT && c.cylWrapT;
     }},
    {"depth mode", {0x40u << 24 | 0x0Cu}, Mark::Epoch,
     [](const GXState& s) { return !s.depthCompare && s.depthFunc == 6 && !s.depthUpdate; }},
    {"blend mode: subtract wins over blend",
     {0x41u << 24 | 1u | 1u << 11 | 2u << 5 | 3u << 8 | 0xFu << 12 | 1u << 3},
     Mark::Epoch,
     [](const GXState& s) {
       // Both the blend bit (bit 0) and the subtract bit (bit 11) are set, and mode 3 must result.
       // Bit 3 enables colour writes, and bit 4, left clear, turns alpha writes off.
       return s.blendMode == 3 && s.blendFacDst == 2 && s.blendFacSrc == 3 && s.logicOp == 15 && s.colorUpdate &&
              !s.alphaUpdate;
     }},
    {"logic-op mode", {0x41u << 24 | 2u}, Mark::Epoch, [](const GXState& s) { return s.blendMode == 2; }},
    {"constant alpha on, then RGBA6 pixel format",
     {0x42u << 24 | 0x1FFu, 0x43u << 24 | 1u | 2u << 3 | 1u << 6},
     Mark::Epoch,
     [](const GXState& s) { return s.dstAlpha == 0xFF && s.pixelFormat == 1 && s.zFormat == 2 && s.zCompLoc; }},
    {"constant alpha off", {0x42u << 24 | 0x0FFu}, Mark::Epoch,
     [](const GXState& s) { return s.dstAlpha == 0xFFFFFFFFu; }},
    {"YUV pixel formats take their subtype from the constant-alpha word",
     {0x42u << 24 | 2u << 9, 0x43u << 24 | 4u},
     Mark::Epoch,
     [](const GXState& s) { return s.pixelFormat == 6; }},
    {"display-copy source", {0x49u << 24 | 0x3FFu | 5u << 10, 0x4Au << 24 | 639u | 479u << 10}, Mark::None,
     [](const GXState& s) { return s.dispCopySrc == std::array<uint32_t, 4>{0x3FF, 5, 640, 480}; }},
    {"copy stride", {0x4Du << 24 | 40u}, Mark::None, [](const GXState& s) { return s.copyDstStride == 655; }},
    {"display-copy vertical scale", {0x4Eu << 24 | 0x80u}, Mark::None,
     [](const GXState& s) { return s.dispCopyYScale == 2.0f; }},
    {"a zero vertical scale changes nothing", {0x4Eu << 24 | 0x200u}, Mark::None,
     [](const GXState& s) { return s.dispCopyYScale == 1.0f; }},
    {"clear colour and depth",
     {0x4Fu << 24 | 0x80FFu, 0x50u << 24 | 0x3366u, 0x51u << 24 | 0xABCDEFu},
     Mark::State,
     [](const GXState& s) {
       // The first word holds alpha over red (0x80, 0xFF), the second green over blue (0x33,
       // 0x66). g_qlnGameClear receives the same colour as packed RGB with its top byte left zero,
       // so alpha is missing there.
       return s.clearColor == easel::Vec4<float>{1.0f, 0x33 * kInv255, 0x66 * kInv255, 0x80 * kInv255} &&
              s.clearDepth == 0xABCDEF && g_qlnGameClear == 0x00FF3366u;
     }},
    {"copy control",
     {0x52u << 24 | 3u | 9u << 3 | 2u << 7 | 1u << 9 | 3u << 12},
     Mark::None,
     [](const GXState& s) {
       return s.copyClamp == 3 && s.texCopyFormat == 9 && s.dispCopyGamma == 2 && s.texCopyMipmap &&
              s.copyFrame2Field == 3;
     }},
    {"copy filter: default pattern and filter leave both flags clear",
     {0x01666666u, 0x02666666u, 0x03666666u, 0x04666666u, 0x53u << 24 | 21u << 12 | 22u << 18,
      0x54u << 24 | 21u},
     Mark::None,
     [](const GXState& s) {
       // Four pattern registers of six nibbles give 12 samples with two coordinates each, by
       // default all 6. The filter has seven six-bit taps, four in 0x53 and three in 0x54, with
       // the defaults 0, 0, 21, 22, 21, 0, 0. Each flag reports a difference from these defaults,
       // so writing the defaults must leave it clear. In the next row the low nibble of register 4
       // is sample 9, coordinate 0.
       return !s.copyFilterAA && !s.copyFilterVF && s.copySamplePattern[11][1] == 6 && s.copyVFilter[3] == 22;
     }},
    {"copy filter: one sample and one tap off their defaults",
     {0x01666666u, 0x02666666u, 0x03666666u, 0x04666667u, 0x53u << 24 | 21u << 12 | 22u << 18,
      0x54u << 24 | 20u},
     Mark::None,
     [](const GXState& s) { return s.copyFilterAA && s.copyFilterVF && s.copySamplePattern[9][0] == 7; }},
    {"bounding box", {0x55u << 24 | 10u | 600u << 10, 0x56u << 24 | 20u | 400u << 10}, Mark::None,
     [](const GXState& s) { return s.bbox == std::array<uint16_t, 4>{10, 600, 20, 400}; }},
    {"raw register 0x58", {0x58u << 24 | 0x123u}, Mark::None, [](const GXState& s) { return s.bpReg58 == 0x123; }},
    {"TLUT load into slot 19", {0x64u << 24 | 0x8000u, 0x65u << 24 | 19u | 255u << 10}, Mark::None,
     [](const GXState& s) { return s.tluts[19].loadWord == 0x64008000u && s.tluts[19].entries == 256; }},
    {"TLUT load into slot 20 is ignored", {0x64u << 24 | 0x8000u, 0x65u << 24 | 20u | 255u << 10}, Mark::None,
     [](const GXState& s) {
       // Looks at every slot and not just the last, so a load that wrapped round or was clamped
       // onto an existing slot would be caught as well.
       for (const GXTlutObj& t : s.tluts) {
         if (t.loadWord != 0 || t.entries != 0) return false;
       }
       return true;
     }},
    {"field mask and mode", {0x44u << 24 | 2u, 0x68u << 24 | 1u}, Mark::None,
     [](const GXState& s) { return s.peFieldMask == 2 && s.peFieldMode == 1; }},
    {"texture mode 0 of map 5", {0xA1u << 24 | 0x1234u}, Mark::State,
     [](const GXState& s) { return s.loadedTexObjs[5].mode0 == 0xA1001234u; }},
    {"TMEM registers live in the shadow only", {0x8Du << 24 | 1u, 0x9Bu << 24 | 2u}, Mark::None,
     [](const GXState& s) { return s.bpRegs[0x8D] == 0x8D000001u && s.loadedTexObjs[1].mode0 == 0; }},
    {"fog range", {0xE8u << 24 | 0x400u | 320u, 0xEDu << 24 | 0x123456u}, Mark::Epoch,
     [](const GXState& s) { return s.fogRange == 0x540 && s.fogRangeK[4] == 0x123456; }},
    {"fog type with the orthographic flag, and C",
     {0xF1u << 24 | 4u << 21 | 1u << 20 | 0x3F800u},
     Mark::Epoch,
     [](const GXState& s) { return s.fogType == 12 && s.fogC == 1.0f; }},
    {"fog colour", {0xF2u << 24 | 0xFF8000u}, Mark::State,
     [](const GXState& s) { return s.fogColor == easel::Vec4<float>{1.0f, 128.0f * kInv255, 0.0f, 1.0f}; }},
    {"alpha compare", {0xF3u << 24 | 0x10u | 0x20u << 8 | 3u << 16 | 5u << 19 | 2u << 22}, Mark::Epoch,
     [](const GXState& s) {
       const AlphaCompareConfig& a = s.alphaCompare;
       return a.ref0 == 0x10 && a.ref1 == 0x20 && a.comp0 == 3 && a.comp1 == 5 && a.op == 2;
     }},
    {"swap table 3 blue and alpha, constant selections of stages 14 and 15",
     {0xFDu << 24 | 1u | 2u << 2 | 0x1Cu << 4 | 0x1Du << 9 | 0x0Cu << 14 | 0x1Fu << 19},
     Mark::Epoch,
     [](const GXState& s) {
       // The table registers start at 0xF6, two for each table, so 0xFD is the second half of
       // table 3 and holds blue and alpha. The same register carries the constant selections of
       // two stages: (0xFD - 0xF6) * 2 = 14, hence stages 14 and 15.
       return s.tevSwapTable[3][2] == 1 && s.tevSwapTable[3][3] == 2 && s.tevStages[14].kcSel == 0x1C &&
              s.tevStages[14].kaSel == 0x1D && s.tevStages[15].kcSel == 0x0C && s.tevStages[15].kaSel == 0x1F;
     }},
    {"an unlisted register only updates the shadow", {0x05u << 24 | 0x777u}, Mark::None,
     [](const GXState& s) { return s.bpRegs[0x05] == 0x05000777u; }},
};

// Runs the whole table through the command decoder and checks the decoded state together with both
// change marks.
TEST_F(FifoTest, BpRegistersDecodeIntoTheState) {
  for (const BpCase& c : kBpCases) {
    // Every row needs the starting state again. The row with a zero vertical scale expects 1.0,
    // for example, although the row before it has set 2.0.
    SetUp();
    // Cleared by hand so that the value the clear-colour row finds can only come from its own
    // words.
    g_qlnGameClear = 0;
    auto w = writer();
    for (uint32_t word : c.words) {
      w.bp(word);
    }
    // Taken after the words are queued but before they are decoded, so only decoding can move it.
    const uint32_t epoch = g_gxState.stateEpoch;
    run();
    EXPECT_TRUE(c.holds(g_gxState)) << c.name;
    // Compared for a change and not for a number of steps, since a row with several words may move
    // the epoch more than once. The equality works both ways: a State row fails if the epoch
    // moves.
    EXPECT_EQ(g_gxState.stateEpoch != epoch, c.mark == Mark::Epoch) << c.name;
    EXPECT_EQ(g_gxState.stateDirty, c.mark != Mark::None) << c.name;
  }
}

// A and B both depend on the shift register. When the shift arrives last, both must be worked out
// again from kept raw parts; when it arrives first, each must pick up the shift already held.
TEST_F(FifoTest, FogParametersDoNotDependOnTheOrderOfTheirWrites) {
  // A = 0.75 x 2^3 from the 20-bit float; B from magnitude and shift.
  const uint32_t a = 0xEEu << 24 | std::bit_cast<uint32_t>(0.75f) >> 12;
  const uint32_t b = 0xEFu << 24 | 0x400000u;
  const uint32_t shift = 0xF0u << 24 | 3u;
  writer().bp(a).bp(b).bp(shift);
  run();
  const float fogA = g_gxState.fogA;
  const float fogB = g_gxState.fogB;
  // The register keeps the top 20 bits of the float. 0.75 has only zeros in the 12 bits that are
  // dropped, so 0.75 * 8 is exactly 6.
  EXPECT_EQ(fogA, 6.0f);
  // The factor is given as a bit pattern so that the comparison can be exact. It lies just under
  // 2^-23, which makes B slightly less than 0.5 * 4 = 2. The 4 is two to the power of the shift
  // minus one.
  EXPECT_EQ(fogB, static_cast<float>(0x400000) * std::bit_cast<float>(0x33FFFFC4u) * 4.0f);

  // Without a fresh state the parts left by the first order would hide a value that isn't
  // recomputed.
  SetUp();
  writer().bp(shift).bp(b).bp(a);
  run();
  EXPECT_EQ(g_gxState.fogA, fogA);
  EXPECT_EQ(g_gxState.fogB, fogB);
  // The raw parts must outlive decoding, because a later write of one of them has to be combined
  // with the others.
  EXPECT_EQ(g_gxState.fogBShift, 3u);
  EXPECT_EQ(g_gxState.fogBMantissa, 0x400000u);
}

// Register 0x89 is the image 0 word of map 1, the map just bound as 64 x 32. A changed word
// replaces what the bind said: the size goes to zero and the format becomes the marker for taking
// it from image 0.
TEST_F(FifoTest, ANewImageWordDropsTheBindsSizeARepeatDoesNot) {
  writer().bind_texture(1, arena.bytes.data(), 64, 32, GX_TF_RGBA8, 0, false, 4, 1).bp(0x89, 0x12345);
  run();
  GXTexObj& obj = g_gxState.loadedTexObjs[1];
  EXPECT_EQ(obj.width, 0u);
  EXPECT_EQ(obj.height, 0u);
  EXPECT_EQ(obj.format, kGXTexFmtFromImage0);
  EXPECT_EQ(obj.image0, 0x89012345u);

  // A probe value set behind the decoder's back. If the repeated word were treated as new, the
  // width would return to 0.
  obj.width = 64;
  stream.clear();
  writer().bp(0x89, 0x12345);
  settle();
  run();
  EXPECT_EQ(obj.width, 64u);
  // The marks of the first run have to be gone by this point, or this would say nothing about the
  // repeat.
  EXPECT_FALSE(g_gxState.stateDirty);
}

// The second argument is the constant-alpha word, whose bits 9 and 10 are the subtype. Only format
// 4 uses it: 4 plus a subtype of 0 to 2, with subtype 3 warning and falling back to 4. Format 2
// with subtype 3 must therefore give no warning, which the total of three lines confirms.
TEST_F(FifoTest, UnsupportedPixelFormatsWarnAndFallBack) {
  EXPECT_EQ(decode_pixel_fmt(6, 0), 0u);
  EXPECT_EQ(decode_pixel_fmt(7, 0), 0u);
  EXPECT_EQ(decode_pixel_fmt(5, 0), 7u);
  EXPECT_EQ(decode_pixel_fmt(4, 3u << 9), 4u);
  EXPECT_EQ(decode_pixel_fmt(4, 1u << 9), 5u);
  EXPECT_EQ(decode_pixel_fmt(2, 3u << 9), 2u);
  EXPECT_EQ(log_count("command_processor: unsupported PE pixel format 6"), 1u);
  EXPECT_EQ(log_count("command_processor: unsupported PE pixel format 7"), 1u);
  EXPECT_EQ(log_count("command_processor: unsupported cmode1 pixel subtype 3"), 1u);
  EXPECT_EQ(LogCapture::lines().size(), 3u);
}

TEST(DecodeTexBpReg, MapsRegistersToMapsAndKinds) {
  // Each kind has four registers in a row, for maps 0 to 3 from 0x80 and for maps 4 to 7 from
  // 0xA0. 0xAB is offset 0x0B: the third group, image 0, and map 3 + 4 = 7. The seven groups end
  // at 0x9B and 0xBB, so 0x9C, 0x9F, 0xBC and 0x7F test the gaps around them.
  const struct {
    uint32_t reg;
    TexRegDesc desc;
  } cases[] = {
      {0x80, {0, kTexMode0, true}},  {0x83, {3, kTexMode0, true}},  {0x86, {2, kTexMode1, true}},
      {0x88, {0, kTexImage0, true}}, {0x8F, {3, kTexImage1, true}}, {0x90, {0, kTexImage2, true}},
      {0x95, {1, kTexImage3, true}}, {0x9B, {3, kTexTlut, true}},   {0x9C, {0, 0, false}},
      {0x9F, {0, 0, false}},         {0xA0, {4, kTexMode0, true}},  {0xAB, {7, kTexImage0, true}},
      {0xBB, {7, kTexTlut, true}},   {0xBC, {0, 0, false}},         {0x7F, {0, 0, false}},
  };
  for (const auto& c : cases) {
    const TexRegDesc d = decode_tex_bp_reg(c.reg);
    EXPECT_EQ(d.valid, c.desc.valid) << std::hex << c.reg;
    // The map and kind of an invalid register carry no meaning, so the zeros in those rows are not
    // compared.
    if (c.desc.valid) {
      EXPECT_EQ(d.map, c.desc.map) << std::hex << c.reg;
      EXPECT_EQ(d.kind, c.desc.kind) << std::hex << c.reg;
    }
  }
}

// Y sits in the low bits and X from bit 12, both offset by 342. The bottom-right corner is
// inclusive, so the width is 649 - 10 + 1 = 640 and the height 499 - 20 + 1 = 480.
TEST_F(FifoTest, ScissorRegistersGoToTheLogicalScissor) {
  // Top-left (342 + 10, 342 + 20), bottom-right (342 + 649, 342 + 499).
  writer().bp(0x20, (342u + 20) | (342u + 10) << 12).bp(0x21, (342u + 499) | (342u + 649) << 12);
  run();
  // Each register write makes its own call. The first one combines the new top-left with the old
  // bottom-right, so only the second is checked for its numbers.
  ASSERT_EQ(services.calls.size(), 2u);
  EXPECT_EQ(services.calls[1], "set_logical_scissor 10 20 640 480");
  // The scissor is handed to the services and must not mark the draw state as changed.
  EXPECT_FALSE(g_gxState.stateDirty);

  // A bottom-right above the top-left gives an empty rectangle, not a
  // negative one.
  stream.clear();
  services.clear();
  writer().bp(0x21, 0);
  run();
  EXPECT_EQ(services.calls.back(), "set_logical_scissor 10 20 0 0");

  stream.clear();
  services.clear();
  writer().bp(0x59, 171u | 172u << 10);
  run();
  // The offset register counts in steps of two pixels with the same 342 added: 171 * 2 - 342 = 0
  // and 172 * 2 - 342 = 2.
  EXPECT_EQ(g_gxState.scissorOffset, (std::array<int32_t, 2>{0, 2}));
  EXPECT_EQ(services.calls, std::vector<std::string>{"set_logical_scissor 0 0 640 480"});
}

// Bit 19 is the z-freeze flag. While a list replays, the flag in the word is replaced by the
// current one, but the remaining fields, such as the texgen count of 2, still apply.
TEST_F(FifoTest, GenModeInADisplayListKeepsTheZFreezeTheCallerSet) {
  g_replayingDisplayList = true;
  writer().bp(0x00, 1u << 19 | 2u);
  run();
  EXPECT_FALSE(g_gxState.zFreeze);
  EXPECT_EQ(g_gxState.bpRegs[0x00], 0x00000002u) << "the shadow shows the kept flag";
  EXPECT_EQ(g_gxState.numTexGens, 2);

  // The same word outside a list must set the flag, which shows that the replay state alone made
  // the difference.
  g_replayingDisplayList = false;
  stream.clear();
  writer().bp(0x00, 1u << 19 | 2u);
  run();
  EXPECT_TRUE(g_gxState.zFreeze);
}

TEST_F(FifoTest, CullAndDepthExperimentsOfTheDiagnosticSwitch) {
  // Mode 0 is normal decoding. Mode 1 turns culling off, mode 2 turns the depth test off but still
  // decodes its function, and mode 3 leaves out the exchange of cull 1 and 2. Mode 4 mirrors the
  // depth function: less (1) becomes greater (4), greater-or-equal (6) becomes less-or-equal (3),
  // and equal (2) stays.
  const struct {
    int32_t mode;
    uint32_t genMode;
    uint32_t cull;
    uint32_t depthMode;
    bool depthOn;
    uint32_t depthFunc;
  } cases[] = {
      {0, 1u << 14, 2, 1u | 1u << 1, true, 1},
      {1, 1u << 14, 0, 1u | 1u << 1, true, 1},
      {3, 1u << 14, 1, 1u | 3u << 1, true, 3},
      {2, 2u << 14, 1, 1u | 3u << 1, false, 3},
      {4, 3u << 14, 3, 1u | 1u << 1, true, 4},
      {4, 0, 0, 1u | 6u << 1, true, 3},
      {4, 0, 0, 1u | 2u << 1, true, 2},
  };
  for (const auto& c : cases) {
    SetUp();
    // Set before run, because the switch acts while the two registers are being decoded.
    g_qlnCullOff = c.mode;
    writer().bp(0x00, c.genMode).bp(0x40, c.depthMode);
    run();
    EXPECT_EQ(g_gxState.cullMode, c.cull) << "mode " << c.mode;
    EXPECT_EQ(g_gxState.depthCompare, c.depthOn) << "mode " << c.mode;
    EXPECT_EQ(g_gxState.depthFunc, c.depthFunc) << "mode " << c.mode;
  }
}

// The same three words are decoded with and without the dump switch, so the silence of the first
// half is due to the switch and not to the words.
TEST_F(FifoTest, DrawDumpTracesOnlyOnTheDumpFrame) {
  writer().bp(0x00, 0x4C03).bp(0x28, 0x49).bp(0xE1, 0x800001);
  run();
  EXPECT_TRUE(LogCapture::lines().empty());

  SetUp();
  g_qlnDrawDump = 1;
  writer().bp(0x00, 0x4C03).bp(0x28, 0x49).bp(0xE1, 0x800001);
  run();
  // 0x4C03 has cull 1 in bit 14, 3 in bits 10 to 13 and 3 texgens. The trace prints the cull value
  // as the register has it, before the exchange, but the stage count already raised to 4.
  EXPECT_EQ(log_count("[qlngen] genmode 0x004c03 hwcull 1 texgens 3 tev 4"), 1u) << LogCapture::dump();
  EXPECT_EQ(log_count("[qlntref] bp 0x28 = 0x000049 (st0 map 1 coord 1 en 1 | st1 map 0 coord 0 en 0)"), 1u)
      << LogCapture::dump();
  // Bit 23 marks the word as a constant colour, and the odd register number makes it the blue and
  // green half of index 0.
  EXPECT_EQ(log_count("[qlnkreg] bp 0xe1 = 0x800001 k 1 idx 0 BG"), 1u) << LogCapture::dump();
}

// No stream and no run here: the call decodes by itself. The value's top byte, 0xFF, is dropped,
// and the shadow word gets the register number in its place.
TEST_F(FifoTest, ApplyBPRegDecodesAtOnce) {
  GXApplyBPReg(0x51, 0xFF123456);
  EXPECT_EQ(g_gxState.clearDepth, 0x123456u);
  EXPECT_EQ(g_gxState.bpRegs[0x51], 0x51123456u);
  EXPECT_TRUE(g_gxState.stateDirty);
}

}  // namespace
}  // namespace fifo_test
