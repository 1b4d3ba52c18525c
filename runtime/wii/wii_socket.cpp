/*
 * Keeps guest sockets in one fixed array, where a slot is in use exactly while its host handle is
 * valid. AddWiiSocket fills the lowest free slot and DeleteWiiSocket empties it, both by way of
 * ResetSlot, so nothing of one occupant reaches the next. Filling a slot and reconnecting it both
 * take a new generation number, which lets code that kept an index across a wait ask
 * SocketIdentityIsCurrent whether it still means the same socket. Host failures pass through
 * TranslateSocketError into the console's codes.
 */
#include "runtime/wii/wii_socket.h"

#include <cstdio>

#include "runtime/wii/net_deferred_work.h"
#include "runtime/wii/net_ssl_device.h"

namespace NetworkHle {
namespace sockets = platform::sockets;

constinit std::array<WiiSocket, kWiiSocketCount> g_sockets{};
uint64_t g_nextSocketGeneration = 1;
int32_t g_lastSocketError = 0;

namespace {

constexpr int kReconnectTimeoutMs = 10'000;
// A public resolver the default route leads to; no packet is ever sent to it.
constexpr platform::Ipv4Endpoint kPublicResolver = {0x08080808u, 53};

// Hands out the current number and moves on. 0 marks a free slot, so when the counter wraps past
// its largest value it continues at 1 instead of giving an occupied slot the number 0.
uint64_t TakeGeneration() {
  const uint64_t generation = g_nextSocketGeneration;
  ++g_nextSocketGeneration;
  if (g_nextSocketGeneration == 0) g_nextSocketGeneration = 1;
  return generation;
}

// Only forgets the handle, without closing it: the owner must close it first, as DeleteWiiSocket
// does, or the host socket leaks.
void ResetSlot(WiiSocket& slot) {
  slot.nativeSocket = kInvalidNativeSocket;
  slot.family = sockets::kFamilyIpv4;
  slot.type = sockets::kTypeStream;
  slot.protocol = 0;
  slot.nonBlocking = 0;
  slot.remotePort = 0;
  slot.connected = 0;
  slot.remoteAddress = {};
  // Swapping with an empty temporary gives the memory back; clear() would keep the old capacity.
  std::vector<uint8_t>().swap(slot.pendingRequestBytes);
  slot.generation = 0;
  slot.lastSendError = 0;
  slot.lastReceiveError = 0;
}

}  // namespace

bool EnsureSocketRuntime() {
  static const bool initialized = [] {
    int error = 0;
    if (sockets::StartRuntime(error)) return true;
    std::fprintf(stderr, "[net] WSAStartup failed: %d\n", error);
    std::fflush(stderr);
    return false;
  }();
  return initialized;
}

int32_t AddWiiSocket(NativeSocket native, int32_t family, int32_t type, int32_t protocol) {
  if (native == kInvalidNativeSocket) return SocketErrorResult(NativeLastError(), false);
  WiiSocket* chosen = nullptr;
  for (WiiSocket& slot : g_sockets) {
    if (!slot.InUse()) {
      chosen = &slot;
      break;
    }
  }
  // The handle belongs to this function once passed in, so with no slot to keep it in, it is
  // closed here; the caller must not close it again.
  if (chosen == nullptr) {
    CloseNativeSocket(native);
    return kWiiErrorNoFreeSocket;
  }
  if (type == sockets::kTypeDatagram) {
    (void)sockets::KeepDatagramsFromConnectionResets(native);
    (void)sockets::SetBroadcast(native, true);
  }
  // Host sockets never block; the guest's blocking is the replacement's.
  (void)SetNonBlocking(native, true);
  ResetSlot(*chosen);
  chosen->nativeSocket = native;
  chosen->family = family;
  chosen->type = type;
  chosen->protocol = protocol;
  chosen->generation = TakeGeneration();
  return static_cast<int32_t>(chosen - g_sockets.data());
}

// The pointer itself stays good, since the table never moves, but the slot behind it can be freed
// and refilled. Keep the index, handle and generation across a wait instead.
WiiSocket* GetWiiSocket(uint32_t index) {
  if (index >= kWiiSocketCount || !g_sockets[index].InUse()) {
    g_lastSocketError = kWiiErrorBadSocket;
    return nullptr;
  }
  return &g_sockets[index];
}

int32_t DeleteWiiSocket(uint32_t index) {
  if (index >= kWiiSocketCount || !g_sockets[index].InUse()) {
    g_lastSocketError = kWiiErrorBadSocket;
    return kWiiErrorBadSocket;
  }
  // The sessions are released while the slot still holds its handle. The deferred connects are
  // answered last, when the slot is already free, so the index no longer resolves to the closed
  // socket.
  ReleaseSslSessionsBoundTo(index);
  WiiSocket& slot = g_sockets[index];
  CloseNativeSocket(slot.nativeSocket);
  ResetSlot(slot);
  AbortPendingDeferredConnects(index, kWiiErrorNotConnected);
  return 0;
}

void CleanupAllWiiSockets() {
  for (uint32_t index = 0; index < kWiiSocketCount; ++index) {
    if (g_sockets[index].InUse()) (void)DeleteWiiSocket(index);
  }
}

bool SocketIdentityIsCurrent(uint32_t index, NativeSocket native, uint64_t generation) {
  if (index >= kWiiSocketCount) return false;
  const WiiSocket& slot = g_sockets[index];
  // The handle alone is not enough, because the host may give a closed socket's number to a new
  // one; the generation differs even then.
  return native != kInvalidNativeSocket && slot.nativeSocket == native && slot.generation == generation;
}

int32_t TranslateSocketError(int hostError, bool receiveOrSend) {
  switch (hostError) {
    case sockets::kErrorAccess: return -2;
    // Example: a would-block from a receive gives -6, the same error from a connect gives -26.
    case sockets::kErrorWouldBlock: return receiveOrSend ? -6 : -26;
    case sockets::kErrorInProgress: return -26;
    case sockets::kErrorAlready: return -7;
    case sockets::kErrorNotSocket: return -8;
    case sockets::kErrorAddressInUse: return -3;
    case sockets::kErrorNetworkUnreachable: return -40;
    case sockets::kErrorNetworkReset: return -39;
    case sockets::kErrorConnectionReset: return -15;
    case sockets::kErrorNoBuffers: return -49;
    case sockets::kErrorIsConnected: return -30;
    case sockets::kErrorNotConnected: return -56;
    case sockets::kErrorConnectionRefused: return -14;
    case sockets::kErrorHostUnreachable: return -23;
    default: return -1;
  }
}

int NormalizeConnectError(int hostError) {
  return hostError == sockets::kErrorInvalidArgument ? sockets::kErrorAlready : hostError;
}

bool IsWouldBlockError(int hostError) {
  return hostError == sockets::kErrorWouldBlock || hostError == sockets::kErrorInProgress ||
         hostError == sockets::kErrorAlready;
}

int32_t SocketResult(int64_t hostReturn, bool receiveOrSend) {
  if (hostReturn >= 0) {
    g_lastSocketError = 0;
    return static_cast<int32_t>(hostReturn);
  }
  return SocketErrorResult(NativeLastError(), receiveOrSend);
}

int32_t SocketErrorResult(int hostError, bool receiveOrSend) {
  g_lastSocketError = TranslateSocketError(hostError, receiveOrSend);
  return g_lastSocketError;
}

int NativeLastError() { return sockets::LastError(); }

uint32_t ResolveDefaultInterfaceIp() { return DefaultInterfaceIpToward(kPublicResolver); }

uint32_t DefaultInterfaceIpToward(platform::Ipv4Endpoint destination) {
  uint32_t ip = kFallbackInterfaceIp;
  if (!EnsureSocketRuntime()) return ip;
  const NativeSocket probe = sockets::Open(sockets::kFamilyIpv4, sockets::kTypeDatagram, 0);
  if (probe == kInvalidNativeSocket) return ip;
  // A datagram connect only picks the route; nothing is sent.
  (void)sockets::Connect(probe, destination);
  platform::Ipv4Endpoint local;
  uint32_t length = 0;
  // Without a route the socket stays unbound (0.0.0.0), which is no address
  // to tell anyone.
  if (sockets::LocalAddress(probe, local, length) == 0 && local.ip != 0) ip = local.ip;
  CloseNativeSocket(probe);
  return ip;
}

int SetNonBlocking(NativeSocket native, bool on) { return sockets::SetNonBlocking(native, on); }

void CloseNativeSocket(NativeSocket native) {
  if (native != kInvalidNativeSocket) (void)sockets::Close(native);
}

bool WaitForReadable(NativeSocket native, int milliseconds) {
  if (milliseconds <= 0) return false;
  sockets::PollEntry entry{native, sockets::kPollRdNorm, 0};
  const int count = sockets::Poll(&entry, 1, milliseconds);
  // Hang-up and error are reported by a poll without being asked for, and they count because a
  // read would then return at once instead of waiting.
  return count > 0 && (entry.returned & (sockets::kPollIn | sockets::kPollHup | sockets::kPollErr)) != 0;
}

int ProbeConnectSettled(NativeSocket native, int milliseconds) {
  return sockets::WaitConnectSettled(native, milliseconds);
}

// Asks for the pending error first, since a failed connect leaves its cause there, then for the
// peer address, which a socket that never connected does not have. The code is only returned;
// ReconnectWiiSocket stores it through its fail lambda.
int32_t ClassifySettledConnect(NativeSocket native) {
  int pending = 0;
  if (sockets::TakePendingError(native, pending) != 0) return TranslateSocketError(NativeLastError(), false);
  if (pending != 0) return TranslateSocketError(pending, false);
  platform::Ipv4Endpoint peer;
  if (sockets::PeerAddress(native, peer) != 0) return TranslateSocketError(NativeLastError(), false);
  return 0;
}

// Works on a second socket and touches the slot only after the connect succeeded. It swaps the
// handle in place and does not go through DeleteWiiSocket, so pendingRequestBytes and the last
// send and receive errors survive.
int32_t ReconnectWiiSocket(uint32_t index, uint16_t port) {
  if (index >= kWiiSocketCount) return kWiiErrorInvalid;
  WiiSocket& slot = g_sockets[index];
  if (!slot.InUse() || slot.connected != 1 || slot.type != sockets::kTypeStream) return kWiiErrorInvalid;
  const NativeSocket fresh = sockets::Open(slot.family, sockets::kTypeStream, slot.protocol);
  if (fresh == kInvalidNativeSocket) return SocketErrorResult(NativeLastError(), false);
  const platform::Ipv4Endpoint destination = {slot.remoteAddress.ip, port};
  auto fail = [fresh](int32_t result) {
    g_lastSocketError = result;
    CloseNativeSocket(fresh);
    return result;
  };
  (void)SetNonBlocking(fresh, true);
  if (sockets::Connect(fresh, destination) != 0) {
    const int error = NormalizeConnectError(NativeLastError());
    if (!IsWouldBlockError(error)) return fail(TranslateSocketError(error, false));
    const int settled = ProbeConnectSettled(fresh, kReconnectTimeoutMs);
    int32_t outcome = 0;
    if (settled == 0) {
      outcome = kWiiErrorTimedOut;
    } else if (settled < 0) {
      outcome = TranslateSocketError(NativeLastError(), false);
    } else {
      outcome = ClassifySettledConnect(fresh);
    }
    if (outcome != 0) return fail(outcome);
  }
  g_lastSocketError = 0;
  CloseNativeSocket(slot.nativeSocket);
  slot.nativeSocket = fresh;
  // Records copied with the old handle, such as poll descriptors, now fail
  // SocketIdentityIsCurrent.
  slot.generation = TakeGeneration();
  slot.remoteAddress = destination;
  slot.remotePort = port;
  slot.nonBlocking = 0;
  (void)SetNonBlocking(fresh, false);
  return 0;
}

}  // namespace NetworkHle
