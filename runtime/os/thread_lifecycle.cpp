/*
 * Runs the life of a guest thread by editing its record and the thread lists in guest memory,
 * keeping interrupts disabled while shared lists change and restoring them after a memory fault
 * too. A created thread starts suspended and linked on the active list; its own exit and a cancel
 * meet in TerminateThreadCommon, and a joinable thread then stays moribund until a join or a
 * detach reaps it. A non-zero run-queue hint asks for a Reschedule, which can switch away in the
 * middle of a call. Timed sleep is built from a timer plus an ordinary suspend.
 */
#include "runtime/os/thread_lifecycle.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/sleep_timers.h"
#include "runtime/os/thread_queue.h"
#include "runtime/os/thread_wakeup.h"

// Constant-initialised, so it is valid before dynamic initialisers run. The fields not named stay
// 0, and while contextInitializer is 0 OSCreateThread_HLE refuses to create a thread.
constinit ThreadLifecycleRoutines g_threadLifecycleRoutines{.unlockAllMutex = 0x80106738};

namespace {
using namespace GuestOs;
using namespace OsHleInternal;
using Fiber::GuestFiberManager;
using Fiber::detail::LogOs;

constexpr uint32_t kStackGuard = 0xDEADBABE;
constexpr uint32_t kDefaultHid2 = 0x10000000;
// A context that traps floating-point exceptions: FE0 | FE1 in SRR1, its
// floating-point registers saved, non-IEEE mode on.
constexpr uint32_t kSrr1FloatingPointExceptions = 0x900;
constexpr uint16_t kContextStateFloatingPointSaved = 0x0001;
constexpr uint32_t kContextFpscr = 0x194;
constexpr uint32_t kContextFprs = 0x090;
constexpr uint32_t kContextPairedSingles = 0x1C8;
constexpr uint32_t kFpscrEnableMask = 0xF8;
constexpr uint32_t kFpscrNonIeee = 0x4;

bool IsDetached(uint32_t thread) { return (Memory::Read16(thread + Thread::kAttributes) & Thread::kDetached) != 0; }

// Raises the scheduler-disable count for its scope, also when a fault unwinds it.
class SchedulerDisabledScope {
 public:
  SchedulerDisabledScope() { Adjust(1); }
  ~SchedulerDisabledScope() { Adjust(-1); }
  SchedulerDisabledScope(const SchedulerDisabledScope&) = delete;
  SchedulerDisabledScope& operator=(const SchedulerDisabledScope&) = delete;

