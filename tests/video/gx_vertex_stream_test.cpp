// Pipe draws on their way to the renderer: the raw path for all-direct
// formats, the vertex-by-vertex re-issue for the others with indexed
// attributes fetched from guest arrays, colour decoding, and one stream fed
// as single stores, as random-split bursts and with the raw path off.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>

#include "runtime/video/display_list_vertex_state.h"
#include "runtime/video/vertex_state_replacements.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

using GxVertexStreamTest = BridgeTest;

constexpr uint32_t kColorArray = 0x80100000;
constexpr uint32_t kPositionArray = 0x80101000;
constexpr uint32_t kNormalArray = 0x80102000;
constexpr uint32_t kMatrixArray = 0x80103000;

void Vertex(PipeBytes& p, float x, float y, float z, uint32_t rgba) { p.f32(x).f32(y).f32(z).u32(rgba); }

// Position F32 XYZ direct; colour 0 RGBA8 as `colorDesc` (1 direct, 2 8-bit index).
PipeBytes Layout(uint32_t colorDesc) {
  PipeBytes p;
  p.cp(0x50, 1u << 9 | colorDesc << 13).cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  p.cp(0xA2, kColorArray).cp(0xB2, 4);
  return p;
}

TEST_F(GxVertexStreamTest, AllDirectDrawGoesRawOnceWhole) {
  PipeBytes p = Layout(1);
  StoreBytes(p.bytes);
  uint32_t size = 0;
  ASSERT_TRUE(TryGetRawDirectFifoVertexSize(0, size));
  EXPECT_EQ(size, 16u);
  PipeBytes d;
  d.draw(0x90, 0, 3);
  Vertex(d, 0, 0, 0, 0xFF0000FF);
  Vertex(d, 1, 0, 0, 0x00FF00FF);
  Vertex(d, 0, 1, 0, 0x0000FFFF);
  ASSERT_EQ(d.bytes.size(), 51u);
  StoreBytes(std::vector<uint8_t>(d.bytes.begin(), d.bytes.end() - 1));
  EXPECT_TRUE(services.draws.empty());
  EXPECT_EQ(g_hleGxState.pending, 50u);
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  HleFifoWrite(d.bytes.back(), 1);
  ASSERT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(services.draws[0].vertexCount, 3u);
  EXPECT_EQ(g_hleGxState.pending, 0u);
  EXPECT_TRUE(g_easelFrameHadWork);
}

TEST_F(GxVertexStreamTest, RawEligibility) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint32_t>> cp;
    bool eligible;
    uint32_t size;
  };
  const Case cases[] = {
      {"nothing enabled", {{0x50, 0}}, false, 0},
      {"matrix index, XY S16 position, RGB565 colour, ST U8 texture", {{0x50, 1u | 1u << 9 | 1u << 13}, {0x60, 1},
        {0x70, 0u | 3u << 1 | 0u << 13 | 0u << 14 | 1u << 21 | 0u << 22}}, true, 1 + 4 + 2 + 2},
      {"NBT normal of S8: nine components", {{0x50, 1u << 9 | 1u << 11}, {0x70, 1u | 4u << 1 | 1u << 9 | 1u << 10}},
       true, 12 + 9},
      {"an 8-bit indexed texture coordinate", {{0x50, 1u << 9}, {0x60, 2}}, false, 0},
      {"a 16-bit indexed position", {{0x50, 3u << 9}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_hleGxState = HleGxState();
    PipeBytes p;
    for (const auto& [reg, value] : c.cp) p.cp(reg, value);
    StoreBytes(p.bytes);
    uint32_t size = 0;
    EXPECT_EQ(TryGetRawDirectFifoVertexSize(0, size), c.eligible);
    EXPECT_EQ(size, c.size);
  }
}

TEST_F(GxVertexStreamTest, ColorDecoding) {
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 4> rgba;
  };
  const Case cases[] = {
      {"RGB565 0xF800", 0, 1, {0xF8, 0x00}, {255, 0, 0, 255}},
      {"RGB565 0x07E0 as RGB", 0, 0, {0x07, 0xE0}, {0, 255, 0, 255}},
      {"RGBA4 0x12 0x34", 3, 1, {0x12, 0x34}, {17, 34, 51, 68}},
      {"RGBA4 0x8F0F", 3, 1, {0x8F, 0x0F}, {136, 255, 0, 255}},
      {"RGBA6 all ones but alpha", 4, 1, {0xFF, 0xFF, 0xC0}, {255, 255, 255, 0}},
      {"RGB8", 1, 0, {1, 2, 3}, {1, 2, 3, 255}},
      {"RGBX8 ignores its fourth byte", 2, 1, {1, 2, 3, 4}, {1, 2, 3, 255}},
      {"RGBA8", 5, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"unknown type as RGBA: four bytes", 7, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"unknown type as RGB: three bytes", 7, 0, {1, 2, 3}, {1, 2, 3, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GxStream::ColorSize(c.type, c.count), c.bytes.size());
    std::array<uint8_t, 4> rgba{};
    GxStream::DecodeColor(c.bytes.data(), c.type, c.count, rgba.data());
    EXPECT_EQ(rgba, c.rgba);
  }
}


// Against the rule as written: integers scaled by 2^-frac (any frac a
// register holds), floats as their bits, other types as unsigned bytes.
TEST(ComponentConversion, EveryTypeAndFractionAgreesWithTheScaledValue) {
  const uint32_t raws[] = {0, 1, 0x7F, 0x80, 0xFF, 0x1234, 0x7FFF, 0x8000, 0xFFFF, 0x3F800000, 0xC2F6E979,
                           0x7F800000, 0x00000001, 0xDEADBEEF};
  for (uint32_t type = 0; type < 8; ++type) {
    for (uint32_t frac = 0; frac < 40; ++frac) {
      for (uint32_t raw : raws) {
        const float scale = std::ldexp(1.0f, -static_cast<int>(frac));
        float expected = 0;
        switch (type) {
          case 1: expected = static_cast<float>(static_cast<int8_t>(raw)) * scale; break;
          case 2: expected = static_cast<float>(raw & 0xFFFF) * scale; break;
          case 3: expected = static_cast<float>(static_cast<int16_t>(raw)) * scale; break;
          case 4: expected = std::bit_cast<float>(raw); break;
          default: expected = static_cast<float>(raw & 0xFF) * scale; break;
        }
        const float actual = GxStream::ConvertCompToFloat(raw, type, frac);
        EXPECT_EQ(std::bit_cast<uint32_t>(actual), std::bit_cast<uint32_t>(expected))
            << "type " << type << " frac " << frac << " raw " << raw;
      }
    }
  }
}

TEST_F(GxVertexStreamTest, IndexedColorIsReissuedFromItsArray) {
  const uint32_t colors[] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF};
  for (uint32_t i = 0; i < 3; ++i) Memory::Write32(kColorArray + 4 * i, colors[i]);
  GxFifoPipeTesting::SetRawDirectDraws(false);

  PipeBytes direct = Layout(1);
  direct.draw(0x90, 0, 3);
  for (uint32_t i = 0; i < 3; ++i) Vertex(direct, static_cast<float>(i), 1, 0, colors[i]);
  StoreBytes(direct.bytes);
  const Captured expected = Capture(services);
  ASSERT_FALSE(expected.verts.empty());

  services.reset();
  PipeBytes indexed = Layout(2);
  indexed.draw(0x90, 0, 3);
  for (uint32_t i = 0; i < 3; ++i) indexed.f32(static_cast<float>(i)).f32(1).f32(0).u8(i);
  StoreBytes(std::vector<uint8_t>(indexed.bytes.begin(), indexed.bytes.end() - 1));
  EXPECT_EQ(g_hleGxState.inPrimitive, 1);
  HleFifoWrite(indexed.bytes.back(), 1);
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  EXPECT_EQ(Capture(services), expected);
}

