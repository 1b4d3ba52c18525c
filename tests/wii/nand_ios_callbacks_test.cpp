// The IOS callback queue: completions queued from any thread, delivered on
// the pumping thread in order on a private copy of the register file, with
// the budget floor, the re-entry guard and unregistered addresses dropped.
#include "runtime/wii/nand_ios_callbacks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <immintrin.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"

namespace {

// Drives the callback queue through small host functions registered at made-up guest addresses. A
// test queues completions by address and pumps; the registry lookup leads to Record or one of its
// variants, which notes what it was handed in g_deliveries for the test to check. The queue, the
// registry and g_deliveries outlive a test, so the fixture resets them before each one.
// g_deliveries has no lock, so callbacks must run on the thread that reads it.
constexpr uint32_t kRecorder = 0x80010000;
constexpr uint32_t kRequeuer = 0x80010100;
constexpr uint32_t kNestedPump = 0x80010200;
constexpr uint32_t kThrower = 0x80010300;
// Never registered, so the lookup finds nothing. kNotCallable is registered without an entry
// function, and both must end in the same log line.
constexpr uint32_t kUnregistered = 0x80010400;
constexpr uint32_t kNotCallable = 0x80010500;

// ctx is kept for comparing addresses only: the register file a callback ran on may be gone once
// the pump returns, so the registers of interest are copied out.
struct Delivery {
  uint32_t r3;
  uint32_t r4;
  uint32_t r5;
  CpuContext* ctx;
  bool current;   // ctx was the thread's current register file
  bool niFlush;   // the host flush-to-zero mode was on
};
std::vector<Delivery> g_deliveries;
// Starts as the wrong answer for a nested pump, so a false shows that NestedPump ran and was
// refused.
bool g_nestedResult = true;

// 0x8040 is MXCSR bit 15 (flush-to-zero) plus bit 6 (denormals-are-zero). Both must be set: with
// bit 15 alone the masked value is 0x8000 and the answer is false.
bool FlushToZeroOn() { return (_mm_getcsr() & 0x8040u) == 0x8040u; }

// Samples the current context and the floating-point mode during the callback, because the pump
// puts both back before it returns.
void Record(CpuContext* ctx) {
  g_deliveries.push_back({ctx->gpr[3], ctx->gpr[4], ctx->gpr[5], ctx, g_currentCpuContext == ctx, FlushToZeroOn()});
}
void Requeue(CpuContext* ctx) {
  Record(ctx);
  NandQueueIosCallback(kRecorder, 99, 0);
}
// Asks for 64 so that a refusal comes from the re-entry guard and not from a budget of zero.
void NestedPump(CpuContext* ctx) {
  Record(ctx);
  g_nestedResult = NandProcessPendingCallbacks(ctx, 64);
}
void Throw(CpuContext*) { throw std::runtime_error("callback failed"); }

void Register(uint32_t address, CpuEntryFn entry) {
  TranslatedFunctionInfo info{};
  info.guestAddress = address;
  info.name = "test callback";
  info.hostFunction = reinterpret_cast<const void*>(entry);
  info.cpuEntry = entry;
  info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
  TranslatedFunctionRegistry::Register(info);
}

class NandCallbackQueue : public testing::Test {
 protected:
  // The registry is emptied before the registrations, since a later reset would wipe them.
  void SetUp() override {
    Memory::Init(Memory::Config::WiiDefaults());
    ResetTranslatedFunctionRegistryForTesting();
    Register(kRecorder, &Record);
    Register(kRequeuer, &Requeue);
    Register(kNestedPump, &NestedPump);
    Register(kThrower, &Throw);
    TranslatedFunctionInfo info{};
    info.guestAddress = kNotCallable;
    info.name = "registered without an entry";
    info.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
    TranslatedFunctionRegistry::Register(info);
    ResetNandCallbackQueueForTesting();
    g_deliveries.clear();
    g_nestedResult = true;
  }
  // A test that stops at a failed ASSERT may leave entries queued; this keeps them from the next
  // one.
  void TearDown() override { ResetNandCallbackQueueForTesting(); }

