// For tests only; the program never includes this header.
#pragma once

#include <cstdint>

struct CpuContext;

namespace AlarmQueueStandIn {
// The ProcessAlarmQueue calls since the last reset: how many, and the last one's arguments.
struct Calls {
  uint64_t count = 0;
  CpuContext* lastCtx = nullptr;
  int lastMaxCount = 0;
};
Calls Recorded();
// What NextAlarmTicks answers (all ones after a reset).
void SetNextAlarmTicks(uint64_t ticks);
// Run inside each ProcessAlarmQueue call, as an alarm handler would (null after a reset).
void SetOnProcess(void (*action)(CpuContext* ctx));
void Reset();
}  // namespace AlarmQueueStandIn
