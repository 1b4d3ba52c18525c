// SelectThread's choice on the game's run queues, its hand-over by fiber
// switch, and its idle loop: the retrace rhythm of the boot thread in real
// time, and the paced virtual clock with deterministic timing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/os/scheduler_test_support.h"

namespace {
using namespace scheduler_test;

constexpr uint32_t kReady = ThreadAt(1);
constexpr uint32_t kSecond = ThreadAt(2);
constexpr uint32_t kParked = ThreadAt(3);
constexpr uint32_t kEntryA = 0x80410000;
constexpr uint32_t kEntryB = 0x80410100;

class SelectThreadTest : public SchedulerTest {
 protected:
  // The game's queue holding one alarm without a handler, due at `fire`.
  static void QueueAlarm(uint64_t fire) {
    constexpr uint32_t kAlarm = 0x80220000;
    Memory::Write64(kAlarm + Alarm::kFire, fire);
    Memory::Write32(kAlarmQueueHead, kAlarm);
    Memory::Write32(kAlarmQueueTail, kAlarm);
  }
};

// Each row leaves the running boot thread in place: r3 = 0, nothing taken
// off the run queues.
TEST_F(SelectThreadTest, CasesThatKeepTheRunningThread) {
  struct Case {
    const char* name;
    uint32_t disableCount;
    uint32_t currentThread;
    uint32_t currentContext;
    int32_t readyPriority;
  };
  const Case cases[] = {
      {"a non-zero disable count only processes sleep timers", 1, kBoot, kBoot, 5},
      {"with neither a current thread nor a context nothing is chosen", 0, 0, 0, 5},
      {"a current context that is not the current thread's chooses nothing", 0, kBoot, kIdleContext, 5},
      {"a running thread of priority 16 stays against a ready 16", 0, kBoot, kBoot, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory::Init(Memory::Config::WiiDefaults());
    OsHleInternal::ResetSleepTimersForTesting();
    PutThread(kBoot, Thread::kStateRunning, 16);
    Memory::Write32(kSchedulerDisableCount, c.disableCount);
    Memory::Write32(kCurrentThread, c.currentThread);
    Memory::Write32(kCurrentContext, c.currentContext);
    PutThread(kReady, Thread::kStateReady, c.readyPriority);
    OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(c.readyPriority), kReady, c.readyPriority);
    PutThread(kParked, Thread::kStateReady, 20, 1);
    OsHleInternal::ScheduleSleepTimer(kParked, 0);

    EXPECT_EQ(Call<&SelectThread>(0), 0u);

    EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
    EXPECT_EQ(Memory::Read32(kCurrentThread), c.currentThread);
    EXPECT_EQ(QueueOf(RunQueue(c.readyPriority)).front(), kReady);
    EXPECT_EQ(Memory::Read32(kBoot + Thread::kQueue), 0u) << "not queued";
    // Sleep timers are processed first in every case: the due one resumed its thread.
    EXPECT_EQ(Memory::Read32(kParked + Thread::kSuspendCount), 0u);
    EXPECT_EQ(QueueOf(RunQueue(20)), std::vector<uint32_t>{kParked});
    EXPECT_EQ(Memory::Read32(kRunQueueHint), 1u) << "the choice, which clears the hint, never started";
  }
}

struct RanInside {
  std::vector<uint32_t> queue16;
  uint16_t bootState = 0;
  uint32_t currentThread = 0;
  uint32_t currentContext = 0;
};
std::vector<RanInside> g_ran;

void RecordAndReturn(CpuContext*) {
  g_ran.push_back({QueueOf(RunQueue(16)), Memory::Read16(kBoot + Thread::kState), Memory::Read32(kCurrentThread),
                   Memory::Read32(kCurrentContext)});
}

TEST_F(SelectThreadTest, ALessUrgentRunningThreadGoesToTheTailOfItsQueueBeforeTheChoice) {
  g_ran.clear();
  RegisterEntry(kEntryA, &RecordAndReturn);
  RegisterEntry(kEntryB, &RecordAndReturn);
  StartBoot(16);
  ReadyFiber(kReady, 15, kEntryA);
  ReadyFiber(kSecond, 16, kEntryB);
  const CpuContext before = ctx_;

  Call<&SelectThread>(0);

  // The 15 ran first, with the boot thread queued behind the other 16; then
  // that 16 ran; each ended, and the boot thread was chosen again.
  ASSERT_EQ(g_ran.size(), 2u);
  EXPECT_EQ(g_ran[0].queue16, (std::vector<uint32_t>{kSecond, kBoot}));
  EXPECT_EQ(g_ran[0].bootState, Thread::kStateReady);
  EXPECT_EQ(g_ran[0].currentThread, kReady);
  EXPECT_EQ(g_ran[0].currentContext, kReady);
  EXPECT_EQ(g_ran[1].queue16, std::vector<uint32_t>{kBoot});
  EXPECT_EQ(g_ran[1].currentThread, kSecond);
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read32(kCurrentContext), kBoot);
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kBoot);
  // The boot thread's registers were saved by the game's OSSaveContext and are back.
  EXPECT_EQ(Memory::Read32(kBoot + Context::kGpr + 4 * 31), before.gpr[31]);
  EXPECT_EQ(Memory::Read32(kBoot + Context::kGpr + 4 * 3), 1u) << "a resumed save returns 1";
  EXPECT_EQ(ctx_.gpr[31], before.gpr[31]);
  EXPECT_EQ(ctx_.gpr[14], before.gpr[14]);
}