TEST_F(GxVertexStreamTest, S16PositionsReachTheRendererRawAndTheBoxScaled) {
  Memory::Write32(kColorArray, 0x112233FF);
  PipeBytes p;
  p.cp(0x50, 1u << 9 | 2u << 13).cp(0x70, 1u | 3u << 1 | 8u << 4 | 1u << 13 | 5u << 14);
  p.cp(0xA2, kColorArray).cp(0xB2, 4);
  p.draw(0xB8, 0, 1).u16(0x0100).u16(0x0280).u16(0xFF00).u8(0);
  // The box sees (1, 2.5, -1) through a perspective projection: x / -z = 1
  // lands at 500, y / -z = 2.5 at 250.
  GX__ClearBoundingBox();
  IdentityView(300, 400, 200, 200);
  g_projectionVector[1] = 1.0f;
  g_projectionVector[3] = 1.0f;
  StoreBytes(p.bytes);
  EXPECT_EQ(g_bbox.left, 500u);
  EXPECT_EQ(g_bbox.right, 500u);
  EXPECT_EQ(g_bbox.top, 250u);
  EXPECT_EQ(g_bbox.bottom, 250u);
  // The renderer was told S16 frac 8 and got the integers.
  EXPECT_EQ(g_gxState.vtxFmts[0][GX_VA_POS].compType, GX_S16);
  EXPECT_EQ(g_gxState.vtxFmts[0][GX_VA_POS].frac, 8);
  EXPECT_EQ(g_gxState.vtxDesc[GX_VA_CLR0], GX_DIRECT);
  ASSERT_EQ(services.draws.size(), 1u);
}

TEST_F(GxVertexStreamTest, NbtNormalWith16BitIndicesTakesSixBytes) {
  for (uint32_t i = 0; i < 9; ++i) Memory::Write32(kNormalArray + 4 * i, std::bit_cast<uint32_t>(0.5f));
  PipeBytes p;
  p.cp(0x50, 1u << 9 | 3u << 11).cp(0x70, 0x80000000u | 1u | 4u << 1 | 4u << 10);
  p.cp(0xA1, kNormalArray).cp(0xB1, 12);
  StoreBytes(p.bytes);
  PipeBytes d;
  d.draw(0xA8, 0, 2);
  for (int v = 0; v < 2; ++v) d.f32(0).f32(0).f32(0).u16(0).u16(1).u16(2);
  ASSERT_EQ(d.bytes.size(), 3u + 2u * 18u);
  StoreBytes(std::vector<uint8_t>(d.bytes.begin(), d.bytes.end() - 1));
  EXPECT_EQ(g_hleGxState.inPrimitive, 1);
  EXPECT_EQ(services.draws.size(), 0u);
  HleFifoWrite(d.bytes.back(), 1);
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  EXPECT_EQ(g_hleGxState.pending, 0u);
  EXPECT_EQ(services.draws.size(), 1u);
}

// The stores of a draw only append; the one that brings the last byte of as
// many vertices as one re-issue takes (4 KiB of them as the renderer takes
// them, 256 here) re-issues them whole: a short draw at its last byte, a
// long one a chunk at a time, its last chunk at its last byte.
TEST_F(GxVertexStreamTest, ADrawsVerticesAreReissuedWhenTheirLastByteArrives) {
  Memory::Write32(kColorArray, 0x112233FF);
  StoreBytes(Layout(2).bytes);
  constexpr uint32_t kVertexBytes = 13;  // f32 xyz, an 8-bit colour index
  constexpr uint32_t kAtOnce = 4096 / 16;
  for (const uint32_t count : {3u, 600u}) {
    SCOPED_TRACE(count);
    services.draws.clear();
    HleFifoWrite(0x90, 1);
    HleFifoWrite(count, 2);
    ASSERT_EQ(g_hleGxState.inPrimitive, 1);
    uint32_t reissued = 0;
    for (uint32_t v = 0; v < count; ++v) {
      for (uint32_t c = 0; c < 3; ++c) HleFifoWrite(std::bit_cast<uint32_t>(static_cast<float>(v + c)), 4);
      HleFifoWrite(0, 1);
      const uint32_t stored = v + 1;
      if (stored == count || stored - reissued == kAtOnce) reissued = stored;
      ASSERT_EQ(g_hleGxState.pending, uint64_t{stored - reissued} * kVertexBytes) << v;
      ASSERT_EQ(g_hleGxState.remainingVerts, count - reissued) << v;
    }
    EXPECT_EQ(g_hleGxState.inPrimitive, 0);
    ASSERT_EQ(services.draws.size(), 1u);
    EXPECT_EQ(services.draws[0].vertexCount, count);
  }
}

TEST_F(GxVertexStreamTest, TheCommandAfterTheLastVertexWaitsForTheNextStore) {
  PipeBytes p = Layout(2);
  p.draw(0xB8, 0, 1).f32(0).f32(0).f32(0);
  StoreBytes(p.bytes);
  EXPECT_EQ(g_hleGxState.inPrimitive, 1);
  HleFifoWrite(0x00614800, 4);  // the colour index, then a BP packet's first three bytes
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  EXPECT_EQ(g_hleGxState.pending, 3u);
  EXPECT_EQ(services.draws.size(), 1u);
  HleFifoWrite(0xBEEF, 2);
  EXPECT_EQ(g_gxPeToken, 0xBEEFu);
}