 private:
  static void Adjust(int32_t by) {
    Memory::Write32(kSchedulerDisableCount, static_cast<uint32_t>(ReadS32(kSchedulerDisableCount) + by));
  }
};

void AppendToActiveList(uint32_t thread) {
  const uint32_t tail = Memory::Read32(kActiveThreadTail);
  // With a tail of 0 the list is empty and the thread becomes the head as well. The caller keeps
  // interrupts disabled, since the list is inconsistent between these writes.
  Memory::Write32(tail != 0 ? tail + Thread::kActiveNext : kActiveThreadHead, thread);
  Memory::Write32(thread + Thread::kActivePrev, tail);
  Memory::Write32(thread + Thread::kActiveNext, 0);
  Memory::Write32(kActiveThreadTail, thread);
}

// Sets a created thread up to trap floating-point exceptions, as the guest's
// handler for them expects.
void TrapFloatingPointExceptions(uint32_t thread, const ThreadLifecycleRoutines& routines) {
  const uint32_t context = thread + Thread::kContext;
  Memory::Write32(context + Context::kSrr1, Memory::Read32(context + Context::kSrr1) | kSrr1FloatingPointExceptions);
  Memory::Write16(context + Context::kState,
                  static_cast<uint16_t>(Memory::Read16(context + Context::kState) | kContextStateFloatingPointSaved));
  const uint32_t enableBits = routines.fpscrEnableBits != 0 ? Memory::Read8(routines.fpscrEnableBits) : 0;
  Memory::Write32(context + kContextFpscr, (enableBits & kFpscrEnableMask) | kFpscrNonIeee);
  // The state bit set above declares the saved floating-point registers valid, so they must hold
  // defined values before the thread first runs.
  for (uint32_t n = 0; n < 32; ++n) {
    Memory::Write64(context + kContextFprs + 8 * n, 0);
    Memory::Write64(context + kContextPairedSingles + 8 * n, 0);
  }
}

// The current thread ends itself with `value` and the processor goes on to
// the next thread; returns only when none could take it.
void EndCurrentThread(CpuContext* ctx, uint32_t thread, uint32_t value) {
  // Must come before Reschedule, which does not return here once another thread has taken over.
  TerminateThreadCommon(ctx, thread, true, value);
  Memory::Write32(kRunQueueHint, 1);
  Reschedule(ctx);
}

// Threads whose timed sleeps were reported once, on this host thread.
thread_local std::unordered_set<uint32_t> reportedUnparkableTickSleeps;
thread_local std::unordered_set<uint32_t> reportedFailedTickParks;

// Suspends the thread once; the previous suspend count.
int32_t SuspendThread(CpuContext* ctx, uint32_t thread) {
  // Only the step from 0 to 1 changes queues and fibers. A second suspend takes 1 to 2, returns 1
  // and leaves the thread as it is.
  const int32_t count = ReadS32(thread + Thread::kSuspendCount) + 1;
  Memory::Write32(thread + Thread::kSuspendCount, static_cast<uint32_t>(count));
  if (count != 1) return count - 1;
  switch (Memory::Read16(thread + Thread::kState)) {
    case Thread::kStateReady:
      RemoveThreadFromQueue(thread);
      break;
    case Thread::kStateRunning:
      // There is no queue to unlink from here, so marking the thread ready is enough; the hint
      // makes the Reschedule below take place.
      Memory::Write32(kRunQueueHint, 1);
      Memory::Write16(thread + Thread::kState, Thread::kStateReady);
      break;
    case 3:
    case Thread::kStateWaiting: {
      // It stays waiting, behind every thread that could still take what it waits for.
      const uint32_t queue = Memory::Read32(thread + Thread::kQueue);
      // The queue was read first because this call clears the thread's queue field.
      RemoveThreadFromQueue(thread);
      Memory::Write32(thread + Thread::kPriority, 32);
      if (queue != 0) InsertThreadIntoQueueByPriority(queue, thread, 32);
      // The owner of the awaited mutex may have inherited this thread's priority; with the waiter
      // now at 32 it can fall back.
      PropagateMutexOwnerPriority(Memory::Read32(thread + Thread::kMutex));
      break;
    }
    default:
      break;
  }
  if (GuestFiberManager::IsInitialized()) GuestFiberManager::SuspendGuestThread(thread);
  if (Memory::Read32(kRunQueueHint) != 0) Reschedule(ctx);
  return 0;
}

void SleepTicks(CpuContext* ctx, uint32_t thread, uint64_t ticks) {
  // Parking needs an enabled scheduler and, when a current context is set, that it is the thread's
  // own. Otherwise the call returns before anything is changed.
  const int32_t nesting = ReadS32(kSchedulerDisableCount);
  const uint32_t currentContext = Memory::Read32(kCurrentContext);
  if (nesting != 0 || (currentContext != 0 && currentContext != thread + Thread::kContext)) {
    if (reportedUnparkableTickSleeps.insert(thread).second) {
      LogOs("OSSleepTicks: thread 0x%x cannot park (scheduler nesting %d); busy-returning so the caller retries.",
            thread, nesting);
    }
    return;
  }
  // Armed before the suspend: after a successful switch this function does not continue until
  // something has resumed the thread, so a timer set later would come too late.
  ScheduleSleepTimer(thread, ticks);
  MarkParkOutstanding(thread);
  ctx->gpr[3] = thread;
  OSSuspendThread_HLE(ctx);
  // A resume that was under way when this fiber came back has finished.
  { std::lock_guard lock(gSleepTimerMutex); }
  // A resume has taken the count back to 0, so this is the normal wake-up. A count still above 0
  // means the suspend returned without switching.
  if (ReadS32(thread + Thread::kSuspendCount) <= 0) return;
  // Never switched away: undo the park.
  CancelSleepTimer(thread);
  ClearOutstandingPark(thread);
  const int32_t count = ReadS32(thread + Thread::kSuspendCount) - 1;
  Memory::Write32(thread + Thread::kSuspendCount, static_cast<uint32_t>(count));
  if (count == 0) {
    // Suspending a running thread left it ready but on no queue. Exactly that pair is turned back
    // into running; a thread that has meanwhile been queued keeps its state.
    if (Memory::Read16(thread + Thread::kState) == Thread::kStateReady && Memory::Read32(thread + Thread::kQueue) == 0) {
      Memory::Write16(thread + Thread::kState, Thread::kStateRunning);
    }
    if (GuestFiberManager::HasFiber(thread)) GuestFiberManager::ResumeGuestThread(thread);
  }
  if (reportedFailedTickParks.insert(thread).second) {
    LogOs("OSSleepTicks: thread 0x%x failed to switch away while parking; reverted the suspension and busy-returned.",
          thread);
  }
}
}  // namespace

