// Interpretation of guest display lists: state packets applied one by one,
// draws re-issued vertex by vertex with the shadow put back after each,
// unknown bytes stepped over, faults ending the draw cleanly; and the
// differential: the same lists forwarded and interpreted give the renderer
// the same vertices.
#include "tests/easel/log_capture.h"
#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

void Interpret(uint32_t address, const std::vector<uint8_t>& list) {
  Put(address, list);
  InterpretDisplayList(Memory::GetPointer(address, list.size()), static_cast<uint32_t>(list.size()));
}

void WriteArrays() {
  for (uint32_t i = 0; i < 8; ++i) PutFloats(kPositionArray + 12 * i, {0.5f * i, 1.0f - i, 0.25f});
  for (uint32_t i = 0; i < 8; ++i) Memory::Write32(kColorArray + 4 * i, 0x10203040u * (i + 1));
}

class DisplayListInterpretTest : public DisplayListTest {
 protected:
  Captured Run(const PipeBytes& layout, const std::vector<uint8_t>& list, bool interpret) {
    TearDown();
    SetUp();
    WriteArrays();
    Layout(layout);
    if (interpret) {
      Interpret(kList, list);
    } else {
      EXPECT_EQ(Call(kList, list).forwardedSetUp, 1u) << "forwarded";
    }
    return Capture(services);
  }
};

// Indexed attributes reach the renderer as arrays when forwarded and as
// values when interpreted, so an indexed list's interpretation is compared
// with the forward of the same list with its indices resolved.
TEST_F(DisplayListInterpretTest, ForwardedAndInterpretedListsGiveTheSameVertices) {
  struct Case {
    const char* name;
    PipeBytes layout;
    PipeBytes list;
    PipeBytes resolvedLayout;  // empty: the list itself is forwarded
    PipeBytes resolvedList;
  };
  std::vector<Case> cases;
  {
    Case c{"F32 XYZ position and RGBA8 colour, direct", {}, {}, {}, {}};
    c.layout.cp(0x50, 1u << 9 | 1u << 13).cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
    c.list.draw(0x90, 0, 3);
    for (int i = 0; i < 3; ++i) c.list.f32(i).f32(-i).f32(0.5f).u32(0x11223344u * (i + 1));
    cases.push_back(c);
  }
  {
    Case c{"S16 frac 8 position, RGB565 colour, U8 frac 4 texture coordinates, format 2", {}, {}, {}, {}};
    c.layout.cp(0x50, 1u << 9 | 1u << 13).cp(0x60, 1u);
    c.layout.cp(0x72, 1u | 3u << 1 | 8u << 4 | 0u << 13 | 0u << 14 | 1u << 21 | 0u << 22 | 4u << 25);
    c.list.draw(0x98, 2, 4);
    for (int i = 0; i < 4; ++i) c.list.u16(0x0100 * i).u16(0xFF00).u16(0x0080).u16(0xF800 >> i).u8(16 * i).u8(8);
    cases.push_back(c);
  }
  {
    Case c{"matrix index, S8 XY position, RGBA4 colour, F32 normal, quads", {}, {}, {}, {}};
    c.layout.cp(0x50, 1u | 1u << 9 | 1u << 11 | 1u << 13);
    c.layout.cp(0x70, 0u | 1u << 1 | 6u << 4 | 0u << 9 | 4u << 10 | 1u << 13 | 3u << 14);
    c.list.draw(0x80, 0, 4);
    for (int i = 0; i < 4; ++i) c.list.u8(0).u8(i).u8(0x100 - i).f32(0).f32(0).f32(1).u16(0x8F0F + i);
    cases.push_back(c);
  }
  {
    Case c{"F32 position and RGBA8 colour by 8- and 16-bit index", {}, {}, {}, {}};
    c.layout.cp(0x50, 2u << 9 | 3u << 13).cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
    c.layout.cp(0xA0, kPositionArray).cp(0xB0, 12).cp(0xA2, kColorArray).cp(0xB2, 4);
    c.list.draw(0xA0, 0, 5);
    for (int i = 0; i < 5; ++i) c.list.u8(7 - i).u16(i);
    c.resolvedLayout.cp(0x50, 1u << 9 | 1u << 13).cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
    c.resolvedList.draw(0xA0, 0, 5);
    for (int i = 0; i < 5; ++i) {
      const int k = 7 - i;
      c.resolvedList.f32(0.5f * k).f32(1.0f - k).f32(0.25f).u32(0x10203040u * (i + 1));
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool resolved = !c.resolvedList.bytes.empty();
    const Captured forwarded =
        Run(resolved ? c.resolvedLayout : c.layout, resolved ? c.resolvedList.bytes : c.list.bytes, false);
    ASSERT_FALSE(forwarded.vertexCounts.empty());
    EXPECT_TRUE(Run(c.layout, c.list.bytes, true) == forwarded);
    if (resolved) {
      Run(c.layout, c.list.bytes, false);
      EXPECT_EQ(DrawnVertices(services), 5u) << "the indexed list forwarded with its arrays";
      EXPECT_EQ(g_gxState.arrays[GX_VA_CLR0].data, static_cast<const void*>(Memory::GetPointer(kColorArray)));
    }
  }
}

TEST_F(DisplayListInterpretTest, PrimitivesStateAndUnknownBytes) {
  Layout(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1));
  PipeBytes quads;
  quads.draw(0x80, 0, 4);
  for (int i = 0; i < 4; ++i) quads.f32(i).f32(i & 1).f32(0);
  PipeBytes quads88 = quads;
  quads88.bytes[0] = 0x88;
  Interpret(kList, quads.bytes);
  const Captured reference = Capture(services);
  services.reset();
  Interpret(kList, quads88.bytes);
  EXPECT_TRUE(Capture(services) == reference) << "0x88 draws quads";
  services.reset();

  // A BP write, an unknown byte, an empty draw, then a draw.
  PipeBytes list;
  list.bp(0x4000001F).u8(0x70).draw(0x90, 0, 0).draw(0xB8, 0, 1).f32(1).f32(2).f32(3);
  g_easelFrameHadWork = false;
  Interpret(kList, list.bytes);
  EXPECT_EQ(g_gxState.depthFunc, 7u);
  ASSERT_EQ(services.draws.size(), 1u) << "the empty draw issued nothing";
  EXPECT_EQ(services.draws[0].vertexCount, 1u);
  EXPECT_TRUE(g_easelFrameHadWork);
}

