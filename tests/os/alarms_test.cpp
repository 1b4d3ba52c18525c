// Guest alarms: setting (both argument layouts, the queue order), periodic
// alarms through the game's own InsertAlarm, firing from the queue with its
// limits and guards, the completion pumps and the reschedule after a pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/cpu/dispatch.h"
#include "runtime/os/guest_context.h"
#include "tests/os/alarm_test_support.h"

namespace {
using namespace alarm_test;
using OsHleInternal::ProcessAlarmQueue;

// Drives the guest alarm queue end to end on emulated memory. A test links alarms through the
// setters, moves the deterministic clock to or past their fire times, then calls ProcessAlarmQueue
// and compares the handler log, the queue links and the scheduler's disable count. Fire times are
// kept in system time, which is the time base plus a bias, so tests that set a bias check both
// views. A pass takes due alarms from the head up to its limit, then runs the completion pumps and
// may reschedule. The clock has to be advanced before the pass, since the pass itself does not
// wait.
class AlarmsTest : public AlarmTest {};

// Insertion is stable: alarm 3 (delay 300) goes behind alarm 1 (also 300) but ahead of alarm 0
// (500), which gives 1, 3, 0, 2.
TEST_F(AlarmsTest, AlarmsDueAtTheSameTimeFireInTheOrderTheyWereSet) {
  SetAlarm(AlarmAt(0), 500, kHandlerA);
  SetAlarm(AlarmAt(1), 300, kHandlerB);
  SetAlarm(AlarmAt(2), 500, kHandlerC);
  SetAlarm(AlarmAt(3), 300, kHandlerA);
  EXPECT_EQ(AlarmQueue(), (std::vector<uint32_t>{AlarmAt(1), AlarmAt(3), AlarmAt(0), AlarmAt(2)}));
  EXPECT_EQ(FireTime(AlarmAt(0)), kStart + 500);
  EXPECT_EQ(Memory::Read32(AlarmAt(0) + Alarm::kHandler), kHandlerA);
  EXPECT_EQ(Memory::Read64(AlarmAt(0) + Alarm::kPeriod), 0u);

  // The clock stops exactly on the later fire time, so this also pins that an alarm is due when
  // now equals its fire time.
  DetClock::AdvanceTo(kStart + 500);
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
  EXPECT_EQ(FiredAlarms(), (std::vector<uint32_t>{AlarmAt(1), AlarmAt(3), AlarmAt(0), AlarmAt(2)}));
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{});
}

// Setting compares fire times as signed numbers, firing as unsigned ones.
TEST_F(AlarmsTest, AFireTimeWithTheTopBitSetSortsFirstButIsNotDueUntilReached) {
  constexpr uint64_t kTopBit = 0x8000000000000000ull;
  SetAlarm(AlarmAt(0), 100, kHandlerA);
  // The delay is chosen so that now plus delay is exactly 2^63, the most negative value when read
  // as signed.
  SetAlarm(AlarmAt(1), kTopBit - kStart, kHandlerB);
  ASSERT_EQ(FireTime(AlarmAt(1)), kTopBit);
  EXPECT_EQ(AlarmQueue(), (std::vector<uint32_t>{AlarmAt(1), AlarmAt(0)}));

  // Alarm 0 was due at kStart + 100 and is long past, yet it has to wait because a pass stops at
  // the first head that is not due.
  DetClock::AdvanceTo(kStart + 1000);
  EXPECT_FALSE(ProcessAlarmQueue(&ctx_, 8)) << "the head is not due, so nothing behind it fires";
  EXPECT_EQ(FiredAlarms(), std::vector<uint32_t>{});

  // Both are due now, and they fire in queue order, so the later fire time goes first.
  DetClock::AdvanceTo(kTopBit);
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
  EXPECT_EQ(FiredAlarms(), (std::vector<uint32_t>{AlarmAt(1), AlarmAt(0)}));
}

