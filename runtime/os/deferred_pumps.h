// Pump points: where time passes for the guest. No hardware interrupt ever
// fires here; the work a console does in its interrupt handlers (retraces,
// alarms, audio DMA, disc, network and NAND completions) runs instead at
// fixed places where host code already runs on the main thread and calls
// into the guest. Each entry names its owner, what it runs in order, and
// its gate; owners above this library reach the pumps named here (the
// retrace and audio ones through g_osHooks).
//
//  1. Scheduler idle loop, while no guest thread is ready (scheduler.cpp):
//     interrupts on; then each pass: sleep timers, Audio_HLE_Poll,
//     VI_HLE_PollRetrace; in real time up to 16 owed retraces
//     (VI_HLE_ForceRetrace); ProcessAlarmQueue with 8; then a wait for the
//     next retrace poll (1 ms at most), or with deterministic timing, pace
//     and advance the virtual clock to the earliest known event.
//  2. The PPCMtdec stub (hardware_stubs.cpp), which the game's InsertAlarm
//     calls whenever an alarm becomes the head: EnsureSda1Base on the
//     current register file, then ProcessAlarmQueue on it with 32. No gate
//     of its own; a nested call ends at the alarm pass's depth guard.
//  3. Frame pacing in VI_HLE_PresentFrame (video): while 1.5 ms or more
//     remain before the next retrace, sleep 1 ms, then
//     OS_HLE_ProcessAlarmsDeferred(8) and Audio_HLE_PollDeferred(); then
//     sleep precisely to the retrace and VI_HLE_ProcessRetracesDeferred(1).
//  4. The start of every immediate-mode primitive, GX__Begin (video):
//     VI_HLE_ProcessRetracesDeferred(8), OS_HLE_ProcessAlarmsDeferred(8); at
//     most once per 1 ms per thread, not while a primitive or FIFO decode
//     is in progress, not with deterministic timing; before the fiber
//     manager exists only the retrace poll, on a scratch register file.
//  5. The renderer's frame-wait callback,
//     ServiceGuestTimingDuringEaselFrameWait (app):
//     VI_HLE_ProcessRetracesDeferred(8), OS_HLE_ProcessAlarmsDeferred(8),
//     Audio_HLE_PollDeferred().
//  6. Re-enabling interrupts (OS__RestoreInterrupts, OSResumeThread):
//     DeliverPendingInterruptsOnEnable below: VI_HLE_ProcessRetracesDeferred(1),
//     OS_HLE_ProcessAlarmsDeferred(4), Audio_HLE_PollDeferred(); at most once
//     per 1,000 µs of the host clock in the process, never re-entered; the
//     clock is looked at on every eighth off-to-on turn of a thread (its
//     first included), so a run comes at the first look after the 1 ms.
//  7. The end of every alarm pass (alarms.cpp): network completions, disc
//     callbacks, NAND callbacks, in that order, always.
//
// Waiting for a retrace is no pump itself: the waiting thread sleeps and
// the idle loop pumps. The deferred pumps (3 to 6) run nothing while guest
// interrupts are off or deterministic timing is on; then alarms fire only in
// the idle loop and through PPCMtdec.
#pragma once

namespace OsHleInternal {
// Budgets of the re-enable pump.
constexpr int kReenableRetraces = 1;
constexpr int kReenableAlarms = 4;
}  // namespace OsHleInternal

// The deferred alarm pump: with guest interrupts on and deterministic timing
// off, fires at most `count` due alarms on a scratch copy of the current
// register file (the persistent one when none), with r13 the small-data
// base and thread switches held off, so the handlers' register changes are
// thrown away and no thread is switched. An exception from a handler goes on
// to the caller with the disable count, the current register file and the
// floating-point mode as they were.
void OS_HLE_ProcessAlarmsDeferred(int count);

// The bracket of guest callbacks that a deferred pump runs: one more, then
// one fewer at the scheduler-disable count (kept at 0, with a line, when it
// would go below).
void OS_HLE_BeginDeferredGuestCallbacks();
void OS_HLE_EndDeferredGuestCallbacks();
