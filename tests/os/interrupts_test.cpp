// The guest interrupt-enable state: results of the three calls, the mirror
// bit in the current context, and when the re-enable pump runs.
#include "runtime/os/interrupts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/os/deferred_pumps_testing.h"
#include "tests/os/guest_os_test_support.h"

namespace {
using namespace guest_os_test;

// Exercises the disable, enable and restore calls and the state they share: one host flag,
// mirrored as bit 0x2 of the state word in the context that kCurrentContext points to. The calls
// answer 1 or 0 for the state they found, so a test can follow the flag through a chain of them.
// Later tests cover what hangs on that flag: the pump run by a restore from off to on, contexts
// whose word must be left alone, and other entries to the same calls.
constexpr uint32_t kContext = 0x80310000;

class InterruptState : public GuestOsTest {
 protected:
  uint16_t StateWord() { return Memory::Read16(kContext + Context::kState); }

  uint32_t Call(void (*replacement)(CpuContext*), uint32_t r3 = 0) {
    CpuContext ctx{};
    ctx.gpr[3] = r3;
    replacement(&ctx);
    return ctx.gpr[3];
  }
};

TEST_F(InterruptState, CallsReturnThePreviousStateAndKeepTheMirror) {
  Memory::Write32(kCurrentContext, kContext);
  Memory::Write16(kContext + Context::kState, 0x8001);  // other bits are the context's own
  struct Step {
    const char* name;
    void (*call)(CpuContext*);
    uint32_t r3;
    uint32_t result;
    bool enabledAfter;
  };
  // The rows form a chain: each starts in the state the row before it left, so reordering them
  // changes the expected results. Restoring 2 or 0xFFFFFFFF turns interrupts on just as 1 would,
  // because a non-zero r3 means enabled.
  const Step steps[] = {
      {"disable while enabled", &OS__DisableInterrupts, 0, 1, false},
      {"disable while disabled", &OS__DisableInterrupts, 0, 0, false},
      {"enable while disabled", &OS__EnableInterrupts, 0, 0, true},
      {"enable while enabled", &OS__EnableInterrupts, 0, 1, true},
      {"restore 0 while enabled", &OS__RestoreInterrupts, 0, 1, false},
      {"restore 2 while disabled", &OS__RestoreInterrupts, 2, 0, true},
      {"restore 0xFFFFFFFF while enabled", &OS__RestoreInterrupts, 0xFFFFFFFF, 1, true},
      {"restore 0 while enabled, again", &OS__RestoreInterrupts, 0, 1, false},
      {"restore 0 while disabled", &OS__RestoreInterrupts, 0, 0, false},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Call(step.call, step.r3), step.result) << step.name;
    EXPECT_EQ(OS_HLE_InterruptsEnabled(), step.enabledAfter) << step.name;
    // Only bit 0x2 moves: 0x8001 | 0x2 = 0x8003, while 0x8000 and 0x1 stay as written.
    EXPECT_EQ(StateWord(), step.enabledAfter ? 0x8003 : 0x8001) << step.name;
  }
}

// The re-enable pump's runs, seen by its retrace pump; the host clock moves
// a second before each call, so its throttle never hides one.
int g_reenableRuns = 0;

TEST_F(InterruptState, OnlyRestoringFromOffToOnRunsTheReenablePump) {
  HostClock::ScopedManualClock clock(HostClock::TimePoint(std::chrono::seconds(100)));
  const runtime_hooks::ScopedHooks<OsHooks> hooks(g_osHooks,
                                                  OsHooks{.VI_HLE_ProcessRetracesDeferred = [](int) { ++g_reenableRuns; }});
  ResetReenablePumpForTesting();
  g_reenableRuns = 0;
  const auto later = [&clock] { clock.Advance(std::chrono::seconds(1)); };
  OsHleInternal::DisableInterrupts();
  later();
  OsHleInternal::EnableInterrupts();
  EXPECT_EQ(g_reenableRuns, 0) << "enable delivers nothing";
  OsHleInternal::DisableInterrupts();
  later();
  EXPECT_EQ(OsHleInternal::RestoreInterrupts(1), 0u);
  EXPECT_EQ(g_reenableRuns, 1);
  later();
  EXPECT_EQ(OsHleInternal::RestoreInterrupts(1), 1u);
  later();
  EXPECT_EQ(OsHleInternal::RestoreInterrupts(0), 1u);
  later();
  EXPECT_EQ(OsHleInternal::RestoreInterrupts(0), 0u);
  // Still 1: of the four restores, just the first went from off to on.
  EXPECT_EQ(g_reenableRuns, 1) << "already on, or turned off";
}

TEST_F(InterruptState, TheMirrorIsSkippedSilentlyWhereItCannotBeWritten) {
  struct Case {
    const char* name;
    uint32_t context;
  };
  const Case cases[] = {
      {"no current context", 0},
      {"a context outside guest memory", kUnmapped},
      {"a context among the hardware registers", 0xCC003000},
  };
  for (const Case& c : cases) {
    Memory::Write32(kCurrentContext, c.context);
    testing::internal::CaptureStderr();
    // The answers follow the host flag, which changes even when the mirror is not written. Each
    // case ends with interrupts on, so the next one again expects 1 from the disable.
    EXPECT_EQ(OsHleInternal::DisableInterrupts(), 1u) << c.name;
    EXPECT_EQ(OsHleInternal::RestoreInterrupts(1), 0u) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
  }
}

// Registering code ranges lasts for the process: a child of its own.
TEST_F(InterruptState, AContextOnAWriteGuardedPageKeepsItsWord) {
  // The child reports through its exit status, as a failed expectation inside it would not reach
  // the parent. Status 0 means the state word is still 0, without the 0x2 that enabling sets in an
  // ordinary context.
  EXPECT_EXIT(
      {
        Memory::Write32(kCurrentContext, kContext);
        RecompMod::RegisterExecutableRange(kContext, kContext + 0x1000, "code");
        OsHleInternal::EnableInterrupts();
        std::_Exit(StateWord() == 0 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(InterruptState, ANullRegisterFileMeansThePersistentOne) {
  GetPersistentCpuContext()->gpr[3] = 0;
  OS__DisableInterrupts(nullptr);
  EXPECT_EQ(GetPersistentCpuContext()->gpr[3], 1u);
  // The 5 makes the answer visible: func_80105BFC finds interrupts off, overwrites it with 0 and
  // leaves them on.
  GetPersistentCpuContext()->gpr[3] = 5;
  func_80105BFC(nullptr);
  EXPECT_EQ(GetPersistentCpuContext()->gpr[3], 0u);
  EXPECT_TRUE(OS_HLE_InterruptsEnabled());
}

TEST_F(InterruptState, HostSlotsForwardToTheReplacements) {
  CpuContext ctx{};
  func_80105BD4(&ctx);
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_FALSE(OS_HLE_InterruptsEnabled());
  // Answers 0 because the call before it turned interrupts off; with the two swapped, both would
  // answer 1.
  func_80105BE8(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  EXPECT_TRUE(OS_HLE_InterruptsEnabled());
}

}  // namespace