TEST_F(AlarmsTest, AHandlerSeesItsAlarmAsTheSdkLeavesIt) {
  Memory::Write32(kCurrentContext, 0x80310000);
  SetAlarm(AlarmAt(0), 10, kHandlerA);
  DetClock::AdvanceTo(kStart + 10);
  // A wrong r13 on entry shows that the pass sets the register itself before it calls the handler.
  ctx_.gpr[13] = 0x12345678;

  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));

  ASSERT_EQ(Log().size(), 1u);
  const Fired& fired = Log()[0];
  EXPECT_EQ(fired.alarm, AlarmAt(0));
  EXPECT_EQ(fired.context, 0x80310000u) << "r4: the current guest context";
  // The log holds what the handler saw while it ran, so this proves the field was cleared before
  // the call and not after it.
  EXPECT_EQ(fired.handlerField, 0u) << "a fired one-shot is disarmed";
  EXPECT_FALSE(fired.queued);
  EXPECT_EQ(fired.disableCount, 1u) << "no thread switch inside a handler";
  EXPECT_EQ(fired.r13, kSmallDataBase);
  EXPECT_EQ(fired.ctx, &ctx_);
  // The count was 1 inside the handler and is back to its old value here, so raising and lowering
  // it are paired.
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 0u);
  EXPECT_EQ(ctx_.gpr[13], kSmallDataBase) << "r13 is made the small-data base, silently";
}

// The game's InsertAlarm computes a periodic alarm's fire times from its
// start (converted to system time by the game's __OSTimeToSystemTime) and
// period, and queues it again before each handler call.
TEST_F(AlarmsTest, APeriodicAlarmIsBackInTheQueueBeforeItsHandlerRuns) {
  constexpr uint64_t kBias = 0x100000000ull;
  constexpr uint64_t kPeriod = 1000;
  SetBias(kBias);
  // Writes the clock directly, so that the start time and the fire times below count from exactly
  // kStart.
  DetClock::detail::g_now.store(kStart);
  // Starting 200 ticks from now, in time-base ticks.
  SetPeriodicAlarm(AlarmAt(0), kStart + 200, kPeriod, kHandlerB);
  EXPECT_EQ(Memory::Read64(AlarmAt(0) + Alarm::kPeriod), kPeriod);
  EXPECT_EQ(Memory::Read64(AlarmAt(0) + Alarm::kStart), kStart + 200 + kBias);
  EXPECT_EQ(FireTime(AlarmAt(0)), kStart + 200 + kBias);
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(0)});
  // NextAlarmTicks takes the bias off again, so its result can be compared with the clock, while
  // the alarm's own fields keep it.
  EXPECT_EQ(OsHleInternal::NextAlarmTicks(), kStart + 200) << "due in time-base ticks";

  DetClock::AdvanceTo(kStart + 201);
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
  ASSERT_EQ(Log().size(), 1u);
  // Unlike a one-shot, the alarm is linked again and keeps its handler while that handler runs.
  EXPECT_TRUE(Log()[0].queued);
  EXPECT_EQ(Log()[0].handlerField, kHandlerB);
  EXPECT_EQ(FireTime(AlarmAt(0)), kStart + 200 + kPeriod + kBias);
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(0)});

  // Three periods later, one pass catches up once: the next fire time is
  // the first one after now.
  DetClock::AdvanceTo(kStart + 200 + 3 * kPeriod + 1);
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
  EXPECT_EQ(Log().size(), 2u);
  // At kStart + 3201 the times 1200, 2200 and 3200 after kStart have all passed, so the next is
  // 4200, and the missed periods bring no extra handler calls.
  EXPECT_EQ(FireTime(AlarmAt(0)), kStart + 200 + 4 * kPeriod + kBias);
}

