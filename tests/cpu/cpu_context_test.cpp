/*
 * Checks how a guest register file and the host floating-point mode are installed on a thread and
 * taken off again. The FPSCR NI bit (0x4) is mirrored in three places, two MXCSR bits,
 * g_kvrzHostNiActive and g_kvrzNiFlushThreshold, and the tests compare all three after each
 * switch. CpuContextScope and GuestInterruptCallbackContext swap g_currentCpuContext and must undo
 * that in reverse order, also when an exception unwinds them. The rest covers the persistent
 * register file, the state a new thread begins with, the memo slot hash and the aborts of
 * CurrentCpuContext.
 */
#include "runtime/cpu/cpu_context.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {
constexpr uint32_t kMxcsrDefault = 0x1F80;  // all exceptions masked, round to nearest
// Written out as a literal, so the comparison with kKvrzNiFlushThreshold fails if the header's
// value changes.
constexpr double kThreshold = 1.1754943508222875e-38;

// Every test starts on a thread with no register file and the default host mode
// and leaves it that way, whatever it changed.
class CpuContextTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The mode is held in MXCSR, the flag and the threshold, so all three are reset together;
  // resetting only some would leave the next test with a mode that disagrees with itself.
  static void Reset() {
    g_currentCpuContext = nullptr;
    _mm_setcsr(kMxcsrDefault);
    g_kvrzHostNiActive = 0;
    g_kvrzNiFlushThreshold = 0.0;
  }
  // With ni false both MXCSR bits must be clear, and with ni true both must be set, so a half-set
  // mode such as 0x8000 alone fails either way.
  static void ExpectMode(bool ni) {
    EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, ni ? kMxcsrNiBits : 0u);
    EXPECT_EQ(g_kvrzHostNiActive, ni ? 1 : 0);
    EXPECT_EQ(g_kvrzNiFlushThreshold, ni ? kThreshold : 0.0);
  }
};

TEST_F(CpuContextTest, FpscrNiDrivesOnlyTheTwoMxcsrBits) {
  struct Case {
    uint32_t fpscr;
    bool ni;
  };
  // Only bit 0x4 decides: 0xFFFFFFFB has every other bit set and still means off, while 0x00000007
  // is on despite its rounding bits.
  const Case cases[] = {
      {0x00000004, true},  {0x00000000, false}, {0x00000003, false},  // rounding control alone changes nothing
      {0x00000007, true},  {0xFFFFFFFB, false}, {0xFFFFFFFF, true}, {0x80000004, true},
  };
  // Start from both modes, and from a non-default rounding field, to see that
  // only bits 15 and 6 move.
  const uint32_t starts[] = {kMxcsrDefault, kMxcsrDefault | kMxcsrNiBits, 0x3F80, 0x3F80 | 0x8000};
  // 0x3F80 is the default plus 0x2000 in the rounding field. Adding 0x8000 starts with one of the
  // two NI bits set, so turning the mode on must add the other and turning it off must clear the
  // one that is there.
  for (const uint32_t start : starts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "start=0x" << std::hex << start << " fpscr=0x" << c.fpscr);
      _mm_setcsr(start);
      KvrzApplyHostNiMode(c.fpscr);
      const uint32_t after = _mm_getcsr();
      // The result is already in after, so the default mode can come back before the comparisons
      // and their failure output run.
      _mm_setcsr(kMxcsrDefault);
      EXPECT_EQ(after & ~kMxcsrNiBits, start & ~kMxcsrNiBits);
      EXPECT_EQ(after & kMxcsrNiBits, c.ni ? kMxcsrNiBits : 0u);
      EXPECT_EQ(g_kvrzHostNiActive, c.ni ? 1 : 0);
      EXPECT_EQ(g_kvrzNiFlushThreshold, c.ni ? kThreshold : 0.0);
    }
  }
  EXPECT_EQ(kKvrzNiFlushThreshold, kThreshold);
}

