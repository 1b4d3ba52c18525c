// Deferred network work: requests that wait on the network are finished
// later by the completion pump instead of blocking the emulation thread.
//
// Stand-in until the deferred network work lands: the store holds only the
// completion queue that the name-lookup threads fill, and
// AbortPendingDeferredConnects, with no pending connects to mark, only
// records its call in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "runtime/wii/net_name_resolution.h"

namespace NetworkHle {

struct DeferredNetworkStore {
  std::mutex completionMutex;
  // Finished name lookups, filled by their threads (QueueDeferredDnsCompletion).
  std::deque<DeferredDnsCompletion> completionQueue;
};

// Made on first use, never destroyed (lookup threads may outlive main).
DeferredNetworkStore& GetDeferredNetworkStore();

// Marks every pending connect of `slot` that has not finished as finished
// with `result`, to be answered at the next completion pass.
void AbortPendingDeferredConnects(uint32_t slot, int32_t result);

}  // namespace NetworkHle
