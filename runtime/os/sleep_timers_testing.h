// For tests only; the program never includes this header.
#pragma once

namespace OsHleInternal {
// Empties every timer and park and restarts the reconciler's schedule, so
// each scenario starts from a fresh process's state.
void ResetSleepTimersForTesting();
}  // namespace OsHleInternal