  // Results come back unsigned, so a queued -12 would show as 0xFFFFFFF4.
  static std::vector<uint32_t> DeliveredResults() {
    std::vector<uint32_t> results;
    for (const Delivery& d : g_deliveries) results.push_back(d.r3);
    return results;
  }
};

TEST_F(NandCallbackQueue, ACallbackOfZeroQueuesNothing) {
  NandQueueIosCallback(0, -8, 1);
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty());
  NandQueueIosCallback(kRecorder, -8, 1);
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{{kRecorder, -8, 1}}));
}

TEST_F(NandCallbackQueue, TheBudgetHasAFloorOf64) {
  struct Case {
    const char* name;
    int budget;
    int queued;
    bool result;
    size_t delivered;
  };
  // A positive budget is raised to at least 64: with 1, 70 queued entries leave 6, while 100 stays
  // 100 and leaves 20 of 120. In these cases the result is true exactly when something was
  // delivered.
  const std::vector<Case> cases = {
      {"a budget of 0 delivers nothing", 0, 5, false, 0},
      {"a negative budget delivers nothing", -3, 5, false, 0},
      {"a budget of 1 delivers up to 64", 1, 70, true, 64},
      {"a budget above 64 is the limit", 100, 120, true, 100},
      {"an empty queue is no work", 64, 0, false, 0},
      {"fewer entries than the limit all go", 1, 3, true, 3},
  };
  for (const Case& c : cases) {
    // Several cases leave entries behind, which would otherwise be delivered in the next case.
    ResetNandCallbackQueueForTesting();
    g_deliveries.clear();
    // The result doubles as a sequence number, so delivery i must carry i in r3.
    for (int i = 0; i < c.queued; ++i) NandQueueIosCallback(kRecorder, i, 0);
    CpuContext ctx{};
    EXPECT_EQ(NandProcessPendingCallbacks(&ctx, c.budget), c.result) << c.name;
    EXPECT_EQ(g_deliveries.size(), c.delivered) << c.name;
    EXPECT_EQ(PendingNandCallbacksForTesting().size(), static_cast<size_t>(c.queued) - c.delivered) << c.name;
    for (size_t i = 0; i < g_deliveries.size(); ++i) EXPECT_EQ(g_deliveries[i].r3, i) << c.name << ": in order";
  }
}

TEST_F(NandCallbackQueue, EachCallbackRunsOnACopyOfTheCallersRegisterFile) {
  CpuContext ctx{};
  ctx.gpr[1] = 0x80F00000;
  // The queued result must replace this marker in the copy but not in the caller's file.
  ctx.gpr[3] = 0x11111111;
  ctx.gpr[5] = 0x55;
  // The guest's NI bit has to become the host's flush-to-zero mode while the callback runs, and
  // only then.
  ctx.fpscr = kFpscrNi;
  const CpuContext before = ctx;
  const bool flushBefore = FlushToZeroOn();
  NandQueueIosCallback(kRecorder, -12, 0x80200000);
  EXPECT_TRUE(NandProcessPendingCallbacks(&ctx, 64));

  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].r3, static_cast<uint32_t>(-12));
  EXPECT_EQ(g_deliveries[0].r4, 0x80200000u);
  EXPECT_EQ(g_deliveries[0].r5, 0x55u) << "the rest of the register file is the caller's";
  EXPECT_NE(g_deliveries[0].ctx, &ctx) << "a copy, not the caller's file";
  EXPECT_TRUE(g_deliveries[0].current);
  EXPECT_TRUE(g_deliveries[0].niFlush) << "the copy's floating-point mode";
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << "the caller's file is untouched";
  EXPECT_EQ(g_currentCpuContext, nullptr);
  EXPECT_EQ(FlushToZeroOn(), flushBefore) << "the host mode is back";
}

// With no context the callback runs on the persistent file itself, so r3 and r4 still hold 7 and 8
// after the pump.
TEST_F(NandCallbackQueue, WithoutAContextThePersistentFileCarriesTheResult) {
  NandQueueIosCallback(kRecorder, 7, 8);
  EXPECT_TRUE(NandProcessPendingCallbacks(nullptr, 1));
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].ctx, GetPersistentCpuContext());
  EXPECT_EQ(GetPersistentCpuContext()->gpr[3], 7u);
  EXPECT_EQ(GetPersistentCpuContext()->gpr[4], 8u);
}

