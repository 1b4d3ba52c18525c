// Binding expressions on SDL2 virtual gamepads: the merge into the
// controller records, the blocked flag, the setters and their
// configuration keys, loading from "Config.toml", the input resolver and
// the native-button names.
#include <atomic>
#include <set>
#include <thread>

#include "runtime/input/controller_names.h"
#include "tests/input/input_test_support.h"

namespace {

using namespace InputBindings;
using gamepad_test::VirtualPad;

// Drives binding expressions from text to controller record. Bind stores an expression for a port
// and a control, Connected supplies fresh records, and Apply evaluates the expressions against the
// port's gamepad, merges the results into the records and updates the flags that IsActive reports.
// Because the flags change in Apply, a test has to call it after changing a binding or an input
// and before checking. Later tests cover the configuration file behind the bindings, the lookup of
// input names, and changes made from a second thread.
class Bindings : public input_test::InputTest {};

// Indexes into kControls, which also select the configuration key. Valid values are 0 to 13.
constexpr uint32_t kControlA = 0;
constexpr uint32_t kControlL = 10;
constexpr uint32_t kControlR = 11;
// Controls 12 and 13 move only the analog travel, while 10 and 11 also press the digital L and R
// buttons.
constexpr uint32_t kControlLAnalog = 12;
constexpr uint32_t kControlRAnalog = 13;

TEST_F(Bindings, ButtonAOnAGamepad) {
  VirtualPad& pad = connect();
  Bind(0, kControlA, "Button A");
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  auto statuses = Connected();
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, PAD_BUTTON_A);
  EXPECT_TRUE(IsActive(0, kControlA));

  // Released: the flag clears, but a bit the mapping set stays.
  pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
  // The bit is set in the record beforehand, as if the ordinary mapping had pressed A. Apply only
  // adds bits, so it survives, while the flag follows the expression alone.
  statuses = Connected();
  statuses[0].button = PAD_BUTTON_A;
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, PAD_BUTTON_A);
  EXPECT_FALSE(IsActive(0, kControlA));
}

