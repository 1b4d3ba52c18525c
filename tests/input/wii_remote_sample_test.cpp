// Remote samples over SDL2 virtual joysticks named as SDL's HIDAPI Wii
// driver names them (buttons and extensions), with accelerometer readings
// the test feeds: the accelerometer checks and offset, the sensors, the
// trace file and the calibration.
#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/config/config_test_support.h"
#include "tests/input/wii_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using wii_test::FakeSensors;
using WiiRemoteInput::KpadSample;

class RemoteSamples : public wii_test::WiiTest {
 protected:
  // Zeroes the sample first, so a field the layer does not fill reads as 0. EXPECT_TRUE is used
  // because the ASSERT macros return without a value and cannot stand in a function that returns
  // one.
  static KpadSample Read(uint32_t port = 0) {
    KpadSample sample{};
    EXPECT_TRUE(WiiRemoteInput::ReadKpadSample(port, sample));
    return sample;
  }
  // The tolerance is for rounding: the fake sensor turns g into m/s^2 and the layer turns it back.
  static void ExpectAcc(const KpadSample& sample, float x, float y, float z) {
    EXPECT_NEAR(sample.acc[0], x, 1e-5f);
    EXPECT_NEAR(sample.acc[1], y, 1e-5f);
    EXPECT_NEAR(sample.acc[2], z, 1e-5f);
  }
};

TEST_F(RemoteSamples, CoreButtonsFromTheDriversRawButtons) {
  gamepad_test::VirtualPad& remote = ConnectRemote();
  const struct {
    int button;
    uint32_t bit;
  } buttons[] = {
      {15, WiiRemoteInput::kButtonA},    {16, WiiRemoteInput::kButtonB},    {17, WiiRemoteInput::kButtonOne},
      {18, WiiRemoteInput::kButtonTwo},  {19, WiiRemoteInput::kButtonPlus}, {20, WiiRemoteInput::kButtonMinus},
      {21, WiiRemoteInput::kButtonHome}, {22, WiiRemoteInput::kButtonUp},   {23, WiiRemoteInput::kButtonDown},
      {24, WiiRemoteInput::kButtonLeft}, {25, WiiRemoteInput::kButtonRight}};
  // Pressing one button at a time and releasing it again makes `hold` equal to a single bit, so a
  // wrong mapping or a bit that stays set shows up. Index 25 is the last of the 26 buttons
  // RemoteOptions gives the pad.
  for (const auto& b : buttons) {
    remote.set_button(b.button, true);
    const KpadSample sample = Read();
    EXPECT_EQ(sample.hold, b.bit) << b.button;
    EXPECT_EQ(sample.hasNunchuk, 0);
    EXPECT_EQ(sample.hasClassic, 0);
    remote.set_button(b.button, false);
  }
  // The gamepad's own buttons are not the remote's.
  remote.set_button(SDL_CONTROLLER_BUTTON_A, true);
  // SDL's A is button 0 and sets nothing, since on a remote the core buttons are read from raw
  // buttons 15 to 25.
  EXPECT_EQ(Read().hold, 0u);
  KpadSample sample{};
  EXPECT_FALSE(WiiRemoteInput::ReadKpadSample(4, sample));
}

TEST_F(RemoteSamples, Nunchuk) {
  gamepad_test::VirtualPad& remote = ConnectRemote(wii_test::kNunchukName);
  FakeSensors::Reading(SDL_SENSOR_ACCEL_L, {0.5f, -0.25f, 1.0f});
  remote.set_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  // A light pull is enough to count as pressed; together with the shoulder button it yields C and
  // Z.
  remote.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 3000);
  remote.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  // SDL's stick y grows downwards, so -16384 is half way up and comes out as about +0.5.
  remote.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -16384);
  remote.set_button(15, true);
  KpadSample sample = Read();
  EXPECT_EQ(sample.hold, WiiRemoteInput::kButtonA | WiiRemoteInput::kButtonC | WiiRemoteInput::kButtonZ);
  EXPECT_EQ(sample.hasNunchuk, 1);
  EXPECT_FLOAT_EQ(sample.nunchukStick[0], 1.0f);
  EXPECT_NEAR(sample.nunchukStick[1], 0.5f, 1e-4f) << "up is positive";
  EXPECT_NEAR(sample.nunchukAcc[0], 0.5f, 1e-5f);
  EXPECT_NEAR(sample.nunchukAcc[1], 0.25f, 1e-5f) << "y flipped";
  EXPECT_NEAR(sample.nunchukAcc[2], 1.0f, 1e-5f);
  EXPECT_EQ(FakeSensors::Get().sensors[SDL_SENSOR_ACCEL_L].enableCalls, 1);

  // Its placeholder report keeps the last good reading.
  FakeSensors::Reading(SDL_SENSOR_ACCEL_L, {2.56f, -2.56f, -2.56f});
  sample = Read();
  EXPECT_NEAR(sample.nunchukAcc[1], 0.25f, 1e-5f);
  EXPECT_EQ(FakeSensors::Get().sensors[SDL_SENSOR_ACCEL_L].enableCalls, 1) << "switched on once per gamepad";
}

