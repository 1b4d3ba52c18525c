// Sleeping on and waking guest thread queues, resuming suspended threads,
// and guest mutexes with priority inheritance.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu/dispatch.h"
#include "runtime/os/guest_mutex.h"
#include "tests/os/scheduler_test_support.h"

namespace {
using namespace scheduler_test;

constexpr uint32_t kWaiter = ThreadAt(1);
constexpr uint32_t kOwner = ThreadAt(2);
constexpr uint32_t kLocker = ThreadAt(3);
constexpr uint32_t kLockerEntry = 0x80410000;

// Threads of the long-queue test, 0x400 apart above the others.
constexpr uint32_t Waiter(uint32_t n) { return 0x80400000 + 0x400 * n; }

class ThreadWakeupTest : public SchedulerTest {
 protected:
  // Waking without fibers: no record to keep in step.
  void WithoutFibers() { GuestFiberManager::Shutdown(); }
  // Signed, because the count can be below zero: ResumingCountsDown starts one at -2.
  static int32_t Suspends(uint32_t thread) {
    return static_cast<int32_t>(Memory::Read32(thread + Thread::kSuspendCount));
  }
};

TEST_F(ThreadWakeupTest, WakingALongQueueStopsAt256WithALine) {
  WithoutFibers();
  // 300 waiters of equal priority, 44 more than one call wakes, so that a rest stays behind. The
  // last one woken is Waiter(255), at 0x80400000 + 0x400 * 255 = 0x8043FC00.
  for (uint32_t n = 0; n < 300; ++n) {
    PutThread(Waiter(n), Thread::kStateWaiting, 10);
    Enqueue(kWaitQueue, Waiter(n));
  }
  testing::internal::CaptureStderr();
  Call<&OSWakeupThread_HLE>(kWaitQueue);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] OSWakeupThread: hit safety limit, possible queue cycle at 0x80200000\n");
  std::vector<uint32_t> woken;
  std::vector<uint32_t> waiting;
  for (uint32_t n = 0; n < 300; ++n) (n < 256 ? woken : waiting).push_back(Waiter(n));
  EXPECT_EQ(QueueOf(RunQueue(10)), woken);
  EXPECT_EQ(QueueOf(kWaitQueue), waiting);
  EXPECT_EQ(Memory::Read16(Waiter(255) + Thread::kState), Thread::kStateReady);
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), RunQueueBit(10));
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 1u);
}

// One waiter on a queue, woken. r3 shows whether a reschedule followed: it
// keeps the queue address unless the scheduler was asked (and left r3 = 0).
TEST_F(ThreadWakeupTest, OneWaiterByItsStateAndPriority) {
  struct Case {
    const char* name;
    uint16_t state;
    int32_t suspends;
    int32_t priority;
    int runQueue;  // -1: on none
    uint16_t stateAfter;
    // The thread's own link to its queue: the run queue it joined, 0 once unlinked, or the wait
    // queue's address, kept by the suspended waiter although that queue is then empty.
    uint32_t queuePointerAfter;
    bool rescheduled;
  };
  const Case cases[] = {
      {"a lone suspended waiter becomes ready without being queued", Thread::kStateWaiting, 1, 10, -1,
       Thread::kStateReady, kWaitQueue, false},
      {"priority -3 goes on run queue 0", Thread::kStateWaiting, 0, -3, 0, Thread::kStateReady, RunQueue(0), true},
      {"priority 40 goes on run queue 31", Thread::kStateWaiting, 0, 40, 31, Thread::kStateReady, RunQueue(31), true},
      {"a moribund waiter is only unlinked", Thread::kStateMoribund, 0, 10, -1, Thread::kStateMoribund, 0, false},
      {"a waiter that was never started is only unlinked", Thread::kStateNone, 0, 10, -1, Thread::kStateNone, 0, false},
  };
  WithoutFibers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh guest memory for each row: the bitmap is compared whole, so the bit for run queue 0
    // left by the second row would fail the third, which expects the bit for 31 alone.
    Memory::Init(Memory::Config::WiiDefaults());
    PutThread(kWaiter, c.state, c.priority, c.suspends);
    Enqueue(kWaitQueue, kWaiter);
    EXPECT_EQ(Call<&OSWakeupThread_HLE>(kWaitQueue), c.rescheduled ? 0u : kWaitQueue);
    EXPECT_EQ(QueueOf(kWaitQueue), std::vector<uint32_t>{});
    EXPECT_EQ(Memory::Read16(kWaiter + Thread::kState), c.stateAfter);
    EXPECT_EQ(Memory::Read32(kWaiter + Thread::kQueue), c.queuePointerAfter);
    // Clamping to 0..31 picks the queue only: with -3 the thread sits on run queue 0 and its field
    // still reads -3.
    EXPECT_EQ(PriorityOf(kWaiter), c.priority) << "the priority itself stays";
    if (c.runQueue >= 0) {
      EXPECT_EQ(QueueOf(RunQueue(c.runQueue)), std::vector<uint32_t>{kWaiter});
      EXPECT_EQ(Memory::Read32(kRunQueueBitmap), RunQueueBit(c.runQueue));
    } else {
      EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
      EXPECT_EQ(Memory::Read32(kRunQueueHint), 0u);
    }
  }
}

