// Creating guest threads, their end (by returning, exiting or being
// cancelled) with the processor handed on, joining and detaching them,
// suspending them, and faults on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/os/guest_mutex.h"
#include "tests/os/scheduler_test_support.h"

namespace {
using namespace scheduler_test;

// Drives guest threads through their whole life and checks the traces left in guest memory, in the
// run queues and among the fibers. Tests that need running code register a host function under a
// guest entry address, create a suspended thread on it and resume it; lower numbers are more
// urgent, so the priority relative to the boot thread decides whether the resume switches at once.
// The other tests build records and queues by hand and make one call on them. Entry functions
// report back through globals, which each test using them resets first. Creation needs the title's
// routines installed for as long as the test creates threads.
constexpr uint32_t kCreated = ThreadAt(1);
constexpr uint32_t kEarlier = ThreadAt(2);
constexpr uint32_t kWaiterThread = ThreadAt(3);
constexpr uint32_t kEntry = 0x80410000;
constexpr uint32_t kSecondEntry = 0x80410100;
constexpr uint32_t kParameter = 0x12345678;
// Creation rounds this down to 0x81100000 for the stack pointer, but the record and the guard word
// keep using the unrounded value: the stack end is 0x81100004 - 0x4000 = 0x810FC004.
constexpr uint32_t kStackTop = 0x81100004;  // not 8-aligned
constexpr uint32_t kStackSize = 0x4000;
constexpr uint32_t kExitValueSlot = 0x80220000;

class ThreadLifecycleTest : public SchedulerTest {
 protected:
  // Copies the whole record out of guest memory, so a comparison covers every byte of it,
  // including fields no test names, and the copy stays as it was when the guest record changes
  // later.
  std::vector<uint8_t> RecordBytes(uint32_t thread) {
    const uint8_t* bytes = Memory::GetPointer(thread, Thread::kSize);
    return {bytes, bytes + Thread::kSize};
  }
  // Walks forward from the head and relies on the last record having a next link of 0. The tail
  // and the backward links are not looked at, so a test that cares about those must read them
  // itself.
  static bool OnActiveList(uint32_t thread) {
    for (uint32_t at = Memory::Read32(kActiveThreadHead); at != 0; at = Memory::Read32(at + Thread::kActiveNext)) {
      if (at == thread) return true;
    }
    return false;
  }
};

TEST_F(ThreadLifecycleTest, APriorityOutsideTheRunQueuesIsRefused) {
  ScopedRoutines routines;
  // The two values lie just outside either end of the valid range 0 to 31. The -1 also shows that
  // the priority is judged as a signed number.
  for (const int32_t priority : {32, -1}) {
    SCOPED_TRACE(priority);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateThread(kCreated, kEntry, kParameter, kStackTop, kStackSize, priority), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[os] OSCreateThread: invalid priority " + std::to_string(priority) + "\n");
    EXPECT_EQ(RecordBytes(kCreated), std::vector<uint8_t>(Thread::kSize, 0)) << "nothing written";
    EXPECT_FALSE(GuestFiberManager::HasFiber(kCreated));
  }
}

// Mends: a record at 0 would land on low memory through its physical alias,
// and a title without a context initialiser cannot set a thread up.
TEST_F(ThreadLifecycleTest, ACreationTheTitleCannotCarryOutIsRefused) {
  // One capture spans both calls, so the exact comparison below also proves that each refusal logs
  // one line and that nothing else is printed between them.
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateThread(kCreated, kEntry, kParameter, kStackTop, kStackSize, 10), 0u);
  {
    // The routines exist only inside this block. The call before it therefore fails for want of an
    // initialiser, while this one has everything it needs except a record address.
    ScopedRoutines routines;
    EXPECT_EQ(CreateThread(0, kEntry, kParameter, kStackTop, kStackSize, 10), 0u);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] OSCreateThread: this title has no context initialiser; thread 0x80300400 not created\n"
            "[os] OSCreateThread: null thread record; not created\n");
  EXPECT_EQ(RecordBytes(kCreated), std::vector<uint8_t>(Thread::kSize, 0));
  EXPECT_EQ(Memory::Read32(0x80000000), 0u);
  EXPECT_FALSE(GuestFiberManager::HasFiber(kCreated));
}

