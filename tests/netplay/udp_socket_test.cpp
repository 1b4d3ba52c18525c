// The LAN UDP socket on real loopback sockets: binding, the unbound socket
// that binds at its first send, what counts as "nothing" and what as an error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/netplay/netplay_transport.h"

namespace {
using Netplay::Address;
using Netplay::UdpSocket;

constexpr uint32_t kLoopback = 0x7F000001;
// Long enough for loopback never to miss it; the wait ends as soon as a
// datagram is there.
constexpr int kArrival = 5000;

// A port nothing is bound to right now.
uint16_t FreePort() {
  platform::UdpSocket probe;
  EXPECT_TRUE(probe.Open().ok());
  EXPECT_TRUE(probe.Bind(0).ok());
  uint16_t port = 0;
  EXPECT_TRUE(probe.LocalPort(port).ok());
  return port;
}

bool Send(UdpSocket& socket, const Address& to, const std::string& text) {
  return socket.SendTo(to, text.data(), text.size());
}

// The next datagram as text; "" when ReceiveFrom returned 0, "<error>" for -1.
std::string Receive(UdpSocket& socket, Address& from, size_t capacity = 2048, int timeoutMs = kArrival) {
  std::vector<char> buffer(capacity + 1);
  const int length = socket.ReceiveFrom(from, buffer.data(), capacity, timeoutMs);
  if (length < 0) return "<error>";
  return std::string(buffer.data(), static_cast<size_t>(length));
}

TEST(NetplayUdpSocket, BoundSocketsExchangeDatagramsAndNameTheSender) {
  const uint16_t port = FreePort();
  UdpSocket host;
  ASSERT_TRUE(host.Open(port));
  EXPECT_TRUE(host.IsOpen());
  EXPECT_TRUE(host.IsBound());
  EXPECT_EQ(host.LocalPort(), port);

  UdpSocket guest;
  ASSERT_TRUE(guest.Open(FreePort()));
  ASSERT_TRUE(Send(guest, {kLoopback, port}, "hello"));
  Address from;
  EXPECT_EQ(Receive(host, from), "hello");
  EXPECT_EQ(from, (Address{kLoopback, guest.LocalPort()}));

  ASSERT_TRUE(Send(host, from, "welcome"));
  Address back;
  EXPECT_EQ(Receive(guest, back), "welcome");
  EXPECT_EQ(back, (Address{kLoopback, port}));
}

TEST(NetplayUdpSocket, PortZeroReceivesNothingUntilItsFirstSendThenUsesTheChosenPort) {
  UdpSocket host;
  const uint16_t port = FreePort();
  ASSERT_TRUE(host.Open(port));

  UdpSocket browser;
  ASSERT_TRUE(browser.Open(0));
  EXPECT_TRUE(browser.IsOpen());
  EXPECT_FALSE(browser.IsBound());
  EXPECT_EQ(browser.LocalPort(), 0);
  {
    // An unbound socket cannot receive: it waits out the time-out and says
    // "nothing".
    HostClock::ScopedManualClock clock;
    const HostClock::TimePoint before = clock.Now();
    Address from;
    EXPECT_EQ(Receive(browser, from, 2048, 250), "");
    EXPECT_EQ(clock.Now() - before, std::chrono::milliseconds(250));
  }

  ASSERT_TRUE(Send(browser, {kLoopback, port}, "query"));
  EXPECT_TRUE(browser.IsBound());
  EXPECT_NE(browser.LocalPort(), 0);
  Address from;
  EXPECT_EQ(Receive(host, from), "query");
  EXPECT_EQ(from.port, browser.LocalPort());
  ASSERT_TRUE(Send(host, from, "room"));
  Address back;
  EXPECT_EQ(Receive(browser, back), "room");
}

TEST(NetplayUdpSocket, ATakenPortLeavesTheSocketClosedAndAllowsARetry) {
  const uint16_t port = FreePort();
  auto holder = std::make_unique<UdpSocket>();
  ASSERT_TRUE(holder->Open(port));

  UdpSocket second;
  ASSERT_TRUE(second.Open(0));  // something open first: a failed Open closes it
  EXPECT_FALSE(second.Open(port));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_FALSE(second.IsBound());
  EXPECT_EQ(second.LocalPort(), 0);
  Address from;
  EXPECT_EQ(Receive(second, from, 2048, 0), "<error>");
  EXPECT_FALSE(Send(second, {kLoopback, port}, "x"));

  holder.reset();  // the destructor closes the socket and frees the port
  EXPECT_TRUE(second.Open(port));
  EXPECT_EQ(second.LocalPort(), port);
}

TEST(NetplayUdpSocket, UnusableDestinationsSendNothingAndDoNotBind) {
  UdpSocket socket;
  ASSERT_TRUE(socket.Open(0));
  const struct {
    const char* name;
    Address to;
  } cases[] = {
      {"IP 0", {0, 52130}},
      {"port 0", {kLoopback, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Send(socket, c.to, "x"));
    EXPECT_FALSE(socket.IsBound());
  }
}

TEST(NetplayUdpSocket, BroadcastSendingIsAllowed) {
  // Linux refuses a send to a broadcast address (EACCES) unless the socket
  // allows broadcasts; the loopback network's broadcast address shows it
  // without leaving the machine.
  UdpSocket socket;
  ASSERT_TRUE(socket.Open(0));
  EXPECT_TRUE(Send(socket, {0x7FFFFFFF, FreePort()}, "anyone?"));
}

TEST(NetplayUdpSocket, PortUnreachableAnswersAreNotReceiveErrors) {
  UdpSocket socket;
  ASSERT_TRUE(socket.Open(FreePort()));
  ASSERT_TRUE(Send(socket, {kLoopback, FreePort()}, "nobody listens"));
  Address from;
  EXPECT_EQ(Receive(socket, from, 2048, 50), "");

  UdpSocket peer;
  ASSERT_TRUE(peer.Open(0));
  ASSERT_TRUE(Send(peer, {kLoopback, socket.LocalPort()}, "still here"));
  EXPECT_EQ(Receive(socket, from), "still here");
}

TEST(NetplayUdpSocket, ADatagramLargerThanTheBufferIsDroppedNotCut) {
  UdpSocket receiver;
  ASSERT_TRUE(receiver.Open(FreePort()));
  UdpSocket sender;
  ASSERT_TRUE(sender.Open(0));
  const Address to{kLoopback, receiver.LocalPort()};
  ASSERT_TRUE(Send(sender, to, std::string(100, 'L')));
  ASSERT_TRUE(Send(sender, to, "small"));
  Address from;
  EXPECT_EQ(Receive(receiver, from, 10), "");
  EXPECT_EQ(Receive(receiver, from, 10), "small");
}

TEST(NetplayUdpSocket, NothingWaitingIsZeroAndAClosedSocketIsMinusOne) {
  UdpSocket socket;
  Address from;
  EXPECT_EQ(Receive(socket, from, 2048, 0), "<error>");  // never opened
  ASSERT_TRUE(socket.Open(FreePort()));
  EXPECT_EQ(Receive(socket, from, 2048, 0), "");
  EXPECT_EQ(Receive(socket, from, 2048, 1), "");
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_FALSE(socket.IsBound());
  EXPECT_EQ(socket.LocalPort(), 0);
  EXPECT_EQ(Receive(socket, from, 2048, 0), "<error>");
}

TEST(NetplayUdpSocket, MovingHandsTheSocketOver) {
  UdpSocket first;
  const uint16_t port = FreePort();
  ASSERT_TRUE(first.Open(port));
  UdpSocket second = std::move(first);
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(first.LocalPort(), 0);
  EXPECT_TRUE(second.IsOpen());
  EXPECT_EQ(second.LocalPort(), port);

  UdpSocket peer;
  ASSERT_TRUE(peer.Open(0));
  ASSERT_TRUE(Send(peer, {kLoopback, port}, "moved"));
  Address from;
  EXPECT_EQ(Receive(second, from), "moved");
}

}  // namespace