TEST_F(CpuContextTest, NiModeFlushesDenormalsOnTheHost) {
  // The volatile reads force both multiplications to happen at run time, each under the mode set
  // just before it. A folded constant would ignore MXCSR, and flushed would then hold 1e-310.
  volatile double tiny = 1e-310;  // subnormal double
  volatile double one = 1.0;
  KvrzApplyHostNiMode(0x4);
  const double flushed = tiny * one;
  KvrzApplyHostNiMode(0x0);
  const double kept = tiny * one;
  // Compared only after the mode is off. With denormals read as zero, 1e-310 would compare equal
  // to 0.0 and the check on kept would prove nothing.
  EXPECT_EQ(flushed, 0.0);
  EXPECT_EQ(kept, 1e-310);
}

// Three nested scopes, with NI off, on and unchanged. Each closing brace must bring back the
// pointer and mode of the level outside it, and the last one the state the fixture set.
TEST_F(CpuContextTest, ScopeInstallsAndRestoresContextAndMode) {
  CpuContext outer{};
  CpuContext inner{};
  inner.fpscr = 0x4;
  {
    CpuContextScope a(&outer);
    EXPECT_EQ(g_currentCpuContext, &outer);
    ExpectMode(false);
    {
      CpuContextScope b(&inner);
      EXPECT_EQ(g_currentCpuContext, &inner);
      ExpectMode(true);
      {
        CpuContextScope c(nullptr);  // a null register file keeps the mode
        EXPECT_EQ(g_currentCpuContext, nullptr);
        ExpectMode(true);
      }
      EXPECT_EQ(g_currentCpuContext, &inner);
      ExpectMode(true);
    }
    EXPECT_EQ(g_currentCpuContext, &outer);
    ExpectMode(false);
  }
  EXPECT_EQ(g_currentCpuContext, nullptr);
  EXPECT_EQ(_mm_getcsr(), kMxcsrDefault);
}

TEST_F(CpuContextTest, ScopesRestoreWhenAnExceptionUnwindsThroughThem) {
  CpuContext outer{};
  CpuContext inner{};
  inner.fpscr = 0x4;
  CpuContextScope a(&outer);
  // Unwinding destroys callbacks first and b second, so the pointer passes from the scratch copy
  // to inner and then to outer. The mode ends up off because outer.fpscr is 0.
  EXPECT_THROW(
      {
        CpuContextScope b(&inner);
        GuestInterruptCallbackContext callbacks;
        ExpectMode(true);
        throw std::runtime_error("guest access violation");
      },
      std::runtime_error);
  EXPECT_EQ(g_currentCpuContext, &outer);
  ExpectMode(false);

  // With no register file before the scope, the exact saved MXCSR comes back.
  g_currentCpuContext = nullptr;
  // Only one of the two bits is set. Entering outer, whose fpscr is 0, clears it, so its return
  // afterwards shows a real restore and not an untouched register.
  _mm_setcsr(kMxcsrDefault | 0x8000);
  EXPECT_THROW(
      {
        CpuContextScope b(&outer);
        ExpectMode(false);
        throw std::runtime_error("trap");
      },
      std::runtime_error);
  EXPECT_EQ(g_currentCpuContext, nullptr);
  EXPECT_EQ(_mm_getcsr(), kMxcsrDefault | 0x8000);
  // One NI bit is enough for the host mode to count as active.
  EXPECT_EQ(g_kvrzHostNiActive, 1);
}

// On exit a scope derives the mode from the previous register file's fpscr as it is then, not from
// the mode seen on entry. The first block goes in with NI off and comes out with it on, the second
// the other way round.
TEST_F(CpuContextTest, ScopeFollowsPreviousContextsChangedNiBit) {
  CpuContext previous{};
  CpuContext entered{};
  CpuContextScope a(&previous);
  ExpectMode(false);
  {
    CpuContextScope b(&entered);
    previous.fpscr |= 0x4;  // e.g. a thread switch saved a new FPSCR into it
  }
  ExpectMode(true);
  {
    CpuContextScope b(&entered);
    previous.fpscr &= ~0x4u;
  }
  ExpectMode(false);
}

