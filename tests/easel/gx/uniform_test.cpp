// The per-draw uniform block: its bytes, member by member, as the generated
// shaders read them.
#include "easel/gfx/staging.h"
#include "easel/gx/frame_interpolation_state.h"
#include "easel/gx/frame_interpolation_test_seams.h"
#include "easel/gx/gx.h"
#include "easel/gx/uniform.h"
#include "easel/gx/unsupported_values.h"
#include "tests/easel/gx/key_test_support.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace key_test {
namespace {

using easel::Mat3x4;
using easel::Mat4x4;
using easel::Vec4;

// The expected block, appended value by value in the documented order.
class Expected {
 public:
  // Copies the object representation, padding included, so a type passed here must be trivially
  // copyable and laid out as the block holds it. The helpers below go through it to fix the
  // element type: f({1280}) appends a 4-byte float, u({1280}) a 4-byte unsigned integer.
  template <typename T>
  Expected& add(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
    return *this;
  }
  Expected& f(std::initializer_list<float> values) {
    for (float v : values) add(v);
    return *this;
  }
  Expected& u(std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) add(v);
    return *this;
  }
  Expected& i(std::initializer_list<int32_t> values) {
    for (int32_t v : values) add(v);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// Fills the rows one after another with twelve consecutive values: matrix(200) has rows 200 to
// 203, 204 to 207 and 208 to 211. A swapped row or a transposed matrix therefore changes the
// bytes. The braces matter, since they evaluate the v++ from left to right.
Mat3x4<float> matrix(float first) {
  Mat3x4<float> m;
  float v = first;
  for (auto& row : m.m) row = {v++, v++, v++, v++};
  return m;
}

// Takes a copy, so the result still stands after a later build appends to the staging buffer or a
// test clears it. The range is the reserved one and so includes the alignment fill at the end.
std::vector<uint8_t> block_of(const UniformResult& result) {
  const uint8_t* at = easel::gfx::g_uniforms.data() + result.range.offset;
  return {at, at + result.range.size};
}

// Passes false for recording and an empty identity and matrix mask, so these builds ask for no
// interpolation; the one test that needs it calls build_uniform itself.
UniformResult build(const ShaderInfo& info, uint32_t vtxStart = 0, const BindGroupRanges& ranges = {}) {
  return build_uniform(info, vtxStart, ranges, FrameInterpolationDrawIdentity{}, false, 0);
}

// Derives the key, then the shader info, then the block from g_gxState, so a test must finish
// setting the state before it calls this.
UniformResult build_for_current_state(GXPrimitive primitive = GX_TRIANGLES) {
  return build(build_shader_info(key_of(primitive).shaderConfig));
}

// Goes through memcpy because the bytes have no guaranteed alignment for T. The offset is not
// checked; a test whose block may come out shorter should assert the size first.
template <typename T>
T read_at(const std::vector<uint8_t>& block, size_t offset) {
  T value;
  std::memcpy(&value, block.data() + offset, sizeof(T));
  return value;
}

// Holds 1 to 16 row by row, so row 2 is 9 to 12 and its negation in the block cannot be mistaken
// for another row.
Mat4x4<float> numbered_projection() {
  Mat4x4<float> p;
  float v = 1.0f;
  for (auto& row : p.m) row = {v++, v++, v++, v++};
  return p;
}

// Fixes the smallest layout: 32 bytes of header, twelve 4-byte array offsets up to 80, the
// projection up to 144, then one position and one normal matrix of 48 bytes each, 240 in total.
// The other tests find their optional members from these offsets.
TEST_F(KeyTest, TheHeaderAndTheCurrentMatrixOfADrawWithoutMatrixIndices) {
  GXState& s = g_gxState;
  s.currentPnMtx = 20;  // identity
  // Index 20 has no normal matrix of its own, so the last one, 9, is expected beside the identity
  // position matrix.
  s.pnMtx[9].nrm = matrix(200.0f);
  s.proj = numbered_projection();
  s.renderViewport = {0, 0, 1280, 960, 0, 1};
  s.logicalViewport = {0, 0, 640, 480, 0, 1};
  BindGroupRanges ranges;
  // Gives each array its own offset (4, 104, 204 and so on), so two swapped entries would show.
  // Only the offset is expected in the block, not the size of 64.
  for (uint32_t i = 0; i < 12; ++i) ranges.vaRanges[i] = {100 * i + 4, 64};

  const UniformResult result = build(build_shader_info(ShaderConfig{}), 0x40, ranges);

  Expected e;
  // The second word is 0 although the current index is 20: without per-vertex indices the chosen
  // matrix itself is sent, and the shader has nothing to look up.
  e.u({0x40, 0}).f({1280, 960, 640, 480}).u({0, 0});
  for (uint32_t i = 0; i < 12; ++i) e.u({100 * i + 4});
  e.f({1, 2, 3, 4, 5, 6, 7, 8, -9, -10, -11, -12, 13, 14, 15, 16});
  e.add(kIdentityMtx).add(matrix(200.0f));
  EXPECT_EQ(block_of(result), e.bytes);
  EXPECT_EQ(result.range.size, 240u);
  EXPECT_EQ(result.slotRanges, InterpolationSlotRanges{});
}

// With a matrix index in the vertex, the block holds ten position matrices from 144, then ten
// normal matrices from 144 + 480 = 624. The starts 100m and 100m + 50 keep the twenty value ranges
// apart, so a matrix in the wrong slot is caught.
TEST_F(KeyTest, PerVertexMatricesSendAllTenAndTheCurrentIndex) {
  GXState& s = g_gxState;
  s.currentPnMtx = 7;
  for (uint32_t m = 0; m < 10; ++m) {
    s.pnMtx[m].pos = matrix(100.0f * m);
    s.pnMtx[m].nrm = matrix(100.0f * m + 50);
  }
  s.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
  const std::vector<uint8_t> block = block_of(build_for_current_state());
  ASSERT_EQ(block.size(), 80u + 64 + 20 * 48);
  EXPECT_EQ(read_at<uint32_t>(block, 4), 7u);
  for (uint32_t m = 0; m < 10; ++m) {
    EXPECT_EQ((read_at<Mat3x4<float>>(block, 144 + 48 * m)), matrix(100.0f * m));
    EXPECT_EQ((read_at<Mat3x4<float>>(block, 144 + 480 + 48 * m)), matrix(100.0f * m + 50));
  }
}

// Matrix memory is shared: index 12 is texture matrix 2's rows, and the
// normal matrices stop at 9.
TEST_F(KeyTest, ACurrentIndexPastTheTenReadsTextureMatricesAndTheLastNormals) {
  g_gxState.currentPnMtx = 12;
  g_gxState.texMtxs[2] = matrix(7.0f);
  g_gxState.pnMtx[9].nrm = matrix(9.0f);
  const std::vector<uint8_t> block = block_of(build_for_current_state());
  EXPECT_EQ((read_at<Mat3x4<float>>(block, 144)), matrix(7.0f));
  EXPECT_EQ((read_at<Mat3x4<float>>(block, 192)), matrix(9.0f));
}

// Covers the normal, reversed, equal and partial depth ranges; the expected projection is the same
// for each of them.
struct DepthCase {
  float znear;
  float zfar;
};

// The recorder orders the viewport's depth range itself, so row 2 is negated
// whichever way the game set it.
TEST_F(KeyTest, ProjectionRowTwoIsNegatedForEitherDepthOrder) {
  for (const DepthCase c : {DepthCase{0, 1}, DepthCase{1, 0}, DepthCase{0.5f, 0.5f}, DepthCase{0.25f, 0.75f}}) {
    SCOPED_TRACE(testing::Message() << c.znear << " " << c.zfar);
    g_gxState.renderViewport = {0, 0, 640, 480, c.znear, c.zfar};
    g_gxState.proj = numbered_projection();
    const auto proj = read_at<Mat4x4<float>>(block_of(build_for_current_state()), 80);
    Mat4x4<float> expected = numbered_projection();
    expected.m[2] = {-9, -10, -11, -12};
    EXPECT_EQ(proj, expected);
  }
}

// One light before and after preparation. The results are compared exactly, so the expected
// vectors hold no NaN, which would not equal itself.
struct LightCase {
  const char* name;
  Vec4<float> direction;
  Vec4<float> distAtten;
  Vec4<float> direction_out;
  Vec4<float> distAtten_out;
};

// The floor applies only when the three distance factors are all smaller than 1e-5 in size; then
// k0 alone is replaced. The direction is divided by the length of its first three floats: {3, 0,
// -4} has length 5 and gives {0.6, 0, -0.8}, while the fourth float is neither counted nor scaled.
// For 1e-30 the square, 1e-60, would underflow to 0 in float, so the length has to be computed in
// double.
TEST(PrepareShaderLight, AttenuationFloorAndNormalisedDirection) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const LightCase cases[] = {
      {"no distance attenuation: k0 becomes 1e-5", {0, 0, 1, 7}, {0, 0, 0, 3}, {0, 0, 1, 7}, {1e-5f, 0, 0, 3}},
      {"tiny factors: only k0 changes", {0, 1, 0, 0}, {-2e-6f, 3e-6f, -9e-6f, 0}, {0, 1, 0, 0},
       {1e-5f, 3e-6f, -9e-6f, 0}},
      {"one factor at 1e-5 is attenuation enough", {1, 0, 0, 0}, {0, 1e-5f, 0, 0}, {1, 0, 0, 0}, {0, 1e-5f, 0, 0}},
      {"a direction is normalised, its spare float kept", {3, 0, -4, 9}, {1, 0, 0, 0}, {0.6f, 0, -0.8f, 9},
       {1, 0, 0, 0}},
      {"a zero direction stays zero", {0, 0, 0, 2}, {1, 0, 0, 0}, {0, 0, 0, 2}, {1, 0, 0, 0}},
      {"a NaN direction becomes zero", {nan, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}},
      {"an infinite component leaves no finite direction", {inf, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0},
       {1, 0, 0, 0}},
      {"a length too small for float is taken in double", {1e-30f, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0},
       {1, 0, 0, 0}},
  };
  for (const LightCase& c : cases) {
    // Position, colour and cosine attenuation get values of their own because the function must
    // hand them back untouched.
    Light light;
    light.position = {1, 2, 3, 4};
    light.color = {0.5f, 0.25f, 1, 1};
    light.cosAtten = {1, 2, 3, 4};
    light.direction = c.direction;
    light.distAtten = c.distAtten;
    const Light prepared = prepare_shader_light(light);
    EXPECT_EQ(prepared.direction, c.direction_out) << c.name;
    EXPECT_EQ(prepared.distAtten, c.distAtten_out) << c.name;
    EXPECT_EQ(prepared.position, light.position) << c.name;
    EXPECT_EQ(prepared.color, light.color) << c.name;
    EXPECT_EQ(prepared.cosAtten, light.cosAtten) << c.name;
  }
}

// A key that reads lit COLOR0 through one stage.
void lit_draw(GXState& s) {
  s.numTevStages = 1;
  s.tevStages[0].colorPass = {15, 15, 15, 10};
  s.tevStages[0].channelId = 0;
  // Since both colours come from the vertex, the block gains no ambient or material colour and
  // grows by the lights and masks alone.
  s.colorChannelConfig[0] = {1, 1, 0, 2, true, {}};  // colours from the vertex
  s.colorChannelConfig[2] = {1, 1, 0, 2, false, {}};
}

// The lights add 8 * 80 bytes and the four masks 16, hence 656. Within a light the direction is at
// 16 and the distance attenuation at 64. The first build prepares the lights and lowers
// lightsDirty; code that changes a loaded light has to raise the flag again, or the block keeps
// the old values.
TEST_F(KeyTest, LightsArePreparedWhenDirtyAndReusedOtherwise) {
  GXState& s = g_gxState;
  lit_draw(s);
  s.lights[0].direction = {0, 0, 2, 0};
  s.lights[7].distAtten = {0, 0, 0, 0};
  // Bits 0, 7 and 32 are set. The block has 32 bits per channel, so bit 32 drops out and 0x81
  // remains.
  s.colorChannelState[0].lightMask = 0x1'0000'0081;
  s.colorChannelState[3].lightMask = 0x40;
  const std::vector<uint8_t> block = block_of(build_for_current_state());
  ASSERT_EQ(block.size(), 240u + 656);
  EXPECT_EQ((read_at<Vec4<float>>(block, 240 + 16)), (Vec4<float>{0, 0, 1, 0}));
  EXPECT_EQ(read_at<float>(block, 240 + 7 * 80 + 64), 1e-5f);
  EXPECT_EQ(read_at<uint32_t>(block, 240 + 640), 0x81u) << "the low 32 bits of the mask";
  EXPECT_EQ(read_at<uint32_t>(block, 240 + 652), 0x40u);
  EXPECT_FALSE(s.lightsDirty);

  // Not dirty: the prepared lights stand even though the loaded ones moved.
  s.lights[0].direction = {5, 0, 0, 0};
  const std::vector<uint8_t> again = block_of(build_for_current_state());
  EXPECT_EQ((read_at<Vec4<float>>(again, 240 + 16)), (Vec4<float>{0, 0, 1, 0}));
  // Raising the flag is what lets the moved direction through: {5, 0, 0} is now normalised to {1,
  // 0, 0}.
  s.lightsDirty = true;
  const std::vector<uint8_t> rebuilt = block_of(build_for_current_state());
  EXPECT_EQ((read_at<Vec4<float>>(rebuilt, 240 + 16)), (Vec4<float>{1, 0, 0, 0}));
}

// One setting of the range adjustment and the four floats expected from it; the rest of the fog
// state is the same for each case.
struct FogCase {
  const char* name;
  uint32_t fogRange;
  float xfScaleX;
  Vec4<float> rangeBase;
};

// Bit 10 of fogRange turns the adjustment on, and the low bits hold the centre plus 342: 442 means
// 100 and 242 means -100. The width is twice the size of the viewport scale, or 1 when that is 0,
// and the first float is 2 * centre / width - 1. For 100 and 640 that is -0.6875; for a width of 1
// it is 199. When off, {0, 1, 0, 0} is sent instead.
TEST_F(KeyTest, FogParametersAndRangeAdjustment) {
  const FogCase cases[] = {
      {"range adjustment off", 442, 320, {0, 1, 0, 0}},
      {"centre 100 in a 640-wide viewport", 1u << 10 | 442, 320, {2 * 100 / 640.0f - 1, 640, 0, 0}},
      {"a negative scale counts by its size", 1u << 10 | 242, -160, {2 * -100 / 320.0f - 1, 320, 0, 0}},
      {"a zero scale is width 1", 1u << 10 | 442, 0, {199, 1, 0, 0}},
  };
  for (const FogCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxState = GXState();
    GXState& s = g_gxState;
    s.fogType = 2;
    s.fogColor = {0.5f, 0.25f, 0.125f, 1};
    s.fogARaw = 3.5f;
    s.fogBMantissa = 7;
    s.fogC = 0.75f;
    s.fogBShift = 9;
    s.fogRange = c.fogRange;
    s.xfViewport[0] = c.xfScaleX;
    // Each register packs two factors in 64ths, the earlier one in the upper 12 bits: register 0
    // holds 64 and 128, which arrive as 1 and 2.
    for (uint32_t i = 0; i < 5; ++i) s.fogRangeK[i] = (64 * (2 * i + 1)) << 12 | 64 * (2 * i + 2);
    // Replaces the loop's last register to test the largest 12-bit field, 4095, and a fraction.
    s.fogRangeK[4] = 0xFFF << 12 | 32;  // k8 = 4095 / 64, k9 = 0.5
    const std::vector<uint8_t> block = block_of(build_for_current_state());
    ASSERT_EQ(block.size(), 240u + 96);
    Expected e;
    // The mantissa and the shift are integers in the state but floats in the block.
    e.f({0.5f, 0.25f, 0.125f, 1, 3.5f, 7, 0.75f, 9});
    e.add(c.rangeBase);
    // Ten factors fill two and a half vectors, so the last one is repeated to complete the third.
    // They are sent even when the adjustment is off.
    e.f({1, 2, 3, 4, 5, 6, 7, 8, 4095 / 64.0f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 240, block.end()), e.bytes);
  }
}

// Entries are scaled by 1024 and rounded to integers: 2.5 gives 3, -2.5 gives -3, 0.25 gives 0 and
// -0.75 gives -1. Rounding halves to even would give 2 and 0 for 2.5 and 0.5. Dividing by 1024 is
// exact in float, so the halves reach the rounding as true halves. The scale exponent is sent
// negated, -3 as 3.
TEST_F(KeyTest, IndirectMatricesRoundHalfAwayFromZero) {
  GXState& s = g_gxState;
  s.numTevStages = 1;
  s.numIndStages = 1;
  s.tevStages[0].indTexMtxId = 3;
  s.indMtxs[2].m = {2.5f / 1024, -2.5f / 1024, 0.25f / 1024, -0.75f / 1024, 1023.0f / 1024, -1.0f};
  s.indMtxs[2].scaleExp = -3;
  s.indMtxs[0].m = {0.5f / 1024, -0.5f / 1024, 0, 0, 0, 0};
  s.indMtxs[0].scaleExp = 4;
  const std::vector<uint8_t> block = block_of(build_for_current_state());
  // After the two matrices: ind_mtx, then the indirect stage's map 0 (no
  // generators, so no coordinate).
  ASSERT_EQ(block.size(), 240u + 96 + 16);
  Expected e;
  // Each matrix takes eight integers: six entries, the negated exponent and a zero. The three are
  // sent together, although the stage names only one.
  e.i({1, -1, 0, 0, 0, 0, -4, 0});
  e.i({0, 0, 0, 0, 0, 0, 0, 0});
  e.i({3, -3, 0, -1, 1023, -1024, 3, 0});
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 240, block.begin() + 336), e.bytes);
}

