// Switching guest threads: created fibers handing the processor to each
// other on one register file, the adopted running thread, and the return to a
// thread that is no longer the guest's current one.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu/recomp_mod.h"
#include "tests/os/guest_fiber_test_support.h"

namespace {
using namespace guest_fiber_test;

constexpr uint32_t kEntryA = 0x80410000;
constexpr uint32_t kEntryB = 0x80410100;
// The two arguments differ in every byte, so a register leaking from one thread to the other can't
// pass for the right one.
constexpr uint32_t kArgA = 0xA0A0A0A0;
constexpr uint32_t kArgB = 0xB0B0B0B0;
constexpr int kRounds = 4;

// What a thread found in the shared register file each time it resumed.
struct Seen {
  // The register file passed to the entry and the one the runtime holds as current are noted
  // separately; both must be the shared file after each switch.
  CpuContext* ctx;
  CpuContext* current;
  uint32_t executing;
  uint32_t r3;
  uint32_t r31;
  uint64_t f1;
  // The host's real mode bits, next to the runtime's own flag for them. A switch must bring back
  // both, or the flag would misstate how the host computes.
  uint32_t mxcsrNi;
  uint8_t niActive;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seenA;
std::vector<Seen> g_seenB;

// Reads live state, so it has to be called straight after the switch returns, before anything else
// can alter the mode or the registers.
Seen Observe(CpuContext* ctx) {
  return {ctx,          g_currentCpuContext, RecompMod::g_currentTranslatedExecutionAddress,
          ctx->gpr[3],  ctx->gpr[31],        ctx->fpr[1],
          _mm_getcsr() & kMxcsrNiBits, g_kvrzHostNiActive};
}

// A runs with flush-to-zero (FPSCR NI), B without; each keeps its own r31 and f1.
void EntryA(CpuContext* ctx) {
  // Set once, before the first switch. Every later sighting of these values means that the switch
  // saved and restored them, since B writes other ones into the same registers.
  ctx->gpr[31] = 0xA31;
  ctx->fpr[1] = std::bit_cast<uint64_t>(1.5);
  ctx->fpscr = kFpscrNi;
  KvrzApplyHostNiMode(ctx->fpscr);
  for (int round = 0; round < kRounds; ++round) {
    // Plays the part of the guest's scheduler, which names the next thread before the switch. A
    // thread that resumes compares these words with itself.
    SetGuestCurrent(kThreadB);
    GuestFiberManager::SwitchToThread(kThreadB, ctx);
    g_seenA.push_back(Observe(ctx));
  }
  // Only A hands back to the boot thread. B is left suspended in its last switch and never reaches
  // the end of its loop.
  SetGuestCurrent(kMain);
  GuestFiberManager::SwitchToThread(kMain, ctx);
}

void EntryB(CpuContext* ctx) {
  ctx->gpr[31] = 0xB31;
  ctx->fpr[1] = std::bit_cast<uint64_t>(-2.25);
  ctx->fpscr = 0;
  KvrzApplyHostNiMode(ctx->fpscr);
  for (int round = 0; round < kRounds; ++round) {
    SetGuestCurrent(kThreadA);
    GuestFiberManager::SwitchToThread(kThreadA, ctx);
    g_seenB.push_back(Observe(ctx));
  }
}

class GuestFiberSwitch : public GuestFiberTest {};

TEST_F(GuestFiberSwitch, CreatedFibersPingPongOnOneRegisterFile) {
  g_seenA.clear();
  g_seenB.clear();
  RegisterEntry(kEntryA, &EntryA);
  RegisterEntry(kEntryB, &EntryB);
  AdoptMain();
  // A switches to B in its first round, and a switch to a thread without a record is refused, so B
  // must exist before A starts.
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadB, kEntryB, kArgB, kGuestStack));
  // The boot thread's own per-thread state, which it must find again.
  CpuContext elsewhere{};
  // The scopes give the boot thread a current context and an executing address that differ from
  // those of both threads. If a switch failed to restore them, A's values would be seen after
  // Start.
  CpuContextScope scope(&elsewhere);
  RecompMod::ExecutionAddressScope executing(0x80001234);
  Start(kThreadA, kEntryA, kArgA);
  EXPECT_EQ(g_currentCpuContext, &elsewhere);
  EXPECT_EQ(RecompMod::g_currentTranslatedExecutionAddress, 0x80001234u);

