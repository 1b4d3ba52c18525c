// Input delays against the 512-frame rings: a host that runs as far ahead of
// its guest as the delay lets it still hands both machines the same, right
// input every frame at the longest delay a session takes; a longer delay is
// refused wherever it enters; and a ring slot a newer frame has taken is
// never sent under the old frame's number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/netplay/netplay_session.h"
#include "runtime/netplay/netplay_start.h"
#include "tests/config/config_test_support.h"
#include "tests/netplay/session_test_support.h"

namespace {
using namespace session_test;

// Every datagram waiting on the socket (one is taken per round).
void DrainAll(Session& session) {
  for (int i = 0; i < 1200; ++i) session.ServiceOnce(0);
}

bool Ready(Session& session, uint32_t frame) {
  return session.ContiguousFrame(0) != NetplaySession::kNoFrame && session.ContiguousFrame(0) >= frame &&
         session.ContiguousFrame(1) != NetplaySession::kNoFrame && session.ContiguousFrame(1) >= frame;
}

// A button word for every frame of a run, none of them Home.
uint32_t ButtonsOf(uint32_t frame) { return (frame + 1) & 0x7FFF & ~WiiRemoteInput::kButtonHome; }

struct RunResult {
  uint32_t hostFrames = 0;
  uint32_t guestFrames = 0;
  uint32_t wrongFrames = 0;  // frames either machine saw differ from the model
  uint32_t mostAhead = 0;    // the host's largest lead over the guest
};

// The host plays every frame it holds the input for while the guest's socket
// is left alone, so its lead grows to the whole delay; then the guest takes
// what came and catches up. Each frame is checked against the model: before
// the delay nobody presses anything, after it each player presses what it
// pressed `delay` frames earlier.
RunResult RunHostAhead(uint32_t delay, uint32_t frames) {
  HostClock::ScopedManualClock clock{HostClock::TimePoint{} + 1h};
  Machine host;
  Machine guest;
  // 16 bits of buttons travel; Home never leaves the machine.
  host.input = [](uint32_t f) { return Pressing(ButtonsOf(f)); };
  guest.input = [](uint32_t f) { return Pressing(ButtonsOf(f) ^ 0x0003); };
  const uint16_t port = FreePort();
  RunResult result;
  if (!host.Start(HostConfig(port, 2, delay), &clock) || !guest.Start(GuestConfig(port, 1, 2, delay), &clock)) {
    ADD_FAILURE() << "no sessions";
    return result;
  }
  DrainAll(*guest.session);
  DrainAll(*host.session);
  DrainAll(*guest.session);
  const auto check = [&](const FrameInput::Frame& out, uint32_t f) {
    const uint32_t pressed0 = f < delay ? 0 : ButtonsOf(f - delay);
    const uint32_t pressed1 = f < delay ? 0 : ButtonsOf(f - delay) ^ 0x0003;
    if (out[0].sample.hold != pressed0 || out[1].sample.hold != pressed1) ++result.wrongFrames;
  };
  uint32_t& hf = result.hostFrames;
  uint32_t& gf = result.guestFrames;
  while (hf < frames || gf < frames) {
    const uint32_t before = hf + gf;
    while (hf < frames && Ready(*host.session, hf)) {
      check(host.Frame(hf), hf);
      ++hf;
      clock.Advance(17ms);
      host.session->ServiceOnce(0);
    }
    if (hf > gf) result.mostAhead = std::max(result.mostAhead, hf - gf);
    DrainAll(*guest.session);
    while (gf < frames && Ready(*guest.session, gf)) {
      check(guest.Frame(gf), gf);
      ++gf;
      clock.Advance(17ms);
      DrainAll(*guest.session);
    }
    DrainAll(*host.session);
    DrainAll(*guest.session);
    if (hf + gf == before) break;  // nobody can go on
  }
  return result;
}

// Past the 512 frames of a ring three times over, the host up to the whole
// delay ahead: not one frame differs.
TEST(SessionDelay, TheLongestDelayRunsWithoutAWrongFrame) {
  constexpr uint32_t kFrames = 1600;
  const RunResult result = RunHostAhead(NetplaySession::kMaxInputDelayFrames, kFrames);
  EXPECT_EQ(result.hostFrames, kFrames);
  EXPECT_EQ(result.guestFrames, kFrames);
  EXPECT_EQ(result.wrongFrames, 0u);
  EXPECT_GE(result.mostAhead, NetplaySession::kMaxInputDelayFrames) << "the host ran the whole delay ahead";
}

// A host built with a delay no road in accepts, and a guest that never
// acknowledges the host's input: the host's ring wraps over the frames it
// still owes, and those slots, holding newer frames now, are never sent under
// the old frames' numbers.
TEST(SessionDelay, ARingSlotANewerFrameTookIsNeverSent) {
  constexpr uint32_t kDelay = 384;
  HostClock::ScopedManualClock clock{HostClock::TimePoint{} + 1h};
  Machine host;
  host.input = [](uint32_t f) { return Pressing(ButtonsOf(f)); };
  const uint16_t port = FreePort();
  ASSERT_TRUE(host.Start(HostConfig(port, 2, kDelay), &clock));
  BarePeer guest;
  guest.Send(port, guest.Hello());
  DrainAll(*host.session);
  uint32_t sent = 0;
  uint32_t wrong = 0;
  for (uint32_t f = 0; f < 1000; ++f) {
    if (f >= kDelay) {
      guest.Send(port, guest.Input(f, 1));
      for (int i = 0; i < 4; ++i) host.session->ServiceOnce(0);
    }
    host.Frame(f);
    for (const NetplaySession::InputPacket& packet : guest.Received()) {
      for (const NetplaySession::InputBlock& block : packet.blocks) {
        if (block.player != 0) continue;
        for (uint32_t i = 0; i < block.frames.size(); ++i) {
          ++sent;
          // The host pressed frame g's input at frame g - delay.
          if (block.frames[i].sample.hold != ButtonsOf(block.first + i - kDelay)) ++wrong;
        }
      }
    }
  }
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(wrong, 0u) << "of " << sent << " frames sent";
}

// Every road in refuses a delay the rings cannot carry, with a line that
// says so, and starts nothing.
TEST(SessionDelay, LongerDelaysAreRefusedWhereverTheyEnter) {
  for (const uint32_t delay : {0u, 256u, 384u, 511u}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NetplaySession::Start(HostConfig(0, 2, delay))) << delay;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[runtime] netplay: refusing an input delay of " + std::to_string(delay) +
                  " frames: a session runs with 1 to 255 (the input rings hold 512 frames)\n")
        << delay;
    EXPECT_FALSE(NetplaySession::Active());
  }

  config_test::ScopedEnvironment environment;
  environment.Set("HALVQ_NETPLAY", "id=5;delay=384");
  NetplaySession::Config config;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NetplaySession::LoadConfigFromEnvironment(config));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay: ignoring malformed session settings 'id=5;delay=384'\n");

  NetplayLobby::Plan plan;
  plan.id = 5;
  plan.players = 2;
  plan.delay = 384;
  NetplayStart::SessionFileContents contents;
  std::string reason;
  EXPECT_EQ(NetplayStart::ReadSessionFile(NetplayStart::FormatSessionFile(plan, 1000), 1000, contents, reason),
            NetplayStart::SessionFileVerdict::kInvalid);
  EXPECT_EQ(reason, "input delay 384 is not 1 to 255 (the input rings hold 512 frames)");
}

}  // namespace