TEST_F(Bindings, ResultsPressButtonsAndRaiseTriggers) {
  VirtualPad& pad = connect();
  // 16384 of 32767 is just above 0.5, so it counts as active, and times 255 it is about 127.5.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384);
  struct Case {
    const char* name;
    uint32_t control;
    const char* text;
    uint8_t triggerBefore;  // what the mapping left, on the control's trigger
    uint16_t button;
    uint8_t trigger;  // 0 for a control without trigger
    bool active;
  };
  // A button needs a result strictly above 0.5, and so does the active flag. Travel is the result
  // times 255, limited to 0 to 255, and the larger of old and new is kept: 0.4 gives 102 without a
  // press, while 0.6 gives 153 and leaves an existing 200 alone.
  const Case cases[] = {
      {"L analog at a half pull raises L only", kControlLAnalog, "Trigger L", 0, 0, 127, true},
      {"R bound to 1 presses R at full travel", kControlR, "1", 0, PAD_TRIGGER_R, 255, true},
      {"0.5 does not press", kControlA, "0.5", 0, 0, 0, false},
      {"0.5000001 presses", kControlA, "0.5000001", 0, PAD_BUTTON_A, 0, true},
      {"a negative result leaves the trigger", kControlRAnalog, "-1", 40, 0, 40, false},
      {"the mapping's trigger is never lowered", kControlL, "0.6", 200, PAD_TRIGGER_L, 200, true},
      {"L proportional to the result", kControlL, "0.4", 0, 0, 102, false},
      {"not a number presses nothing and raises nothing", kControlL, "sqrt(-1)", 10, 0, 10, false},
      {"above 1 is full travel", kControlRAnalog, "7", 0, 0, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bind(0, c.control, c.text);
    auto statuses = Connected();
    // Control A has no trigger, so its starting value goes to triggerR; its rows use 0 there.
    const uint8_t analogTrigger = kControls[c.control].analogTrigger;
    (analogTrigger == kTriggerL ? statuses[0].triggerL : statuses[0].triggerR) = c.triggerBefore;
    Apply(statuses.data());
    EXPECT_EQ(statuses[0].button, c.button);
    if (analogTrigger == kTriggerL) {
      // The half pull lies between 127 and 128, so either rounding is accepted.
      EXPECT_GE(statuses[0].triggerL, c.trigger);
      EXPECT_LE(statuses[0].triggerL, c.trigger + 1);
      EXPECT_EQ(statuses[0].triggerR, 0);
    } else if (analogTrigger == kTriggerR) {
      EXPECT_EQ(statuses[0].triggerR, c.trigger);
      EXPECT_EQ(statuses[0].triggerL, 0);
    }
    EXPECT_EQ(IsActive(0, c.control), c.active);
    // Unbinds the control so that it cannot affect later rows; R left bound to 1, for example,
    // would keep triggerR at 255.
    Bind(0, c.control, "");
  }
}

TEST_F(Bindings, DisconnectedPortIsUntouched) {
  Bind(1, kControlR, "1");
  auto statuses = Connected();
  Apply(statuses.data());
  // The flag has to be set first, or the check that it survives the disconnect would prove
  // nothing.
  ASSERT_TRUE(IsActive(1, kControlR));

  statuses = Connected();
  statuses[1] = PADStatus{};
  statuses[1].err = PAD_ERR_NO_CONTROLLER;
  const PADStatus before = statuses[1];
  // Bound after the last evaluation. Its flag stays false below because a disconnected port is not
  // evaluated at all.
  Bind(1, kControlA, "1");
  Apply(statuses.data());
  EXPECT_TRUE(input_test::SameStatus(statuses[1], before));
  EXPECT_TRUE(IsActive(1, kControlR)) << "its flags keep their last values";
  EXPECT_FALSE(IsActive(1, kControlA));
}

TEST_F(Bindings, BlockedKeepsRecordsAndDeactivates) {
  Bind(0, kControlA, "1");
  Bind(2, kControlR, "1");
  auto statuses = Connected();
  Apply(statuses.data());
  ASSERT_TRUE(IsActive(0, kControlA));
  ASSERT_TRUE(IsActive(2, kControlR));

  SetInputBlocked(true);
  EXPECT_TRUE(InputBlocked());
  statuses = Connected();
  // Port 2 loses its controller while input is blocked. Blocking clears the flags of connected
  // ports only, so the flag of port 0 falls and this one stays.
  statuses[2].err = PAD_ERR_NO_CONTROLLER;
  const auto before = statuses;
  Apply(statuses.data());
  EXPECT_TRUE(input_test::SameStatuses(statuses, before));
  EXPECT_FALSE(IsActive(0, kControlA));
  EXPECT_TRUE(IsActive(2, kControlR)) << "a disconnected port keeps its flags";
  EXPECT_EQ(GetExpression(0, kControlA), "1");

  SetInputBlocked(false);
  // The same records are used again: lifting the block is enough, and nothing has to be bound a
  // second time.
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, PAD_BUTTON_A);
  EXPECT_TRUE(IsActive(0, kControlA));
}

TEST_F(Bindings, NothingBoundChangesNothing) {
  for (bool blocked : {false, true}) {
    SetInputBlocked(blocked);
    auto statuses = Connected();
    // Values other than zero, so that a stray write or a reset of the record would show.
    statuses[0].button = PAD_BUTTON_B;
    statuses[0].triggerL = 9;
    const auto before = statuses;
    Apply(statuses.data());
    EXPECT_TRUE(input_test::SameStatuses(statuses, before)) << blocked;
  }
  // With nothing bound, a null pointer is accepted.
  Apply(nullptr);
}

