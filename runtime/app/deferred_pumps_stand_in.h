// Stand-in until the video interface lands: the retrace pump that the
// renderer's frame-wait callback runs first, under its real name in a
// namespace of its own so the real one replaces it in one place. It only
// records its call in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

namespace DeferredPumpsStandIn {
// Runs at most `budget` due retraces on a scratch guest context.
void VI_HLE_ProcessRetracesDeferred(int budget);
}  // namespace DeferredPumpsStandIn
