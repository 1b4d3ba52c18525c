// The overlay's settings: what each configuration value starts as, what the
// start-up applies, what the setters apply and write (keeping the rest of
// the user's file), the start-up screen's counters and the release of the
// controllers at exit.
#include "runtime/ui/settings_overlay.h"

#include <gtest/gtest.h>

#include <functional>

#include "easel/gfx/pipeline_cache.h"
#include "easel/input/pad.h"
#include "runtime/audio/audio_backend.h"
#include "runtime/config/runtime_game_graphics_options.h"
#include "runtime/input/input_bindings.h"
#include "tests/ui/overlay_test_support.h"

namespace {

using overlay_test::OverlayTest;
using overlay_test::TheFakes;
namespace so = settings_overlay;

// Seeding only fills the overlay's variables, so no ImGui context or fixture is needed. Each case
// changes one thing in an otherwise unset configuration and asks whether the variables came out
// right. Out-of-range values are clamped and unknown words fall back, so none of them stops the
// start.
TEST(OverlaySeed, EachSettingStartsFromItsKeyOrItsDefault) {
  struct Case {
    const char* name;
    std::function<void(RuntimeUserConfig&)> configure;
    std::function<bool()> holds;
  } cases[] = {
      {"nothing set", [](RuntimeUserConfig&) {},
       [] {
         // With no key set, the display mode is borderless. That is not the fallback for an
         // unknown word, which is windowed, as the "Exclusive" case further down shows.
         return so::g_rumbleEnabled && so::g_resolutionScale == 1.0f && so::g_audioVolumePercent == 100 &&
                so::g_musicVolumePercent == 100 && !so::g_audioMuted && so::g_muteHotkey == 49 &&
                so::g_audioMixWorker && !so::g_attenuateMusicWhenMediaPlays && so::g_frameInterpolationMode == 0 &&
                so::g_displayMode == EASEL_DISPLAY_BORDERLESS && so::g_skipUnreadyPipelines &&
                so::g_disableCopyFilter && !so::g_showFps && !so::g_frameGraph && !so::g_vsync &&
                so::g_disabledPostProcessingPaths == 0 && so::g_wiiRemotesEnabled && !so::g_wiiContinuousScan &&
                so::g_spinningCoins;
       }},
      {"a volume above 1 is 100 %", [](RuntimeUserConfig& c) { c.volume = 1.7f; },
       [] { return so::g_audioVolumePercent == 100; }},
      {"a volume below 0 is 0 %", [](RuntimeUserConfig& c) { c.music_volume = -0.2f; },
       [] { return so::g_musicVolumePercent == 0; }},
      {"a volume rounds to the nearest percent", [](RuntimeUserConfig& c) { c.ui_volume = 0.335f; },
       [] { return so::g_uiVolumePercent == 34; }},
      {"mute_key -1 switches the shortcut off", [](RuntimeUserConfig& c) { c.mute_key = -1; },
       [] { return so::g_muteHotkey == -1; }},
      {"a negative scale is the screen size", [](RuntimeUserConfig& c) { c.resolution_multiplier = -2.0f; },
       [] { return so::g_resolutionScale == 0.0f; }},
      {"120 FPS is mode 1", [](RuntimeUserConfig& c) { c.frame_interpolation_fps = 120; },
       [] { return so::g_frameInterpolationMode == 1; }},
      {"180 FPS is mode 2", [](RuntimeUserConfig& c) { c.frame_interpolation_fps = 180; },
       [] { return so::g_frameInterpolationMode == 2; }},
      {"\"exclusive\"", [](RuntimeUserConfig& c) { c.display_mode = "exclusive"; },
       [] { return so::g_displayMode == EASEL_DISPLAY_EXCLUSIVE; }},
      {"\"Exclusive\" is no known word: windowed", [](RuntimeUserConfig& c) { c.display_mode = "Exclusive"; },
       [] { return so::g_displayMode == EASEL_DISPLAY_WINDOWED; }},
      {"\"windowed\"", [](RuntimeUserConfig& c) { c.display_mode = "windowed"; },
       [] { return so::g_displayMode == EASEL_DISPLAY_WINDOWED; }},
      {"only the bloom bit of the mask", [](RuntimeUserConfig& c) { c.disabled_post_processing_paths = 0xFF; },
       [] { return so::g_disabledPostProcessingPaths == 16; }},
      {"Booleans as stored",
       [](RuntimeUserConfig& c) {
         // Each of the four values is the opposite of the default in the first case, so a key that
         // was ignored could not pass unnoticed.
         c.rumble = false;
         c.vsync = true;
         c.spinning_coins = false;
         c.wii_continuous_scan = true;
       },
       [] { return !so::g_rumbleEnabled && so::g_vsync && !so::g_spinningCoins && so::g_wiiContinuousScan; }},
  };
  for (const Case& c : cases) {
    // A new configuration for each case, while the overlay's variables carry over from the last
    // one. Seeding must therefore set them all, also from keys that are missing.
    RuntimeUserConfig config;
    c.configure(config);
    so::SeedSettings(config);
    EXPECT_TRUE(c.holds()) << c.name;
  }
}

// Seeding and applying are two steps: the first fills the variables, the second passes them on to
// the audio, the renderer and the window. They must run in this order, or the old values would be
// applied.
TEST_F(OverlayTest, StartUpAppliesTheStoredSettingsAndReadsBackARefusedDisplayMode) {
  RuntimeUserConfig config;
  config.volume = 0.4f;
  config.muted = true;
  config.vsync = true;
  config.frame_interpolation_fps = 120;
  config.disable_copy_filter = false;
  config.skip_unready_pipelines = false;
  config.disabled_post_processing_paths = 16;
  config.display_mode = "exclusive";
  so::SeedSettings(config);
  // The window is in one mode, refuses the wanted one, and the file names a third. Whichever of
  // them ends up in the overlay's variable can then be told apart: it must be windowed, the mode
  // really in force.
  TheFakes().displayMode = EASEL_DISPLAY_WINDOWED;
  TheFakes().refusedModes = {EASEL_DISPLAY_EXCLUSIVE};
  // Input is blocked on purpose and the start-up screen's flag set to 0, so that the checks after
  // the call show that the start-up itself clears them.
  PADBlockInput(true);
  InputBindings::SetInputBlocked(true);
  so::g_strapInputAccepted = 0;

  so::InitializeRuntimeSettings();

  EXPECT_FLOAT_EQ(AudioBackend::Instance().MasterVolume(), 0.4f);
  EXPECT_TRUE(AudioBackend::Instance().Muted());
  EXPECT_TRUE(easel_get_vsync());
  EXPECT_EQ(easel_get_frame_interpolation_fps(), 120u);
  EXPECT_FALSE(easel_get_disable_copy_filter());
  EXPECT_FALSE(easel_get_skip_unready_pipelines());
  EXPECT_EQ(RuntimeGameGraphicsOptions::DisabledPostProcessingPaths(), 16u);
  EXPECT_EQ(TheFakes().modeRequests, std::vector<int32_t>{EASEL_DISPLAY_EXCLUSIVE});
  EXPECT_EQ(so::g_displayMode, EASEL_DISPLAY_WINDOWED) << "the mode in force";
  // The configuration was built in memory, so the file still holds its base line. A refusal at
  // start must not replace the user's wish with the mode that happened to be possible.
  EXPECT_EQ(KeyLine("display_mode"), "display_mode = \"borderless\"") << "not written at start";
  EXPECT_FALSE(so::StartupScreenVisible());
  EXPECT_FALSE(InputBindings::InputBlocked());

  // The audio backend and the renderer outlive this test's configuration, so what was applied to
  // them is undone by hand.
  AudioBackend::Instance().SetMuted(false);
  AudioBackend::Instance().SetMasterVolume(1.0f);
  easel_set_vsync(false);
  easel_set_frame_interpolation_fps(0);
  easel_set_disable_copy_filter(true);
  easel_set_skip_unready_pipelines(true);
}

// Interpolation cannot be combined with the 6x and 8x rows, so a stored one is lowered to 4. Rows
// are matched within 0.001: 6.0009 counts as 6x and is lowered, but 7.99 is 0.01 away from 8,
// counts as a custom scale and stays.
TEST_F(OverlayTest, InterpolationAtStartLowersOnlyTheTwoLargestScales) {
  struct Case {
    const char* name;
    uint32_t fps;
    float scale;
    float expected;
  } cases[] = {
      {"180 FPS at 8x", 180, 8.0f, 4.0f},
      {"120 FPS at 6x (within 0.001)", 120, 6.0009f, 4.0f},
      {"180 FPS at 7.99x", 180, 7.99f, 7.99f},
      {"no interpolation at 8x", 0, 8.0f, 8.0f},
  };
  for (const Case& c : cases) {
    // Written anew for each case, since an earlier one may have left a 4 in the file. The base
    // line of 2.25 differs from every scale in the table, so finding it again proves that nothing
    // was written.
    config_test::WriteFile(file_, overlay_test::BaseConfigText());
    RuntimeUserConfig config;
    config.frame_interpolation_fps = c.fps;
    config.resolution_multiplier = c.scale;
    so::SeedSettings(config);
    so::InitializeRuntimeSettings();
    EXPECT_EQ(so::g_resolutionScale, c.expected) << c.name;
    // A lowered scale must also be requested and stored; one that was kept must not touch the
    // file, even though the file disagrees with the seeded value.
    if (c.expected != c.scale) {
      EXPECT_EQ(KeyLine("resolution_multiplier"), "resolution_multiplier = 4") << c.name;
      EXPECT_EQ(DisplaySettings::Latest().scale, 4.0f) << c.name;
    } else {
      EXPECT_EQ(KeyLine("resolution_multiplier"), "resolution_multiplier = 2.25") << c.name << ": untouched";
    }
    EXPECT_TRUE(KeepsUserLines()) << c.name;
  }
  easel_set_frame_interpolation_fps(0);
}

// The setters work without a drawn frame. Six of them run one after the other on the same file, so
// each must keep the lines that the ones before it wrote, along with the user's own.
TEST_F(OverlayTest, SettersApplyAndWriteTheirKeyKeepingTheRestOfTheFile) {
  so::SetShowFps(true);
  so::SetVSync(true);
  so::SetFrameGraph(true);
  so::SetSpinningCoins(false);
  so::SetRenderScale(1.5f);
  so::SetAspect(1);

  EXPECT_EQ(KeyLine("show_fps"), "show_fps = true");
  EXPECT_EQ(KeyLine("vsync"), "vsync = true");
  EXPECT_EQ(KeyLine("frame_graph"), "frame_graph = true");
  EXPECT_EQ(KeyLine("spinning_coins"), "spinning_coins = false");
  EXPECT_EQ(KeyLine("resolution_multiplier"), "resolution_multiplier = 1.5");
  EXPECT_EQ(KeyLine("aspect_mode"), "aspect_mode = 1");
  EXPECT_TRUE(KeepsUserLines());

  // The cached configuration has to follow the writes, or a later reader would still see the
  // values from the start.
  const RuntimeUserConfig& cached = RuntimeConfigFile::Get();
  EXPECT_EQ(cached.show_fps, true);
  EXPECT_EQ(cached.vsync, true);
  EXPECT_EQ(cached.spinning_coins, false);
  EXPECT_TRUE(so::ShowFps() && so::VSync() && so::FrameGraph() && !so::SpinningCoins());
  EXPECT_TRUE(easel_get_vsync());
  EXPECT_EQ(so::RenderScale(), 1.5f);
  EXPECT_EQ(DisplaySettings::Latest().scale, 1.5f);
  EXPECT_EQ(DisplaySettings::Latest().aspect, 1);
  EXPECT_EQ(so::Aspect(), 1);

  // Returns the two settings to their defaults, and shows on the way that a key already in the
  // file is replaced by a second write.
  so::SetVSync(false);
  so::SetSpinningCoins(true);
  EXPECT_EQ(KeyLine("vsync"), "vsync = false");
}

// The screen leaves by frame count, not by time. After 5 presented frames the first confirmation
// sets the end to 5 + 60 = 65. One more frame makes 6, and the 59 in the loop reach 65, where the
// screen is gone; at each frame from 6 to 64 it must still be visible.
TEST_F(OverlayTest, TheStartUpScreenStaysSixtyFramesAfterTheFirstConfirmation) {
  so::NotifyStrapInputAccepted();
  EXPECT_EQ(so::g_startupDismissFrame.load(), 0u) << "the flag was already 1: nothing happens";
  EXPECT_FALSE(so::StartupScreenVisible());

  so::g_strapInputAccepted = 0;
  for (int i = 0; i < 5; ++i) so::AdvancePresentedFrame();
  EXPECT_TRUE(so::StartupScreenVisible()) << "waiting for input";
  so::NotifyStrapInputAccepted();
  EXPECT_EQ(so::g_startupDismissFrame.load(), 65u);
  so::AdvancePresentedFrame();
  // Comes one frame later on purpose: if it counted, the end would move to 66, and repeated
  // presses could hold the screen up for as long as they went on.
  so::NotifyStrapInputAccepted();
  EXPECT_EQ(so::g_startupDismissFrame.load(), 65u) << "only the first confirmation counts";
  for (int i = 0; i < 59; ++i) {
    EXPECT_TRUE(so::StartupScreenVisible());
    so::AdvancePresentedFrame();
  }
  EXPECT_FALSE(so::StartupScreenVisible());
}

// The wait belongs to a connected gamepad. With none there is nothing to wait for, so leaving the
// game is not delayed.
TEST_F(OverlayTest, ReleasingWithoutAGamepadStopsTheMotorsWithoutWaiting) {
  so::ReleaseControllers();
  EXPECT_TRUE(TheFakes().sleeps.empty());
}

// The motor is started first, because a stop can only be seen on a pad that was rumbling. The last
// light and rumble commands are checked, not the number of them, so extra commands on the way are
// allowed as long as the pad ends dark and still.
TEST_F(OverlayTest, ReleasingAGamepadSwitchesItsLightOffStopsItAndWaits) {
  gamepad_test::VirtualPad& pad = connect();
  ASSERT_EQ(PADGetIndexForPort(0), 0);
  PADControlMotor(0, PAD_MOTOR_RUMBLE);
  ASSERT_FALSE(pad.rumbles.empty()) << "rumbling";
  // The virtual pad keeps a log of what it was sent. Emptying it here means that everything found
  // below came from the release and not from connecting or rumbling.
  pad.leds.clear();
  pad.rumbles.clear();
  so::ReleaseControllers();
  ASSERT_FALSE(pad.leds.empty());
  EXPECT_EQ(pad.leds.back(), (std::array<uint8_t, 3>{0, 0, 0}));
  ASSERT_FALSE(pad.rumbles.empty()) << "stop-hard reaches the rumbling motor";
  EXPECT_EQ(pad.rumbles.back(), (std::pair<uint16_t, uint16_t>{0, 0}));
  // The sleep goes through a fake that notes its length, so the test itself does not wait. Exactly
  // one wait of 120 is expected.
  EXPECT_EQ(TheFakes().sleeps, std::vector<uint32_t>{120});
}

}  // namespace
