// A TLS client that works on bytes, not on a socket: the caller carries the
// records between the client and the peer (Feed what it received, send what
// a step appends to `toSend`), so it chooses its own transport, blocking
// and time-outs.
//
// The peer's certificate chain is checked against the system's trust store
// (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR), and
// the end certificate must name the host the client was made for, which is
// also sent as the server name. Protocol versions are the system's defaults.
// Nothing here writes logs: key material and session data never leave the
// client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::tls {

// The largest plaintext one record carries.
constexpr size_t kMaximumMessageSize = 16384;

enum class HandshakeStep {
  kDone,       // established: Encrypt and Decrypt may be used
  kNeedInput,  // Feed more bytes from the peer, then call again
  kWrongHost,  // the certificate is sound but names another host
  kFailed,     // any other failure: untrusted certificate, protocol error
};

enum class DecryptStep {
  kData,       // plaintext was appended (perhaps more is buffered: call again)
  kNeedInput,  // nothing complete: Feed more bytes from the peer
  kClosed,     // the peer ended TLS (close_notify)
  kFailed,
};

class Client {
 public:
  // A client for `hostName`; null when the TLS library cannot set one up
  // (no trust store to load is no failure: every peer is then refused).
  static std::unique_ptr<Client> Create(std::string_view hostName);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Bytes received from the peer, kept until a step consumes them.
  void Feed(const uint8_t* data, size_t size);
  // Runs the handshake as far as the fed bytes allow. A failed handshake
  // stays failed: later calls answer the same step.
  HandshakeStep Handshake(std::vector<uint8_t>& toSend);
  // Appends the records of `size` plaintext bytes to `toSend`; false on a
  // failure or before the handshake is done.
  bool Encrypt(const uint8_t* data, size_t size, std::vector<uint8_t>& toSend);
  // Decrypts the fed records it can, appending plaintext; protocol answers
  // the peer asks for (key updates) are appended to `toSend`.
  DecryptStep Decrypt(std::vector<uint8_t>& plaintext, std::vector<uint8_t>& toSend);

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::tls
