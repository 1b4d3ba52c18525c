// TEV, indirect and pixel-pipeline setters of the GX API on a fresh shadow:
// the presets' words, the operation and order fields, the shadow-only
// counts and cull mode, fog, range adjustment, pixel format, indirect
// matrices and presets, the BP-sent flag, and the refused stage numbers.
#include "tests/easel/gx/api/api_test_support.h"

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <limits>

namespace api_test {
namespace {

using TevApiTest = ApiTest;

// Each command is the byte 0x61 and a four-byte BP word. Colour inputs take four bits each, first
// input highest, so 15, 8, 10, 15 read as F8AF. Alpha inputs take three bits each from bit 13
// down: 7 << 13 | 4 << 10 | 5 << 7 | 7 << 4 = 0xF2F0. The operation words repeat the inputs
// because they share the register.
TEST_F(TevApiTest, TheModulatePresetIsFourWordsFromTheRasterisedColour) {
  GXSetTevOp(0, 0);
  const std::vector<uint8_t> expected = {
      0x61, 0xC0, 0x00, 0xF8, 0xAF,  // colour inputs 15, 8, 10, 15
      0x61, 0xC1, 0x00, 0xF2, 0xF0,  // alpha inputs 7, 4, 5, 7
      0x61, 0xC0, 0x08, 0xF8, 0xAF,  // add, clamp
      0x61, 0xC1, 0x08, 0xF2, 0xF0,
  };
  EXPECT_EQ(take_bytes(), expected);
}

// Stage n uses register 0xC0 + 2n for colour and the next one for alpha, so stage 3 writes C6 and
// C7. A known mode sends two input words and then two operation words. An unknown mode sends only
// the operation words, over whatever inputs the shadow holds.
TEST_F(TevApiTest, EachPresetsInputsAndLaterStagesStartFromThePreviousOutput) {
  struct Case {
    const char* name;
    uint32_t stage, mode;
    std::vector<std::string> packets;
  };
  const Case cases[] = {
      {"modulate on stage 1: third inputs 0", 1, 0,
       {"BP C200F80F", "BP C300F070", "BP C208F80F", "BP C308F070"}},
      {"decal", 0, 1, {"BP C000A89F", "BP C100FFD0", "BP C008A89F", "BP C108FFD0"}},
      {"blend", 0, 2, {"BP C000AC8F", "BP C100F2F0", "BP C008AC8F", "BP C108F2F0"}},
      {"replace", 2, 3, {"BP C400FFF8", "BP C500FFC0", "BP C408FFF8", "BP C508FFC0"}},
      {"pass colour on stage 3", 3, 4, {"BP C600FFF0", "BP C700FF80", "BP C608FFF0", "BP C708FF80"}},
      {"an unknown mode keeps the inputs", 0, 9, {"BP C0080000", "BP C1080000"}},
  };
  for (const Case& c : cases) {
    // Without the reset the unknown mode would show the inputs left by an earlier case instead of
    // zeros.
    easel::gx::reset_shadow();
    GXSetTevOp(c.stage, c.mode);
    EXPECT_EQ(take_packets(), c.packets) << c.name;
  }
}

// The fields are bias at bit 16, subtract at 18, clamp at 19, scale at 20 and output register at
// 22. From operation 8 on the call is a comparison: bias becomes 3 and the caller's bias and scale
// are dropped. Operation 13 is 0b1101, so its low bit goes to bit 18 and the two bits above it,
// 0b10, become scale field 2.
TEST_F(TevApiTest, OperationsAndComparisons) {
  struct Case {
    const char* name;
    uint32_t op, bias, scale;
    bool clamp;
    uint32_t out;
    uint32_t fields;  // bits 16-23
  };
  const Case cases[] = {
      {"add, bias +0.5, scale 2, register 1", 0, 1, 1, true, 1, 1u << 16 | 1u << 19 | 1u << 20 | 1u << 22},
      {"subtract, no clamp, register 3", 1, 2, 3, false, 3, 2u << 16 | 1u << 18 | 3u << 20 | 3u << 22},
      {"comparison 8: bias field 3, scale 0", 8, 1, 1, true, 0, 3u << 16 | 1u << 19},
      {"comparison 13: bit 18, scale field 2", 13, 0, 0, false, 2, 3u << 16 | 1u << 18 | 2u << 20 | 2u << 22},
      {"an output past its field cannot reach the register number", 0, 0, 0, false, 4, 0},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    // Recognisable inputs show that the operation setters keep the low 16 bits: 1, 2, 3, 4 give
    // 0x1234 for colour and 1 << 13 | 2 << 10 | 3 << 7 | 4 << 4 = 0x29C0 for alpha.
    GXSetTevColorIn(0, 1, 2, 3, 4);
    GXSetTevAlphaIn(0, 1, 2, 3, 4);
    // Drops the two input words, so that only the operation words are compared below.
    take_bytes();
    GXSetTevColorOp(0, c.op, c.bias, c.scale, c.clamp, c.out);
    GXSetTevAlphaOp(0, c.op, c.bias, c.scale, c.clamp, c.out);
    EXPECT_EQ(take_packets(), (std::vector<std::string>{fmt::format("BP {:08X}", 0xC0001234u | c.fields),
                                                       fmt::format("BP {:08X}", 0xC10029C0u | c.fields)}))
        << c.name;
  }
}

TEST_F(TevApiTest, TheOrderWordTakesMapCoordinateAndChannelPerHalf) {
  // All sixteen bits are set first, so that the one cleared for stage 3 stands out.
  sGXData.tcsManEnab = 0xFFFF;
  GXSetTevOrder(3, 0xFF, 0xFF, 0xFF);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"BP 29380000"});
  EXPECT_EQ(sGXData.tcsManEnab, 0xFFF7u) << "no coordinate: stage 3's mask bit cleared";
  EXPECT_EQ(sGXData.texmapId[3], 0xFFu);
  EXPECT_EQ(sGXData.dirtyState, kDirtySUTex);
  EXPECT_EQ(sGXData.bpSent, 1u);

