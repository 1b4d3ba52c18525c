// The life of a created guest thread on its own fiber: its start from the
// guest's saved context, its entry call, and its end when the entry returns.
#include <cstdint>

#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/thread_lifecycle.h"

namespace Fiber {
using detail::LogOs;

namespace {
using namespace GuestOs;

// Without a thread to hand over to, the ended thread must not stay the
// guest's current one.
void ForgetCurrentThread(uint32_t thread) {
  try {
    if (Memory::Read32(kCurrentThread) == thread) Memory::Write32(kCurrentThread, 0);
    if (Memory::Read32(kCurrentContext) == thread) Memory::Write32(kCurrentContext, 0);
  } catch (const Memory::AccessViolation&) {
    // Low memory is not mapped: there are no words to clear.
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

  // Its return address leads to the thread exit, with the entry's result as
  // the exit value: joiners get it, its mutexes are released, and the
  // scheduler hands the processor to the next thread, so this normally does
  // not come back.
  OsHleInternal::ExitReturnedGuestThread(ctx, thread);
  LogOs("FiberProc: thread 0x%x ended with no thread to hand over to; back to the scheduler fiber", thread);
  ForgetCurrentThread(thread);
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
