// Test-only access to the ARAM calls' state; the program never includes this.
#pragma once

// Clears the AR DMA callback and the copy trace (which reads
// BRINDLE_TRACE_IO again on the next copy).
void ResetAramCallsForTesting();
