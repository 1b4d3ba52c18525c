// The guest thread queues on real guest memory: priority insertion, unlinking,
// the run queues with their bitmap and hint, priority changes along mutex
// chains, and the report of a sleep that could not park.
#include "runtime/os/thread_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/cpu/host_clock_testing.h"
#include "tests/os/guest_os_test_support.h"

namespace {
using namespace guest_os_test;
using namespace OsHleInternal;

// Exercises the queue helpers directly on records in guest memory, with no thread running. Threads
// and mutexes are linked by hand through small helpers, one operation is applied, and the links,
// the run queue bitmap and the reschedule hint are read back. A lower number is more urgent,
// queues are kept sorted by it, and bitmap bit 0x80000000 >> n stands for run queue n.
// Table-driven tests initialise memory again for each row, because bits and links would otherwise
// carry over.
class ThreadQueue : public GuestOsTest {};

// Mutex records for the priority tests.
constexpr uint32_t kMutexA = 0x80210000;
constexpr uint32_t kMutexB = 0x80210100;

// Appends the mutex to the end of the owner's list of held mutexes. It wakes nobody and changes no
// priority, so a test sees exactly the effect of the function it calls afterwards.
void HoldMutex(uint32_t owner, uint32_t mutex) {
  Memory::Write32(mutex + Mutex::kOwner, owner);
  // The old tail is needed twice, as the new entry's previous link and to find where the forward
  // link goes, so it is read before the tail is overwritten.
  const uint32_t tail = Memory::Read32(owner + Thread::kMutexQueue + kQueueTail);
  Memory::Write32(mutex + Mutex::kLinkPrev, tail);
  Memory::Write32(mutex + Mutex::kLinkNext, 0);
  // With an empty list the tail is 0 and the mutex becomes the head; otherwise the old tail's next
  // link is set. Writing through a tail of 0 would hit low memory instead.
  Memory::Write32(tail != 0 ? tail + Mutex::kLinkNext : owner + Thread::kMutexQueue + kQueueHead, mutex);
  Memory::Write32(owner + Thread::kMutexQueue + kQueueTail, mutex);
}

// Blocks a thread on a mutex as far as the records go. The thread's priority must be set
// beforehand, since it decides the place in the queue. The owner inherits nothing here; the tests
// ask for that separately.
void WaitOnMutex(uint32_t waiter, uint32_t mutex) {
  Memory::Write16(waiter + Thread::kState, Thread::kStateWaiting);
  Memory::Write32(waiter + Thread::kMutex, mutex);
  InsertThreadIntoQueueByPriority(mutex + Mutex::kQueue, waiter, PriorityOf(waiter));
}

TEST_F(ThreadQueue, EqualPrioritiesKeepArrivalOrder) {
  // Threads 0 to 3 arrive with 5, 3, 5, 3. Each goes behind those of equal priority and before the
  // less urgent ones, so the queue ends up as 1, 3, 0, 2.
  const int32_t priorities[] = {5, 3, 5, 3};
  for (uint32_t n = 0; n < 4; ++n) {
    PutThread(ThreadAt(n), Thread::kStateWaiting, priorities[n]);
    InsertThreadIntoQueueByPriority(kWaitQueue, ThreadAt(n), priorities[n]);
  }
  EXPECT_EQ(QueueOf(kWaitQueue), (std::vector<uint32_t>{ThreadAt(1), ThreadAt(3), ThreadAt(0), ThreadAt(2)}));
  // A third 3 goes after the other two, before the 5s; a 6 goes last.
  PutThread(ThreadAt(4), Thread::kStateWaiting, 3);
  InsertThreadIntoQueueByPriority(kWaitQueue, ThreadAt(4), 3);
  PutThread(ThreadAt(5), Thread::kStateWaiting, 6);
  InsertThreadIntoQueueByPriority(kWaitQueue, ThreadAt(5), 6);
  EXPECT_EQ(QueueOf(kWaitQueue), (std::vector<uint32_t>{ThreadAt(1), ThreadAt(3), ThreadAt(4), ThreadAt(0), ThreadAt(2),
                                                        ThreadAt(5)}));
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
}

TEST_F(ThreadQueue, OnlyRunQueuesTouchTheBitmap) {
  struct Case {
    const char* name;
    uint32_t queue;
    uint32_t bitmap;
  };
  // The bit is 0x80000000 >> n: queue 16 gives 0x00008000 and queue 31 gives 1. The literal
  // address of queue 31 pins the table's place in guest memory instead of trusting RunQueue. The
  // last three rows are near misses, an address beyond either end and one in the middle of a pair,
  // which must not count as run queues.
  const Case cases[] = {
      {"run queue 0", RunQueue(0), 0x80000000},
      {"run queue 31", 0x8026D250, 0x00000001},
      {"run queue 16", RunQueue(16), 0x00008000},
      {"a wait queue", kWaitQueue, 0},
      {"just past run queue 31", RunQueue(32), 0},
      {"inside a run queue's pair", RunQueue(3) + 4, 0},
      {"just before run queue 0", RunQueue(0) - 8, 0},
  };
  for (const Case& c : cases) {
    Memory::Init(Memory::Config::WiiDefaults());
    PutThread(ThreadAt(0), Thread::kStateReady, 7);
    InsertThreadIntoQueueByPriority(c.queue, ThreadAt(0), 7);
    EXPECT_EQ(Memory::Read32(kRunQueueBitmap), c.bitmap) << c.name;
    // Inserting marks the queue as occupied but does not ask for a reschedule; that is left to
    // MarkRunQueuePending and the priority changes.
    EXPECT_EQ(Memory::Read32(kRunQueueHint), 0u) << c.name;
  }
}

TEST_F(ThreadQueue, UnlinkingKeepsTheListWhole) {
  struct Case {
    const char* name;
    uint32_t count;
    uint32_t unlinked;
    std::vector<uint32_t> left;
  };
  // Each row takes a different path: the only node must empty both head and tail, the head and the
  // tail each move one end, and a middle node touches just its neighbours.
  const Case cases[] = {
      {"the only node", 1, 0, {}},
      {"the head", 3, 0, {ThreadAt(1), ThreadAt(2)}},
      {"a middle node", 3, 1, {ThreadAt(0), ThreadAt(2)}},
      {"the tail", 3, 2, {ThreadAt(0), ThreadAt(1)}},
  };
  for (const Case& c : cases) {
    Memory::Init(Memory::Config::WiiDefaults());
    for (uint32_t n = 0; n < c.count; ++n) Enqueue(kWaitQueue, ThreadAt(n));
    const uint32_t node = ThreadAt(c.unlinked);
    // The link offsets and the addresses of head and tail are passed in, so the same routine can
    // serve lists that are linked through different fields of a record.
    UnlinkGuestListNode(node, Thread::kLinkNext, Thread::kLinkPrev, kWaitQueue + kQueueHead, kWaitQueue + kQueueTail);
    EXPECT_EQ(QueueOf(kWaitQueue), c.left) << c.name;
    // Unlinking clears the node's own links, unlike popping a queue head, which leaves them as
    // they were.
    EXPECT_EQ(Memory::Read32(node + Thread::kLinkNext), 0u) << c.name;
    EXPECT_EQ(Memory::Read32(node + Thread::kLinkPrev), 0u) << c.name;
  }
}

TEST_F(ThreadQueue, RemoveThreadFromListUnlinksTheActiveList) {
  for (uint32_t n = 0; n < 2; ++n) {
    // The active list is separate from the wait and run queues and has its own link fields, so it
    // is built by hand here, in the same append pattern as HoldMutex.
    const uint32_t tail = Memory::Read32(kActiveThreadTail);
    Memory::Write32(ThreadAt(n) + Thread::kActivePrev, tail);
    Memory::Write32(tail != 0 ? tail + Thread::kActiveNext : kActiveThreadHead, ThreadAt(n));
    Memory::Write32(kActiveThreadTail, ThreadAt(n));
  }
  // Removing the tail first and then the remaining record covers both a shrinking list and one
  // that becomes empty.
  RemoveThreadFromList(ThreadAt(1));
  EXPECT_EQ(Memory::Read32(kActiveThreadHead), ThreadAt(0));
  EXPECT_EQ(Memory::Read32(kActiveThreadTail), ThreadAt(0));
  EXPECT_EQ(Memory::Read32(ThreadAt(0) + Thread::kActiveNext), 0u);
  RemoveThreadFromList(ThreadAt(0));
  EXPECT_EQ(Memory::Read32(kActiveThreadHead), 0u);
  EXPECT_EQ(Memory::Read32(kActiveThreadTail), 0u);
}

TEST_F(ThreadQueue, RunQueuePrimitives) {
  // Linking keeps the priority as given and leaves bitmap and hint alone.
  LinkThreadOnRunQueue(ThreadAt(0), 9);
  LinkThreadOnRunQueue(ThreadAt(1), 9);
  EXPECT_EQ(QueueOf(RunQueue(9)), (std::vector<uint32_t>{ThreadAt(0), ThreadAt(1)}));
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 0u);

