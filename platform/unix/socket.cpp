/*
 * Gives callers a Windows-style socket interface on top of Linux sockets. A typical call checks
 * that the handle fits a descriptor, translates flags, addresses or option values to the host's
 * form, makes the system call and translates the answer back. Failures go through Fail, which
 * stores a Windows error number for the calling thread and returns -1; LastError reads it.
 * SendSome and ReceiveSome wrap SendTo and ReceiveFrom for streams, and GetOption and SetOption
 * share one table that pairs the option numbers of both sides and says how each value is laid out.
 */
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform::sockets {
namespace {

// Kept per thread, as errno is, so a failure on one thread does not disturb another. Successful
// calls do not reset it, so it means something only right after a call has reported failure.
thread_local int t_lastError = 0;

// Several host errors can share one Windows number, so the mapping cannot be reversed. An errno
// without a case passes through unchanged and reaches the caller as the host's number.
int ToWindowsError(int error) {
  switch (error) {
    case EINTR: return kErrorInterrupted;
    case EACCES:
    case EPERM: return kErrorAccess;
    case EFAULT: return kErrorFault;
    case EINVAL: return kErrorInvalidArgument;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpen;
    // EWOULDBLOCK has the same value on Linux; a label of its own would be a duplicate case and
    // would not compile.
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

// Returns -1 so that a caller can record the error and leave in one statement. Open drops that
// result because it reports failure with kInvalidHandle instead.
int Fail(int windowsError) {
  t_lastError = windowsError;
  return -1;
}

// Must run directly after the failed system call, before anything else can overwrite errno.
int FailErrno() { return Fail(ToWindowsError(errno)); }

// A handle that can name a descriptor; anything else is not a socket.
bool Usable(Handle handle) { return handle >= 0 && handle <= INT_MAX; }

// The result -1 marks a family with no translation. Open tests for it and never passes it to the
// host.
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

// Normal reading and writing each set two host bits, since poll has both a plain and a "norm" name
// for them; PollEventsFromHost accepts either one back. Requested bits without a line here are
// dropped.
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
  // The mask must come before the three error bits are added, or they would be lost whenever the
  // caller had not asked for them. Asked for kPollRdNorm, a host answer of POLLIN | POLLHUP gives
  // kPollRdNorm | kPollHup.
  events &= asked;
  if ((host & POLLERR) != 0) events |= kPollErr;
  if ((host & POLLHUP) != 0) events |= kPollHup;
  if ((host & POLLNVAL) != 0) events |= kPollNval;
  return events;
}

}  // namespace

// Host sockets need no start-up call, so this succeeds without doing anything; `error` is still
// set for callers that read it.
bool StartRuntime(int& error) {
  error = 0;
  return true;
}

int LastError() { return t_lastError; }

// The protocol number goes to the host untranslated; family and type are checked first because
// their numbers can mean something else there.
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
  // Close-on-exec is set in the same call that creates the socket. Setting it afterwards would
  // leave a moment in which another thread could start a program that inherits the descriptor.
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

// The mode belongs to the open socket, not to one call: once on, transfers that cannot proceed
// fail with kErrorWouldBlock and a connect that cannot finish at once fails with kErrorInProgress.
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

// Changes no setting. Asking for the socket type merely confirms that the handle names a socket,
// so a closed or non-socket descriptor still fails.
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

// Both outputs are cleared first, so they hold zeros after any failure. `length` receives the
// address size the kernel reported, which is 16 for IPv4. A socket of another family is an error
// here.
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

// Unlike LocalAddress, this succeeds for a peer of another family and leaves `result` zeroed, so a
// zero endpoint does not by itself mean failure. An unconnected socket fails with
// kErrorNotConnected.
int PeerAddress(Handle handle, Ipv4Endpoint& result) {
  result = {};
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&address), &size) != 0) return FailErrno();
  if (address.ss_family == AF_INET) result = FromSockaddr(reinterpret_cast<const sockaddr_in&>(address));
  return 0;
}

