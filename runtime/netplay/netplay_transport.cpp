/*
 * Provides the IPv4 side of LAN play: it turns text into addresses and back, wraps a platform UDP
 * socket, lists the machine's usable interfaces and supplies the player's device name. Addresses
 * are plain 32-bit numbers with the first octet in the top byte, so ranges and masks work by
 * ordinary arithmetic. A socket must be opened before use, and it receives nothing until it has a
 * local port, either from Open or from its first successful send. The device name and the
 * replaceable system sources are globals, each group under its own mutex.
 */
#include "runtime/netplay/netplay_transport.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/network_interfaces.h"
#include "runtime/cpu/host_clock.h"
#include "runtime/netplay/netplay_transport_testing.h"

namespace {
std::mutex g_nameMutex;
std::string g_deviceName;  // guarded by g_nameMutex; empty until set

// The system sources, replaceable by tests.
std::mutex g_sourceMutex;
NetplayTransportTesting::InterfaceSource g_interfaceSource;
NetplayTransportTesting::ComputerNameSource g_computerNameSource;

// A Windows computer name has at most 15 characters; a longer Linux host name
// is cut to the same length so that it fits where the menus expect it.
constexpr size_t kComputerNameBytes = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The source is copied under the lock and called after unlocking, so a slow source blocks nobody
// and one that calls a setter here does not deadlock on the non-recursive mutex. ComputerName
// follows the same pattern.
platform::Status SystemInterfaces(std::vector<platform::Ipv4InterfaceAddress>& addresses) {
  std::unique_lock lock(g_sourceMutex);
  if (g_interfaceSource) {
    auto source = g_interfaceSource;
    lock.unlock();
    return source(addresses);
  }
  lock.unlock();
  return platform::Ipv4InterfaceAddresses(addresses);
}

platform::Status ComputerName(std::string& name) {
  std::unique_lock lock(g_sourceMutex);
  if (g_computerNameSource) {
    auto source = g_computerNameSource;
    lock.unlock();
    return source(name);
  }
  lock.unlock();
  return platform::HostName(name);
}
}  // namespace

namespace NetplayTransportTesting {
void SetInterfaceSource(InterfaceSource source) {
  std::lock_guard lock(g_sourceMutex);
  g_interfaceSource = std::move(source);
}

void SetComputerNameSource(ComputerNameSource source) {
  std::lock_guard lock(g_sourceMutex);
  g_computerNameSource = std::move(source);
}
}  // namespace NetplayTransportTesting

namespace Netplay {

std::string IpToString(uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu, ip & 0xFFu);
  return text;
}

std::string ToString(const Address& address) { return IpToString(address.ip) + ":" + std::to_string(address.port); }

bool ParseAddress(std::string_view text, uint16_t defaultPort, Address& out) {
  const size_t size = text.size();
  size_t at = 0;
  uint32_t ip = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (at >= size || text[at] != '.') return false;
      ++at;
    }
    if (at >= size || !IsDigit(text[at])) return false;
    uint32_t value = 0;
    while (at < size && IsDigit(text[at])) {
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      // Checked after each digit, so a long run of digits is refused before the value could
      // overflow.
      if (value >= 256) return false;
      ++at;
    }
    ip = (ip << 8) | value;
  }
  uint32_t port = defaultPort;
  if (at < size) {
    if (text[at] != ':' || at + 1 >= size) return false;
    port = 0;
    for (++at; at < size; ++at) {
      if (!IsDigit(text[at])) return false;
      port = port * 10 + static_cast<uint32_t>(text[at] - '0');
      if (port > 0xFFFF) return false;
    }
  }
  out.ip = ip;
  out.port = static_cast<uint16_t>(port);
  return ip != 0 && port != 0;
}

bool ResolveAddress(std::string_view text, uint16_t defaultPort, Address& out) {
  // Numeric addresses are settled here without asking the resolver, which may have to wait for the
  // network.
  if (ParseAddress(text, defaultPort, out)) return true;
  std::string_view host = text;
  uint32_t port = defaultPort;
  if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = 0;
    for (size_t at = colon + 1; at < text.size() && IsDigit(text[at]); ++at) {
      port = port * 10 + static_cast<uint32_t>(text[at] - '0');
      // A port past 65535 would otherwise wrap to some other port.
      if (port > 0xFFFF) return false;
    }
  }
  // The resolver reads up to the first NUL; a name with one inside is not
  // the name that was given.
  if (host.find('\0') != std::string_view::npos) return false;
  uint32_t ip = 0;
  if (!platform::ResolveIpv4(std::string(host), ip).ok()) return false;
  out.ip = ip;
  out.port = static_cast<uint16_t>(port);
  return ip != 0 && port != 0;
}