// A yielding boot thread is queued and chosen again, past a bitmap bit over
// an empty queue (logged once) and dead heads (dropped).
TEST_F(SelectThreadTest, EmptyQueueBitsAndDeadHeadsArePassedOver) {
  // Priority 40, which no run queue has: it goes on the last.
  StartBoot(40);
  Memory::Write32(kRunQueueBitmap, RunQueueBit(3));
  const uint32_t moribund = ThreadAt(4);
  const uint32_t unlinked = ThreadAt(5);
  const uint32_t terminated = ThreadAt(6);
  const uint32_t behind = ThreadAt(7);
  PutThread(moribund, Thread::kStateMoribund, 4);
  OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(4), moribund, 4);
  // A dead head whose queue pointer was already cleared: it must still leave the queue.
  PutThread(unlinked, Thread::kStateNone, 5);
  PutThread(behind, Thread::kStateNone, 5);
  OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(5), unlinked, 5);
  OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(5), behind, 5);
  Memory::Write32(unlinked + Thread::kQueue, 0);
  PutThread(terminated, Thread::kStateReady, 6);
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(terminated, kEntryA, 0, kGuestStack));
  GuestFiberManager::ExitGuestThread(terminated, Fiber::ThreadState::kExited);
  OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(6), terminated, 6);

  testing::internal::CaptureStderr();
  Call<&SelectThread>(1);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(log, "[os] SelectThread: ERROR - pending bit set but no thread in queue!\n");
  for (const uint32_t priority : {3u, 4u, 5u, 6u, 31u}) {
    EXPECT_EQ(QueueOf(RunQueue(priority)), std::vector<uint32_t>{}) << priority;
  }
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 0u);
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kQueue), 0u);
}

TEST_F(SelectThreadTest, AnUnreadableModeWordIsLoggedAndTheChoiceGoesOn) {
  // A record that starts below MEM1: its state words are mapped, its
  // context's state word is not.
  constexpr uint32_t kStraddling = 0x7FFFFE00;
  StartBoot(10);
  PutThread(kBoot, Thread::kStateReady, 10);
  OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(10), kBoot, 10);
  Memory::Write16(kStraddling + Thread::kState, Thread::kStateWaiting);
  Memory::Write32(kCurrentThread, kStraddling);
  Memory::Write32(kCurrentContext, kStraddling);

  testing::internal::CaptureStderr();
  Call<&SelectThread>(0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[os] SelectThread: failed to read mode flags @0x7fffffa2\n"), std::string::npos) << log;
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
}

TEST_F(SelectThreadTest, OtherFaultsReachTheCaller) {
  Memory::Write32(kCurrentThread, kUnmapped);
  Memory::Write32(kCurrentContext, kUnmapped);
  EXPECT_THROW(Call<&SelectThread>(0), Memory::AccessViolation);
}

// The common road of this game: the boot thread waits for the retrace, the
// idle loop pumps until the retrace wakes the queue, and the boot thread,
// adopted as a fiber on the way, runs again.
TEST_F(SelectThreadTest, TheBootThreadSleepsThroughTheIdleLoopUntilTheRetraceWakesIt) {
  StartBoot(16, /*adopt=*/false);
  ASSERT_FALSE(GuestFiberManager::HasFiber(kBoot));
  Pumps().wakeOnPoll = 3;
  Pumps().selectFromPump = true;
  Fiber::g_viRetracePendingCount.store(2);
  const CpuContext before = ctx_;

  Call<&OSSleepThread_HLE>(kRetraceWaitQueue);

  ASSERT_EQ(Pumps().polls.size(), 3u);
  for (const Poll& poll : Pumps().polls) {
    EXPECT_EQ(poll.currentThread, 0u);
    EXPECT_EQ(poll.currentContext, kIdleContext);
    EXPECT_TRUE(poll.interruptsEnabled);
  }
  EXPECT_EQ(Pumps().selectFromPumpR3, 0u) << "a SelectThread inside a pump returns at once";
  EXPECT_EQ(Pumps().audioPolls, 3u);
  EXPECT_EQ(Pumps().retraceWaits, 2u) << "the pass that woke the thread does not wait";
  EXPECT_EQ(Pumps().forcedRetraces, 2u) << "owed retraces run in real time";
  // The idle loop's alarm passes run on the thread's register file (a
  // re-enable of interrupts on the way may add its own on a scratch copy).
  std::vector<int> idlePasses;
  for (const auto& [ctx, count] : Pumps().alarmPasses) {
    if (ctx == &ctx_) idlePasses.push_back(count);
  }
  EXPECT_EQ(idlePasses, std::vector<int>(3, 8)) << "one alarm pass of at most 8 alarms on each turn";

  // Running again, current, adopted, with interrupts as they were.
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read32(kCurrentContext), kBoot);
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kQueue), 0u);
  EXPECT_EQ(QueueOf(kRetraceWaitQueue), std::vector<uint32_t>{});
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  EXPECT_TRUE(OS_HLE_InterruptsEnabled());
  EXPECT_NE(Memory::Read16(kBoot + Context::kState) & Context::kStateInterruptsEnabled, 0);
  EXPECT_EQ(Memory::Read16(kIdleContext + Context::kState), 0u) << "the idle context was cleared";
  ASSERT_TRUE(GuestFiberManager::HasFiber(kBoot));
  EXPECT_TRUE(GuestFiberManager::GetFiber(kBoot)->usesSchedulerFiber);
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kBoot);
  EXPECT_EQ(ctx_.gpr[31], before.gpr[31]);
  EXPECT_EQ(ctx_.gpr[1], before.gpr[1]);
}