  // Marking does what linking left out: it sets bit 9, 0x80000000 >> 9 = 0x00400000, and raises
  // the hint. Code that links a thread by itself has to do both steps, or the bitmap will not show
  // the queue as occupied.
  MarkRunQueuePending(9);
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0x00400000u);
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 1u);
  MarkRunQueuePending(33);  // taken mod 32
  // 33 mod 32 is 1, which gives 0x40000000, and the bit of queue 9 set earlier stays.
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0x40000000u | 0x00400000u);

  // Popping the head: the next becomes head with prev 0; the popped links stay.
  EXPECT_EQ(PopThreadQueueHead(RunQueue(9), ThreadAt(0)), ThreadAt(1));
  EXPECT_EQ(QueueOf(RunQueue(9)), (std::vector<uint32_t>{ThreadAt(1)}));
  // The popped record still points at its old neighbour and its old queue. Its queue field is
  // therefore no proof that it is linked anywhere until something overwrites it.
  EXPECT_EQ(Memory::Read32(ThreadAt(0) + Thread::kLinkNext), ThreadAt(1));
  EXPECT_EQ(Memory::Read32(ThreadAt(0) + Thread::kQueue), RunQueue(9));
  // Popping the last thread returns 0 and clears the tail as well as the head, so a later append
  // does not link behind a thread that has left.
  EXPECT_EQ(PopThreadQueueHead(RunQueue(9), ThreadAt(1)), 0u);
  EXPECT_EQ(Memory::Read32(RunQueue(9) + kQueueHead), 0u);
  EXPECT_EQ(Memory::Read32(RunQueue(9) + kQueueTail), 0u);
}

