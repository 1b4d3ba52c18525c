// Stand-in until the video interface and audio land (the retrace pump with
// the one, the audio pump with the other): two of the three pumps the
// renderer's frame-wait callback runs, under their real names in a namespace
// of their own so the real ones replace them in one place. Each only records
// its call in StandInLog (runtime/cpu/stand_in_log.h).
#pragma once

namespace DeferredPumpsStandIn {
// Runs at most `budget` due retraces on a scratch guest context.
void VI_HLE_ProcessRetracesDeferred(int budget);
// Runs one real-time audio tick.
void Audio_HLE_PollDeferred();
}  // namespace DeferredPumpsStandIn