TEST_F(Bindings, SetterFailuresChangeNothing) {
  Bind(0, kControlA, "1");
  // Taken after the successful Bind, which has already written its key, so any later difference
  // comes from a failed setter.
  const std::string fileBefore = config_test::ReadFile(RuntimeConfigFile::ResolveConfigPath());
  struct Case {
    const char* name;
    uint32_t port;
    uint32_t control;
    const char* text;
    const char* error;
  };
  // Valid ports are 0 to 3 and valid controls 0 to 13, so the first two rows are each one past the
  // end.
  const Case cases[] = {
      {"control 14", 0, 14, "1", "invalid control"},
      {"port 4", 4, 0, "1", "invalid control"},
      {"a text that does not parse", 0, kControlA, "min(1,", "expected start of expression"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(SetExpression(c.port, c.control, c.text, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  EXPECT_EQ(GetExpression(0, kControlA), "1");
  auto statuses = Connected();
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, PAD_BUTTON_A) << "the previous binding stays in force";
  EXPECT_EQ(config_test::ReadFile(RuntimeConfigFile::ResolveConfigPath()), fileBefore);
  // The getters report no error for an index out of range; they answer with an empty text or
  // false.
  EXPECT_EQ(GetExpression(4, 0), "");
  EXPECT_EQ(GetExpression(0, 14), "");
  EXPECT_FALSE(IsActive(4, 0));
  EXPECT_FALSE(IsActive(0, 14));
}

TEST_F(Bindings, BlankTextUnbindsAndIsWritten) {
  // The "| 1" keeps the result at 1 even without a gamepad, so the unpressed button below can only
  // come from the unbinding.
  Bind(0, kControlA, "Button A | 1");
  Bind(0, kControlA, "   ");
  EXPECT_EQ(GetExpression(0, kControlA), "   ");
  auto statuses = Connected();
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, 0);
  // The blanks are stored as typed, not shortened to an empty text.
  EXPECT_EQ(RuntimeConfigFile::ControllerExpression("expr_1_buttons_a"), "   ");
  const std::string text = config_test::ReadFile(RuntimeConfigFile::ResolveConfigPath());
  EXPECT_NE(text.find("expr_1_buttons_a = \"   \""), std::string::npos) << text;
}

TEST_F(Bindings, ExpressionsAreWrittenUntrimmedUnderTheirKeys) {
  Bind(3, kControlRAnalog, " `Trigger R` ");
  // Ports count from 0 in code and from 1 in the keys, so port 3 is written under expr_4.
  EXPECT_EQ(RuntimeConfigFile::ControllerExpression("expr_4_triggers_r_analog"), " `Trigger R` ");
  const std::string text = config_test::ReadFile(RuntimeConfigFile::ResolveConfigPath());
  EXPECT_NE(text.find("[controller]"), std::string::npos) << text;
  EXPECT_NE(text.find("expr_4_triggers_r_analog = \" `Trigger R` \""), std::string::npos) << text;
}

TEST_F(Bindings, ConfigKeys) {
  EXPECT_EQ(ConfigKey(2, 6), "expr_3_d_pad_up");
  EXPECT_EQ(ConfigKey(2, 13), "expr_3_triggers_r_analog");
  EXPECT_EQ(ConfigKey(0, 0), "expr_1_buttons_a");
  EXPECT_EQ(ConfigKey(3, 5), "expr_4_buttons_start");
  // A set drops duplicates, so 4 ports times 14 controls give 56 only if no two share a key.
  std::set<std::string> keys;
  for (uint32_t port = 0; port < kPortCount; ++port) {
    for (uint32_t control = 0; control < kControlCount; ++control) keys.insert(ConfigKey(port, control));
  }
  EXPECT_EQ(keys.size(), 56u);
}

TEST_F(Bindings, ReloadReadsTheConfigurationAndNamesBadTexts) {
  VirtualPad& pad = connect();
  // These calls change the configuration alone; the bindings pick the texts up in Reload.
  RuntimeConfigFile::SetControllerExpression("expr_1_buttons_b", "Button B");
  RuntimeConfigFile::SetControllerExpression("expr_1_buttons_x", "min(1,");
  testing::internal::CaptureStderr();
  Reload();
  const std::string log = testing::internal::GetCapturedStderr();
  // One bad text is logged with its one-based port and does not stop the others from loading.
  EXPECT_EQ(log, "[runtime-config] expression for port 1 Buttons/X: expected start of expression\n");
  EXPECT_EQ(GetExpression(0, 1), "Button B");
  EXPECT_EQ(GetExpression(0, 2), "min(1,") << "the text stays for the settings page";

  pad.set_button(SDL_CONTROLLER_BUTTON_B, true);
  auto statuses = Connected();
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, PAD_BUTTON_B);
  EXPECT_FALSE(IsActive(0, 2));
}

TEST_F(Bindings, ReloadRestartsStatefulExpressions) {
  VirtualPad& pad = connect();
  Bind(0, kControlA, "toggle(`Button A`)");
  auto statuses = Connected();
  // This evaluation sees the button released, which toggle needs before a press counts. Without it
  // the press below would not switch it on.
  Apply(statuses.data());
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  Apply(statuses.data());
  ASSERT_TRUE(IsActive(0, kControlA));
  // A fresh expression has seen no release yet: the held button does not
  // toggle it on.
  Reload();
  Apply(statuses.data());
  EXPECT_FALSE(IsActive(0, kControlA));
}

TEST_F(Bindings, Resolver) {
  VirtualPad& pad = connect();
  // ResolveInput works on the SDL handle itself, so this test goes past ports and expressions.
  SDL_GameController* gamepad = PADGetSDLGamepadForIndex(0);
  ASSERT_NE(gamepad, nullptr);
  pad.set_button(SDL_CONTROLLER_BUTTON_X, true);
  pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // left stick fully up
  pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 16384);
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  struct Case {
    const char* name;
    double value;
  };
  // "Left Y+" means up, while "Axis Y-" follows the sign of the raw axis, where up is negative;
  // both read 1 here. Names are case-sensitive, native names may carry blanks and an "@" suffix,
  // and an unknown name reads 0, not an error.
  const Case cases[] = {
      {"Button X", 1},
      {"Button 0", 1},  // west
      {"Button A", 0},
      {"Pad N", 1},
      {"Hat 0 N", 1},
      {"Left Y+", 1},  // up
      {"Axis Y-", 1},  // up as well
      {"Axis Y+", 0},
      {"Left Y-", 0},
      {"Right X+", 16384.0 / 32767.0},
      {"Axis Z-", 0},
      {"Trigger R", 1},
      {"Full Axis Yr+", 1},
      {"west", 1},
      {"dpad_up", 1},
      {" left_stick_up @50", 1},
      {"right_stick_right", 16384.0 / 32767.0},
      {"right_trigger", 1},
      {"disabled", 0},
      {"unmapped", 0},
      {"Button 6", 0},
      {"button x", 0},
      {"Keyboard Space", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ResolveInput(gamepad, c.name), c.value) << c.name;
  EXPECT_EQ(ResolveInput(nullptr, "Button X"), 0);
}

TEST_F(Bindings, ExpressionsReadThePortsOwnGamepad) {
  VirtualPad& first = connect({.name = "First"});
  VirtualPad& second = connect({.name = "Second"});
  // Checks that the second pad landed on port 1, as the rest of the test relies on it.
  ASSERT_EQ(PADGetIndexForPort(1), 1);
  Bind(0, kControlA, "Button A");
  Bind(1, kControlA, "Button A");
  second.set_button(SDL_CONTROLLER_BUTTON_A, true);
  auto statuses = Connected();
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, 0);
  EXPECT_EQ(statuses[1].button, PAD_BUTTON_A);
  EXPECT_EQ(statuses[2].button, 0) << "no gamepad: every name gives 0";
  (void)first;
}