TEST_F(RemoteSamples, ClassicController) {
  gamepad_test::VirtualPad& remote = ConnectRemote(wii_test::kClassicName);
  // SDL names face buttons by position, so the letters cross over: button 0 is SDL's A but gives
  // kClassicB, 1 gives kClassicA, 2 gives kClassicY and 3 gives kClassicX.
  const struct {
    int button;
    uint32_t bit;
  } buttons[] = {
      {1, WiiRemoteInput::kClassicA},     {0, WiiRemoteInput::kClassicB},     {3, WiiRemoteInput::kClassicX},
      {2, WiiRemoteInput::kClassicY},     {6, WiiRemoteInput::kClassicPlus},  {4, WiiRemoteInput::kClassicMinus},
      {5, WiiRemoteInput::kClassicHome},  {11, WiiRemoteInput::kClassicUp},   {12, WiiRemoteInput::kClassicDown},
      {13, WiiRemoteInput::kClassicLeft}, {14, WiiRemoteInput::kClassicRight}};
  for (const auto& b : buttons) {
    remote.set_button(b.button, true);
    const KpadSample sample = Read();
    EXPECT_EQ(sample.classicHold, b.bit) << b.button;
    EXPECT_EQ(sample.hold, 0u) << b.button;
    EXPECT_EQ(sample.classicTriggerL, 0);
    remote.set_button(b.button, false);
  }
  remote.set_button(9, true);
  remote.set_button(10, true);
  // The shoulder buttons and triggers are held together, so the expected value is the union of
  // their four bits. A trigger value of 100 already counts as pressed, and the analogue fields go
  // straight to 255.
  remote.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 100);
  remote.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 100);
  remote.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  remote.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
  remote.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, -16384);
  remote.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 16384);
  const KpadSample sample = Read();
  EXPECT_EQ(sample.hasClassic, 1);
  EXPECT_EQ(sample.classicHold, WiiRemoteInput::kClassicL | WiiRemoteInput::kClassicR | WiiRemoteInput::kClassicZL |
                                    WiiRemoteInput::kClassicZR);
  EXPECT_EQ(sample.classicTriggerL, 255);
  EXPECT_EQ(sample.classicTriggerR, 255);
  // The order is left x, left y, right x, right y, with both y axes flipped so that up is
  // positive.
  const float sticks[4] = {1.0f, 1.0f, -0.5f, -0.5f};
  // Raw sticks use a signed 10-bit range, -512 to 511, so SDL's value is divided by 64: 32767
  // gives 511 and -16384 gives -256.
  const int16_t raw[4] = {511, 511, -256, -256};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(sample.classicSticks[i], sticks[i], 1e-4f) << i;
    EXPECT_EQ(sample.classicSticksRaw[i], raw[i]) << i;
  }
  EXPECT_EQ(WiiRemoteInput::ClassicStickRaw(32767, false), 511);
  EXPECT_EQ(WiiRemoteInput::ClassicStickRaw(-32768, false), -512);
  // Flipping -32768 would give 32768, and 32768 / 64 = 512 is one past the top, so the result is
  // held at 511.
  EXPECT_EQ(WiiRemoteInput::ClassicStickRaw(-32768, true), 511);
  EXPECT_EQ(WiiRemoteInput::ClassicStickRaw(16384, true), -256);
  EXPECT_EQ(WiiRemoteInput::ClassicStickRaw(0, true), 0);
}