TEST_F(ThreadLifecycleTest, ACreatedThreadIsReadySuspendedOnceAndLastOnTheActiveList) {
  ScopedRoutines routines;
  StartBoot(16);
  // A list holding just kEarlier makes the append visible from both sides: the old tail has to
  // gain a next link, and the new record a previous one. With an empty list the link from the old
  // tail would go untested.
  Memory::Write32(kActiveThreadHead, kEarlier);
  Memory::Write32(kActiveThreadTail, kEarlier);
  // Left-overs of an earlier life of the record, which creation clears.
  std::memset(Memory::GetPointer(kCreated, Thread::kSize), 0xA5, Thread::kSize);
  // A zero here selects the default that the fiber's context is checked for at the end; a nonzero
  // value would be passed on unchanged.
  ctx_.hid2 = 0;

  // 31 is the last priority that has a run queue. The attributes 0xFE set every bit of the low
  // byte except the lowest, so the stored 0 shows that the other seven are dropped.
  ASSERT_EQ(CreateThread(kCreated, kEntry, kParameter, kStackTop, kStackSize, 31, 0xFE), 1u);

  EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), Thread::kStateReady);
  EXPECT_EQ(Memory::Read16(kCreated + Thread::kAttributes), 0u) << "only the detach bit is kept";
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kSuspendCount), 1u);
  EXPECT_EQ(PriorityOf(kCreated), 31);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kBasePriority), 31u);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kExitValue), 0xFFFFFFFFu);
  // The queues are pairs of words, head and then tail at +4, and both must be 0 for a queue to
  // count as empty. Each of these words held 0xA5A5A5A5 before the call.
  for (const uint32_t word : {Thread::kMutex, Thread::kJoinQueue, Thread::kJoinQueue + 4, Thread::kMutexQueue,
                              Thread::kMutexQueue + 4, Thread::kError, Thread::kSpecific, Thread::kSpecific + 4}) {
    EXPECT_EQ(Memory::Read32(kCreated + word), 0u) << std::hex << word;
  }
  // Stack: an empty back chain at its 8-aligned top, the guard at its end.
  constexpr uint32_t kStackPointer = 0x81100000 - 8;
  // The top 0x81100004 is aligned down to 0x81100000 and 8 bytes are taken off, giving 0x810FFFF8.
  // The zero word there ends the chain of stack frames for anything that walks it.
  EXPECT_EQ(Memory::Read32(kStackPointer), 0u);
  EXPECT_EQ(Memory::Read32(kStackPointer + 4), 0u);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kStackBase), kStackTop);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kStackEnd), kStackTop - kStackSize);
  EXPECT_EQ(Memory::Read32(kStackTop - kStackSize), 0xDEADBABEu);
  // The title's context initialiser set entry and stack; returning from the
  // entry leads to the exit routine, with the parameter as the argument.
  EXPECT_EQ(Memory::Read32(kCreated + Context::kSrr0), kEntry);
  EXPECT_EQ(Memory::Read32(kCreated + Context::kGpr + 4 * 1), kStackPointer);
  EXPECT_EQ(Memory::Read32(kCreated + Context::kLr), kExitRoutine);
  EXPECT_EQ(Memory::Read32(kCreated + Context::kGpr + 4 * 3), kParameter);
  // No floating-point exception handler is installed: the context is left as the initialiser made it.
  EXPECT_EQ(Memory::Read32(kCreated + Context::kSrr1), 0xA5A5A5A5u);
  // The tail of the active list.
  EXPECT_EQ(Memory::Read32(kActiveThreadTail), kCreated);
  EXPECT_EQ(Memory::Read32(kEarlier + Thread::kActiveNext), kCreated);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kActivePrev), kEarlier);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kActiveNext), 0u);
  // Its fiber waits to be switched to.
  ASSERT_TRUE(GuestFiberManager::HasFiber(kCreated));
  // The fiber must be known to exist before its pointer is dereferenced, hence the fatal assertion
  // just above; an ordinary expectation would carry on into a null pointer.
  const Fiber::GuestFiber& record = *GuestFiberManager::GetFiber(kCreated);
  EXPECT_EQ(record.entry, kEntry);
  EXPECT_EQ(record.arg, kParameter);
  EXPECT_EQ(record.context.hid2, 0x10000000u) << "the default when the creator's is 0";
  EXPECT_TRUE(OS_HLE_InterruptsEnabled());
  // Being in the ready state is not enough to run. With a suspend count of 1 the thread is on no
  // run queue, and the first resume is what puts it there.
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u) << "not runnable until resumed";
}

