// Sleeping on and waking guest thread queues, and resuming suspended
// threads: the replacements of the SDK's OSSleepThread, OSWakeupThread and
// OSResumeThread. Each edits the game's own queues and thread records, tells
// the fiber manager the thread's new state, and leaves the choice of the
// next thread to SelectThread.
//
// Each takes the caller's register file (null: the persistent one) and its
// argument in r3; a zero argument returns at once. They run with guest
// interrupts disabled and restore the caller's state at the end. Guest-memory
// faults are not caught here: they reach the caller.
#pragma once

#include <cstdint>

struct CpuContext;

// r3 queue: the current thread (else the game's default thread, adopted as a
// fiber) waits on the queue until woken. A thread that cannot be switched
// away (scheduler disabled, or no switch took place) stays running and off
// the queue, and the sleep is reported; the caller retries.
void OSSleepThread_HLE(CpuContext* ctx);
// r3 queue: WakeupThreadQueue with a reschedule.
void OSWakeupThread_HLE(CpuContext* ctx);
// r3 queue: makes up to 256 of its threads ready (a suspended one stays off
// the run queues until resumed); with `reschedule`, and unless a retrace
// step is running, chooses the next thread when any woke.
void WakeupThreadQueue(CpuContext* ctx, bool reschedule);
// Wakes the queue without a reschedule, leaving r3 as it was; for host code.
void OS_HLE_WakeupThreadNoReschedule(CpuContext* ctx, uint32_t queue);
// r3 thread: one suspension fewer; r3 := the suspend count before the call.
// At 0 the thread's timed sleep is over and a ready thread joins its run
// queue (a reschedule follows); a waiting one stays in its queue.
void OSResumeThread_HLE(CpuContext* ctx);

// Host slots at the guest addresses of the bound replacements.
extern "C" void func_80108708(CpuContext* ctx);
extern "C" void func_801087F4(CpuContext* ctx);
extern "C" void func_80108310(CpuContext* ctx);
