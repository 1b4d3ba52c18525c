// Background work that must not slow the game: the calling thread's CPU and
// disk priority dropped to the lowest the system offers, and raised again.
#pragma once

#include "platform/status.h"

namespace platform {
// The nice value and I/O scheduling class of background threads.
constexpr int kBackgroundNiceValue = 19;

// The calling thread (only it, by its thread id) runs at nice 19 in the idle
// I/O class until LeaveThreadBackgroundMode. The first failing step is in
// the status; the steps before it stay applied.
Status EnterThreadBackgroundMode();
// Puts back the calling thread's I/O class and nice value from before
// EnterThreadBackgroundMode. Lowering the nice value again needs a privilege
// that an ordinary user lacks; that refusal is in the status (the thread
// keeps nice 19).
Status LeaveThreadBackgroundMode();

// The calling thread's nice value and whether its I/O class is the idle one.
int CurrentThreadNiceValue();
bool CurrentThreadIoClassIsIdle();
}  // namespace platform
