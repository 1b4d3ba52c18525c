// The frame input latch: what local sampling makes of each port, blocked
// input, the LAN menu's filter and the start-up screen's notice, a frame
// source taking over, and the all-zero record past port 3.
#include "runtime/netplay/frame_input.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "runtime/cpu/hooks.h"
#include "runtime/input/input_hooks.h"
#include "runtime/netplay/frame_input_testing.h"

namespace {
using WiiRemoteInput::KpadSample;
using WiiRemoteInput::Kind;

// The scripted input layer of one test.
struct FakeRemotes {
  std::array<Kind, 4> kinds{};
  std::array<bool, 4> readable{};
  bool blocked = false;
};
FakeRemotes g_remotes;
int g_notices = 0;

KpadSample Pressed(uint32_t port) {
  KpadSample sample{};
  sample.hold = 0x0800 | port;
  sample.acc[0] = 0.5f;
  sample.acc[1] = -1.0f;
  sample.hasNunchuk = 1;
  sample.nunchukStick[0] = 0.75f;
  sample.classicHold = 0x10;
  sample.classicSticks[2] = -0.5f;
  sample.classicSticksRaw[2] = -256;
  sample.classicTriggerL = 255;
  sample.classicTriggerR = 255;
  return sample;
}

const FrameInputTesting::LocalReads kFakeReads{
    .effectiveKind = [](uint32_t port) { return g_remotes.kinds[port]; },
    .readSample =
        [](uint32_t port, KpadSample& sample) {
          if (!g_remotes.readable[port]) return false;
          sample = Pressed(port);
          return true;
        },
    .inputBlocked = [] { return g_remotes.blocked; },
};

class FrameInputTest : public testing::Test {
 protected:
  FrameInputTest() : hooks_(g_inputHooks, InputHooks{}) {
    FrameInputTesting::SetLocalReads(&kFakeReads);
    FrameInputTesting::Reset();
    g_remotes = FakeRemotes{};
    g_notices = 0;
  }
  ~FrameInputTest() override {
    FrameInputTesting::SetLocalReads(nullptr);
    FrameInputTesting::Reset();
  }
  runtime_hooks::ScopedHooks<InputHooks> hooks_;
};

TEST_F(FrameInputTest, EachPortIsAWiiControllerSampleOrAllZero) {
  g_remotes.kinds = {WiiRemoteInput::kRemote, WiiRemoteInput::kWiiUPro, WiiRemoteInput::kRemoteClassic,
                     WiiRemoteInput::kRemoteNunchuk};
  g_remotes.readable = {true, true, true, false};
  const FrameInput::Frame frame = FrameInput::SampleLocal();
  EXPECT_EQ(frame[0].present, 1);
  EXPECT_EQ(frame[0].kind, WiiRemoteInput::kRemote);
  EXPECT_EQ(frame[0].sample.hold, 0x0800u);
  // A Wii U Pro Controller is an ordinary gamepad; a remote with nothing to
  // read is absent. Both are all zero, kind included.
  for (uint32_t port : {1u, 3u}) {
    EXPECT_EQ(frame[port].present, 0) << port;
    EXPECT_EQ(frame[port].kind, 0) << port;
    EXPECT_EQ(frame[port].sample.hold, 0u) << port;
    EXPECT_EQ(frame[port].sample.acc[1], 0.0f) << port;
  }
  EXPECT_EQ(frame[2].kind, WiiRemoteInput::kRemoteClassic);
  EXPECT_EQ(frame[2].sample.hold, 0x0802u);
}

// Blocked input reads as released, but the remote stays present, of its
// kind, tilted as it is, its attachments attached.
TEST_F(FrameInputTest, BlockedInputKeepsPresenceTiltAndAttachments) {
  g_remotes.kinds[0] = WiiRemoteInput::kRemoteNunchuk;
  g_remotes.readable[0] = true;
  g_remotes.blocked = true;
  const FrameInput::Remote remote = FrameInput::SampleLocal()[0];
  EXPECT_EQ(remote.present, 1);
  EXPECT_EQ(remote.kind, WiiRemoteInput::kRemoteNunchuk);
  EXPECT_EQ(remote.sample.hold, 0u);
  EXPECT_EQ(remote.sample.nunchukStick[0], 0.0f);
  EXPECT_EQ(remote.sample.classicHold, 0u);
  EXPECT_EQ(remote.sample.classicSticks[2], 0.0f);
  EXPECT_EQ(remote.sample.classicSticksRaw[2], 0);
  EXPECT_EQ(remote.sample.classicTriggerL, 0);
  EXPECT_EQ(remote.sample.classicTriggerR, 0);
  EXPECT_EQ(remote.sample.acc[0], 0.5f);
  EXPECT_EQ(remote.sample.acc[1], -1.0f);
  EXPECT_EQ(remote.sample.hasNunchuk, 1);
}

// The LAN menu's filter sees the sample first; the start-up screen hears of
// a 2 or A press, as the filter left it.
TEST_F(FrameInputTest, FilterThenStartupNotice) {
  g_inputHooks.filterGameInput = [](uint32_t port, KpadSample& sample) {
    if (port == 1) sample.hold = 0x0001;  // the menu takes A away from port 1
  };
  g_inputHooks.startupScreenVisible = [] { return true; };
  g_inputHooks.notifyStrapInputAccepted = [] { ++g_notices; };
  g_remotes.kinds = {WiiRemoteInput::kRemote, WiiRemoteInput::kRemote, WiiRemoteInput::kNone, WiiRemoteInput::kNone};
  g_remotes.readable = {true, true, false, false};
  const FrameInput::Frame frame = FrameInput::SampleLocal();
  EXPECT_EQ(frame[1].sample.hold, 0x0001u);
  EXPECT_EQ(g_notices, 1);

  g_inputHooks.startupScreenVisible = [] { return false; };
  (void)FrameInput::SampleLocal();
  EXPECT_EQ(g_notices, 1);
}

// Readers between two latches of one frame see the first; a source fills
// the frame instead of the local remotes; past port 3 all is zero.
TEST_F(FrameInputTest, LatchSourceAndReaders) {
  g_remotes.kinds[0] = WiiRemoteInput::kRemote;
  g_remotes.readable[0] = true;
  FrameInput::Latch(7);
  EXPECT_EQ(FrameInput::Get(0).sample.hold, 0x0800u);
  g_remotes.readable[0] = false;
  EXPECT_EQ(FrameInput::Get(0).present, 1);
  FrameInput::Latch(7);
  EXPECT_EQ(FrameInput::Get(0).present, 0);

  std::vector<uint32_t> asked;
  FrameInput::SetSource([&](uint32_t frame, FrameInput::Frame& records) {
    asked.push_back(frame);
    records[3].present = 1;
    records[3].kind = WiiRemoteInput::kRemoteClassic;
  });
  g_remotes.readable[0] = true;
  FrameInput::Latch(8);
  EXPECT_EQ(asked, std::vector<uint32_t>{8});
  EXPECT_EQ(FrameInput::Get(0).present, 0);
  EXPECT_EQ(FrameInput::Get(3).kind, WiiRemoteInput::kRemoteClassic);
  for (uint32_t port : {4u, 5u, 0xFFFFFFFFu}) {
    EXPECT_EQ(FrameInput::Get(port).present, 0) << port;
    EXPECT_EQ(FrameInput::Get(port).kind, 0) << port;
  }
}
}  // namespace
