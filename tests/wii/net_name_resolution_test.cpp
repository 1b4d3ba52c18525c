// Name lookups of the IP device: preparing the three requests from guest
// buffers, the lookup with an injected resolver (and once with the host's
// own), its thread and completion queue, and the host and address records
// written into real guest memory.
#include "runtime/wii/net_name_resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/wii/net_deferred_work.h"
#include "runtime/wii/io_vector.h"
#include "runtime/wii/net_devices.h"
#include "runtime/wii/net_name_resolution_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/cpu/memory_test_support.h"
#include "tests/support/stand_in_log.h"

namespace {
using namespace NetworkHle;
using NetworkDeferredContract::kAnswered;
using NetworkDeferredContract::kPrepared;
using NetworkDeferredContract::kRunSynchronously;
using ::testing::HasSubstr;

// Follows a guest's name lookup through its stages, each tested alone. Preparation reads guest
// buffers and either answers at once, leaves the call to the synchronous path or yields a
// DeferredDnsWork. The lookup turns that work into a DeferredDnsCompletion, directly or on a
// thread that puts it in the store's queue, and the writer lays the completion out in guest
// memory. Most lookups go to a fake resolver whose global state is shared with the lookup threads.
// Devices must be opened before anything is prepared, because a request is recognised by its
// descriptor.
constexpr int32_t kIpFd = 2003;
constexpr int32_t kKdFd = 2000;
constexpr uint32_t kName = 0x80010000;
// The input areas lie 0x400 bytes apart, which leaves room for the four names that one test stores
// at steps of 0x100 from kName.
constexpr uint32_t kService = 0x80010400;
constexpr uint32_t kHints = 0x80010800;
constexpr uint32_t kVectors = 0x80010C00;
constexpr uint32_t kOut = 0x80020000;
constexpr uint8_t kUntouched = 0xA5;
// MEM1's last bytes; whatever follows is another region or nothing.
constexpr uint32_t kMem1End = 0x80000000 + 0x1800000;

// The injected resolver: what it was asked and what it answers.
struct FakeResolver {
  // Lookup threads enter Resolve at the same time. Tests that call RunDeferredDnsLookup themselves
  // read the fields without the lock, since the resolver has returned by then.
  std::mutex mutex;
  int calls = 0;
  std::string node, service;
  platform::AddressLookupHints hints;
  // Returned as it is by Resolve, where 0 means success. The entries are handed over whatever the
  // error.
  int error = 0;
  std::vector<platform::AddressLookupEntry> entries;
};
FakeResolver g_fake;

// Keeps only the latest question, so with several threads the call count is the one value that
// describes them all.
int Resolve(const std::string& node, const std::string& service, const platform::AddressLookupHints& hints,
            std::vector<platform::AddressLookupEntry>& entries) {
  std::lock_guard lock(g_fake.mutex);
  ++g_fake.calls;
  g_fake.node = node;
  g_fake.service = service;
  g_fake.hints = hints;
  entries = g_fake.entries;
  return g_fake.error;
}

// The address is a plain number with its first part on top: 0x0A000001 is 10.0.0.1. The length 16
// is that of an IPv4 socket address, and the defaults 1 and 6 describe a TCP stream.
platform::AddressLookupEntry Ipv4(uint32_t ip, uint16_t port = 0, int socketType = 1, int protocol = 6) {
  platform::AddressLookupEntry entry;
  entry.family = 2;
  entry.socketType = socketType;
  entry.protocol = protocol;
  entry.hasAddress = true;
  entry.addressLength = 16;
  entry.ipv4 = {ip, port};
  return entry;
}

// An entry that is complete in itself, with the 28 bytes of an IPv6 socket address, so that only
// its family can be the reason for dropping it.
platform::AddressLookupEntry Ipv6() {
  platform::AddressLookupEntry entry;
  entry.family = 23;
  entry.hasAddress = true;
  entry.addressLength = 28;
  return entry;
}

class NameResolution : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // Opening the IP device reads Config.toml: a fresh one in a temp home.
    config_test::UseHomeIn(environment_, home_.path());
    // Descriptors are handed out in sequence, so the numbering has to start afresh before the
    // devices are opened.
    ResetNetworkDevicesForTesting();
    // The order of these four opens gives the descriptors 2000 to 2003, on which kKdFd and kIpFd
    // depend.
    ASSERT_EQ(Network_HLE_OpenDevice("/dev/net/kd/request"), kKdFd);
    ASSERT_EQ(Network_HLE_OpenDevice("/dev/net/kd/time"), kKdFd + 1);
    ASSERT_EQ(Network_HLE_OpenDevice("/dev/net/ncd/manage"), kKdFd + 2);
    ASSERT_EQ(Network_HLE_OpenDevice("/dev/net/ip/top"), kIpFd);
    // Only the count, the error and the entries are cleared. The recorded question survives from
    // an earlier test, so it must be read only after a lookup.
    std::lock_guard lock(g_fake.mutex);
    g_fake.calls = 0;
    g_fake.error = 0;
    g_fake.entries.clear();
  }
  void TearDown() override {
    ResetNetworkDevicesForTesting();
    StandInLog::Take();
    GuestMemoryTest::TearDown();
  }
  // Members are destroyed in reverse order, so the environment that points into this folder goes
  // first.
  config_test::TempFolder home_;
  config_test::ScopedEnvironment environment_;
  // Copies the closing NUL as well, because lookups without an input length depend on it.
  static void Text(uint32_t address, const std::string& text) {
    std::memcpy(Memory::GetPointer(address, text.size() + 1), text.c_str(), text.size() + 1);
  }
  static void Fill(uint32_t address, uint32_t size) {
    std::memset(Memory::GetPointer(address, size), kUntouched, size);
  }
  static std::vector<uint8_t> Bytes(uint32_t address, uint32_t size) {
    const uint8_t* p = Memory::GetPointer(address, size);
    return {p, p + size};
  }
  static bool Untouched(uint32_t address, uint32_t size) {
    return Bytes(address, size) == std::vector<uint8_t>(size, kUntouched);
  }
  // Writes the guest form of an ioctlv array, 8 bytes per entry: address, then length. Entries
  // beyond those given keep what an earlier call left there.
  static void Vectors(const std::vector<RuntimeHle::IoVector>& vectors) {
    for (size_t i = 0; i < vectors.size(); ++i) {
      Memory::Write32(kVectors + 8 * static_cast<uint32_t>(i), vectors[i].address);
      Memory::Write32(kVectors + 8 * static_cast<uint32_t>(i) + 4, vectors[i].length);
    }
  }
};

