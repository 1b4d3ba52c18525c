// "/dev/net/ssl": a Wii title's TLS sessions. The guest creates a session for
// a host name (IDs 1 to 4), binds it to a connected socket of the Wii socket
// table, runs the handshake and reads and writes plaintext; the TLS client
// (platform/tls.h) works over that socket's host socket, and checks the
// server's certificate against the system's trust store and the host name.
//
// Requests to the console's network authentication service are held back
// until the whole HTTP request is at hand and then sent in one piece, for TLS
// sessions and for plain port-80 sockets alike.
//
// Everything runs on the calling guest thread without a lock; a read, write
// or handshake may block it for up to the socket's 15-second time-outs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tls.h"
#include "runtime/wii/io_vector.h"
#include "runtime/wii/wii_socket.h"

namespace NetworkHle {

constexpr size_t kSslSessionCount = 4;

// The console's SSL result codes.
constexpr int32_t kSslOk = 0;
constexpr int32_t kSslFailed = -1;
constexpr int32_t kSslReceiveFailed = -2;  // failed or timed out: try again
constexpr int32_t kSslSocketFailed = -5;
constexpr int32_t kSslClosed = -6;  // the peer closed, or an empty buffer
constexpr int32_t kSslBadSession = -8;
constexpr int32_t kSslWrongHost = -9;  // empty host name or a certificate for another host

// One SSL context of the guest.
struct SslSession {
  bool inUse = false;
  bool handshakeDone = false;
  // Moved to an unencrypted port-80 connection: reads and writes bypass TLS.
  bool plaintext = false;
  int32_t socketSlot = -1;  // -1 while unbound
  NativeSocket nativeSocket = kInvalidNativeSocket;
  std::string hostName;  // the TLS target name
  std::vector<uint8_t> pendingRequestBytes;  // an authentication request held back
  std::vector<uint8_t> receivedPlaintext;    // decrypted, not yet handed over
  bool handshakeFailureLogged = false;
  int32_t lastReadError = 0;
  int32_t lastWriteError = 0;
  // Credentials and context in one; it also keeps received ciphertext not
  // yet decrypted. Made by the first handshake, kept for a retry.
  std::unique_ptr<platform::tls::Client> tls;
};

// Never destroyed: at exit the TLS library may already be shut down, so the
// sessions are left to the process's end.
extern std::array<SslSession, kSslSessionCount>& g_sslSessions;

// Releases every SSL session bound to guest socket `slot`.
void ReleaseSslSessionsBoundTo(uint32_t slot);
// The same, under the name the guest's SSL interface uses.
void ClearSslSessionsForSocket(uint32_t slot);

// A request to "/dev/net/ssl". Always 0: the request's result goes into its
// first input vector.
int32_t HandleSslIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& inputs,
                        const std::vector<RuntimeHle::IoVector>& outputs);

// Releases the session's TLS state and buffers and frees it; the Wii socket
// stays open.
void ClearSslSession(SslSession& session);

// The answers of the prepare functions below.
enum class NasWrite : int32_t {
  kSendAsIs = 0,         // send the guest's data as usual
  kHeld = 1,             // send nothing; report the guest's length as written
  kSendReplacement = 2,  // send the replacement; when all of it went, report the guest's length
};

// The authentication-request hold-back for a plain stream socket to port 80.
NasWrite PreparePlainNasTcpWrite(WiiSocket& socket, const uint8_t* data, size_t length,
                                 std::vector<uint8_t>& replacement);
// The same for a session whose host is the authentication service.
NasWrite PrepareNasSslWrite(SslSession& session, const uint8_t* data, size_t length,
                            std::vector<uint8_t>& replacement);
// The most bytes of a request the hold-back keeps back; a larger one goes
// out as it is.
inline constexpr size_t kMaximumHeldRequest = 16384;
// Appends to `pending` and answers kHeld until the request (headers, then
// the body its content-length announces) is complete or larger than
// kMaximumHeldRequest; then moves all of it into `replacement`.
NasWrite AccumulateNasRequest(std::vector<uint8_t>& pending, const uint8_t* data, size_t length,
                              std::vector<uint8_t>& replacement);

// Whether a TLS connection to `hostName` moves to unencrypted port 80: only
// under the product profile of kind 1, never for this program.
bool IsRwheelPlaintextSslHost(std::string_view hostName);
// The same test for a given product kind.
bool IsPlaintextRerouteHostFor(uint32_t productKind, std::string_view hostName);

int32_t SslHandshake(SslSession& session);
// Byte count or result code.
int32_t SslWrite(SslSession& session, const uint8_t* data, size_t length);
int32_t SslRead(SslSession& session, uint8_t* buffer, size_t length);

// Stores `result` as a big-endian word into the first input vector when it
// is a usable buffer of at least 4 bytes.
void WriteSslReturn(const std::vector<RuntimeHle::IoVector>& inputs, int32_t result);

}  // namespace NetworkHle
