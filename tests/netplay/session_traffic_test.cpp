// What a session takes from the network and what it sends: datagrams from a
// peer played by a bare socket (well formed, cut, malformed, from the wrong
// address or session), the blocks a host and a guest send, and frames
// outside the window a peer could honestly send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/netplay/session_test_support.h"

namespace {
using namespace session_test;
using namespace NetplaySession;
using testing::HasSubstr;

std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Each datagram goes to a fresh host (two players, delay 2) that has heard
// the peer's hello: what it keeps of player 2's input, and what it says.
TEST(SessionTraffic, HostTakesWhatIsWholeAndSaysWhyItDropsTheRest) {
  BarePeer peer;
  const std::vector<uint8_t> good = peer.Input(2, 3);
  BarePeer otherSession;
  otherSession.sessionId = 78;
  BarePeer slot3;
  slot3.slot = 3;
  BarePeer hostSlot;
  hostSlot.slot = 0;
  BarePeer intruder;
  struct Case {
    const char* name;
    BarePeer* from;
    std::vector<uint8_t> datagram;
    uint32_t contiguous;  // of player 2 afterwards
    std::string line;     // "" for none
  };
  // A frame of a remote alone is 15 bytes; blocks start after the 16
  // acknowledgement bytes and the count, with a 6-byte block header.
  const size_t firstFrame = kHeaderBytes + 17 + 6;
  const std::string dropped = "[runtime] netplay: dropped a packet from 127.0.0.1:";
  const Case cases[] = {
      {"whole", &peer, good, 4, ""},
      {"another session", &otherSession, otherSession.Input(2, 3), 1, ""},
      {"not a session packet", &peer, With(good, 3, 'L'), 1,
       "(not a session packet; 0 more dropped since the last line)"},
      {"another version", &peer, With(good, 4, 2), 1, "(unknown version;"},
      {"header cut short", &peer, Cut(good, 15), 1, "(header cut short;"},
      {"a slot beyond the players", &slot3, slot3.Input(2, 3), 1, "(unknown sender slot;"},
      {"the host's own slot", &hostSlot, hostSlot.Input(2, 3, 1), 1, "(unknown sender slot;"},
      {"trailer cut short", &peer, Cut(good, good.size() - 1), 4, "(trailer cut short;"},
      {"third frame cut short", &peer, Cut(good, firstFrame + 15 + 15 + 4), 3, "(frame cut short;"},
      {"a block starting with a repeat", &peer, With(good, firstFrame, kRepeatFrame), 1,
       "(a block starts with a repeat;"},
      {"player 2 from another address", &intruder, good, 1, "(another address already holds that slot;"},
      {"frames below the delay", &peer, peer.Input(0, 3), 2, ""},
      {"a leave", &peer, With(peer.Hello(), 5, 4), 1, "[runtime] netplay: player 2 left\n"},
      {"frames past the window", &peer, peer.Input(2 + 256, 3), 1, ""},
      {"frames wrapping past the last frame number", &peer, peer.Input(0xFFFFFFFE, 6), 1, ""},
  };
  for (const Case& c : cases) {
    HostClock::ScopedManualClock clock;
    Machine host;
    const uint16_t port = FreePort();
    ASSERT_TRUE(host.Start(HostConfig(port), &clock)) << c.name;
    peer.Send(port, peer.Hello());
    Drain(*host.session);
    testing::internal::CaptureStderr();
    c.from->Send(port, c.datagram);
    Drain(*host.session);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.session->ContiguousFrame(1), c.contiguous) << c.name;
    if (c.line.empty()) {
      EXPECT_EQ(log, "") << c.name;
    } else if (c.line[0] != '(') {
      EXPECT_EQ(log, c.line) << c.name;
    } else {
      EXPECT_THAT(log, HasSubstr(dropped)) << c.name;
      EXPECT_THAT(log, HasSubstr(c.line)) << c.name;
    }
    (void)peer.Received();
  }
}

