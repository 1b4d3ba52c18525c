// Stand-in until the alarms land (see alarm_queue_stand_in.h). Main thread only.
#include "runtime/os/alarm_queue_stand_in.h"

#include "runtime/os/alarm_queue_stand_in_testing.h"

namespace {
// Bounded: the idle loop calls once a millisecond for as long as the game idles.
AlarmQueueStandIn::Calls g_calls;
uint64_t g_nextAlarmTicks = ~uint64_t{0};
void (*g_onProcess)(CpuContext* ctx) = nullptr;
}  // namespace

namespace OsHleInternal {
bool ProcessAlarmQueue(CpuContext* ctx, int maxCount) {
  ++g_calls.count;
  g_calls.lastCtx = ctx;
  g_calls.lastMaxCount = maxCount;
  if (g_onProcess == nullptr) return false;
  g_onProcess(ctx);
  return true;
}

uint64_t NextAlarmTicks() { return g_nextAlarmTicks; }
}  // namespace OsHleInternal

namespace AlarmQueueStandIn {
Calls Recorded() { return g_calls; }
void SetNextAlarmTicks(uint64_t ticks) { g_nextAlarmTicks = ticks; }
void SetOnProcess(void (*action)(CpuContext* ctx)) { g_onProcess = action; }
void Reset() {
  g_calls = {};
  g_nextAlarmTicks = ~uint64_t{0};
  g_onProcess = nullptr;
}
}  // namespace AlarmQueueStandIn
