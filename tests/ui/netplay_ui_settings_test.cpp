// The LAN menu's settings screen over the real overlay settings and a
// "Config.toml" in the temporary home.
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/keybinds.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/ui/settings_overlay_state.h"
#include "tests/config/config_test_support.h"
#include "tests/ui/netplay_ui_test_support.h"

namespace netplay_ui_test {
namespace {

namespace so = settings_overlay;

// The settings screen is driven one action per frame, and each check reads the menu's own state in
// ui::g_ui next to the overlay settings that the menu changes. SetUp gives every test a default
// config file, freshly seeded settings and key bindings, and the screen shown at row 0. Act queues
// action bits and draws the frame that handles them, while Surface reports the picture size, on
// which the list of resolutions depends. Tests set the selection by number, so a new or moved row
// on the screen means changing those numbers here.
class SettingsScreen : public NetplayUiTest {
 protected:
  void SetUp() override {
    NetplayUiTest::SetUp();
    // Written before the first Get, so that the config is there with its default text when it is
    // asked for.
    config_test::WriteFile(RuntimeConfigFile::ResolveConfigPath(), std::string(RuntimeConfigFile::DefaultConfigText()));
    (void)RuntimeConfigFile::Get();
    so::ResetInteractionStateForTesting();
    so::SeedSettings(RuntimeUserConfig{});
    Keybinds::ResetForTesting();
    ui::Show(ui::SettingsMenu, 0);
  }
  void TearDown() override {
    // A test may end with a key capture still running, as the keybind tests do, and the bindings
    // outlive the fixture.
    Keybinds::ResetForTesting();
    NetplayUiTest::TearDown();
  }
  // A surface wider than 16:9 (or not), as the renderer reports it.
  void Surface(bool wide) { DisplaySettings::OnFrameBoundary(wide ? 2560 : 1280, wide ? 1080 : 720); }
  // One action on the screen, then a frame.
  void Act(uint32_t actions) {
    // Or-ed in, so one call can carry several actions, such as Down with Confirm.
    ui::g_ui.actions |= actions;
    Frame();
  }
  // Reads the tap rectangles of the frame drawn last, so call Frame after a change of settings and
  // before this.
  bool HitOnRow(int32_t row) {
    for (const ui::Hit& hit : ui::g_hits) {
      if (hit.index == row) return true;
    }
    return false;
  }
};

TEST_F(SettingsScreen, MatchingTheScreenGreysTheResolutionRowAndSkipsIt) {
  // Scale 0 stands for matching the screen. Row 1 is then passed over both ways: Down goes from 0
  // to 2 and Up from 2 to 0.
  so::SetRenderScale(0);
  Frame();
  EXPECT_FALSE(HitOnRow(1)) << "no taps on the greyed row";
  Act(ui::kDown);
  EXPECT_EQ(ui::g_ui.selection, 2);
  Act(ui::kUp);
  EXPECT_EQ(ui::g_ui.selection, 0);
  so::SetRenderScale(2);
  Frame();
  EXPECT_TRUE(HitOnRow(1));
}

TEST_F(SettingsScreen, SwitchingMatchingOffRestoresTheLastFixedResolutionAndItsUltrawideChoice) {
  Surface(true);
  so::SetAspect(2);
  so::SetRenderScale(1.5f);
  ui::g_ui.selection = 2;
  Act(ui::kConfirm);
  EXPECT_EQ(so::RenderScale(), 0);
  // The way back must restore the pair 1.5 and 2 that was in force when matching went on, not the
  // aspect found at the second Confirm.
  so::SetAspect(1);  // changed elsewhere meanwhile
  Act(ui::kConfirm);
  EXPECT_EQ(so::RenderScale(), 1.5f);
  EXPECT_EQ(so::Aspect(), 2) << "ultrawide again";
  const std::vector<ui::VideoChoice> choices = ui::VideoChoices();
  EXPECT_TRUE(choices[ui::CurrentChoice(choices)].ultrawide);
}

TEST_F(SettingsScreen, TheResolutionStopsAtTheEndsAndConfirmWraps) {
  Surface(false);
  ui::g_ui.selection = 1;
  // 4 is the last choice and 0.5 the first. Right and Left stop there, and only Confirm goes round
  // from one to the other.
  so::SetRenderScale(4);
  Act(ui::kRight);
  EXPECT_EQ(so::RenderScale(), 4) << "Right on the last stays";
  Act(ui::kConfirm);
  EXPECT_EQ(so::RenderScale(), 0.5f) << "Confirm wraps";
  Act(ui::kLeft);
  EXPECT_EQ(so::RenderScale(), 0.5f);
  Act(ui::kRight);
  EXPECT_EQ(so::RenderScale(), 0.75f);
}

TEST_F(SettingsScreen, ChoicesLabelsAndTheChoiceOfAnUnlistedScale) {
  Surface(false);
  EXPECT_EQ(ui::VideoChoices().size(), 7u);
  EXPECT_EQ(ui::ResolutionLabel(1.5f, false), "1.5x (720p)");
  EXPECT_EQ(ui::ResolutionLabel(2, true), "2x Ultrawide");
  // 1.25 is not among the choices, yet the screen still needs a current one, and that is 1x.
  so::SetRenderScale(1.25f);
  std::vector<ui::VideoChoice> choices = ui::VideoChoices();
  EXPECT_EQ(choices[ui::CurrentChoice(choices)].scale, 1.0f);

  Surface(true);
  so::SetAspect(2);
  choices = ui::VideoChoices();
  // A wide surface offers the 7 scales twice, plain and ultrawide. The assertion stops the test
  // before the list is indexed.
  ASSERT_EQ(choices.size(), 14u);
  const ui::VideoChoice chosen = choices[ui::CurrentChoice(choices)];
  EXPECT_EQ(chosen.scale, 1.0f);
  EXPECT_TRUE(chosen.ultrawide) << "the 1x choice of the same kind";
}

TEST_F(SettingsScreen, ChangesAreReportedOnceAndVsyncIsNot) {
  float scale = -1;
  bool fps = false, coins = false, graph = false;
  int aspect = -1;
  // Seeding the settings must not count as a change, or the first report would come without any
  // action by the player.
  EXPECT_FALSE(ui::TakeSettingsChange(scale, fps, aspect, coins, graph));
  ui::g_ui.selection = 6;
  const bool vsync = so::VSync();
  Act(ui::kConfirm);
  EXPECT_NE(so::VSync(), vsync);
  EXPECT_FALSE(ui::TakeSettingsChange(scale, fps, aspect, coins, graph));
  ui::g_ui.selection = 3;
  const bool shown = so::ShowFps();
  Act(ui::kConfirm);
  ASSERT_TRUE(ui::TakeSettingsChange(scale, fps, aspect, coins, graph));
  EXPECT_EQ(fps, !shown);
  // The report carries the other settings too: the scale is filled in although only the FPS row
  // was changed.
  EXPECT_EQ(scale, so::RenderScale());
  EXPECT_FALSE(ui::TakeSettingsChange(scale, fps, aspect, coins, graph));
}

TEST_F(SettingsScreen, KeybindsWalkBothColumnsAndBackWaitsForACapture) {
  Act(ui::kRight);
  EXPECT_EQ(ui::g_settingsTab, 1u);
  Act(ui::kDown);
  EXPECT_EQ(ui::g_ui.selection, 1);
  Act(ui::kRight);
  EXPECT_EQ(ui::g_ui.selection, 7) << "same line, right column";
  // The left column holds selections 1 to 6 and the right one 7 to 12, so five Downs lead from 7
  // to 12 and the sixth leaves the keys for the buttons 13 and 14.
  for (int i = 0; i < 5; ++i) Act(ui::kDown);
  Act(ui::kDown);
  EXPECT_EQ(ui::g_ui.selection, 14) << "OK under the right column";
  Act(ui::kLeft);
  EXPECT_EQ(ui::g_ui.selection, 13);
  Act(ui::kUp);
  EXPECT_EQ(ui::g_ui.selection, 6);
  Act(ui::kConfirm);
  // Selection 0 lies above the keys, so selection 6 is key 5.
  EXPECT_EQ(Keybinds::Capturing(), 5);
  Act(ui::kBack);
  EXPECT_EQ(ui::g_ui.screen, ui::SettingsMenu) << "Back does not close while a key is captured";
}

// A move and a confirm in the same frame capture the key focused before the move.
TEST_F(SettingsScreen, AConfirmWithAMoveCapturesTheKeyFocusedBefore) {
  ui::g_settingsTab = 1;
  ui::g_ui.selection = 3;
  Act(ui::kDown | ui::kConfirm);
  EXPECT_EQ(ui::g_ui.selection, 4);
  // Selection 3 is key 2. Had the move been applied first, the capture would be for key 3.
  EXPECT_EQ(Keybinds::Capturing(), 2);
}

TEST_F(SettingsScreen, ClosingGivesTheFocusBackToTheGearUnlessOpenedFromAGameMenu) {
  Act(ui::kBack);
  EXPECT_EQ(ui::g_ui.screen, ui::Couch);
  EXPECT_TRUE(ui::g_ui.toggleFocused);
  EXPECT_EQ(ui::g_ui.toggleColumn, 1);

  ui::Show(ui::SettingsMenu, 0);
  // The first close left this true, so it is cleared by hand. Otherwise the check below could not
  // tell whether the second close sets it.
  ui::g_ui.toggleFocused = false;
  ui::g_ui.settingsFromMenu = true;
  Act(ui::kBack);
  EXPECT_FALSE(ui::g_ui.toggleFocused);
  // The flag holds for one visit and is cleared on closing, so that it does not affect the next
  // one.
  EXPECT_FALSE(ui::g_ui.settingsFromMenu);
}

}  // namespace
}  // namespace netplay_ui_test
