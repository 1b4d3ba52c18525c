// The interrupt set-up and mask replacements: the low-memory globals they
// keep, the host mask, and the limits of their lines.
#include "runtime/os/interrupt_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/os/interrupt_setup_testing.h"
#include "tests/os/guest_os_test_support.h"

namespace {
using namespace guest_os_test;
using OsHleInternal::g_interrupt_mask;

// Runs the interrupt set-up and mask replacements through guest registers and checks the places
// where they leave a trace: words in guest memory, the host-side g_interrupt_mask, and the text on
// stderr. Tests load r3 and r4 through Call or Lines, then read the result from ctx_. The log
// limits keep count between calls, so the fixture resets them first, and within a test the number
// and order of calls decide which ones still print.
constexpr uint32_t kContext = 0x80310000;

class InterruptSetupTest : public GuestOsTest {
 protected:
  void SetUp() override {
    GuestOsTest::SetUp();
    ResetInterruptSetupForTesting();
    // Each register holds its own number, so a logged r5=5 shows that the line read r5 and not a
    // neighbour.
    for (uint32_t n = 0; n < 32; ++n) ctx_.gpr[n] = n;
  }

  template <auto F>
  uint32_t Call(uint32_t r3, uint32_t r4 = 0) {
    ctx_.gpr[3] = r3;
    ctx_.gpr[4] = r4;
    // The result ends up in r3 of ctx_, so tests can still check it after Lines, which drops the
    // value Call returns.
    AbiRawCpuThunk<F>::Invoke(&ctx_);
    return ctx_.gpr[3];
  }
  // The lines the replacement writes on this call.
  template <auto F>
  std::string Lines(uint32_t r3, uint32_t r4 = 0) {
    testing::internal::CaptureStderr();
    Call<F>(r3, r4);
    return testing::internal::GetCapturedStderr();
  }

