// The start-up screen drawn into real Dear ImGui frames (never rendered)
// from a synthetic title font and PNG pictures in a temporary game folder
// (also the working directory, where the pictures are looked for):
// what it draws with and without its files, how it fits texts and the
// window, and how long the overlay keeps it up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runtime/input/input_bindings.h"
#include "runtime/ui/layout_draw.h"
#include "runtime/ui/layout_font.h"
#include "runtime/ui/startup_screen.h"
#include "runtime/video/display_settings.h"
#include "tests/easel/gfx/image_files.h"
#include "tests/support/imgui_headless.h"
#include "tests/ui/layout_test_support.h"
#include "tests/ui/overlay_test_support.h"

namespace {

namespace so = settings_overlay;
using layout_fixtures::Bytes;
using testing::HasSubstr;

constexpr const char* kTitle = "BRINDLECAP: RE-QUORVED";
constexpr const char* kCredit =
    "Brindlecap: Vesperine - a Brindlecap! Gloamhollow PC recomp. Built on Ferrowick's code.";

// Every picture the screen draws, each with its own size so that its upload
// can be told apart, and how many times a frame draws it.
struct Picture {
  const char* name;
  uint32_t width, height;
  int drawnPerFrame;
};
constexpr Picture kPictures[] = {
    {"button2", 8, 4, 1}, {"pellam", 10, 20, 1}, {"quorin", 12, 20, 1},  {"merrith", 14, 20, 1},
    {"grumbard", 16, 20, 1}, {"dorrin", 18, 20, 1}, {"glimmet", 20, 20, 11}, {"lunessa", 22, 20, 1},
};

// Every code from ' ' to 'z' is one 13-pixel glyph advancing 15 of the
// font's 22: the 22 units of the title measure 22 x 15 x 40 / 22 = 600
// layout units at size 40, the 14 of "Made by Orvelt" 458 at size 48.
Bytes TitleFont() {
  layout_fixtures::BfnDesc desc;
  desc.firstGlyph = 0;
  desc.lastGlyph = 'z' - ' ';
  desc.cellWidth = desc.cellHeight = 22;
  desc.across = desc.down = 10;
  desc.sheetWidth = desc.sheetHeight = 224;
  desc.widths.assign(desc.lastGlyph + 1u, {0, 13});
  desc.mapFirst = ' ';
  desc.mapLast = 'z';
  return layout_fixtures::Bfn(desc);
}

ImU32 ImGuiColour(uint32_t rgba) {
  return IM_COL32(rgba >> 24, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF);
}

// Left and right edges of the vertices of one exact colour (AA fringes
// carry the colour with alpha 0 and are left out); NaN when none.
std::pair<float, float> ExtentOf(const ImDrawList& list, ImU32 colour) {
  float left = NAN, right = NAN;
  for (const ImDrawVert& vertex : list.VtxBuffer) {
    if (vertex.col != colour) continue;
    left = std::isnan(left) ? vertex.pos.x : std::min(left, vertex.pos.x);
    right = std::isnan(right) ? vertex.pos.x : std::max(right, vertex.pos.x);
  }
  return {left, right};
}

class StartupScreen : public layout_test::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    DisplaySettingsTesting::Reset();
    test_support::CreateHeadlessImGuiContext();
    // The font cache keeps fonts by name for the process: a name per test.
    fontName_ = std::string("startup_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".bfn";
    so::ResetStartupScreenForTesting(fontName_);
    // The pictures are read relative to the working directory.
    workingDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(GameFolder());
  }
  void TearDown() override {
    std::filesystem::current_path(workingDirectory_);
    ImGui::DestroyContext();
    so::ResetStartupScreenForTesting();
    DisplaySettingsTesting::Reset();
    LayoutTest::TearDown();
  }

