/*
 * Moves socket addresses and poll records between guest memory and host structures and translates
 * their constants. A poll runs as copy, poll, write back: CopyPollDescriptors takes the requested
 * events with the slot's handle and generation, PollCopiedDescriptorsOnce asks the host, and
 * WritePollResults stores the answer. Because the copies carry that identity, they can be polled
 * again later without rereading the guest's records, and a slot refilled in between is noticed.
 * Ranges are checked before guest memory is touched, so a bad address throws before anything is
 * half done.
 */
#include "runtime/wii/wii_socket_records.h"

#include <algorithm>

#include "runtime/cpu/memory.h"

namespace NetworkHle {
namespace sockets = platform::sockets;

namespace {

struct PollBit {
  uint32_t guest;
  uint16_t host;
};
// A requested bit without a row is dropped: guest events 0x05 ask the host for kPollRdNorm only.
constexpr PollBit kRequested[] = {
    {0x01, sockets::kPollRdNorm},
    {0x02, sockets::kPollRdBand},
    {0x08, sockets::kPollWrNorm},
};
constexpr PollBit kReturned[] = {
    {0x01, sockets::kPollRdNorm}, {0x02, sockets::kPollRdBand}, {0x04, sockets::kPollPri},
    {0x08, sockets::kPollWrNorm}, {0x10, sockets::kPollWrBand}, {0x20, sockets::kPollErr},
    {0x40, sockets::kPollHup},    {0x80, sockets::kPollNval},
};

void RequireGuest(uint32_t address, uint64_t length) {
  if (!Memory::Contains(address, length)) throw Memory::AccessViolation(address, length, "outside guest memory");
}

}  // namespace

int32_t MapWiiAf(int32_t family) {
  return family == sockets::kFamilyIpv4 || family == sockets::kFamilyIpv6 ? family : -1;
}

int32_t MapNativeAfToWii(int32_t family) { return MapWiiAf(family); }

int32_t MapWiiSocketType(int32_t type) { return type >= 0 && type <= 5 ? type : -1; }

int32_t MapWiiAddrInfoFamily(int32_t family) { return family; }

int32_t MapWiiAddrInfoSocketType(int32_t type) { return type; }

int32_t MapNativeSocketTypeToWii(int32_t type) { return type; }

int32_t MapSockOptName(int32_t name) { return name == 0x1009 ? 0x1007 : name; }

uint16_t MapWiiPollEventsToNative(uint32_t events) {
  uint16_t host = 0;
  for (const PollBit& bit : kRequested) {
    if ((events & bit.guest) != 0) host |= bit.host;
  }
  return host;
}

uint32_t MapNativePollEventsToWii(uint16_t events) {
  uint32_t guest = 0;
  for (const PollBit& bit : kReturned) {
    if ((events & bit.host) != 0) guest |= bit.guest;
  }
  return guest;
}

platform::Ipv4Endpoint ReadWiiSockAddr(uint32_t address) {
  RequireGuest(address, kWiiSockAddrSize);
  return {Memory::Read32(address + 4), Memory::Read16(address + 2)};
}

void WriteWiiSockAddr(uint32_t address, platform::Ipv4Endpoint endpoint, uint32_t hostLength) {
  if (address == 0) return;
  RequireGuest(address, kWiiSockAddrSize);
  // A host length of 16 is stored as 8, the size of the guest's record.
  Memory::Write8(address, static_cast<uint8_t>(std::min<uint32_t>(hostLength, kWiiSockAddrSize)));
  Memory::Write8(address + 1, static_cast<uint8_t>(sockets::kFamilyIpv4));
  Memory::Write16(address + 2, endpoint.port);
  Memory::Write32(address + 4, endpoint.ip);
}

bool ValidatePollRequest(uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength,
                         uint32_t& count) {
  // Whole records only: 299 bytes give 299 / 12 = 24, as many as the table has slots, while 300
  // would give 25, which the limit below keeps out. The count is set even when the answer is
  // false.
  count = outputLength / kWiiPollRecordSize;
  return inputLength >= 8 && input != 0 && output != 0 && outputLength >= kWiiPollRecordSize &&
         outputLength <= 299 && Memory::Contains(input, 8) &&
         Memory::Contains(output, uint64_t{count} * kWiiPollRecordSize);
}

std::vector<NetworkPollContract::CopiedDescriptor> CopyPollDescriptors(uint32_t address, uint32_t count) {
  RequireGuest(address, uint64_t{count} * kWiiPollRecordSize);
  std::vector<NetworkPollContract::CopiedDescriptor> descriptors;
  descriptors.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = address + i * kWiiPollRecordSize;
    NetworkPollContract::CopiedDescriptor copy;
    copy.socket = Memory::Read32(record);
    copy.requestedEvents = MapWiiPollEventsToNative(Memory::Read32(record + 4) & 0xFFu);
    // The guest's socket number is read unsigned, so -1 becomes 0xFFFFFFFF and fails the range
    // check. Such a record keeps the invalid handle and is answered later with kPollNval.
    if (copy.socket < kWiiSocketCount && g_sockets[copy.socket].InUse()) {
      copy.nativeSocket = g_sockets[copy.socket].nativeSocket;
      copy.generation = g_sockets[copy.socket].generation;
    }
    descriptors.push_back(copy);
  }
  return descriptors;
}

bool CopiedPollSocketIsStillValid(const NetworkPollContract::CopiedDescriptor& descriptor) {
  return SocketIdentityIsCurrent(descriptor.socket, descriptor.nativeSocket, descriptor.generation);
}

int32_t PollCopiedDescriptorsOnce(std::vector<NetworkPollContract::CopiedDescriptor>& descriptors) {
  int32_t count = 0;
  std::vector<sockets::PollEntry> entries;
  std::vector<size_t> polled;  // the descriptor of each entry
  for (size_t i = 0; i < descriptors.size(); ++i) {
    NetworkPollContract::CopiedDescriptor& descriptor = descriptors[i];
    descriptor.returnedEvents = 0;
    if (!CopiedPollSocketIsStillValid(descriptor)) {
      descriptor.returnedEvents = sockets::kPollNval;
      ++count;
      continue;
    }
    entries.push_back({descriptor.nativeSocket, descriptor.requestedEvents, 0});
    // Stale descriptors leave gaps, so the two lists do not line up: with descriptor 0 stale,
    // entry 0 belongs to descriptor 1.
    polled.push_back(i);
  }
  if (entries.empty()) return count;
  const int ready = sockets::Poll(entries.data(), entries.size(), 0);
  // A host failure is reported only when nothing else counted. With two stale descriptors the
  // answer stays 2, and those handed to the host keep returned events of 0.
  if (ready < 0) return count == 0 ? SocketErrorResult(NativeLastError(), false) : count;
  for (size_t i = 0; i < entries.size(); ++i) descriptors[polled[i]].returnedEvents = entries[i].returned;
  // Two stale descriptors and one that the host finds ready give 3.
  return count + ready;
}

void WritePollResults(uint32_t address, const std::vector<NetworkPollContract::CopiedDescriptor>& descriptors) {
  RequireGuest(address, uint64_t{descriptors.size()} * kWiiPollRecordSize);
  for (size_t i = 0; i < descriptors.size(); ++i) {
    Memory::Write32(address + static_cast<uint32_t>(i) * kWiiPollRecordSize + 8,
                    MapNativePollEventsToWii(descriptors[i].returnedEvents));
  }
}

}  // namespace NetworkHle
