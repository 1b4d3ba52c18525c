// The overlay's frame: the menu bar and its pages clicked with the mouse,
// the quit dialog, the display-mode follow-up and the cursor auto-hide.
#include <gtest/gtest.h>

#include "runtime/audio/audio_backend.h"
#include "runtime/audio/dsp_mailbox.h"
#include "runtime/config/runtime_game_graphics_options.h"
#include "runtime/cpu/cpu_hooks.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/input/input_bindings.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/startup_screen.h"
#include "tests/ui/overlay_test_support.h"

namespace {

using overlay_test::Key;
using overlay_test::OverlayTest;
using overlay_test::SdlOfType;
using overlay_test::TheFakes;
namespace so = settings_overlay;
using testing::HasSubstr;
using testing::Not;

// These are SDL scancodes, the same numbering as the stored mute key, whose default of 49 is this
// backslash key.
constexpr int32_t kF10 = 67;
constexpr int32_t kEscape = 41;
constexpr int32_t kBackslash = 49;

class OverlayDraw : public OverlayTest {
 protected:
  // F10 is a toggle, so this must be called with the bar hidden; a second call would close it
  // again. The two frames are needed before a click: ImGui decides what the mouse is over from the
  // windows of the previous frame, so the bar has to have been laid out once already.
  void OpenBar() {
    Events({Key(kF10)});
    Frame();
    Frame();
  }
  // Looks through the vertices that the last frame left in the background list, so a frame must
  // have run first. The match is exact, alpha included: 0x46000000 is black with alpha 0x46, that
  // is 70 of 255, and the same black at another alpha does not count.
  static bool BackgroundHas(ImU32 colour) {
    const ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      if (vertex.col == colour) return true;
    }
    return false;
  }
};

// The first frame, before any key, is the baseline: it shows that the window, the backdrop and the
// input block come from F10 and were not there from the start.
TEST_F(OverlayDraw, F10ShowsTheDimmedBackdropTheHintAndTheMenuBar) {
  Frame();
  EXPECT_EQ(Window("##MainMenuBar"), nullptr);
  EXPECT_FALSE(BackgroundHas(0x46000000));
  EXPECT_FALSE(InputBindings::InputBlocked());

  Events({Key(kF10)});
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Brindlecap: Vesperine"));
  EXPECT_THAT(text, HasSubstr("Settings open - game controls disabled."));
  EXPECT_THAT(text, HasSubstr("Press F10 to return to the game."));
  EXPECT_THAT(text, HasSubstr("Resolution: 1x (480p)"));
  EXPECT_THAT(text, HasSubstr("Audio: 100%"));
  EXPECT_TRUE(BackgroundHas(0x46000000));
  EXPECT_NE(Window("##MainMenuBar"), nullptr);
  EXPECT_TRUE(InputBindings::InputBlocked());

  // The bar's own entry closes it without any key event, so the input block can only have been
  // lifted by the drawing code. If only the key handler updated the block, the game would stay
  // without controls after this click.
  ASSERT_TRUE(Click("##MainMenuBar", MenuBarItemId("Hide (F10)")));
  EXPECT_FALSE(so::g_topBarVisible);
  EXPECT_FALSE(InputBindings::InputBlocked()) << "the frame re-derives the block";
}

// The label is looked up anew each frame from the scale. 2.2501 is 0.0001 away from the 2.25 row
// and takes its name; 2.26 is 0.01 away, matches no row and reads Custom; 0 stands for the screen
// size.
TEST_F(OverlayDraw, TheResolutionMenuIsLabelledByTheRowWithinAThousandth) {
  struct Case {
    float scale;
    const char* label;
  } cases[] = {{2.2501f, "Resolution: 2.25x (1080p)"}, {2.26f, "Resolution: Custom"}, {0.0f, "Resolution: Auto (screen size)"}};
  OpenBar();
  for (const Case& c : cases) {
    // Setting the variable directly skips the setter, so nothing is requested or written here and
    // only the label is under test.
    so::g_resolutionScale = c.scale;
    EXPECT_THAT(FrameText(), HasSubstr(c.label)) << c.scale;
  }
}