  struct Case {
    const char* name;
    uint32_t stage, coord, map, channel;
    uint32_t word;
    bool maskBit;
  };
  // Two stages share a word, at 0x28 + stage / 2, and the odd stage's fields sit 12 bits higher.
  // Within a half the map is at bit 0, the coordinate at 3, the enable bit at 6 and the channel
  // code at 7. For stage 15 that gives word 0x2F with the map at bit 12 and the enable bit at 18.
  const Case cases[] = {
      {"stage 2: map 5, coordinate 3, colour 1", 2, 3, 5, 1, 0x29000000 | 5 | 3 << 3 | 1 << 6 | 1 << 7, true},
      {"stage 2: map with bit 8 is disabled", 2, 1, 0x104, 0, 0x29000000 | 4 | 1 << 3, true},
      {"stage 2: map 9 has field 0, still enabled", 2, 0, 9, 4, 0x29000000 | 1 << 6, true},
      {"stage 2: alpha bump is 5", 2, 0, 0, 7, 0x29000000 | 1 << 6 | 5 << 7, true},
      {"stage 2: normalised alpha bump is 6, zero is 7", 2, 0, 0, 8, 0x29000000 | 1 << 6 | 6 << 7, true},
      {"stage 2: a channel past the table reads as zero", 2, 0, 0, 12, 0x29000000 | 1 << 6 | 7 << 7, true},
      {"stage 15: upper half of word 7", 15, 7, 7, 6, 0x2F000000 | 7 << 12 | 7 << 15 | 1 << 18 | 7 << 19, true},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    GXSetTevOrder(c.stage, c.coord, c.map, c.channel);
    EXPECT_EQ(take_packets(), std::vector<std::string>{fmt::format("BP {:08X}", c.word)}) << c.name;
    EXPECT_EQ((sGXData.tcsManEnab >> c.stage & 1) != 0, c.maskBit) << c.name;
    // The shadow keeps the map number as passed, with bit 8 and values past 7 intact, although the
    // register field holds three bits.
    EXPECT_EQ(sGXData.texmapId[c.stage], c.map) << c.name;
  }
}

