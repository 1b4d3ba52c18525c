// Layout panes drawn into a real ImGui frame's draw list: geometry of the
// pane tree, opacity and overrides, materials and repeating textures,
// window frame pieces, text panes, and where the game picture lies.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>
#include <vector>

#include "runtime/ui/layout_draw.h"
#include "runtime/video/display_settings.h"
#include "tests/ui/layout_test_support.h"
#include "tests/support/imgui_headless.h"

// Panes and params are written with designated initializers naming only the
// fields a case sets; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using GameLayout::DrawParams;
using GameLayout::Layout;
using GameLayout::View;
using Pane = Layout::Pane;
using Material = Layout::Material;

// Adds a pane below `parent` (none: a new top-level pane) and indexes it.
Pane* AddPane(Layout& layout, Pane* parent, Pane pane) {
  auto owned = std::make_unique<Pane>(std::move(pane));
  // The pane lives on the heap, so this pointer stays valid when the vector of owners grows. It
  // has to be taken before the owner is moved away below.
  Pane* added = owned.get();
  // The tree holds plain pointers; the layout's flat list is the owner.
  if (parent != nullptr) parent->children.push_back(added);
  // Panes without a name can be reached through their parent but not drawn by name. For a name
  // used twice, emplace keeps the first pane.
  if (!added->name.empty()) layout.paneIndex.emplace(added->name, added);
  layout.panes.push_back(std::move(owned));
  // Draw does nothing for a layout that is not marked as loaded.
  layout.loaded = true;
  return added;
}

// A pane refers to its material by position, so the order of these calls gives the numbers 0, 1, 2
// used in the cases.
Material* AddMaterial(Layout& layout, Material material) {
  layout.materials.push_back(std::make_unique<Material>(std::move(material)));
  return layout.materials.back().get();
}

// The wrap values as the repeat cases use them: 0 clamps, 1 repeats, 2 repeats mirrored.
Material Textured(uint64_t texture, uint32_t width, uint32_t height, uint8_t wrapS = 0, uint8_t wrapT = 0) {
  Material material;
  material.hasTexture = true;
  material.texture = texture;
  material.textureWidth = width;
  material.textureHeight = height;
  material.wrapS = wrapS;
  material.wrapT = wrapT;
  return material;
}

// One drawn quad: corners in drawing order (top-left, top-right,
// bottom-right, bottom-left) and the texture it was drawn with.
struct Quad {
  // This order differs from a pane's vertexColours and texCoords, which go top-left, top-right,
  // bottom-left, bottom-right. Index 2 here is therefore their fourth entry, and index 3 their
  // third.
  std::array<ImVec2, 4> pos;
  std::array<ImVec2, 4> uv;
  std::array<uint32_t, 4> col;
  ImTextureID texture;
};

// Keeps one ImGui frame open for the whole test and draws into its foreground list. Nothing clears
// the list between draws, so a test with several cases compares sizes before and after each.
class LayoutDrawing : public layout_test::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    test_support::CreateHeadlessImGuiContext();
    // The draw list may be fetched only once a frame has begun, as ImGui resets its lists at that
    // point. The sizes noted afterwards mark where the test's own geometry starts.
    ImGui::NewFrame();
    list_ = ImGui::GetForegroundDrawList();
    firstVertex_ = list_->VtxBuffer.Size;
    firstIndex_ = list_->IdxBuffer.Size;
  }
  void TearDown() override {
    ImGui::EndFrame();
    ImGui::DestroyContext();
    // The settings belong to the process, and the view test changes the aspect.
    DisplaySettingsTesting::Reset();
    LayoutTest::TearDown();
  }

  // Quads drawn since SetUp, with the texture of the command holding them.
  std::vector<Quad> Drawn() const {
    // Relies on a quad being exactly 4 vertices and 6 indices, in step with each other. A shape
    // with other counts would shift whatever follows it.
    std::vector<Quad> quads;
    const int count = (list_->VtxBuffer.Size - firstVertex_) / 4;
    for (int q = 0; q < count; ++q) {
      Quad quad{};
      for (int corner = 0; corner < 4; ++corner) {
        const ImDrawVert& vertex = list_->VtxBuffer[firstVertex_ + 4 * q + corner];
        quad.pos[corner] = vertex.pos;
        quad.uv[corner] = vertex.uv;
        quad.col[corner] = vertex.col;
      }
      // Commands cover ranges of indices, not vertices, so the quad is found by its first index:
      // quad 2 starts at index 12 when nothing was drawn before the test.
      const unsigned index = static_cast<unsigned>(firstIndex_ + 6 * q);
      for (const ImDrawCmd& command : list_->CmdBuffer) {
        if (index >= command.IdxOffset && index < command.IdxOffset + command.ElemCount) quad.texture = command.TextureId;
      }
      quads.push_back(quad);
    }
    return quads;
  }

  ImDrawList* list_ = nullptr;
  int firstVertex_ = 0;
  int firstIndex_ = 0;
};

