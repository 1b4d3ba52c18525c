// "/dev/net/ssl" with scripts of any commands and any guest vectors: in
// guest memory, running out of it, unmapped, short or missing. Guest socket
// 0 is one end of a local socket pair whose other end has already said all
// it will (the input's "server bytes") and sends nothing more, so every
// handshake and read ends at once. No request throws, each answers 0 and
// writes only inside its input vectors.
//
// Input: the server byte count (2 bytes) and the server bytes, four requests
// (a command byte, a count byte: inputs in its low nibble, outputs in its
// high one, then four vectors of placement and length words: inputs 0 and 1,
// outputs 0 and 1), then the arena's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "fuzz/net_guest_arena.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/net_ssl_device.h"
#include "runtime/wii/wii_socket.h"

namespace {

constexpr int kRequests = 4;
constexpr size_t kMaximumServerBytes = 4096;

struct Request {
  uint32_t command = 0;
  std::vector<RuntimeHle::IoVector> inputs, outputs;
};

void ResetDevice() {
  for (NetworkHle::SslSession& session : NetworkHle::g_sslSessions) NetworkHle::ClearSslSession(session);
  NetworkHle::CleanupAllWiiSockets();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    net_fuzz::Init();
    // No trust store: every certificate is refused, and none is loaded per
    // handshake.
    setenv("SSL_CERT_FILE", "/nonexistent/ferrowick-fuzz.pem", 1);
    setenv("SSL_CERT_DIR", "/nonexistent/ferrowick-fuzz", 1);
    return true;
  }();
  (void)ready;
  FuzzReader in(data, size);
  size_t serverBytes = (size_t{in.Byte()} << 8 | in.Byte()) % (kMaximumServerBytes + 1);
  std::vector<uint8_t> server;
  for (size_t i = 0; i < serverBytes && !in.Done(); ++i) server.push_back(in.Byte());
  serverBytes = server.size();
  Request requests[kRequests];
  for (Request& request : requests) {
    request.command = in.Byte() % 24;
    const uint8_t counts = in.Byte();
    for (int i = 0; i < 2; ++i) {
      const uint32_t address = net_fuzz::Place(in.Word());
      request.inputs.push_back({address, net_fuzz::Length(in.Word())});
    }
    for (int i = 0; i < 2; ++i) {
      const uint32_t address = net_fuzz::Place(in.Word());
      request.outputs.push_back({address, net_fuzz::Length(in.Word())});
    }
    request.inputs.resize((counts & 0xF) % 3);
    request.outputs.resize((counts >> 4) % 3);
  }
  net_fuzz::Seed(data, size, 2 + serverBytes + kRequests * (2 + 4 * 8));

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  for (size_t done = 0; done < server.size();) {
    const ssize_t sent = ::send(pair[1], server.data() + done, server.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) std::abort();
    done += static_cast<size_t>(sent);
  }
  // The peer still takes what the client sends, but says nothing more.
  ::shutdown(pair[1], SHUT_WR);
  if (NetworkHle::AddWiiSocket(pair[0], 2, 1, 0) != 0) std::abort();
  NetworkHle::g_sockets[0].connected = 1;
  NetworkHle::g_sockets[0].remotePort = 443;

  for (const Request& request : requests) {
    std::vector<std::pair<uint32_t, uint64_t>> allowed;
    for (const RuntimeHle::IoVector& vector : request.inputs) allowed.emplace_back(vector.address, vector.length);
    const net_fuzz::Watch watch;
    if (NetworkHle::HandleSslIoctlv(request.command, request.inputs, request.outputs) != 0) std::abort();
    watch.OnlyChangedInside(allowed);
  }
  ResetDevice();
  ::close(pair[1]);
  return 0;
}
