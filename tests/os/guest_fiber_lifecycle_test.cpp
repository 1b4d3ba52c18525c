// The life of created guest threads: their start from the guest's saved
// context, their end when the entry returns (an exit with the entry's
// result, the processor handed on), faults on the way, deferred deletion of
// a running fiber, replacement of records, owed retraces, the thread dump
// and shutdown.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "runtime/cpu/abi.h"
#include "runtime/os/host_context_testing.h"
#include "runtime/os/thread_wakeup.h"
#include "tests/os/guest_fiber_test_support.h"

namespace {
using namespace guest_fiber_test;

// Only a key of the entry registry: the host function registered under it is what runs. A test
// that registers nothing here can still create a fiber for it, as long as that fiber is not
// switched to.
constexpr uint32_t kEntry = 0x80410000;
constexpr uint32_t kArg = 0x12345678;

// The joiners of the limit test, 0x400 apart above the other threads.
constexpr uint32_t Joiner(uint32_t n) { return 0x80400000 + 0x400 * n; }

// A copy of the register file, not a pointer to it: by the time a test looks, the boot thread's
// registers have been put back into the shared file.
CpuContext g_started{};
int g_entryCalls = 0;
// It leaves r3 alone, so the argument a thread was started with is also the result it ends with.
// The exit value checks rest on this.
void RecordingEntry(CpuContext* ctx) {
  g_started = *ctx;
  ++g_entryCalls;
}

// A typical test adopts the boot thread, prepares the guest thread's words in memory, and calls
// Start. The created fiber then runs its entry and its end, and Start comes back when the
// processor has returned to the boot thread's fiber. The checks after it therefore see a thread
// that is already over.
class GuestFiberLifecycle : public GuestFiberTest {
 protected:
  void SetUp() override {
    GuestFiberTest::SetUp();
    g_started = CpuContext{};
    g_entryCalls = 0;
    // What a thread's end reaches in the guest: the release of its mutexes,
    // which wakes their waiters.
    RegisterEntry(0x80106738, &func_80106738);
    RegisterEntry(0x801087F4, &AbiRawCpuThunk<&OSWakeupThread_HLE>::Invoke);
  }
  void TearDown() override {
    // A thread that ended on its own stack leaves its host fiber waiting for deletion. Purge it
    // here, or a later test could see it vanish halfway and find its live count one lower than its
    // baseline allows.
    GuestFiberManager::PurgePendingFibers();
    GuestFiberTest::TearDown();
  }

  // The thread's saved stack pointer, which its end runs guest code on.
  static void GiveStack(uint32_t thread) { Memory::Write32(thread + Context::kGpr + 4 * 1, kGuestStack - 0x100); }