ImTextureID Id(uint64_t handle) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(handle)); }

void ExpectAt(const ImVec2& actual, float x, float y, const char* what) {
  EXPECT_NEAR(actual.x, x, 1e-3) << what;
  EXPECT_NEAR(actual.y, y, 1e-3) << what;
}

// The offset of the top-left corner from the anchor for a pane of 100 x 50, with y pointing up.
// The origin counts the nine anchor points row by row: 0 is top-left, 2 top-right, 4 the centre, 6
// bottom-left and 8 bottom-right.
struct OriginCase {
  uint8_t origin;
  float left, top;
};

// Layout space has y up and the screen y down, so a point lands at 640 + 2x and 360 - 2y. For the
// centred pane the left edge -50 gives 540 and the top edge 25 gives 310.
TEST_F(LayoutDrawing, APictureFillsItsRectangleAroundTheAnchor) {
  const OriginCase cases[] = {{0, 0, 0}, {4, -50, 25}, {8, -100, 50}, {2, -100, 0}, {6, 0, 50}};
  for (const OriginCase& c : cases) {
    Layout layout;
    AddPane(layout, nullptr,
            Pane{.kind = Layout::kPicture, .name = "Pic", .origin = c.origin, .width = 100, .height = 50,
                 .vertexColours = {0xFF000080, 0x00FF00FF, 0x0000FFFF, 0xFFFFFF40}});
    const int before = list_->VtxBuffer.Size;
    layout.Draw(list_, View{640, 360, 2, 2}, "Pic", DrawParams{});
    ASSERT_EQ(list_->VtxBuffer.Size - before, 4) << int{c.origin};
    const ImDrawVert* v = list_->VtxBuffer.Data + before;
    ExpectAt(v[0].pos, 640 + 2 * c.left, 360 - 2 * c.top, "top-left");
    ExpectAt(v[2].pos, 640 + 2 * (c.left + 100), 360 - 2 * (c.top - 50), "bottom-right");
  }
  const std::vector<Quad> drawn = Drawn();
  // The second draw, which is the case with origin 4.
  const Quad& quad = drawn[1];
  ExpectAt(quad.pos[1], 740, 310, "top-right of the centred one");
  ExpectAt(quad.pos[3], 540, 410, "bottom-left of the centred one");
  // Pane colours are written as RGBA from the high byte down, ImGui's vertex colours as ABGR:
  // 0xFF000080, a half-opaque red, becomes 0x800000FF.
  EXPECT_EQ(quad.col, (std::array<uint32_t, 4>{0x800000FF, 0xFF00FF00, 0x40FFFFFF, 0xFFFF0000}))
      << "corners top-left, top-right, bottom-right (4th colour), bottom-left (3rd)";
  ExpectAt(quad.uv[0], 0, 0, "uv top-left");
  ExpectAt(quad.uv[2], 1, 1, "uv bottom-right");
  EXPECT_EQ(quad.texture, Id(GameLayout::WhiteTexture())) << "no material: the white texture";
  // The last six indices are those of the last quad. They form two triangles sharing the diagonal
  // from top-left to bottom-right, written relative to the quad's first vertex.
  const ImDrawIdx* indices = list_->IdxBuffer.Data + list_->IdxBuffer.Size - 6;
  const ImDrawIdx base = indices[0];
  EXPECT_EQ(std::vector<int>(indices, indices + 6), std::vector<int>({base, base + 1, base + 2, base, base + 2, base + 3}));
}

