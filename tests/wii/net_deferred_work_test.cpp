// Deferred network work: which IP-device requests are deferred, the routes
// that carry their answers (a parked guest thread's wait queue in real guest
// memory, or a queued callback), and the completion pump finishing connects
// and polls on loopback sockets and name lookups from their threads. Time is
// an injected clock.
#include "runtime/wii/net_deferred_work.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/wii/nand_ios_callbacks.h"
#include "runtime/wii/net_deferred_work_testing.h"
#include "runtime/wii/net_devices.h"
#include "runtime/wii/net_name_resolution_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/cpu/memory_test_support.h"
#include "tests/support/stand_in_log.h"

namespace {
using namespace NetworkHle;
namespace Thread = GuestOs::Thread;
using ::testing::HasSubstr;

// Guest addresses of the request buffers lie 0x1000 apart, so the largest answer asked for here,
// 1120 bytes at kOutput, cannot run into the next buffer.
constexpr uint32_t kInput = 0x80011000;
constexpr uint32_t kOutput = 0x80012000;
constexpr uint32_t kVectors = 0x80013000;
constexpr uint32_t kThread = 0x80300000;
constexpr uint32_t kFrame = 0x80310000;  // the wait queue: head, tail, token
// No test runs guest code at this address. It only has to come back unchanged in the queued
// callback.
constexpr uint32_t kCallback = 0x80004000;
constexpr uint32_t kLoopback = 0x7F000001;
// The injected clock counts nanoseconds, so this factor turns the milliseconds of a guest timeout
// into clock steps.
constexpr int64_t kMs = 1'000'000;

// Time stands still unless a test adds to this value, which lets the tests hit a deadline to the
// exact millisecond without sleeping.
int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

// The lookup thread reads this, so a test has to fill or clear it before it starts the request.
std::vector<platform::AddressLookupEntry> g_lookupAnswer;
int FakeResolve(const std::string&, const std::string&, const platform::AddressLookupHints&,
                std::vector<platform::AddressLookupEntry>& entries) {
  entries = g_lookupAnswer;
  // An empty answer doubles as a failed lookup: the caller then sees a nonzero code instead of a
  // success without entries.
  return entries.empty() ? -2 : 0;
}

// A loopback TCP listener. With `full`, its backlog holds one connection and
// one is made at once, so further connects stay unanswered (their SYNs are
// dropped).
class Listener {
 public:
  // The address is bound with port 0, so the kernel picks a free port and parallel test runs do
  // not collide. The object owns both descriptors until its scope ends, so keep it as one local
  // and do not copy it.
  explicit Listener(bool full) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, full ? 0 : 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname has replaced the zero port with the chosen one in network order. It is kept in
    // host order because ConnectInput takes a plain number.
    port_ = ntohs(address.sin_port);
    if (full) {
      // This connect blocks until the handshake is done, so the one place in the backlog is
      // already taken when the constructor returns.
      filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
  }
  ~Listener() {
    // The filler stays -1 for a listener made without `full`, and is then skipped.
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// A bound loopback datagram socket in a guest slot, and a way to make it
// readable.
struct DatagramSlot {
  uint32_t slot = 0;
  uint16_t port = 0;
  // One byte is enough to turn the bound socket readable. Nothing in these tests reads it back, so
  // the socket stays readable for every later pass.
  void Receive() const {
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(port);
    EXPECT_EQ(::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    ::close(sender);
  }
};

// Each test starts with an empty deferred store, an empty callback queue and both devices freshly
// open. Requests are started through the real entry points, then Pump plays the part of the
// emulation loop, and the answer is looked for in the store, the callback queue or guest memory.
class DeferredWork : public memtest::GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    config_test::UseHomeIn(environment_, home_.path());
    // The resets come before the two opens, since resetting the device table afterwards would make
    // kd_ and ip_ stale.
    ResetNetworkDevicesForTesting();
    NetworkHleTesting::ResetDeferredNetworkStoreForTesting();
    ResetNandCallbackQueueForTesting();
    kd_ = Network_HLE_OpenDevice("/dev/net/kd/request");
    ip_ = Network_HLE_OpenDevice("/dev/net/ip/top");
    // g_now is a global that earlier tests have moved on, so every test sets it back to the same
    // starting time.
    g_now = 1'000'000 * kMs;
    // A synchronous request takes its waiting thread from this word, so it must be set before a
    // test starts one.
    Memory::Write32(kGuestCurrentThreadWord, kThread);
  }
  void TearDown() override {
    // Sockets go first, so that anything their closing leaves in the store or the callback queue
    // is cleared by the resets that follow. Guest memory is torn down last.
    CleanupAllWiiSockets();
    NetworkHleTesting::ResetDeferredNetworkStoreForTesting();
    ResetNandCallbackQueueForTesting();
    ResetNetworkDevicesForTesting();
    StandInLog::Take();
    GuestMemoryTest::TearDown();
  }

  // A TCP socket in a guest slot, in blocking mode for the guest.
  static uint32_t StreamSlot() {
    const int32_t slot = AddWiiSocket(platform::sockets::Open(2, 1, 0), 2, 1, 0);
    // A failed add is negative and would become a huge slot number in the cast below, so it is
    // reported here first.
    EXPECT_GE(slot, 0);
    return static_cast<uint32_t>(slot);
  }
  // The host socket is bound before it enters the guest table. The port is again left to the
  // kernel and read back, so that Receive knows where to send.
  static DatagramSlot BoundDatagramSlot() {
    const NativeSocket native = platform::sockets::Open(2, 2, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    EXPECT_EQ(::bind(static_cast<int>(native), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(static_cast<int>(native), reinterpret_cast<sockaddr*>(&address), &length);
    const int32_t slot = AddWiiSocket(native, 2, 2, 0);
    EXPECT_GE(slot, 0);
    return {static_cast<uint32_t>(slot), ntohs(address.sin_port)};
  }
  // The connect request's 16 input bytes: slot, then the guest socket
  // address at + 8.
  static void ConnectInput(uint32_t slot, uint16_t port, uint32_t ip = kLoopback) {
    // The guest address at + 8 holds a length byte of 8, a family byte of 2, the port as a
    // halfword and the address as a word. Port and address are passed as plain numbers, without
    // htons or htonl.
    Memory::Write32(kInput, slot);
    Memory::Write32(kInput + 4, 0);
    Memory::Write8(kInput + 8, 8);
    Memory::Write8(kInput + 9, 2);
    Memory::Write16(kInput + 10, port);
    Memory::Write32(kInput + 12, ip);
  }
  // The poll request: the timeout, and one record asking for readable data.
  static void PollInput(int64_t timeoutMs, uint32_t slot) {
    // The timeout is a 64-bit count of milliseconds, where -1 means no limit. The record sits in
    // the output buffer, which the request therefore reads as well as writes: slot, wanted events,
    // then the resulting events.
    Memory::Write64(kInput, static_cast<uint64_t>(timeoutMs));
    Memory::Write32(kOutput, slot);
    Memory::Write32(kOutput + 4, 0x01);
    // No poll result looks like this, so a test can tell "not written yet" from a written 0.
    Memory::Write32(kOutput + 8, 0xFFFFFFFF);
  }

  // Both forms send the same 16 bytes and differ in the route of the answer. The asynchronous one
  // names a callback and the user value 9, which returns as the third field of the queued
  // callback; the synchronous one names the wait frame.
  IosNetworkStart StartConnect(bool asynchronous) {
    return asynchronous ? Network_HLE_StartIoctlAsync(ip_, kIpCommandConnect, kInput, 16, 0, 0, kCallback, 9)
                        : Network_HLE_StartIoctlSync(ip_, kIpCommandConnect, kInput, 16, 0, 0, kFrame);
  }
  IosNetworkStart StartPoll(bool asynchronous) {
    return asynchronous ? Network_HLE_StartIoctlAsync(ip_, kIpCommandPoll, kInput, 8, kOutput, 12, kCallback, 9)
                        : Network_HLE_StartIoctlSync(ip_, kIpCommandPoll, kInput, 8, kOutput, 12, kFrame);
  }

  // What the synchronous IOS entry's sleep leaves behind: the thread waiting
  // alone on the request's queue.
  static void Park() {
    // Call this after the request has been started. It leaves the token at kFrame + 8 alone, so
    // the one written by the start stays in place and the waiter matches its request.
    Memory::Write16(kThread + Thread::kState, Thread::kStateWaiting);
    Memory::Write32(kThread + Thread::kPriority, 16);
    Memory::Write32(kThread + Thread::kQueue, kFrame);
    Memory::Write32(kThread + Thread::kLinkNext, 0);
    Memory::Write32(kThread + Thread::kLinkPrev, 0);
    Memory::Write32(kFrame + GuestOs::kQueueHead, kThread);
    Memory::Write32(kFrame + GuestOs::kQueueTail, kThread);
  }
  // Looks at both sides of the wait, the thread's state and the queue's head, because a proper
  // wake-up has to change both.
  static bool StillParked() {
    return Memory::Read16(kThread + Thread::kState) == Thread::kStateWaiting &&
           Memory::Read32(kFrame + GuestOs::kQueueHead) == kThread;
  }
  // Builds a route by hand for tests that check waiters or delivery without starting a request. It
  // does not park the thread; that is left to Park.
  static DeferredNetworkRoute ParkedRoute(uint64_t token) {
    DeferredNetworkRoute route;
    route.token = token;
    route.waitFrame = kFrame;
    route.thread = kThread;
    return route;
  }

  // The tests expect true from a pass that delivered an answer, and false from one that found
  // nothing ready or merely dropped work.
  bool Pump() { return Network_HLE_ProcessCompletions(&ctx_); }
  // A missing result becomes nullopt, which keeps it apart from a genuine result of 0 such as a
  // poll that timed out.
  static std::optional<int32_t> Take(uint64_t token) {
    int32_t result = 0;
    if (!Network_HLE_TakeSyncResult(token, &result)) return std::nullopt;
    return result;
  }
  // Name lookups are not counted here. Their progress shows in the store's completion queue.
  static size_t Pending() {
    const DeferredNetworkStore& store = GetDeferredNetworkStore();
    return store.pendingPolls.size() + store.pendingConnects.size();
  }

  config_test::TempFolder home_;
  config_test::ScopedEnvironment environment_;
  // As a member it is in place before SetUp runs and stays until after TearDown, so no pass of a
  // test sees the real clock.
  NetworkHleTesting::ScopedDeferredNetworkClock clock_{&FakeNow};
  CpuContext ctx_{};
  int32_t kd_ = 0;
  int32_t ip_ = 0;
};

// ---- What is deferred.

TEST_F(DeferredWork, RequestsThatNeedNoWaitAreRunNowOrAnsweredNow) {
  const uint32_t blocking = StreamSlot();
  const uint32_t nonBlocking = StreamSlot();
  // A guest that asked for non-blocking mode does not want to wait, so its connect must not be
  // deferred, although the input is otherwise the same as a valid blocking one.
  g_sockets[nonBlocking].nonBlocking = 1;
  const std::string name = "10.1.2.3";
  // The 9 bytes include the terminating zero. The last row reads this text: a dotted address needs
  // no lookup thread, so that request runs at once.
  std::memcpy(Memory::GetPointer(kVectors, name.size() + 1), name.c_str(), name.size() + 1);
  // Disposition 0 leaves the request to be run by the caller right away, and 2 means the answer is
  // already in the result. The row with input at 0x81800000 - 8 has 8 of its 16 bytes below the
  // end of guest memory and 8 beyond it, so checking the start address alone would not catch it.
  const struct {
    const char* name;
    bool ip;
    uint32_t command, input, inputLength, output, outputLength;
    std::function<void()> prepare;
    uint8_t disposition;
    int32_t result;
  } cases[] = {
      {"connect on another device", false, 4, kInput, 16, 0, 0, [&] { ConnectInput(blocking, 1); }, 0, 0},
      {"a command that never waits", true, 15, kInput, 16, 0, 0, [] {}, 0, 0},
      {"connect, guest non-blocking", true, 4, kInput, 16, 0, 0, [&] { ConnectInput(nonBlocking, 1); }, 0, 0},
      {"connect, short input", true, 4, kInput, 15, 0, 0, [&] { ConnectInput(blocking, 1); }, 2, -28},
      {"connect, no input", true, 4, 0, 16, 0, 0, [] {}, 2, -28},
      {"connect, input past guest memory", true, 4, 0x81800000 - 8, 16, 0, 0, [] {}, 2, -28},
      {"connect, slot above 23", true, 4, kInput, 16, 0, 0, [] { ConnectInput(24, 1); }, 2, -8},
      {"connect, free slot", true, 4, kInput, 16, 0, 0, [] { ConnectInput(20, 1); }, 2, -8},
      {"poll, timeout 0", true, 11, kInput, 8, kOutput, 12, [&] { PollInput(0, blocking); }, 0, 0},
      {"poll, output too short", true, 11, kInput, 8, kOutput, 11, [&] { PollInput(-1, blocking); }, 2, -28},
      {"poll, short input", true, 11, kInput, 4, kOutput, 12, [&] { PollInput(-1, blocking); }, 2, -28},
      {"host record, empty name", true, 17, kVectors + 64, 16, kOutput, 1120, [] {}, 2, -1},
      {"text to address, dotted", true, 21, kVectors, 16, kOutput, 4, [] {}, 0, 0},
  };
  for (const auto& c : cases) {
    c.prepare();
    // Cleared for each row, so that a -8 found afterwards was set by this row and not left by the
    // one before.
    g_lastSocketError = 0;
    const IosNetworkStart start = Network_HLE_StartIoctlSync(c.ip ? ip_ : kd_, c.command, c.input, c.inputLength,
                                                             c.output, c.outputLength, kFrame);
    EXPECT_EQ(start.disposition, c.disposition) << c.name;
    EXPECT_EQ(start.result, c.result) << c.name;
    EXPECT_EQ(start.token, 0u) << c.name;
    // A bad slot is reported twice, as the request's answer and as the last socket error that the
    // guest can ask for later.
    if (c.result == -8) {
      EXPECT_EQ(g_lastSocketError, -8) << c.name;
    }
    EXPECT_EQ(Pending(), 0u) << c.name;
  }
  // The vector request: only 24 on the IP device is ever deferred.
  EXPECT_EQ(Network_HLE_StartIoctlvSync(ip_, 23, 0, 0, 0, kFrame).disposition, IosNetworkStart::kRunNow);
  EXPECT_EQ(Network_HLE_StartIoctlvSync(kd_, 24, 0, 0, 0, kFrame).disposition, IosNetworkStart::kRunNow);
  // The same empty lists ran at once under command 23, so the command is looked at before the
  // vectors are judged.
  const IosNetworkStart malformed = Network_HLE_StartIoctlvSync(ip_, 24, 0, 0, 0, kFrame);
  EXPECT_EQ(malformed.disposition, IosNetworkStart::kFinished);
  EXPECT_EQ(malformed.result, -28);
}

// The function packs two values into 64 bits: bit 32 says that the command can be deferred, and
// the low word holds the signed answer. For command 4 the low word is 0xFFFFFFE4, which is -28,
// with bit 32 set above it.
TEST_F(DeferredWork, ScalarFailureAnswersMarkOnlyTheIpDevicesWaitingCommands) {
  const struct {
    uint32_t command;
    bool deferrable;
    int32_t answer;
  } cases[] = {{4, true, -28}, {11, true, -28}, {17, true, -1}, {21, true, 0}, {24, false, 0}, {15, false, 0}};
  // Command 21 shows why the flag is needed: its answer is 0, the same low word that commands 24
  // and 15 give without being deferrable.
  for (const auto& c : cases) {
    const uint64_t value = ScalarDeferredFailureResult(ip_, c.command);
    EXPECT_EQ((value >> 32) & 1, c.deferrable ? 1u : 0u) << c.command;
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(value)), c.answer) << c.command;
    EXPECT_EQ(ScalarDeferredFailureResult(kd_, c.command), 0u) << c.command;
  }
}

// ---- Routes.

TEST_F(DeferredWork, ASynchronousRouteWritesItsTokenIntoTheWaitFrame) {
  const DatagramSlot socket = BoundDatagramSlot();
  PollInput(-1, socket.slot);
  const IosNetworkStart first = StartPoll(false);
  ASSERT_EQ(first.disposition, IosNetworkStart::kDeferred);
  EXPECT_NE(first.token, 0u);
  // The token takes 8 bytes directly after the head and tail words. The waiter check later
  // compares it with the route's token.
  EXPECT_EQ(Memory::Read64(kFrame + 8), first.token);
  EXPECT_EQ(GetDeferredNetworkStore().pendingPolls.back().route.thread, kThread);

  Memory::Write32(kGuestCurrentThreadWord, 0);  // no current thread: the main thread
  // Both polls use one frame, so this start writes its own token over the first. That does no harm
  // here because no pass follows.
  const IosNetworkStart second = StartPoll(false);
  EXPECT_EQ(second.token, first.token + 1);
  EXPECT_EQ(GetDeferredNetworkStore().pendingPolls.back().route.thread, kGuestMainThread);

  // No frame, or one outside guest memory: the route is refused.
  for (const uint32_t frame : {0u, 0x81800000u - 8}) {
    // For the second address the head and tail words still fit below 0x81800000, but the token
    // behind them does not.
    const IosNetworkStart refused = Network_HLE_StartIoctlSync(ip_, kIpCommandPoll, kInput, 8, kOutput, 12, frame);
    EXPECT_EQ(refused.disposition, IosNetworkStart::kFinished) << frame;
    EXPECT_EQ(refused.result, -28) << frame;
  }
  EXPECT_EQ(Pending(), 2u);
}

// A route is valid when every field of the thread and its queue agrees. Each row starts from a
// properly parked thread and spoils one field, so a row that still passes points at the one check
// that is missing.
TEST_F(DeferredWork, AWaiterIsValidOnlyWhileItWaitsForExactlyThisRequest) {
  const DeferredNetworkRoute route = ParkedRoute(77);
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"parked", [] {}},
      {"ready again", [] { Memory::Write16(kThread + Thread::kState, Thread::kStateReady); }},
      {"on another queue", [] { Memory::Write32(kThread + Thread::kQueue, kFrame + 0x100); }},
      {"not the queue's head", [] { Memory::Write32(kFrame + GuestOs::kQueueHead, kThread + 0x400); }},
      {"not the queue's tail", [] { Memory::Write32(kFrame + GuestOs::kQueueTail, 0); }},
      {"another request's token", [] { Memory::Write64(kFrame + 8, 78); }},
      {"linked to a next thread", [] { Memory::Write32(kThread + Thread::kLinkNext, kThread + 0x400); }},
      {"linked to a previous thread", [] { Memory::Write32(kThread + Thread::kLinkPrev, kThread + 0x400); }},
  };
  for (const auto& c : cases) {
    // Park rewrites all the thread and queue fields that a row may have changed. The token is not
    // among them and is put back on the next line.
    Park();
    Memory::Write64(kFrame + 8, 77);
    c.change();
    EXPECT_EQ(DeferredNetworkWaiterIsValid(route), std::string(c.name) == "parked") << c.name;
  }
  // With the thread parked again and token 77 still in the frame, the route itself would be valid.
  // Only the bad addresses below can make the check fail, and it has to refuse them rather than
  // read through them.
  Park();
  DeferredNetworkRoute outside = route;
  outside.thread = 0xFFFFFF00;
  EXPECT_FALSE(DeferredNetworkWaiterIsValid(outside));
  outside = route;
  outside.waitFrame = 0;
  EXPECT_FALSE(DeferredNetworkWaiterIsValid(outside));
}

TEST_F(DeferredWork, TwoAnswersUnderOneTokenKeepTheSecondAndSaySo) {
  DeliverDeferredNetworkResult(&ctx_, GetDeferredNetworkStore(), ParkedRoute(77), 5);
  testing::internal::CaptureStderr();
  DeliverDeferredNetworkResult(&ctx_, GetDeferredNetworkStore(), ParkedRoute(77), 6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[net] duplicate deferred network token 77\n");
  // The later answer replaces the earlier one, so 5 is lost and the log line is the only trace of
  // it.
  EXPECT_EQ(Take(77), 6);
  EXPECT_EQ(Take(77), std::nullopt) << "taken once";
  // Token 0 is what starts without a waiting thread return, so no result may ever be found under
  // it.
  EXPECT_EQ(Take(0), std::nullopt);
  EXPECT_FALSE(Network_HLE_TakeSyncResult(77, nullptr));
}

TEST_F(DeferredWork, WorkFromAnotherHostThreadIsReported) {
  // The first pass runs on the test's own thread, so the next one comes from a different thread.
  // Nothing is pending, so both return false and only the log line tells them apart.
  EXPECT_FALSE(Pump());
  testing::internal::CaptureStderr();
  std::thread other([this] { EXPECT_FALSE(Pump()); });
  // Joined before the captured text is read, so the message is complete by then.
  other.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[net] deferred network completion pump ran off the emulation thread\n");
}

// ---- The pump.

TEST_F(DeferredWork, AnEmptyStoreGivesAnEmptyPass) {
  // With no work at all, a pass needs no register context either, so a null one must be harmless.
  EXPECT_FALSE(Pump());
  EXPECT_FALSE(Network_HLE_ProcessCompletions(nullptr));
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty());
}

TEST_F(DeferredWork, APollWithATimeoutIsAnsweredZeroWhenItRunsOut) {
  const DatagramSlot socket = BoundDatagramSlot();
  PollInput(5000, socket.slot);
  const IosNetworkStart start = StartPoll(false);
  ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred);
  Park();
  // One millisecond short of the deadline nothing may happen. The further step below lands exactly
  // on 5000 ms, which already counts as expired.
  g_now += 4999 * kMs;
  EXPECT_FALSE(Pump());
  EXPECT_TRUE(StillParked());
  EXPECT_EQ(Memory::Read32(kOutput + 8), 0xFFFFFFFFu) << "nothing written while pending";
  g_now += kMs;
  EXPECT_TRUE(Pump());
  EXPECT_FALSE(StillParked());
  EXPECT_EQ(Memory::Read16(kThread + Thread::kState), Thread::kStateReady);
  // The timeout also writes the record: its events go from the filler to 0, in keeping with the
  // result of 0 ready sockets.
  EXPECT_EQ(Memory::Read32(kOutput + 8), 0u);
  EXPECT_EQ(Take(start.token), 0);
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(DeferredWork, APollWithoutTimeoutWaitsUntilASocketIsReady) {
  const DatagramSlot socket = BoundDatagramSlot();
  PollInput(-1, socket.slot);
  const IosNetworkStart start = StartPoll(true);
  ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred);
  // An asynchronous request has no thread that comes back to fetch a result, so it gets no token.
  EXPECT_EQ(start.token, 0u);
  // A whole day passes on the injected clock, which shows that -1 is not treated as some large or
  // already expired deadline.
  g_now += int64_t{86400} * 1000 * kMs;
  EXPECT_FALSE(Pump());
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty());
  socket.Receive();
  EXPECT_TRUE(Pump());
  // The middle value is the poll's result, one ready record, and 9 is the user value given at the
  // start.
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{{kCallback, 1, 9}}));
  EXPECT_EQ(Memory::Read32(kOutput + 8), 0x01u) << "readable";
  EXPECT_FALSE(Pump());
  EXPECT_EQ(PendingNandCallbacksForTesting().size(), 1u) << "one callback only";
}

