/*
 * Records both calls under the real manager's method names, and keeps no state here.
 */
#include "runtime/app/guest_fibers_stand_in.h"

#include "runtime/cpu/stand_in_log.h"

namespace GuestFibersStandIn {
void Initialize() { StandInLog::Record("Fiber::GuestFiberManager::Initialize"); }
void Shutdown() { StandInLog::Record("Fiber::GuestFiberManager::Shutdown"); }
}  // namespace GuestFibersStandIn