// Offset and scale of the call apply to the drawn pane, and children inherit the result. The
// child's anchor at (5, 1) goes to 10 + 2 * 5 = 20 across and -2 down, and its 10 units become 20
// pixels.
TEST_F(LayoutDrawing, TheRootTakesTheCallsOffsetAndScaleAndItsChildrenFollow) {
  Layout layout;
  Pane* root = AddPane(layout, nullptr, Pane{.kind = Layout::kPicture, .name = "Root", .origin = 0, .width = 4, .height = 4});
  AddPane(layout, root,
          Pane{.kind = Layout::kPicture, .name = "Child", .origin = 0, .translateX = 5, .translateY = 1, .width = 10,
               .height = 10});
  layout.Draw(list_, View{0, 0, 1, 1}, "Root", DrawParams{.offsetX = 10, .offsetY = 0, .scale = 2});
  const std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 2u);
  ExpectAt(drawn[0].pos[2], 10 + 8, 8, "root doubled, moved by 10");
  ExpectAt(drawn[1].pos[0], 10 + 2 * 5, -2 * 1, "child anchor in the doubled space");
  ExpectAt(drawn[1].pos[2], 10 + 2 * 15, -2 * (1 - 10), "child doubled");

  // The same child drawn as the root of its own call takes the offset itself.
  layout.Draw(list_, View{0, 0, 1, 1}, "Child", DrawParams{.offsetX = 1, .offsetY = 2, .scale = 1});
  // The child's own translation and the call's offset add up: 5 + 1 = 6 across and 1 + 2 = 3 up,
  // which is -3 on the screen.
  ExpectAt(Drawn()[2].pos[0], 6, -3, "child as the drawn root");
}

// A corner is scaled, then turned, then moved. The top-right corner (10, 0) is stretched to (20,
// 0), turned to (0, 20) and moved to (3, 20), or -20 on the screen. The bottom-right (10, -20)
// goes through (20, -20) and (20, 20) to (23, 20).
TEST_F(LayoutDrawing, RotationTurnsCounterClockwiseAboutTheAnchor) {
  Layout layout;
  AddPane(layout, nullptr,
          Pane{.kind = Layout::kPicture, .name = "Turned", .origin = 0, .translateX = 3, .rotate = 90, .scaleX = 2,
               .width = 10, .height = 20});
  layout.Draw(list_, View{0, 0, 1, 1}, "Turned", DrawParams{});
  const std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 1u);
  ExpectAt(drawn[0].pos[0], 3, 0, "the anchor stays");
  // The pane's x axis (scaled by 2) points up the screen, its y axis left.
  ExpectAt(drawn[0].pos[1], 3, -20, "top-right corner");
  ExpectAt(drawn[0].pos[2], 3 + 20, -20, "bottom-right corner");
}

// Parent and child are both pictures, so two quads mean that both were drawn and one that either
// was left out.
struct VisibilityCase {
  const char* name;
  uint8_t parentFlags;
  uint8_t parentAlpha;
  DrawParams params;
  size_t quads;
  uint32_t childAlpha;  // alpha byte of the child's quad, the last drawn
};

// Bit 0 of the flags makes a pane visible and bit 1 hands its alpha to its children. Hiding a pane
// ends its whole branch, while alpha 0 merely skips its own quad unless it is handed down. Half of
// 255 is rounded up to 128.
TEST_F(LayoutDrawing, VisibilityAndOpacityFollowTheTreeAndTheOverrides) {
  const VisibilityCase cases[] = {
      {"visible", 1, 255, {}, 2, 255},
      {"hidden by its flags", 0, 255, {}, 0, 0},
      {"a hidden parent hides a child shown by override", 1, 255,
       DrawParams{.visibilityOverrides = {{"Parent", false}, {"Child", true}}}, 0, 0},
      {"a child hidden by override", 1, 255, DrawParams{.visibilityOverrides = {{"Child", false}}}, 1, 255},
      {"a parent shown by override", 0, 255, DrawParams{.visibilityOverrides = {{"Parent", true}}}, 2, 255},
      {"alpha 0 draws only the child", 1, 0, {}, 1, 255},
      {"alpha 0 handed down hides the child too", 3, 0, {}, 0, 0},
      {"alpha handed down", 3, 128, {}, 2, 128},
      {"the call's alpha reaches a child that takes its parent's", 3, 255, DrawParams{.alpha = 0.5f}, 2, 128},
      {"the call's alpha stops at a child that does not", 1, 255, DrawParams{.alpha = 0.5f}, 2, 255},
      {"an alpha override replaces the pane's", 3, 0, DrawParams{.alphaOverrides = {{"Parent", 0.5f}}}, 2, 128},
  };
  for (const VisibilityCase& c : cases) {
    Layout layout;
    Pane* parent = AddPane(layout, nullptr,
                           Pane{.kind = Layout::kPicture, .name = "Parent", .flags = c.parentFlags,
                                .alpha = c.parentAlpha, .width = 10, .height = 10});
    AddPane(layout, parent, Pane{.kind = Layout::kPicture, .name = "Child", .width = 5, .height = 5});
    const int before = list_->VtxBuffer.Size;
    layout.Draw(list_, View{}, "Parent", c.params);
    ASSERT_EQ(static_cast<size_t>(list_->VtxBuffer.Size - before), 4 * c.quads) << c.name;
    // With no quad drawn, the last vertex would belong to an earlier case or not exist.
    if (c.quads != 0) {
      EXPECT_EQ(list_->VtxBuffer.back().col >> 24, c.childAlpha) << c.name;
    }
  }
}

