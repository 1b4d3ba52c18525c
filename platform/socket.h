// The host's general socket interface, for the layers that mirror another
// system's socket API (the Wii network services): sockets of any family and
// type as plain handles, with the calling conventions of the Windows socket
// library, so those layers read the same on every host.
//
// Conventions of this header, the same on every host:
// - A call that fails returns -1 (or kInvalidHandle) and leaves its error
//   number for LastError(), per thread, as the Windows library does.
// - Error numbers are the Windows socket library's (the kError* constants);
//   a host error with no counterpart there keeps its own number, which is
//   always below 10000.
// - Address families are numbered 2 (IPv4) and 23 (IPv6); socket types 1 to
//   5 and protocols are the usual numbers.
// - Poll events use the Windows bits (the kPoll* constants).
// - IPv4 endpoints are in host byte order (Ipv4Endpoint, udp_socket.h).
// Handles are never blocking unless SetNonBlocking switched them so, and
// closing one is the owner's job (Close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/udp_socket.h"

namespace platform::sockets {

using Handle = int64_t;
constexpr Handle kInvalidHandle = -1;

constexpr int kFamilyIpv4 = 2;
constexpr int kFamilyIpv6 = 23;
constexpr int kTypeStream = 1;
constexpr int kTypeDatagram = 2;

constexpr int kErrorInterrupted = 10004;
constexpr int kErrorAccess = 10013;
constexpr int kErrorFault = 10014;
constexpr int kErrorInvalidArgument = 10022;
constexpr int kErrorTooManyOpen = 10024;
constexpr int kErrorWouldBlock = 10035;
constexpr int kErrorInProgress = 10036;
constexpr int kErrorAlready = 10037;
constexpr int kErrorNotSocket = 10038;
constexpr int kErrorDestinationRequired = 10039;
constexpr int kErrorMessageSize = 10040;
constexpr int kErrorProtocolType = 10041;
constexpr int kErrorNoProtocolOption = 10042;
constexpr int kErrorProtocolNotSupported = 10043;
constexpr int kErrorSocketTypeNotSupported = 10044;
constexpr int kErrorOperationNotSupported = 10045;
constexpr int kErrorFamilyNotSupported = 10047;
constexpr int kErrorAddressInUse = 10048;
constexpr int kErrorAddressNotAvailable = 10049;
constexpr int kErrorNetworkDown = 10050;
constexpr int kErrorNetworkUnreachable = 10051;
constexpr int kErrorNetworkReset = 10052;
constexpr int kErrorConnectionAborted = 10053;
constexpr int kErrorConnectionReset = 10054;
constexpr int kErrorNoBuffers = 10055;
constexpr int kErrorIsConnected = 10056;
constexpr int kErrorNotConnected = 10057;
constexpr int kErrorShutDown = 10058;
constexpr int kErrorTimedOut = 10060;
constexpr int kErrorConnectionRefused = 10061;
constexpr int kErrorHostDown = 10064;
constexpr int kErrorHostUnreachable = 10065;

constexpr uint16_t kPollErr = 0x0001;
constexpr uint16_t kPollHup = 0x0002;
constexpr uint16_t kPollNval = 0x0004;
constexpr uint16_t kPollWrNorm = 0x0010;
constexpr uint16_t kPollWrBand = 0x0020;
constexpr uint16_t kPollRdNorm = 0x0100;
constexpr uint16_t kPollRdBand = 0x0200;
constexpr uint16_t kPollPri = 0x0400;
constexpr uint16_t kPollIn = kPollRdNorm | kPollRdBand;
constexpr uint16_t kPollOut = kPollWrNorm;

// Starts the host's socket library; false with `error` set when it cannot
// be used. Nothing to start on Unix.
bool StartRuntime(int& error);

// The error number of this thread's last failed call of this header.
int LastError();

// A new socket, or kInvalidHandle. Never inherited by child processes.
Handle Open(int family, int type, int protocol);
// 0 or -1. An invalid handle is refused with kErrorNotSocket.
int Close(Handle handle);
int SetNonBlocking(Handle handle, bool on);
int SetBroadcast(Handle handle, bool on);
// Keeps ICMP "port unreachable" answers to earlier datagrams from showing up
// as connection resets on an unconnected datagram socket. Unix never reports
// them there, so this only checks the handle.
int KeepDatagramsFromConnectionResets(Handle handle);

// Connects to an IPv4 endpoint (a datagram socket only sets its default
// destination). A non-blocking stream socket answers kErrorWouldBlock or
// kErrorInProgress while the connect goes on.
int Connect(Handle handle, Ipv4Endpoint to);
// The local IPv4 address and port; `length` is the host's address length.
int LocalAddress(Handle handle, Ipv4Endpoint& address, uint32_t& length);
// The connected peer's IPv4 address and port.
int PeerAddress(Handle handle, Ipv4Endpoint& address);
// Takes the socket's pending error (0 when there is none) into `error`.
int TakePendingError(Handle handle, int& error);

// ---- Data and options of a socket in use.
// Message flags of SendTo and ReceiveFrom (the Windows numbers).
constexpr int kMessageOutOfBand = 0x1;
constexpr int kMessagePeek = 0x2;
// Option levels and the socket level's option names, numbered as the
// Windows library numbers them; GetOption and SetOption take these.
constexpr int kLevelIp = 0;
constexpr int kLevelTcp = 6;
constexpr int kLevelUdp = 17;
constexpr int kLevelSocket = 0xFFFF;
constexpr int kOptionReuseAddress = 0x0004;
constexpr int kOptionKeepAlive = 0x0008;
constexpr int kOptionBroadcast = 0x0020;
constexpr int kOptionLinger = 0x0080;
constexpr int kOptionSendBuffer = 0x1001;
constexpr int kOptionReceiveBuffer = 0x1002;
constexpr int kOptionSendTimeout = 0x1005;
constexpr int kOptionReceiveTimeout = 0x1006;
constexpr int kOptionError = 0x1007;
constexpr int kOptionType = 0x1008;
constexpr int kOptionTcpNoDelay = 0x0001;  // at kLevelTcp
// Shutdown directions.
constexpr int kShutdownReceive = 0;
constexpr int kShutdownSend = 1;
constexpr int kShutdownBoth = 2;

int Bind(Handle handle, Ipv4Endpoint at);
int Listen(Handle handle, int backlog);
// Bytes sent, or -1. `to` null sends to the connected peer. Never raises a
// signal for a peer that went away: that is kErrorConnectionReset.
int64_t SendTo(Handle handle, const void* data, size_t length, int flags, const Ipv4Endpoint* to);
// Bytes received (0 at a stream's end), or -1. A datagram longer than the
// buffer fills it and fails with kErrorMessageSize, as on Windows. When
// `from` is not null it receives the sender and `fromLength` the host's
// address length (0 when the host gave none, as for a stream).
int64_t ReceiveFrom(Handle handle, void* buffer, size_t length, int flags, Ipv4Endpoint* from,
                    uint32_t* fromLength);
// Reads option (`level`, `name`) into `value`, of `length` bytes, with the
// Windows value layouts (integers in host order; a linger record is two
// u16; timeouts are milliseconds; the error option is a Windows error
// number); `length` becomes the value's length. Known: the socket level's
// options above and its debug, accept-connection, don't-route, out-of-band
// inline and low-water marks; the IP level's TOS (3), TTL (4), multicast
// interface (9), TTL (10), loop (11) and membership (12, 13, the 8-byte
// record as given); the TCP level's no-delay. Any other option fails with
// kErrorNoProtocolOption, another level with kErrorInvalidArgument, a value
// too short for its option with kErrorFault.
int GetOption(Handle handle, int level, int name, void* value, uint32_t& length);
int SetOption(Handle handle, int level, int name, const void* value, uint32_t length);
int Shutdown(Handle handle, int how);

struct PollEntry {
  Handle handle = kInvalidHandle;
  uint16_t events = 0;    // kPoll* bits asked for
  uint16_t returned = 0;  // kPoll* bits that hold
};
// Waits at most `timeoutMs` (negative: no limit) for one of the entries'
// events; the number of entries with returned events, or -1. An entry with
// an invalid handle returns kPollNval.
int Poll(PollEntry* entries, size_t count, int timeoutMs);
// Waits at most `timeoutMs` (negative: no limit) for a connect to settle,
// as a select on the write and exception sets does: 1 when the socket
// connected or failed to, 0 when the time ran out, -1 on failure.
int WaitConnectSettled(Handle handle, int timeoutMs);

// Stream transfers for the TLS client's transport (the SSL device): a
// blocking send or receive waits at most the time-outs set here. Send and
// receive never raise SIGPIPE; they return the byte count (0 from a receive:
// the peer closed), or -1. A time-out fails with kErrorTimedOut.
int64_t SendSome(Handle handle, const void* data, size_t size);
int64_t ReceiveSome(Handle handle, void* buffer, size_t size);
// The receive and send time-outs of a blocking socket (0: wait forever).
int SetStreamTimeouts(Handle handle, int milliseconds);

// Strict dotted-decimal IPv4 text ("10.0.0.1"): four decimal numbers up to
// 255 without leading zeros, as inet_pton takes it. `ip` in host byte order.
bool ParseIpv4(std::string_view text, uint32_t& ip);

}  // namespace platform::sockets
