// The one road out of the process for every ending that does not return
// through RuntimeMain (the guest's exit and reset, the fatal contract's
// endings): what the process asked to be stopped first stops
// (g_cpuHooks.stopBeforeExit), then the process leaves through the ordinary
// exit, so the handlers registered at exit still run.
//
// The stop comes before exit(), not in a handler registered at exit: exit()
// destroys every function-local static made after such a handler was
// registered before it runs, and the renderer first makes many of its own
// while the game runs. A joinable thread left to a static destructor ends
// the process in std::terminate, and a condition variable a thread still
// waits on hangs its destructor.
#pragma once

namespace ProcessExit {
// Runs the stop hook the first time it is called; later calls (and calls
// made while the first is still running) return at once. On the thread
// that runs the game, as every ending does.
void StopBeforeExit();
// StopBeforeExit, both standard streams flushed, exit(code).
[[noreturn]] void Exit(int code);
// Lets the next StopBeforeExit run the hook again: RuntimeMain arms it at
// each start (tests start the runtime several times in one process).
void Arm();
}  // namespace ProcessExit