// A scale override reaches the children through the tree, but size and colour stay with the named
// pane. The child's new size of 4 x 1 is tripled by the root to 12 x 3.
TEST_F(LayoutDrawing, ScaleSizeColourOverridesChangeOnlyTheirPane) {
  Layout layout;
  Pane* root = AddPane(layout, nullptr, Pane{.kind = Layout::kPicture, .name = "Root", .origin = 0, .width = 10, .height = 10});
  AddPane(layout, root, Pane{.kind = Layout::kPicture, .name = "Child", .origin = 0, .width = 2, .height = 2});
  DrawParams params;
  params.scaleOverrides["Root"] = 3;
  params.sizeOverrides["Child"] = {4, 1};
  params.colourOverrides["Child"] = 0x80FF0080;
  layout.Draw(list_, View{}, "Root", params);
  const std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 2u);
  ExpectAt(drawn[0].pos[2], 30, 30, "root scaled by 3");
  EXPECT_EQ(drawn[0].col[0], 0xFFFFFFFFu);
  ExpectAt(drawn[1].pos[2], 12, 3, "child resized, then scaled by its parent");
  EXPECT_EQ(drawn[1].col[0], 0x8000FF80u) << "white tinted by the override";
}

// The expected s and t are those after whole periods were taken off, so the pieces stay between 0
// and 1 unless the quad is left uncut.
struct RepeatCase {
  const char* name;
  uint8_t wrapS, wrapT;
  std::array<float, 8> coords;  // s, t of top-left, top-right, bottom-left, bottom-right
  std::vector<std::array<float, 4>> expected;  // per sub-quad: s left, s right, t top, t bottom
};

// Mirrored periods alternate, so the second runs from 1 to 0. In the reversed case s falls from
// 1.5 to -0.5 and is cut at 1 and 0, which leaves 0.5 to 0, 1 to 0 and 1 to 0.5. Near 1e8
// neighbouring floats are 8 apart, so adding 1 changes nothing and a loop stepping by periods
// would not end. The last case would need 200 x 200 = 40000 pieces.
TEST_F(LayoutDrawing, RepeatingTexturesAreCutAtWholeCoordinates) {
  const RepeatCase cases[] = {
      {"repeat", 1, 0, {0, 0, 3, 0, 0, 1, 3, 1}, {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}}},
      {"mirrored repeat", 2, 0, {0, 0, 3, 0, 0, 1, 3, 1}, {{0, 1, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}},
      {"clamp keeps one quad", 0, 0, {0, 0, 3, 0, 0, 1, 3, 1}, {{0, 3, 0, 1}}},
      {"inside one period", 1, 1, {0.25f, 0, 0.75f, 0, 0.25f, 1, 0.75f, 1}, {{0.25f, 0.75f, 0, 1}}},
      {"both axes, t outer", 1, 2, {0, 0, 2, 0, 0, 2, 2, 2},
       {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 1, 0}, {0, 1, 1, 0}}},
      {"reversed and offset", 1, 0, {1.5f, 0, -0.5f, 0, 1.5f, 1, -0.5f, 1},
       {{0.5f, 0, 0, 1}, {1, 0, 0, 1}, {1, 0.5f, 0, 1}}},
      {"billions of periods stay one quad", 1, 0, {0, 0, 1e9f, 0, 0, 1, 1e9f, 1}, {{0, 1e9f, 0, 1}}},
      {"coordinates too coarse to step stay one quad", 1, 0, {1e8f, 0, 1e8f + 64, 0, 1e8f, 1, 1e8f + 64, 1},
       {{1e8f, 1e8f + 64, 0, 1}}},
      {"too many sub-quads in all stay one quad", 1, 1, {0, 0, 200, 0, 0, 200, 200, 200}, {{0, 200, 0, 200}}},
  };
  for (const RepeatCase& c : cases) {
    Layout layout;
    AddMaterial(layout, Textured(77, 8, 8, c.wrapS, c.wrapT));
    const auto& k = c.coords;
    AddPane(layout, nullptr,
            Pane{.kind = Layout::kPicture, .name = "Tiles", .origin = 0, .width = 90, .height = 30,
                 .vertexColours = {0x000000FF, 0xFF0000FF, 0x000000FF, 0xFF0000FF}, .material = 0,
                 .texCoords = {{{k[0], k[1]}, {k[2], k[3]}, {k[4], k[5]}, {k[6], k[7]}}}});
    // The list still holds the quads of the earlier cases, which the final checks on the first
    // case also depend on.
    const size_t before = Drawn().size();
    layout.Draw(list_, View{}, "Tiles", DrawParams{});
    const std::vector<Quad> drawn = Drawn();
    ASSERT_EQ(drawn.size() - before, c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const Quad& quad = drawn[before + i];
      const auto& e = c.expected[i];
      EXPECT_NEAR(quad.uv[0].x, e[0], 1e-4) << c.name << " " << i;
      EXPECT_NEAR(quad.uv[1].x, e[1], 1e-4) << c.name << " " << i;
      EXPECT_NEAR(quad.uv[0].y, e[2], 1e-4) << c.name << " " << i;
      EXPECT_NEAR(quad.uv[2].y, e[3], 1e-4) << c.name << " " << i;
      EXPECT_EQ(quad.texture, Id(77)) << c.name;
    }
  }
  // The three repeats of the first case split the rectangle and blend the
  // corner colours at the cuts: red a third of the way is 85.
  const std::vector<Quad> drawn = Drawn();
  // Three periods over a width of 90 put the cuts at 30 and 60.
  ExpectAt(drawn[0].pos[1], 30, 0, "first cut");
  ExpectAt(drawn[1].pos[0], 30, 0, "second piece");
  ExpectAt(drawn[2].pos[2], 90, 30, "last piece ends at the right edge");
  EXPECT_EQ(drawn[0].col[1], 0xFF000055u);
}

