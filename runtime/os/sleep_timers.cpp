/*
 * Wakes guest threads from timed sleeps using two records: a list of deadlines and a set of
 * threads still owed a resume. ProcessSleepTimers reads the time once, takes due timers one by one
 * and lets the thread's guest state decide between resume, retry and drop. It then runs the
 * reconciler if a pass is due, which compares the two records and resumes threads that stayed
 * parked without a timer. Locks are released before a thread is resumed.
 */
#include "runtime/os/sleep_timers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/host_clock.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_fiber_log.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/sleep_timers_testing.h"
#include "runtime/os/thread_wakeup.h"

namespace OsHleInternal {

std::vector<SleepTimerEntry> gSleepTimers;
std::mutex gSleepTimerMutex;
std::unordered_set<uint32_t> gOutstandingParks;
std::mutex gOutstandingParkMutex;

namespace {
using namespace GuestOs;
using Fiber::detail::LogOs;
using Fiber::GuestFiberManager;

constexpr int kTimersPerCall = 64;
constexpr int64_t kRetryDelayNs = 2'000'000;        // a timer whose thread still runs
constexpr int64_t kReconcilerPeriodNs = 50'000'000;  // at most one pass per period
constexpr int64_t kLostAfterNs = 100'000'000;        // parked this long without a timer

// The reconciler's state: when its next pass may run, and when each parked
// thread without a timer was first seen.
std::atomic<int64_t> strandScanDueAt{0};
std::unordered_map<uint32_t, int64_t> strandFirstSeen;
// Reconcile holds this while it takes the timer mutex or the park mutex, so code holding either of
// those must not lock this one.
std::mutex strandMutex;

// The present as the timers measure it: virtual with deterministic timing.
int64_t NowNs() {
  const HostClock::TimePoint now = DetClock::detail::g_enabled ? DetClock::NowTimePoint() : HostClock::Now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
}

// Expects ns not to be negative, since the subtraction itself would overflow otherwise. With at 5
// below the maximum and ns = 10, the result is the maximum.
int64_t AddSaturating(int64_t at, int64_t ns) {
  return at > std::numeric_limits<int64_t>::max() - ns ? std::numeric_limits<int64_t>::max() : at + ns;
}

// Whether the thread's state and suspend count can be read at all.
bool ThreadWordsMapped(uint32_t thread) { return Memory::Contains(thread + Thread::kState, 8); }

// The caller holds gSleepTimerMutex, which is not recursive, so these Locked helpers must not take
// it themselves.
bool HasTimerLocked(uint32_t thread) {
  return std::any_of(gSleepTimers.begin(), gSleepTimers.end(),
                     [thread](const SleepTimerEntry& entry) { return entry.thread == thread; });
}

void RemoveTimersLocked(uint32_t thread) {
  std::erase_if(gSleepTimers, [thread](const SleepTimerEntry& entry) { return entry.thread == thread; });
}

// Resumes a sleeper on ctx as its wake-up would (OSResumeThread with r3 = thread).
void ResumeSleeper(CpuContext* ctx, uint32_t thread) {
  ctx->gpr[3] = thread;
  OSResumeThread_HLE(ctx);
}

// Takes the first due timer in arming order; false when none is due.
bool TakeDueTimer(int64_t now, SleepTimerEntry& taken) {
  std::lock_guard lock(gSleepTimerMutex);
  // Arming order decides, not the earliest deadline: with deadlines 30 and 10 armed in that order
  // and now = 40, the 30 is taken first.
  const auto due = std::find_if(gSleepTimers.begin(), gSleepTimers.end(),
                                [now](const SleepTimerEntry& entry) { return entry.deadline <= now; });
  if (due == gSleepTimers.end()) return false;
  taken = *due;
  gSleepTimers.erase(due);
  return true;
}

void FireTimer(CpuContext* ctx, uint32_t thread, int64_t now) {
  // The timer is dropped here but the park mark stays; the reconciler clears it when it finds the
  // words unmapped.
  if (thread == 0 || !ThreadWordsMapped(thread)) return;
  const uint16_t state = Memory::Read16(thread + Thread::kState);
  const auto suspends = static_cast<int32_t>(Memory::Read32(thread + Thread::kSuspendCount));
  if (state == Thread::kStateRunning) {
    // Its sleep has not taken effect yet: try again shortly.
    std::lock_guard lock(gSleepTimerMutex);
    // A timer armed since this one was taken wins over the retry. The retry lies 2 ms past the
    // caller's fixed now, so the same ProcessSleepTimers call cannot take it again.
    if (!HasTimerLocked(thread)) gSleepTimers.push_back({thread, AddSaturating(now, kRetryDelayNs)});
  } else if (state == Thread::kStateReady && suspends > 0) {
    // Cleared before the resume, so that a new park marked during the resume is not erased
    // afterwards.
    ClearOutstandingPark(thread);
    ResumeSleeper(ctx, thread);
  } else {
    LogOs("sleep-timer stale for thread 0x%x (state=%u suspends=%d); dropped without consuming a suspension", thread,
          static_cast<unsigned>(state), suspends);
    ClearOutstandingPark(thread);
  }
}

// One pass over the parked threads; resumes those stranded without a timer.
void Reconcile(CpuContext* ctx) {
  std::vector<uint32_t> listed;
  {
    // Works on a copy because ClearOutstandingPark, called in the loop below, locks this mutex and
    // erases from the set.
    std::lock_guard lock(gOutstandingParkMutex);
    listed.assign(gOutstandingParks.begin(), gOutstandingParks.end());
  }
  std::vector<uint32_t> lost;
  {
    std::lock_guard lock(strandMutex);
    // Forgets threads that are no longer parked, so a later park starts its 100 ms afresh.
    std::erase_if(strandFirstSeen, [&listed](const auto& seen) {
      return std::find(listed.begin(), listed.end(), seen.first) == listed.end();
    });
    const int64_t now = NowNs();
    for (const uint32_t thread : listed) {
      if (SleepTimerIsPending(thread)) {
        strandFirstSeen.erase(thread);
        continue;
      }
      if (!ThreadWordsMapped(thread) || GuestFiberManager::IsTerminated(thread)) {
        ClearOutstandingPark(thread);
        strandFirstSeen.erase(thread);
        continue;
      }
      const uint16_t state = Memory::Read16(thread + Thread::kState);
      const auto suspends = static_cast<int32_t>(Memory::Read32(thread + Thread::kSuspendCount));
      // Only a ready thread with a positive suspend count still looks parked; resuming any other
      // could consume a suspension that the sleep did not make.
      if (state != Thread::kStateReady || suspends <= 0) {
        ClearOutstandingPark(thread);
        strandFirstSeen.erase(thread);
        continue;
      }
      // try_emplace keeps an existing time. A thread first seen at 0 ms stays put in a pass at 50
      // ms and counts as lost in one at 100 ms.
      const auto [seen, first] = strandFirstSeen.try_emplace(thread, now);
      if (!first && now - seen->second >= kLostAfterNs) {
        strandFirstSeen.erase(seen);
        ClearOutstandingPark(thread);
        lost.push_back(thread);
      }
    }
  }
  // Resumes wait until strandMutex is released, since a nested pass on this host thread would lock
  // it again.
  for (const uint32_t thread : lost) {
    LogOs("reconciler: thread 0x%x park-shaped with no pending wake timer for 100ms; resuming lost sleeper", thread);
    ResumeSleeper(ctx, thread);
  }
}
}  // namespace

bool ProcessSleepTimers(CpuContext* ctx) {
  const int64_t now = NowNs();
  bool took = false;
  for (int turn = 0; turn < kTimersPerCall; ++turn) {
    SleepTimerEntry entry{};
    if (!TakeDueTimer(now, entry)) break;
    took = true;
    FireTimer(ctx, entry.thread, now);
  }
  int64_t due = strandScanDueAt.load();
  // The exchange claims the pass and moves the next one 50 ms on before Reconcile starts, so a
  // nested or concurrent call does not begin a second.
  if (now >= due && strandScanDueAt.compare_exchange_strong(due, AddSaturating(now, kReconcilerPeriodNs))) {
    Reconcile(ctx);
  }
  return took;
}

void ScheduleSleepTimer(uint32_t thread, uint64_t ticks) {
  const int64_t now = NowNs();
  // A length of 0, or one too long to convert, is due at once.
  const int64_t deadline = AddSaturating(now, DetClock::TicksToNanoseconds(ticks));
  std::lock_guard lock(gSleepTimerMutex);
  // Removing first keeps one entry per thread and moves a rearmed thread to the end of the arming
  // order.
  RemoveTimersLocked(thread);
  gSleepTimers.push_back({thread, deadline});
}

// The park mark is left alone, so a thread that stays parked after this is eventually resumed by
// the reconciler.
void CancelSleepTimer(uint32_t thread) {
  std::lock_guard lock(gSleepTimerMutex);
  RemoveTimersLocked(thread);
}

uint64_t NextSleepTimerTicks() {
  std::lock_guard lock(gSleepTimerMutex);
  uint64_t earliest = ~uint64_t{0};
  for (const SleepTimerEntry& entry : gSleepTimers) {
    const HostClock::TimePoint deadline(
        std::chrono::duration_cast<HostClock::Clock::duration>(std::chrono::nanoseconds(entry.deadline)));
    earliest = std::min(earliest, DetClock::TicksAtOrAfter(deadline));
  }
  return earliest;
}

bool SleepTimerIsPending(uint32_t thread) {
  std::lock_guard lock(gSleepTimerMutex);
  return HasTimerLocked(thread);
}

void MarkParkOutstanding(uint32_t thread) {
  std::lock_guard lock(gOutstandingParkMutex);
  gOutstandingParks.insert(thread);
}

void ClearOutstandingPark(uint32_t thread) {
  std::lock_guard lock(gOutstandingParkMutex);
  gOutstandingParks.erase(thread);
}

void ResetSleepTimersForTesting() {
  {
    std::lock_guard lock(gSleepTimerMutex);
    gSleepTimers.clear();
  }
  {
    std::lock_guard lock(gOutstandingParkMutex);
    gOutstandingParks.clear();
  }
  std::lock_guard lock(strandMutex);
  strandFirstSeen.clear();
  // Zero makes a pass due at the next ProcessSleepTimers call.
  strandScanDueAt.store(0);
}

}  // namespace OsHleInternal