TEST_F(ThreadLifecycleTest, WithAFloatingPointHandlerNewThreadsTrapItsExceptions) {
  ScopedRoutines routines;
  // Any nonzero handler address switches creation to the floating-point setup. The previous test
  // leaves this word at 0 and sees SRR1 untouched.
  Memory::Write32(kFpHandlerEntry, 0x80123456);
  Memory::Write32(kFpscrEnableBits, 0xFF000000);
  // The fill is 0xA4 rather than 0xA5 because the bits to be set must start out clear: 0xA4A4 has
  // neither bit of 0x900 nor bit 1, so SRR1 becomes 0xA4A4ADA4 and the state 0xA4A5. With 0xA5A5
  // the state's bit would already be there.
  std::memset(Memory::GetPointer(kCreated, Thread::kSize), 0xA4, Thread::kSize);
  ctx_.hid2 = 0x90000000;
  ASSERT_EQ(CreateThread(kCreated, kEntry, kParameter, kStackTop, kStackSize, 12), 1u);
  EXPECT_EQ(Memory::Read32(kCreated + Context::kSrr1), 0xA4A4A4A4u | 0x900);
  EXPECT_EQ(Memory::Read16(kCreated + Context::kState), 0xA4A4u | 1);
  // Of the byte 0xFF the five exception enable bits remain, 0xF8, and the non-IEEE bit 0x04 is
  // added, which makes 0xFC.
  EXPECT_EQ(Memory::Read32(kCreated + 0x194), 0xFCu) << "the enable bits of the first byte, and non-IEEE mode";
  for (uint32_t n = 0; n < 32; ++n) {
    EXPECT_EQ(Memory::Read64(kCreated + 0x90 + 8 * n), 0u) << "fpr " << n;
    EXPECT_EQ(Memory::Read64(kCreated + 0x1C8 + 8 * n), 0u) << "paired single " << n;
  }
  EXPECT_EQ(GuestFiberManager::GetFiber(kCreated)->context.hid2, 0x90000000u) << "the creator's";
}

// What the created thread did before it ended.
struct CreatedRan {
  // Tells three outcomes apart: 0 when the entry has not started, 1 when it ran once, and 2 when
  // an explicit exit wrongly came back to its caller.
  int runs = 0;
  uint32_t parameter = 0;
  uint32_t currentThread = 0;
};
CreatedRan g_created;

// Ends while still owning the mutex on purpose, so that the release has to come from the thread's
// end. The parameter is saved first because gpr3 is reused for the mutex address, and the result
// is written last because the mutex call works on the same registers.
void LocksAndReturns42(CpuContext* ctx) {
  ++g_created.runs;
  g_created.parameter = ctx->gpr[3];
  g_created.currentThread = Memory::Read32(kCurrentThread);
  ctx->gpr[3] = kMutexA;
  OSLockMutex_HLE(ctx);
  ctx->gpr[3] = 42;
}