// Each of the four pictures uses the material of the same number, and all draw white themselves,
// so the colours seen come from the materials.
TEST_F(LayoutDrawing, MaterialsMoveTexturesAndColourQuads) {
  Layout layout;
  Material moved = Textured(77, 8, 8);
  // The scale works about the texture's centre: s from 0 to 1 becomes -0.5 to 1.5, and the
  // translation adds 0.25. In t the translation is subtracted, so 0 to 1 becomes -0.5 to 0.5. With
  // clamping the result is not cut into pieces.
  moved.textureScaleX = 2;
  moved.textureTranslateX = 0.25f;
  moved.textureTranslateY = 0.5f;
  AddMaterial(layout, moved);
  Material untextured;
  untextured.white = {0.5f, 1, 1, 0.5f};
  AddMaterial(layout, untextured);
  Material fromMaterial = Textured(78, 8, 8);
  fromMaterial.hasMaterialColour = true;
  fromMaterial.colourFromMaterial = true;
  fromMaterial.materialColour = {0, 0, 1, 1};
  AddMaterial(layout, fromMaterial);
  // Differs from the material before it in the switch alone.
  Material colourUnused = fromMaterial;
  colourUnused.colourFromMaterial = false;
  AddMaterial(layout, colourUnused);
  // A plain pane draws nothing itself, so the quads are those of its children, in the order they
  // were added.
  Pane* root = AddPane(layout, nullptr, Pane{.kind = Layout::kPane, .name = "Root"});
  for (int32_t m = 0; m < 4; ++m) {
    AddPane(layout, root, Pane{.kind = Layout::kPicture, .width = 8, .height = 8, .material = m});
  }
  layout.Draw(list_, View{}, "Root", DrawParams{});
  const std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 4u);
  ExpectAt(drawn[0].uv[0], -0.25f, -0.5f, "texture transform, top-left");
  ExpectAt(drawn[0].uv[2], 1.75f, 0.5f, "texture transform, bottom-right");
  EXPECT_EQ(drawn[1].texture, Id(GameLayout::WhiteTexture()));
  EXPECT_EQ(drawn[1].col[0], 0x80FFFF80u) << "untextured: times the material's white colour";
  EXPECT_EQ(drawn[2].texture, Id(78));
  EXPECT_EQ(drawn[2].col[2], 0xFFFF0000u) << "every corner takes the material colour";
  EXPECT_EQ(drawn[3].col[2], 0xFFFFFFFFu) << "a material colour without the channel switch is unused";
}