  void WriteFont() { WriteGameFile("font/" + fontName_, TitleFont()); }
  void WritePicture(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = GameFolder() / "startup" / (name + ".png");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void WriteAllPictures() {
    for (const Picture& picture : kPictures) {
      WritePicture(picture.name, image_test::png_file(image_test::rgb8_png(picture.width, picture.height)));
    }
  }

  // One frame with the screen; `seconds` is the frame's time step, so the
  // first frame runs at that time. The screen's window's draw list.
  const ImDrawList& Frame(float seconds = 1e-4f) {
    ImGui::GetIO().DeltaTime = seconds;
    ImGui::NewFrame();
    so::DrawStartupScreen();
    ImGui::Render();
    const ImGuiWindow* window = ImGui::FindWindowByName(so::kStartupWindowName);
    EXPECT_NE(window, nullptr);
    return *window->DrawList;
  }

  // The identifier the recorded uploader gave the picture of that size,
  // among the uploads from `from` on.
  static ImTextureID UploadedAs(uint32_t width, uint32_t height, size_t from = 0) {
    const auto& uploads = layout_test::Uploads();
    for (size_t i = from; i < uploads.size(); ++i) {
      if (uploads[i].width == width && uploads[i].height == height) {
        return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1000 + i));
      }
    }
    return nullptr;
  }

  // Quads (six indices each) drawn with each texture.
  static std::map<ImTextureID, int> QuadsByTexture(const ImDrawList& list) {
    std::map<ImTextureID, int> quads;
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.ElemCount != 0) quads[command.TextureId] += static_cast<int>(command.ElemCount / 6);
    }
    return quads;
  }

  static int PictureQuads(const ImDrawList& list, const Picture& picture, size_t from = 0) {
    const ImTextureID id = UploadedAs(picture.width, picture.height, from);
    if (id == nullptr) return 0;
    const auto quads = QuadsByTexture(list);
    const auto found = quads.find(id);
    return found == quads.end() ? 0 : found->second;
  }

  static unsigned FirstVertex(const ImDrawList& list, const ImDrawCmd& command) {
    return command.VtxOffset + list.IdxBuffer[static_cast<int>(command.IdxOffset)];
  }

  static bool HasSky(const ImDrawList& list) {
    return std::any_of(list.VtxBuffer.begin(), list.VtxBuffer.end(),
                       [](const ImDrawVert& v) { return v.col == 0xFFE69640 && v.pos.x == 0 && v.pos.y == 0; });
  }

  static int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  std::string fontName_;
  std::filesystem::path workingDirectory_;
};

TEST_F(StartupScreen, TheWholeSceneDrawsEveryPictureAndLoadsEachFileOnce) {
  WriteFont();
  WriteAllPictures();
  const ImDrawList& first = Frame();
  EXPECT_TRUE(HasSky(first));
  const size_t uploads = layout_test::Uploads().size();
  EXPECT_EQ(uploads, 1 + std::size(kPictures)) << "one font sheet and the pictures";
  for (const Picture& picture : kPictures) EXPECT_EQ(PictureQuads(first, picture), picture.drawnPerFrame) << picture.name;

  const ImDrawList& second = Frame();
  EXPECT_EQ(layout_test::Uploads().size(), uploads) << "nothing is loaded again";
  for (const Picture& picture : kPictures) EXPECT_EQ(PictureQuads(second, picture), picture.drawnPerFrame) << picture.name;
}

TEST_F(StartupScreen, APictureKeepsItsShapeAtItsHeightInLayoutUnits) {
  WriteFont();
  WriteAllPictures();
  const ImDrawList& list = Frame();
  // Pellam: 170 units high, its 10 x 20 picture half as wide; barely
  // turned at this time (0.03 sin 2.2t - 0.06 radians).
  const float scale = 720.0f / 456.0f;
  const ImTextureID id = UploadedAs(10, 20);
  for (const ImDrawCmd& command : list.CmdBuffer) {
    if (command.TextureId != id) continue;
    const ImDrawVert* corner = &list.VtxBuffer[static_cast<int>(FirstVertex(list, command))];
    EXPECT_NEAR(std::hypot(corner[1].pos.x - corner[0].pos.x, corner[1].pos.y - corner[0].pos.y), 85 * scale, 0.01);
    EXPECT_NEAR(std::hypot(corner[3].pos.x - corner[0].pos.x, corner[3].pos.y - corner[0].pos.y), 170 * scale, 0.01);
    EXPECT_LT(corner[0].pos.y, corner[3].pos.y) << "the picture's top is up";
    return;
  }
  ADD_FAILURE() << "pellam was not drawn";
}

