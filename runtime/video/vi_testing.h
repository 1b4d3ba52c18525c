// For tests only; the program never includes this header.
#pragma once

#include <filesystem>
#include <optional>

namespace ViTesting {
// Puts g_vi, the V-Sync lock, the flags and (unless told not to) every line
// counter of the retrace clock back at their start, with the anchor at the
// installed clock's now.
void ResetRetraceClock(bool lineCounters = true);
// The presentation's statistics, once-read debug values and pacing memory.
void ResetPresentation();
// The VI replacements' own memory (call counters, the display-copy mode) and
// the 60-frames-per-second option: nullopt reads the configuration again.
void ResetReplacements(std::optional<bool> fps60 = std::nullopt);
// Marks the watchdog and auto-exit threads as started, so retraces in tests
// start neither.
void SkipStallWatchdog();
// Where StartStallWatchdogOnce looks for "autoexit.txt" in place of the
// executable's folder (nullopt: the executable's).
void SetAutoExitFolder(std::optional<std::filesystem::path> folder);
}  // namespace ViTesting
