#include "runtime/os/message_queue.h"

#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/thread_wakeup.h"

namespace {
using namespace GuestOs;
using namespace OsHleInternal;

constexpr uint32_t kBlock = 1;

uint32_t Field(uint32_t queue, uint32_t offset) { return Memory::Read32(queue + offset); }

// Full when it holds as many as it has room for: a capacity of 0 is always
// full, so no slot is ever computed modulo 0.
bool IsFull(uint32_t queue) {
  return Field(queue, MessageQueue::kCount) >= Field(queue, MessageQueue::kCapacity);
}
// A queue without room holds nothing, whatever its count says.
bool IsEmpty(uint32_t queue) {
  return Field(queue, MessageQueue::kCount) == 0 || Field(queue, MessageQueue::kCapacity) == 0;
}

// Sleeps the calling thread on the wait queue until a wake; false, not
// sleeping, when the caller did not ask to block.
bool WaitOn(CpuContext* ctx, uint32_t waitQueue, uint32_t flags) {
  if ((flags & kBlock) == 0) return false;
  ctx->gpr[3] = waitQueue;
  OSSleepThread_HLE(ctx);
  return true;
}

void WakeWaiters(CpuContext* ctx, uint32_t waitQueue) {
  ctx->gpr[3] = waitQueue;
  WakeupThreadQueue(ctx, true);
}

// Waits (or gives up) until the queue has room; false when it gave up.
bool WaitForRoom(CpuContext* ctx, uint32_t queue, uint32_t flags) {
  while (IsFull(queue)) {
    if (!WaitOn(ctx, queue + MessageQueue::kSendQueue, flags)) return false;
  }
  return true;
}

// Runs `body` with guest interrupts off and puts their state back after it,
// also when a guest-memory fault passes through on its way to the caller:
// a caller that survives the fault (an alarm pass catches them) must not be
// left with interrupts off for good, which would stop every deferred pump.
template <typename Body>
uint32_t WithInterruptsOff(Body body) {
  const uint32_t level = DisableInterrupts();
  uint32_t result = 0;
  try {
    result = body();
  } catch (...) {
    RestoreInterrupts(level);
    throw;
  }
  RestoreInterrupts(level);
  return result;
}

// Sending and jamming: the message stored where `slot` says, one more held.
template <typename Slot>
void Put(CpuContext* ctx, Slot slot) {
  ctx = OrPersistent(ctx);
  const uint32_t queue = ctx->gpr[3];
  const uint32_t message = ctx->gpr[4];
  const uint32_t flags = ctx->gpr[5];
  if (queue == 0) {
    ctx->gpr[3] = 0;
    return;
  }
  const uint32_t stored = WithInterruptsOff([&] {
    if (!WaitForRoom(ctx, queue, flags)) return 0u;
    const uint32_t capacity = Field(queue, MessageQueue::kCapacity);
    const uint32_t first = Field(queue, MessageQueue::kFirst);
    const uint32_t count = Field(queue, MessageQueue::kCount);
    const uint32_t index = slot(queue, capacity, first, count);
    Memory::Write32(Field(queue, MessageQueue::kArray) + 4 * index, message);
    Memory::Write32(queue + MessageQueue::kCount, count + 1);
    WakeWaiters(ctx, queue + MessageQueue::kReceiveQueue);
    return 1u;
  });
  ctx->gpr[3] = stored;
}
}  // namespace

void OS__InitMessageQueue_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t queue = ctx->gpr[3];
  if (queue == 0) {
    ctx->gpr[3] = 0;
    return;
  }
  for (const uint32_t waitQueue : {MessageQueue::kSendQueue, MessageQueue::kReceiveQueue}) {
    Memory::Write32(queue + waitQueue + kQueueHead, 0);
    Memory::Write32(queue + waitQueue + kQueueTail, 0);
  }
  Memory::Write32(queue + MessageQueue::kArray, ctx->gpr[4]);
  Memory::Write32(queue + MessageQueue::kCapacity, ctx->gpr[5]);
  Memory::Write32(queue + MessageQueue::kFirst, 0);
  Memory::Write32(queue + MessageQueue::kCount, 0);
}

void OS__SendMessage_HLE(CpuContext* ctx) {
  Put(ctx, [](uint32_t, uint32_t capacity, uint32_t first, uint32_t count) { return (first + count) % capacity; });
}

void OS__JamMessage_HLE(CpuContext* ctx) {
  Put(ctx, [](uint32_t queue, uint32_t capacity, uint32_t first, uint32_t) {
    const uint32_t newFirst = (first == 0 ? capacity : first) - 1;
    Memory::Write32(queue + MessageQueue::kFirst, newFirst);
    return newFirst;
  });
}

void OS__ReceiveMessage_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t queue = ctx->gpr[3];
  const uint32_t out = ctx->gpr[4];
  const uint32_t flags = ctx->gpr[5];
  if (queue == 0) {
    ctx->gpr[3] = 0;
    return;
  }
  const uint32_t taken = WithInterruptsOff([&] {
    while (IsEmpty(queue)) {
      if (!WaitOn(ctx, queue + MessageQueue::kReceiveQueue, flags)) return 0u;
    }
    const uint32_t capacity = Field(queue, MessageQueue::kCapacity);
    const uint32_t first = Field(queue, MessageQueue::kFirst);
    const uint32_t message = Memory::Read32(Field(queue, MessageQueue::kArray) + 4 * first);
    Memory::Write32(queue + MessageQueue::kFirst, (first + 1) % capacity);
    Memory::Write32(queue + MessageQueue::kCount, Field(queue, MessageQueue::kCount) - 1);
    if (out != 0) Memory::Write32(out, message);
    WakeWaiters(ctx, queue + MessageQueue::kSendQueue);
    return 1u;
  });
  ctx->gpr[3] = taken;
}
