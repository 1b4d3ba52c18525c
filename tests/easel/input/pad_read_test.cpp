// PADRead over the keyboard seam and SDL2 virtual gamepads: keyboard and
// mouse bindings, sticks and dead zones, triggers mapped and emulated,
// blocking and the suppression of what is held at unblocking.
#include "tests/easel/input/gamepad_test_support.h"

namespace {

using namespace gamepad_test;

// Drives the path from device to game: a test sets virtual pad inputs or fake keys, then one read
// merges them into a status for each of the four ports. Keys and a pad on the same port both
// contribute, dead zones and mappings shape the values, and blocking hides the normal buttons and
// triggers. State carries over between reads, notably the suppression of held inputs and the pad's
// light, so the order and number of reads in a test matter. Tests that edit pad mappings use a
// helper that loads the pad's table first.
class PadRead : public GamepadTest {
 protected:
  // The status array starts zeroed on each call, so no value can be left over from an earlier
  // read. The motor mask is handed back only when asked for.
  std::array<PADStatus, 4> read(uint32_t* mask = nullptr) {
    std::array<PADStatus, 4> status{};
    const uint32_t motors = PADRead(status.data());
    if (mask != nullptr) {
      *mask = motors;
    }
    return status;
  }
  PADStatus read0() { return read()[0]; }

  // A pad on port 0 with its mapping loaded, so the setters act on it.
  VirtualPad& pad_on_port0(const PadOptions& options = {}) {
    VirtualPad& pad = connect(options);
    uint32_t count = 0;
    EXPECT_NE(PADGetButtonMappings(0, &count), nullptr);
    return pad;
  }