// The mend: an entry that returns ends its thread as the thread exit with
// the entry's result, and the scheduler hands the processor on properly.
TEST_F(ThreadLifecycleTest, AReturningEntryEndsItsThreadAndItsJoinerGetsTheResult) {
  g_created = {};
  ScopedRoutines routines;
  RegisterEntry(kEntry, &LocksAndReturns42);
  StartBoot(16);
  ASSERT_EQ(CreateThread(kCreated, kEntry, kParameter, kStackTop, kStackSize, 31), 1u);
  // Resuming returns the suspend count from before the call, so the 1 given by creation comes back
  // and the count falls to 0. At priority 31 the thread is then queued behind the running boot
  // thread at 16.
  EXPECT_EQ(Call<&OSResumeThread_HLE>(kCreated), 1u);
  EXPECT_EQ(g_created.runs, 0) << "less urgent than the boot thread";
  EXPECT_EQ(QueueOf(RunQueue(31)), std::vector<uint32_t>{kCreated});

  // The boot thread blocks here, which is what finally lets the less urgent thread run. Its end
  // stores the result, wakes the boot thread, and the join then reaps the record and returns 1.
  EXPECT_EQ(Call<&OSJoinThread_HLE>(kCreated, kExitValueSlot), 1u);

  EXPECT_EQ(g_created.runs, 1);
  EXPECT_EQ(g_created.parameter, kParameter);
  EXPECT_EQ(g_created.currentThread, kCreated);
  EXPECT_EQ(Memory::Read32(kExitValueSlot), 42u);
  // The joiner runs: off every run queue, the current thread, its fiber's.
  EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(Memory::Read32(kBoot + Thread::kQueue), 0u);
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  for (uint32_t priority = 0; priority < 32; ++priority) {
    EXPECT_EQ(QueueOf(RunQueue(priority)), std::vector<uint32_t>{}) << priority;
  }
  // The current thread, the current context and the fiber manager's own idea of who is running are
  // kept separately, so all three have to name the boot thread after the switch back.
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read32(kCurrentContext), kBoot);
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kBoot);
  EXPECT_TRUE(OS_HLE_InterruptsEnabled());
  // The ended thread: its mutex released, reaped by the join, its fiber ended.
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kOwner), 0u);
  EXPECT_EQ(Memory::Read32(kMutexA + Mutex::kCount), 0u);
  EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), Thread::kStateNone);
  EXPECT_FALSE(OnActiveList(kCreated));
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kCreated));
}

// The exit call must not return. If it did, the second increment would raise the count to 2 and
// the test would see it.
void ExitsWith7(CpuContext* ctx) {
  ++g_created.runs;
  ctx->gpr[3] = 7;
  OSExitThread_HLE(ctx);
  ++g_created.runs;  // never reached
}

TEST_F(ThreadLifecycleTest, AnExplicitExitEndsTheThreadWhereItStands) {
  g_created = {};
  ScopedRoutines routines;
  RegisterEntry(kEntry, &ExitsWith7);
  StartBoot(16);
  ASSERT_EQ(CreateThread(kCreated, kEntry, kParameter, kStackTop, kStackSize, 5), 1u);
  Call<&OSResumeThread_HLE>(kCreated);  // more urgent: it runs and ends at once
  EXPECT_EQ(g_created.runs, 1);
  // Nobody was joining and the thread is not detached, so its record stays behind as moribund to
  // hold the value 7 until a join collects it.
  EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), Thread::kStateMoribund);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kExitValue), 7u);
  EXPECT_EQ(Call<&OSJoinThread_HLE>(kCreated, 0), 1u) << "an ended thread is reaped at once";
  EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), Thread::kStateNone);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
}