// These setters write the generation-mode word and mark it dirty; the word goes out with a later
// flush. Cull modes 1 and 2 trade places in the field. TEV stages are stored less one, 16 as 15,
// while indirect stages are stored as they are. The indirect count also marks the BP mask, which
// is built from the maps of the counted stages.
TEST_F(TevApiTest, CountsAndCullModeOnlyChangeTheShadow) {
  struct Case {
    const char* name;
    void (*apply)();
    uint32_t genMode;
    uint32_t dirty;
  };
  const Case cases[] = {
      {"cull front (1) is field 2", [] { GXSetCullMode(1); }, 2u << 14, kDirtyGenMode},
      {"cull back (2) is field 1", [] { GXSetCullMode(2); }, 1u << 14, kDirtyGenMode},
      {"cull all (3)", [] { GXSetCullMode(3); }, 3u << 14, kDirtyGenMode},
      {"cull none (0)", [] { GXSetCullMode(0); }, 0, kDirtyGenMode},
      {"sixteen TEV stages", [] { GXSetNumTevStages(16); }, 15u << 10, kDirtyGenMode},
      {"three indirect stages", [] { GXSetNumIndStages(3); }, 3u << 16, kDirtyGenMode | kDirtyBPMask},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    c.apply();
    EXPECT_EQ(sGXData.genMode, c.genMode) << c.name;
    EXPECT_EQ(sGXData.dirtyState, c.dirty) << c.name;
    EXPECT_EQ(get_buffer_size(), 0u) << c.name;
    EXPECT_EQ(sGXData.bpSent, 0u) << c.name;
  }
}

// The bias is cut to 24 bits, so 0x12345678 loses its top byte instead of changing register F4. In
// the second word the operation 3 sits at bit 2, giving 0xC, with the format code below it. Format
// 0x4 is not one of the known ones and takes code 2, like 0x16.
TEST_F(TevApiTest, TheDepthTextureFormatCodes) {
  struct Case {
    uint32_t format;
    uint32_t code;
  };
  for (const Case c : {Case{0x11, 0}, Case{0x13, 1}, Case{0x16, 2}, Case{0x4, 2}}) {
    GXSetZTexture(3, c.format, 0x12345678);
    EXPECT_EQ(take_packets(),
              (std::vector<std::string>{"BP F4345678", fmt::format("BP F500000{:X}", 0xC | c.code)}))
        << c.format;
  }
}

