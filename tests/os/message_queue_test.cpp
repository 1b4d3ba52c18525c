// Message queues over their guest records: the ring of messages, the two
// wait queues between created threads (fibers), and the queue of capacity 0.
#include "runtime/os/message_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/os/scheduler_test_support.h"

namespace {
using namespace scheduler_test;

constexpr uint32_t kQueue = 0x80240000;
constexpr uint32_t kArray = 0x80240100;
constexpr uint32_t kOut = 0x80240200;
constexpr uint32_t kPeer = ThreadAt(4);
constexpr uint32_t kPeerEntry = 0x80440000;
constexpr uint32_t kNoMessage = 0xAAAAAAAA;
constexpr uint32_t kBlock = 1;

// The peer's send result, once it returned (kNoMessage before).
uint32_t g_peerResult = kNoMessage;

void PeerSends(CpuContext* ctx) {
  ctx->gpr[3] = kQueue;
  ctx->gpr[4] = 0x1234;
  ctx->gpr[5] = kBlock;
  OS__SendMessage_HLE(ctx);
  g_peerResult = ctx->gpr[3];
}
void PeerReceives(CpuContext* ctx) {
  ctx->gpr[3] = kQueue;
  ctx->gpr[4] = kOut + 4;
  ctx->gpr[5] = 0;
  OS__ReceiveMessage_HLE(ctx);
}

class MessageQueueTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    g_peerResult = kNoMessage;
    for (uint32_t n = 0; n < 8; ++n) Memory::Write32(kArray + 4 * n, kNoMessage);
    Memory::Write32(kOut, kNoMessage);
  }

  uint32_t Init(uint32_t capacity) {
    ctx_.gpr[3] = kQueue;
    ctx_.gpr[4] = kArray;
    ctx_.gpr[5] = capacity;
    AbiRawCpuThunk<&OS__InitMessageQueue_HLE>::Invoke(&ctx_);
    return ctx_.gpr[3];
  }
  uint32_t Send(void (*call)(CpuContext*), uint32_t message, uint32_t flags = 0, uint32_t queue = kQueue) {
    ctx_.gpr[3] = queue;
    ctx_.gpr[4] = message;
    ctx_.gpr[5] = flags;
    call(&ctx_);
    return ctx_.gpr[3];
  }
  uint32_t Receive(uint32_t out = kOut, uint32_t flags = 0, uint32_t queue = kQueue) {
    ctx_.gpr[3] = queue;
    ctx_.gpr[4] = out;
    ctx_.gpr[5] = flags;
    AbiRawCpuThunk<&OS__ReceiveMessage_HLE>::Invoke(&ctx_);
    return ctx_.gpr[3];
  }
  static uint32_t Word(uint32_t offset) { return Memory::Read32(kQueue + offset); }
  static uint32_t Slot(uint32_t n) { return Memory::Read32(kArray + 4 * n); }

  // The boot thread running at priority 10 and a peer thread, created and
  // resumed, running `entry` once the boot thread gives it the processor.
  void StartPeer(int32_t priority, CpuEntryFn entry) {
    RegisterEntry(kPeerEntry, entry);
    StartBoot(10);
    ASSERT_EQ(CreateThread(kPeer, kPeerEntry, 0, 0x81100000, 0x4000, priority), 1u);
    Call<&OSResumeThread_HLE>(kPeer);
  }

  ScopedRoutines routines_;
};

constexpr auto kSend = &AbiRawCpuThunk<&OS__SendMessage_HLE>::Invoke;
constexpr auto kJam = &AbiRawCpuThunk<&OS__JamMessage_HLE>::Invoke;

TEST_F(MessageQueueTest, InitEmptiesTheRecord) {
  for (uint32_t offset = 0; offset < MessageQueue::kSize; offset += 4) Memory::Write32(kQueue + offset, 0x5555);
  ctx_.gpr[3] = 0x99;
  Init(3);
  EXPECT_EQ(ctx_.gpr[3], kQueue) << "no result";
  const std::vector<uint32_t> words = {0, 0, 0, 0, kArray, 3, 0, 0};
  for (uint32_t n = 0; n < words.size(); ++n) EXPECT_EQ(Word(4 * n), words[n]) << "word " << n;
}

