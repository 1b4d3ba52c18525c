// The keyboard actions: their keys from "Config.toml", the held test, the
// capture that rebinds an action and the suppression after it, with the key
// state the gamepad layer reports instead of SDL's.
#include "runtime/input/keybinds.h"

#include <gmock/gmock.h>

#include "tests/config/config_test_support.h"
#include "tests/input/wii_test_support.h"

namespace {

using ::testing::HasSubstr;

// Drives the keyboard actions through stored bindings and a simulated set of pressed keys. Each
// press_now call replaces the whole set, so an empty list releases everything. LabelFor stores a
// value for "jump", resets the cached state and returns the label built from it. A capture moves
// from begin through polls to a new key or a cancel, and is followed by suppression until no key
// is down, so the order of key changes and polls is what these tests check.
class KeyboardActions : public wii_test::WiiTest {
 protected:
  // The action's keys as a stored value gives them.
  static std::string LabelFor(const std::string& stored) {
    RuntimeConfigFile::SetKeyboardBinding("jump", stored);
    // Without the reset the label could still come from bindings read earlier.
    Keybinds::ResetForTesting();
    return Keybinds::KeyLabel(Keybinds::kJump);
  }
};

TEST_F(KeyboardActions, KeysFromTheConfiguration) {
  // An empty value means the defaults, but a value in which no name is known leaves the action
  // without keys. Names are trimmed and matched without regard to case, and empty or unknown
  // pieces are skipped, so " q,, E ,Nope," leaves Q and E.
  const struct {
    const char* stored;
    const char* label;
  } cases[] = {
      {"X, Space", "X / Space"}, {"", "X / Space"},  // the defaults
      {"Bogus", "None"},         {" q,, E ,Nope,", "Q / E"}, {"Left Shift", "Left Shift"},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelFor(c.stored), c.label) << "'" << c.stored << "'";
}

TEST_F(KeyboardActions, NamesAndDefaults) {
  // The last row uses 12, which is no action: both lookups answer with empty text instead of
  // reading past their tables.
  const struct {
    uint32_t action;
    const char* name;
    const char* keys;
  } cases[] = {
      {Keybinds::kUp, "Up", "Up"},
      {Keybinds::kJump, "Jump (2)", "X / Space"},
      {Keybinds::kRun, "Run / Fire (1)", "Z / Left Shift"},
      {Keybinds::kShake, "Shake (Spin)", "C / Left Ctrl"},
      {Keybinds::kTiltRight, "Tilt Right", "E"},
      {Keybinds::kPlus, "+ (Pause)", "Return / Escape"},
      {Keybinds::kMinus, "- (Minus)", "- / Tab"},
      {12, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Keybinds::ActionName(c.action), c.name) << c.action;
    EXPECT_EQ(Keybinds::KeyLabel(c.action), c.keys) << c.action;
  }
}

TEST_F(KeyboardActions, HeldWhenAnyKeyIsDown) {
  input_.press_now({SDL_SCANCODE_SPACE});
  EXPECT_TRUE(Keybinds::Held(Keybinds::kJump));
  EXPECT_FALSE(Keybinds::Held(Keybinds::kRun));
  EXPECT_FALSE(Keybinds::Held(12));
  // Left Shift is the second key of this action, after Z, so one key of the list is enough.
  input_.press_now({SDL_SCANCODE_LSHIFT});
  EXPECT_TRUE(Keybinds::Held(Keybinds::kRun));
  // No key state at all.
  easel::sdl::InputOverride none;
  // This override supplies no key state, which must read as nothing held.
  easel::sdl::SetInputOverride(&none);
  EXPECT_FALSE(Keybinds::Held(Keybinds::kRun));
}

// Enter still held from the menu does not end the capture; Q, pressed after
// it was released, does, and binds "jump" to Q alone.
TEST_F(KeyboardActions, CaptureTakesTheNextNewKey) {
  input_.press_now({SDL_SCANCODE_RETURN});
  Keybinds::BeginCapture(Keybinds::kJump);
  EXPECT_EQ(Keybinds::Capturing(), static_cast<int32_t>(Keybinds::kJump));
  // Return was already down when the capture began, so this poll must not take it.
  EXPECT_FALSE(Keybinds::PollCapture());
  // Space is a key of "jump" and would normally make it held. The test does not poll while it is
  // down, as Space would count as a new key.
  input_.press_now({SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE});
  EXPECT_FALSE(Keybinds::Held(Keybinds::kJump)) << "nothing is held during a capture";
  input_.press_now({});
  // A poll with nothing down lets the capture see that the old keys were released.
  EXPECT_FALSE(Keybinds::PollCapture());
  input_.press_now({SDL_SCANCODE_Q});
  EXPECT_TRUE(Keybinds::PollCapture());
  EXPECT_EQ(Keybinds::Capturing(), -1);
  EXPECT_EQ(Keybinds::KeyLabel(Keybinds::kJump), "Q");
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("jump"), "Q");
  // The binding must reach the file on disk too, not just the value in memory.
  EXPECT_THAT(config_test::ReadFile(RuntimeConfigFile::ResolveConfigPath()), HasSubstr("jump = \"Q\""));

