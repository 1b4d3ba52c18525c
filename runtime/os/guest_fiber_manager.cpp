#include "runtime/os/guest_fiber_manager.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_peek.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_os_layout.h"

namespace Fiber {
using detail::LogOs;

std::atomic<uint32_t> g_viRetracePendingCount{0};

std::mutex GuestFiberManager::s_mutex;
std::unordered_map<uint32_t, GuestFiber> GuestFiberManager::s_fibers;
std::vector<HostContext::Handle> GuestFiberManager::s_fibersPendingDelete;
HostContext::Handle GuestFiberManager::s_schedulerFiber = nullptr;
uint32_t GuestFiberManager::s_currentGuestThread = 0;
std::atomic<bool> GuestFiberManager::s_initialized{false};
std::atomic<bool> GuestFiberManager::s_hasPendingDelete{false};
thread_local CpuContext* GuestFiberManager::s_cpuContext = nullptr;

namespace {
constexpr uint64_t kCreatedFiberStackSize = 0x100000;

// A switch copies the register file three or four times: in 32-byte moves,
// not the string copy the compiler picks for a struct this size.
void CopyRegisters(CpuContext& to, const CpuContext& from) { CopyRegisterBlock<sizeof(CpuContext)>(&to, &from); }

// The guest's current-thread and current-context words; an unreadable word
// counts as 0.
uint32_t PeekOr0(uint32_t address) {
  uint32_t value = 0;
  return GuestPeek::Read32(address, value) ? value : 0;
}
}  // namespace

void GuestFiberManager::Initialize() {
  std::lock_guard lock(s_mutex);
  if (s_initialized.load()) return;
  if (!HostContext::InitializeScheduler(s_schedulerFiber)) {
    LogOs("FATAL: Failed to initialize scheduler context!");
    ShowRuntimeFatalPopup("guest scheduler initialization failed",
                          "The host could not create the scheduler context required to run guest threads.");
    std::abort();
  }
  s_currentGuestThread = 0;
  s_initialized.store(true);
}

void GuestFiberManager::Shutdown() {
  std::lock_guard lock(s_mutex);
  for (auto& [thread, record] : s_fibers) {
    if (record.hostContext != nullptr && !record.usesSchedulerFiber) {
      HostContext::Destroy(record.hostContext);
      record.hostContext = nullptr;
    }
  }
  s_fibers.clear();
  if (s_schedulerFiber != nullptr) {
    HostContext::ShutdownScheduler(s_schedulerFiber);
    s_schedulerFiber = nullptr;
  }
  s_initialized.store(false);
}

bool GuestFiberManager::IsInitialized() { return s_initialized.load(); }

bool GuestFiberManager::CreateGuestFiber(uint32_t thread, uint32_t entry, uint32_t arg, uint32_t stack) {
  if (!s_initialized.load()) {
    LogOs("CreateGuestFiber called before initialization!");
    return false;
  }
  std::lock_guard lock(s_mutex);
  if (auto found = s_fibers.find(thread); found != s_fibers.end()) {
    const HostContext::Handle old = found->second.hostContext;
    if (old != nullptr && !found->second.usesSchedulerFiber) {
      // The running fiber is never deleted on the spot.
      if (HostContext::IsCurrent(old)) {
        s_fibersPendingDelete.push_back(old);
        s_hasPendingDelete.store(true);
      } else {
        HostContext::Destroy(old);
      }
    }
    s_fibers.erase(found);
  }
  const HostContext::Handle fiber =
      HostContext::Create(kCreatedFiberStackSize, &GuestFiberManager::FiberProc,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(thread)));
  if (fiber == nullptr) {
    LogOs("Failed to create host context for thread 0x%x", thread);
    return false;
  }
  GuestFiber& record = s_fibers[thread];
  record.hostContext = fiber;
  record.entry = entry;
  record.arg = arg;
  record.context.gpr[1] = stack;
  record.context.gpr[3] = arg;
  record.context.pc = entry;
  record.context.srr0 = entry;
  record.state = ThreadState::kWaiting;
  return true;
}

void GuestFiberManager::ResumeGuestThread(uint32_t thread) {
  std::lock_guard lock(s_mutex);
  const auto found = s_fibers.find(thread);
  if (found == s_fibers.end()) {
    LogOs("ResumeGuestThread: no fiber for 0x%x", thread);
  } else if (found->second.terminated) {
    LogOs("ResumeGuestThread: thread 0x%x already terminated", thread);
  } else {
    found->second.state = ThreadState::kReady;
  }
}

void GuestFiberManager::SuspendGuestThread(uint32_t thread) {
  std::lock_guard lock(s_mutex);
  if (const auto found = s_fibers.find(thread); found != s_fibers.end()) found->second.state = ThreadState::kWaiting;
}

void GuestFiberManager::ExitGuestThread(uint32_t thread, ThreadState state) {
  std::lock_guard lock(s_mutex);
  const auto found = s_fibers.find(thread);
  if (found == s_fibers.end()) return;
  GuestFiber& record = found->second;
  record.state = state;
  record.terminated = true;
  if (s_currentGuestThread == thread) s_currentGuestThread = 0;
  if (record.hostContext != nullptr && !record.usesSchedulerFiber) {
    if (HostContext::IsCurrent(record.hostContext)) {
      s_fibersPendingDelete.push_back(record.hostContext);
      s_hasPendingDelete.store(true);
    } else {
      HostContext::Destroy(record.hostContext);
    }
    record.hostContext = nullptr;
  }
}