bool IsTailscaleIp(uint32_t ip) { return ip >= 0x64400000u && ip <= 0x647FFFFFu; }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : socket_(std::move(other.socket_)),
      localPort_(std::exchange(other.localPort_, 0)),
      bound_(std::exchange(other.bound_, false)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // Releases the socket held so far before taking over the other one; the self-assignment test
    // above keeps this from closing the very socket being moved.
    Close();
    socket_ = std::move(other.socket_);
    localPort_ = std::exchange(other.localPort_, 0);
    bound_ = std::exchange(other.bound_, false);
  }
  return *this;
}

bool UdpSocket::Open(uint16_t port) {
  Close();
  if (!socket_.Open().ok()) return false;
  // Port 0 leaves the socket open but unbound; SendTo records the port once the system has picked
  // one.
  if (port == 0) return true;
  if (!socket_.Bind(port).ok()) {
    socket_.Close();
    return false;
  }
  uint16_t local = 0;
  (void)socket_.LocalPort(local);
  localPort_ = local;
  bound_ = true;
  return true;
}

void UdpSocket::Close() {
  socket_.Close();
  localPort_ = 0;
  bound_ = false;
}

bool UdpSocket::SendTo(const Address& to, const void* bytes, size_t length) {
  if (!socket_.IsOpen() || to.ip == 0 || to.port == 0) return false;
  size_t sent = 0;
  const bool ok = socket_.SendTo({to.ip, to.port}, bytes, length, sent).ok();
  if (!bound_ && ok) {
    // The system bound the socket to a port of its choice for this send.
    uint16_t local = 0;
    (void)socket_.LocalPort(local);
    localPort_ = local;
    bound_ = true;
  }
  // A datagram sent only in part counts as a failure.
  return ok && sent == length;
}

// Returns the datagram's length, 0 when there is nothing to use, and -1 when the socket is closed
// or the receive failed. `from` is written only when a datagram arrived.
int UdpSocket::ReceiveFrom(Address& from, void* buffer, size_t capacity, int timeoutMs) {
  if (!socket_.IsOpen()) return -1;
  if (!bound_) {
    // An unbound socket cannot receive, yet the full timeout is still spent, so a caller that
    // polls in a loop does not spin.
    if (timeoutMs > 0) HostClock::SleepUntil(HostClock::Now() + std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  if (timeoutMs > 0 && !socket_.WaitReadable(timeoutMs)) return 0;
  platform::Ipv4Endpoint sender;
  size_t length = 0;
  int error = 0;
  switch (socket_.ReceiveFrom(sender, buffer, capacity, length, error)) {
    case platform::UdpSocket::Received::kDatagram:
      from = {sender.ip, sender.port};
      return static_cast<int>(length);
    case platform::UdpSocket::Received::kNothing:
    case platform::UdpSocket::Received::kUnreachable:
    case platform::UdpSocket::Received::kTooLarge:
      // Unreachable notices and oversized datagrams count as silence, so that one absent peer or
      // odd packet does not look like a broken socket.
      return 0;
    case platform::UdpSocket::Received::kFailed:
      break;
  }
  return -1;
}

std::vector<LocalInterface> LocalInterfaces() {
  std::vector<platform::Ipv4InterfaceAddress> addresses;
  if (!SystemInterfaces(addresses).ok()) return {};
  std::vector<LocalInterface> interfaces;
  for (const auto& address : addresses) {
    if (!address.up || address.loopback) continue;
    uint32_t broadcast = 0;
    // Prefixes 31 and 32 have no broadcast address, and prefix 0 would shift a 32-bit value by 32,
    // which is undefined. Such interfaces, and those in the Tailscale range, are still listed,
    // with broadcast 0.
    if (address.prefixLength >= 1 && address.prefixLength <= 30 && !IsTailscaleIp(address.ip)) {
      const uint32_t mask = 0xFFFFFFFFu << (32 - address.prefixLength);
      broadcast = address.ip | ~mask;
    }
    interfaces.push_back({address.ip, broadcast});
  }
  return interfaces;
}

std::string DeviceName() {
  {
    std::lock_guard lock(g_nameMutex);
    // A name that was set wins and is returned at full length; only the computer name is cut
    // below.
    if (!g_deviceName.empty()) return g_deviceName;
  }
  // Asked every time, never stored: a renamed machine shows its new name.
  std::string name;
  if (ComputerName(name).ok() && !name.empty()) {
    if (name.size() > kComputerNameBytes) name.resize(kComputerNameBytes);
    return name;
  }
  return "Player";
}

// An empty name removes the override, so DeviceName goes back to the computer name.
void SetDeviceName(std::string name) {
  std::lock_guard lock(g_nameMutex);
  g_deviceName = std::move(name);
}

}  // namespace Netplay