TEST_F(TevApiTest, FogWords) {
  // With equal planes the usual division would be by zero, so fixed values are used. B's 0.5
  // becomes 0.5 * 8388638 = 4194319 = 0x40000F. The fog type 2 sits at bit 21 of F1, giving
  // 0x400000, and the colour word leaves out alpha.
  GXSetFog(2, 0.0f, 1.0f, 5.0f, 5.0f, GXColor{0x10, 0x20, 0x30, 0x40});
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP EE000000", "BP EF40000F", "BP F0000001", "BP F1400000",
                                                      "BP F2102030"}))
      << "far equal to near: A 0, B 0.5, C 0";

  // Perspective: A = 1000 x 1 / (999 x 90), B = 1000 / 999 normalised to
  // 0.5005 with shift 2, C = 10 / 90.
  GXSetFog(2, 10.0f, 100.0f, 1.0f, 1000.0f, GXColor{});
  // B is 1.001, above 1, so it is halved once and the shift goes from 1 to 2. A is scaled down by
  // the same power of two, hence the exponent of -2 here.
  const float a = static_cast<float>(std::ldexp(static_cast<double>(1000.0f / (999.0f * 90.0f)), -2));
  const float b = 1000.0f / 999.0f * 0.5f;
  const auto mantissa = static_cast<uint32_t>(b * 8388638.0f);
  const float c = 10.0f / 90.0f;
  // Shifting a float's bits right by 12 keeps the sign, the exponent and the top 11 mantissa bits,
  // which fill the low 20 bits of the word.
  EXPECT_EQ(take_packets(),
            (std::vector<std::string>{fmt::format("BP EE{:06X}", std::bit_cast<uint32_t>(a) >> 12),
                                      fmt::format("BP EF{:06X}", mantissa), "BP F0000002",
                                      fmt::format("BP F1{:06X}", std::bit_cast<uint32_t>(c) >> 12 | 2u << 21),
                                      "BP F2000000"}));

  // Orthographic (type 8 + 2): linear, no mantissa or shift.
  GXSetFog(10, 10.0f, 20.0f, 0.0f, 100.0f, GXColor{});
  EXPECT_EQ(take_packets(), (std::vector<std::string>{fmt::format("BP EE{:06X}", std::bit_cast<uint32_t>(10.0f) >> 12),
                                                      "BP EF000000", "BP F0000000",
                                                      fmt::format("BP F1{:06X}", std::bit_cast<uint32_t>(1.0f) >> 12 |
                                                                                     1u << 20 | 2u << 21),
                                                      "BP F2000000"}));
  EXPECT_EQ(sGXData.bpSent, 1u);
}

// Halving or doubling never brings an infinity or a NaN into range, so normalising B must not wait
// for that. Infinity / (infinity - 1), for instance, is NaN.
TEST_F(TevApiTest, FogWithInfiniteOrNaNPlanesStillEnds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // far / (far - near) is infinite or NaN: the mantissa is 0, the shift 1.
  for (const auto& [nearZ, farZ] : {std::pair{1.0f, inf}, std::pair{nan, 10.0f}, std::pair{-inf, inf}}) {
    GXSetFog(2, 0.0f, 1.0f, nearZ, farZ, GXColor{});
    const std::vector<std::string> packets = take_packets();
    // Stops the test when packets are missing, as the indexing below would run past the end of the
    // vector.
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[1], "BP EF000000") << nearZ << " " << farZ;
    EXPECT_EQ(packets[2], "BP F0000001") << nearZ << " " << farZ;
  }
}

TEST_F(TevApiTest, FogWithPlanesWhoseDifferenceFlushesToZeroStillEnds) {
  // Under flush-to-zero (the guest's non-IEEE mode) two neighbouring
  // planes at the bottom of the normal range differ by 0, and B is
  // infinite.
  const unsigned int saved = _mm_getcsr();
  // Bit 15 of MXCSR is the SSE flush-to-zero switch: a result below the normal range becomes 0.
  _mm_setcsr(saved | 0x8000);
  const float nearZ = std::numeric_limits<float>::min();
  // The planes are different numbers, so the equal-plane values do not apply, yet their difference
  // is subnormal and flushes to 0. Far divided by that 0 is infinity, which fills all 24 mantissa
  // bits, whereas NaN gives 0.
  const float farZ = std::nextafter(nearZ, 1.0f);
  GXSetFog(2, 0.0f, 1.0f, nearZ, farZ, GXColor{});
  // Restored before the checks, because the register belongs to the thread and would change the
  // arithmetic of later tests.
  _mm_setcsr(saved);
  const std::vector<std::string> packets = take_packets();
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[1], "BP EFFFFFFF") << "the mantissa saturates";
  EXPECT_EQ(packets[2], "BP F0000001");
}

