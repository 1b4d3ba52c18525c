// Creating, suspending, ending, cancelling, joining and detaching guest
// threads, and timed sleeps: the replacements of the SDK's calls, editing
// the game's OSThread records and queues as the SDK does and keeping the
// fiber manager in step, so that every live guest thread has a fiber and an
// ended one gives its fiber up.
//
// Each takes the caller's register file (null: the persistent one), reads its
// arguments from r3 up and writes its result to r3. A guest-memory fault is
// caught, logged under "os" with the replacement's name, and answered with
// r3 = 0 where there is a result, after the interrupt state is restored.
#pragma once

#include <cstdint>

struct CpuContext;

// The guest routines and words of one title that creation and termination
// use; 0 where the title has none.
struct ThreadLifecycleRoutines {
  // OSInitContext: r3 context, r4 entry, r5 stack pointer. Without it no
  // thread can be created.
  uint32_t contextInitializer = 0;
  // OSExitThread: the return address of every created thread's entry.
  uint32_t exitThread = 0;
  // __OSUnlockAllMutex: r3 thread; releases every mutex it owns.
  uint32_t unlockAllMutex = 0;
  // The floating-point exception entry of the SDK's error-handler table:
  // new threads trap floating-point exceptions while it is non-zero.
  uint32_t floatingPointHandlerEntry = 0;
  // The SDK's FPSCR enable-bits word (its first byte is used).
  uint32_t fpscrEnableBits = 0;
};
// This game's: it has only the mutex release, at 0x80106738. Filled before
// guest code runs; tests replace it for a scope with runtime_hooks::ScopedHooks.
extern constinit ThreadLifecycleRoutines g_threadLifecycleRoutines;

// r3 thread, r4 entry, r5 parameter, r6 stack top, r7 stack size,
// r8 priority (0..31), r9 attributes (1: detached). r3 := 1 when created
// (ready but suspended once), 0 when refused.
void OSCreateThread_HLE(CpuContext* ctx);
// r3 exit value: ends the current thread and hands the processor on.
void OSExitThread_HLE(CpuContext* ctx);
// r3 thread: ends it (exit value untouched) unless it has ended already.
void OSCancelThread_HLE(CpuContext* ctx);
// r3 thread, r4 address for its exit value (0: none): waits for it to end;
// r3 := 1 when it ended and was reaped, else 0.
void OSJoinThread_HLE(CpuContext* ctx);
// r3 thread: nobody will join it; an ended one is reaped now.
void OSDetachThread_HLE(CpuContext* ctx);
// r3 thread: r3 := the suspend count before the call.
void OSSuspendThread_HLE(CpuContext* ctx);
// r3:r4 ticks: parks the current thread until its sleep timer fires. A
// thread that cannot be parked returns at once (the caller retries).
void OS__SleepTicks_HLE(CpuContext* ctx);

namespace OsHleInternal {
// Ends a thread: context cleared, moribund (or gone when detached) with
// `value` as its exit value when it ends itself, its fiber ended, its
// mutexes released, its joiners woken.
void TerminateThreadCommon(CpuContext* ctx, uint32_t thread, bool ownExit, uint32_t value);
// The end of a created thread whose entry returned with its result in r3:
// the exit its return address leads to. Hands the processor on for good;
// returns only when nothing could take it (a fault, or scheduling disabled).
void ExitReturnedGuestThread(CpuContext* ctx, uint32_t thread);
}  // namespace OsHleInternal

// Host slots at the guest addresses of the bound replacements.
extern "C" void func_80108154(CpuContext* ctx);
extern "C" void func_80108598(CpuContext* ctx);
