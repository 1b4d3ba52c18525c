// The life of a created guest thread on its own fiber: its start from the
// guest's saved context, its entry call, and its end when the entry returns.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/thread_queue.h"

namespace Fiber {
using detail::LogOs;

namespace {
using namespace GuestOs;

constexpr int kJoinWakeLimit = 256;

// Makes the threads waiting on a queue ready without choosing one to run:
// each taken thread that is neither ended nor suspended goes to the tail of
// its run queue. At most kJoinWakeLimit threads, so a corrupt (cyclic) queue
// cannot hold the exiting thread forever.
void WakeGuestThreadsOnQueueNoSwitch(uint32_t queue) {
  for (int turn = 0; turn < kJoinWakeLimit; ++turn) {
    const uint32_t thread = Memory::Read32(queue + kQueueHead);
    if (thread == 0) return;
    const uint32_t next = Memory::Read32(thread + Thread::kLinkNext);
    Memory::Write32(queue + kQueueHead, next);
    Memory::Write32(next != 0 ? next + Thread::kLinkPrev : queue + kQueueTail, 0);
    Memory::Write32(thread + Thread::kLinkNext, 0);
    Memory::Write32(thread + Thread::kLinkPrev, 0);
    const uint16_t state = Memory::Read16(thread + Thread::kState);
    if (state == Thread::kStateNone || state == Thread::kStateMoribund) {
      Memory::Write32(thread + Thread::kQueue, 0);
      continue;
    }
    Memory::Write16(thread + Thread::kState, Thread::kStateReady);
    if (static_cast<int32_t>(Memory::Read32(thread + Thread::kSuspendCount)) > 0) {
      Memory::Write32(thread + Thread::kQueue, 0);
      continue;
    }
    const int32_t priority = std::clamp(static_cast<int32_t>(Memory::Read32(thread + Thread::kPriority)), 0,
                                        static_cast<int32_t>(kRunQueueCount - 1));
    OsHleInternal::LinkThreadOnRunQueue(thread, priority);
    OsHleInternal::MarkRunQueuePending(priority);
    GuestFiberManager::ResumeGuestThread(thread);
  }
  LogOs("WakeGuestThreadsOnQueueNoSwitch: hit safety limit at 0x%x", queue);
}

// The guest side of a returned thread's end: off its queue, moribund (or
// gone when detached), its joiners ready, and no longer the current thread.
void EndReturnedGuestThread(uint32_t thread) {
  try {
    OsHleInternal::RemoveThreadFromQueue(thread);
    if ((Memory::Read16(thread + Thread::kAttributes) & Thread::kDetached) == 0) {
      Memory::Write32(thread + Thread::kExitValue, 0);
      Memory::Write16(thread + Thread::kState, Thread::kStateMoribund);
    } else {
      Memory::Write16(thread + Thread::kState, Thread::kStateNone);
    }
    WakeGuestThreadsOnQueueNoSwitch(thread + Thread::kJoinQueue);
    if (Memory::Read32(kCurrentThread) == thread) Memory::Write32(kCurrentThread, 0);
    if (Memory::Read32(kCurrentContext) == thread) Memory::Write32(kCurrentContext, 0);
    Memory::Write32(kRunQueueHint, 1);
  } catch (const Memory::AccessViolation& violation) {
    LogOs("Thread return cleanup failed for 0x%x at 0x%x (%s)", thread, violation.address, violation.reason.c_str());
  }
}
}  // namespace

void GuestFiberManager::FiberProc(void* parameter) {
  const auto thread = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
  uint32_t entry = 0;
  uint32_t arg = 0;
  {
    std::unique_lock lock(s_mutex);
    const auto found = s_fibers.find(thread);
    if (found == s_fibers.end()) {
      LogOs("FiberProc: fiber not found!");
      const HostContext::Handle scheduler = s_schedulerFiber;
      lock.unlock();
      // Nothing can switch back to a fiber without a record.
      for (;;) HostContext::Switch(scheduler);
    }
    entry = found->second.entry;
    arg = found->second.arg;
  }

  CpuContext* ctx = s_cpuContext != nullptr ? s_cpuContext : GetPersistentCpuContext();
  try {
    ctx->gpr[2] = Memory::Read32(thread + Context::kGpr + 4 * 2);
    ctx->gpr[13] = Memory::Read32(thread + Context::kGpr + 4 * 13);
    ctx->gpr[1] = Memory::Read32(thread + Context::kGpr + 4 * 1);
    ctx->lr = Memory::Read32(thread + Context::kLr);
  } catch (const Memory::AccessViolation& violation) {
    LogOs("Failed to load guest context from 0x%x: %s", thread, violation.what());
  }
  ctx->gpr[3] = arg;
  ctx->pc = entry;
  ctx->srr0 = entry;
  {
    CpuContextScope scope(ctx);
    if (FindByAddressPtr(entry) != nullptr) {
      InvokeIndirectCpu(entry, ctx);
    } else {
      LogOs("Thread entry 0x%x not found in registry!", entry);
    }
  }

  EndReturnedGuestThread(thread);
  HostContext::Handle scheduler = nullptr;
  {
    std::lock_guard lock(s_mutex);
    if (const auto found = s_fibers.find(thread); found != s_fibers.end()) {
      found->second.terminated = true;
      found->second.state = ThreadState::kExited;
    }
    s_currentGuestThread = 0;
    scheduler = s_schedulerFiber;
  }
  // A terminated record is never switched to again; this fiber waits to be deleted.
  for (;;) HostContext::Switch(scheduler);
}

}  // namespace Fiber
