// The IP device's socket commands in real guest memory over loopback
// sockets: the malformed requests and their answers, socket creation and
// file control, stream and datagram round trips with poll, receive's wait
// before its retry, options, the address commands and the interface options.
#include "runtime/wii/net_ip_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/wii/net_ip_commands_testing.h"
#include "runtime/wii/wii_socket.h"
#include "tests/cpu/memory_test_support.h"

namespace {
using namespace NetworkHle;
using RuntimeHle::IoVector;
using testing::ElementsAre;
using testing::HasSubstr;

// The request, output and payload areas are 0x1000 bytes apart, so no fill or write in these tests
// runs from one into the next. The helpers below all build their request at kIn and overwrite the
// one before.
constexpr uint32_t kIn = 0x80001000;
constexpr uint32_t kOut = 0x80002000;
constexpr uint32_t kData = 0x80003000;
constexpr uint32_t kOut2 = 0x80004000;
// One past the last byte of guest memory: the last usable byte is at 0x817FFFFF.
constexpr uint32_t kMem1End = 0x81800000;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint8_t kUntouched = 0xAA;

// Stores the words one after another, four bytes apart; the address need not be aligned, and one
// test starts at kMem1End - 18.
void PutWords(uint32_t address, std::initializer_list<uint32_t> words) {
  for (const uint32_t word : words) {
    Memory::Write32(address, word);
    address += 4;
  }
}

void PutBytes(uint32_t address, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) Memory::Write8(address + static_cast<uint32_t>(i), bytes[i]);
}

std::vector<uint8_t> Bytes(uint32_t address, uint32_t count) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < count; ++i) bytes.push_back(Memory::Read8(address + i));
  return bytes;
}

void Fill(uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Memory::Write8(address + i, kUntouched);
}

// Reads up to the NUL without a limit, so it is meant only for output already known to be
// terminated.
std::string TextAt(uint32_t address) {
  std::string text;
  for (char c; (c = static_cast<char>(Memory::Read8(address))) != '\0'; ++address) text += c;
  return text;
}

bool Untouched(uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (Memory::Read8(address + i) != kUntouched) return false;
  }
  return true;
}

// A guest socket address for 127.0.0.1 and `port`.
void PutLoopback(uint32_t address, uint16_t port) {
  // The eight bytes are the length 8, the family 2, the port at +2 and the address at +4, both in
  // guest byte order.
  Memory::Write8(address, 8);
  Memory::Write8(address + 1, 2);
  Memory::Write16(address + 2, port);
  Memory::Write32(address + 4, kLoopback);
}

// Read this before a close or clean-up when the descriptor is needed afterwards, since the slot is
// free from then on.
int Fd(uint32_t slot) { return static_cast<int>(g_sockets[slot].nativeSocket); }

// Asks the kernel for the bound port, which is the way to learn it after binding to port 0.
uint16_t HostPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Waits for a host descriptor's event (a loopback peer's step already taken
// by the kernel; the bound only keeps a broken test from hanging).
bool HostWait(int fd, short events) {
  pollfd entry{fd, events, 0};
  // True when the one descriptor reports something within five seconds; a timeout gives 0 and an
  // error -1, and both count as false.
  return ::poll(&entry, 1, 5000) == 1;
}

class IpCommands : public memtest::GuestMemoryTest {
 protected:
  // The socket table, the last error and the wait hook are globals that outlive a test. Clearing
  // them here is what lets each test expect its first socket in slot 0.
  void SetUp() override {
    GuestMemoryTest::SetUp();
    CleanupAllWiiSockets();
    g_lastSocketError = 0;
    NetworkHleTesting::SetReceiveReadableWait(nullptr);
  }
  // The hook goes first so that no later test can run with it, and guest memory goes last, after
  // both sides' sockets are closed.
  void TearDown() override {
    NetworkHleTesting::SetReceiveReadableWait(nullptr);
    CleanupAllWiiSockets();
    for (const int fd : hostFds_) ::close(fd);
    GuestMemoryTest::TearDown();
  }