TEST_F(ThreadQueue, RemovingFromARunQueueClearsItsBitOnceEmpty) {
  for (uint32_t n = 0; n < 2; ++n) {
    PutThread(ThreadAt(n), Thread::kStateReady, 4);
    InsertThreadIntoQueueByPriority(RunQueue(4), ThreadAt(n), 4);
  }
  PutThread(ThreadAt(2), Thread::kStateWaiting, 4);
  InsertThreadIntoQueueByPriority(kWaitQueue, ThreadAt(2), 4);
  RemoveThreadFromQueue(ThreadAt(0));
  // One of the two threads is still queued, so the bit must stay; clearing it now would hide that
  // thread from anyone who looks at the bitmap.
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), RunQueueBit(4));
  EXPECT_EQ(Memory::Read32(ThreadAt(0) + Thread::kQueue), 0u);
  RemoveThreadFromQueue(ThreadAt(1));
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), 0u);
  // A thread on no queue, and an emptied wait queue, change nothing else.
  MarkRunQueuePending(20);
  // Its queue field was cleared by the first removal, so this second one finds nothing to unlink.
  // The bit of queue 20 is there to show that neither this call nor the wait queue removal touches
  // the bitmap.
  RemoveThreadFromQueue(ThreadAt(1));
  RemoveThreadFromQueue(ThreadAt(2));
  EXPECT_EQ(QueueOf(kWaitQueue), std::vector<uint32_t>{});
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), RunQueueBit(20));
}

TEST_F(ThreadQueue, EffectivePriorityIsTheMostUrgentOfBaseAndFirstWaiters) {
  const uint32_t owner = ThreadAt(0);
  PutThread(owner, Thread::kStateRunning, 12);
  EXPECT_EQ(ComputeThreadEffectivePriority(owner), 12);
  HoldMutex(owner, kMutexA);
  HoldMutex(owner, kMutexB);
  EXPECT_EQ(ComputeThreadEffectivePriority(owner), 12) << "mutexes without waiters";
  // 14 is less urgent than the owner's own 12, so it lends nothing. A waiter can raise its owner
  // but never lower it below its base.
  PutThread(ThreadAt(1), Thread::kStateWaiting, 14);
  WaitOnMutex(ThreadAt(1), kMutexA);
  EXPECT_EQ(ComputeThreadEffectivePriority(owner), 12);
  PutThread(ThreadAt(2), Thread::kStateWaiting, 7);
  WaitOnMutex(ThreadAt(2), kMutexB);
  EXPECT_EQ(ComputeThreadEffectivePriority(owner), 7);
  // Signed: a negative waiter priority wins.
  PutThread(ThreadAt(3), Thread::kStateWaiting, -2);
  // The new waiter sorts ahead of the 14 on the same mutex and becomes its first. Since queues are
  // sorted, the first waiter of each held mutex is enough to find the most urgent one.
  WaitOnMutex(ThreadAt(3), kMutexA);
  EXPECT_EQ(ComputeThreadEffectivePriority(owner), -2);
}

