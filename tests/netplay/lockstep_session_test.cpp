// Two lockstep sessions over loopback on a manual clock: agreed input,
// delays, waits and what they report, memory differences, ports, and the
// autopilot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/netplay/netplay_hooks.h"
#include "tests/netplay/session_test_support.h"

namespace {
using namespace session_test;
using testing::HasSubstr;

// A host and one guest that have found each other.
class LockstepTest : public testing::Test {
 protected:
  void Connect(uint32_t delay = 2) {
    const uint16_t port = FreePort();
    ASSERT_TRUE(host.Start(HostConfig(port, 2, delay), &clock));
    ASSERT_TRUE(guest.Start(GuestConfig(port, 1, 2, delay), &clock));
    Drain(*guest.session);  // hello
    Drain(*host.session);   // answered
    Drain(*guest.session);
  }
  // Both machines through frames [first, last], the network drained before
  // each frame so that nobody waits.
  void Run(uint32_t first, uint32_t last) {
    for (uint32_t f = first; f <= last; ++f) {
      Drain(*host.session);
      Drain(*guest.session);
      hostFrames.push_back(host.Frame(f));
      guestFrames.push_back(guest.Frame(f));
    }
  }
  HostClock::ScopedManualClock clock{HostClock::TimePoint{} + 1h};
  Machine host;
  Machine guest;
  std::vector<FrameInput::Frame> hostFrames;
  std::vector<FrameInput::Frame> guestFrames;
};

// Both machines see the same input every frame: neutral before the delay,
// then each player's input of `delay` frames earlier, the Classic
// Controller's fields arriving whole.
TEST_F(LockstepTest, BothMachinesSeeTheSameDelayedInput) {
  host.input = [](uint32_t f) { return Pressing(0x0100 + f); };
  guest.input = [](uint32_t f) {
    FrameInput::Remote remote = Pressing(0x0200 + f);
    remote.kind = WiiRemoteInput::kRemoteClassic;
    remote.sample.hasClassic = 1;
    remote.sample.classicSticks[3] = 0.5f;
    remote.sample.classicTriggerR = 255;
    return remote;
  };
  testing::internal::CaptureStderr();
  Connect();
  Run(0, 11);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime] netplay: player 2 is at 127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("[runtime] netplay: player 1 is at 127.0.0.1:"));
  for (uint32_t f = 0; f < hostFrames.size(); ++f) {
    const FrameInput::Frame& out = hostFrames[f];
    for (uint32_t p = 0; p < 4; ++p) EXPECT_TRUE(SameRemote(out[p], guestFrames[f][p])) << f << " player " << p;
    EXPECT_EQ(out[2].present, 0) << f;
    EXPECT_EQ(out[3].present, 0) << f;
    if (f < 2) {
      for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(out[p].present, 1) << f;
        EXPECT_EQ(out[p].kind, WiiRemoteInput::kRemote) << f;
        EXPECT_EQ(out[p].sample.hold, 0u) << f;
        EXPECT_EQ(out[p].sample.acc[1], -1.0f) << f;
      }
      continue;
    }
    EXPECT_EQ(out[0].sample.hold, 0x0100 + f - 2) << f;
    EXPECT_EQ(out[0].kind, WiiRemoteInput::kRemote) << f;
    EXPECT_EQ(out[1].sample.hold, 0x0200 + f - 2) << f;
    EXPECT_EQ(out[1].kind, WiiRemoteInput::kRemoteClassic) << f;
    EXPECT_EQ(out[1].sample.hasClassic, 1) << f;
    EXPECT_EQ(out[1].sample.classicSticks[3], 0.5f) << f;
    EXPECT_EQ(out[1].sample.classicTriggerR, 255) << f;
  }
  EXPECT_EQ(host.waits + guest.waits, 0);
  EXPECT_EQ(host.paceResets + guest.paceResets, 0);
  Drain(*host.session);
  EXPECT_EQ(host.session->ContiguousFrame(1), 13u);
}

// Home never leaves the machine, a field that does not travel is not kept
// locally either, an absent remote is still present to the peers, and a
// frame's input once sent is never changed by a second latch of its frame.
TEST_F(LockstepTest, LocalInputIsWhatThePeersDecode) {
  host.input = [](uint32_t f) {
    if (f == 1) return FrameInput::Remote{};  // absent
    FrameInput::Remote remote = Pressing(0x8800);
    remote.sample.nunchukStick[0] = 0.75f;  // a remote alone: does not travel
    return remote;
  };
  Connect();
  host.Frame(0);
  host.input = [](uint32_t) { return Pressing(0x0004); };
  host.Frame(0);  // latched again: frame 2's input was already sent
  guest.Frame(0);
  host.input = [](uint32_t f) { return f == 1 ? FrameInput::Remote{} : Pressing(0); };
  Run(1, 3);
  for (const auto* frames : {&hostFrames, &guestFrames}) {
    const FrameInput::Remote& second = (*frames)[1][0];  // frame 2
    EXPECT_EQ(second.sample.hold, 0x0800u);
    EXPECT_EQ(second.sample.nunchukStick[0], 0.0f);
    const FrameInput::Remote& absent = (*frames)[2][0];  // frame 3
    EXPECT_EQ(absent.present, 1);
    EXPECT_EQ(absent.kind, WiiRemoteInput::kRemote);
    EXPECT_EQ(absent.sample.hold, 0u);
    EXPECT_EQ(absent.sample.acc[1], -1.0f);
  }
  EXPECT_TRUE(SameFrame(hostFrames[1], guestFrames[1]));
}

