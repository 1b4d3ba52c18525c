// Default mappings by model, the mapping and key-binding getters and
// setters, names, probes and replacing the default tables.
#include "tests/easel/input/gamepad_test_support.h"

#include <cstdio>

namespace {

using namespace gamepad_test;

// Checks the tables that turn a controller's own buttons and axes, or keyboard keys, into pad
// inputs, and the probes that report what is held right now. A test connects virtual pads, which
// take ports in the order they connect, then reads and edits the tables through the pointers the
// getters return. Two helpers look up button entries and rely on a table having 12 of them. The
// last two tests swap the default tables, which has to happen before PADInit: afterwards the same
// call ends the process.
class Mappings : public GamepadTest {
 protected:
  PADButtonMapping* buttons(uint32_t port) {
    uint32_t count = 0;
    PADButtonMapping* mappings = PADGetButtonMappings(port, &count);
    EXPECT_EQ(count, mappings != nullptr ? 12u : 0u);
    return mappings;
  }
  // Searches by pad button, since the order of entries differs between tables. The port needs a
  // controller, because the table is indexed without a null check. The 0 after a failed search is
  // also a real button number, hence the recorded failure.
  uint32_t native_of(uint32_t port, uint16_t padButton) {
    PADButtonMapping* mappings = buttons(port);
    for (int i = 0; i < 12; ++i) {
      if (mappings[i].padButton == padButton) {
        return mappings[i].native;
      }
    }
    ADD_FAILURE() << "no entry for " << padButton;
    return 0;
  }
};

TEST_F(Mappings, DefaultsByModel) {
  // Connection order fixes the ports the cases use, 0 to 3. The third pad has a vendor number
  // other than Nintendo's, so its name is what marks it as a Wii U Pro.
  connect({.name = "Switch Online GameCube", .vendor = kNintendoVendor, .product = kNsoProduct});
  connect({.name = "Switch Pro", .vendor = kNintendoVendor, .product = kSwitchProProduct});
  connect({.name = "Nintendo Wii U Pro Controller", .vendor = 0x1234, .product = 0x0001});
  connect({.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct});
  struct Case {
    const char* name;
    uint32_t port;
    uint16_t padButton;
    uint32_t native;
  };
  // Expected values are SDL button numbers: 0 is south, 1 east, 2 west, 4 back, 9 and 10 the
  // shoulders. PAD_NATIVE_NONE means no button is mapped, which leaves L to the trigger.
  const Case cases[] = {
      {"Switch Online: Z on back", 0, PAD_TRIGGER_Z, 4},
      {"Switch Online: L on the left shoulder", 0, PAD_TRIGGER_L, 9},
      {"Switch Online: R on the right shoulder", 0, PAD_TRIGGER_R, 10},
      {"Switch Online: B on west", 0, PAD_BUTTON_B, 2},
      {"Switch Pro: the standard Z", 1, PAD_TRIGGER_Z, 10},
      {"Switch Pro: L from the trigger", 1, PAD_TRIGGER_L, PAD_NATIVE_NONE},
      {"Wii U Pro: A on east", 2, PAD_BUTTON_A, 1},
      {"Wii U Pro: B on south", 2, PAD_BUTTON_B, 0},
      {"adapter: L", 3, PAD_TRIGGER_L, 22},
      {"adapter: X on east", 3, PAD_BUTTON_X, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native_of(c.port, c.padButton), c.native) << c.name;
  }
  // The GameCube tables keep X before B; the alternate set follows.
  PADButtonMapping* adapter = buttons(3);
  EXPECT_EQ(adapter[1].padButton, PAD_BUTTON_X);
  EXPECT_EQ(adapter[6].padButton, PAD_TRIGGER_L);
  uint32_t count = 0;
  PADButtonMapping* alternates = PADGetAltButtonMappings(3, &count);
  ASSERT_EQ(count, 12u);
  // Alternates start unmapped but share the main table's order, so one index means the same pad
  // button in both.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(alternates[i].native, PAD_NATIVE_NONE);
    EXPECT_EQ(alternates[i].padButton, adapter[i].padButton);
  }
  PADAxisMapping* axes = PADGetAxisMappings(0, &count);
  ASSERT_EQ(count, 10u);
  EXPECT_EQ(axes[2].axis, 1);
  EXPECT_EQ(axes[2].sign, -1) << "main stick up is SDL's negative Y";
  EXPECT_EQ(axes[9].axis, 5);
  EXPECT_EQ(axes[9].button, PAD_NATIVE_NONE);
}

