// The lobby with its own thread on the host clock: a room answers a query
// and lets a player in while the caller only polls, and Stop ends the thread
// after telling the member.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "runtime/netplay/lobby.h"
#include "runtime/netplay/lobby_datagram.h"
#include "runtime/netplay/lobby_testing.h"
#include "runtime/netplay/netplay_transport.h"
#include "runtime/netplay/netplay_transport_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/netplay/lobby_test_support.h"

namespace {
using namespace lobby_test;
using namespace NetplayLobby;

// The next datagram of `type`, skipping the room's periodic ones.
std::optional<Datagram> Await(Netplay::UdpSocket& socket, Type type) {
  // The count is bounded so that a room which keeps sending periodic datagrams, but not the wanted
  // one, fails the test instead of holding it forever.
  for (int i = 0; i < 200; ++i) {
    // A new full-size buffer each pass, because the resize below shrinks it to the datagram just
    // received.
    Bytes buffer(kReceiveBufferBytes);
    Address from;
    const int length = socket.ReceiveFrom(from, buffer.data(), buffer.size(), kArrival);
    if (length <= 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(length));
    const auto header = ReadHeader(buffer);
    if (header && header->type == type) {
      const auto body = BodyOf(buffer);
      // The body is copied into its own Bytes, as buffer ends with this pass.
      return Datagram{*header, Bytes(body.begin(), body.end()), from};
    }
  }
  return std::nullopt;
}

TEST(LobbyThread, ARoomRunsOnItsOwnThreadUntilStopped) {
  config_test::TempFolder folder;
  const uint16_t port = FreePort();
  NetplayLobbyTesting::SetLobbyPort(port);
  NetplayLobbyTesting::SetHostsFile(folder / "hosts.txt");
  NetplayLobbyTesting::SetTailscaleRunner([](const std::vector<std::string>&) { return std::string(); });
  // An empty interface list keeps the machine's real network out of the test; the peer reaches the
  // room over loopback.
  NetplayTransportTesting::SetInterfaceSource([](std::vector<platform::Ipv4InterfaceAddress>& out) {
    out.clear();
    return platform::Status::Ok();
  });
  Netplay::SetDeviceName("DESK");

  Host(2, 0);
  ASSERT_EQ(Get().phase, static_cast<uint32_t>(Phase::Hosting));
  Netplay::UdpSocket peer;
  ASSERT_TRUE(peer.Open(FreePort()));
  const Address room{kLoopback, port};

  const Bytes query = BuildDatagram(Type::Query, 0, {});
  ASSERT_TRUE(peer.SendTo(room, query.data(), query.size()));
  const auto info = Await(peer, Type::RoomInfo);
  ASSERT_TRUE(info);

  // The join carries back the header value that the room sent in its RoomInfo, so the query has to
  // be answered first.
  const Bytes join = BuildDatagram(Type::JoinRequest, info->header.value, JoinRequestBody({"A", 5}));
  ASSERT_TRUE(peer.SendTo(room, join.data(), join.size()));
  const auto answer = Await(peer, Type::JoinAnswer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ReadJoinAnswer(answer->body)->result, 0);
  // Checked without a wait: the room must list the player by the time its answer has arrived. The
  // host holds slot 0 and the peer slot 1.
  EXPECT_EQ(Get().members, (std::vector<Member>{{0, "DESK"}, {1, "A"}}));

  Stop();
  EXPECT_TRUE(Await(peer, Type::Leave));
  EXPECT_EQ(Get().phase, static_cast<uint32_t>(Phase::Idle));

  // A refresh still running could use the stubs, so it is waited for before they are taken away.
  NetplayLobbyTesting::WaitForRefresh();
  NetplayLobbyTesting::SetTailscaleRunner(nullptr);
  NetplayTransportTesting::SetInterfaceSource(nullptr);
  NetplayLobbyTesting::SetHostsFile({});
  NetplayLobbyTesting::SetLobbyPort(0);
}
}  // namespace