// Two errors are kept apart: the return value tells whether the query worked, `error` what had
// gone wrong on the socket. Reading SO_ERROR also clears it in the kernel, so a second call gives
// 0 unless something new has failed.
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
  // The host array runs parallel to `entries`: index i is the same socket in both, which is how
  // the answers find their way back below.
  std::vector<pollfd> host(count, pollfd{});
  for (size_t i = 0; i < count; ++i) {
    // poll() skips negative descriptors; a handle that names none is NVAL.
    host[i].fd = Usable(entries[i].handle) ? static_cast<int>(entries[i].handle) : INT_MAX;
    host[i].events = HostPollEvents(entries[i].events);
  }
  // Any negative time-out means waiting without limit. A signal ends the wait early with
  // kErrorInterrupted, and the `returned` fields then keep their old values.
  const int result = ::poll(host.data(), count, timeoutMs < 0 ? -1 : timeoutMs);
  if (result < 0) return FailErrno();
  // Counted again from the translated events, so the result equals the number of entries whose
  // `returned` is not zero, which a caller can rely on when it scans them.
  int ready = 0;
  for (size_t i = 0; i < count; ++i) {
    entries[i].returned = PollEventsFromHost(host[i].revents, entries[i].events);
    if (entries[i].returned != 0) ++ready;
  }
  return ready;
}

// Gives 1 when the connect has ended, 0 on time-out and -1 on failure. A 1 does not say that the
// connect succeeded; TakePendingError tells that. An interrupted wait is not resumed here but
// fails with kErrorInterrupted.
int WaitConnectSettled(Handle handle, int timeoutMs) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  // Linux shows a failed connect as writable with an error, where select
  // puts it in the exception set: either way the connect has settled.
  pollfd entry{};
  entry.fd = static_cast<int>(handle);
  // Error and hang-up need not be requested, because poll reports them in any case.
  entry.events = POLLOUT | POLLPRI;
  const int result = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (result < 0) return FailErrno();
  if (result == 0) return 0;
  if ((entry.revents & POLLNVAL) != 0) return Fail(kErrorNotSocket);
  return 1;
}

namespace {
// A blocking socket's time-out shows as "would block" in the general calls;
// the stream transfers retry interruptions and call the time-out by its name.
template <typename Transfer>
int64_t StreamTransfer(Transfer transfer) {
  for (;;) {
    const int64_t count = transfer();
    if (count >= 0) return count;
    // An interrupted call has moved no bytes, so repeating it neither loses nor doubles data. Each
    // repeat starts the socket's time limit afresh.
    if (LastError() == kErrorInterrupted) continue;
    return LastError() == kErrorWouldBlock ? Fail(kErrorTimedOut) : -1;
  }
}
}  // namespace

// May accept fewer than `size` bytes; the caller has to send the rest. The null endpoint makes
// SendTo use the connected peer.
int64_t SendSome(Handle handle, const void* data, size_t size) {
  return StreamTransfer([&] { return SendTo(handle, data, size, 0, nullptr); });
}

// A result of 0 for a non-zero `size` means the peer has finished sending; it is not an error and
// sets none.
int64_t ReceiveSome(Handle handle, void* buffer, size_t size) {
  return StreamTransfer([&] { return ReceiveFrom(handle, buffer, size, 0, nullptr, nullptr); });
}

// Sets the same limit for receiving and sending; 0 removes it. 1500 ms is split into 1 s and
// 500000 microseconds. When the limit runs out, SendSome and ReceiveSome report kErrorTimedOut,
// while SendTo and ReceiveFrom report kErrorWouldBlock.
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
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  in_addr address{};
  if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return false;
  ip = ntohl(address.s_addr);
  return true;
}

}  // namespace platform::sockets