// A choice has to reach three places: the overlay's variable, the latest display request and the
// key in the file. The checks after the first click cover them one by one.
TEST_F(OverlayDraw, ChoosingAResolutionRequestsAndWritesItUnlessInterpolationExcludesIt) {
  OpenBar();
  ASSERT_TRUE(OpenMenu("Resolution: 1x (480p)"));
  EXPECT_THAT(FrameText(), HasSubstr("Rendering 0x0"));
  ASSERT_TRUE(ClickInMenu("3x (1440p)"));
  EXPECT_EQ(so::g_resolutionScale, 3.0f);
  EXPECT_EQ(DisplaySettings::Latest().scale, 3.0f);
  EXPECT_EQ(KeyLine("resolution_multiplier"), "resolution_multiplier = 3");

  // Set behind the setter's back, so the scale of 3 is not reconsidered; what changes is which
  // rows of the menu may be chosen.
  so::g_frameInterpolationMode = 1;
  Frame();
  ASSERT_TRUE(OpenMenu("Resolution: 3x (1440p)"));
  // A true result means only that the row was found and clicked. The scale still being 3 is what
  // shows that the row was disabled. The next click comes without opening the menu again, so the
  // refused click must also have left it open.
  ASSERT_TRUE(ClickInMenu("8x (3840p)")) << "shown";
  EXPECT_EQ(so::g_resolutionScale, 3.0f) << "but not chosen";
  ASSERT_TRUE(ClickInMenu("4.5x (4K)"));
  EXPECT_EQ(so::g_resolutionScale, 4.5f);
  EXPECT_TRUE(KeepsUserLines());
}

// One choice in the combo has four effects: the overlay's mode, the renderer's rate, the scale
// lowered from 8 to 4, and a new request for the exclusive display mode. The rate and the scale
// must both end up in the file.
TEST_F(OverlayDraw, ChoosingInterpolationAppliesWritesAndLowersTheLargestScale) {
  so::g_resolutionScale = 8.0f;
  // The window's mode and the overlay's copy are set together. If they differed, the next frame
  // would take it for a change made elsewhere and store it, which would mix with what the combo
  // does.
  TheFakes().displayMode = EASEL_DISPLAY_EXCLUSIVE;
  so::g_displayMode = EASEL_DISPLAY_EXCLUSIVE;
  OpenBar();
  ASSERT_TRUE(OpenMenu("Graphics"));
  ASSERT_TRUE(Click("##Menu_00", ItemId("##Menu_00", "Frame interpolation (experimental)")));
  // The combo's list is a popup window of its own. It needs a frame after the click to be laid out
  // before one of its entries can be hit.
  Frame();
  ASSERT_TRUE(Click("##Combo_01", ItemId("##Combo_01", "120 FPS")));
  // The overlay keeps a mode number and not the rate: 0 is off, 1 is 120 FPS and 2 is 180 FPS. The
  // renderer and the file get the rate itself.
  EXPECT_EQ(so::g_frameInterpolationMode, 1);
  EXPECT_EQ(easel_get_frame_interpolation_fps(), 120u);
  EXPECT_EQ(KeyLine("frame_interpolation_fps"), "frame_interpolation_fps = 120");
  EXPECT_EQ(so::g_resolutionScale, 4.0f);
  EXPECT_EQ(KeyLine("resolution_multiplier"), "resolution_multiplier = 4");
  EXPECT_EQ(TheFakes().modeRequests, std::vector<int32_t>{EASEL_DISPLAY_EXCLUSIVE}) << "chosen anew for the rate";

  // The entry already chosen is applied and written again.
  config_test::WriteFile(file_, overlay_test::BaseConfigText());
  Frame();
  ASSERT_TRUE(Click("##Menu_00", ItemId("##Menu_00", "Frame interpolation (experimental)")));
  Frame();
  ASSERT_TRUE(Click("##Combo_01", ItemId("##Combo_01", "120 FPS")));
  EXPECT_EQ(KeyLine("frame_interpolation_fps"), "frame_interpolation_fps = 120");
  EXPECT_TRUE(KeepsUserLines());
  // The rate is held by the renderer library, so the test puts it back to 0, which means no
  // interpolation.
  easel_set_frame_interpolation_fps(0);
}

