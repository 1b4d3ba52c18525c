// GXInit's packets and the default state they decode into, draw-done and its
// callback, the FIFO-object stubs and the state queries.
#include "easel/gx/init.h"
#include "tests/easel/gx/api/api_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace api_test;

using InitTest = ApiTest;

// Drives the GX entry points and reads the outcome as raw bytes in the FIFO buffer, as packet
// text, or as the state that draining decodes into g_gxState. Setters also keep a shadow in
// sGXData, which the vertex queries answer from, while the light queries read the object passed
// in. Packet tests that call GXInit empty the buffer first, so what they inspect comes from the
// calls that follow. Many out parameters are preloaded with wrong values, so that a query which
// writes nothing is noticed.
TEST_F(InitTest, GXInitStartsWithTheFormatXfAndBpDefaultsThenTheCopyClear) {
  GXInit(nullptr, 0);
  const std::vector<uint8_t> bytes = take_bytes();
  std::vector<uint8_t> golden;
  // Eight 6-byte CP writes, one per vertex format: opcode 0x08, register 0x80 + n, then a
  // big-endian word with just bit 31 set. For n = 3 that is 08 83 80 00 00 00.
  for (uint8_t n = 0; n < 8; ++n) {
    golden.insert(golden.end(), {0x08, static_cast<uint8_t>(0x80 + n), 0x80, 0x00, 0x00, 0x00});
  }
  golden.insert(golden.end(), {0x10, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x3F});
  golden.insert(golden.end(), {0x10, 0x00, 0x00, 0x10, 0x12, 0x00, 0x00, 0x00, 0x01});
  golden.insert(golden.end(), {0x61, 0x58, 0x00, 0x00, 0x0F});
  // Three 5-byte BP writes carry the copy clear: 0x4F holds alpha 0xFF and red 0x40, 0x50 the
  // other two colours, 0x51 the 24-bit depth.
  golden.insert(golden.end(), {0x61, 0x4F, 0x00, 0xFF, 0x40, 0x61, 0x50, 0x00, 0x40, 0x40, 0x61, 0x51, 0xFF, 0xFF, 0xFF});
  ASSERT_GE(bytes.size(), golden.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(golden.size())), golden);
  EXPECT_EQ(__gx, &sGXData);
  EXPECT_EQ(sGXData.vatA[3] >> 30 & 1u, 1u);
}

TEST_F(InitTest, AfterADrainTheQueriesAndTheGxStateHoldTheDefaults) {
  GXInit(nullptr, 0);
  flush_and_drain();
  std::array<uint32_t, 4> scissor{};
  GXGetScissor(&scissor[0], &scissor[1], &scissor[2], &scissor[3]);
  EXPECT_EQ(scissor, (std::array<uint32_t, 4>{0, 0, 640, 480}));
  uint32_t cull = 0;
  GXGetCullMode(&cull);
  EXPECT_EQ(cull, 2u);
  std::array<float, 7> projection;
  // With -1 in all seven slots, the zeros expected below prove that the query writes the whole
  // array.
  projection.fill(-1.0f);
  GXGetProjectionv(projection.data());
  EXPECT_EQ(projection, (std::array<float, 7>{}));
  std::array<float, 6> viewport{};
  GXGetViewportv(viewport.data());
  EXPECT_EQ(viewport, (std::array<float, 6>{0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f}));
  uint8_t width = 0;
  uint32_t offset = 9;
  GXGetLineWidth(&width, &offset);
  EXPECT_EQ(width, 6u);
  EXPECT_EQ(offset, 0u);

  EXPECT_EQ(g_gxState.bpRegs[0x41], 0x410004BCu) << "blend";
  // A BP word keeps its register number in the top byte. The payload 0x17 is binary 10111: compare
  // on in bit 0, function 3 in bits 1 to 3, update on in bit 4.
  EXPECT_EQ(g_gxState.bpRegs[0x40], 0x40000017u) << "depth";
  EXPECT_EQ(g_gxState.bpRegs[0xF3], 0xF33F0000u) << "alpha compare";
  EXPECT_EQ(g_gxState.cullMode, 2u);
  EXPECT_FLOAT_EQ(g_gxState.clearColor.x, 0x40 / 255.0f);
  EXPECT_EQ(g_gxState.clearDepth, 0xFFFFFFu);
  EXPECT_EQ(g_gxState.dispCopySrc, (std::array<uint32_t, 4>{0, 0, 640, 480}));
  EXPECT_EQ(g_gxState.copyVFilter, (std::array<uint8_t, 7>{8, 8, 10, 12, 10, 8, 8}));
  EXPECT_TRUE(g_gxState.copyFilterVF);
  EXPECT_FALSE(g_gxState.copyFilterAA);
  EXPECT_EQ(g_gxState.bpReg58, 0x0Fu);
}

