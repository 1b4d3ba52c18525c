// For tests only; the program never includes this header. The card set-up
// and the trace counters exist once per process; this puts them back to the
// start (and empties the card interface) so one test program can run many
// first starts.
#pragma once

// Also resets the card interface (easel::card::resetCardStateForTesting).
void ResetCardSetupForTesting();
// Both trace counters back to 0.
void ResetCardTraceForTesting();

inline void ResetCardReplacementsForTesting() {
  ResetCardSetupForTesting();
  ResetCardTraceForTesting();
}
