// Sleep timers behind timed guest sleeps: firing, the retry of a timer whose
// thread still runs, stale timers, the reconciler that rescues a parked
// thread left without a timer, and the timed sleep that arms them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/os/scheduler_test_support.h"

namespace {
using namespace scheduler_test;
using OsHleInternal::gOutstandingParks;
using OsHleInternal::ProcessSleepTimers;
using OsHleInternal::ScheduleSleepTimer;
using OsHleInternal::SleepTimerIsPending;

// The expected log texts below spell this address out as 0x80300400, so a change of index here
// breaks them.
constexpr uint32_t kSleeper = ThreadAt(1);
constexpr uint32_t kOther = ThreadAt(2);
// The time base runs at 40.5 MHz, so 3 ms are 121500 ticks and an hour is 3600 * 40500000.
constexpr uint64_t kMillisecond = 40500;  // time-base ticks

class SleepTimersTest : public SchedulerTest {
 protected:
  // Takes the park mutex itself, so a caller must not already hold it.
  static bool Parked(uint32_t thread) {
    std::lock_guard lock(OsHleInternal::gOutstandingParkMutex);
    return gOutstandingParks.contains(thread);
  }
  // The state a timed sleep leaves its thread in: ready but suspended.
  static void Park(uint32_t thread, int32_t priority = 20) {
    // The suspend count of 1 is what a firing timer consumes to make the thread runnable. No timer
    // is armed here: each test arms its own or leaves it out on purpose.
    PutThread(thread, Thread::kStateReady, priority, 1);
    OsHleInternal::MarkParkOutstanding(thread);
  }
  static int32_t Suspends(uint32_t thread) {
    return static_cast<int32_t>(Memory::Read32(thread + Thread::kSuspendCount));
  }
};

// From a start at 0 ms, the timer falls due at 1 ms, finds the thread running and is moved to 3
// ms. The call at 2 ms does nothing, and the call at 3 ms resumes the thread, which was parked in
// the meantime.
TEST_F(SleepTimersTest, ATimerDueWhileItsThreadRunsIsRetriedAndFiresOnceTheThreadSleeps) {
  PutThread(kSleeper, Thread::kStateRunning, 20);
  ScheduleSleepTimer(kSleeper, kMillisecond);
  EXPECT_FALSE(ProcessSleepTimers(&ctx_)) << "not due yet";

  clock_.Advance(1ms);
  // The result is true although no thread was resumed: taking a due timer is enough.
  EXPECT_TRUE(ProcessSleepTimers(&ctx_));
  EXPECT_TRUE(SleepTimerIsPending(kSleeper)) << "re-armed";
  EXPECT_EQ(OsHleInternal::NextSleepTimerTicks(), DetClock::TicksAtOrAfter(clock_.Now() + 2ms));
  EXPECT_EQ(Suspends(kSleeper), 0);

  clock_.Advance(1ms);
  EXPECT_FALSE(ProcessSleepTimers(&ctx_)) << "2 ms after the retry, not 1";

  // The timer armed by the retry is still pending, so parking the thread now needs no new one.
  Park(kSleeper);
  clock_.Advance(1ms);
  EXPECT_TRUE(ProcessSleepTimers(&ctx_));
  EXPECT_EQ(Suspends(kSleeper), 0);
  EXPECT_EQ(QueueOf(RunQueue(20)), std::vector<uint32_t>{kSleeper});
  EXPECT_FALSE(SleepTimerIsPending(kSleeper));
  EXPECT_FALSE(Parked(kSleeper));
}

// A due timer may only undo a suspension that a sleep made. This thread waits on something else
// with a suspend count of 0, so resuming it would be wrong; the timer and the park mark both go.
TEST_F(SleepTimersTest, ATimerWhoseThreadIsNotSleepingIsDroppedWithALine) {
  PutThread(kSleeper, Thread::kStateWaiting, 20, 0);
  OsHleInternal::MarkParkOutstanding(kSleeper);
  ScheduleSleepTimer(kSleeper, 0);
  // Timers for a null and an unmapped thread leave nothing pending and print nothing, since the
  // log must hold exactly the one line for kSleeper.
  ScheduleSleepTimer(0, 0);
  ScheduleSleepTimer(kUnmapped, 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ProcessSleepTimers(&ctx_));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] sleep-timer stale for thread 0x80300400 (state=4 suspends=0); dropped without consuming a "
            "suspension\n");
  EXPECT_FALSE(Parked(kSleeper));
  EXPECT_FALSE(SleepTimerIsPending(0));
  EXPECT_FALSE(SleepTimerIsPending(kUnmapped));
  EXPECT_EQ(Memory::Read16(kSleeper + Thread::kState), Thread::kStateWaiting) << "no suspension consumed";
}

