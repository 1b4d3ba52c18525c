// The guest thread scheduler. The game keeps its scheduler state where its
// SDK does, in guest memory (run queues, their bitmap and hint, the
// scheduler-disable count, the current-thread and current-context words),
// and the runtime shadows none of it. SelectThread replaces the SDK's: it
// makes the same choice on the same words, but when no thread is ready it
// runs the runtime's pump points (sleep timers, audio, retraces, alarms)
// until one is, and it hands the processor over by switching fibers instead
// of loading the chosen thread's registers.
//
// Main thread only, on whichever fiber is current. Guest-memory faults are
// not caught here (but for the one read named below): they reach the caller.
#pragma once

#include <cstdint>

#include "runtime/cpu/cpu_context.h"

// r3 on entry is the yield flag: 0 lets a running thread keep the processor
// when no ready thread is more urgent. Returns with r3 = 0 when the running
// thread stays (or nothing could be chosen); after a fiber switch the
// register file is the resumed thread's. A chosen thread without a fiber has
// its saved context loaded, and then nothing returns here. Called while the
// idle loop pumps (no current thread), it returns at once.
void SelectThread(CpuContext* ctx);

namespace OsHleInternal {
// Asks for the next thread, as the SDK's reschedule does: r3 := 0 (no
// yield) and SelectThread.
inline void Reschedule(CpuContext* ctx) {
  ctx->gpr[3] = 0;
  SelectThread(ctx);
}
}  // namespace OsHleInternal

// Host slot at the guest address of the SDK's SelectThread.
extern "C" void func_80107EE8(CpuContext* ctx);
