#include "runtime/os/deferred_pumps.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/host_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/alarms.h"
#include "runtime/os/deferred_pumps_testing.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"

namespace {
using namespace GuestOs;

constexpr int64_t kReenableIntervalUs = 1000;
// Off-to-on turns between two looks at the host clock (see below).
constexpr uint32_t kReenableTurnsPerClockRead = 8;

// The re-enable pump's state: whether it runs on this thread, and the host
// time of its last run in the process (main thread only; atomic so the odd
// re-enable on another thread cannot tear it).
constinit thread_local bool t_reenableInside = false;
constinit thread_local uint32_t t_reenableTurnsToSkip = 0;
std::atomic<int64_t> g_reenableLastUs{0};

class InsideScope {
 public:
  InsideScope() { t_reenableInside = true; }
  ~InsideScope() { t_reenableInside = false; }
  InsideScope(const InsideScope&) = delete;
  InsideScope& operator=(const InsideScope&) = delete;
};

int64_t HostMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(HostClock::Now().time_since_epoch()).count();
}
}  // namespace

void OS_HLE_ProcessAlarmsDeferred(int count) {
  if (count < 1 || !OsHleInternal::g_interrupts_enabled.load() || DetClock::detail::g_enabled) return;
  GuestInterruptCallbackContext scratch;
  CpuContext* ctx = &scratch.scratch;
  if (ctx->gpr[13] != kSmallDataBase) ctx->gpr[13] = kSmallDataBase;
  OS_HLE_BeginDeferredGuestCallbacks();
  try {
    OsHleInternal::ProcessAlarmQueue(ctx, count);
  } catch (...) {
    OS_HLE_EndDeferredGuestCallbacks();
    throw;
  }
  OS_HLE_EndDeferredGuestCallbacks();
}

void OS_HLE_BeginDeferredGuestCallbacks() {
  Memory::Write32(kSchedulerDisableCount, Memory::Read32(kSchedulerDisableCount) + 1);
}

void OS_HLE_EndDeferredGuestCallbacks() { OsHleInternal::DecrementSchedulerDisableCount(); }

// Re-enabling sits on the guest's hottest calls, where a host-clock read
// costs several times the rest of the pair: the clock is looked at on one
// off-to-on turn in kReenableTurnsPerClockRead (the first one included), and
// the pumps run at most once a millisecond, at the first look after it.
void DeliverPendingInterruptsOnEnable() {
  if (t_reenableInside) return;
  if (t_reenableTurnsToSkip != 0) {
    --t_reenableTurnsToSkip;
    return;
  }
  t_reenableTurnsToSkip = kReenableTurnsPerClockRead - 1;
  const int64_t nowUs = HostMicroseconds();
  if (nowUs - g_reenableLastUs.load(std::memory_order_relaxed) < kReenableIntervalUs) return;
  g_reenableLastUs.store(nowUs, std::memory_order_relaxed);
  const InsideScope inside;
  OsHleInternal::ProcessRetracesDeferred(OsHleInternal::kReenableRetraces);
  OS_HLE_ProcessAlarmsDeferred(OsHleInternal::kReenableAlarms);
  OsHleInternal::PollAudioDeferred();
}

void ResetReenablePumpForTesting() {
  g_reenableLastUs.store(0, std::memory_order_relaxed);
  t_reenableTurnsToSkip = 0;
}
