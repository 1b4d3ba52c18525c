/*
 * Carries out the guest's TLS commands on a small table of sessions shared by all functions here.
 * Dispatch finds the session by the ID in output vector 0, and the command's result goes back
 * through input vector 0. A session must be created and then connected to a socket before data can
 * flow; reads and writes run the handshake themselves if it is not done yet. Data then passes
 * through the TLS client or, for a session marked plaintext, goes straight to the host socket.
 * Guest writes first go through the authentication hold-back.
 */
#include "runtime/wii/net_ssl_device.h"

#include <algorithm>
#include <cstring>

#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/net_guest_memory.h"

namespace NetworkHle {

std::array<SslSession, kSslSessionCount>& g_sslSessions = *new std::array<SslSession, kSslSessionCount>();

namespace {
namespace sockets = platform::sockets;
using RuntimeHle::IoVector;

constexpr size_t kSendPiece = 65536;
constexpr size_t kReceivePiece = 16384;
// Bounds the handshake loop, so a peer that keeps sending without ever finishing cannot hold the
// guest thread for good.
constexpr int kHandshakeReceiveLimit = 128;
constexpr int kSocketTimeoutMs = 15000;

// The commands with handling of their own. The others from 7 to 15 need a valid session too, but
// change nothing.
enum Command : uint32_t {
  kCreate = 1,
  kConnect = 2,
  kHandshake = 3,
  kRead = 4,
  kWrite = 5,
  kShutDown = 6,
  kHandshakeAgain = 12,
};

const char* ShownHost(const SslSession& session) {
  return session.hostName.empty() ? "?" : session.hostName.c_str();
}

// A vector whose first word can be read or written. Vectors outside guest
// memory are treated as missing: the guest gets a result code, not a fault.
bool WordVector(const std::vector<IoVector>& vectors, size_t index) {
  return index < vectors.size() && vectors[index].length >= 4 && GuestBufferUsable(vectors[index].address, 4);
}

// The session output vector 0 names, when it is in use.
SslSession* SessionAtHand(const std::vector<IoVector>& outputs) {
  if (!WordVector(outputs, 0)) return nullptr;
  // IDs start at 1, slots at 0. An ID of 0 wraps to 4294967295 and fails the range test below.
  const uint32_t slot = Memory::Read32(outputs[0].address) - 1;
  if (slot >= kSslSessionCount || !g_sslSessions[slot].inUse) return nullptr;
  return &g_sslSessions[slot];
}

// Sends everything in pieces; false when a send moves nothing.
bool SendAll(NativeSocket native, const uint8_t* data, size_t size) {
  // An empty buffer counts as sent, which the TLS callers rely on when a step produced nothing to
  // send. A partial send just moves on: 100000 bytes go as 65536 and 34464 if each call takes its
  // full piece.
  while (size > 0) {
    const int64_t sent = sockets::SendSome(native, data, std::min(size, kSendPiece));
    if (sent < 1) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Receives up to one piece into the TLS client: the count, 0 when the peer
// closed, negative on failure.
int64_t ReceiveIntoClient(SslSession& session) {
  // Only feeds the bytes in; the next Handshake or Decrypt call works on them. The session's
  // client must exist already, which both callers ensure.
  uint8_t buffer[kReceivePiece];
  const int64_t received = sockets::ReceiveSome(session.nativeSocket, buffer, sizeof buffer);
  if (received > 0) session.tls->Feed(buffer, static_cast<size_t>(received));
  return received;
}

int32_t RunHandshake(SslSession& session) {
  // Comes first because a plaintext session needs neither a host name nor a TLS client.
  if (session.plaintext) {
    session.handshakeDone = true;
    return kSslOk;
  }
  if (session.hostName.empty()) return kSslWrongHost;
  if (!session.tls) {
    session.tls = platform::tls::Client::Create(session.hostName);
    if (!session.tls) return kSslFailed;
  }
  if (session.nativeSocket == kInvalidNativeSocket) return kSslSocketFailed;
  // SslRead and SslWrite come through here on each call, so a finished handshake has to end at
  // once.
  if (session.handshakeDone) return kSslOk;
  int receives = 0;
  for (;;) {
    std::vector<uint8_t> toSend;
    const platform::tls::HandshakeStep step = session.tls->Handshake(toSend);
    // Sent before the step is judged, because even a final step can leave bytes that the server
    // still has to get.
    if (!SendAll(session.nativeSocket, toSend.data(), toSend.size())) return kSslSocketFailed;
    switch (step) {
      case platform::tls::HandshakeStep::kDone:
        session.handshakeDone = true;
        return kSslOk;
      case platform::tls::HandshakeStep::kWrongHost: return kSslWrongHost;
      case platform::tls::HandshakeStep::kFailed: return kSslFailed;
      // Leaves the switch only; the loop goes on to receive more.
      case platform::tls::HandshakeStep::kNeedInput: break;
    }
    const int64_t received = ReceiveIntoClient(session);
    if (received == 0) return kSslClosed;
    if (received < 0) return kSslReceiveFailed;
    // The 128th receive ends the attempt, and its bytes are not tried any more.
    if (++receives >= kHandshakeReceiveLimit) return kSslFailed;
  }
}

// The guest's host name from output vector 1: up to its length or the first
// NUL. False when the name runs out of its guest memory region before either.
bool ReadHostName(const std::vector<IoVector>& outputs, std::string& name) {
  name.clear();
  // A missing name is no error here: the session is created, and a TLS handshake on it later
  // answers kSslWrongHost.
  if (outputs.size() < 2 || outputs[1].address == 0 || outputs[1].length == 0) return true;
  const IoVector vector = outputs[1];
  if (Memory::Contains(vector.address, vector.length)) {
    const char* text = reinterpret_cast<const char*>(Memory::GetPointer(vector.address, vector.length));
    name.assign(text, strnlen(text, vector.length));
    return true;
  }
  // The stated length may reach past the region although the name ends before it. With a length of
  // 256 and only 10 bytes left, a name whose NUL is among those 10 is still accepted.
  for (uint32_t i = 0; i < vector.length; ++i) {
    // One region, as every other guest buffer.
    if (!Memory::Contains(vector.address, uint64_t{i} + 1)) return false;
    const char c = static_cast<char>(Memory::Read8(vector.address + i));
    if (c == '\0') return true;
    name += c;
  }
  return true;
}

int32_t Create(const std::vector<IoVector>& outputs) {
  // Output vector 0 holds the verification option, which is not applied:
  // the server certificate is always checked.
  std::string name;
  if (!ReadHostName(outputs, name)) return kSslFailed;
  // Takes the lowest free slot; the guest's ID is that slot plus 1.
  for (size_t slot = 0; slot < kSslSessionCount; ++slot) {
    SslSession& session = g_sslSessions[slot];
    if (session.inUse) continue;
    // Must come before the fields are set, since clearing also resets inUse and the host name.
    ClearSslSession(session);
    session.inUse = true;
    session.hostName = std::move(name);
    return static_cast<int32_t>(slot + 1);
  }
  // The name is moved away only when a slot was found, so it can still be shown here.
  NetFail("SSL_NEW host=%s FAILED: all %d session slots in use", name.empty() ? "?" : name.c_str(),
          static_cast<int>(kSslSessionCount));
  return kSslFailed;
}

int32_t Connect(SslSession& session, const std::vector<IoVector>& outputs) {
  if (!WordVector(outputs, 1)) return kSslFailed;
  const uint32_t index = Memory::Read32(outputs[1].address);
  WiiSocket* socket = GetWiiSocket(index);  // sets the last socket error to -8 when there is none
  if (socket == nullptr) return kSslSocketFailed;
  session.socketSlot = static_cast<int32_t>(index);
  session.nativeSocket = socket->nativeSocket;
  session.plaintext = false;
  // The session's loops take a send or receive that moves nothing as an end or a failure, so the
  // socket has to wait for data instead of returning at once.
  socket->nonBlocking = 0;
  (void)SetNonBlocking(socket->nativeSocket, false);
  // Only a connection to port 443 is moved; the same host on another port keeps TLS.
  if (IsRwheelPlaintextSslHost(session.hostName) && socket->remotePort == 443) {
    const int32_t answer = ReconnectWiiSocket(index, 80);
    if (answer != 0) {
      NetFail("SSL_CONNECT host=%s 443->80 plaintext reroute FAILED wii=%d", session.hostName.c_str(), answer);
      return kSslSocketFailed;
    }
    // Read from the table again because reconnecting may give the slot another host socket. The
    // time-outs below are then set on the one in use.
    session.nativeSocket = g_sockets[index].nativeSocket;
    session.plaintext = true;
  }
  (void)sockets::SetStreamTimeouts(session.nativeSocket, kSocketTimeoutMs);
  return kSslOk;
}

// A guest buffer of vector `index`, present and inside guest memory; one
// that leaves guest memory is refused like a missing one.
bool DataVector(const std::vector<IoVector>& vectors, size_t index) {
  return index < vectors.size() && GuestBufferUsable(vectors[index].address, vectors[index].length);
}

// A zero length gives null, which SslRead and SslWrite answer with kSslClosed.
uint8_t* GuestRange(const IoVector& vector) {
  return vector.length == 0 ? nullptr : Memory::GetPointer(vector.address, vector.length);
}

int32_t Read(SslSession& session, const std::vector<IoVector>& inputs) {
  if (!DataVector(inputs, 1)) return kSslFailed;
  const int32_t result = SslRead(session, GuestRange(inputs[1]), inputs[1].length);
  // Logs a failure code once until a different one comes, so a guest repeating a failed read does
  // not fill the log. A receive failure is left out because it may be a mere time-out that the
  // guest retries. A successful read does not reset the remembered code.
  if (result < 0 && result != kSslReceiveFailed && result != session.lastReadError) {
    session.lastReadError = result;
    NetFail("SSL_READ host=%s FAILED ssl_err=%d%s", ShownHost(session), result,
            result == kSslClosed ? " (peer closed)" : "");
  }
  return result;
}

int32_t Write(SslSession& session, const std::vector<IoVector>& outputs) {
  if (!DataVector(outputs, 1)) return kSslFailed;
  const uint8_t* data = GuestRange(outputs[1]);
  const uint32_t length = outputs[1].length;
  std::vector<uint8_t> replacement;
  int32_t result = 0;
  // Serves the failure message only; it becomes the replacement's size when held bytes go out.
  size_t sentSize = length;
  switch (PrepareNasSslWrite(session, data, length, replacement)) {
    // The guest is told that all of it went, so it carries on with the rest of its request.
    case NasWrite::kHeld: return static_cast<int32_t>(length);
    case NasWrite::kSendReplacement:
      sentSize = replacement.size();
      result = SslWrite(session, replacement.data(), replacement.size());
      // The guest must see its own length, not the total. With 300 bytes held and 200 written now,
      // 500 go out and the answer is 200.
      if (result >= 0 && static_cast<size_t>(result) == replacement.size()) result = static_cast<int32_t>(length);
      break;
    case NasWrite::kSendAsIs: result = SslWrite(session, data, length); break;
  }
  if (result < 0 && result != session.lastWriteError) {
    session.lastWriteError = result;
    NetFail("SSL_WRITE host=%s size=%u FAILED ssl_err=%d", ShownHost(session), static_cast<unsigned>(sentSize),
            result);
  }
  return result;
}

int32_t Dispatch(uint32_t command, const std::vector<IoVector>& inputs, const std::vector<IoVector>& outputs) {
  // Handled before the session lookup, since output vector 0 holds no session ID for this command.
  if (command == kCreate) return Create(outputs);
  // This and the next two lines answer numbers that need no session; what remains, 2 to 15, must
  // name one in use.
  if (command == 0 || command > 21) return kSslFailed;
  if (command >= 16 && command <= 19) return kSslFailed;
  if (command == 20 || command == 21) return kSslOk;
  SslSession* session = SessionAtHand(outputs);
  if (session == nullptr) return kSslBadSession;
  switch (command) {
    case kConnect: return Connect(*session, outputs);
    case kHandshake:
    case kHandshakeAgain: return SslHandshake(*session);
    case kRead: return Read(*session, inputs);
    case kWrite: return Write(*session, outputs);
    case kShutDown: ClearSslSession(*session); return kSslOk;
    // Client certificates, root certificates and verification options are
    // accepted and not applied: the system's trust store decides.
    default: return kSslOk;
  }
}

}  // namespace

void ClearSslSession(SslSession& session) {
  session.tls.reset();
  session.inUse = false;
  session.handshakeDone = false;
  session.plaintext = false;
  session.socketSlot = -1;
  session.nativeSocket = kInvalidNativeSocket;
  // Swapping with an empty temporary gives the memory back, which clear() need not do.
  std::string().swap(session.hostName);
  std::vector<uint8_t>().swap(session.pendingRequestBytes);
  std::vector<uint8_t>().swap(session.receivedPlaintext);
  session.handshakeFailureLogged = false;
  session.lastReadError = 0;
  session.lastWriteError = 0;
}

void ClearSslSessionsForSocket(uint32_t slot) {
  for (SslSession& session : g_sslSessions) {
    // The sign is tested before the cast: an unbound session's -1 would otherwise turn into
    // 4294967295.
    if (session.inUse && session.socketSlot >= 0 && static_cast<uint32_t>(session.socketSlot) == slot) {
      ClearSslSession(session);
    }
  }
}

void ReleaseSslSessionsBoundTo(uint32_t slot) { ClearSslSessionsForSocket(slot); }

// Wraps RunHandshake so that a session logs its first handshake failure only, though each later
// read or write may try again. The mark lasts until the session is cleared.
int32_t SslHandshake(SslSession& session) {
  const int32_t result = RunHandshake(session);
  if (result != kSslOk && !session.handshakeFailureLogged) {
    NetFail("ssl handshake FAILED host=%s ssl_err=%d", ShownHost(session), result);
    session.handshakeFailureLogged = true;
  }
  return result;
}

int32_t SslWrite(SslSession& session, const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return kSslClosed;
  const int32_t handshake = SslHandshake(session);
  if (handshake != kSslOk) return handshake;
  if (session.plaintext) {
    return SendAll(session.nativeSocket, data, length) ? static_cast<int32_t>(length) : kSslSocketFailed;
  }
  for (size_t done = 0; done < length;) {
    // Each message is encrypted and sent before the next one is made. If a later one fails, the
    // answer is the error code, not the count of bytes already gone.
    const size_t chunk = std::min(length - done, platform::tls::kMaximumMessageSize);
    std::vector<uint8_t> records;
    if (!session.tls->Encrypt(data + done, chunk, records)) return kSslFailed;
    if (!SendAll(session.nativeSocket, records.data(), records.size())) return kSslSocketFailed;
    done += chunk;
  }
  return static_cast<int32_t>(length);
}

int32_t SslRead(SslSession& session, uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return kSslClosed;
  const int32_t handshake = SslHandshake(session);
  if (handshake != kSslOk) return handshake;
  // Hands over whatever one receive brings, which may be less than the guest asked for.
  if (session.plaintext) {
    const int64_t received = sockets::ReceiveSome(session.nativeSocket, buffer, length);
    if (received == 0) return kSslClosed;
    return received < 0 ? kSslReceiveFailed : static_cast<int32_t>(received);
  }
  for (;;) {
    std::vector<uint8_t>& plaintext = session.receivedPlaintext;
    // Decrypted bytes left from an earlier call go first, without touching the socket. With 100 at
    // hand and a read of 30, the guest gets 30 and the other 70 wait for later reads.
    if (!plaintext.empty()) {
      const size_t count = std::min(length, plaintext.size());
      std::memcpy(buffer, plaintext.data(), count);
      plaintext.erase(plaintext.begin(), plaintext.begin() + static_cast<std::ptrdiff_t>(count));
      return static_cast<int32_t>(count);
    }
    std::vector<uint8_t> toSend;
    const platform::tls::DecryptStep step = session.tls->Decrypt(plaintext, toSend);
    // Decrypting can also produce bytes for the peer; they go out before the step is acted on.
    if (!SendAll(session.nativeSocket, toSend.data(), toSend.size())) return kSslSocketFailed;
    switch (step) {
      // Back to the top of the loop, where the new plaintext is copied out.
      case platform::tls::DecryptStep::kData: continue;
      case platform::tls::DecryptStep::kClosed: return kSslClosed;
      case platform::tls::DecryptStep::kFailed: return kSslFailed;
      // More ciphertext is needed: falls through to the receive below, then tries to decrypt
      // again.
      case platform::tls::DecryptStep::kNeedInput: break;
    }
    const int64_t received = ReceiveIntoClient(session);
    if (received == 0) return kSslClosed;
    if (received < 0) return kSslReceiveFailed;
  }
}

void WriteSslReturn(const std::vector<IoVector>& inputs, int32_t result) {
  if (WordVector(inputs, 0)) Memory::Write32(inputs[0].address, static_cast<uint32_t>(result));
}

int32_t HandleSslIoctlv(uint32_t command, const std::vector<IoVector>& inputs, const std::vector<IoVector>& outputs) {
  // The command has finished before its result is stored, so failures such as a bad session reach
  // the guest the same way as a success.
  WriteSslReturn(inputs, Dispatch(command, inputs, outputs));
  return 0;
}

}  // namespace NetworkHle
