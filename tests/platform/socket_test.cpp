// The general socket layer over loopback: Windows-numbered errors left for
// LastError, non-blocking connects that settle, polls with Windows event
// bits, addresses in host byte order, strict IPv4 text, and the resolver's
// lookups that need no network.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/address_lookup.h"

namespace {
namespace sockets = platform::sockets;

constexpr uint32_t kLoopback = 0x7F000001;

// A TCP listener on a free loopback port.
struct Listener {
  // The zeroed address leaves the port 0, so bind picks a free one and getsockname reads it back.
  // Once listen has run, the kernel completes connects from the backlog, without any accept.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  uint16_t port = 0;
};

TEST(PlatformSocket, OpenAndCloseWithErrorsLeftForLastError) {
  // Starts at -1, so the 0 checked below must have been written by StartRuntime.
  int error = -1;
  EXPECT_TRUE(sockets::StartRuntime(error));
  EXPECT_EQ(error, 0);

  const sockets::Handle handle = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeDatagram, 0);
  ASSERT_NE(handle, sockets::kInvalidHandle);
  // The handle is the descriptor number itself, so fcntl can look behind the layer: a new socket
  // closes on exec and starts out blocking.
  EXPECT_NE(::fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(sockets::SetNonBlocking(handle, true), 0);
  EXPECT_NE(::fcntl(static_cast<int>(handle), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(sockets::SetBroadcast(handle, true), 0);
  EXPECT_EQ(sockets::KeepDatagramsFromConnectionResets(handle), 0);
  EXPECT_EQ(sockets::Close(handle), 0);

  // Each failure leaves its own error.
  EXPECT_EQ(sockets::Close(handle), -1);
  // The handle is closed already, so its number names no socket. This holds as long as nothing
  // opens a descriptor between the two closes.
  EXPECT_EQ(sockets::LastError(), sockets::kErrorNotSocket);
  EXPECT_EQ(sockets::Close(sockets::kInvalidHandle), -1);
  EXPECT_EQ(sockets::LastError(), sockets::kErrorNotSocket);
  EXPECT_EQ(sockets::Open(99, 1, 0), sockets::kInvalidHandle);
  EXPECT_EQ(sockets::LastError(), sockets::kErrorFamilyNotSupported);
  // Family 2 is one the layer accepts, so this refusal falls on the type, where the call with 99
  // fell on the family.
  EXPECT_EQ(sockets::Open(2, 0x800, 0), sockets::kInvalidHandle);
  EXPECT_EQ(sockets::LastError(), sockets::kErrorSocketTypeNotSupported);
}

TEST(PlatformSocket, ANonBlockingConnectSettlesAndKnowsItsPeer) {
  Listener listener;
  const sockets::Handle handle = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
  ASSERT_EQ(sockets::SetNonBlocking(handle, true), 0);
  // Loopback may finish the connect at once or leave it under way. Both are fine, so the error is
  // read only after a non-zero return.
  if (sockets::Connect(handle, {kLoopback, listener.port}) != 0) {
    const int error = sockets::LastError();
    EXPECT_TRUE(error == sockets::kErrorWouldBlock || error == sockets::kErrorInProgress) << error;
  }
  // A 1 says that the connect settled, not that it succeeded: the refused connect below gets the
  // same 1. Only TakePendingError tells the two apart.
  EXPECT_EQ(sockets::WaitConnectSettled(handle, -1), 1);
  int pending = -1;
  EXPECT_EQ(sockets::TakePendingError(handle, pending), 0);
  EXPECT_EQ(pending, 0);
  platform::Ipv4Endpoint peer;
  EXPECT_EQ(sockets::PeerAddress(handle, peer), 0);
  EXPECT_EQ(peer.ip, kLoopback);
  EXPECT_EQ(peer.port, listener.port);
  platform::Ipv4Endpoint local;
  uint32_t length = 0;
  EXPECT_EQ(sockets::LocalAddress(handle, local, length), 0);
  EXPECT_EQ(local.ip, kLoopback);
  EXPECT_NE(local.port, 0);
  // The size of a sockaddr_in, the length that an IPv4 address has in the socket calls.
  EXPECT_EQ(length, 16u);
  // Connecting a connected socket again is refused as connected (Linux may
  // first report the settled connect once more as a success).
  if (sockets::Connect(handle, {kLoopback, listener.port}) == 0) {
    EXPECT_EQ(sockets::Connect(handle, {kLoopback, listener.port}), -1);
  }
  // Whichever repeat ran last has failed by now: the first one, or the second when the first
  // returned 0.
  EXPECT_EQ(sockets::LastError(), sockets::kErrorIsConnected);

  // Nothing was written to the accepted end yet: the peer is writable only.
  const int accepted = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  sockets::PollEntry entries[2] = {{handle, sockets::kPollIn | sockets::kPollOut, 0},
                                   {sockets::kInvalidHandle, sockets::kPollIn, 0}};
  // An invalid handle counts as an answered entry and does not fail the call: one writable socket
  // plus one invalid handle make 2. The time-out of 0 only looks and does not wait.
  EXPECT_EQ(sockets::Poll(entries, 2, 0), 2);
  // The whole mask is compared: both directions were asked for, and with nothing to read only the
  // normal-write bit may come back.
  EXPECT_EQ(entries[0].returned, sockets::kPollWrNorm);
  EXPECT_EQ(entries[1].returned, sockets::kPollNval);
  ASSERT_EQ(::write(accepted, "x", 1), 1);
  ::close(accepted);
  // Replaces the earlier interest in writing, so a write bit in the next answer would be one that
  // nobody asked for. The count of 1 leaves the invalid entry out.
  entries[0].events = sockets::kPollRdNorm;
  EXPECT_EQ(sockets::Poll(entries, 1, -1), 1);
  // Data, then the peer's close; asked for reading only, writability is not said.
  EXPECT_NE(entries[0].returned & sockets::kPollRdNorm, 0);
  EXPECT_EQ(entries[0].returned & sockets::kPollWrNorm, 0);
  EXPECT_EQ(sockets::Close(handle), 0);
}

TEST(PlatformSocket, ARefusedConnectReportsTheRefusal) {
  uint16_t port = 0;
  {
    // Listener's destructor closes the socket at the end of this block, which leaves a port number
    // that was free a moment ago and has no listener now.
    Listener gone;
    port = gone.port;
  }
  const sockets::Handle handle = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
  ASSERT_EQ(sockets::SetNonBlocking(handle, true), 0);
  // The refusal may come straight from Connect or only once the connect settles. In the first case
  // there is nothing left to wait for, so the block is skipped.
  if (sockets::Connect(handle, {kLoopback, port}) != 0 && sockets::LastError() != sockets::kErrorConnectionRefused) {
    EXPECT_EQ(sockets::WaitConnectSettled(handle, -1), 1);
    int pending = 0;
    EXPECT_EQ(sockets::TakePendingError(handle, pending), 0);
    EXPECT_EQ(pending, sockets::kErrorConnectionRefused);
  }
  platform::Ipv4Endpoint peer;
  // A refused connect leaves the socket without a peer, so the query itself must fail and leave
  // its own error.
  EXPECT_EQ(sockets::PeerAddress(handle, peer), -1);
  EXPECT_EQ(sockets::LastError(), sockets::kErrorNotConnected);
  EXPECT_EQ(sockets::Close(handle), 0);
}

TEST(PlatformSocket, StrictDottedIpv4Text) {
  const struct {
    const char* text;
    bool valid;
    uint32_t ip;
  } cases[] = {
      {"10.0.0.1", true, 0x0A000001},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.0", true, 0},
      {"010.0.0.1", false, 0},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.4 ", false, 0},
      {"localhost", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t ip = 7;
    EXPECT_EQ(sockets::ParseIpv4(c.text, ip), c.valid);
    EXPECT_EQ(ip, c.ip);
  }
  uint32_t ip = 0;
  // The length of 9 covers the seven characters of the address, the zero byte and the x. A parser
  // that stopped at the zero byte would accept this text.
  EXPECT_FALSE(sockets::ParseIpv4(std::string_view("1.2.3.4\0x", 9), ip));
}

TEST(PlatformAddressLookup, NumericLookupsAndRefusedHints) {
  std::vector<platform::AddressLookupEntry> entries;
  platform::AddressLookupHints hints;
  hints.flags = 0x4 | 0x8;  // numeric host and service
  hints.family = 2;
  hints.socketType = 1;
  ASSERT_EQ(platform::LookUpAddresses("192.168.7.9", "443", hints, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].family, 2);
  EXPECT_EQ(entries[0].socketType, 1);
  EXPECT_TRUE(entries[0].hasAddress);
  EXPECT_EQ(entries[0].addressLength, 16u);
  // 192, 168, 7 and 9 are C0, A8, 07 and 09 in hex, first number on top. The port is in host order
  // as well.
  EXPECT_EQ(entries[0].ipv4.ip, 0xC0A80709u);
  EXPECT_EQ(entries[0].ipv4.port, 443);

  const struct {
    const char* name;
    std::string node;
    // Filled in the order flags, family, socket type and a last field left 0. The refused lookups
    // pass an empty service, so the last case has neither part.
    platform::AddressLookupHints hints;
  } refused[] = {
      {"a name where a number is required", "example.test", {0x4, 2, 1, 0}},
      {"a flag bit no host knows", "1.2.3.4", {0x4 | 0x10000, 2, 1, 0}},
      {"a family no host knows", "1.2.3.4", {0x4, 7, 1, 0}},
      {"neither node nor service", "", {0x4, 2, 1, 0}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Puts a stale entry in the list, so finding it empty afterwards shows that a failed lookup
    // clears its output.
    entries.push_back({});
    EXPECT_NE(platform::LookUpAddresses(c.node, "", c.hints, entries), 0);
    EXPECT_TRUE(entries.empty());
  }
}

}  // namespace
