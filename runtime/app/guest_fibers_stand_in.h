// Stand-in until the guest fiber manager is merged: the two calls the
// start-up makes of Fiber::GuestFiberManager, under names of their own so the
// real ones replace them in one place. Each only records its call in
// StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

namespace GuestFibersStandIn {
// Fiber::GuestFiberManager::Initialize: turns the main thread into the
// scheduler's fiber before the guest entry runs.
void Initialize();
// Fiber::GuestFiberManager::Shutdown: after the entry returned or failed.
void Shutdown();
}  // namespace GuestFibersStandIn
