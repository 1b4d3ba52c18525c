// The ioctl commands of the IP device (see net_ip_commands.h); the ioctlv
// commands are in net_ip_vector_commands.cpp.
#include "runtime/wii/net_ip_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/guest_copy.h"
#include "runtime/wii/net_deferred_work.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/wii_socket.h"
#include "runtime/wii/wii_socket_records.h"

namespace NetworkHle {
namespace sockets = platform::sockets;

namespace {

// Guest file-control commands and the non-blocking bit of their argument.
constexpr uint32_t kControlGetFlags = 3;
constexpr uint32_t kControlSetFlags = 4;
constexpr uint32_t kNonBlockingFlag = 0x4;
// An IPv4 text is at most "255.255.255.255".
constexpr uint32_t kLongestIpv4Text = 15;
constexpr uint32_t kTextReadLimit = 256;
constexpr uint32_t kHostIpv4AddressLength = 16;  // the host's IPv4 socket address

// A buffer of at least `minimum` bytes at a non-zero address whose first
// `minimum` bytes lie in guest memory: the bytes a command reads or writes.
bool Holds(uint32_t address, uint32_t length, uint32_t minimum) {
  return address != 0 && length >= minimum && Memory::Contains(address, minimum == 0 ? 1 : minimum);
}

// The slot named by the word at `address`; null (with g_lastSocketError -8)
// for a bad index or a free slot.
WiiSocket* SocketAt(uint32_t address) { return GetWiiSocket(Memory::Read32(address)); }

int32_t Bind(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 16)) return kWiiErrorInvalid;
  WiiSocket* slot = SocketAt(input);
  if (slot == nullptr) return kWiiErrorBadSocket;
  return SocketResult(sockets::Bind(slot->nativeSocket, ReadWiiSockAddr(input + 8)), false);
}

int32_t Close(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 4)) return kWiiErrorInvalid;
  return DeleteWiiSocket(Memory::Read32(input));
}

int32_t Connect(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 16)) return kWiiErrorInvalid;
  WiiSocket* slot = SocketAt(input);
  if (slot == nullptr) return kWiiErrorBadSocket;
  const platform::Ipv4Endpoint destination = ReadWiiSockAddr(input + 8);
  // The host socket never blocks: a connect still under way answers -26, and
  // asking again while it is answers -7.
  if (sockets::Connect(slot->nativeSocket, destination) != 0) {
    return SocketErrorResult(NormalizeConnectError(NativeLastError()), false);
  }
  slot->remoteAddress = destination;
  slot->remotePort = destination.port;
  slot->connected = 1;
  g_lastSocketError = 0;
  return 0;
}

int32_t FileControl(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 12)) return kWiiErrorInvalid;
  WiiSocket* slot = SocketAt(input);
  if (slot == nullptr) return kWiiErrorBadSocket;
  const uint32_t control = Memory::Read32(input + 4);
  const uint32_t argument = Memory::Read32(input + 8);
  // Only the guest's view changes: the host socket stays non-blocking.
  if (control == kControlSetFlags) {
    slot->nonBlocking = (argument & kNonBlockingFlag) != 0 ? 1 : 0;
    return 0;
  }
  if (control == kControlGetFlags) return slot->nonBlocking != 0 ? static_cast<int32_t>(kNonBlockingFlag) : 0;
  return 0;
}

// Peer name (`peer`) or own name.
int32_t SocketName(uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength, bool peer) {
  if (!Holds(input, inputLength, 4) || !Holds(output, outputLength, kWiiSockAddrSize)) return kWiiErrorInvalid;
  WiiSocket* slot = SocketAt(input);
  if (slot == nullptr) return kWiiErrorBadSocket;
  platform::Ipv4Endpoint endpoint;
  uint32_t hostLength = kHostIpv4AddressLength;
  const int host = peer ? sockets::PeerAddress(slot->nativeSocket, endpoint)
                        : sockets::LocalAddress(slot->nativeSocket, endpoint, hostLength);
  if (host != 0) return SocketResult(host, false);
  WriteWiiSockAddr(output, endpoint, hostLength);
  g_lastSocketError = 0;
  return 0;
}