  // The boot thread, made ready on run queue 16 as a scheduler that chose
  // another thread leaves it, so that an ending thread can hand back to it.
  void ReadyMain() {
    // The state, the queue link and the bitmap bit must agree, as all three together make a thread
    // ready. The bit is merged in, so that bits of other queues stay set.
    PutThread(kMain, Thread::kStateReady, 16);
    Enqueue(RunQueue(16), kMain);
    Memory::Write32(kRunQueueBitmap, Memory::Read32(kRunQueueBitmap) | RunQueueBit(16));
  }
};

TEST_F(GuestFiberLifecycle, AThreadStartsFromItsSavedContextAndEndsAsAnExitWithItsResult) {
  RegisterEntry(kEntry, &RecordingEntry);
  AdoptMain();
  // The guest's saved context of the thread, which the scheduler chose.
  Memory::Write32(kThreadA + Context::kGpr + 4 * 1, 0x81002000);
  // Values for r2, r13 and LR that creation alone would leave at zero, so finding them in the
  // entry proves that the saved context was loaded.
  Memory::Write32(kThreadA + Context::kGpr + 4 * 2, 0x80279780);
  Memory::Write32(kThreadA + Context::kGpr + 4 * 13, 0x80278280);
  Memory::Write32(kThreadA + Context::kLr, 0x80107A00);
  PutThread(kThreadA, Thread::kStateRunning, 5);
  // A filler unlike kArg, to tell an exit value that was written from one that was left alone.
  Memory::Write32(kThreadA + Thread::kExitValue, 0xFFFFFFFF);
  // The boot thread joins it, ahead of 299 other joiners: 256 are woken, the
  // boot thread, the most urgent, runs next.
  PutThread(kMain, Thread::kStateWaiting, 4);
  // Queued first, the boot thread counts as the first of the 256 woken. That leaves 255 wake-ups
  // for the joiners below.
  Enqueue(kThreadA + Thread::kJoinQueue, kMain);
  for (uint32_t n = 1; n < 300; ++n) {
    PutThread(Joiner(n), Thread::kStateWaiting, 10);
    Enqueue(kThreadA + Thread::kJoinQueue, Joiner(n));
  }

  testing::internal::CaptureStderr();
  Start(kThreadA, kEntry, kArg);
  const std::string log = testing::internal::GetCapturedStderr();

  // Stops the test here when the entry did not run, since g_started would then hold only the zeros
  // from SetUp.
  ASSERT_EQ(g_entryCalls, 1);
  EXPECT_EQ(g_started.gpr[1], 0x81002000u);
  EXPECT_EQ(g_started.gpr[2], 0x80279780u);
  EXPECT_EQ(g_started.gpr[13], 0x80278280u);
  EXPECT_EQ(g_started.lr, 0x80107A00u);
  // The argument and the entry address come from the creation call, while r1, r2, r13 and LR above
  // come from guest memory. The saved context must not overwrite r3, pc or srr0.
  EXPECT_EQ(g_started.gpr[3], kArg);
  EXPECT_EQ(g_started.pc, kEntry);
  EXPECT_EQ(g_started.srr0, kEntry);

  // The guest side of the end: moribund with the entry's result (its r3,
  // still the argument) for the joiners.
  EXPECT_EQ(Memory::Read16(kThreadA + Thread::kState), Thread::kStateMoribund);
  EXPECT_EQ(Memory::Read32(kThreadA + Thread::kExitValue), kArg);
  std::vector<uint32_t> woken;
  std::vector<uint32_t> waiting;
  // Joiners 1 to 255 are woken in queue order; 256 to 299, 44 of them, are still on the join
  // queue. With the boot thread that makes the 256 wake-ups.
  for (uint32_t n = 1; n < 300; ++n) (n < 256 ? woken : waiting).push_back(Joiner(n));
  EXPECT_EQ(QueueOf(RunQueue(10)), woken);
  EXPECT_EQ(QueueOf(kThreadA + Thread::kJoinQueue), waiting);
  EXPECT_EQ(Memory::Read16(Joiner(1) + Thread::kState), Thread::kStateReady);
  EXPECT_EQ(Memory::Read16(Joiner(256) + Thread::kState), Thread::kStateWaiting);
  EXPECT_NE(log.find("[os] OSWakeupThread: hit safety limit, possible queue cycle at 0x803006e8\n"), std::string::npos)
      << log;

  // The scheduler handed the processor to the boot thread: running, off every
  // run queue, the current thread again, with its registers.
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kThreadA));
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->state, Fiber::ThreadState::kExited);
  EXPECT_EQ(Memory::Read16(kMain + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(Memory::Read32(kMain + Thread::kQueue), 0u);
  // Waking put the boot thread on queue 4, and choosing it emptied that queue again, so only the
  // bit of the joiners' queue 10 may be left.
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), RunQueueBit(10));
  EXPECT_EQ(Memory::Read32(kCurrentThread), kMain);
  EXPECT_EQ(Memory::Read32(kCurrentContext), kMain);
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kMain);
  EXPECT_TRUE(SameRegisters(ctx_, main_));
}

TEST_F(GuestFiberLifecycle, ADetachedThreadEndsInStateZeroAndLeavesTheActiveList) {
  RegisterEntry(kEntry, &RecordingEntry);
  AdoptMain();
  ReadyMain();
  GiveStack(kThreadA);
  PutThread(kThreadA, Thread::kStateRunning, 5, 0, Thread::kDetached);
  Memory::Write32(kThreadA + Thread::kExitValue, 0xFFFFFFFF);
  // The thread is the sole member of the active list, so taking it off must clear both the head
  // and the tail.
  Memory::Write32(kActiveThreadHead, kThreadA);
  Memory::Write32(kActiveThreadTail, kThreadA);

  Start(kThreadA, kEntry, kArg);

  EXPECT_EQ(Memory::Read16(kThreadA + Thread::kState), Thread::kStateNone);
  EXPECT_EQ(Memory::Read32(kThreadA + Thread::kExitValue), 0xFFFFFFFFu) << "nobody can join it";
  EXPECT_EQ(Memory::Read32(kActiveThreadHead), 0u);
  EXPECT_EQ(Memory::Read32(kActiveThreadTail), 0u);
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kThreadA));
  // The host record stays at kWaiting here, while a joinable thread's record ends at kExited. Code
  // that asks whether a thread is over must use IsTerminated, not this state.
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->state, Fiber::ThreadState::kWaiting);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kMain);
  EXPECT_EQ(Memory::Read16(kMain + Thread::kState), Thread::kStateRunning);
}

