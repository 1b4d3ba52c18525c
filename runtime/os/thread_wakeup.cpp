/*
 * Moves guest threads between wait queues, run queues and the running state, changing the record
 * in guest memory and the host fiber together. Sleeping links the current thread into a queue and
 * calls Reschedule; waking pops threads from that queue's head onto run queues; resuming puts a
 * thread back in line when its suspend count falls from 1 to 0. Each path masks guest interrupts
 * before it touches a list and restores the saved level on its way out. The shared run-queue hint
 * is set to nonzero when a switch is wanted.
 */
#include "runtime/os/thread_wakeup.h"

#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/sleep_timers.h"
#include "runtime/os/thread_queue.h"

namespace {
using namespace GuestOs;
using namespace OsHleInternal;
using Fiber::GuestFiberManager;
using Fiber::detail::LogOs;

constexpr int kWakeLimit = 256;  // a longer queue is taken for a cycle

// Tells the fiber manager the thread is ready; the boot thread, which was
// running before any fiber existed, is adopted first.
void MarkFiberReady(CpuContext* ctx, uint32_t thread) {
  // Without a fiber manager the guest records alone carry the thread's state.
  if (!GuestFiberManager::IsInitialized()) return;
  if (thread == kDefaultThread && !GuestFiberManager::HasFiber(kDefaultThread)) {
    GuestFiberManager::RegisterMainThreadAsFiber(kDefaultThread, ctx);
  }
  GuestFiberManager::ResumeGuestThread(thread);
}

// A ready thread at its effective priority on its run queue, with a reschedule asked for.
void QueueReady(CpuContext* ctx, uint32_t thread) {
  // Computed afresh, since the waiters on the mutexes the thread holds can change while it is
  // suspended. The result is stored before the insertion, so the record agrees with the thread's
  // place in the queue.
  const int32_t priority = ComputeThreadEffectivePriority(thread);
  Memory::Write32(thread + Thread::kPriority, static_cast<uint32_t>(priority));
  InsertThreadIntoQueueByPriority(RunQueue(RunQueueIndex(priority)), thread, priority);
  Memory::Write32(kRunQueueHint, 1);
  MarkFiberReady(ctx, thread);
}

}  // namespace

void OSSleepThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t queue = ctx->gpr[3];
  if (queue == 0) {
    LogOs("OSSleepThread: null queue pointer!");
    return;
  }
  // Taken after the null test, so that early return has no level to restore; every later return
  // must restore it.
  const uint32_t level = DisableInterrupts();
  uint32_t thread = Memory::Read32(kCurrentThread);
  if (thread == 0) {
    if (!Memory::Contains(kDefaultThread, 4)) {
      LogOs("OSSleepThread: no current thread and default thread not valid!");
      RestoreInterrupts(level);
      return;
    }
    // The adopted thread becomes current in guest memory before anything is queued, so the rest of
    // the function can treat it like any other sleeper.
    Memory::Write32(kCurrentThread, kDefaultThread);
    SetCurrentContext(kDefaultThread);
    if (GuestFiberManager::IsInitialized() && !GuestFiberManager::HasFiber(kDefaultThread)) {
      LogOs("OSSleepThread: registering default thread 0x%x as fiber", kDefaultThread);
      GuestFiberManager::RegisterMainThreadAsFiber(kDefaultThread, ctx);
    }
    thread = kDefaultThread;
  }
  // Tested before the record or the queue is touched, so this exit has nothing to undo.
  if (Memory::Read32(kSchedulerDisableCount) != 0) {
    ReportUnparkableSleep(queue, thread);
    RestoreInterrupts(level);
    return;
  }
  // State, queue pointer and list links must all be in place before Reschedule: a waker finds the
  // thread through the queue's head and then goes by its state.
  Memory::Write16(thread + Thread::kState, Thread::kStateWaiting);
  Memory::Write32(thread + Thread::kQueue, queue);
  InsertThreadIntoQueueByPriority(queue, thread, ReadS32(thread + Thread::kPriority));
  if (GuestFiberManager::IsInitialized()) GuestFiberManager::SuspendGuestThread(thread);
  Memory::Write32(kRunQueueHint, 1);
  // After a real switch this call returns only when the thread is chosen to run again, by which
  // time the waker has taken it off the queue and changed its state. The test below then fails and
  // the sleep counts as done.
  Reschedule(ctx);
  // Back still waiting on the queue: no switch took place, so the sleep is undone.
  if (Memory::Read16(thread + Thread::kState) == Thread::kStateWaiting &&
      Memory::Read32(thread + Thread::kQueue) == queue) {
    // Left linked, a thread that is in fact running would later be popped by a wakeup and put on a
    // run queue as well.
    UnlinkGuestListNode(thread, Thread::kLinkNext, Thread::kLinkPrev, queue + kQueueHead, queue + kQueueTail);
    Memory::Write32(thread + Thread::kQueue, 0);
    Memory::Write16(thread + Thread::kState, Thread::kStateRunning);
    if (GuestFiberManager::HasFiber(thread)) GuestFiberManager::ResumeGuestThread(thread);
    ReportUnparkableSleep(queue, thread);
  }
  RestoreInterrupts(level);
}

