// For tests only; the program never includes this header.
#pragma once

// Empties the translated-function registry and reopens it, and clears the
// calling thread's dispatch memos, so that each test can register and freeze
// its own scenario. Other threads' memos and the per-address caches of the
// direct-call and gate templates are not touched: tests that use those give
// each scenario its own guest addresses. Never call it while guest code runs.
void ResetTranslatedFunctionRegistryForTesting();

// Resets as above, then registers again, unfrozen, what the program's own
// start-up had registered before the first reset of this process: for tests
// of the start-up records that run after tests of their own scenarios.
void RestoreStartupRegistrationsForTesting();