// Mend: a thread that ends holding a mutex another thread waits for still
// wakes its joiners; the release no longer switches away before it can.
std::vector<uint32_t> g_order;
// Sleeps while owning the mutex, which gives the second thread time to block on it. After the
// wake-up it returns without unlocking, so its end has both a mutex waiter and a joiner to wake.
void HoldsTheMutexWhileItSleeps(CpuContext* ctx) {
  ctx->gpr[3] = kMutexA;
  OSLockMutex_HLE(ctx);
  ctx->gpr[3] = kWaitQueueB;
  OSSleepThread_HLE(ctx);
  g_order.push_back(kCreated);
  ctx->gpr[3] = 1;
}
void WaitsForTheMutex(CpuContext* ctx) {
  ctx->gpr[3] = kMutexA;
  OSLockMutex_HLE(ctx);
  g_order.push_back(kWaiterThread);
}

TEST_F(ThreadLifecycleTest, AnEndWhileHoldingAContendedMutexStillWakesTheJoiners) {
  g_order.clear();
  ScopedRoutines routines;
  RegisterEntry(kEntry, &HoldsTheMutexWhileItSleeps);
  RegisterEntry(kSecondEntry, &WaitsForTheMutex);
  StartBoot(20);
  // The priorities 10, 15 and 20 fix the sequence: both threads outrank the boot thread, so each
  // resume runs its thread until it blocks. The stack tops are 0x10000 apart, well over the 0x4000
  // each stack takes.
  ASSERT_EQ(CreateThread(kCreated, kEntry, 0, 0x81100000, kStackSize, 10), 1u);
  ASSERT_EQ(CreateThread(kWaiterThread, kSecondEntry, 0, 0x81110000, kStackSize, 15), 1u);
  Call<&OSResumeThread_HLE>(kCreated);       // locks, then sleeps
  Call<&OSResumeThread_HLE>(kWaiterThread);  // blocks on the mutex
  ASSERT_EQ(QueueOf(kMutexA), std::vector<uint32_t>{kWaiterThread});
  // Makes the sleeper ready without switching to it. A switch here would let it end before the
  // boot thread joins, and the case of an end with a joiner waiting would be missed.
  OS_HLE_WakeupThreadNoReschedule(&ctx_, kWaitQueueB);

  EXPECT_EQ(Call<&OSJoinThread_HLE>(kCreated, kExitValueSlot), 1u);

  // The first thread records itself, and its end readies both the mutex waiter at 15 and the
  // joiner at 20. The waiter is more urgent, so it runs to its end before the join returns.
  EXPECT_EQ(g_order, (std::vector<uint32_t>{kCreated, kWaiterThread}));
  EXPECT_EQ(Memory::Read32(kExitValueSlot), 1u);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 0u) << "scheduling is enabled again";
  EXPECT_EQ(Pumps().polls.size(), 0u) << "the joiner never had to be rescued";
}

TEST_F(ThreadLifecycleTest, SuspendingAReadyThreadTwice) {
  StartBoot(16);
  PutThread(kCreated, Thread::kStateReady, 20);
  OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(20), kCreated, 20);
  // Suspending returns the count from before the call, 0 and then 1. The first call takes the
  // thread off its run queue and clears the queue's bit; the second has nothing left to unlink and
  // just raises the count.
  EXPECT_EQ(Call<&OSSuspendThread_HLE>(kCreated), 0u);
  EXPECT_EQ(QueueOf(RunQueue(20)), std::vector<uint32_t>{});
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  EXPECT_EQ(Call<&OSSuspendThread_HLE>(kCreated), 1u);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kSuspendCount), 2u);
  // A suspended thread keeps its ready state, so the state alone does not tell whether it is on a
  // run queue.
  EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), Thread::kStateReady);
  EXPECT_EQ(Call<&OSSuspendThread_HLE>(0), 0u);
}

