// The running process itself.
#pragma once

#include <cstdint>

namespace platform {
// The operating system's identifier of this process.
uint32_t ProcessId();
}  // namespace platform
