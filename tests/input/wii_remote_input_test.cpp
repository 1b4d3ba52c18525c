// The Wii-remote layer's kinds, hints, log filter, per-port cache with its
// grace period, and rescans, over SDL2 virtual joysticks named as SDL's
// HIDAPI Wii driver names remotes, on a clock the test moves.
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/input/wii_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using WiiRemoteInput::Kind;
using WiiRemoteInput::KpadSample;

// The rows fix three rules of the name match. It is case-sensitive, since the all-lowercase name
// gives kNone. Nunchuk wins over Classic Controller when a name holds both. A null name is
// accepted and gives kNone.
TEST(WiiRemoteKinds, ByNameAndLabel) {
  const struct {
    const char* name;
    Kind kind;
    const char* label;
  } cases[] = {
      {"Nintendo Wii Remote", WiiRemoteInput::kRemote, "Wii Remote"},
      {"Nintendo Wii Remote Nunchuk", WiiRemoteInput::kRemoteNunchuk, "Wii Remote + Nunchuk"},
      {"Nintendo Wii Remote Classic Controller", WiiRemoteInput::kRemoteClassic, "Wii Remote + Classic Controller"},
      {"Nintendo Wii U Pro Controller", WiiRemoteInput::kWiiUPro, "Wii U Pro Controller"},
      // The Pro Controller's test comes first, whatever else the name says.
      {"Wii U Pro Controller (Wii Remote Nunchuk)", WiiRemoteInput::kWiiUPro, "Wii U Pro Controller"},
      {"Wii Remote Nunchuk Classic Controller", WiiRemoteInput::kRemoteNunchuk, "Wii Remote + Nunchuk"},
      {"nintendo wii remote", WiiRemoteInput::kNone, "Not a Wii controller"},
      {"Xbox 360 Controller", WiiRemoteInput::kNone, "Not a Wii controller"},
      {nullptr, WiiRemoteInput::kNone, "Not a Wii controller"},
  };
  for (const auto& c : cases) {
    // A null const char* must not be streamed into a failure message, so the null row is printed
    // as text.
    EXPECT_EQ(WiiRemoteInput::KindForName(c.name), c.kind) << (c.name != nullptr ? c.name : "(null)");
    EXPECT_STREQ(WiiRemoteInput::KindLabel(c.kind), c.label);
  }
  // A number outside the kinds in the table falls back to the kNone label, so the caller still
  // gets a string to show.
  EXPECT_STREQ(WiiRemoteInput::KindLabel(9), "Not a Wii controller");
}

class WiiRemotes : public wii_test::WiiTest {
 protected:
  // SDL_GetHint returns null for a hint nobody set, and a std::string must not be built from null.
  // The marker also keeps an unset hint apart from one set to "0".
  static std::string Hint(const char* name) {
    const char* value = SDL_GetHint(name);
    return value != nullptr ? value : "(unset)";
  }

  // The port's record after the layer hid remotes from a connected read.
  static PADStatus HiddenPort(uint32_t port) {
    // The records start as connected with A held, so an untouched record differs from a cleared
    // one in both err and button. They are built anew on each call, so one check leaves nothing
    // behind for the next.
    std::array<PADStatus, 4> statuses = Connected();
    for (PADStatus& status : statuses) status.button = PAD_BUTTON_A;
    WiiRemoteInput::HideRemotesFromPad(statuses.data(), 4);
    return statuses[port];
  }
};

TEST_F(WiiRemotes, HintsFollowTheSetting) {
  ::testing::internal::CaptureStderr();
  WiiRemoteInput::ConfigureSdlHints(true);
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII), "1");
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII_PLAYER_LED), "1");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime-config] Bluetooth Wii Remote support enabled\n"));

  // Switched off, nothing ever scans.
  settings_.wii_continuous_scan = true;
  ::testing::internal::CaptureStderr();
  WiiRemoteInput::ConfigureSdlHints(false);
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII), "0");
  // The loop covers 100 x 500 ms = 50 s, far past the 3 s after which a scan would make its first
  // rescan. RescanNow is called as well, because a direct request must also leave the disabled
  // driver alone.
  for (int i = 0; i < 100; ++i) {
    WiiRemoteInput::Poll();
    WiiRemoteInput::RescanNow();
    clock_.Advance(500);
  }
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII), "0");
  EXPECT_FALSE(WiiRemoteInput::IsScanning());
  EXPECT_EQ(WiiRemoteInput::ScanCount(), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime-config] Bluetooth Wii Remote support disabled\n"));
  EXPECT_THAT(log, Not(HasSubstr("rescan")));
  EXPECT_THAT(log, Not(HasSubstr("scanning")));
}