TEST_F(ThreadLifecycleTest, ASuspendedWaiterGoesToTheEndOfItsQueueAndTakesBackWhatItLent) {
  StartBoot(16);
  // The owner, base 25, runs lent priority 10 by the first waiter.
  PutThread(kEarlier, Thread::kStateRunning, 10);
  Memory::Write32(kEarlier + Thread::kBasePriority, 25);
  Memory::Write32(kMutexA + Mutex::kOwner, kEarlier);
  // The owner's list of held mutexes is what the priority calculation goes through, so the mutex
  // has to be linked there as well as naming its owner. As the single entry it is both head and
  // tail.
  Memory::Write32(kEarlier + Thread::kMutexQueue + kQueueHead, kMutexA);
  Memory::Write32(kEarlier + Thread::kMutexQueue + kQueueTail, kMutexA);
  PutThread(kCreated, Thread::kStateWaiting, 10);
  PutThread(kWaiterThread, Thread::kStateWaiting, 20);
  for (const uint32_t waiter : {kCreated, kWaiterThread}) {
    OsHleInternal::InsertThreadIntoQueueByPriority(kMutexA, waiter, PriorityOf(waiter));
    Memory::Write32(waiter + Thread::kMutex, kMutexA);
  }

  // The suspended waiter gets priority 32, one past the least urgent real one, and so sorts behind
  // every runnable waiter. The owner is then recomputed from its base 25 and the new first
  // waiter's 20, which gives 20.
  EXPECT_EQ(Call<&OSSuspendThread_HLE>(kCreated), 0u);

  EXPECT_EQ(QueueOf(kMutexA), (std::vector<uint32_t>{kWaiterThread, kCreated}));
  EXPECT_EQ(PriorityOf(kCreated), 32);
  EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), Thread::kStateWaiting);
  EXPECT_EQ(PriorityOf(kEarlier), 20) << "now lent only the remaining waiter's";
}

TEST_F(ThreadLifecycleTest, CancellingAThreadThatIsNotAliveChangesNothing) {
  StartBoot(16);
  for (const uint16_t state : {Thread::kStateNone, Thread::kStateMoribund}) {
    SCOPED_TRACE(state);
    PutThread(kCreated, state, 12);
    Memory::Write32(kCreated + Thread::kExitValue, 99);
    Memory::Write32(kActiveThreadHead, kCreated);
    Memory::Write32(kActiveThreadTail, kCreated);
    // Taken after the last setup write, so any difference found later comes from the cancel call
    // alone.
    const std::vector<uint8_t> before = RecordBytes(kCreated);
    const uint32_t hint = Memory::Read32(kRunQueueHint);
    testing::internal::CaptureStderr();
    Call<&OSCancelThread_HLE>(kCreated);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(RecordBytes(kCreated), before);
    EXPECT_EQ(Memory::Read32(kActiveThreadHead), kCreated);
    EXPECT_EQ(Memory::Read32(kRunQueueHint), hint);
    EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  }
}

TEST_F(ThreadLifecycleTest, CancellingAWaitingThreadEndsIt) {
  StartBoot(16);
  PutThread(kCreated, Thread::kStateWaiting, 12);
  // A marker value: cancelling ends the thread without an exit value of its own, so whatever the
  // record held before stays there for a joiner.
  Memory::Write32(kCreated + Thread::kExitValue, 99);
  Enqueue(kWaitQueue, kCreated);
  Call<&OSCancelThread_HLE>(kCreated);
  EXPECT_EQ(QueueOf(kWaitQueue), std::vector<uint32_t>{});
  EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), Thread::kStateMoribund);
  EXPECT_EQ(Memory::Read32(kCreated + Thread::kExitValue), 99u) << "not its own exit";
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
}