// The 16 bytes of line parameters sit at 80, ahead of the projection, and push everything after
// them back by 16. Sizes are in sixths, so 24 becomes 4 and 12 becomes 2. Line offset 2 is sent as
// 0.125, point offset 5 as 1.
TEST_F(KeyTest, LinesAndPointsCarryTheirWidthAspectAndTextureOffset) {
  GXState& s = g_gxState;
  s.lineSizeReg = 0x0C18;  // point size 12, line width 24
  s.lineHalfAspect = true;
  s.lineTexOffset = 2;
  s.pointTexOffset = 5;
  s.texCoordScales[1].lineOffset = true;
  s.texCoordScales[6].lineOffset = true;
  s.texCoordScales[3].pointOffset = true;

  const std::vector<uint8_t> lines = block_of(build_for_current_state(GX_LINESTRIP));
  ASSERT_EQ(lines.size(), 256u);
  EXPECT_EQ(read_at<float>(lines, 80), 4.0f);
  EXPECT_EQ(read_at<float>(lines, 84), 0.5f);
  EXPECT_EQ(read_at<float>(lines, 88), 0.125f);
  // Bit n stands for texture coordinate n. Lines collect the lineOffset flags of 1 and 6, points
  // the pointOffset flag of 3.
  EXPECT_EQ(read_at<uint32_t>(lines, 92), 0b0100'0010u);

  const std::vector<uint8_t> points = block_of(build_for_current_state(GX_POINTS));
  EXPECT_EQ(read_at<float>(points, 80), 2.0f);
  EXPECT_EQ(read_at<float>(points, 84), 1.0f) << "points keep their aspect";
  EXPECT_EQ(read_at<float>(points, 88), 1.0f);
  EXPECT_EQ(read_at<uint32_t>(points, 92), 0b1000u);
}

// The texture object's fields and the expected vector of width, height, LOD bias and a zero.
struct TextureCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t image0;
  uint32_t mode0;
  bool arbitraryMips;
  bool lodBias;
  Vec4<float> sizeBias;
};

