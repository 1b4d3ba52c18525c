// State-only guest lists forwarded to the renderer keep all their state: a
// nested list's packets, the matrices of indexed XF loads and the vertex
// layout the bridge sizes the next pipe draw by; a list carrying renderer
// commands drops a draw whose layout the renderer cannot size.
#include <cstring>
#include <functional>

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

// A list carrying renderer commands and state the renderer alone would lose
// (here a nested list and a descriptor write) is interpreted: the commands
// go to the renderer in their place and the rest applies as on the other
// roads. A draw whose layout lies outside the GX's tables is stepped over
// by the bridge, and the BP write after it applies.
TEST_F(DisplayListForwardTest, AListWithRendererCommandsKeepsTheStateBeforeThem) {
  Put(kNestedList, PipeBytes().bp(0x4000001F).bytes);
  PipeBytes list;
  list.cp(0x50, 0x200).cp(0x70, 1u | 6u << 1);  // position, of component type 6
  CallPacket(list, kNestedList, 5);
  list.u8(0x50).u8(0x00).u8(0x35);  // the renderer's texture invalidation
  list.draw(0x90, 0, 3);
  for (int i = 0; i < 9; ++i) list.u8(i);
  list.bp(0x40000017);
  testing::internal::CaptureStderr();
  const Counters did = Call(kList, list.bytes);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(did.interpreted, 1u);
  EXPECT_EQ(g_gxState.depthFunc, 3u) << "the nested list applied, then the BP write after the skipped draw";
  EXPECT_EQ(g_hleGxState.vtxDesc[kAttrPos], kAttrDirect);
  EXPECT_EQ(g_hleGxState.vtxAttr[0][kAttrPos].type, 6u) << "the shadow follows the list";
  EXPECT_TRUE(services.draws.empty());
  EXPECT_NE(err.find("display-list draw 0x90 n=3 has a vertex layout outside the GX tables: skipped"),
            std::string::npos)
      << err;
}

// State after a list's first renderer command takes effect as the same
// list without the command makes it: a descriptor write sizes the next pipe
// draw, a nested list is followed and an indexed matrix load reads its
// array. Each case runs without the command and after it.
TEST_F(DisplayListForwardTest, StateAfterARendererCommandTakesEffect) {
  constexpr uint32_t kMatrices = 0x80340000;
  struct Case {
    const char* name;
    std::vector<uint8_t> state;
    std::function<void()> check;
  };
  PipeBytes nestedCall;
  CallPacket(nestedCall, kNestedList, 5);
  const Case cases[] = {
      {"a descriptor write", PipeBytes().cp(0x50, 0x200).bytes,
       [this] {
         PipeBytes draw;
         draw.draw(0x90, 0, 3);
         for (int i = 0; i < 3; ++i) draw.f32(i).f32(1).f32(0);
         StoreBytes(draw.bp(0x4000001F).bytes);
         EXPECT_EQ(services.draws.size(), 1u) << "the pipe draw sized by the list's descriptor";
         EXPECT_EQ(g_hleGxState.pending, 0u);
         EXPECT_EQ(g_gxState.depthFunc, 7u) << "the BP write after the pipe draw";
       }},
      {"a nested call", nestedCall.bytes,
       [] {
         EXPECT_EQ(g_gxState.depthFunc, 7u) << "the nested list's BP write";
         EXPECT_EQ(easel::gx::fifo::g_qlnAudit[5], 0u) << "the renderer met no call packet";
       }},
      {"an indexed position-matrix load", PipeBytes().u8(0x20).u32(0x0001B000).bytes,
       [] {
         EXPECT_EQ(g_gxState.pnMtx[0].pos.m[0].x, 7.0f);
         EXPECT_EQ(g_gxState.pnMtx[0].pos.m[2].w, 7.0f);
       }},
  };
  for (const Case& c : cases) {
    ForEachFresh({{"without a renderer command", false}, {"after a renderer command", true}}, [&](bool command) {
      SCOPED_TRACE(c.name);
      PipeBytes layout;
      Layout(PositionColorLayout(layout));
      Put(kNestedList, PipeBytes().bp(0x4000001F).bytes);
      PutFloats(kMatrices + 48, std::vector<float>(12, 7.0f));
      GX__SetArray(21, kMatrices, 48);
      PipeBytes list;
      if (command) list.u8(0x50).u8(0x00).u8(0x35);  // the renderer's texture invalidation
      list.bytes.insert(list.bytes.end(), c.state.begin(), c.state.end());
      testing::internal::CaptureStderr();
      Call(kList, list.bytes);
      testing::internal::GetCapturedStderr();
      c.check();
    });
  }
}

// A renderer command between two draws of a list is stepped over by its
// length, as the renderer does, whatever the command: its payload is no
// packet of its own, and both draws are drawn whole.
TEST_F(DisplayListForwardTest, ARendererCommandBetweenDrawsIsSteppedOverByItsLength) {
  struct Case {
    const char* name;
    std::vector<uint8_t> command;
  };
  const Case cases[] = {
      {"texture invalidation (3 bytes)", PipeBytes().u8(0x50).u16(0x0035).bytes},
      {"debug marker (a string)", PipeBytes().u8(0x50).u16(0x0022).u16(3).u8(0x20).u8(0x28).u8(0x90).bytes},
      {"texture eviction (7 bytes)", PipeBytes().u8(0x50).u16(0x0032).u32(0x20000090).bytes},
      {"render scissor (19 bytes)", PipeBytes().u8(0x50).u16(0x0002).u32(0).u32(0).u32(0x90).u32(0x38).bytes},
      {"opcode 0x57", PipeBytes().u8(0x57).u16(0x0035).bytes},
  };
  for (const Case& c : cases) {
    ForEachFresh({{c.name, false}}, [&](bool) {
      StoreBytes(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1).bytes);  // position F32 XYZ
      PipeBytes list;
      for (int d = 0; d < 2; ++d) {
        list.draw(0x90, 0, 3);
        for (int i = 0; i < 9; ++i) list.f32(0.5f * i);
        if (d == 0) list.bytes.insert(list.bytes.end(), c.command.begin(), c.command.end());
      }
      testing::internal::CaptureStderr();
      Call(kList, list.bytes);
      testing::internal::GetCapturedStderr();
      GXFlush();
      easel::gx::fifo::drain();
      EXPECT_EQ(DrawnVertices(services), 6u);
    });
  }
}

}  // namespace
}  // namespace dl_test