TEST_F(StartupScreen, TheFlyingSpriteFacesTheWaySheFlies) {
  WriteFont();
  WriteAllPictures();
  struct Case {
    float seconds;
    float firstU;  // texture u of the top-left corner: 1 when mirrored
  } cases[] = {{0.5f, 0.0f}, {3.0f, 1.0f}};  // cos(0.7 t) > 0, then < 0
  for (const Case& c : cases) {
    ImGui::DestroyContext();
    test_support::CreateHeadlessImGuiContext();
    const ImDrawList& list = Frame(c.seconds);
    const ImTextureID id = UploadedAs(22, 20);
    bool found = false;
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.TextureId != id) continue;
      EXPECT_EQ(list.VtxBuffer[static_cast<int>(FirstVertex(list, command))].uv.x, c.firstU)
          << c.seconds;
      found = true;
    }
    EXPECT_TRUE(found) << c.seconds;
  }
}

TEST_F(StartupScreen, WithoutThePicturesTheSceneDrawsWithoutThemAndLooksForEachOnce) {
  WriteFont();
  testing::internal::CaptureStderr();
  const ImDrawList& first = Frame();
  EXPECT_TRUE(HasSky(first));
  Frame();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(layout_test::Uploads().size(), 1u) << "the font sheet only";
  EXPECT_EQ(CountOf(log, "is missing or not a readable PNG file"), static_cast<int>(std::size(kPictures))) << log;
  EXPECT_THAT(log, HasSubstr("startup/lunessa.png is missing or not a readable PNG file; it is left out"));
  const ImDrawList& third = Frame();
  EXPECT_EQ(QuadsByTexture(third).size(), 2u) << "ImGui's own texture for the shapes, the font sheet for the text";
}

TEST_F(StartupScreen, AMalformedPictureIsReportedAndLeftOutWhileTheOthersDraw) {
  WriteFont();
  const Bytes valid = image_test::png_file(image_test::rgb8_png(10, 20));
  struct Case {
    const char* name;
    Bytes bytes;
    bool folder;
  } cases[] = {
      {"not a PNG", {'n', 'o', 't', ' ', 'p', 'n', 'g'}, false},
      {"cut short", Bytes(valid.begin(), valid.begin() + 40), false},
      {"empty", {}, false},
      {"a folder of that name", {}, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(GameFolder() / "startup");
    WriteAllPictures();
    std::filesystem::remove(GameFolder() / "startup" / "pellam.png");
    if (c.folder) {
      std::filesystem::create_directories(GameFolder() / "startup" / "pellam.png");
    } else {
      WritePicture("pellam", c.bytes);
    }
    const size_t from = layout_test::Uploads().size();
    so::ResetStartupScreenForTesting(fontName_);
    testing::internal::CaptureStderr();
    const ImDrawList& list = Frame();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("startup/pellam.png is missing or not a readable PNG file")) << c.name;
    EXPECT_EQ(UploadedAs(10, 20, from), nullptr) << c.name;
    for (const Picture& picture : kPictures) {
      if (std::string(picture.name) != "pellam") {
        EXPECT_EQ(PictureQuads(list, picture, from), picture.drawnPerFrame) << c.name << ": " << picture.name;
      }
    }
  }
}

TEST_F(StartupScreen, ATitleWiderThanTheSignIsShrunkToFitAndAShorterLineIsNot) {
  WriteFont();
  const std::shared_ptr<GameLayout::Font> font = GameLayout::LoadFont(fontName_);
  ASSERT_FLOAT_EQ(GameLayout::MeasureText(font.get(), GameLayout::Utf16(kTitle), 40), 600.0f);
  struct Case {
    const char* text;
    uint32_t topColour;
    float y, expectedSize;
  } cases[] = {
      {kTitle, 0xFFF26BFF, 108, 40.0f * 470.0f / 600.0f},
      {"Made by Orvelt", 0xFF5A4AFF, 52, 48.0f},
  };
  const ImDrawList& list = Frame();
  for (const Case& c : cases) {
    // The same text drawn where nothing else is, at the expected size.
    ImDrawList reference(ImGui::GetDrawListSharedData());
    reference._ResetForNewFrame();
    reference.PushClipRectFullScreen();
    const float bob = 3.0f * std::sin(1.6f * 1e-4f);
    GameLayout::DrawTextA(&reference, GameLayout::GameView(), font.get(), GameLayout::Utf16(c.text), 0, c.y + bob,
                          c.expectedSize, 0x01020304, 0x01020304, 1.0f, 1, 1);
    const auto expected = ExtentOf(reference, ImGuiColour(0x01020304));
    const auto drawn = ExtentOf(list, ImGuiColour(c.topColour));
    EXPECT_NEAR(drawn.first, expected.first, 1e-3) << c.text;
    EXPECT_NEAR(drawn.second, expected.second, 1e-3) << c.text;
  }
}

