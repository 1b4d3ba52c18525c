// The virtual remote: players 2 to 4 from their PAD records, player 1 from
// the keyboard actions, every non-Wii gamepad and the touch layer, with
// shake and tilt on the accelerometer; over SDL2 virtual gamepads and the
// key state the gamepad layer reports instead of SDL's.
#include "runtime/input/virtual_remote.h"

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

#include "runtime/input/input_bindings.h"
#include "tests/input/wii_test_support.h"

namespace {

using ::testing::HasSubstr;
using WiiRemoteInput::kButtonA;
using WiiRemoteInput::kButtonDown;
using WiiRemoteInput::kButtonLeft;
using WiiRemoteInput::kButtonMinus;
using WiiRemoteInput::kButtonOne;
using WiiRemoteInput::kButtonPlus;
using WiiRemoteInput::kButtonRight;
using WiiRemoteInput::kButtonTwo;
using WiiRemoteInput::kButtonUp;
using WiiRemoteInput::KpadSample;

// The remote is held sideways, so directions turn by a quarter: stick right is Down, left is Up,
// up is Right and down is Left. The radius applies to the stick's length, not to each axis: {40,
// 20} is about 44.7 long and presses nothing, while {48, 0} just counts.
TEST(VirtualRemoteSteps, PadSticksSideways) {
  const struct {
    int8_t x;
    int8_t y;
    uint32_t buttons;
  } cases[] = {
      {40, 20, 0},                            // inside the radius of 48
      {100, 30, kButtonDown},                 // right only
      {100, 60, kButtonDown | kButtonRight},  // a diagonal presses two
      {48, 0, kButtonDown},                   // on the radius
      {-100, 0, kButtonUp},
      {0, -60, kButtonLeft},
      {0, 60, kButtonRight},
      {-60, -60, kButtonUp | kButtonLeft},
  };
  for (const auto& c : cases) {
    PADStatus pad{};
    pad.stickX = c.x;
    pad.stickY = c.y;
    EXPECT_EQ(VirtualRemote::IntentFromPad(pad).buttons, c.buttons) << int{c.x} << "," << int{c.y};
  }
}

// Sets one PAD input at a time and checks the whole intent, so an input that also presses, shakes
// or tilts something else fails.
TEST(VirtualRemoteSteps, PadButtonsShakeAndTilt) {
  // The intent lists the remote's buttons, the shake and the tilt from -1 to 1. The rows around a
  // limit come in pairs: a trigger counts from 128 and not at 127, and the C-stick tilts from 32
  // (32 / 127 is about 0.252) and not at 31 (about 0.244). Full left is -128, which is held at -1.
  const struct {
    const char* name;
    uint16_t button;
    uint8_t triggerL;
    uint8_t triggerR;
    uint32_t extended;
    int8_t substickX;
    VirtualRemote::Intent intent;
  } cases[] = {
      {"A", PAD_BUTTON_A, 0, 0, 0, 0, {kButtonTwo, false, 0.0f}},
      {"B", PAD_BUTTON_B, 0, 0, 0, 0, {kButtonOne, false, 0.0f}},
      {"X", PAD_BUTTON_X, 0, 0, 0, 0, {kButtonOne, false, 0.0f}},
      {"Y", PAD_BUTTON_Y, 0, 0, 0, 0, {kButtonA, false, 0.0f}},
      {"Start", PAD_BUTTON_START, 0, 0, 0, 0, {kButtonPlus, false, 0.0f}},
      {"digital L", PAD_TRIGGER_L, 0, 0, 0, 0, {kButtonMinus, false, 0.0f}},
      {"analog L at half", 0, 128, 0, 0, 0, {kButtonMinus, false, 0.0f}},
      {"analog L below half", 0, 127, 0, 0, 0, {0, false, 0.0f}},
      {"the gamepad's Back", 0, 0, 0, 1u << 13, 0, {kButtonMinus, false, 0.0f}},
      {"Z shakes", PAD_TRIGGER_Z, 0, 0, 0, 0, {0, true, 0.0f}},
      {"digital R shakes", PAD_TRIGGER_R, 0, 0, 0, 0, {0, true, 0.0f}},
      {"analog R at half shakes", 0, 0, 128, 0, 0, {0, true, 0.0f}},
      {"d-pad left is up", PAD_BUTTON_LEFT, 0, 0, 0, 0, {kButtonUp, false, 0.0f}},
      {"d-pad right is down", PAD_BUTTON_RIGHT, 0, 0, 0, 0, {kButtonDown, false, 0.0f}},
      {"d-pad down is left", PAD_BUTTON_DOWN, 0, 0, 0, 0, {kButtonLeft, false, 0.0f}},
      {"d-pad up is right", PAD_BUTTON_UP, 0, 0, 0, 0, {kButtonRight, false, 0.0f}},
      {"C-stick full right", 0, 0, 0, 0, 127, {0, false, 1.0f}},
      {"C-stick full left", 0, 0, 0, 0, -128, {0, false, -1.0f}},
      {"C-stick below a quarter", 0, 0, 0, 0, 31, {0, false, 0.0f}},
      {"C-stick past a quarter", 0, 0, 0, 0, 32, {0, false, 32.0f / 127.0f}},
  };
  for (const auto& c : cases) {
    PADStatus pad{};
    pad.button = c.button;
    pad.triggerL = c.triggerL;
    pad.triggerR = c.triggerR;
    pad.extButtons = c.extended;
    pad.substickX = c.substickX;
    const VirtualRemote::Intent intent = VirtualRemote::IntentFromPad(pad);
    EXPECT_EQ(intent.buttons, c.intent.buttons) << c.name;
    EXPECT_EQ(intent.shake, c.intent.shake) << c.name;
    EXPECT_FLOAT_EQ(intent.tilt, c.intent.tilt) << c.name;
  }
}

// Entries are separated by commas and trimmed of spaces. Empty ones are skipped silently, and an
// unknown one is reported and dropped while the rest keep their order.
TEST(VirtualRemoteSteps, LayoutEntries) {
  ::testing::internal::CaptureStderr();
  const std::vector<VirtualRemote::PadInput> inputs =
      VirtualRemote::ParsePadInputs(" leftx- , dpleft,bogus,,righttrigger+,touchpad,start-");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[runtime-config] [gamepad] unknown input 'bogus'\n");
  // Kind 1 is an axis and kind 0 a button. The direction comes from the suffix: -1 for a minus, 1
  // for a plus and 0 without one. A button keeps its suffix as well, as the last entry shows.
  const VirtualRemote::PadInput expected[] = {{1, SDL_CONTROLLER_AXIS_LEFTX, -1},
                                              {0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0},
                                              {1, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1},
                                              {0, SDL_CONTROLLER_BUTTON_TOUCHPAD, 0},
                                              {0, SDL_CONTROLLER_BUTTON_START, -1}};
  // Stops the test on a different count, so the loop does not index past the end of expected.
  ASSERT_EQ(inputs.size(), std::size(expected));
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i].kind, expected[i].kind) << i;
    EXPECT_EQ(inputs[i].code, expected[i].code) << i;
    EXPECT_EQ(inputs[i].direction, expected[i].direction) << i;
  }
}