// The pending poll keeps the slot number and not the socket, so it notices on the next pass that
// the slot is empty. The record counts as ready, hence the result 1, and the wait ends although no
// data came.
TEST_F(DeferredWork, APollOfASocketDeletedMeanwhileReportsItInvalid) {
  const DatagramSlot socket = BoundDatagramSlot();
  PollInput(-1, socket.slot);
  ASSERT_EQ(StartPoll(true).disposition, IosNetworkStart::kDeferred);
  ASSERT_EQ(DeleteWiiSocket(socket.slot), 0);
  EXPECT_TRUE(Pump());
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{{kCallback, 1, 9}}));
  EXPECT_EQ(Memory::Read32(kOutput + 8), 0x80u);
}

TEST_F(DeferredWork, AnAsynchronousConnectQueuesOneCallbackWhenItSettles) {
  const Listener listener(false);
  const uint32_t slot = StreamSlot();
  ConnectInput(slot, listener.port());
  const IosNetworkStart start = StartConnect(true);
  ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred);
  // Loopback could settle the connect during the start itself, but the guest must not get its
  // answer before the request has returned.
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty()) << "answered by the pump, not at once";
  EXPECT_TRUE(Pump());
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{{kCallback, 0, 9}}));
  // The slot learns its peer only through the pump's success path, so these fields show that the
  // pump finished the connect and did not just queue an answer.
  EXPECT_EQ(g_sockets[slot].connected, 1);
  EXPECT_EQ(g_sockets[slot].remotePort, listener.port());
  EXPECT_EQ(g_sockets[slot].remoteAddress.ip, kLoopback);
  EXPECT_EQ(g_lastSocketError, 0);
  EXPECT_FALSE(Pump());
  EXPECT_EQ(PendingNandCallbacksForTesting().size(), 1u);
}