TEST_F(GxVertexStreamTest, IndexedXfLoadsBindTheirArray) {
  struct Case {
    const char* name;
    uint32_t stride;
    bool bound;
  };
  const Case cases[] = {{"stride 0 binds nothing", 0, false}, {"stride 64 binds the array", 64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxState.arrays[GX_POS_MTX_ARRAY] = {};
    g_easelFrameHadWork = false;
    PipeBytes p;
    p.cp(0xAC, kMatrixArray).cp(0xBC, c.stride).u8(0x20).u32(0x0001B000);
    StoreBytes(p.bytes);
    EXPECT_TRUE(g_easelFrameHadWork);
    EXPECT_EQ(g_hleGxState.pending, 0u);
    EXPECT_EQ(g_gxState.arrays[GX_POS_MTX_ARRAY].data,
              c.bound ? static_cast<const void*>(Memory::GetPointer(kMatrixArray)) : nullptr);
  }
}

TEST_F(GxVertexStreamTest, UnsetArraysGiveBlackAndFaultsReachTheStore) {
  PipeBytes p = Layout(2);
  p.cp(0xA2, 0);
  p.draw(0xB8, 0, 1).f32(0).f32(0).f32(0).u8(5);
  StoreBytes(p.bytes);
  EXPECT_EQ(services.draws.size(), 1u);

  PipeBytes bad = Layout(2);
  bad.cp(0xA2, 0x0A000000);
  bad.draw(0xB8, 0, 1).f32(0).f32(0).f32(0);
  StoreBytes(bad.bytes);
  EXPECT_THROW(HleFifoWrite(7, 1), Memory::AccessViolation);
}

// ---- Whole vertices against the attribute calls.

// A random draw over every attribute the bridge re-issues, in format 0 with
// fractions below 16 of at most nine vertices, or when wide in any format
// with any fraction a register holds, one in eight of 100 to 599 vertices
// (several chunks of the whole-vertex road):
// matrix indices; positions, normals (also with binormal and tangent, one
// or three indices) and texture coordinates of every component type,
// direct or indexed; colours of every type. The arrays hold random bytes at
// random strides, one of them sometimes unset. Some of the attributes pass
// their values unchanged (the whole-vertex road takes those draws), the
// rest do not (the attribute calls take them). With `edges`, one draw in
// three with indexed arrays has one of its indexed arrays placed over the
// end of a 1 MiB page of guest memory (its elements read partly from the
// next page) or over the end of guest memory (an element faults).
struct RandomDraw {
  PipeBytes bytes;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> arrays;  // guest address, bytes
  size_t drawAt = 0;  // where the draw's opcode is in bytes
};

constexpr uint32_t kPageEnd = 0x80300000;
constexpr uint32_t kMemoryEnd = 0x81800000;

RandomDraw MakeRandomDraw(std::mt19937& random, bool wide = false, bool edges = false) {
  const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  RandomDraw d;
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint32_t vat[3] = {};
  uint32_t desc[21] = {};
  // Matrix indices present or not.
  for (uint32_t a = 0; a <= 8; ++a) desc[a] = pick(a == 0 ? 3 : 6) == 0 ? 1 : 0;
  for (uint32_t a = 9; a <= 20; ++a) desc[a] = a == 9 ? 1 + pick(3) : pick(5) < 2 ? 0 : 1 + pick(3);
  for (uint32_t a = 0; a <= 8; ++a) lo |= desc[a] << a;
  lo |= desc[9] << 9 | desc[10] << 11 | desc[11] << 13 | desc[12] << 15;
  for (uint32_t t = 0; t < 8; ++t) hi |= desc[13 + t] << (2 * t);
  // Formats: position, normal, two colours, eight coordinates.
  const uint32_t posCount = pick(2), posType = pick(5), posFrac = pick(wide ? 32 : 16);
  const uint32_t nrmType = pick(5), nrmNbt = pick(3);  // 0 normal, 1 NBT, 2 NBT with three indices
  const uint32_t clrType[2] = {pick(6), pick(6)}, clrCount[2] = {pick(2), pick(2)};
  uint32_t texCount[8], texType[8], texFrac[8];
  for (uint32_t t = 0; t < 8; ++t) texCount[t] = pick(2), texType[t] = pick(5), texFrac[t] = pick(wide ? 32 : 16);
  vat[0] = posCount | posType << 1 | posFrac << 4 | (nrmNbt != 0 ? 1u : 0u) << 9 | nrmType << 10 |
           clrCount[0] << 13 | clrType[0] << 14 | clrCount[1] << 17 | clrType[1] << 18 | texCount[0] << 21 |
           texType[0] << 22 | texFrac[0] << 25 | (nrmNbt == 2 ? 1u : 0u) << 31;
  vat[1] = texCount[1] | texType[1] << 1 | texFrac[1] << 4 | texCount[2] << 9 | texType[2] << 10 |
           texFrac[2] << 13 | texCount[3] << 18 | texType[3] << 19 | texFrac[3] << 22 | texCount[4] << 27 |
           texType[4] << 28;
  vat[2] = texFrac[4] | texCount[5] << 5 | texType[5] << 6 | texFrac[5] << 9 | texCount[6] << 14 |
           texType[6] << 15 | texFrac[6] << 18 | texCount[7] << 23 | texType[7] << 24 | texFrac[7] << 27;
  const uint32_t format = wide ? pick(8) : 0;
  d.bytes.cp(0x50, lo).cp(0x60, hi);
  for (uint32_t g = 0; g < 3; ++g) d.bytes.cp(static_cast<uint8_t>(0x70 + 0x10 * g + format), vat[g]);
  // Bytes of one value (an element's or the stream's) per attribute.
  const auto componentBytes = [](uint32_t type) { return type == 4 ? 4u : type >= 2 ? 2u : 1u; };
  const auto colourBytes = [](uint32_t type) { return std::array<uint32_t, 6>{2, 3, 4, 2, 3, 4}[type]; };
  uint32_t element[21] = {};
  element[9] = (posCount == 1 ? 3 : 2) * componentBytes(posType);
  element[10] = (nrmNbt == 1 ? 9 : 3) * componentBytes(nrmType);
  element[11] = colourBytes(clrType[0]);
  element[12] = colourBytes(clrType[1]);
  for (uint32_t t = 0; t < 8; ++t) element[13 + t] = (texCount[t] == 1 ? 2 : 1) * componentBytes(texType[t]);
  constexpr uint32_t kElements = 64;
  // The indexed array placed at an edge, if any, and over which one.
  std::vector<uint32_t> indexed;
  for (uint32_t a = 9; a <= 20; ++a) {
    if (desc[a] >= 2) indexed.push_back(a);
  }
  const uint32_t edgeAttr = edges && !indexed.empty() && pick(3) == 0 ? indexed[pick(indexed.size())] : 0;
  const uint32_t edgeEnd = edgeAttr != 0 && pick(2) == 0 ? kPageEnd : kMemoryEnd;
  for (uint32_t a = 9; a <= 20; ++a) {
    if (desc[a] < 2) continue;
    const uint32_t stride = pick(8) == 0 ? 0 : element[a] + pick(5);
    // At an edge, element k ends at it or runs over it by a few bytes (half
    // of the time the last element, which the largest index picks).
    const uint32_t k = a != edgeAttr ? 0 : pick(2) == 0 ? kElements - 1 : pick(kElements);
    const uint32_t address =
        a == edgeAttr ? edgeEnd - stride * k - 1 - pick(element[a]) : 0x80200000u + 0x2000u * a;
    d.bytes.cp(static_cast<uint8_t>(0xA0 + a - 9), pick(10) == 0 ? 0 : address).cp(static_cast<uint8_t>(0xB0 + a - 9), stride);
    std::vector<uint8_t> contents(kElements * 64);
    for (uint8_t& b : contents) b = static_cast<uint8_t>(random());
    d.arrays.emplace_back(address, std::move(contents));
  }
  constexpr uint8_t kPrimitives[] = {0x80, 0x90, 0x98, 0xA0, 0xB8};
  // A wide one in eight runs over several of the whole-vertex road's chunks.
  const uint32_t count = wide && pick(8) == 0 ? 100 + pick(500) : 1 + pick(9);
  d.drawAt = d.bytes.bytes.size();
  d.bytes.draw(kPrimitives[pick(5)], static_cast<uint8_t>(format), static_cast<uint16_t>(count));
  for (uint32_t v = 0; v < count; ++v) {
    for (uint32_t a = 0; a <= 20; ++a) {
      if (desc[a] == 0) continue;
      if (a <= 8) {
        d.bytes.u8(3 * pick(10));
      } else if (desc[a] == 1) {
        const uint32_t n = a == 10 ? (nrmNbt != 0 ? 9 : 3) * componentBytes(nrmType) : element[a];
        for (uint32_t i = 0; i < n; ++i) d.bytes.u8(pick(256));
      } else {
        const uint32_t indices = a == 10 && nrmNbt == 2 ? 3 : 1;
        for (uint32_t i = 0; i < indices; ++i) {
          if (desc[a] == 2) {
            d.bytes.u8(pick(kElements));
          } else {
            d.bytes.u16(pick(kElements));
          }
        }
      }
    }
  }
  return d;
}

// Puts a random draw's arrays into guest memory, as far as it goes.
void WriteArrays(const RandomDraw& draw) {
  for (const auto& [address, contents] : draw.arrays) {
    for (size_t i = 0; i < contents.size() && address + i < kMemoryEnd; ++i) {
      Memory::Write8(address + static_cast<uint32_t>(i), contents[i]);
    }
  }
}

// A cleared software box over a 200 x 200 view: it sees every re-issued
// position.
void OpenBoxOverTheView() {
  GX__ClearBoundingBox();
  IdentityView(300, 400, 200, 200);
  g_projectionVector[1] = 1.0f;
  g_projectionVector[3] = 1.0f;
}

// Turns the whole-vertex road back on when a test that switches it ends.
struct WholeVerticesBackOn {
  ~WholeVerticesBackOn() { GxStreamTesting::SetWholeVertices(true); }
};

TEST_F(GxVertexStreamTest, WholeVerticesStageWhatTheAttributeCallsStage) {
  GxFifoPipeTesting::SetRawDirectDraws(false);
  const WholeVerticesBackOn restore;
  std::mt19937 random(20261229);
  uint32_t wholeDraws = 0;
  uint32_t faults = 0;
  const uint64_t byVertexBefore = GxStreamTesting::ChunksGatheredByVertex();
  for (int round = 0; round < 3000; ++round) {
    const RandomDraw draw = MakeRandomDraw(random, true, true);
    // A box never cleared takes no positions; the matrix number the last
    // vertex left is what a later armed box starts from.
    const bool boxArmed = random() % 4 != 0;
    Captured outcome[2];
    SoftwareBoundingBox box[2];
    int32_t vertexMatrix[2];
    // An element outside guest memory ends the stores at its vertex: what
    // reached the renderer's buffer by then.
    bool faulted[2] = {};
    std::vector<uint8_t> buffered[2];
    for (const bool whole : {false, true}) {
      TearDown();
      SetUp();
      GxFifoPipeTesting::SetRawDirectDraws(false);
      GxStreamTesting::SetWholeVertices(whole);
      WriteArrays(draw);
      if (boxArmed) OpenBoxOverTheView();
      const uint64_t taken = GxStreamTesting::WholeVerticesTaken();
      try {
        StoreBytes(draw.bytes.bytes);
      } catch (const Memory::AccessViolation&) {
        faulted[whole ? 1 : 0] = true;
        const uint8_t* data = easel::gx::fifo::get_buffer_data();
        buffered[whole ? 1 : 0].assign(data, data + easel::gx::fifo::get_buffer_size());
        continue;
      }
      ASSERT_EQ(g_hleGxState.inPrimitive, 0) << round;
      outcome[whole ? 1 : 0] = Capture(services);
      box[whole ? 1 : 0] = g_bbox;
      vertexMatrix[whole ? 1 : 0] = g_vertexPnMtx;
      wholeDraws += GxStreamTesting::WholeVerticesTaken() != taken ? 1 : 0;
    }
    ASSERT_EQ(faulted[1], faulted[0]) << "round " << round;
    if (faulted[0]) {
      ++faults;
      ASSERT_EQ(buffered[1], buffered[0]) << "round " << round;
      continue;
    }
    ASSERT_EQ(outcome[1], outcome[0]) << "round " << round;
    ASSERT_EQ(std::memcmp(&box[1], &box[0], sizeof(SoftwareBoundingBox)), 0) << "round " << round;
    ASSERT_EQ(vertexMatrix[1], vertexMatrix[0]) << "round " << round << (boxArmed ? "" : ", the box not armed");
  }
  // Both roads were taken often: the generator reaches the whole one, its
  // chunks that go vertex by vertex, and elements that fault.
  EXPECT_GT(wholeDraws, 300u);
  EXPECT_LT(wholeDraws, 2700u);
  EXPECT_GT(GxStreamTesting::ChunksGatheredByVertex() - byVertexBefore, 20u);
  EXPECT_GT(faults, 20u);
  std::printf("whole %u, by vertex %llu, faults %u\n", wholeDraws,
              static_cast<unsigned long long>(GxStreamTesting::ChunksGatheredByVertex() - byVertexBefore), faults);
}

// Feeds bytes as the stores of the given widths (1, 2 or 4), narrower where
// one would reach past the end or across `boundary`.
void StoreInWidths(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& widths, size_t boundary) {
  size_t at = 0;
  for (size_t k = 0; at < bytes.size(); ++k) {
    uint32_t width = k < widths.size() ? widths[k] : 1;
    while (at + width > bytes.size() || (at < boundary && at + width > boundary)) width /= 2;
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    HleFifoWrite(value, width);
    at += width;
  }
}

// A draw begun by GX__Begin and cut off at a random byte of its vertices,
// by GX__End or by the next GX__Begin, gives the renderer and the software
// box what it gave when every vertex went as it came (the whole-vertex road
// off: the pipe then waits for one vertex at a time): the whole vertices
// before the cut, by either road, and nothing of the vertex it cuts. The
// vertices come as stores of random widths, none across the cut vertex's
// start (vertex by vertex, such a store also gave the cut vertex's
// attributes that were there: nothing a cut draw relies on).
TEST_F(GxVertexStreamTest, ACutDrawGivesWhatItGaveVertexByVertex) {
  const WholeVerticesBackOn restore;
  std::mt19937 random(20261230);
  uint32_t wholeDraws = 0;
  for (int round = 0; round < 2000; ++round) {
    const RandomDraw draw = MakeRandomDraw(random, true);
    const std::vector<uint8_t>& bytes = draw.bytes.bytes;
    const std::vector<uint8_t> layout(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(draw.drawAt));
    const uint8_t opcode = bytes[draw.drawAt];
    const auto count = static_cast<uint16_t>(bytes[draw.drawAt + 1] << 8 | bytes[draw.drawAt + 2]);
    const size_t first = draw.drawAt + 3;
    const size_t cut = first + random() % (bytes.size() - first);  // at least one byte short
    const size_t vertexBytes = (bytes.size() - first) / count;
    const size_t cutVertexStart = (cut - first) / vertexBytes * vertexBytes;
    const bool byEnd = random() % 2 == 0;
    std::vector<uint32_t> widths(cut - first);
    for (uint32_t& width : widths) width = 1u << (random() % 3);
    struct Outcome {
      std::vector<uint8_t> buffered;  // the renderer's FIFO buffer at the cut
      Captured staged;
      SoftwareBoundingBox box;
    } outcome[2];
    for (const bool whole : {false, true}) {
      TearDown();
      SetUp();
      GxStreamTesting::SetWholeVertices(whole);
      WriteArrays(draw);
      StoreBytes(layout);
      OpenBoxOverTheView();
      const uint64_t taken = GxStreamTesting::WholeVerticesTaken();
      GX__Begin(opcode & 0xF8, opcode & 7, count);
      StoreInWidths(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                    widths, cutVertexStart);
      if (byEnd) {
        GX__End();
      } else {
        GX__Begin(0x90, 0, 1);
      }
      Outcome& o = outcome[whole ? 1 : 0];
      const uint8_t* data = easel::gx::fifo::get_buffer_data();
      o.buffered.assign(data, data + easel::gx::fifo::get_buffer_size());
      easel::gx::fifo::drain();
      o.staged = Capture(services);
      o.box = g_bbox;
      wholeDraws += GxStreamTesting::WholeVerticesTaken() != taken ? 1 : 0;
    }
    ASSERT_EQ(outcome[1].buffered, outcome[0].buffered) << "round " << round << (byEnd ? " by GX__End" : " by GX__Begin");
    ASSERT_EQ(outcome[1].staged, outcome[0].staged) << "round " << round;
    ASSERT_EQ(std::memcmp(&outcome[1].box, &outcome[0].box, sizeof(SoftwareBoundingBox)), 0) << "round " << round;
  }
  EXPECT_GT(wholeDraws, 50u);
}

// What the pipe waits for before the re-issue runs again: at a vertex's
// start on the draw's plan, whole vertices as the plan sizes them, else the
// rest of the current vertex as the walk over the attributes finds it. Store
// by store through random draws of both roads, it lies between the rest of
// the current vertex and the rest of the draw (never a vertex in part, never
// a byte past the draw's end), in whole vertices when it is more.
TEST_F(GxVertexStreamTest, ThePipeWaitsForWholeVerticesWithinTheDrawAtEveryStore) {
  GxFifoPipeTesting::SetRawDirectDraws(false);
  std::mt19937 random(20261228);
  uint32_t wholeDraws = 0;
  uint64_t asked = 0;
  for (int round = 0; round < 2000; ++round) {
    const RandomDraw draw = MakeRandomDraw(random);
    TearDown();
    SetUp();
    GxFifoPipeTesting::SetRawDirectDraws(false);
    WriteArrays(draw);
    const uint64_t taken = GxStreamTesting::WholeVerticesTaken();
    const std::vector<uint8_t>& bytes = draw.bytes.bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
      HleFifoWrite(bytes[i], 1);
      if (g_hleGxState.inPrimitive == 0) continue;
      ++asked;
      const uint64_t walk = GxStream::VertexBytesStillNeeded();
      const uint64_t need = GxStream::BytesBeforeNextReissue();
      const uint64_t restOfDraw = g_hleGxState.pending + (bytes.size() - 1 - i);
      ASSERT_GE(need, walk) << "round " << round;
      ASSERT_LE(need, restOfDraw) << "round " << round;
      if (need != walk) {
        ASSERT_NE(walk, 0u) << "round " << round;
        ASSERT_EQ(need % walk, 0u) << "round " << round;
      }
    }
    ASSERT_EQ(g_hleGxState.inPrimitive, 0) << round;
    wholeDraws += GxStreamTesting::WholeVerticesTaken() != taken ? 1 : 0;
  }
  EXPECT_GT(wholeDraws, 200u);
  EXPECT_LT(wholeDraws, 1800u);
  EXPECT_GT(asked, 20000u);
}

