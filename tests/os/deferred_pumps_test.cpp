// The deferred alarm pump on its scratch register file, the bracket of
// deferred guest callbacks, and the re-enable pump with its order, budgets,
// throttle and guard.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/os/alarm_test_support.h"

namespace {
using namespace alarm_test;
using namespace std::chrono_literals;

// What ran, across the pumps and the alarm handlers, in order.
std::vector<std::string> g_sequence;

void SequenceHandler(CpuContext*) { g_sequence.push_back("alarm"); }
void ChangingHandler(CpuContext* ctx) {
  ctx->gpr[1] -= 0x100;
  ctx->gpr[3] = 0xDEAD;
  ctx->gpr[31] = 0xBEEF;
  ctx->fpscr = kFpscrNi;
  g_sequence.push_back("changed");
}
void ThrowingHandler(CpuContext*) {
  KvrzApplyHostNiMode(kFpscrNi);
  throw std::runtime_error("handler failed");
}

constexpr uint32_t kSequenceHandler = 0x80420600;
constexpr uint32_t kChangingHandler = 0x80420700;
constexpr uint32_t kThrowingHandler = 0x80420800;

class DeferredPumpTest : public AlarmTest {
 protected:
  void SetUp() override {
    AlarmTest::SetUp();
    g_sequence.clear();
    RegisterEntry(kSequenceHandler, &SequenceHandler);
    RegisterEntry(kChangingHandler, &ChangingHandler);
    RegisterEntry(kThrowingHandler, &ThrowingHandler);
    // Real time: deferred pumps run only without deterministic timing. Fire
    // time 0 is due at any time.
    DetClock::detail::g_enabled = false;
    interrupted_ = ctx_;
    interrupted_.gpr[13] = 0x11111111;
  }

  // Alarms due now, each with the handler, linked in order.
  static void QueueDue(std::initializer_list<uint32_t> alarms, uint32_t handler) {
    uint32_t previous = Memory::Read32(kAlarmQueueTail);
    for (const uint32_t alarm : alarms) {
      Memory::Write32(alarm + Alarm::kHandler, handler);
      Memory::Write64(alarm + Alarm::kFire, 0);
      Memory::Write32(alarm + Alarm::kPrev, previous);
      Memory::Write32(alarm + Alarm::kNext, 0);
      Memory::Write32(previous != 0 ? previous + Alarm::kNext : kAlarmQueueHead, alarm);
      previous = alarm;
    }
    Memory::Write32(kAlarmQueueTail, previous);
  }

  // The register file of the code the pump interrupts.
  CpuContext interrupted_{};
};

TEST_F(DeferredPumpTest, ClosedGatesFireNothingAndTouchNothing) {
  struct Case {
    const char* name;
    bool interrupts;
    bool deterministic;
    int count;
  };
  const Case cases[] = {
      {"interrupts off", false, false, 8},
      {"deterministic timing", true, true, 8},
      {"no budget", true, false, 0},
  };
  QueueDue({AlarmAt(0)}, kHandlerA);
  const CpuContextScope scope(&interrupted_);
  const CpuContext before = interrupted_;
  for (const Case& c : cases) {
    OsHleInternal::g_interrupts_enabled.store(c.interrupts);
    DetClock::detail::g_enabled = c.deterministic;
    OS_HLE_ProcessAlarmsDeferred(c.count);
    EXPECT_TRUE(Log().empty()) << c.name;
    EXPECT_TRUE(Pumps().alarmPasses.empty()) << c.name;
    EXPECT_EQ(AlarmQueue(), std::vector<uint32_t>{AlarmAt(0)}) << c.name;
    EXPECT_EQ(g_currentCpuContext, &interrupted_) << c.name;
    EXPECT_TRUE(SameRegisters(interrupted_, before)) << c.name;
  }
}

TEST_F(DeferredPumpTest, HandlersRunOnAScratchCopyWithTheSchedulerHeldOff) {
  QueueDue({AlarmAt(0), AlarmAt(1)}, kHandlerA);
  const CpuContextScope scope(&interrupted_);
  OS_HLE_ProcessAlarmsDeferred(8);
  ASSERT_EQ(Log().size(), 2u);
  for (const Fired& fired : Log()) {
    EXPECT_NE(fired.ctx, &interrupted_);
    EXPECT_EQ(fired.r13, kSmallDataBase);
    EXPECT_EQ(fired.disableCount, 2u) << "the pump's hold and the handler's";
  }
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 0u);
  EXPECT_EQ(g_currentCpuContext, &interrupted_);
  EXPECT_EQ(interrupted_.gpr[13], 0x11111111u);
}

