// For tests only; the program never includes this header.
#pragma once

// Empties the translated-function registry and reopens it, and clears the
// calling thread's dispatch memos and the per-address answers the direct-call
// and gate templates kept, so that each test can register and freeze its own
// scenario. Other threads' memos are not touched. Never call it while guest
// code runs.
void ResetTranslatedFunctionRegistryForTesting();

// Resets as above, then registers again, unfrozen, what the program's own
// start-up had registered before the first reset of this process: for tests
// of the start-up records that run after tests of their own scenarios.
void RestoreStartupRegistrationsForTesting();
