// Guest sockets on host sockets: the 24-slot table with its generations, the
// console's result codes, the constant mappings, the guest socket address and
// poll records in real guest memory, and the host-socket helpers and the
// reconnect over loopback sockets.
#include "runtime/wii/wii_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"
#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/wii_socket_records.h"
#include "tests/cpu/memory_test_support.h"
#include "tests/support/stand_in_log.h"

namespace {
namespace sockets = platform::sockets;
using namespace NetworkHle;
using testing::ElementsAre;

// Host sockets are opened, handed to the slot table with AddWiiSocket and then reached by slot
// index, while a generation number tells one occupant of a slot from the next. The table,
// g_lastSocketError and g_nextSocketGeneration belong to the whole process, so the fixture empties
// the table around each test and clears the last error before it. Direct POSIX calls check the
// host side without relying on the code under test. The record tests compare guest memory byte by
// byte or word by word, and the connection tests talk only to listeners on loopback.
constexpr uint32_t kLoopback = 0x7F000001;

// The caller owns the descriptor until AddWiiSocket takes it over. In guest numbers this is type
// 2; OpenStream gives type 1.
NativeSocket OpenDatagram() { return sockets::Open(sockets::kFamilyIpv4, sockets::kTypeDatagram, 0); }
NativeSocket OpenStream() { return sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0); }

// F_GETFD fails on a closed descriptor. The host reuses numbers, so ask before opening another
// socket, or a closed one may look open again.
bool IsOpenDescriptor(NativeSocket native) { return ::fcntl(static_cast<int>(native), F_GETFD) != -1; }
bool IsNonBlocking(NativeSocket native) {
  return (::fcntl(static_cast<int>(native), F_GETFL) & O_NONBLOCK) != 0;
}
int IntOption(NativeSocket native, int option) {
  // Starts at -1 so that a failed getsockopt matches neither of the expected values, 0 and 1.
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(static_cast<int>(native), SOL_SOCKET, option, &value, &length);
  return value;
}