namespace platform::sockets {
namespace {

// How an option's value is laid out on each side.
enum class OptionValue { kInteger, kErrorNumber, kLinger, kTimeout, kBytes };

// One option, found by its Windows level and name and passed on with the host pair. `value`
// selects the conversion in GetOption and SetOption, so a wrong kind would hand the kernel a value
// of the wrong shape.
struct OptionRow {
  int level, name;  // Windows numbers
  int hostLevel, hostName;
  OptionValue value;
  uint32_t bytes;  // the exact size of a kBytes value
};

// A pair without a row is refused, so supporting another option means adding a row here, plus a
// new OptionValue if its layout fits none of the existing ones.
constexpr OptionRow kOptions[] = {
    {kLevelSocket, 0x0001, SOL_SOCKET, SO_DEBUG, OptionValue::kInteger, 0},
    {kLevelSocket, 0x0002, SOL_SOCKET, SO_ACCEPTCONN, OptionValue::kInteger, 0},
    {kLevelSocket, kOptionReuseAddress, SOL_SOCKET, SO_REUSEADDR, OptionValue::kInteger, 0},
    {kLevelSocket, kOptionKeepAlive, SOL_SOCKET, SO_KEEPALIVE, OptionValue::kInteger, 0},
    {kLevelSocket, 0x0010, SOL_SOCKET, SO_DONTROUTE, OptionValue::kInteger, 0},
    {kLevelSocket, kOptionBroadcast, SOL_SOCKET, SO_BROADCAST, OptionValue::kInteger, 0},
    {kLevelSocket, kOptionLinger, SOL_SOCKET, SO_LINGER, OptionValue::kLinger, 0},
    {kLevelSocket, 0x0100, SOL_SOCKET, SO_OOBINLINE, OptionValue::kInteger, 0},
    {kLevelSocket, kOptionSendBuffer, SOL_SOCKET, SO_SNDBUF, OptionValue::kInteger, 0},
    {kLevelSocket, kOptionReceiveBuffer, SOL_SOCKET, SO_RCVBUF, OptionValue::kInteger, 0},
    {kLevelSocket, 0x1003, SOL_SOCKET, SO_SNDLOWAT, OptionValue::kInteger, 0},
    {kLevelSocket, 0x1004, SOL_SOCKET, SO_RCVLOWAT, OptionValue::kInteger, 0},
    {kLevelSocket, kOptionSendTimeout, SOL_SOCKET, SO_SNDTIMEO, OptionValue::kTimeout, 0},
    {kLevelSocket, kOptionReceiveTimeout, SOL_SOCKET, SO_RCVTIMEO, OptionValue::kTimeout, 0},
    {kLevelSocket, kOptionError, SOL_SOCKET, SO_ERROR, OptionValue::kErrorNumber, 0},
    {kLevelSocket, kOptionType, SOL_SOCKET, SO_TYPE, OptionValue::kInteger, 0},
    {kLevelIp, 3, IPPROTO_IP, IP_TOS, OptionValue::kInteger, 0},
    {kLevelIp, 4, IPPROTO_IP, IP_TTL, OptionValue::kInteger, 0},
    {kLevelIp, 9, IPPROTO_IP, IP_MULTICAST_IF, OptionValue::kBytes, 4},
    {kLevelIp, 10, IPPROTO_IP, IP_MULTICAST_TTL, OptionValue::kInteger, 0},
    {kLevelIp, 11, IPPROTO_IP, IP_MULTICAST_LOOP, OptionValue::kInteger, 0},
    {kLevelIp, 12, IPPROTO_IP, IP_ADD_MEMBERSHIP, OptionValue::kBytes, 8},
    {kLevelIp, 13, IPPROTO_IP, IP_DROP_MEMBERSHIP, OptionValue::kBytes, 8},
    {kLevelTcp, kOptionTcpNoDelay, IPPROTO_TCP, TCP_NODELAY, OptionValue::kInteger, 0},
};

// The option's row, or null after leaving the Windows error for it.
const OptionRow* FindOption(int level, int name) {
  for (const OptionRow& row : kOptions) {
    if (row.level == level && row.name == name) return &row;
  }
  // An unknown name at a known level and an unknown level are different errors. kLevelUdp counts
  // as known but has no rows, so every name there gives kErrorNoProtocolOption.
  const bool knownLevel = level == kLevelSocket || level == kLevelIp || level == kLevelTcp || level == kLevelUdp;
  Fail(knownLevel ? kErrorNoProtocolOption : kErrorInvalidArgument);
  return nullptr;
}

// The smallest buffer a caller must supply: 4 bytes for linger (two 16-bit fields), the row's own
// size for kBytes, and 4 bytes for the rest, time-outs included, since those are a count of
// milliseconds on the Windows side.
uint32_t WindowsValueSize(const OptionRow& row) {
  switch (row.value) {
    case OptionValue::kLinger: return 2 * sizeof(uint16_t);
    case OptionValue::kBytes: return row.bytes;
    default: return sizeof(int32_t);
  }
}

}  // namespace

// With port 0 the kernel picks a free port, which LocalAddress can then read; address 0 binds to
// all local IPv4 addresses.
int Bind(Handle handle, Ipv4Endpoint at) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  const sockaddr_in address = ToSockaddr(at);
  if (::bind(static_cast<int>(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return FailErrno();
  }
  return 0;
}

int Listen(Handle handle, int backlog) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  if (::listen(static_cast<int>(handle), backlog) != 0) return FailErrno();
  return 0;
}

// With `to` null the data goes to the connected peer. The result can be less than `length` on a
// stream.
int64_t SendTo(Handle handle, const void* data, size_t length, int flags, const Ipv4Endpoint* to) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  if (length > 0 && data == nullptr) return Fail(kErrorFault);
  // Flag bits are refused rather than passed on, because the same bit can mean something else to
  // the host.
  if ((flags & ~kMessageOutOfBand) != 0) return Fail(kErrorOperationNotSupported);
  // Without MSG_NOSIGNAL, sending on a broken stream would raise SIGPIPE, which by default ends
  // the process. With it the call fails with EPIPE, which becomes kErrorConnectionReset.
  const int hostFlags = MSG_NOSIGNAL | ((flags & kMessageOutOfBand) != 0 ? MSG_OOB : 0);
  ssize_t sent = 0;
  if (to != nullptr) {
    const sockaddr_in address = ToSockaddr(*to);
    sent = ::sendto(static_cast<int>(handle), data, length, hostFlags, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address);
  } else {
    sent = ::send(static_cast<int>(handle), data, length, hostFlags);
  }
  if (sent < 0) return FailErrno();
  return sent;
}

