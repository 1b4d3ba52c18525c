// The corner windows: the shader notice, the FPS read-out and the
// frame-time graph, over fake renderer statistics and chosen frame times.
#include "runtime/ui/settings_overlay_side_windows.h"

#include <gtest/gtest.h>

#include "tests/ui/overlay_test_support.h"

namespace {

using overlay_test::OverlayTest;
using overlay_test::TheFakes;
namespace so = settings_overlay;
using testing::HasSubstr;
using testing::Not;

// Packed the way ImGui stores vertex colours: alpha in the top byte, then blue, green and red. The
// red of 0xF04650F0 is therefore its last byte, F0.
constexpr uint32_t kRed = 0xF04650F0;
constexpr uint32_t kYellow = 0xE63CC8F0;
constexpr uint32_t kGreen = 0xE65ADC5A;
constexpr uint32_t kReferenceLine = 0x3CFFFFFF;

class SideWindows : public OverlayTest {
 protected:
  // The frame-time ring filled with one value.
  static void FillFrameTimes(float milliseconds) {
    // Resetting the position as well makes the next frame's own sample land in slot 0, so each
    // test knows which slot is overwritten.
    so::g_frameTimes.fill(milliseconds);
    so::g_frameTimeNext = 0;
  }
  // Counts vertices, not shapes; a plain filled rectangle has four. Zero can also mean that the
  // window was not drawn, so a test that expects zero needs another check that it was.
  static size_t VerticesOfColour(const char* window, ImU32 colour) {
    const ImGuiWindow* found = ImGui::FindWindowByName(window);
    // ImGui keeps a window and its old draw list after it stops being submitted. Without the test
    // for Active, the vertices of an earlier frame would be counted.
    if (found == nullptr || !found->Active) return 0;
    size_t count = 0;
    for (const ImDrawVert& vertex : found->DrawList->VtxBuffer) count += vertex.col == colour ? 1 : 0;
    return count;
  }
};

// The last case has three pipelines waiting and still expects no window, because the start-up
// screen takes precedence. It follows a case in which the notice was showing, so the notice must
// also disappear.
TEST_F(SideWindows, TheShaderNoticeCountsCompilingPipelinesWhileNoStartUpScreenShows) {
  struct Case {
    uint32_t queued;
    bool startupScreen;
    const char* shown;  // null: no window
  } cases[] = {{0, false, nullptr}, {1, false, "1 shader compiling"}, {3, false, "3 shaders compiling"},
               {3, true, nullptr}};
  for (const Case& c : cases) {
    TheFakes().queuedPipelines = c.queued;
    // The flag is the reverse of the column: 0 means the start-up screen is still up, 1 that it
    // has been confirmed.
    so::g_strapInputAccepted = c.startupScreen ? 0 : 1;
    const std::string text = FrameText();
    Frame();
    if (c.shown == nullptr) {
      EXPECT_EQ(Window("Shader Compilation Status"), nullptr) << c.queued;
      EXPECT_THAT(text, Not(HasSubstr("compiling"))) << c.queued;
    } else {
      EXPECT_NE(Window("Shader Compilation Status"), nullptr) << c.queued;
      EXPECT_THAT(text, HasSubstr(c.shown));
      EXPECT_THAT(text, Not(HasSubstr("1 shaders")));
    }
  }
  so::g_strapInputAccepted = 1;
}

// The first frame measures the windows and the second places them with known sizes, which the
// right-aligned FPS window needs: its right edge is its position plus its width.
TEST_F(SideWindows, TheCornersMoveBelowTheMenuBar) {
  TheFakes().queuedPipelines = 2;
  so::g_showFps = true;
  Frame();
  Frame();
  const ImGuiWindow* shaders = Window("Shader Compilation Status");
  const ImGuiWindow* fps = Window("FPS Overlay");
  ASSERT_NE(shaders, nullptr);
  ASSERT_NE(fps, nullptr);
  EXPECT_EQ(shaders->Pos.y, 10.0f);
  EXPECT_EQ(fps->Pos.y, 10.0f);
  EXPECT_EQ(fps->Pos.x + fps->Size.x, 1270.0f) << "its right edge 10 pixels from the screen's";
  // The window pointers fetched above remain valid, since ImGui reuses the same window object for
  // the same name. The bar moves both down by its own height, one frame height.
  so::g_topBarVisible = true;
  Frame();
  EXPECT_EQ(shaders->Pos.y, 10.0f + ImGui::GetFrameHeight());
  EXPECT_EQ(fps->Pos.y, 10.0f + ImGui::GetFrameHeight());
}

// Times are stored in milliseconds, so 0.016 s becomes 16. Frames of 1.5 s and of exactly 1 s
// leave a 0, yet each still uses up a slot, hence position 3 after three frames. The ring has 180
// slots, so 179 is the last before it wraps.
TEST_F(SideWindows, EachFrameRecordsItsTimeAndAStallOfASecondRecordsNothing) {
  Frame(0.016f);
  Frame(1.5f);
  Frame(1.0f);
  EXPECT_FLOAT_EQ(so::g_frameTimes[0], 16.0f);
  EXPECT_EQ(so::g_frameTimes[1], 0.0f);
  EXPECT_EQ(so::g_frameTimes[2], 0.0f);
  EXPECT_EQ(so::g_frameTimeNext, 3u);
  so::g_frameTimeNext = 179;
  Frame(0.02f);
  EXPECT_FLOAT_EQ(so::g_frameTimes[179], 20.0f);
  EXPECT_EQ(so::g_frameTimeNext, 0u) << "the ring wraps";
}

// The Motion line appears only when clearly fewer distinct pictures than presents are shown. 58 of
// 60 is close enough to leave it out, while 30 of 60 brings it in.
TEST_F(SideWindows, TheFpsLinesFollowThePresentTiming) {
  so::g_showFps = true;
  EXPECT_THAT(FrameText(), HasSubstr("FPS: --"));

  TheFakes().timing.sampleCount = 59;
  TheFakes().timing.presentsPerSecond = 60.0;
  TheFakes().timing.distinctPicturesPerSecond = 58.0;
  std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("FPS: 60.0"));
  EXPECT_THAT(text, Not(HasSubstr("Motion")));