TEST_F(AlarmsTest, AnAlarmWithoutAHandlerIsUnlinkedAndCountsTowardTheLimit) {
  SetAlarm(AlarmAt(0), 10, kHandlerC);
  // Clears the handler after the alarm is linked, so the pass meets an armed entry with nothing to
  // call.
  Memory::Write32(AlarmAt(0) + Alarm::kHandler, 0);
  SetAlarm(AlarmAt(1), 20, kHandlerA);
  SetAlarm(AlarmAt(2), 30, kHandlerB);
  DetClock::AdvanceTo(kStart + 30);

  // With a limit of 2, alarm 0 uses up one place without a call and alarm 1 the other, so alarm 2
  // stays queued although it is due.
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 2));
  EXPECT_EQ(FiredHandlers(), std::vector<uint32_t>{kHandlerA});
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(2)});
  // This link pointed to alarm 1 while both were queued; removal has to clear it, or the alarm
  // would still point into the queue.
  EXPECT_EQ(Memory::Read32(AlarmAt(0) + Alarm::kNext), 0u);

  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
  EXPECT_EQ(FiredHandlers(), (std::vector<uint32_t>{kHandlerA, kHandlerB}));
}

TEST_F(AlarmsTest, PassesThatCannotFireReturnFalse) {
  SetAlarm(AlarmAt(0), 10, kHandlerA);
  SetAlarm(AlarmAt(1), 10, kHandlerB);
  DetClock::AdvanceTo(kStart + 10);
  EXPECT_FALSE(ProcessAlarmQueue(nullptr, 8));
  EXPECT_FALSE(ProcessAlarmQueue(&ctx_, 0));
  EXPECT_FALSE(ProcessAlarmQueue(&ctx_, -1));
  EXPECT_EQ(Log().size(), 0u);
  EXPECT_TRUE(Pumps().alarmPasses.empty()) << "nor are the completion pumps run";

  // Makes each logged handler try a pass of its own. The outer pass must still fire both alarms,
  // and the inner tries must return false.
  NestAPass() = true;
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_FALSE(Log()[0].nestedPass) << "a pass inside a handler does nothing";
  EXPECT_FALSE(Log()[1].nestedPass);
  // One entry for three attempted passes: the two inner ones did not reach the pumps either.
  EXPECT_EQ(Pumps().alarmPasses.size(), 1u);
}

// OSSetAlarm's two argument layouts: r5:r6 delay and r7 handler, or, where r7
// names nothing callable and r6 does, r4:r5 delay and r6 handler.
TEST_F(AlarmsTest, TheHandlerComesFromR7OrElseR6) {
  struct Case {
    const char* name;
    uint32_t r4, r5, r6, r7;
    uint32_t handler;
    uint64_t delay;
  };
  // In the row with r6 mapped, r4:r5 = 1:2 gives the delay 0x100000002. In the last row r7 wins,
  // so the handler address in r6 is read as the low half of the delay. The 0xAAAA in the first row
  // shows that r4 is ignored in the normal layout.
  const Case cases[] = {
      {"normal layout", 0xAAAA, 0, 40, kHandlerA, kHandlerA, 40},
      {"r7 unmapped and unregistered, r6 registered", 0, 50, kHandlerB, kUnmapped, kHandlerB, 50},
      {"r7 zero, r6 mapped", 1, 2, 0x80001000, 0, 0x80001000, 0x100000002ull},
      {"r7 zero, r6 zero: handler 0", 7, 0, 0, 0, 0, 0},
      {"r7 zero, r6 unmapped: stays normal", 7, 0, kUnmapped, 0, 0, kUnmapped},
      {"r7 in the low physical mirror counts as mapped", 0, 0, kHandlerB, 0x100, 0x100, kHandlerB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row sets the same alarm again, so the queue is emptied first; otherwise the alarm
    // would be linked to itself.
    Memory::Write32(kAlarmQueueHead, 0);
    Memory::Write32(kAlarmQueueTail, 0);
    ctx_.gpr[3] = AlarmAt(0);
    ctx_.gpr[4] = c.r4;
    ctx_.gpr[5] = c.r5;
    ctx_.gpr[6] = c.r6;
    ctx_.gpr[7] = c.r7;
    // Goes in through the register thunk, because the choice of layout depends on the raw contents
    // of r4 to r7.
    AbiRawCpuThunk<&OSSetAlarm_HLE>::Invoke(&ctx_);
    EXPECT_EQ(Memory::Read32(AlarmAt(0) + Alarm::kHandler), c.handler);
    EXPECT_EQ(FireTime(AlarmAt(0)), kStart + c.delay);
    EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(0)});
  }
}

