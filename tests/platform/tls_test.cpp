// The TLS client against a real OpenSSL server on loopback: which peers it
// accepts (trust store and host name, DNS names and IP literals), and
// plaintext both ways once established, to the peer's close.
#include "platform/tls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/platform/tls_test_server.h"

namespace {
namespace sockets = platform::sockets;
using platform::tls::Client;
using platform::tls::DecryptStep;
using platform::tls::HandshakeStep;

// Connects while the socket is still blocking, so a return of 0 means connected. The time-outs
// turn a silent peer into a failed send or receive, which ends the loops below. The caller closes
// the handle.
sockets::Handle ConnectTo(uint16_t port) {
  const sockets::Handle handle = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeStream, 0);
  EXPECT_EQ(sockets::Connect(handle, {0x7F000001, port}), 0);
  EXPECT_EQ(sockets::SetStreamTimeouts(handle, 20000), 0);
  return handle;
}

// One send may take only part of the bytes, so each round goes on from the offset reached. An
// empty vector succeeds without a send, which the loops below rely on when a step has nothing to
// say.
bool SendAll(sockets::Handle handle, const std::vector<uint8_t>& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const int64_t sent = sockets::SendSome(handle, bytes.data() + done, bytes.size() - done);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Feeds one receive; false when the stream ended or failed.
bool ReceiveInto(sockets::Handle handle, Client& client) {
  uint8_t buffer[4096];
  const int64_t received = sockets::ReceiveSome(handle, buffer, sizeof buffer);
  if (received <= 0) return false;
  client.Feed(buffer, static_cast<size_t>(received));
  return true;
}

// Sends whatever a step produced before looking at its verdict, because the last step can carry
// bytes too: the client's closing handshake message or an alert. Returning first would leave the
// server waiting. A broken connection also reads as kFailed.
HandshakeStep RunHandshake(sockets::Handle handle, Client& client) {
  for (;;) {
    std::vector<uint8_t> toSend;
    const HandshakeStep step = client.Handshake(toSend);
    if (!SendAll(handle, toSend)) return HandshakeStep::kFailed;
    if (step != HandshakeStep::kNeedInput) return step;
    if (!ReceiveInto(handle, client)) return HandshakeStep::kFailed;
  }
}

struct PeerCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* served;   // the server certificate's alternative name
  bool trusted;         // whether that certificate is the trusted one
  const char* host;     // what the client was made for
  HandshakeStep expected;
};

class TlsPeerCheck : public testing::TestWithParam<PeerCase> {};