  // Socket (ioctl 15) with family 2.
  int32_t OpenSocket(uint32_t type) {
    // The three words are family, type and protocol. The answer is the new slot's number or a
    // negative error.
    PutWords(kIn, {2, type, 0});
    return HandleIpTopIoctl(15, kIn, 12, 0, 0);
  }
  int32_t BindLoopback(int32_t slot, uint16_t port) {
    // The slot is at +0 and the socket address at +8, which makes the 16 bytes passed as the input
    // length. Port 0 lets the host choose a free one.
    PutWords(kIn, {static_cast<uint32_t>(slot), 0});
    PutLoopback(kIn + 8, port);
    return HandleIpTopIoctl(2, kIn, 16, 0, 0);
  }
  // The port of the slot's own name (ioctl 7).
  uint16_t OwnPort(int32_t slot) {
    // The output is an eight-byte socket address and stays at kOut, so a caller can check its
    // address word after this returns.
    PutWords(kIn, {static_cast<uint32_t>(slot)});
    EXPECT_EQ(HandleIpTopIoctl(7, kIn, 4, kOut, 8), 0);
    return Memory::Read16(kOut + 2);
  }
  // The port is an int so that -1, meaning no destination, differs from every real port, 0
  // included.
  int32_t Send(int32_t slot, const std::string& data, uint32_t flags = 0, int destinationPort = -1) {
    PutBytes(kData, data);
    // The third word tells whether a destination follows at +12. The request is passed as 20 bytes
    // in either case, so without a destination the bytes from +12 are left over from earlier use
    // and must be ignored.
    PutWords(kIn, {static_cast<uint32_t>(slot), flags, destinationPort >= 0 ? 1u : 0u});
    if (destinationPort >= 0) PutLoopback(kIn + 12, static_cast<uint16_t>(destinationPort));
    // The payload is the first input vector and the request the second, the reverse of what one
    // might expect from the other commands.
    return HandleIpTopIoctlv(13, {{kData, static_cast<uint32_t>(data.size())}, {kIn, 20}}, {});
  }
  // The data always goes to output 0; `extra` adds further outputs, such as the eight-byte vector
  // that asks for the sender's address.
  int32_t Receive(int32_t slot, uint32_t length, uint32_t flags = 0, std::vector<IoVector> extra = {}) {
    PutWords(kIn, {static_cast<uint32_t>(slot), flags});
    std::vector<IoVector> outputs = {{kData, length}};
    outputs.insert(outputs.end(), extra.begin(), extra.end());
    return HandleIpTopIoctlv(12, {{kIn, 8}}, outputs);
  }
  // One poll record per (slot, events); the returned events word of each.
  int32_t Poll(std::vector<std::pair<uint32_t, uint32_t>> records, std::vector<uint32_t>& returned) {
    PutWords(kIn, {0, 0});
    for (size_t i = 0; i < records.size(); ++i) {
      // A record is 12 bytes: slot, wanted events, returned events. The last word starts as all
      // ones, so a record that was never answered cannot pass for one with no events.
      PutWords(kOut + static_cast<uint32_t>(i) * 12, {records[i].first, records[i].second, 0xFFFFFFFF});
    }
    const int32_t result = HandleIpTopIoctl(11, kIn, 8, kOut, static_cast<uint32_t>(records.size()) * 12);
    returned.clear();
    for (size_t i = 0; i < records.size(); ++i) returned.push_back(Memory::Read32(kOut + static_cast<uint32_t>(i) * 12 + 8));
    return result;
  }
  // Control 3 reads the guest's flags and control 4 sets them from the argument.
  int FileControl(int32_t slot, uint32_t control, uint32_t argument) {
    PutWords(kIn, {static_cast<uint32_t>(slot), control, argument});
    return HandleIpTopIoctl(5, kIn, 12, 0, 0);
  }

  // A host TCP listener on loopback; returns its port.
  uint16_t HostListener(int& fd) {
    // The port stays 0 from the zeroed address, so the kernel picks a free one and tests running
    // side by side do not collide.
    fd = Keep(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return HostPort(fd);
  }
  // Connects guest stream slot `slot` to a host listener and returns the
  // host's side of the connection.
  int ConnectToHost(int32_t slot) {
    int listener = -1;
    const uint16_t port = HostListener(listener);
    // Kept so that a test can compare the guest's peer name with the port it really connected to.
    listenerPort_ = port;
    PutWords(kIn, {static_cast<uint32_t>(slot), 0});
    PutLoopback(kIn + 8, port);
    const int32_t connect = HandleIpTopIoctl(4, kIn, 16, 0, 0);
    // The connect may finish at once or answer -26 while it is still under way, and both are good
    // here. The accept takes the host's side, and the wait for POLLOUT makes sure the guest's side
    // is done before the test sends anything.
    EXPECT_TRUE(connect == 0 || connect == -26) << connect;
    const int peer = Keep(::accept(listener, nullptr, nullptr));
    EXPECT_TRUE(HostWait(Fd(static_cast<uint32_t>(slot)), POLLOUT));
    return peer;
  }
  // Hands the descriptor to TearDown for closing and returns it, so that a socket call can be
  // wrapped in place. The listener of a connection also stays open until then.
  int Keep(int fd) {
    hostFds_.push_back(fd);
    return fd;
  }
  uint16_t listenerPort_ = 0;

 private:
  std::vector<int> hostFds_;
};

// ---- Malformed requests.

struct ShortCase {
  const char* name;
  uint32_t command;
  // Guest addresses and byte counts; address 0 stands for a missing buffer.
  uint32_t input, inputLength, output, outputLength;
  int32_t expected;
};

TEST_F(IpCommands, ShortOrMissingBuffersAreAnsweredWithoutAnyEffect) {
  const uint32_t nearEnd = kMem1End - 8;  // only 8 bytes before memory ends
  // Most lengths are one byte under what the command needs, such as 15 of 16 for bind or 11 of 12
  // for socket. The other rows have a missing buffer, a range past the end of memory, or a command
  // that is not answered as a plain ioctl.
  const ShortCase cases[] = {
      {"bind short", 2, kIn, 15, 0, 0, -28},
      {"bind no input", 2, 0, 16, 0, 0, -28},
      {"bind past memory", 2, nearEnd, 16, 0, 0, -28},
      {"close short", 3, kIn, 3, 0, 0, -28},
      {"connect short", 4, kIn, 15, 0, 0, -28},
      {"file control short", 5, kIn, 11, 0, 0, -28},
      {"peer name output short", 6, kIn, 4, kOut, 7, -28},
      {"own name no output", 7, kIn, 4, 0, 8, -28},
      {"own name output past memory", 7, kIn, 4, kMem1End - 4, 8, -28},
      {"get option short", 8, 0, 0, kOut, 19, -28},
      {"set option short", 9, kIn, 15, 0, 0, -28},
      {"listen short", 10, kIn, 7, 0, 0, -28},
      {"poll input short", 11, kIn, 7, kOut, 12, -28},
      {"poll output too long", 11, kIn, 8, kOut, 300, -28},
      {"poll output short", 11, kIn, 8, kOut, 11, -28},
      {"shutdown short", 14, kIn, 7, 0, 0, -28},
      {"socket short", 15, kIn, 11, 0, 0, -28},
      {"text to address output short", 21, kData, 0, kOut, 3, 0},
      {"text to address second form output short", 22, kData, 0, kOut, 7, 0},
      {"text to address no input", 21, 0, 16, kOut, 4, 0},
      {"address to text short", 23, kIn, 11, kOut, 16, -28},
      {"address to text no output", 23, kIn, 12, 0, 16, -28},
      {"accept", 1, kIn, 64, kOut, 64, -28},
      {"receive as an ioctl", 12, kIn, 64, kOut, 64, -28},
      {"unknown", 32, kIn, 64, kOut, 64, -28},
  };
  // The text is a valid address, so commands 21 and 22 fail for their buffers and not for their
  // text. They answer 0 in that case, where the other rows give -28.
  PutBytes(kData, std::string("10.0.0.1\0", 9));
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.name);
    PutWords(kIn, {2, 1, 0, 0});  // would be a valid socket request
    Fill(kOut, 64);
    // The rows near the end of memory point into these last eight bytes, so a write that was only
    // partly in range would show here.
    Fill(kMem1End - 8, 8);
    EXPECT_EQ(HandleIpTopIoctl(c.command, c.input, c.inputLength, c.output, c.outputLength), c.expected);
    EXPECT_TRUE(Untouched(kOut, 64));
    EXPECT_TRUE(Untouched(kMem1End - 8, 8));
    EXPECT_FALSE(g_sockets[0].InUse());
  }
}