  CpuContext ctx_{};
};

TEST_F(InterruptSetupTest, InterruptInitEmptiesTheTableAndMasksAndTurnsInterruptsOff) {
  Memory::Write32(kCurrentContext, kContext);
  // The enabled bit starts set in the context; init turns off the host flag alone, so the word
  // must still hold this value afterwards.
  Memory::Write16(kContext + Context::kState, Context::kStateInterruptsEnabled);
  for (uint32_t n = 0; n < 32; ++n) Memory::Write32(kInterruptHandlerTable + 4 * n, 0x80001000 + n);
  Memory::Write32(kPreviousInterruptMask, 0xFF);
  Memory::Write32(kCurrentInterruptMask, 0xF0);
  g_interrupt_mask.store(0x1234);

  EXPECT_EQ(Lines<&OS____InterruptInit>(3, 4),
            "[os] OS____InterruptInit_801a661c called: r3=3 r4=4 r5=5 r6=6 r7=7 r8=8\n"
            "[os] OSInterruptInit: skipped hardware MMIO setup; marking interrupts initialized\n");
  EXPECT_EQ(ctx_.gpr[3], 0u);
  EXPECT_FALSE(OS_HLE_InterruptsEnabled());
  EXPECT_EQ(Memory::Read16(kContext + Context::kState), Context::kStateInterruptsEnabled) << "mirror untouched";
  EXPECT_EQ(Memory::Read32(kInterruptHandlerTablePointer), kInterruptHandlerTable);
  for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(Memory::Read32(kInterruptHandlerTable + 4 * n), 0u) << n;
  EXPECT_EQ(Memory::Read32(kPreviousInterruptMask), 0u);
  EXPECT_EQ(Memory::Read32(kCurrentInterruptMask), 0u);
  EXPECT_EQ(g_interrupt_mask.load(), 0u);

  // Interrupts go back on first, otherwise the second call would have nothing to turn off.
  // func_80105c50 shares the one-time log limit with the first entry, yet repeats the state
  // changes.
  OsHleInternal::g_interrupts_enabled.store(true);
  EXPECT_EQ(Lines<&func_80105c50>(3), "") << "the lines come once";
  EXPECT_EQ(ctx_.gpr[3], 0u);
  EXPECT_FALSE(OS_HLE_InterruptsEnabled()) << "the rest every time";
}

TEST_F(InterruptSetupTest, ExceptionInitOnlyLogs) {
  EXPECT_EQ(Lines<&OS__ExceptionInit>(4294967295u, 1),
            "[os] OS__ExceptionInit_801a00e0 called: r3=4294967295 r4=1 r5=5 r6=6 r7=7 r8=8 r9=9\n"
            "[os] OSExceptionInit: skipped exception vector setup\n");
  EXPECT_EQ(ctx_.gpr[3], 0u);
  EXPECT_EQ(Lines<&func_80103B28>(7), "");
  EXPECT_EQ(ctx_.gpr[3], 0u);
}

TEST_F(InterruptSetupTest, SettingAHandlerReturnsTheOneItReplaces) {
  EXPECT_EQ(Call<&__OSSetInterruptHandler_hle>(5, 0x80010000), 0u);
  EXPECT_EQ(Memory::Read32(kInterruptHandlerTablePointer), kInterruptHandlerTable) << "a missing table is set up";
  EXPECT_EQ(Call<&__OSSetInterruptHandler_hle>(5, 0x80020000), 0x80010000u);
  EXPECT_EQ(Memory::Read32(kInterruptHandlerTable + 4 * 5), 0x80020000u);
  EXPECT_EQ(Call<&__OSSetInterruptHandler_hle>(31, 0x80030000), 0u);
  EXPECT_EQ(Memory::Read32(kInterruptHandlerTable + 4 * 31), 0x80030000u);

  // Valid numbers are 0 to 31. Number 32 would land at table + 128, just past the last slot, so
  // that word must stay 0.
  EXPECT_EQ(Call<&__OSSetInterruptHandler_hle>(32, 0x80040000), 0u) << "no interrupt 32";
  EXPECT_EQ(Memory::Read32(kInterruptHandlerTable + 4 * 32), 0u);
  EXPECT_EQ(Memory::Read32(kInterruptHandlerTablePointer), kInterruptHandlerTable);

  // With the table pointer aimed at unmapped memory, slot 2 gives the fault address 0x70000000 + 4
  // * 2 = 0x70000008; the fault is logged and answered with 0 instead of reaching the caller.
  Memory::Write32(kInterruptHandlerTablePointer, kUnmapped);
  EXPECT_NE(Lines<&__OSSetInterruptHandler_hle>(2, 0x80050000).find(
                "[os] __OSSetInterruptHandler_801a65f8: memory error at 0x70000008"),
            std::string::npos);
  EXPECT_EQ(ctx_.gpr[3], 0u);
}

TEST_F(InterruptSetupTest, UnmaskingClearsThePreviousMaskAndCallsSetInterruptMaskOnlyForSetBits) {
  struct Case {
    const char* name;
    uint32_t previous, current, mask;
    uint32_t previousAfter;
    std::string lines;
  };
  // The forwarded mask keeps just the bits present in either word, and enable is what remains of
  // previous joined with current. For 0x103: 0x103 & (0x0F | 0xF0) = 0x3, previous becomes 0x0F &
  // ~0x103 = 0x0C, and 0x0C | 0xF0 = 0xFC = 252. For 0x30 previous loses nothing, so enable is
  // 0xFF = 255.
  const Case cases[] = {
      {"no bit of the mask in either word", 0x0F, 0xF0, 0x100, 0x0F, ""},
      {"bits in the previous word", 0x0F, 0xF0, 0x103, 0x0C,
       "[os] SetInterruptMask_801a66e0 called: mask=0x3 enable=252 (forcing return 0 to break loop)\n"},
      {"bits in the current word", 0x0F, 0xF0, 0x30, 0x0F,
       "[os] SetInterruptMask_801a66e0 called: mask=0x30 enable=255 (forcing return 0 to break loop)\n"},
  };
  for (const Case& c : cases) {
    Memory::Write32(kPreviousInterruptMask, c.previous);
    Memory::Write32(kCurrentInterruptMask, c.current);
    EXPECT_EQ(Lines<&__OSUnmaskInterrupts_hle>(c.mask), c.lines) << c.name;
    EXPECT_EQ(ctx_.gpr[3], c.previous) << c.name;
    EXPECT_EQ(Memory::Read32(kPreviousInterruptMask), c.previousAfter) << c.name;
    EXPECT_EQ(Memory::Read32(kCurrentInterruptMask), c.current) << c.name;
    EXPECT_TRUE(OS_HLE_InterruptsEnabled()) << c.name;
  }
}

// Without guest memory the set-up calls log the fault where it happened and
// answer 0, with the caller's interrupt state back (off: a re-enable would
// pump, which needs guest memory).
TEST_F(InterruptSetupTest, WithoutGuestMemoryTheSetUpCallsLogAndAnswerZero) {
  struct Case {
    const char* name;
    void (*entry)(CpuContext*);
    const char* line;
  };
  const Case cases[] = {
      {"interrupt init", &OS____InterruptInit, "[os] OS____InterruptInit_801a661c: memory error at 0x80271320"},
      {"setting a handler", &AbiRawCpuThunk<&__OSSetInterruptHandler_hle>::Invoke,
       "[os] __OSSetInterruptHandler_801a65f8: memory error at 0x80271320"},
      {"unmasking", &AbiRawCpuThunk<&__OSUnmaskInterrupts_hle>::Invoke,
       "[os] __OSUnmaskInterrupts_801a69bc: memory error at 0x800000c4"},
  };
  Memory::Reset();
  for (const Case& c : cases) {
    OsHleInternal::g_interrupts_enabled.store(false);
    ctx_.gpr[3] = 1;
    testing::internal::CaptureStderr();
    c.entry(&ctx_);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(ctx_.gpr[3], 0u) << c.name;
    EXPECT_FALSE(OS_HLE_InterruptsEnabled()) << c.name;
  }
  // Maps guest memory again after the Reset above, so code that runs after this body does not meet
  // the missing mapping.
  Memory::Init(Memory::Config::WiiDefaults());
}

TEST_F(InterruptSetupTest, MaskingRecordsBitsInTheHostMaskWithFiveLines) {
  const std::string first = Lines<&OS____MaskInterrupts>(0x30, 0);
  EXPECT_EQ(first,
            "[os] OS____MaskInterrupts_801a693c called: mask=0x30 unmask=0x0 "
            "(stubbed to prevent MMIO verification loop)\n");
  EXPECT_EQ(ctx_.gpr[3], 0u);
  EXPECT_EQ(g_interrupt_mask.load(), 0x30u);
  // A non-zero r4 clears the bits of r3 instead of setting them: 0x30 & ~0x10 = 0x20. The 2 acts
  // as a flag, since as a mask of its own it would leave 0x10 set. The result is the mask before
  // the change.
  EXPECT_NE(Lines<&OS____MaskInterrupts>(0x10, 2), "");
  EXPECT_EQ(ctx_.gpr[3], 0x30u);
  EXPECT_EQ(g_interrupt_mask.load(), 0x20u) << "unmasked";
  for (int n = 3; n <= 5; ++n) EXPECT_NE(Lines<&OS____MaskInterrupts>(1, 0), "") << n;
  EXPECT_EQ(Lines<&func_80105F9C>(0x4, 0), "") << "the sixth call is silent";
  // Calls three to five set bit 0x1 and the silent sixth still sets 0x4: 0x20 | 0x1 | 0x4 = 0x25.
  EXPECT_EQ(g_interrupt_mask.load(), 0x25u);
  EXPECT_EQ(Memory::Read32(kPreviousInterruptMask), 0u) << "guest words untouched";
}

TEST_F(InterruptSetupTest, SetInterruptMaskReturnsZeroAndLogsEightThenEvery1024th) {
  EXPECT_EQ(Lines<&SetInterruptMask>(0x40, 1),
            "[os] SetInterruptMask_801a66e0 called: mask=0x40 enable=1 (forcing return 0 to break loop)\n");
  EXPECT_EQ(ctx_.gpr[3], 0u);
  EXPECT_EQ(g_interrupt_mask.load(), 0x40u);
  // Here r4 works the other way round from OS____MaskInterrupts: 1 sets the bits of r3 and 0
  // clears them.
  EXPECT_NE(Lines<&SetInterruptMask>(0x40, 0), "");
  EXPECT_EQ(g_interrupt_mask.load(), 0u);
  for (int n = 3; n <= 8; ++n) EXPECT_NE(Lines<&SetInterruptMask>(1, 1), "") << n;
  EXPECT_EQ(Lines<&func_80105CC4>(1, 1), "") << "the ninth call is silent";
  EXPECT_EQ(ctx_.gpr[3], 0u);
  for (int n = 10; n <= 1024; ++n) ASSERT_EQ(Lines<&SetInterruptMask>(1, 1), "") << n;
  // Counted from zero, calls 0 to 7 print and the next to print is index 1024, which is the 1025th
  // call.
  EXPECT_EQ(Lines<&SetInterruptMask>(2, 1),
            "[os] SetInterruptMask_801a66e0 called: mask=0x2 enable=1 (forcing return 0 to break loop)\n")
      << "the 1025th call";
  EXPECT_EQ(Lines<&SetInterruptMask>(2, 1), "") << "the 1026th";
}

}  // namespace
