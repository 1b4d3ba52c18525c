// XF registers (channels, matrix indices, viewport, projection and its
// widening, texture-coordinate generators) and XF memory (matrices and
// lights), with the shapes that are refused.
#include "easel/gx/fifo/xf.h"
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include <bit>
#include <cmath>

namespace fifo_test {
namespace {

// Checks how XF loads change g_gxState, from single register fields to whole matrices and lights.
// Floats pass through f() because XF words carry their raw bits. In most tests writer() appends
// packets to the stream, run() decodes it and the test compares the resulting fields; some call
// copy_xf_data directly to see its return value or to pass words in host order. Since run() starts
// at the beginning of the stream, loops either clear the stream or call SetUp() again before the
// next case.
uint32_t f(float value) { return std::bit_cast<uint32_t>(value); }

class XfTest : public FifoTest {
 protected:
  // The widening target and factor are globals, so they are set to "off" and 1 here; a value left
  // by another test would scale the projections.
  void SetUp() override {
    FifoTest::SetUp();
    g_widePerspectiveAspect = 0.0f;
    g_qlnProjWiden = 1.0f;
  }
  void TearDown() override {
    g_widePerspectiveAspect = 0.0f;
    FifoTest::TearDown();
  }
};

// The words are the x, y and z scales followed by the x, y and z offsets. Width is 2 * 320 = 640
// and height 2 * 240 = 480; the offsets include a bias of 342, so left is 662 - 342 - 320 = 0 and
// top is 582 - 342 - 240 = 0. Depth is scaled by 2^-24: near is offset minus scale, 0, and far is
// just below 1.
TEST_F(XfTest, TheViewportFollowsTheRegistersAfterThePacket) {
  writer().xf(0x101A, {f(320), f(-240), f(16777215), f(662), f(582), f(16777215)});
  run();
  ASSERT_EQ(services.calls.size(), 1u);
  EXPECT_EQ(services.calls[0], fmt::format("set_logical_viewport 0 0 640 480 0 {}", 16777215.0f * 0x1p-24f));
  EXPECT_EQ(16777215.0f * 0x1p-24f, 0.99999994f);
  EXPECT_EQ(g_gxState.xfViewport[3], 662.0f);
}

// One packet of 13 words runs from the six viewport registers at 0x101A into the seven projection
// registers at 0x1020. The single service call shows that the viewport is applied once for the
// packet, not once per word.
TEST_F(XfTest, ViewportAndProjectionApplyOnceEachAfterTheLastWord) {
  std::vector<uint32_t> words{f(320), f(-240), f(16777215), f(662), f(582), f(16777215)};
  for (float p : {1.0f, 0.0f, 1.3333f, 0.0f, -1.0f, -2.0f}) {
    words.push_back(f(p));
  }
  words.push_back(0);  // perspective
  writer().xf(0x101A, words);
  run();
  EXPECT_EQ(services.calls.size(), 1u);
  EXPECT_EQ(g_gxState.proj.m[1].y, 1.3333f);
  EXPECT_EQ(g_gxState.proj.m[3].z, -1.0f);
  EXPECT_EQ(g_gxState.projType, 0u);

  // Repeats of the same words are applied again: what they derive is
  // rebuilt every time.
  services.clear();
  settle();
  run();
  EXPECT_EQ(services.calls.size(), 1u);
  EXPECT_TRUE(g_gxState.stateDirty);
}

// p0 and p2 are the horizontal and vertical scales, so p2 / p0 is the aspect ratio of the
// projection; widen is the expected factor, with 1 meaning unchanged.
struct ProjectionCase {
  const char* name;
  bool orthographic;
  float p0;
  float p2;
  float aspect;
  float widen;
};

// The factor is the projection's own aspect divided by the target: 1.3333 / 1.7778 is about 0.75.
// The 133 x 100 case is also close to 4:3 yet keeps 1, so for orthographic projections the ratio
// alone does not decide. A zero p0 must keep 1 too, as the ratio would divide by it.
TEST_F(XfTest, ProjectionsOfFourToThreeWidenToTheTargetAspect) {
  const ProjectionCase cases[] = {
      {"perspective 4:3 at 16:9", false, 1.0f / 1.3333f, 1.0f, 1.7778f, (1.0f / (1.0f / 1.3333f)) / 1.7778f},
      {"perspective with widening off", false, 1.0f / 1.3333f, 1.0f, 0.0f, 1.0f},
      {"perspective 1:1 is not widened", false, 1.0f, 1.0f, 1.7778f, 1.0f},
      {"orthographic 640 x 480", true, 2.0f / 640.0f, 2.0f / 480.0f, 1.7778f,
       ((2.0f / 480.0f) / (2.0f / 640.0f)) / 1.7778f},
      {"orthographic 133 x 100 is a HUD piece", true, 2.0f / 133.0f, 2.0f / 100.0f, 1.7778f, 1.0f},
      {"a zero scale is not widened", false, 0.0f, 1.0f, 1.7778f, 1.0f},
  };
  for (const ProjectionCase& c : cases) {
    SetUp();
    // Has to follow SetUp(), which sets the target back to 0.
    g_widePerspectiveAspect = c.aspect;
    writer().xf(0x1020, {f(c.p0), f(0.25f), f(c.p2), f(0.5f), f(-1.0f), f(-2.0f), c.orthographic ? 1u : 0u});
    run();
    const easel::Mat4x4<float>& m = g_gxState.proj;
    EXPECT_FLOAT_EQ(g_qlnProjWiden, c.widen) << c.name;
    // Only the x row is scaled, both its scale and its offset; the y row keeps p2 and 0.5. The
    // comparison uses the stored factor, so it can be exact.
    EXPECT_EQ(m.m[0].x, c.p0 * g_qlnProjWiden) << c.name;
    EXPECT_EQ(m.m[1].y, c.p2) << c.name;
    EXPECT_EQ(m.m[2].z, -1.0f) << c.name;
    EXPECT_EQ(m.m[2].w, -2.0f) << c.name;
    // The type decides where the offsets land: in the w column with a last row of 0 0 0 1 for
    // orthographic, in the z column with a last row ending in -1 0 for perspective.
    if (c.orthographic) {
      EXPECT_EQ(m.m[0].w, 0.25f * g_qlnProjWiden) << c.name;
      EXPECT_EQ(m.m[1].w, 0.5f) << c.name;
      EXPECT_EQ(m.m[3].w, 1.0f) << c.name;
      EXPECT_EQ(m.m[3].z, 0.0f) << c.name;
    } else {
      EXPECT_EQ(m.m[0].z, 0.25f * g_qlnProjWiden) << c.name;
      EXPECT_EQ(m.m[1].z, 0.5f) << c.name;
      EXPECT_EQ(m.m[3].z, -1.0f) << c.name;
      EXPECT_EQ(m.m[3].w, 0.0f) << c.name;
    }
    EXPECT_EQ(g_gxState.projType, c.orthographic ? 1u : 0u);
  }
  EXPECT_NEAR((1.0f / (1.0f / 1.3333f)) / 1.7778f, 0.75f, 1e-4f);
}

// Colours are RGBA from the top byte down, so 0xFF800000 gives 1, 128/255, 0, 0. One colour
// register fills two channel states, 0 and 2 or 1 and 3. The light mask is split in the control
// word: 0x5 at bit 2 is the low half and 0xA at bit 11 the high half, together 0xA5.
TEST_F(XfTest, ChannelRegistersDecode) {
  writer()
      .xf(0x1009, {0x102})
      .xf(0x100A, {0xFF800000u, 0x00FF0080u})
      .xf(0x100C, {0x80808080u})
      .xf(0x100F, {1u | 1u << 1 | 0x5u << 2 | 1u << 6 | 2u << 7 | 3u << 9 | 0xAu << 11});
  run();
  const GXState& s = g_gxState;
  EXPECT_EQ(s.numChans, 2);
  EXPECT_EQ(s.colorChannelState[0].ambColor, (easel::Vec4<float>{1.0f, 128.0f / 255.0f, 0.0f, 0.0f}));
  EXPECT_EQ(s.colorChannelState[2].ambColor, s.colorChannelState[0].ambColor);
  EXPECT_EQ(s.colorChannelState[3].ambColor.y, 1.0f);
  EXPECT_EQ(s.colorChannelState[2].matColor.x, 128.0f / 255.0f);
  const ColorChannelConfig& c = s.colorChannelConfig[1];
  EXPECT_EQ(c.matSrc, 1u);
  EXPECT_TRUE(c.lightingEnabled);
  EXPECT_EQ(c.ambSrc, 1u);
  EXPECT_EQ(c.diffFn, 2u);
  EXPECT_EQ(c.attnFn, 1u);
  EXPECT_EQ(s.colorChannelState[1].lightMask, 0x5u | 0xAu << 4);

  // Indexed by bits 9 and 10 of the control word. With bit 9 clear the result is 2 whatever bit 10
  // holds; with it set, bit 10 picks 0 or 1.
  const uint32_t attenuation[4] = {2, 0, 2, 1};
  for (uint32_t bitsValue = 0; bitsValue < 4; ++bitsValue) {
    stream.clear();
    writer().xf(0x100E, {bitsValue << 9});
    run();
    EXPECT_EQ(g_gxState.colorChannelConfig[0].attnFn, attenuation[bitsValue]);
  }
}

// The expected numbers are GX enum values, not the register's fields: bump light 3 becomes type 2
// + 3 = 5, source row 5 becomes 4 and row 2 becomes 19. Bit 1 selects type 0 over type 1, and ab11
// is true when bit 2 is clear. Generator 3 is decoded although the count is 3. The post matrix
// gets 0x40 added: 0x1E + 0x40 = 0x5E.
TEST_F(XfTest, TextureCoordinateGeneratorsDecode) {
  writer()
      .xf(0x103F, {3})
      .xf(0x1040, {1u << 4 | 3u << 15 | 5u << 7 | 1u << 2})  // emboss, bump 3, from texture coordinate 0
      .xf(0x1041, {0u << 4 | 1u << 1 | 2u << 7})             // regular, projective, from colour 0
      .xf(0x1042, {2u << 4 | 13u << 7})                      // colour kind; row 13 keeps the source
      .xf(0x1043, {0u << 4 | 3u << 7})                       // regular 2x4, from the binormal
      .xf(0x1052, {0x1Eu | 1u << 8});
  run();
  const auto& t = g_gxState.tcgs;
  EXPECT_EQ(g_gxState.numTexGens, 3);
  EXPECT_EQ(t[0].type, 5u);
  EXPECT_EQ(t[0].source, 4u);
  EXPECT_FALSE(t[0].ab11);
  EXPECT_EQ(t[1].type, 0u);
  EXPECT_EQ(t[1].source, 19u);
  EXPECT_TRUE(t[1].ab11);
  EXPECT_EQ(t[2].type, 10u);
  EXPECT_EQ(t[2].source, 6u);
  EXPECT_EQ(t[3].type, 1u);
  EXPECT_EQ(t[3].source, 2u);
  EXPECT_EQ(t[2].postMatrix, 0x5Eu);
  EXPECT_TRUE(t[2].normalize);
}

// Each index is a 6-bit field. The position index counts rows, so 9 / 3 gives matrix 3, while the
// texture indices are kept as row numbers: 30 to 39 from the first register and 42 to 51 from the
// second.
TEST_F(XfTest, MatrixIndexRegistersDecode) {
  writer().xf(0x1018, {9u | 30u << 6 | 33u << 12 | 36u << 18 | 39u << 24}).xf(0x1019, {42u | 45u << 6 | 48u << 12 | 51u << 18});
  run();
  EXPECT_EQ(g_gxState.currentPnMtx, 3u);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(g_gxState.tcgs[k].matrix, 30u + 3 * k);
  }
}

// XF memory: each shape a load can have, and whether it is stored.
struct MemoryCase {
  const char* name;
  uint32_t address;
  uint32_t count;
  const char* warning;  // empty when stored
};

// Position, texture and post matrices take 12 words each and normal matrices 9, so position matrix
// 9 starts at 9 * 12 = 0x6C and normal matrix 1 at 0x409. A light has 16 words: three words from
// word 13 end exactly at its last one, and a fourth would belong to the next light.
TEST_F(XfTest, MemoryLoadsOfTheRightShapeAreStoredOthersRefused) {
  const MemoryCase cases[] = {
      {"position matrix 0", 0x000, 12, ""},
      {"position matrix 9", 0x06C, 12, ""},
      {"8 words of a position matrix", 0x000, 8, "XF: PosMtx sub-copy unsupported: offs=0, len=8"},
      {"position matrix off its start", 0x004, 12, "XF: PosMtx sub-copy unsupported: offs=4, len=12"},
      {"texture matrix 0, two rows", 0x078, 8, ""},
      {"texture matrix 9, three rows", 0x0E4, 12, ""},
      {"texture matrix, 4 words", 0x078, 4, "XF TexMtx sub-copy unsupported: offs=0, len=4"},
      {"normal matrix 1", 0x409, 9, ""},
      {"normal matrix off its start", 0x40A, 9, "XF: NrmMtx sub-copy unsupported: offs=1, len=9"},
      {"post matrix 19", 0x5E4, 12, ""},
      {"post matrix, 8 words", 0x500, 8, "XF: PTTexMtx sub-copy unsupported: offs=0, len=8"},
      {"light direction", 0x60D, 3, ""},
      {"light direction and one more", 0x60D, 4,
       "XF: Light copy that crosses across light boundaries unsupported: offs=13, len=4"},
  };
  for (const MemoryCase& c : cases) {
    // Resets the dirty flag and the captured log, which the checks below read separately for each
    // case.
    SetUp();
    std::vector<uint32_t> words(c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      words[i] = f(static_cast<float>(i + 1));
    }
    std::vector<uint8_t> bytes;
    packets_into(bytes).xf(0, words);  // the words' bytes, big-endian, after a 5-byte header
    const bool stored = std::string(c.warning).empty();
    // True means that the address lies in XF memory, also when the load is refused; whether it was
    // stored shows in stateDirty and the log.
    EXPECT_TRUE(copy_xf_data(c.address, bytes.data() + 5, c.count, true)) << c.name;
    EXPECT_EQ(g_gxState.stateDirty, stored) << c.name;
    if (stored) {
      EXPECT_TRUE(LogCapture::lines().empty()) << c.name << ": " << LogCapture::dump();
    } else {
      EXPECT_EQ(log_count(c.warning), 1u) << c.name << ": " << LogCapture::dump();
    }
  }
}

TEST_F(XfTest, MatrixLoadsLandInTheirRecords) {
  std::vector<uint32_t> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(f(static_cast<float>(i + 1)));
  std::vector<uint32_t> eight(twelve.begin(), twelve.begin() + 8);
  std::vector<uint32_t> nine(twelve.begin(), twelve.begin() + 9);
  // Plants values in places the loads below must not reach: row 2 of the texture matrix and the
  // fourth float of a normal row.
  g_gxState.texMtxs[0].m[2] = {7, 7, 7, 7};
  g_gxState.pnMtx[1].nrm.m[0].w = 5;
  writer().xf(0x06C, twelve).xf(0x078, eight).xf(0x409, nine).xf(0x5E4, twelve);
  run();
  const GXState& s = g_gxState;
  EXPECT_EQ(s.pnMtx[9].pos.m[1], (easel::Vec4<float>{5, 6, 7, 8}));
  EXPECT_EQ(s.texMtxs[0].m[1], (easel::Vec4<float>{5, 6, 7, 8}));
  EXPECT_EQ(s.texMtxs[0].m[2], (easel::Vec4<float>{7, 7, 7, 7})) << "an 8-word load keeps row 2";
  EXPECT_EQ(s.pnMtx[1].nrm.m[0], (easel::Vec4<float>{1, 2, 3, 5})) << "the fourth float of a normal row stays";
  EXPECT_EQ(s.pnMtx[1].nrm.m[2].z, 9.0f);
  EXPECT_EQ(s.postMtxs[19].m[2].w, 12.0f);
}

// Light 7 starts at 0x600 + 7 * 16 = 0x670. Word 3 is a packed RGBA colour, and the remaining
// vectors are three floats each from word 4 on, with 0 as the fourth component.
TEST_F(XfTest, LightLoadsFillTheLightRecord) {
  std::vector<uint32_t> words(16);
  for (uint32_t i = 0; i < 16; ++i) {
    words[i] = f(static_cast<float>(i));
  }
  words[3] = 0xFF800000u;
  g_gxState.lightsDirty = false;
  writer().xf(0x600 + 16 * 7, words);
  run();
  const Light& light = g_gxState.lights[7];
  EXPECT_EQ(light.color, (easel::Vec4<float>{1.0f, 128.0f / 255.0f, 0.0f, 0.0f}));
  EXPECT_EQ(light.cosAtten, (easel::Vec4<float>{4, 5, 6, 0}));
  EXPECT_EQ(light.distAtten, (easel::Vec4<float>{7, 8, 9, 0}));
  EXPECT_EQ(light.position, (easel::Vec4<float>{10, 11, 12, 0}));
  EXPECT_EQ(light.direction, (easel::Vec4<float>{13, 14, 15, 0}));
  EXPECT_TRUE(g_gxState.lightsDirty);
  EXPECT_TRUE(g_gxState.stateDirty);
}

TEST_F(XfTest, AddressesOutsideXfMemoryAreNotMemory) {
  const uint32_t word = 0;
  // Several of these are the first address past a block: 0x0F0 after ten texture matrices, 0x45A
  // after ten normal matrices, 0x5F0 after twenty post matrices and 0x680 after eight lights.
  // 0x1000 and 0x1009 are registers, which copy_xf_data leaves to its caller by returning false.
  for (uint32_t address : {0x0F0u, 0x100u, 0x3FFu, 0x45Au, 0x5F0u, 0x680u, 0xFFFu, 0x1000u, 0x1009u}) {
    EXPECT_FALSE(copy_xf_data(address, &word, 1, true)) << std::hex << address;
  }
  EXPECT_FALSE(g_gxState.stateDirty);
  // Below 0x1000 a load that is not memory is dropped, not decoded as
  // registers.
  writer().xf(0x0FF8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  run();
  EXPECT_EQ(g_gxState.xfRegs[0], 0u);
  EXPECT_EQ(g_gxState.xfRegsValid[0], 0u);
}

// The last argument tells whether the words are big-endian; false takes them as they are. 0x030 is
// 48, and 48 / 12 selects matrix 4.
TEST_F(XfTest, LittleEndianWordsAreStoredUnswapped) {
  const uint32_t words[12] = {f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12)};
  EXPECT_TRUE(copy_xf_data(0x030, words, 12, false));
  EXPECT_EQ(g_gxState.pnMtx[4].pos.m[2], (easel::Vec4<float>{9, 10, 11, 12}));
}

TEST_F(XfTest, TheOddWriteDumpShowsOnlyBytesOfItsSource) {
  // 8 words at 0 in a stream that starts 5 bytes before them: the dump has
  // those 5 bytes, not 96 from before the buffer, and 8 after.
  writer().xf(0x000, {1, 2, 3, 4, 5, 6, 7, 8});
  // Puts the 3 at position 9 of the expected vtxDesc digits.
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX16;
  run();
  EXPECT_EQ(log_count("XF odd write addr=0x000 len=8 | easel vtxDesc(attr0..20)=000000000300000000000 | "
                      "bytes[-96..+8]: 10 00 07 00 00 00 00 00 01 00 00 00 02"),
            1u)
      << LogCapture::dump();
  EXPECT_EQ(log_count("XF: PosMtx sub-copy unsupported: offs=0, len=8"), 1u);

  // Without a source nothing is dumped around the words.
  LogCapture::clear();
  const uint32_t words[8]{};
  copy_xf_data(0x00C, words, 8, true);
  EXPECT_EQ(log_count("bytes[-96..+8]:"), 1u);
  // The same label with a trailing space would mean that at least one byte was printed after it.
  EXPECT_EQ(log_count("bytes[-96..+8]: "), 0u);
}

}  // namespace
}  // namespace fifo_test