TEST_F(IpCommands, MalformedVectorRequestsAreRefused) {
  // Slot 0 is open and named by the request words, so the -28 answers below come from the vectors;
  // a bad socket would give -8.
  ASSERT_EQ(OpenSocket(2), 0);
  PutWords(kIn, {0, 0, 0});
  const struct {
    const char* name;
    uint32_t command;
    std::vector<IoVector> inputs, outputs;
  } cases[] = {
      {"receive without input", 12, {}, {{kData, 16}}},
      {"receive without output", 12, {{kIn, 8}}, {}},
      {"receive input short", 12, {{kIn, 7}}, {{kData, 16}}},
      {"receive buffer past memory", 12, {{kIn, 8}}, {{kMem1End - 8, 16}}},
      {"send with one vector", 13, {{kData, 4}}, {}},
      {"send request short", 13, {{kData, 4}, {kIn, 7}}, {}},
      {"send data past memory", 13, {{kMem1End - 2, 4}, {kIn, 8}}, {}},
      {"interface option input short", 28, {{kIn, 7}}, {{kOut, 4}}},
      {"interface option without output", 28, {{kIn, 8}}, {}},
      {"interface option output short", 28, {{kIn, 8}}, {{kOut, 3}}},
      {"lookup", 18, {}, {}},
      {"unknown", 30, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kOut, 16);
    // Every row expects the same -28, the command numbers with no handler here included, and no
    // byte of the output may change.
    EXPECT_EQ(HandleIpTopIoctlv(c.command, c.inputs, c.outputs), -28);
    EXPECT_TRUE(Untouched(kOut, 16));
  }
}

TEST_F(IpCommands, BadSocketsAreRefusedWithMinusEight) {
  ASSERT_EQ(OpenSocket(1), 0);
  // With slot 0 open, 1 is a free slot, 24 is one past the last slot (23), and 0xFFFFFFFF is -1 as
  // the guest would pass it.
  for (const uint32_t socket : {1u, 24u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(socket);
    // The lengths are all sufficient, since a short buffer is answered with -28 before the socket
    // matters.
    const struct {
      uint32_t command;
      uint32_t inputLength, output, outputLength;
    } commands[] = {{2, 16, 0, 0}, {3, 4, 0, 0}, {4, 16, 0, 0}, {5, 12, 0, 0}, {6, 4, kOut, 8},
                    {7, 4, kOut, 8}, {9, 20, 0, 0}, {10, 8, 0, 0}, {14, 8, 0, 0}};
    for (const auto& c : commands) {
      SCOPED_TRACE(c.command);
      // One set of words serves all the commands: each reads the socket from the first, and set
      // option finds a length of 4 and a value in the last two.
      PutWords(kIn, {socket, 0, 0, 4, 1});
      // Cleared before every call, so the -8 checked below was stored by this command and not by
      // the one before.
      g_lastSocketError = 0;
      EXPECT_EQ(HandleIpTopIoctl(c.command, kIn, c.inputLength, c.output, c.outputLength), -8);
      EXPECT_EQ(g_lastSocketError, -8);
    }
    // Get option has no input buffer: its request is in the output buffer, where the answer goes
    // too.
    PutWords(kOut, {socket, 0xFFFF, 4});
    EXPECT_EQ(HandleIpTopIoctl(8, 0, 0, kOut, 20), -8);
    EXPECT_EQ(Receive(static_cast<int32_t>(socket), 4), -8);
    EXPECT_EQ(Send(static_cast<int32_t>(socket), "abc"), -8);
  }
  // The refused commands, a close among them, must not have touched the one open socket.
  EXPECT_TRUE(g_sockets[0].InUse());
}

// ---- Sockets and their flags.

TEST_F(IpCommands, SocketCreationMapsFamilyAndType) {
  // A new socket takes the lowest free slot, so the answers count up from 0.
  EXPECT_EQ(OpenSocket(1), 0);
  EXPECT_EQ(g_sockets[0].type, 1);
  EXPECT_EQ(OpenSocket(2), 1);
  EXPECT_EQ(g_sockets[1].type, 2);
  EXPECT_EQ(OpenSocket(6), -28);  // no such type: no host socket made
  // Family 3 is refused like the bad type above, and neither refusal may use up slot 2.
  PutWords(kIn, {3, 1, 0});
  EXPECT_EQ(HandleIpTopIoctl(15, kIn, 12, 0, 0), -28);
  EXPECT_FALSE(g_sockets[2].InUse());

  // The loop fills slots 2 to 23, so the table's 24 places are taken and the next request gets
  // -33. The line shows host=0, as no host error goes with a full table.
  for (int32_t slot = 2; slot < 24; ++slot) ASSERT_EQ(OpenSocket(2), slot);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenSocket(2), -33);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[net] SO_SOCKET af=2 type=2 proto=0 failed host=0 wii=-33\n");
}