TEST(ControllerNames, FindNativeButton) {
  using ControllerNames::FindNativeButton;
  // Blanks and tabs around the key are ignored, and so is everything from the "@" on.
  const ControllerNames::NativeButtonItem* trigger = FindNativeButton(" \tleft_trigger \t@50");
  ASSERT_NE(trigger, nullptr);
  EXPECT_STREQ(trigger->key, "left_trigger");
  EXPECT_EQ(trigger->code, 0x13204u);
  EXPECT_EQ(FindNativeButton("LEFT_TRIGGER"), nullptr);
  EXPECT_EQ(FindNativeButton(""), nullptr);
  // Nothing stands before the "@", so there is no key to look up.
  EXPECT_EQ(FindNativeButton("@south"), nullptr);
  // Code 0 belongs to a real button, so only a null pointer means that a name was not found.
  EXPECT_EQ(FindNativeButton("south")->code, 0u);
  EXPECT_EQ(FindNativeButton("misc6")->code, 25u);
  EXPECT_EQ(FindNativeButton("disabled")->code, 0xFFFFFFFEu);
}

}  // namespace

namespace {

// The settings overlay may change expressions and the blocked flag while the
// game reads: each read sees one state or the other, never a torn one.
TEST_F(Bindings, ChangesBetweenReadsFromAnotherThread) {
  std::atomic<bool> done{false};
  std::thread overlay([&done] {
    std::string error;
    // The text alternates between "1" and "0", and input is blocked on every fourth pass, so the
    // reader meets changing combinations of both.
    for (int i = 0; i < 40; ++i) {
      EXPECT_TRUE(SetExpression(0, kControlA, i % 2 == 0 ? "1" : "0", error));
      SetInputBlocked(i % 4 == 1);
    }
    // The final state is set before done, so a reader that sees done also sees input unblocked and
    // A bound to 1.
    SetInputBlocked(false);
    EXPECT_TRUE(SetExpression(0, kControlA, "1", error));
    done = true;
  });
  size_t reads = 0;
  // Reads at least once, even if the other thread has finished before the loop starts.
  while (!done.load() || reads == 0) {
    auto statuses = Connected();
    Apply(statuses.data());
    EXPECT_TRUE(statuses[0].button == 0 || statuses[0].button == PAD_BUTTON_A) << statuses[0].button;
    ++reads;
  }
  // The thread uses done by reference, so it has to end before this function returns.
  overlay.join();
  auto statuses = Connected();
  Apply(statuses.data());
  EXPECT_EQ(statuses[0].button, PAD_BUTTON_A);
  EXPECT_TRUE(IsActive(0, kControlA));
}

}  // namespace