// A stored width or height of 0 is replaced, each on its own, by its 10-bit image0 field plus one:
// 127 gives 128, and 1023 wraps to 0. The bias is the signed byte at bit 9 of mode0 divided by 32,
// so 0xE0 is -32 and gives -1. Arbitrary mipmaps add one here because the render viewport is twice
// the logical one: 16 / 32 + 1 = 1.5.
TEST_F(KeyTest, TextureSizesAndLodBias) {
  const TextureCase cases[] = {
      {"a stored size", 100, 50, 0, 0, false, true, {100, 50, 0, 0}},
      {"a size of 0 is taken from image0", 0, 0, 127 | 63 << 10, 0, false, true, {128, 64, 0, 0}},
      {"an image0 width field of 1023 wraps to 0", 0, 8, 1023, 0, false, true, {0, 8, 0, 0}},
      {"the object's bias, 8 bits signed over 32", 16, 16, 0, 0xE0u << 9, false, true, {16, 16, -1, 0}},
      {"arbitrary mipmaps at twice the resolution: one more", 16, 16, 0, 16u << 9, true, true, {16, 16, 1.5f, 0}},
      {"without the switch no extra bias", 16, 16, 0, 16u << 9, true, false, {16, 16, 0.5f, 0}},
      {"plain mipmaps: no extra bias", 16, 16, 0, 0, false, true, {16, 16, 0, 0}},
  };
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxState = GXState();
    GXState& s = g_gxState;
    s.numTevStages = 1;
    s.tevStages[0] = TevStage{};
    s.tevStages[0].colorPass = {15, 15, 15, 8};
    s.tevStages[0].texMapId = 6;
    s.renderViewport = {0, 0, 1280, 960, 0, 1};
    s.logicalViewport = {0, 0, 640, 480, 0, 1};
    // The stage samples map 6, yet its entry is read at 240: only the maps in use take room in the
    // block.
    easel::gfx::TextureBind& bind = s.textures[6];
    bind.texObj.width = c.width;
    bind.texObj.height = c.height;
    bind.texObj.image0 = c.image0;
    bind.texObj.mode0 = c.mode0;
    bind.texture = std::make_shared<easel::gfx::TextureRef>();
    bind.texture->hasArbitraryMips = c.arbitraryMips;
    enableLodBias = c.lodBias;
    const std::vector<uint8_t> block = block_of(build_for_current_state());
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // pass the switch on to later tests.
    enableLodBias = true;
    ASSERT_EQ(block.size(), 240u + 16);
    EXPECT_EQ((read_at<Vec4<float>>(block, 240)), c.sizeBias);
  }
}