// ---- Preparing ioctl 17 and 21.

TEST_F(NameResolution, ScalarLookupsArePreparedOrAnsweredAtOnce) {
  Text(kName, "example.test");
  Text(kName + 0x100, "");
  Text(kName + 0x200, "10.0.0.1");
  Text(kName + 0x300, "010.0.0.1");  // not a strict dotted address: a name
  // Ioctl 17 fails with -1 and ioctl 21 with 0, and a prepared request already carries that
  // failure as its result. The sizes probe the limits from both sides: 1119 is one byte short of a
  // host record, and 3 one short of an address.
  const struct {
    const char* name;
    int32_t fd;
    uint32_t command, input, inputLength, output, outputLength;
    // kRunSynchronously means that this path does not take the call: another command or device, or
    // text that is already an address and needs no lookup.
    uint8_t state;
    int32_t result;
    int32_t kind;
    std::string node;
  } cases[] = {
      {"host record", kIpFd, 17, kName, 64, kOut, 1120, kPrepared, -1, kDnsHostRecord, "example.test"},
      {"host record, no input length", kIpFd, 17, kName, 0, kOut, 2000, kPrepared, -1, kDnsHostRecord,
       "example.test"},
      {"host record, output 1119", kIpFd, 17, kName, 64, kOut, 1119, kAnswered, -1, 0, ""},
      {"host record, empty name", kIpFd, 17, kName + 0x100, 64, kOut, 1120, kAnswered, -1, 0, ""},
      {"host record, no input", kIpFd, 17, 0, 64, kOut, 1120, kAnswered, -1, 0, ""},
      {"host record, output past memory", kIpFd, 17, kName, 64, kMem1End - 1000, 1120, kAnswered, -1, 0, ""},
      {"host record, input past memory", kIpFd, 17, kMem1End - 100, 0, kOut, 1120, kAnswered, -1, 0, ""},
      {"address text", kIpFd, 21, kName + 0x200, 16, kOut, 4, kRunSynchronously, 0, 0, ""},
      {"address of a name", kIpFd, 21, kName, 64, kOut, 4, kPrepared, 0, kDnsSingleAddress, "example.test"},
      {"address of a name with a leading zero", kIpFd, 21, kName + 0x300, 0, kOut, 8, kPrepared, 0,
       kDnsSingleAddress, "010.0.0.1"},
      {"address, empty text", kIpFd, 21, kName + 0x100, 64, kOut, 4, kAnswered, 0, 0, ""},
      {"address, output 3", kIpFd, 21, kName, 64, kOut, 3, kAnswered, 0, 0, ""},
      {"address, output past memory", kIpFd, 21, kName, 64, kMem1End - 2, 4, kAnswered, 0, 0, ""},
      {"another command", kIpFd, 18, kName, 64, kOut, 2000, kRunSynchronously, 0, 0, ""},
      {"another device", kKdFd, 17, kName, 64, kOut, 2000, kRunSynchronously, 0, 0, ""},
      {"no device", 5, 17, kName, 64, kOut, 2000, kRunSynchronously, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DnsPreparation preparation =
        PrepareDeferredScalarDns(c.fd, c.command, c.input, c.inputLength, c.output, c.outputLength);
    EXPECT_EQ(preparation.state, c.state);
    EXPECT_EQ(preparation.result, c.result);
    EXPECT_EQ(preparation.work.has_value(), c.state == kPrepared);
    // Requests without work have no further fields to compare; their kind and node columns are
    // fillers.
    if (!preparation.work) continue;
    EXPECT_EQ(preparation.work->kind, c.kind);
    EXPECT_EQ(preparation.work->node, c.node);
    EXPECT_EQ(preparation.work->output, c.output);
    // A single address needs 4 bytes, so a longer output is cut to that, as in the row that offers
    // 8. A host record keeps the full length it was given.
    EXPECT_EQ(preparation.work->outputLength, c.kind == kDnsSingleAddress ? 4u : c.outputLength);
  }
}

TEST_F(NameResolution, TheNameIsReadUpToItsNulOrTheInputLength) {
  Text(kName, "abcdefgh");
  // The length wins over the NUL when it comes first: 3 bytes of the 8 letters are read.
  DnsPreparation preparation = PrepareDeferredScalarDns(kIpFd, 17, kName, 3, kOut, 1120);
  ASSERT_TRUE(preparation.work);
  EXPECT_EQ(preparation.work->node, "abc");
  // Without a length, at most 256 bytes.
  std::memset(Memory::GetPointer(kName, 300), 'x', 300);
  // The fill overwrote the old NUL, so nothing within 300 bytes ends the name except the limit.
  preparation = PrepareDeferredScalarDns(kIpFd, 21, kName, 0, kOut, 4);
  ASSERT_TRUE(preparation.work);
  EXPECT_EQ(preparation.work->node, std::string(256, 'x'));
}

// ---- Preparing ioctlv 24.

TEST_F(NameResolution, AddressInfoRequestsArePreparedFromTheirVectors) {
  Text(kName, "node.test");
  Text(kService, "http");
  // Hints are four words: flags, family, socket type and protocol. That makes 16 bytes, the least
  // a hints vector may have.
  Memory::Write32(kHints + 0, 0x4);
  Memory::Write32(kHints + 4, 2);
  Memory::Write32(kHints + 8, 1);
  Memory::Write32(kHints + 12, 6);
  // Position decides the meaning: node, service, hints, then the output. The counts 3 and 1 passed
  // below tell where the inputs end.
  Vectors({{kName, 64}, {kService, 16}, {kHints, 16}, {kOut, 2000}});
  DnsPreparation preparation = PrepareDeferredGetAddrInfo(kIpFd, 24, 3, 1, kVectors);
  ASSERT_EQ(preparation.state, kPrepared);
  // The failure of this kind is set in advance, the same value that a failed lookup answers.
  EXPECT_EQ(preparation.result, -305);
  ASSERT_TRUE(preparation.work);
  const DeferredDnsWork& work = *preparation.work;
  EXPECT_EQ(work.kind, kDnsAddressInfo);
  EXPECT_EQ(work.node, "node.test");
  EXPECT_EQ(work.service, "http");
  EXPECT_EQ(work.hints.present, 1u);
  EXPECT_EQ(work.hints.flags, 4);
  EXPECT_EQ(work.hints.family, 2);
  EXPECT_EQ(work.hints.socketType, 1);
  EXPECT_EQ(work.hints.protocol, 6);
  EXPECT_EQ(work.output, kOut);
  EXPECT_EQ(work.outputLength, 2000u);

  // A service alone is enough; no hints leaves them absent.
  Vectors({{0, 0}, {kService, 16}, {kOut, 2000}});
  // The entry {0, 0} stands for an absent node and keeps the service in second place. With two
  // inputs the third entry is the output.
  preparation = PrepareDeferredGetAddrInfo(kIpFd, 24, 2, 1, kVectors);
  ASSERT_TRUE(preparation.work);
  EXPECT_EQ(preparation.work->node, "");
  EXPECT_EQ(preparation.work->service, "http");
  EXPECT_EQ(preparation.work->hints.present, 0u);
}

TEST_F(NameResolution, MalformedAddressInfoRequestsAreAnsweredAtOnce) {
  Text(kName, "node.test");
  // An empty text in a valid vector: the request is well formed but names nothing, which is -305
  // rather than -28.
  Text(kService, "");
  // -28 stands for a malformed request and -305 for a well-formed one with nothing to look up. An
  // input counts as absent only when its address and length are both 0; either one alone is
  // malformed.
  const struct {
    const char* name;
    std::vector<RuntimeHle::IoVector> vectors;
    uint32_t inputs, outputs;
    // The array itself is checked too. From kMem1End - 8 only one 8-byte entry fits, and that row
    // claims two.
    uint32_t array;
    int32_t result;
  } cases[] = {
      {"no vectors", {}, 0, 0, kVectors, -28},
      {"no array", {{kName, 64}, {kOut, 2000}}, 1, 1, 0, -28},
      {"array past memory", {}, 1, 1, kMem1End - 8, -28},
      {"more vectors than an ioctlv carries", {}, 30, 3, kVectors, -28},
      {"no output", {{kName, 64}}, 1, 0, kVectors, -28},
      {"an empty output", {{kName, 64}, {kOut, 0}}, 1, 1, kVectors, -28},
      {"an output past memory", {{kName, 64}, {kMem1End - 100, 2000}}, 1, 1, kVectors, -28},
      {"an address without a length", {{kName, 0}, {kOut, 2000}}, 1, 1, kVectors, -28},
      {"a length without an address", {{kName, 64}, {0, 16}, {kOut, 2000}}, 2, 1, kVectors, -28},
      {"an input past memory", {{kMem1End - 4, 64}, {kOut, 2000}}, 1, 1, kVectors, -28},
      {"short hints", {{kName, 64}, {0, 0}, {kHints, 15}, {kOut, 2000}}, 3, 1, kVectors, -28},
      {"neither node nor service", {{0, 0}, {kService, 16}, {kOut, 2000}}, 2, 1, kVectors, -305},
      {"no inputs at all", {{kOut, 2000}}, 0, 1, kVectors, -305},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vectors(c.vectors);
    const DnsPreparation preparation = PrepareDeferredGetAddrInfo(kIpFd, 24, c.inputs, c.outputs, c.array);
    EXPECT_EQ(preparation.state, kAnswered);
    EXPECT_EQ(preparation.result, c.result);
    EXPECT_FALSE(preparation.work);
  }
  // These vectors would make a valid request, so only the command or the device can be what turns
  // it away.
  Vectors({{kName, 64}, {kOut, 2000}});
  EXPECT_EQ(PrepareDeferredGetAddrInfo(kIpFd, 23, 1, 1, kVectors).state, kRunSynchronously);
  EXPECT_EQ(PrepareDeferredGetAddrInfo(kKdFd, 24, 1, 1, kVectors).state, kRunSynchronously);
}

// ---- The lookup.

TEST_F(NameResolution, OnlyIpv4AddressesAreKeptUpToTheKindsLimit) {
  const NetworkHleTesting::ScopedDnsResolver resolver(&Resolve);
  platform::AddressLookupEntry noAddress = Ipv4(0x01010101);
  noAddress.hasAddress = false;
  platform::AddressLookupEntry shortAddress = Ipv4(0x02020202);
  shortAddress.addressLength = 8;
  // Three of the five must go: the IPv6 entry, the one without an address and the one whose length
  // 8 is below the 16 an IPv4 address needs. The order of the other two is kept.
  g_fake.entries = {Ipv6(), noAddress, shortAddress, Ipv4(0x0A000001, 80), Ipv4(0x0A000002, 80, 2, 17)};

  DeferredDnsWork work;
  work.kind = kDnsAddressInfo;
  work.node = "node.test";
  DeferredDnsCompletion completion = RunDeferredDnsLookup(work);
  EXPECT_EQ(completion.answer, 0);
  ASSERT_EQ(completion.addresses.size(), 2u);
  EXPECT_EQ(completion.addresses[0].ip, 0x0A000001u);
  // The port comes first, high byte first, then the four address bytes. The 8 bytes that the list
  // leaves out are 0.
  EXPECT_EQ(completion.addresses[0].data, (std::array<uint8_t, 14>{0, 80, 10, 0, 0, 1}));
  EXPECT_EQ(completion.addresses[1].socketType, 2);
  EXPECT_EQ(completion.addresses[1].protocol, 17);
  // Without hints the host is asked for IPv4 only.
  EXPECT_EQ(g_fake.hints.family, 2);
  EXPECT_EQ(g_fake.hints.flags, 0);

  work.kind = kDnsSingleAddress;
  completion = RunDeferredDnsLookup(work);
  // The same five entries now give one address, because this kind stops at the first usable one.
  ASSERT_EQ(completion.addresses.size(), 1u);
  EXPECT_EQ(completion.addresses[0].ip, 0x0A000001u);

  g_fake.entries = {Ipv6()};
  work.kind = kDnsHostRecord;
  testing::internal::CaptureStderr();
  completion = RunDeferredDnsLookup(work);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no IPv4 address: a quiet failure
  // The resolver itself succeeded; having no usable address left after the filter is what makes
  // this the failure of the host record kind.
  EXPECT_EQ(completion.answer, -1);
  EXPECT_TRUE(completion.addresses.empty());
}

TEST_F(NameResolution, HintsAreHandedToTheHostAndIpv6IsNeverLookedUp) {
  const NetworkHleTesting::ScopedDnsResolver resolver(&Resolve);
  g_fake.entries = {Ipv4(0x7F000001)};
  DeferredDnsWork work;
  work.kind = kDnsAddressInfo;
  work.node = "node.test";
  work.service = "80";
  // In order: hints present, flags 0x4, family 0, socket type 2 and protocol 17.
  work.hints = {1, 0x4, 0, 2, 17};
  EXPECT_EQ(RunDeferredDnsLookup(work).answer, 0);
  EXPECT_EQ(g_fake.calls, 1);
  EXPECT_EQ(g_fake.service, "80");
  EXPECT_EQ(g_fake.hints.flags, 0x4);
  EXPECT_EQ(g_fake.hints.family, 2);  // 0 asks for IPv4
  EXPECT_EQ(g_fake.hints.socketType, 2);
  EXPECT_EQ(g_fake.hints.protocol, 17);

  work.hints.family = 23;
  const DeferredDnsCompletion completion = RunDeferredDnsLookup(work);
  EXPECT_EQ(completion.answer, -305);
  EXPECT_TRUE(completion.addresses.empty());
  // Still 1 from the first lookup: an IPv6 request is refused before the resolver is asked.
  EXPECT_EQ(g_fake.calls, 1);
}

TEST_F(NameResolution, AFailedLookupAnswersTheKindsFailureAndSaysSo) {
  const NetworkHleTesting::ScopedDnsResolver resolver(&Resolve);
  g_fake.error = -2;
  // The line names the call the guest made, the resolver's own error and the value the guest gets.
  // The service appears only for getaddrinfo.
  const struct {
    int32_t kind;
    const char* service;
    int32_t answer;
    const char* line;
  } cases[] = {
      {kDnsHostRecord, "", -1, "[net] dns gethostbyname 'no.test' FAILED gai=-2 result=-1\n"},
      {kDnsAddressInfo, "443", -305, "[net] dns getaddrinfo 'no.test' service=443 FAILED gai=-2 result=-305\n"},
      {kDnsSingleAddress, "", 0, "[net] dns inet_aton 'no.test' FAILED gai=-2 result=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    DeferredDnsWork work;
    work.kind = c.kind;
    work.node = "no.test";
    work.service = c.service;
    testing::internal::CaptureStderr();
    const DeferredDnsCompletion completion = RunDeferredDnsLookup(work);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(completion.answer, c.answer);
  }
}

TEST_F(NameResolution, ALookupThreadQueuesItsCompletion) {
  const NetworkHleTesting::ScopedDnsResolver resolver(&Resolve);
  g_fake.entries = {Ipv4(0x0A000001)};
  DeferredDnsWork work;
  work.kind = kDnsSingleAddress;
  work.node = "thread.test";
  // The route plays no part in the lookup. It travels with the work and must come back unchanged,
  // so that the completion can be matched to its caller.
  work.route.asynchronous = 1;
  work.route.callback = 0x80001234;
  work.output = kOut;
  work.outputLength = 4;
  ASSERT_TRUE(InstallDeferredDns(work));

  DeferredNetworkStore& store = GetDeferredNetworkStore();
  std::deque<DeferredDnsCompletion> taken;
  // Polls without a time limit, so a completion that never arrives hangs the test. The lock is
  // taken after the yield and dropped at the end of each round, which lets the lookup thread reach
  // the queue.
  while (taken.empty()) {
    std::this_thread::yield();
    std::lock_guard lock(store.completionMutex);
    taken.swap(store.completionQueue);
  }
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].work.node, "thread.test");
  EXPECT_EQ(taken[0].work.route.callback, 0x80001234u);
  // This 0 only says that the lookup succeeded. The guest's own result is the 1 that the writer
  // returns below.
  EXPECT_EQ(taken[0].answer, 0);
  Fill(kOut, 8);
  EXPECT_EQ(WriteDeferredDnsResults(taken[0]), 1);
  EXPECT_EQ(Memory::Read32(kOut), 0x0A000001u);
  EXPECT_TRUE(Untouched(kOut + 4, 4));
}

