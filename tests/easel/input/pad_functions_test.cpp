// The controller interface beside PADRead: rumble commands, the list and
// its ports with their preference file, per-port queries and the clamps.
#include "tests/easel/input/gamepad_test_support.h"

namespace {

using namespace gamepad_test;
using easel::input::PortPreference;
using Rumble = std::pair<uint16_t, uint16_t>;

// Tests the controller calls around the main read. The connected pads form a list and the four
// ports point into it; some calls take a list index and others a port, and a pad can be in the
// list without holding a port. Moving a pad or clearing a port also rewrites the preference file,
// and a port cleared this way is skipped when later pads are placed. The motor tests compare the
// rumble commands a virtual pad received, while the clamp tests feed plain status arrays with no
// pad at all.
class PadFunctions : public GamepadTest {};

TEST_F(PadFunctions, MotorCommandsByKindOfController) {
  VirtualPad& pad = connect({.name = "Pad"});
  VirtualPad& adapter = connect({.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct});
  // Vendor and product match the other adapter; the serial and name differ, and this one's stop
  // command is (0, 1) in place of (0, 0).
  VirtualPad& soft = connect({.name = "Soft adapter", .vendor = kNintendoVendor, .product = kAdapterProduct,
                              .serial = "GCP+"});
  ASSERT_TRUE(PADSetRumbleIntensity(0, 0x1234, 0x5678));
  ASSERT_FALSE(PADSetRumbleIntensity(1, 0x1234, 0x5678)) << "not for the adapter";

  struct Case {
    const char* name;
    VirtualPad& target;
    int32_t port;
    uint32_t command;
    std::vector<Rumble> sent;
  };
  // SDL passes a change only; each case starts from the state the last
  // left behind.
  const Case cases[] = {
      {"pad rumbles at its intensities", pad, 0, PAD_MOTOR_RUMBLE, {{0x1234, 0x5678}}},
      {"command 3 does nothing", pad, 0, 3, {}},
      {"pad stop", pad, 0, PAD_MOTOR_STOP, {{0, 0}}},
      {"adapter rumbles at (1, 1)", adapter, 1, PAD_MOTOR_RUMBLE, {{1, 1}}},
      {"adapter hard stop", adapter, 1, PAD_MOTOR_STOP_HARD, {{0, 0}}},
      {"soft-stop adapter rumbles", soft, 2, PAD_MOTOR_RUMBLE, {{1, 1}}},
      {"soft-stop adapter's stop is (0, 1)", soft, 2, PAD_MOTOR_STOP, {{0, 1}}},
      {"no controller on port 3", pad, 3, PAD_MOTOR_RUMBLE, {}},
      {"a negative port", pad, -1, PAD_MOTOR_RUMBLE, {}},
  };
  for (const Case& c : cases) {
    // The list is emptied first, so an empty expectation means nothing was sent. The last two
    // cases watch the pad on port 0 to show that a bad port does not fall back to it.
    c.target.rumbles.clear();
    PADControlMotor(c.port, c.command);
    EXPECT_EQ(c.target.rumbles, c.sent) << c.name;
  }

  pad.rumbles.clear();
  adapter.rumbles.clear();
  // One command per port, in port order. Both pads checked were stopped by the cases above, so
  // rumbling is a change and is passed on once.
  const uint32_t commands[4] = {PAD_MOTOR_RUMBLE, PAD_MOTOR_RUMBLE, PAD_MOTOR_STOP, PAD_MOTOR_STOP};
  PADControlAllMotors(commands);
  EXPECT_EQ(pad.rumbles, (std::vector<Rumble>{{0x1234, 0x5678}}));
  EXPECT_EQ(adapter.rumbles, (std::vector<Rumble>{{1, 1}}));
}

TEST_F(PadFunctions, RumbleIntensityOnlyForPadsThatRumble) {
  connect({.name = "Rumbles"});
  connect({.name = "Silent", .rumble = false});
  uint16_t low = 9, high = 9;
  EXPECT_TRUE(PADGetRumbleIntensity(0, &low, &high));
  EXPECT_EQ(low, 0x7FFF);
  EXPECT_EQ(high, 0x7FFF);
  EXPECT_TRUE(PADSupportsRumbleIntensity(0));
  EXPECT_FALSE(PADSupportsRumbleIntensity(1));
  // A refusal still writes both outputs, as 0, over the 0x7FFF defaults read above.
  EXPECT_FALSE(PADGetRumbleIntensity(1, &low, &high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
  EXPECT_FALSE(PADSetRumbleIntensity(1, 1, 1));
  EXPECT_FALSE(PADGetRumbleIntensity(3, &low, &high));
}

TEST_F(PadFunctions, MovingAPadOntoAnOccupiedPort) {
  VirtualPad& first = connect({.name = "First"});
  VirtualPad& second = connect({.name = "Second", .serial = "AB-CD:12"});
  ASSERT_EQ(PADGetIndexForPort(1), 1);
  // The arguments are list index, then port. Second takes port 0 from First, which is left without
  // a port, while Second keeps its list index 1.
  PADSetPortForIndex(1, 0);
  EXPECT_EQ(easel::input::player_index(second.instance()), 0);
  EXPECT_EQ(easel::input::player_index(first.instance()), -1) << "not moved to the freed port";
  EXPECT_EQ(PADGetIndexForPort(1), -1);
  EXPECT_EQ(PADGetIndexForPort(0), 1);
  EXPECT_STREQ(PADGetName(0), "Second");
  EXPECT_EQ(PADGetName(1), nullptr);

  // Each entry is a kind, an id and a serial: 2 holds a pad, 1 is kept empty, 0 has no preference.
  // The serial is stored in lower case without punctuation, AB-CD:12 as abcd12.
  const std::vector<uint8_t> expected =
      port_file({{{2, second.guid(), "abcd12"}, {1, "", ""}, {0, "", ""}, {0, "", ""}}});
  EXPECT_EQ(read_file("controller_ports.dat"), expected) << "port 0 is Second's, port 1 explicitly empty";

  // Out of range: nothing moves.
  PADSetPortForIndex(0, 4);
  PADSetPortForIndex(2, 1);
  EXPECT_EQ(easel::input::player_index(first.instance()), -1);
}

TEST_F(PadFunctions, ClearingAPortSavesItEmpty) {
  VirtualPad& pad = connect();
  PADClearPort(0);
  EXPECT_EQ(easel::input::player_index(pad.instance()), -1);
  EXPECT_EQ(read_file("controller_ports.dat"), port_file({{{1, "", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}}));
  // A cleared port stays closed to automatic placement.
  connect({.name = "Later"});
  EXPECT_EQ(PADGetIndexForPort(0), -1);
  // Later is index 1 because the cleared pad keeps its place in the list.
  EXPECT_EQ(PADGetIndexForPort(1), 1);
}

TEST_F(PadFunctions, ListAndQueries) {
  connect({.name = "Xbox", .vendor = kXboxVendor, .product = kXbox360Product});
  connect({.name = "Switch Online GameCube", .vendor = kNintendoVendor, .product = kNsoProduct});
  connect({.name = "Adapter", .vendor = kNintendoVendor, .product = kAdapterProduct});
  connect({.name = "Virtual", .vendor = 0x1234, .product = 0x5678});

  ASSERT_EQ(PADCount(), 4u);
  EXPECT_STREQ(PADGetNameForControllerIndex(1), "Switch Online GameCube");
  EXPECT_EQ(PADGetNameForControllerIndex(4), nullptr);
  EXPECT_NE(PADGetSDLGamepadForIndex(3), nullptr);
  EXPECT_EQ(PADGetSDLGamepadForIndex(4), nullptr);
  EXPECT_NE(__PADGetControllerForIndex(0), nullptr);
  EXPECT_EQ(__PADGetControllerForIndex(9), nullptr);

  // The two numbers agree except for the Switch Online pad, 12 by index and 7 by port, so the two
  // calls are not interchangeable.
  const int32_t listTypes[] = {2, 12, 11, 1};
  const int32_t portTypes[] = {2, 7, 11, 1};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(PADGetControllerTypeForIndex(i), listTypes[i]) << "index " << i;
    EXPECT_EQ(PADGetControllerType(i), portTypes[i]) << "port " << i;
  }
  EXPECT_EQ(PADGetControllerTypeForIndex(4), 0);
  EXPECT_EQ(PADGetControllerType(5), 0);

  uint32_t vendor = 1, product = 1;
  PADGetVidPid(2, &vendor, &product);
  EXPECT_EQ(vendor, kNintendoVendor);
  EXPECT_EQ(product, kAdapterProduct);
  PADGetVidPid(7, &vendor, &product);
  EXPECT_EQ(vendor, 0u);
  EXPECT_EQ(product, 0u);
  EXPECT_TRUE(PADIsGCAdapter(2));
  EXPECT_FALSE(PADIsGCAdapter(0));

  // Emulated trigger buttons are off where the triggers are buttons.
  EXPECT_EQ(PADGetDeadZones(0)->emulateTriggers, 1);
  EXPECT_EQ(PADGetDeadZones(1)->emulateTriggers, 0);
  EXPECT_EQ(PADGetDeadZones(2)->emulateTriggers, 0);
  EXPECT_EQ(PADGetDeadZones(0)->stickDeadZone, 8000);
  EXPECT_EQ(PADGetDeadZones(0)->leftTriggerActivationZone, 31150);
  EXPECT_EQ(PADGetDeadZones(6), nullptr);

  float charge = 5.0f;
  EXPECT_EQ(PADGetBatteryState(0, &charge), easel::sdl::kPowerStateUnknown);
  EXPECT_EQ(charge, -1.0f) << "SDL does not know the charge";
  // Port 8 returns -1 and leaves the 5 alone, whereas a pad with unknown charge writes -1 to the
  // output.
  charge = 5.0f;
  EXPECT_EQ(PADGetBatteryState(8, &charge), -1);
  EXPECT_EQ(charge, 5.0f);

  EXPECT_FALSE(PADHasSensor(0, 1));
  EXPECT_FALSE(PADSetSensorEnabled(0, 1, true));
  float data[3] = {};
  EXPECT_FALSE(PADGetSensorData(0, 1, data, 3));
  EXPECT_FALSE(PADHasSensor(9, 1));
  EXPECT_EQ(PADReset(), 1u);
  EXPECT_EQ(PADRecalibrate(), 1u);
}

TEST_F(PadFunctions, OctagonAndCircleClamps) {
  struct Case {
    const char* name;
    int8_t x, y;
    int8_t octX, octY;
    int8_t circleX, circleY;
  };
  // Both clamps drop the first 15 units. The octagon then rescales 112 units to 72, so 100 gives
  // 85 * 72 / 112 = 54, and pulls a full diagonal in to 40. The circle does not rescale, so 60
  // gives 45; it caps the length at 56, which turns 112 on both axes into 39.
  const Case cases[] = {
      {"inside the dead zone", 10, -15, 0, 0, 0, 0},
      {"right", 100, 0, 54, 0, 56, 0},
      {"full diagonal", 127, 127, 40, 40, 39, 39},
      {"full left", -128, 0, -72, 0, -56, 0},
      {"down left diagonal", -127, -127, -40, -40, -39, -39},
      {"one axis in the dead zone", 15, 60, 0, 28, 0, 45},
  };
  for (const Case& c : cases) {
    PADStatus octagon[4]{};
    octagon[0].stickX = c.x;
    octagon[0].stickY = c.y;
    PADStatus circle[4];
    // Clamping works in place, so each function needs its own copy of the same raw values.
    std::memcpy(circle, octagon, sizeof(octagon));
    PADClamp(octagon);
    PADClampCircle(circle);
    EXPECT_EQ(octagon[0].stickX, c.octX) << c.name;
    EXPECT_EQ(octagon[0].stickY, c.octY) << c.name;
    EXPECT_EQ(circle[0].stickX, c.circleX) << c.name;
    EXPECT_EQ(circle[0].stickY, c.circleY) << c.name;
  }

  PADStatus status[4]{};
  status[0].substickX = 127;
  status[0].substickY = 127;
  status[0].triggerL = 30;
  status[0].triggerR = 255;
  status[1] = status[0];
  status[1].err = PAD_ERR_NO_CONTROLLER;
  status[2].triggerL = 100;
  // Triggers lose 30 and stop at 180 - 30: 30 becomes 0, 100 becomes 70 and 255 becomes 150.
  PADClamp(status);
  EXPECT_EQ(status[0].substickX, 31);  // 59 rescaled, then onto the diagonal
  EXPECT_EQ(status[0].substickY, 31);
  EXPECT_EQ(status[0].triggerL, 0);
  EXPECT_EQ(status[0].triggerR, 150);
  EXPECT_EQ(status[1].substickX, 127) << "a disconnected port is left alone";
  EXPECT_EQ(status[2].triggerL, 70);
  PADClamp(nullptr);
  PADClampCircle(nullptr);
}

}  // namespace