// The four pieces go around the window like a pinwheel, so none overlaps another. The top-left one
// is as wide as the window less one 24-unit corner, 76, and the top-right one as high as the
// window less a corner, 36. A single frame serves all four, mirrored to fit its corner, and its
// texture repeats 76 / 24 times along the long side.
TEST_F(LayoutDrawing, AWindowDrawsItsContentAndFourFramePieces) {
  Layout layout;
  AddMaterial(layout, Textured(90, 24, 24));
  AddPane(layout, nullptr,
          Pane{.kind = Layout::kWindow, .name = "Win", .origin = 0, .width = 100, .height = 60,
               .insetLeft = 1, .insetRight = 2, .insetTop = 3, .insetBottom = 4, .frames = {{0, 0}}});
  layout.Draw(list_, View{}, "Win", DrawParams{});
  const std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 5u);
  ExpectAt(drawn[0].pos[0], -1, -3, "content top-left widened by the insets");
  ExpectAt(drawn[0].pos[2], 102, 64, "content bottom-right");
  EXPECT_EQ(drawn[0].texture, Id(GameLayout::WhiteTexture()));

  // sA and sB are the texture coordinates at the left and right edge, tA and tB those at the top
  // and bottom.
  struct Piece {
    const char* name;
    float x0, y0, x1, y1, sA, sB, tA, tB;
  };
  // Top-left, top-right (mirrored in s), bottom-right (both), bottom-left (t).
  const Piece pieces[] = {
      {"top-left", 0, 0, 76, 24, 0, 76 / 24.0f, 0, 1},
      {"top-right", 76, 0, 100, 36, 1, 0, 0, 1.5f},
      {"bottom-right", 24, 36, 100, 60, 76 / 24.0f, 0, 1, 0},
      {"bottom-left", 0, 24, 24, 60, 0, 1, 1.5f, 0},
  };
  for (size_t i = 0; i < 4; ++i) {
    const Piece& p = pieces[i];
    const Quad& quad = drawn[1 + i];
    ExpectAt(quad.pos[0], p.x0, p.y0, p.name);
    ExpectAt(quad.pos[2], p.x1, p.y1, p.name);
    ExpectAt(quad.uv[0], p.sA, p.tA, p.name);
    ExpectAt(quad.uv[2], p.sB, p.tB, p.name);
    EXPECT_EQ(quad.texture, Id(90)) << p.name;
    EXPECT_EQ(quad.col[0], 0xFFFFFFFFu) << p.name;
  }
}

TEST_F(LayoutDrawing, FramePiecesTakeTheirOwnFramesFlipsAndFallbackSize) {
  Layout layout;
  AddMaterial(layout, Textured(90, 24, 24));
  // Flip codes 1 (s), 4 (both), 2 (t) on the pieces that read frames 1 to 3.
  AddPane(layout, nullptr,
          Pane{.kind = Layout::kWindow, .name = "Four", .origin = 0, .width = 100, .height = 60,
               .frames = {{0, 0}, {0, 1}, {0, 2}, {0, 4}}});
  // Frame 1 has an unknown flip and stands in for frames 2 and 3.
  AddPane(layout, nullptr,
          Pane{.kind = Layout::kWindow, .name = "Two", .origin = 0, .width = 100, .height = 60,
               .frames = {{0, 0}, {0, 7}}});
  // No such material: 16-unit white pieces.
  AddPane(layout, nullptr,
          Pane{.kind = Layout::kWindow, .name = "Missing", .origin = 0, .width = 100, .height = 60,
               .frames = {{5, 0}}});
  // A window gives its content first and then four pieces, so "Four" has quads 0 to 4, "Two" 5 to
  // 9 and "Missing" 10 to 14.
  for (const char* name : {"Four", "Two", "Missing"}) layout.Draw(list_, View{}, name, DrawParams{});
  const std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 15u);
  EXPECT_NEAR(drawn[2].uv[0].x, 1, 1e-4) << "Four: top-right mirrored in s";
  EXPECT_NEAR(drawn[3].uv[0].x, 76 / 24.0f, 1e-4) << "Four: bottom-right (frame 3, flip 4) mirrored in s";
  EXPECT_NEAR(drawn[3].uv[0].y, 1, 1e-4) << "Four: bottom-right mirrored in t";
  EXPECT_NEAR(drawn[4].uv[0].x, 0, 1e-4) << "Four: bottom-left (frame 2, flip 2) not in s";
  EXPECT_NEAR(drawn[4].uv[0].y, 1.5f, 1e-4) << "Four: bottom-left mirrored in t";
  // Unflipped pieces are lined up with their own corner. Quad 8 is the bottom-right piece, where s
  // must reach 1 at the right edge and so starts at 1 - 76 / 24, about -2.17.
  for (size_t i = 7; i < 10; ++i) {
    EXPECT_NEAR(drawn[i].uv[0].x, i == 8 ? 1 - 76 / 24.0f : 0, 1e-4) << "Two: piece " << i - 5 << " unflipped";
  }
  // With 16-unit corners the top-left piece is 100 - 16 = 84 wide.
  ExpectAt(drawn[11].pos[2], 84, 16, "Missing: a 16 x 16 top-left piece");
  EXPECT_NEAR(drawn[11].uv[2].x, 84 / 16.0f, 1e-4);
  EXPECT_EQ(drawn[11].texture, Id(GameLayout::WhiteTexture()));
}