TEST_F(ThreadWakeupTest, EmptyQueuesAndTheHostEntryDoNotReschedule) {
  WithoutFibers();
  EXPECT_EQ(Call<&OSWakeupThread_HLE>(kWaitQueue), kWaitQueue) << "an empty queue";
  EXPECT_EQ(Call<&OSWakeupThread_HLE>(0), 0u) << "no queue";

  PutThread(kWaiter, Thread::kStateWaiting, 12);
  Enqueue(kWaitQueue, kWaiter);
  // A marker that is neither the queue address nor 0, so both a written argument and a reschedule
  // would show in r3.
  ctx_.gpr[3] = 0x1234;
  OS_HLE_WakeupThreadNoReschedule(&ctx_, kWaitQueue);
  EXPECT_EQ(ctx_.gpr[3], 0x1234u) << "r3 kept, no reschedule";
  EXPECT_EQ(QueueOf(RunQueue(12)), std::vector<uint32_t>{kWaiter});
}

TEST_F(ThreadWakeupTest, AWakeDuringARetraceStepDoesNotReschedule) {
  WithoutFibers();
  PutThread(kWaiter, Thread::kStateWaiting, 12);
  Enqueue(kWaitQueue, kWaiter);
  // Without this flag a wake that queues a thread returns 0, as the rows for priorities -3 and 40
  // above show. With it set the thread still moves to its run queue, but r3 keeps the queue
  // address.
  Pumps().advancingRetrace = true;
  EXPECT_EQ(Call<&OSWakeupThread_HLE>(kWaitQueue), kWaitQueue);
  EXPECT_EQ(QueueOf(RunQueue(12)), std::vector<uint32_t>{kWaiter});
}

TEST_F(ThreadWakeupTest, ResumingCountsDown) {
  struct Case {
    int32_t before;
    int32_t after;
  };
  WithoutFibers();
  // The return value is the count before the call, and a negative count is raised to 0: -2 returns
  // -2 and leaves 0, 3 returns 3 and leaves 2. No row goes from 1 to 0, the step that wakes, so
  // even the two that end at 0 queue nothing.
  for (const Case& c : {Case{0, 0}, Case{-2, 0}, Case{3, 2}}) {
    SCOPED_TRACE(c.before);
    Memory::Init(Memory::Config::WiiDefaults());
    PutThread(kWaiter, Thread::kStateReady, 12, c.before);
    EXPECT_EQ(static_cast<int32_t>(Call<&OSResumeThread_HLE>(kWaiter)), c.before);
    EXPECT_EQ(Suspends(kWaiter), c.after);
    EXPECT_EQ(Memory::Read16(kWaiter + Thread::kState), Thread::kStateReady);
    EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u) << "nothing queued";
    EXPECT_EQ(Memory::Read32(kRunQueueHint), 0u);
  }
}