TEST_F(Mappings, GettersWithoutControllerGiveNothing) {
  // 7 is a marker: these getters must overwrite the count with 0 when they return null.
  uint32_t count = 7;
  EXPECT_EQ(PADGetButtonMappings(0, &count), nullptr);
  EXPECT_EQ(count, 0u);
  count = 7;
  EXPECT_EQ(PADGetAxisMappings(5, &count), nullptr);
  EXPECT_EQ(count, 0u);
  PADSetButtonMapping(0, {1, PAD_BUTTON_A});
  PADRestoreDefaultMapping(0);
  EXPECT_EQ(PADGetNativeButtonPressed(0), -1);
  const PADNativeAxis none = PADGetNativeAxisPulled(0);
  EXPECT_EQ(none.axis, -1);
  EXPECT_EQ(none.direction, 1);
}

TEST_F(Mappings, SettersFindTheirEntryByPadButtonOrDirection) {
  connect({.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct});
  // Called for its effect: it loads the port's table, so the setters that follow have entries to
  // change.
  buttons(0);
  PADSetButtonMapping(0, {5, PAD_TRIGGER_L});
  EXPECT_EQ(buttons(0)[6].native, 5u) << "L is entry 6 in the GameCube table";
  PADSetButtonMapping(0, {7, 0x0080});
  for (int i = 0; i < 12; ++i) {
    EXPECT_NE(buttons(0)[i].native, 7u) << "no entry carries 0x0080";
  }
  PADSetAltButtonMapping(0, {8, PAD_BUTTON_B});
  uint32_t count = 0;
  EXPECT_EQ(PADGetAltButtonMappings(0, &count)[2].native, 8u);

  // Axis -1 hands the direction to a button, here 3; the entry is found by its last field.
  PADSetAxisMapping(0, {-1, 1, 3, PAD_AXIS_TRIGGER_R});
  EXPECT_EQ(PADGetAxisMappings(0, &count)[9].axis, -1);
  EXPECT_EQ(PADGetAxisMappings(0, &count)[9].button, 3u);

  PADDeadZones* zones = PADGetDeadZones(0);
  zones->stickDeadZone = 1234;
  PADSetRumbleIntensity(0, 1, 1);
  // Restoring undoes the three edits above, button 5 back to 22, alternate 8 back to none and axis
  // -1 back to 5, but not the dead zone.
  PADRestoreDefaultMapping(0);
  EXPECT_EQ(buttons(0)[6].native, 22u);
  EXPECT_EQ(PADGetAltButtonMappings(0, &count)[2].native, PAD_NATIVE_NONE);
  EXPECT_EQ(PADGetAxisMappings(0, &count)[9].axis, 5);
  EXPECT_EQ(PADGetDeadZones(0)->stickDeadZone, 1234) << "dead zones stay";
}

TEST_F(Mappings, ReadingAnAxisDirectionFromAButton) {
  VirtualPad& pad = connect();
  buttons(0);
  PADSetAxisMapping(0, {-1, 1, SDL_CONTROLLER_BUTTON_X, PAD_AXIS_LEFT_X_POS});
  pad.set_button(SDL_CONTROLLER_BUTTON_X, true);
  FakeInput input;
  PADStatus status[4]{};
  PADRead(status);
  EXPECT_EQ(status[0].stickX, 127);
}