TEST_F(ThreadLifecycleTest, JoiningAndDetaching) {
  struct Case {
    const char* name;
    bool detach;  // else join
    uint16_t state;
    uint16_t attributes;
    bool otherJoiner;
    uint32_t result;  // of a join
    uint16_t stateAfter;
    bool onActiveListAfter;
  };
  // Three things decide the outcome: whether the thread has ended, whether it is detached, and
  // whether someone already waits to join it. An ended thread is reaped in each row that has one;
  // a living one stays on the active list.
  const Case cases[] = {
      {"joining an ended thread without a value address still reaps it", false, Thread::kStateMoribund, 0, false, 1,
       Thread::kStateNone, false},
      {"joining a detached thread that runs returns 0", false, Thread::kStateReady, Thread::kDetached, false, 0,
       Thread::kStateReady, true},
      {"joining a thread another thread joins returns 0", false, Thread::kStateReady, 0, true, 0, Thread::kStateReady,
       true},
      {"joining an ended detached thread reaps it", false, Thread::kStateMoribund, Thread::kDetached, false, 1,
       Thread::kStateNone, false},
      {"detaching an ended thread reaps it", true, Thread::kStateMoribund, 0, false, 0, Thread::kStateNone, false},
      {"detaching a running thread only marks it and wakes its joiners", true, Thread::kStateReady, 0, true, 0,
       Thread::kStateReady, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs memory without the previous row's links and flags. The fibers are restarted
    // at the end of the loop for the same reason, since every row creates one for the same thread
    // address.
    Memory::Init(Memory::Config::WiiDefaults());
    StartBoot(16);
    PutThread(kCreated, c.state, 12, 0, c.attributes);
    ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kCreated, kEntry, 0, kGuestStack));
    Memory::Write32(kActiveThreadHead, kCreated);
    Memory::Write32(kActiveThreadTail, kCreated);
    if (c.otherJoiner) {
      PutThread(kWaiterThread, Thread::kStateWaiting, 20);
      Enqueue(kCreated + Thread::kJoinQueue, kWaiterThread);
    }
    if (c.detach) {
      Call<&OSDetachThread_HLE>(kCreated);
    } else {
      EXPECT_EQ(Call<&OSJoinThread_HLE>(kCreated, 0), c.result);
    }
    EXPECT_EQ(Memory::Read16(kCreated + Thread::kState), c.stateAfter);
    EXPECT_EQ(OnActiveList(kCreated), c.onActiveListAfter);
    if (c.detach) {
      EXPECT_NE(Memory::Read16(kCreated + Thread::kAttributes) & Thread::kDetached, 0);
      EXPECT_EQ(QueueOf(kCreated + Thread::kJoinQueue), std::vector<uint32_t>{}) << "joiners woken";
      // Detaching ends the fiber just when the thread has already ended. A living thread still
      // needs its fiber to run on.
      EXPECT_EQ(GuestFiberManager::IsTerminated(kCreated), c.state == Thread::kStateMoribund);
    }
    EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
    GuestFiberManager::Shutdown();
    GuestFiberManager::Initialize();
  }
}

TEST_F(ThreadLifecycleTest, FaultsAreLoggedAndAnsweredWithZero) {
  ScopedRoutines routines;
  StartBoot(16);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateThread(kUnmapped, kEntry, 0, kStackTop, kStackSize, 10), 0u);
  EXPECT_EQ(Call<&OSSuspendThread_HLE>(kUnmapped), 0u);
  EXPECT_EQ(Call<&OSJoinThread_HLE>(kUnmapped, kExitValueSlot), 0u);
  Call<&OSCancelThread_HLE>(kUnmapped);
  Call<&OSDetachThread_HLE>(kUnmapped);
  const std::string log = testing::internal::GetCapturedStderr();
  // The address in each message is that call's first access to the record: creation, joining and
  // cancelling start at offset 0x2c8, detaching at 0x2ca and suspending at 0x2cc. Reordering the
  // accesses in one of these calls changes its line. Searching the log leaves room for other
  // output in between.
  for (const char* line : {
           "[os] OSCreateThread: memory error at 0x700002c8 (no mapped region)\n",
           "[os] OSSuspendThread: memory error at 0x700002cc (no mapped region)\n",
           "[os] OSJoinThread: memory error at 0x700002c8 (no mapped region)\n",
           "[os] OSCancelThread: memory error at 0x700002c8 (no mapped region)\n",
           "[os] OSDetachThread: memory error at 0x700002ca (no mapped region)\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
  EXPECT_TRUE(OS_HLE_InterruptsEnabled()) << "every one restored the state it found";
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
}

}  // namespace
