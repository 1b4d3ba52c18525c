// Host timers behind timed guest sleeps, and the set of threads such a sleep
// parked. A timed sleep arms its thread's timer and suspends the thread; the
// scheduler fires due timers (resuming the thread) on every choice and on
// every idle pass. A reconciler, at most once per 50 ms, resumes a parked
// thread that has had no timer for 100 ms, so a lost wake-up cannot strand
// it for good.
//
// Deadlines are host-clock time points, or virtual ones with deterministic
// timing (DetClock::NowTimePoint). Guest-side work runs on the main thread;
// the containers are guarded by their mutexes, each taken briefly and never
// across a call into the guest.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

struct CpuContext;

namespace OsHleInternal {

struct SleepTimerEntry {
  uint32_t thread;   // guest address of the OSThread
  int64_t deadline;  // host-clock nanoseconds
};
// In the order they were armed; at most one entry per thread.
extern std::vector<SleepTimerEntry> gSleepTimers;
extern std::mutex gSleepTimerMutex;
// Threads parked by a timed sleep whose wake-up is still owed.
extern std::unordered_set<uint32_t> gOutstandingParks;
extern std::mutex gOutstandingParkMutex;

// Fires up to 64 due timers (a parked thread is resumed on ctx; one whose
// thread still runs is retried 2 ms later; any other is dropped with a
// line), then runs the reconciler when its 50 ms are up. True when a timer
// was taken.
bool ProcessSleepTimers(CpuContext* ctx);
// Arms the thread's timer `ticks` time-base ticks from now, replacing any it had.
void ScheduleSleepTimer(uint32_t thread, uint64_t ticks);
void CancelSleepTimer(uint32_t thread);
// The first time-base tick at or after the earliest deadline; all ones when none is armed.
uint64_t NextSleepTimerTicks();
bool SleepTimerIsPending(uint32_t thread);

void MarkParkOutstanding(uint32_t thread);
void ClearOutstandingPark(uint32_t thread);

}  // namespace OsHleInternal