TEST_F(NameResolution, ManyLookupThreadsAtOnceEachQueueOneCompletion) {
  const NetworkHleTesting::ScopedDnsResolver resolver(&Resolve);
  g_fake.entries = {Ipv4(0x0A000001)};
  constexpr int kLookups = 16;
  for (int i = 0; i < kLookups; ++i) {
    DeferredDnsWork work;
    work.kind = kDnsHostRecord;
    // Every lookup gets a name of its own, so that a completion queued twice or lost can be
    // noticed.
    work.node = "host" + std::to_string(i);
    ASSERT_TRUE(InstallDeferredDns(std::move(work)));
  }
  DeferredNetworkStore& store = GetDeferredNetworkStore();
  std::vector<std::string> nodes;
  while (nodes.size() < kLookups) {
    std::this_thread::yield();
    std::deque<DeferredDnsCompletion> taken;
    {
      // The inner block releases the lock before the results are examined, so the other threads
      // can go on queueing.
      std::lock_guard lock(store.completionMutex);
      taken.swap(store.completionQueue);
    }
    for (const DeferredDnsCompletion& completion : taken) {
      EXPECT_EQ(completion.answer, 0);
      nodes.push_back(completion.work.node);
    }
  }
  std::sort(nodes.begin(), nodes.end());
  // After sorting, equal names stand side by side, so finding no such pair means that no
  // completion came twice.
  EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end());
  EXPECT_EQ(nodes.size(), static_cast<size_t>(kLookups));
  std::lock_guard lock(g_fake.mutex);
  EXPECT_EQ(g_fake.calls, kLookups);
}