// Gives the tests a Sample that moves the clock along with each call and a Tilt that turns the
// accelerometer back into the tilt fraction.
class VirtualRemotes : public wii_test::WiiTest {
 protected:
  void SetUp() override {
    WiiTest::SetUp();
    // The keyboard reaches the virtual remote only with the PAD layer's
    // keyboard bindings off on every port.
    KeyboardOff();
  }

  // Takes one sample that must succeed, then moves the clock so that the next call sees pad
  // changes made in between. Shake and tilt advance with each sample, so extra calls change later
  // results.
  KpadSample Sample(uint32_t port) {
    KpadSample sample{};
    EXPECT_TRUE(VirtualRemote::Sample(port, sample)) << port;
    // PAD records are read again after 4 ms.
    clock_.Advance(4);
    return sample;
  }
  // The remote's tilt as a fraction of the full 45 degrees.
  static float Tilt(const KpadSample& sample) { return std::asin(sample.acc[2]) / 0.7853982f; }
};

// The second pad lands on port 1 and plays as player 2. Port 2 has no pad and port 4 does not
// exist, so neither is present and Sample returns false for both.
TEST_F(VirtualRemotes, PlayersTwoToFourFromTheirPorts) {
  connect();
  gamepad_test::VirtualPad& second = connect({.name = "Second Pad"});
  EXPECT_TRUE(VirtualRemote::Present(0));
  EXPECT_TRUE(VirtualRemote::Present(1));
  EXPECT_FALSE(VirtualRemote::Present(2));
  EXPECT_FALSE(VirtualRemote::Present(4));
  second.set_button(SDL_CONTROLLER_BUTTON_A, true);
  second.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  // The buttons changed without a Sample in between, so the clock is moved by hand past the 4 ms
  // for which records are kept.
  clock_.Advance(4);
  ::testing::internal::CaptureStderr();
  const KpadSample sample = Sample(1);
  // A second sample of the same player must not print the line again.
  Sample(1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[runtime] player 2: Second Pad as a sideways Wii Remote\n");
  // A becomes Two, and d-pad up becomes Right because the remote lies sideways.
  EXPECT_EQ(sample.hold, kButtonTwo | kButtonRight);
  EXPECT_EQ(sample.acc[1], -1.0f) << "held still, sideways";
  EXPECT_EQ(sample.hasNunchuk, 0);
  KpadSample none{};
  EXPECT_FALSE(VirtualRemote::Sample(2, none));
  EXPECT_FALSE(VirtualRemote::Sample(4, none));
}

TEST_F(VirtualRemotes, PlayerOneFromTheKeyboard) {
  ::testing::internal::CaptureStderr();
  // In the order of the expected buttons: Space is Two, the left arrow Up, A is A, Return is Plus
  // and Tab is Minus.
  input_.press_now({SDL_SCANCODE_SPACE, SDL_SCANCODE_LEFT, SDL_SCANCODE_A, SDL_SCANCODE_RETURN, SDL_SCANCODE_TAB});
  EXPECT_EQ(Sample(0).hold, kButtonTwo | kButtonUp | kButtonA | kButtonPlus | kButtonMinus);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime] player 1: keyboard and every connected gamepad as a sideways Wii Remote\n"));
  // Replaces the whole set of held keys, so none of the earlier buttons may remain. The arrows
  // turn as the stick does: up is Right, down is Left and right is Down.
  input_.press_now({SDL_SCANCODE_Z, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_RIGHT});
  EXPECT_EQ(Sample(0).hold, kButtonOne | kButtonRight | kButtonLeft | kButtonDown);

  // Not without the window's keyboard focus, nor while a port's PAD
  // keyboard bindings use the keys.
  input_.set_focus(false);
  // The keys are still held, so the zero comes from the lost focus alone.
  EXPECT_EQ(Sample(0).hold, 0u);
  input_.set_focus(true);
  // One port is enough to take the keyboard away from player 1, even though it is port 2 and not
  // port 0.
  PADSetKeyboardActive(2, true);
  EXPECT_EQ(Sample(0).hold, 0u);
}