TEST_F(DeferredPumpTest, AHandlersRegisterChangesAreThrownAway) {
  QueueDue({AlarmAt(0)}, kChangingHandler);
  const CpuContextScope scope(&interrupted_);
  const CpuContext before = interrupted_;
  const uint32_t mxcsr = _mm_getcsr();
  OS_HLE_ProcessAlarmsDeferred(8);
  EXPECT_EQ(g_sequence, std::vector<std::string>{"changed"});
  EXPECT_TRUE(SameRegisters(interrupted_, before));
  EXPECT_EQ(_mm_getcsr(), mxcsr);
}

// With a register file current and with none (the persistent one is copied,
// and the exact MXCSR comes back).
TEST_F(DeferredPumpTest, AThrowingHandlerLeavesCountContextAndMxcsrAsTheyWere) {
  for (const bool withCurrent : {true, false}) {
    SCOPED_TRACE(withCurrent ? "a current register file" : "none current");
    Memory::Write32(kAlarmQueueHead, 0);
    Memory::Write32(kAlarmQueueTail, 0);
    QueueDue({AlarmAt(0)}, kThrowingHandler);
    Memory::Write32(kSchedulerDisableCount, 2);
    KvrzApplyHostNiMode(0);
    const uint32_t mxcsr = _mm_getcsr();
    {
      const CpuContextScope scope(withCurrent ? &interrupted_ : nullptr);
      EXPECT_THROW(OS_HLE_ProcessAlarmsDeferred(8), std::runtime_error);
      EXPECT_EQ(g_currentCpuContext, withCurrent ? &interrupted_ : nullptr);
      EXPECT_EQ(_mm_getcsr(), mxcsr);
    }
    EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 2u);
  }
}

// A handler that readies a more urgent thread: the pump's reschedule finds
// the scheduler held off, so no thread is switched.
constexpr uint32_t kUrgent = ThreadAt(5);
void WakeWaitQueue(CpuContext* ctx) {
  ctx->gpr[3] = kWaitQueue;
  OSWakeupThread_HLE(ctx);
}

TEST_F(DeferredPumpTest, TheDeferredPumpNeverSwitchesThreads) {
  constexpr uint32_t kWaking = 0x80420900;
  RegisterEntry(kWaking, &WakeWaitQueue);
  StartBoot(20);
  PutThread(kUrgent, Thread::kStateWaiting, 5);
  GiveStack(kUrgent);
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kUrgent, kHandlerB, 0, kGuestStack));
  Enqueue(kWaitQueue, kUrgent);
  QueueDue({AlarmAt(0)}, kWaking);

  OS_HLE_ProcessAlarmsDeferred(8);
  EXPECT_EQ(Memory::Read16(kUrgent + Thread::kState), Thread::kStateReady);
  EXPECT_EQ(Memory::Read32(kRunQueueHint), 1u) << "the reschedule is left for later";
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
  EXPECT_TRUE(Log().empty()) << "the urgent thread's entry never ran";
}

TEST_F(DeferredPumpTest, TheCallbackBracketCountsUpAndDownToZero) {
  OS_HLE_BeginDeferredGuestCallbacks();
  OS_HLE_BeginDeferredGuestCallbacks();
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 2u);
  OS_HLE_EndDeferredGuestCallbacks();
  OS_HLE_EndDeferredGuestCallbacks();
  testing::internal::CaptureStderr();
  OS_HLE_EndDeferredGuestCallbacks();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[os] scheduler disable count underflow during alarm callback\n");
  EXPECT_EQ(Memory::Read32(kSchedulerDisableCount), 0u);
}