// The order is request, look at the outcome, then store. A refused mode leaves both the overlay's
// variable and the file alone, so the next start does not ask for a mode that was never in force.
TEST_F(OverlayDraw, ARefusedDisplayModeIsNotWritten) {
  OpenBar();
  ASSERT_TRUE(OpenMenu("Graphics"));
  TheFakes().refusedModes = {EASEL_DISPLAY_WINDOWED};
  ASSERT_TRUE(Click("##Menu_00", ItemId("##Menu_00", "Display mode")));
  Frame();
  ASSERT_TRUE(Click("##Combo_01", ComboEntryId("##Combo_01", 0, "Windowed")));
  // The recorded request proves that the click arrived, so the unchanged mode below is due to the
  // refusal and not to a missed entry.
  EXPECT_EQ(TheFakes().modeRequests, std::vector<int32_t>{EASEL_DISPLAY_WINDOWED});
  EXPECT_EQ(so::g_displayMode, EASEL_DISPLAY_BORDERLESS);
  // The whole file is compared, not just the display_mode line, so a rewrite that changed anything
  // else would show too.
  EXPECT_EQ(ConfigText(), overlay_test::BaseConfigText());

  // The Graphics menu is still open from before, which is why the second try goes straight to the
  // combo.
  TheFakes().refusedModes.clear();
  ASSERT_TRUE(Click("##Menu_00", ItemId("##Menu_00", "Display mode")));
  Frame();
  ASSERT_TRUE(Click("##Combo_01", ComboEntryId("##Combo_01", 2, "Exclusive fullscreen")));
  EXPECT_EQ(so::g_displayMode, EASEL_DISPLAY_EXCLUSIVE);
  EXPECT_EQ(KeyLine("display_mode"), "display_mode = \"exclusive\"");
  EXPECT_THAT(FrameText(), HasSubstr("Requests the closest native-resolution display mode"));
}

// Each box is checked in the overlay or the library it drives and then in the file. The copy
// filter and the skipping of draws are on by default, so their first click switches them off,
// while bloom and the FPS display go the other way.
TEST_F(OverlayDraw, GraphicsCheckBoxesApplyAndWriteTheirKeys) {
  OpenBar();
  ASSERT_TRUE(OpenMenu("Graphics"));
  EXPECT_THAT(FrameText(), HasSubstr("Graphics API: Automatic"));
  ASSERT_TRUE(ClickInMenu("Disable bloom"));
  // The mask holds 16 and the file spells the same value in hexadecimal, 0x10.
  EXPECT_EQ(so::g_disabledPostProcessingPaths, 16u);
  EXPECT_EQ(RuntimeGameGraphicsOptions::DisabledPostProcessingPaths(), 16u);
  EXPECT_EQ(KeyLine("disabled_post_processing_paths"), "disabled_post_processing_paths = 0x10");
  ASSERT_TRUE(ClickInMenu("Disable copy filter"));
  EXPECT_FALSE(easel_get_disable_copy_filter());
  EXPECT_EQ(KeyLine("disable_copy_filter"), "disable_copy_filter = false");
  ASSERT_TRUE(ClickInMenu("Skip draws while shaders compile"));
  EXPECT_FALSE(easel_get_skip_unready_pipelines());
  EXPECT_EQ(KeyLine("skip_unready_pipelines"), "skip_unready_pipelines = false");
  ASSERT_TRUE(ClickInMenu("Show FPS"));
  EXPECT_TRUE(so::g_showFps);
  EXPECT_EQ(KeyLine("show_fps"), "show_fps = true");
  EXPECT_TRUE(KeepsUserLines());
  // These three settings live in the renderer and the game options, outside the overlay's own
  // variables, so they are returned to their defaults by hand.
  easel_set_disable_copy_filter(true);
  easel_set_skip_unready_pipelines(true);
  RuntimeGameGraphicsOptions::SetDisabledPostProcessingPaths(0);
}

