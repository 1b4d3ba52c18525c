// For tests only; the program never includes this header.
#pragma once

// Clears the once-flags and call counters that limit the set-up lines, and the host mask.
void ResetInterruptSetupForTesting();