TEST_F(DisplayListInterpretTest, EachDrawLeavesTheShadowAsItFoundIt) {
  WriteArrays();
  Layout(PipeBytes().cp(0x50, 2u << 9).cp(0x73, 1u | 4u << 1).cp(0xA0, kPositionArray).cp(0xB0, 12));
  g_hleGxState.curVtxFmt = 5;
  const uint32_t generation = g_hleGxState.vtxStateGeneration;
  PipeBytes list;
  list.draw(0x90, 3, 3).u8(0).u8(1).u8(2);
  Interpret(kList, list.bytes);
  EXPECT_EQ(services.draws.size(), 1u);
  EXPECT_EQ(g_hleGxState.vtxDesc[kAttrPos], kAttrIndex8);
  EXPECT_EQ(g_hleGxState.curVtxFmt, 5u);
  EXPECT_GT(g_hleGxState.vtxStateGeneration, generation);
}

TEST_F(DisplayListInterpretTest, ComponentsAndNormals) {
  // S16 0xFF00 with 8 fraction bits is -1.0: the software box sees
  // (1, 2.5, -1) through a perspective projection, x / -z = 1 at 500 and
  // y / -z = 2.5 at 250.
  GX__ClearBoundingBox();
  IdentityView(300, 400, 200, 200);
  g_projectionVector[1] = 1.0f;
  g_projectionVector[3] = 1.0f;
  Layout(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 3u << 1 | 8u << 4));
  Interpret(kList, PipeBytes().draw(0xB8, 0, 1).u16(0x0100).u16(0x0280).u16(0xFF00).bytes);
  EXPECT_EQ(g_bbox.left, 500u);
  EXPECT_EQ(g_bbox.top, 250u);

  // A direct S8 NBT normal takes nine bytes: the BP after it still applies.
  services.reset();
  easel_test::LogCapture::clear();
  Layout(PipeBytes().cp(0x50, 1u << 9 | 1u << 11).cp(0x70, 1u | 4u << 1 | 1u << 9 | 1u << 10));
  PipeBytes list;
  list.draw(0xB8, 0, 1).f32(0).f32(0).f32(0);
  for (int i = 0; i < 9; ++i) list.u8(0x40);
  list.bp(0x4000001F);
  Interpret(kList, list.bytes);
  EXPECT_EQ(g_gxState.depthFunc, 7u);
  EXPECT_EQ(services.draws.size(), 1u);
  EXPECT_FALSE(easel_test::LogCapture::contains("easel::gx", "not evenly divisible"))
      << "three normals per vertex: " << easel_test::LogCapture::dump();
}

