/*
 * Carries guest name lookups through a worker thread. The two prepare functions check the request
 * and copy its strings and hints out of guest memory, so the lookup itself needs none.
 * LaunchDeferredDns runs RunDeferredDnsLookup on its own thread, which queues a completion under
 * the store's mutex. WriteDeferredDnsResults then lays the addresses out in the guest's format and
 * yields the value the guest sees. The lookup kind chosen during preparation decides the failure
 * value, the address limit and the output layout throughout.
 */
#include "runtime/wii/net_name_resolution.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/socket.h"
#include "runtime/cpu/memory.h"
#include "runtime/wii/net_deferred_work.h"
#include "runtime/wii/net_devices.h"
#include "runtime/wii/net_guest_memory.h"
#include "runtime/wii/net_name_resolution_testing.h"  // ScopedDnsResolver is defined here
#include "runtime/wii/wii_socket.h"
#include "runtime/wii/wii_socket_records.h"

namespace NetworkHle {
namespace {

using NetworkDeferredContract::kAnswered;
using NetworkDeferredContract::kPrepared;
using NetworkDeferredContract::kRunSynchronously;

// Name buffer size assumed when the guest passes an input length of 0.
constexpr uint32_t kDefaultNameBytes = 256;
constexpr uint32_t kMaxVectors = 32;
constexpr uint32_t kHostRecordName = 16;
// With its terminator the name fills bytes 16 to 255, short of the addresses at 272.
constexpr uint32_t kHostRecordNameChars = 239;
constexpr uint32_t kHostRecordAddresses = 272;
// 71 pointers and the closing null fill bytes 832 to 1119; the 71 addresses themselves end at 556,
// well before the table.
constexpr uint32_t kHostRecordPointers = 832;
constexpr uint32_t kAddressRecordSize = 32;
constexpr uint32_t kSocketAddressSize = 28;

// Atomic because worker threads load it while ExchangeDnsResolver may be swapping it.
std::atomic<DnsResolver> g_resolver{&platform::LookUpAddresses};

// Settles the request at once, with no work to launch.
DnsPreparation Answer(int32_t result) {
  DnsPreparation preparation;
  preparation.state = kAnswered;
  preparation.result = result;
  return preparation;
}

// `failure` matches what DnsFailureAnswer gives for the work's kind; keep the two in step.
DnsPreparation Prepared(int32_t failure, DeferredDnsWork work) {
  DnsPreparation preparation;
  preparation.state = kPrepared;
  preparation.result = failure;
  preparation.work = std::move(work);
  return preparation;
}

bool IsIpDevice(int32_t fd) { return GetDeviceKind(fd) == DeviceKind::kIpTop; }

std::array<uint8_t, 14> SocketAddressData(platform::Ipv4Endpoint endpoint) {
  std::array<uint8_t, 14> data{};
  data[0] = static_cast<uint8_t>(endpoint.port >> 8);
  data[1] = static_cast<uint8_t>(endpoint.port);
  for (int i = 0; i < 4; ++i) data[2 + i] = static_cast<uint8_t>(endpoint.ip >> (24 - 8 * i));
  return data;
}

// Builds a host record whose pointers are guest addresses inside the same buffer. The caller has
// already checked the size and zeroed the buffer. With two addresses, the pointers at 832 and 836
// refer to the words at 272 and 276, and the null at 840 ends the list.
void WriteHostRecord(const DeferredDnsCompletion& completion) {
  const uint32_t out = completion.work.output;
  const size_t count = std::min(completion.addresses.size(), DnsAddressLimit(kDnsHostRecord));
  Memory::Write32(out + 0, out + kHostRecordName);
  // The alias list points at the null that closes the address list, so it reads as empty without
  // needing space of its own.
  Memory::Write32(out + 4, out + kHostRecordPointers + 4 * static_cast<uint32_t>(count));
  // Address family 2 (IPv4), then the length of one address in bytes.
  Memory::Write16(out + 8, 2);
  Memory::Write16(out + 10, 4);
  Memory::Write32(out + 12, out + kHostRecordPointers);
  const std::string& name = completion.work.node;
  // Longer names are cut to 239 characters to leave room for the terminator.
  const uint32_t nameChars = static_cast<uint32_t>(std::min<size_t>(name.size(), kHostRecordNameChars));
  CopyToGuest(out + kHostRecordName, name.data(), nameChars);
  Memory::Write8(out + kHostRecordName + nameChars, 0);
  for (uint32_t i = 0; i < count; ++i) {
    Memory::Write32(out + kHostRecordAddresses + 4 * i, completion.addresses[i].ip);
    Memory::Write32(out + kHostRecordPointers + 4 * i, out + kHostRecordAddresses + 4 * i);
  }
  Memory::Write32(out + kHostRecordPointers + 4 * static_cast<uint32_t>(count), 0);
}

// -28 when an address does not fit the console's IPv4 record, else 0.
int32_t WriteAddressRecords(const DeferredDnsCompletion& completion) {
  const uint32_t out = completion.work.output;
  const uint32_t length = completion.work.outputLength;
  // The 32-byte records must end before the socket address area begins, even in a larger buffer.
  const uint32_t recordSpace = std::min(kAddressRecordsSocketAddresses, length);
  uint32_t records = 0;
  // Counts the records that fit before writing any, since each needs room in both areas. A buffer
  // with 60 bytes beyond the start of the socket addresses has room for two of them (56 bytes),
  // not three (84). Addresses that do not fit are dropped.
  while (records < completion.addresses.size() && kAddressRecordSize * (records + 1) <= recordSpace &&
         uint64_t{kAddressRecordsSocketAddresses} + kSocketAddressSize * (records + 1) <= length) {
    ++records;
  }
  for (uint32_t i = 0; i < records; ++i) {
    const DeferredDnsAddress& address = completion.addresses[i];
    // RunDeferredDnsLookup leaves family and addressLength at the type's defaults, so those
    // defaults have to pass this test.
    if (address.family != 2 || address.addressLength != 16) return kWiiErrorInvalid;
    const uint32_t record = out + kAddressRecordSize * i;
    const uint32_t socketAddress = out + kAddressRecordsSocketAddresses + kSocketAddressSize * i;
    Memory::Write32(record + 0, static_cast<uint32_t>(address.flags));
    Memory::Write32(record + 4, static_cast<uint32_t>(address.family));
    Memory::Write32(record + 8, static_cast<uint32_t>(address.socketType));
    Memory::Write32(record + 12, static_cast<uint32_t>(address.protocol));
    Memory::Write32(record + 16, static_cast<uint32_t>(address.addressLength));
    Memory::Write32(record + 20, 0);
    Memory::Write32(record + 24, socketAddress);
    // Links the records into a list: with two records, the first points 32 bytes into the buffer
    // and the second holds 0.
    Memory::Write32(record + 28, i + 1 < records ? out + kAddressRecordSize * (i + 1) : 0);
    // Length and family bytes plus the 14 data bytes make 16; the other 12 of the 28-byte slot
    // keep the zeros written by the caller.
    Memory::Write8(socketAddress + 0, 16);
    Memory::Write8(socketAddress + 1, 2);
    CopyToGuest(socketAddress + 2, address.data.data(), static_cast<uint32_t>(address.data.size()));
  }
  return 0;
}

}  // namespace

const char* DnsKindName(int32_t kind) {
  switch (kind) {
    case kDnsHostRecord: return "gethostbyname";
    case kDnsAddressInfo: return "getaddrinfo";
    case kDnsSingleAddress: return "inet_aton";
    default: return "?";
  }
}

// The value the guest gets when a lookup fails. For inet_aton that is 0, because its success value
// is 1.
int32_t DnsFailureAnswer(int32_t kind) {
  switch (kind) {
    case kDnsHostRecord: return -1;
    case kDnsAddressInfo: return kDnsAddressInfoFailure;
    default: return 0;
  }
}

// A cap on the addresses kept per lookup. For host records it also protects the layout, as a 72nd
// address would push the closing null past byte 1119.
size_t DnsAddressLimit(int32_t kind) {
  switch (kind) {
    case kDnsHostRecord: return 71;
    case kDnsAddressInfo: return 256;
    default: return 1;
  }
}

// Handles the two commands that take a plain name buffer. Other commands and other devices get a
// default preparation, which carries no work. Malformed requests and empty names are answered
// immediately with the command's own failure value.
DnsPreparation PrepareDeferredScalarDns(int32_t fd, uint32_t command, uint32_t input, uint32_t inputLength,
                                        uint32_t output, uint32_t outputLength) {
  if (command != kIpCommandGetHostByName && command != kIpCommandInetAton) return {};
  if (!IsIpDevice(fd)) return {};
  const uint32_t nameBytes = inputLength == 0 ? kDefaultNameBytes : inputLength;
  DeferredDnsWork work;
  work.output = output;
  if (command == kIpCommandGetHostByName) {
    // The whole output has to be in guest memory, not just the record, because
    // WriteDeferredDnsResults zeroes its full length.
    if (outputLength < kHostRecordSize || input == 0 || output == 0 || !Memory::Contains(output, outputLength) ||
        !Memory::Contains(input, nameBytes)) {
      return Answer(-1);
    }
    // Copied now, so the guest may reuse its buffer while the lookup runs.
    work.node = ReadGuestString(input, nameBytes);
    if (work.node.empty()) return Answer(-1);
    work.kind = kDnsHostRecord;
    work.outputLength = outputLength;
    return Prepared(-1, std::move(work));
  }
  // This command writes a single word, so only 4 output bytes are checked, and the work's output
  // length is set to 4 to match.
  if (outputLength < 4 || input == 0 || output == 0 || !Memory::Contains(input, nameBytes) ||
      !Memory::Contains(output, 4)) {
    return Answer(0);
  }
  work.node = ReadGuestString(input, nameBytes);
  if (work.node.empty()) return Answer(0);
  uint32_t ip = 0;
  // A numeric address needs no resolver, so no work is prepared for it.
  if (platform::sockets::ParseIpv4(work.node, ip)) return {};
  work.kind = kDnsSingleAddress;
  work.outputLength = 4;
  return Prepared(0, std::move(work));
}

// Validates the complete vector list before reading any string, then builds the work from inputs 0
// (node), 1 (service) and 2 (hints). Each input may be absent, but node and service may not both
// be empty.
DnsPreparation PrepareDeferredGetAddrInfo(int32_t fd, uint32_t command, uint32_t inputCount, uint32_t outputCount,
                                          uint32_t vectors) {
  if (command != kIpCommandGetAddrInfo || !IsIpDevice(fd)) return {};
  // Added in 64 bits so that huge counts cannot wrap: 0xFFFFFFFF inputs and 2 outputs would come
  // to 1 in 32 bits and pass the limit.
  const uint64_t total = uint64_t{inputCount} + outputCount;
  // More vectors than any ioctlv may carry is as malformed as none.
  if (total < 1 || total > kMaxVectors || vectors == 0 || !Memory::Contains(vectors, total * 8)) {
    return Answer(kWiiErrorInvalid);
  }
  const std::vector<RuntimeHle::IoVector> all = ReadVectors(vectors, static_cast<uint32_t>(total));
  // Inputs come first in the guest's list, outputs after them.
  const std::vector<RuntimeHle::IoVector> in(all.begin(), all.begin() + inputCount);
  const std::vector<RuntimeHle::IoVector> out(all.begin() + inputCount, all.end());
  if (out.empty() || out[0].address == 0 || out[0].length == 0) return Answer(kWiiErrorInvalid);
  for (const RuntimeHle::IoVector& vector : all) {
    // Address and length both zero marks an omitted argument; just one of them zero is malformed.
    if ((vector.address == 0) != (vector.length == 0)) return Answer(kWiiErrorInvalid);
    if (vector.address != 0 && !Memory::Contains(vector.address, vector.length)) return Answer(kWiiErrorInvalid);
  }
  DeferredDnsWork work;
  work.kind = kDnsAddressInfo;
  if (in.size() > 0 && in[0].address != 0) work.node = ReadGuestString(in[0].address, in[0].length);
  if (in.size() > 1 && in[1].address != 0) work.service = ReadGuestString(in[1].address, in[1].length);
  if (in.size() > 2 && in[2].address != 0) {
    // Four words are read from the hints: flags, family, socket type and protocol.
    if (in[2].length < 16) return Answer(kWiiErrorInvalid);
    work.hints.present = 1;
    work.hints.flags = static_cast<int32_t>(Memory::Read32(in[2].address + 0));
    // Translated here because RunDeferredDnsLookup compares the family with the host's constants.
    work.hints.family = MapWiiAddrInfoFamily(static_cast<int32_t>(Memory::Read32(in[2].address + 4)));
    work.hints.socketType = static_cast<int32_t>(Memory::Read32(in[2].address + 8));
    work.hints.protocol = static_cast<int32_t>(Memory::Read32(in[2].address + 12));
  }
  if (work.node.empty() && work.service.empty()) return Answer(kDnsAddressInfoFailure);
  work.output = out[0].address;
  work.outputLength = out[0].length;
  return Prepared(kDnsAddressInfoFailure, std::move(work));
}

// Runs on the worker thread and works from the copied request alone, without touching guest
// memory. The answer starts out as the kind's failure value, so each early return already reports
// failure.
DeferredDnsCompletion RunDeferredDnsLookup(const DeferredDnsWork& work) {
  DeferredDnsCompletion completion;
  completion.work = work;
  completion.answer = DnsFailureAnswer(work.kind);
  platform::AddressLookupHints hints;
  if (work.kind == kDnsAddressInfo && work.hints.present != 0) {
    // The console's records hold IPv4 only: an IPv6 lookup cannot succeed.
    if (work.hints.family == platform::sockets::kFamilyIpv6) return completion;
    hints.flags = work.hints.flags;
    // An unspecified family (0) is narrowed to IPv4, the one family the result records can hold.
    hints.family = work.hints.family == 0 ? platform::sockets::kFamilyIpv4 : work.hints.family;
    hints.socketType = work.hints.socketType;
    hints.protocol = work.hints.protocol;
  } else {
    hints.family = platform::sockets::kFamilyIpv4;
  }
  std::vector<platform::AddressLookupEntry> entries;
  const int error = g_resolver.load()(work.node, work.service, hints, entries);
  // A lookup that succeeds but returns no entries counts as a failure too.
  if (error != 0 || entries.empty()) {
    const bool service = !work.service.empty();
    NetFail("dns %s '%s'%s%s FAILED gai=%d result=%d", DnsKindName(work.kind), work.node.c_str(),
            service ? " service=" : "", service ? work.service.c_str() : "", error, completion.answer);
    return completion;
  }
  const size_t limit = DnsAddressLimit(work.kind);
  for (const platform::AddressLookupEntry& entry : entries) {
    if (completion.addresses.size() >= limit) break;
    // Skipped entries do not count towards the limit, so usable addresses further down the list
    // are still found.
    if (!entry.hasAddress || entry.family != platform::sockets::kFamilyIpv4 || entry.addressLength < 16) continue;
    DeferredDnsAddress address;
    address.flags = entry.flags;
    address.socketType = entry.socketType;
    address.protocol = entry.protocol;
    address.ip = entry.ipv4.ip;
    address.data = SocketAddressData(entry.ipv4);
    completion.addresses.push_back(address);
  }
  // If the filter rejected every entry, the failure value stands.
  if (!completion.addresses.empty()) completion.answer = 0;
  return completion;
}

bool InstallDeferredDns(DeferredDnsWork work) { return LaunchDeferredDns(std::move(work)); }

// Returns false only if the thread could not be started; no completion will then arrive for this
// work. Otherwise the worker queues its result through QueueDeferredDnsCompletion.
bool LaunchDeferredDns(DeferredDnsWork work) {
  std::thread worker;
  try {
    worker = std::thread([work = std::move(work)]() noexcept {
      try {
        // An exception leaving this noexcept lambda would terminate the process. The outer handler
        // therefore turns a failed lookup into a completion with the kind's failure value, and the
        // inner one stops anything thrown while doing so.
        QueueDeferredDnsCompletion(RunDeferredDnsLookup(work));
      } catch (...) {
        try {
          DeferredDnsCompletion failed;
          failed.work = work;
          failed.answer = DnsFailureAnswer(work.kind);
          QueueDeferredDnsCompletion(std::move(failed));
        } catch (...) {
        }
      }
    });
  } catch (const std::exception&) {
    return false;
  }
  try {
    worker.detach();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[net] failed to detach deferred DNS worker; retaining running worker: %s\n", error.what());
    // A joinable thread must not be destroyed: it lives on, unjoined.
    new std::thread(std::move(worker));
  } catch (...) {
    std::fprintf(stderr, "[net] failed to detach deferred DNS worker; retaining running worker\n");
    new std::thread(std::move(worker));
  }
  // The worker is running whether or not the detach worked, so the launch still counts as a
  // success.
  return true;
}

// Called from worker threads; code that reads or drains completionQueue has to hold the same
// mutex.
void QueueDeferredDnsCompletion(DeferredDnsCompletion completion) {
  DeferredNetworkStore& store = GetDeferredNetworkStore();
  std::lock_guard lock(store.completionMutex);
  store.completionQueue.push_back(std::move(completion));
}

// Turns a completion into guest memory and the command's return value: 1 for a parsed single
// address, 0 for the two record kinds. A non-zero answer is passed on with the output untouched.
int32_t WriteDeferredDnsResults(const DeferredDnsCompletion& completion) {
  if (completion.answer != 0) return completion.answer;
  const DeferredDnsWork& work = completion.work;
  // Checked again at the time of writing, as the check during preparation took place before the
  // lookup ran.
  if (work.output == 0 || work.outputLength == 0 || !Memory::Contains(work.output, work.outputLength)) {
    return kWiiErrorInvalid;
  }
  try {
    if (work.kind == kDnsSingleAddress) {
      // For this kind failure is also 0, so a failed lookup gets past the answer test above and is
      // recognised by its empty address list.
      if (completion.addresses.empty()) return 0;
      if (work.outputLength < 4) return kWiiErrorInvalid;
      Memory::Write32(work.output, completion.addresses[0].ip);
      return 1;
    }
    if (work.kind == kDnsHostRecord && work.outputLength < kHostRecordSize) return kWiiErrorInvalid;
    // Both record writers rely on this for the padding and unused slots they leave unwritten.
    ZeroMemoryRange(work.output, work.outputLength);
    if (work.kind == kDnsAddressInfo) return WriteAddressRecords(completion);
    WriteHostRecord(completion);
    // A write that faults partway is reported as a malformed request instead of letting the
    // exception escape.
    return 0;
  } catch (const Memory::AccessViolation& violation) {
    const std::string text = violation.what();
    NetFail("dns %s '%s' result write faulted: %.*s -> wii=%d", DnsKindName(work.kind), work.node.c_str(),
            static_cast<int>(text.size()), text.c_str(), kWiiErrorInvalid);
    return kWiiErrorInvalid;
  }
}

// Returns the previous resolver so it can be restored. A lookup that has already loaded the old
// one finishes with it. The pointer must not be null, since lookups call it unchecked.
DnsResolver ExchangeDnsResolver(DnsResolver resolver) { return g_resolver.exchange(resolver); }

}  // namespace NetworkHle

namespace NetworkHleTesting {

// Scopes may nest if they are destroyed in reverse order, since each puts back the resolver it
// found.
ScopedDnsResolver::ScopedDnsResolver(NetworkHle::DnsResolver resolver)
    : previous_(NetworkHle::ExchangeDnsResolver(resolver)) {}

ScopedDnsResolver::~ScopedDnsResolver() { NetworkHle::ExchangeDnsResolver(previous_); }

}  // namespace NetworkHleTesting
