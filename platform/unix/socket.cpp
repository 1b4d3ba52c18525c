#include "platform/socket.h"

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::sockets {
namespace {

thread_local int t_lastError = 0;

int ToWindowsError(int error) {
  switch (error) {
    case EINTR: return kErrorInterrupted;
    case EACCES:
    case EPERM: return kErrorAccess;
    case EFAULT: return kErrorFault;
    case EINVAL: return kErrorInvalidArgument;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpen;
    case EAGAIN: return kErrorWouldBlock;
    case EINPROGRESS: return kErrorInProgress;
    case EALREADY: return kErrorAlready;
    case EBADF:
    case ENOTSOCK: return kErrorNotSocket;
    case EDESTADDRREQ: return kErrorDestinationRequired;
    case EMSGSIZE: return kErrorMessageSize;
    case EPROTOTYPE: return kErrorProtocolType;
    case ENOPROTOOPT: return kErrorNoProtocolOption;
    case EPROTONOSUPPORT: return kErrorProtocolNotSupported;
    case ESOCKTNOSUPPORT: return kErrorSocketTypeNotSupported;
    case EOPNOTSUPP: return kErrorOperationNotSupported;
    case EAFNOSUPPORT: return kErrorFamilyNotSupported;
    case EADDRINUSE: return kErrorAddressInUse;
    case EADDRNOTAVAIL: return kErrorAddressNotAvailable;
    case ENETDOWN: return kErrorNetworkDown;
    case ENETUNREACH: return kErrorNetworkUnreachable;
    case ENETRESET: return kErrorNetworkReset;
    case ECONNABORTED: return kErrorConnectionAborted;
    // A send to a peer that reset the stream is EPIPE here, a reset there.
    case EPIPE:
    case ECONNRESET: return kErrorConnectionReset;
    case ENOBUFS:
    case ENOMEM: return kErrorNoBuffers;
    case EISCONN: return kErrorIsConnected;
    case ENOTCONN: return kErrorNotConnected;
    case ESHUTDOWN: return kErrorShutDown;
    case ETIMEDOUT: return kErrorTimedOut;
    case ECONNREFUSED: return kErrorConnectionRefused;
    case EHOSTDOWN: return kErrorHostDown;
    case EHOSTUNREACH: return kErrorHostUnreachable;
    default: return error;
  }
}

int Fail(int windowsError) {
  t_lastError = windowsError;
  return -1;
}

int FailErrno() { return Fail(ToWindowsError(errno)); }

// A handle that can name a descriptor; anything else is not a socket.
bool Usable(Handle handle) { return handle >= 0 && handle <= INT_MAX; }

int HostFamily(int family) {
  if (family == kFamilyIpv4) return AF_INET;
  if (family == kFamilyIpv6) return AF_INET6;
  // No host family has this number: the host refuses it as unsupported.
  return family == 0 ? AF_UNSPEC : -1;
}

sockaddr_in ToSockaddr(Ipv4Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.ip);
  address.sin_port = htons(endpoint.port);
  return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

short HostPollEvents(uint16_t events) {
  short host = 0;
  if ((events & kPollRdNorm) != 0) host |= POLLIN | POLLRDNORM;
  if ((events & kPollRdBand) != 0) host |= POLLRDBAND;
  if ((events & kPollPri) != 0) host |= POLLPRI;
  if ((events & kPollWrNorm) != 0) host |= POLLOUT | POLLWRNORM;
  if ((events & kPollWrBand) != 0) host |= POLLWRBAND;
  return host;
}

// Only the events asked for come back, plus the three that always may, as
// WSAPoll answers.
uint16_t PollEventsFromHost(short host, uint16_t asked) {
  uint16_t events = 0;
  if ((host & (POLLIN | POLLRDNORM)) != 0) events |= kPollRdNorm;
  if ((host & POLLRDBAND) != 0) events |= kPollRdBand;
  if ((host & POLLPRI) != 0) events |= kPollPri;
  if ((host & (POLLOUT | POLLWRNORM)) != 0) events |= kPollWrNorm;
  if ((host & POLLWRBAND) != 0) events |= kPollWrBand;
  events &= asked;
  if ((host & POLLERR) != 0) events |= kPollErr;
  if ((host & POLLHUP) != 0) events |= kPollHup;
  if ((host & POLLNVAL) != 0) events |= kPollNval;
  return events;
}

}  // namespace

bool StartRuntime(int& error) {
  error = 0;
  return true;
}

int LastError() { return t_lastError; }

Handle Open(int family, int type, int protocol) {
  const int hostFamily = HostFamily(family);
  if (hostFamily < 0) {
    Fail(kErrorFamilyNotSupported);
    return kInvalidHandle;
  }
  // Types outside the usual numbers would carry bits the host reads as flags.
  if (type < 0 || type > 15) {
    Fail(kErrorSocketTypeNotSupported);
    return kInvalidHandle;
  }
  const int handle = ::socket(hostFamily, type | SOCK_CLOEXEC, protocol);
  if (handle < 0) {
    FailErrno();
    return kInvalidHandle;
  }
  return handle;
}

int Close(Handle handle) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

int SetNonBlocking(Handle handle, bool on) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  int value = on ? 1 : 0;
  if (::ioctl(static_cast<int>(handle), FIONBIO, &value) != 0) return FailErrno();
  return 0;
}

