// "/dev/net/ssl" in real guest memory over real Wii sockets: TLS sessions
// against an OpenSSL server on loopback (handshake, writes and reads, the
// peer's close, refused certificates), the session table, the answers to
// missing, short and unmapped guest vectors, and the authentication-request
// hold-back.
#include "runtime/wii/net_ssl_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/wii_socket.h"
#include "tests/cpu/memory_test_support.h"
#include "tests/platform/tls_test_server.h"

namespace {
namespace sockets = platform::sockets;
using namespace NetworkHle;
using RuntimeHle::IoVector;
using testing::HasSubstr;

// Fixed scratch addresses in guest memory that the helpers share. The three words lie 16 bytes
// apart, so a 4-byte store to one can't touch the next, and kData has 0x3F000 bytes before the
// read buffer starts.
constexpr uint32_t kResult = 0x80200000;
constexpr uint32_t kSessionWord = 0x80200010;
constexpr uint32_t kArgument = 0x80200020;
constexpr uint32_t kData = 0x80201000;
constexpr uint32_t kReadBuffer = 0x80240000;
// SetUp asserts that this address really is outside guest memory; the cases built on it would
// prove nothing otherwise.
constexpr uint32_t kUnmapped = 0x70000000;
// Two bytes before uncached MEM1 ends; no guest memory follows.
constexpr uint32_t kMem1Tail = 0xC0000000 + 0x1800000 - 2;
// Marks a result word that the device did not write. Seen as int32_t it is a large negative
// number, so it can't pass for a byte count or a session id.
constexpr uint32_t kUntouched = 0xA5A5A5A5;
constexpr char kHost[] = "tls.example.test";

// Takes the text's own length and adds no NUL, which matters because the hold-back tests count
// bytes exactly.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Asks the operating system and not the slot's own flag. If fcntl fails it returns -1, which has
// every bit set, so a dead descriptor reads as non-blocking and fails the caller's EXPECT_FALSE.
bool IsNonBlocking(NativeSocket native) { return (::fcntl(static_cast<int>(native), F_GETFL) & O_NONBLOCK) != 0; }

// Sessions and sockets live in global tables, so the fixture empties both around each test;
// without that, the ids and slot numbers the tests expect would depend on what ran before. The
// static helpers place their arguments at the fixed guest addresses and go through
// HandleSslIoctlv, while the tests look into the tables directly.
class SslDevice : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // These checks need the memory that the base SetUp prepares, so they follow it. The first word
    // tried at kMem1Tail has two bytes inside memory and two outside; the last check confirms that
    // the very next byte is already gone.
    ASSERT_FALSE(Memory::Contains(kUnmapped, 1));
    ASSERT_FALSE(Memory::Contains(kMem1Tail, 4));
    ASSERT_FALSE(Memory::Contains(kMem1Tail + 2, 1));
    CleanupAllWiiSockets();
    for (SslSession& session : g_sslSessions) ClearSslSession(session);
    g_lastSocketError = 0;
  }
  // Runs even when a test body stops at an ASSERT, so sessions and sockets left open there don't
  // reach the next test.
  void TearDown() override {
    for (SslSession& session : g_sslSessions) ClearSslSession(session);
    CleanupAllWiiSockets();
    GuestMemoryTest::TearDown();
  }

  // The request's result word (kUntouched when nothing was written).
  static int32_t Call(uint32_t command, const std::vector<IoVector>& inputs, const std::vector<IoVector>& outputs) {
    // Overwrites the answer of the previous request, which would otherwise look like the answer to
    // this one.
    Memory::Write32(kResult, kUntouched);
    // The handler itself returns 0 even for refused requests; the outcome is in the guest's result
    // word. Despite their names, the input vectors are where the device stores (result word, read
    // buffer), and the output vectors carry what it takes, such as the session id and the data.
    EXPECT_EQ(HandleSslIoctlv(command, inputs, outputs), 0);
    return static_cast<int32_t>(Memory::Read32(kResult));
  }
  // Command 1 answers with the new session's id, counted from 1, or with an error code.
  static int32_t Create(const std::string& host) {
    // Appends a real NUL that size() counts: the 16 characters of kHost make a vector of 17 bytes,
    // and an empty host still makes one of length 1.
    const std::string text = host + '\0';
    NetworkHle::CopyToGuest(kData, text.data(), static_cast<uint32_t>(text.size()));
    return Call(1, {{kResult, 4}}, {{kSessionWord, 4}, {kData, static_cast<uint32_t>(text.size())}});
  }
  // For commands that need nothing but the session id. An id of -1 is stored as 0xFFFFFFFF.
  static int32_t OnSession(uint32_t command, int32_t id) {
    Memory::Write32(kSessionWord, static_cast<uint32_t>(id));
    return Call(command, {{kResult, 4}}, {{kSessionWord, 4}});
  }
  // Command 2 ties the session to a slot of g_sockets, given by its index and not by a native
  // handle. It does not run the handshake; command 3 or the first write does that.
  static int32_t Connect(int32_t id, uint32_t socketIndex) {
    Memory::Write32(kSessionWord, static_cast<uint32_t>(id));
    Memory::Write32(kArgument, socketIndex);
    return Call(2, {{kResult, 4}}, {{kSessionWord, 4}, {kArgument, 4}});
  }
  // Command 5 answers with the number of bytes accepted, which also counts bytes that are only
  // held back. The data replaces the host name that Create left at kData.
  static int32_t Write(int32_t id, std::string_view bytes) {
    Memory::Write32(kSessionWord, static_cast<uint32_t>(id));
    NetworkHle::CopyToGuest(kData, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Call(5, {{kResult, 4}}, {{kSessionWord, 4}, {kData, static_cast<uint32_t>(bytes.size())}});
  }
  static int32_t Read(int32_t id, uint32_t length, std::string* got) {
    Memory::Write32(kSessionWord, static_cast<uint32_t>(id));
    const int32_t result = Call(4, {{kResult, 4}, {kReadBuffer, length}}, {{kSessionWord, 4}});
    // On an error or a close, `got` keeps its former content; a negative result cast to an
    // unsigned length would ask for a huge range. Callers that only want the code pass nullptr.
    if (got != nullptr && result > 0) {
      const char* bytes = reinterpret_cast<const char*>(Memory::GetPointer(kReadBuffer, static_cast<uint32_t>(result)));
      got->assign(bytes, static_cast<size_t>(result));
    }
    return result;
  }
  // A guest stream socket connected to `port` on loopback, as the IP device
  // leaves it after a successful connect.
  static uint32_t ConnectedWiiSocket(uint16_t port) {
    const NativeSocket native = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
    EXPECT_EQ(sockets::Connect(native, {0x7F000001, port}), 0);
    const int32_t index = AddWiiSocket(native, 2, 1, 6);
    EXPECT_GE(index, 0);
    WiiSocket& slot = g_sockets[static_cast<size_t>(index)];
    // The connect above went straight to the native socket, so the slot has to be filled in by
    // hand. 0x7F000001 is 127.0.0.1.
    slot.connected = 1;
    slot.remotePort = port;
    slot.remoteAddress = {0x7F000001, port};
    return static_cast<uint32_t>(index);
  }
};