// The draw's plan follows every way its layout changes: CP writes through
// the pipe, the same bytes written into the shadow with no change marked,
// the layout drawn with last drawn again, and the whole-vertex road turned
// off and on between draws. Each of 1,500 steps draws, in format 0 (so a
// plan kept for the format would be taken for its next layout). The steps
// run with the whole-vertex road allowed stage what they stage with the
// attribute calls alone, which make no plan.
TEST_F(GxVertexStreamTest, ThePlanFollowsEveryWayTheLayoutChanges) {
  const WholeVerticesBackOn restore;
  Captured outcome[2];
  std::vector<size_t> stagedAfter[2];
  uint32_t unmarked = 0;
  uint32_t wholeDraws = 0;
  for (const bool whole : {false, true}) {
    TearDown();
    SetUp();
    GxFifoPipeTesting::SetRawDirectDraws(false);
    std::mt19937 random(20261231);
    std::optional<RandomDraw> last;
    for (int step = 0; step < 1500; ++step) {
      const bool again = last.has_value() && random() % 3 == 0;
      const RandomDraw draw = again ? *last : MakeRandomDraw(random);
      const std::vector<uint8_t>& bytes = draw.bytes.bytes;
      const auto drawAt = static_cast<std::ptrdiff_t>(draw.drawAt);
      // The road turned off for a draw now and then: the plan is made again.
      const bool off = random() % 8 == 0;
      GxStreamTesting::SetWholeVertices(whole && !off);
      WriteArrays(draw);
      // Half of the time the layout's bytes land in the shadow with its
      // generation as it was.
      const bool unmark = random() % 2 == 0;
      const uint32_t generation = g_hleGxState.vtxStateGeneration;
      StoreBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + drawAt));
      if (unmark) {
        g_hleGxState.vtxStateGeneration = generation;
        unmarked += whole ? 1 : 0;
      }
      const uint64_t taken = GxStreamTesting::WholeVerticesTaken();
      StoreBytes(std::vector<uint8_t>(bytes.begin() + drawAt, bytes.end()));
      wholeDraws += GxStreamTesting::WholeVerticesTaken() != taken ? 1 : 0;
      ASSERT_EQ(g_hleGxState.inPrimitive, 0) << "step " << step;
      stagedAfter[whole ? 1 : 0].push_back(services.verts.size());
      last = draw;
    }
    outcome[whole ? 1 : 0] = Capture(services);
  }
  ASSERT_EQ(stagedAfter[1], stagedAfter[0]);
  ASSERT_EQ(outcome[1], outcome[0]);
  EXPECT_GT(unmarked, 300u);
  EXPECT_GT(wholeDraws, 100u);
}

