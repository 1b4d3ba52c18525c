// The context replacements on real guest memory: the current-context words,
// the FPU owner's SRR1 bit and the interrupt mirror, clearing, the current
// thread, and loading a context into the register file and jumping to it
// through the registry.
#include "runtime/os/guest_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/registry_testing.h"
#include "tests/os/guest_os_test_support.h"

namespace {
using namespace guest_os_test;

constexpr uint32_t kContextA = 0x80310000;
constexpr uint32_t kContextB = 0x80311000;
constexpr uint32_t kTarget = 0x80420000;

class GuestContext : public GuestOsTest {
 protected:
  void SetUp() override {
    GuestOsTest::SetUp();
    // Tests register different functions at the same kTarget, so each one has to start with an
    // empty registry.
    ResetTranslatedFunctionRegistryForTesting();
  }
  // Runs a replacement the way guest code calls it, with the first argument in r3, on a zeroed
  // register file that is dropped afterwards.
  static void Call(void (*replacement)(CpuContext*), uint32_t r3) {
    CpuContext ctx{};
    ctx.gpr[3] = r3;
    replacement(&ctx);
  }
};

// Two bits are at work: 0x2000 in SRR1 is set for the FPU owner and cleared for other contexts,
// and 0x0002 in the state word follows the interrupt flag. For example 0x9032 | 0x2000 = 0xB032,
// and 0xFFFF without 0x0002 is 0xFFFD. The all-ones row shows that the other bits are left alone.
TEST_F(GuestContext, SetCurrentContextMarksTheFpuOwnerAndMirrorsInterrupts) {
  struct Case {
    const char* name;
    uint32_t context;
    uint32_t owner;
    bool interrupts;
    uint32_t srr1Before;
    uint32_t srr1After;
    uint16_t stateBefore;
    uint16_t stateAfter;
  };
  const Case cases[] = {
      {"the FPU owner gets the bit", kContextA, kContextA, true, 0x00009032, 0x0000B032, 0x0001, 0x0003},
      {"another context loses it", kContextA, kContextB, true, 0x0000B032, 0x00009032, 0x0000, 0x0002},
      {"no owner: cleared", kContextA, 0, false, 0xFFFFFFFF, 0xFFFFDFFF, 0xFFFF, 0xFFFD},
      {"an uncached context keeps its address", 0xC0310000, 0xC0310000, false, 0, 0x2000, 0x0002, 0x0000},
  };
  for (const Case& c : cases) {
    // Fresh memory for each row, because three of them use the same context address.
    Memory::Init(Memory::Config::WiiDefaults());
    OsHleInternal::g_interrupts_enabled.store(c.interrupts);
    Memory::Write32(kFpuContext, c.owner);
    Memory::Write32(c.context + Context::kSrr1, c.srr1Before);
    Memory::Write16(c.context + Context::kState, c.stateBefore);
    Call(&OS__SetCurrentContext, c.context);
    EXPECT_EQ(Memory::Read32(kCurrentContext), c.context) << c.name;
    // The mask turns both 0x80310000 and 0xC0310000 into 0x00310000, while the word checked above
    // keeps the address exactly as it was passed.
    EXPECT_EQ(Memory::Read32(kCurrentContextPhysical), c.context & 0x3FFFFFFF) << c.name;
    EXPECT_EQ(Memory::Read32(c.context + Context::kSrr1), c.srr1After) << c.name;
    EXPECT_EQ(Memory::Read16(c.context + Context::kState), c.stateAfter) << c.name;
    // Making a context current does not make it the FPU owner; the owner word is only compared
    // against.
    EXPECT_EQ(Memory::Read32(kFpuContext), c.owner) << c.name;
  }
}

TEST_F(GuestContext, SetCurrentContextOfZeroClearsBothWordsOnly) {
  Memory::Write32(kCurrentContext, kContextA);
  Memory::Write32(kCurrentContextPhysical, kContextA & 0x3FFFFFFF);
  Memory::Write32(kFpuContext, kContextA);
  Memory::Write32(kContextA + Context::kSrr1, 0x1234);
  Call(&func_801052D4, 0);
  EXPECT_EQ(Memory::Read32(kCurrentContext), 0u);
  EXPECT_EQ(Memory::Read32(kCurrentContextPhysical), 0u);
  EXPECT_EQ(Memory::Read32(kFpuContext), kContextA);
  // 0x1234 lacks the 0x2000 bit, so marking the FPU owner by mistake would show up as 0x3234.
  EXPECT_EQ(Memory::Read32(kContextA + Context::kSrr1), 0x1234u);
}

TEST_F(GuestContext, ClearContextZeroesModeAndStateAndTheOwnerWordOfItsOwn) {
  // Runs once with the cleared context as FPU owner and once with another one. The owner word may
  // be zeroed only in the first run, or clearing one context would take the FPU away from another.
  for (const bool owner : {true, false}) {
    Memory::Init(Memory::Config::WiiDefaults());
    Memory::Write32(kFpuContext, owner ? kContextA : kContextB);
    Memory::Write16(kContextA + Context::kMode, 0x0101);
    Memory::Write16(kContextA + Context::kState, 0x0003);
    Memory::Write32(kContextA + Context::kSrr1, 0x2000);
    Call(&func_8010549C, kContextA);
    EXPECT_EQ(Memory::Read16(kContextA + Context::kMode), 0u) << owner;
    EXPECT_EQ(Memory::Read16(kContextA + Context::kState), 0u) << owner;
    EXPECT_EQ(Memory::Read32(kFpuContext), owner ? 0u : kContextB) << owner;
    EXPECT_EQ(Memory::Read32(kContextA + Context::kSrr1), 0x2000u) << "SRR1 is not the clear's";
  }
  Memory::Write32(kFpuContext, 0);
  Call(&OS__ClearContext, 0);  // nothing to clear
  EXPECT_EQ(Memory::Read32(kFpuContext), 0u);
}

// That the second call runs at all shows the first one returned after its memory error. The logged
// addresses differ because each replacement fails on a different field of the context.
TEST_F(GuestContext, UnmappedContextsAreLoggedNotFatal) {
  testing::internal::CaptureStderr();
  Call(&OS__ClearContext, kUnmapped);
  Call(&OS__SetCurrentContext, kUnmapped);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[os] OS__ClearContext_801a2098: memory error at 0x700001a0 (no mapped region)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[os] OS__SetCurrentContext_801a1e70: memory error at 0x7000019c (no mapped region)\n"),
            std::string::npos)
      << log;
}

