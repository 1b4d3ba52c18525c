// The scheduler's tests share: real guest memory with the game's scheduler
// words, run queues, default (boot) thread and idle context; the real
// registry with the guest routines the thread services reach; the fiber
// manager with the test body as the boot thread's fiber; a manual host
// clock; and fake video, audio and NAND pumps behind the os hook table, which
// record what the idle loop does and wake the retrace queue on command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "generated/samples/os_threads_time/os_threads_time.h"
#include "runtime/cpu/abi.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/os/scheduler.h"
#include "runtime/os/sleep_timers.h"
#include "runtime/os/sleep_timers_testing.h"
#include "runtime/os/thread_lifecycle.h"
#include "runtime/os/thread_queue.h"
#include "runtime/os/thread_wakeup.h"
#include "tests/os/guest_fiber_test_support.h"

namespace scheduler_test {
using namespace guest_fiber_test;
using namespace std::chrono_literals;

constexpr uint32_t kBoot = kDefaultThread;
constexpr uint32_t kUnlockAllMutex = 0x80106738;
constexpr uint32_t kOSWakeupThread = 0x801087F4;

// This test title's thread routines and words, at made-up addresses.
constexpr uint32_t kContextInitializer = 0x80490000;
constexpr uint32_t kExitRoutine = 0x80490100;
constexpr uint32_t kFpHandlerEntry = 0x80490200;
constexpr uint32_t kFpscrEnableBits = 0x80490204;

constexpr uint32_t kMutexA = 0x80210000;
constexpr uint32_t kMutexB = 0x80210020;
constexpr uint32_t kWaitQueueB = 0x80200010;

// The title's OSInitContext: entry and stack pointer, the caller's r2 and r13.
inline void InitContextForTest(CpuContext* ctx) {
  const uint32_t context = ctx->gpr[3];
  Memory::Write32(context + Context::kSrr0, ctx->gpr[4]);
  Memory::Write32(context + Context::kGpr + 4 * 1, ctx->gpr[5]);
  Memory::Write32(context + Context::kGpr + 4 * 2, ctx->gpr[2]);
  Memory::Write32(context + Context::kGpr + 4 * 13, ctx->gpr[13]);
}

// What the fake pumps saw at one retrace poll.
struct Poll {
  uint32_t currentThread;
  uint32_t currentContext;
  bool interruptsEnabled;
  uint64_t ticks;
};

// The video and audio pumps of the idle loop, recorded. The retrace poll
// wakes the retrace wait queue on the poll a test names, as a retrace step
// does (no reschedule while it runs).
struct FakePumps {
  std::vector<Poll> polls;
  uint32_t wakeOnPoll = 0;  // 0: never
  uint32_t wakeQueue = kRetraceWaitQueue;
  bool selectFromPump = false;  // also call SelectThread from inside the waking poll
  uint32_t selectFromPumpR3 = 0xFFFFFFFF;
  uint32_t audioPolls = 0;
  uint32_t retraceWaits = 0;
  uint32_t forcedRetraces = 0;
  bool advancingRetrace = false;
  uint64_t nextRetraceTicks = ~uint64_t{0};
  uint64_t nextAudioTicks = ~uint64_t{0};
  // Every alarm pass ends with the NAND pump: the register file and budget of each.
  std::vector<std::pair<CpuContext*, int>> alarmPasses;
  // A real-time wait for the next retrace lasts this long on the manual clock.
  std::chrono::nanoseconds waitLength = 1ms;

  static FakePumps& Get() {
    static FakePumps pumps;
    return pumps;
  }
  static OsHooks Hooks() {
    return OsHooks{
        .VI_HLE_ForceRetrace = [](CpuContext*) { ++Get().forcedRetraces; },
        .VI_HLE_PollRetrace = &PollRetrace,
        .VI_HLE_DetNextRetraceTicks = [] { return Get().nextRetraceTicks; },
        .VI_HLE_WaitForNextRetracePoll =
            [] {
              ++Get().retraceWaits;
              HostClock::SleepUntil(HostClock::Now() + Get().waitLength);
            },
        .VI_HLE_IsAdvancingRetrace = [] { return Get().advancingRetrace; },
        .Audio_HLE_Poll = [](CpuContext*) { ++Get().audioPolls; },
        .Audio_HLE_DetNextEventTicks = [] { return Get().nextAudioTicks; },
        .NandProcessPendingCallbacks =
            [](CpuContext* ctx, int count) {
              Get().alarmPasses.emplace_back(ctx, count);
              return false;
            },
    };
  }