// The last suspension ends: what happens by the thread's state.
TEST_F(ThreadWakeupTest, ResumingToZeroByState) {
  WithoutFibers();
  // A ready thread joins the run queue of its effective priority: base 20,
  // lent 7 by the waiter of a mutex it holds. Its timed sleep is over.
  PutThread(kWaiter, Thread::kStateReady, 20, 1);
  // Head and tail both name kMutexA: a list with one held mutex. The effective priority is found
  // through it, from the thread to the mutex and on to its waiter, giving the lower number of 20
  // and 7.
  Memory::Write32(kWaiter + Thread::kMutexQueue + kQueueHead, kMutexA);
  Memory::Write32(kWaiter + Thread::kMutexQueue + kQueueTail, kMutexA);
  PutThread(kLocker, Thread::kStateWaiting, 7);
  Enqueue(kMutexA, kLocker);
  OsHleInternal::ScheduleSleepTimer(kWaiter, 40500);
  OsHleInternal::MarkParkOutstanding(kWaiter);
  EXPECT_EQ(Call<&OSResumeThread_HLE>(kWaiter), 1u);
  EXPECT_EQ(PriorityOf(kWaiter), 7);
  EXPECT_EQ(QueueOf(RunQueue(7)), std::vector<uint32_t>{kWaiter});
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 1u);
  EXPECT_FALSE(OsHleInternal::SleepTimerIsPending(kWaiter));
  EXPECT_TRUE(OsHleInternal::gOutstandingParks.empty());

  // A waiting thread is put back into its queue by its new priority.
  PutThread(kOwner, Thread::kStateWaiting, 5, 1);
  // Written after PutThread so that current priority 5 and base 15 differ. The thread holds no
  // mutex, so nothing is lent and the resume brings it back to 15.
  Memory::Write32(kOwner + Thread::kBasePriority, 15);
  PutThread(ThreadAt(4), Thread::kStateWaiting, 10);
  // Queued by 5 and 10, kOwner is first. At 15 it must go behind ThreadAt(4), since lower numbers
  // come first; keeping the old place would break the order.
  OsHleInternal::InsertThreadIntoQueueByPriority(kWaitQueueB, kOwner, 5);
  OsHleInternal::InsertThreadIntoQueueByPriority(kWaitQueueB, ThreadAt(4), 10);
  EXPECT_EQ(Call<&OSResumeThread_HLE>(kOwner), 1u);
  EXPECT_EQ(PriorityOf(kOwner), 15);
  EXPECT_EQ(QueueOf(kWaitQueueB), (std::vector<uint32_t>{ThreadAt(4), kOwner}));
  EXPECT_EQ(Memory::Read16(kOwner + Thread::kState), Thread::kStateWaiting);

  // Other states have no wake path: a running thread is made ready, with a line.
  const uint32_t running = ThreadAt(5);
  const uint32_t ended = ThreadAt(6);
  PutThread(running, Thread::kStateRunning, 9, 1);
  PutThread(ended, Thread::kStateMoribund, 9, 1);
  testing::internal::CaptureStderr();
  // The log lines print the raw states: 2 for running, 8 for moribund. Both counts reach 0, but
  // just the running thread becomes ready and joins run queue 9.
  Call<&OSResumeThread_HLE>(running);
  Call<&OSResumeThread_HLE>(ended);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] OSResumeThread: thread 0x80301400 reached suspend count 0 in state=2; recovering as Ready\n"
            "[os] OSResumeThread: thread 0x80301800 reached suspend count 0 in state=8; no wake path - thread lost\n");
  EXPECT_EQ(Memory::Read16(running + Thread::kState), Thread::kStateReady);
  EXPECT_EQ(QueueOf(RunQueue(9)), std::vector<uint32_t>{running});
  EXPECT_EQ(Memory::Read16(ended + Thread::kState), Thread::kStateMoribund);
}

