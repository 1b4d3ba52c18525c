// For tests only; the program never includes this header.
#pragma once

// Forgets the re-enable pump's last run, so the next off-to-on turn of the
// interrupt state runs it (with the host clock at 1 ms or later).
void ResetReenablePumpForTesting();
