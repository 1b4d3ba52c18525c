// VIWaitForRetrace once guest threads are fibers: the boot thread sleeps on
// the retrace queue, the scheduler's idle loop pumps the real retrace clock
// (the hooks the program installs, over the fixture's fake clock) until a
// retrace wakes the queue, and the wait returns on the next retrace only.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/guest_os_layout.h"
#include "runtime/os/thread_wakeup.h"
#include "tests/video/vi_test_support.h"

namespace {
using namespace vi_test;
using namespace GuestOs;
using Fiber::GuestFiberManager;

constexpr uint32_t kBoot = kDefaultThread;

// A wake of the retrace queue that is no retrace (another thread waking the
// queue) on the idle loop's first poll, if asked for.
bool g_wakeWithoutARetrace = false;
uint32_t g_polls = 0;
bool g_inForeignWake = false;

bool Poll(CpuContext* ctx) {
  ++g_polls;
  if (g_wakeWithoutARetrace && g_polls == 1) {
    const uint32_t saved = ctx->gpr[3];
    g_inForeignWake = true;
    ctx->gpr[3] = kRetraceWaitQueue;
    OSWakeupThread_HLE(ctx);
    g_inForeignWake = false;
    ctx->gpr[3] = saved;
    return true;
  }
  return VI_HLE_PollRetrace(ctx);
}

class ViWaitOnFibersTest : public ViTest {
 protected:
  void SetUp() override {
    ViTest::SetUp();
    g_polls = 0;
    g_wakeWithoutARetrace = false;
    Fiber::g_viRetracePendingCount.store(0);
    savedMxcsr_ = _mm_getcsr();
    GuestFiberManager::Initialize();
    // The boot thread runs, current, adopted as the scheduler fiber's.
    Memory::Write16(kBoot + Thread::kState, Thread::kStateRunning);
    Memory::Write32(kBoot + Thread::kPriority, 16);
    Memory::Write32(kBoot + Thread::kBasePriority, 16);
    Memory::Write32(kCurrentThread, kBoot);
    Memory::Write32(kCurrentContext, kBoot);
    ASSERT_TRUE(GuestFiberManager::RegisterMainThreadAsFiber(kBoot, &ctx));
    StartClock();
  }
  void TearDown() override {
    GuestFiberManager::Shutdown();
    _mm_setcsr(savedMxcsr_);
    ViTest::TearDown();
  }

  // The wait with guest interrupts as given; what the clock and the thread
  // looked like after it.
  void Wait(bool interruptsEnabled) {
    OsHleInternal::g_interrupts_enabled.store(interruptsEnabled);
    ctx.gpr[3] = 0xDEAD;
    testing::internal::CaptureStderr();
    VIWaitForRetrace_HLE(&ctx);
    testing::internal::GetCapturedStderr();
  }

  uint32_t savedMxcsr_ = 0;
  // What the program installs: the idle loop polls and waits on the retrace clock.
  runtime_hooks::ScopedHooks<OsHooks> pumps{
      g_osHooks, OsHooks{.VI_HLE_PollRetrace = &Poll,
                         .VI_HLE_WaitForNextRetracePoll = &VI_HLE_WaitForNextRetracePoll,
                         .VI_HLE_IsAdvancingRetrace = [] { return g_inForeignWake || VI_HLE_IsAdvancingRetrace(); }}};
};

TEST_F(ViWaitOnFibersTest, TheBootThreadSleepsUntilTheNextRetraceWakesIt) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "interrupts on" : "interrupts off");
    const uint32_t before = RetraceCount();
    const int64_t next = Anchor() + EffectivePeriod();
    Wait(enabled);
    EXPECT_EQ(RetraceCount(), before + 1);
    EXPECT_EQ(Anchor(), next) << "woken by the retrace at its time";
    EXPECT_GT(g_polls, 1u) << "the idle loop waited for it";
    EXPECT_EQ(ctx.gpr[3], 0u);
    EXPECT_EQ(OS_HLE_InterruptsEnabled(), enabled) << "the caller's interrupt level comes back";
    EXPECT_EQ(Memory::Read16(kBoot + Thread::kState), Thread::kStateRunning);
    EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
    EXPECT_EQ(Memory::Read32(kRetraceWaitQueue), 0u) << "nobody left on the queue";
    g_polls = 0;
  }
}

// Woken with no retrace between (another thread woke the queue), the boot
// thread goes back to sleep: the wait ends on the retrace, not on the wake.
TEST_F(ViWaitOnFibersTest, AWakeWithoutARetraceSleepsAgain) {
  g_wakeWithoutARetrace = true;
  const int64_t next = Anchor() + EffectivePeriod();
  Wait(true);
  EXPECT_EQ(RetraceCount(), 1u);
  EXPECT_EQ(Anchor(), next);
  EXPECT_GT(g_polls, 2u);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_EQ(Memory::Read32(kCurrentThread), kBoot);
}

}  // namespace