// The centre word holds 320 + 342 = 662 = 0x296, and the enable flag adds bit 10, giving 0x696.
// Table entries travel in pairs, the first of each pair in the low 12 bits, and go out before the
// centre word. The last entry, 0xFAAA, is cut to 0xAAA so that it cannot reach the register
// number.
TEST_F(TevApiTest, RangeAdjustmentSendsItsTableOnlyWhenOn) {
  const uint16_t table[10] = {0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777, 0x888, 0x999, 0xFAAA};
  GXSetFogRangeAdj(false, 320, table);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"BP E8000296"}) << "662, enable clear";
  GXSetFogRangeAdj(true, 320, table);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP E9222111", "BP EA444333", "BP EB666555", "BP EC888777",
                                                      "BP EDAAA999", "BP E8000696"}));
}

// The control word takes the colour format in its low three bits and the depth format at bit 3, so
// format 1 with depth 3 is 1 | 3 << 3 = 0x19. An equal word is not sent again, which is why the
// second of two identical calls adds nothing.
TEST_F(TevApiTest, ThePixelFormatIsSentOnlyWhenItChanges) {
  GXSetPixelFmt(2, 0);
  GXSetPixelFmt(2, 0);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"BP 43000002"});
  EXPECT_EQ(sGXData.genMode & 1u << 9, 1u << 9) << "RGB565_Z16";
  EXPECT_EQ(sGXData.dirtyState, kDirtyGenMode);

  sGXData.dirtyState = 0;
  GXSetPixelFmt(1, 3);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"BP 43000019"});
  EXPECT_EQ(sGXData.genMode & 1u << 9, 0u);

  // Y8, U8, V8 share engine format 4; the kind goes into the destination
  // alpha word, sent every time.
  GXSetPixelFmt(5, 3);
  GXSetPixelFmt(6, 3);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP 4300001C", "BP 42000200", "BP 42000400"}));
  GXSetPixelFmt(7, 0);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"BP 43000005"});
}

TEST(TevApiDeathTest, AnUnknownPixelFormatEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        GXSetPixelFmt(8, 0);
      },
      "level=4 module=easel::gx message=GXSetPixelFmt: unsupported pixel format 8");
}