TEST_F(ThreadWakeupTest, ASleepThatCannotSwitchAwayLeavesTheThreadRunning) {
  struct Case {
    const char* name;
    uint32_t queue;
    uint32_t disableCount;
    uint32_t currentContext;
    const char* line;
  };
  // Two ways to stay put: a nesting count of 1 forbids the switch, and with count 0 the idle
  // context is current and the switch does not happen. The caller goes on running in both, so it
  // must not be left on the wait queue.
  const Case cases[] = {
      {"the scheduler is disabled", kWaitQueue, 1, kBoot,
       "[os] OSSleepThread: thread 0x8026d568 tried to block on wait queue 0x80200000 but the scheduler could not "
       "switch away (OSDisableScheduler nesting count 1). Not parking - the caller retries instead of corrupting the "
       "wait queue.\n"},
      {"no switch took place", kWaitQueueB, 0, kIdleContext,
       "[os] OSSleepThread: thread 0x8026d568 tried to block on wait queue 0x80200010 but the scheduler could not "
       "switch away. Not parking - the caller retries instead of corrupting the wait queue.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory::Init(Memory::Config::WiiDefaults());
    StartBoot(16);
    Memory::Write32(kSchedulerDisableCount, c.disableCount);
    Memory::Write32(kCurrentContext, c.currentContext);
    testing::internal::CaptureStderr();
    Call<&OSSleepThread_HLE>(c.queue);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
    EXPECT_EQ(Memory::Read32(kBoot + Thread::kQueue), 0u);
    EXPECT_EQ(QueueOf(c.queue), std::vector<uint32_t>{});
    // The two refusals leave different records: a disabled scheduler leaves the fiber running,
    // while the attempted switch leaves it ready. The guest state reads running in both.
    EXPECT_EQ(GuestFiberManager::GetFiber(kBoot)->state, c.disableCount != 0 ? Fiber::ThreadState::kRunning
                                                                             : Fiber::ThreadState::kReady);
    EXPECT_TRUE(OS_HLE_InterruptsEnabled());
    // Restarted so that the next StartBoot meets no fiber record from this row; the last pass
    // leaves the manager initialized.
    GuestFiberManager::Shutdown();
    GuestFiberManager::Initialize();
  }
}

TEST_F(ThreadWakeupTest, ASleepWithoutAQueueIsLogged) {
  testing::internal::CaptureStderr();
  Call<&OSSleepThread_HLE>(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[os] OSSleepThread: null queue pointer!\n");
}

TEST_F(ThreadWakeupTest, ASleepWithoutACurrentThreadFallsBackOnTheDefaultThread) {
  // The default thread runs, but the current-thread word was never set.
  PutThread(kBoot, Thread::kStateRunning, 16);
  Memory::Write32(kSchedulerDisableCount, 1);  // so that it stays
  testing::internal::CaptureStderr();
  Call<&OSSleepThread_HLE>(kWaitQueueB + 0x100);
  const std::string log = testing::internal::GetCapturedStderr();
  // rfind with start 0 tests a prefix, so lines that the refused sleep adds after this one are
  // allowed.
  EXPECT_EQ(log.rfind("[os] OSSleepThread: registering default thread 0x8026d568 as fiber\n", 0), 0u) << log;
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read32(kCurrentContext), kBoot);
  EXPECT_TRUE(GuestFiberManager::GetFiber(kBoot)->usesSchedulerFiber);
}

TEST_F(ThreadWakeupTest, RecursiveLocksNeedAsManyUnlocks) {
  WithoutFibers();
  StartBoot(16, /*adopt=*/false);
  Call<&OSLockMutex_HLE>(kMutexA);
  Call<&OSLockMutex_HLE>(kMutexA);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kOwner), kBoot);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kCount), 2u);
  // Two locks count 2 but link the mutex once: head and tail both name it.
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kMutexQueue + kQueueHead), kMutexA);
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kMutexQueue + kQueueTail), kMutexA);
  // Put on the queue by hand, since no second thread runs here. Its priority 20 is less urgent
  // than boot's 16, so the last unlock wakes it and boot keeps running.
  PutThread(kWaiter, Thread::kStateWaiting, 20);
  Enqueue(kMutexA, kWaiter);

  Call<&OSUnlockMutex_HLE>(kMutexA);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kCount), 1u);
  EXPECT_EQ(QueueOf(kMutexA), std::vector<uint32_t>{kWaiter}) << "still held";

  // A thread that does not own it changes nothing.
  Memory::Write32(kCurrentThread, kOwner);
  Call<&OSUnlockMutex_HLE>(kMutexA);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kCount), 1u);
  Memory::Write32(kCurrentThread, kBoot);

  Call<&OSUnlockMutex_HLE>(kMutexA);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kOwner), 0u);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kCount), 0u);
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kMutexQueue + kQueueHead), 0u);
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kMutexQueue + kQueueTail), 0u);
  EXPECT_EQ(QueueOf(RunQueue(20)), std::vector<uint32_t>{kWaiter});
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning) << "more urgent than the woken";

  // Without a current thread nothing is locked.
  Memory::Write32(kCurrentThread, 0);
  Call<&OSLockMutex_HLE>(kMutexB);
  EXPECT_EQ(Memory::Read32(kMutexB + Mutex::kOwner), 0u);
}

// What the locking thread saw.
struct LockerSaw {
  // Boot's priority as read once the locker has the mutex, not while boot held it: 20 says that
  // the loan ended before the locker got in.
  int32_t ownerPriorityWhileHeld = 0;
  uint32_t owner = 0;
};
LockerSaw g_locker;

