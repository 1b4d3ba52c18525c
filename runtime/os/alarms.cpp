#include "runtime/os/alarms.h"

#include <atomic>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"
#include "runtime/os/replacement_support.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/time_base.h"

// The game's own alarm and thread code, translated.
extern "C" void func_80103FA8(CpuContext* ctx);  // InsertAlarm: r3 alarm, r5:r6 fire time, r7 handler
extern "C" void func_8010897C(CpuContext* ctx);  // __OSTimeToSystemTime: r3:r4 in and out
extern "C" void func_80107AC0(CpuContext* ctx);  // __OSThreadInit

namespace {
using namespace GuestOs;
using Fiber::detail::LogOs;

// Non-zero while this thread fires alarms: a pass reached from inside one
// (a handler, the game's InsertAlarm reprogramming the decrementer, a
// completion pump) does nothing.
constinit thread_local int g_alarmProcessDepth = 0;
std::atomic<bool> g_sda1BaseLogged{false};

class DepthScope {
 public:
  DepthScope() { ++g_alarmProcessDepth; }
  ~DepthScope() { --g_alarmProcessDepth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

// The queue words of the small-data base r13.
struct AlarmQueue {
  uint32_t head;
  uint32_t tail;
};
constexpr AlarmQueue QueueAt(uint32_t r13) { return {r13 - kAlarmQueueHeadOffset, r13 - kAlarmQueueTailOffset}; }

uint64_t WordPair(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

// Links the alarm before the first queued alarm that fires later, compared
// as signed numbers, so alarms due at the same time fire in the order set.
void InsertByFireTime(AlarmQueue queue, uint32_t alarm, uint64_t fire) {
  uint32_t prev = 0;
  uint32_t next = Memory::Read32(queue.head);
  while (next != 0 && static_cast<int64_t>(Memory::Read64(next + Alarm::kFire)) <= static_cast<int64_t>(fire)) {
    prev = next;
    next = Memory::Read32(next + Alarm::kNext);
  }
  Memory::Write32(alarm + Alarm::kPrev, prev);
  Memory::Write32(alarm + Alarm::kNext, next);
  Memory::Write32(prev != 0 ? prev + Alarm::kNext : queue.head, alarm);
  Memory::Write32(next != 0 ? next + Alarm::kPrev : queue.tail, alarm);
}

// Whether a word may name a guest function: registered, or in mapped memory.
bool MayBeGuestCode(uint32_t address) {
  return FindByAddressPtr(address) != nullptr || Memory::Contains(address, 4);
}

// Calls an alarm's handler as the SDK does (r3 = the alarm, r4 = the current
// guest context), with thread switches held off until it returns.
void RunHandler(CpuContext* ctx, uint32_t alarm, uint32_t handler) {
  Memory::Write32(kSchedulerDisableCount, Memory::Read32(kSchedulerDisableCount) + 1);
  try {
    ctx->gpr[3] = alarm;
    ctx->gpr[4] = Memory::Read32(kCurrentContext);
    InvokeIndirectCpu(handler, ctx);
  } catch (...) {
    OsHleInternal::DecrementSchedulerDisableCount();
    throw;
  }
  OsHleInternal::DecrementSchedulerDisableCount();
}

// Fires due alarms from the head of the game's queue; true when any fired.
bool FireDueAlarms(CpuContext* ctx, int maxCount) {
  int fired = 0;
  while (fired < maxCount) {
    const uint32_t alarm = Memory::Read32(kAlarmQueueHead);
    if (alarm == 0) break;
    // Read anew for every alarm: handlers take time.
    const uint64_t now = OsHleInternal::ReadSystemTime();
    const uint64_t fire = Memory::Read64(alarm + Alarm::kFire);
    const uint32_t handler = Memory::Read32(alarm + Alarm::kHandler);
    if (now < fire) break;
    const uint32_t next = Memory::Read32(alarm + Alarm::kNext);
    Memory::Write32(kAlarmQueueHead, next);
    Memory::Write32(next != 0 ? next + Alarm::kPrev : kAlarmQueueTail, 0);
    Memory::Write32(alarm + Alarm::kNext, 0);
    Memory::Write32(alarm + Alarm::kPrev, 0);
    Memory::Write32(alarm + Alarm::kHandler, 0);
    // A periodic alarm is queued again before its handler runs, so the
    // handler may cancel it.
    if (Memory::Read64(alarm + Alarm::kPeriod) != 0) {
      ctx->gpr[3] = alarm;
      ctx->gpr[5] = 0;
      ctx->gpr[6] = 0;
      ctx->gpr[7] = handler;
      func_80103FA8(ctx);
    }
    if (handler != 0) RunHandler(ctx, alarm, handler);
    ++fired;
  }
  return fired > 0;
}
}  // namespace

namespace OsHleInternal {
bool ProcessAlarmQueue(CpuContext* ctx, int maxCount) {
  if (ctx == nullptr || maxCount <= 0 || g_alarmProcessDepth != 0) return false;
  if (ctx->gpr[13] != kSmallDataBase) ctx->gpr[13] = kSmallDataBase;
  bool fired = false;
  {
    const DepthScope depth;
    SanitizeAlarmQueue(kSmallDataBase);
    // A handler that faults midway leaves its frame and registers behind;
    // the register file goes back to how the pass found it, so the thread
    // that owns it (often one asleep in the idle loop) resumes intact.
    const CpuContext before = *ctx;
    try {
      fired = FireDueAlarms(ctx, maxCount);
    } catch (const Memory::AccessViolation& violation) {
      *ctx = before;
      Memory::LogMemoryError("os", "ProcessAlarmQueue", violation);
      fired = true;
    }
  }
  const bool network = ProcessNetworkCompletions(ctx);
  const bool disc = ProcessDvdCallbacks(ctx);
  const bool nand = ProcessNandCallbacks(ctx, maxCount);
  if (!fired && !network && !disc && !nand) return false;
  // A handler may have readied a thread; not while a retrace step runs,
  // whose wake-ups are picked up at the next reschedule.
  if (!IsAdvancingRetrace() && Memory::Read32(kRunQueueHint) != 0) Reschedule(ctx);
  return true;
}

uint64_t NextAlarmTicks() {
  try {
    const uint32_t head = Memory::Read32(kAlarmQueueHead);
    if (head == 0) return kNoEventTicks;
    const uint64_t fire = Memory::Read64(head + Alarm::kFire);
    const uint64_t bias = Memory::Read64(kSystemTimeBias);
    return fire < bias ? 0 : fire - bias;
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "NextAlarmTicks", violation);
    return kNoEventTicks;
  }
}

void SanitizeAlarmQueue(uint32_t r13) {
  const AlarmQueue queue = QueueAt(r13);
  try {
    const uint32_t head = Memory::Read32(queue.head);
    if (head == 0 || Memory::Read32(queue.tail) != head || Memory::Read32(head + Alarm::kPrev) != head ||
        Memory::Read32(head + Alarm::kNext) != head) {
      return;
    }
    LogOs("Alarm queue sentinel detected; resetting to empty before InsertAlarm");
    Memory::Write32(queue.head, 0);
    Memory::Write32(queue.tail, 0);
    Memory::Write32(head + Alarm::kPrev, 0);
    Memory::Write32(head + Alarm::kNext, 0);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "SanitizeAlarmQueue", violation);
  }
}

void DecrementSchedulerDisableCount() {
  const uint32_t count = Memory::Read32(kSchedulerDisableCount);
  if (count != 0) {
    Memory::Write32(kSchedulerDisableCount, count - 1);
    return;
  }
  LogOs("scheduler disable count underflow during alarm callback");
}

void EnsureSda1Base(CpuContext* ctx) {
  if (ctx->gpr[13] == kSmallDataBase) return;
  if (!g_sda1BaseLogged.exchange(true)) LogOs("OS_HLE_ProcessAlarms: fixing r13 to SDA1 base");
  ctx->gpr[13] = kSmallDataBase;
}
}  // namespace OsHleInternal

int OS_HLE_ProcessAlarms(int maxCount) {
  CpuContext* ctx = OsHleInternal::OrPersistent(g_currentCpuContext);
  OsHleInternal::EnsureSda1Base(ctx);
  return OsHleInternal::ProcessAlarmQueue(ctx, maxCount) ? 1 : 0;
}

void OSSetAlarm_HLE(CpuContext* ctx) {
  using namespace OsHleInternal;
  ctx = OrPersistent(ctx);
  const uint32_t alarm = ctx->gpr[3];
  uint32_t handler = ctx->gpr[7];
  uint64_t delay = WordPair(ctx->gpr[5], ctx->gpr[6]);
  if ((handler == 0 || !MayBeGuestCode(handler)) && ctx->gpr[6] != 0 && MayBeGuestCode(ctx->gpr[6])) {
    handler = ctx->gpr[6];
    delay = WordPair(ctx->gpr[4], ctx->gpr[5]);
  }
  if (alarm == 0) return;
  const uint32_t level = DisableInterrupts();
  const uint32_t r13 = ctx->gpr[13];
  SanitizeAlarmQueue(r13);
  try {
    const uint64_t fire = ReadSystemTime() + delay;
    Memory::Write64(alarm + Alarm::kPeriod, 0);
    Memory::Write32(alarm + Alarm::kHandler, handler);
    Memory::Write64(alarm + Alarm::kFire, fire);
    Memory::Write32(alarm + Alarm::kNext, 0);
    Memory::Write32(alarm + Alarm::kPrev, 0);
    InsertByFireTime(QueueAt(r13), alarm, fire);
  } catch (const Memory::AccessViolation& violation) {
    Memory::LogMemoryError("os", "OSSetAlarm_HLE", violation);
  }
  RestoreInterrupts(level);
}

void OS__SetPeriodicAlarm(CpuContext* ctx) {
  using namespace OsHleInternal;
  ctx = OrPersistent(ctx);
  const uint32_t alarm = ctx->gpr[3];
  const uint32_t handler = ctx->gpr[9];
  SanitizeAlarmQueue(ctx->gpr[13]);
  const uint32_t level = DisableInterrupts();
  // A fault inside the game's code leaves its frame behind: the caller gets
  // its register file back as it passed it.
  const CpuContext before = *ctx;
  try {
    Memory::Write32(alarm + Alarm::kPeriod, ctx->gpr[7]);
    Memory::Write32(alarm + Alarm::kPeriod + 4, ctx->gpr[8]);
    ctx->gpr[3] = ctx->gpr[5];
    ctx->gpr[4] = ctx->gpr[6];
    func_8010897C(ctx);
    Memory::Write32(alarm + Alarm::kStart, ctx->gpr[3]);
    Memory::Write32(alarm + Alarm::kStart + 4, ctx->gpr[4]);
    ctx->gpr[3] = alarm;
    ctx->gpr[5] = 0;
    ctx->gpr[6] = 0;
    ctx->gpr[7] = handler;
    func_80103FA8(ctx);
  } catch (const Memory::AccessViolation& violation) {
    *ctx = before;
    Memory::LogMemoryError("os", "OS__SetPeriodicAlarm", violation);
  }
  RestoreInterrupts(level);
}

void OSInitAlarm_RecompModLateInit(CpuContext* ctx) { func_80107AC0(OsHleInternal::OrPersistent(ctx)); }

extern "C" void func_801041F8(CpuContext* ctx) { OSSetAlarm_HLE(ctx); }
extern "C" void func_80104260(CpuContext* ctx) { OS__SetPeriodicAlarm(ctx); }