// Either output pointer may be null. The others are cleared before any check, so no stale sender
// survives a failure.
int64_t ReceiveFrom(Handle handle, void* buffer, size_t length, int flags, Ipv4Endpoint* from,
                    uint32_t* fromLength) {
  if (from != nullptr) *from = {};
  if (fromLength != nullptr) *fromLength = 0;
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  if (length > 0 && buffer == nullptr) return Fail(kErrorFault);
  if ((flags & ~(kMessageOutOfBand | kMessagePeek)) != 0) return Fail(kErrorOperationNotSupported);
  int hostFlags = 0;
  if ((flags & kMessageOutOfBand) != 0) hostFlags |= MSG_OOB;
  if ((flags & kMessagePeek) != 0) hostFlags |= MSG_PEEK;
  sockaddr_storage address{};
  iovec part{buffer, length};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // recvmsg is used because it returns flags along with the data; a plain recvfrom would cut an
  // oversized datagram without saying so.
  const ssize_t received = ::recvmsg(static_cast<int>(handle), &message, hostFlags);
  if (received < 0) return FailErrno();
  // The sender is stored only when the kernel really supplied a full IPv4 address. A connected TCP
  // socket supplies none, so `from` stays zeroed there.
  if (from != nullptr && message.msg_namelen >= sizeof(sockaddr_in) && address.ss_family == AF_INET) {
    *from = FromSockaddr(reinterpret_cast<const sockaddr_in&>(address));
  }
  if (fromLength != nullptr) *fromLength = message.msg_namelen;
  // A 100-byte datagram read into 60 bytes fills the buffer and the sender, yet the call fails
  // with kErrorMessageSize. The data is delivered in spite of the -1.
  if ((message.msg_flags & MSG_TRUNC) != 0) return Fail(kErrorMessageSize);
  return received;
}