// The renderer's layout before a draw is the bridge's layout with indexed
// attributes as direct, however the bridge's layout came to be: CP writes
// through the pipe, the SDK's setters, a cleared descriptor, bytes that
// change with the state's generation left as it was, flushes decoded
// into the renderer's state, over random formats (mostly the one declared
// last, where a layout kept from before would show). Each declaration must
// leave the renderer's shadow as the setters one by one leave it.
TEST_F(GxVertexStreamTest, TheRenderersLayoutFollowsEveryWayTheBridgesLayoutChanges) {
  std::mt19937 random(20261230);
  const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  uint32_t format = 0;
  uint32_t declared = 0;
  uint32_t changed = 0;
  std::vector<uint32_t> previous;
  for (int step = 0; step < 6000; ++step) {
    const uint32_t what = pick(100);
    if (what < 12) {
      const uint8_t reg = std::array<uint8_t, 5>{0x50, 0x60, 0x70, 0x80, 0x90}[pick(5)];
      StoreBytes(PipeBytes().cp(static_cast<uint8_t>(reg >= 0x70 ? reg + pick(8) : reg), static_cast<uint32_t>(random())).bytes);
    } else if (what < 27) {
      GX__SetVtxDesc(pick(27), pick(4));
    } else if (what < 42) {
      GX__SetVtxAttrFmt(pick(8), kAttrPos + pick(17), pick(2), pick(6), pick(32));
    } else if (what < 45) {
      GX__ClearVtxDesc();
    } else if (what < 55) {
      // A byte of the layout changed, its generation not.
      HleGxState& s = g_hleGxState;
      if (pick(2) == 0) {
        s.vtxDesc[pick(kHleAttrCount)] = pick(4);
      } else {
        VtxAttrFmt& f = s.vtxAttr[pick(8)][kAttrPos + pick(16)];
        const uint32_t field = pick(3);
        if (field == 0) f.count = pick(3);
        if (field == 1) f.type = pick(6);
        if (field == 2) f.frac = static_cast<uint8_t>(pick(32));
      }
    } else if (what < 62) {
      flush_and_drain();
    } else {
      if (pick(4) == 0) format = pick(8);
      // Settled first, so that the declaration's own call does nothing more.
      ForgetEaselBinormalsWithoutNormal();
      const HleGxState& s = g_hleGxState;
      const GXShadowData before = sGXData;
      for (uint32_t a = 0; a <= 24; ++a) {
        const uint32_t desc = s.vtxDesc[a] == kAttrIndex8 || s.vtxDesc[a] == kAttrIndex16 ? kAttrDirect : s.vtxDesc[a];
        GXSetVtxDesc(static_cast<GXAttr>(a), static_cast<GXAttrType>(desc));
      }
      for (uint32_t a = kAttrPos; a <= 24; ++a) {
        const VtxAttrFmt& f = s.vtxAttr[format][a];
        GXSetVtxAttrFmt(static_cast<GXVtxFmt>(format), static_cast<GXAttr>(a), static_cast<GXCompCnt>(f.count),
                        static_cast<GXCompType>(f.type), f.frac);
      }
      const GXShadowData oneByOne = sGXData;
      sGXData = before;
      ApplyEaselVtxStateForRawBegin(format);
      ASSERT_EQ(sGXData, oneByOne) << "step " << step;
      // Whether the bridge's layout differs from the one declared last.
      std::vector<uint32_t> layout{format};
      for (uint32_t a = 0; a < kHleAttrCount; ++a) {
        const VtxAttrFmt& f = s.vtxAttr[format][a];
        layout.insert(layout.end(), {s.vtxDesc[a], f.count, f.type, f.frac});
      }
      changed += layout != previous ? 1 : 0;
      previous = layout;
      ++declared;
    }
  }
  // Declarations both repeat the last layout and follow a changed one.
  EXPECT_GT(declared, 1500u);
  EXPECT_GT(changed, 500u);
  std::printf("declared %u, changed %u\n", declared, changed);
}