// Player 1 combines all gamepads, each read with the layout of its own type, so the same button
// can mean Minus on one pad and nothing on another.
TEST_F(VirtualRemotes, PlayerOneFromEveryGamepadByFamily) {
  // SDL2 types a pad by its ids.
  SDL_SetHint(SDL_HINT_GAMECONTROLLERTYPE, "0x054C/0x09CC=PS4");
  gamepad_test::VirtualPad& xbox = connect();
  gamepad_test::PadOptions ps4;
  ps4.name = "PS4 Pad";
  ps4.vendor = 0x054C;
  ps4.product = 0x09CC;
  gamepad_test::VirtualPad& playstation = connect(ps4);
  gamepad_test::VirtualPad& remote = ConnectRemote();

  xbox.set_button(SDL_CONTROLLER_BUTTON_TOUCHPAD, true);
  EXPECT_EQ(Sample(0).hold, 0u) << "the touchpad is nothing on the Xbox layout";
  playstation.set_button(SDL_CONTROLLER_BUTTON_TOUCHPAD, true);
  EXPECT_EQ(Sample(0).hold, kButtonMinus) << "the PlayStation layout";
  playstation.set_button(SDL_CONTROLLER_BUTTON_TOUCHPAD, false);

  // Start would be Plus on an ordinary gamepad. It stays pressed, so the zero expected further
  // down also depends on the remote being skipped.
  remote.set_button(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_EQ(Sample(0).hold, 0u) << "a Wii remote is never read here";

  // SDL's vertical axis is negative upwards, so this is up and left on the stick, which becomes
  // Right and Up on the remote.
  xbox.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32767);
  xbox.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32767);
  EXPECT_EQ(Sample(0).hold, kButtonUp | kButtonRight) << "the stick, sideways";
  // As a PAD stick value this is about -12000 / 256 = -47, just short of the radius of 48, and
  // half travel would be about 16384.
  xbox.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -12000);  // inside the radius and below half travel
  xbox.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
  EXPECT_EQ(Sample(0).hold, 0u);
  xbox.set_button(SDL_CONTROLLER_BUTTON_Y, true);
  xbox.set_button(SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_EQ(Sample(0).hold, kButtonA | kButtonPlus);
}