// The note depends on the aspect the program started with, not on the previous choice: 4:3 to 16:9
// shows it, and going back to 4:3 removes it although the setting has been changed twice by then.
TEST_F(OverlayDraw, SwitchingBetweenFourThreeAndWideShowsTheRestartNote) {
  DisplaySettings::Initialize({0, 1.0f});  // booted in 4:3
  OpenBar();
  ASSERT_TRUE(OpenMenu("Aspect: Original 4:3"));
  EXPECT_THAT(FrameText(), Not(HasSubstr("takes effect after a restart")));
  ASSERT_TRUE(ClickInMenu("16:9"));
  EXPECT_EQ(KeyLine("aspect_mode"), "aspect_mode = 1");
  // The choice is only a request until a frame boundary. The test plays that boundary itself, with
  // a 640 by 480 size, before it looks at the menu again.
  DisplaySettings::OnFrameBoundary(640, 480);
  ASSERT_TRUE(OpenMenu("Aspect: 16:9"));
  EXPECT_THAT(FrameText(), HasSubstr("Switching between 4:3 and widescreen takes effect after a restart."));
  ASSERT_TRUE(ClickInMenu("Original 4:3"));
  DisplaySettings::OnFrameBoundary(640, 480);
  ASSERT_TRUE(OpenMenu("Aspect: Original 4:3"));
  EXPECT_THAT(FrameText(), Not(HasSubstr("takes effect after a restart")));
}

// In ImGui the text after ### alone makes up an item's identity. The label can go from "Audio:
// 100%" to "Audio: Muted" while the menu is open; without the fixed part it would become a
// different menu and the open one would close.
TEST_F(OverlayDraw, TheAudioMenuKeepsItsPlaceWhenMutingChangesItsLabel) {
  OpenBar();
  ASSERT_TRUE(OpenMenu("Audio: 100%###AudioSettingsMenu"));
  // Muting by key leaves the mouse and the menu untouched, so only the label changes between the
  // two frames.
  Events({Key(kBackslash)});
  const std::string text = FrameText();
  EXPECT_THAT(text, HasSubstr("Audio: Muted"));
  EXPECT_NE(Window("##Menu_00"), nullptr) << "still open";
  ASSERT_TRUE(ClickInMenu("Mute"));
  EXPECT_FALSE(so::g_audioMuted);
  EXPECT_FALSE(AudioBackend::Instance().Muted());
  EXPECT_EQ(KeyLine("muted"), "muted = false");

  // Master is a slider, and a click inside it sets the value from the position. The exact
  // percentage depends on the layout, so the test reads it back and checks that the others agree:
  // 50 percent, for instance, must be 0.5 in the audio backend and in the cached configuration.
  ASSERT_TRUE(HoverItem("##Menu_00", ItemId("##Menu_00", "Master")));
  ClickHere();
  const int32_t percent = so::g_audioVolumePercent;
  EXPECT_LT(percent, 100) << "a click inside the slider moves it";
  EXPECT_FLOAT_EQ(AudioBackend::Instance().MasterVolume(), static_cast<float>(percent) * 0.01f);
  EXPECT_FLOAT_EQ(*RuntimeConfigFile::Get().volume, static_cast<float>(percent) * 0.01f);
  EXPECT_NE(KeyLine("volume"), "volume = 1.0");

  ASSERT_TRUE(ClickInMenu("Mix audio on a worker thread"));
  EXPECT_FALSE(AxDspHle::MixWorkerEnabled());
  EXPECT_EQ(KeyLine("mix_worker"), "mix_worker = false");
  EXPECT_TRUE(KeepsUserLines());
  AudioBackend::Instance().SetMasterVolume(1.0f);
  AxDspHle::SetMixWorkerEnabled(true);
}

