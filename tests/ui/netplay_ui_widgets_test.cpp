// The LAN menu's widgets, read back from the ImGui draw list they fill.
#include <cmath>

#include "tests/ui/netplay_ui_test_support.h"

namespace netplay_ui_test {
namespace {

// Widgets are called directly, without the menu around them, and checked by the vertices they add
// to ImGui's foreground list. A test notes the vertex count, calls a widget and reads on from that
// count, with four vertices to a quad. The fixed view has its origin at pixel (640, 360) and scale
// 2 with y upwards, so layout point (x, y) lands at (640 + 2x, 360 - 2y). The last test needs no
// drawing and checks the names given to player slots.
class Widgets : public NetplayUiTest {
 protected:
  void SetUp() override {
    NetplayUiTest::SetUp();
    // The frame stays open for the whole test, since the widgets draw into its list.
    ImGui::NewFrame();
    list_ = ImGui::GetForegroundDrawList();
    list_->Flags = ImDrawListFlags_None;  // no anti-aliasing fringes: one vertex per corner
    view_ = GameLayout::View{640, 360, 2, 2};
  }
  void TearDown() override {
    // The frame must be ended first, because the base class destroys the ImGui context.
    ImGui::EndFrame();
    NetplayUiTest::TearDown();
  }
  ui::Canvas Canvas(float alpha = 1) const { return ui::Canvas{list_, view_, alpha}; }
  int Vertices() const { return list_->VtxBuffer.Size; }
  // The reference points into a buffer that can move when it grows, so do not keep it across
  // another widget call.
  const ImDrawVert& Vertex(int index) const { return list_->VtxBuffer[index]; }
  // The centre of the quad whose vertices start at `first`.
  ImVec2 QuadCentre(int first) const {
    // A quad's vertices go round its edge, so the first and the third are opposite corners and
    // their mean is the centre.
    return ImVec2((Vertex(first).pos.x + Vertex(first + 2).pos.x) / 2, (Vertex(first).pos.y + Vertex(first + 2).pos.y) / 2);
  }