// ---- Sessions over TLS.

TEST_F(SslDevice, AnEstablishedSessionWritesAndReadsUntilThePeerCloses) {
  // The certificate carries the same name that the session is created with; a different one would
  // make the handshake fail with kSslWrongHost.
  const tlstest::TestCertificate served = tlstest::MakeCertificate(std::string("DNS:") + kHost);
  tlstest::TrustOnly trust(served.certificatePem);
  std::string first, second;
  {
    // The server's steps mirror the guest's calls below: 11 bytes for "hello guest", then six
    // bytes out, then one byte in, then the close. Changing a length on one side only can leave
    // both ends waiting. The strings it fills are declared outside the block and are checked after
    // the server is destroyed.
    tlstest::TlsTestServer server(served, [&](SSL* ssl) {
      first = tlstest::ReadExactly(ssl, 11);
      SSL_write(ssl, "abcdef", 6);
      second = tlstest::ReadExactly(ssl, 1);
      SSL_shutdown(ssl);
    });
    const uint32_t socket = ConnectedWiiSocket(server.port());
    // Set beforehand so that the check after Connect shows the binding itself clearing the flag.
    g_sockets[socket].nonBlocking = 1;
    const int32_t id = Create(kHost);
    ASSERT_EQ(id, 1);
    ASSERT_EQ(Connect(id, socket), 0);
    EXPECT_EQ(g_sockets[socket].nonBlocking, 0);
    EXPECT_FALSE(IsNonBlocking(g_sockets[socket].nativeSocket));
    // Ids count from 1 and the table from 0, so session 1 is entry 0.
    EXPECT_EQ(g_sslSessions[0].socketSlot, static_cast<int32_t>(socket));

    EXPECT_EQ(OnSession(3, id), 0);
    EXPECT_TRUE(g_sslSessions[0].handshakeDone);
    EXPECT_EQ(Write(id, "hello guest"), 11);
    std::string got;
    // Takes 4 of the 6 bytes sent; "ef" must stay with the session for the next read.
    EXPECT_EQ(Read(id, 4, &got), 4);
    EXPECT_EQ(got, "abcd");
    // Only what is buffered, though more was asked for.
    EXPECT_EQ(Read(id, 100, &got), 2);
    EXPECT_EQ(got, "ef");
    // The server waits for this byte before it closes, so the close can't overtake the reads
    // above.
    EXPECT_EQ(Write(id, "x"), 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(id, 100, nullptr), kSslClosed);
    // A second read after the close gives the same code but no second log line, as the single line
    // expected below shows.
    EXPECT_EQ(Read(id, 100, nullptr), kSslClosed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[net] SSL_READ host=tls.example.test FAILED ssl_err=-6 (peer closed)\n");
  }
  EXPECT_EQ(first, "hello guest");
  EXPECT_EQ(second, "x");
}

// Each case has one reason for refusal, so the expected code can be traced to it.
struct RefusalCase {
  const char* name;
  const char* served;  // the server certificate's alternative name
  // When false, the client trusts another certificate made for the same name, so trust is all that
  // differs.
  bool trusted;
  int32_t expected;
};

class SslDeviceRefusal : public SslDevice, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SslDeviceRefusal, AHandshakeWithARefusedCertificateFailsAndIsLoggedOnce) {
  const RefusalCase& c = GetParam();
  const tlstest::TestCertificate served = tlstest::MakeCertificate(c.served);
  const tlstest::TestCertificate other = tlstest::MakeCertificate(c.served);
  tlstest::TrustOnly trust(c.trusted ? served.certificatePem : other.certificatePem);
  {
    tlstest::TlsTestServer server(served, [](SSL*) {});
    const uint32_t socket = ConnectedWiiSocket(server.port());
    const int32_t id = Create(kHost);
    ASSERT_EQ(Connect(id, socket), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OnSession(3, id), c.expected);
    // The lazy handshake of a write answers the same, without a second line.
    EXPECT_EQ(Write(id, "secret"), c.expected);
    // Command 12 reports the handshake's failure again without logging anything.
    EXPECT_EQ(OnSession(12, id), c.expected);
    const std::string log = testing::internal::GetCapturedStderr();
    // Three calls leave two lines: one for the handshake and one for the write with its 6 bytes.
    EXPECT_EQ(log, "[net] ssl handshake FAILED host=tls.example.test ssl_err=" + std::to_string(c.expected) +
                       "\n[net] SSL_WRITE host=tls.example.test size=6 FAILED ssl_err=" +
                       std::to_string(c.expected) + "\n");
    EXPECT_FALSE(g_sslSessions[0].handshakeDone);
    EXPECT_EQ(OnSession(6, id), 0);  // frees the socket side for the server's end
    EXPECT_EQ(DeleteWiiSocket(socket), 0);
  }
}

