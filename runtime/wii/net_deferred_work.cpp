// Stand-in until the deferred network work lands (see net_deferred_work.h).
#include "runtime/wii/net_deferred_work.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace NetworkHle {

DeferredNetworkStore& GetDeferredNetworkStore() {
  static DeferredNetworkStore* const store = new DeferredNetworkStore;
  return *store;
}

void AbortPendingDeferredConnects(uint32_t slot, int32_t result) {
  StandInLog::Record("NetworkHle::AbortPendingDeferredConnects " + std::to_string(slot) + " " +
                     std::to_string(result));
}

}  // namespace NetworkHle