TEST_F(GuestContext, GetCurrentThreadReadsTheWord) {
  Memory::Write32(kCurrentThread, 0x8026D568);
  CpuContext ctx{};
  OS__GetCurrentThread_hle(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0x8026D568u);
}

// What the jump target saw; it ends the load by throwing it, since a loaded
// context never returns to its loader.
struct Arrived {
  CpuContext registers;
  uint16_t stateWord;
};

// Throws copies of the register file and of the state word as they are at the moment of the jump,
// so the checks do not depend on anything that happens during unwinding.
void Target(CpuContext* ctx) { throw Arrived{*ctx, Memory::Read16(kContextA + Context::kState)}; }

void RegisterTarget() { RegisterEntry(kTarget, &Target); }

// Gives each general register its own value, 0x1000 + n, so a swapped or shifted slot is noticed.
// r1 therefore holds 0x1001, the SP that the load prints.
void FillContext(uint32_t context, uint32_t target) {
  for (uint32_t n = 0; n < 32; ++n) Memory::Write32(context + Context::kGpr + 4 * n, 0x1000 + n);
  Memory::Write32(context + Context::kCr, 0x24000048);
  Memory::Write32(context + Context::kLr, 0x80012340);
  Memory::Write32(context + Context::kCtr, 0x55);
  Memory::Write32(context + Context::kXer, 0x20000000);
  Memory::Write32(context + Context::kSrr0, target);
  Memory::Write32(context + Context::kSrr1, 0x0000B032);
  Memory::Write16(context + Context::kState, 0x0003);
  for (uint32_t n = 0; n < 8; ++n) Memory::Write32(context + Context::kGqr + 4 * n, 0x00070007 + n);
}