TEST_F(AlarmsTest, SettingWithoutAnAlarmOrOverAnUnmappedOneChangesNothing) {
  SetAlarm(0, 10, kHandlerA);
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{});

  // Interrupts start out disabled, so a setter that simply enabled them on its way out after the
  // fault would be caught below.
  OS__DisableInterrupts(&ctx_);
  testing::internal::CaptureStderr();
  SetAlarm(kUnmapped, 10, kHandlerA);
  const std::string log = testing::internal::GetCapturedStderr();
  // kUnmapped is 0x70000000, so the first access to fault lies 0x18 bytes into the alarm, before
  // anything has been linked.
  EXPECT_NE(log.find("[os] OSSetAlarm_HLE: memory error at 0x70000018"), std::string::npos) << log;
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{});
  EXPECT_FALSE(OS_HLE_InterruptsEnabled()) << "the caller's interrupt state is restored";
}

// Setting an alarm that is alone in the queue again leaves it linked to
// itself; the next set empties the queue first.
TEST_F(AlarmsTest, ASelfLinkedQueueIsEmptiedBeforeTheNextInsertion) {
  SetAlarm(AlarmAt(0), 10, kHandlerA);
  // Builds the loop by hand: the queue head still names alarm 0, whose links now lead back to
  // itself.
  Memory::Write32(AlarmAt(0) + Alarm::kNext, AlarmAt(0));
  Memory::Write32(AlarmAt(0) + Alarm::kPrev, AlarmAt(0));

  testing::internal::CaptureStderr();
  SetAlarm(AlarmAt(1), 20, kHandlerB);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] Alarm queue sentinel detected; resetting to empty before InsertAlarm\n");
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(1)});
  // The dropped alarm's own links are cleared too, so it no longer looks queued.
  EXPECT_EQ(Memory::Read32(AlarmAt(0) + Alarm::kNext), 0u);
  EXPECT_EQ(Memory::Read32(AlarmAt(0) + Alarm::kPrev), 0u);
}

// A handler that faults midway: the fault is logged, the scheduler allowed
// again, the completion pumps run, and the register file the pass ran on is
// as the pass found it (the handler's frame and registers do not survive).
void FaultingHandler(CpuContext* ctx) {
  // Moves the stack pointer and spoils r31, which a handler would normally put back before
  // returning. The fault skips that, so the pass has to restore the registers.
  ctx->gpr[1] -= 64;
  ctx->gpr[31] = 0xBAD;
  Memory::Write32(kUnmapped, 1);
}

TEST_F(AlarmsTest, AFaultWhileFiringIsLoggedAndLeavesTheRegisterFileAsItWas) {
  constexpr uint32_t kFaulting = 0x80420300;
  // Binds a host function to a guest address, so that the pass can call it as it would a guest
  // handler.
  RegisterEntry(kFaulting, &FaultingHandler);
  SetAlarm(AlarmAt(0), 10, kFaulting);
  SetAlarm(AlarmAt(1), 10, kHandlerA);
  DetClock::AdvanceTo(kStart + 10);
  const CpuContext before = ctx_;

  testing::internal::CaptureStderr();
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[os] ProcessAlarmQueue: memory error at 0x70000000"), std::string::npos) << log;
  EXPECT_TRUE(SameRegisters(ctx_, before));
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 0u);
  EXPECT_EQ(Log().size(), 0u) << "firing stops at the fault";
  // Alarm 0 left the queue before its handler was called, so the fault does not make it fire
  // again, while alarm 1 waits for the next pass.
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(1)});
  EXPECT_EQ(Pumps().alarmPasses.size(), 1u) << "the completion pumps still run";

  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8)) << "the next pass goes on";
  EXPECT_EQ(FiredHandlers(), std::vector<uint32_t>{kHandlerA});
}

