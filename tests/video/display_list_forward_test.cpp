// State-only guest lists forwarded to the renderer keep all their state: a
// nested list's packets, the matrices of indexed XF loads and the vertex
// layout the bridge sizes the next pipe draw by; a list carrying renderer
// commands drops a draw whose layout the renderer cannot size.
#include <cstring>

#include "runtime/video/vertex_state_replacements.h"
#include "tests/easel/log_capture.h"
#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

using DisplayListForwardTest = DisplayListTest;

// A nested BP write (depth function 7) takes effect whether the list is
// called directly or from another list.
TEST_F(DisplayListForwardTest, ANestedStateListTakesEffect) {
  PipeBytes nested;
  nested.bp(0x4000001F);
  ForEachFresh({{"called directly", false}, {"called from another list", true}}, [&](bool throughOuterList) {
    Put(kNestedList, nested.bytes);
    if (throughOuterList) {
      PipeBytes outer;
      CallPacket(outer, kNestedList, static_cast<uint32_t>(nested.bytes.size()));
      Call(kList, outer.bytes);
    } else {
      CallOnly(kNestedList, static_cast<uint32_t>(nested.bytes.size()));
    }
    EXPECT_EQ(g_gxState.depthFunc, 7u);
    EXPECT_EQ(easel::gx::fifo::g_qlnAudit[5], 0u) << "the renderer met no call packet";
  });
}

// An indexed position-matrix load reads the array the game set, called in
// a list as through the pipe.
TEST_F(DisplayListForwardTest, AnIndexedMatrixLoadInAListReadsItsArray) {
  constexpr uint32_t kMatrices = 0x80340000;
  PipeBytes load;
  load.u8(0x20).u32(0x0001B000);  // element 1, 12 words, to position matrix 0
  ForEachFresh({{"through the pipe", true}, {"in a list", false}}, [&](bool pipe) {
    PutFloats(kMatrices + 48, std::vector<float>(12, 7.0f));
    GX__SetArray(21, kMatrices, 48);
    if (pipe) {
      StoreBytes(load.bytes);
    } else {
      Call(kList, load.bytes);
    }
    EXPECT_EQ(g_gxState.pnMtx[0].pos.m[0].x, 7.0f);
    EXPECT_EQ(g_gxState.pnMtx[0].pos.m[2].w, 7.0f);
  });
}

// A list's descriptor write reaches the bridge's shadow too: the next pipe
// draw is sized by it and the packet after the draw applies.
TEST_F(DisplayListForwardTest, AListsVertexLayoutSizesTheNextPipeDraw) {
  PipeBytes layout;
  Layout(PositionColorLayout(layout));
  Call(kList, PipeBytes().cp(0x50, 0x200).bytes);  // position only
  PipeBytes draw;
  draw.draw(0x90, 0, 3);
  for (int i = 0; i < 3; ++i) draw.f32(i).f32(1).f32(0);
  draw.bp(0x4000001F);
  StoreBytes(draw.bytes);
  EXPECT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(g_hleGxState.pending, 0u);
  EXPECT_EQ(g_gxState.depthFunc, 7u) << "the BP write after the draw";
}

// Before its renderer commands a list may carry state the renderer alone
// would lose (here a nested list and a descriptor write): the bridge applies
// it and forwards the commands. A draw among the commands whose layout lies
// outside the GX's tables is refused, with the rest of the list, whose
// position is then unknown.
TEST_F(DisplayListForwardTest, AListWithRendererCommandsKeepsTheStateBeforeThem) {
  Put(kNestedList, PipeBytes().bp(0x4000001F).bytes);
  PipeBytes list;
  list.cp(0x50, 0x200).cp(0x70, 1u | 6u << 1);  // position, of component type 6
  CallPacket(list, kNestedList, 5);
  list.u8(0x50).u8(0x00).u8(0x35);  // the renderer's texture invalidation
  list.draw(0x90, 0, 3);
  for (int i = 0; i < 9; ++i) list.u8(i);
  list.bp(0x40000017);
  easel_test::LogCapture::clear();
  const Counters did = Call(kList, list.bytes);
  EXPECT_EQ(did.forwardedUnchanged, 1u);
  EXPECT_EQ(g_gxState.depthFunc, 7u) << "the nested list applied; the BP write after the refused draw did not";
  EXPECT_EQ(g_hleGxState.vtxDesc[kAttrPos], kAttrDirect);
  EXPECT_EQ(g_hleGxState.vtxAttr[0][kAttrPos].type, 6u) << "the shadow follows the list";
  EXPECT_TRUE(services.draws.empty());
  EXPECT_TRUE(easel_test::LogCapture::contains("easel::gx::fifo", "FIFO draw 0x90 refused"))
      << easel_test::LogCapture::dump();
}

}  // namespace
}  // namespace dl_test
