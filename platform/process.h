// The running process itself.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace platform {
// The operating system's identifier of this process.
uint32_t ProcessId();

// Flushes the C and C++ standard output streams, then ends the process at
// once with `code`. Nothing else runs on the way out: no atexit handler, no
// static destructor, no other thread. Never returns.
[[noreturn]] void ExitProcessNow(int code);

// The scheduling priority one step above normal that the game runs at: nice
// -5 unless the process already runs at that or higher. Threads started
// afterwards inherit it (on Linux the value belongs to each thread). Raising
// it usually needs a privilege; the refusal's error number is in the status.
constexpr int kAboveNormalNiceValue = -5;
Status RaiseProcessPriority();
}  // namespace platform
