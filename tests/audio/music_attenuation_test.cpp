// The media-session monitor against a private session bus with fake players,
// and against no bus at all; the player-volume write over real guest memory.
#include "runtime/audio/music_attenuation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "runtime/audio/music_attenuation_testing.h"
#include "runtime/cpu/memory.h"
#include "tests/audio/dbus_test_support.h"
#include "tests/config/config_test_support.h"

namespace audio_test {
namespace {

// Checks that the attenuation state follows the players on a message bus, that the monitor gives
// up when there is no bus, and that volume writes reach guest memory clamped. The monitor is
// shared static state, so the fixture stops it before and after its tests. A monitor test points
// the bus address at its own bus or at a path nobody listens on, enables attenuation, then waits
// for polls or for the monitor's end before it reads a result. The environment member outlives
// TearDown, so the old address returns only after the stop call.
class MusicAttenuationTest : public testing::Test {
 protected:
  void SetUp() override { MusicAttenuation::StopMonitorForTesting(); }
  void TearDown() override { MusicAttenuation::StopMonitorForTesting(); }

  config_test::ScopedEnvironment environment_;
};

TEST_F(MusicAttenuationTest, PlayingPlayerIsSeenAtTheNextPoll) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon could not be started";
  environment_.Set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // Neither player starts out playing: the object called playing begins as Stopped, so the first
  // poll must report false with both on the bus.
  FakePlayer paused(bus.address(), "org.mpris.MediaPlayer2.fakeA", "Paused");
  FakePlayer playing(bus.address(), "org.mpris.MediaPlayer2.fakeB", "Stopped");
  ASSERT_TRUE(paused.ready() && playing.ready());

  MusicAttenuation::SetEnabled(true);
  ASSERT_TRUE(MusicAttenuation::WaitForMonitorPollsForTesting(1));
  EXPECT_TRUE(MusicAttenuation::IsMediaControlAvailable());
  EXPECT_TRUE(MusicAttenuation::IsMediaControlInitializationComplete());
  EXPECT_FALSE(MusicAttenuation::IsExternalMediaPlaying()) << "Paused and Stopped";
  EXPECT_FALSE(MusicAttenuation::TickGuest());

  playing.SetStatus("Playing");
  // A poll under way now may have asked before the change; the one after it
  // asks after it.
  ASSERT_TRUE(MusicAttenuation::WaitForMonitorPollsForTesting(MusicAttenuation::MonitorPollsForTesting() + 2));
  EXPECT_TRUE(MusicAttenuation::IsExternalMediaPlaying());
  EXPECT_TRUE(MusicAttenuation::TickGuest());
  // Disabling silences TickGuest only; the monitor's last finding stays readable, so the two
  // queries below give different answers.
  MusicAttenuation::SetEnabled(false);
  EXPECT_FALSE(MusicAttenuation::TickGuest()) << "off, whatever the monitor sees";
  EXPECT_TRUE(MusicAttenuation::IsExternalMediaPlaying());
}

TEST_F(MusicAttenuationTest, EnableDisableEnableStartsOneMonitor) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon could not be started";
  environment_.Set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  MusicAttenuation::SetEnabled(true);
  MusicAttenuation::SetEnabled(false);
  MusicAttenuation::SetEnabled(true);
  ASSERT_TRUE(MusicAttenuation::WaitForMonitorPollsForTesting(2));
  EXPECT_EQ(MusicAttenuation::MonitorStartsForTesting(), 1u);
  EXPECT_FALSE(MusicAttenuation::IsExternalMediaPlaying()) << "no players on the bus";
}

TEST_F(MusicAttenuationTest, NoBusWritesOneLineAndEndsUnavailable) {
  config_test::TempFolder folder;
  environment_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
  testing::internal::CaptureStderr();
  MusicAttenuation::SetEnabled(true);
  // The wait keeps the capture open until the monitor has ended, and the second enable runs inside
  // it too, so a repeated line would show up in err.
  ASSERT_TRUE(MusicAttenuation::WaitForMonitorEndForTesting());
  MusicAttenuation::SetEnabled(true);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string prefix = "[audio] media-session monitoring unavailable: ";
  // A reverse search limited to position 0 is a starts-with test; the forward search from 1 then
  // rules out a second copy of the prefix.
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_EQ(err.find(prefix, 1), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(MusicAttenuation::IsMediaControlAvailable());
  EXPECT_TRUE(MusicAttenuation::IsMediaControlInitializationComplete());
  EXPECT_FALSE(MusicAttenuation::IsExternalMediaPlaying());
  EXPECT_EQ(MusicAttenuation::MonitorStartsForTesting(), 1u) << "not restarted";
}

TEST(SoundPlayerVolumeTest, WritesTheClampedVolumeBigEndian) {
  Memory::Init(Memory::Config::WiiDefaults());
  constexpr uint32_t kPlayer = 0x80600000;
  struct Case {
    float volume;
    float written;
  };
  // The three written values are exact in single precision, so plain equality is enough.
  for (const Case c : {Case{1.7f, 1.0f}, Case{-1.0f, 0.0f}, Case{0.5f, 0.5f}}) {
    MusicAttenuation::SetSoundPlayerVolume(kPlayer, c.volume);
    EXPECT_EQ(std::bit_cast<float>(Memory::Read32(kPlayer + 0x2C)), c.written) << c.volume;
  }
  // Relies on 0.5 being the last case of the loop, whose bytes are the ones left in memory.
  EXPECT_EQ(Memory::Read8(kPlayer + 0x2C), 0x3Fu) << "big-endian: 0.5 is 3F 00 00 00";
}

}  // namespace
}  // namespace audio_test