TEST_F(VirtualRemotes, AShakeIsTenAlternatingSpikes) {
  input_.press_now({SDL_SCANCODE_C});
  std::vector<float> y = {Sample(0).acc[1]};
  input_.press_now({});
  // With the one above this makes twelve samples: ten of the shake and two at rest.
  for (int i = 0; i < 11; ++i) y.push_back(Sample(0).acc[1]);
  for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(y[static_cast<size_t>(i)], i % 2 == 0 ? -2.2f : 0.2f) << i;
  EXPECT_FLOAT_EQ(y[10], -1.0f) << "over after ten samples";
  EXPECT_FLOAT_EQ(y[11], -1.0f);
}

// Each sample covers 30 percent of the distance left to the target: 0 + 0.3 * 1 = 0.3, then 0.3 +
// 0.3 * 0.7 = 0.51, then 0.51 + 0.3 * 0.49 = 0.657.
TEST_F(VirtualRemotes, TiltEasesTowardsItsTarget) {
  input_.press_now({SDL_SCANCODE_E});
  const float expected[] = {0.3f, 0.51f, 0.657f};
  for (const float tilt : expected) {
    const KpadSample sample = Sample(0);
    EXPECT_NEAR(Tilt(sample), tilt, 1e-5f);
    // Gravity turns from one axis to the other: acc[2] is the sine and acc[1] the negative cosine,
    // so the length stays 1.
    EXPECT_NEAR(sample.acc[1], -std::cos(tilt * 0.7853982f), 1e-5f);
  }
  input_.press_now({SDL_SCANCODE_E, SDL_SCANCODE_Q});
  // E and Q cancel to a target of 0, so 70 percent of the tilt is left after one sample.
  EXPECT_NEAR(Tilt(Sample(0)), 0.657f * 0.7f, 1e-5f) << "both tilts: back towards level";
}

TEST_F(VirtualRemotes, BlockedInputPressesNothingAndLevelsOut) {
  input_.press_now({SDL_SCANCODE_E, SDL_SCANCODE_SPACE});
  // This unblocked sample brings the tilt to 0.3, so there is something to level out once input is
  // blocked.
  Sample(0);
  InputBindings::SetInputBlocked(true);
  const KpadSample sample = Sample(0);
  EXPECT_EQ(sample.hold, 0u);
  // Blocking sets the target to level but does not jump there: 0.3 * 0.7 = 0.21.
  EXPECT_NEAR(Tilt(sample), 0.3f * 0.7f, 1e-5f);
  input_.press_now({SDL_SCANCODE_C});
  const KpadSample still = Sample(0);
  // The vertical value must match the remaining tilt alone; a shake would have put -2.2 here.
  EXPECT_NEAR(still.acc[1], -std::cos(Tilt(still) * 0.7853982f), 1e-5f) << "no shake starts";
}

// The touch state is set as buttons, shake and tilt. A press is kept until a sample has seen it,
// so a tap that begins and ends between two samples is neither lost nor counted twice.
TEST_F(VirtualRemotes, TouchCountsOnceEvenWhenShorterThanASample) {
  VirtualRemote::SetTouchState(1u << 5, true, 0.0f);  // jump
  VirtualRemote::SetTouchState(0, false, 0.0f);
  KpadSample sample = Sample(0);
  EXPECT_EQ(sample.hold, kButtonTwo);
  EXPECT_FLOAT_EQ(sample.acc[1], -2.2f) << "the shake too";
  // The button was used up by the sample before, so it must not show again.
  EXPECT_EQ(Sample(0).hold, 0u);

  // A touch tilt wins over the keyboard's.
  input_.press_now({SDL_SCANCODE_Q});
  VirtualRemote::SetTouchState(1u << 7, false, 4.0f);
  sample = Sample(0);
  EXPECT_EQ(sample.hold, kButtonPlus);
  EXPECT_GT(Tilt(sample), 0.0f);
}

}  // namespace
