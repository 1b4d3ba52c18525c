// The ioctlv commands of the IP device (see net_ip_commands.h): receive,
// send, socket start-up and clean-up, and the interface options.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/guest_copy.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/net_ip_commands.h"
#include "runtime/wii/net_ip_commands_testing.h"
#include "runtime/wii/net_kd_services.h"
#include "runtime/wii/net_ssl_device.h"
#include "runtime/wii/wii_socket.h"
#include "runtime/wii/wii_socket_records.h"

namespace NetworkHle {
namespace sockets = platform::sockets;

namespace {

using RuntimeHle::IoVector;
using Vectors = std::vector<IoVector>;

constexpr int32_t kAddressLookupDirectPath = -305;
// Guest receive flags: out-of-band and peek go to the host; "don't wait".
constexpr uint32_t kReceiveHostFlags = 0x3;
constexpr uint32_t kReceiveDontWait = 0x4;
constexpr uint32_t kSendHostFlags = 0x1;
constexpr int kReceiveWaitBudgetMs = 1000;
constexpr uint32_t kLargestReceive = 1u << 20;
// The resolvers the interface reports: a well-known public pair.
constexpr uint32_t kPrimaryDns = 0x08080808u;    // 8.8.8.8
constexpr uint32_t kSecondaryDns = 0x08080404u;  // 8.8.4.4

NetworkHleTesting::ReadableWait g_readableWait = nullptr;

bool WaitReadable(NativeSocket native, int milliseconds) {
  return g_readableWait != nullptr ? g_readableWait(native, milliseconds) : WaitForReadable(native, milliseconds);
}

// A vector of at least `minimum` bytes at a non-zero address, those bytes in
// guest memory.
bool Holds(const IoVector& vector, uint32_t minimum) {
  return vector.address != 0 && vector.length >= minimum &&
         Memory::Contains(vector.address, minimum == 0 ? 1 : minimum);
}

// A data buffer the host may fill or read whole: empty, or wholly in guest
// memory at a non-zero address.
bool WholeBuffer(const IoVector& vector) {
  return vector.length == 0 || (vector.address != 0 && Memory::Contains(vector.address, vector.length));
}

int32_t Receive(const Vectors& inputs, const Vectors& outputs) {
  if (inputs.empty() || outputs.empty()) return kWiiErrorInvalid;
  const IoVector& request = inputs[0];
  const IoVector& data = outputs[0];
  if (!Holds(request, 8) || !WholeBuffer(data)) return kWiiErrorInvalid;
  const bool wantSource = outputs.size() > 1 && outputs[1].address != 0 && outputs[1].length >= kWiiSockAddrSize;
  if (wantSource && !Memory::Contains(outputs[1].address, kWiiSockAddrSize)) return kWiiErrorInvalid;
  const uint32_t index = Memory::Read32(request.address);
  const uint32_t flags = Memory::Read32(request.address + 4);
  WiiSocket* slot = GetWiiSocket(index);
  if (slot == nullptr) return kWiiErrorBadSocket;

  const int hostFlags = static_cast<int>(flags & kReceiveHostFlags);
  // A stream hands over less than asked when it likes, and no datagram is
  // longer than this: the host buffer need not be larger.
  std::vector<uint8_t> bytes(std::min(data.length, kLargestReceive));
  platform::Ipv4Endpoint source;
  uint32_t sourceLength = 0;
  int64_t received = sockets::ReceiveFrom(slot->nativeSocket, bytes.data(), bytes.size(), hostFlags,
                                          wantSource ? &source : nullptr, wantSource ? &sourceLength : nullptr);
  int hostError = received < 0 ? NativeLastError() : 0;
  if (received < 0 && !wantSource && IsWouldBlockError(hostError) && slot->type == sockets::kTypeStream) {
    // The guest asked for a blocking receive: give the data a while to come.
    const bool dontWait = (flags & kReceiveDontWait) != 0 || slot->nonBlocking != 0;
    if (WaitReadable(slot->nativeSocket, dontWait ? 0 : kReceiveWaitBudgetMs)) {
      received = sockets::ReceiveFrom(slot->nativeSocket, bytes.data(), bytes.size(), hostFlags, nullptr, nullptr);
      hostError = received < 0 ? NativeLastError() : 0;
    }
  }
  if (received >= 0) {
    if (received > 0) ::CopyToGuest(data.address, bytes.data(), static_cast<uint32_t>(received));
    if (wantSource) WriteWiiSockAddr(outputs[1].address, source, sourceLength);
    return SocketResult(received, true);
  }
  const int32_t result = SocketErrorResult(hostError, true);
  if (result != -6 && result != slot->lastReceiveError) {
    slot->lastReceiveError = result;
    NetFail("recv failed fd=%u host=%d wii=%d", index, hostError, result);
  }
  return result;
}

int32_t Send(const Vectors& inputs) {
  if (inputs.size() < 2) return kWiiErrorInvalid;
  const IoVector& data = inputs[0];
  const IoVector& request = inputs[1];
  if (!Holds(request, 8) || !WholeBuffer(data)) return kWiiErrorInvalid;
  const uint32_t index = Memory::Read32(request.address);
  const uint32_t flags = Memory::Read32(request.address + 4);
  const bool hasDestination = request.length >= 12 && Memory::Contains(request.address + 8, 4) &&
                              Memory::Read32(request.address + 8) != 0;
  // The destination's socket address follows the flag.
  if (hasDestination && !Holds(request, 12 + kWiiSockAddrSize)) return kWiiErrorInvalid;
  WiiSocket* slot = GetWiiSocket(index);
  if (slot == nullptr) return kWiiErrorBadSocket;

  platform::Ipv4Endpoint destination;
  if (hasDestination) destination = ReadWiiSockAddr(request.address + 12);
  std::vector<uint8_t> bytes(data.length);
  if (data.length > 0) std::memcpy(bytes.data(), Memory::GetPointer(data.address, data.length), data.length);
  const std::vector<uint8_t>* sending = &bytes;
  std::vector<uint8_t> replacement;
  NasWrite held = NasWrite::kSendAsIs;
  if (!hasDestination) {
    held = PreparePlainNasTcpWrite(*slot, bytes.data(), data.length, replacement);
    if (held == NasWrite::kHeld) {
      g_lastSocketError = 0;
      return static_cast<int32_t>(data.length);
    }
    if (held == NasWrite::kSendReplacement) sending = &replacement;
  }
  const int64_t sent = sockets::SendTo(slot->nativeSocket, sending->data(), sending->size(),
                                       static_cast<int>(flags & kSendHostFlags), hasDestination ? &destination : nullptr);
  if (sent >= 0) {
    const int32_t result = SocketResult(sent, true);
    return held == NasWrite::kSendReplacement && static_cast<uint64_t>(sent) == sending->size() ? static_cast<int32_t>(data.length) : result;
  }
  const int hostError = NativeLastError();
  const int32_t result = SocketErrorResult(hostError, true);
  if (result != -6 && result != slot->lastSendError) {
    slot->lastSendError = result;
    NetFail("send failed fd=%u size=%u host=%d wii=%d", index, static_cast<uint32_t>(sending->size()), hostError,
            result);
  }
  return result;
}

// Writes `value` at `offset` of output 0 when it fits there.
void WriteWord(const IoVector& output, uint32_t offset, uint32_t value) {
  if (output.length >= offset + 4) Memory::Write32(output.address + offset, value);
}

int32_t InterfaceOption(const Vectors& inputs, const Vectors& outputs) {
  if (inputs.empty() || outputs.empty() || !Holds(inputs[0], 8)) return kWiiErrorInvalid;
  const uint32_t option = Memory::Read32(inputs[0].address + 4);
  const IoVector& out = outputs[0];
  // The MAC address is cut to the vector; everything else needs one word.
  if (option == 0x1004) {
    if (out.address == 0 || out.length == 0) return 0;
    if (!Memory::Contains(out.address, std::min<uint32_t>(out.length, 6))) return kWiiErrorInvalid;
    const RuntimeConsoleIdentity::MacAddress mac = RuntimeMacAddress();
    CopyToGuest(out.address, mac.data(), std::min<uint32_t>(out.length, static_cast<uint32_t>(mac.size())));
    return 0;
  }
  // The words below go no further than 12 bytes in.
  if (!Holds(out, 4) || !Memory::Contains(out.address, std::min<uint32_t>(out.length, 12))) return kWiiErrorInvalid;
  // The optional second output receives a length.
  const bool lengthOutput = outputs.size() > 1 && outputs[1].address != 0;
  if (lengthOutput && (option == 0x4003 || option == 0x4006) && !Holds(outputs[1], 4)) return kWiiErrorInvalid;
  switch (option) {
    case 0x1005:
    case 0x4002: WriteWord(out, 0, 1); break;
    case 0x3001: WriteWord(out, 0, 16); break;
    case 0x4003: {
      const uint32_t ip = ResolveDefaultInterfaceIp();
      WriteWord(out, 0, ip);
      if (out.length >= 12) {
        WriteWord(out, 4, 0xFFFFFF00u);
        WriteWord(out, 8, ip | 0xFFu);
      }
      if (lengthOutput) Memory::Write32(outputs[1].address, 12);
      break;
    }
    case 0x4005: WriteWord(out, 0, 32); break;
    case 0x4006: {
      // One more (empty) routing-table row after the U bytes already there.
      uint32_t used = out.length >= 8 ? Memory::Read32(out.address + 4) : 0;
      if (uint64_t{used} + 24 <= out.length) {
        if (!Memory::Contains(out.address, uint64_t{used} + 24)) return kWiiErrorInvalid;
        const uint32_t row = out.address + used;
        Memory::Write32(row, 0);
        Memory::Write32(row + 4, 0);
        Memory::Write32(row + 8, 0);
        Memory::Write32(row + 12, 1);
        Memory::Write64(row + 16, 0);
        used += 24;
      }
      if (lengthOutput) Memory::Write32(outputs[1].address, used);
      break;
    }
    case 0x6003:
    case 0x600A:
    case 0x600C: WriteWord(out, 0, 128); break;
    case 0xB002: WriteWord(out, 0, 2); break;
    case 0xB003:
      WriteWord(out, 0, kPrimaryDns);
      if (out.length >= 8) WriteWord(out, 4, kSecondaryDns);
      break;
    default: WriteWord(out, 0, 0); break;  // 0x1003, 0x4004 and the unknown ones
  }
  return 0;
}

}  // namespace

int32_t HandleIpTopIoctlv(uint32_t command, const std::vector<RuntimeHle::IoVector>& inputs,
                          const std::vector<RuntimeHle::IoVector>& outputs) {
  switch (command) {
    case 12: return Receive(inputs, outputs);
    case 13: return Send(inputs);
    case 24:
      // Lookups are only ever deferred work; the direct path has no answer.
      NetFail("SO_GETADDRINFO took the direct path (deferred boundary bypassed); name resolution failed");
      return kAddressLookupDirectPath;
    case 26: (void)EnsureSocketRuntime(); return 0;
    case 27: CleanupAllWiiSockets(); return 0;
    case 28: return InterfaceOption(inputs, outputs);
    case 29: return 0;
    default: return kWiiErrorInvalid;
  }
}

}  // namespace NetworkHle

namespace NetworkHleTesting {

void SetReceiveReadableWait(ReadableWait wait) { NetworkHle::g_readableWait = wait; }

}  // namespace NetworkHleTesting