// This is not a memory fault, so the pass does not catch it and it reaches the caller.
void ThrowingHandler(CpuContext*) { throw std::runtime_error("handler failed"); }

TEST_F(AlarmsTest, AnyOtherExceptionLeavesThePassWithItsGuardsUndone) {
  constexpr uint32_t kThrowing = 0x80420400;
  RegisterEntry(kThrowing, &ThrowingHandler);
  SetAlarm(AlarmAt(0), 10, kThrowing);
  SetAlarm(AlarmAt(1), 10, kHandlerA);
  DetClock::AdvanceTo(kStart + 10);
  // Starts from 3 so that a pass which reset the count to zero, instead of taking back its own
  // step, would fail.
  Memory::Write32(kSchedulerDisableCount, 3);

  EXPECT_THROW(ProcessAlarmQueue(&ctx_, 8), std::runtime_error);
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 3u);
  EXPECT_TRUE(Pumps().alarmPasses.empty());
  // If the mark for a running pass had been left set, this call would count as nested and return
  // false without firing alarm 1.
  EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8)) << "the depth guard was undone";
  EXPECT_EQ(FiredHandlers(), std::vector<uint32_t>{kHandlerA});
}

// The completion pumps end every pass, in order, and their work counts as
// the pass's.
struct CompletionCalls {
  std::vector<std::string> calls;
  bool networkWork = false;
  bool discWork = false;
  bool nandWork = false;
};
// Lives at namespace scope because the hook lambdas capture nothing.
CompletionCalls g_completions;

TEST_F(AlarmsTest, EveryPassEndsWithTheNetworkDiscAndNandPumps) {
  // Replaces the fixture's hooks for this test. The hooks not named here take their default
  // values.
  const runtime_hooks::ScopedHooks<OsHooks> hooks(
      g_osHooks, OsHooks{.Network_HLE_ProcessCompletions =
                             [](CpuContext*) {
                               g_completions.calls.push_back("network");
                               return g_completions.networkWork;
                             },
                         .DvdProcessPendingCallbacks =
                             [](CpuContext*) {
                               g_completions.calls.push_back("disc");
                               return g_completions.discWork;
                             },
                         .NandProcessPendingCallbacks =
                             [](CpuContext*, int count) {
                               g_completions.calls.push_back("nand " + std::to_string(count));
                               return g_completions.nandWork;
                             }});
  struct Case {
    const char* name;
    bool network, disc, nand;
    bool result;
  };
  const Case cases[] = {
      {"nothing pending", false, false, false, false},
      {"network work", true, false, false, true},
      {"disc work", false, true, false, true},
      {"NAND work", false, false, true, true},
  };
  for (const Case& c : cases) {
    g_completions = {{}, c.network, c.disc, c.nand};
    // No alarm is queued, so the result can come only from the pumps.
    EXPECT_EQ(ProcessAlarmQueue(&ctx_, 5), c.result) << c.name;
    // All three pumps are called in each row, even when an earlier one has reported work, so the
    // result must not be formed by short-circuiting. The pass's limit of 5 is handed on to the
    // NAND pump.
    EXPECT_EQ(g_completions.calls, (std::vector<std::string>{"network", "disc", "nand 5"})) << c.name;
  }
}

// A handler that readies a more urgent thread does not switch to it (the
// scheduler is held off); the pass's reschedule does, unless a retrace step
// is running.
constexpr uint32_t kUrgent = ThreadAt(5);
constexpr uint32_t kUrgentEntry = 0x80430000;
constexpr uint32_t kWakingHandler = 0x80420500;
int g_urgentRuns = 0;