TEST_F(GuestFiberLifecycle, AnEntryMissingFromTheRegistryStillEndsTheThread) {
  AdoptMain();
  ReadyMain();
  GiveStack(kThreadA);
  testing::internal::CaptureStderr();
  Start(kThreadA, 0x80499990);
  // Compared as a whole: the missing entry is the sole complaint, so the exit and the hand-over to
  // the boot thread went through without a message of their own.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[os] Thread entry 0x80499990 not found in registry!\n");
  EXPECT_EQ(Memory::Read16(kThreadA + Thread::kState), Thread::kStateMoribund);
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kThreadA));
  EXPECT_EQ(Memory::Read32(kCurrentThread), kMain);
}

TEST_F(GuestFiberLifecycle, AThreadOutsideGuestMemoryIsLoggedNotFatal) {
  RegisterEntry(kEntry, &RecordingEntry);
  AdoptMain();
  testing::internal::CaptureStderr();
  // Each step that touches the thread's memory fails by itself and the next one still runs:
  // loading the context, clearing it, exiting, then handing over. The lines below follow that
  // path.
  Start(kUnmapped, kEntry, kArg);
  const std::string log = testing::internal::GetCapturedStderr();
  // Searched for one by one, because the first is only the beginning of its message and other
  // output may stand between them.
  for (const char* line : {
           "[os] Failed to load guest context from 0x70000000: Memory access violation at 0x70000008",
           "[os] OS__ClearContext_801a2098: memory error at 0x700001a0 (no mapped region)\n",
           "[os] OSExitThread: memory error at 0x700002ca (no mapped region)\n",
           "[os] FiberProc: thread 0x70000000 ended with no thread to hand over to; back to the scheduler fiber\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
  EXPECT_EQ(g_entryCalls, 1) << "the entry still runs";
  EXPECT_EQ(g_started.gpr[1], kGuestStack) << "the created stack stays when the saved one is unreadable";
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kUnmapped));
  EXPECT_EQ(Memory::Read32(kCurrentThread), 0u) << "the ended thread is not left current";
  EXPECT_EQ(Memory::Read32(kCurrentContext), 0u);
  EXPECT_TRUE(SameRegisters(ctx_, main_));
}

// With scheduling disabled nothing can take the processor: the ended thread
// still gives it back to the scheduler fiber rather than running on.
TEST_F(GuestFiberLifecycle, AnEndWithSchedulingDisabledFallsBackToTheSchedulerFiber) {
  RegisterEntry(kEntry, &RecordingEntry);
  AdoptMain();
  // The boot thread is ready and could be chosen, so the fallback below comes from the disable
  // count and not from an empty run queue.
  ReadyMain();
  GiveStack(kThreadA);
  Memory::Write32(kSchedulerDisableCount, 1);
  testing::internal::CaptureStderr();
  Start(kThreadA, kEntry, kArg);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] FiberProc: thread 0x80300400 ended with no thread to hand over to; back to the scheduler fiber\n");
  EXPECT_EQ(Memory::Read16(kThreadA + Thread::kState), Thread::kStateMoribund);
  EXPECT_EQ(Memory::Read32(kThreadA + Thread::kExitValue), kArg);
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kThreadA));
  // No guest thread is current after the fallback, though the code running is the boot thread's
  // and its registers are back. The two facts are independent: the host fiber returned without the
  // scheduler choosing anyone.
  EXPECT_EQ(Memory::Read32(kCurrentThread), 0u);
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), 0u);
  EXPECT_TRUE(SameRegisters(ctx_, main_));
}

uint64_t g_liveInside = 0;
// The function goes on after ending its own thread, so its stack must outlive ExitGuestThread. The
// guest's current words are moved to the boot thread before the switch, because a resumed thread
// that doesn't find itself there ends up with no current guest thread.
void ExitsWhileRunning(CpuContext* ctx) {
  GuestFiberManager::ExitGuestThread(kThreadA, Fiber::ThreadState::kExited);
  g_liveInside = HostContext::LiveCreatedFibersForTesting();
  SetGuestCurrent(kMain);
  GuestFiberManager::SwitchToThread(kMain, ctx);
}