void WakeupThreadQueue(CpuContext* ctx, bool reschedule) {
  ctx = OrPersistent(ctx);
  const uint32_t queue = ctx->gpr[3];
  if (queue == 0) return;
  const uint32_t level = DisableInterrupts();
  bool woke = false;
  int turn = 0;
  for (; turn < kWakeLimit; ++turn) {
    // The head is read again on each turn instead of following the next link, because popping and
    // relinking a thread rewrite its links.
    const uint32_t thread = Memory::Read32(queue + kQueueHead);
    if (thread == 0) break;
    PopThreadQueueHead(queue, thread);
    const uint16_t state = Memory::Read16(thread + Thread::kState);
    // A thread that has ended is dropped from the queue and not made ready. The pop leaves its
    // links and queue pointer alone, so they are cleared here; the turn still counts towards the
    // limit.
    if (state == Thread::kStateNone || state == Thread::kStateMoribund || GuestFiberManager::IsTerminated(thread)) {
      Memory::Write32(thread + Thread::kQueue, 0);
      Memory::Write32(thread + Thread::kLinkNext, 0);
      Memory::Write32(thread + Thread::kLinkPrev, 0);
      continue;
    }
    Memory::Write16(thread + Thread::kState, Thread::kStateReady);
    // A suspended thread is queued by the resume that ends its suspension.
    if (ReadS32(thread + Thread::kSuspendCount) > 0) continue;
    // The stored priority is turned into a run queue index first, since LinkThreadOnRunQueue uses
    // its argument unchanged.
    const auto priority = static_cast<int32_t>(RunQueueIndex(ReadS32(thread + Thread::kPriority)));
    LinkThreadOnRunQueue(thread, priority);
    MarkFiberReady(ctx, thread);
    // Linking changes neither bitmap nor hint, so without this call the scheduler would not learn
    // of the new entry.
    MarkRunQueuePending(priority);
    woke = true;
  }
  // Reached after 256 pops without meeting an empty head; whatever is still linked stays on the
  // queue.
  if (turn == kWakeLimit) LogOs("OSWakeupThread: hit safety limit, possible queue cycle at 0x%x", queue);
  // A retrace step wakes the retrace queue; the woken thread runs at the next reschedule.
  if (reschedule && woke && !IsAdvancingRetrace()) Reschedule(ctx);
  RestoreInterrupts(level);
}

void OSWakeupThread_HLE(CpuContext* ctx) { WakeupThreadQueue(ctx, true); }

void OS_HLE_WakeupThreadNoReschedule(CpuContext* ctx, uint32_t queue) {
  ctx = OrPersistent(ctx);
  // WakeupThreadQueue takes its argument from r3, so the register is borrowed for the call and put
  // back.
  const uint32_t saved = ctx->gpr[3];
  ctx->gpr[3] = queue;
  WakeupThreadQueue(ctx, false);
  ctx->gpr[3] = saved;
}

void OSResumeThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t thread = ctx->gpr[3];
  if (thread == 0) return;
  const uint32_t level = DisableInterrupts();
  const int32_t old = ReadS32(thread + Thread::kSuspendCount);
  // A count of 0 or below is stored as 0, so surplus resumes do not build up credit against a
  // later suspension.
  if (old <= 0) {
    Memory::Write32(thread + Thread::kSuspendCount, 0);
  } else {
    Memory::Write32(thread + Thread::kSuspendCount, static_cast<uint32_t>(old - 1));
  }
  // Only the step from 1 to 0 releases the thread. A count of 2 becomes 1 and one of 0 stays 0,
  // and in both cases queues and fiber are left as they are.
  if (old == 1) {
    // The last suspension ended: a timed sleep that parked it is over.
    CancelSleepTimer(thread);
    ClearOutstandingPark(thread);
    const uint16_t state = Memory::Read16(thread + Thread::kState);
    if (state == Thread::kStateReady) {
      QueueReady(ctx, thread);
    } else if (state == Thread::kStateWaiting) {
      // Read before the removal, which clears the pointer. Taking the thread out and inserting it
      // again gives it the place its recomputed priority calls for.
      const uint32_t queue = Memory::Read32(thread + Thread::kQueue);
      RemoveThreadFromQueue(thread);
      const int32_t priority = ComputeThreadEffectivePriority(thread);
      Memory::Write32(thread + Thread::kPriority, static_cast<uint32_t>(priority));
      if (queue != 0) InsertThreadIntoQueueByPriority(queue, thread, priority);
      // The suspension is over but the wait is not, so the fiber stays parked until a wakeup.
      if (GuestFiberManager::IsInitialized()) GuestFiberManager::SuspendGuestThread(thread);
      PropagateMutexOwnerPriority(Memory::Read32(thread + Thread::kMutex));
    } else {
      const bool running = state == Thread::kStateRunning;
      LogOs("OSResumeThread: thread 0x%x reached suspend count 0 in state=%u%s", thread, static_cast<unsigned>(state),
            running ? "; recovering as Ready" : "; no wake path - thread lost");
      if (running && !GuestFiberManager::IsTerminated(thread)) {
        Memory::Write16(thread + Thread::kState, Thread::kStateReady);
        QueueReady(ctx, thread);
      }
    }
    // The hint may also have been set by earlier work, so a switch can follow even when this
    // thread was not made ready.
    if (Memory::Read32(kRunQueueHint) != 0) Reschedule(ctx);
  }
  ctx->gpr[3] = static_cast<uint32_t>(old);
  RestoreInterrupts(level);
}

extern "C" void func_80108708(CpuContext* ctx) { OSSleepThread_HLE(ctx); }
extern "C" void func_801087F4(CpuContext* ctx) { OSWakeupThread_HLE(ctx); }
extern "C" void func_80108310(CpuContext* ctx) { OSResumeThread_HLE(ctx); }