// A font whose one glyph, for 'A', is 10 units wide and fills its sheet, so positions can be
// worked out by hand. The alternate glyph's index lies past the end of the list.
GameLayout::Font OneGlyphFont() {
  GameLayout::Font font;
  font.ready = true;
  font.lineFeed = 10;
  font.height = 10;
  font.width = 10;
  font.cellWidth = 10;
  font.cellHeight = 10;
  font.sheets = {55};
  font.glyphs = {GameLayout::Font::Glyph{0, 10, 10, 0, 0, 0, 1, 1}};
  font.codeMap = {{u'A', 0}};
  font.alternateGlyph = 1;  // no glyph: other units are dropped
  return font;
}

// The colours multiply: the text's red 255, the material's 0.5 and the tint's full red give 0x80,
// while the tint's alpha 0x80 takes effect on the opaque text. The top colour goes to the upper
// corners, the bottom colour to the lower ones.
TEST_F(LayoutDrawing, TextPanesDrawTheirTextTintedAndColouredByTheirMaterial) {
  Layout layout;
  layout.fonts.push_back(std::make_shared<GameLayout::Font>(OneGlyphFont()));
  Material material;
  material.white = {0.5f, 1, 1, 1};
  AddMaterial(layout, material);
  Pane* root = AddPane(layout, nullptr, Pane{.kind = Layout::kPane, .name = "Root"});
  AddPane(layout, root,
          Pane{.kind = Layout::kText, .name = "Label", .origin = 0, .translateX = 5, .width = 100, .height = 20,
               .material = 0, .text = u"AA", .font = 0, .textPosition = 0, .topColour = 0xFF0000FF,
               .bottomColour = 0x00FF00FF, .fontSizeX = 10, .fontSizeY = 10});
  // The layout has one font, number 0, so this index is past the end.
  AddPane(layout, root, Pane{.kind = Layout::kText, .name = "NoFont", .text = u"A", .font = 1});
  DrawParams params;
  params.textOverrides.emplace("Label", std::u16string(1, u'A'));
  params.colourOverrides["Label"] = 0xFFFFFF80;
  layout.Draw(list_, View{}, "Root", params);
  std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 1u) << "the override's one glyph; the pane without a font draws nothing";
  ExpectAt(drawn[0].pos[0], 5, 0, "the text box's top-left");
  ExpectAt(drawn[0].pos[2], 15, 10, "one 10-unit glyph");
  EXPECT_EQ(drawn[0].texture, Id(55));
  EXPECT_EQ(drawn[0].col[0], 0x80000080u) << "red halved by the material, alpha halved by the tint";
  EXPECT_EQ(drawn[0].col[2], 0x8000FF00u) << "bottom colour green";

  // Drawn again without overrides, the pane is back to its own two letters and full alpha, so an
  // override lasts for one call. The quad of the first call is still in the list, hence three.
  layout.Draw(list_, View{}, "Label", DrawParams{});
  drawn = Drawn();
  ASSERT_EQ(drawn.size(), 3u) << "its own text, two glyphs";
  EXPECT_EQ(drawn[1].col[0], 0xFF000080u);
}