TEST_F(GuestFiberLifecycle, ExitingTheRunningFiberDefersItsDeletion) {
  RegisterEntry(kEntry, &ExitsWhileRunning);
  AdoptMain();
  // Live counts are compared with a baseline taken after adoption, so the tests don't depend on
  // how many fibers existed before.
  const uint64_t live = HostContext::LiveCreatedFibersForTesting();
  Start(kThreadA, kEntry);
  EXPECT_EQ(g_liveInside, live + 1) << "not deleted while it ran";
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live + 1) << "its own switch found it still running";
  // The record lets go of its handle at once, although the fiber itself still exists. From here on
  // only the list of pending deletions leads to it.
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->hostContext, nullptr);
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kThreadA));
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kMain);
  // The boot thread is already current, so this switch moves nothing. It is called for its side
  // effect of purging pending fibers, which now succeeds because the old fiber is no longer the
  // running one.
  GuestFiberManager::SwitchToThread(kMain, &ctx_);
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live) << "the next switch deleted it";
}

TEST_F(GuestFiberLifecycle, ExitingASuspendedFiberDeletesItAtOnce) {
  AdoptMain();
  const uint64_t live = HostContext::LiveCreatedFibersForTesting();
  // Created but never switched to, so nothing runs on its stack and there is no reason to wait
  // with the deletion.
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadA, kEntry, 0, kGuestStack));
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live + 1);
  // Zero is none of the states used elsewhere in these tests; it shows that the record takes over
  // whatever state the caller passes.
  GuestFiberManager::ExitGuestThread(kThreadA, static_cast<Fiber::ThreadState>(0));
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live);
  EXPECT_EQ(static_cast<uint32_t>(GuestFiberManager::GetFiber(kThreadA)->state), 0u) << "the caller's state";
}

TEST_F(GuestFiberLifecycle, CreatingAgainReplacesTheRecord) {
  AdoptMain();
  const uint64_t live = HostContext::LiveCreatedFibersForTesting();
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadA, kEntry, 1, kGuestStack));
  GuestFiberManager::ExitGuestThread(kThreadA, Fiber::ThreadState::kExited);
  // The first replacement finds a record whose fiber is already gone, the second one whose fiber
  // is suspended and must be deleted. One live fiber is left after both, not two.
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadA, kEntry + 4, 2, kGuestStack + 0x100));
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadA, kEntry + 8, 3, kGuestStack + 0x200));
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live + 1);
  const Fiber::GuestFiber& record = *GuestFiberManager::GetFiber(kThreadA);
  // The exit before the replacements set this flag. Had it been carried over, the new thread would
  // count as ended before it ever ran.
  EXPECT_FALSE(record.terminated);
  EXPECT_EQ(record.state, Fiber::ThreadState::kWaiting);
  EXPECT_EQ(record.entry, kEntry + 8);
  EXPECT_EQ(record.arg, 3u);
  // A fresh record is all zero apart from the stack in r1, the argument in r3 and the entry in
  // both pc and srr0. Nothing of the two earlier creations may show through.
  CpuContext expected{};
  expected.gpr[1] = kGuestStack + 0x200;
  expected.gpr[3] = 3;
  expected.pc = kEntry + 8;
  expected.srr0 = kEntry + 8;
  EXPECT_TRUE(SameRegisters(record.context, expected));

  // An adopted record is replaced too, but the scheduler fiber stays.
  const HostContext::Handle scheduler = GuestFiberManager::GetFiber(kMain)->hostContext;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kMain, kEntry, 0, kGuestStack));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The record now owns a created fiber, while the scheduler fiber, on which this test itself is
  // running, must survive the replacement.
  EXPECT_FALSE(GuestFiberManager::GetFiber(kMain)->usesSchedulerFiber);
  EXPECT_NE(GuestFiberManager::GetFiber(kMain)->hostContext, scheduler);
  EXPECT_TRUE(HostContext::IsCurrent(scheduler));
}

void RecreatesItself(CpuContext* ctx) {
  g_liveInside = HostContext::LiveCreatedFibersForTesting();
  // The new record takes the place of the one this function is running under. The function needs
  // its old stack for the two calls that follow.
  GuestFiberManager::CreateGuestFiber(kThreadA, kEntry + 4, 7, kGuestStack);
  SetGuestCurrent(kMain);
  GuestFiberManager::SwitchToThread(kMain, ctx);
}