TEST_F(MessageQueueTest, MessagesComeOutInOrderAndAJamGoesFirst) {
  Init(3);
  EXPECT_EQ(Send(kSend, 1), 1u);
  EXPECT_EQ(Send(kSend, 2), 1u);
  EXPECT_EQ(Send(kJam, 3), 1u) << "a jam at index 0 wraps to the last slot";
  EXPECT_EQ(Word(MessageQueue::kFirst), 2u);
  EXPECT_EQ(Slot(2), 3u);
  EXPECT_EQ(Send(kSend, 4), 0u) << "full, not blocking";
  EXPECT_EQ(Send(kJam, 4), 0u);
  EXPECT_EQ(Word(MessageQueue::kCount), 3u);

  std::vector<uint32_t> received;
  while (Receive() == 1) received.push_back(Memory::Read32(kOut));
  EXPECT_EQ(received, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(Word(MessageQueue::kFirst), 2u);

  // The ring goes round: the next send lands at (first + count) mod capacity.
  EXPECT_EQ(Send(kSend, 5), 1u);
  EXPECT_EQ(Slot(2), 5u);
  EXPECT_EQ(Receive(0), 1u) << "a message taken without an out word";
  EXPECT_EQ(Word(MessageQueue::kCount), 0u);
}

TEST_F(MessageQueueTest, ANonBlockingReceiveOnAnEmptyQueueLeavesTheOutWordAlone) {
  Init(2);
  EXPECT_EQ(Receive(), 0u);
  EXPECT_EQ(Memory::Read32(kOut), kNoMessage);
  EXPECT_EQ(Receive(kOut, 0, 0), 0u) << "no queue";
  EXPECT_EQ(Send(kSend, 1, 0, 0), 0u);
  ctx_.gpr[3] = 0;
  AbiRawCpuThunk<&OS__InitMessageQueue_HLE>::Invoke(&ctx_);
  EXPECT_EQ(ctx_.gpr[3], 0u);
}

// The boot thread waits to receive; the peer, given the processor, sends,
// which wakes the more urgent boot thread at once.
TEST_F(MessageQueueTest, ABlockingReceiveSleepsUntilASendWakesIt) {
  StartPeer(20, &PeerSends);
  Init(4);
  EXPECT_EQ(Receive(kOut, kBlock), 1u);
  EXPECT_EQ(Memory::Read32(kOut), 0x1234u);
  EXPECT_EQ(Word(MessageQueue::kCount), 0u);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read16(kPeer + Thread::kState), Thread::kStateReady) << "preempted inside its send";
  EXPECT_EQ(QueueOf(kQueue + MessageQueue::kReceiveQueue), std::vector<uint32_t>{});
}

// The boot thread waits to send into a full queue; the peer takes a message,
// which makes room and wakes it.
TEST_F(MessageQueueTest, ABlockingSendSleepsUntilAReceiveMakesRoom) {
  StartPeer(20, &PeerReceives);
  Init(1);
  ASSERT_EQ(Send(kSend, 7), 1u);
  EXPECT_EQ(Send(kSend, 8, kBlock), 1u);
  EXPECT_EQ(Memory::Read32(kOut + 4), 7u) << "the peer's out word";
  EXPECT_EQ(Memory::Read16(kPeer + Thread::kState), Thread::kStateReady) << "preempted inside its receive";
  EXPECT_EQ(Receive(), 1u);
  EXPECT_EQ(Memory::Read32(kOut), 8u);
}

// A queue without room is always full: sending and jamming store nothing
// and fail, or block, and receiving finds nothing.
TEST_F(MessageQueueTest, AQueueOfCapacityZeroIsAlwaysFull) {
  Init(0);
  EXPECT_EQ(Send(kSend, 1), 0u);
  EXPECT_EQ(Send(kJam, 2), 0u);
  EXPECT_EQ(Receive(), 0u);
  Memory::Write32(kQueue + MessageQueue::kCount, 1);  // a count that cannot be
  EXPECT_EQ(Receive(), 0u);
  Memory::Write32(kQueue + MessageQueue::kCount, 0);
  EXPECT_EQ(Word(MessageQueue::kFirst), 0u);
  EXPECT_EQ(Slot(0), kNoMessage);
  EXPECT_EQ(Memory::Read32(kOut), kNoMessage);

  // A more urgent peer blocks in its send and hands the processor back.
  StartPeer(5, &PeerSends);
  EXPECT_EQ(Memory::Read16(kPeer + Thread::kState), Thread::kStateWaiting);
  EXPECT_EQ(QueueOf(kQueue + MessageQueue::kSendQueue), std::vector<uint32_t>{kPeer});
  EXPECT_EQ(g_peerResult, kNoMessage) << "still inside its send";
  EXPECT_EQ(Word(MessageQueue::kCount), 0u);
  EXPECT_EQ(Slot(0), kNoMessage);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
}

// The fault goes on to the caller with guest interrupts as the caller had
// them: an alarm pass that catches it must not leave them off for good.
TEST_F(MessageQueueTest, FaultsOnTheQueueReachTheCallerWithInterruptsAsTheyWere) {
  for (const bool enabled : {true, false}) {
    OsHleInternal::g_interrupts_enabled.store(enabled);
    EXPECT_THROW(Send(kSend, 1, 0, kUnmapped), Memory::AccessViolation);
    EXPECT_EQ(OsHleInternal::g_interrupts_enabled.load(), enabled);
    EXPECT_THROW(Send(kJam, 1, 0, kUnmapped), Memory::AccessViolation);
    EXPECT_EQ(OsHleInternal::g_interrupts_enabled.load(), enabled);
    EXPECT_THROW(Receive(kOut, 0, kUnmapped), Memory::AccessViolation);
    EXPECT_EQ(OsHleInternal::g_interrupts_enabled.load(), enabled);
  }
}

}  // namespace