// ---- One stream, three ways.

PipeBytes MixedStream() {
  PipeBytes p = Layout(1);
  p.cp(0x71, 1u | 3u << 1 | 8u << 4 | 0u << 13 | 0u << 14);  // format 1: S16 frac 8 XYZ, RGB565 RGB
  p.xf(0x0000, {std::bit_cast<uint32_t>(1.0f), 0, 0, 0, 0, std::bit_cast<uint32_t>(1.0f), 0, 0, 0, 0,
                std::bit_cast<uint32_t>(1.0f), 0});
  p.bp(0x48000042);
  p.draw(0x90, 0, 3);
  Vertex(p, 0, 0, 0, 0xFF0000FF);
  Vertex(p, 1, 0, 0, 0x00FF00FF);
  Vertex(p, 0, 1, 0, 0x0000FFFF);
  p.u8(0x00).u8(0x48);
  p.draw(0x98, 1, 4);
  for (int i = 0; i < 4; ++i) p.u16(0x0100 * i).u16(0x0080).u16(0).u16(0xF800 >> i);
  // Colour from its array, then positions too.
  p.cp(0x50, 1u << 9 | 2u << 13);
  p.draw(0xA0, 0, 3);
  for (int i = 0; i < 3; ++i) p.f32(static_cast<float>(i)).f32(2).f32(0).u8(2 - i);
  p.cp(0x50, 3u << 9 | 1u << 13).cp(0xA0, kPositionArray).cp(0xB0, 12);
  p.draw(0x80, 0, 4);
  for (int i = 0; i < 4; ++i) p.u16(3 - i).u32(0x80808080u + i);
  p.bp(0x45000002);
  for (int i = 0; i < 8; ++i) p.u8(0);
  return p;
}

void WriteArrays() {
  const uint32_t colors[] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF};
  for (uint32_t i = 0; i < 3; ++i) Memory::Write32(kColorArray + 4 * i, colors[i]);
  for (uint32_t i = 0; i < 4 * 3; ++i) Memory::Write32(kPositionArray + 4 * i, std::bit_cast<uint32_t>(0.25f * i));
}