TEST_F(NameResolution, TheHostResolverAnswersNumericLookupsWithoutTheNetwork) {
  // No fake is installed in this test, so the request reaches the resolver of the host.
  DeferredDnsWork work;
  work.kind = kDnsAddressInfo;
  work.node = "127.0.0.1";
  work.service = "8080";
  work.hints = {1, 0x4 | 0x8, 2, 2, 0};  // numeric host and service
  const DeferredDnsCompletion completion = RunDeferredDnsLookup(work);
  ASSERT_EQ(completion.answer, 0);
  ASSERT_FALSE(completion.addresses.empty());
  EXPECT_EQ(completion.addresses[0].ip, 0x7F000001u);
  // 0x1F90 is 8080, so the service text became a port number in network byte order.
  EXPECT_EQ(completion.addresses[0].data, (std::array<uint8_t, 14>{0x1F, 0x90, 127, 0, 0, 1}));

  // The hints still demand a numeric host, so this name fails without any query being sent.
  work.node = "not-a-number";
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunDeferredDnsLookup(work).answer, -305);
  // The error number differs between hosts, so only the start of the line is compared.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[net] dns getaddrinfo 'not-a-number' service=8080"));
}

// ---- Writing the records.

DeferredDnsCompletion Finished(int32_t kind, std::vector<uint32_t> ips, uint32_t output, uint32_t length) {
  // The answer and the address family are not set, so their defaults stand: a successful lookup
  // and IPv4. Rows that need something else change them afterwards.
  DeferredDnsCompletion completion;
  completion.work.kind = kind;
  completion.work.node = "host.test";
  completion.work.output = output;
  completion.work.outputLength = length;
  for (const uint32_t ip : ips) {
    DeferredDnsAddress address;
    address.socketType = 1;
    address.protocol = 6;
    address.ip = ip;
    // Same layout as a resolved address: two zero port bytes, then the address from its highest
    // byte down.
    address.data = {0, 0, static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8),
                    static_cast<uint8_t>(ip)};
    completion.addresses.push_back(address);
  }
  return completion;
}