// The size still comes from the texture object; only the mipmap question needs the texture itself,
// which is null here.
TEST_F(KeyTest, NoBoundTextureMeansNoExtraBias) {
  GXState& s = g_gxState;
  s.numTevStages = 1;
  s.tevStages[0].colorPass = {15, 15, 15, 8};
  s.tevStages[0].texMapId = 0;
  s.renderViewport = {0, 0, 1280, 960, 0, 1};
  s.textures[0].texObj.width = 4;
  s.textures[0].texObj.height = 4;
  EXPECT_EQ((read_at<Vec4<float>>(block_of(build_for_current_state()), 240)), (Vec4<float>{4, 4, 0, 0}));
}

// Every member the block can hold, in one draw of lines.
GXState everything_state() {
  // Paired with everything_block, which spells out the bytes this state must give. A change to a
  // value here needs the matching change there.
  GXState s;
  s.lineSizeReg = 0x0C18;
  s.lineHalfAspect = true;
  s.lineTexOffset = 2;
  s.texCoordScales[1].lineOffset = true;
  s.proj = numbered_projection();
  s.currentPnMtx = 2;
  s.pnMtx[2].pos = matrix(20);
  s.pnMtx[2].nrm = matrix(40);
  s.renderViewport = {0, 0, 640, 528, 1, 0};
  s.logicalViewport = {0, 0, 640, 528, 0, 1};

  s.numTevStages = 2;
  TevStage& s0 = s.tevStages[0];
  s0.colorPass = {2, 8, 10, 14};
  s0.alphaPass = {1, 4, 5, 6};
  s0.texCoordId = 0;
  s0.texMapId = 1;
  s0.channelId = 0;
  // These selectors bring in constant colours 2 and 3, which is why just those two appear in the
  // block.
  s0.kcSel = 14;
  s0.kaSel = 19;
  TevStage& s1 = s.tevStages[1];
  s1.colorPass = {0, 15, 15, 15};
  s1.indTexStage = 0;
  s1.indTexMtxId = 3;
  s.numIndStages = 1;
  // The indirect stage reads coordinate 1 and map 4, so the block also gets that coordinate's
  // scale and that map's size.
  s.indStages[0] = {1, 4, 0, 0};
  s.numTexGens = 2;
  s.tcgs[0] = {1, 4, 60, 70, false, false, {}};
  s.tcgs[1] = {1, 5, 60, 125, false, false, {}};
  s.dualTexTran = 1;

  s.colorRegs[1] = {0.1f, 0.2f, 0.3f, 0.4f};
  // A 0 in the first field takes the material from the channel state, a 0 in the second the
  // ambient colour; a 1 takes it from the vertex. So channel 0 sends both colours and channel 2
  // only its material.
  s.colorChannelConfig[0] = {0, 0, 1, 2, true, {}};
  s.colorChannelConfig[2] = {0, 1, 0, 2, false, {}};
  s.colorChannelState[0] = {{1, 2, 3, 4}, {5, 6, 7, 8}, 0x3};
  s.colorChannelState[2] = {{9, 10, 11, 12}, {13, 14, 15, 16}, 0x5};
  for (uint32_t i = 0; i < 8; ++i) {
    Light& light = s.lights[i];
    const float f = static_cast<float>(i);
    light.position = {f, 1, 2, 3};
    // Lengths 1 to 8 along one axis, so each direction must come out as {0, 1, 0, 0}.
    light.direction = {0, f + 1, 0, 0};
    light.color = {1, 1, 1, f};
    light.cosAtten = {1, 0, 0, 0};
    light.distAtten = {1, f, 0, 0};
  }
  s.kcolors[2] = {0.5f, 0.5f, 0, 1};
  s.kcolors[3] = {0, 0, 0.25f, 0.75f};
  for (uint32_t m = 0; m < 20; ++m) s.postMtxs[m] = matrix(1000.0f + 12 * m);
  s.fogType = 2;
  s.fogColor = {1, 0, 0, 1};
  s.fogARaw = 2;
  s.fogBMantissa = 3;
  s.fogC = 4;
  s.fogBShift = 5;
  s.indMtxs[2].m = {1, 0, 0, 0.5f, 0, 0};
  s.indMtxs[2].scaleExp = 2;
  s.texCoordScales[0] = {63, 31, true, false, false, false, false, false};
  // Assigns the whole entry, so the lineOffset flag set earlier has to be given again, here as the
  // seventh value. Without it the line mask would be 0 and not 0b10.
  s.texCoordScales[1] = {15, 15, false, true, false, false, true, false};
  s.textures[1].texObj.image0 = 127 | 63 << 10;
  s.textures[1].texObj.mode0 = 16u << 9;
  s.textures[4].texObj.width = 32;
  s.textures[4].texObj.height = 16;
  s.zFreeze = true;
  s.zFreezeRef = {0.5f, -0.25f, 2, 1};
  return s;
}

