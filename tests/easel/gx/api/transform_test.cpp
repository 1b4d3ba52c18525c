// Transform and viewport setters of the GX API: the projection's columns,
// the matrix loads' addresses and lengths, the current matrix, the
// viewport's single-precision words, the depth scale, the scissor-box
// offset, and GXProject.
#include "tests/easel/gx/api/api_test_support.h"

#include <bit>
#include <limits>

namespace api_test {
namespace {

using TransformApiTest = ApiTest;

// Pins the exact words that the transform setters send, by calling each setter and comparing what
// the support header's take_bytes or take_packets hands back. Expected floats go through f as bit
// patterns, so a result that is off by one rounding step fails, and xf_line builds the matching
// packet text. Where a setter also keeps a copy in sGXData or g_gxState, the test checks that too.
// A take removes what it returns, so each expectation covers only the calls since the previous
// take. The GXProject test stands apart: it sends nothing and checks computed screen coordinates.
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

// The address is that of the first word. The words follow in consecutive registers, so one line
// stands for one load.
std::string xf_line(uint32_t address, std::initializer_list<uint32_t> words) {
  std::string line = fmt::format("XF {:04X}", address);
  for (const uint32_t w : words) {
    line += fmt::format(" {:08X}", w);
  }
  return line;
}

TEST_F(TransformApiTest, TheViewportIsSixSinglePrecisionWords) {
  // Starts at 1 so that the check for 0 after the call proves that the setter cleared it.
  sGXData.bpSent = 1;
  GXSetViewport(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f);
  // The second and third bytes hold the word count less one, so 5 means six words. The origins are
  // the centre plus 342: 0 + 320 + 342 = 662 and 0 + 240 + 342 = 582.
  const std::vector<uint8_t> expected = {
      0x10, 0x00, 0x05, 0x10, 0x1A,  // six words at 0x101A
      0x43, 0xA0, 0x00, 0x00,        // x scale 320
      0xC3, 0x70, 0x00, 0x00,        // y scale -240
      0x4B, 0x7F, 0xFF, 0xFF,        // z scale 16777215
      0x44, 0x25, 0x80, 0x00,        // x origin 662
      0x44, 0x11, 0x80, 0x00,        // y origin 582
      0x4B, 0x7F, 0xFF, 0xFF,        // z origin 16777215
  };
  EXPECT_EQ(take_bytes(), expected);
  EXPECT_EQ(sGXData.viewport, (std::array<float, 6>{0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f}));
  EXPECT_EQ(sGXData.bpSent, 0u);

  GXSetViewportJitter(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 0);
  const std::vector<std::string> jittered = {
      xf_line(0x101A, {f(320.0f), f(-240.0f), f(16777215.0f), f(662.0f), f(581.5f), f(16777215.0f)})};
  EXPECT_EQ(take_packets(), jittered) << "field 0 moves the viewport up by half a line";
  // The stored viewport holds the shifted top edge, not the 0 that was passed.
  EXPECT_EQ(sGXData.viewport[1], -0.5f);

  // A depth range inside [0, 1]: scale far - near after each is scaled.
  GXSetViewport(10.5f, 20.0f, 100.0f, 50.0f, 0.25f, 0.75f);
  // Rounding makes the order matter. The scaled ends are 12582911 and 4194303.75, and their
  // difference rounds to 8388607, while scaling 0.5 directly would give 8388607.5. The origins are
  // 10.5 + 50 + 342 = 402.5 and 20 + 25 + 342 = 387.
  const std::vector<std::string> partial = {xf_line(
      0x101A, {f(50.0f), f(-25.0f), f(0.75f * 16777215.0f - 0.25f * 16777215.0f), f(402.5f), f(387.0f),
               f(0.75f * 16777215.0f)})};
  EXPECT_EQ(take_packets(), partial);
}

TEST_F(TransformApiTest, TheProjectionTakesItsColumnsByType) {
  // Every element is distinct, so a value taken from the wrong row or column shows up in the
  // packet.
  const float m[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  struct Case {
    const char* name;
    uint32_t type;
    std::array<float, 6> params;
  };
  const Case cases[] = {
      {"perspective: third column", 0, {1, 3, 6, 7, 11, 12}},
      {"orthographic: p1 and p3 from the fourth column", 1, {1, 4, 6, 8, 11, 12}},
      {"another type: perspective columns, type kept", 7, {1, 3, 6, 7, 11, 12}},
  };
  for (const Case& c : cases) {
    sGXData.bpSent = 1;
    GXSetProjection(m, c.type);
    const auto& p = c.params;
    EXPECT_EQ(take_packets(),
              std::vector<std::string>{xf_line(0x1020, {f(p[0]), f(p[1]), f(p[2]), f(p[3]), f(p[4]), f(p[5]), c.type})})
        << c.name;
    EXPECT_EQ(sGXData.projType, c.type) << c.name;
    EXPECT_EQ(sGXData.projMtx, c.params) << c.name;
    EXPECT_EQ(sGXData.bpSent, 0u) << c.name;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first element only selects the type and is sent as 0 or 1, after the six parameters. NaN
  // must give type 0, which a plain "not equal to 0" test would get wrong, and -1 must give type
  // 1.
  for (const auto& [first, type] : {std::pair{0.0f, 0u}, std::pair{nan, 0u}, std::pair{-1.0f, 1u}}) {
    const float v[7] = {first, 1, 2, 3, 4, 5, 6};
    GXSetProjectionv(v);
    EXPECT_EQ(take_packets(),
              std::vector<std::string>{xf_line(0x1020, {f(1), f(2), f(3), f(4), f(5), f(6), type})})
        << first;
  }
}

TEST_F(TransformApiTest, MatrixLoadsGoToTheirRowsWithTheirLengths) {
  float m[3][4];
  for (int i = 0; i < 12; ++i) {
    m[i / 4][i % 4] = static_cast<float>(i + 1);
  }
  const auto rows = [](int count) {
    std::vector<uint32_t> words;
    for (int i = 0; i < count; ++i) {
      words.push_back(f(static_cast<float>(i + 1)));
    }
    return words;
  };
  // Same text as xf_line, but it takes a vector, because rows picks its length at run time and an
  // initializer list cannot.
  const auto line = [](uint32_t address, const std::vector<uint32_t>& words) {
    std::string text = fmt::format("XF {:04X}", address);
    for (const uint32_t w : words) {
      text += fmt::format(" {:08X}", w);
    }
    return text;
  };
  // Position rows are four words each, so matrix 3 starts at 3 x 4 = 0x00C.
  GXLoadPosMtxImm(m, 3);
  EXPECT_EQ(take_packets(), std::vector<std::string>{line(0x00C, rows(12))});
  // Normal rows are three words each, so matrix 3 starts at 0x400 + 3 x 3 = 0x409.
  GXLoadNrmMtxImm(m, 3);
  EXPECT_EQ(take_packets(), std::vector<std::string>{line(0x409, {f(1), f(2), f(3), f(5), f(6), f(7), f(9), f(10),
                                                                  f(11)})})
      << "the fourth column is skipped";
  // Ids from 64 up go to a second area: 0x500 + (id - 64) x 4, so 67 gives 0x50C. Below that the
  // address is id x 4, so 30 gives 0x078. Type 0 sends three rows and type 1 only two.
  GXLoadTexMtxImm(m, 64, 0);
  EXPECT_EQ(take_packets(), std::vector<std::string>{line(0x500, rows(12))});
  GXLoadTexMtxImm(m, 30, 1);
  EXPECT_EQ(take_packets(), std::vector<std::string>{line(0x078, rows(8))});
  GXLoadTexMtxImm(m, 67, 1);
  EXPECT_EQ(take_packets(), std::vector<std::string>{line(0x50C, rows(8))});
}

TEST_F(TransformApiTest, TheCurrentMatrixIsSentAtOnceWithTheTextureRows) {
  // The 30 above bit 6 is a texture matrix index that must survive. Only the low six bits change
  // from 5 to 9, which gives 0x789, and the same word goes to both CP and XF.
  sGXData.matIdxA = 30u << 6 | 5;
  sGXData.bpSent = 1;
  GXSetCurrentMtx(9);
  EXPECT_EQ(sGXData.matIdxA, 30u << 6 | 9);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"CP 30 00000789", "XF 1018 00000789"}));
  EXPECT_EQ(sGXData.bpSent, 0u);
}

TEST_F(TransformApiTest, TheDepthScaleAndOffsetAreTwoSingleWords) {
  GXSetZScaleOffset(0.5f, 0.25f);
  // The two registers are not adjacent, so each needs its own load. In single precision 8388607.5
  // + 1 rounds to 8388608.
  EXPECT_EQ(take_packets(), (std::vector<std::string>{xf_line(0x101C, {f(0.25f * 16777215.0f)}),
                                                      xf_line(0x101F, {f(0.5f * 16777215.0f + 1.0f)})}));
}

TEST_F(TransformApiTest, TheScissorBoxOffsetHalvesTheShiftedOffsets) {
  sGXData.bpSent = 1;
  GXSetScissorBoxOffset(0, 0);
  // 342 is added to each offset before halving, so 0 becomes 171 (0xAB). Y sits at bit 10 and x at
  // bit 0.
  EXPECT_EQ(take_bytes(), (std::vector<uint8_t>{0x61, 0x59, 0x02, 0xAC, 0xAB}));
  EXPECT_EQ(g_gxState.scissorOffset, (std::array<int32_t, 2>{0, 0}));
  EXPECT_EQ(sGXData.bpSent, 0u);
  struct Case {
    int32_t x, y;
    uint32_t word;
  };
  // -342 cancels the bias and leaves both fields 0. For 20 and -10 the fields are 362 / 2 = 181
  // and 332 / 2 = 166. At the extremes the halves are 0x400000AA and 0x400000AB, and only their
  // low ten bits, 170 and 171, reach the word.
  const Case cases[] = {
      {-342, -342, 0x59000000},
      {20, -10, 0x59000000 | 166u << 10 | 181},
      {INT32_MAX, INT32_MIN, 0x59000000 | 171u << 10 | 170},  // wraps as unsigned sums, no overflow
  };
  for (const Case& c : cases) {
    GXSetScissorBoxOffset(c.x, c.y);
    EXPECT_EQ(take_packets(), std::vector<std::string>{fmt::format("BP {:08X}", c.word)}) << c.x << " " << c.y;
    // The state keeps the offsets as passed, without the bias or the halving.
    EXPECT_EQ(g_gxState.scissorOffset, (std::array<int32_t, 2>{c.x, c.y}));
  }
}

TEST(GXProject, OrthographicUsesWOneAndPerspectiveDividesByDepth) {
  // With the identity the point given is already the eye point, so the results depend on the
  // projection and viewport alone.
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const float viewport[6] = {0, 0, 640, 480, 0, 1};
  // Orthographic over [-1, 1] in x and y, depth mapped by -1 and offset 0.
  const float ortho[7] = {1, 1, 0, 1, 0, -1, 0};
  float sx = 0;
  float sy = 0;
  float sz = 0;
  GXProject(0.5f, -0.5f, -0.25f, identity, ortho, viewport, &sx, &sy, &sz);
  EXPECT_EQ(sx, 480.0f);  // ((640 x 0.5) + 640) x 0.5
  EXPECT_EQ(sy, 360.0f);  // (480 - 480 x -0.5) x 0.5
  // Depth is not clamped to the viewport's range of 0 to 1.
  EXPECT_EQ(sz, 1.25f);   // (1 x 1) x 0.25 + 1

  // Perspective: the eye point (1, 1, -2) is divided by its distance 2.
  const float perspective[7] = {0, 1, 0, 1, 0, -1, -1};
  GXProject(1.0f, 1.0f, -2.0f, identity, perspective, viewport, &sx, &sy, &sz);
  EXPECT_EQ(sx, 480.0f);  // w 0.5: ((0.5 x 640) x 1 + 640) x 0.5
  EXPECT_EQ(sy, 120.0f);  // (480 - (480 x 0.5) x 1) x 0.5
  EXPECT_EQ(sz, 1.5f);    // (1 x 0.5) x (-1 + 2) + 1
}

}  // namespace
}  // namespace api_test