// "Untrusted" has the right name but no trust; "OtherHost" is trusted but names another host.
INSTANTIATE_TEST_SUITE_P(Certificates, SslDeviceRefusal,
                         testing::Values(RefusalCase{"Untrusted", "DNS:tls.example.test", false, kSslFailed},
                                         RefusalCase{"OtherHost", "DNS:other.example.test", true, kSslWrongHost}),
                         [](const testing::TestParamInfo<RefusalCase>& param) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits or underscores.
                           return std::string(param.param.name);
                         });

TEST_F(SslDevice, AnAuthenticationRequestGoesOutInOnePieceOnceItsBodyIsComplete) {
  // The leading "nas." label is what turns the hold-back on for this session; a write under kHost
  // would go out at once.
  constexpr char kNasHost[] = "nas.example.test";
  const tlstest::TestCertificate served = tlstest::MakeCertificate(std::string("DNS:") + kNasHost);
  tlstest::TrustOnly trust(served.certificatePem);
  // The first part stops before the blank line that ends the headers. The second announces 5 body
  // bytes and brings exactly those, "ab=cd", so the request is complete with this write.
  const std::string head = "POST /ac HTTP/1.1\r\nHost: nas.example.test\r\n";
  const std::string rest = "Content-Length: 5\r\n\r\nab=cd";
  std::string firstRead;
  {
    tlstest::TlsTestServer server(served, [&](SSL* ssl) {
      char buffer[4096];
      // One SSL_read returns data from at most one TLS record, so finding both parts in it shows
      // that they were sent as one write. The buffer is larger than the whole request.
      const int read = SSL_read(ssl, buffer, sizeof buffer);
      if (read > 0) firstRead.assign(buffer, static_cast<size_t>(read));
    });
    const uint32_t socket = ConnectedWiiSocket(server.port());
    const int32_t id = Create(kNasHost);
    ASSERT_EQ(Connect(id, socket), 0);
    // Held back: answered in full, and not even the handshake has run.
    EXPECT_EQ(Write(id, head), static_cast<int32_t>(head.size()));
    EXPECT_FALSE(g_sslSessions[0].handshakeDone);
    EXPECT_EQ(Write(id, rest), static_cast<int32_t>(rest.size()));
    EXPECT_TRUE(g_sslSessions[0].handshakeDone);
    EXPECT_TRUE(g_sslSessions[0].pendingRequestBytes.empty());
  }
  EXPECT_EQ(firstRead, head + rest);
}