TEST_F(NameResolution, TheHostRecordLayout) {
  // 16 guard bytes, the 1120 of the record and 64 behind it.
  Fill(kOut - 16, 1200);
  const DeferredDnsCompletion completion = Finished(kDnsHostRecord, {0x0A000001, 0x0A000002, 0xC0A80001}, kOut, 1120);
  EXPECT_EQ(WriteDeferredDnsResults(completion), 0);
  EXPECT_EQ(Memory::Read32(kOut + 0), kOut + 16);
  EXPECT_EQ(Memory::Read32(kOut + 4), kOut + 844);  // the alias list is the empty tail
  EXPECT_EQ(Memory::Read16(kOut + 8), 2);
  EXPECT_EQ(Memory::Read16(kOut + 10), 4);
  // The list of address pointers starts at 832, and the addresses it points to start at 272. Three
  // pointers end at 832 + 3 * 4 = 844, where the closing 0 stands.
  EXPECT_EQ(Memory::Read32(kOut + 12), kOut + 832);
  EXPECT_EQ(Bytes(kOut + 16, 10), (std::vector<uint8_t>{'h', 'o', 's', 't', '.', 't', 'e', 's', 't', 0}));
  EXPECT_EQ(Memory::Read32(kOut + 272), 0x0A000001u);
  EXPECT_EQ(Memory::Read32(kOut + 276), 0x0A000002u);
  EXPECT_EQ(Bytes(kOut + 280, 4), (std::vector<uint8_t>{192, 168, 0, 1}));
  EXPECT_EQ(Memory::Read32(kOut + 832), kOut + 272);
  EXPECT_EQ(Memory::Read32(kOut + 836), kOut + 276);
  EXPECT_EQ(Memory::Read32(kOut + 840), kOut + 280);
  EXPECT_EQ(Memory::Read32(kOut + 844), 0u);
  // Every other byte of the output is 0, nothing around it changed.
  EXPECT_EQ(Bytes(kOut + 26, 246), std::vector<uint8_t>(246, 0));
  EXPECT_EQ(Bytes(kOut + 848, 1120 - 848), std::vector<uint8_t>(1120 - 848, 0));
  EXPECT_TRUE(Untouched(kOut - 16, 16));
  EXPECT_TRUE(Untouched(kOut + 1120, 64));
}

