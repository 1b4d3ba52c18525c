// The draw decoder: degenerate draws, merging and what stops it, the
// display-list replay correction, staging admission, the full-screen test
// under widening and the array-index check.
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include <cstdio>
#include <string>
#include <functional>

namespace fifo_test {
namespace {

using Indices = std::vector<uint16_t>;

class DrawTest : public FifoTest {
 protected:
  void SetUp() override {
    FifoTest::SetUp();
    auto w = writer();
    use_position_color_format(w);
    run();
    stream.clear();
    identity_transform();
    settle();
  }
};

TEST_F(DrawTest, TwoQuadsInAnUnchangedStateBecomeOneIndexedDraw) {
  auto w = writer();
  quad(w, 0, 0, 1, 1);
  quad(w, 2, 2, 3, 3);
  EXPECT_EQ(run(), stream.size());
  ASSERT_EQ(services.draws.size(), 1u);
  const DrawData& draw = services.draws[0];
  EXPECT_EQ(draw.vertexCount, 8u);
  EXPECT_EQ(draw.indexCount, 12u);
  EXPECT_EQ(services.indices_of(draw), (Indices{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
  EXPECT_EQ(draw.vertexRange, (easel::gfx::Range{0, 128}));
  EXPECT_EQ(draw.indexRange, (easel::gfx::Range{0, 24}));
  EXPECT_EQ(easel::gfx::g_mergedDrawCallCount, 1u);
  // The merged draw asked only for its vertices and indices.
  EXPECT_EQ(services.count("staging_has_space 64 256 12 0 fits"), 1u);
  EXPECT_EQ(services.count("staging_has_space 64 0 12 0 fits"), 1u);
  EXPECT_EQ(services.count("build_uniform"), 1u);
  // The vertices of both are staged in stream order.
  float x = 0;
  std::memcpy(&x, &services.verts[64], 4);
  EXPECT_EQ(x, std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(2.0f))));
}

TEST_F(DrawTest, AStateChangeBetweenTwoQuadsMakesTwoDraws) {
  auto w = writer();
  quad(w, 0, 0, 1, 1);
  w.bp(0x41, 0x0004BD);  // blend mode
  quad(w, 2, 2, 3, 3);
  run();
  ASSERT_EQ(services.draws.size(), 2u);
  EXPECT_EQ(services.draws[1].vertexCount, 4u);
  EXPECT_EQ(services.indices_of(services.draws[1]), (Indices{0, 1, 2, 2, 3, 0}));
  EXPECT_EQ(easel::gfx::g_mergedDrawCallCount, 0u);
}

TEST_F(DrawTest, AnIdenticalBpRewriteBetweenThemStillMerges) {
  auto w = writer();
  w.bp(0x41, 0x0004BD);
  quad(w, 0, 0, 1, 1);
  w.bp(0x41, 0x0004BD);
  quad(w, 2, 2, 3, 3);
  run();
  EXPECT_EQ(services.draws.size(), 1u);
}

TEST_F(DrawTest, AMergePastSixtyFiveThousandFiveHundredAndThirtySixVerticesStartsANewDraw) {
  // 16,383 quads (65,532 vertices), then one of 8 vertices: 65,540 > 65,536.
  std::vector<uint8_t> body;
  {
    auto b = packets_into(body);
    b.draw(GX_DRAW_QUADS, 0, 65532);
    for (uint32_t i = 0; i < 65532; ++i) {
      vertex(b, 0.25f, 0.25f);
    }
  }
  stream = body;
  auto w = writer();
  w.draw(GX_DRAW_QUADS, 0, 4);
  for (int i = 0; i < 4; ++i) vertex(w, 0, 0);
  w.draw(GX_DRAW_QUADS, 0, 4);
  for (int i = 0; i < 4; ++i) vertex(w, 0, 0);
  run();
  ASSERT_EQ(services.draws.size(), 2u);
  EXPECT_EQ(services.draws[0].vertexCount, 65536u) << "one quad fits exactly";
  EXPECT_EQ(services.draws[1].vertexCount, 4u) << "the next would pass 65,536";
  const Indices first = services.indices_of(services.draws[0]);
  ASSERT_GE(first.size(), 6u);
  EXPECT_EQ(Indices(first.end() - 6, first.end()), (Indices{65532, 65533, 65534, 65534, 65535, 65532}))
      << "rebased indices reach the last vertex";
}

// A merged draw's indices are its template's, each moved on by the vertices
// before it: templates of every length the rebasing handles in pieces.
TEST_F(DrawTest, AMergedDrawAppendsItsTemplateRebasedByTheVerticesBeforeIt) {
  struct Case {
    const char* name;
    uint8_t opcode;
    GXPrimitive primitive;
    uint16_t count;
  };
  const Case cases[] = {
      {"a triangle (3 indices)", GX_DRAW_TRIANGLES, GX_TRIANGLES, 3},
      {"a quad (6)", GX_DRAW_QUADS, GX_QUADS, 4},
      {"quads of 7 (9)", GX_DRAW_QUADS, GX_QUADS, 7},
      {"a fan of 5 (9)", GX_DRAW_TRIANGLE_FAN, GX_TRIANGLEFAN, 5},
      {"a strip of 6 (12)", GX_DRAW_TRIANGLE_STRIP, GX_TRIANGLESTRIP, 6},
      {"a strip of 7 (15)", GX_DRAW_TRIANGLE_STRIP, GX_TRIANGLESTRIP, 7},
      {"a fan of 10 (24)", GX_DRAW_TRIANGLE_FAN, GX_TRIANGLEFAN, 10},
      {"a fan of 11 (27)", GX_DRAW_TRIANGLE_FAN, GX_TRIANGLEFAN, 11},
  };
  for (const Case& c : cases) {
    SetUp();
    auto w = writer();
    quad(w, 0, 0, 1, 1);
    w.draw(c.opcode, 0, c.count);
    for (uint16_t v = 0; v < c.count; ++v) {
      vertex(w, static_cast<float>(v), static_cast<float>(v * v), 0.5f);
    }
    run();
    ASSERT_EQ(services.draws.size(), 1u) << c.name;
    std::vector<uint16_t> expected;
    prepare_idx_template(expected, GX_QUADS, 4);
    std::vector<uint16_t> appended;
    prepare_idx_template(appended, c.primitive, c.count);
    for (const uint16_t index : appended) {
      expected.push_back(static_cast<uint16_t>(index + 4));
    }
    EXPECT_EQ(services.indices_of(services.draws[0]), expected) << c.name;
  }
}

// The decoder looks a format's position layout up once per decode and
// format: a CP load of the format in between, and a direct write of the
// state between two decodes, both apply to the next draw's z-freeze plane.
TEST_F(DrawTest, TheZFreezePlaneReadsEachDrawInItsCurrentFormat) {
  // Format 1: signed 16-bit XYZ with frac fraction bits, then the colour.
  const auto format1 = [](PacketWriter<ByteVectorSink>& w, uint32_t frac) {
    w.cp(kCpVatA + 1, 1u | 3u << 1 | frac << 4 | 1u << 13 | 5u << 14);
  };
  // z = 0.25 x + 0.5 y + 1 at 8 fraction bits, + 0.5 at 9.
  const auto triangle = [](PacketWriter<ByteVectorSink>& w) {
    w.draw(GX_DRAW_TRIANGLES, 1, 3);
    w.u16(0).u16(0).u16(256).u32(0xFFFFFFFFu);
    w.u16(256).u16(0).u16(320).u32(0xFFFFFFFFu);
    w.u16(0).u16(256).u16(384).u32(0xFFFFFFFFu);
  };
  auto w = writer();
  format1(w, 8);
  triangle(w);
  run();
  EXPECT_EQ(g_gxState.zFreezeRef, (std::array<float, 4>{0.25f, 0.5f, 1.0f, 1.0f}));

  stream.clear();
  triangle(w);
  format1(w, 9);
  triangle(w);
  run();
  EXPECT_EQ(g_gxState.zFreezeRef, (std::array<float, 4>{0.25f, 0.5f, 0.5f, 1.0f})) << "a CP load within the decode";

  g_gxState.vtxFmts[1][GX_VA_POS].frac = 8;
  stream.clear();
  triangle(w);
  run();
  EXPECT_EQ(g_gxState.zFreezeRef, (std::array<float, 4>{0.25f, 0.5f, 1.0f, 1.0f})) << "a write between decodes";

  // A matrix index in front of each vertex (rows 0 and 3: matrix 1 moves
  // x by 1, which leaves the plane's slopes and lowers its offset by 0.25).
  g_gxState.pnMtx[1].pos = g_gxState.pnMtx[0].pos;
  g_gxState.pnMtx[1].pos.m[0].w = 1.0f;
  stream.clear();
  triangle(w);
  w.cp(kCpVcdLo, 1u | 1u << 9 | 1u << 13);
  w.draw(GX_DRAW_TRIANGLES, 1, 3);
  w.u8(3).u16(0).u16(0).u16(256).u32(0xFFFFFFFFu);
  w.u8(3).u16(256).u16(0).u16(320).u32(0xFFFFFFFFu);
  w.u8(3).u16(0).u16(256).u16(384).u32(0xFFFFFFFFu);
  run();
  EXPECT_EQ(g_gxState.zFreezeRef, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f})) << "a descriptor load";
}

// The decoder updates the z-freeze plane with the first corner read inline
// and the layout compared once per decode; the plain update reads each
// corner through the checked layout. Over primitives, views where every,
// only the first or no corner projects, and collinear corners, both leave
// the same plane from an invalid and from a valid one, and the decoder marks
// a new epoch exactly when the plane becomes valid.
TEST_F(DrawTest, TheDecodersZFreezePlaneEqualsThePlainUpdate) {
  struct View {
    const char* name;
    std::function<void()> apply;
  };
  const auto perspective = [] {
    g_gxState.projType = 0;
    g_gxState.xfProjection = {1.5f, 0.25f, 2.0f, -0.5f, -1.0f, -0.75f};
  };
  const View views[] = {
      {"orthographic", [] { g_gxState.xfProjection = {2.0f, 0.5f, 3.0f, -0.25f, 0.5f, 0.125f}; }},
      {"perspective, all in front", perspective},
      {"perspective, the eye moved past some later corners",
       [perspective] {
         perspective();
         g_gxState.pnMtx[0].pos.m[2].w = 1.9f;
       }},
      {"perspective, all behind the eye",
       [perspective] {
         perspective();
         g_gxState.pnMtx[0].pos.m[2].w = 50.0f;
       }},
      {"collinear on screen", [] { g_gxState.pnMtx[0].pos.m[1] = {1.0f, 0.0f, 0.0f, 0.0f}; }},
      {"no such current matrix", [] { g_gxState.currentPnMtx = 10; }},
      {"zero matrices", [] { g_gxState.pnMtx[0].pos = {}; }},
  };
  struct Draw {
    const char* name;
    uint8_t opcode;
    GXPrimitive primitive;
    uint16_t count;
    std::vector<uint32_t> lastTriangle;  // empty: none
  };
  const Draw draws[] = {
      {"quads of 8", GX_DRAW_QUADS, GX_QUADS, 8, {4, 6, 7}},
      {"quads of 7", GX_DRAW_QUADS, GX_QUADS, 7, {0, 2, 3}},
      {"triangles of 7", GX_DRAW_TRIANGLES, GX_TRIANGLES, 7, {3, 4, 5}},
      {"a strip of 5", GX_DRAW_TRIANGLE_STRIP, GX_TRIANGLESTRIP, 5, {2, 3, 4}},
      {"a fan of 6", GX_DRAW_TRIANGLE_FAN, GX_TRIANGLEFAN, 6, {0, 4, 5}},
      {"lines of 4", GX_DRAW_LINES, GX_LINES, 4, {}},
  };
  size_t updated = 0;
  size_t kept = 0;
  for (const View& view : views) {
    for (const Draw& d : draws) {
      for (const float validity : {0.0f, 1.0f}) {
        const std::string name = std::string(view.name) + ", " + d.name + (validity == 1.0f ? ", valid" : "");
        SetUp();
        view.apply();
        const std::array<float, 4> before{7.0f, 7.0f, 7.0f, validity};
        g_gxState.zFreezeRef = before;
        auto w = writer();
        w.draw(d.opcode, 0, d.count);
        for (uint16_t v = 0; v < d.count; ++v) {
          vertex(w, 0.25f * v - 0.5f, 0.125f * static_cast<float>(v * v % 5), -3.0f + 0.25f * v);
        }
        const uint32_t epoch = g_gxState.stateEpoch;
        run();
        const std::array<float, 4> decoded = g_gxState.zFreezeRef;
        const bool newEpoch = g_gxState.stateEpoch != epoch;

        const uint8_t* vertices = stream.data() + kDrawHeaderSize;
        g_gxState.zFreezeRef = before;
        update_zfreeze_reference(d.primitive, 0, vertices, d.count, 16, true);
        EXPECT_EQ(decoded, g_gxState.zFreezeRef) << name << ": the plain update";

        // The plainest: each corner of the last triangle projected alone.
        g_gxState.zFreezeRef = before;
        std::array<float, 3> x{};
        std::array<float, 3> y{};
        std::array<float, 3> z{};
        bool projects = !d.lastTriangle.empty();
        for (size_t k = 0; projects && k < d.lastTriangle.size(); ++k) {
          projects = gx_vertex_ndc(0, vertices + d.lastTriangle[k] * 16, true, x[k], y[k], z[k]);
        }
        if (projects) {
          easel::gx::fifo::detail::store_zfreeze_plane(x, y, z);
        }
        EXPECT_EQ(decoded, g_gxState.zFreezeRef) << name << ": corner by corner";
        EXPECT_EQ(newEpoch, validity != 1.0f && decoded[3] == 1.0f) << name;
        ++(decoded == before ? kept : updated);
      }
    }
  }
  EXPECT_GT(updated, 20u);
  EXPECT_GT(kept, 20u);
}

TEST_F(DrawTest, LinesPointsAndStripsOfLinesNeverMerge) {
  auto w = writer();
  w.draw(GX_DRAW_LINES, 0, 2);
  vertex(w, 0, 0);
  vertex(w, 1, 1);
  w.draw(GX_DRAW_LINES, 0, 2);
  vertex(w, 0, 0);
  vertex(w, 1, 1);
  quad(w, 0, 0, 1, 1);
  quad(w, 0, 0, 1, 1);
  run();
  ASSERT_EQ(services.draws.size(), 3u) << "two lines, then the quads merged together";
  EXPECT_EQ(services.draws[2].vertexCount, 8u);
  EXPECT_TRUE(services.draws[0].expandedPrimitive);
}

TEST_F(DrawTest, TheNoMergeSwitchKeepsEveryDrawApart) {
  Switches sw;
  sw.noMerge = 1;
  test_seams::set_switches(sw);
  auto w = writer();
  quad(w, 0, 0, 1, 1);
  quad(w, 0, 0, 1, 1);
  quad(w, 0, 0, 1, 1);
  run();
  EXPECT_EQ(services.draws.size(), 3u);

  // Modes 2 and 3 look at where the viewport lies: below the line, mode 2
  // keeps draws apart and mode 3 merges them.
  for (const int32_t mode : {2, 3}) {
    SetUp();
    sw.noMerge = mode;
    test_seams::set_switches(sw);
    auto low = writer();
    low.xf(0x101B, {std::bit_cast<uint32_t>(-240.0f)});
    low.xf(0x101E, {std::bit_cast<uint32_t>(1100.0f)});
    quad(low, 0, 0, 1, 1);
    quad(low, 0, 0, 1, 1);
    run();
    EXPECT_EQ(services.draws.size(), mode == 2 ? 2u : 1u) << "mode " << mode;
  }
}

struct DegenerateCase {
  const char* name;
  uint8_t opcode;
  uint16_t count;
  size_t draws;
};

TEST_F(DrawTest, DegenerateDrawsAreConsumedAndRecordNothing) {
  const DegenerateCase cases[] = {
      {"triangles of 2", GX_DRAW_TRIANGLES, 2, 0},  {"quads of 2", GX_DRAW_QUADS, 2, 0},
      {"a strip of 2", GX_DRAW_TRIANGLE_STRIP, 2, 0}, {"a line strip of 1", GX_DRAW_LINE_STRIP, 1, 0},
      {"points of 0", GX_DRAW_POINTS, 0, 0},         {"lines of 2 are drawn", GX_DRAW_LINES, 2, 1},
      {"a point is drawn", GX_DRAW_POINTS, 1, 1},
  };
  for (const DegenerateCase& c : cases) {
    SetUp();
    auto w = writer();
    w.draw(c.opcode, 0, c.count);
    for (uint16_t i = 0; i < c.count; ++i) {
      vertex(w, 0, 0);
    }
    w.bp(0x51, 0x000321);
    EXPECT_EQ(run(), stream.size()) << c.name;
    EXPECT_EQ(services.draws.size(), c.draws) << c.name;
    EXPECT_EQ(g_gxState.clearDepth, 0x321u) << c.name << ": the packet after it decodes";
    EXPECT_EQ(g_qlnAudit[0], 1u) << c.name << ": counted as decoded";
  }
}

TEST_F(DrawTest, ADrawWithoutVertexDataIsConsumedAndDropped) {
  auto w = writer();
  w.cp(kCpVcdLo, 0).cp(kCpVcdHi, 0);  // no attribute at all
  w.draw(GX_DRAW_QUADS, 0, 60000);
  w.bp(0x51, 0x000321);
  EXPECT_EQ(run(), stream.size());
  EXPECT_TRUE(services.draws.empty());
  EXPECT_EQ(g_gxState.clearDepth, 0x321u);
}

// Guest bytes can name any component type; one outside the GX's tables has
// no size, so the draw and what follows it in the packet are dropped, and a
// later valid format draws again.
TEST_F(DrawTest, ADrawWhoseFormatLiesOutsideTheTablesDropsTheRestOfThePacket) {
  struct OutsideCase {
    const char* name;
    uint32_t vcdLo;
    uint32_t vatA;
  };
  const OutsideCase cases[] = {
      {"a direct position of type 5", 1u << 9, 1u | 5u << 1},
      {"a direct colour of type 6", 1u << 9 | 1u << 13, 1u | 4u << 1 | 1u << 13 | 6u << 14},
      {"an indexed position whose array elements are of type 7", 2u << 9, 1u | 7u << 1},
  };
  for (const OutsideCase& c : cases) {
    SetUp();
    auto w = writer();
    w.cp(kCpVcdLo, c.vcdLo).cp(kCpVatA, c.vatA);
    w.draw(GX_DRAW_QUADS, 0, 4);
    for (int i = 0; i < 16; ++i) {
      w.u32(0);
    }
    w.bp(0x51, 0x000321);
    EXPECT_EQ(run(), stream.size()) << c.name;
    EXPECT_TRUE(services.draws.empty()) << c.name;
    EXPECT_NE(g_gxState.clearDepth, 0x321u) << c.name << ": nothing after the draw is read";
    EXPECT_EQ(log_count("FIFO draw 0x80 refused: vertex format 0 names a component type or count outside"), 1u)
        << c.name << "\n"
        << LogCapture::dump();
    EXPECT_EQ(g_qlnAudit[1], 1u) << c.name;

    stream.clear();
    auto next = writer();
    use_position_color_format(next);
    quad(next, 0, 0, 1, 1);
    EXPECT_EQ(run(), stream.size()) << c.name;
    EXPECT_EQ(services.draws.size(), 1u) << c.name << ": a valid format draws again";
  }
}

TEST_F(DrawTest, TheSkipLinesSwitchDropsLines) {
  Switches sw;
  sw.skipLines = 1;
  test_seams::set_switches(sw);
  auto w = writer();
  w.draw(GX_DRAW_LINE_STRIP, 0, 3);
  for (int i = 0; i < 3; ++i) vertex(w, 0, 0);
  quad(w, 0, 0, 1, 1);
  run();
  ASSERT_EQ(services.draws.size(), 1u);
  EXPECT_FALSE(services.draws[0].expandedPrimitive);
}

// A position given by an 8-bit index: one byte per vertex.
void use_indexed_position(PacketWriter<ByteVectorSink>& w) {
  w.cp(kCpVcdLo, 2u << 9).cp(kCpVatA, 1u | 4u << 1);
}

TEST_F(DrawTest, AReplayedDrawEndsWhereItsEmbeddedArrayBegins) {
  auto w = writer();
  use_indexed_position(w);
  run();
  stream.clear();
  settle();
  w = writer();
  w.draw(GX_DRAW_QUADS, 0, 100);
  for (uint32_t i = 0; i < 100; ++i) {
    w.u8(static_cast<uint8_t>(i % 4));
  }
  w.bp(0x51, 0x000654);
  // The list's position array lies inside the draw's claimed vertices,
  // after the first 42 of them.
  g_gxState.arrays[GX_VA_POS] = ArrayState{stream.data() + 3 + 42, 58, 12, false, {}};
  for (const bool replaying : {true, false}) {
    SCOPED_TRACE(replaying ? "replayed" : "not replayed");
    services.reset();
    test_seams::reset_draw_caches();
    g_replayingDisplayList = replaying;
    g_gxState.clearDepth = 0;
    g_gxState.bpRegs[0x51] = 0;  // so that the write after the draw applies again
    EXPECT_EQ(run(), stream.size());
    ASSERT_EQ(services.draws.size(), 1u);
    EXPECT_EQ(services.draws[0].vertexCount, replaying ? 40u : 100u);
    EXPECT_EQ(services.verts.size(), replaying ? 40u : 100u);
    EXPECT_EQ(g_gxState.clearDepth, 0x654u) << "the other vertices' bytes are consumed";
  }
}

TEST_F(DrawTest, AReplayedDrawEndsWhereItsIndicesJumpNearTheEndOfTheList) {
  auto w = writer();
  use_indexed_position(w);
  run();
  stream.clear();
  settle();
  uint8_t positions[256 * 12] = {};
  g_gxState.arrays[GX_VA_POS] = ArrayState{positions, sizeof(positions), 12, false, {}};
  w = writer();
  w.draw(GX_DRAW_QUADS, 0, 100);
  // Indices 0-67 before the list's last 32 bytes, then a jump to 200.
  for (uint32_t i = 0; i < 100; ++i) {
    w.u8(static_cast<uint8_t>(i == 80 ? 200 : i < 68 ? i : 3));
  }
  g_replayingDisplayList = true;
  EXPECT_EQ(run(), stream.size());
  ASSERT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(services.draws[0].vertexCount, 80u);
}

TEST_F(DrawTest, AFullScreenQuadUnderWideningIsRecordedAloneAndUnwidened) {
  widen_projection(0.75f);
  auto w = writer();
  quad(w, 0, 0, 0.5f, 0.5f);
  quad(w, -1, -1, 1, 1);
  quad(w, 0, 0, 0.5f, 0.5f);
  quad(w, 0, 0, 0.5f, 0.5f);
  run();
  ASSERT_EQ(services.draws.size(), 3u) << "the full-screen quad alone, the next not merged into it";
  EXPECT_EQ(services.draws[1].vertexCount, 4u);
  EXPECT_EQ(services.draws[2].vertexCount, 8u) << "the draws after it merge again";
  ASSERT_EQ(services.uniforms.size(), 3u);
  EXPECT_EQ(services.uniforms[0].projection.m[0].x, 0.75f);
  EXPECT_EQ(services.uniforms[1].projection.m[0].x, 1.0f) << "the unwidened first row";
  EXPECT_EQ(services.uniforms[2].projection.m[0].x, 0.75f);
  EXPECT_EQ(g_gxState.proj.m[0].x, 0.75f) << "the widened projection is back";
}

TEST_F(DrawTest, AFullWidthBandIsForcedOnlyWhenUntextured) {
  widen_projection(0.75f);
  auto w = writer();
  quad(w, -1, -1, 1, 0.5f);  // full width, reaches the bottom edge only
  run();
  ASSERT_EQ(services.uniforms.size(), 1u);
  EXPECT_EQ(services.uniforms[0].projection.m[0].x, 1.0f) << "untextured: forced";

  SetUp();
  widen_projection(0.75f);
  g_gxState.tevStages[0].texMapId = 0;
  w = writer();
  quad(w, -1, -1, 1, 0.5f);
  run();
  ASSERT_EQ(services.uniforms.size(), 1u);
  EXPECT_EQ(services.uniforms[0].projection.m[0].x, 0.75f) << "textured: widened";
}

TEST_F(DrawTest, ADrawThatDoesNotFitAsksAgainAfterTheSplitAsANewDraw) {
  auto w = writer();
  quad(w, 0, 0, 1, 1);
  quad(w, 0, 0, 1, 1);
  const size_t second = stream.size();
  quad(w, 0, 0, 1, 1);
  services.set_staging_capacity(128);
  EXPECT_EQ(run(), second) << "the third quad's offset";
  EXPECT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(services.draws[0].vertexCount, 8u);
  EXPECT_EQ(services.verts.size(), 128u) << "nothing of the refused draw was staged";
}

TEST_F(DrawTest, InterpolationGivesNewDrawsAnIdentityAndExtendsMergedOnes) {
  easel::gx::detail::g_frameInterpolationFps = 120;
  g_gxState.currentPnMtx = 2;
  auto w = writer();
  quad(w, 0, 0, 1, 1);
  quad(w, 0, 0, 1, 1);
  run();
  ASSERT_EQ(services.uniforms.size(), 1u);
  EXPECT_TRUE(services.uniforms[0].recordForInterpolation);
  EXPECT_EQ(services.uniforms[0].pnMtxMask, 1u << 2);
  EXPECT_NE(services.uniforms[0].identity.words[0], 0u);
  EXPECT_EQ(services.count("extend_interpolation_draw 0x4"), 1u);
}

TEST_F(DrawTest, TheArrayIndexCheckReadsOnlyWholePositionsInsideTheArray) {
  Switches sw;
  sw.idxCheck = true;
  test_seams::set_switches(sw);
  auto w = writer();
  use_indexed_position(w);
  run();
  stream.clear();
  settle();
  // A 24-byte array of float XYZ positions with a stride of 8: element 1
  // ends at 20, inside; element 2 would end at 28. A test of index x
  // stride + 6 <= size takes element 2 as inside and reads 4 bytes past the
  // array.
  std::vector<uint8_t> positions(24, 0);
  g_gxState.arrays[GX_VA_POS] = ArrayState{positions.data(), 24, 8, false, {}};
  w = writer();
  w.draw(GX_DRAW_POINTS, 0, 3).u8(0).u8(1).u8(2);
  ::testing::internal::CaptureStderr();
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[idxchk] prim=184 n=3 oob=1 badpn=0 maxidx=2 stride=8 size=24 dl=0"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace fifo_test