TEST_F(NandCallbackQueue, AnUnregisteredCallbackIsLoggedAndTheNextStillRuns) {
  NandQueueIosCallback(kUnregistered, 1, 0);
  NandQueueIosCallback(kNotCallable, 2, 0);
  NandQueueIosCallback(kRecorder, 3, 0);
  CpuContext ctx{};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(NandProcessPendingCallbacks(&ctx, 64));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[nand] InvokeNandCallback: callback 0x80010400 not found in registry\n"
            "[nand] InvokeNandCallback: callback 0x80010500 not found in registry\n");
  // The two dropped entries are consumed, not kept for another try.
  EXPECT_EQ(DeliveredResults(), std::vector<uint32_t>{3});
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty());
}

TEST_F(NandCallbackQueue, ACompletionQueuedByACallbackFollowsTheEarlierOnes) {
  NandQueueIosCallback(kRequeuer, 1, 0);
  NandQueueIosCallback(kRecorder, 2, 0);
  CpuContext ctx{};
  EXPECT_TRUE(NandProcessPendingCallbacks(&ctx, 64));
  // Delivering 1 turns the queue from [1, 2] into [2, 99], and the same pump goes on to the new
  // entry.
  EXPECT_EQ(DeliveredResults(), (std::vector<uint32_t>{1, 2, 99}));
}

TEST_F(NandCallbackQueue, ANestedPumpInsideACallbackDeliversNothing) {
  NandQueueIosCallback(kNestedPump, 1, 0);
  NandQueueIosCallback(kRecorder, 2, 0);
  CpuContext ctx{};
  EXPECT_TRUE(NandProcessPendingCallbacks(&ctx, 64));
  // Record runs before the nested pump, so a nested delivery of entry 2 would also give {1, 2};
  // this flag tells the two apart.
  EXPECT_FALSE(g_nestedResult);
  EXPECT_EQ(DeliveredResults(), (std::vector<uint32_t>{1, 2})) << "still in queue order";
}

TEST_F(NandCallbackQueue, AThrowingCallbackLeavesTheRestQueuedAndTheGuardReset) {
  NandQueueIosCallback(kThrower, 1, 0);
  NandQueueIosCallback(kRecorder, 2, 0);
  CpuContext ctx{};
  EXPECT_THROW(NandProcessPendingCallbacks(&ctx, 64), std::runtime_error);
  EXPECT_EQ(g_currentCpuContext, nullptr);
  // The throwing entry left the queue before its call, so it is not run again.
  EXPECT_EQ(PendingNandCallbacksForTesting(), (std::vector<PendingNandCallback>{{kRecorder, 2, 0}}));
  EXPECT_TRUE(NandProcessPendingCallbacks(&ctx, 64)) << "the re-entry guard was reset";
  EXPECT_EQ(DeliveredResults(), std::vector<uint32_t>{2});
}

TEST_F(NandCallbackQueue, CompletionsFromOtherThreadsAllArriveInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) NandQueueIosCallback(kRecorder, i, static_cast<uint32_t>(t));
    });
  }
  CpuContext ctx{};
  // The pump runs while the producers queue, as the guest thread does.
  while (g_deliveries.size() < kThreads * kEach) NandProcessPendingCallbacks(&ctx, 64);
  for (std::thread& producer : producers) producer.join();
  // The next expected result per producer. Entries of different threads may interleave freely, but
  // each thread's own must count up from 0.
  std::vector<uint32_t> next(kThreads, 0);
  for (const Delivery& d : g_deliveries) {
    // Must stop the test on failure, because r4 indexes next on the following line.
    ASSERT_LT(d.r4, static_cast<uint32_t>(kThreads));
    EXPECT_EQ(d.r3, next[d.r4]++) << "thread " << d.r4;
  }
  EXPECT_TRUE(PendingNandCallbacksForTesting().empty());
}

}  // namespace