TEST_F(IpCommands, FileControlKeepsTheGuestsFlagOnly) {
  ASSERT_EQ(OpenSocket(1), 0);
  const int fd = Fd(0);
  EXPECT_EQ(FileControl(0, 3, 0), 0);
  EXPECT_EQ(FileControl(0, 4, 0x4), 0);
  EXPECT_EQ(FileControl(0, 3, 0), 4);
  // 0xFFFFFFFB is every bit except 0x4, so the guest's flag is cleared and the other bits are not
  // kept: the next read gives 0.
  EXPECT_EQ(FileControl(0, 4, 0xFFFFFFFB), 0);  // every bit but the non-blocking one
  EXPECT_EQ(FileControl(0, 3, 0), 0);
  EXPECT_EQ(FileControl(0, 7, 0), 0);  // another control: no effect
  // The host descriptor stays non-blocking although the guest has just cleared its own flag. The
  // guest's blocking behaviour is made by receive's wait and must not be taken from the
  // descriptor.
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(IpCommands, StartUpCleanUpAndNoOperations) {
  ASSERT_EQ(OpenSocket(1), 0);
  ASSERT_EQ(OpenSocket(2), 1);
  // Saved now because the clean-up frees the slot; the last check needs the number to see that the
  // host descriptor was closed as well.
  const int fd = Fd(0);
  EXPECT_EQ(HandleIpTopIoctlv(26, {}, {}), 0);
  EXPECT_EQ(HandleIpTopIoctlv(29, {}, {}), 0);
  EXPECT_EQ(HandleIpTopIoctl(30, 0, 0, 0, 0), 0);
  EXPECT_EQ(HandleIpTopIoctl(31, 0, 0, 0, 0), 0);
  // The four commands above answer 0 and leave the open sockets alone; command 27 is the one that
  // closes them all.
  EXPECT_TRUE(g_sockets[1].InUse());
  EXPECT_EQ(HandleIpTopIoctlv(27, {}, {}), 0);
  EXPECT_FALSE(g_sockets[0].InUse());
  EXPECT_FALSE(g_sockets[1].InUse());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(IpCommands, DirectLookupsFailWithTheirMessages) {
  testing::internal::CaptureStderr();
  // The two lookups fail with different codes, -1 and -305, and each prints its own line, in the
  // order of the calls.
  EXPECT_EQ(HandleIpTopIoctl(17, kIn, 16, kOut, 1120), -1);
  EXPECT_EQ(HandleIpTopIoctlv(24, {}, {{kOut, 1120}}), -305);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[net] SO_GETHOSTBYNAME took the direct path (deferred boundary bypassed); name resolution failed\n"
            "[net] SO_GETADDRINFO took the direct path (deferred boundary bypassed); name resolution failed\n");
}

// ---- Round trips.

TEST_F(IpCommands, StreamRoundTripThroughConnectSendPollReceiveShutdownAndClose) {
  ASSERT_EQ(OpenSocket(1), 0);
  const int peer = ConnectToHost(0);
  ASSERT_GE(peer, 0);

  PutWords(kIn, {0});
  ASSERT_EQ(HandleIpTopIoctl(6, kIn, 4, kOut, 8), 0);  // peer name
  EXPECT_THAT(Bytes(kOut, 2), ElementsAre(8, 2));
  EXPECT_EQ(Memory::Read16(kOut + 2), listenerPort_);
  EXPECT_EQ(Memory::Read32(kOut + 4), kLoopback);

  EXPECT_EQ(Send(0, "hello"), 5);
  char text[8] = {};
  ASSERT_EQ(::recv(peer, text, sizeof text, 0), 5);
  EXPECT_STREQ(text, "hello");

  std::vector<uint32_t> returned;
  // Nothing has been sent yet, so no record is ready and the returned word goes from all ones to
  // 0.
  EXPECT_EQ(Poll({{0, 0x01}}, returned), 0);
  EXPECT_THAT(returned, ElementsAre(0));
  ASSERT_EQ(::send(peer, "world!", 6, 0), 6);
  // Waits until the kernel has delivered the bytes; without this the poll below could run too
  // early and miss them.
  ASSERT_TRUE(HostWait(Fd(0), POLLIN));
  // The result counts records and not events: one record with both events ready, 0x01 | 0x08 =
  // 0x09, still gives 1.
  EXPECT_EQ(Poll({{0, 0x01 | 0x08}}, returned), 1);
  EXPECT_THAT(returned, ElementsAre(0x09));

  Fill(kData, 16);
  // The peek takes four bytes without removing them, so the next receive still gets all six of
  // "world!".
  EXPECT_EQ(Receive(0, 4, 0x2), 4);  // peek
  EXPECT_EQ(Receive(0, 16), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(kData, 6).data()), 6), "world!");
  // Only the bytes received are written; the rest of the 16-byte buffer keeps its fill.
  EXPECT_TRUE(Untouched(kData + 6, 10));
  EXPECT_EQ(g_lastSocketError, 0);

  PutWords(kIn, {0, 1});  // no more sending
  EXPECT_EQ(HandleIpTopIoctl(14, kIn, 8, 0, 0), 0);
  // A receive of 0 is how a stream reports that the other side has finished sending.
  EXPECT_EQ(::recv(peer, text, sizeof text, 0), 0);  // the guest's end of stream

  PutWords(kIn, {0, 0});  // no more receiving: pending connects go on
  EXPECT_EQ(HandleIpTopIoctl(14, kIn, 8, 0, 0), 0);
  // 3 is outside the accepted directions and is refused with -28, although the socket is still
  // open.
  PutWords(kIn, {0, 3});
  EXPECT_EQ(HandleIpTopIoctl(14, kIn, 8, 0, 0), -28);

  // The descriptor is read before the close so that its end can be checked on the host. Closing
  // the slot a second time gives -8, like any other free slot.
  const int fd = Fd(0);
  PutWords(kIn, {0});
  EXPECT_EQ(HandleIpTopIoctl(3, kIn, 4, 0, 0), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(HandleIpTopIoctl(3, kIn, 4, 0, 0), -8);
}

