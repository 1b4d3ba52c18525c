// The running process itself.
#pragma once

#include <cstdint>

namespace platform {
// The operating system's identifier of this process.
uint32_t ProcessId();

// Flushes the C and C++ standard output streams, then ends the process at
// once with `code`. Nothing else runs on the way out: no atexit handler, no
// static destructor, no other thread. Never returns.
[[noreturn]] void ExitProcessNow(int code);
}  // namespace platform