// A flood of junk is one line a second.
TEST(SessionTraffic, DropLinesAreRateLimited) {
  HostClock::ScopedManualClock clock;
  Machine host;
  const uint16_t port = FreePort();
  ASSERT_TRUE(host.Start(HostConfig(port), &clock));
  BarePeer peer;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) peer.Send(port, {'j', 'u', 'n', 'k', 1});
  Drain(*host.session);
  clock.Advance(1s);
  peer.Send(port, {'j', 'u', 'n', 'k', 1});
  Drain(*host.session);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("(not a session packet; 0 more dropped since the last line)\n"));
  EXPECT_THAT(log, HasSubstr("(not a session packet; 4 more dropped since the last line)\n"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// A guest hears only the host it resolved, and a frame it already holds is
// not overwritten.
TEST(SessionTraffic, GuestHearsOnlyItsHostAndKeepsWhatItHolds) {
  HostClock::ScopedManualClock clock;
  BarePeer bareHost;
  bareHost.slot = 0;
  Machine guest;
  ASSERT_TRUE(guest.Start(GuestConfig(bareHost.socket.LocalPort(), 1), &clock));
  Drain(*guest.session);  // its hello binds its socket
  const uint16_t guestPort = guest.session->LocalPort();
  ASSERT_NE(guestPort, 0);
  BarePeer impostor;
  impostor.slot = 0;
  testing::internal::CaptureStderr();
  impostor.Send(guestPort, impostor.Input(2, 3));
  Drain(*guest.session);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("(not the host's address;"));
  EXPECT_EQ(guest.session->ContiguousFrame(0), 1u);

  bareHost.Send(guestPort, bareHost.Input(2, 1));
  Drain(*guest.session);
  EXPECT_EQ(guest.session->ContiguousFrame(0), 2u);
  // Frame 2 again with other buttons: kept as first received.
  InputPacketWriter writer(0, 77, {kNoFrame, kNoFrame, kNoFrame, kNoFrame});
  writer.BeginBlock(0, 2);
  InputRecord other;
  other.present = 1;
  other.sample.hold = 0x0004;
  writer.AddFrame(other);
  bareHost.Send(guestPort, writer.Finish({}));
  Drain(*guest.session);
  (void)guest.Frame(0);
  (void)guest.Frame(1);
  EXPECT_EQ(guest.Frame(2)[0].sample.hold, 0x0102u);
}

// Count of hello packets waiting on a bare socket (input packets are
// decoded by Received).
size_t Hellos(BarePeer& peer) {
  size_t hellos = 0;
  std::vector<uint8_t> buffer(2048);
  Netplay::Address from;
  for (int length; (length = peer.socket.ReceiveFrom(from, buffer.data(), buffer.size(), 0)) > 0;) {
    const HeaderRead read = ReadHeader(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)));
    if (read.header && read.header->type == PacketType::Hello) ++hellos;
  }
  return hellos;
}

// A guest says hello every 100 ms until it hears the host; a peer hears from
// this machine every 250 ms at least, and at once on the 20 ms tick when it
// lacks input this machine holds.
TEST(SessionTraffic, HellosKeepAlivesAndResends) {
  HostClock::ScopedManualClock clock;
  BarePeer bareHost;
  bareHost.slot = 0;
  Machine guest;
  ASSERT_TRUE(guest.Start(GuestConfig(bareHost.socket.LocalPort(), 1), &clock));
  Drain(*guest.session);
  EXPECT_EQ(Hellos(bareHost), 1u);
  clock.Advance(99ms);
  Drain(*guest.session);
  EXPECT_EQ(Hellos(bareHost), 0u);
  clock.Advance(1ms);
  Drain(*guest.session);
  EXPECT_EQ(Hellos(bareHost), 1u);
  bareHost.Send(guest.session->LocalPort(), bareHost.Hello());
  clock.Advance(100ms);
  Drain(*guest.session);
  EXPECT_EQ(Hellos(bareHost), 0u) << "the host is heard";

  Machine host;
  const uint16_t port = FreePort();
  ASSERT_TRUE(host.Start(HostConfig(port), &clock));
  BarePeer peer;
  peer.Send(port, peer.Hello());
  Drain(*host.session);
  EXPECT_EQ(peer.Received().size(), 1u);  // the answer to the hello
  clock.Advance(250ms);
  Drain(*host.session);
  EXPECT_EQ(peer.Received().size(), 0u);
  clock.Advance(19ms);
  Drain(*host.session);
  EXPECT_EQ(peer.Received().size(), 0u) << "the next 20 ms tick is not due";
  clock.Advance(1ms);
  Drain(*host.session);
  EXPECT_EQ(peer.Received().size(), 1u) << "keep-alive";
  (void)host.Frame(0);  // frame 2 of player 1, sent at once
  EXPECT_EQ(peer.Received().size(), 1u);
  clock.Advance(20ms);
  Drain(*host.session);
  const std::vector<InputPacket> resent = peer.Received();
  ASSERT_EQ(resent.size(), 1u) << "the peer has not acknowledged frame 2";
  ASSERT_EQ(resent[0].blocks.size(), 1u);
  EXPECT_EQ(resent[0].blocks[0].first, 2u);
  InputPacketWriter ack(1, 77, {2, kNoFrame, kNoFrame, kNoFrame});
  peer.Send(port, ack.Finish({}));
  clock.Advance(20ms);
  Drain(*host.session);
  EXPECT_EQ(peer.Received().size(), 0u) << "acknowledged";
}