TEST_F(WiiRemotes, LogFilterPrintsWarningsAndEachInputMessageOnce) {
  // Capturing around a single call ties the printed text to that one message, so an empty string
  // means the filter dropped it.
  const auto filtered = [](int category, SDL_LogPriority priority, const char* message) {
    ::testing::internal::CaptureStderr();
    WiiRemoteInput::testing::SdlLogFilter(nullptr, category, priority, message);
    return ::testing::internal::GetCapturedStderr();
  };
  // The order of the rows matters, because they share the filter's memory of printed input
  // messages. "Wii extension: Nunchuk" prints in its first row and is dropped in the next, even at
  // another priority. "no display" prints twice, since messages at warn and above are not held
  // back as repeats. The last row has warn priority, so its empty output comes from the null
  // message.
  const struct {
    const char* name;
    int category;
    SDL_LogPriority priority;
    const char* message;
    const char* printed;
  } cases[] = {
      {"a warning of any category", SDL_LOG_CATEGORY_VIDEO, SDL_LOG_PRIORITY_WARN, "no display", "[sdl] no display\n"},
      {"an error, again", SDL_LOG_CATEGORY_VIDEO, SDL_LOG_PRIORITY_ERROR, "no display", "[sdl] no display\n"},
      {"other categories below warn", SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_INFO, "device opened", ""},
      {"a new input message", SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_DEBUG, "Wii extension: Nunchuk",
       "[sdl] Wii extension: Nunchuk (further identical messages suppressed)\n"},
      {"the same input message", SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_INFO, "Wii extension: Nunchuk", ""},
      {"Motion Plus chatter", SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_DEBUG, "Motion Plus status 5", ""},
      {"report mode chatter", SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_DEBUG, "Resetting report mode to 0x31", ""},
      {"no message", SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_WARN, nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.category, c.priority, c.message), c.printed) << c.name;
}

TEST_F(WiiRemotes, LogFilterForgetsWhatItPrintedAt256Messages) {
  const auto filter = [](const std::string& message) {
    ::testing::internal::CaptureStderr();
    WiiRemoteInput::testing::SdlLogFilter(nullptr, SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_DEBUG, message.c_str());
    return !::testing::internal::GetCapturedStderr().empty();
  };
  ASSERT_TRUE(filter("message 0"));
  // Together with "message 0" this makes 255 different messages, numbers 0 to 254.
  for (int i = 1; i < 255; ++i) ASSERT_TRUE(filter("message " + std::to_string(i)));
  EXPECT_FALSE(filter("message 0")) << "255 held: still remembered";
  // This is the 256th different message. It still prints, and by the next call the memory is
  // empty, so "message 0" counts as new and is then remembered again.
  ASSERT_TRUE(filter("message 255"));
  EXPECT_TRUE(filter("message 0")) << "256 held: the set was emptied";
  EXPECT_FALSE(filter("message 0"));
}