TEST_F(InitTest, TheFirstBeginFlushesTheDefaultsDirtyStateBeforeItsHeader) {
  GXInit(nullptr, 0);
  EXPECT_NE(sGXData.dirtyState & (kDirtySUTex | kDirtyGenMode | kDirtyVtxDesc), 0u);
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  // Emptying the buffer leaves dirtyState as it is, so the packets seen next are those GXBegin
  // sends for the pending groups.
  clear_buffer();
  GXBegin(GX_POINTS, GX_VTXFMT0, 1);
  EXPECT_EQ(sGXData.dirtyState, 0u);
  const std::vector<std::string> packets = take_packets();
  const auto header = std::find(packets.begin(), packets.end(), "BYTE B8");
  ASSERT_NE(header, packets.end());
  const std::vector<std::string> before(packets.begin(), header);
  const auto has = [&before](std::string_view prefix) {
    return std::any_of(before.begin(), before.end(), [prefix](const std::string& p) { return p.starts_with(prefix); });
  };
  EXPECT_TRUE(has("BP 30")) << "setup-unit scales";
  EXPECT_TRUE(has("BP 00")) << "generation mode";
  EXPECT_TRUE(has("CP 50")) << "vertex descriptor";
  GXPosition3f32(0.0f, 0.0f, 0.0f);
  GXEnd();
}

int g_callbackCalls = 0;
uint32_t g_cullSeenByCallback = 0;
uint32_t g_bytesSeenByCallback = 0;
// Samples the state at the moment of the call: the cull mode shows whether earlier packets were
// decoded by then, the buffer size whether they are gone.
void record_draw_done() {
  ++g_callbackCalls;
  g_cullSeenByCallback = g_gxState.cullMode;
  g_bytesSeenByCallback = get_buffer_size();
}

TEST_F(InitTest, DrawDoneDrainsThenCallsTheCallback) {
  g_callbackCalls = 0;
  // Removes a callback that an earlier test may have left, because the next call returns the
  // previous one and must return null.
  GXSetDrawDoneCallback(nullptr);
  EXPECT_EQ(GXSetDrawDoneCallback(record_draw_done), nullptr);
  GXSetCullMode(1);
  // The cull mode travels in the generation mode, which waits for a flush, so GXFlush must put it
  // into the buffer before GXDrawDone drains.
  GXFlush();
  GXDrawDone();
  EXPECT_EQ(g_callbackCalls, 1);
  EXPECT_EQ(g_cullSeenByCallback, 1u);
  EXPECT_EQ(g_bytesSeenByCallback, 0u);
  GXSetDrawDone();
  EXPECT_EQ(g_callbackCalls, 2);

  EXPECT_EQ(GXSetDrawDoneCallback(nullptr), record_draw_done);
  GXSetCullMode(2);
  GXFlush();
  GXDrawDone();
  EXPECT_EQ(g_callbackCalls, 2);
  EXPECT_EQ(get_buffer_size(), 0u) << "a draw-done without a callback still drains";
}