TEST_F(ThreadQueue, SetThreadEffectivePriorityByState) {
  // Ready: moves between run queues and asks for a reschedule.
  PutThread(ThreadAt(0), Thread::kStateReady, 10);
  InsertThreadIntoQueueByPriority(RunQueue(10), ThreadAt(0), 10);
  // A ready thread has to be unlinked and inserted again, because its priority selects its queue:
  // bit 10 goes out and bit 3 comes on. The 0 returned means that no mutex owner needs a
  // follow-up.
  EXPECT_EQ(SetThreadEffectivePriority(ThreadAt(0), 3), 0u);
  EXPECT_EQ(QueueOf(RunQueue(10)), std::vector<uint32_t>{});
  EXPECT_EQ(QueueOf(RunQueue(3)), std::vector<uint32_t>{ThreadAt(0)});
  EXPECT_EQ(Memory::Read32(kRunQueueBitmap), RunQueueBit(3));
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 1u);
  EXPECT_EQ(PriorityOf(ThreadAt(0)), 3);

  // Running: priority and hint only.
  Memory::Write32(kRunQueueHint, 0);
  // The hint was reset just before, so the 1 seen below comes from this change and not from the
  // previous one.
  PutThread(ThreadAt(1), Thread::kStateRunning, 10);
  EXPECT_EQ(SetThreadEffectivePriority(ThreadAt(1), 2), 0u);
  EXPECT_EQ(PriorityOf(ThreadAt(1)), 2);
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 1u);

  // Waiting on a mutex: re-sorted in its queue; the mutex's owner comes back.
  const uint32_t owner = ThreadAt(2);
  PutThread(owner, Thread::kStateRunning, 20);
  HoldMutex(owner, kMutexA);
  PutThread(ThreadAt(3), Thread::kStateWaiting, 8);
  WaitOnMutex(ThreadAt(3), kMutexA);
  PutThread(ThreadAt(4), Thread::kStateWaiting, 9);
  WaitOnMutex(ThreadAt(4), kMutexA);
  // Going from 9 to 5 moves the thread past the 8. Returning the owner lets the caller carry on
  // along the chain, since a changed waiter may change what the owner inherits.
  EXPECT_EQ(SetThreadEffectivePriority(ThreadAt(4), 5), owner);
  EXPECT_EQ(QueueOf(kMutexA), (std::vector<uint32_t>{ThreadAt(4), ThreadAt(3)}));

  // Waiting on a plain queue: no owner. Other states: nothing changes.
  PutThread(ThreadAt(5), Thread::kStateWaiting, 6);
  InsertThreadIntoQueueByPriority(kWaitQueue, ThreadAt(5), 6);
  EXPECT_EQ(SetThreadEffectivePriority(ThreadAt(5), 1), 0u);
  EXPECT_EQ(PriorityOf(ThreadAt(5)), 1);
  // In these states the stored priority itself stays at 6; the request is dropped, not saved for
  // later.
  for (uint16_t state : {Thread::kStateNone, uint16_t{3}, Thread::kStateMoribund}) {
    PutThread(ThreadAt(6), state, 6);
    EXPECT_EQ(SetThreadEffectivePriority(ThreadAt(6), 1), 0u) << state;
    EXPECT_EQ(PriorityOf(ThreadAt(6)), 6) << state;
  }
}

TEST_F(ThreadQueue, PropagationWalksTheOwnerChainAndStops) {
  // waiter (2) blocks on A, owned by middle (10), which blocks on B, owned by top (12).
  const uint32_t waiter = ThreadAt(0);
  const uint32_t middle = ThreadAt(1);
  const uint32_t top = ThreadAt(2);
  struct Case {
    const char* name;
    int32_t topSuspend;
    int32_t middlePriority;  // before the walk
    int32_t middleAfter;
    int32_t topAfter;
  };
  // In the first row the 2 passes from the waiter to middle and from there to top. In the second,
  // top is suspended and keeps 12 though middle has risen. In the third, middle already stands at
  // 2, so the walk takes the rest of the chain as settled and leaves top at 12.
  const Case cases[] = {
      {"both owners inherit", 0, 10, 2, 2},
      {"a suspended owner stops the walk", 1, 10, 2, 12},
      {"an owner already at its priority stops the walk", 0, 2, 2, 12},
  };
  for (const Case& c : cases) {
    Memory::Init(Memory::Config::WiiDefaults());
    PutThread(top, Thread::kStateRunning, 12, c.topSuspend);
    HoldMutex(top, kMutexB);
    PutThread(middle, Thread::kStateWaiting, c.middlePriority);
    // The base is written on its own so that it is 10 in every row, also where the current
    // priority starts at 2. That 2 then counts as inherited, not as the thread's own.
    Memory::Write32(middle + Thread::kBasePriority, 10);
    HoldMutex(middle, kMutexA);
    WaitOnMutex(middle, kMutexB);
    PutThread(waiter, Thread::kStateWaiting, 2);
    WaitOnMutex(waiter, kMutexA);
    PropagateMutexOwnerPriority(kMutexA);
    EXPECT_EQ(PriorityOf(middle), c.middleAfter) << c.name;
    EXPECT_EQ(PriorityOf(top), c.topAfter) << c.name;
  }
  PropagateMutexOwnerPriority(0);  // no mutex: nothing to do
}