TEST_F(IpCommands, AListeningGuestSocketTakesAHostConnection) {
  ASSERT_EQ(OpenSocket(1), 0);
  ASSERT_EQ(BindLoopback(0, 0), 0);
  PutWords(kIn, {0, 4});
  ASSERT_EQ(HandleIpTopIoctl(10, kIn, 8, 0, 0), 0);
  // The bind asked for port 0, so the port to connect to has to be read back from the socket.
  const uint16_t port = OwnPort(0);
  ASSERT_NE(port, 0);
  // OwnPort has left the whole socket address at kOut.
  EXPECT_EQ(Memory::Read32(kOut + 4), kLoopback);

  std::vector<uint32_t> returned;
  // A listener with no waiting connection is not readable; once a client connects it reports 0x01.
  // The client's connect completes through the listen queue, so the guest need not accept first.
  EXPECT_EQ(Poll({{0, 0x01}}, returned), 0);
  const int client = Keep(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  address.sin_port = htons(port);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(HostWait(Fd(0), POLLIN));
  EXPECT_EQ(Poll({{0, 0x01}}, returned), 1);
  EXPECT_THAT(returned, ElementsAre(0x01));

  // A second socket cannot take the same address.
  ASSERT_EQ(OpenSocket(1), 1);
  EXPECT_EQ(BindLoopback(1, port), -3);
  // Command 20 gives back the error of the failed bind.
  EXPECT_EQ(HandleIpTopIoctl(20, 0, 0, 0, 0), -3);
}

TEST_F(IpCommands, DatagramRoundTripWithDestinationAndSource) {
  ASSERT_EQ(OpenSocket(2), 0);
  ASSERT_EQ(OpenSocket(2), 1);
  ASSERT_EQ(BindLoopback(0, 0), 0);
  ASSERT_EQ(BindLoopback(1, 0), 0);
  const uint16_t from = OwnPort(0);
  const uint16_t to = OwnPort(1);

  EXPECT_EQ(Send(0, "ping", 0, to), 4);
  ASSERT_TRUE(HostWait(Fd(1), POLLIN));
  std::vector<uint32_t> returned;
  // Slot 5 is free and gets 0x80 although only 0x01 was asked for. It counts towards the result,
  // which makes three with the readable slot 1 and the writable slot 0.
  EXPECT_EQ(Poll({{1, 0x01}, {5, 0x01}, {0, 0x08}}, returned), 3);
  EXPECT_THAT(returned, ElementsAre(0x01, 0x80, 0x08));

  Fill(kOut2, 12);
  EXPECT_EQ(Receive(1, 16, 0, {{kOut2, 8}}), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(kData, 4).data()), 4), "ping");
  // The sender's address has the guest's layout, with the port's high byte first: port 0x1234
  // would appear as 0x12, 0x34.
  EXPECT_THAT(Bytes(kOut2, 8), ElementsAre(8, 2, from >> 8, from & 0xFF, 127, 0, 0, 1));
  EXPECT_TRUE(Untouched(kOut2 + 8, 4));

  // A datagram longer than the buffer is refused, as the console's host does.
  EXPECT_EQ(Send(0, "longer", 0, to), 6);
  ASSERT_TRUE(HostWait(Fd(1), POLLIN));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Receive(1, 2), -1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("recv failed fd=1 host=10040 wii=-1"));

  PutWords(kIn, {1, 2});
  EXPECT_EQ(HandleIpTopIoctl(14, kIn, 8, 0, 0), 0);  // datagram: nothing to shut
}