  const Seen a{&ctx_, &ctx_, kEntryA, kArgA, 0xA31, std::bit_cast<uint64_t>(1.5), kMxcsrNiBits, 1};
  const Seen b{&ctx_, &ctx_, kEntryB, kArgB, 0xB31, std::bit_cast<uint64_t>(-2.25), 0, 0};
  EXPECT_EQ(g_seenA, std::vector<Seen>(kRounds, a));
  // One sighting fewer than A: B's first run begins at its entry instead of resuming. With 4
  // rounds A resumes 4 times and B 3 times, and B's fourth switch doesn't return.
  EXPECT_EQ(g_seenB, std::vector<Seen>(kRounds - 1, b));
  // The boot thread is back with its own registers and mode.
  EXPECT_TRUE(SameRegisters(ctx_, main_));
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u);
  EXPECT_EQ(g_kvrzHostNiActive, 0);
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kMain);
  EXPECT_EQ(GuestFiberManager::GetFiber(kMain)->state, Fiber::ThreadState::kRunning);
  // The record of a thread that switched away holds its registers.
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->context.gpr[31], 0xA31u);
  // B last switched away from inside its loop, so its record still holds the r31 it set at the
  // start.
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadB)->context.gpr[31], 0xB31u);
}

TEST_F(GuestFiberSwitch, ASwitchToTheAdoptedRunningThreadLeavesTheRegistersAlone) {
  AdoptMain();
  // This only marks the record; the boot thread goes on running on its fiber.
  GuestFiberManager::SuspendGuestThread(kMain);
  EXPECT_EQ(GuestFiberManager::GetFiber(kMain)->state, Fiber::ThreadState::kWaiting);
  // Makes the live registers differ from the saved ones, r31 being 0x501F for instance. A switch
  // that loaded the record would undo these values.
  for (uint32_t n = 0; n < 32; ++n) ctx_.gpr[n] = 0x5000 + n;
  const CpuContext before = ctx_;
  GuestFiberManager::SwitchToThread(kMain, &ctx_);
  EXPECT_TRUE(SameRegisters(ctx_, before));
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kMain);
  EXPECT_EQ(GuestFiberManager::GetFiber(kMain)->state, Fiber::ThreadState::kRunning);
}

TEST_F(GuestFiberSwitch, AdoptingAgainChangesNothing) {
  AdoptMain();
  const HostContext::Handle scheduler = GuestFiberManager::GetFiber(kMain)->hostContext;
  EXPECT_TRUE(HostContext::IsCurrent(scheduler));
  EXPECT_TRUE(GuestFiberManager::GetFiber(kMain)->usesSchedulerFiber);
  CpuContext other{};
  other.gpr[3] = 0xFFFF;
  EXPECT_TRUE(GuestFiberManager::RegisterMainThreadAsFiber(kMain, &other));
  // The second adoption reports success but ignores the context it is given, so 0xFFFF doesn't
  // reach the record.
  EXPECT_EQ(GuestFiberManager::GetFiber(kMain)->context.gpr[3], main_.gpr[3]);
  GuestFiberManager::ExitGuestThread(kMain, Fiber::ThreadState::kExited);
  EXPECT_TRUE(GuestFiberManager::RegisterMainThreadAsFiber(kMain, &other));
  // Adopting an ended thread again doesn't revive it; the call still returns true, so its result
  // says nothing about whether the thread can run.
  EXPECT_TRUE(GuestFiberManager::IsTerminated(kMain));
  EXPECT_EQ(GuestFiberManager::GetFiber(kMain)->hostContext, scheduler) << "an adopted record keeps its fiber";
  EXPECT_EQ(GuestFiberManager::GetFiber(kMain)->state, Fiber::ThreadState::kExited);
  // Another adopted thread gets an all-zero register file without a context.
  EXPECT_TRUE(GuestFiberManager::RegisterMainThreadAsFiber(kOther, nullptr));
  EXPECT_TRUE(SameRegisters(GuestFiberManager::GetFiber(kOther)->context, CpuContext{}));
  // Adoption also makes the thread the current one, in place of the boot thread.
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kOther);
}

// Leaves with the guest's current words on another thread and its own mode
// off, so the boot thread must restore both for itself.
void EntryMovesTheWords(CpuContext* ctx) {
  // A value that would show in the boot thread's r3 if its registers were not restored.
  ctx->gpr[3] = 0xBAD;
  ctx->fpscr = 0;
  KvrzApplyHostNiMode(0);
  // Names a third thread while the switch goes to the boot thread; this mismatch is what the test
  // is about.
  SetGuestCurrent(kOther);
  GuestFiberManager::SwitchToThread(kMain, ctx);
}