TEST_P(TlsPeerCheck, HandshakeEndsAsExpected) {
  const PeerCase& c = GetParam();
  const tlstest::TestCertificate served = tlstest::MakeCertificate(c.served);
  // Same alternative name but a key of its own. When the case is untrusted this one goes into the
  // trust store, so the names still match and only trust can fail.
  const tlstest::TestCertificate other = tlstest::MakeCertificate(c.served);
  tlstest::TrustOnly trust(c.trusted ? served.certificatePem : other.certificatePem);
  HandshakeStep step = HandshakeStep::kFailed;
  {
    // The script is empty because the handshake is all that is tested. The handle is closed before
    // the server object goes, so its thread sees the stream end and can be joined.
    tlstest::TlsTestServer server(served, [](SSL*) {});
    const sockets::Handle handle = ConnectTo(server.port());
    const std::unique_ptr<Client> client = Client::Create(c.host);
    ASSERT_NE(client, nullptr);
    step = RunHandshake(handle, *client);
    // A failed client sent its alert; the repeated call keeps the verdict.
    std::vector<uint8_t> ignored;
    EXPECT_EQ(client->Handshake(ignored), step);
    sockets::Close(handle);
  }
  EXPECT_EQ(step, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, TlsPeerCheck,
    testing::Values(PeerCase{"TrustedNamedHost", "DNS:tls.example.test", true, "tls.example.test",
                             HandshakeStep::kDone},
                    PeerCase{"NameMatchIgnoresCase", "DNS:tls.example.test", true, "TLS.Example.Test",
                             HandshakeStep::kDone},
                    PeerCase{"UntrustedCertificate", "DNS:tls.example.test", false, "tls.example.test",
                             HandshakeStep::kFailed},
                    PeerCase{"OtherHostName", "DNS:other.example.test", true, "tls.example.test",
                             HandshakeStep::kWrongHost},
                    PeerCase{"IpLiteralInCertificate", "IP:127.0.0.1", true, "127.0.0.1", HandshakeStep::kDone},
                    PeerCase{"IpLiteralNotInCertificate", "IP:127.0.0.2", true, "127.0.0.1",
                             HandshakeStep::kWrongHost}),
    [](const testing::TestParamInfo<PeerCase>& param) { return std::string(param.param.name); });

TEST(TlsClient, RefusesNamesItCannotCheck) {
  EXPECT_EQ(Client::Create(""), nullptr);
  // The length of 3 keeps the zero byte inside the name; read as a C string it would be just "a".
  EXPECT_EQ(Client::Create(std::string("a\0b", 3)), nullptr);
}

TEST(TlsClient, CarriesPlaintextBothWaysUntilThePeerCloses) {
  const tlstest::TestCertificate served = tlstest::MakeCertificate("DNS:tls.example.test");
  tlstest::TrustOnly trust(served.certificatePem);
  // A TLS record holds at most 16384 bytes of plaintext, so this takes three: 16384, 16384 and
  // 7232.
  const std::string request(40000, 'q');  // more than two records
  // Written on the server's thread and read only after the block below, whose end joins that
  // thread.
  std::string serverGot;
  {
    tlstest::TlsTestServer server(served, [&](SSL* ssl) {
      serverGot = tlstest::ReadExactly(ssl, request.size());
      SSL_write(ssl, "answer", 6);
      // Sends the TLS close message, which is what brings the client's Decrypt to kClosed.
      SSL_shutdown(ssl);
    });
    const sockets::Handle handle = ConnectTo(server.port());
    const std::unique_ptr<Client> client = Client::Create("tls.example.test");
    ASSERT_EQ(RunHandshake(handle, *client), HandshakeStep::kDone);

    std::vector<uint8_t> records;
    ASSERT_TRUE(client->Encrypt(reinterpret_cast<const uint8_t*>(request.data()), request.size(), records));
    EXPECT_GT(records.size(), request.size());
    ASSERT_TRUE(SendAll(handle, records));

    std::vector<uint8_t> plaintext;
    DecryptStep step = DecryptStep::kNeedInput;
    // Decrypts before receiving, since the handshake's last receive may have brought later records
    // along. New bytes are fetched only on kNeedInput. If the stream ends without a TLS close, the
    // break leaves step at kNeedInput and the kClosed check fails.
    while (step != DecryptStep::kClosed && step != DecryptStep::kFailed) {
      std::vector<uint8_t> toSend;
      step = client->Decrypt(plaintext, toSend);
      ASSERT_TRUE(SendAll(handle, toSend));
      if (step == DecryptStep::kNeedInput && !ReceiveInto(handle, *client)) break;
    }
    EXPECT_EQ(step, DecryptStep::kClosed);
    EXPECT_EQ(std::string(plaintext.begin(), plaintext.end()), "answer");
    sockets::Close(handle);
  }
  EXPECT_EQ(serverGot, request);
}

TEST(TlsClient, EncryptsNothingBeforeTheHandshake) {
  const std::unique_ptr<Client> client = Client::Create("tls.example.test");
  ASSERT_NE(client, nullptr);
  std::vector<uint8_t> records, plaintext;
  const uint8_t byte = 1;
  EXPECT_FALSE(client->Encrypt(&byte, 1, records));
  // Decrypt gets the same vector for its outgoing bytes, so the final check that it is empty
  // covers both calls.
  EXPECT_EQ(client->Decrypt(plaintext, records), DecryptStep::kFailed);
  EXPECT_TRUE(records.empty());
}

}  // namespace