TEST_F(SleepTimersTest, AtMost64TimersFireInOneCall) {
  // Running threads are used because their timers are re-armed 2 ms on instead of disappearing, so
  // a timer that was taken can be told from one still due.
  for (uint32_t n = 0; n < 70; ++n) {
    PutThread(0x80400000 + 0x400 * n, Thread::kStateRunning, 20);
    ScheduleSleepTimer(0x80400000 + 0x400 * n, 0);
  }
  // Counts the entries whose deadline, in nanoseconds of the host clock, has come. The lock ends
  // with the lambda, before the next ProcessSleepTimers call.
  const auto dueNow = [this] {
    std::lock_guard lock(OsHleInternal::gSleepTimerMutex);
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch()).count();
    return std::count_if(OsHleInternal::gSleepTimers.begin(), OsHleInternal::gSleepTimers.end(),
                         [now](const OsHleInternal::SleepTimerEntry& entry) { return entry.deadline <= now; });
  };
  EXPECT_TRUE(ProcessSleepTimers(&ctx_));
  EXPECT_EQ(dueNow(), 6) << "64 were taken (and re-armed later), 6 wait for the next call";
  // The clock has not moved, so the 64 re-armed timers are still 2 ms away and this call has just
  // the remaining 6 to take.
  EXPECT_TRUE(ProcessSleepTimers(&ctx_));
  EXPECT_EQ(dueNow(), 0);
}

// Mend: the deadline of the longest sleep saturates instead of wrapping
// around into the past, which fired it at once.
TEST_F(SleepTimersTest, TheLongestSleepStaysInTheFuture) {
  Park(kSleeper);
  Park(kOther);
  ScheduleSleepTimer(kSleeper, DetClock::kMaxConvertibleTicks);
  ScheduleSleepTimer(kOther, DetClock::kMaxConvertibleTicks + 1);  // too long to convert: due at once
  // An hour separates the two outcomes: the saturated deadline is still ahead, while the timer
  // that was due at once has fired.
  clock_.Advance(1h);
  EXPECT_TRUE(ProcessSleepTimers(&ctx_));
  EXPECT_EQ(Suspends(kSleeper), 1);
  EXPECT_TRUE(SleepTimerIsPending(kSleeper));
  EXPECT_EQ(Suspends(kOther), 0);
}