int32_t GetOption(uint32_t output, uint32_t outputLength) {
  if (!Holds(output, outputLength, 20)) return kWiiErrorInvalid;
  WiiSocket* slot = SocketAt(output);
  if (slot == nullptr) return kWiiErrorBadSocket;
  const int level = static_cast<int32_t>(Memory::Read32(output + 4));
  const int name = MapSockOptName(static_cast<int32_t>(Memory::Read32(output + 8)));
  uint32_t value = 0;
  uint32_t length = sizeof value;
  const int32_t result = SocketResult(sockets::GetOption(slot->nativeSocket, level, name, &value, length), false);
  Memory::Write32(output + 12, length);
  Memory::Write32(output + 16, value);
  return result;
}

// Options whose value is an IPv4 address record, which the guest gives in
// network byte order like the host wants it.
bool IsAddressOption(int level, int name) { return level == sockets::kLevelIp && (name == 9 || name == 12 || name == 13); }

int32_t SetOption(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 16)) return kWiiErrorInvalid;
  WiiSocket* slot = SocketAt(input);
  if (slot == nullptr) return kWiiErrorBadSocket;
  const int level = static_cast<int32_t>(Memory::Read32(input + 4));
  const int name = MapSockOptName(static_cast<int32_t>(Memory::Read32(input + 8)));
  const uint32_t length = std::min(Memory::Read32(input + 12), inputLength - 16);
  if (length > 0 && !Memory::Contains(input + 16, length)) return kWiiErrorInvalid;
  std::vector<uint8_t> value(length);
  if (length > 0) std::memcpy(value.data(), Memory::GetPointer(input + 16, length), length);
  // The guest's integers are big-endian; the host reads its own order.
  if (length >= 4 && !IsAddressOption(level, name)) {
    const int32_t number = static_cast<int32_t>(Memory::Read32(input + 16));
    std::memcpy(value.data(), &number, sizeof number);
  }
  return SocketResult(sockets::SetOption(slot->nativeSocket, level, name, value.data(), length), false);
}

int32_t Listen(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 8)) return kWiiErrorInvalid;
  WiiSocket* slot = SocketAt(input);
  if (slot == nullptr) return kWiiErrorBadSocket;
  return SocketResult(sockets::Listen(slot->nativeSocket, static_cast<int32_t>(Memory::Read32(input + 4))), false);
}

// One pass with no wait; the guest's timeout is the deferred path's.
int32_t Poll(uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength) {
  uint32_t count = 0;
  if (!ValidatePollRequest(input, inputLength, output, outputLength, count)) return kWiiErrorInvalid;
  std::vector<NetworkPollContract::CopiedDescriptor> descriptors = CopyPollDescriptors(output, count);
  const int32_t ready = PollCopiedDescriptorsOnce(descriptors);
  // A failed host poll with nothing ready writes nothing.
  if (ready < 0) return ready;
  WritePollResults(output, descriptors);
  return ready;
}

int32_t Shutdown(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 8)) return kWiiErrorInvalid;
  const uint32_t index = Memory::Read32(input);
  WiiSocket* slot = GetWiiSocket(index);
  if (slot == nullptr) return kWiiErrorBadSocket;
  const uint32_t direction = Memory::Read32(input + 4);
  if (direction > 2) return kWiiErrorInvalid;
  int32_t type = 0;
  uint32_t length = sizeof type;
  if (sockets::GetOption(slot->nativeSocket, sockets::kLevelSocket, sockets::kOptionType, &type, length) != 0 ||
      (type != sockets::kTypeStream && type != sockets::kTypeDatagram)) {
    g_lastSocketError = kWiiErrorBadSocket;
    return kWiiErrorBadSocket;
  }
  if (type == sockets::kTypeDatagram) return 0;
  const int32_t result = SocketResult(sockets::Shutdown(slot->nativeSocket, static_cast<int>(direction)), false);
  // Nothing more will be sent: a connect still waiting will not settle.
  if (direction != sockets::kShutdownReceive) AbortPendingDeferredConnects(index, kWiiErrorTimedOut);
  return result;
}