TEST_F(DeferredWork, AConnectNobodyAnswersTimesOutAfterTenSeconds) {
  const Listener listener(true);
  const uint32_t slot = StreamSlot();
  ConnectInput(slot, listener.port());
  const IosNetworkStart start = StartConnect(false);
  ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred);
  Park();
  EXPECT_FALSE(Pump());
  // 9999 ms leaves the connect pending, and one more reaches the 10 second limit exactly.
  g_now += 9999 * kMs;
  EXPECT_FALSE(Pump());
  EXPECT_TRUE(StillParked());
  g_now += kMs;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Pump());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[net] SO_CONNECT fd=" + std::to_string(slot) + " -> 127.0.0.1:" + std::to_string(listener.port()) +
                " FAILED wii=-40\n");
  EXPECT_EQ(Take(start.token), kWiiErrorTimedOut);
  EXPECT_EQ(g_lastSocketError, kWiiErrorTimedOut);
  // A timed-out connect must leave the slot unconnected.
  EXPECT_EQ(g_sockets[slot].connected, 0);
}

TEST_F(DeferredWork, DeletingOrShuttingTheSocketFinishesItsPendingConnect) {
  // One full listener serves both rows, because a connect that never completes does not free or
  // use its backlog.
  const Listener listener(true);
  const struct {
    const char* name;
    std::function<void(uint32_t)> end;
    int32_t answer;
  } cases[] = {
      {"deleted", [](uint32_t slot) { DeleteWiiSocket(slot); }, kWiiErrorNotConnected},
      {"shut down", [](uint32_t slot) { AbortPendingDeferredConnects(slot, kWiiErrorTimedOut); },
       kWiiErrorTimedOut},
  };
  for (const auto& c : cases) {
    const uint32_t slot = StreamSlot();
    ConnectInput(slot, listener.port());
    const IosNetworkStart start = StartConnect(false);
    ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred) << c.name;
    Park();
    EXPECT_FALSE(Pump()) << c.name;
    // Ending the socket merely settles the pending connect with an error. The parked thread gets
    // that error and wakes on the next pass.
    c.end(slot);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Pump()) << c.name;
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("FAILED wii=" + std::to_string(c.answer)))
        << c.name;
    EXPECT_EQ(Take(start.token), c.answer) << c.name;
    EXPECT_FALSE(StillParked()) << c.name;
    // The shut-down row still has its socket open, so every row clears the table before the next
    // begins.
    CleanupAllWiiSockets();
  }
}