TEST_F(NameResolution, ALongNameIsCutTo239CharactersAndTheAddressesTo71) {
  // From 832 to 1120 there are 288 bytes, or 72 words: 71 pointers and the closing 0. The other 9
  // of the 80 addresses are dropped.
  DeferredDnsCompletion completion = Finished(kDnsHostRecord, std::vector<uint32_t>(80, 0x01020304), kOut, 1120);
  completion.work.node = std::string(300, 'n');
  Fill(kOut, 1120);
  EXPECT_EQ(WriteDeferredDnsResults(completion), 0);
  EXPECT_EQ(Bytes(kOut + 16, 239), std::vector<uint8_t>(239, 'n'));
  EXPECT_EQ(Memory::Read8(kOut + 16 + 239), 0);
  EXPECT_EQ(Memory::Read32(kOut + 272 + 4 * 70), 0x01020304u);
  EXPECT_EQ(Memory::Read32(kOut + 832 + 4 * 70), kOut + 272 + 4 * 70);
  EXPECT_EQ(Memory::Read32(kOut + 832 + 4 * 71), 0u);
  // 832 + 4 * 71 = 1116 is the last word of the record, so both lists still end inside it.
  EXPECT_EQ(Memory::Read32(kOut + 4), kOut + 832 + 4 * 71);
}