// The button shows the current key's name. The "##binding" part is not displayed but belongs to
// the identity, so the test has to build the same string to find it.
TEST_F(OverlayDraw, TheMuteShortcutButtonStartsItsRebind) {
  OpenBar();
  ASSERT_TRUE(OpenMenu("Audio: 100%###AudioSettingsMenu"));
  ASSERT_TRUE(ClickInMenu((so::KeyBindingName(kBackslash) + "##binding").c_str()));
  EXPECT_TRUE(so::g_rebind.active);
  EXPECT_EQ(so::g_rebind.kind, so::RebindKind::kMuteShortcut);
  EXPECT_EQ(so::g_rebind.label, "Mute shortcut");
  // The click only records the rebind; its window is drawn by the next frame, and game input stays
  // blocked while it waits.
  Frame();
  EXPECT_NE(Window("Rebind input"), nullptr);
  EXPECT_TRUE(InputBindings::InputBlocked());
}

// The dialog is opened three times, since each way out closes it. The exit count is checked after
// Cancel as well as after Exit, so a cancelled dialog that still left the game would be caught.
TEST_F(OverlayDraw, TheQuitDialogClosesWithEscapeOrCancelAndExitsWithExit) {
  OpenBar();
  ASSERT_TRUE(Click("##MainMenuBar", MenuBarItemId("X")));
  Frame();
  EXPECT_TRUE(so::g_exitPromptOpen);
  EXPECT_THAT(FrameText(), HasSubstr("Quit the game?"));

  Events({Key(kEscape)});
  Frame();
  Frame();
  EXPECT_EQ(Window("Exit"), nullptr);
  EXPECT_TRUE(so::g_topBarVisible) << "the menu bar stays";

  ASSERT_TRUE(Click("##MainMenuBar", MenuBarItemId("X")));
  Frame();
  ASSERT_TRUE(Click("Exit", ItemId("Exit", "Cancel")));
  Frame();
  EXPECT_FALSE(so::g_exitPromptOpen);
  EXPECT_EQ(Window("Exit"), nullptr);
  EXPECT_EQ(TheFakes().exits, 0u);

  ASSERT_TRUE(Click("##MainMenuBar", MenuBarItemId("X")));
  Frame();
  ASSERT_TRUE(Click("Exit", ItemId("Exit", "Exit")));
  EXPECT_EQ(TheFakes().exits, 1u);
}

// Writes to stderr because that is the stream an exit test captures and matches in the parent.
void NoteStop() { std::fputs("[test] stopped before exit\n", stderr); }

// Mend: without the window-close service the dialog's Exit called exit(0)
// itself, past the road every other ending takes: what must stop first did
// not, and an ending already under way on another thread was overtaken.
TEST_F(OverlayDraw, ExitWithoutTheWindowCloseServiceLeavesThroughTheProcessExit) {
  OpenBar();
  ASSERT_TRUE(Click("##MainMenuBar", MenuBarItemId("X")));
  Frame();
  // The statement runs in a child process, so the cleared service and the hook never reach the
  // other tests. If the click came back without ending the process, the code would be 9 and the
  // test would fail. The anchored pattern demands that the stop line is the whole of the output,
  // so the hook must run exactly once.
  EXPECT_EXIT(
      {
        so::g_overlayServices.exitForWindowClose = nullptr;
        g_cpuHooks.stopBeforeExit = &NoteStop;
        ProcessExit::Arm();
        (void)Click("Exit", ItemId("Exit", "Exit"));
        std::_Exit(9);
      },
      testing::ExitedWithCode(0), "^\\[test\\] stopped before exit\n$");
}

// The mode is changed in the fake window with no request from the overlay, as when something else
// switches it. A frame compares the two and writes only on a difference, so the first frame leaves
// the file as it was.
TEST_F(OverlayDraw, AModeChangedElsewhereIsFollowedAndStored) {
  Frame();
  EXPECT_EQ(ConfigText(), overlay_test::BaseConfigText()) << "nothing changed";
  TheFakes().displayMode = EASEL_DISPLAY_WINDOWED;
  Frame();
  EXPECT_EQ(so::g_displayMode, EASEL_DISPLAY_WINDOWED);
  EXPECT_EQ(KeyLine("display_mode"), "display_mode = \"windowed\"");
}