void GuestFiberManager::SwitchToThread(uint32_t thread, CpuContext* ctx) {
  PurgePendingFibers();
  if (!s_initialized.load()) {
    LogOs("SwitchToThread called before initialization!");
    return;
  }
  // What the caller's registers were, for a return to a thread that is no
  // longer the guest's current one.
  CpuContext callerAtStart;
  // Through a laundered pointer: a copy the compiler can prove apart from
  // *ctx becomes a slow string move instead of the 32-byte moves.
  CpuContext* callerCopy = &callerAtStart;
  asm("" : "+r"(callerCopy));
  if (ctx != nullptr) CopyRegisters(*callerCopy, *ctx);
  uint32_t previous = 0;
  HostContext::Handle target = nullptr;
  {
    std::lock_guard lock(s_mutex);
    const auto found = s_fibers.find(thread);
    if (found == s_fibers.end()) {
      LogOs("SwitchToThread: no fiber for 0x%x", thread);
      return;
    }
    GuestFiber& incoming = found->second;
    if (incoming.hostContext == nullptr || incoming.terminated) {
      LogOs("SwitchToThread: invalid fiber for 0x%x", thread);
      return;
    }
    previous = s_currentGuestThread;
    if (ctx != nullptr && previous != 0) {
      if (const auto outgoing = s_fibers.find(previous); outgoing != s_fibers.end()) {
        CopyRegisters(outgoing->second.context, *ctx);
      }
    }
    s_currentGuestThread = thread;
    incoming.state = ThreadState::kRunning;
    target = incoming.hostContext;
    s_cpuContext = ctx;
    // A switch to the running fiber (an adopted thread on the scheduler
    // fiber) is only bookkeeping: the registers are already the thread's.
    if (HostContext::IsCurrent(target)) return;
    // The records never move and only this thread writes them, so the
    // incoming registers go straight into the shared register file.
    if (ctx != nullptr) CopyRegisters(*ctx, incoming.context);
  }
  if (ctx != nullptr) KvrzApplyHostNiMode(ctx->fpscr);
  // The thread's per-thread guest state belongs to the fiber that set it: a
  // fiber that switched away inside a context scope must not leave its
  // register file current for the fiber that resumes (nor the other way).
  CpuContext* const currentBefore = g_currentCpuContext;
  const uint32_t executingBefore = RecompMod::g_currentTranslatedExecutionAddress;
  HostContext::Switch(target);
  g_currentCpuContext = currentBefore;
  RecompMod::g_currentTranslatedExecutionAddress = executingBefore;

  // Back on this fiber. Its saved MXCSR came back with it, set for whatever
  // ran when it left: the mode follows the registers it resumes with.
  std::lock_guard lock(s_mutex);
  const uint32_t currentThread = PeekOr0(GuestOs::kCurrentThread);
  const uint32_t currentContext = PeekOr0(GuestOs::kCurrentContext);
  if (previous != 0 && currentThread == previous && currentContext == previous) {
    const auto found = s_fibers.find(previous);
    if (found != s_fibers.end()) {
      if (ctx != nullptr) {
        CopyRegisters(*ctx, found->second.context);
        KvrzApplyHostNiMode(ctx->fpscr);
      }
      found->second.state = ThreadState::kRunning;
    }
    s_currentGuestThread = previous;
  } else {
    if (ctx != nullptr) {
      CopyRegisters(*ctx, *callerCopy);
      KvrzApplyHostNiMode(ctx->fpscr);
    }
    s_currentGuestThread = 0;
  }
}

uint32_t GuestFiberManager::GetCurrentGuestThread() {
  std::lock_guard lock(s_mutex);
  return s_currentGuestThread;
}

GuestFiber* GuestFiberManager::GetFiber(uint32_t thread) {
  std::lock_guard lock(s_mutex);
  const auto found = s_fibers.find(thread);
  return found == s_fibers.end() ? nullptr : &found->second;
}

bool GuestFiberManager::HasFiber(uint32_t thread) {
  std::lock_guard lock(s_mutex);
  return s_fibers.contains(thread);
}

bool GuestFiberManager::IsTerminated(uint32_t thread) {
  std::lock_guard lock(s_mutex);
  const auto found = s_fibers.find(thread);
  return found != s_fibers.end() && found->second.terminated;
}

bool GuestFiberManager::RegisterMainThreadAsFiber(uint32_t thread, CpuContext* ctx) {
  if (!s_initialized.load()) {
    LogOs("RegisterMainThreadAsFiber called before initialization!");
    return false;
  }
  std::lock_guard lock(s_mutex);
  const auto [found, inserted] = s_fibers.try_emplace(thread);
  if (!inserted) return true;
  GuestFiber& record = found->second;
  record.hostContext = s_schedulerFiber;
  if (ctx != nullptr) record.context = *ctx;
  record.state = ThreadState::kRunning;
  record.usesSchedulerFiber = true;
  s_currentGuestThread = thread;
  return true;
}

void GuestFiberManager::PurgePendingFibers() {
  // The common case, nothing waiting, takes no lock.
  if (!s_hasPendingDelete.load(std::memory_order_acquire)) return;
  std::vector<HostContext::Handle> pending;
  {
    std::lock_guard lock(s_mutex);
    pending.swap(s_fibersPendingDelete);
    s_hasPendingDelete.store(false);
  }
  std::vector<HostContext::Handle> stillRunning;
  for (const HostContext::Handle fiber : pending) {
    if (fiber == nullptr) continue;
    if (HostContext::IsCurrent(fiber)) {
      // An exiting thread that has not switched away yet.
      stillRunning.push_back(fiber);
    } else {
      HostContext::Destroy(fiber);
    }
  }
  if (stillRunning.empty()) return;
  std::lock_guard lock(s_mutex);
  s_fibersPendingDelete.insert(s_fibersPendingDelete.end(), stillRunning.begin(), stillRunning.end());
  s_hasPendingDelete.store(true);
}

}  // namespace Fiber