TEST_F(IpCommands, PollRefusesTooManyRecordsAndMarksFreeSlots) {
  std::vector<uint32_t> returned;
  EXPECT_EQ(Poll({{3, 0x01}}, returned), 1);
  EXPECT_THAT(returned, ElementsAre(0x80));
  // A slot past the table and -1 are marked 0x80 like a free slot, so a bad number does not make
  // the whole poll fail.
  EXPECT_EQ(Poll({{24, 0x01}, {0xFFFFFFFF, 0x08}}, returned), 2);
  EXPECT_THAT(returned, ElementsAre(0x80, 0x80));
  // 300 bytes are 25 records of 12, one more than the 24 slots, and the request is refused before
  // any record is answered.
  Fill(kOut, 300);
  PutWords(kIn, {0, 0});
  EXPECT_EQ(HandleIpTopIoctl(11, kIn, 8, kOut, 300), -28);
  EXPECT_TRUE(Untouched(kOut, 300));
}

// ---- Receive's wait and the failure messages.

std::vector<int> g_waits;
// The wait hook is a plain function pointer and cannot carry state, so the peer to send from and
// the recorded waits are globals. A test must clear g_waits and set the peer before it installs a
// hook.
int g_waitPeer = -1;

// Data arrives while the receive waits.
bool DataArrives(NativeSocket native, int milliseconds) {
  // Sending from inside the wait means that the first try has already found nothing, so the data
  // can only be got by the retry. The real wait then makes sure it has arrived.
  g_waits.push_back(milliseconds);
  EXPECT_EQ(::send(g_waitPeer, "late", 4, 0), 4);
  return WaitForReadable(native, milliseconds);
}
// Returns at once, so the 1000 ms budget is recorded without being spent.
bool NothingArrives(NativeSocket, int milliseconds) {
  g_waits.push_back(milliseconds);
  return false;
}

TEST_F(IpCommands, ABlockingStreamReceiveWaitsOnceBeforeItsRetry) {
  ASSERT_EQ(OpenSocket(1), 0);
  g_waitPeer = ConnectToHost(0);
  g_waits.clear();
  NetworkHleTesting::SetReceiveReadableWait(&DataArrives);
  EXPECT_EQ(Receive(0, 16), 4);
  // One entry shows that there was a single wait, and its value is the full budget of a blocking
  // receive.
  EXPECT_THAT(g_waits, ElementsAre(1000));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(kData, 4).data()), 4), "late");

  // Nothing comes: -6 without a message, kept as the last error.
  NetworkHleTesting::SetReceiveReadableWait(&NothingArrives);
  // The flag 0x4 on the call and 0x4 as the socket's own flag both bring the budget down to 0. The
  // wait function is still called once in those cases, only with no time to spend.
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t guestNonBlocking;
    int budget;
  } cases[] = {{"blocking", 0, 0, 1000}, {"don't wait flag", 0x4, 0, 0}, {"non-blocking socket", 0, 0x4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_waits.clear();
    // Set for each case, so the flag of one does not carry over into the next.
    ASSERT_EQ(FileControl(0, 4, c.guestNonBlocking), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Receive(0, 16, c.flags), -6);
    // Finding no data is an ordinary answer and prints nothing, unlike other receive errors.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(g_waits, ElementsAre(c.budget));
    EXPECT_EQ(g_lastSocketError, -6);
  }

  // A receive asking for the source address is never retried.
  g_waits.clear();
  // The last case left the socket non-blocking. Clearing the flag makes the source address the
  // only reason left for the missing wait.
  ASSERT_EQ(FileControl(0, 4, 0), 0);
  EXPECT_EQ(Receive(0, 16, 0, {{kOut2, 8}}), -6);
  EXPECT_TRUE(g_waits.empty());
}

TEST_F(IpCommands, RepeatedFailuresArePrintedOnce) {
  ASSERT_EQ(OpenSocket(1), 0);  // never connected
  testing::internal::CaptureStderr();
  // The same failure twice must give one line in the captured text, while both calls still return
  // the error.
  EXPECT_EQ(Receive(0, 8), -56);
  EXPECT_EQ(Receive(0, 8), -56);
  // Hosts differ in the error for sending on a stream that was never connected, so the guest's
  // code is taken as it comes and only has to be negative and the same both times.
  const int32_t sent = Send(0, "abc");
  EXPECT_LT(sent, 0);
  EXPECT_EQ(Send(0, "abc"), sent);
  EXPECT_EQ(g_lastSocketError, sent);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The expected host number follows from the guest's code: -15 goes with 10054, and otherwise
  // 10057 is expected.
  EXPECT_EQ(printed, "[net] recv failed fd=0 host=10057 wii=-56\n[net] send failed fd=0 size=3 host=" +
                         std::to_string(g_lastSocketError == -15 ? 10054 : 10057) + " wii=" +
                         std::to_string(sent) + "\n");
}

// ---- Options.