// Replacing the record of the running thread must not free the stack it
// runs on: its fiber waits for deletion like an exiting one.
TEST_F(GuestFiberLifecycle, ReplacingTheRunningThreadsRecordDefersItsFibersDeletion) {
  RegisterEntry(kEntry, &RecreatesItself);
  AdoptMain();
  const uint64_t live = HostContext::LiveCreatedFibersForTesting();
  Start(kThreadA, kEntry);
  EXPECT_EQ(g_liveInside, live + 1);
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live + 2) << "the old fiber waits, the new one exists";
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->arg, 7u);
  GuestFiberManager::SwitchToThread(kMain, &ctx_);
  // The old fiber went with this switch. The one left is the replacement, which was never started.
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live + 1);
}

TEST_F(GuestFiberLifecycle, OwedRetracesRunSixteenAtATime) {
  UpwardCalls calls;
  Fiber::g_viRetracePendingCount.store(20);
  GuestFiberManager::ProcessTimerEvents(&ctx_);
  // The pass is limited to 16 of the 20 owed retraces, and each of them gets the caller's register
  // file. The 4 left over stay counted for the next pass.
  EXPECT_EQ(UpwardCalls::Retraces(), std::vector<CpuContext*>(16, &ctx_));
  EXPECT_EQ(Fiber::g_viRetracePendingCount.load(), 4u);
  GuestFiberManager::ProcessTimerEvents(&ctx_);
  // The recorded calls add up over the passes: 16 from the first and 4 from the second.
  EXPECT_EQ(UpwardCalls::Retraces().size(), 20u);
  EXPECT_EQ(Fiber::g_viRetracePendingCount.load(), 0u);
  GuestFiberManager::ProcessTimerEvents(&ctx_);
  EXPECT_EQ(UpwardCalls::Retraces().size(), 20u) << "none owed, none run";
}

TEST_F(GuestFiberLifecycle, TheDumpShowsEveryRecordAndItsGuestThread) {
  AdoptMain();
  PutThread(kMain, Thread::kStateRunning, 16, -1);
  Memory::Write32(kMain + Thread::kQueue, 0x802713A0);
  // These words are written straight into memory just to be found again in the dump; no scheduling
  // happens in this test.
  Memory::Write32(kRunQueueBitmap, 0x00010000);
  Memory::Write32(kRunQueueHint, 1);
  Memory::Write32(kRetraceWaitQueue, kMain);
  Memory::Write32(kRetraceWaitQueue + 4, kMain);
  // A record whose guest thread can't be read. The dump must print 0xDEADDEAD for its fields and
  // go on instead of stopping at it.
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kUnmapped, kEntry, 0, kGuestStack));
  GuestFiberManager::ExitGuestThread(kUnmapped, Fiber::ThreadState::kExited);
  std::ostringstream out;
  GuestFiberManager::DumpGuestThreads(out);
  const std::string dump = out.str();
  // A record's line and its OSThread line are searched for as one string, which also proves that
  // they stand next to each other. The state in the first is the host record's, the state in the
  // second is the guest's own.
  for (const char* line : {
           "[fiber] 2 guest thread(s); current 0x80300000\n",
           "[fiber] OS: RunQueueBits=0x10000 Reschedule=0x1 retraceQueue head=0x80300000 tail=0x80300000 "
           "current=0x80300000 running=0x80300000\n",
           "[fiber] thread 0x80300000 entry 0x0 state 2 (scheduler) (current)\n"
           "[fiber]   OSThread state=2 suspend=-1 priority=16 queue=0x802713A0\n",
           "[fiber] thread 0x70000000 entry 0x80410000 state 8 (terminated)\n"
           "[fiber]   OSThread state=0xDEADDEAD suspend=0xDEADDEAD priority=0xDEADDEAD queue=0xDEADDEAD\n",
           "[runtime] Guest refs: pc=0x80410000",
       }) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\nin:\n" << dump;
  }
}

TEST_F(GuestFiberLifecycle, ShutdownDeletesEveryCreatedFiber) {
  RegisterEntry(kEntry, &ExitsWhileRunning);
  AdoptMain();
  const uint64_t live = HostContext::LiveCreatedFibersForTesting();
  // Neither thread is ever switched to, so both fibers are suspended and Shutdown has to delete
  // them without their entry having run.
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadB, kEntry, 0, kGuestStack));
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kOther, kEntry, 0, kGuestStack));
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live + 2);
  GuestFiberManager::Shutdown();
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live);
  EXPECT_FALSE(GuestFiberManager::IsInitialized());
  // The records go too, the adopted one included, although it had no created fiber to delete.
  EXPECT_FALSE(GuestFiberManager::HasFiber(kMain));
  EXPECT_FALSE(GuestFiberManager::HasFiber(kThreadB));
}

}  // namespace