TEST_F(DisplayListInterpretTest, AFaultMidDrawEndsTheDrawRestoresTheShadowAndTheCallReturns) {
  Layout(PipeBytes().cp(0x50, 2u << 9).cp(0x70, 1u | 4u << 1).cp(0xA0, 0x0A000000).cp(0xB0, 12));
  const uint32_t generation = g_hleGxState.vtxStateGeneration;
  PipeBytes list;
  list.cp(0x73, 1u | 3u << 1).draw(0x90, 0, 3).u8(0).u8(1).u8(2).bp(0x4000001F);
  testing::internal::CaptureStderr();
  const Counters did = Call(kList, list.bytes);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(did.interpreted, 1u);
  EXPECT_EQ(g_hleGxState.vtxDesc[kAttrPos], kAttrIndex8);
  EXPECT_EQ(g_hleGxState.vtxAttr[3][kAttrPos].type, 3u) << "state before the draw stays";
  EXPECT_GT(g_hleGxState.vtxStateGeneration, generation);
  EXPECT_NE(g_gxState.depthFunc, 7u) << "the walk ended at the fault";
  // The renderer's primitive was closed: the next draw goes through.
  WriteArrays();
  Layout(PipeBytes().cp(0xA0, kPositionArray));
  EXPECT_EQ(Call(kList + 0x100, PipeBytes().draw(0x90, 0, 3).u8(0).u8(1).u8(2).bytes).forwardedSetUp, 1u);
  EXPECT_EQ(services.draws.size(), 1u);
}

}  // namespace
}  // namespace dl_test

namespace dl_test {
namespace {

// A component type outside the GX's tables would end the renderer when it
// sizes the vertex: such a list is never forwarded, and its draw is stepped
// over, with a line, while the rest of the list applies.
TEST_F(DisplayListInterpretTest, ADrawWithALayoutOutsideTheTablesIsSkipped) {
  Layout(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 6u << 1));
  PipeBytes list;
  list.draw(0x90, 0, 3);
  for (int i = 0; i < 9; ++i) list.u8(i);
  list.bp(0x4000001F);
  for (int call = 0; call < 2; ++call) {
    testing::internal::CaptureStderr();
    const Counters did = Call(kList, list.bytes);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(did.interpreted, 1u) << "call " << call;
    if (call == 0) {
      EXPECT_NE(err.find("[gx] display-list draw 0x90 n=3 has a vertex layout outside the GX tables: skipped"),
                std::string::npos)
          << err;
    }
  }
  EXPECT_TRUE(services.draws.empty());
  EXPECT_EQ(g_gxState.depthFunc, 7u);
}

}  // namespace
}  // namespace dl_test