  TheFakes().timing.distinctPicturesPerSecond = 30.0;
  text = FrameText();
  EXPECT_THAT(text, HasSubstr("Motion: 30.0"));

  so::g_showFps = false;
  Frame();
  EXPECT_EQ(Window("FPS Overlay"), nullptr);
}

// The top of the graph never falls below 33.33 ms, the time of a frame at 30 FPS. Ten percent
// above a maximum of 10 would be just 11, so the minimum applies and there is no room for a 30 Hz
// line.
TEST_F(SideWindows, EvenFrameTimesKeepTheMinimumScaleAndOnlyTheSixtyHertzLine) {
  FillFrameTimes(10.0f);
  const so::FrameTimeSummary summary = so::SummarizeFrameTimes();
  EXPECT_FLOAT_EQ(summary.average, 10.0f);
  EXPECT_FLOAT_EQ(summary.max, 10.0f);
  EXPECT_FLOAT_EQ(summary.scale, 33.333332f);
  EXPECT_FALSE(summary.thirtyHzLine);

  so::g_frameGraph = true;
  FillFrameTimes(10.0f);
  // The frame lasts 0.01 s and so records 10 ms itself, which keeps the ring even and the average
  // exact.
  const std::string text = FrameText(0.01f);
  EXPECT_THAT(text, HasSubstr("Frame: 10.0 ms"));
  EXPECT_THAT(text, HasSubstr("avg 10.0  max 10.0"));
  EXPECT_EQ(VerticesOfColour("FPS Overlay", kReferenceLine), 4u) << "one line";
  // One rectangle of four vertices for each of the 180 samples, 720 in all.
  EXPECT_EQ(VerticesOfColour("FPS Overlay", kGreen), 180u * 4u) << "every bar green";
  EXPECT_EQ(VerticesOfColour("FPS Overlay", kRed), 0u);
}

// 40 ms plus ten percent gives a scale of 44, which is above 33.33, so the second line fits in. At
// 25 FPS that bar is red, while 16 ms is 62.5 FPS and stays green.
TEST_F(SideWindows, OneSlowFrameRaisesTheScaleDrawsTheThirtyHertzLineAndShowsRed) {
  FillFrameTimes(16.0f);
  so::g_frameTimes[5] = 40.0f;
  const so::FrameTimeSummary summary = so::SummarizeFrameTimes();
  EXPECT_FLOAT_EQ(summary.max, 40.0f);
  EXPECT_FLOAT_EQ(summary.scale, 44.0f);
  EXPECT_TRUE(summary.thirtyHzLine);

  so::g_frameGraph = true;
  so::g_frameTimeNext = 6;
  Frame(0.016f);  // its own sample goes to slot 6, among the 16-ms ones
  EXPECT_EQ(VerticesOfColour("FPS Overlay", kReferenceLine), 8u) << "two lines";
  EXPECT_EQ(VerticesOfColour("FPS Overlay", kRed), 4u) << "one red bar";
}

TEST(FrameTimeColour, ByFrameRate) {
  struct Case {
    float ms;
    uint32_t colour;
  } cases[] = {{35.714287f, kRed}, {35.7f, kYellow}, {18.181818f, kYellow}, {18.18f, kGreen}, {1.0f, kGreen}};
  for (const Case& c : cases) EXPECT_EQ(so::FrameTimeColour(c.ms), c.colour) << c.ms;
}

}  // namespace
