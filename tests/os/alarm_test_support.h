// The alarm, time-base and pump tests share: the scheduler's fixture (real
// guest memory, registry, fiber manager, manual host clock, recording os
// hooks) with the guest routines the game's alarm code reaches registered as
// the binding tables will register them, recording alarm handlers at guest
// addresses of their own, and the deterministic clock to move system time
// by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/os/alarms.h"
#include "runtime/os/deferred_pumps.h"
#include "runtime/os/deferred_pumps_testing.h"
#include "runtime/os/hardware_stubs.h"
#include "runtime/os/hardware_stubs_testing.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/time_base.h"
#include "tests/os/scheduler_test_support.h"

namespace alarm_test {
using namespace scheduler_test;

// The game's routines at their addresses.
constexpr uint32_t kOSDisableInterrupts = 0x80105BD4;
constexpr uint32_t kOSRestoreInterrupts = 0x80105BFC;
constexpr uint32_t kOSGetSystemTime = 0x80108918;
constexpr uint32_t kPPCMtdec = 0x800F8C10;

// Alarm records and the test's handlers, at made-up addresses.
constexpr uint32_t kAlarms = 0x80230000;
constexpr uint32_t AlarmAt(uint32_t n) { return kAlarms + Alarm::kSize * n; }
constexpr uint32_t kHandlerA = 0x80420000;
constexpr uint32_t kHandlerB = 0x80420100;
constexpr uint32_t kHandlerC = 0x80420200;
constexpr uint32_t kRecordingHandlers[] = {kHandlerA, kHandlerB, kHandlerC};
// A stack for the register file alarms fire on.
constexpr uint32_t kStack = 0x81400000;

// What one handler call saw.
struct Fired {
  uint32_t handler;         // which handler ran
  uint32_t alarm;           // r3
  uint32_t context;         // r4
  uint32_t handlerField;    // the alarm's handler word, inside the handler
  bool queued;              // the alarm was linked in the game's queue
  uint32_t disableCount;    // the scheduler-disable count, inside the handler
  uint32_t r13;
  CpuContext* ctx;
  bool nestedPass;          // what a pass started inside the handler answered
};

// The game's queue from head to tail; every link is checked both ways.
inline std::vector<uint32_t> AlarmQueue() {
  std::vector<uint32_t> alarms;
  uint32_t previous = 0;
  for (uint32_t at = Memory::Read32(kAlarmQueueHead); at != 0 && alarms.size() < 100;
       at = Memory::Read32(at + Alarm::kNext)) {
    EXPECT_EQ(Memory::Read32(at + Alarm::kPrev), previous) << "prev link of 0x" << std::hex << at;
    alarms.push_back(at);
    previous = at;
  }
  EXPECT_EQ(Memory::Read32(kAlarmQueueTail), previous) << "tail";
  return alarms;
}

inline uint64_t FireTime(uint32_t alarm) { return Memory::Read64(alarm + Alarm::kFire); }

class AlarmTest : public SchedulerTest {
 public:
  static std::vector<Fired>& Log() {
    static std::vector<Fired> log;
    return log;
  }
  // Inside a handler: also start a pass of its own.
  static bool& NestAPass() {
    static bool nest = false;
    return nest;
  }

 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    Log().clear();
    NestAPass() = false;
    ResetReenablePumpForTesting();
    ResetHardwareStubsForTesting();
    RegisterEntry(kOSDisableInterrupts, &AbiRawCpuThunk<&OS__DisableInterrupts>::Invoke,
                  TranslatedFunctionKind::kNative);
    RegisterEntry(kOSRestoreInterrupts, &AbiRawCpuThunk<&OS__RestoreInterrupts>::Invoke,
                  TranslatedFunctionKind::kNative);
    RegisterEntry(kOSGetSystemTime, &AbiRawCpuThunk<&OS____GetSystemTime>::Invoke, TranslatedFunctionKind::kNative);
    RegisterEntry(kPPCMtdec, &AbiRawCpuThunk<&PPCMtdec>::Invoke, TranslatedFunctionKind::kNative);
    RegisterEntry(kHandlerA, &Handler<kHandlerA>);
    RegisterEntry(kHandlerB, &Handler<kHandlerB>);
    RegisterEntry(kHandlerC, &Handler<kHandlerC>);
    ctx_.gpr[1] = kStack;
    ctx_.gpr[13] = kSmallDataBase;
    // System time moves only when a test moves it.
    DetClock::detail::g_enabled = true;
    DetClock::detail::g_now.store(kStart);
  }

  static constexpr uint64_t kStart = 1000000;

  // OSSetAlarm through its guest entry, with the normal layout.
  void SetAlarm(uint32_t alarm, uint64_t delay, uint32_t handler) {
    ctx_.gpr[3] = alarm;
    ctx_.gpr[5] = static_cast<uint32_t>(delay >> 32);
    ctx_.gpr[6] = static_cast<uint32_t>(delay);
    ctx_.gpr[7] = handler;
    AbiRawCpuThunk<&OSSetAlarm_HLE>::Invoke(&ctx_);
  }

  // OSSetPeriodicAlarm through its guest entry.
  void SetPeriodicAlarm(uint32_t alarm, uint64_t start, uint64_t period, uint32_t handler) {
    ctx_.gpr[3] = alarm;
    ctx_.gpr[5] = static_cast<uint32_t>(start >> 32);
    ctx_.gpr[6] = static_cast<uint32_t>(start);
    ctx_.gpr[7] = static_cast<uint32_t>(period >> 32);
    ctx_.gpr[8] = static_cast<uint32_t>(period);
    ctx_.gpr[9] = handler;
    AbiRawCpuThunk<&OS__SetPeriodicAlarm>::Invoke(&ctx_);
  }

  static void SetBias(uint64_t bias) { Memory::Write64(kSystemTimeBias, bias); }

  // The handlers that ran, by address, in order.
  static std::vector<uint32_t> FiredHandlers() {
    std::vector<uint32_t> handlers;
    for (const Fired& fired : Log()) handlers.push_back(fired.handler);
    return handlers;
  }
  static std::vector<uint32_t> FiredAlarms() {
    std::vector<uint32_t> alarms;
    for (const Fired& fired : Log()) alarms.push_back(fired.alarm);
    return alarms;
  }

 private:
  template <uint32_t Address>
  static void Handler(CpuContext* ctx) {
    const uint32_t alarm = ctx->gpr[3];
    bool queued = false;
    for (uint32_t at = Memory::Read32(kAlarmQueueHead); at != 0; at = Memory::Read32(at + Alarm::kNext)) {
      queued = queued || at == alarm;
    }
    const bool nested = NestAPass() && OsHleInternal::ProcessAlarmQueue(ctx, 8);
    Log().push_back({Address, alarm, ctx->gpr[4], Memory::Read32(alarm + Alarm::kHandler), queued,
                     Memory::Read32(kSchedulerDisableCount), ctx->gpr[13], ctx, nested});
  }
};

}  // namespace alarm_test
