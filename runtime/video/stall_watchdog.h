// Two background threads started once per process, at the first retrace:
// the stall watchdog, which says at 12 s and 30 s whether the game has shown
// anything and dumps the guest threads when it has not (so a boot that hangs
// before its first frame leaves a diagnosis in the log), and the optional
// auto-exit timer for unattended runs, armed by "autoexit.txt" beside the
// executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

// Starts both threads the first time it is called; later calls do nothing.
// A thread that cannot start throws std::system_error.
void StartStallWatchdogOnce();

namespace StallWatchdog {
using Clock = std::chrono::steady_clock;

// What the watchdog's body waits with, reads and dumps through.
struct Seams {
  std::function<void(Clock::time_point)> sleepUntil;
  std::function<uint32_t()> presentedFrames;
  std::function<bool()> black;
  std::function<void()> dumpGuestThreads;
};
// The watchdog's body from `start`: lines at start + 12 s and start + 30 s.
void Run(Clock::time_point start, const Seams& seams);

// The seconds in "autoexit.txt" in that folder when positive; nothing for a
// missing file, no leading integer or a value of 0 or below.
std::optional<int32_t> AutoExitSeconds(const std::filesystem::path& folder);
// The auto-exit thread's body: waits, prints "[runtime] autoexit after <n> s"
// and ends the process with code 0 through the video hook that flushes what
// must reach disk first (at once without one).
[[noreturn]] void AutoExitAfter(int32_t seconds, const std::function<void(std::chrono::seconds)>& sleep);
}  // namespace StallWatchdog