// With deterministic timing each idle pass moves the virtual clock to the
// next known event, paced against the host clock.
TEST_F(SelectThreadTest, DeterministicIdlePassesJumpToTheNextEvent) {
  struct Case {
    const char* name;
    uint64_t nextRetrace;   // relative to the start; all ones: none
    uint64_t nextAudio;     // likewise
    uint64_t nextAlarm;     // likewise
    uint64_t timerTicks;    // a sleep timer of a running thread this far ahead; 0: none
    std::vector<uint64_t> steps;  // how far the clock moved between polls
  };
  constexpr uint64_t kNone = ~uint64_t{0};
  const Case cases[] = {
      {"nothing pending: one millisecond", kNone, kNone, kNone, 0, {40500, 40500, 40500}},
      {"an event due at or before now: one tick", 0, kNone, kNone, 0, {1, 1, 1}},
      {"an alarm ahead: exactly to it; once it fired, a millisecond", kNone, kNone, 12345, 0, {12345, 40500, 40500}},
      {"the earliest of retrace, audio and alarm", 90000, 30000, 60000, 0, {30000, 1, 1}},
      // Its thread still runs, so each time it comes it is re-armed 2 ms (81000 ticks) on.
      {"a sleep timer ahead", kNone, kNone, kNone, 20250, {20250, 81000, 81000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory::Init(Memory::Config::WiiDefaults());
    OsHleInternal::ResetSleepTimersForTesting();
    Pumps() = FakePumps{};
    DetClock::detail::g_enabled = true;
    DetClock::ResetPacing();
    const uint64_t start = 1000000;
    DetClock::detail::g_now.store(start);
    const auto at = [start](uint64_t relative) { return relative == kNone ? kNone : start + relative; };
    Pumps().nextRetraceTicks = at(c.nextRetrace);
    Pumps().nextAudioTicks = at(c.nextAudio);
    if (c.nextAlarm != kNone) QueueAlarm(at(c.nextAlarm));
    if (c.timerTicks != 0) {
      PutThread(kParked, Thread::kStateRunning, 20);
      OsHleInternal::ScheduleSleepTimer(kParked, c.timerTicks);
    }
    Fiber::g_viRetracePendingCount.store(2);
    Pumps().wakeOnPoll = static_cast<uint32_t>(c.steps.size() + 1);
    StartBoot(16, /*adopt=*/false);
    const HostClock::TimePoint hostBefore = clock_.Now();

    Call<&OSSleepThread_HLE>(kRetraceWaitQueue);

    ASSERT_EQ(Pumps().polls.size(), c.steps.size() + 1);
    std::vector<uint64_t> steps;
    for (size_t n = 1; n < Pumps().polls.size(); ++n) {
      steps.push_back(Pumps().polls[n].ticks - Pumps().polls[n - 1].ticks);
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(Pumps().polls.front().ticks, start);
    EXPECT_EQ(Pumps().retraceWaits, 0u) << "no real-time waits";
    EXPECT_EQ(Pumps().forcedRetraces, 0u) << "owed retraces are real-time only";
    // The first pace anchors; the host clock then follows virtual time.
    uint64_t paced = 0;
    for (size_t n = 1; n < steps.size(); ++n) paced += steps[n];
    EXPECT_EQ(clock_.Now() - hostBefore, std::chrono::nanoseconds(DetClock::TicksToNanoseconds(paced)));
    EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
    Fiber::g_viRetracePendingCount.store(0);
    GuestFiberManager::Shutdown();
    GuestFiberManager::Initialize();
  }
}

}  // namespace