  ImDrawList* list_ = nullptr;
  GameLayout::View view_;
};

struct ButtonCase {
  const char* name;
  bool selected;
  bool enabled;
  float canvasAlpha;
  uint32_t bodyColour;  // ImGui order, red low
  int quads;            // body, plus the four corners when selected
};

TEST_F(Widgets, AButtonIsGreyedAndFadedWhenDisabledAndShowsCornersWhenSelected) {
  UseSmallAssets();
  // Disabled is 55 % of 255, about 140, and half of 255 rounds to 128. A selected button has the
  // body and four corners, 5 quads or 20 vertices.
  const ButtonCase cases[] = {
      {"plain", false, true, 1, IM_COL32(255, 255, 255, 255), 1},
      {"disabled at 55 %", false, false, 1, IM_COL32(0xB0, 0xB0, 0xB0, 140), 1},
      {"disabled and selected keeps its corners", true, false, 1, IM_COL32(0xB0, 0xB0, 0xB0, 140), 5},
      {"half-faded canvas", true, true, 0.5f, IM_COL32(255, 255, 255, 128), 5},
  };
  for (const ButtonCase& c : cases) {
    const int before = Vertices();
    ui::Button(Canvas(c.canvasAlpha), "", 0, 0, 100, c.selected, c.enabled, 0, 30, 50);
    ASSERT_EQ(Vertices() - before, 4 * c.quads) << c.name << ": an empty label draws no text";
    // Alpha may be off by one through rounding. The colour in the lower 24 bits has to match
    // exactly.
    EXPECT_NEAR(static_cast<double>(Vertex(before).col >> 24), static_cast<double>(c.bodyColour >> 24), 1) << c.name;
    EXPECT_EQ(Vertex(before).col & 0xFFFFFF, c.bodyColour & 0xFFFFFF) << c.name;
  }
}

TEST_F(Widgets, TheSelectedButtonPulsesFromOnePointOhTwoAndItsCornersBounceFromFourAndAHalf) {
  UseSmallAssets();
  const int before = Vertices();
  ui::Button(Canvas(), "", 0, 0, 100, true, true, 0, 30, 50);
  // Half extents at tick 0: 50 x 1.02 + 4.5 and 25 x 1.02 + 4.5; the layout
  // positions of the corner panes (67, 42) are taken back out, the pictures
  // here sit at their pane's origin.
  const float hw = 51 + 4.5f, hh = 25.5f + 4.5f;
  // In the order the corner panes are drawn: left up, right up, left down, right down. The first
  // is at (-55.5 + 67, 30 - 42) = (11.5, -12), which is pixel (663, 384).
  const std::pair<float, float> corners[] = {
      {-hw + 67, hh - 42}, {hw - 67, hh - 42}, {-hw + 67, -hh + 42}, {hw - 67, -hh + 42}};
  for (int k = 0; k < 4; ++k) {
    // The first 4 vertices belong to the body, which is drawn before the corners.
    const ImVec2 centre = QuadCentre(before + 4 + 4 * k);
    EXPECT_NEAR(centre.x, 640 + 2 * corners[k].first, 1e-3) << k;
    EXPECT_NEAR(centre.y, 360 - 2 * corners[k].second, 1e-3) << k;
  }
  // The body: 10 x 10 picture sized to 100 x 50 and scaled by 1.02.
  EXPECT_NEAR(Vertex(before + 2).pos.x - Vertex(before).pos.x, 2 * 100 * 1.02f, 1e-2);
}

TEST_F(Widgets, WithoutAReadyFontTextAndTitlesDrawNothingAndButtonsNoLabel) {
  UseSmallAssets();
  // A font that was never parsed is present but not ready, which is a different case from having
  // no font at all.
  ui::GetAssets().messageFont = std::make_shared<GameLayout::Font>();
  ui::GetAssets().titleFont = std::make_shared<GameLayout::Font>();
  const int before = Vertices();
  ui::Text(Canvas(), "ABC", 0, 0, 30, 1, 0xFFFFFFFF);
  ui::Title(Canvas(), "ABC", 0, 0, 30);
  EXPECT_EQ(Vertices(), before);
  ui::Button(Canvas(), "ABC", 0, 0, 100, false, true, 0, 30, 50);
  EXPECT_EQ(Vertices() - before, 4) << "the body only";
}

TEST_F(Widgets, TextHasADropShadowAndTheGivenColour) {
  UseSmallAssets();
  const int before = Vertices();
  ui::Text(Canvas(), "AB", 0, 0, 30, 1, 0xFFE040FF);
  // Two glyphs of 4 vertices, drawn twice. The shadow's 8 come first so that the text lies over
  // it, hence the offset of 8 below.
  ASSERT_EQ(Vertices() - before, 16) << "two glyphs, shadow then text";
  EXPECT_EQ(Vertex(before).col, IM_COL32(0x30, 0x20, 0x0A, 140)) << "shadow at 55 %";
  // Text takes its colour with red in the highest byte, 0xFFE040FF, while the vertex holds it in
  // ImGui's order with red lowest.
  EXPECT_EQ(Vertex(before + 8).col, IM_COL32(0xFF, 0xE0, 0x40, 0xFF));
  EXPECT_NEAR(Vertex(before).pos.x - Vertex(before + 8).pos.x, 2.5f * 2, 1e-3) << "shadow 2.5 units right";
  EXPECT_NEAR(Vertex(before).pos.y - Vertex(before + 8).pos.y, 2.5f * 2, 1e-3) << "and 2.5 units down";
}

TEST_F(Widgets, VeilGearArrowsAndHintBoxesHaveTheirShapesAndColours) {
  UseSmallAssets();
  int before = Vertices();
  ui::Veil(Canvas(0.5f));
  ASSERT_EQ(Vertices() - before, 4);
  // The full veil has alpha 110, and the canvas at 0.5 halves it.
  EXPECT_EQ(Vertex(before).col, IM_COL32(0, 0, 0, 55));
  EXPECT_EQ(Vertex(before + 2).pos.x, 1280);
  EXPECT_EQ(Vertex(before + 2).pos.y, 720);

  before = Vertices();
  ui::Gear(Canvas(), 10, 20, 26);
  // The first tooth (angle 0) reaches from 9.36 to 15.34 units with a half
  // width of 3.38 units; view scale 2.
  const ImVec2 centre(640 + 20, 360 - 40);
  // For size 26 the tooth's figures are 0.36, 0.59 and 0.13 of the size: 9.36, 15.34 and 3.38.
  EXPECT_NEAR(Vertex(before).pos.x, centre.x + 2 * 9.36f, 1e-3);
  EXPECT_NEAR(Vertex(before).pos.y, centre.y + 2 * 3.38f, 1e-3);
  EXPECT_NEAR(Vertex(before + 1).pos.x, centre.x + 2 * 15.34f, 1e-3);
  EXPECT_EQ(Vertex(before).col, IM_COL32(0x46, 0x3E, 0x28, 235));
  // Eight teeth of 4 vertices make 32, so anything beyond that is the ring.
  EXPECT_GT(Vertices() - before, 8 * 4) << "teeth and a ring";

  struct ArrowCase {
    bool right, enabled;
    float tipX;  // screen x of the tip
    uint32_t fill;
  };
  // The tip is the arrow's first vertex and lies 14 units, or 28 pixels, from its centre, on the
  // side it points to.
  const ArrowCase arrows[] = {{true, true, 640 + 28, IM_COL32(0xFF, 0xE6, 0x3C, 255)},
                              {false, false, 640 - 28, IM_COL32(0xAA, 0xAA, 0xAA, 115)}};
  for (const ArrowCase& a : arrows) {
    before = Vertices();
    ui::Arrow(Canvas(), 0, 0, a.right, false, a.enabled);
    EXPECT_NEAR(Vertex(before).pos.x, a.tipX, 1e-3);
    EXPECT_EQ(Vertex(before).col, a.fill);
  }

  // Any count above zero turns the hint into the warning, so 1 is enough here.
  ui::g_ui.countWarning = 1;
  before = Vertices();
  ui::DrawCountHint(Canvas());
  EXPECT_EQ(Vertex(before).col, IM_COL32(0x14, 0x28, 0x5A, 185));
  // These are the last four vertices, a glyph of the text itself, since the shadow is drawn before
  // it.
  const ImDrawVert& firstGlyph = Vertex(Vertices() - 4);
  EXPECT_EQ(firstGlyph.col, IM_COL32(0xFF, 0xE0, 0x40, 0xFF)) << "the warning is yellow";
}

TEST(SlotNames, ComeFromTheSessionOrNameThePlayerByNumber) {
  // This test has no fixture, so it sets up the shared state by hand and resets it again at the
  // end.
  NetplayUiTesting::Reset();
  TheWorld() = World{};
  ui::g_services = FakeServices();
  TheWorld().names = {"Ann", "Bo"};
  struct Case {
    int32_t slot;
    const char* name;
  };
  // Slots count from 0 and players from 1, so slot 4 without a name is "player 5". A slot of -1
  // must not index the list and gives "player 0".
  for (const Case& c : {Case{0, "Ann"}, Case{1, "Bo"}, Case{4, "player 5"}, Case{-1, "player 0"}}) {
    EXPECT_EQ(ui::SlotName(c.slot), c.name) << c.slot;
  }
  NetplayUiTesting::Reset();
}

}  // namespace
}  // namespace netplay_ui_test
