// Host fibers under the guest threads: symmetric switches between execution
// contexts on one host thread. The thread that starts the scheduler becomes a
// fiber without a stack of its own (its context is captured the first time
// it switches away); created fibers run on a stack of their own with a guard
// page below it.
//
// Every switch hands the processor over directly: the outgoing context is
// stored in its own handle and the target's is resumed. The target's saved
// MXCSR comes back with it, so code that resumes guest work sets the host
// floating-point mode itself (see KvrzApplyHostNiMode).
#pragma once

#include <cstdint>

namespace HostContext {

struct Fiber;
// Null: none.
using Handle = Fiber*;
using Procedure = void (*)(void* parameter);

// Makes the calling thread a fiber; out receives its handle. A thread that
// is a fiber already gets its current handle, and remains so after
// ShutdownScheduler. False only when no handle could be made.
bool InitializeScheduler(Handle& out);
// Ends what InitializeScheduler began on this thread; call it on that fiber.
void ShutdownScheduler(Handle scheduler);

// A fiber that will run procedure(parameter) on a stack of stackSize bytes
// the first time something switches to it. Null when no stack could be
// mapped. The procedure must never return: it ends by switching away for good.
Handle Create(uint64_t stackSize, Procedure procedure, void* parameter);
// Frees a fiber that is not running, and its stack, without running anything
// on it: frames still on a suspended fiber's stack are dropped, not unwound.
// Null does nothing; the running fiber is refused with a line.
void Destroy(Handle fiber);
// Whether the handle is the fiber running on this thread (false for null).
bool IsCurrent(Handle fiber);
// Suspends the running fiber into its handle and resumes the target; returns
// when something switches back. A switch to the running fiber, to null, or to
// a fiber that is not suspended returns at once.
void Switch(Handle target);

}  // namespace HostContext
