// Guest sockets on host sockets: a Wii title's socket descriptor is a slot
// index (0 to 23) of a fixed table of host sockets. This unit holds the table
// (creation, lookup, deletion, the generation that tells one occupancy of a
// slot from a later one), the translation of host socket errors into the
// console's result codes, the one start of the host socket library, the
// default interface's address, the host-socket wrappers the IP device uses,
// and the reconnect of a stream socket to another port.
//
// Host error numbers are those of platform/socket.h. Everything here runs on
// the emulation thread and has no lock, except EnsureSocketRuntime.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "platform/udp_socket.h"

namespace NetworkHle {

using NativeSocket = platform::sockets::Handle;
constexpr NativeSocket kInvalidNativeSocket = platform::sockets::kInvalidHandle;

constexpr uint32_t kWiiSocketCount = 24;

// Console result codes the socket layer produces itself.
constexpr int32_t kWiiErrorBadSocket = -8;
constexpr int32_t kWiiErrorInvalid = -28;
constexpr int32_t kWiiErrorNoFreeSocket = -33;
constexpr int32_t kWiiErrorTimedOut = -40;
constexpr int32_t kWiiErrorNoMemory = -49;
constexpr int32_t kWiiErrorNotConnected = -56;

// One slot of the table.
struct WiiSocket {
  NativeSocket nativeSocket = kInvalidNativeSocket;
  int32_t family = platform::sockets::kFamilyIpv4;  // as created: 2 or 23
  int32_t type = platform::sockets::kTypeStream;
  int32_t protocol = 0;
  // The guest's non-blocking flag; changes only how the replacement waits,
  // never the host socket's own mode.
  uint8_t nonBlocking = 0;
  uint16_t remotePort = 0;
  uint8_t connected = 0;  // a connect succeeded: remote address and port hold
  platform::Ipv4Endpoint remoteAddress;  // of the last successful connect
  // The SSL device's unencrypted request bytes; released whenever the slot
  // is filled or freed.
  std::vector<uint8_t> pendingRequestBytes;
  uint64_t generation = 0;  // this occupancy; 0 while free
  int32_t lastSendError = 0;
  int32_t lastReceiveError = 0;

  bool InUse() const { return nativeSocket != kInvalidNativeSocket; }
};

extern std::array<WiiSocket, kWiiSocketCount> g_sockets;
// The next occupancy's generation: starts at 1, never 0.
extern uint64_t g_nextSocketGeneration;
// The console result of the last socket operation; 0 after a success.
extern int32_t g_lastSocketError;

// Starts the host socket library once per process; the outcome is kept, so a
// failed start ("[net] WSAStartup failed: %d") is never retried. Thread-safe.
bool EnsureSocketRuntime();

// ---- The table.
// Puts an open host socket into the lowest free slot (non-blocking; a
// datagram socket also broadcast-capable and without connection resets) and
// returns the index. An invalid socket gives the translated host error; a
// full table closes the socket and gives -33.
int32_t AddWiiSocket(NativeSocket native, int32_t family, int32_t type, int32_t protocol);
// The slot in use at `index`; null after setting g_lastSocketError to -8.
WiiSocket* GetWiiSocket(uint32_t index);
// Releases the slot's SSL sessions, closes its host socket, frees it and
// answers its pending deferred connects with -56: 0, or -8 for an index
// above 23 or a free slot (also stored in g_lastSocketError).
int32_t DeleteWiiSocket(uint32_t index);
void CleanupAllWiiSockets();
// Whether slot `index` still holds the occupancy seen as (native, generation).
bool SocketIdentityIsCurrent(uint32_t index, NativeSocket native, uint64_t generation);

// ---- Errors and results.
// The console's result for a host error; `receiveOrSend` makes "would
// block" -6 (else -26).
int32_t TranslateSocketError(int hostError, bool receiveOrSend);
// A non-blocking connect retried too early reports "invalid argument" where
// it means "already in progress".
int NormalizeConnectError(int hostError);
bool IsWouldBlockError(int hostError);
// A host call's non-negative value (and g_lastSocketError 0), or the
// translation of the host's last error (also stored in g_lastSocketError).
int32_t SocketResult(int64_t hostReturn, bool receiveOrSend);
// The translation of `hostError`, also stored in g_lastSocketError.
int32_t SocketErrorResult(int hostError, bool receiveOrSend);
int NativeLastError();

// ---- The default interface.
// The IPv4 address (host byte order) the host would send from to the public
// internet; a built-in private address when that cannot be had.
uint32_t ResolveDefaultInterfaceIp();
// The same toward any destination: the address the host would send from to
// it, or the fallback when it has no route there.
uint32_t DefaultInterfaceIpToward(platform::Ipv4Endpoint destination);
constexpr uint32_t kFallbackInterfaceIp = 0xC0A8010Au;  // 192.168.1.10

// ---- Host socket wrappers.
int SetNonBlocking(NativeSocket native, bool on);
void CloseNativeSocket(NativeSocket native);
// Whether data (or a hang-up or error) is waiting within `milliseconds`;
// false at once for 0 or less.
bool WaitForReadable(NativeSocket native, int milliseconds);
// 1 when a connect settled (connected or failed) within `milliseconds`
// (negative: no limit), 0 when it did not, negative on failure.
int ProbeConnectSettled(NativeSocket native, int milliseconds);
// 0 for a connected socket, else the translated pending or host error.
int32_t ClassifySettledConnect(NativeSocket native);
// Moves connected stream slot `index` to `port` of the same host: a new host
// socket connected within 10 s replaces the old one (new generation, guest
// non-blocking flag cleared, host socket left blocking). 0, -28 for a slot
// that is not a connected stream, -40 when the connect does not settle in
// time, else the translated host error; on failure the slot is unchanged.
int32_t ReconnectWiiSocket(uint32_t index, uint16_t port);

}  // namespace NetworkHle