  FakeInput input_;
};

TEST_F(PadRead, KeyboardOnPortZeroWithoutGamepad) {
  struct Case {
    const char* name;
    std::initializer_list<int> keys;
    int8_t stickX;
    uint8_t triggerL;
    uint16_t buttons;
  };
  // Opposite keys add up, 127 + -127 = 0. Q sets both the analog value and the button bit, since a
  // trigger has two separate bindings.
  const Case cases[] = {
      {"nothing held", {}, 0, 0, 0},
      {"D alone is full right", {kKeyD}, 127, 0, 0},
      {"A alone is full left", {kKeyA}, -127, 0, 0},
      {"D and A cancel", {kKeyD, kKeyA}, 0, 0, 0},
      {"Q is analog L and the L button", {kKeyQ}, 0, 255, PAD_TRIGGER_L},
      {"Space is the A button", {kKeySpace}, 0, 0, PAD_BUTTON_A},
  };
  for (const Case& c : cases) {
    input_.press_now(c.keys);
    uint32_t mask = 1;
    const auto status = read(&mask);
    EXPECT_EQ(status[0].err, PAD_ERR_NONE) << c.name;
    EXPECT_EQ(status[0].stickX, c.stickX) << c.name;
    EXPECT_EQ(status[0].triggerL, c.triggerL) << c.name;
    EXPECT_EQ(status[0].button, c.buttons) << c.name;
    EXPECT_EQ(mask, 0u) << c.name;
    for (size_t port = 1; port < 4; ++port) {
      EXPECT_EQ(status[port].err, PAD_ERR_NO_CONTROLLER) << c.name << " port " << port;
      EXPECT_EQ(status[port].stickX, 0) << c.name;
    }
  }
}

TEST_F(PadRead, MouseButtonsAsKeys) {
  ASSERT_EQ(PADInit(), 1u);
  ASSERT_TRUE(PADSetKeyButtonBinding(0, {PAD_KEY_MOUSE_RIGHT, PAD_BUTTON_A}));
  ASSERT_TRUE(PADSetKeyButtonBinding(0, {PAD_KEY_MOUSE_X2, PAD_BUTTON_B}));
  // The setter accepts -7 although no mouse button has that number; the last case sets every bit
  // of the mask and X must still stay up.
  ASSERT_TRUE(PADSetKeyButtonBinding(0, {-7, PAD_BUTTON_X}));
  // SDL gives button n the bit 1 << (n - 1), so right, 3, is 0x04 and the second extra, 5, is
  // 0x10.
  const std::pair<uint32_t, uint16_t> cases[] = {
      {0x04, PAD_BUTTON_A},  // right
      {0x01, 0},             // left: bound to nothing
      {0x10, PAD_BUTTON_B},  // second extra
      {0xFFFFFFFF, PAD_BUTTON_A | PAD_BUTTON_B},  // -7 is no mouse button
  };
  for (const auto& [mouse, buttons] : cases) {
    input_.set_mouse(mouse);
    EXPECT_EQ(read0().button, buttons) << "mouse mask " << mouse;
  }
}

TEST_F(PadRead, KeyboardNeedsAFocusedWindow) {
  // Both keys are held; without focus they count for nothing, but port 0 still reads as connected.
  input_.press_now({kKeyD, kKeySpace});
  input_.set_focus(false);
  const PADStatus status = read0();
  EXPECT_EQ(status.err, PAD_ERR_NONE);
  EXPECT_EQ(status.stickX, 0);
  EXPECT_EQ(status.button, 0);
}

TEST_F(PadRead, StickDeadZonesApplyPerComponent) {
  VirtualPad& pad = pad_on_port0();
  struct Case {
    const char* name;
    int axis;
    int16_t raw;
    bool useDeadZones;
    int8_t stickX, stickY, substickX;
  };
  // The dead zone is only a cutoff, with no rescaling: 8000 gives 0, 8001 gives 8001 / 256 = 31.
  // Fractions are cut towards zero, so -8001 gives -31, and full left is held to -127 although
  // -32768 / 256 is -128.
  const Case cases[] = {
      {"right at the dead zone", SDL_CONTROLLER_AXIS_LEFTX, 8000, true, 0, 0, 0},
      {"right past it", SDL_CONTROLLER_AXIS_LEFTX, 8001, true, 31, 0, 0},
      {"left past it", SDL_CONTROLLER_AXIS_LEFTX, -8001, true, -31, 0, 0},
      {"full right", SDL_CONTROLLER_AXIS_LEFTX, 32767, true, 127, 0, 0},
      {"full left", SDL_CONTROLLER_AXIS_LEFTX, -32768, true, -127, 0, 0},
      {"without dead zones", SDL_CONTROLLER_AXIS_LEFTX, 8000, false, 31, 0, 0},
      {"SDL's Y grows downwards", SDL_CONTROLLER_AXIS_LEFTY, 8001, true, 0, -31, 0},
      {"C stick", SDL_CONTROLLER_AXIS_RIGHTX, 16384, true, 0, 0, 64},
  };
  for (const Case& c : cases) {
    for (int axis = 0; axis < 4; ++axis) {
      pad.set_axis(axis, 0);
    }
    pad.set_axis(c.axis, c.raw);
    PADGetDeadZones(0)->useDeadzones = c.useDeadZones ? 1 : 0;
    const PADStatus status = read0();
    EXPECT_EQ(status.stickX, c.stickX) << c.name;
    EXPECT_EQ(status.stickY, c.stickY) << c.name;
    EXPECT_EQ(status.substickX, c.substickX) << c.name;
  }
}

TEST_F(PadRead, KeyboardAndGamepadOnOnePortAdd) {
  VirtualPad& pad = pad_on_port0();
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  input_.press_now({kKeyD});
  // The pad's -127 and the key's 127 are summed, and the pad's share shows again once the key is
  // up.
  EXPECT_EQ(read0().stickX, 0);
  input_.release_all();
  input_.press_now({});
  EXPECT_EQ(read0().stickX, -127);
}

TEST_F(PadRead, TriggerMappedToAFaceButtonReadsFullOrNothing) {
  VirtualPad& pad = pad_on_port0();
  PADSetButtonMapping(0, {SDL_CONTROLLER_BUTTON_A, PAD_TRIGGER_L});
  // Stays at 20000 to the end of the test. Unmapped it would read 20000 >> 7 = 156, so neither 255
  // nor 0 can come from it.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000);
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  PADStatus status = read0();
  EXPECT_EQ(status.triggerL, 255);
  EXPECT_TRUE(status.button & PAD_TRIGGER_L);
  pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
  status = read0();
  EXPECT_EQ(status.triggerL, 0) << "the physical trigger no longer counts";
  EXPECT_FALSE(status.button & PAD_TRIGGER_L);
}

TEST_F(PadRead, EmulatedTriggerButtonOnlyWhileUnmapped) {
  VirtualPad& pad = pad_on_port0();
  // One above the activation zone of 31150. The comparison is strict, since 31150 itself does not
  // press the button below.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 31151);
  PADStatus status = read0();
  EXPECT_TRUE(status.button & PAD_TRIGGER_L);
  EXPECT_EQ(status.triggerL, 31151 >> 7);
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 31150);
  EXPECT_FALSE(read0().button & PAD_TRIGGER_L);

  // Disabled still counts as mapped: no emulation, and no analog travel.
  PADSetButtonMapping(0, {PAD_NATIVE_DISABLED, PAD_TRIGGER_L});
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  status = read0();
  EXPECT_FALSE(status.button & PAD_TRIGGER_L);
  EXPECT_EQ(status.triggerL, 0);