TEST_F(RemoteSamples, AccelerometerReadings) {
  ConnectRemote();
  // The order matters, because a refused reading is answered with the last good one and that
  // carries over from row to row. The limit of 4 g applies to each axis: the swing (2.0, -3.0,
  // 3.9) is about 5.3 g in length and still good, while a single axis at -4.5 is not.
  const struct {
    const char* name;
    std::array<float, 3> g;
    bool good;
  } cases[] = {
      {"at rest", {0.0f, 1.0f, 0.0f}, true},
      {"the driver's placeholder", {5.12f, -5.12f, -5.12f}, false},
      {"near the placeholder", {5.1f, -5.14f, -5.13f}, false},
      {"no report yet", {0.0f, 0.0f, 0.0f}, false},
      {"above 4 g", {0.0f, -4.5f, 0.0f}, false},
      {"a swing", {2.0f, -3.0f, 3.9f}, true},
  };
  std::array<float, 3> last = {0.0f, 0.0f, 0.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSensors::Reading(SDL_SENSOR_ACCEL, c.g);
    // Only a good row moves the expected value on, with y flipped as the layer does it.
    if (c.good) last = {c.g[0], -c.g[1], c.g[2]};
    ExpectAcc(Read(), last[0], last[1], last[2]);
  }
  // No reading at all: the last good one.
  FakeSensors::Get().sensors[SDL_SENSOR_ACCEL].g.reset();
  ExpectAcc(Read(), last[0], last[1], last[2]);
  float calibrated[3];
  float kpad[3];
  // ReadAccelDebug needs a current reading and does not fall back on the last good one as
  // ReadKpadSample does.
  EXPECT_FALSE(WiiRemoteInput::ReadAccelDebug(0, calibrated, kpad));
}

TEST_F(RemoteSamples, TheOffsetComesFromTheSettings) {
  settings_.wii_accel_offset_x = 0.1;
  settings_.wii_accel_offset_z = -0.02;  // y missing counts 0
  ConnectRemote();
  // The reading equals the offset on x and z, so both cancel to 0. On y nothing is subtracted and
  // 1.0 becomes -1.0 through the flip alone.
  FakeSensors::Reading(SDL_SENSOR_ACCEL, {0.1f, 1.0f, -0.02f});
  ExpectAcc(Read(), 0.0f, -1.0f, 0.0f);
  float calibrated[3];
  float kpad[3];
  ASSERT_TRUE(WiiRemoteInput::ReadAccelDebug(0, calibrated, kpad));
  // The calibrated values have the offset taken off but keep the sensor's directions. The flip of
  // y comes afterwards and shows only in the kpad values.
  EXPECT_NEAR(calibrated[1], 1.0f, 1e-5f);
  EXPECT_NEAR(kpad[1], -1.0f, 1e-5f);
  EXPECT_NEAR(calibrated[0], 0.0f, 1e-5f);
}

TEST_F(RemoteSamples, ARefusedSensorIsLoggedAndTriedAgain) {
  ConnectRemote();
  FakeSensors::Reading(SDL_SENSOR_ACCEL, {0.0f, 1.0f, 0.0f});
  FakeSensors::Get().sensors[SDL_SENSOR_ACCEL].refuseEnable = true;
  ::testing::internal::CaptureStderr();
  // No good reading has been seen yet, so there is nothing to repeat and the sample stays at zero.
  ExpectAcc(Read(), 0.0f, 0.0f, 0.0f);
  // The log counts ports from 1, so port 0 appears as port 1. The reason at the end is SDL's error
  // text, which the fake sets when it refuses.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime-config] Wii Remote on port 1: could not enable an accelerometer: sensor refused\n"));
  FakeSensors::Get().sensors[SDL_SENSOR_ACCEL].refuseEnable = false;
  ExpectAcc(Read(), 0.0f, -1.0f, 0.0f);
  // One call was refused and one succeeded. The Read that follows adds no third, because the
  // sensor is now on.
  EXPECT_EQ(FakeSensors::Get().sensors[SDL_SENSOR_ACCEL].enableCalls, 2);
  Read();
  EXPECT_EQ(FakeSensors::Get().sensors[SDL_SENSOR_ACCEL].enableCalls, 2);
}

TEST_F(RemoteSamples, TraceFile) {
  settings_.wii_accel_trace = true;
  gamepad_test::VirtualPad& remote = ConnectRemote();
  const std::filesystem::path path = RuntimeConfigFile::ApplicationDataDirectory() / "wii_accel_trace.csv";
  ::testing::internal::CaptureStderr();
  FakeSensors::Reading(SDL_SENSOR_ACCEL, {0.0f, 1.0f, 0.0f});
  remote.set_button(15, true);
  Read();
  // The test clock starts at 10000, so steps of 16 ms give the three rows the times 10000, 10016
  // and 10032.
  clock_.Advance(16);
  remote.set_button(15, false);
  // Without a reading the raw columns are left empty. A refused reading, as in the third row, is
  // still written out with ok = 0. In both cases the kpad columns repeat the last good values.
  FakeSensors::Get().sensors[SDL_SENSOR_ACCEL].g.reset();
  Read();
  FakeSensors::Reading(SDL_SENSOR_ACCEL, {5.12f, -5.12f, -5.12f});
  clock_.Advance(16);
  Read();
  EXPECT_THAT(
      ::testing::internal::GetCapturedStderr(),
      HasSubstr("[runtime-config] Wii Remote accelerometer trace: " + RuntimeConfigFile::PathToUtf8(path) + "\n"));
  // The file is read while the trace setting is still on, so the rows must be on disk by the time
  // Read returns. Ports are counted from 1 and `hold` is four hex digits, 0800 being button A.
  EXPECT_EQ(config_test::ReadFile(path),
            "ms,port,hold,raw_x,raw_y,raw_z,ok,kpad_x,kpad_y,kpad_z\n"
            "10000,1,0800,0.0000,1.0000,0.0000,1,0.0000,-1.0000,0.0000\n"
            "10016,1,0000,,,,0,0.0000,-1.0000,0.0000\n"
            "10032,1,0000,5.1200,-5.1200,-5.1200,0,0.0000,-1.0000,0.0000\n");
}