// ---- The session table and the guest's vectors.

TEST_F(SslDevice, FourSessionsAtMostAndAFreedIdIsGivenAgain) {
  for (int32_t expected = 1; expected <= 4; ++expected) EXPECT_EQ(Create(kHost), expected);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Create("fifth.example.test"), kSslFailed);
  // An empty host name appears as "?" in the log.
  EXPECT_EQ(Create(""), kSslFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[net] SSL_NEW host=fifth.example.test FAILED: all 4 session slots in use\n"
            "[net] SSL_NEW host=? FAILED: all 4 session slots in use\n");
  EXPECT_EQ(OnSession(6, 2), 0);
  EXPECT_FALSE(g_sslSessions[1].inUse);
  // Slot 2 is the only free one, so its id comes back, now with the new name.
  EXPECT_EQ(Create("again.example.test"), 2);
  EXPECT_EQ(g_sslSessions[1].hostName, "again.example.test");
}

TEST_F(SslDevice, AnEmptyHostNameFailsTheHandshakeWithoutTheNetwork) {
  // Without a name vector the session is still created, with an empty name. The refusal comes at
  // the handshake, and before the missing socket is noticed: the same unbound session with a name
  // answers kSslSocketFailed.
  ASSERT_EQ(Call(1, {{kResult, 4}}, {{kSessionWord, 4}}), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OnSession(3, 1), kSslWrongHost);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[net] ssl handshake FAILED host=? ssl_err=-9\n");
}

TEST_F(SslDevice, AnUnboundSessionHasNoSocketToShakeHandsOver) {
  ASSERT_EQ(Create(kHost), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OnSession(3, 1), kSslSocketFailed);
  (void)testing::internal::GetCapturedStderr();
}

// One request with a flaw in its vectors, and the code it must be answered with.
struct VectorCase {
  const char* name;
  uint32_t command;
  std::vector<IoVector> inputs;   // after the result vector
  std::vector<IoVector> outputs;  // the session vector (naming session 1) comes first
  int32_t expected;
};

class SslDeviceVectors : public SslDevice, public testing::WithParamInterface<VectorCase> {};

TEST_P(SslDeviceVectors, BadVectorsAreAnsweredWithTheirCode) {
  const VectorCase& c = GetParam();
  // Session 1 really exists, so cases that name it properly fail for their other vectors and not
  // for the id.
  ASSERT_EQ(Create(kHost), 1);
  Memory::Write32(kSessionWord, 1);
  // Socket index 0 is free because SetUp emptied the table; "ConnectToAFreeSocket" relies on that.
  Memory::Write32(kArgument, 0);
  std::vector<IoVector> inputs = {{kResult, 4}};
  inputs.insert(inputs.end(), c.inputs.begin(), c.inputs.end());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(c.command, inputs, c.outputs), c.expected);
  (void)testing::internal::GetCapturedStderr();
  // A refused request must neither free the session nor bind it to a socket.
  EXPECT_TRUE(g_sslSessions[0].inUse);
  EXPECT_EQ(g_sslSessions[0].socketSlot, -1);
}

// Holds only an address and a length; the test body stores the id 1 there before each call.
const IoVector kSession = {kSessionWord, 4};

