/*
 * Wraps one non-blocking IPv4 UDP descriptor and resolves host names to IPv4 addresses. Callers
 * use host byte order throughout; conversion to and from network order happens here, next to the
 * system calls. handle_ is -1 while closed, and until Open succeeds the other socket calls only
 * report that the socket is not open. Since receiving does not block, WaitReadable is the way to
 * wait, and ReceiveFrom reports an empty queue as a result of its own.
 */
#include "platform/udp_socket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/unix/unix.h"

namespace platform {
using unix_detail::ErrnoStatus;

namespace {
// Port 8080 is 0x1F90 and has to lie in memory as the bytes 1F 90, whatever the host's byte order;
// htons and htonl see to that.
sockaddr_in ToSockaddr(Ipv4Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.ip);
  address.sin_port = htons(endpoint.port);
  return address;
}

Status NotOpen() { return Status::Error(EBADF, "The UDP socket is not open."); }
}  // namespace

UdpSocket::~UdpSocket() { Close(); }

// The source is left at -1, so only one object ever closes the descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void UdpSocket::Close() {
  if (handle_ >= 0) {
    // Not retried on EINTR: Linux has released the descriptor either way.
    ::close(handle_);
    // The system reuses descriptor numbers, so a second close of the old number could hit an
    // unrelated file.
    handle_ = -1;
  }
}

// Reopening drops the old socket and its binding first, so a failure leaves the object closed.
Status UdpSocket::Open() {
  Close();
  const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle < 0) return ErrnoStatus("socket(AF_INET, SOCK_DGRAM)", errno);
  const int on = 1;
  // Unicast works without it; a refusal is not worth failing the socket for.
  (void)::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  handle_ = handle;
  return Status::Ok();
}

// Port 0 lets the system pick a free port, which LocalPort then reports. INADDR_ANY accepts
// datagrams on all local interfaces.
Status UdpSocket::Bind(uint16_t port) {
  if (handle_ < 0) return NotOpen();
  const sockaddr_in address = ToSockaddr({INADDR_ANY, port});
  if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return ErrnoStatus("bind(UDP port " + std::to_string(port) + ")", errno);
  }
  return Status::Ok();
}

Status UdpSocket::LocalPort(uint16_t& port) const {
  port = 0;
  if (handle_ < 0) return NotOpen();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return ErrnoStatus("getsockname", errno);
  }
  port = ntohs(address.sin_port);
  return Status::Ok();
}

// A full send buffer comes back as an error (EAGAIN) instead of a wait, because the socket is
// non-blocking.
Status UdpSocket::SendTo(Ipv4Endpoint to, const void* data, size_t size, size_t& sent) {
  sent = 0;
  if (handle_ < 0) return NotOpen();
  const sockaddr_in address = ToSockaddr(to);
  ssize_t result;
  do {
    result = ::sendto(handle_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return ErrnoStatus("sendto", errno);
  sent = static_cast<size_t>(result);
  return Status::Ok();
}

// A negative timeout waits without limit and 0 only looks. A signal that interrupts poll also
// gives false, so false does not prove that the time has passed.
bool UdpSocket::WaitReadable(int timeoutMs) {
  if (handle_ < 0) return false;
  pollfd entry{};
  entry.fd = handle_;
  entry.events = POLLIN;
  return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN) != 0;
}

UdpSocket::Received UdpSocket::ReceiveFrom(Ipv4Endpoint& from, void* buffer, size_t capacity, size_t& length,
                                           int& error) {
  length = 0;
  error = 0;
  if (handle_ < 0) {
    error = EBADF;
    return Received::kFailed;
  }
  sockaddr_in sender{};
  iovec piece{buffer, capacity};
  // recvmsg reports a cut datagram in msg_flags; by its length alone, one would look the same as a
  // datagram that exactly fills the buffer.
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  ssize_t result;
  do {
    result = ::recvmsg(handle_, &message, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return Received::kNothing;
    // These tell of a peer or route that cannot be reached, not of a broken socket, so they are
    // kept apart from kFailed; error still holds the number.
    if (error == ECONNREFUSED || error == ECONNRESET || error == EHOSTUNREACH || error == ENETUNREACH) {
      return Received::kUnreachable;
    }
    return Received::kFailed;
  }
  // Linux hands over the first `capacity` bytes of a longer datagram and
  // drops the rest; a cut datagram is not the one that was sent.
  if ((message.msg_flags & MSG_TRUNC) != 0) return Received::kTooLarge;
  from.ip = ntohl(sender.sin_addr.s_addr);
  from.port = ntohs(sender.sin_port);
  // Zero is valid here: an empty datagram is returned as kDatagram with length 0, not as an end of
  // stream.
  length = static_cast<size_t>(result);
  return Received::kDatagram;
}

// Takes the first result only and blocks while the resolver works. ip is in host byte order and
// stays 0 on failure.
Status ResolveIpv4(const std::string& host, uint32_t& ip) {
  ip = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (code != 0) {
    // getaddrinfo has its own error codes; only EAI_SYSTEM leaves the reason in errno, so the
    // others are reported as EHOSTUNREACH.
    const int error = code == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return Status::Error(error, "Resolving the host name (" + host + ") failed (" + ::gai_strerror(code) + ").");
  }
  Status status = Status::Error(EHOSTUNREACH, "The host name (" + host + ") has no IPv4 address.");
  if (results != nullptr && results->ai_addr != nullptr && results->ai_family == AF_INET) {
    sockaddr_in address{};
    std::memcpy(&address, results->ai_addr, sizeof address);
    ip = ntohl(address.sin_addr.s_addr);
    status = Status::Ok();
  }
  ::freeaddrinfo(results);
  return status;
}

}  // namespace platform
