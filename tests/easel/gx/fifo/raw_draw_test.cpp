// Raw draws (recorded without a copy through the FIFO buffer), truncated
// FIFO draws, the bounding box and the projection of vertices to normalised
// device coordinates.
#include "tests/easel/gx/fifo/fifo_test_support.h"

#include "easel/common.h"
#include "easel/gx/shadow.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace fifo_test {
namespace {

// Big-endian vertices of the position-and-colour format, one per corner.
std::vector<uint8_t> raw_vertices(std::initializer_list<std::array<float, 3>> corners) {
  std::vector<uint8_t> bytes;
  auto w = packets_into(bytes);
  // A corner adds 16 bytes: three floats and the helper's default colour 0xFFFFFFFF. One corner
  // therefore also serves as a single vertex for the projection tests, and four make the 64 bytes
  // a quad expects.
  for (const auto& c : corners) {
    vertex(w, c[0], c[1], c[2]);
  }
  return bytes;
}

// The corners run around the perimeter, so the triangles 0, 1, 2 and 2, 3, 0 cover the quad
// without crossing. Depth is 0 throughout and the result is 64 bytes long.
std::vector<uint8_t> raw_quad(float x0, float y0, float x1, float y1) {
  return raw_vertices({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
}

// The vector's whole size is passed as the supplied byte count, so count has to be size / 16 for
// the draw to be accepted. Tests of a wrong size, or of only part of a vector, call
// submit_raw_draw directly.
bool submit(uint32_t primitive, const std::vector<uint8_t>& bytes, uint16_t count) {
  return submit_raw_draw(primitive, 0, bytes.data(), count, static_cast<uint32_t>(bytes.size()));
}

// Starts a test with the position-and-colour format already decoded and positions that equal their
// device coordinates. The looping tests call SetUp again for a case, so that counters, log lines,
// recorded draws and transforms do not carry over from the case before.
class RawDrawTest : public FifoTest {
 protected:
  void SetUp() override {
    // The base fixture replaces the whole GX state, so it has to run before the format and the
    // transform are set.
    FifoTest::SetUp();
    // The raw-draw reports stop after 64, so their counters are reset as well. Otherwise reports
    // from an earlier test or case would use up the allowance and the log counts below would come
    // out short.
    test_seams::reset_raw_draw_log_counters();
    auto w = writer();
    use_position_color_format(w);
    // Running the commands through the decoder sets the descriptor and format 0 as a game's stream
    // would. The stream is then emptied so that a test's own run() decodes only what that test
    // wrote.
    run();
    stream.clear();
    identity_transform();
    // Comes last because decoding the format marks the state changed and may have called the
    // services; the test then starts with neither visible.
    settle();
  }
};

TEST_F(RawDrawTest, ARawDrawAppliesEarlierCommandsFirstAndIsNeverMerged) {
  // API state still pending in the shadow: a generation mode of n colour
  // channels.
  easel::gx::reset_shadow();
  // Assigning dirtyState, instead of adding a bit, leaves generation mode as the only pending
  // register. A count of 1 gives genMode 0x10, which decodes to numChans 1.
  const auto pend_channels = [](uint32_t count) {
    sGXData.genMode = count << 4;
    sGXData.dirtyState = kDirtyGenMode;
  };
  // This goes into the shared FIFO buffer, not the fixture's stream, so nothing decodes it until
  // the raw draw drains the buffer. Clear depth 0x456 then shows that the drain took place.
  PacketWriter<FifoSink>(FifoSink{}).bp(0x51, 0x000456);
  pend_channels(1);
  const auto quad = raw_quad(0, 0, 0.5f, 0.5f);
  // The fixture does not reset this counter, so the test compares the difference at the end, not
  // the absolute value.
  const uint64_t drawsBefore = g_statDraws.load();
  ASSERT_TRUE(submit(GX_QUADS, quad, 4));
  EXPECT_EQ(g_gxState.clearDepth, 0x456u) << "the FIFO buffer was drained first";
  EXPECT_EQ(g_gxState.numChans, 1u) << "pending API state is sent before the draw";
  EXPECT_EQ(sGXData.dirtyState, 0u);
  EXPECT_EQ(get_buffer_size(), 0u);
  // Different pending state before an otherwise identical draw shows that the shadow is sent for
  // the second draw too, and not just when the first one finds the buffer filled.
  pend_channels(2);
  ASSERT_TRUE(submit(GX_QUADS, quad, 4));
  EXPECT_EQ(g_gxState.numChans, 2u) << "and before each";
  EXPECT_EQ(sGXData.dirtyState, 0u);
  ASSERT_EQ(services.draws.size(), 2u) << "raw draws stand alone";
  EXPECT_EQ(services.draws[1].vertexCount, 4u);
  // The second draw's indices start again at 0, so they count from that draw's own first vertex
  // and not from the start of the batch, where its vertices would be 4 to 7.
  EXPECT_EQ(services.indices_of(services.draws[1]), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
  EXPECT_EQ(std::vector<uint8_t>(services.verts.begin(), services.verts.begin() + 64), quad)
      << "the bytes go to staging as the game wrote them";
  EXPECT_EQ(g_qlnAudit[0], 2u);
  EXPECT_EQ(g_statDraws.load() - drawsBefore, 2u);
}

// One call that has to be refused. A case with a line expects that report and one dropped draw; a
// case without one expects a silent refusal. The two flags at the end damage the vertex format
// before the call.
struct RefusedCase {
  const char* name;
  uint32_t primitive;
  uint32_t format;
  // False passes a null pointer in place of the vertex bytes.
  bool data;
  uint16_t count;
  uint32_t bytes;
  const char* line;  // the report, or null
  bool noAttributes = false;
  bool positionTypeOutsideTables = false;
};

TEST_F(RawDrawTest, RefusedRawDrawsRecordNothingAndReturnFalse) {
  const RefusedCase cases[] = {
      {"one byte over", GX_QUADS, 0, true, 4, 65, "raw draw vertex-size mismatch prim=128 fmt=0 count=4 "
                                                   "cached_stride=16 expected=64 supplied=65"},
      {"one byte short", GX_TRIANGLES, 0, true, 4, 63, "expected=64 supplied=63"},
      {"vertices of no attribute", GX_QUADS, 0, true, 4, 64, "prim=128 fmt=0 count=4 cached_stride=0 expected=0 "
       "supplied=64", true},
      {"no bytes", GX_QUADS, 0, true, 4, 0, nullptr},
      {"no vertices", GX_QUADS, 0, true, 0, 64, nullptr},
      {"no data", GX_QUADS, 0, false, 4, 64, nullptr},
      {"a primitive the GX lacks", 0x70, 0, true, 4, 64, "unknown primitive 0x70"},
      {"a format past the eighth", GX_QUADS, 8, true, 4, 64, "vertex format 8"},
      {"a position type outside the tables", GX_QUADS, 0, true, 4, 64,
       "raw draw 0x80 refused: vertex format 0 names a component type or count outside the GX's tables", false,
       true},
  };
  const auto quad = raw_quad(0, 0, 1, 1);
  // The quad's 64 bytes are followed by 16 zero bytes, so the case that supplies 65 bytes still
  // describes memory inside the vector.
  std::vector<uint8_t> bytes(80);
  std::memcpy(bytes.data(), quad.data(), quad.size());
  for (const RefusedCase& c : cases) {
    SetUp();
    if (c.noAttributes) {
      g_gxState.vtxDesc = {};
      // Format 8 does not exist, so it marks the cached vertex size as belonging to no format.
      // Writing vtxDesc directly bypasses the decoder, which would have dropped that cache; with
      // it left in place the stride would still be 16 and not the 0 this case expects.
      g_gxState.lastVtxFmt = 8;
    }
    if (c.positionTypeOutsideTables) {
      // The component types run from 0 to 4 (GX_F32), so 5 is the first value outside the tables.
      // The cached size is dropped here too, so that the altered format is looked at again.
      g_gxState.vtxFmts[0][GX_VA_POS].compType = static_cast<GXCompType>(5);
      g_gxState.lastVtxFmt = 8;
    }
    const uint32_t epoch = g_gxState.stateEpoch;
    EXPECT_FALSE(submit_raw_draw(c.primitive, c.format, c.data ? bytes.data() : nullptr, c.count, c.bytes))
        << c.name;
    EXPECT_TRUE(services.draws.empty()) << c.name;
    EXPECT_TRUE(services.verts.empty()) << c.name;
    // An unchanged epoch shows that the refusal came before anything that would make later draws
    // look up a new pipeline.
    EXPECT_EQ(g_gxState.stateEpoch, epoch) << c.name;
    EXPECT_EQ(g_qlnAudit[0], 0u) << c.name;
    // Empty input (no bytes, no vertices or no data) is refused without a log line. The other
    // cases report once and count in g_qlnAudit[1], while g_qlnAudit[0], the count of accepted
    // draws, stays 0 for both kinds.
    if (c.line != nullptr) {
      EXPECT_EQ(log_count(c.line), 1u) << c.name << "\n" << LogCapture::dump();
      EXPECT_EQ(g_qlnAudit[1], 1u) << c.name << ": counted as dropped";
    } else {
      EXPECT_TRUE(LogCapture::lines().empty()) << c.name;
    }
  }
}

TEST_F(RawDrawTest, OnlySixtyFourMismatchesAreReported) {
  const auto quad = raw_quad(0, 0, 1, 1);
  // Four vertices of 16 bytes need 64, so a claim of 65 is a mismatch every time. The dropped-draw
  // count goes on to 65 although the log stops at 64.
  for (int i = 0; i < 65; ++i) {
    EXPECT_FALSE(submit_raw_draw(GX_QUADS, 0, quad.data(), 4, 65));
  }
  EXPECT_EQ(log_count("raw draw vertex-size mismatch"), 64u);
  EXPECT_EQ(LogCapture::lines().size(), 64u) << "the 65th is silent";
  EXPECT_EQ(g_qlnAudit[1], 65u);
}

// A vertex count for a primitive and the number of draws it should leave recorded: 0 when the
// count cannot make one point, line or triangle.
struct ShortCase {
  const char* name;
  uint32_t primitive;
  uint16_t count;
  size_t draws;
};

TEST_F(RawDrawTest, DrawsTooShortToDrawAreAcceptedAndRecordNothing) {
  const ShortCase cases[] = {
      {"triangles of 2", GX_TRIANGLES, 2, 0}, {"quads of 2", GX_QUADS, 2, 0},
      {"a fan of 2", GX_TRIANGLEFAN, 2, 0},   {"a line strip of 1", GX_LINESTRIP, 1, 0},
      {"lines of 1", GX_LINES, 1, 0},         {"a point is drawn", GX_POINTS, 1, 1},
      {"lines of 2 are drawn", GX_LINES, 2, 1},
  };
  const auto bytes = raw_quad(0, 0, 1, 1);
  for (const ShortCase& c : cases) {
    SetUp();
    // The supplied size follows the count, for instance 32 bytes for 2 vertices, so the size check
    // passes and only the primitive's minimum decides. The call returns true even when nothing is
    // recorded: a short draw is accepted, not refused.
    EXPECT_TRUE(submit_raw_draw(c.primitive, 0, bytes.data(), c.count, c.count * 16u)) << c.name;
    EXPECT_EQ(services.draws.size(), c.draws) << c.name;
    EXPECT_EQ(g_qlnAudit[0], 1u) << c.name << ": counted as accepted";
  }
}

TEST_F(RawDrawTest, ARawDrawThatDoesNotFitSplitsTheBatchOnceThenRecords) {
  const auto quad = raw_quad(0, 0, 1, 1);
  // The first quad's 64 bytes fit in 100, but a second would bring the batch to 128. That draw
  // splits the batch and is recorded in the empty one, which is why one split and two draws are
  // expected.
  services.set_staging_capacity(100);
  ASSERT_TRUE(submit(GX_QUADS, quad, 4));
  ASSERT_TRUE(submit(GX_QUADS, quad, 4));
  EXPECT_EQ(services.splits(), 1u);
  EXPECT_EQ(services.draws.size(), 2u);
  EXPECT_EQ(services.verts.size(), 128u) << "each recorded once";

  // A single quad needs 64 bytes, more than an empty batch of 40 can hold. The draw splits once,
  // raising the total to 2, finds that this did not help and throws instead of splitting again.
  services.set_staging_capacity(40);
  try {
    submit(GX_QUADS, quad, 4);
    FAIL() << "a draw bigger than an empty batch was accepted";
  } catch (const easel::gfx::StagingCapacityError& error) {
    EXPECT_STREQ(error.what(), "Raw draw does not fit after capacity submission");
  }
  EXPECT_EQ(services.splits(), 2u);
  EXPECT_EQ(services.draws.size(), 2u);
  // The exception leaves the recording half way, so both the overlay flag and the statistics depth
  // have to be restored while the stack unwinds. A flag left set would draw later geometry without
  // widening.
  EXPECT_FALSE(g_rawFullscreenOverlay);
  EXPECT_EQ(t_statDepth, 0) << "the statistics scope ended with the exception";
}

// A quad's extent in device coordinates, the state it is drawn with and whether its projection
// should lose the widening. Textured means that stage 0 names a texture map.
struct OverlayCase {
  const char* name;
  std::array<float, 4> extent;  // x0, y0, x1, y1
  bool textured;
  bool blendSourceAlpha;
  bool unwidened;
};

// The cases fix both sides of the rule. An untextured quad has to span the full width and reach
// the top or bottom edge; a textured one has to cover the whole screen and blend with source
// alpha. Failing one condition keeps the widening, as the full-screen textured quad without
// blending shows.
TEST_F(RawDrawTest, AScreenWideRawDrawUnderWideningIsDrawnUnwidened) {
  const OverlayCase cases[] = {
      {"untextured full-width band reaching one edge", {-1, -1, 1, 0.5f}, false, false, true},
      {"untextured band touching no edge", {-1, -0.5f, 1, 0.5f}, false, false, false},
      {"untextured half-width quad", {0, -1, 1, 1}, false, false, false},
      {"textured band", {-1, -1, 1, 0.5f}, true, true, false},
      {"textured full screen without blending", {-1, -1, 1, 1}, true, false, false},
      {"textured full screen blending with source alpha", {-1, -1, 1, 1}, true, true, true},
  };
  for (const OverlayCase& c : cases) {
    SetUp();
    // Has to follow SetUp, which puts the factor back to 1 and the projection back to the
    // identity. The x scale becomes 1 * 0.75 = 0.75, so the recorded uniform tells the two
    // outcomes apart.
    widen_projection(0.75f);
    if (c.textured) {
      g_gxState.tevStages[0].texMapId = 0;
    }
    if (c.blendSourceAlpha) {
      g_gxState.blendMode = 1;
      g_gxState.blendFacSrc = 4;
    }
    // Kept to show that dropping the widening affects only the uniforms recorded for this draw:
    // the state's own projection has to be the widened one again afterwards.
    const easel::Mat4x4<float> widened = g_gxState.proj;
    const auto& e = c.extent;
    ASSERT_TRUE(submit(GX_QUADS, raw_quad(e[0], e[1], e[2], e[3]), 4)) << c.name;
    ASSERT_EQ(services.uniforms.size(), 1u) << c.name;
    EXPECT_EQ(services.uniforms[0].projection.m[0].x, c.unwidened ? 1.0f : 0.75f) << c.name;
    EXPECT_FALSE(g_rawFullscreenOverlay) << c.name << ": only while recording";
    EXPECT_EQ(g_gxState.proj, widened) << c.name;
  }
}

TEST_F(RawDrawTest, TheOverlayTestWaitsForWideningAndQuadShapes) {
  // The fifth vertex repeats the first, so both fans cover the same band and differ only in vertex
  // count. Five vertices keep the 0.75 scale; the first four alone, 64 bytes, count as a quad and
  // get 1.0.
  const auto band = raw_vertices({{-1, -1, 0}, {1, -1, 0}, {1, 0.5f, 0}, {-1, 0.5f, 0}, {-1, -1, 0}});
  widen_projection(0.75f);
  ASSERT_TRUE(submit(GX_TRIANGLEFAN, band, 5));
  ASSERT_TRUE(submit_raw_draw(GX_TRIANGLEFAN, 0, band.data(), 4, 64));
  ASSERT_EQ(services.uniforms.size(), 2u);
  EXPECT_EQ(services.uniforms[0].projection.m[0].x, 0.75f) << "five vertices are no quad";
  EXPECT_EQ(services.uniforms[1].projection.m[0].x, 1.0f) << "a fan of four is";
}

// A viewport, two vertices in device coordinates and the pixel box they should give. The box is in
// the order of GXState::bbox, so the two can be compared directly.
struct ViewportCase {
  const char* name;
  std::array<float, 4> viewport;  // x scale, y scale, x origin, y origin (without the 342)
  std::array<float, 4> ndc;       // two vertices' x, y
  std::array<uint16_t, 4> box;    // left, right, top, bottom
};

// x and y scales go to XF 0x101A and 0x101B, the origins to 0x101D and 0x101E.
void set_viewport(const std::array<float, 4>& v) {
  // The XF registers hold raw 32-bit words, so the floats are stored by their bits; a numeric
  // conversion would turn 512.0 into the integer 512. The indices are the register addresses less
  // 0x1000.
  g_gxState.xfRegs[0x1A] = std::bit_cast<uint32_t>(v[0]);
  g_gxState.xfRegs[0x1B] = std::bit_cast<uint32_t>(v[1]);
  // The register holds the origin with 342 added, and the box calculation takes it off again: a
  // stored 854 places the centre at pixel 512.
  g_gxState.xfRegs[0x1D] = std::bit_cast<uint32_t>(v[2] + 342.0f);
  g_gxState.xfRegs[0x1E] = std::bit_cast<uint32_t>(v[3] + 342.0f);
}

TEST_F(RawDrawTest, TheArmedBoundingBoxGrowsByTheDrawsPixels) {
  // In the second case x reaches 300 - 3 * 200 = -300 and 300 + 5 * 200 = 1300, clamped to the
  // edges 100 and 500; y 200 + 7 * 100 = 900 is clamped to 300. In the third, x 900 + 300 = 1200
  // is cut to 1023 and y 100 - 300 = -200 to 0.
  const ViewportCase cases[] = {
      // 10 = 512 - 502, 700 = 512 + 188; 20 = 256 - 236, 300 = 256 + 44.
      {"on screen", {512, 256, 512, 256}, {-502 / 512.0f, -236 / 256.0f, 188 / 512.0f, 44 / 256.0f},
       {10, 700, 20, 300}},
      {"off screen clamps to the viewport's edges", {200, 100, 300, 200}, {-3, 0, 5, 7}, {100, 500, 200, 300}},
      {"pixels clamp to 0-1023", {300, 300, 900, 100}, {1, -1, -1, 1}, {600, 1023, 0, 400}},
  };
  for (const ViewportCase& c : cases) {
    SetUp();
    set_viewport(c.viewport);
    g_qlnBBoxArmed = 1;
    // An empty box: the minimums start at 1023 and the maximums at 0, so the first vertex replaces
    // all four.
    g_gxState.bbox = {0x3FF, 0, 0x3FF, 0};
    const auto& n = c.ndc;
    const auto vertices = raw_vertices({{n[0], n[1], 0}, {n[2], n[3], 0}});
    qln_bbox_accumulate(0, vertices.data(), 2, 16, true);
    EXPECT_EQ(g_gxState.bbox, c.box) << c.name;
  }
}

TEST_F(RawDrawTest, FifoAndRawDrawsWidenTheBoxOnlyWhileItIsArmed) {
  set_viewport({512, 256, 512, 256});
  const auto vertices = raw_vertices({{-502 / 512.0f, -236 / 256.0f, 0}, {188 / 512.0f, 44 / 256.0f, 0}});
  const std::array<uint16_t, 4> cleared{0x3FF, 0, 0x3FF, 0};
  g_gxState.bbox = cleared;
  ASSERT_TRUE(submit(GX_LINES, vertices, 2));
  EXPECT_EQ(g_gxState.bbox, cleared) << "not armed";

  g_qlnBBoxArmed = 1;
  ASSERT_TRUE(submit(GX_LINES, vertices, 2));
  EXPECT_EQ(g_gxState.bbox, (std::array<uint16_t, 4>{10, 700, 20, 300})) << "a raw draw";

  // The box is emptied again, since the raw draw has just left the very values expected from the
  // FIFO draw.
  g_gxState.bbox = cleared;
  auto w = writer();
  w.draw(GX_DRAW_TRIANGLES, 0, 2).bytes(vertices);  // too short to draw, still counted
  run();
  EXPECT_EQ(g_gxState.bbox, (std::array<uint16_t, 4>{10, 700, 20, 300})) << "a FIFO draw";
}

// The setup runs on a fresh identity state and changes one thing in it. The ndc values are ignored
// when projects is false.
struct NdcCase {
  const char* name;
  std::function<void()> setup;
  std::array<float, 3> position;
  bool projects;
  std::array<float, 3> ndc;
};

// Orthographic: x = 2 * 0.25 + 0.5 = 1, y = 3 * 0.5 - 0.25 = 1.25. Perspective at view z -2: w is
// 2, so x = 1 / 2, y = 0.5 / 2 and z = (-1 * -2 - 1) / 2 = 0.5. A w of 0 or as small as 1e-7 is
// refused, which keeps the division from giving infinite or huge coordinates.
TEST_F(RawDrawTest, VerticesProjectToNormalisedDeviceCoordinates) {
  const auto perspective = [] {
    g_gxState.projType = 0;
    g_gxState.xfProjection = {1, 0, 1, 0, -1, -1};
  };
  const NdcCase cases[] = {
      {"orthographic", [] { g_gxState.xfProjection = {2, 0.5f, 3, -0.25f, 1, 0}; }, {0.25f, 0.5f, 0.75f}, true,
       {1.0f, 1.25f, 0.75f}},
      {"perspective at view z -2", perspective, {1, 0.5f, -2}, true, {0.5f, 0.25f, 0.5f}},
      {"perspective at view z 0", perspective, {1, 0.5f, 0}, false, {}},
      {"perspective just before the eye", perspective, {1, 0.5f, -1e-7f}, false, {}},
      {"the current matrix moves it", [] { g_gxState.pnMtx[0].pos.m[0].w = 0.5f; }, {0.25f, 0, 0}, true,
       {0.75f, 0, 0}},
      {"a current matrix past the tenth", [] { g_gxState.currentPnMtx = 10; }, {0, 0, 0}, false, {}},
      {"a widened projection widens x", [] { g_qlnProjWiden = 0.5f; }, {0.5f, 0.5f, 0}, true, {0.25f, 0.5f, 0}},
  };
  for (const NdcCase& c : cases) {
    SetUp();
    c.setup();
    const auto vertex = raw_vertices({c.position});
    // 9 is not an expected result in any case, so an output that was left unwritten fails the
    // comparison.
    float x = 9;
    float y = 9;
    float z = 9;
    ASSERT_EQ(gx_vertex_ndc(0, vertex.data(), true, x, y, z), c.projects) << c.name;
    if (c.projects) {
      EXPECT_FLOAT_EQ(x, c.ndc[0]) << c.name;
      EXPECT_FLOAT_EQ(y, c.ndc[1]) << c.name;
      EXPECT_FLOAT_EQ(z, c.ndc[2]) << c.name;
    }
  }
}

// Format 1: a direct matrix index, then an indexed position of signed 16-bit
// XY with 8 fraction bits, read from a big-endian host array.
class IndexedNdcTest : public RawDrawTest {
 protected:
  void SetUp() override {
    RawDrawTest::SetUp();
    // Removes the direct position and colour set by the base fixture. A vertex is then just 2
    // bytes, the matrix row and the position index.
    g_gxState.vtxDesc = {};
    g_gxState.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
    g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
    g_gxState.vtxFmts[1][GX_VA_POS] = VertexAttrFormat{GX_POS_XY, GX_S16, 8};
    // Elements of 4 bytes at a stride of 6 in 14 bytes: elements 0 and 1.
    const uint8_t elements[] = {0x01, 0x00, 0xFF, 0x80, 0, 0, 0x00, 0x40, 0x02, 0x00};
    // Element 0 is 0x0100, 0xFF80: 256 / 256 = 1 and -128 / 256 = -0.5. Element 1 starts at byte 6
    // with 0x0040, 0x0200: 64 / 256 = 0.25 and 512 / 256 = 2.
    std::memcpy(positions.data(), elements, sizeof(elements));
    // The stated size of 14 is smaller than the 16-byte storage. Element 2 would take bytes 12 to
    // 15, so the refusal has to come from the declared size.
    g_gxState.arrays[GX_VA_POS] = ArrayState{positions.data(), 14, 6, false, {}};
    // A matrix index in a vertex counts rows, three to a matrix, so row 3 selects matrix 1. That
    // one has to be the identity too for element 1 to come through unchanged.
    g_gxState.pnMtx[1].pos = g_gxState.pnMtx[0].pos;
  }
  // The GX state holds a pointer to these bytes, so they are a fixture member and not a local of
  // SetUp.
  std::array<uint8_t, 16> positions{};
};

TEST_F(IndexedNdcTest, IndexedPositionsAreReadOnlyWhenWholeInsideTheirArray) {
  struct Case {
    const char* name;
    std::array<uint8_t, 2> vertex;  // matrix row, position index
    bool projects;
    float x;
    float y;
  };
  const Case cases[] = {
      {"element 0", {0, 0}, true, 1.0f, -0.5f},
      {"element 1 through matrix row 3", {3, 1}, true, 0.25f, 2.0f},
      {"element 2 would end 2 bytes past the array", {0, 2}, false, 0, 0},
      {"matrix row 30 does not exist", {30, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    float x = 9;
    float y = 9;
    float z = 9;
    ASSERT_EQ(gx_vertex_ndc(1, c.vertex.data(), true, x, y, z), c.projects) << c.name;
    if (c.projects) {
      EXPECT_EQ(x, c.x) << c.name;
      EXPECT_EQ(y, c.y) << c.name;
      EXPECT_EQ(z, 0.0f) << c.name;
    }
  }
  // Vertex {0, 0} projected in the loop above, so the missing array is the only reason left for it
  // to fail.
  g_gxState.arrays[GX_VA_POS].data = nullptr;
  float x = 0;
  float y = 0;
  float z = 0;
  EXPECT_FALSE(gx_vertex_ndc(1, cases[0].vertex.data(), true, x, y, z)) << "no array";
}

// A position read component by component, as plainly as it can be: what
// the position reader of each component type and count must agree with.
float plain_component(const uint8_t* q, GXCompType type, uint32_t frac) {
  // Scaling by a power of two is exact, which lets the test compare with EXPECT_EQ. With 3
  // fraction bits the byte 0x81 reads as 129 / 8 = 16.125 unsigned and -127 / 8 = -15.875 signed.
  const int exponent = -static_cast<int>(frac);
  const auto be16 = [q] { return static_cast<uint16_t>(q[0] << 8 | q[1]); };
  switch (type) {
    case GX_U8:
      return std::ldexp(static_cast<float>(q[0]), exponent);
    case GX_S8:
      return std::ldexp(static_cast<float>(static_cast<int8_t>(q[0])), exponent);
    case GX_U16:
      return std::ldexp(static_cast<float>(be16()), exponent);
    case GX_S16:
      return std::ldexp(static_cast<float>(static_cast<int16_t>(be16())), exponent);
    default:
      // Floats are put together from the high byte down and take no notice of the fraction bits.
      return std::bit_cast<float>(static_cast<uint32_t>(q[0]) << 24 | static_cast<uint32_t>(q[1]) << 16 |
                                  static_cast<uint32_t>(q[2]) << 8 | q[3]);
  }
}

// Every component type and count, in the vertex and through both index
// sizes: the position reader's per-shape reads equal the plain reading (the
// identity transform makes the position its coordinates).
TEST_F(RawDrawTest, EveryPositionShapeReadsAsThePlainComponentReading) {
  // The first byte has its top bit set, so a signed reading differs from an unsigned one. Twelve
  // bytes hold the largest shape, three floats; smaller shapes use the front of them.
  constexpr uint8_t kElement[] = {0x81, 0x42, 0x13, 0xF4, 0x25, 0x66, 0x47, 0x38, 0x19, 0x2A, 0x3B, 0x4C};
  // Bytes per component, indexed by the numeric value of the type from GX_U8 to GX_F32.
  constexpr uint32_t kSize[] = {1, 1, 2, 2, 4};
  // Element 1 of the array at a stride of 12; element 0 is never read.
  std::array<uint8_t, 24> array{};
  std::memcpy(array.data() + 12, kElement, sizeof(kElement));
  struct Source {
    const char* name;
    GXAttrType type;
    std::vector<uint8_t> vertex;  // empty: the element itself
  };
  const Source sources[] = {{"in the vertex", GX_DIRECT, {}},
                            {"by an 8-bit index", GX_INDEX8, {1}},
                            {"by a 16-bit index", GX_INDEX16, {0, 1}}};
  for (const Source& source : sources) {
    for (uint32_t type = GX_U8; type <= GX_F32; ++type) {
      for (const GXCompCnt count : {GX_POS_XY, GX_POS_XYZ}) {
        const std::string name = std::string(source.name) + ", type " + std::to_string(type) + ", " +
                                 (count == GX_POS_XYZ ? "XYZ" : "XY");
        // The state is changed in place without a new SetUp, so the reader also has to notice a
        // new shape on every pass.
        g_gxState.vtxDesc = {};
        g_gxState.vtxDesc[GX_VA_POS] = source.type;
        g_gxState.vtxFmts[0][GX_VA_POS] = VertexAttrFormat{count, static_cast<GXCompType>(type), 3};
        g_gxState.arrays[GX_VA_POS] = ArrayState{array.data(), static_cast<uint32_t>(array.size()), 12, false, {}};
        const std::vector<uint8_t> vertex =
            source.vertex.empty() ? std::vector<uint8_t>(std::begin(kElement), std::end(kElement)) : source.vertex;
        // Z stays 0 for the XY shapes, which is what the reader has to return for a component the
        // format lacks.
        std::array<float, 3> expected{};
        for (uint32_t c = 0; c < (count == GX_POS_XYZ ? 3u : 2u); ++c) {
          expected[c] = plain_component(kElement + c * kSize[type], static_cast<GXCompType>(type), 3);
        }
        float x = 9;
        float y = 9;
        float z = 9;
        ASSERT_TRUE(gx_vertex_ndc(0, vertex.data(), true, x, y, z)) << name;
        EXPECT_EQ(x, expected[0]) << name;
        EXPECT_EQ(y, expected[1]) << name;
        EXPECT_EQ(z, expected[2]) << name;
      }
    }
  }
}

TEST_F(IndexedNdcTest, TheExtentSkipsVerticesThatDoNotProject) {
  // Four vertices of 2 bytes. The second names matrix row 30 and the fourth element 2, so neither
  // projects. The first gives (1, -0.5) and the third (0.25, 2), hence an extent of x 0.25 to 1
  // and y -0.5 to 2.
  const uint8_t vertices[] = {0, 0, 30, 1, 3, 1, 0, 2};
  DrawExtent extent{};
  ASSERT_TRUE(qln_draw_ndc_extent(1, vertices, 4, 2, true, extent));
  EXPECT_EQ(extent, (DrawExtent{0.25f, -0.5f, 1.0f, 2.0f, 0.0f, 0.0f, 1.0f}));
  const uint8_t unprojectable[] = {30, 1, 0, 2};
  EXPECT_FALSE(qln_draw_ndc_extent(1, unprojectable, 2, 2, true, extent)) << "none projects";
  EXPECT_FALSE(qln_draw_ndc_extent(1, vertices, 0, 2, true, extent)) << "no vertices";
}

// The position's layout is kept per format between draws: each change of the
// descriptor or of the format's position format applies to the next vertex
// read, whoever wrote it. Each step changes the state left by the previous
// one, after that state has been used.
TEST_F(RawDrawTest, ThePositionLayoutFollowsEveryChangeOfItsInputs) {
  g_gxState.pnMtx[1].pos = g_gxState.pnMtx[0].pos;
  // Matrix 1 moves x by 1, so a vertex whose matrix byte is 3 shows whether that byte was read:
  // 0.5 becomes 1.5. With matrix byte 0 the coordinates stay as they are.
  g_gxState.pnMtx[1].pos.m[0].w = 1.0f;
  struct Step {
    const char* name;
    std::function<void()> change;
    uint32_t format;
    std::vector<uint8_t> vertex;
    bool projects;
    std::array<float, 3> ndc;
  };
  // The values follow from the fraction bits: 0x0100 is 256 / 256 = 1 with 8 bits and 256 / 512 =
  // 0.5 with 9, and unsigned 0xFF80 with 9 bits is 65408 / 512 = 127.75. The byte 0x77 stands
  // where the texture matrix index is, so a position offset that ignores that attribute would read
  // it as a coordinate.
  const Step steps[] = {
      {"float XYZ", [] {}, 0, raw_vertices({{0.25f, 0.5f, 0.75f}}), true, {0.25f, 0.5f, 0.75f}},
      {"signed 16-bit with 8 fraction bits",
       [] { g_gxState.vtxFmts[0][GX_VA_POS] = VertexAttrFormat{GX_POS_XYZ, GX_S16, 8}; }, 0,
       {0x01, 0x00, 0x02, 0x00, 0xFF, 0x80}, true, {1.0f, 2.0f, -0.5f}},
      {"9 fraction bits", [] { g_gxState.vtxFmts[0][GX_VA_POS].frac = 9; }, 0, {0x01, 0x00, 0x02, 0x00, 0xFF, 0x80},
       true, {0.5f, 1.0f, -0.25f}},
      {"XY only", [] { g_gxState.vtxFmts[0][GX_VA_POS].compCount = GX_POS_XY; }, 0, {0x01, 0x00, 0x02, 0x00}, true,
       {0.5f, 1.0f, 0.0f}},
      {"a direct matrix index in front", [] { g_gxState.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT; }, 0,
       {3, 0x01, 0x00, 0x02, 0x00}, true, {1.5f, 1.0f, 0.0f}},
      {"a texture matrix index after it", [] { g_gxState.vtxDesc[GX_VA_TEX3MTXIDX] = GX_DIRECT; }, 0,
       {3, 0x77, 0x01, 0x00, 0x02, 0x00}, true, {1.5f, 1.0f, 0.0f}},
      {"an indexed position", [] { g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8; }, 0, {3, 0x77, 0}, false, {}},
      {"no position", [] { g_gxState.vtxDesc[GX_VA_POS] = GX_NONE; }, 0, {3, 0x77}, false, {}},
      {"format 1 has its own layout",
       [] {
         // Makes the position direct again for all formats, since the descriptor is shared, but
         // sets the component format of format 1 alone. The next step then expects format 0 still
         // to read signed 16-bit with 9 fraction bits.
         g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
         g_gxState.vtxFmts[1][GX_VA_POS] = VertexAttrFormat{GX_POS_XY, GX_U8, 1};
       },
       1, {0, 0x77, 4, 6}, true, {2.0f, 3.0f, 0.0f}},
      {"and format 0 keeps its own", [] {}, 0, {3, 0x77, 0x01, 0x00, 0x02, 0x00}, true, {1.5f, 1.0f, 0.0f}},
      {"unsigned 16-bit", [] { g_gxState.vtxFmts[0][GX_VA_POS].compType = GX_U16; }, 0,
       {0, 0x77, 0xFF, 0x80, 0x00, 0x02}, true, {127.75f, 1.0f / 256, 0.0f}},
      {"signed 8-bit with 2 fraction bits",
       [] { g_gxState.vtxFmts[0][GX_VA_POS] = VertexAttrFormat{GX_POS_XY, GX_S8, 2}; }, 0, {0, 0x77, 0xFE, 0x05},
       true, {-0.5f, 1.25f, 0.0f}},
      {"unsigned 8-bit with 31 fraction bits",
       [] { g_gxState.vtxFmts[0][GX_VA_POS] = VertexAttrFormat{GX_POS_XY, GX_U8, 31}; }, 0, {0, 0x77, 0xFF, 0x01},
       true, {std::ldexp(255.0f, -31), std::ldexp(1.0f, -31), 0.0f}},
      {"a fresh state",
       [] {
         // Replaces the descriptor and all formats in one assignment, without a decoder write. The
         // bytes 2 and 3 have to read as 2 and 3; a layout kept from the step before would scale
         // them by 2^-31.
         g_gxState = GXState();
         identity_transform();
         g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
       },
       0, {2, 3}, true, {2.0f, 3.0f, 0.0f}},
  };
  for (const Step& step : steps) {
    step.change();
    float x = 9;
    float y = 9;
    float z = 9;
    ASSERT_EQ(gx_vertex_ndc(step.format, step.vertex.data(), true, x, y, z), step.projects) << step.name;
    if (step.projects) {
      EXPECT_EQ(x, step.ndc[0]) << step.name;
      EXPECT_EQ(y, step.ndc[1]) << step.name;
      EXPECT_EQ(z, step.ndc[2]) << step.name;
    }
  }
}

TEST_F(RawDrawTest, TheExtentTracesAppearOnlyOnTheDumpFrameAndAtMostSixThousandTimesEach) {
  const auto quad = raw_quad(0, 0, 1, 1);
  DrawExtent extent{};
  // With the dump off the extent is still computed but nothing is logged, and the call takes
  // nothing from the allowance counted below.
  qln_draw_ndc_extent(0, quad.data(), 4, 16, true, extent);
  EXPECT_TRUE(LogCapture::lines().empty());

  g_qlnDrawDump = 1;
  qln_draw_ndc_extent(0, quad.data(), 4, 16, true, extent);
  // Type 4 is GX_F32. In the second trace the area of 0.5 is that of the first triangle, (0, 0),
  // (1, 0), (1, 1), half of the unit quad.
  EXPECT_EQ(log_count("[qlnmtx] pn0 [1.000 0.000 0.000 0.00 | 0.000 1.000 0.000 0.00 | 0.000 0.000 1.000 0.00] "
                      "frac 0 type 4"),
            1u)
      << LogCapture::dump();
  EXPECT_EQ(log_count("[qlnmodel] 0.0 0.0 0.0 .. 1.0 1.0 0.0 | tri0 area 0.50000 cull 2 proj y 1.0000 P 1.00000 "
                      "0.000 1.00000 0.000 1.000000 0.0000 vp"),
            1u)
      << LogCapture::dump();
  // Together with the call above this makes 6001 traced calls, one more than the limit, so both
  // counts have to stop at 6000.
  for (int i = 0; i < 6000; ++i) {
    qln_draw_ndc_extent(0, quad.data(), 4, 16, true, extent);
  }
  EXPECT_EQ(log_count("[qlnmtx]"), 6000u);
  EXPECT_EQ(log_count("[qlnmodel]"), 6000u);
  // TearDown does not reset this switch, so the test turns it off itself.
  g_qlnDrawDump = 0;
}

TEST_F(RawDrawTest, TruncatedDrawsWriteFourLinesSixtyFourTimesThenOneNotice) {
  auto w = writer();
  // This packet takes 5 bytes and the draw's header 3, so the vertices begin at position 8 and the
  // stream ends at 12. Those are the numbers in the reports, and the opcode at position 5 is the
  // byte the hex dump puts in brackets.
  w.bp(0x51, 0x000111);
  w.draw(GX_DRAW_QUADS, 0, 4).u32(0xAABBCCDD);  // 64 vertex bytes announced, 4 present
  for (int i = 0; i < 64; ++i) {
    // The whole stream counts as consumed although the draw was cut short, so the caller is not
    // left with a remainder to decode again.
    EXPECT_EQ(run(), stream.size());
  }
  EXPECT_EQ(LogCapture::lines().size(), 64u * 4u);
  EXPECT_EQ(log_count("  hex dump around truncated draw cmd (pos 0-11): 61 51 00 01 11[80] 00 04 aa bb cc dd"), 64u)
      << LogCapture::dump();
  EXPECT_EQ(log_count("  truncated draw cmd=0x80 fmt=0 vtxCount=4 vtxSize=16 desc pn=GX_NONE pos=GX_DIRECT "
                      "nrm=GX_NONE clr0=GX_DIRECT clr1=GX_NONE tex0=GX_NONE"),
            64u);
  // Counts and types by their SDK names, shared names joined.
  EXPECT_EQ(log_count("  fmt 0 attrs pos(GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST,GX_F32|GX_RGBA6) "
                      "nrm(GX_POS_XY|GX_NRM_XYZ|GX_CLR_RGB|GX_TEX_S,GX_U8|GX_RGB565) "
                      "clr0(GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST,GX_RGBA8) tex0("),
            64u);
  EXPECT_EQ(log_count("stopping FIFO decode at truncated draw: need 64 bytes at pos 8, have 12"), 64u);

  // Clears only the captured lines. The count of diagnostics stays at 64, which makes the next run
  // the 65th.
  LogCapture::clear();
  run();
  run();
  ASSERT_EQ(LogCapture::lines().size(), 1u) << "the 65th writes the notice, later ones nothing";
  EXPECT_EQ(LogCapture::lines()[0].message, "suppressing further truncated draw diagnostics");
  EXPECT_EQ(g_qlnAudit[1], 66u) << "each counted as dropped";
  EXPECT_TRUE(services.draws.empty());
}

TEST_F(RawDrawTest, TheZFreezePlaneFollowsRawDrawsUnlessFrozen) {
  // z = 0.25 x + 0.5 y + 0.125.
  const auto plane = raw_vertices({{0, 0, 0.125f}, {1, 0, 0.375f}, {0, 1, 0.625f}});
  // The same draw is submitted twice, first frozen and then not, so the freeze flag alone explains
  // why the plane is missing after the first.
  g_gxState.zFreeze = true;
  ASSERT_TRUE(submit(GX_TRIANGLES, plane, 3));
  EXPECT_EQ(g_gxState.zFreezeRef[3], 0.0f) << "a frozen draw keeps the plane";
  g_gxState.zFreeze = false;
  ASSERT_TRUE(submit(GX_TRIANGLES, plane, 3));
  // The identity transform makes positions and device coordinates equal, so the slopes are 0.375 -
  // 0.125 = 0.25 along x and 0.625 - 0.125 = 0.5 along y, and the depth at the origin is 0.125.
  // The fourth value turns to 1 once the plane is valid.
  EXPECT_FLOAT_EQ(g_gxState.zFreezeRef[0], 0.25f);
  EXPECT_FLOAT_EQ(g_gxState.zFreezeRef[1], 0.5f);
  EXPECT_FLOAT_EQ(g_gxState.zFreezeRef[2], 0.125f);
  EXPECT_EQ(g_gxState.zFreezeRef[3], 1.0f);
}

}  // namespace
}  // namespace fifo_test