int SetBroadcast(Handle handle, bool on) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  const int value = on ? 1 : 0;
  if (::setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) return FailErrno();
  return 0;
}

int KeepDatagramsFromConnectionResets(Handle handle) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_TYPE, &type, &length) != 0) return FailErrno();
  return 0;
}

int Connect(Handle handle, Ipv4Endpoint to) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  const sockaddr_in address = ToSockaddr(to);
  // An interrupted connect goes on in the background, as a non-blocking one.
  if (::connect(static_cast<int>(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno == EINTR ? Fail(kErrorInProgress) : FailErrno();
  }
  return 0;
}

int LocalAddress(Handle handle, Ipv4Endpoint& result, uint32_t& length) {
  result = {};
  length = 0;
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0) return FailErrno();
  if (address.ss_family != AF_INET) return Fail(kErrorFamilyNotSupported);
  result = FromSockaddr(reinterpret_cast<const sockaddr_in&>(address));
  length = size;
  return 0;
}

int PeerAddress(Handle handle, Ipv4Endpoint& result) {
  result = {};
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0) return FailErrno();
  if (address.ss_family == AF_INET) result = FromSockaddr(reinterpret_cast<const sockaddr_in&>(address));
  return 0;
}

int TakePendingError(Handle handle, int& error) {
  error = 0;
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_ERROR, &value, &length) != 0) return FailErrno();
  error = value == 0 ? 0 : ToWindowsError(value);
  return 0;
}

int Poll(PollEntry* entries, size_t count, int timeoutMs) {
  if (count > 0 && entries == nullptr) return Fail(kErrorFault);
  std::vector<pollfd> host(count, pollfd{});
  for (size_t i = 0; i < count; ++i) {
    // poll() skips negative descriptors; a handle that names none is NVAL.
    host[i].fd = Usable(entries[i].handle) ? static_cast<int>(entries[i].handle) : INT_MAX;
    host[i].events = HostPollEvents(entries[i].events);
  }
  const int result = ::poll(host.data(), count, timeoutMs < 0 ? -1 : timeoutMs);
  if (result < 0) return FailErrno();
  int ready = 0;
  for (size_t i = 0; i < count; ++i) {
    entries[i].returned = PollEventsFromHost(host[i].revents, entries[i].events);
    if (entries[i].returned != 0) ++ready;
  }
  return ready;
}

int WaitConnectSettled(Handle handle, int timeoutMs) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  // Linux shows a failed connect as writable with an error, where select
  // puts it in the exception set: either way the connect has settled.
  pollfd entry{};
  entry.fd = static_cast<int>(handle);
  entry.events = POLLOUT | POLLPRI;
  const int result = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (result < 0) return FailErrno();
  if (result == 0) return 0;
  if ((entry.revents & POLLNVAL) != 0) return Fail(kErrorNotSocket);
  return 1;
}

int64_t SendSome(Handle handle, const void* data, size_t size) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  if (size > 0 && data == nullptr) return Fail(kErrorFault);
  for (;;) {
    const ssize_t sent = ::send(static_cast<int>(handle), data, size, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    // A blocking socket's time-out shows as "would block" here.
    return errno == EAGAIN ? Fail(kErrorTimedOut) : FailErrno();
  }
}

int64_t ReceiveSome(Handle handle, void* buffer, size_t size) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  if (size > 0 && buffer == nullptr) return Fail(kErrorFault);
  for (;;) {
    const ssize_t received = ::recv(static_cast<int>(handle), buffer, size, 0);
    if (received >= 0) return received;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? Fail(kErrorTimedOut) : FailErrno();
  }
}

int SetStreamTimeouts(Handle handle, int milliseconds) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  if (milliseconds < 0) return Fail(kErrorInvalidArgument);
  timeval limit{};
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  const int fd = static_cast<int>(handle);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return FailErrno();
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return FailErrno();
  return 0;
}

bool ParseIpv4(std::string_view text, uint32_t& ip) {
  ip = 0;
  if (text.size() > 15 || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  in_addr address{};
  if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return false;
  ip = ntohl(address.s_addr);
  return true;
}

}  // namespace platform::sockets