TEST_F(ThreadQueue, FaultsReachTheCaller) {
  // A wild queue address in an otherwise good record makes the removal itself fault. The helpers
  // let the exception pass; catching and logging it is left to the calls above them.
  Memory::Write32(ThreadAt(0) + Thread::kQueue, kUnmapped);
  EXPECT_THROW(RemoveThreadFromQueue(ThreadAt(0)), Memory::AccessViolation);
  EXPECT_THROW(InsertThreadIntoQueueByPriority(kWaitQueue, kUnmapped, 1), Memory::AccessViolation);
}

TEST_F(ThreadQueue, IsThpVideoDecoderEntryIsAlwaysFalse) {
  for (uint32_t address : {0u, 0x80003100u, 0x8026D568u}) EXPECT_FALSE(IsThpVideoDecoderEntry(address));
}

// Returns what one report printed, so an empty string means that the call stayed quiet.
std::string Report(uint32_t queue, uint32_t thread) {
  testing::internal::CaptureStderr();
  ReportUnparkableSleep(queue, thread);
  return testing::internal::GetCapturedStderr();
}

TEST_F(ThreadQueue, UnparkableSleepIsReportedOncePerQueueAndEscalatedOnce) {
  // Time moves only when the test advances it, which makes the thresholds exact and spares the
  // test any real waiting.
  HostClock::ScopedManualClock clock;
  const std::string first =
      "[os] OSSleepThread: thread 0x80300000 tried to block on wait queue 0x802713a0 but the scheduler could not "
      "switch away. Not parking - the caller retries instead of corrupting the wait queue.\n";
  EXPECT_EQ(Report(0x802713A0, ThreadAt(0)), first);
  // One millisecond short of the five seconds after which a stuck queue is escalated.
  clock.Advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(Report(0x802713A0, ThreadAt(0)), "") << "reported once, not yet escalated";
  // 4999 + 2100 = 7099 ms since the first report, shown in whole seconds as 7.
  clock.Advance(std::chrono::milliseconds(2100));
  EXPECT_EQ(Report(0x802713A0, ThreadAt(0)),
            "[os] OSSleepThread: wait queue 0x802713a0 has been unsatisfiable for 7s from a non-switchable region. "
            "The guest callback that is blocking here must not block, or the deferred-callback scope around it is "
            "wrong.\n");
  clock.Advance(std::chrono::seconds(30));
  EXPECT_EQ(Report(0x802713A0, ThreadAt(0)), "") << "escalated once";

  // Another queue, with the scheduler disabled: reported with the count; the
  // first queue, wedged again, escalates anew after 5 s.
  Memory::Write32(kSchedulerDisableCount, 2);
  EXPECT_EQ(Report(kWaitQueue, ThreadAt(1)),
            "[os] OSSleepThread: thread 0x80300400 tried to block on wait queue 0x80200000 but the scheduler could not "
            "switch away (OSDisableScheduler nesting count 2). Not parking - the caller retries instead of "
            "corrupting the wait queue.\n");
  // Coming back to the first queue after another one starts a new count. The queue has been
  // reported before, so nothing is printed, and the next escalation says 5s instead of counting
  // from the very first report.
  EXPECT_EQ(Report(0x802713A0, ThreadAt(0)), "");
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(Report(0x802713A0, ThreadAt(0)),
            "[os] OSSleepThread: wait queue 0x802713a0 has been unsatisfiable for 5s from a non-switchable region. "
            "The guest callback that is blocking here must not block, or the deferred-callback scope around it is "
            "wrong.\n");
}

}  // namespace
