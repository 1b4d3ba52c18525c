// Stand-in until the deferred pumps land (the retrace pump with the video
// interface, the alarm pump with the guest OS, the audio pump with audio):
// the three pumps the renderer's frame-wait callback runs, under their real
// names in a namespace of their own so the real ones replace them in one
// place. Each only records its call in StandInLog
// (runtime/cpu/stand_in_log.h).
#pragma once

namespace DeferredPumpsStandIn {
// Runs at most `budget` due retraces on a scratch guest context.
void VI_HLE_ProcessRetracesDeferred(int budget);
// Runs at most `budget` due guest alarms on a scratch guest context.
void OS_HLE_ProcessAlarmsDeferred(int budget);
// Runs one real-time audio tick.
void Audio_HLE_PollDeferred();
}  // namespace DeferredPumpsStandIn