// Written out as literal values, not computed from the state, so that it checks the builder
// independently. The order of the calls is the layout, 2240 bytes long.
std::vector<uint8_t> everything_block() {
  Expected e;
  // The index word stays 0 although the current matrix is 2, since that matrix is sent directly.
  e.u({0, 0}).f({640, 528, 640, 528}).u({0, 0});
  for (int i = 0; i < 12; ++i) e.u({0});
  e.f({4, 0.5f, 0.125f}).u({0b10});                                   // line parameters
  e.f({1, 2, 3, 4, 5, 6, 7, 8, -9, -10, -11, -12, 13, 14, 15, 16});  // proj
  e.add(matrix(20)).add(matrix(40));                                 // postex_mtx, nrm_mtx
  e.f({0.1f, 0.2f, 0.3f, 0.4f});                                     // tevreg0
  for (uint32_t i = 0; i < 8; ++i) {                                 // lights
    const float f = static_cast<float>(i);
    e.f({f, 1, 2, 3, 0, 1, 0, 0, 1, 1, 1, f, 1, 0, 0, 0, 1, f, 0, 0});
  }
  e.u({0x3, 0, 0x5, 0});                             // light masks
  // The state stores the material before the ambient colour; the block has them the other way
  // round, so 5 to 8 come first.
  e.f({5, 6, 7, 8, 1, 2, 3, 4}).f({9, 10, 11, 12});  // cc0_amb, cc0_mat, cc0a_mat
  e.f({0.5f, 0.5f, 0, 1, 0, 0, 0.25f, 0.75f});       // kcolor2, kcolor3
  for (uint32_t m = 0; m < 20; ++m) e.add(matrix(1000.0f + 12 * m));
  e.f({1, 0, 0, 1, 2, 3, 4, 5, 0, 1, 0, 0}).f({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // fog
  e.i({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1024, 0, 0, 512, 0, 0, -2, 0});  // ind_mtx
  // Scales are stored less one, so 63 and 31 become 64 and 32. The two bias flags follow as 0 or
  // 1.
  e.f({64, 32, 1, 0, 16, 16, 0, 1});                  // texcoord0_scale, texcoord1_scale
  e.f({128, 64, 0.5f, 0, 32, 16, 0, 0});              // tex1_size_bias, tex4_size_bias
  // The three plane values are negated, and the fourth, 1 in the state, is sent as 0.
  e.f({-0.5f, 0.25f, -2, 0});                         // zfreeze_plane
  return e.bytes;
}

TEST_F(KeyTest, EveryMemberInItsPlace) {
  g_gxState = everything_state();
  const ShaderInfo info = build_shader_info(key_of(GX_LINES).shaderConfig);
  const std::vector<uint8_t> expected = everything_block();
  // Checked first, so that a missing or extra member shows up as a size difference before the
  // bytes are compared.
  ASSERT_EQ(info.uniformSize, expected.size());
  EXPECT_EQ(block_of(build(info)), expected);
  EXPECT_FALSE(g_gxState.stateDirty);
}

TEST_F(KeyTest, TheBytesWrittenAreTheUnalignedSizeAndTheFillIsZero) {
  g_gxState = everything_state();
  const std::vector<uint8_t> expected = everything_block();
  // Must come before build_shader_info, whose uniformSize already includes the rounding: 2240 goes
  // up to 2304, the next multiple of 256, leaving 64 bytes of fill.
  easel::gfx::test_seams::set_staging_alignments_for_testing(256, 256);
  const ShaderInfo info = build_shader_info(key_of(GX_LINES).shaderConfig);
  ASSERT_EQ(info.uniformSize, 2304u);
  // Stale bytes where the block will be reserved.
  const std::vector<uint8_t> stale(4096, 0xAB);
  // Clearing resets the length but leaves the 0xAB bytes in the memory the next block will occupy.
  // The fill reads as zero only if the builder writes it.
  easel::gfx::g_uniforms.append(stale.data(), stale.size());
  easel::gfx::g_uniforms.clear();

  const std::vector<uint8_t> block = block_of(build(info));
  ASSERT_EQ(block.size(), 2304u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + expected.size()), expected);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + expected.size(), block.end()),
            std::vector<uint8_t>(2304 - expected.size(), 0));
}