// The draws cover a missing list, an unknown name, an empty name, a layout without panes and a
// known pane in a layout not marked as loaded.
TEST_F(LayoutDrawing, NothingIsDrawnWithoutAListALayoutOrAKnownPane) {
  Layout empty;
  Layout layout;
  AddPane(layout, nullptr, Pane{.kind = Layout::kPicture, .name = "Pic", .width = 1, .height = 1});
  layout.Draw(nullptr, View{}, "Pic", DrawParams{});
  layout.Draw(list_, View{}, "Other", DrawParams{});
  layout.Draw(list_, View{}, "", DrawParams{});
  empty.Draw(list_, View{}, "Pic", DrawParams{});
  layout.loaded = false;
  layout.Draw(list_, View{}, "Pic", DrawParams{});
  EXPECT_TRUE(Drawn().empty());
}

// With one function call per level, even 100 bytes of stack each would add up to 20 MB, more than
// the usual stack of a main thread. Releasing the tree is no problem either, since the panes are
// owned by a flat list and not by their parents.
TEST_F(LayoutDrawing, AVeryDeepTreeIsDrawnWithoutExhaustingTheStack) {
  Layout layout;
  Pane* parent = AddPane(layout, nullptr, Pane{.kind = Layout::kPane, .name = "Root"});
  for (int depth = 0; depth < 200000; ++depth) parent = AddPane(layout, parent, Pane{.kind = Layout::kPane});
  AddPane(layout, parent, Pane{.kind = Layout::kPicture, .name = "Leaf", .origin = 0, .translateX = 1, .width = 1, .height = 1});
  layout.Draw(list_, View{}, "Root", DrawParams{});
  const std::vector<Quad> drawn = Drawn();
  ASSERT_EQ(drawn.size(), 1u);
  ExpectAt(drawn[0].pos[0], 1, 0, "the leaf");
}

TEST_F(LayoutDrawing, ALoadedMenuDrawsItsWindowSubtree) {
  Layout layout;
  // The callback stands in for loading fonts and hands out empty ones, as no text is checked here.
  ASSERT_TRUE(layout.LoadFromArchive("arc/menu.arc", layout_fixtures::MenuArchive(), "menu",
                                     [](const std::string&) { return std::make_shared<GameLayout::Font>(); }));
  layout.Draw(list_, GameLayout::GameView(), "Inner", DrawParams{});
  EXPECT_TRUE(Drawn().empty()) << "a bounding pane draws nothing";
  // The frame pieces repeat their transformed texture, so they come in
  // many sub-quads.
  layout.Draw(list_, GameLayout::GameView(), "Window", DrawParams{});
  // Five would be the content and four uncut frame pieces.
  EXPECT_GT(Drawn().size(), 5u);
}

// The aspect numbers as the cases use them: 0 is 4:3, 1 is 16:9, 2 fills the screen and 3 is the
// cinematic 2.39:1.
struct ViewCase {
  const char* name;
  int32_t aspect;
  float width, height;
  float picture;  // expected picture height in pixels
};

// The picture is as high as the screen unless its width would not fit. For 16:9 on 1280 x 1024 the
// width allows 1280 * 9 / 16 = 720. Filling does not go below that height on a tall screen, so it
// gives 720 there too.
TEST_F(LayoutDrawing, TheGameViewCentresThePictureOfTheChosenAspect) {
  const ViewCase cases[] = {
      {"16:9 on a wide screen", 1, 2560, 1080, 1080},
      {"16:9 on a tall screen", 1, 1280, 1024, 720},
      {"4:3 on a 16:9 screen", 0, 1280, 720, 720},
      {"4:3 on a tall screen", 0, 640, 960, 480},
      {"cinematic", 3, 1920, 1080, 1920 / 2.39f},
      {"fill on a wide screen", 2, 2560, 1080, 1080},
      {"fill on a tall screen", 2, 1280, 1024, 720},
  };
  for (const ViewCase& c : cases) {
    DisplaySettings::Initialize(DisplaySettings::Settings{c.aspect, 1.0f});
    ImGui::GetIO().DisplaySize = ImVec2(c.width, c.height);
    const View view = GameLayout::GameView();
    EXPECT_FLOAT_EQ(view.x, c.width / 2) << c.name;
    EXPECT_FLOAT_EQ(view.y, c.height / 2) << c.name;
    // The picture's height corresponds to 456 layout units, so a height of 1080 gives a scale of
    // about 2.37 pixels per unit, the same in both directions.
    EXPECT_FLOAT_EQ(view.scale, c.picture / 456) << c.name;
    EXPECT_EQ(view.scaleY, view.scale) << c.name;
  }
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
}

}  // namespace
