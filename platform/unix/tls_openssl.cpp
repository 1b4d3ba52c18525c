/*
 * Runs the client side of a TLS connection entirely in memory: OpenSSL reads and writes two memory
 * BIOs, and the caller carries the bytes to and from the peer. Feed queues the peer's bytes;
 * Handshake, Encrypt and Decrypt let OpenSSL work and append whatever it wants sent to the
 * caller's toSend. Handshake has to finish before Encrypt or Decrypt will work, and a failed
 * handshake is remembered and blocks all three from then on.
 */
#include <climits>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/tls.h"

namespace platform::tls {

struct Client::State {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  BIO* incoming = nullptr;  // owned by ssl
  BIO* outgoing = nullptr;  // owned by ssl
  bool handshakeFailed = false;
  // Meaningful only once handshakeFailed is set; Handshake then repeats it without touching
  // OpenSSL again.
  HandshakeStep failure = HandshakeStep::kFailed;

  // Both calls accept null, so a State that Create abandons halfway can be destroyed as it is.
  ~State() {
    SSL_free(ssl);
    SSL_CTX_free(context);
  }

  // Appends everything in the outgoing BIO to toSend, keeping what is already there. The vector
  // grows by the pending count first and is then cut back to what BIO_read really returned, so a
  // failed read leaves no stray zero bytes.
  void Drain(std::vector<uint8_t>& toSend) const {
    size_t pending = BIO_ctrl_pending(outgoing);
    while (pending > 0) {
      const size_t at = toSend.size();
      const int chunk = static_cast<int>(pending > INT_MAX ? INT_MAX : pending);
      toSend.resize(at + static_cast<size_t>(chunk));
      const int read = BIO_read(outgoing, toSend.data() + at, chunk);
      toSend.resize(at + static_cast<size_t>(read > 0 ? read : 0));
      if (read <= 0) break;
      pending = BIO_ctrl_pending(outgoing);
    }
  }
};

namespace {

// An IP literal is checked against the certificate's addresses and is sent
// as no server name (names only, by the protocol's rules).
bool SetPeerIdentity(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
  // This call succeeds only when the text parses as an IP address, so it doubles as the test for a
  // literal; a host name fails here and goes on to the name checks.
  if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1) return true;
  X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, host.c_str()) != 1) return false;
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

}  // namespace

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;

std::unique_ptr<Client> Client::Create(std::string_view hostName) {
  // The name is later passed on as a C string, so an embedded NUL would cut it short and a
  // different name would be checked.
  if (hostName.empty() || hostName.find('\0') != std::string_view::npos) return nullptr;
  auto state = std::make_unique<State>();
  state->context = SSL_CTX_new(TLS_client_method());
  if (state->context == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  // On a client this makes a certificate that fails verification, a host mismatch included, end
  // the handshake.
  SSL_CTX_set_verify(state->context, SSL_VERIFY_PEER, nullptr);
  // A missing store only means no peer is trusted.
  (void)SSL_CTX_set_default_verify_paths(state->context);
  // The error queue belongs to the thread, not to this object, so entries left here could mislead
  // a later SSL_get_error on another connection.
  ERR_clear_error();
  state->ssl = SSL_new(state->context);
  state->incoming = BIO_new(BIO_s_mem());
  state->outgoing = BIO_new(BIO_s_mem());
  if (state->ssl == nullptr || state->incoming == nullptr || state->outgoing == nullptr) {
    // Before SSL_set_bio nothing else owns the BIOs, so they are freed by hand; BIO_free ignores
    // null.
    BIO_free(state->incoming);
    BIO_free(state->outgoing);
    ERR_clear_error();
    return nullptr;
  }
  // An empty input is "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(state->incoming, -1);
  // From here ssl owns both BIOs, so the early return below must not free them.
  SSL_set_bio(state->ssl, state->incoming, state->outgoing);
  SSL_set_connect_state(state->ssl);
  if (!SetPeerIdentity(state->ssl, std::string(hostName))) {
    ERR_clear_error();
    return nullptr;
  }
  return std::unique_ptr<Client>(new Client(std::move(state)));
}

void Client::Feed(const uint8_t* data, size_t size) {
  while (size > 0 && data != nullptr) {
    const int chunk = static_cast<int>(size > INT_MAX ? INT_MAX : size);
    const int written = BIO_write(state_->incoming, data, chunk);
    if (written <= 0) break;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Called again after each Feed while it returns kNeedInput. The first call, with no input yet,
// puts the client's opening message in toSend and returns kNeedInput.
HandshakeStep Client::Handshake(std::vector<uint8_t>& toSend) {
  State& state = *state_;
  if (state.handshakeFailed) return state.failure;
  if (SSL_is_init_finished(state.ssl)) return HandshakeStep::kDone;
  // SSL_get_error also looks at the thread's queue; a stale entry would turn "wants more input"
  // into a failure.
  ERR_clear_error();
  const int result = SSL_do_handshake(state.ssl);
  // Whatever the outcome, the peer gets what was produced (an alert too).
  state.Drain(toSend);
  if (result == 1) return HandshakeStep::kDone;
  if (SSL_get_error(state.ssl, result) == SSL_ERROR_WANT_READ) return HandshakeStep::kNeedInput;
  const long verdict = SSL_get_verify_result(state.ssl);
  const bool wrongHost = verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH;
  ERR_clear_error();
  state.handshakeFailed = true;
  state.failure = wrongHost ? HandshakeStep::kWrongHost : HandshakeStep::kFailed;
  return state.failure;
}

// Splits data into messages of at most kMaximumMessageSize. When it returns false, toSend may
// already hold records for the earlier pieces; a size of 0 succeeds and sends nothing.
bool Client::Encrypt(const uint8_t* data, size_t size, std::vector<uint8_t>& toSend) {
  State& state = *state_;
  if (state.handshakeFailed || !SSL_is_init_finished(state.ssl)) return false;
  while (size > 0) {
    if (data == nullptr) return false;
    const size_t chunk = size > kMaximumMessageSize ? kMaximumMessageSize : size;
    ERR_clear_error();
    const int written = SSL_write(state.ssl, data, static_cast<int>(chunk));
    state.Drain(toSend);
    if (written <= 0) {
      ERR_clear_error();
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads until OpenSSL has no more complete records, so one kData can cover several messages, all
// appended to plaintext.
DecryptStep Client::Decrypt(std::vector<uint8_t>& plaintext, std::vector<uint8_t>& toSend) {
  State& state = *state_;
  if (state.handshakeFailed || !SSL_is_init_finished(state.ssl)) return DecryptStep::kFailed;
  bool gotData = false;
  uint8_t buffer[kMaximumMessageSize];
  for (;;) {
    ERR_clear_error();
    const int read = SSL_read(state.ssl, buffer, sizeof buffer);
    if (read > 0) {
      plaintext.insert(plaintext.end(), buffer, buffer + read);
      gotData = true;
      continue;
    }
    // Has to come before the queue is cleared, since the answer depends on it.
    const int error = SSL_get_error(state.ssl, read);
    // Reading can itself produce output, such as the reply to a key update.
    state.Drain(toSend);
    ERR_clear_error();
    // Data already taken is handed over first; the end or the failure stays
    // and shows on the next call.
    if (gotData) return DecryptStep::kData;
    if (error == SSL_ERROR_WANT_READ) return DecryptStep::kNeedInput;
    if (error == SSL_ERROR_ZERO_RETURN) return DecryptStep::kClosed;
    return DecryptStep::kFailed;
  }
}

}  // namespace platform::tls
