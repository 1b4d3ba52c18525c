/*
 * Writes the pump's name and budget to the log and runs no retraces.
 */
#include "runtime/app/deferred_pumps_stand_in.h"

#include <string>

#include "runtime/cpu/stand_in_log.h"

namespace DeferredPumpsStandIn {
void VI_HLE_ProcessRetracesDeferred(int budget) {
  StandInLog::Record("VI_HLE_ProcessRetracesDeferred " + std::to_string(budget));
}
}  // namespace DeferredPumpsStandIn