// A vector at kMem1Tail starts in valid memory and leaves it after 2 bytes, so checking only the
// start address would miss it. Zero-length reads and writes answer kSslClosed, not 0. Commands 20
// and 21 succeed without a session vector, while 9 still demands one.
INSTANTIATE_TEST_SUITE_P(
    Requests, SslDeviceVectors,
    testing::Values(
        VectorCase{"HandshakeWithoutSessionVector", 3, {}, {}, kSslBadSession},
        VectorCase{"HandshakeWithShortSessionVector", 3, {}, {{kSessionWord, 3}}, kSslBadSession},
        VectorCase{"HandshakeWithUnmappedSessionVector", 3, {}, {{kUnmapped, 4}}, kSslBadSession},
        VectorCase{"HandshakeWithSessionVectorOffMemory", 3, {}, {{kMem1Tail, 4}}, kSslBadSession},
        VectorCase{"HandshakeWithZeroSessionAddress", 3, {}, {{0, 4}}, kSslBadSession},
        VectorCase{"AcceptedOptionWithoutSession", 9, {}, {}, kSslBadSession},
        VectorCase{"ConnectWithoutSocketVector", 2, {}, {kSession}, kSslFailed},
        VectorCase{"ConnectWithShortSocketVector", 2, {}, {kSession, {kArgument, 3}}, kSslFailed},
        VectorCase{"ConnectWithUnmappedSocketVector", 2, {}, {kSession, {kUnmapped, 4}}, kSslFailed},
        VectorCase{"ConnectToAFreeSocket", 2, {}, {kSession, {kArgument, 4}}, kSslSocketFailed},
        VectorCase{"ReadWithoutBuffer", 4, {}, {kSession}, kSslFailed},
        VectorCase{"ReadIntoZeroAddress", 4, {{0, 16}}, {kSession}, kSslFailed},
        VectorCase{"ReadIntoUnmappedBuffer", 4, {{kUnmapped, 16}}, {kSession}, kSslFailed},
        VectorCase{"ReadRunningOutOfMemory", 4, {{kMem1Tail, 16}}, {kSession}, kSslFailed},
        VectorCase{"ReadOfNothing", 4, {{kReadBuffer, 0}}, {kSession}, kSslClosed},
        VectorCase{"WriteWithoutData", 5, {}, {kSession}, kSslFailed},
        VectorCase{"WriteFromUnmappedData", 5, {}, {kSession, {kUnmapped, 16}}, kSslFailed},
        VectorCase{"WriteRunningOutOfMemory", 5, {}, {kSession, {kMem1Tail, 16}}, kSslFailed},
        VectorCase{"WriteOfNothing", 5, {}, {kSession, {kData, 0}}, kSslClosed},
        VectorCase{"CommandZero", 0, {}, {kSession}, kSslFailed},
        VectorCase{"CommandSixteen", 16, {}, {kSession}, kSslFailed},
        VectorCase{"CommandNineteen", 19, {}, {kSession}, kSslFailed},
        VectorCase{"CommandTwenty", 20, {}, {}, kSslOk},
        VectorCase{"CommandTwentyOne", 21, {}, {}, kSslOk},
        VectorCase{"CommandTwentyTwo", 22, {}, {kSession}, kSslFailed}),
    [](const testing::TestParamInfo<VectorCase>& param) { return std::string(param.param.name); });

TEST_F(SslDevice, SessionIdsOutsideOneToFourOrFreeAreUnknown) {
  ASSERT_EQ(Create(kHost), 1);
  // 0, 5 and -1 are out of range; 2 is in range but its slot is free.
  for (const int32_t id : {0, 2, 5, -1}) {
    for (const uint32_t command : {3u, 4u, 5u, 6u, 12u}) {
      // Commands 4 and 5 come without a buffer here and still answer kSslBadSession, so the
      // session is checked before the other vectors. For a live session, a missing buffer gives
      // kSslFailed.
      EXPECT_EQ(OnSession(command, id), kSslBadSession) << "id " << id << " command " << command;
    }
  }
}

