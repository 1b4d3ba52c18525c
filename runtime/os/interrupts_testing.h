// For tests only; the program never includes this header.
#pragma once

#include <cstdint>

// How often the re-enable pump's stand-in was called in this process.
uint64_t ReenablePumpStandInCallsForTesting();