TEST_F(CpuContextTest, ScopeWithoutPreviousRestoresExactSavedMxcsr) {
  struct Case {
    uint32_t saved;
    bool ni;
  };
  // The ni column is true as soon as either bit is present. With no previous register file there
  // is no fpscr to derive a mode from, so the flag and threshold must follow the saved MXCSR
  // value.
  const Case cases[] = {
      {kMxcsrDefault, false},
      {kMxcsrDefault | 0x8000, true},  // flush to zero alone
      {kMxcsrDefault | 0x0040, true},  // denormals are zero alone
      {kMxcsrDefault | kMxcsrNiBits, true},
      {0x5F80, false},  // round up, not touched by the mode
      {0x1F00, false},  // an exception unmasked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "saved=0x" << std::hex << c.saved);
    // Whatever the saved value, one of the two fpscr values makes the scope change at least one NI
    // bit, so a scope that never restored MXCSR would be caught.
    for (const uint32_t fpscr : {0x0u, 0x4u}) {
      CpuContext ctx{};
      ctx.fpscr = fpscr;
      _mm_setcsr(c.saved);
      { CpuContextScope scope(&ctx); }
      const uint32_t after = _mm_getcsr();
      // Needed before the checks: the 0x1F00 case leaves an exception unmasked, and floating-point
      // work in the comparisons should not run under that setting.
      _mm_setcsr(kMxcsrDefault);
      EXPECT_EQ(after, c.saved);
      EXPECT_EQ(g_kvrzHostNiActive, c.ni ? 1 : 0);
      EXPECT_EQ(g_kvrzNiFlushThreshold, c.ni ? kThreshold : 0.0);
      EXPECT_EQ(g_currentCpuContext, nullptr);
    }
  }
}

TEST_F(CpuContextTest, InterruptCallbacksRunOnAPrivateCopy) {
  CpuContext interrupted{};
  // Each register gets a value of its own, so a register copied to the wrong index shows up in the
  // byte comparison.
  for (uint32_t i = 0; i < 32; ++i) {
    interrupted.gpr[i] = 0x1000 + i;
    interrupted.fpr[i] = 0x3FF0000000000000ull + i;
  }
  interrupted.gpr[1] = 0x81700000;
  interrupted.lr = 0x80016A40;
  interrupted.fpscr = 0x4;
  interrupted.msr = 0x8000;
  CpuContext before;
  // A byte copy, so the final memcmp compares the whole structure, including fields this test
  // never names.
  std::memcpy(&before, &interrupted, sizeof(before));

  CpuContextScope scope(&interrupted);
  {
    GuestInterruptCallbackContext callbacks;
    EXPECT_EQ(g_currentCpuContext, &callbacks.scratch);
    EXPECT_EQ(std::memcmp(&callbacks.scratch, &interrupted, sizeof(CpuContext)), 0);
    ExpectMode(true);
    // What a callback does to "its" registers.
    CpuContext* ctx = g_currentCpuContext;
    // These writes go through g_currentCpuContext, which points at callbacks.scratch, so
    // interrupted must not see any of them.
    ctx->gpr[1] -= 0x40;
    ctx->gpr[3] = 0xDEADBEEF;
    ctx->gpr[13] = 0x80278280;
    ctx->lr = 0;
    ctx->fpr[1] = 0;
    ctx->fpscr = 0;
    // The callback leaves the host mode off. When callbacks ends, the mode is taken from
    // interrupted.fpscr, still 0x4, and is therefore on again.
    KvrzApplyHostNiMode(ctx->fpscr);
    ExpectMode(false);
  }
  EXPECT_EQ(g_currentCpuContext, &interrupted);
  EXPECT_EQ(std::memcmp(&interrupted, &before, sizeof(CpuContext)), 0);
  ExpectMode(true);
}