// A frame whose peer is silent waits: the stall handler from 1 s on, a line
// every 2 s, the player marked lost once after 12 s of silence, the status
// telling who and how long; when the input comes the frame goes on and the
// pacing anchor is dropped once.
TEST_F(LockstepTest, SilentPeerStallsReportsAndIsMarkedLost) {
  const uint16_t port = FreePort();
  ASSERT_TRUE(host.Start(HostConfig(port), &clock));
  ASSERT_TRUE(guest.Start(GuestConfig(port, 1), &clock));
  host.Frame(0);
  host.Frame(1);
  EXPECT_EQ(host.paceResets, 0);
  NetplaySession::Status during;
  host.onStall = [&] { during = host.session->GetStatus(); };
  host.onWait = [&] {
    if (host.waits < 260) return;
    Drain(*guest.session);
    guest.Frame(0);
    Drain(*host.session);
  };
  testing::internal::CaptureStderr();
  host.Frame(2);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.waits, 260);
  EXPECT_EQ(host.stalls, 240);  // every round past 1 s
  EXPECT_EQ(during.waitingFor, 1);
  EXPECT_EQ(during.waitedMs, 13000u);
  EXPECT_EQ(during.frame, 2u);
  const std::string waiting = "[runtime] netplay: frame 2 waiting for player 2 (";
  EXPECT_THAT(log, HasSubstr(waiting + "2050 ms)\n" + waiting + "4100 ms)\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] netplay: lost player 2\n" + waiting + "12300 ms)\n"));
  size_t lost = 0;
  for (size_t at = log.find("lost player"); at != std::string::npos; at = log.find("lost player", at + 1)) ++lost;
  EXPECT_EQ(lost, 1u);
  const NetplaySession::Status after = host.session->GetStatus();
  EXPECT_EQ(after.waitingFor, -1);
  EXPECT_EQ(after.lostPlayer, 1);
  EXPECT_EQ(after.waitedMs, 0u);
  EXPECT_EQ(host.paceResets, 1);
}

// Memory that differs at frame 5 is seen on both machines, each naming the
// other; the earlier frame is kept.
TEST_F(LockstepTest, MemoryDifferenceIsReportedAndPassedOn) {
  guest.hash = [](uint32_t f) { return f == 5 || f == 7 ? 0xBADull : 0x1000 + f; };
  Connect();
  testing::internal::CaptureStderr();
  Run(0, 9);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime] netplay: DESYNC - player 2's memory differs from ours at frame 5\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] netplay: DESYNC - player 1's memory differs from ours at frame 5\n"));
  size_t lines = 0;
  for (size_t at = log.find("DESYNC"); at != std::string::npos; at = log.find("DESYNC", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << "frame 7 is later than the frame already known";
  EXPECT_EQ(host.session->GetStatus().desyncFrame, 5u);
  EXPECT_EQ(guest.session->GetStatus().desyncFrame, 5u);
}

// The round trip: the guest's clock value comes back with how long the host
// held it, so only the time on the way counts.
TEST_F(LockstepTest, RoundTripLeavesOutTheTimeHeld) {
  Connect();
  clock.Advance(100ms);
  guest.Frame(0);  // clock 100 to the host
  clock.Advance(10ms);
  Drain(*host.session);
  clock.Advance(20ms);
  host.Frame(0);  // echo 100, held 20
  clock.Advance(10ms);
  Drain(*guest.session);
  EXPECT_EQ(guest.session->GetStatus().roundTripMs[0], 20u);
}

TEST(LockstepPorts, BusyPortFailsTheHostAfterThreeSecondsAndMovesTheGuest) {
  HostClock::ScopedManualClock clock;
  platform::UdpSocket holder;
  ASSERT_TRUE(holder.Open().ok());
  ASSERT_TRUE(holder.Bind(0).ok());
  uint16_t busy = 0;
  ASSERT_TRUE(holder.LocalPort(busy).ok());

  Machine host;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host.Start(HostConfig(busy), &clock));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: cannot open UDP port " + std::to_string(busy) + "\n");
  EXPECT_EQ(clock.Now() - HostClock::TimePoint{}, 3000ms);

  Machine guest;
  Config config = GuestConfig(busy, 1);
  config.port = busy;
  EXPECT_TRUE(guest.Start(config, &clock));
  EXPECT_EQ(guest.session->LocalPort(), 0);  // the system picks one at the first send

  Machine unresolvable;
  testing::internal::CaptureStderr();
  config.host = "";
  EXPECT_FALSE(unresolvable.Start(config, &clock));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] netplay: cannot resolve the host ''\n");
}