// Recording needs both the mode switched on and the draw asking for it, so each is first tried
// without the other. A copy also needs the same identity in the previous frame, which is why the
// test runs through two frames.
TEST_F(KeyTest, FrameInterpolationGetsTheLayoutWhenOnAndAsked) {
  namespace seams = easel::gx::test_seams;
  seams::reset_frame_interpolation();
  std::vector<uint8_t> arena(16384);
  // Hands over a bare pointer, so the vector has to outlive each build below that reserves from
  // it.
  seams::use_interpolation_uniform_arena(arena.data(), arena.size());
  FrameInterpolationState& interp = frame_interpolation_state();
  g_gxState = everything_state();
  const ShaderInfo info = build_shader_info(key_of(GX_LINES).shaderConfig);
  FrameInterpolationDrawIdentity identity{{0xABC, 1, 2, 3}};

  build_uniform(info, 0, {}, identity, true, 0x3FF);
  EXPECT_TRUE(interp.currentFrameTransforms.empty()) << "interpolation is off";
  set_frame_interpolation_fps(120);
  begin_frame_interpolation();
  build_uniform(info, 0, {}, identity, false, 0x3FF);
  EXPECT_TRUE(interp.currentFrameTransforms.empty()) << "the draw was not asked for";
  // Seen for the first time: recorded, nothing reserved.
  EXPECT_EQ(build_uniform(info, 0, {}, identity, true, 0x3FF).slotRanges, InterpolationSlotRanges{});
  ASSERT_EQ(interp.currentFrameTransforms.size(), 1u);
  // Ends the frame, so that its recorded transforms become the previous ones the next build is
  // matched against.
  finalize_frame_interpolation();
  // Seen again in the next frame: one copy for the one interpolated picture.
  begin_frame_interpolation();
  const UniformResult result = build_uniform(info, 0, {}, identity, true, 0x3FF);
  ASSERT_EQ(interp.pendingUniformInterpolations.size(), 1u);
  const PendingUniformInterpolation& copy = interp.pendingUniformInterpolations[0];
  EXPECT_EQ(copy.source, easel::gfx::g_uniforms.data() + result.range.offset);
  // The copy covers the 2240 bytes of content, while its slot below takes 2304. The offsets
  // include the 16 bytes of line parameters: the projection is at 80 + 16 = 96.
  EXPECT_EQ(copy.size, 2240u);
  EXPECT_EQ(copy.projectionOffset, 96u);
  EXPECT_EQ(copy.positionOffset, 160u);
  EXPECT_EQ(copy.normalOffset, 208u);
  EXPECT_EQ(copy.matrixIndex, 0u);
  EXPECT_EQ(copy.indexed, 0u);
  EXPECT_EQ(result.slotRanges[0], (easel::gfx::Range{0, 2304}));
  EXPECT_EQ(result.slotRanges[1], easel::gfx::Range{});
  // Empties the pending list, so that the next draw's copy is again entry 0. The reference taken
  // above must not be used after this.
  drop_pending_frame_interpolation_uniforms();

  // Per-vertex matrices: the current index, clamped to the ten, and the
  // slots of the mask.
  g_gxState.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
  g_gxState.currentPnMtx = 15;
  const ShaderInfo indexed = build_shader_info(key_of(GX_TRIANGLES).shaderConfig);
  // The mask 1 asks for matrix slot 0 alone. Triangles have no line parameters, so the projection
  // is back at 80 and the ten normals start at 144 + 480 = 624.
  build_uniform(indexed, 0, {}, identity, true, 1);
  const FrameTransformEntry& entry = interp.currentFrameTransforms.back();
  ASSERT_NE(entry.snapshot.indexedMatrices, nullptr);
  EXPECT_EQ(entry.snapshot.indexedMask, 1u);
  EXPECT_EQ(entry.snapshot.indexedMatrices->position[0], g_gxState.pnMtx[0].pos);
  ASSERT_EQ(interp.pendingUniformInterpolations.size(), 1u) << "its key was in the previous frame";
  const PendingUniformInterpolation& skinned = interp.pendingUniformInterpolations[0];
  EXPECT_EQ(skinned.projectionOffset, 80u);
  EXPECT_EQ(skinned.positionOffset, 144u);
  EXPECT_EQ(skinned.normalOffset, 624u);
  // The current index 15 is clamped to 9, the last of the ten matrices.
  EXPECT_EQ(skinned.matrixIndex, 9u);
  EXPECT_EQ(skinned.indexed, 1u);
  seams::reset_frame_interpolation();
}