// The exponent is stored plus 17 in six bits, split into pairs that go low pair first into bits 22
// and 23 of the three words. Each word carries one matrix column, the first row at bit 0 and the
// second at bit 11. A matrix takes three registers, so matrix 2 starts at 0x06 + 6 = 0x0C.
TEST_F(TevApiTest, IndirectMatricesSpreadTheirScaleOverThreeWords) {
  const float m[2][3] = {{0.5f, -0.25f, 1.0f}, {-1.0f, 0.0f, 0.999f}};
  struct Case {
    const char* name;
    uint32_t id;
    int8_t exponent;
    uint32_t firstRegister;
    uint32_t scales[3];
  };
  const Case cases[] = {
      {"exponent -17: all scale fields 0", 1, -17, 0x06, {0, 0, 0}},
      {"exponent 0 (17 = 0b010001), S matrix 1", 6, 0, 0x09, {1, 0, 1}},
      {"exponent 46 (63), T matrix 2", 11, 46, 0x0C, {3, 3, 3}},
      {"an unknown id writes matrix 0", 4, -17, 0x06, {0, 0, 0}},
  };
  // 0.5 -> 512, -1 -> 0x400, -0.25 -> 0x700, 0 -> 0, 1 -> 1024 (0x400 in 11 bits), 0.999 -> 1022.
  const uint32_t columns[3] = {512 | 0x400u << 11, 0x700, 0x400 | 1022u << 11};
  for (const Case& c : cases) {
    GXSetIndTexMtx(c.id, m, c.exponent);
    std::vector<std::string> expected;
    for (uint32_t k = 0; k < 3; ++k) {
      expected.push_back(fmt::format("BP {:08X}", (c.firstRegister + k) << 24 | columns[k] | c.scales[k] << 22));
    }
    EXPECT_EQ(take_packets(), expected) << c.name;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float odd[2][3] = {{nan, 1e30f, -1e30f}, {0.0f, 0.0f, 0.0f}};
  // The largest 32-bit integer keeps 0x7FF in its low 11 bits and the smallest keeps 0, hence
  // 0x7FF for 1e30 and 0 for -1e30. The 0x400000 in the first and last words is exponent 17 split
  // into 1, 0, 1.
  GXSetIndTexMtx(1, odd, 0);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP 06400000", "BP 070007FF", "BP 08400000"}))
      << "NaN is 0, huge values saturate before the cut to 11 bits";
}

TEST_F(TevApiTest, IndirectStagesAndPresets) {
  // Every field gets a value that can be told from its neighbours. The last argument, 2, is packed
  // at bit 7, before the matrix at bit 9, so argument order and field order differ.
  GXSetTevIndirect(4, 1, 2, 5, 9, 3, 4, true, true, 2);
  EXPECT_EQ(take_packets(), std::vector<std::string>{fmt::format(
                                "BP {:08X}", 0x14000000u | 1 | 2 << 2 | 5 << 4 | 2 << 7 | 9 << 9 | 3 << 13 | 4 << 16 |
                                                 1 << 19 | 1 << 20)});
  GXSetTevDirect(3);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"BP 13000000"});

  struct Case {
    const char* name;
    void (*apply)();
    std::vector<uint32_t> words;
  };
  // Builds a stage word from the fields in which the presets differ. The fields left out, at bits
  // 2, 7 and 19, are 0 in all of them.
  const auto word = [](uint32_t stage, uint32_t ind, uint32_t bias, uint32_t mtx, uint32_t wrapS, uint32_t wrapT,
                       bool add) {
    return (0x10 + stage) << 24 | ind | bias << 4 | mtx << 9 | wrapS << 13 | wrapT << 16 | uint32_t{add} << 20;
  };
  // A signed warp has bias 7 and an unsigned one 0; the next flag chooses wrap 6 or 0. Bump ST
  // takes three stages in a row and uses matrix + 4 in the first and matrix + 8 in the second, so
  // matrix 2 becomes 6 and 10. An unknown matrix gives 0 in both.
  const Case cases[] = {
      {"warp, signed, replace", [] { GXSetTevIndWarp(1, 2, true, true, 3); }, {word(1, 2, 7, 3, 6, 6, false)}},
      {"warp, unsigned, add", [] { GXSetTevIndWarp(1, 2, false, false, 1); }, {word(1, 2, 0, 1, 0, 0, false)}},
      {"repeat", [] { GXSetTevIndRepeat(5); }, {word(5, 0, 0, 0, 6, 6, true)}},
      {"bump XYZ", [] { GXSetTevIndBumpXYZ(2, 1, 2); }, {word(2, 1, 7, 2, 0, 0, false)}},
      {"bump ST with matrix 2",
       [] { GXSetTevIndBumpST(0, 3, 2); },
       {word(0, 3, 7, 6, 6, 6, false), word(1, 3, 7, 10, 6, 6, true), word(2, 3, 0, 0, 0, 0, true)}},
      {"bump ST with an unknown matrix",
       [] { GXSetTevIndBumpST(0, 3, 0); },
       {word(0, 3, 7, 0, 6, 6, false), word(1, 3, 7, 0, 6, 6, true), word(2, 3, 0, 0, 0, 0, true)}},
  };
  for (const Case& c : cases) {
    c.apply();
    std::vector<std::string> expected;
    for (const uint32_t w : c.words) {
      expected.push_back(fmt::format("BP {:08X}", w));
    }
    EXPECT_EQ(take_packets(), expected) << c.name;
  }

  // Tiles: bias 3 uses both sizes; the T spacing's exponent wins; spacing 5
  // wraps at 4, 9 at the default 6.
  GXSetTevIndTile(2, 1, 1, 2, 5, 9, 0, 1, 3, 0);
  const uint32_t e = static_cast<uint8_t>(9 + 17);  // 26 = 0b011010
  // The three matrix words come first and the stage word last. The exponent pairs are 2, 2 and 1,
  // low pair first. The T size of 2.0 scales to 2048, which needs twelve bits, so the cut to
  // eleven leaves 0.
  const std::vector<std::string> tile = {
      fmt::format("BP {:08X}", 0x06000000u | (1024u & 0x7FF) | (e & 3) << 22),
      fmt::format("BP {:08X}", 0x07000000u | (2048u & 0x7FF) << 11 | (e >> 2 & 3) << 22),
      fmt::format("BP {:08X}", 0x08000000u | (e >> 4 & 3) << 22),
      fmt::format("BP {:08X}", word(2, 1, 3, 1, 4, 6, false)),
  };
  EXPECT_EQ(take_packets(), tile);
}

