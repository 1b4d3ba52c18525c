/*
 * Edits the guest's doubly linked thread lists and keeps the run-queue bitmap and thread
 * priorities in line with them; a lower number is more urgent. Links run through the thread
 * records, and a queued thread names its queue, so removal needs nothing but the thread. Priority
 * inheritance builds on this: a changed priority moves the thread within its queues and then
 * follows the mutex owners onward. The functions take no lock, so callers must keep the lists from
 * changing meanwhile. Sleeps that could not switch away are reported here too, without flooding
 * the log.
 */
#include "runtime/os/thread_queue.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "runtime/cpu/host_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_os_layout.h"

namespace OsHleInternal {
namespace {
using namespace GuestOs;

int32_t ReadS32(uint32_t address) { return static_cast<int32_t>(Memory::Read32(address)); }

void SetRunQueueBit(uint32_t queue) {
  // A run queue takes 8 bytes, a head and a tail word, so the distance divided by 8 is the
  // priority: 0x28 gives 5.
  const uint32_t bit = RunQueueBit((queue - kRunQueues) / 8);
  Memory::Write32(kRunQueueBitmap, Memory::Read32(kRunQueueBitmap) | bit);
}

// What ReportUnparkableSleep remembers on its host thread.
struct UnparkableSleepReports {
  std::unordered_set<uint32_t> reportedQueues;
  bool hasWedgedQueue = false;
  uint32_t wedgedQueue = 0;
  HostClock::TimePoint wedgedSince{};
  bool escalated = false;
};
thread_local UnparkableSleepReports t_unparkable;

constexpr auto kUnparkableEscalation = std::chrono::seconds(5);
}  // namespace

// The thread must be on no queue, and its record must hold the same `priority`, since later
// insertions compare against the record. Equal priorities stay first come, first served: 10 put
// into 5, 10, 20 lands between 10 and 20.
void InsertThreadIntoQueueByPriority(uint32_t queue, uint32_t thread, int32_t priority) {
  Memory::Write32(thread + Thread::kQueue, queue);
  uint32_t at = Memory::Read32(queue + kQueueHead);
  while (at != 0 && ReadS32(at + Thread::kPriority) <= priority) at = Memory::Read32(at + Thread::kLinkNext);
  if (at == 0) {
    const uint32_t tail = Memory::Read32(queue + kQueueTail);
    Memory::Write32(thread + Thread::kLinkPrev, tail);
    Memory::Write32(thread + Thread::kLinkNext, 0);
    Memory::Write32(tail != 0 ? tail + Thread::kLinkNext : queue + kQueueHead, thread);
    Memory::Write32(queue + kQueueTail, thread);
  } else {
    const uint32_t prev = Memory::Read32(at + Thread::kLinkPrev);
    Memory::Write32(thread + Thread::kLinkNext, at);
    Memory::Write32(thread + Thread::kLinkPrev, prev);
    Memory::Write32(at + Thread::kLinkPrev, thread);
    Memory::Write32(prev != 0 ? prev + Thread::kLinkNext : queue + kQueueHead, thread);
  }
  if (IsRunQueue(queue)) SetRunQueueBit(queue);
}

void UnlinkGuestListNode(uint32_t node, uint32_t nextOffset, uint32_t prevOffset, uint32_t headAddress,
                         uint32_t tailAddress) {
  // A missing neighbour is replaced by the list's own head or tail word, so unlinking the only
  // node writes 0 to both. A node on no list has the same zero links and would empty the list, so
  // membership is the caller's duty.
  const uint32_t next = Memory::Read32(node + nextOffset);
  const uint32_t prev = Memory::Read32(node + prevOffset);
  Memory::Write32(next != 0 ? next + prevOffset : tailAddress, prev);
  Memory::Write32(prev != 0 ? prev + nextOffset : headAddress, next);
  Memory::Write32(node + nextOffset, 0);
  Memory::Write32(node + prevOffset, 0);
}

void RemoveThreadFromList(uint32_t thread) {
  // The active list has links of its own, so a thread can be on it and on a queue at once.
  UnlinkGuestListNode(thread, Thread::kActiveNext, Thread::kActivePrev, kActiveThreadHead, kActiveThreadTail);
}

void UpdatePendingMaskForQueue(uint32_t queue) {
  if (!IsRunQueue(queue) || Memory::Read32(queue + kQueueHead) != 0) return;
  const uint32_t bit = RunQueueBit((queue - kRunQueues) / 8);
  Memory::Write32(kRunQueueBitmap, Memory::Read32(kRunQueueBitmap) & ~bit);
}

void LinkThreadOnRunQueue(uint32_t thread, int32_t priority) {
  // Appends without comparing, as threads on one run queue share a priority. The bitmap is not
  // touched; MarkRunQueuePending sets the bit.
  const uint32_t queue = RunQueue(static_cast<uint32_t>(priority));
  const uint32_t tail = Memory::Read32(queue + kQueueTail);
  if (tail != 0) {
    Memory::Write32(tail + Thread::kLinkNext, thread);
    Memory::Write32(thread + Thread::kLinkPrev, tail);
  } else {
    Memory::Write32(queue + kQueueHead, thread);
    Memory::Write32(thread + Thread::kLinkPrev, 0);
  }
  Memory::Write32(thread + Thread::kLinkNext, 0);
  Memory::Write32(queue + kQueueTail, thread);
  Memory::Write32(thread + Thread::kQueue, queue);
}

void MarkRunQueuePending(int32_t priority) {
  Memory::Write32(kRunQueueBitmap, Memory::Read32(kRunQueueBitmap) | RunQueueBit(static_cast<uint32_t>(priority)));
  Memory::Write32(kRunQueueHint, 1);
}

uint32_t PopThreadQueueHead(uint32_t queue, uint32_t head) {
  // `head` must be the queue's present, non-zero head. The popped record keeps its old link and
  // queue fields, and a run queue's pending bit is not cleared here.
  const uint32_t next = Memory::Read32(head + Thread::kLinkNext);
  if (next != 0) {
    Memory::Write32(next + Thread::kLinkPrev, 0);
  } else {
    Memory::Write32(queue + kQueueTail, 0);
  }
  Memory::Write32(queue + kQueueHead, next);
  return next;
}

void RemoveThreadFromQueue(uint32_t thread) {
  // A queue field of 0 means on no queue, and removal clears the field, so a repeated call does
  // nothing.
  const uint32_t queue = Memory::Read32(thread + Thread::kQueue);
  if (queue == 0) return;
  UnlinkGuestListNode(thread, Thread::kLinkNext, Thread::kLinkPrev, queue + kQueueHead, queue + kQueueTail);
  Memory::Write32(thread + Thread::kQueue, 0);
  UpdatePendingMaskForQueue(queue);
}

int32_t ComputeThreadEffectivePriority(uint32_t thread) {
  int32_t priority = ReadS32(thread + Thread::kBasePriority);
  for (uint32_t mutex = Memory::Read32(thread + Thread::kMutexQueue + kQueueHead); mutex != 0;
       mutex = Memory::Read32(mutex + Mutex::kLinkNext)) {
    // Looking at the first waiter is enough because insertion keeps wait queues ordered by
    // priority. A base of 16 with first waiters at 20 and 9 gives 9.
    const uint32_t waiter = Memory::Read32(mutex + Mutex::kQueue + kQueueHead);
    if (waiter == 0) continue;
    const int32_t waiterPriority = ReadS32(waiter + Thread::kPriority);
    if (waiterPriority < priority) priority = waiterPriority;
  }
  return priority;
}

uint32_t SetThreadEffectivePriority(uint32_t thread, int32_t priority) {
  switch (Memory::Read16(thread + Thread::kState)) {
    case Thread::kStateReady:
      // Removed while the record still names its old run queue, so that queue's bit is cleared if
      // it empties.
      RemoveThreadFromQueue(thread);
      Memory::Write32(thread + Thread::kPriority, static_cast<uint32_t>(priority));
      InsertThreadIntoQueueByPriority(RunQueue(static_cast<uint32_t>(priority)), thread, priority);
      Memory::Write32(kRunQueueHint, 1);
      return 0;
    case Thread::kStateRunning:
      Memory::Write32(kRunQueueHint, 1);
      Memory::Write32(thread + Thread::kPriority, static_cast<uint32_t>(priority));
      return 0;
    case Thread::kStateWaiting: {
      const uint32_t queue = Memory::Read32(thread + Thread::kQueue);
      RemoveThreadFromQueue(thread);
      Memory::Write32(thread + Thread::kPriority, static_cast<uint32_t>(priority));
      if (queue != 0) InsertThreadIntoQueueByPriority(queue, thread, priority);
      const uint32_t mutex = Memory::Read32(thread + Thread::kMutex);
      return mutex != 0 ? Memory::Read32(mutex + Mutex::kOwner) : 0;
    }
    default:
      return 0;
  }
}

void PropagateMutexOwnerPriority(uint32_t mutex) {
  if (mutex == 0) return;
  uint32_t owner = Memory::Read32(mutex + Mutex::kOwner);
  while (owner != 0) {
    if (ReadS32(owner + Thread::kSuspendCount) > 0) return;
    const int32_t priority = ComputeThreadEffectivePriority(owner);
    // An unchanged priority cannot affect owners further on. If a waiter at 4 blocks on an owner
    // at 10, which itself blocks on a running owner at 12, both owners go to 4 and the walk ends.
    if (ReadS32(owner + Thread::kPriority) == priority) return;
    owner = SetThreadEffectivePriority(owner, priority);
  }
}

void ResetUnparkableSleepReportsForTesting() { t_unparkable = UnparkableSleepReports{}; }

void ReportUnparkableSleep(uint32_t queue, uint32_t thread) {
  UnparkableSleepReports& reports = t_unparkable;
  if (reports.reportedQueues.insert(queue).second) {
    std::fprintf(stderr,
                 "[os] OSSleepThread: thread 0x%x tried to block on wait queue 0x%x but the scheduler could not "
                 "switch away",
                 thread, queue);
    const int32_t disableCount = ReadS32(kSchedulerDisableCount);
    if (disableCount != 0) std::fprintf(stderr, " (OSDisableScheduler nesting count %" PRId32 ")", disableCount);
    std::fputs(". Not parking - the caller retries instead of corrupting the wait queue.\n", stderr);
    std::fflush(stderr);
  }
  const HostClock::TimePoint now = HostClock::Now();
  // A different queue restarts the clock, so alternating between two queues does not escalate.
  // Failures on one queue at 0, 3 and 5 seconds give the second message at the third failure, and
  // only once.
  if (!reports.hasWedgedQueue || reports.wedgedQueue != queue) {
    reports.hasWedgedQueue = true;
    reports.wedgedQueue = queue;
    reports.wedgedSince = now;
    reports.escalated = false;
    return;
  }
  if (reports.escalated || now - reports.wedgedSince < kUnparkableEscalation) return;
  reports.escalated = true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - reports.wedgedSince).count();
  std::fprintf(stderr,
               "[os] OSSleepThread: wait queue 0x%x has been unsatisfiable for %lld"
               "s from a non-switchable region. The guest callback that is blocking here must not block, or the "
               "deferred-callback scope around it is wrong.\n",
               queue, static_cast<long long>(seconds));
  std::fflush(stderr);
}

bool IsThpVideoDecoderEntry(uint32_t /*address*/) { return false; }

}  // namespace OsHleInternal
