// The small networking layer under LAN play: IPv4 addresses with ports and
// their texts, a non-blocking UDP socket with a waiting receive, the machine's
// IPv4 interfaces with their broadcast addresses, the Tailscale address test
// and the name this device shows to others. Synchronous; no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/udp_socket.h"

namespace Netplay {

// IPv4 address and port in host byte order (first octet in the top byte).
// An address with IP 0 or port 0 is not usable for sending.
struct Address {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const Address&) const = default;
};

struct LocalInterface {
  uint32_t ip = 0;
  // All host bits of the on-link prefix set; 0 when the interface gets no
  // broadcast (a /31 or /32 link, or a Tailscale address).
  uint32_t broadcast = 0;
  bool operator==(const LocalInterface&) const = default;
};

// "a.b.c.d", top octet first.
std::string IpToString(uint32_t ip);
// "a.b.c.d:port".
std::string ToString(const Address& address);

// Strict dotted-quad text with an optional ":port" (default port otherwise).
// When the text is well formed `out` is written; the result is true only when
// both the IP and the port are non-zero.
bool ParseAddress(std::string_view text, uint16_t defaultPort, Address& out);
// ParseAddress first; otherwise the system resolver for a host name, with an
// optional ":port" after the last colon. True when both parts are non-zero.
bool ResolveAddress(std::string_view text, uint16_t defaultPort, Address& out);

// 100.64.0.0/10, the range Tailscale hands out.
bool IsTailscaleIp(uint32_t ip);

// A UDP socket owned by value by its user; one thread uses it at a time.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket() { Close(); }
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Opens a broadcast-capable socket. Port 0 leaves it unbound: the system
  // picks a port at the first send. Otherwise it is bound to 0.0.0.0:port; a
  // bind that fails leaves the object closed, so the caller can try again.
  bool Open(uint16_t port);
  void Close();
  bool IsOpen() const { return socket_.IsOpen(); }
  // The bound local port; 0 while not known.
  uint16_t LocalPort() const { return localPort_; }
  bool IsBound() const { return bound_; }

  // True when the whole datagram was handed to the system. A closed socket
  // and an address with IP 0 or port 0 send nothing.
  bool SendTo(const Address& to, const void* bytes, size_t length);
  // One datagram's length (with `from` set), 0 for "nothing" (no datagram
  // within the time-out, an ICMP unreachable answer, a datagram larger than
  // `capacity`, which is dropped), -1 for a closed socket or a hard error.
  // A socket that is not bound yet cannot receive: it waits out the time-out
  // on the host clock and returns 0.
  int ReceiveFrom(Address& from, void* buffer, size_t capacity, int timeoutMs);

 private:
  platform::UdpSocket socket_;
  uint16_t localPort_ = 0;
  bool bound_ = false;
};

// The machine's usable IPv4 interfaces (up, not loopback), in system order.
std::vector<LocalInterface> LocalInterfaces();

// The name set with SetDeviceName, else the computer's name, else "Player".
std::string DeviceName();
void SetDeviceName(std::string name);

}  // namespace Netplay