TEST_F(TevApiTest, IndirectOrderAndScalesKeepTheOtherStages) {
  GXSetIndTexOrder(2, 5, 3);
  EXPECT_EQ(take_packets(), std::vector<std::string>{fmt::format("BP {:08X}", 0x27000000u | (3 | 5 << 3) << 12)});
  EXPECT_EQ(sGXData.dirtyState, kDirtySUTex | kDirtyBPMask);
  // Stage 4 has no field in the word, and shifting by 24 would run into the register number.
  GXSetIndTexOrder(4, 1, 1);
  EXPECT_EQ(take_packets(), std::vector<std::string>{fmt::format("BP {:08X}", 0x27000000u | (3 | 5 << 3) << 12)})
      << "a fifth stage sends the word unchanged";

  // Two stages share a word: 0 and 1 in register 25, 2 and 3 in 26. S takes the low four bits of a
  // stage's byte and T the high four, so stage 3 with 6 and 7 adds 0x7600. The two unknown stage
  // numbers change no field, yet one of the words is still sent again.
  GXSetIndTexCoordScale(1, 2, 3);
  GXSetIndTexCoordScale(2, 4, 5);
  GXSetIndTexCoordScale(3, 6, 7);
  GXSetIndTexCoordScale(0xFFFFFFFF, 1, 1);
  GXSetIndTexCoordScale(9, 1, 1);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP 25003200", "BP 26000054", "BP 26007654", "BP 25003200",
                                                      "BP 26007654"}));
}

TEST_F(TevApiTest, ConstantsSwapTablesAndColourRegisters) {
  // Stages 4 and 5 share register 0xF6 + 2, the odd stage with colour at bit 14 and alpha at 19,
  // the even one with colour at bit 4. Swap table 1 lives in the low four bits of F8 and F9, so
  // writing it must keep the selections: EF00C0 becomes EF00CB.
  GXSetTevKColorSel(5, 0x1C);
  GXSetTevKAlphaSel(5, 0x1D);
  GXSetTevKColorSel(4, 0x0C);
  GXSetTevSwapMode(2, 1, 3);
  GXSetTevSwapModeTable(1, 3, 2, 1, 0);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP F8070000", "BP F8EF0000", "BP F8EF00C0", "BP C500000D",
                                                      "BP F8EF00CB", "BP F9000001"}));

  // Red and alpha go in the first word, blue and green in the second, 12 bits apart. Colour
  // registers and constants share register numbers, and bit 23 marks a constant: E6 holds 0x87F0FF
  // where E2 holds 0x07F0FF. Signed values are cut to 11 bits, so -1 is 0x7FF and -1024 is 0x400.
  GXSetTevColor(1, GXColor{0xFF, 0x80, 0x01, 0x7F});
  GXSetTevKColor(3, GXColor{0xFF, 0x80, 0x01, 0x7F});
  GXSetTevColorS10(0, GXColorS10{-1, 1023, -1024, 2047});
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP E207F0FF", "BP E3080001", "BP E687F0FF", "BP E7880001",
                                                      "BP E07FF7FF", "BP E13FF400"}));
}

