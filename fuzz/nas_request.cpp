// Any run of guest writes through the authentication-request hold-back: a
// request held until it is whole (or too large) is handed on in one piece,
// and not a byte is lost, added or reordered on the way.
//
// Input: a flags byte (bit 0: the SSL session form, else the plain socket
// form; bit 1: the session's host is not the authentication service), then
// writes of a 2-byte length and that many data bytes until the input ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "runtime/wii/net_ssl_device.h"
#include "runtime/wii/wii_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t flags = in.Byte();
  const bool sslForm = (flags & 1) != 0;
  NetworkHle::SslSession session;
  session.hostName = (flags & 2) != 0 ? "example.org" : "nas.example.org";
  NetworkHle::WiiSocket socket;
  socket.type = platform::sockets::kTypeStream;
  socket.remotePort = 80;
  std::vector<uint8_t>& pending = sslForm ? session.pendingRequestBytes : socket.pendingRequestBytes;

  std::vector<uint8_t> written;  // every byte the guest wrote, in order
  std::vector<uint8_t> sent;     // every byte that went to the peer, in order
  while (!in.Done()) {
    const size_t length = size_t{in.Byte()} << 8 | in.Byte();
    std::vector<uint8_t> piece;
    for (size_t i = 0; i < length && !in.Done(); ++i) piece.push_back(in.Byte());
    written.insert(written.end(), piece.begin(), piece.end());
    std::vector<uint8_t> replacement;
    const NetworkHle::NasWrite answer =
        sslForm ? NetworkHle::PrepareNasSslWrite(session, piece.data(), piece.size(), replacement)
                : NetworkHle::PreparePlainNasTcpWrite(socket, piece.data(), piece.size(), replacement);
    switch (answer) {
      case NetworkHle::NasWrite::kSendAsIs:
        // Only an empty write or one outside a held request: nothing may
        // wait behind data that goes out as it is.
        if (!replacement.empty() || (!piece.empty() && !pending.empty())) std::abort();
        sent.insert(sent.end(), piece.begin(), piece.end());
        break;
      case NetworkHle::NasWrite::kHeld:
        if (!replacement.empty() || pending.empty() || pending.size() > NetworkHle::kMaximumHeldRequest) std::abort();
        break;
      case NetworkHle::NasWrite::kSendReplacement:
        if (!pending.empty() || replacement.empty()) std::abort();
        sent.insert(sent.end(), replacement.begin(), replacement.end());
        break;
      default:
        std::abort();
    }
  }
  sent.insert(sent.end(), pending.begin(), pending.end());
  if (sent != written) std::abort();
  return 0;
}