// Menu states the autopilot reads, set per case.
struct Menus {
  int state = 0;
  bool settled = false;
  int playersCursor = 0;
  bool fileWaiting = false;
  int fileCursor = 0;
  uint16_t scene = 0xFFFF;
};
Menus g_menus;
const NetplaySession::MenuProbes kScriptedMenus{
    .selectPlayersState = [] { return g_menus.state; },
    .selectPlayersSettled = [] { return g_menus.settled; },
    .selectPlayersCursor = [] { return g_menus.playersCursor; },
    .fileSelectWaiting = [] { return g_menus.fileWaiting; },
    .fileSelectCursor = [] { return g_menus.fileCursor; },
    .currentScene = [] { return g_menus.scene; },
};

// The buttons the autopilot presses for player 0, chosen every 20 frames
// and held for four; every player's record is neutral meanwhile.
TEST_F(LockstepTest, AutopilotWalksTheMenus) {
  struct Case {
    const char* name;
    Menus menus;
    uint32_t buttons;
  };
  const Case cases[] = {
      {"this game's menus", {}, 0x0100},
      {"scene 10 waits", {.scene = 10}, 0},
      {"file cursor on the file", {.fileWaiting = true, .fileCursor = 2}, 0x0100},
      {"file cursor before it", {.fileWaiting = true, .fileCursor = 1}, 0x0004},
      {"file cursor after it", {.fileWaiting = true, .fileCursor = 3}, 0x0008},
      {"player count not settled", {.state = 2, .playersCursor = 1}, 0},
      {"player count cursor at 1 player", {.state = 2, .settled = true, .playersCursor = 0}, 0x0001},
      {"player count cursor past", {.state = 2, .settled = true, .playersCursor = 3}, 0x0008},
  };
  for (const Case& c : cases) {
    g_menus = c.menus;
    Machine machine;
    Config config = HostConfig(FreePort(), 2, 30);
    config.autopilot = true;
    config.file = 2;
    machine.menus = kScriptedMenus;
    ASSERT_TRUE(machine.Start(config, &clock)) << c.name;
    for (uint32_t f = 0; f < 30; ++f) {
      const FrameInput::Frame out = machine.Frame(f);
      EXPECT_EQ(out[0].sample.hold, f % 20 < 4 ? c.buttons : 0u) << c.name << " frame " << f;
      EXPECT_EQ(out[1].present, 1) << c.name;
      EXPECT_EQ(out[1].sample.hold, 0u) << c.name;
    }
  }
}

// Once the player count is picked and the menu left, the autopilot stops 30
// frames later and the players' own input shows again.
TEST_F(LockstepTest, AutopilotEndsThirtyFramesAfterThePlayerCount) {
  g_menus = Menus{.state = 2, .settled = true, .playersCursor = 1};
  host.menus = kScriptedMenus;
  host.input = [](uint32_t) { return Pressing(0x0010); };
  const uint16_t port = FreePort();
  Config config = HostConfig(port);
  config.autopilot = true;
  ASSERT_TRUE(host.Start(config, &clock));
  ASSERT_TRUE(guest.Start(GuestConfig(port, 1), &clock));
  Drain(*guest.session);
  Drain(*host.session);
  Drain(*guest.session);
  testing::internal::CaptureStderr();
  Run(0, 0);
  EXPECT_EQ(hostFrames[0][0].sample.hold, 0x0100u);  // picks 2 players
  g_menus.state = 3;
  Run(1, 31);
  EXPECT_EQ(hostFrames[30][0].sample.hold, 0u);         // frame 30: still the autopilot's
  EXPECT_EQ(hostFrames[31][0].sample.hold, 0x0010u);    // frame 31: the player's own
  EXPECT_EQ(guestFrames[31][0].sample.hold, 0x0010u);   // the guest runs no autopilot
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: player count picked; everyone has their remote now\n");
}
}  // namespace

namespace {
// The menus installed for the autopilot come from g_netplayHooks; a member
// left null answers as when no such menu shows.
TEST(InstalledMenus, InstalledProbesAnswerAndNullOnesShowNoMenu) {
  NetplayHooks hooks{};
  hooks.selectPlayersState = [] { return 2; };
  hooks.currentScene = [] { return uint16_t{10}; };
  const runtime_hooks::ScopedHooks scoped(g_netplayHooks, hooks);
  const NetplaySession::MenuProbes menus = NetplaySession::InstalledMenus();
  EXPECT_EQ(menus.selectPlayersState(), 2);
  EXPECT_EQ(menus.currentScene(), 10);
  EXPECT_FALSE(menus.selectPlayersSettled());
  EXPECT_EQ(menus.selectPlayersCursor(), 0);
  EXPECT_FALSE(menus.fileSelectWaiting());
  EXPECT_EQ(menus.fileSelectCursor(), 0);
  const runtime_hooks::ScopedHooks none(g_netplayHooks, NetplayHooks{});
  EXPECT_EQ(NetplaySession::InstalledMenus().currentScene(), 0xFFFF);
}
}  // namespace
