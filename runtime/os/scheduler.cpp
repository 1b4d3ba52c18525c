#include "runtime/os/scheduler.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/alarms.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/sleep_timers.h"
#include "runtime/os/thread_queue.h"

// The game's OSSaveContext, translated: stores the register file into the
// OSContext at r3 and returns 0 in r3.
extern "C" void func_8010533C(CpuContext* ctx);

namespace {
using namespace GuestOs;
using namespace OsHleInternal;
using Fiber::GuestFiberManager;
using Fiber::detail::LogOs;

constexpr uint64_t kIdleStepTicks = 40500;  // one millisecond of the 40.5 MHz time base
constexpr int kAlarmsPerIdlePass = 8;

bool RunQueuesEmpty() { return Memory::Read32(kRunQueueBitmap) == 0; }

// With deterministic timing virtual time jumps to the next known event (a
// millisecond when none is known), paced so it never runs ahead of real time.
void PaceIdleClock() {
  const uint64_t now = DetClock::Now();
  const uint64_t next =
      std::min({DetNextRetraceTicks(), AudioDetNextEventTicks(), NextSleepTimerTicks(), NextAlarmTicks()});
  uint64_t target = now + 1;
  if (next == kNoEventTicks) {
    target = now + kIdleStepTicks;
  } else if (next > now) {
    target = next;
  }
  DetClock::PaceTo(target);
  DetClock::AdvanceTo(target);
}

// One round of the pump points; each wake-up they make shows in the bitmap.
void IdlePass(CpuContext* ctx) {
  const bool deterministic = DetClock::detail::g_enabled;
  ProcessSleepTimers(ctx);
  PollAudio(ctx);
  if (!RunQueuesEmpty()) return;
  PollRetrace(ctx);
  if (!deterministic && GuestFiberManager::IsInitialized()) GuestFiberManager::ProcessTimerEvents(ctx);
  ProcessAlarmQueue(ctx, kAlarmsPerIdlePass);
  if (!RunQueuesEmpty()) return;
  if (deterministic) {
    PaceIdleClock();
  } else {
    WaitForNextRetracePoll();
  }
}

// Pumps, with interrupts on and the idle context current, until a thread is
// ready. A SelectThread reached from inside a pump finds no current thread
// and returns at once.
void IdleLoop(CpuContext* ctx) {
  Memory::Write32(kCurrentThread, 0);
  SetCurrentContext(kIdleContext);
  do {
    EnableInterrupts();
    while (RunQueuesEmpty()) IdlePass(ctx);
    DisableInterrupts();
  } while (RunQueuesEmpty());
  ClearContext(kIdleContext);
}

// Whether the outgoing thread's registers must be saved into its context:
// not while its context's state word has the enable mirror bit set.
bool NeedsRegisterSave(uint32_t thread) {
  try {
    return (Memory::Read16(thread + Thread::kContext + Context::kState) & Context::kStateInterruptsEnabled) == 0;
  } catch (const Memory::AccessViolation& violation) {
    LogOs("SelectThread: failed to read mode flags @0x%x", violation.address);
    return false;
  }
}

// Drops a moribund or ended thread from the head of a run queue. One whose
// queue pointer names another queue (or none) would survive the ordinary
// removal and be found again forever, so it is popped off this queue directly.
void DropDeadHead(uint32_t queue, uint32_t head, uint32_t bitmapWithoutQueue) {
  if (Memory::Read32(head + Thread::kQueue) == queue) {
    RemoveThreadFromQueue(head);
  } else if (PopThreadQueueHead(queue, head) == 0) {
    Memory::Write32(kRunQueueBitmap, bitmapWithoutQueue);
  }
}

// Takes the most urgent live thread off the run queues and hands it the
// processor. `outgoing` is the thread whose registers were saved (0: none).
void ChooseAndSwitch(CpuContext* ctx, uint32_t outgoing) {
  Memory::Write32(kRunQueueHint, 0);
  uint32_t bitmap = Memory::Read32(kRunQueueBitmap);
  while (bitmap != 0) {
    const auto priority = static_cast<uint32_t>(std::countl_zero(bitmap));
    const uint32_t queue = RunQueue(priority);
    const uint32_t head = Memory::Read32(queue + kQueueHead);
    const uint32_t bitmapWithoutQueue = bitmap & ~RunQueueBit(priority);
    if (head == 0) {
      LogOs("SelectThread: ERROR - pending bit set but no thread in queue!");
      Memory::Write32(kRunQueueBitmap, bitmapWithoutQueue);
      bitmap = Memory::Read32(kRunQueueBitmap);
      continue;
    }
    const uint16_t state = Memory::Read16(head + Thread::kState);
    if (state == Thread::kStateNone || state == Thread::kStateMoribund || GuestFiberManager::IsTerminated(head)) {
      DropDeadHead(queue, head, bitmapWithoutQueue);
      bitmap = Memory::Read32(kRunQueueBitmap);
      continue;
    }
    if (PopThreadQueueHead(queue, head) == 0) Memory::Write32(kRunQueueBitmap, bitmapWithoutQueue);
    Memory::Write32(head + Thread::kQueue, 0);
    Memory::Write16(head + Thread::kState, Thread::kStateRunning);
    Memory::Write32(kCurrentThread, head);
    SetCurrentContext(head);
    if (GuestFiberManager::IsInitialized()) {
      // The thread that was running before any fiber existed (the boot
      // thread) becomes the scheduler fiber's, so it can be switched back to.
      if (outgoing != 0 && GuestFiberManager::GetCurrentGuestThread() == 0 && !GuestFiberManager::HasFiber(outgoing)) {
        GuestFiberManager::RegisterMainThreadAsFiber(outgoing, ctx);
      }
      if (GuestFiberManager::HasFiber(head)) {
        GuestFiberManager::SwitchToThread(head, ctx);
        return;
      }
    }
    ctx->gpr[3] = head;
    OS__LoadContext(ctx);
  }
  ctx->gpr[3] = 0;
}
}  // namespace

