// For tests and benchmarks only; the program never includes this header.
#pragma once

#include <vector>

#include "runtime/cpu/recomp_mod.h"

namespace RecompMod {
// Forgets every memory reservation, so each test registers its own.
void ClearMemoryReservationsForTesting();
// A copy of the registered executable ranges, in registration order.
std::vector<ExecutableRange> ExecutableRangesForTesting();
// Forgets every executable range, clears the flag tables, switches the guard
// off and rebuilds the fast store paths, so a benchmark can time the same
// loop with and without a range. The memory core keeps the host page
// protection of ranges it was given; a store there faults once and goes on.
void ResetExecutableWriteGuardForTesting();
}  // namespace RecompMod