TEST_F(StartupScreen, TheSignFollowsThePictureSoItStaysInsideNarrowWindows) {
  WriteFont();
  DisplaySettings::Initialize(DisplaySettings::Settings{0, 1.0f});
  struct Case {
    float width, height;
    float pictureHeight;  // of the 4:3 game picture
  } cases[] = {{1280, 720, 720}, {600, 720, 450}, {480, 1000, 360}};
  for (const Case& c : cases) {
    ImGui::GetIO().DisplaySize = ImVec2(c.width, c.height);
    const ImDrawList& list = Frame();
    const auto [left, right] = ExtentOf(list, 0xFFF0FCFF);  // the sign's face
    const float scale = c.pictureHeight / 456.0f;
    EXPECT_GT(left, 0.0f) << c.width;
    EXPECT_LT(right, c.width) << c.width;
    // 540 units wide, slightly tilted.
    EXPECT_GE(right - left, 540 * scale) << c.width;
    EXPECT_LE(right - left, 540 * scale * 1.02f) << c.width;
  }
}

// ---- Inside the overlay's frame.

class StartupScreenInOverlay : public overlay_test::OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    // The font cache keeps fonts by name for the process: a name per test,
    // none of them in a game folder.
    so::ResetStartupScreenForTesting(std::string("startup_") +
                                     testing::UnitTest::GetInstance()->current_test_info()->name() + ".bfn");
    so::g_presentedFrame = 0;
    so::g_startupDismissFrame = 0;
  }
  void TearDown() override {
    so::g_strapInputAccepted = 1;
    so::ResetStartupScreenForTesting();
    OverlayTest::TearDown();
  }
};

TEST_F(StartupScreenInOverlay, ItStaysUpWithInputBlockedUntilSixtyFramesAfterTheConfirmingInput) {
  Frame();
  EXPECT_EQ(Window(so::kStartupWindowName), nullptr) << "accepted from the start";

  so::g_strapInputAccepted = 0;
  for (int i = 0; i < 3; ++i) {
    Frame();
    so::AdvancePresentedFrame();
  }
  EXPECT_NE(Window(so::kStartupWindowName), nullptr) << "waiting for input";
  EXPECT_TRUE(InputBindings::InputBlocked());

  so::NotifyStrapInputAccepted();
  for (int i = 0; i < 60; ++i) {
    Frame();
    ASSERT_NE(Window(so::kStartupWindowName), nullptr) << "frame " << i << " after the input";
    so::AdvancePresentedFrame();
  }
  Frame();
  EXPECT_EQ(Window(so::kStartupWindowName), nullptr);
  EXPECT_FALSE(InputBindings::InputBlocked());
}

TEST_F(StartupScreenInOverlay, WithoutTheTitleFontItShowsItsTwoLinesInImGuisFontWrapped) {
  ImGui::GetIO().DisplaySize = ImVec2(400, 600);
  so::g_strapInputAccepted = 0;
  testing::internal::CaptureStderr();
  const std::string text = FrameText();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("could not load the game font startup_WithoutTheTitleFont"));
  EXPECT_THAT(log, testing::Not(HasSubstr("picture"))) << "no pictures without the font";
  ASSERT_THAT(text, HasSubstr("Made by Orvelt\n"));
  // The credit follows in lines no wider than the window less 48 pixels.
  std::string credit = text.substr(text.find("Made by Orvelt\n") + 15);
  const size_t lines = static_cast<size_t>(std::count(credit.begin(), credit.end(), '\n'));
  EXPECT_GE(lines, 2u) << credit;
  std::replace(credit.begin(), credit.end(), '\n', ' ');
  EXPECT_THAT(credit, HasSubstr(kCredit));
  const ImGuiWindow* window = Window(so::kStartupWindowName);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Size.x, 400.0f) << "the whole window";
}

}  // namespace