// The re-enable pump's other two pumps, recorded in the same sequence.
OsHooks ReenableHooks() {
  return OsHooks{
      .VI_HLE_ProcessRetracesDeferred = [](int budget) { g_sequence.push_back("retraces " + std::to_string(budget)); },
      .Audio_HLE_PollDeferred = [] { g_sequence.push_back("audio"); },
  };
}

// The clock is looked at on the first off-to-on turn and then on every
// eighth; the pumps run at the first look a millisecond or more after their
// last run.
TEST_F(DeferredPumpTest, ReenablingRunsRetracesAlarmsAndAudioAtMostOnceAMillisecond) {
  const runtime_hooks::ScopedHooks<OsHooks> hooks(g_osHooks, ReenableHooks());
  QueueDue({AlarmAt(0), AlarmAt(1), AlarmAt(2), AlarmAt(3), AlarmAt(4)}, kSequenceHandler);
  const auto call = [this](void (*replacement)(CpuContext*), uint32_t r3 = 0) {
    ctx_.gpr[3] = r3;
    replacement(&ctx_);
  };
  const auto pairs = [&call](int count) {
    for (int n = 0; n < count; ++n) {
      call(&AbiRawCpuThunk<&OS__DisableInterrupts>::Invoke);
      call(&AbiRawCpuThunk<&OS__RestoreInterrupts>::Invoke, 1);
    }
  };
  call(&AbiRawCpuThunk<&OS__DisableInterrupts>::Invoke);
  call(&AbiRawCpuThunk<&OS__EnableInterrupts>::Invoke);
  EXPECT_EQ(g_sequence, std::vector<std::string>{}) << "enabling delivers nothing";

  call(&AbiRawCpuThunk<&OS__DisableInterrupts>::Invoke);
  call(&AbiRawCpuThunk<&OS__RestoreInterrupts>::Invoke, 1);
  EXPECT_EQ(ctx_.gpr[3], 0u);
  const std::vector<std::string> run = {"retraces 1", "alarm", "alarm", "alarm", "alarm", "audio"};
  EXPECT_EQ(g_sequence, run);

  g_sequence.clear();
  clock_.Advance(999us);
  pairs(8);
  EXPECT_EQ(g_sequence, std::vector<std::string>{}) << "the eighth turn looks, within a millisecond of the run";

  clock_.Advance(1us);
  pairs(7);
  EXPECT_EQ(g_sequence, std::vector<std::string>{}) << "turns between two looks";
  pairs(1);
  EXPECT_EQ(g_sequence, (std::vector<std::string>{"retraces 1", "alarm", "audio"}));
}

// A pump that re-enables interrupts itself (a retrace callback, say) starts
// no second run inside the first, however late it is.
TEST_F(DeferredPumpTest, TheReenablePumpIsNotReentered) {
  const runtime_hooks::ScopedHooks<OsHooks> hooks(
      g_osHooks, OsHooks{.VI_HLE_ProcessRetracesDeferred = [](int) {
        g_sequence.push_back("retraces");
        HostClock::SleepUntil(HostClock::Now() + 5ms);
        OsHleInternal::DisableInterrupts();
        OsHleInternal::RestoreInterrupts(1);
      }});
  OsHleInternal::DisableInterrupts();
  OsHleInternal::RestoreInterrupts(1);
  EXPECT_EQ(g_sequence, std::vector<std::string>{"retraces"});
  clock_.Advance(5ms);
  for (int turn = 0; turn < 8; ++turn) {
    OsHleInternal::DisableInterrupts();
    OsHleInternal::RestoreInterrupts(1);
  }
  EXPECT_EQ(g_sequence, (std::vector<std::string>{"retraces", "retraces"}))
      << "the nested turn used no look: the eighth turn after runs again";
}

}  // namespace
