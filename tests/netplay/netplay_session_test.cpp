// The process's session as the program starts it, and two sessions running
// with their own network threads.
#include "runtime/netplay/netplay_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/cpu/det_clock.h"
#include "runtime/netplay/frame_input.h"
#include "tests/netplay/session_test_support.h"

namespace {
using namespace session_test;

int g_stalls = 0;

// In a child: once started, deterministic timing is on, the latch goes
// through the session's frame source, the status shows the session, and a
// second Start changes nothing.
TEST(NetplaySessionDeathTest, StartRunsTheProcessSession) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again: its port is its own.
  const uint16_t port = FreePort();
  EXPECT_EXIT(
      {
        if (NetplaySession::Active() || DetClock::Enabled()) std::_Exit(2);
        NetplaySession::SetStallHandler([] { ++g_stalls; });
        if (NetplaySession::GetStallHandler() == nullptr) std::_Exit(3);
        if (!NetplaySession::Start(HostConfig(port, 2, 3))) std::_Exit(4);
        if (!NetplaySession::Active() || !DetClock::Enabled() || !FrameInput::Active()) std::_Exit(5);
        Config other = HostConfig(port, 4, 9);
        other.sessionId = 99;
        if (!NetplaySession::Start(other)) std::_Exit(6);
        FrameInput::Latch(0);  // below the delay: nobody waits
        if (FrameInput::Get(1).present != 1) std::_Exit(7);
        const NetplaySession::Status status = NetplaySession::GetStatus();
        if (!status.active || status.players != 2 || status.slot != 0 || status.waitingFor != -1) std::_Exit(8);
        std::exit(0);  // the session's thread is stopped and joined on the way out
      },
      testing::ExitedWithCode(0),
      "^\\[runtime\\] deterministic timing on: guest clocks run on a virtual timeline\n"
      "\\[runtime\\] netplay: session 77, player 1 of 2, input delay 3 frames, UDP port [0-9]+\n");
}

TEST(NetplaySessionDeathTest, GuestStartNamesItsHostAndFailuresStartNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!NetplaySession::Start(GuestConfig(52131, 1))) std::_Exit(4);
        std::exit(NetplaySession::Active() ? 0 : 5);
      },
      testing::ExitedWithCode(0),
      "\\[runtime\\] netplay: session 77, player 2 of 2, input delay 2 frames, UDP port 0, host "
      "127\\.0\\.0\\.1:52131\n$");
  EXPECT_EXIT(
      {
        Config config = GuestConfig(52131, 1);
        config.host = "";
        const bool started = NetplaySession::Start(config);
        std::exit(!started && !NetplaySession::Active() && !DetClock::Enabled() &&
                          !NetplaySession::GetStatus().active
                      ? 0
                      : 5);
      },
      testing::ExitedWithCode(0), "^\\[runtime\\] netplay: cannot resolve the host ''\n$");
}

TEST(NetplaySession, NoSessionReportsTheInactiveStatus) {
  const NetplaySession::Status status = NetplaySession::GetStatus();
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.waitingFor, -1);
  EXPECT_EQ(status.lostPlayer, -1);
  EXPECT_EQ(status.players, 0);
}

// Two sessions with their own network threads and the real 50 ms waits,
// each game on its own thread: both see the same input every frame.
TEST(NetplaySession, TwoThreadedSessionsAgree) {
  constexpr uint32_t kFrames = 40;
  Machine host;
  Machine guest;
  host.input = [](uint32_t f) { return Pressing(0x0100 + f); };
  guest.input = [](uint32_t f) { return Pressing(0x0200 + f); };
  const uint16_t port = FreePort();
  ASSERT_TRUE(host.Start(HostConfig(port, 2, 3), nullptr));
  ASSERT_TRUE(guest.Start(GuestConfig(port, 1, 2, 3), nullptr));
  host.session->StartNetworkThread();
  guest.session->StartNetworkThread();
  std::vector<FrameInput::Frame> hostFrames(kFrames), guestFrames(kFrames);
  std::thread hostGame([&] {
    for (uint32_t f = 0; f < kFrames; ++f) hostFrames[f] = host.Frame(f);
  });
  std::thread guestGame([&] {
    for (uint32_t f = 0; f < kFrames; ++f) guestFrames[f] = guest.Frame(f);
  });
  hostGame.join();
  guestGame.join();
  for (uint32_t f = 0; f < kFrames; ++f) {
    EXPECT_TRUE(SameFrame(hostFrames[f], guestFrames[f])) << f;
    if (f >= 3) {
      EXPECT_EQ(hostFrames[f][0].sample.hold, 0x0100 + f - 3) << f;
      EXPECT_EQ(hostFrames[f][1].sample.hold, 0x0200 + f - 3) << f;
    }
  }
}
}  // namespace