TEST_F(RemoteSamples, ATraceThatCannotOpenIsReportedOnce) {
  settings_.wii_accel_trace = true;
  const std::filesystem::path path = RuntimeConfigFile::ApplicationDataDirectory() / "wii_accel_trace.csv";
  // An earlier test may have left the trace file here, and a folder cannot be created over an
  // existing file.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);  // a folder where the file goes
  ConnectRemote();
  ::testing::internal::CaptureStderr();
  Read();
  // The second read must neither log the failure again nor fail itself: the sample is still
  // delivered.
  Read();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "Wii Remote accelerometer trace: could not open " + RuntimeConfigFile::PathToUtf8(path);
  EXPECT_THAT(log, HasSubstr(line));
  // First and last match at the same place mean the line occurs once. Both would also be npos if
  // it were missing, which the check before this one rules out.
  EXPECT_EQ(log.find(line), log.rfind(line));
  // Left in place, the folder would keep the trace from opening in a later test that uses the same
  // directory.
  std::filesystem::remove_all(path);
}

class Calibration : public wii_test::WiiTest {
 protected:
  // Polls with the remote reading `g` until the calibration ends or
  // `readings` polls have run.
  void Feed(std::array<float, 3> g, int readings) {
    FakeSensors::Reading(SDL_SENSOR_ACCEL, g);
    for (int i = 0; i < readings && WiiRemoteInput::IsAccelCalibrating(); ++i) WiiRemoteInput::Poll();
  }
  // The marker keeps "no message yet" apart from an empty message.
  static std::string Message() { return WiiRemoteInput::AccelCalibrationMessage().value_or("(none)"); }
};

TEST_F(Calibration, FlatAndStillGivesTheOffset) {
  ConnectRemote();
  EXPECT_EQ(WiiRemoteInput::AccelCalibrationMessage(), std::nullopt);
  ASSERT_TRUE(WiiRemoteInput::StartAccelCalibration(0));
  EXPECT_TRUE(WiiRemoteInput::IsAccelCalibrating());
  Feed({0.05f, 1.02f, -0.03f}, 45);
  // 45 readings are half the way, so a calibration takes 90. The next call offers 100 but stops
  // after the 45 that are still needed.
  EXPECT_FLOAT_EQ(WiiRemoteInput::AccelCalibrationProgress(), 0.5f);
  Feed({0.05f, 1.02f, -0.03f}, 100);
  EXPECT_FALSE(WiiRemoteInput::IsAccelCalibrating());
  EXPECT_EQ(WiiRemoteInput::AccelCalibrationProgress(), 0.0f);
  // The offset is the difference from lying flat, (0, 1, 0) g, so y = 1.02 gives +0.020.
  EXPECT_EQ(Message(), "Calibrated: offset x +0.050  y +0.020  z -0.030 g");

  // Written through the settings, in force at once.
  const RuntimeUserConfig& stored = RuntimeConfigFile::Get();
  // The fallback of 9 is far from any expected offset, so a value that was not stored fails the
  // check.
  EXPECT_NEAR(stored.wii_accel_offset_x.value_or(9), 0.05, 1e-5);
  EXPECT_NEAR(stored.wii_accel_offset_y.value_or(9), 0.02, 1e-5);
  EXPECT_NEAR(stored.wii_accel_offset_z.value_or(9), -0.03, 1e-5);
  const std::string file = config_test::ReadFile(RuntimeConfigFile::ResolveConfigPath());
  EXPECT_THAT(file, HasSubstr("wii_accel_offset_x = 0.0500"));
  EXPECT_THAT(file, HasSubstr("wii_accel_offset_z = -0.0300"));
  float calibrated[3];
  float kpad[3];
  ASSERT_TRUE(WiiRemoteInput::ReadAccelDebug(0, calibrated, kpad));
  EXPECT_NEAR(calibrated[0], 0.0f, 1e-4f);
  EXPECT_NEAR(calibrated[1], 1.0f, 1e-4f);
  EXPECT_NEAR(calibrated[2], 0.0f, 1e-4f);

  WiiRemoteInput::ClearAccelCalibration();
  EXPECT_EQ(Message(), "Calibration cleared.");
  // Clearing stores 0.0 and does not remove the setting; an empty optional would not compare equal
  // to 0.0.
  EXPECT_EQ(RuntimeConfigFile::Get().wii_accel_offset_x, 0.0);
  ASSERT_TRUE(WiiRemoteInput::ReadAccelDebug(0, calibrated, kpad));
  EXPECT_NEAR(calibrated[1], 1.02f, 1e-4f);
}