TEST_F(InitTest, FifoObjectsAreStubs) {
  GXFifoObj* fifo = GXInit(nullptr, 0);
  EXPECT_EQ(GXGetCPUFifo(), fifo);
  EXPECT_EQ(GXGetGPFifo(), fifo);
  GXFifoObj other{};
  GXSetCPUFifo(&other);
  EXPECT_EQ(GXGetCPUFifo(), &other);
  GXSetCPUFifo(fifo);
  int marker = 0;
  void* read = &marker;
  void* write = &marker;
  GXGetFifoPtrs(fifo, &read, &write);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(write, nullptr);
  // The start values are the inverse of the expected ones, so all five flags have to be written.
  std::array<bool, 5> status{true, true, false, true, true};
  GXGetGPStatus(&status[0], &status[1], &status[2], &status[3], &status[4]);
  EXPECT_EQ(status, (std::array<bool, 5>{false, false, true, false, false}));
}

TEST_F(InitTest, SyncsSendTheirBpWords) {
  GXInit(nullptr, 0);
  clear_buffer();
  GXPixModeSync();
  GXTexModeSync();
  EXPECT_EQ(take_packets(), (std::vector<std::string>{fmt::format("BP {:08X}", sGXData.peCtrl), "BP 63000000"}));
  EXPECT_EQ(sGXData.bpSent, 1u);
}

TEST_F(InitTest, VertexQueriesReadTheShadow) {
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_TEX3, GX_TEX_ST, GX_S16, 7);
  GXSetVtxDesc(GX_VA_TEX3, GX_INDEX16);
  struct Case {
    GXAttr attr;
    uint32_t count;
    uint32_t type;
    uint8_t frac;
  };
  for (const Case& c : std::vector<Case>{{GX_VA_CLR0, 1, 5, 0}, {GX_VA_TEX3, 1, 3, 7}, {GX_POS_MTX_ARRAY, 1, 0, 0}}) {
    GXCompCnt count{};
    GXCompType type{};
    uint8_t frac = 99;
    GXGetVtxAttrFmt(GX_VTXFMT2, c.attr, &count, &type, &frac);
    EXPECT_EQ(count, c.count) << c.attr;
    EXPECT_EQ(type, c.type) << c.attr;
    EXPECT_EQ(frac, c.frac) << c.attr;
  }
  GXAttrType type = GX_DIRECT;
  GXGetVtxDesc(GX_VA_TEX3, &type);
  EXPECT_EQ(type, GX_INDEX16);
  // type still holds GX_INDEX16 here, so the query must actively write GX_NONE for an attribute
  // that was not described.
  GXGetVtxDesc(GX_VA_NRM, &type);
  EXPECT_EQ(type, GX_NONE);
  std::array<GXVtxDescList, 24> list{};
  GXGetVtxDescv(list.data());
  EXPECT_EQ(list[GX_VA_TEX3].type, GX_INDEX16);
  EXPECT_EQ(list[21].attr, GX_VA_NBT);
  EXPECT_EQ(list[22].attr, GX_VA_NULL);
}

TEST_F(InitTest, LightQueriesReadTheObject) {
  GXLightObj light{};
  GXInitLightDir(&light, 1.0f, -2.0f, 0.0f);
  GXInitLightPos(&light, 3.0f, 4.0f, 5.0f);
  GXInitLightColor(&light, GXColor{1, 2, 3, 4});
  float x = 0;
  float y = 0;
  float z = 0;
  GXGetLightDir(&light, &x, &y, &z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, -2.0f);
  // The object stores directions negated, so 0 is kept as -0 and the getter has to turn it back
  // into +0. Comparing with == cannot tell the two apart, the sign bit can.
  EXPECT_TRUE(std::signbit(z) == false);
  GXGetLightPos(&light, &x, &y, &z);
  EXPECT_EQ(z, 5.0f);
  GXColor color{};
  GXGetLightColor(&light, &color);
  EXPECT_EQ(color.a, 4u);
}

}  // namespace