TEST_F(SslDevice, TheResultGoesOnlyIntoAUsableFirstInputVector) {
  ASSERT_EQ(Create(kHost), 1);
  Memory::Write32(kSessionWord, 1);
  Memory::Write32(kArgument, kUntouched);
  // One vector is a byte too short for the result word, the other has address 0. The handler is
  // called directly because Call would supply its own kResult vector.
  for (const IoVector result : {IoVector{kArgument, 3}, IoVector{0, 4}}) {
    EXPECT_EQ(HandleSslIoctlv(9, {result}, {{kSessionWord, 4}}), 0);
    EXPECT_EQ(Memory::Read32(kArgument), kUntouched);
  }
  // Nothing can be read back at these addresses; the point is that the handler still returns 0 and
  // does not store out of bounds.
  EXPECT_EQ(HandleSslIoctlv(9, {{kUnmapped, 4}}, {{kSessionWord, 4}}), 0);
  EXPECT_EQ(HandleSslIoctlv(9, {{kMem1Tail, 4}}, {{kSessionWord, 4}}), 0);
  EXPECT_EQ(HandleSslIoctlv(9, {}, {{kSessionWord, 4}}), 0);
}

TEST_F(SslDevice, AHostNameRunningOutOfGuestMemoryIsRefused) {
  Memory::Write16(kMem1Tail, 0x6162);  // "ab" and then no more memory
  // The vector claims 8 bytes but memory ends after "ab" with no NUL found, so the whole name is
  // refused and not cut short, and no slot is taken.
  EXPECT_EQ(Call(1, {{kResult, 4}}, {{kSessionWord, 4}, {kMem1Tail, 8}}), kSslFailed);
  for (const SslSession& session : g_sslSessions) EXPECT_FALSE(session.inUse);
  // Within its length, the name ends at the vector's end or at a NUL.
  NetworkHle::CopyToGuest(kData, "abcdef", 6);
  EXPECT_EQ(Call(1, {{kResult, 4}}, {{kSessionWord, 4}, {kData, 3}}), 1);
  EXPECT_EQ(g_sslSessions[0].hostName, "abc");
}

TEST_F(SslDevice, AcceptedOptionsChangeNothing) {
  ASSERT_EQ(Create(kHost), 1);
  // 12 is left out because it reports the handshake's state, and 6 because it frees the session.
  for (const uint32_t command : {7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u}) {
    EXPECT_EQ(OnSession(command, 1), kSslOk) << command;
    EXPECT_TRUE(g_sslSessions[0].inUse);
    EXPECT_EQ(g_sslSessions[0].hostName, kHost);
    EXPECT_EQ(g_sslSessions[0].socketSlot, -1);
    EXPECT_FALSE(g_sslSessions[0].tls);
  }
}

TEST_F(SslDevice, ConnectToAnIndexPastTheTableSetsTheLastSocketError) {
  ASSERT_EQ(Create(kHost), 1);
  EXPECT_EQ(Connect(1, 24), kSslSocketFailed);
  // The failure shows in two places: the request's result word, and the socket layer's last error,
  // which SetUp had set to 0.
  EXPECT_EQ(g_lastSocketError, -8);
}

TEST_F(SslDevice, DeletingTheSocketFreesOnlyTheSessionsBoundToIt) {
  const NativeSocket a = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
  const NativeSocket b = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
  const uint32_t first = static_cast<uint32_t>(AddWiiSocket(a, 2, 1, 6));
  const uint32_t second = static_cast<uint32_t>(AddWiiSocket(b, 2, 1, 6));
  // Sessions 1 and 3 share a socket with session 2 between them, so deleting it must search the
  // whole table and not stop at the first match.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Create(kHost), i + 1);
  ASSERT_EQ(Connect(1, first), 0);
  ASSERT_EQ(Connect(2, second), 0);
  ASSERT_EQ(Connect(3, first), 0);
  EXPECT_EQ(DeleteWiiSocket(first), 0);
  EXPECT_FALSE(g_sslSessions[0].inUse);
  EXPECT_TRUE(g_sslSessions[1].inUse);
  EXPECT_FALSE(g_sslSessions[2].inUse);
  EXPECT_EQ(g_sslSessions[0].socketSlot, -1);
  EXPECT_TRUE(g_sslSessions[0].hostName.empty());
}

TEST_F(SslDevice, ThisProductNeverMovesAConnectionToPlainPort80) {
  const NativeSocket native = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
  const uint32_t socket = static_cast<uint32_t>(AddWiiSocket(native, 2, 1, 6));
  // Nothing is connected; the slot only claims to be, with port 443, so the test can see whether
  // Connect would rewrite the port.
  g_sockets[socket].connected = 1;
  g_sockets[socket].remotePort = 443;
  for (const char* host : {"nas.example.test", "naswii.example.test", "x.gamestats.gs.example.test"}) {
    ASSERT_EQ(Create(host), 1);
    EXPECT_EQ(Connect(1, socket), 0);
    EXPECT_FALSE(g_sslSessions[0].plaintext) << host;
    EXPECT_EQ(g_sslSessions[0].nativeSocket, native);
    EXPECT_EQ(g_sockets[socket].remotePort, 443);
    // Frees id 1 for the next host. The socket slot stays and is bound again.
    ASSERT_EQ(OnSession(6, 1), 0);
  }
}