TEST_F(GuestFiberSwitch, ReturningAfterTheCurrentWordsMovedRestoresTheCallerAndClearsTheThread) {
  RegisterEntry(kEntryA, &EntryMovesTheWords);
  // The boot thread starts with the mode on and the entry turns it off, so the return has to
  // switch it on again.
  AdoptMain(kFpscrNi);
  Start(kThreadA, kEntryA);
  EXPECT_TRUE(SameRegisters(ctx_, main_));
  // The words name kOther, so the resumed boot thread may not claim to be current. Its registers
  // are restored all the same.
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), 0u);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, kMxcsrNiBits) << "the mode follows the restored FPSCR";
  EXPECT_EQ(g_kvrzHostNiActive, 1);
}

TEST_F(GuestFiberSwitch, RefusedSwitchesChangeNothing) {
  RegisterEntry(kEntryA, &EntryA);
  AdoptMain();
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadA, kEntryA, 0, kGuestStack));
  GuestFiberManager::ExitGuestThread(kThreadA, Fiber::ThreadState::kExited);
  const CpuContext before = ctx_;
  testing::internal::CaptureStderr();
  // Two ways to be refused: kOther has no record at all, while kThreadA has one whose fiber went
  // with its exit. Both return to the caller with a message.
  GuestFiberManager::SwitchToThread(kOther, &ctx_);
  GuestFiberManager::SwitchToThread(kThreadA, &ctx_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] SwitchToThread: no fiber for 0x80300c00\n"
            "[os] SwitchToThread: invalid fiber for 0x80300400\n");
  EXPECT_TRUE(SameRegisters(ctx_, before));
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), kMain);
}

TEST_F(GuestFiberSwitch, ResumeAndSuspendMarkRecords) {
  AdoptMain();
  ASSERT_TRUE(GuestFiberManager::CreateGuestFiber(kThreadA, kEntryA, 0, kGuestStack));
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->state, Fiber::ThreadState::kWaiting);
  // Resuming only marks the record as ready; the entry doesn't run, and the caller keeps the
  // processor.
  GuestFiberManager::ResumeGuestThread(kThreadA);
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->state, Fiber::ThreadState::kReady);
  GuestFiberManager::SuspendGuestThread(kThreadA);
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->state, Fiber::ThreadState::kWaiting);
  GuestFiberManager::ExitGuestThread(kThreadA, Fiber::ThreadState::kExited);
  testing::internal::CaptureStderr();
  GuestFiberManager::ResumeGuestThread(kThreadA);
  GuestFiberManager::ResumeGuestThread(kOther);
  // Suspending an unknown thread is silent, unlike resuming one, which is why only two lines are
  // expected.
  GuestFiberManager::SuspendGuestThread(kOther);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] ResumeGuestThread: thread 0x80300400 already terminated\n"
            "[os] ResumeGuestThread: no fiber for 0x80300c00\n");
  EXPECT_EQ(GuestFiberManager::GetFiber(kThreadA)->state, Fiber::ThreadState::kExited);
  EXPECT_FALSE(GuestFiberManager::HasFiber(kOther));
  EXPECT_TRUE(GuestFiberManager::HasFiber(kThreadA));
  // An unknown thread counts as not terminated. Only HasFiber tells it from a living one.
  EXPECT_FALSE(GuestFiberManager::IsTerminated(kOther));
}

TEST_F(GuestFiberSwitch, CallsBeforeInitializeAreRefused) {
  GuestFiberManager::Shutdown();
  EXPECT_FALSE(GuestFiberManager::IsInitialized());
  testing::internal::CaptureStderr();
  // Creation and adoption report the refusal by returning false; the switch has no result, so its
  // message is the only sign.
  EXPECT_FALSE(GuestFiberManager::CreateGuestFiber(kThreadA, kEntryA, 0, kGuestStack));
  EXPECT_FALSE(GuestFiberManager::RegisterMainThreadAsFiber(kMain, &ctx_));
  GuestFiberManager::SwitchToThread(kThreadA, &ctx_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os] CreateGuestFiber called before initialization!\n"
            "[os] RegisterMainThreadAsFiber called before initialization!\n"
            "[os] SwitchToThread called before initialization!\n");
  GuestFiberManager::Initialize();
  GuestFiberManager::Initialize();  // a second call changes nothing
  EXPECT_TRUE(GuestFiberManager::IsInitialized());
  // A new start has no current thread until one is adopted or switched to.
  EXPECT_EQ(GuestFiberManager::GetCurrentGuestThread(), 0u);
}

}  // namespace