TEST_F(GuestContext, LoadContextReachesTheTargetWithTheContextLoaded) {
  RegisterTarget();
  FillContext(kContextA, kTarget);
  CpuContext ctx{};
  ctx.gpr[3] = kContextA;
  // These three values exist only in the register file before the load. The floating point ones
  // must survive it, whereas gqr[0] must end up as 0: neither the 0xABCD set here nor the
  // 0x00070007 stored in the context.
  ctx.fpr[1] = 0x3FF0000000000000ull;
  ctx.fpscr = 0x4;
  ctx.gqr[0] = 0xABCD;
  testing::internal::CaptureStderr();
  try {
    OS__LoadContext(&ctx);
  } catch (const Arrived& arrived) {
    const CpuContext& r = arrived.registers;
    for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(r.gpr[n], 0x1000 + n) << "r" << n;
    EXPECT_EQ(r.cr, 0x24000048u);
    EXPECT_EQ(r.lr, 0x80012340u);
    EXPECT_EQ(r.ctr, 0x55u);
    EXPECT_EQ(r.xer, 0x20000000u);
    // Both pc and srr0 hold the target, since the saved SRR0 is where the load jumps.
    EXPECT_EQ(r.pc, kTarget);
    EXPECT_EQ(r.srr0, kTarget);
    EXPECT_EQ(r.srr1, 0x0000B032u);
    EXPECT_EQ(r.gqr[0], 0u);
    for (uint32_t n = 1; n < 8; ++n) EXPECT_EQ(r.gqr[n], 0x00070007 + n) << "gqr" << n;
    // Floating point is the game's own save code's business.
    EXPECT_EQ(r.fpr[1], 0x3FF0000000000000ull);
    EXPECT_EQ(r.fpscr, 0x4u);
    // The context was filled with 0x0003; dropping the 0x0002 bit leaves 0x0001.
    EXPECT_EQ(arrived.stateWord, 0x0001) << "the interrupt mirror is cleared before the jump";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[os] OS__LoadContext_801a1f58 called: ctx=0x80310000\n"
              "[os] OS__LoadContext: jumping to target=0x80420000 SP=0x1001\n");
    return;
  }
  // Reached only if the load returned. The capture has to be closed on this path too, because
  // GoogleTest allows a single stderr capture at a time and a later test would fail to start its
  // own.
  testing::internal::GetCapturedStderr();
  FAIL() << "the target was not reached";
}

TEST_F(GuestContext, LoadContextEndsTheProcessWhenItCannotJump) {
  RegisterTarget();
  struct Case {
    const char* name;
    uint32_t context;
    uint32_t target;
    const char* message;
  };
  // The messages are regular expressions searched for in the child's standard error, hence the
  // escaped brackets and parentheses.
  const Case cases[] = {
      {"null context", 0, kTarget, "OS__LoadContext: FATAL - null context address!"},
      {"null SRR0", kContextA, 0, "OS__LoadContext: FATAL - SRR0 \\(jump target\\) is NULL!"},
      {"unreadable context", kUnmapped, kTarget, "\\[os\\] OS__LoadContext: memory error at 0x70000198"},
  };
  for (const Case& c : cases) {
    // Only kContextA is filled in; the null and unmapped addresses have no memory behind them to
    // write to.
    if (c.context == kContextA) FillContext(kContextA, c.target);
    CpuContext ctx{};
    ctx.gpr[3] = c.context;
    EXPECT_DEATH(func_801053BC(&ctx), c.message) << c.name;
  }
}

void ReturningTarget(CpuContext* /*ctx*/) {}

// A load replaces the caller's registers, so there is no state left to carry on with once the
// target returns. The loader must end the process instead of returning to its own caller.
TEST_F(GuestContext, ATargetThatReturnsEndsTheProcess) {
  RegisterEntry(kTarget, &ReturningTarget);
  FillContext(kContextA, kTarget);
  CpuContext ctx{};
  ctx.gpr[3] = kContextA;
  EXPECT_DEATH(OS__LoadContext(&ctx), "OS__LoadContext: WARNING - target returned, this is unexpected!");
}

}  // namespace