TEST_F(Mappings, KeyBindingGettersAndSetters) {
  // Unlike the controller getters, which write 0, these leave the count alone on failure, so a
  // caller has to check the pointer first.
  uint32_t count = 99;
  EXPECT_EQ(PADGetKeyButtonBindings(1, &count), nullptr) << "port 1 starts inactive";
  EXPECT_EQ(count, 99u) << "the count is left as it was";
  EXPECT_EQ(PADGetKeyAxisBindings(1, &count), nullptr);
  EXPECT_EQ(PADGetKeyButtonBindings(4, &count), nullptr);

  PADKeyButtonBinding* keys = PADGetKeyButtonBindings(0, &count);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(keys[0].key, 44);
  EXPECT_EQ(keys[1].key, 225);
  EXPECT_EQ(keys[6].padButton, PAD_TRIGGER_L);
  PADKeyAxisBinding* axes = PADGetKeyAxisBindings(0, &count);
  ASSERT_NE(axes, nullptr);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(axes[4].key, 79);

  // Only five of the 12 elements are filled in. The fourth names no pad button, so the call stops
  // there: keys 100 to 102 stay set, Y's 104 is not reached and nothing is rolled back.
  const PADKeyButtonBinding some[12] = {{100, PAD_BUTTON_A}, {101, PAD_BUTTON_B}, {102, PAD_BUTTON_X},
                                        {103, 0x0080},       {104, PAD_BUTTON_Y}};
  EXPECT_FALSE(PADSetKeyButtonBindings(0, some));
  EXPECT_EQ(keys[0].key, 100);
  EXPECT_EQ(keys[2].key, 102);
  EXPECT_EQ(keys[3].key, 9) << "nothing after the failing element";
  EXPECT_TRUE(PADSetKeyAxisBinding(0, {5, PAD_AXIS_TRIGGER_R}));
  EXPECT_FALSE(PADSetKeyAxisBinding(0, {5, 10}));
  EXPECT_EQ(axes[9].key, 5);

  PADSetKeyboardActive(2, true);
  EXPECT_NE(PADGetKeyButtonBindings(2, &count), nullptr);
  // Clearing both resets the keys and turns the port off, so the defaults show only once the port
  // is active again.
  PADClearKeyBindings(0);
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count), nullptr) << "cleared ports are inactive";
  PADSetKeyboardActive(0, true);
  EXPECT_EQ(PADGetKeyButtonBindings(0, &count)[0].key, 44) << "with their defaults back";
}

TEST_F(Mappings, Names) {
  // A name needs exactly one known bit: 0x0300 contains A's 0x0100 together with another bit and
  // still gets null.
  const std::pair<uint16_t, const char*> buttons[] = {
      {0x0001, "Left"}, {0x0040, "L"},  {0x1000, "Start"}, {0x0100, "A"},
      {0x0080, nullptr}, {0x0300, nullptr}, {0, nullptr}, {0x2000, nullptr},
  };
  for (const auto& [bit, name] : buttons) {
    const char* got = PADGetButtonName(bit);
    EXPECT_EQ(got == nullptr ? std::string("(null)") : std::string(got), name == nullptr ? "(null)" : name) << bit;
  }
  EXPECT_STREQ(PADGetAxisName(0), "Left X+");
  EXPECT_STREQ(PADGetAxisName(9), "Trigger R");
  EXPECT_EQ(PADGetAxisName(10), nullptr);
  EXPECT_STREQ(PADGetAxisDirectionLabel(7), "Down");
  EXPECT_STREQ(PADGetAxisDirectionLabel(8), "N/A");
  EXPECT_EQ(PADGetAxisDirectionLabel(10), nullptr);
  EXPECT_STREQ(PADGetNativeButtonName(0), "a");
  EXPECT_STREQ(PADGetNativeButtonName(22), "misc3");
  EXPECT_EQ(PADGetNativeButtonName(26), nullptr);
  EXPECT_STREQ(PADGetNativeAxisName(4), "lefttrigger");
  EXPECT_EQ(PADGetNativeAxisName(6), nullptr);
}

