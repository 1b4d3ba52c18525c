// The console's socket records in guest memory (the 8-byte IPv4 socket
// address and the 12-byte poll record) and the constant mappings between the
// console's socket numbers and the host's (platform/socket.h).
//
// Guest socket address, big-endian: byte 0 length, byte 1 family, bytes 2-3
// port, bytes 4-7 the IPv4 address in reading order. Guest poll record: s32
// socket (slot index), u32 requested events (low 8 bits read), u32 returned
// events.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/udp_socket.h"
#include "runtime/wii/wii_socket.h"

namespace NetworkPollContract {

// A guest poll record as copied for one poll pass.
struct CopiedDescriptor {
  uint32_t socket = 0;  // guest slot index
  // The slot's host socket and generation when it was in use at copy time;
  // invalid and 0 otherwise.
  NetworkHle::NativeSocket nativeSocket = NetworkHle::kInvalidNativeSocket;
  uint64_t generation = 0;
  uint16_t requestedEvents = 0;  // host bits
  uint16_t returnedEvents = 0;   // host bits, 0 until polled
};

}  // namespace NetworkPollContract

namespace NetworkHle {

constexpr uint32_t kWiiSockAddrSize = 8;
constexpr uint32_t kWiiPollRecordSize = 12;

// ---- Constant mappings; -1 refuses.
int32_t MapWiiAf(int32_t family);
int32_t MapNativeAfToWii(int32_t family);
int32_t MapWiiSocketType(int32_t type);
int32_t MapWiiAddrInfoFamily(int32_t family);
int32_t MapWiiAddrInfoSocketType(int32_t type);
int32_t MapNativeSocketTypeToWii(int32_t type);
// The socket-error option (0x1009) becomes the host's (0x1007).
int32_t MapSockOptName(int32_t name);
// Guest requested poll events to host bits: only 0x01, 0x02 and 0x08 count.
uint16_t MapWiiPollEventsToNative(uint32_t events);
// Host returned poll events to guest bits (the low 8).
uint32_t MapNativePollEventsToWii(uint16_t events);

// ---- Socket addresses.
// The address and port of the guest record at `address`; bytes 0 and 1 are
// not read. Throws Memory::AccessViolation, reading nothing, when the record
// is not wholly in guest memory.
platform::Ipv4Endpoint ReadWiiSockAddr(uint32_t address);
// Nothing for address 0; otherwise the whole record (length byte: the
// smaller of `hostLength` and 8), or, when it is not wholly in guest memory,
// Memory::AccessViolation with nothing written.
void WriteWiiSockAddr(uint32_t address, platform::Ipv4Endpoint endpoint, uint32_t hostLength);

// ---- Poll records.
// Sets `count` to outputLength / 12; true when the input holds at least 8
// bytes, both addresses are non-zero, the output is 12 to 299 bytes long and
// the 8 input bytes and the `count` records lie in guest memory.
bool ValidatePollRequest(uint32_t input, uint32_t inputLength, uint32_t output, uint32_t outputLength,
                         uint32_t& count);
// One copy per record at `address`, in order, with the slot's identity when
// it is in use.
std::vector<NetworkPollContract::CopiedDescriptor> CopyPollDescriptors(uint32_t address, uint32_t count);
// SocketIdentityIsCurrent for a copied record.
bool CopiedPollSocketIsStillValid(const NetworkPollContract::CopiedDescriptor& descriptor);
// One host poll of the copied records with no wait, as both the direct poll
// and the deferred one make it: the returned events of every descriptor are
// set (a descriptor whose slot changed since the copy gets POLLNVAL and
// counts as ready), and the answer is the count of ready descriptors, or the
// translated host error (also in g_lastSocketError) when the host poll fails
// and nothing counted before it.
int32_t PollCopiedDescriptorsOnce(std::vector<NetworkPollContract::CopiedDescriptor>& descriptors);
// Writes each descriptor's returned events (guest bits) into record i's
// returned-events word; nothing else.
void WritePollResults(uint32_t address, const std::vector<NetworkPollContract::CopiedDescriptor>& descriptors);

}  // namespace NetworkHle