namespace OsHleInternal {
void TerminateThreadCommon(CpuContext* ctx, uint32_t thread, bool ownExit, uint32_t value) {
  ClearContext(thread + Thread::kContext);
  const bool detached = IsDetached(thread);
  if (detached) {
    // Nobody will join a detached thread, so it leaves the active list at once; a moribund one
    // stays listed for its joiner.
    RemoveThreadFromList(thread);
    Memory::Write16(thread + Thread::kState, Thread::kStateNone);
  } else {
    Memory::Write16(thread + Thread::kState, Thread::kStateMoribund);
    // A cancelled thread keeps the 0xFFFFFFFF stored at creation, and a joiner reads that.
    if (ownExit) Memory::Write32(thread + Thread::kExitValue, value);
  }
  if (GuestFiberManager::IsInitialized()) {
    GuestFiberManager::ExitGuestThread(thread, detached ? Fiber::ThreadState::kWaiting : Fiber::ThreadState::kExited);
  }
  if (const uint32_t unlockAll = g_threadLifecycleRoutines.unlockAllMutex; unlockAll != 0) {
    // The waiters it wakes are only made ready: an ending thread that
    // switched away here would never come back to wake its joiners.
    SchedulerDisabledScope noSwitch;
    CpuContextScope scope(ctx);
    ctx->gpr[3] = thread;
    InvokeIndirectCpu(unlockAll, ctx);
  }
  // The joiners come after the state change because OSJoinThread_HLE reads the state again when it
  // wakes and reaps only a moribund thread.
  ctx->gpr[3] = thread + Thread::kJoinQueue;
  WakeupThreadQueue(ctx, true);
}

void ExitReturnedGuestThread(CpuContext* ctx, uint32_t thread) {
  const uint32_t value = ctx->gpr[3];
  const uint32_t level = DisableInterrupts();
  try {
    EndCurrentThread(ctx, thread, value);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSExitThread", violation);
  }
  RestoreInterrupts(level);
}
}  // namespace OsHleInternal

void OSCreateThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t thread = ctx->gpr[3];
  const uint32_t entry = ctx->gpr[4];
  const uint32_t parameter = ctx->gpr[5];
  const uint32_t stackTop = ctx->gpr[6];
  const uint32_t stackSize = ctx->gpr[7];
  const uint32_t priority = ctx->gpr[8];
  const uint32_t attributes = ctx->gpr[9];
  // Unsigned, so a negative priority is refused too: -1 arrives as 0xFFFFFFFF.
  if (priority >= kRunQueueCount) {
    LogOs("OSCreateThread: invalid priority %d", static_cast<int32_t>(priority));
    ctx->gpr[3] = 0;
    return;
  }
  // A record at 0 would be written over low memory through its physical alias.
  if (thread == 0) {
    LogOs("OSCreateThread: null thread record; not created");
    ctx->gpr[3] = 0;
    return;
  }
  const ThreadLifecycleRoutines routines = g_threadLifecycleRoutines;
  if (routines.contextInitializer == 0) {
    LogOs("OSCreateThread: this title has no context initialiser; thread 0x%x not created", thread);
    ctx->gpr[3] = 0;
    return;
  }
  // Holds a value only while interrupts are disabled, which tells the handler below whether there
  // is a state to restore.
  std::optional<uint32_t> level;
  try {
    if (GuestFiberManager::IsInitialized()) {
      GuestFiberManager::CreateGuestFiber(thread, entry, parameter, stackTop);
      if (Fiber::GuestFiber* record = GuestFiberManager::GetFiber(thread)) {
        record->context.hid2 = ctx->hid2 != 0 ? ctx->hid2 : kDefaultHid2;
      }
    }
    Memory::Write16(thread + Thread::kState, Thread::kStateReady);
    Memory::Write16(thread + Thread::kAttributes, static_cast<uint16_t>(attributes & Thread::kDetached));
    Memory::Write32(thread + Thread::kBasePriority, priority);
    Memory::Write32(thread + Thread::kPriority, priority);
    // Ready, yet put on no run queue: the thread has to be resumed, taking this 1 to 0, before it
    // can run.
    Memory::Write32(thread + Thread::kSuspendCount, 1);
    Memory::Write32(thread + Thread::kExitValue, 0xFFFFFFFF);
    Memory::Write32(thread + Thread::kMutex, 0);
    for (const uint32_t queue : {Thread::kJoinQueue, Thread::kMutexQueue}) {
      Memory::Write32(thread + queue + kQueueTail, 0);
      Memory::Write32(thread + queue + kQueueHead, 0);
    }
    // An empty back chain at the top of the stack.
    const uint32_t stackPointer = (stackTop & ~7u) - 8;
    // A stack top of 0x80401234 gives 0x80401228: rounded down to 8 bytes, then one 8-byte frame
    // lower.
    Memory::Write32(stackPointer, 0);
    Memory::Write32(stackPointer + 4, 0);
    {
      CpuContextScope scope(ctx);
      ctx->gpr[3] = thread + Thread::kContext;
      ctx->gpr[4] = entry;
      ctx->gpr[5] = stackPointer;
      InvokeIndirectCpu(routines.contextInitializer, ctx);
    }
    // Returning from the entry function ends the thread.
    Memory::Write32(thread + Context::kLr, routines.exitThread);
    // Written after the initialiser, which sets up the same context. The register offsets are
    // added to the record's address directly, so the context has to stand at its very start.
    Memory::Write32(thread + Context::kGpr + 4 * 3, parameter);
    Memory::Write32(thread + Thread::kStackBase, stackTop);
    Memory::Write32(thread + Thread::kStackEnd, stackTop - stackSize);
    // The lowest word of the stack: a top of 0x80401000 and a size of 0x1000 put it at 0x80400000.
    // The stack grows down, so using its whole length overwrites the guard.
    Memory::Write32(stackTop - stackSize, kStackGuard);
    Memory::Write32(thread + Thread::kError, 0);
    Memory::Write32(thread + Thread::kSpecific, 0);
    Memory::Write32(thread + Thread::kSpecific + 4, 0);
    // Has to follow the initialiser as well, because it adds bits to the SRR1 and state words of
    // the context set up there.
    if (routines.floatingPointHandlerEntry != 0 && Memory::Read32(routines.floatingPointHandlerEntry) != 0) {
      TrapFloatingPointExceptions(thread, routines);
    }
    // Until here the record was not linked on the active list; linking it is the step that
    // interrupts must not split.
    level = DisableInterrupts();
    AppendToActiveList(thread);
    RestoreInterrupts(*level);
    level.reset();
    ctx->gpr[3] = 1;
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSCreateThread", violation);
    if (level) RestoreInterrupts(*level);
    ctx->gpr[3] = 0;
  }
}

void OSExitThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t value = ctx->gpr[3];
  const uint32_t level = DisableInterrupts();
  try {
    const uint32_t thread = Memory::Read32(kCurrentThread);
    if (thread != 0) EndCurrentThread(ctx, thread, value);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSExitThread", violation);
  }
  RestoreInterrupts(level);
}

void OSCancelThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t thread = ctx->gpr[3];
  if (thread == 0) return;
  const uint32_t level = DisableInterrupts();
  try {
    switch (Memory::Read16(thread + Thread::kState)) {
      case Thread::kStateWaiting:
        RemoveThreadFromQueue(thread);
        break;
      case Thread::kStateRunning:
        Memory::Write32(kRunQueueHint, 1);
        break;
      case Thread::kStateReady:
        // A suspended ready thread is on no run queue. OSCreateThread_HLE does not write the queue
        // field either, so for a thread not yet resumed that field must not be followed.
        if (ReadS32(thread + Thread::kSuspendCount) <= 0) RemoveThreadFromQueue(thread);
        break;
      default:  // not started, or ended already
        // Nothing has been changed yet, so restoring the interrupts is all that is needed; a
        // moribund thread stays joinable.
        RestoreInterrupts(level);
        return;
    }
    TerminateThreadCommon(ctx, thread, false, 0);
    if (Memory::Read32(kRunQueueHint) != 0) Reschedule(ctx);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSCancelThread", violation);
  }
  RestoreInterrupts(level);
}

void OSJoinThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t thread = ctx->gpr[3];
  const uint32_t valueAddress = ctx->gpr[4];
  if (thread == 0) {
    ctx->gpr[3] = 0;
    return;
  }
  const uint32_t level = DisableInterrupts();
  uint32_t joined = 0;
  try {
    uint16_t state = Memory::Read16(thread + Thread::kState);
    // One joiner at a time: while another is queued, a second caller skips the sleep, finds the
    // thread not moribund and gets 0.
    if (!IsDetached(thread) && state != Thread::kStateMoribund &&
        Memory::Read32(thread + Thread::kJoinQueue + kQueueHead) == 0) {
      ctx->gpr[3] = thread + Thread::kJoinQueue;
      OSSleepThread_HLE(ctx);
      // Read again because the sleep can end in another way than by the thread's exit: a detach
      // also wakes the queue, and then the result stays 0.
      state = Memory::Read16(thread + Thread::kState);
    }
    if (state == Thread::kStateMoribund) {
      // Copied before the reaping, so a fault on the address leaves the thread moribund and still
      // joinable.
      if (valueAddress != 0) Memory::Write32(valueAddress, Memory::Read32(thread + Thread::kExitValue));
      RemoveThreadFromList(thread);
      Memory::Write16(thread + Thread::kState, Thread::kStateNone);
      joined = 1;
    }
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSJoinThread", violation);
    joined = 0;
  }
  RestoreInterrupts(level);
  ctx->gpr[3] = joined;
}

void OSDetachThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t thread = ctx->gpr[3];
  if (thread == 0) return;
  const uint32_t level = DisableInterrupts();
  try {
    // Set whatever the state: a live thread is then reaped by its own termination.
    Memory::Write16(thread + Thread::kAttributes,
                    static_cast<uint16_t>(Memory::Read16(thread + Thread::kAttributes) | Thread::kDetached));
    if (Memory::Read16(thread + Thread::kState) == Thread::kStateMoribund) {
      RemoveThreadFromList(thread);
      Memory::Write16(thread + Thread::kState, Thread::kStateNone);
      if (GuestFiberManager::IsInitialized()) GuestFiberManager::ExitGuestThread(thread, Fiber::ThreadState::kWaiting);
    }
    ctx->gpr[3] = thread + Thread::kJoinQueue;
    WakeupThreadQueue(ctx, true);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSDetachThread", violation);
  }
  RestoreInterrupts(level);
}

void OSSuspendThread_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t thread = ctx->gpr[3];
  if (thread == 0) return;
  const uint32_t level = DisableInterrupts();
  int32_t previous = 0;
  try {
    previous = SuspendThread(ctx, thread);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSSuspendThread", violation);
    previous = 0;
  }
  ctx->gpr[3] = static_cast<uint32_t>(previous);
  RestoreInterrupts(level);
}

void OS__SleepTicks_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  // r3 is the high word: r3 = 1 and r4 = 0 mean 0x100000000 ticks.
  const uint64_t ticks = (uint64_t{ctx->gpr[3]} << 32) | ctx->gpr[4];
  const uint32_t level = DisableInterrupts();
  try {
    uint32_t thread = GuestFiberManager::IsInitialized() ? GuestFiberManager::GetCurrentGuestThread() : 0;
    if (thread == 0) thread = Memory::Read32(kCurrentThread);
    if (thread != 0) SleepTicks(ctx, thread, ticks);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSSleepTicks", violation);
  }
  RestoreInterrupts(level);
}

extern "C" void func_80108154(CpuContext* ctx) { OSCancelThread_HLE(ctx); }
extern "C" void func_80108598(CpuContext* ctx) { OSSuspendThread_HLE(ctx); }