TEST_F(CpuContextTest, InterruptCallbacksWithoutContextCopyThePersistentOne) {
  // With no current register file, the scratch copy is filled from the persistent one. That object
  // outlives the test, so its bytes are saved here and written back at the end.
  CpuContext* persistent = GetPersistentCpuContext();
  CpuContext saved;
  std::memcpy(&saved, persistent, sizeof(saved));
  persistent->gpr[1] = 0x81700000;
  persistent->gpr[5] = 55;
  _mm_setcsr(kMxcsrDefault | 0x40);
  {
    GuestInterruptCallbackContext callbacks;
    EXPECT_EQ(g_currentCpuContext, &callbacks.scratch);
    EXPECT_EQ(callbacks.scratch.gpr[5], 55u);
    // Relies on the NI bit being clear in the persistent fpscr, which the scratch copy takes over;
    // the 0x40 set above must be gone while callbacks run.
    ExpectMode(false);
    callbacks.scratch.gpr[5] = 66;
  }
  EXPECT_EQ(g_currentCpuContext, nullptr);
  // Writing 66 to the copy must not reach the persistent file: callback results are dropped, not
  // merged back.
  EXPECT_EQ(persistent->gpr[5], 55u);
  EXPECT_EQ(_mm_getcsr(), kMxcsrDefault | 0x40);
  EXPECT_EQ(g_kvrzHostNiActive, 1);
  std::memcpy(persistent, &saved, sizeof(saved));
}

TEST_F(CpuContextTest, PersistentContextAndItsSmallDataBases) {
  CpuContext* persistent = GetPersistentCpuContext();
  ASSERT_NE(persistent, nullptr);
  EXPECT_EQ(GetPersistentCpuContext(), persistent);
  CpuContext saved;
  std::memcpy(&saved, persistent, sizeof(saved));

  // Initialization fills r2 and r13 only where they are 0. Here r2 keeps 0x12345678 while the zero
  // r13 gets its base; after the memset below both are filled.
  persistent->gpr[2] = 0x12345678;
  persistent->gpr[13] = 0;
  InitializePersistentCpuContext();
  EXPECT_EQ(persistent->gpr[2], 0x12345678u);
  EXPECT_EQ(persistent->gpr[13], 0x80278280u);

  std::memset(persistent, 0, sizeof(CpuContext));
  InitializePersistentCpuContext();
  EXPECT_EQ(persistent->gpr[2], 0x80279780u);
  EXPECT_EQ(persistent->gpr[13], 0x80278280u);
  CpuContext once;
  std::memcpy(&once, persistent, sizeof(once));
  // A repeated call must change nothing, since both bases are already nonzero.
  InitializePersistentCpuContext();
  EXPECT_EQ(std::memcmp(&once, persistent, sizeof(once)), 0);
  for (int r = 0; r < 32; ++r) {
    if (r != 2 && r != 13) {
      EXPECT_EQ(persistent->gpr[r], 0u) << "r" << r;
    }
  }
  std::memcpy(persistent, &saved, sizeof(saved));
}