TEST_F(TevApiTest, PixelEngineWords) {
  // The blend, dither and update setters share register 41 and each sends the merged word. The
  // second blend mode replaces its own fields but keeps 0x1C, the dither and update bits, giving
  // 0x303E.
  GXSetBlendMode(3, 4, 5, 15);
  GXSetDither(true);
  GXSetColorUpdate(true);
  GXSetAlphaUpdate(true);
  GXSetBlendMode(2, 0, 1, 3);
  GXSetZMode(true, 3, true);
  GXSetZCompLoc(true);
  GXSetDstAlpha(true, 0x80);
  GXSetAlphaCompare(4, 10, 1, 2, 200);
  // Scissor corners are offset by 342 and the far corner is inclusive: left is 0x156, right is 640
  // + 342 - 1 = 981 = 0x3D5 and bottom is 480 + 342 - 1 = 821 = 0x335.
  GXSetScissor(0, 0, 640, 480);
  GXSetFieldMask(true, false);
  GXSetFogColor(GXColor{1, 2, 3, 4});
  EXPECT_EQ(take_packets(),
            (std::vector<std::string>{"BP 4100FCA1", "BP 4100FCA5", "BP 4100FCAD", "BP 4100FCBD", "BP 4100303E",
                                      "BP 40000017", "BP 43000040", "BP 42000180", "BP F354C80A", "BP 20156156",
                                      "BP 213D5335", "BP 44000002", "BP F2010203"}));
}

TEST_F(TevApiTest, FieldModeAndCoPlanarWrapTheirRegisters) {
  // A value of its own shows that the mask words around register 68 come from the shadow.
  sGXData.bpMask = 0x0F000011;
  GXSetFieldMode(true, true);
  EXPECT_EQ(take_packets(),
            (std::vector<std::string>{"BP 22400000", "BP 0F000011", "BP 68000001", "BP 0F000011"}));
  // Cleared by hand so that the check after the co-planar call can tell whether that call sets it.
  sGXData.bpSent = 0;
  GXSetCoPlanar(true);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP FE080000", "BP 00080000"}));
  EXPECT_EQ(sGXData.bpSent, 0u) << "co-planar leaves the BP-sent flag alone";
  GXSetClipMode(1);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"XF 1005 00000001"});
  EXPECT_EQ(sGXData.bpSent, 1u) << "the clip mode sets it, though it sends XF";
}

TEST_F(TevApiTest, StagesPastFifteenAndSwapTablesPastThreeAreRefused) {
  // Comparing the whole record also catches a write past the end of a stage array into a
  // neighbouring field, or a dirty bit set by a refused call.
  const GXShadowData before = sGXData;
  GXSetTevColorIn(16, 1, 1, 1, 1);
  GXSetTevAlphaIn(16, 1, 1, 1, 1);
  GXSetTevColorOp(16, 0, 0, 0, true, 0);
  GXSetTevAlphaOp(16, 0, 0, 0, true, 0);
  GXSetTevOp(16, 0);
  GXSetTevKColorSel(16, 1);
  GXSetTevKAlphaSel(16, 1);
  GXSetTevSwapMode(16, 1, 1);
  GXSetTevOrder(16, 0, 0, 0);
  GXSetTevSwapModeTable(4, 0, 0, 0, 0);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(sGXData, before);
  // Nine calls give nine warnings. GXSetTevOp must refuse the stage itself: passing it on to the
  // four setters would log it several times.
  EXPECT_EQ(log_count("TEV stage 16 out of range (max 15), ignoring"), 9u);
  EXPECT_EQ(log_count("GXSetTevSwapModeTable: swap table 4 out of range (max 3), ignoring"), 1u);
}

}  // namespace
}  // namespace api_test