 private:
  static bool PollRetrace(CpuContext* ctx) {
    FakePumps& pumps = Get();
    pumps.polls.push_back({Memory::Read32(kCurrentThread), Memory::Read32(kCurrentContext), OS_HLE_InterruptsEnabled(),
                           DetClock::Now()});
    // A scenario that never ends its idle loop fails instead of hanging.
    if (pumps.polls.size() > 2000) {
      std::fputs("[test] the idle loop never found a ready thread\n", stderr);
      std::abort();
    }
    if (pumps.polls.size() != pumps.wakeOnPoll) return false;
    pumps.advancingRetrace = true;
    const uint32_t saved = ctx->gpr[3];
    ctx->gpr[3] = pumps.wakeQueue;
    WakeupThreadQueue(ctx, true);
    pumps.advancingRetrace = false;
    if (pumps.selectFromPump) {
      ctx->gpr[3] = 0;
      AbiRawCpuThunk<&SelectThread>::Invoke(ctx);
      pumps.selectFromPumpR3 = ctx->gpr[3];
    }
    ctx->gpr[3] = saved;
    return true;
  }
};

// This test title's thread routines and words, for the length of a scope.
class ScopedRoutines : public runtime_hooks::ScopedHooks<ThreadLifecycleRoutines> {
 public:
  ScopedRoutines()
      : ScopedHooks(g_threadLifecycleRoutines, {.contextInitializer = kContextInitializer,
                                                .exitThread = kExitRoutine,
                                                .unlockAllMutex = kUnlockAllMutex,
                                                .floatingPointHandlerEntry = kFpHandlerEntry,
                                                .fpscrEnableBits = kFpscrEnableBits}) {}
};

class SchedulerTest : public GuestFiberTest {
 protected:
  SchedulerTest() : clock_(HostClock::TimePoint(100s)), hooks_(g_osHooks, FakePumps::Hooks()) {}

  void SetUp() override {
    GuestFiberTest::SetUp();
    FakePumps::Get() = FakePumps{};
    OsHleInternal::ResetSleepTimersForTesting();
    OsHleInternal::ResetUnparkableSleepReportsForTesting();
    DetClock::detail::g_enabled = false;
    DetClock::detail::g_now.store(0);
    DetClock::ResetPacing();
    RegisterEntry(kUnlockAllMutex, &func_80106738);
    RegisterEntry(kOSWakeupThread, &AbiRawCpuThunk<&OSWakeupThread_HLE>::Invoke, TranslatedFunctionKind::kNative);
    RegisterEntry(kContextInitializer, &InitContextForTest);
    for (uint32_t n = 0; n < 32; ++n) ctx_.gpr[n] = 0x30000000 + n;
    ctx_.gpr[1] = 0x81700000;
  }
  void TearDown() override {
    // Ended threads' fibers whose deletion waited for a later switch.
    GuestFiberManager::PurgePendingFibers();
    GuestFiberTest::TearDown();
    DetClock::detail::g_enabled = false;
    OsHleInternal::ResetSleepTimersForTesting();
  }

  // The boot thread running with the test body's registers, the guest's
  // current thread; adopted as the scheduler fiber's unless told otherwise.
  void StartBoot(int32_t priority = 16, bool adopt = true) {
    PutThread(kBoot, Thread::kStateRunning, priority);
    Memory::Write32(kCurrentThread, kBoot);
    Memory::Write32(kCurrentContext, kBoot);
    if (adopt) {
      ASSERT_TRUE(GuestFiberManager::RegisterMainThreadAsFiber(kBoot, &ctx_));
    }
  }

  // A guest stack pointer of the thread's own in its saved context, which
  // its fiber starts on and its end runs guest code on.
  static void GiveStack(uint32_t thread) {
    Memory::Write32(thread + Context::kGpr + 4 * 1, 0x81200000 + (thread & 0xFFFFF));
  }

  // A ready thread on its run queue, with a fiber of its own running entry.
  void ReadyFiber(uint32_t thread, int32_t priority, uint32_t entry) {
    PutThread(thread, Thread::kStateReady, priority);
    GiveStack(thread);
    ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(thread, entry, 0, kGuestStack));
    OsHleInternal::InsertThreadIntoQueueByPriority(RunQueue(static_cast<uint32_t>(priority)), thread, priority);
  }

  // Calls a replacement through its guest-ABI entry with r3 and r4 set.
  template <auto F>
  uint32_t Call(uint32_t r3, uint32_t r4 = 0) {
    ctx_.gpr[3] = r3;
    ctx_.gpr[4] = r4;
    AbiRawCpuThunk<F>::Invoke(&ctx_);
    return ctx_.gpr[3];
  }

  // OSCreateThread through its guest entry; its result.
  uint32_t CreateThread(uint32_t thread, uint32_t entry, uint32_t parameter, uint32_t stackTop, uint32_t stackSize,
                        int32_t priority, uint32_t attributes = 0) {
    ctx_.gpr[3] = thread;
    ctx_.gpr[4] = entry;
    ctx_.gpr[5] = parameter;
    ctx_.gpr[6] = stackTop;
    ctx_.gpr[7] = stackSize;
    ctx_.gpr[8] = static_cast<uint32_t>(priority);
    ctx_.gpr[9] = attributes;
    AbiRawCpuThunk<&OSCreateThread_HLE>::Invoke(&ctx_);
    return ctx_.gpr[3];
  }

  static FakePumps& Pumps() { return FakePumps::Get(); }

  HostClock::ScopedManualClock clock_;
  runtime_hooks::ScopedHooks<OsHooks> hooks_;
};

}  // namespace scheduler_test
