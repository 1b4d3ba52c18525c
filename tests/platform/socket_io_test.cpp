// Data and options of sockets in use, with the Windows library's layouts:
// options whose host value differs in shape (linger, timeouts), refused
// options and levels, a send to a peer that went away (no signal), and a
// datagram longer than the receive buffer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/socket.h"

namespace {
namespace sockets = platform::sockets;

constexpr uint32_t kLoopback = 0x7F000001;

TEST(PlatformSocketIo, OptionsTakeTheWindowsValueLayouts) {
  const sockets::Handle handle = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
  ASSERT_NE(handle, sockets::kInvalidHandle);
  // The handle is the system's descriptor in another type, so the host's own calls can check what
  // really reached the socket.
  const int fd = static_cast<int>(handle);

  // Two 16-bit values, on and seconds, four bytes in all, where the host's structure has two ints.
  // Reading it natively shows that each half went to its own field; passing the bytes on unchanged
  // would not.
  const uint16_t linger[2] = {1, 7};
  ASSERT_EQ(sockets::SetOption(handle, sockets::kLevelSocket, sockets::kOptionLinger, linger, sizeof linger), 0);
  ::linger host{};
  socklen_t hostLength = sizeof host;
  ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &host, &hostLength);
  EXPECT_EQ(host.l_onoff, 1);
  EXPECT_EQ(host.l_linger, 7);
  uint16_t back[2] = {};
  // Goes in as the room in the buffer and comes back as the size of the value, here 4.
  uint32_t length = sizeof back;
  ASSERT_EQ(sockets::GetOption(handle, sockets::kLevelSocket, sockets::kOptionLinger, back, length), 0);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 7);
  EXPECT_EQ(length, 4u);

  // A single count of milliseconds on this side, seconds and microseconds on the host: 1500
  // becomes 1 s and 500000 us, and reading it back joins them to 1500 again.
  const uint32_t timeout = 1500;  // milliseconds
  ASSERT_EQ(sockets::SetOption(handle, sockets::kLevelSocket, sockets::kOptionReceiveTimeout, &timeout, 4), 0);
  timeval interval{};
  // Set again because the length still holds the size of the linger structure from the call
  // before.
  hostLength = sizeof interval;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &interval, &hostLength);
  EXPECT_EQ(interval.tv_sec, 1);
  EXPECT_EQ(interval.tv_usec, 500000);
  uint32_t timeoutBack = 0;
  length = 4;
  ASSERT_EQ(sockets::GetOption(handle, sockets::kLevelSocket, sockets::kOptionReceiveTimeout, &timeoutBack, length), 0);
  EXPECT_EQ(timeoutBack, 1500u);

  const int32_t one = 1;
  ASSERT_EQ(sockets::SetOption(handle, sockets::kLevelTcp, sockets::kOptionTcpNoDelay, &one, 4), 0);
  int32_t type = 0;
  length = 4;
  ASSERT_EQ(sockets::GetOption(handle, sockets::kLevelSocket, sockets::kOptionType, &type, length), 0);
  EXPECT_EQ(type, sockets::kTypeStream);

  // Each row is wrong in one respect. The value stays the same valid 1 throughout, so the refusal
  // comes from the level, the option or the length; a length of 2 is too short for a four-byte
  // option.
  const struct {
    const char* name;
    int level, option;
    uint32_t length;
    int error;
  } refused[] = {
      {"unknown option", sockets::kLevelSocket, 0x7777, 4, sockets::kErrorNoProtocolOption},
      {"unknown level", 0x1234, sockets::kOptionType, 4, sockets::kErrorInvalidArgument},
      {"value too short", sockets::kLevelSocket, sockets::kOptionReuseAddress, 2, sockets::kErrorFault},
      {"the error option is read-only", sockets::kLevelSocket, sockets::kOptionError, 4,
       sockets::kErrorNoProtocolOption},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(sockets::SetOption(handle, r.level, r.option, &one, r.length), -1);
    EXPECT_EQ(sockets::LastError(), r.error);
  }
  // The valid ways to shut down are 0, 1 and 2: receiving, sending or both. The next number up
  // must be refused.
  EXPECT_EQ(sockets::Shutdown(handle, 3), -1);
  EXPECT_EQ(sockets::LastError(), sockets::kErrorInvalidArgument);
  EXPECT_EQ(sockets::Close(handle), 0);
}

// The pair is made with the host's call and its descriptor is used directly as a handle. The host
// reports EPIPE for such a send, which callers here must see as a connection reset. No address is
// given because the pair is already connected.
TEST(PlatformSocketIo, ASendToAPeerThatWentAwayIsAResetNotASignal) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  EXPECT_EQ(sockets::SendTo(pair[0], "x", 1, 0, nullptr), -1);
  EXPECT_EQ(sockets::LastError(), sockets::kErrorConnectionReset);
  ::close(pair[0]);
}

TEST(PlatformSocketIo, ADatagramLongerThanTheBufferFillsItAndFails) {
  const sockets::Handle receiver = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeDatagram, 0);
  const sockets::Handle sender = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeDatagram, 0);
  // Port 0 lets the system choose a free port, so parallel runs do not collide. LocalAddress then
  // tells which it chose: `to` is where to send, and `from` is what the receiver should report as
  // the source.
  ASSERT_EQ(sockets::Bind(receiver, {kLoopback, 0}), 0);
  ASSERT_EQ(sockets::Bind(sender, {kLoopback, 0}), 0);
  platform::Ipv4Endpoint to, from;
  uint32_t length = 0;
  ASSERT_EQ(sockets::LocalAddress(receiver, to, length), 0);
  ASSERT_EQ(sockets::LocalAddress(sender, from, length), 0);
  ASSERT_EQ(sockets::SendTo(sender, "abcdef", 6, 0, &to), 6);

  // Two bytes short of the datagram. The call returns -1 with a message-size error, yet the buffer
  // holds "abcd" and the source is filled in, so a caller may use both after this error. The
  // remaining "ef" is lost, as a datagram is taken from the queue whole.
  char buffer[4] = {};
  platform::Ipv4Endpoint source;
  uint32_t sourceLength = 0;
  EXPECT_EQ(sockets::ReceiveFrom(receiver, buffer, sizeof buffer, 0, &source, &sourceLength), -1);
  EXPECT_EQ(sockets::LastError(), sockets::kErrorMessageSize);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  EXPECT_EQ(source.ip, kLoopback);
  EXPECT_EQ(source.port, from.port);
  EXPECT_EQ(sourceLength, sizeof(sockaddr_in));
  EXPECT_EQ(sockets::Close(receiver), 0);
  EXPECT_EQ(sockets::Close(sender), 0);
}

}  // namespace