struct Outcome {
  Captured captured;
  easel::Mat3x4<float> matrix;
  uint16_t token;
  bool operator==(const Outcome& o) const {
    return captured == o.captured && token == o.token && matrix == o.matrix;
  }
};

class MixedStreamTest : public BridgeTest {
 protected:
  enum class Mode { kSingleStores, kBursts, kRawOff };

  Outcome Run(Mode mode, uint32_t seed = 1) {
    TearDown();
    SetUp();
    WriteArrays();
    const std::vector<uint8_t> bytes = MixedStream().bytes;
    if (mode == Mode::kRawOff) GxFifoPipeTesting::SetRawDirectDraws(false);
    if (mode == Mode::kBursts) {
      std::mt19937 random(seed);
      size_t at = 0;
      while (at < bytes.size()) {
        const size_t n = std::min<size_t>(bytes.size() - at, 1 + random() % 23);
        HleFifoWriteBurst(bytes.data() + at, static_cast<uint32_t>(n));
        at += n;
      }
    } else {
      StoreBytes(bytes);
    }
    EXPECT_EQ(g_hleGxState.pending, 0u);
    EXPECT_EQ(g_hleGxState.inPrimitive, 0);
    return {Capture(services), g_gxState.pnMtx[0].pos, g_gxPeToken};
  }
};

TEST_F(MixedStreamTest, SingleStoresBurstsAndTheReissueAgree) {
  const Outcome reference = Run(Mode::kSingleStores);
  ASSERT_EQ(reference.captured.vertexCounts.size(), 4u);
  EXPECT_EQ(reference.token, 0x42u);
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(Run(Mode::kBursts, seed) == reference);
  }
  EXPECT_TRUE(Run(Mode::kRawOff) == reference);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// A layout the renderer cannot size would end it; the bridge drops the draw
// with a line and resynchronises instead.
TEST_F(GxVertexStreamTest, ADrawWithALayoutOutsideTheTablesIsDropped) {
  PipeBytes p;
  p.cp(0x50, 1u << 9).cp(0x70, 1u | 6u << 1);  // position type 6
  StoreBytes(p.bytes);
  testing::internal::CaptureStderr();
  HleFifoWrite(0x90000300, 4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[gx] [gxfifo] draw 0x90 n=3 has a vertex layout outside the GX tables: dropping its vertex "
                     "stream (active 0x"),
            std::string::npos);
  EXPECT_TRUE(g_dropRawVertices);
  EXPECT_EQ(g_hleGxState.pending, 0u);
  EXPECT_TRUE(services.draws.empty());
}

// The layout test's answer after every way the layout changes: the SDK
// calls, CP writes through the pipe, and plain writes of the state with no
// change marked (as a restored snapshot writes it), against the tables'
// rule: a colour's type at most RGBA8; any other type at most F32, with a
// position of XY or XYZ, a normal of at most NBT3 and a coordinate of S or ST.
TEST_F(GxVertexStreamTest, TheLayoutTestFollowsEveryWayTheLayoutChanges) {
  auto model = [](uint32_t format) {
    const HleGxState& s = g_hleGxState;
    for (uint32_t a = kAttrPos; a <= kAttrTex7; ++a) {
      if (s.vtxDesc[a] == kAttrNone) continue;
      const VtxAttrFmt& f = s.vtxAttr[format][a];
      const bool colour = a == kAttrClr0 || a == kAttrClr0 + 1;
      const uint32_t maxCount = a == kAttrPos ? 1 : a == kAttrNrm ? 2 : 1;
      if (colour ? f.type > 5 : f.type > 4 || f.count > maxCount) return false;
    }
    return true;
  };
  std::mt19937 rng(20261228);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Mostly values inside the tables, so that both answers come often.
  auto type = [&] { return pick(16) == 0 ? 5 + pick(3) : pick(5); };
  auto count = [&] { return pick(16) == 0 ? 2 : pick(2); };
  uint32_t asked = 0;
  uint32_t answers[2] = {};  // outside the tables, in them
  for (uint32_t step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t attr = kAttrPos + pick(kAttrTex7 - kAttrPos + 1);
    const uint32_t format = pick(kHleVtxFmtCount);
    switch (pick(4)) {
      case 0: GX__SetVtxDesc(attr, pick(4)); break;
      case 1: GX__SetVtxAttrFmt(format, attr, count(), type(), pick(32)); break;
      case 2: {
        // VAT group A of one format through the pipe: position, normal, colours, coordinate 0.
        const uint32_t value = pick(2) | type() << 1 | pick(2) << 9 | type() << 10 | pick(2) << 13 | type() << 14 |
                               pick(2) << 17 | type() << 18 | pick(2) << 21 | type() << 22;
        PipeBytes p;
        p.cp(static_cast<uint8_t>(0x70 + format), value);
        StoreBytes(p.bytes);
        break;
      }
      default:
        if (pick(2) == 0) {
          g_hleGxState.vtxDesc[attr] = pick(4);
        } else {
          g_hleGxState.vtxAttr[format][attr] = {count(), type(), static_cast<uint8_t>(pick(32))};
        }
    }
    // Mostly the format asked about last, as a game draws.
    if (pick(4) == 0) asked = pick(kHleVtxFmtCount);
    const bool fits = model(asked);
    ASSERT_EQ(EaselCanSizeVertexLayout(asked), fits) << "format " << asked;
    ++answers[fits ? 1 : 0];
  }
  std::printf("layouts in the tables %u, outside %u\n", answers[1], answers[0]);
  EXPECT_GT(answers[1], 2000u);
  EXPECT_GT(answers[0], 2000u);
}

// A draw the renderer cannot stage even after a split: the error reaches the
// store, the draw is gone and the stream goes on after it.
TEST_F(GxVertexStreamTest, AStagingErrorReachesTheStoreAndTheStreamGoesOn) {
  PipeBytes p = Layout(1);
  StoreBytes(p.bytes);
  services.set_staging_capacity(16);
  PipeBytes d;
  d.draw(0x90, 0, 3);
  for (int i = 0; i < 3; ++i) Vertex(d, 0, 0, 0, 0);
  StoreBytes(std::vector<uint8_t>(d.bytes.begin(), d.bytes.end() - 1));
  EXPECT_THROW(HleFifoWrite(d.bytes.back(), 1), easel::gfx::StagingCapacityError);
  EXPECT_EQ(g_hleGxState.pending, 0u);
  StoreBytes(PipeBytes().bp(0x48000077).bytes);
  EXPECT_EQ(g_gxPeToken, 0x77u);
}

