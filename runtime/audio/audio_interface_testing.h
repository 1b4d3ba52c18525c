// Test-only access to the audio interface's state; the program never
// includes this.
#pragma once

#include <chrono>
#include <cstdint>

#include "runtime/audio/audio_interface.h"

// Puts every field of g_ai back to its process-start value.
void ResetAudioInterfaceForTesting();
// The clock ConsumeAudioPollDeltaMicros reads (null: the steady clock). Also
// forgets the calling thread's previous poll.
void SetAudioPollClockForTesting(std::chrono::steady_clock::time_point (*clock)());
// Forgets the meter's counts and reports.
void ResetAudioMeterForTesting();
int AudioMeterReportsForTesting();
// Closes the raw dump; the next block looks at AUDIO_RAW_DUMP again.
void ResetAudioRawDumpForTesting();