// Once the thread is off the queue, nobody waits for the answer and the output buffer may serve
// another purpose. The pass must therefore check the waiter before it writes anything, and then
// forget the work.
TEST_F(DeferredWork, WorkWhoseWaiterWasWokenElsewhereIsDroppedUnanswered) {
  const DatagramSlot socket = BoundDatagramSlot();
  PollInput(-1, socket.slot);
  const IosNetworkStart start = StartPoll(false);
  ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred);
  Park();
  EXPECT_FALSE(Pump());
  // Another wake-up took the thread off the queue before the socket was ready.
  Memory::Write16(kThread + Thread::kState, Thread::kStateReady);
  Memory::Write32(kFrame + GuestOs::kQueueHead, 0);
  Memory::Write32(kFrame + GuestOs::kQueueTail, 0);
  socket.Receive();
  EXPECT_FALSE(Pump());
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(Take(start.token), std::nullopt);
  EXPECT_EQ(Memory::Read32(kOutput + 8), 0xFFFFFFFFu);
}

// ---- Name lookups.

TEST_F(DeferredWork, ALookupFinishedOnItsThreadIsDeliveredByThePump) {
  // The lookup thread calls this resolver, so it has to stay installed until the lookup is done.
  // Both lookup tests wait for the completion before they return.
  const NetworkHleTesting::ScopedDnsResolver resolver(&FakeResolve);
  g_lookupAnswer = {platform::AddressLookupEntry{}};
  g_lookupAnswer[0].family = 2;
  g_lookupAnswer[0].hasAddress = true;
  g_lookupAnswer[0].addressLength = 16;
  g_lookupAnswer[0].ipv4 = {0x0A000001, 0};
  const std::string name = "lookup.test";
  std::memcpy(Memory::GetPointer(kInput, name.size() + 1), name.c_str(), name.size() + 1);
  const IosNetworkStart start =
      Network_HLE_StartIoctlAsync(ip_, kIpCommandInetAton, kInput, 64, kOutput, 4, kCallback, 9);
  // Unlike the dotted address in the first test, this text has to be looked up, so the request is
  // deferred.
  ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred);
  // Pass after pass until the lookup thread's completion has arrived.
  while (!Pump()) std::this_thread::yield();
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{{kCallback, 1, 9}}));
  EXPECT_EQ(Memory::Read32(kOutput), 0x0A000001u);
}