// A guest takes the host's desync frame only while it knows of none itself.
TEST(SessionTraffic, GuestAdoptsTheHostsDesyncFrameOnce) {
  HostClock::ScopedManualClock clock;
  BarePeer bareHost;
  bareHost.slot = 0;
  Machine guest;
  ASSERT_TRUE(guest.Start(GuestConfig(bareHost.socket.LocalPort(), 1), &clock));
  Drain(*guest.session);
  const uint16_t guestPort = guest.session->LocalPort();
  auto report = [&](uint32_t desyncFrame) {
    InputPacketWriter writer(0, 77, {kNoFrame, kNoFrame, kNoFrame, kNoFrame});
    InputTrailer trailer;
    trailer.desyncFrame = desyncFrame;
    bareHost.Send(guestPort, writer.Finish(trailer));
    Drain(*guest.session);
  };
  testing::internal::CaptureStderr();
  report(9);
  report(4);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::EndsWith("[runtime] netplay: DESYNC reported by the host at frame 9\n"));
  EXPECT_EQ(guest.session->GetStatus().desyncFrame, 9u);
}

// A host of four sends each guest the other three players' input; a guest
// sends only its own.
TEST(SessionTraffic, HostRelaysThreeBlocksGuestSendsOne) {
  HostClock::ScopedManualClock clock;
  Machine host;
  const uint16_t port = FreePort();
  ASSERT_TRUE(host.Start(HostConfig(port, 4), &clock));
  std::vector<std::unique_ptr<BarePeer>> guests;
  for (uint8_t slot = 1; slot <= 3; ++slot) {
    guests.push_back(std::make_unique<BarePeer>());
    guests.back()->slot = slot;
    guests.back()->Send(port, guests.back()->Hello());
    guests.back()->Send(port, guests.back()->Input(2, 1));
  }
  Drain(*host.session);
  for (auto& guest : guests) (void)guest->Received();
  (void)host.Frame(0);  // the host's own frame 2, sent at once
  for (auto& guest : guests) {
    const std::vector<InputPacket> packets = guest->Received();
    ASSERT_EQ(packets.size(), 1u) << int{guest->slot};
    std::vector<uint8_t> players;
    for (const InputBlock& block : packets[0].blocks) {
      players.push_back(block.player);
      EXPECT_EQ(block.first, 2u);
      EXPECT_EQ(block.frames.size(), 1u);
    }
    std::vector<uint8_t> expected;
    for (uint8_t p = 0; p < 4; ++p) {
      if (p != guest->slot) expected.push_back(p);
    }
    EXPECT_EQ(players, expected) << int{guest->slot};
    ASSERT_TRUE(packets[0].trailer);
    EXPECT_EQ(packets[0].trailer->hashFrame, 0u);
    EXPECT_EQ(packets[0].trailer->hash, 0x1000u);
  }

  BarePeer bareHost;
  bareHost.slot = 0;
  Machine guest;
  ASSERT_TRUE(guest.Start(GuestConfig(bareHost.socket.LocalPort(), 2, 4), &clock));
  Drain(*guest.session);
  (void)guest.Frame(0);
  const std::vector<InputPacket> packets = bareHost.Received();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].blocks.size(), 1u);
  EXPECT_EQ(packets[0].blocks[0].player, 2);
}
}  // namespace
