// Test-only access to the media-session monitor; the program never includes
// this.
#pragma once

#include <cstdint>

#include "runtime/audio/music_attenuation.h"

namespace MusicAttenuation {

// Monitor threads started since the last stop.
uint64_t MonitorStartsForTesting();
// Polls the monitor has finished since the last stop.
uint64_t MonitorPollsForTesting();
// Waits until the monitor has finished this many polls (true) or has ended
// without them (false).
bool WaitForMonitorPollsForTesting(uint64_t polls);
// Waits until the monitor thread has ended (a failed start ends it).
bool WaitForMonitorEndForTesting();
// Stops the monitor thread, waits for it to end and puts every flag back to
// its start value, so the next SetEnabled(true) starts a monitor again.
void StopMonitorForTesting();

}  // namespace MusicAttenuation