  // An alternate mapping makes it mapped as well.
  PADSetButtonMapping(0, {PAD_NATIVE_NONE, PAD_TRIGGER_L});
  // The trigger is still fully pulled here, so the missing L shows that emulation is off; only Y
  // brings it, along with the full 255.
  PADSetAltButtonMapping(0, {SDL_CONTROLLER_BUTTON_Y, PAD_TRIGGER_L});
  status = read0();
  EXPECT_FALSE(status.button & PAD_TRIGGER_L);
  pad.set_button(SDL_CONTROLLER_BUTTON_Y, true);
  status = read0();
  EXPECT_TRUE(status.button & PAD_TRIGGER_L);
  EXPECT_EQ(status.triggerL, 255);
}

// The adapter's L and R are the clicks at the end of its triggers (mapped
// to 22 and 23, which SDL2 reads as the adapter driver's joystick buttons
// 11 and 10); the analog values stay the triggers' own. (This test used to
// pass on an adapter whose L never reached the game: its defaults name
// buttons SDL2's gamepads never report, and it emulates no trigger buttons.)
TEST_F(PadRead, AdapterTriggerClicksAreLAndRAndTheAnalogValuesStay) {
  VirtualPad& pad = pad_on_port0(AdapterPort());
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  PADStatus status = read0();
  EXPECT_EQ(status.triggerL, 255);
  EXPECT_FALSE(status.button & PAD_TRIGGER_L) << "a pull short of the click emulates no button on the adapter";
  // 20000 >> 7 is 156, and the click must not turn it into the 255 that a mapped face button
  // gives.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000);
  pad.set_button(kAdapterLeftClick, true);
  status = read0();
  EXPECT_EQ(status.button & (PAD_TRIGGER_L | PAD_TRIGGER_R), PAD_TRIGGER_L);
  EXPECT_EQ(status.triggerL, 20000 >> 7) << "the host read keeps the analog value";
  pad.set_button(kAdapterRightClick, true);
  EXPECT_EQ(read0().button & (PAD_TRIGGER_L | PAD_TRIGGER_R), PAD_TRIGGER_L | PAD_TRIGGER_R);
}

TEST_F(PadRead, AxisPseudoButtonThreshold) {
  VirtualPad& pad = pad_on_port0();
  // The number is put together from 0x10000 for an axis, the percentage as 50 << 8, 0x80 for the
  // negative direction and the axis in the low bits, here 0.
  PADSetButtonMapping(0, {0x13280, PAD_BUTTON_A});  // left stick left past 50 %
  // Half of 32767 is 16383.5, so -16384 is past the threshold and -16383 is not.
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -16384);
  EXPECT_TRUE(read0().button & PAD_BUTTON_A);
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -16383);
  EXPECT_FALSE(read0().button & PAD_BUTTON_A);
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  EXPECT_FALSE(read0().button & PAD_BUTTON_A) << "the other direction";
  // None of these may press A. The first names axis 6, past SDL's last axis, 5, and the last is
  // 26, a number that has no button name.
  const uint32_t never[] = {0x10080 | 50u << 8 | 6, 0x10000, 0x16500, 0x20000 | 50u << 8, 26};
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  for (uint32_t native : never) {
    PADSetButtonMapping(0, {native, PAD_BUTTON_A});
    EXPECT_FALSE(read0().button & PAD_BUTTON_A) << std::hex << native;
  }
}

TEST_F(PadRead, HeldInputStaysHiddenAfterUnblockingUntilReleased) {
  VirtualPad& pad = pad_on_port0();
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  pad.set_button(SDL_CONTROLLER_BUTTON_BACK, true);
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 200 << 7);

  PADBlockInput(true);
  PADStatus status = read0();
  EXPECT_EQ(status.button, 0);
  EXPECT_EQ(status.triggerL, 0);
  EXPECT_EQ(status.err, PAD_ERR_NONE) << "still connected while blocked";
  EXPECT_EQ(status.extButtons, 1u << 13) << "the extended word passes";

  PADBlockInput(false);
  // Several reads, since the suppression has to last while the input is held and not just for one
  // frame.
  for (int i = 0; i < 3; ++i) {
    status = read0();
    EXPECT_FALSE(status.button & PAD_BUTTON_A) << "read " << i;
    EXPECT_EQ(status.triggerL, 0) << "read " << i;
  }
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 100 << 7);
  EXPECT_EQ(read0().triggerL, 0) << "not yet down to 30";
  // At 30 the suppression ends and the 30 itself is reported; from then on 200 passes again. For a
  // button the end is a read that sees it up, so the read between release and new press can't be
  // left out.
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30 << 7);
  EXPECT_EQ(read0().triggerL, 30);
  pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 200 << 7);
  EXPECT_EQ(read0().triggerL, 200);

  pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_FALSE(read0().button & PAD_BUTTON_A);
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_TRUE(read0().button & PAD_BUTTON_A) << "pressed again after its release";
}