TEST_F(IpCommands, OptionsReachTheHostSocketAsIntegers) {
  ASSERT_EQ(OpenSocket(2), 0);
  const int fd = Fd(0);
  // Socket level, reuse-address: the guest's big-endian 1.
  PutWords(kIn, {0, 0xFFFF, 0x0004, 4, 1});
  // The words are slot, level, option, value length and value, so a four-byte value makes 16 + 4 =
  // 20 bytes.
  EXPECT_EQ(HandleIpTopIoctl(9, kIn, 20, 0, 0), 0);
  // Read from the host descriptor directly, so the check does not depend on the guest's own get
  // option.
  int value = 0;
  socklen_t length = sizeof value;
  ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &length);
  EXPECT_EQ(value, 1);

  // The guest has to read back exactly the size it set, 0x3000, although Linux itself reports
  // twice the size asked for.
  PutWords(kIn, {0, 0xFFFF, 0x1002, 4, 0x3000});  // receive buffer
  EXPECT_EQ(HandleIpTopIoctl(9, kIn, 20, 0, 0), 0);
  // The last two words are placeholders that the answer must replace: the length at +12 and the
  // value at +16.
  PutWords(kOut, {0, 0xFFFF, 0x1002, 0xDEAD, 0xDEAD});
  EXPECT_EQ(HandleIpTopIoctl(8, 0, 0, kOut, 20), 0);
  EXPECT_EQ(Memory::Read32(kOut + 12), 4u);
  EXPECT_EQ(Memory::Read32(kOut + 16), 0x3000u);

  // Type gives 2 because slot 0 is a datagram socket. The unknown option answers -1 but still
  // writes a length of 4 and a value of 0 over the placeholders.
  const struct {
    const char* name;
    uint32_t level, option;
    int32_t result;
    uint32_t value;
  } reads[] = {
      {"type", 0xFFFF, 0x1008, 0, 2},
      {"the guest's socket-error option", 0xFFFF, 0x1009, 0, 0},
      {"unknown option", 0xFFFF, 0x7777, -1, 0},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    PutWords(kOut, {0, r.level, r.option, 0xDEAD, 0xDEAD});
    EXPECT_EQ(HandleIpTopIoctl(8, 0, 0, kOut, 20), r.result);
    EXPECT_EQ(Memory::Read32(kOut + 12), 4u);  // written either way
    EXPECT_EQ(Memory::Read32(kOut + 16), r.value);
  }

  // The value's length is cut to the input: two bytes are too few.
  PutWords(kIn, {0, 0xFFFF, 0x0004, 4, 1});
  // The request states a length of 4, but 18 - 16 leaves two bytes, and the host refuses a value
  // that short.
  EXPECT_EQ(HandleIpTopIoctl(9, kIn, 18, 0, 0), -1);
  PutWords(kMem1End - 18, {0, 0xFFFF, 0x0004, 4});  // the value would start 2 bytes before the end
  // The stated input length of 0x100 would allow all four bytes, but memory ends after two, so
  // this is -28 and not the -1 of a short value.
  EXPECT_EQ(HandleIpTopIoctl(9, kMem1End - 18, 0x100, 0, 0), -28);
}

// ---- Addresses.