// The fake clock moves only when told to, and each call that shows or hides the cursor is added to
// a list. A repeated call in a later frame would lengthen the list, so it proves that only changes
// are passed on.
TEST_F(OverlayDraw, AnIdleCursorHidesAfterFiveSecondsAndComesBackWithTheMouseOrTheMenuBar) {
  Frame();
  TheFakes().now += std::chrono::nanoseconds(4'999'999'999);
  Frame();
  EXPECT_TRUE(TheFakes().cursorCalls.empty()) << "exactly 5 s is not idle yet";
  TheFakes().now += std::chrono::nanoseconds(1);
  Frame();
  Frame();
  EXPECT_EQ(TheFakes().cursorCalls, std::vector<bool>{false}) << "hidden once";
  // While the cursor is hidden this flag keeps ImGui's platform code from setting the cursor
  // itself, which could bring it back. It must be cleared again when the cursor returns.
  EXPECT_NE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange, 0);

  Events({SdlOfType(SDL_MOUSEMOTION)});
  Frame();
  EXPECT_EQ(TheFakes().cursorCalls, (std::vector<bool>{false, true}));
  EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange, 0);

  // Six seconds without the mouse hide the cursor a second time. F10 then shows it with no mouse
  // movement at all, since the menu bar needs a pointer.
  TheFakes().now += std::chrono::seconds(6);
  Frame();
  Events({Key(kF10)});
  Frame();
  EXPECT_EQ(TheFakes().cursorCalls, (std::vector<bool>{false, true, false, true})) << "the menu bar shows it";
}

// The tap is a pending value that is zero once a frame has used it. Doing it twice shows that a
// later tap is taken as well, and the two frames account for exactly two waits.
TEST_F(OverlayDraw, EveryFrameWaitsForTheWorkerAndDrawsTheLanMenuAndThePagesOnDemand) {
  NetplayUi::Tap(0.5f, 0.5f);
  Frame();
  EXPECT_EQ(NetplayUi::g_tap.load(), 0u) << "the LAN menu took the tap";
  NetplayUi::Tap(0.5f, 0.5f);
  Frame();
  EXPECT_EQ(NetplayUi::g_tap.load(), 0u);
  EXPECT_EQ(TheFakes().waits, 2u);
  EXPECT_EQ(Window(so::kStartupWindowName), nullptr);

  OpenBar();
  ASSERT_TRUE(OpenMenu("Controller settings"));
  EXPECT_THAT(FrameText(), HasSubstr("Every connected gamepad controls Pellam (player 1), mapped for its type."));
  ASSERT_TRUE(OpenMenu("LAN Play"));
  EXPECT_THAT(FrameText(), HasSubstr("Devices asked for rooms directly:"));

  // Zero means that the start-up screen is still waiting for input, so its window must appear. The
  // flag goes back to 1 at the end.
  so::g_strapInputAccepted = 0;
  Frame();
  EXPECT_NE(Window(so::kStartupWindowName), nullptr);
  so::g_strapInputAccepted = 1;
}

// A plain test and not the fixture, because it must run with no ImGui context. The assertion
// guards that condition; returning without a crash is the result.
TEST(OverlayDrawWithoutImGui, DoesNothing) {
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  settings_overlay::Draw();
}

TEST_F(OverlayDraw, OutsideAnImGuiFrameNothingIsDrawn) {
  Frame();
  // The wait for the worker stands for the whole of Draw here: an unchanged count means it
  // returned early. The frame that follows raises the count by one, which shows that the stray
  // call did no lasting harm.
  const uint32_t waits = TheFakes().waits;
  so::Draw();  // the renderer's frame did not begin
  EXPECT_EQ(TheFakes().waits, waits);
  Frame();
  EXPECT_EQ(TheFakes().waits, waits + 1);
}

}  // namespace