// The first call at 0 ms starts the wait, the pass at 50 ms is too early, the call at 99 ms makes
// no pass, and the one at 100 ms resumes the thread.
TEST_F(SleepTimersTest, TheReconcilerResumesAParkedThreadLeftWithoutATimerFor100ms) {
  const uint32_t running = ThreadAt(3);
  const uint32_t timed = ThreadAt(4);
  Park(kSleeper);
  PutThread(running, Thread::kStateRunning, 20);  // not parked any more: only forgotten
  OsHleInternal::MarkParkOutstanding(running);
  Park(timed);
  // One hour in ticks, far beyond the 100 ms that the test covers.
  ScheduleSleepTimer(timed, 3600 * 40500000ull);  // has its timer: left alone

  testing::internal::CaptureStderr();
  ProcessSleepTimers(&ctx_);  // first seen now
  EXPECT_FALSE(Parked(running));
  clock_.Advance(50ms);
  ProcessSleepTimers(&ctx_);
  clock_.Advance(49ms);
  ProcessSleepTimers(&ctx_);  // not a pass: the last was 49 ms ago
  EXPECT_EQ(Suspends(kSleeper), 1) << "99 ms";
  // Now 50 ms have gone by since the last pass, so a new one runs, and the thread has been without
  // a timer for the full 100 ms.
  clock_.Advance(1ms);
  ProcessSleepTimers(&ctx_);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("[os] reconciler: thread 0x80300400 park-shaped with no pending wake timer for 100ms; resuming "
                     "lost sleeper\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(Suspends(kSleeper), 0);
  EXPECT_EQ(QueueOf(RunQueue(20)), std::vector<uint32_t>{kSleeper});
  EXPECT_FALSE(Parked(kSleeper));
  EXPECT_TRUE(Parked(timed));
  EXPECT_EQ(Suspends(timed), 1);
}

TEST_F(SleepTimersTest, ATimedSleepParksTheThreadUntilItsTimerFires) {
  StartBoot(16, /*adopt=*/false);
  // The tick count is passed as two 32-bit halves, high half first: 0 and 121500.
  Call<&OS__SleepTicks_HLE>(0, static_cast<uint32_t>(3 * kMillisecond));

  // Each real-time idle pass waits a millisecond; the fourth finds the timer due.
  EXPECT_EQ(Pumps().retraceWaits, 3u);
  // As many polls as waits: the fourth pass resumes the thread before it gets as far as a poll.
  EXPECT_EQ(Pumps().polls.size(), 3u);
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(Suspends(kBoot), 0);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  EXPECT_FALSE(SleepTimerIsPending(kBoot));
  EXPECT_FALSE(Parked(kBoot));
  EXPECT_TRUE(GuestFiberManager::HasFiber(kBoot)) << "adopted when its timer woke it";
  EXPECT_TRUE(OS_HLE_InterruptsEnabled());
}

// With the scheduler disabled no other thread could be chosen, so the sleep gives up before it
// suspends anything. The second call takes the same path and shows that the line is not repeated.
TEST_F(SleepTimersTest, ATimedSleepThatCannotParkReturnsAtOnceAndSaysSoOnce) {
  StartBoot(16);
  Memory::Write32(kSchedulerDisableCount, 2);
  testing::internal::CaptureStderr();
  Call<&OS__SleepTicks_HLE>(0, kMillisecond);
  Call<&OS__SleepTicks_HLE>(0, kMillisecond);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] OSSleepTicks: thread 0x8026d568 cannot park (scheduler nesting 2); busy-returning so the caller "
            "retries.\n");
  EXPECT_EQ(Suspends(kBoot), 0);
  EXPECT_FALSE(SleepTimerIsPending(kBoot));
  EXPECT_FALSE(Parked(kBoot));
  // No poll means that the idle loop was never entered.
  EXPECT_EQ(Pumps().polls.size(), 0u);
}

// Here the suspension does take place, but SelectThread returns without a switch. The sleep must
// then undo its suspend count, thread state, timer and park mark, or a later timer would act on a
// thread that never slept.
TEST_F(SleepTimersTest, ATimedSleepThatDoesNotSwitchAwayIsRevertedAndSaysSoOnce) {
  // The current context is no thread's: the scheduler cannot switch away.
  StartBoot(16);
  Memory::Write32(kCurrentContext, 0);
  testing::internal::CaptureStderr();
  Call<&OS__SleepTicks_HLE>(0, kMillisecond);
  Call<&OS__SleepTicks_HLE>(0, kMillisecond);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] OSSleepTicks: thread 0x8026d568 failed to switch away while parking; reverted the suspension and "
            "busy-returned.\n");
  EXPECT_EQ(Suspends(kBoot), 0);
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
  EXPECT_FALSE(SleepTimerIsPending(kBoot));
  EXPECT_FALSE(Parked(kBoot));
  // The fiber's own state has to be runnable again too, not just the guest's thread record.
  EXPECT_EQ(GuestFiberManager::GetFiber(kBoot)->state, Fiber::ThreadState::kReady);
}

// The same unmapped address faults twice, first in the suspend and then in the sleep itself. Both
// report it instead of throwing to the caller, and interrupts must come back on along this path as
// well.
TEST_F(SleepTimersTest, ATimedSleepOnAnUnmappedThreadIsLogged) {
  Memory::Write32(kCurrentThread, kUnmapped);
  testing::internal::CaptureStderr();
  Call<&OS__SleepTicks_HLE>(0, kMillisecond);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[os] OSSuspendThread: memory error at 0x700002cc (no mapped region)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[os] OSSleepTicks: memory error at 0x700002cc (no mapped region)\n"), std::string::npos) << log;
  EXPECT_TRUE(OS_HLE_InterruptsEnabled()) << "restored";
}

}  // namespace