TEST_F(IpCommands, AddressToTextIsCutToTheOutput) {
  PutWords(kIn, {0, 0});
  // The address is the third word of the request, given as bytes in the order they are printed.
  PutBytes(kIn + 8, std::string("\x0A\x00\x00\x01", 4));
  // The NUL is always kept when there is room for anything: 5 bytes hold "10.0" and the NUL, 1
  // byte only the NUL. An output length of 0 writes nothing and still succeeds.
  const struct {
    uint32_t outputLength;
    std::string written;
  } cases[] = {{16, std::string("10.0.0.1\0", 9)}, {5, std::string("10.0\0", 5)}, {1, std::string("\0", 1)},
               {0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputLength);
    Fill(kOut, 16);
    EXPECT_EQ(HandleIpTopIoctl(23, kIn, 12, kOut, c.outputLength), 0);
    const uint32_t n = static_cast<uint32_t>(c.written.size());
    EXPECT_EQ(Bytes(kOut, n), std::vector<uint8_t>(c.written.begin(), c.written.end()));
    EXPECT_TRUE(Untouched(kOut + n, 16 - n));
  }
  // This is the longest text, 15 characters and a NUL. With 8 bytes left in memory it is refused,
  // and with exactly 16 it fits although the stated length is 64, so the range checked is that of
  // the text written.
  PutBytes(kIn + 8, std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(HandleIpTopIoctl(23, kIn, 12, kMem1End - 8, 64), -28);  // runs out of memory
  EXPECT_EQ(HandleIpTopIoctl(23, kIn, 12, kMem1End - 16, 64), 0);
  EXPECT_EQ(TextAt(kMem1End - 16), "255.255.255.255");
}

TEST_F(IpCommands, TextToAddressTakesOnlyDottedIpv4Texts) {
  const struct {
    const char* name;
    std::string text;
    uint32_t inputLength;
    uint32_t command, outputLength;
    int32_t result;
    uint32_t at;  // where the address goes
    std::vector<uint8_t> address;
  } cases[] = {
      {"dotted", std::string("10.0.0.1\0", 9), 9, 21, 4, 1, 0, {10, 0, 0, 1}},
      {"input length 0 reads to the NUL", std::string("192.168.0.20\0", 13), 0, 21, 4, 1, 0, {192, 168, 0, 20}},
      {"cut by the input length", std::string("10.0.0.1\0", 9), 7, 21, 4, 0, 0, {}},
      {"a name", std::string("wii.example\0", 12), 12, 21, 4, 0, 0, {}},
      {"leading zero", std::string("10.0.0.01\0", 10), 10, 21, 4, 0, 0, {}},
      {"second form", std::string("10.0.0.1\0", 9), 9, 22, 8, 1, 4, {10, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBytes(kData, c.text);
    Fill(kOut, 8);
    EXPECT_EQ(HandleIpTopIoctl(c.command, kData, c.inputLength, kOut, c.outputLength), c.result);
    if (c.result == 1) {
      // The second form puts the address at +4 and must leave the four bytes before it as they
      // were.
      EXPECT_TRUE(Untouched(kOut, c.at));
      EXPECT_EQ(Bytes(kOut + c.at, 4), c.address);
    } else {
      // A refused text leaves the output alone, so the result is the guest's only sign of the
      // failure.
      EXPECT_TRUE(Untouched(kOut, 8));
    }
  }
  // A text that runs to the end of guest memory without a NUL.
  PutBytes(kMem1End - 4, "10.0");
  // With input length 0 the text is read up to its NUL, so the read has to stop at the end of
  // memory; the answer is an ordinary 0.
  EXPECT_EQ(HandleIpTopIoctl(21, kMem1End - 4, 0, kOut, 4), 0);
}

TEST_F(IpCommands, HostIdAndLastError) {
  EXPECT_EQ(static_cast<uint32_t>(HandleIpTopIoctl(16, 0, 0, 0, 0)), ResolveDefaultInterfaceIp());
  g_lastSocketError = -26;
  EXPECT_EQ(HandleIpTopIoctl(20, 0, 0, 0, 0), -26);
}

// ---- Interface options.

TEST_F(IpCommands, InterfaceOptionsFillTheOutputs) {
  const uint32_t ip = ResolveDefaultInterfaceIp();
  // The "address only" row has room for one word of three, yet the reported length is still the
  // full 12. "0x3001" has room for two words and gets one.
  const struct {
    const char* name;
    uint32_t option, length;
    std::vector<uint32_t> words;  // at output 0, then untouched
    bool lengthOutput;
    uint32_t reportedLength;
  } cases[] = {
      {"link up", 0x1005, 4, {1}, false, 0},
      {"0x3001", 0x3001, 8, {16}, false, 0},
      {"configured", 0x4002, 4, {1}, false, 0},
      {"address, mask and broadcast", 0x4003, 12, {ip, 0xFFFFFF00u, ip | 0xFF}, true, 12},
      {"address only", 0x4003, 4, {ip}, true, 12},
      {"0x4004", 0x4004, 4, {0}, false, 0},
      {"0x4005", 0x4005, 4, {32}, false, 0},
      {"routing row", 0x4006, 24, {0, 0, 0, 1, 0, 0}, true, 24},
      {"0x600A", 0x600A, 4, {128}, false, 0},
      {"0xB002", 0xB002, 4, {2}, false, 0},
      {"resolvers", 0xB003, 8, {0x08080808, 0x08080404}, false, 0},
      {"primary resolver", 0xB003, 4, {0x08080808}, false, 0},
      {"unknown", 0x1234, 4, {0}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutWords(kIn, {0xFFFF, c.option});
    Fill(kOut, 32);
    Fill(kOut2, 4);
    // For this option the output is also read: its second word is the length of the rows already
    // there, and 0 puts the new row at the start.
    if (c.option == 0x4006) PutWords(kOut, {0xAAAAAAAA, 0});  // no rows yet
    EXPECT_EQ(HandleIpTopIoctlv(28, {{kIn, 8}}, {{kOut, c.length}, {kOut2, 4}}), 0);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(Memory::Read32(kOut + 4 * i), c.words[i]) << i;
    // Checks the rest of the 32 bytes, so a write past the expected words is caught even where the
    // output had room for it.
    EXPECT_TRUE(Untouched(kOut + 4 * static_cast<uint32_t>(c.words.size()), 32 - 4 * c.words.size()));
    if (c.lengthOutput) {
      EXPECT_EQ(Memory::Read32(kOut2), c.reportedLength);
    } else {
      // The second output is offered in every case, and options that report no length must leave
      // it alone.
      EXPECT_TRUE(Untouched(kOut2, 4));
    }
  }

  // A row that does not fit leaves the output and reports the length kept.
  PutWords(kIn, {0xFFFF, 0x4006});
  PutWords(kOut, {0, 8});
  Fill(kOut + 8, 24);
  // The 8 bytes already there and a row of 24 need 32, one more than the 31 given, so no part of
  // the row is written and 8 is reported.
  EXPECT_EQ(HandleIpTopIoctlv(28, {{kIn, 8}}, {{kOut, 31}, {kOut2, 4}}), 0);
  EXPECT_TRUE(Untouched(kOut + 8, 24));
  EXPECT_EQ(Memory::Read32(kOut2), 8u);
  // The MAC address with an empty vector: nothing at all.
  PutWords(kIn, {0xFFFF, 0x1004});
  EXPECT_EQ(HandleIpTopIoctlv(28, {{kIn, 8}}, {{kOut, 0}}), 0);
}

}  // namespace