TEST_F(NameResolution, TheAddressRecordLayout) {
  Fill(kOut - 16, 1300);
  // Two 28-byte socket addresses behind the 1120 bytes kept for records: 1120 + 2 * 28 = 1176, an
  // exact fit.
  const DeferredDnsCompletion completion = Finished(kDnsAddressInfo, {0x0A000001, 0x0A000002}, kOut, 1176);
  EXPECT_EQ(WriteDeferredDnsResults(completion), 0);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const uint32_t record = kOut + 32 * i;
    const uint32_t socketAddress = kOut + 1120 + 28 * i;
    EXPECT_EQ(Memory::Read32(record + 0), 0u);
    EXPECT_EQ(Memory::Read32(record + 4), 2u);
    EXPECT_EQ(Memory::Read32(record + 8), 1u);
    EXPECT_EQ(Memory::Read32(record + 12), 6u);
    EXPECT_EQ(Memory::Read32(record + 16), 16u);
    EXPECT_EQ(Memory::Read32(record + 20), 0u);
    EXPECT_EQ(Memory::Read32(record + 24), socketAddress);
    // The records form a linked list by guest address, and the last one ends it with 0.
    EXPECT_EQ(Memory::Read32(record + 28), i == 0 ? kOut + 32 : 0u);
    std::vector<uint8_t> expected(28, 0);
    // Byte 0 is the length 16 and byte 1 the family; the port in bytes 2 and 3 is 0, and the
    // address fills bytes 4 to 7. Each slot takes 28 bytes although only 16 count as the address.
    expected[0] = 16;
    expected[1] = 2;
    expected[4] = 10;
    expected[7] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(Bytes(socketAddress, 28), expected);
  }
  EXPECT_EQ(Bytes(kOut + 64, 1120 - 64), std::vector<uint8_t>(1120 - 64, 0));
  EXPECT_TRUE(Untouched(kOut - 16, 16));
  EXPECT_TRUE(Untouched(kOut + 1176, 64));
}