void UrgentEntry(CpuContext*) { ++g_urgentRuns; }
// Logs whether the urgent thread has already run in the record's last field, which other tests use
// for the nested pass result.
void WakingHandler(CpuContext* ctx) {
  ctx->gpr[3] = kWaitQueue;
  OSWakeupThread_HLE(ctx);
  AlarmTest::Log().push_back({kWakingHandler, 0, 0, 0, false, 0, 0, nullptr, g_urgentRuns != 0});
}

TEST_F(AlarmsTest, TheReadiedThreadRunsAfterThePassNotInsideTheHandler) {
  RegisterEntry(kUrgentEntry, &UrgentEntry);
  RegisterEntry(kWakingHandler, &WakingHandler);
  for (const bool advancingRetrace : {false, true}) {
    SCOPED_TRACE(advancingRetrace ? "during a retrace step" : "outside a retrace step");
    // The second round needs fresh fibers and guest memory, since the first leaves behind a thread
    // that has run and a used alarm.
    GuestFiberManager::Shutdown();
    Memory::Init(Memory::Config::WiiDefaults());
    GuestFiberManager::Initialize();
    Log().clear();
    g_urgentRuns = 0;
    DetClock::detail::g_now.store(kStart);
    ScopedRoutines routines;
    StartBoot(20);
    ASSERT_EQ(CreateThread(kUrgent, kUrgentEntry, 0, 0x81100000, 0x4000, 5), 1u);
    // Puts the new thread to sleep on the wait queue, where the handler's wakeup will find it. Its
    // priority 5 beats the boot thread's 20, as lower numbers are more urgent.
    PutThread(kUrgent, Thread::kStateWaiting, 5);
    Enqueue(kWaitQueue, kUrgent);
    SetAlarm(AlarmAt(0), 10, kWakingHandler);
    DetClock::AdvanceTo(kStart + 10);
    Pumps().advancingRetrace = advancingRetrace;

    EXPECT_TRUE(ProcessAlarmQueue(&ctx_, 8));
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_FALSE(Log()[0].nestedPass) << "not inside the handler";
    EXPECT_EQ(g_urgentRuns, advancingRetrace ? 0 : 1);
    // The boot thread is current in both rounds: either the urgent thread ran and control came
    // back, or no switch took place.
    EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
    Pumps().advancingRetrace = false;
  }
}

TEST_F(AlarmsTest, NextAlarmTicksIsTheHeadsTimeBaseTick) {
  EXPECT_EQ(OsHleInternal::NextAlarmTicks(), ~uint64_t{0}) << "an empty queue";
  SetBias(5000);
  SetAlarm(AlarmAt(0), 100, kHandlerA);
  EXPECT_EQ(OsHleInternal::NextAlarmTicks(), kStart + 100) << "fire time less the bias";
  // 4999 less the bias of 5000 would wrap to a huge unsigned value and look far in the future; the
  // result is held at 0, which means due now.
  Memory::Write64(AlarmAt(0) + Alarm::kFire, 4999);
  EXPECT_EQ(OsHleInternal::NextAlarmTicks(), 0u) << "below the bias";
  // A fault while reading the head is logged and answered like an empty queue, not thrown at the
  // caller.
  Memory::Write32(kAlarmQueueHead, kUnmapped);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OsHleInternal::NextAlarmTicks(), ~uint64_t{0}) << "an unreadable head";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[os] NextAlarmTicks: memory error at 0x70000008"),
            std::string::npos);
}

// The count goes 2, 1, 0 and then stays at 0. An unsigned wrap to 0xFFFFFFFF would hold off thread
// switches almost for good.
TEST_F(AlarmsTest, TheDisableCountNeverGoesBelowZero) {
  Memory::Write32(kSchedulerDisableCount, 2);
  OsHleInternal::DecrementSchedulerDisableCount();
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 1u);
  OsHleInternal::DecrementSchedulerDisableCount();
  testing::internal::CaptureStderr();
  OsHleInternal::DecrementSchedulerDisableCount();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[os] scheduler disable count underflow during alarm callback\n");
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 0u);
}