// Runs as the locker's whole body. The lock call blocks while boot holds the mutex, so the two
// reads happen only after boot's last unlock. There is no unlock here: the end of the thread must
// release the mutex.
void LockAndReturn(CpuContext* ctx) {
  ctx->gpr[3] = kMutexA;
  OSLockMutex_HLE(ctx);
  g_locker.owner = Memory::Read32(kMutexA + Mutex::kOwner);
  g_locker.ownerPriorityWhileHeld = PriorityOf(kBoot);
}

TEST_F(ThreadWakeupTest, ABlockedLockerLendsTheOwnerItsPriorityUntilTheLastUnlock) {
  g_locker = {};
  ScopedRoutines routines;
  RegisterEntry(kLockerEntry, &LockAndReturn);
  StartBoot(20);
  // Locked twice, so the first unlock brings the count to 1 and the loan has to survive it.
  Call<&OSLockMutex_HLE>(kMutexA);
  Call<&OSLockMutex_HLE>(kMutexA);
  // Priority 10 beats boot's 20. The new thread starts suspended once and runs at the resume
  // below.
  ASSERT_EQ(CreateThread(kLocker, kLockerEntry, 0, 0x81100000, 0x4000, 10), 1u);

  // The locker preempts the boot thread, blocks on the mutex and lends the
  // boot thread its priority 10; the boot thread runs again.
  EXPECT_EQ(Call<&OSResumeThread_HLE>(kLocker), 1u);
  // The resume has returned by now, which needs a real switch to the locker and back; hence this
  // test keeps fibers on.
  EXPECT_EQ(Memory::Read16(kLocker + Thread::kState), Thread::kStateWaiting);
  EXPECT_EQ(Memory::Read32(kLocker + Thread::kMutex), kMutexA);
  EXPECT_EQ(QueueOf(kMutexA), std::vector<uint32_t>{kLocker});
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(PriorityOf(kBoot), 10);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);

  Call<&OSUnlockMutex_HLE>(kMutexA);
  EXPECT_EQ(PriorityOf(kBoot), 10) << "still held once";
  EXPECT_EQ(Memory::Read16(kLocker + Thread::kState), Thread::kStateWaiting);

  // The last unlock takes the priority back and wakes the locker, which
  // preempts, takes the mutex and ends (releasing it); the boot thread runs.
  Call<&OSUnlockMutex_HLE>(kMutexA);
  EXPECT_EQ(g_locker.owner, kLocker);
  EXPECT_EQ(g_locker.ownerPriorityWhileHeld, 20);
  EXPECT_EQ(PriorityOf(kBoot), 20);
  EXPECT_EQ(Memory::Read16(kLocker + Thread::kState), Thread::kStateMoribund);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kOwner), 0u);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
}

TEST_F(ThreadWakeupTest, TheGamesUnlockAllMutexFreesAThreadsMutexesAndWakesTheirWaiters) {
  WithoutFibers();
  StartBoot(16, /*adopt=*/false);
  Call<&OSLockMutex_HLE>(kMutexA);
  Call<&OSLockMutex_HLE>(kMutexB);
  // Locked twice: count 2 must drop to 0 in one call, not by 1.
  Call<&OSLockMutex_HLE>(kMutexB);
  PutThread(kWaiter, Thread::kStateWaiting, 20);
  Enqueue(kMutexA, kWaiter);
  Memory::Write32(kCurrentThread, 0);  // as when a thread ends

  // The thread is passed in r3, so the routine must work from it: a plain unlock would compare the
  // owner with the current-thread word, now 0, and change nothing.
  ctx_.gpr[3] = kBoot;
  InvokeIndirectCpu(kUnlockAllMutex, &ctx_);

  for (const uint32_t mutex : {kMutexA, kMutexB}) {
    EXPECT_EQ(Memory::Read32(mutex + Mutex::kOwner), 0u);
    EXPECT_EQ(Memory::Read32(mutex + Mutex::kCount), 0u);
  }
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kMutexQueue + kQueueHead), 0u);
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kMutexQueue + kQueueTail), 0u);
  EXPECT_EQ(QueueOf(kMutexA), std::vector<uint32_t>{});
  EXPECT_EQ(QueueOf(RunQueue(20)), std::vector<uint32_t>{kWaiter});
}

}  // namespace