TEST_F(DeferredWork, ALookupWhoseWaiterLeftIsDropped) {
  const NetworkHleTesting::ScopedDnsResolver resolver(&FakeResolve);
  // Without entries the resolver reports failure, so the completion dropped below is that of a
  // failed lookup.
  g_lookupAnswer.clear();
  const std::string name = "gone.test";
  std::memcpy(Memory::GetPointer(kInput, name.size() + 1), name.c_str(), name.size() + 1);
  const IosNetworkStart start =
      Network_HLE_StartIoctlSync(ip_, kIpCommandGetHostByName, kInput, 64, kOutput, 1120, kFrame);
  ASSERT_EQ(start.disposition, IosNetworkStart::kDeferred);
  // The thread never parks on the queue. Wait for the lookup's completion.
  DeferredNetworkStore& store = GetDeferredNetworkStore();
  for (;;) {
    {
      // Watches the queue without pumping, because a pass would already take the completion away.
      // The lock ends with this block, so the lookup thread can get in and add its entry while the
      // loop yields.
      std::lock_guard lock(store.completionMutex);
      if (!store.completionQueue.empty()) break;
    }
    std::this_thread::yield();
  }
  // The thread's state was never set to waiting, so the waiter check fails and the completion is
  // taken off the queue without being delivered.
  EXPECT_FALSE(Pump());
  EXPECT_EQ(Take(start.token), std::nullopt);
  std::lock_guard lock(store.completionMutex);
  EXPECT_TRUE(store.completionQueue.empty());
}

}  // namespace
