// A throw-away certificate and a one-connection TLS server on loopback for
// the TLS client's tests. The server runs its script on its own thread once
// its handshake succeeded; the object joins that thread when it goes.
//
// Its sockets carry 20-second time-outs only so that a broken client fails
// the test instead of hanging it; no test depends on them.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/config/config_test_support.h"

namespace tlstest {

struct TestCertificate {
  std::string certificatePem;
  std::string keyPem;
};

inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// A self-signed certificate whose alternative name is `subjectAltName`
// ("DNS:host" or "IP:127.0.0.1"), on a fresh P-256 key.
inline TestCertificate MakeCertificate(const std::string& subjectAltName) {
  static std::atomic<long> serial{1};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ferrowick test"), -1,
                             -1, 0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  std::string altName = subjectAltName;
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altName.data());
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  X509_sign(certificate, key, EVP_sha256());
  BIO* certificateBio = BIO_new(BIO_s_mem());
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certificateBio, certificate);
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  TestCertificate result{BioText(certificateBio), BioText(keyBio)};
  BIO_free(certificateBio);
  BIO_free(keyBio);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return result;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Makes `certificatePem` the only certificate the TLS client trusts while
// the object lives (OpenSSL's default paths follow these variables).
class TrustOnly {
 public:
  explicit TrustOnly(const std::string& certificatePem) {
    WriteText(folder_.path() / "trusted.pem", certificatePem);
    std::filesystem::create_directories(folder_.path() / "none");
    environment_.Set("SSL_CERT_FILE", (folder_.path() / "trusted.pem").string());
    environment_.Set("SSL_CERT_DIR", (folder_.path() / "none").string());
  }

 private:
  config_test::TempFolder folder_;
  config_test::ScopedEnvironment environment_;
};

inline void SetTimeouts(int fd) {
  timeval limit{};
  limit.tv_sec = 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Reads exactly `size` plaintext bytes; fewer when the stream ends first.
inline std::string ReadExactly(SSL* ssl, size_t size) {
  std::string text;
  char buffer[4096];
  while (text.size() < size) {
    const int read = SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof buffer, size - text.size())));
    if (read <= 0) break;
    text.append(buffer, static_cast<size_t>(read));
  }
  return text;
}

class TlsTestServer {
 public:
  using Script = std::function<void(SSL*)>;

  TlsTestServer(TestCertificate certificate, Script script) {
    // The server writes through plain descriptors: a client that left early
    // must fail a write, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    SetTimeouts(listener_);
    thread_ = std::thread([this, certificate = std::move(certificate), script = std::move(script)] {
      Serve(certificate, script);
    });
  }
  ~TlsTestServer() {
    thread_.join();
    ::close(listener_);
  }
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  uint16_t port() const { return port_; }
  // Valid once the object is gone or the script ran.
  bool handshakeSucceeded() const { return handshakeSucceeded_; }

 private:
  void Serve(const TestCertificate& certificate, const Script& script) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    SetTimeouts(client);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* certificateBio = BIO_new_mem_buf(certificate.certificatePem.data(),
                                          static_cast<int>(certificate.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(certificate.keyPem.data(), static_cast<int>(certificate.keyPem.size()));
    X509* x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, x509);
    SSL_CTX_use_PrivateKey(context, key);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      handshakeSucceeded_ = true;
      script(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    X509_free(x509);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    ERR_clear_error();
    ::close(client);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> handshakeSucceeded_{false};
  std::thread thread_;
};

}  // namespace tlstest