TEST_F(Calibration, Failures) {
  ConnectRemote();
  // An earlier test in this process may have stored an offset, so the value is compared with what
  // was there before and not with an empty one.
  const std::optional<double> stored = RuntimeConfigFile::Get().wii_accel_offset_x;
  const struct {
    const char* name;
    std::array<float, 3> first;
    std::array<float, 3> then;
    const char* message;
  } cases[] = {
      {"turned over",
       {0.0f, -1.0f, 0.0f},
       {0.0f, -1.0f, 0.0f},
       "Failed: the remote was not resting flat with the buttons up."},
      {"on its side",
       {1.0f, 0.1f, 0.0f},
       {1.0f, 0.1f, 0.0f},
       "Failed: the remote was not resting flat with the buttons up."},
      {"nudged by 0.2 g",
       {0.0f, 1.0f, 0.0f},
       {0.2f, 1.0f, 0.0f},
       "Failed: the remote moved. Put it down, buttons up, and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WiiRemoteInput::StartAccelCalibration(0));
    // Ten readings are too few to finish, so in the last row the change comes in the middle of a
    // calibration. The first two rows are steady but not flat, and the third starts flat and then
    // shifts by 0.2 g, which is why the messages differ.
    Feed(c.first, 10);
    Feed(c.then, 100);
    EXPECT_FALSE(WiiRemoteInput::IsAccelCalibrating());
    EXPECT_EQ(Message(), c.message);
  }
  EXPECT_EQ(RuntimeConfigFile::Get().wii_accel_offset_x, stored) << "nothing written";
}

TEST_F(Calibration, BogusReadingsDoNotCount) {
  ConnectRemote();
  ASSERT_TRUE(WiiRemoteInput::StartAccelCalibration(0));
  Feed({5.12f, -5.12f, -5.12f}, 10);
  Feed({0.0f, 0.0f, 0.0f}, 10);
  Feed({0.0f, 4.5f, 0.0f}, 10);
  // Thirty refused readings neither advance the calibration nor make it fail; it goes on waiting.
  // The 9 good ones that follow give 9 / 90 = 0.1.
  EXPECT_EQ(WiiRemoteInput::AccelCalibrationProgress(), 0.0f);
  EXPECT_TRUE(WiiRemoteInput::IsAccelCalibrating());
  Feed({0.0f, 1.0f, 0.0f}, 9);
  EXPECT_FLOAT_EQ(WiiRemoteInput::AccelCalibrationProgress(), 0.1f);
}

TEST_F(Calibration, WithoutARemote) {
  ::testing::internal::CaptureStderr();
  // A start that is turned down still leaves its reason as the message, and the next successful
  // start clears it.
  EXPECT_FALSE(WiiRemoteInput::StartAccelCalibration(0));
  EXPECT_EQ(Message(), "No Wii Remote on this port.");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime-config] Wii Remote accelerometer calibration: No Wii Remote on this port.\n"));

  gamepad_test::VirtualPad& remote = ConnectRemote();
  ASSERT_TRUE(WiiRemoteInput::StartAccelCalibration(0));
  EXPECT_EQ(WiiRemoteInput::AccelCalibrationMessage(), std::nullopt);
  Feed({0.0f, 1.0f, 0.0f}, 5);
  disconnect(remote);
  // The clock has not moved since the remote left, so the calibration is cancelled at the next
  // Poll and does not wait out the 3 seconds for which the port is held.
  WiiRemoteInput::Poll();
  EXPECT_FALSE(WiiRemoteInput::IsAccelCalibrating());
  EXPECT_EQ(Message(), "Cancelled: the Wii Remote went away.");
}

}  // namespace