TEST_F(PadRead, UnblockingWithoutABlockArmsNothing) {
  VirtualPad& pad = pad_on_port0();
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
  // Suppression is armed only on the change from blocked to unblocked, so A goes straight through.
  PADBlockInput(false);
  EXPECT_TRUE(read0().button & PAD_BUTTON_A);
}

TEST_F(PadRead, KeyboardHeldAtUnblockingIsSuppressedToo) {
  input_.press_now({kKeySpace});
  PADBlockInput(true);
  EXPECT_EQ(read0().button, 0);
  PADBlockInput(false);
  EXPECT_EQ(read0().button, 0);
  input_.press_now({});
  // The result is not needed, but this read must see Space up before it is pressed again.
  read0();
  input_.press_now({kKeySpace});
  EXPECT_EQ(read0().button, PAD_BUTTON_A);
}

TEST_F(PadRead, MotorMaskAndLedColour) {
  VirtualPad& lit = connect({.name = "Lit"});
  VirtualPad& plain = connect({.name = "Plain", .rumble = false, .led = false});
  uint32_t mask = 0;
  read(&mask);
  // Port 0 is the top bit of the mask; Plain has no rumble, so the bit for port 1 stays clear.
  EXPECT_EQ(mask, 0x80000000u) << "only port 0 can rumble";
  ASSERT_EQ(lit.leds.size(), 1u);
  EXPECT_EQ(lit.leds[0], (std::array<uint8_t, 3>{255, 255, 255})) << "white at the first read";
  read();
  EXPECT_EQ(lit.leds.size(), 1u) << "set once";
  EXPECT_TRUE(PADSetColor(0, 1, 2, 3));
  EXPECT_FALSE(PADSetColor(2, 1, 2, 3));
  read();
  ASSERT_EQ(lit.leds.size(), 2u);
  EXPECT_EQ(lit.leds[1], (std::array<uint8_t, 3>{1, 2, 3}));
  uint8_t r = 0, g = 0, b = 0;
  EXPECT_TRUE(PADGetColor(0, &r, &g, &b));
  EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_TRUE(plain.leds.empty());
}

TEST_F(PadRead, ExtendedButtonWord) {
  VirtualPad& pad = pad_on_port0();
  const std::pair<int, int> cases[] = {
      {SDL_CONTROLLER_BUTTON_BACK, 13},      {SDL_CONTROLLER_BUTTON_GUIDE, 14},
      {SDL_CONTROLLER_BUTTON_MISC1, 15},     {SDL_CONTROLLER_BUTTON_PADDLE1, 21},
      {SDL_CONTROLLER_BUTTON_PADDLE2, 22},   {SDL_CONTROLLER_BUTTON_PADDLE3, 23},
      {SDL_CONTROLLER_BUTTON_PADDLE4, 24},   {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 25},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 26}, {SDL_CONTROLLER_BUTTON_TOUCHPAD, 27},
  };
  for (const auto& [button, bit] : cases) {
    pad.set_button(button, true);
    // Only one button is down at each read, so the equality also rules out stray bits, and the
    // normal word must stay 0.
    const PADStatus status = read0();
    EXPECT_EQ(status.extButtons, 1u << bit) << "SDL button " << button;
    EXPECT_EQ(status.button, 0) << "SDL button " << button;
    pad.set_button(button, false);
  }
}

TEST_F(PadRead, WiiUProControllerDpadFromItsJoystickButtons) {
  VirtualPad& pad = pad_on_port0({.name = "Nintendo Wii U Pro Controller"});
  // With the mapped d-pad disabled, only the joystick reading remains.
  for (uint16_t bit : {PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_LEFT, PAD_BUTTON_RIGHT}) {
    PADSetButtonMapping(0, {PAD_NATIVE_DISABLED, bit});
  }
  // SDL's mapped d-pad uses the same numbers 11 to 14, so without the disabling above these
  // presses could pass through the mapping as well.
  const std::pair<int, uint16_t> cases[] = {
      {11, PAD_BUTTON_UP}, {12, PAD_BUTTON_DOWN}, {13, PAD_BUTTON_LEFT}, {14, PAD_BUTTON_RIGHT}};
  for (const auto& [button, bit] : cases) {
    pad.set_button(button, true);
    EXPECT_EQ(read0().button, bit) << "joystick button " << button;
    pad.set_button(button, false);
  }
}

TEST_F(PadRead, PortsWithNothingReadAsDisconnectedEvenWhenBlocked) {
  PADBlockInput(true);
  const auto status = read();
  // The keyboard keeps port 0 connected with no pad present.
  EXPECT_EQ(status[0].err, PAD_ERR_NONE);
  for (size_t port = 1; port < 4; ++port) {
    EXPECT_EQ(status[port].err, PAD_ERR_NO_CONTROLLER);
  }
  EXPECT_EQ(PADRead(nullptr), 0u);
}

}  // namespace