// This thread first gets a context, NI on and two filled memo slots. If one of those variables
// were shared between threads, the new thread would see a value that is not empty.
TEST_F(CpuContextTest, NewThreadStartsEmpty) {
  CpuContext mine{};
  mine.fpscr = 0x4;
  CpuContextScope scope(&mine);
  g_indirectRawDispatchMemo[7].valid = 1;
  g_indirectResolvedDispatchMemo[7].valid = 1;

  bool empty = false;
  CpuContext* persistent = nullptr;
  std::thread([&] {
    empty = g_currentCpuContext == nullptr && g_kvrzHostNiActive == 0 && g_kvrzNiFlushThreshold == 0.0;
    for (uint32_t i = 0; i < kDispatchMemoSlots; ++i) {
      const auto& raw = g_indirectRawDispatchMemo[i];
      const auto& resolved = g_indirectResolvedDispatchMemo[i];
      empty = empty && raw.valid == 0 && raw.guestAddress == 0 && raw.record == nullptr && resolved.valid == 0 &&
              resolved.guestAddress == 0 && resolved.info == nullptr;
    }
    // Unlike the state above, the persistent register file is one object for the process: the new
    // thread must get the same pointer as this one. The join makes both captured results ready to
    // read.
    persistent = GetPersistentCpuContext();
  }).join();
  EXPECT_TRUE(empty);
  EXPECT_EQ(persistent, GetPersistentCpuContext());
  // The memos belong to this thread and would otherwise carry the fake valid entries into later
  // tests.
  g_indirectRawDispatchMemo[7] = {};
  g_indirectResolvedDispatchMemo[7] = {};
}

TEST(CpuContextLayout, PairedSingleSlotAndMemoSlots) {
  CpuContext ctx{};
  // ps0 in the high word, ps1 in the low word.
  ctx.fpr[1] = (static_cast<uint64_t>(std::bit_cast<uint32_t>(1.0f)) << 32) | std::bit_cast<uint32_t>(2.0f);
  EXPECT_EQ(ctx.fpr[1], 0x3F80000040000000ull);
  EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(ctx.fpr[1] >> 32)), 1.0f);
  EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(ctx.fpr[1])), 2.0f);

  // The slot is the address divided by 4, times 433, modulo 512. For 0x80003100 the quotient is 64
  // modulo 512, and 64 * 433 = 27712 = 54 * 512 + 64, so the slot is 64. The last address gives
  // slot 79.
  EXPECT_EQ(DispatchMemoSlot(0x80003100), 64u);
  EXPECT_EQ(DispatchMemoSlot(0x80016A00), 128u);
  EXPECT_EQ(DispatchMemoSlot(0xFFFFFFFC), static_cast<uint32_t>((0x3FFFFFFFull * 433) % 512));
}

TEST(CpuContextDeathTest, CurrentCpuContextWithoutContextAborts) {
  // The statement runs in a child process, so its environment variable, cleared pointer and abort
  // do not touch this one. Both the signal and the text on stderr must match.
  EXPECT_EXIT(
      {
        setenv("GLOAM_NO_POPUP", "1", 1);
        g_currentCpuContext = nullptr;
        CurrentCpuContext();
      },
      ::testing::KilledBySignal(SIGABRT),
      "\\[runtime\\] CRITICAL: CurrentCpuContext is NULL\\. Did you forget to create a CpuContextScope\\?\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal Runtime context failure: The game stopped because a translated function "
      "tried to run without a CPU context\\.\n");
}

TEST(CpuContextDeathTest, CurrentCpuContextWithNullStackPointerAborts) {
  EXPECT_EXIT(
      {
        setenv("GLOAM_NO_POPUP", "1", 1);
        static CpuContext ctx{};
        ctx.gpr[3] = 1;
        CpuContextScope scope(&ctx);
        CurrentCpuContext();
      },
      ::testing::KilledBySignal(SIGABRT),
      "\\[runtime\\] CRITICAL: Guest Stack Pointer \\(r1\\) is NULL \\(0x00000000\\)\\. The emulated program has "
      "crashed\\.\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal Guest execution failure: The game stopped because the guest stack pointer "
      "became null while translated code was running\\.\n");
}

TEST_F(CpuContextTest, CurrentCpuContextReturnsTheInstalledOne) {
  CpuContext ctx{};
  // A nonzero r1 is a precondition for CurrentCpuContext to return; with 0 it would abort as in
  // the test above.
  ctx.gpr[1] = 0x81700000;
  CpuContextScope scope(&ctx);
  EXPECT_EQ(CurrentCpuContext(), &ctx);
}
}  // namespace
