// Stand-in until the alarms land: the two entries of the guest alarm queue
// that the scheduler's idle loop calls. The stand-in fires nothing; it
// records its calls and answers the next-alarm time a test set.
#pragma once

#include <cstdint>

struct CpuContext;

namespace OsHleInternal {
// Fires at most maxCount due guest alarms on ctx, then runs the completion
// pumps; true when it did any work.
bool ProcessAlarmQueue(CpuContext* ctx, int maxCount);
// The time-base tick at which the head alarm is due; all ones when none is queued.
uint64_t NextAlarmTicks();
}  // namespace OsHleInternal
