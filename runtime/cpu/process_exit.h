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

#include <chrono>

namespace ProcessExit {
// The process has one exit, and every road that ends it claims the exit
// first: these endings, the window close and the auto-exit timer. The first
// road to claim it leaves with its own exit code; a road that finds it held
// by another thread waits here for good, since the process is ending under
// it (it must not go on as if it did not). The thread that holds the exit
// may claim it again: an ending that fails while it stops ends as the
// failure says. Returns once the calling thread holds the exit.
void ClaimOrWait();
// The same, waiting at most `limit` for another thread's ending: false when
// that ending still holds the exit then (it is stuck).
bool ClaimOrWaitFor(std::chrono::milliseconds limit);
// Runs the stop hook the first time it is called; later calls (and calls
// made while the first is still running) return at once. On the thread
// that runs the game, as every ending does.
void StopBeforeExit();
// ClaimOrWait, StopBeforeExit, both standard streams flushed, exit(code).
[[noreturn]] void Exit(int code);
// Lets the next StopBeforeExit run the hook again and frees the exit:
// RuntimeMain arms both at each start, before any other thread exists
// (tests start the runtime several times in one process).
void Arm();
}  // namespace ProcessExit