// The exported entry runs on the current register file, whose r13 it fixes
// with one line for the whole process (a child of its own for the once-flag).
TEST_F(AlarmsTest, TheExportedPassFixesR13OnTheCurrentRegisterFile) {
  // The first pass fires the alarm and returns 1. The second meets a broken r13 again, mends it
  // without another line and returns 0 because nothing is due. Failed expectations in the child
  // would not reach the parent test, so the checks are folded into the exit code: 0 for success, 2
  // for failure.
  EXPECT_EXIT(
      {
        SetAlarm(AlarmAt(0), 10, kHandlerA);
        DetClock::AdvanceTo(kStart + 10);
        CpuContext current = ctx_;
        current.gpr[13] = 0;
        const CpuContextScope scope(&current);
        testing::internal::CaptureStderr();
        const int first = OS_HLE_ProcessAlarms(8);
        current.gpr[13] = 1;
        const int second = OS_HLE_ProcessAlarms(8);
        const std::string log = testing::internal::GetCapturedStderr();
        const bool ok = first == 1 && second == 0 && current.gpr[13] == kSmallDataBase && Log().size() == 1 &&
                        Log()[0].ctx == &current && log == "[os] OS_HLE_ProcessAlarms: fixing r13 to SDA1 base\n";
        std::_Exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// The game's __OSThreadInit runs unchanged behind the late-init replacement.
TEST_F(AlarmsTest, TheLateInitReplacementRunsTheGamesThreadInit) {
  // Registers host versions of the context routines at guest addresses, so that guest code calling
  // these addresses reaches them.
  RegisterEntry(0x8010549C, &AbiRawCpuThunk<&OS__ClearContext>::Invoke, TranslatedFunctionKind::kNative);
  RegisterEntry(0x801052D4, &AbiRawCpuThunk<&OS__SetCurrentContext>::Invoke, TranslatedFunctionKind::kNative);
  // Leaves a stale head in one run queue, so that the clearing checked below can be seen.
  Memory::Write32(RunQueue(3) + kQueueHead, 0x1234);
  OSInitAlarm_RecompModLateInit(&ctx_);
  EXPECT_EQ(Memory::Read16(kDefaultThread + Thread::kState), Thread::kStateRunning);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kDefaultThread);
  EXPECT_EQ(Memory::Read32(kCurrentContext), kDefaultThread);
  EXPECT_EQ(Memory::Read32(RunQueue(3) + kQueueHead), 0u);
  EXPECT_EQ(ctx_.gpr[3], kIdleContext);
}

TEST_F(AlarmsTest, HostSlotsForwardToTheReplacements) {
  ctx_.gpr[3] = AlarmAt(0);
  ctx_.gpr[5] = 0;
  ctx_.gpr[6] = 10;
  ctx_.gpr[7] = kHandlerA;
  func_801041F8(&ctx_);
  EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(0)});
  ctx_.gpr[3] = AlarmAt(1);
  ctx_.gpr[5] = 0;
  // The start is an absolute time split over r5:r6, with r5 zero, so it has to fit in 32 bits. The
  // period is in r7:r8 and the handler in r9.
  ctx_.gpr[6] = static_cast<uint32_t>(kStart + 5);
  ctx_.gpr[7] = 0;
  ctx_.gpr[8] = 100;
  ctx_.gpr[9] = kHandlerB;
  func_80104260(&ctx_);
  // Alarm 1 starts at kStart + 5 and alarm 0 is due at kStart + 10, so the one set later goes to
  // the front.
  EXPECT_EQ(AlarmQueue(), (std::vector<uint32_t>{AlarmAt(1), AlarmAt(0)}));
}

}  // namespace
