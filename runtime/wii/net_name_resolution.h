// Name lookups of the IP device: a host name to a host record (ioctl 17), a
// text to one IPv4 address (ioctl 21) and a node name and service to a list
// of address records (ioctlv 24). Each is deferred work: prepared on the
// emulation thread (guest buffers checked, names copied), looked up by the
// host resolver on a detached thread of its own, queued as a completion, and
// written into the guest's records by the completion pump on the emulation
// thread. A lookup thread touches no guest memory and no shared state but
// the completion queue.
//
// Guest host record (ioctl 17, output of at least 1120 bytes): +0 name
// pointer (output + 16), +4 alias list pointer (an empty list: the address
// list's terminating 0), +8 u16 type 2, +10 u16 length 4, +12 address list
// pointer (output + 832), +16 the name cut to 239 characters and a NUL,
// +272 the addresses (at most 71), +832 their pointers and a 0.
// Guest address records (ioctlv 24): record i (32 bytes: flags, family,
// socket type, protocol, address length 16, canonical name 0, socket
// address pointer, next record pointer or 0) at 32 * i, its 28-byte socket
// address (16, 2, port, address, zeros) at 1120 + 28 * i.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/address_lookup.h"
#include "runtime/wii/net_deferred_contract.h"

namespace NetworkHle {

enum DnsKind : int32_t {
  kDnsHostRecord = 0,     // ioctl 17, gethostbyname
  kDnsAddressInfo = 1,    // ioctlv 24, getaddrinfo
  kDnsSingleAddress = 2,  // ioctl 21, inet_aton
};

constexpr uint32_t kIpCommandGetHostByName = 17;
constexpr uint32_t kIpCommandInetAton = 21;
constexpr uint32_t kIpCommandGetAddrInfo = 24;
constexpr int32_t kDnsAddressInfoFailure = -305;
constexpr uint32_t kHostRecordSize = 1120;
constexpr uint32_t kAddressRecordsSocketAddresses = 1120;

// "gethostbyname", "getaddrinfo", "inet_aton"; "?" for another value.
const char* DnsKindName(int32_t kind);
// The answer of a failed lookup: -1, -305, 0.
int32_t DnsFailureAnswer(int32_t kind);
// How many IPv4 results a lookup keeps: 71, 256, 1.
size_t DnsAddressLimit(int32_t kind);

struct DeferredDnsHints {
  uint32_t present = 0;
  int32_t flags = 0;
  int32_t family = 0;
  int32_t socketType = 0;
  int32_t protocol = 0;
};

struct DeferredDnsWork {
  int32_t kind = kDnsHostRecord;
  DeferredNetworkRoute route;
  std::string node;
  std::string service;
  DeferredDnsHints hints;
  uint32_t output = 0;
  uint32_t outputLength = 0;
};

// One IPv4 result of a lookup.
struct DeferredDnsAddress {
  int32_t flags = 0;
  int32_t family = 2;
  int32_t socketType = 0;
  int32_t protocol = 0;
  int32_t addressLength = 16;
  uint32_t ip = 0;  // host byte order
  // The host socket address's data bytes: port, address, 8 zeros (network
  // byte order).
  std::array<uint8_t, 14> data{};
};

struct DeferredDnsCompletion {
  DeferredDnsWork work;
  int32_t answer = 0;
  std::vector<DeferredDnsAddress> addresses;
};

using DnsPreparation = NetworkDeferredContract::Preparation<DeferredDnsWork>;

// Commands 17 and 21 on an IP-device descriptor; any other: not deferrable.
DnsPreparation PrepareDeferredScalarDns(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                        uint32_t output, uint32_t outputLength);
// Command 24 on an IP-device descriptor; any other: not deferrable.
DnsPreparation PrepareDeferredGetAddrInfo(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                                          uint32_t vectors);

// Starts the work's lookup on a detached thread; false when no thread could
// be made (the caller answers with the failure answer).
bool InstallDeferredDns(DeferredDnsWork work);
bool LaunchDeferredDns(DeferredDnsWork work);
// The lookup itself, on the calling thread: what the lookup thread queues.
DeferredDnsCompletion RunDeferredDnsLookup(const DeferredDnsWork& work);
// Appends to the deferred store's completion queue; the one call the lookup
// threads make.
void QueueDeferredDnsCompletion(DeferredDnsCompletion completion);

// Writes a completion's records into guest memory and returns the answer to
// deliver (emulation thread; the completion pump calls it).
int32_t WriteDeferredDnsResults(const DeferredDnsCompletion& completion);

// The host resolver the lookups use; tests put their own in its place
// (net_name_resolution_testing.h).
using DnsResolver = int (*)(const std::string& node, const std::string& service,
                            const platform::AddressLookupHints& hints,
                            std::vector<platform::AddressLookupEntry>& entries);
// Puts `resolver` in place and returns the one it replaced.
DnsResolver ExchangeDnsResolver(DnsResolver resolver);

}  // namespace NetworkHle
