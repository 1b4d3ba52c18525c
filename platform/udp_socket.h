// IPv4 datagram sockets and IPv4 name resolution, for LAN play.
//
// Addresses and ports are in host byte order throughout (the first octet of
// an address in the top byte). A socket is non-blocking: waiting happens only
// in WaitReadable. ICMP "port unreachable" answers to earlier sends never show
// up as receive errors (Linux reports them on connected UDP sockets only, and
// these are never connected; Winsock needs SIO_UDP_CONNRESET switched off for
// the same effect). A datagram larger than the receive buffer is dropped and
// reported as too large, as Winsock does, rather than handed over cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace platform {

struct Ipv4Endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // A new unbound IPv4 datagram socket, closing whatever this object held.
  // Broadcast sending is allowed; an option the system refuses is left as it
  // was (the socket still works for unicast).
  [[nodiscard]] Status Open();
  bool IsOpen() const { return handle_ >= 0; }
  void Close();

  // Binds to every local address (0.0.0.0) and `port`.
  [[nodiscard]] Status Bind(uint16_t port);
  // The local port the socket is bound to; 0 while the system chose none.
  [[nodiscard]] Status LocalPort(uint16_t& port) const;

  // One datagram; `sent` says how many bytes the system took.
  [[nodiscard]] Status SendTo(Ipv4Endpoint to, const void* data, size_t size, size_t& sent);

  // Waits at most `timeoutMs` for a datagram; true when one is waiting. A
  // failed or interrupted wait reads as "nothing".
  bool WaitReadable(int timeoutMs);

  enum class Received {
    kDatagram,     // `length` bytes from `from`
    kNothing,      // nothing waiting
    kUnreachable,  // an earlier send was answered by ICMP unreachable
    kTooLarge,     // a datagram larger than `capacity` was dropped
    kFailed,       // any other error; `error` holds errno
  };
  Received ReceiveFrom(Ipv4Endpoint& from, void* buffer, size_t capacity, size_t& length, int& error);

 private:
  int handle_ = -1;
};

// The first IPv4 address the system resolver gives for `host` (a name or a
// numeric address).
[[nodiscard]] Status ResolveIpv4(const std::string& host, uint32_t& ip);

}  // namespace platform