// A TCP listener on a free loopback port; closed with the object.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the host picks a free one at bind, and getsockname below reads which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The host completes connects into the backlog by itself, so a test can connect and accept in
    // one thread.
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  // May be called twice: fd_ becomes -1, so the destructor does nothing after an early Close.
  // port_ is kept, which lets a test name a port where nothing listens any more.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }
  // Takes one waiting connection (blocking: the connect has reached the
  // backlog before this is called); false when none came.
  bool AcceptOne() {
    // Blocks until a connection waits, so a call without a preceding connect would hang the test.
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    ::close(client);
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class WiiSocketTable : public memtest::GuestMemoryTest {
 protected:
  // Empties the table in case something in this process left sockets behind, and drops earlier log
  // entries so a test sees only its own.
  void SetUp() override {
    GuestMemoryTest::SetUp();
    CleanupAllWiiSockets();
    g_lastSocketError = 0;
    StandInLog::Take();
  }
  void TearDown() override {
    CleanupAllWiiSockets();
    GuestMemoryTest::TearDown();
  }
};

// ---- The table.

TEST_F(WiiSocketTable, TwentyFourSocketsFillEverySlotAndTheNextIsClosedAndRefused) {
  std::vector<uint64_t> generations;
  for (int32_t i = 0; i < 24; ++i) {
    // Slots fill from index 0 upward, and the result is the index. The arguments after the socket
    // are family, type and protocol in guest numbers.
    ASSERT_EQ(AddWiiSocket(OpenDatagram(), 2, 2, 0), i);
    generations.push_back(g_sockets[i].generation);
  }
  for (size_t i = 1; i < generations.size(); ++i) EXPECT_NE(generations[i], generations[i - 1]);

  const NativeSocket extra = OpenDatagram();
  ASSERT_NE(extra, kInvalidNativeSocket);
  // A marker value: being refused for a full table must leave the last error as it was.
  g_lastSocketError = 7;
  EXPECT_EQ(AddWiiSocket(extra, 2, 2, 0), kWiiErrorNoFreeSocket);
  // AddWiiSocket takes ownership even when it refuses, so the caller must not close the socket
  // again.
  EXPECT_FALSE(IsOpenDescriptor(extra));
  EXPECT_EQ(g_lastSocketError, 7);

  const uint64_t before = g_sockets[5].generation;
  const NativeSocket native5 = g_sockets[5].nativeSocket;
  EXPECT_EQ(DeleteWiiSocket(5), 0);
  EXPECT_FALSE(IsOpenDescriptor(native5));
  EXPECT_FALSE(g_sockets[5].InUse());
  // A free slot has generation 0, which is why a slot in use must never get 0.
  EXPECT_EQ(g_sockets[5].generation, 0u);
  EXPECT_EQ(AddWiiSocket(OpenStream(), 2, 1, 0), 5);
  // The index is handed out again but the generation is new, so a reference kept from the earlier
  // occupant no longer matches.
  EXPECT_NE(g_sockets[5].generation, before);
  EXPECT_NE(g_sockets[5].generation, 0u);
}

TEST_F(WiiSocketTable, AFilledSlotIsNonBlockingAndADatagramSlotMayBroadcast) {
  const NativeSocket datagram = OpenDatagram();
  const NativeSocket stream = OpenStream();
  ASSERT_EQ(AddWiiSocket(datagram, 2, 2, 17), 0);
  ASSERT_EQ(AddWiiSocket(stream, 2, 1, 6), 1);
  EXPECT_TRUE(IsNonBlocking(datagram));
  EXPECT_TRUE(IsNonBlocking(stream));
  EXPECT_EQ(IntOption(datagram, SO_BROADCAST), 1);
  EXPECT_EQ(IntOption(stream, SO_BROADCAST), 0);
  const WiiSocket& slot = g_sockets[0];
  EXPECT_EQ(slot.nativeSocket, datagram);
  EXPECT_EQ(slot.family, 2);
  EXPECT_EQ(slot.type, 2);
  EXPECT_EQ(slot.protocol, 17);
  // The slot's flag and the host socket's mode are separate: the host socket is already
  // non-blocking here while the flag still starts at 0.
  EXPECT_EQ(slot.nonBlocking, 0);
  EXPECT_EQ(slot.connected, 0);
  EXPECT_TRUE(slot.pendingRequestBytes.empty());
}

TEST_F(WiiSocketTable, AnInvalidHostSocketGivesTheTranslatedHostError) {
  // The host refuses the family as unsupported, which the console has no
  // code for.
  const NativeSocket refused = sockets::Open(99, 1, 0);
  ASSERT_EQ(refused, kInvalidNativeSocket);
  // The error comes from the failed Open, so no other host socket call may run between the two.
  EXPECT_EQ(AddWiiSocket(refused, 99, 1, 0), -1);
  EXPECT_EQ(g_lastSocketError, -1);
  EXPECT_FALSE(g_sockets[0].InUse());
}

TEST_F(WiiSocketTable, BadIndicesAndFreeSlotsAreRefusedWithMinusEight) {
  ASSERT_EQ(AddWiiSocket(OpenDatagram(), 2, 2, 0), 0);
  // One past the last slot, a free slot, and a guest's -1 seen as unsigned. The last would index
  // far outside the table if only the upper bits of a signed compare were trusted.
  for (const uint32_t index : {24u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    g_lastSocketError = 0;
    EXPECT_EQ(DeleteWiiSocket(index), -8);
    EXPECT_EQ(g_lastSocketError, -8);
    // Cleared again so that GetWiiSocket has to set the error itself.
    g_lastSocketError = 0;
    EXPECT_EQ(GetWiiSocket(index), nullptr);
    EXPECT_EQ(g_lastSocketError, -8);
  }
  EXPECT_EQ(GetWiiSocket(0), &g_sockets[0]);
  EXPECT_TRUE(StandInLog::Take().empty());
}

TEST_F(WiiSocketTable, GenerationsSkipZeroWhenTheCounterWraps) {
  // The counter starts at its largest value, which the first socket gets. The next step would give
  // 0, the mark of a free slot, so the second socket gets 1 and the counter moves on to 2.
  g_nextSocketGeneration = ~uint64_t{0};
  ASSERT_EQ(AddWiiSocket(OpenDatagram(), 2, 2, 0), 0);
  ASSERT_EQ(AddWiiSocket(OpenDatagram(), 2, 2, 0), 1);
  EXPECT_EQ(g_sockets[0].generation, ~uint64_t{0});
  EXPECT_EQ(g_sockets[1].generation, 1u);
  EXPECT_EQ(g_nextSocketGeneration, 2u);
}

TEST_F(WiiSocketTable, AnIdentityHoldsOnlyForTheSameOccupancy) {
  ASSERT_EQ(AddWiiSocket(OpenDatagram(), 2, 2, 0), 0);
  const NativeSocket native = g_sockets[0].nativeSocket;
  const uint64_t generation = g_sockets[0].generation;
  EXPECT_TRUE(SocketIdentityIsCurrent(0, native, generation));
  // This check and the two after it each change one part of a matching identity: the generation,
  // the host socket, then the index.
  EXPECT_FALSE(SocketIdentityIsCurrent(0, native, generation + 1));
  EXPECT_FALSE(SocketIdentityIsCurrent(0, native + 1, generation));
  EXPECT_FALSE(SocketIdentityIsCurrent(24, native, generation));
  // An invalid socket and generation 0 are what a free slot holds, so comparing fields alone would
  // match; the slot must also be in use.
  EXPECT_FALSE(SocketIdentityIsCurrent(1, kInvalidNativeSocket, 0));  // a free slot
  NetworkPollContract::CopiedDescriptor copied;
  copied.socket = 0;
  copied.nativeSocket = native;
  copied.generation = generation;
  EXPECT_TRUE(CopiedPollSocketIsStillValid(copied));
  // The copy holds plain values, so it does not follow the slot: once the slot is freed, the
  // copied generation is out of date.
  ASSERT_EQ(DeleteWiiSocket(0), 0);
  EXPECT_FALSE(CopiedPollSocketIsStillValid(copied));
}

TEST_F(WiiSocketTable, CleanupClosesEverySocket) {
  std::vector<NativeSocket> natives;
  for (int i = 0; i < 3; ++i) {
    natives.push_back(OpenDatagram());
    ASSERT_EQ(AddWiiSocket(natives.back(), 2, 2, 0), i);
  }
  // Leaves a hole between two used slots, so cleanup has to pass over a free slot and carry on.
  ASSERT_EQ(DeleteWiiSocket(1), 0);
  CleanupAllWiiSockets();
  for (const NativeSocket native : natives) EXPECT_FALSE(IsOpenDescriptor(native));
  for (const WiiSocket& slot : g_sockets) EXPECT_FALSE(slot.InUse());
}

// ---- Result codes.

TEST(WiiSocketErrors, HostErrorsBecomeTheConsolesCodes) {
  // The host codes are Winsock's numbers. The flag matters here only for 10035: -26 when off, -6
  // when on. Codes without an entry, such as 104, give -1.
  const struct {
    int host;
    int32_t quiet;     // flag off
    int32_t transfer;  // flag on (receive and send)
  } cases[] = {
      {10013, -2, -2},   {10035, -26, -6},  {10036, -26, -26}, {10037, -7, -7},   {10038, -8, -8},
      {10048, -3, -3},   {10051, -40, -40}, {10052, -39, -39}, {10054, -15, -15}, {10055, -49, -49},
      {10056, -30, -30}, {10057, -56, -56}, {10061, -14, -14}, {10065, -23, -23}, {10022, -1, -1},
      {0, -1, -1},       {104, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(TranslateSocketError(c.host, false), c.quiet);
    EXPECT_EQ(TranslateSocketError(c.host, true), c.transfer);
  }
  // A connect that fails with 10022 is treated as 10037, which counts as still in progress. The
  // raw 10022 does not, so normalize before asking IsWouldBlockError.
  EXPECT_EQ(NormalizeConnectError(10022), 10037);
  EXPECT_EQ(NormalizeConnectError(10061), 10061);
  for (const int error : {10035, 10036, 10037}) EXPECT_TRUE(IsWouldBlockError(error));
  for (const int error : {10022, 10038, 0}) EXPECT_FALSE(IsWouldBlockError(error));
}

TEST(WiiSocketErrors, ResultsKeepTheLastErrorForTheGuest) {
  g_lastSocketError = -5;
  // A result that is not a failure passes through unchanged and clears the stored error.
  EXPECT_EQ(SocketResult(12, true), 12);
  EXPECT_EQ(g_lastSocketError, 0);
  // A failed host call leaves its error for the next result.
  ASSERT_NE(sockets::Close(kInvalidNativeSocket), 0);
  // Reading the host error does not clear it: SocketResult below still finds it and turns it into
  // -8.
  EXPECT_EQ(NativeLastError(), sockets::kErrorNotSocket);
  EXPECT_EQ(SocketResult(-1, false), -8);
  EXPECT_EQ(g_lastSocketError, -8);
  // Takes the host error as an argument instead of asking the host; the flag selects the transfer
  // code, -6 rather than -26.
  EXPECT_EQ(SocketErrorResult(10035, true), -6);
  EXPECT_EQ(g_lastSocketError, -6);
}

// ---- Constant mappings.

TEST(WiiSocketMappings, FamiliesTypesAndOptionNames) {
  EXPECT_EQ(MapWiiAf(2), 2);
  EXPECT_EQ(MapWiiAf(23), 23);
  // 10 is Linux's own number for IPv6, but the mapping works with 23, so it is refused.
  EXPECT_EQ(MapWiiAf(10), -1);
  EXPECT_EQ(MapNativeAfToWii(23), 23);
  EXPECT_EQ(MapNativeAfToWii(1), -1);
  for (int32_t type = 0; type <= 5; ++type) EXPECT_EQ(MapWiiSocketType(type), type);
  EXPECT_EQ(MapWiiSocketType(6), -1);
  EXPECT_EQ(MapWiiSocketType(-1), -1);
  // Unlike MapWiiAf with 10, an odd family here is passed on unchanged.
  EXPECT_EQ(MapWiiAddrInfoFamily(7), 7);
  EXPECT_EQ(MapSockOptName(0x1009), 0x1007);
  EXPECT_EQ(MapSockOptName(4), 4);
}

TEST(WiiSocketMappings, PollEventsBothWays) {
  // 0x0F asks for bits 1, 2, 4 and 8, but bit 4 is dropped. With the 0xF4 case, this leaves 1, 2
  // and 8 as the events a guest can request; the way back maps all eight bits.
  EXPECT_EQ(MapWiiPollEventsToNative(0x0F), sockets::kPollRdNorm | sockets::kPollRdBand | sockets::kPollWrNorm);
  EXPECT_EQ(MapWiiPollEventsToNative(0xF4), 0);
  EXPECT_EQ(MapNativePollEventsToWii(sockets::kPollHup | sockets::kPollRdNorm), 0x41u);
  const struct {
    uint16_t host;
    uint32_t guest;
  } returned[] = {
      {sockets::kPollRdNorm, 0x01}, {sockets::kPollRdBand, 0x02}, {sockets::kPollPri, 0x04},
      {sockets::kPollWrNorm, 0x08}, {sockets::kPollWrBand, 0x10}, {sockets::kPollErr, 0x20},
      {sockets::kPollHup, 0x40},    {sockets::kPollNval, 0x80},
  };
  for (const auto& c : returned) EXPECT_EQ(MapNativePollEventsToWii(c.host), c.guest);
}

// ---- Guest records.

class WiiSocketRecords : public WiiSocketTable {
 protected:
  static void Fill(uint32_t address, uint32_t size, uint8_t value) {
    std::memset(Memory::GetPointer(address, size), value, size);
  }
  // Returns a copy, so bytes taken before a later write keep their old values.
  static std::vector<uint8_t> Bytes(uint32_t address, uint32_t size) {
    const uint8_t* p = Memory::GetPointer(address, size);
    return {p, p + size};
  }
};

TEST_F(WiiSocketRecords, ASocketAddressIsEightBigEndianBytes) {
  constexpr uint32_t kAt = 0x80001000;
  // Covers four bytes before the record and four after it, to show that exactly eight are written.
  Fill(kAt - 4, 16, 0xAA);
  WriteWiiSockAddr(kAt, {0xC0A80001, 80}, 16);
  EXPECT_EQ(Bytes(kAt - 4, 16), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0x08, 0x02, 0x00, 0x50, 0xC0, 0xA8, 0x00,
                                                     0x01, 0xAA, 0xAA, 0xAA, 0xAA}));
  // The length argument limits only the stored length byte: 16 was stored as 8 above and 4 is
  // stored as 4, yet all eight bytes are written both times.
  WriteWiiSockAddr(kAt, {0x0A000001, 0x1234}, 4);
  EXPECT_THAT(Bytes(kAt, 8), ElementsAre(0x04, 0x02, 0x12, 0x34, 0x0A, 0x00, 0x00, 0x01));
  // Length and family bytes of a guest record are not read.
  Memory::Write8(kAt, 0x77);
  Memory::Write8(kAt + 1, 0x23);
  const platform::Ipv4Endpoint read = ReadWiiSockAddr(kAt);
  EXPECT_EQ(read.ip, 0x0A000001u);
  EXPECT_EQ(read.port, 0x1234);
  WriteWiiSockAddr(0, {1, 1}, 16);  // no address: nothing to write
}

TEST_F(WiiSocketRecords, ARecordRunningOutOfGuestMemoryIsNeitherReadNorHalfWritten) {
  // MEM1's last four bytes, then unmapped memory.
  const uint32_t lastFour = 0x80000000 + 24 * 1024 * 1024 - 4;
  ASSERT_TRUE(Memory::Contains(lastFour, 4));
  ASSERT_FALSE(Memory::Contains(lastFour, 8));
  Fill(lastFour, 4, 0xAA);
  // Four of the eight bytes would fit, so the whole record must be checked before the first store.
  // Address 0 is different: it is ignored without an exception.
  EXPECT_THROW(WriteWiiSockAddr(lastFour, {1, 2}, 16), Memory::AccessViolation);
  EXPECT_THAT(Bytes(lastFour, 4), ElementsAre(0xAA, 0xAA, 0xAA, 0xAA));
  EXPECT_THROW(ReadWiiSockAddr(lastFour), Memory::AccessViolation);
}

TEST_F(WiiSocketRecords, PollRequestChecks) {
  constexpr uint32_t kIn = 0x80002000;
  constexpr uint32_t kOut = 0x80003000;
  // Leaves room for exactly two 12-byte records: 24 bytes fit and 36 do not. Starting 20 bytes
  // further on leaves 4 bytes, too few for the 8-byte input.
  const uint32_t nearEnd = 0x80000000 + 24 * 1024 * 1024 - 24;
  const struct {
    const char* name;
    uint32_t input, inputLength, output, outputLength;
    bool valid;
    uint32_t count;
  } cases[] = {
      {"one record", kIn, 8, kOut, 12, true, 1},
      {"the most records", kIn, 8, kOut, 299, true, 24},
      {"a partial record is not counted", kIn, 8, kOut, 25, true, 2},
      {"output too long", kIn, 8, kOut, 300, false, 25},
      {"output too short", kIn, 8, kOut, 11, false, 0},
      {"input too short", kIn, 7, kOut, 12, false, 1},
      {"no input", 0, 8, kOut, 12, false, 1},
      {"no output", kIn, 8, 0, 12, false, 1},
      {"records past the end of memory", kIn, 8, nearEnd, 36, false, 3},
      {"records up to the end of memory", kIn, 8, nearEnd, 24, true, 2},
      {"input past the end of memory", nearEnd + 20, 8, kOut, 12, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects 99, so the count must be set on refusals too. It is the output length
    // divided by 12, rounded down: 299 gives 24, the most allowed, and 300 gives 25.
    uint32_t count = 99;
    EXPECT_EQ(ValidatePollRequest(c.input, c.inputLength, c.output, c.outputLength, count), c.valid);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(WiiSocketRecords, PollRecordsAreCopiedWithTheirSlotsAndOnlyTheReturnedEventsWritten) {
  ASSERT_EQ(AddWiiSocket(OpenDatagram(), 2, 2, 0), 0);
  constexpr uint32_t kAt = 0x80004000;
  Fill(kAt, 36, 0xEE);
  // A slot in use, a free slot and an index outside the table. The first requests 0x1FF, whose bit
  // 0x100 lies above the byte that is read.
  const uint32_t records[3][2] = {{0, 0x1FF}, {3, 0x08}, {0xFFFFFFFF, 0x01}};
  for (uint32_t i = 0; i < 3; ++i) {
    Memory::Write32(kAt + 12 * i, records[i][0]);
    Memory::Write32(kAt + 12 * i + 4, records[i][1]);
  }
  std::vector<NetworkPollContract::CopiedDescriptor> copied = CopyPollDescriptors(kAt, 3);
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0].socket, 0u);
  EXPECT_EQ(copied[0].nativeSocket, g_sockets[0].nativeSocket);
  EXPECT_EQ(copied[0].generation, g_sockets[0].generation);
  // Only the low 8 bits are read.
  EXPECT_EQ(copied[0].requestedEvents, sockets::kPollRdNorm | sockets::kPollRdBand | sockets::kPollWrNorm);
  EXPECT_EQ(copied[1].nativeSocket, kInvalidNativeSocket);  // a free slot
  EXPECT_EQ(copied[1].generation, 0u);
  EXPECT_EQ(copied[1].requestedEvents, sockets::kPollWrNorm);
  // A bad index is copied as it stands, not rejected, and only the invalid host socket marks the
  // record as unusable.
  EXPECT_EQ(copied[2].socket, 0xFFFFFFFFu);
  EXPECT_EQ(copied[2].nativeSocket, kInvalidNativeSocket);

  // Set by hand in place of a real poll. The third record keeps its default, so its result word
  // must change from the 0xEE fill to 0.
  copied[0].returnedEvents = sockets::kPollWrNorm;
  copied[1].returnedEvents = sockets::kPollNval;
  WritePollResults(kAt, copied);
  // Each record is three words: socket, requested events, returned events. The results are
  // therefore at 8, 20 and 32.
  EXPECT_EQ(Memory::Read32(kAt + 8), 0x08u);
  EXPECT_EQ(Memory::Read32(kAt + 20), 0x80u);
  EXPECT_EQ(Memory::Read32(kAt + 32), 0u);
  // The socket and requested-events words stay as the guest left them.
  EXPECT_EQ(Memory::Read32(kAt + 4), 0x1FFu);
  EXPECT_EQ(Memory::Read32(kAt + 12), 3u);
}

// ---- Host sockets over loopback.

TEST_F(WiiSocketTable, WaitingForDataSeesADatagramAndNeverWaitsForZero) {
  const NativeSocket receiver = OpenDatagram();
  const int fd = static_cast<int>(receiver);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  EXPECT_FALSE(WaitForReadable(receiver, 0));
  EXPECT_FALSE(WaitForReadable(receiver, 1));

  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
  ::close(sender);
  // The datagram is queued on loopback before sendto returns.
  EXPECT_FALSE(WaitForReadable(receiver, 0));
  // The same datagram was queued during the zero wait above, which still said false. False for a
  // zero wait therefore says nothing about whether data is there.
  EXPECT_TRUE(WaitForReadable(receiver, 60'000));
  CloseNativeSocket(receiver);
  CloseNativeSocket(kInvalidNativeSocket);  // nothing to close
}

TEST_F(WiiSocketTable, SettledConnectsAreClassified) {
  Listener listener;
  const NativeSocket good = OpenStream();
  ASSERT_EQ(SetNonBlocking(good, true), 0);
  const int connect = sockets::Connect(good, {kLoopback, listener.port()});
  // On loopback a non-blocking connect may finish at once or still be under way; both are fine,
  // but a failure must be of the would-block kind.
  if (connect != 0) {
    ASSERT_TRUE(IsWouldBlockError(NativeLastError()));
  }
  // Settled means finished, whether well or badly, so the probe comes first and
  // ClassifySettledConnect then tells success from failure.
  EXPECT_EQ(ProbeConnectSettled(good, -1), 1);
  EXPECT_EQ(ClassifySettledConnect(good), 0);

  listener.Close();  // nothing listens on the port any more
  const NativeSocket refused = OpenStream();
  ASSERT_EQ(SetNonBlocking(refused, true), 0);
  // The refusal may arrive at once or later. Only a connect still under way is probed, and the
  // error must be read right after the failed Connect; the classification is -14 either way.
  if (sockets::Connect(refused, {kLoopback, listener.port()}) != 0 && IsWouldBlockError(NativeLastError())) {
    EXPECT_EQ(ProbeConnectSettled(refused, -1), 1);
  }
  EXPECT_EQ(ClassifySettledConnect(refused), -14);

  const NativeSocket unconnected = OpenStream();
  // This socket has not failed at anything, so the lack of an error alone must not be taken for a
  // connection.
  EXPECT_EQ(ClassifySettledConnect(unconnected), -56);
  EXPECT_LT(ProbeConnectSettled(kInvalidNativeSocket, 0), 0);
  for (const NativeSocket native : {good, refused, unconnected}) CloseNativeSocket(native);
}

class WiiSocketReconnect : public WiiSocketTable {
 protected:
  // A stream slot connected to `from`, as a successful connect leaves it.
  uint32_t ConnectedStreamSlot(Listener& from) {
    const NativeSocket native = OpenStream();
    // Connects before the slot is filled, while the socket still blocks, so 0 means connected.
    // AddWiiSocket would make it non-blocking first.
    EXPECT_EQ(sockets::Connect(native, {kLoopback, from.port()}), 0);
    const int32_t index = AddWiiSocket(native, 2, 1, 0);
    EXPECT_GE(index, 0);
    WiiSocket& slot = g_sockets[index];
    // AddWiiSocket leaves these fields at their starting values, so the test fills them in.
    // nonBlocking is set to 1 to let the tests see whether a reconnect resets it.
    slot.connected = 1;
    slot.remoteAddress = {kLoopback, from.port()};
    slot.remotePort = from.port();
    slot.nonBlocking = 1;
    // Takes this connection off the backlog, so a later AcceptOne on the same listener could
    // succeed only through a new one.
    EXPECT_TRUE(from.AcceptOne());
    return static_cast<uint32_t>(index);
  }
};

TEST_F(WiiSocketReconnect, AConnectedStreamMovesToTheOtherPortWithANewIdentity) {
  Listener first;
  Listener second;
  const uint32_t index = ConnectedStreamSlot(first);
  // A reference, so the checks below see the slot as the reconnect leaves it; the old socket and
  // generation are copied out first for comparison.
  const WiiSocket& slot = g_sockets[index];
  const NativeSocket old = slot.nativeSocket;
  const uint64_t generation = slot.generation;
  g_lastSocketError = -6;

  ASSERT_EQ(ReconnectWiiSocket(index, second.port()), 0);
  EXPECT_TRUE(second.AcceptOne());
  EXPECT_EQ(g_lastSocketError, 0);
  EXPECT_NE(slot.generation, generation);
  EXPECT_EQ(slot.remotePort, second.port());
  // The port is held twice, in remotePort and in remoteAddress, and a reconnect has to update
  // both.
  EXPECT_EQ(slot.remoteAddress.port, second.port());
  EXPECT_EQ(slot.remoteAddress.ip, kLoopback);
  EXPECT_EQ(slot.nonBlocking, 0);
  EXPECT_EQ(slot.connected, 1);
  // After a reconnect the host socket blocks, unlike one that AddWiiSocket has just placed in a
  // slot.
  EXPECT_FALSE(IsNonBlocking(slot.nativeSocket));
  // The new connection may carry the old descriptor number. That number is then open again, and
  // only the generation tells the two apart.
  if (slot.nativeSocket != old) {
    EXPECT_FALSE(IsOpenDescriptor(old));
  }
  EXPECT_FALSE(SocketIdentityIsCurrent(index, old, generation));
}

TEST_F(WiiSocketReconnect, OnlyAConnectedStreamSlotMoves) {
  ASSERT_EQ(AddWiiSocket(OpenDatagram(), 2, 2, 0), 0);
  g_sockets[0].connected = 1;  // even a connected datagram socket
  ASSERT_EQ(AddWiiSocket(OpenStream(), 2, 1, 0), 1);  // never connected
  // In order: a datagram slot, a stream that never connected, a free slot, and an index outside
  // the table.
  for (const uint32_t index : {0u, 1u, 2u, 24u}) {
    SCOPED_TRACE(index);
    // A full copy taken before the call. Index 24 has no slot to compare, so slot 0 is watched
    // instead of reading past the table.
    const WiiSocket before = g_sockets[index < 24 ? index : 0];
    g_lastSocketError = 3;
    EXPECT_EQ(ReconnectWiiSocket(index, 80), -28);
    // This refusal does not touch the last error, unlike the -8 refusals of DeleteWiiSocket and
    // GetWiiSocket.
    EXPECT_EQ(g_lastSocketError, 3);
    const WiiSocket& after = g_sockets[index < 24 ? index : 0];
    EXPECT_EQ(after.nativeSocket, before.nativeSocket);
    EXPECT_EQ(after.generation, before.generation);
  }
}

TEST_F(WiiSocketReconnect, ARefusedReconnectLeavesTheSlotAsItWas) {
  Listener first;
  uint16_t closedPort = 0;
  {
    // The inner scope closes this listener and so leaves a port where nothing listens. The first
    // listener still holds its own port, so the two differ.
    Listener gone;
    closedPort = gone.port();
  }
  const uint32_t index = ConnectedStreamSlot(first);
  const WiiSocket& slot = g_sockets[index];
  const NativeSocket native = slot.nativeSocket;
  const uint64_t generation = slot.generation;
  EXPECT_EQ(ReconnectWiiSocket(index, closedPort), -14);
  EXPECT_EQ(g_lastSocketError, -14);
  // The old socket may be given up only once the new connection stands: after a refusal the slot
  // keeps its descriptor, generation, port and flag.
  EXPECT_TRUE(SocketIdentityIsCurrent(index, native, generation));
  EXPECT_EQ(slot.remotePort, first.port());
  EXPECT_EQ(slot.nonBlocking, 1);
  EXPECT_TRUE(IsOpenDescriptor(native));
}

// ---- The socket library and the default interface.

TEST(WiiSocketRuntime, StartsOnceAndTheDefaultInterfaceIsOneOfOurs) {
  EXPECT_TRUE(EnsureSocketRuntime());
  // A second call must succeed too, so callers need not track whether the library is already
  // running.
  EXPECT_TRUE(EnsureSocketRuntime());
  const uint32_t ip = ResolveDefaultInterfaceIp();
  ASSERT_NE(ip, 0u);
  if (ip == kFallbackInterfaceIp) return;  // no route to the internet here
  std::vector<platform::Ipv4InterfaceAddress> addresses;
  ASSERT_TRUE(platform::Ipv4InterfaceAddresses(addresses).ok());
  bool ours = false;
  // One match is enough, since a host may have several interfaces and the route decides which one
  // is used.
  for (const auto& address : addresses) ours = ours || address.ip == ip;
  EXPECT_TRUE(ours) << std::hex << ip;
}

TEST(WiiSocketRuntime, TheInterfaceTowardADestinationWithoutARouteIsTheFallback) {
  // Toward loopback the local address is loopback itself, so this check needs no outside network.
  EXPECT_EQ(DefaultInterfaceIpToward({kLoopback, 53}), kLoopback);
  // A datagram socket that may not broadcast cannot connect to the broadcast
  // address and stays unbound: 0.0.0.0 is no address to hand out.
  EXPECT_EQ(DefaultInterfaceIpToward({0xFFFFFFFF, 53}), kFallbackInterfaceIp);
}

}  // namespace
