// For tests only; the program never includes this header.
#pragma once

#include <cstdint>

namespace HostContext {
// Fibers made by Create and not yet destroyed, in this process.
uint64_t LiveCreatedFibersForTesting();
}  // namespace HostContext