  // Released until every key is up.
  EXPECT_TRUE(Keybinds::Suppressed());
  EXPECT_FALSE(Keybinds::Held(Keybinds::kJump));
  input_.press_now({});
  EXPECT_FALSE(Keybinds::Suppressed());
  input_.press_now({SDL_SCANCODE_Q});
  EXPECT_TRUE(Keybinds::Held(Keybinds::kJump));
  // True means that there is nothing left to wait for, so a caller that polls until true does not
  // hang.
  EXPECT_TRUE(Keybinds::PollCapture()) << "no capture pending";
}

TEST_F(KeyboardActions, AKeyHeldAtTheStartCountsOnceReleasedAndPressedAgain) {
  input_.press_now({SDL_SCANCODE_RETURN});
  Keybinds::BeginCapture(Keybinds::kRun);
  EXPECT_FALSE(Keybinds::PollCapture());
  input_.press_now({});
  // This poll is what clears Return from the keys held at the start; the next press then counts as
  // new.
  EXPECT_FALSE(Keybinds::PollCapture());
  input_.press_now({SDL_SCANCODE_RETURN});
  EXPECT_TRUE(Keybinds::PollCapture());
  EXPECT_EQ(Keybinds::KeyLabel(Keybinds::kRun), "Return");
}

// Escape ends a capture without becoming the binding, even though it is a default key of another
// action. Nothing is stored, and suppression applies just as after a successful capture.
TEST_F(KeyboardActions, EscapeCancels) {
  Keybinds::BeginCapture(Keybinds::kJump);
  input_.press_now({SDL_SCANCODE_ESCAPE});
  EXPECT_TRUE(Keybinds::PollCapture());
  EXPECT_EQ(Keybinds::KeyLabel(Keybinds::kJump), "X / Space");
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("jump"), "");
  EXPECT_TRUE(Keybinds::Suppressed());
  input_.press_now({});
  EXPECT_FALSE(Keybinds::Suppressed());
}

TEST_F(KeyboardActions, CaptureEdges) {
  // A number that is no action starts nothing, so the poll below is finished at once.
  Keybinds::BeginCapture(12);
  EXPECT_EQ(Keybinds::Capturing(), -1) << "no such action";
  EXPECT_TRUE(Keybinds::PollCapture());

  // Without a key state it keeps waiting.
  Keybinds::BeginCapture(Keybinds::kA);
  easel::sdl::InputOverride none;
  easel::sdl::SetInputOverride(&none);
  // Missing key state is not taken for released keys or a cancel; the capture stays pending.
  EXPECT_FALSE(Keybinds::PollCapture());
  EXPECT_EQ(Keybinds::Capturing(), static_cast<int32_t>(Keybinds::kA));
}

TEST_F(KeyboardActions, ResetDefaultsSavesEveryAction) {
  RuntimeConfigFile::SetKeyboardBinding("jump", "Q");
  RuntimeConfigFile::SetKeyboardBinding("minus", "Bogus");
  Keybinds::ResetForTesting();
  // This proves that the stored values took effect; otherwise the defaults expected below could
  // pass without a reset.
  ASSERT_EQ(Keybinds::KeyLabel(Keybinds::kMinus), "None");
  Keybinds::ResetDefaults();
  EXPECT_EQ(Keybinds::KeyLabel(Keybinds::kJump), "X / Space");
  // Defaults are written out as text, joined by a plain comma, whereas labels join the same keys
  // with " / ".
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("jump"), "X,Space");
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("minus"), "-,Tab");
  // This action had no stored value before, so the reset writes more than the changed ones.
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("shake"), "C,Left Ctrl");
  EXPECT_EQ(RuntimeConfigFile::KeyboardBinding("up"), "Up");
}

}  // namespace
