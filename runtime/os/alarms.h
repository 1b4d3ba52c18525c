// Guest alarms. The game keeps its alarm queue in guest memory (a doubly
// linked list of OSAlarm records sorted by fire time, head and tail among
// its small-data globals) and its own translated alarm code keeps working on
// it; the runtime shadows none of it. There is no decrementer interrupt:
// due alarms fire only when a pump point calls ProcessAlarmQueue.
//
// Main thread only; guest threads are fibers on it.
#pragma once

#include <cstdint>

struct CpuContext;

namespace OsHleInternal {
// Fires at most maxCount due alarms on ctx (unlinked first, a periodic one
// re-armed before its handler runs, the handler called with r3 = the alarm
// and r4 = the current guest context, the scheduler held off around it),
// then runs the network, disc and NAND completion pumps. True when an alarm
// fired or a completion pump had work; then a wanted reschedule follows
// (unless a retrace step is running). A call from inside a pass (a handler,
// the game's InsertAlarm, a completion pump) returns false at once.
// Guest-memory faults while firing are logged and end the firing.
bool ProcessAlarmQueue(CpuContext* ctx, int maxCount);
// The time-base tick at which the head alarm is due (its fire time less the
// system-time bias, 0 when below it); all ones when none is queued.
uint64_t NextAlarmTicks();
// Empties a queue whose only alarm is linked to itself, which the game's
// own insertion leaves when an alarm already queued alone is set again.
// `r13` is the small-data base whose queue is checked.
void SanitizeAlarmQueue(uint32_t r13);
// One fewer at the scheduler-disable count; at 0 it stays 0, with a line.
void DecrementSchedulerDisableCount();
// Puts the game's small-data base into r13 (a line the first time in the
// process that it had to).
void EnsureSda1Base(CpuContext* ctx);
}  // namespace OsHleInternal

// For other runtime parts: ProcessAlarmQueue on the thread's current register
// file (the persistent one when none), its r13 made the small-data base.
int OS_HLE_ProcessAlarms(int maxCount);

// Replacement of OSSetAlarm: r3 alarm, r5:r6 delay in ticks, r7 handler. When
// r7 is 0 or neither a registered guest function nor mapped memory while r6
// is one of them, the caller used the other layout: r4:r5 delay, r6 handler.
// The alarm fires at system time + delay, after every alarm queued with a
// fire time at or before it.
void OSSetAlarm_HLE(CpuContext* ctx);
// Replacement of OSSetPeriodicAlarm: r3 alarm, r5:r6 start (time base), r7:r8
// period, r9 handler; the game's InsertAlarm computes the first fire time.
void OS__SetPeriodicAlarm(CpuContext* ctx);
// Runs the game's own __OSThreadInit at the same address.
void OSInitAlarm_RecompModLateInit(CpuContext* ctx);

// Host slots at the guest addresses of OSSetAlarm and OSSetPeriodicAlarm.
extern "C" void func_801041F8(CpuContext* ctx);
extern "C" void func_80104260(CpuContext* ctx);