int32_t OpenSocket(uint32_t input, uint32_t inputLength) {
  if (!Holds(input, inputLength, 12)) return kWiiErrorInvalid;
  if (!EnsureSocketRuntime()) return kWiiErrorInvalid;
  const uint32_t guestFamily = Memory::Read32(input);
  const uint32_t guestType = Memory::Read32(input + 4);
  const uint32_t protocol = Memory::Read32(input + 8);
  const int32_t family = MapWiiAf(static_cast<int32_t>(guestFamily));
  const int32_t type = MapWiiSocketType(static_cast<int32_t>(guestType));
  if (family < 0 || type < 0) return kWiiErrorInvalid;
  const NativeSocket native = sockets::Open(family, type, static_cast<int32_t>(protocol));
  if (native == kInvalidNativeSocket) {
    const int hostError = NativeLastError();
    const int32_t result = SocketErrorResult(hostError, false);
    NetFail("SO_SOCKET af=%u type=%u proto=%u failed host=%d wii=%d", guestFamily, guestType, protocol, hostError,
            result);
    return result;
  }
  const int32_t index = AddWiiSocket(native, family, type, static_cast<int32_t>(protocol));
  if (index < 0) {
    NetFail("SO_SOCKET af=%u type=%u proto=%u failed host=%d wii=%d", guestFamily, guestType, protocol, 0, index);
  }
  return index;
}

// The NUL-terminated text at `address` (up to `maximum` bytes) when it may
// be an IPv4 address: false for a longer text or one that runs out of guest
// memory.
bool ReadShortText(uint32_t address, uint32_t maximum, std::string& text) {
  text.clear();
  for (uint64_t at = address; at < uint64_t{address} + maximum; ++at) {
    if (at > UINT32_MAX || !Memory::Contains(static_cast<uint32_t>(at), 1)) return false;
    const char c = static_cast<char>(Memory::Read8(static_cast<uint32_t>(at)));
    if (c == '\0') return true;
    if (text.size() == kLongestIpv4Text) return false;
    text += c;
  }
  return true;
}

// Text to address: the address goes to output + `offset`; 1 when the text
// is a dotted IPv4 address, else 0 without any effect.
int32_t TextToAddress(uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength,
                      uint32_t offset) {
  if (input == 0 || !Holds(output, outputLength, offset + 4)) return 0;
  std::string text;
  if (!ReadShortText(input, inputLength == 0 ? kTextReadLimit : inputLength, text)) return 0;
  uint32_t ip = 0;
  if (!sockets::ParseIpv4(text, ip)) return 0;
  Memory::Write32(output + offset, ip);  // big-endian: the octets in reading order
  return 1;
}

int32_t AddressToText(uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength) {
  if (!Holds(input, inputLength, 12) || output == 0) return kWiiErrorInvalid;
  // No character fits, not even the NUL: nothing is written.
  if (outputLength == 0) return 0;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{Memory::Read8(input + 8)},
                unsigned{Memory::Read8(input + 9)}, unsigned{Memory::Read8(input + 10)},
                unsigned{Memory::Read8(input + 11)});
  const uint32_t characters = std::min<uint32_t>(static_cast<uint32_t>(std::strlen(text)), outputLength - 1);
  if (!Memory::Contains(output, characters + 1)) return kWiiErrorInvalid;
  text[characters] = '\0';
  ::CopyToGuest(output, reinterpret_cast<const uint8_t*>(text), characters + 1);
  return 0;
}

}  // namespace

int32_t HandleIpTopIoctl(uint32_t command, uint32_t input, uint32_t inputLength, uint32_t output,
                         uint32_t outputLength) {
  switch (command) {
    case 2: return Bind(input, inputLength);
    case 3: return Close(input, inputLength);
    case 4: return Connect(input, inputLength);
    case 5: return FileControl(input, inputLength);
    case 6: return SocketName(input, inputLength, output, outputLength, true);
    case 7: return SocketName(input, inputLength, output, outputLength, false);
    case 8: return GetOption(output, outputLength);
    case 9: return SetOption(input, inputLength);
    case 10: return Listen(input, inputLength);
    case 11: return Poll(input, inputLength, output, outputLength);
    case 14: return Shutdown(input, inputLength);
    case 15: return OpenSocket(input, inputLength);
    case 16: return static_cast<int32_t>(ResolveDefaultInterfaceIp());
    case 17:
      // Lookups are only ever deferred work; the direct path has no answer.
      NetFail("SO_GETHOSTBYNAME took the direct path (deferred boundary bypassed); name resolution failed");
      return -1;
    case 20: return g_lastSocketError;
    case 21: return TextToAddress(input, inputLength, output, outputLength, 0);
    case 22: return TextToAddress(input, inputLength, output, outputLength, 4);
    case 23: return AddressToText(input, inputLength, output, outputLength);
    case 30:
    case 31: return 0;
    default: return kWiiErrorInvalid;
  }
}

}  // namespace NetworkHle