// The unregistered GX__Begin opens a re-issue on an empty buffer; pipe
// stores then carry its vertices, and GX__End closes it.
TEST_F(GxVertexStreamTest, GxBeginReissuesTheFollowingStores) {
  StoreBytes(Layout(1).bytes);
  HleFifoWrite(0x61, 1);  // a partial packet, dropped by GX__Begin
  GX__ClearBoundingBox();
  IdentityView(0, 0, 1000, 1000);
  g_projectionVector[0] = 1.0f;  // orthographic: x 1 and 4 land at 505 and 520
  g_projectionVector[1] = 0.01f;
  GX__Begin(0xB8, 0, 2);
  EXPECT_EQ(g_hleGxState.pending, 0u);
  EXPECT_TRUE(StandIns().empty());
  PipeBytes v;
  Vertex(v, 1, 2, 3, 0xFFFFFFFF);
  Vertex(v, 4, 5, 6, 0xFFFFFFFF);
  StoreBytes(v.bytes);
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  EXPECT_EQ(g_bbox.left, 505u);
  EXPECT_EQ(g_bbox.right, 520u);
  EXPECT_EQ(services.draws.size(), 1u);
  // A draw ended, or followed by the next, before its count of vertices
  // came: the complete vertices it had are re-issued (the box sees them).
  GX__Begin(0xB8, 0, 2);
  Vertex(v, 7, 8, 9, 0xFFFFFFFF);
  StoreBytes(std::vector<uint8_t>(v.bytes.end() - 16, v.bytes.end()));
  GX__End();
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  EXPECT_EQ(g_bbox.right, 535u);
  GX__Begin(0xB8, 0, 3);
  Vertex(v, 10, 8, 9, 0xFFFFFFFF);
  StoreBytes(std::vector<uint8_t>(v.bytes.end() - 16, v.bytes.end()));
  GX__Begin(0xB8, 0, 1);
  EXPECT_EQ(g_bbox.right, 550u);
  EXPECT_EQ(g_hleGxState.pending, 0u);
}

// At such a cut the vertices the whole-vertex road refuses (an unset
// array) still go, through the attribute calls, as they did when each
// vertex went as it came; only a vertex still short of bytes is left.
TEST_F(GxVertexStreamTest, ACutDrawsWholeVerticesTheGatherRefusesToo) {
  StoreBytes(Layout(2).cp(0xA2, 0).bytes);  // colour indexed, its array unset
  IdentityView(0, 0, 1000, 1000);
  g_projectionVector[0] = 1.0f;
  g_projectionVector[1] = 0.01f;
  for (const bool byEnd : {true, false}) {
    SCOPED_TRACE(byEnd ? "GX__End" : "GX__Begin");
    services.reset();
    GX__ClearBoundingBox();  // each cut shows its own vertices
    GX__Begin(0xB8, 0, 4);
    PipeBytes v;
    for (uint32_t i = 0; i < 3; ++i) v.f32(static_cast<float>(i + 1)).f32(2).f32(3).u8(i);
    v.f32(9);  // the fourth vertex's first component only
    StoreBytes(v.bytes);
    if (byEnd) {
      GX__End();
    } else {
      GX__Begin(0xB8, 0, 1);
    }
    EXPECT_EQ(g_bbox.left, 505u);
    EXPECT_EQ(g_bbox.right, 515u) << "x 3 is the last complete vertex's";
  }
}

// GX__Begin refuses a layout the GX does not have as the pipe's draws do:
// one line, the vertices that follow dropped, and the stream goes on at the
// next packet.
TEST_F(GxVertexStreamTest, GxBeginWithALayoutOutsideTheTablesIsDropped) {
  StoreBytes(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 6u << 1).bytes);  // position type 6
  testing::internal::CaptureStderr();
  GX__Begin(0x90, 0, 3);
  for (int i = 0; i < 9; ++i) HleFifoWrite(0x80000000u + 0x01010101u * i, 4);
  StoreBytes(PipeBytes().bp(0x48000077).bytes);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[gx] [gxfifo] draw 0x90 n=3 has a vertex layout outside the GX tables: dropping its vertex "
                     "stream (active 0x"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("GX guest pointer"), std::string::npos) << err;
  EXPECT_EQ(g_hleGxState.inPrimitive, 0);
  EXPECT_TRUE(services.draws.empty());
  EXPECT_EQ(g_gxPeToken, 0x77u) << "the packet after the vertices";
}

TEST_F(GxVertexStreamTest, GxDrawSphereDrawsThroughTheImmediateApi) {
  const uint32_t before = g_hleGxState.vtxStateGeneration;
  GX__DrawSphere(4, 6);
  easel::gx::fifo::drain();
  EXPECT_EQ(g_hleGxState.vtxStateGeneration, before + 1);
  EXPECT_EQ(g_gxState.vtxFmts[3][GX_VA_NRM].compType, GX_F32);
  EXPECT_FALSE(services.draws.empty());
}

// The sphere carries F32 positions and normals, and F32 texture
// coordinates when coordinate 0 is on in the shadow, whatever the
// renderer's descriptor held before it: attributes the game had on, or
// coordinate 0 on in the shadow only as a pipe write leaves it, change
// nothing it stages (two bands of eight vertices, which the renderer may
// merge).
TEST_F(GxVertexStreamTest, TheSphereStagesTheSameWhateverLayoutCameBefore) {
  struct Case {
    const char* name;
    bool textured;
    void (*before)();
  };
  const Case cases[] = {
      {"nothing before", false, [] {}},
      {"a colour, the matrix index and coordinate 1 on through the SDK", false,
       [] {
         GX__SetVtxDesc(GX_VA_CLR0, GX_DIRECT);
         GX__SetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
         GX__SetVtxDesc(GX_VA_TEX1, GX_DIRECT);
       }},
      {"coordinate 0 on through the SDK", true, [] { GX__SetVtxDesc(GX_VA_TEX0, GX_DIRECT); }},
      {"coordinate 0 on through a pipe write", true, [] { StoreBytes(PipeBytes().cp(0x60, 1).bytes); }},
      {"coordinate 0 indexed through the SDK, a colour too", true,
       [] {
         GX__SetVtxDesc(GX_VA_TEX0, GX_INDEX8);
         GX__SetVtxDesc(GX_VA_CLR0, GX_DIRECT);
       }},
  };
  std::optional<Captured> first[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.before();
    GX__DrawSphere(2, 3);
    easel::gx::fifo::drain();
    const Captured staged = Capture(services);
    EXPECT_EQ(std::accumulate(staged.vertexCounts.begin(), staged.vertexCounts.end(), 0u), 16u);
    EXPECT_EQ(staged.verts.size(), 16u * (c.textured ? 32 : 24)) << "F32 position and normal, and coordinate";
    std::optional<Captured>& reference = first[c.textured ? 1 : 0];
    if (!reference) reference = staged;
    EXPECT_EQ(staged, *reference);
  }
}

}  // namespace
}  // namespace bridge_test