// ---- Host names and the authentication-request hold-back.

struct RerouteCase {
  uint32_t kind;
  const char* host;
  bool expected;
};

TEST(SslRerouteHosts, OnlyKindOneMovesTheServiceHosts) {
  // "nas." and "naswii." must begin the name, in any letter case; the other services match as a
  // whole label before ".gs.", whether first or after a dot. So "x.race.gs." matches but
  // "xgamestats.gs." does not, and a bare "nas" lacks its dot.
  const RerouteCase cases[] = {
      {1, "nas.example.test", true},
      {1, "NASWII.Example.Test", true},
      {1, "gamestats.gs.example.test", true},
      {1, "game.gamestats2.gs.example.test", true},
      {1, "game.sake.gs.example.test", true},
      {1, "x.race.gs.example.test", true},
      {1, "xgamestats.gs.example.test", false},  // not at a label's start
      {1, "anas.example.test", false},
      {1, "nas", false},
      {1, "www.example.test", false},
      {0, "nas.example.test", false},
      {0, "game.sake.gs.example.test", false},
      {2, "nas.example.test", false},
  };
  for (const RerouteCase& c : cases) {
    EXPECT_EQ(IsPlaintextRerouteHostFor(c.kind, c.host), c.expected) << c.kind << " " << c.host;
  }
  // The check without a kind argument says no even to a host that kind 1 would move.
  EXPECT_FALSE(IsRwheelPlaintextSslHost("nas.example.test"));
}

// `writes` and `answers` run in parallel, one answer for each write.
struct AccumulateCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<NasWrite> answers;  // the last one releases everything written
};

TEST(NasRequestHoldBack, RequestsAreHeldUntilCompleteOrTooLarge) {
  // One byte over 16 KiB (16384), enough to end the holding whatever came before it.
  const std::string big(16385, 'z');
  // A length that is malformed, empty, conflicting or 2^64 counts as none, so the request goes
  // once its headers end. 2^64 - 1 still fits 64 bits and is waited for; adding the header size to
  // it would wrap round and make the request look complete. In the first case "ab" is 2 of 4 body
  // bytes, so it is held until "cd" arrives.
  const AccumulateCase cases[] = {
      {"BodyOfAnnouncedLength",
       {"POST /ac HTTP/1.1\r\n", "Content-Length: 4\r\n\r\nab", "cd"},
       {NasWrite::kHeld, NasWrite::kHeld, NasWrite::kSendReplacement}},
      {"NoContentLengthGoesWithTheHeaders", {"POST /ac x\r\nA: b\r\n\r\n"}, {NasWrite::kSendReplacement}},
      {"BytesBeyondTheBodyGoToo", {"POST /ac x\r\ncontent-length: 1\r\n\r\nab"}, {NasWrite::kSendReplacement}},
      {"ValueWithBlanksAndLeadingZeros",
       {"POST /ac x\r\nContent-Length:\t 003 \r\n\r\nab", "c"},
       {NasWrite::kHeld, NasWrite::kSendReplacement}},
      {"SameLengthTwice",
       {"POST /ac x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n", "ab"},
       {NasWrite::kHeld, NasWrite::kSendReplacement}},
      {"ConflictingLengths",
       {"POST /ac x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n"},
       {NasWrite::kSendReplacement}},
      {"MalformedLength", {"POST /ac x\r\nContent-Length: 2a\r\n\r\nab"}, {NasWrite::kSendReplacement}},
      {"EmptyLength", {"POST /ac x\r\nContent-Length:  \r\n\r\n"}, {NasWrite::kSendReplacement}},
      {"LengthBeyond64Bits",
       {"POST /ac x\r\nContent-Length: 18446744073709551616\r\n\r\n"},
       {NasWrite::kSendReplacement}},
      {"HugeLengthWaitsUntilTooLarge",
       {"POST /ac x\r\nContent-Length: 18446744073709551615\r\n\r\n", big},
       {NasWrite::kHeld, NasWrite::kSendReplacement}},
      {"NameWithBlanksIsAnotherHeader",
       {"POST /ac x\r\nContent-Length : 9\r\n\r\n"},
       {NasWrite::kSendReplacement}},
      {"TooLargeWithoutHeadersEnd", {"POST /ac ", big}, {NasWrite::kHeld, NasWrite::kSendReplacement}},
  };
  for (const AccumulateCase& c : cases) {
    // `pending` carries the held bytes from one write to the next and so must outlive the inner
    // loop.
    std::vector<uint8_t> pending, replacement;
    for (size_t i = 0; i < c.writes.size(); ++i) {
      // Cleared each time, so the text compared at the end can only come from the last write.
      replacement.clear();
      const std::vector<uint8_t> data = Bytes(c.writes[i]);
      EXPECT_EQ(AccumulateNasRequest(pending, data.data(), data.size(), replacement), c.answers[i])
          << c.name << " write " << i;
    }
    // Releasing also empties the store; leftovers would be put in front of the next request.
    EXPECT_TRUE(pending.empty()) << c.name;
    std::string all;
    for (const std::string& write : c.writes) all += write;
    // The bytes released are exactly those written, in order; holding back changes when they go,
    // not what they are.
    EXPECT_EQ(std::string(replacement.begin(), replacement.end()), all) << c.name;
  }
}

