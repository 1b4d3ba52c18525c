// The overlay's hotkeys and the events it watches, fed as the window-event
// glue feeds them: arrays of EaselEvent records ending with type 0.
#include <gtest/gtest.h>

#include "easel/input/pad.h"
#include "runtime/audio/audio_backend.h"
#include "runtime/input/input_bindings.h"
#include "runtime/ui/controller_mappings.h"
#include "tests/ui/overlay_test_support.h"

namespace {

using overlay_test::Key;
using overlay_test::OfType;
using overlay_test::OverlayTest;
using overlay_test::SdlOfType;
using overlay_test::TheFakes;
namespace so = settings_overlay;

constexpr int32_t kF10 = 67;
constexpr int32_t kF11 = 68;
constexpr int32_t kEscape = 41;
// Backspace and Delete are the two keys that an active rebind acts on; the other hotkeys are
// ignored until it ends.
constexpr int32_t kBackspace = 42;
constexpr int32_t kDelete = 76;
constexpr int32_t kBackslash = 49;  // the default mute key

using OverlayEvents = OverlayTest;

// The four records amount to one toggle: the first press counts, the two repeats and the release
// do not. Had all four counted, the bar would be hidden again at the end of the array.
TEST_F(OverlayEvents, F10TogglesTheMenuBarOnceAndBlocksGameInputWhileItShows) {
  Events({Key(kF10), Key(kF10, /*repeat=*/true), Key(kF10, true), Key(kF10, false, SDL_KEYUP)});
  EXPECT_TRUE(so::g_topBarVisible);
  EXPECT_TRUE(InputBindings::InputBlocked());
  Events({Key(kF10)});
  EXPECT_FALSE(so::g_topBarVisible);
  EXPECT_FALSE(InputBindings::InputBlocked());
}

// Each press of Escape closes one layer. The game's input stays blocked after the first, because
// the menu bar is still open, and is released only by the second.
TEST_F(OverlayEvents, EscapeClosesTheQuitDialogFirstAndTheMenuBarNext) {
  Events({Key(kF10)});
  // No frame runs in this test, so the dialog is opened through its variable and not with a click.
  so::g_exitPromptOpen = true;
  Events({Key(kEscape)});
  EXPECT_FALSE(so::g_exitPromptOpen);
  EXPECT_TRUE(so::g_topBarVisible);
  EXPECT_TRUE(InputBindings::InputBlocked());
  Events({Key(kEscape)});
  EXPECT_FALSE(so::g_topBarVisible);
  EXPECT_FALSE(InputBindings::InputBlocked());
  Events({Key(kEscape)});  // neither open: only the block is re-derived
  EXPECT_FALSE(InputBindings::InputBlocked());
}

// F11 starts from the mode the window is really in, asks for the other one and then reads back
// what came of it. That reading is what gets stored, so a refused switch from exclusive writes
// "exclusive". Mode 7 has no word in the file, so nothing is written and the base file's
// "borderless" remains. That case must come first, while the line is still untouched.
TEST_F(OverlayEvents, F11SwitchesWindowedAndBorderlessAndStoresTheModeInForce) {
  struct Case {
    const char* name;
    int32_t before;
    bool refuse;
    int32_t after;
    const char* line;
  } cases[] = {
      {"a mode the overlay has no name for is never written", 7, true, 7, "display_mode = \"borderless\""},
      {"windowed to borderless", EASEL_DISPLAY_WINDOWED, false, EASEL_DISPLAY_BORDERLESS,
       "display_mode = \"borderless\""},
      {"borderless to windowed", EASEL_DISPLAY_BORDERLESS, false, EASEL_DISPLAY_WINDOWED,
       "display_mode = \"windowed\""},
      {"exclusive to windowed, not borderless", EASEL_DISPLAY_EXCLUSIVE, false, EASEL_DISPLAY_WINDOWED,
       "display_mode = \"windowed\""},
      {"a refused switch stores the mode that stayed", EASEL_DISPLAY_EXCLUSIVE, true, EASEL_DISPLAY_EXCLUSIVE,
       "display_mode = \"exclusive\""},
  };
  for (const Case& c : cases) {
    TheFakes().displayMode = c.before;
    TheFakes().refusedModes.clear();
    // Both possible targets are refused, so the switch fails whichever of them F11 asks for.
    if (c.refuse) TheFakes().refusedModes = {EASEL_DISPLAY_WINDOWED, EASEL_DISPLAY_BORDERLESS};
    Events({Key(kF11)});
    EXPECT_EQ(TheFakes().displayMode, c.after) << c.name;
    EXPECT_EQ(so::g_displayMode, c.after) << c.name;
    EXPECT_EQ(KeyLine("display_mode"), c.line) << c.name;
  }
  EXPECT_TRUE(KeepsUserLines());
}

// A press changes the overlay's flag, the audio backend, the file and the cached configuration
// together. The value -1 matches no key, so it serves as "no shortcut".
TEST_F(OverlayEvents, TheMuteKeyMutesAndWritesAndCanBeSwitchedOffOrShareAHotkey) {
  Events({Key(kBackslash)});
  EXPECT_TRUE(so::g_audioMuted);
  EXPECT_TRUE(AudioBackend::Instance().Muted());
  EXPECT_EQ(KeyLine("muted"), "muted = true");
  EXPECT_EQ(RuntimeConfigFile::Get().muted, true);
  Events({Key(kBackslash)});
  EXPECT_FALSE(AudioBackend::Instance().Muted());
  EXPECT_EQ(KeyLine("muted"), "muted = false");

  so::g_muteHotkey = -1;
  Events({Key(kBackslash)});
  EXPECT_FALSE(so::g_audioMuted) << "no shortcut";

  // The hotkey tests do not exclude each other: one F10 press both mutes and opens the menu bar.
  so::g_muteHotkey = kF10;  // both actions on one key
  Events({Key(kF10)});
  EXPECT_TRUE(so::g_audioMuted);
  EXPECT_TRUE(so::g_topBarVisible);
  AudioBackend::Instance().SetMuted(false);
}

TEST_F(OverlayEvents, TypingTheMuteKeyIntoAnOverlayTextFieldIsText) {
  const std::string before = ConfigText();
  // ImGui works this flag out again at the start of each frame. Setting it by hand holds only
  // because no frame runs before the key is sent.
  ImGui::GetIO().WantTextInput = true;  // a text field has the keyboard
  Events({Key(kBackslash)});
  EXPECT_FALSE(so::g_audioMuted);
  EXPECT_FALSE(AudioBackend::Instance().Muted());
  EXPECT_EQ(ConfigText(), before) << "the settings file was written";
  ImGui::GetIO().WantTextInput = false;
  // The same key with the flag cleared mutes, so it was the text field alone that held it back.
  Events({Key(kBackslash)});
  EXPECT_TRUE(so::g_audioMuted);
  AudioBackend::Instance().SetMuted(false);
}

TEST_F(OverlayEvents, AFailedWriteLeavesTheUsersFileAsItWasAndTheMuteInEffect) {
  // A directory now occupies the name the temporary file would use, so opening it for writing
  // fails. The settings are written to that file first, which is why the user's own file survives
  // the failure unharmed.
  std::filesystem::create_directories(std::filesystem::path(file_) += ".tmp");  // no temporary file can be made
  testing::internal::CaptureStderr();
  Events({Key(kBackslash)});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[runtime-config] Unable to write"), std::string::npos);
  // The mute is applied whether or not it can be saved; only the stored value is lost.
  EXPECT_TRUE(AudioBackend::Instance().Muted());
  EXPECT_EQ(ConfigText(), overlay_test::BaseConfigText());
  std::filesystem::remove_all(std::filesystem::path(file_) += ".tmp");
  AudioBackend::Instance().SetMuted(false);
}

// While a rebind waits, the usual hotkeys are silent so that such a key can be pressed without
// also toggling the bar, the mode or the sound. The four keys in one array must leave the rebind
// active and everything else unchanged.
TEST_F(OverlayEvents, DuringARebindOnlyBackspaceAndDeleteActAndThenTheKeyIsTestedAsUsual) {
  so::BeginRebind(so::RebindKind::kKeyboardButton, PAD_BUTTON_A, "A", false);
  Events({Key(kF10), Key(kF11), Key(kEscape), Key(kBackslash)});
  EXPECT_TRUE(so::g_rebind.active);
  EXPECT_FALSE(so::g_topBarVisible);
  EXPECT_FALSE(so::g_audioMuted);
  EXPECT_TRUE(TheFakes().modeRequests.empty());

  // The mute shortcut's rebind cleared with Delete: no shortcut any more.
  so::BeginRebind(so::RebindKind::kMuteShortcut, 0, "Mute shortcut", false);
  // Delete clears the binding. For the mute shortcut that means -1, which is written to the file
  // at once so that it lasts beyond this run.
  Events({Key(kDelete)});
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_EQ(so::g_muteHotkey, -1);
  EXPECT_EQ(KeyLine("mute_key"), "mute_key = -1");

  // With Backspace as the mute key, the key that ends a rebind also mutes.
  so::g_muteHotkey = kBackspace;
  so::BeginRebind(so::RebindKind::kKeyboardAxis, 0, "Left X+", false);
  // One key record does two things here. It ends the rebind first, and the hotkey tests after that
  // no longer see an active rebind, so the same press mutes.
  Events({Key(kBackspace)});
  EXPECT_FALSE(so::g_rebind.active);
  EXPECT_TRUE(so::g_audioMuted);
  AudioBackend::Instance().SetMuted(false);
}

// A controller that comes or goes can shift the index of the others, so the remembered index of
// each of the four ports is dropped, even where it was -1.
TEST_F(OverlayEvents, AControllerThatComesOrGoesReappliesEveryPort) {
  for (const uint32_t type : {EASEL_EVENT_CONTROLLER_ADDED, EASEL_EVENT_CONTROLLER_REMOVED}) {
    so::g_configuredControllerIndices = {0, -1, 2, -1};
    Events({OfType(type)});
    for (const int32_t index : so::g_configuredControllerIndices) {
      EXPECT_EQ(index, so::kUnsetControllerIndex) << type;
    }
  }
  so::g_configuredControllerIndices = {0, -1, 2, -1};
  // Three events of other kinds go through in one array and must leave the remembered indices
  // alone; otherwise moving the window would set up the controllers again.
  Events({OfType(EASEL_EVENT_WINDOW_MOVED), OfType(EASEL_EVENT_PAUSED), OfType(EASEL_EVENT_DISPLAY_SCALE_CHANGED)});
  EXPECT_EQ(so::g_configuredControllerIndices, (std::array<int32_t, 4>{0, -1, 2, -1}));
}

// The clock advances a second before each event, so a recorded time always differs from the one
// before. Key, text and gamepad events must leave the starting time in place, or a player using
// only a gamepad would never lose the idle cursor.
TEST_F(OverlayEvents, OnlyMouseEventsCountAsMouseActivity) {
  const auto start = so::g_lastMouseActivity;
  for (const uint32_t type : {SDL_KEYDOWN, SDL_KEYUP, SDL_CONTROLLERBUTTONDOWN, SDL_TEXTINPUT}) {
    TheFakes().now += std::chrono::seconds(1);
    Events({SdlOfType(type)});
    EXPECT_EQ(so::g_lastMouseActivity, start) << type;
  }
  for (const uint32_t type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL}) {
    TheFakes().now += std::chrono::seconds(1);
    Events({SdlOfType(type)});
    EXPECT_EQ(so::g_lastMouseActivity, TheFakes().now) << type;
  }
}

// A null pointer is accepted like an array that holds nothing but its end record: no state changes
// and the file is not touched.
TEST_F(OverlayEvents, NullAndEmptyArraysDoNothing) {
  so::HandleEvents(nullptr);
  Events({});
  EXPECT_FALSE(so::g_topBarVisible);
  EXPECT_EQ(ConfigText(), overlay_test::BaseConfigText());
}

}  // namespace