// A remote that drops out keeps its port for 3 seconds.
TEST_F(WiiRemotes, ADroppedRemoteHoldsItsPortForThreeSeconds) {
  gamepad_test::VirtualPad& remote = ConnectRemote(wii_test::kNunchukName);
  wii_test::FakeSensors::Reading(SDL_SENSOR_ACCEL, {0.25f, 1.0f, -0.5f});
  // Poll records what is on the port and when. The clock stands still from here until after the
  // disconnect, so the 3 seconds are counted from this moment.
  WiiRemoteInput::Poll();
  ASSERT_EQ(WiiRemoteInput::RealKind(0), WiiRemoteInput::kRemoteNunchuk);
  ASSERT_EQ(WiiRemoteInput::KindForPort(0), WiiRemoteInput::kRemoteNunchuk);
  EXPECT_EQ(HiddenPort(0).err, PAD_ERR_NO_CONTROLLER);
  EXPECT_EQ(HiddenPort(0).button, 0) << "the whole record is cleared";
  EXPECT_EQ(HiddenPort(1).err, PAD_ERR_NONE);
  KpadSample sample{};
  // This read is needed for the later checks: it stores the acceleration that the grace samples
  // repeat once the remote is gone.
  ASSERT_TRUE(WiiRemoteInput::ReadKpadSample(0, sample));

  disconnect(remote);
  // KindForPort looks at the port as it is now, while RealKind keeps the last kind through the
  // grace period. The two disagree until the 3 seconds are over.
  EXPECT_EQ(WiiRemoteInput::KindForPort(0), WiiRemoteInput::kNone) << "uncached";
  clock_.Advance(2900);
  EXPECT_EQ(WiiRemoteInput::RealKind(0), WiiRemoteInput::kRemoteNunchuk);
  EXPECT_EQ(HiddenPort(0).err, PAD_ERR_NO_CONTROLLER);
  sample = KpadSample{};
  // The field is filled with ones first, so a zero afterwards shows that the grace sample wrote it
  // and did not just leave it alone.
  sample.hold = 0xFFFF;
  ASSERT_TRUE(WiiRemoteInput::ReadKpadSample(0, sample));
  EXPECT_EQ(sample.hold, 0u) << "a grace sample presses nothing";
  EXPECT_EQ(sample.hasNunchuk, 1);
  EXPECT_EQ(sample.hasClassic, 0);
  EXPECT_FLOAT_EQ(sample.acc[0], 0.25f) << "the last acceleration";
  // The reading was y = +1.0 g; KPAD samples carry y with its sign flipped.
  EXPECT_FLOAT_EQ(sample.acc[1], -1.0f);
  EXPECT_FLOAT_EQ(sample.acc[2], -0.5f);

  // 2900 + 100 ms is exactly 3000, so the port is already free at the limit and not just after it.
  clock_.Advance(100);
  EXPECT_EQ(WiiRemoteInput::RealKind(0), WiiRemoteInput::kNone);
  // With the grace over, HideRemotesFromPad leaves the record as it was given, with A still held.
  EXPECT_EQ(HiddenPort(0).err, PAD_ERR_NONE);
  EXPECT_EQ(HiddenPort(0).button, PAD_BUTTON_A);
}

// The Wii U Pro Controller is recognised but is an ordinary gamepad.
TEST_F(WiiRemotes, AWiiUProControllerIsAGamepad) {
  gamepad_test::VirtualPad& pro = connect(wii_test::RemoteOptions(wii_test::kWiiUProName));
  WiiRemoteInput::Poll();
  EXPECT_EQ(WiiRemoteInput::RealKind(0), WiiRemoteInput::kWiiUPro);
  EXPECT_EQ(HiddenPort(0).err, PAD_ERR_NONE);
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(0), WiiRemoteInput::kRemote) << "port 0's virtual remote";
  KeyboardOff();
  pro.set_button(SDL_CONTROLLER_BUTTON_START, true);
  KpadSample sample{};
  ASSERT_TRUE(WiiRemoteInput::ReadKpadSample(0, sample));
  EXPECT_EQ(sample.hold, WiiRemoteInput::kButtonPlus) << "read through its layout as the virtual remote";
  disconnect(pro);
  // One millisecond is well inside the 3 seconds a dropped remote would get, so kNone here shows
  // that the hold does not extend to kWiiUPro.
  clock_.Advance(1);
  EXPECT_EQ(WiiRemoteInput::RealKind(0), WiiRemoteInput::kNone) << "no grace for a gamepad";
}

TEST_F(WiiRemotes, EffectiveKinds) {
  ConnectRemote(wii_test::kClassicName);
  WiiRemoteInput::Poll();
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(0), WiiRemoteInput::kRemoteClassic);
  EXPECT_TRUE(WiiRemoteInput::IsRemoteChannel(0));
  // Port 1 has no controller (the keyboard plays on port 0 only).
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(1), WiiRemoteInput::kNone);
  EXPECT_FALSE(WiiRemoteInput::IsRemoteChannel(1));
  // Ports run from 0 to 3. Port 4 is past the end and must give kNone.
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(4), WiiRemoteInput::kNone);
  // A pad on port 1 is a sideways remote (the PAD records are read at most
  // every 4 ms).
  connect();
  clock_.Advance(4);
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(1), WiiRemoteInput::kRemote);
  // A script drives its channels whatever is there.
  Script("0:A", "3");
  // The script outranks the real Classic Controller remote still connected here. The "3" is a
  // number of remotes counted from port 0 and not a port index: ports 0 to 2 are remotes and port
  // 3 is not.
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(0), WiiRemoteInput::kRemote);
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(2), WiiRemoteInput::kRemote);
  EXPECT_EQ(WiiRemoteInput::EffectiveKind(3), WiiRemoteInput::kNone);
}