// The register field holds 6 and 7, which name no offset: they are the
// whole texel of 5, with one warning each.
TEST_F(KeyTest, LineAndPointTextureOffsetsPastFiveAreAWholeTexel) {
  // Each warning is given once until this reset, so an earlier test that used the same values
  // would otherwise leave the captured log empty.
  easel::gx::reset_unsupported_value_logs_for_testing();
  easel_test::LogCapture::clear();
  easel::g_config.logCallback = &easel_test::LogCapture::callback;
  g_gxState.lineTexOffset = 6;
  g_gxState.pointTexOffset = 7;
  // The second round draws the same values again, to show that the offset stays 1 and that no
  // warning is repeated.
  for (int draw = 0; draw < 2; ++draw) {
    EXPECT_EQ(read_at<float>(block_of(build_for_current_state(GX_LINES)), 88), 1.0f);
    EXPECT_EQ(read_at<float>(block_of(build_for_current_state(GX_POINTS)), 88), 1.0f);
  }
  EXPECT_EQ(easel_test::LogCapture::dump(),
            "[easel::gx] The GX has no line texture offset 6; drawing line texture offset 5 instead\n"
            "[easel::gx] The GX has no point texture offset 7; drawing point texture offset 5 instead\n");
}

}  // namespace
}  // namespace key_test