void SelectThread(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const bool yielding = ctx->gpr[3] != 0;
  ProcessSleepTimers(ctx);
  if (Memory::Read32(kSchedulerDisableCount) != 0) {
    ctx->gpr[3] = 0;
    return;
  }
  const uint32_t outgoingContext = Memory::Read32(kCurrentContext);
  const uint32_t outgoing = Memory::Read32(kCurrentThread);
  // No running thread whose registers could be saved: nothing is chosen.
  if (outgoing == 0 || outgoingContext != outgoing) {
    ctx->gpr[3] = 0;
    return;
  }
  if (Memory::Read16(outgoing + Thread::kState) == Thread::kStateRunning) {
    const int32_t priority = ReadS32(outgoing + Thread::kPriority);
    if (!yielding) {
      const auto mostUrgentReady = static_cast<int32_t>(std::countl_zero(Memory::Read32(kRunQueueBitmap)));
      if (priority <= mostUrgentReady) {
        ctx->gpr[3] = 0;
        return;
      }
    }
    Memory::Write16(outgoing + Thread::kState, Thread::kStateReady);
    const auto queue = static_cast<int32_t>(RunQueueIndex(priority));
    LinkThreadOnRunQueue(outgoing, queue);
    MarkRunQueuePending(queue);
  }
  if (NeedsRegisterSave(outgoing)) {
    ctx->gpr[3] = outgoing;
    func_8010533C(ctx);
    if (ctx->gpr[3] != 0) {
      // Resumed from that save: the thread continues where it saved.
      ctx->gpr[3] = 0;
      return;
    }
  }
  if (RunQueuesEmpty()) IdleLoop(ctx);
  ChooseAndSwitch(ctx, outgoingContext);
}

extern "C" void func_80107EE8(CpuContext* ctx) { SelectThread(ctx); }