TEST_F(NameResolution, AsManyAddressRecordsAsTheOutputHolds) {
  // Each record needs 28 more bytes after the first 1120, so the count changes at 1148 and 1176.
  // In 2000 bytes there is room to spare, and the three addresses set the limit.
  const struct {
    uint32_t length;
    uint32_t records;
  } cases[] = {{1147, 0}, {1148, 1}, {1175, 1}, {1176, 2}, {2000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Fill(kOut, 2100);
    const DeferredDnsCompletion completion = Finished(kDnsAddressInfo, {1, 2, 3}, kOut, c.length);
    EXPECT_EQ(WriteDeferredDnsResults(completion), 0);
    // The family word is 2 in a written record and 0 in a cleared one, which makes it a simple
    // test for presence.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Memory::Read32(kOut + 32 * i + 4), i < c.records ? 2u : 0u);
    // Room for no record is not an error: the call still returns 0 and clears the output.
    if (c.records == 0) {
      EXPECT_EQ(Bytes(kOut, c.length), std::vector<uint8_t>(c.length, 0));
    }
    EXPECT_TRUE(Untouched(kOut + c.length, 2100 - c.length));
  }
}

TEST_F(NameResolution, AnswersWithoutRecordsAndOutputsThatCannotTakeThem) {
  // -28 means that the output cannot take the answer, whereas a failed lookup hands on its own
  // value. A single address that was not found gives 0, the failure value of ioctl 21, and writes
  // nothing.
  const struct {
    const char* name;
    DeferredDnsCompletion completion;
    int32_t delivered;
  } cases[] = {
      {"a failure passes unchanged", [] {
         DeferredDnsCompletion c = Finished(kDnsHostRecord, {}, kOut, 1120);
         c.answer = -1;
         return c;
       }(), -1},
      {"an address that was not found", Finished(kDnsSingleAddress, {}, kOut, 4), 0},
      {"no output", Finished(kDnsHostRecord, {1}, 0, 1120), -28},
      {"an empty output", Finished(kDnsAddressInfo, {1}, kOut, 0), -28},
      {"an output past memory", Finished(kDnsAddressInfo, {1}, kMem1End - 1000, 1148), -28},
      {"a host record that does not fit", Finished(kDnsHostRecord, {1}, kOut, 1000), -28},
      {"an address of another family", [] {
         DeferredDnsCompletion c = Finished(kDnsAddressInfo, {1}, kOut, 1148);
         c.addresses[0].family = 23;
         return c;
       }(), -28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(kOut, 1200);
    EXPECT_EQ(WriteDeferredDnsResults(c.completion), c.delivered);
    // Two refused rows of length 1148 are left out: one has its output at the end of MEM1 and not
    // at kOut, and for the address of another family only the result is checked.
    if (c.delivered != -28 || c.completion.work.outputLength < 1148) {
      EXPECT_TRUE(Untouched(kOut, 1200));
    }
  }
}

}  // namespace