// With continuous scan on and no remote: the first rescan 3 s after scanning
// began, then every 500 ms plus the 100 ms the driver is off until 15 s,
// then every 2 s; re-enables 1, 2, 3, 10, 20 ... and disables 1 to 3 logged.
TEST_F(WiiRemotes, RescansWhileNoRemoteIsThere) {
  settings_.wii_continuous_scan = true;
  WiiRemoteInput::ConfigureSdlHints(true);
  ::testing::internal::CaptureStderr();
  const uint64_t start = clock_.Get();
  // The first Poll without a remote starts the scan, so the times below are measured from `start`.
  WiiRemoteInput::Poll();
  ASSERT_TRUE(WiiRemoteInput::IsScanning());

  std::vector<uint64_t> rescans;
  // The 50 ms step divides the delays of 100, 500, 2000 and 3000 ms, so every change falls exactly
  // on a step and the times can be compared for equality.
  for (uint64_t t = 50; t <= 40'000; t += 50) {
    clock_.Set(start + t);
    const std::string before = Hint(SDL_HINT_JOYSTICK_HIDAPI_WII);
    WiiRemoteInput::Poll();
    // A rescan switches the driver off and later on again. Its time is taken at the change from
    // "1" to "0" within one Poll, which counts it once however many steps the driver stays off.
    if (before == "1" && Hint(SDL_HINT_JOYSTICK_HIDAPI_WII) == "0") rescans.push_back(t);
  }
  std::vector<uint64_t> expected;
  // The fast phase gives 3000, 3600 and so on up to 14400, which is 20 rescans. The next fast one
  // would fall at 15000, which is no longer below the limit, so it comes at 14400 + 2100 = 16500.
  // From there the step is 2100 up to 39600, 12 more, for 32 in all.
  for (uint64_t t = 3000; t <= 40'000;) {
    expected.push_back(t);
    const uint64_t fast = t + 100 + 500;
    t = fast < 15'000 ? fast : t + 100 + 2000;
  }
  EXPECT_EQ(rescans, expected);
  EXPECT_EQ(WiiRemoteInput::ScanCount(), expected.size());

  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime-config] No Wii Remote connected; scanning for one (press 1+2 on the remote)\n"));
  for (const int n : {1, 2, 3}) {
    EXPECT_THAT(log, HasSubstr("Wii Remote rescan #" + std::to_string(n) + ": HIDAPI Wii driver disabled\n"));
  }
  EXPECT_THAT(log, Not(HasSubstr("rescan #4: HIDAPI Wii driver disabled")));
  // With 32 rescans made, number 30 is reached, which proves that the log goes on at every tenth
  // one.
  for (const int n : {1, 2, 3, 10, 20, 30}) {
    EXPECT_THAT(log, HasSubstr("[runtime-config] Wii Remote rescan #" + std::to_string(n) +
                               ": HIDAPI Wii driver re-enabled (0 controller(s) known to easel)\n"));
  }
  // The colon after the number keeps a short number from matching a longer one. The text stops at
  // "HIDAPI", so it rules out both the disabled and the re-enabled line.
  for (const int n : {4, 9, 11, 19}) EXPECT_THAT(log, Not(HasSubstr("rescan #" + std::to_string(n) + ": HIDAPI")));

  // A remote that turns up ends the scan.
  ConnectRemote();
  ::testing::internal::CaptureStderr();
  // The last rescan was at 39600, so the next is due at 41700 and this Poll runs at 43000. Finding
  // the remote comes first: the message still says 32 rescans.
  clock_.Advance(3000);
  WiiRemoteInput::Poll();
  EXPECT_FALSE(WiiRemoteInput::IsScanning());
  EXPECT_EQ(WiiRemoteInput::ScanCount(), 0u);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runtime-config] Wii Remote found after " + std::to_string(expected.size()) + " rescan(s)\n"));
}

TEST_F(WiiRemotes, NoScanWithoutContinuousScan) {
  WiiRemoteInput::ConfigureSdlHints(true);
  for (int i = 0; i < 50; ++i) {
    WiiRemoteInput::Poll();
    clock_.Advance(1000);
  }
  EXPECT_FALSE(WiiRemoteInput::IsScanning());
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII), "1");
  // The settings page can still ask for one.
  WiiRemoteInput::RescanNow();
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII), "0");
  // At 99 ms the driver must still be off, and one millisecond later Poll turns it on, which pins
  // the off time to exactly 100 ms.
  clock_.Advance(99);
  WiiRemoteInput::Poll();
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII), "0");
  clock_.Advance(1);
  WiiRemoteInput::Poll();
  EXPECT_EQ(Hint(SDL_HINT_JOYSTICK_HIDAPI_WII), "1");
  EXPECT_EQ(WiiRemoteInput::ScanCount(), 1u);
  EXPECT_TRUE(WiiRemoteInput::PeriodicRescanEnabled());
}

}  // namespace