TEST_F(Mappings, ProbesForTheMappingPage) {
  VirtualPad& pad = connect();
  EXPECT_EQ(PADGetNativeButtonPressed(0), -1);
  pad.set_button(SDL_CONTROLLER_BUTTON_START, true);
  pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  EXPECT_EQ(PADGetNativeButtonPressed(0), SDL_CONTROLLER_BUTTON_START) << "the lowest number";

  struct Case {
    const char* name;
    int16_t leftX, leftY, trigger;
    int32_t axis, direction;
  };
  // An axis counts from 16384, half its range, in either direction. The first case has Y further
  // out than X, yet X wins because order decides and not distance.
  const Case cases[] = {
      {"X is tested before Y", 20000, -30000, 0, 0, 1},
      {"Y up", 0, -16384, 0, 1, -1},
      {"just short on X", 16383, 0, 0, -1, 1},
      {"trigger from half way", 0, 0, 16384, 4, 1},
      {"trigger short of it", 0, 0, 16383, -1, 1},
  };
  for (const Case& c : cases) {
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, c.leftX);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, c.leftY);
    pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.trigger);
    const PADNativeAxis pulled = PADGetNativeAxisPulled(0);
    EXPECT_EQ(pulled.axis, c.axis) << c.name;
    EXPECT_EQ(pulled.direction, c.direction) << c.name;
  }
}

// Builds values that are easy to recognise: entry i gets button 20 - i, so A is 20 and right is 9,
// and direction i reads button i in place of an axis.
PADDefaultMapping custom_defaults() {
  PADDefaultMapping mapping{};
  const uint16_t bits[12] = {PAD_BUTTON_A,  PAD_BUTTON_B,  PAD_BUTTON_X,  PAD_BUTTON_Y,    PAD_BUTTON_START, PAD_TRIGGER_Z,
                             PAD_TRIGGER_L, PAD_TRIGGER_R, PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_LEFT,  PAD_BUTTON_RIGHT};
  for (int i = 0; i < 12; ++i) {
    mapping.buttons[i] = {static_cast<uint32_t>(20 - i), bits[i]};
  }
  for (int i = 0; i < 10; ++i) {
    mapping.axes[i] = {-1, 1, static_cast<uint32_t>(i), static_cast<uint16_t>(i)};
  }
  return mapping;
}

TEST_F(Mappings, ReplacingDefaultTablesBeforeInit) {
  const PADDefaultMapping custom = custom_defaults();
  PADSetDefaultMapping(&custom, 10);  // no button table: axes only
  PADSetDefaultMapping(&custom, 7);  // Switch Pro
  connect({.name = "Xbox"});
  connect({.name = "Switch Pro", .vendor = kNintendoVendor, .product = kSwitchProProduct});
  EXPECT_EQ(native_of(0, PAD_BUTTON_A), 0u) << "the Xbox 360 table is untouched";
  EXPECT_EQ(native_of(1, PAD_BUTTON_A), 20u) << "the Switch Pro table was replaced";
  uint32_t count = 0;
  EXPECT_EQ(PADGetAxisMappings(0, &count)[3].axis, -1) << "every table number replaces the axes";
  EXPECT_EQ(PADGetAxisMappings(0, &count)[3].button, 3u);
}

// EXPECT_DEATH matches what the dying process writes to stderr, so the log goes there. The length
// is passed as the precision, so the message need not end in a null character.
void fatal_to_stderr(EaselLogLevel, const char* module, const char* message, uint32_t length) {
  std::fprintf(stderr, "[%s] %.*s\n", module, static_cast<int>(length), message);
}

TEST_F(Mappings, ReplacingDefaultsAfterInitIsFatal) {
  // This style runs the test again from its start in a new process, so the callback and PADInit
  // are set up there too before the fatal call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PADDefaultMapping custom = custom_defaults();
  easel::g_config.logCallback = &fatal_to_stderr;  // and no message box
  PADInit();
  EXPECT_DEATH(PADSetDefaultMapping(&custom, 1), "PADSetDefaultMapping called after PADInit\\(\\)!");
}

}  // namespace
