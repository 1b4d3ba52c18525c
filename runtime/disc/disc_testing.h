// For tests only; the program never includes this header. DVDInit and the
// state it builds exist once per process; these put everything back to the
// start so one test program can run many scenarios.
#pragma once

#include <vector>

#include "runtime/disc/guest_callback_queue.h"
#include "runtime/disc/read_cache.h"
#include "runtime/disc/runtime_riivolution.h"

void ResetDiscIndexForTesting();
void ResetRuntimeFstForTesting();
void ResetDiscReadsForTesting();
// DVDInit over the disc folder and these overlays in place of this run's
// discovery (which runs once per process and reads "Config.toml").
void DVDInitWithOverlaysForTesting(const std::vector<RuntimeRiivolution::Overlay>& overlays);

// All of the disc layer's state: waits for a running preload, then empties
// the read cache, the index, the table, the callback queue and the read
// state (DVDInit runs again on its next call).
inline void ResetDiscStateForTesting() {
  ResetReadCacheForTesting();
  ResetDiscIndexForTesting();
  ResetRuntimeFstForTesting();
  ResetDiscReadsForTesting();
  ResetGuestCallbackQueueForTesting();
}
