// For tests only; the program never includes this header.
#pragma once

// Forgets this thread's last message, repeat count, warning dumps and cached
// guest strings, as if no OSReport had run on it.
void ResetOsReportStateForTesting();