// `length` is the buffer's capacity on entry and the number of bytes written on success; a failure
// leaves it as it was.
int GetOption(Handle handle, int level, int name, void* value, uint32_t& length) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  const OptionRow* row = FindOption(level, name);
  if (row == nullptr) return -1;
  const uint32_t size = WindowsValueSize(*row);
  if (value == nullptr || length < size) return Fail(kErrorFault);
  const int fd = static_cast<int>(handle);
  switch (row->value) {
    case OptionValue::kLinger: {
      linger host{};
      socklen_t hostLength = sizeof host;
      if (::getsockopt(fd, row->hostLevel, row->hostName, &host, &hostLength) != 0) return FailErrno();
      // The host uses two ints, Windows two 16-bit fields. memcpy writes them because the caller's
      // buffer need not be aligned.
      const uint16_t parts[2] = {static_cast<uint16_t>(host.l_onoff != 0), static_cast<uint16_t>(host.l_linger)};
      std::memcpy(value, parts, sizeof parts);
      break;
    }
    case OptionValue::kTimeout: {
      timeval host{};
      socklen_t hostLength = sizeof host;
      if (::getsockopt(fd, row->hostLevel, row->hostName, &host, &hostLength) != 0) return FailErrno();
      // Whole milliseconds, rounded down: 1 s and 500000 microseconds give 1500. The next line
      // caps values that do not fit in 32 bits.
      const int64_t ms = int64_t{host.tv_sec} * 1000 + host.tv_usec / 1000;
      const uint32_t windows = static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX));
      std::memcpy(value, &windows, sizeof windows);
      break;
    }
    case OptionValue::kBytes: {
      // Holds the largest kBytes row, 8 bytes; a row with a bigger size needs a bigger array.
      uint8_t host[8] = {};
      socklen_t hostLength = row->bytes;
      if (::getsockopt(fd, row->hostLevel, row->hostName, host, &hostLength) != 0) return FailErrno();
      std::memcpy(value, host, row->bytes);
      break;
    }
    default: {
      int host = 0;
      socklen_t hostLength = sizeof host;
      if (::getsockopt(fd, row->hostLevel, row->hostName, &host, &hostLength) != 0) return FailErrno();
      // Linux keeps room for its own bookkeeping in the buffer sizes it
      // reports; the value asked for is what Windows would show.
      if (row->hostLevel == SOL_SOCKET && (row->hostName == SO_SNDBUF || row->hostName == SO_RCVBUF)) host /= 2;
      // This read takes the pending error away just as TakePendingError does, so the two compete
      // for the same value.
      if (row->value == OptionValue::kErrorNumber && host != 0) host = ToWindowsError(host);
      const int32_t windows = host;
      std::memcpy(value, &windows, sizeof windows);
      break;
    }
  }
  length = size;
  return 0;
}

// A longer value than needed is accepted and its extra bytes ignored. Values are copied out with
// memcpy, as the caller's pointer need not be aligned.
int SetOption(Handle handle, int level, int name, const void* value, uint32_t length) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  const OptionRow* row = FindOption(level, name);
  if (row == nullptr) return -1;
  if (value == nullptr || length < WindowsValueSize(*row)) return Fail(kErrorFault);
  const int fd = static_cast<int>(handle);
  int result = 0;
  switch (row->value) {
    case OptionValue::kLinger: {
      uint16_t parts[2] = {};
      std::memcpy(parts, value, sizeof parts);
      // Any non-zero switch counts as on. The seconds widen from 16 bits to int, so they always
      // fit.
      const linger host{parts[0] != 0 ? 1 : 0, parts[1]};
      result = ::setsockopt(fd, row->hostLevel, row->hostName, &host, sizeof host);
      break;
    }
    case OptionValue::kTimeout: {
      uint32_t ms = 0;
      std::memcpy(&ms, value, sizeof ms);
      // 2500 ms becomes 2 s and 500000 microseconds. Taking the remainder first keeps the second
      // field below one million, which the kernel requires.
      const timeval host{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
      result = ::setsockopt(fd, row->hostLevel, row->hostName, &host, sizeof host);
      break;
    }
    case OptionValue::kBytes:
      // Passed on byte for byte: these are IPv4 addresses in network order, laid out alike on both
      // sides.
      result = ::setsockopt(fd, row->hostLevel, row->hostName, value, row->bytes);
      break;
    case OptionValue::kErrorNumber: return Fail(kErrorNoProtocolOption);  // read-only
    default: {
      int host = 0;
      std::memcpy(&host, value, sizeof host);
      result = ::setsockopt(fd, row->hostLevel, row->hostName, &host, sizeof host);
      break;
    }
  }
  if (result != 0) return FailErrno();
  return 0;
}

// Ends one or both directions but keeps the descriptor, which still has to go to Close. The switch
// translates each direction by name, and other numbers are refused before they reach the host.
int Shutdown(Handle handle, int how) {
  if (!Usable(handle)) return Fail(kErrorNotSocket);
  int host = 0;
  switch (how) {
    case kShutdownReceive: host = SHUT_RD; break;
    case kShutdownSend: host = SHUT_WR; break;
    case kShutdownBoth: host = SHUT_RDWR; break;
    default: return Fail(kErrorInvalidArgument);
  }
  if (::shutdown(static_cast<int>(handle), host) != 0) return FailErrno();
  return 0;
}

}  // namespace platform::sockets