TEST(NasRequestHoldBack, PlainSocketsHoldOnlyRequestsToPort80Streams) {
  const std::vector<uint8_t> request = Bytes("POST /ac HTTP/1.1\r\n");
  const std::vector<uint8_t> other = Bytes("GET / HTTP/1.1\r\n");
  // The request's first 8 bytes alone are too short to be recognised, so they are sent at once and
  // not kept in case more follows.
  const std::vector<uint8_t> shortStart = Bytes("POST /ac");
  std::vector<uint8_t> replacement;
  WiiSocket stream;
  stream.type = 1;
  stream.remotePort = 80;
  // The four calls that send as is must come before the held one: once something is pending, even
  // this GET is held.
  EXPECT_EQ(PreparePlainNasTcpWrite(stream, other.data(), other.size(), replacement), NasWrite::kSendAsIs);
  EXPECT_EQ(PreparePlainNasTcpWrite(stream, shortStart.data(), shortStart.size(), replacement), NasWrite::kSendAsIs);
  EXPECT_EQ(PreparePlainNasTcpWrite(stream, request.data(), 0, replacement), NasWrite::kSendAsIs);
  EXPECT_EQ(PreparePlainNasTcpWrite(stream, nullptr, 5, replacement), NasWrite::kSendAsIs);
  EXPECT_EQ(PreparePlainNasTcpWrite(stream, request.data(), request.size(), replacement), NasWrite::kHeld);
  // Once a request is pending, whatever follows joins it.
  EXPECT_EQ(PreparePlainNasTcpWrite(stream, other.data(), other.size(), replacement), NasWrite::kHeld);
  EXPECT_EQ(stream.pendingRequestBytes.size(), request.size() + other.size());

  // Each of these two sockets differs from `stream` in one field, the port or the type, and that
  // alone stops the holding.
  WiiSocket to443 = WiiSocket{};
  to443.type = 1;
  to443.remotePort = 443;
  WiiSocket datagram = WiiSocket{};
  datagram.type = 2;
  datagram.remotePort = 80;
  EXPECT_EQ(PreparePlainNasTcpWrite(to443, request.data(), request.size(), replacement), NasWrite::kSendAsIs);
  EXPECT_EQ(PreparePlainNasTcpWrite(datagram, request.data(), request.size(), replacement), NasWrite::kSendAsIs);
}

TEST(NasRequestHoldBack, SessionsHoldOnlyForTheAuthenticationHosts) {
  const std::vector<uint8_t> request = Bytes("POST /ac HTTP/1.1\r\n");
  std::vector<uint8_t> replacement;
  for (const auto& [host, expected] : std::vector<std::pair<std::string, NasWrite>>{
           {"nas.example.test", NasWrite::kHeld},
           {"NasWii.example.test", NasWrite::kHeld},
           {"www.example.test", NasWrite::kSendAsIs},
           {"", NasWrite::kSendAsIs}}) {
    // A fresh session for each host; with bytes still pending from the one before, the answer
    // would no longer depend on the name alone.
    SslSession session;
    session.hostName = host;
    // No socket is bound, so unlike the plain case neither port nor type plays a part: the host
    // name decides, in any letter case, and an empty name holds nothing.
    EXPECT_EQ(PrepareNasSslWrite(session, request.data(), request.size(), replacement), expected) << host;
  }
}

}  // namespace
