/*
 * Exercises a queue that holds guest callbacks until a drain runs them. The tests register host
 * lambdas under guest addresses, queue an address with its r3 and r4, and call
 * DvdProcessPendingCallbacks, which runs the entries first in, first out, each on a copy of a
 * register file. The lambdas record what they were given, and the tests compare that with the
 * pending list, the return value and the unchanged original registers. A lambda must be registered
 * before the drain, because an entry whose address has none is dropped.
 */
#include "runtime/disc/guest_callback_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu/dispatch.h"
#include "tests/disc/disc_test_support.h"

namespace {
using namespace disc_test;

constexpr uint32_t kA = 0x80200000;
constexpr uint32_t kB = 0x80200100;
constexpr uint32_t kC = 0x80200200;
constexpr uint32_t kUnregistered = 0x80200300;

// What a callback saw on entry. The two pointers serve only for comparing addresses, as the
// register file they name is a temporary copy.
struct Seen {
  uint32_t callback;
  uint32_t r3;
  uint32_t r4;
  uint32_t r5;
  const CpuContext* current;
  const CpuContext* given;
};

class GuestCallbackQueue : public DiscTest {
 protected:
  std::vector<Seen> seen_;
  template <uint32_t A>
  void Recording() {
    RegisterGuest<A>([this](CpuContext* ctx) {
      seen_.push_back({A, ctx->gpr[3], ctx->gpr[4], ctx->gpr[5], CurrentCpuContext(), ctx});
      ctx->gpr[5] = 0xDEAD0000 | A;  // a later callback must not see this
    });
  }
};

TEST_F(GuestCallbackQueue, CallbacksRunInOrderEachOnAFreshCopy) {
  Recording<kA>();
  Recording<kB>();
  Recording<kC>();
  CpuContext thread{};
  thread.gpr[1] = 0x80E00000;
  thread.gpr[5] = 55;
  EXPECT_FALSE(DvdProcessPendingCallbacks(&thread)) << "an empty queue";

  QueueDvdCallback(kA, -3, 0x80001000);
  // The queue keeps the result signed: 0xFFFFFFFE is listed as -2, and the callback gets the same
  // bits back in r3.
  QueueGuestCallback(kB, 0xFFFFFFFE, 2);
  QueueDvdCallback(0, 1, 1);  // dropped at once
  QueueDvdCallback(kC, 3, 0x80003000);
  EXPECT_EQ(PendingDvdCallbacksForTesting(),
            (std::vector<PendingDvdCallback>{{kA, -3, 0x80001000}, {kB, -2, 2}, {kC, 3, 0x80003000}}));

  EXPECT_TRUE(DvdProcessPendingCallbacks(&thread));
  ASSERT_EQ(seen_.size(), 3u);
  const uint32_t expected[3][3] = {{kA, 0xFFFFFFFD, 0x80001000}, {kB, 0xFFFFFFFE, 2}, {kC, 3, 0x80003000}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen_[i].callback, expected[i][0]);
    EXPECT_EQ(seen_[i].r3, expected[i][1]);
    EXPECT_EQ(seen_[i].r4, expected[i][2]);
    EXPECT_EQ(seen_[i].r5, 55u) << "registers of the earlier callback leaked";
    EXPECT_NE(seen_[i].given, &thread);
    EXPECT_EQ(seen_[i].current, seen_[i].given) << "the copy is the current register file while it runs";
  }
  EXPECT_EQ(thread.gpr[5], 55u);
  EXPECT_EQ(thread.gpr[3], 0u);
  EXPECT_TRUE(PendingDvdCallbacksForTesting().empty());
  EXPECT_FALSE(DvdProcessPendingCallbacks(&thread));
}

TEST_F(GuestCallbackQueue, WithoutARegisterFileThePersistentOneIsCopied) {
  Recording<kA>();
  GetPersistentCpuContext()->gpr[5] = 77;
  QueueDvdCallback(kA, 1, 2);
  EXPECT_TRUE(DvdProcessPendingCallbacks(nullptr));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].r5, 77u);
  EXPECT_NE(seen_[0].given, GetPersistentCpuContext());
  EXPECT_EQ(GetPersistentCpuContext()->gpr[3], 0u);
  EXPECT_EQ(GetPersistentCpuContext()->gpr[5], 77u);
}

// The return value tells that an entry was taken, not that guest code ran: the second drain has
// only the unknown address and still gives true.
TEST_F(GuestCallbackQueue, AnUnregisteredAddressIsDroppedAndTheDrainStillReportsWork) {
  Recording<kA>();
  QueueDvdCallback(kUnregistered, 1, 1);
  QueueDvdCallback(kA, 2, 2);
  EXPECT_TRUE(DvdProcessPendingCallbacks(nullptr));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].r3, 2u);
  QueueDvdCallback(kUnregistered, 1, 1);
  EXPECT_TRUE(DvdProcessPendingCallbacks(nullptr));
  EXPECT_TRUE(PendingDvdCallbacksForTesting().empty());
}

TEST_F(GuestCallbackQueue, ANestedDrainRunsNothingAndCallbacksQueuedMeanwhileRunInTheSameDrain) {
  std::vector<std::string> order;
  RegisterGuest<kA>([&order](CpuContext*) {
    order.push_back("A");
    QueueDvdCallback(kC, 3, 0);
    // B is waiting at this point, so a nested drain that ran it would put "B" before "A end". C
    // was queued behind B and so runs last.
    EXPECT_FALSE(DvdProcessPendingCallbacks(nullptr)) << "a drain inside a drain";
    order.push_back("A end");
  });
  RegisterGuest<kB>([&order](CpuContext*) { order.push_back("B"); });
  RegisterGuest<kC>([&order](CpuContext*) { order.push_back("C"); });
  QueueDvdCallback(kA, 1, 0);
  QueueDvdCallback(kB, 2, 0);
  EXPECT_TRUE(DvdProcessPendingCallbacks(nullptr));
  EXPECT_EQ(order, (std::vector<std::string>{"A", "A end", "B", "C"}));
}

TEST_F(GuestCallbackQueue, AThrowingCallbackRestoresTheRegisterFileAndGuardAndLeavesTheRestQueued) {
  RegisterGuest<kA>([](CpuContext*) { throw Memory::AccessViolation(0x12345678, 4, "no mapped region"); });
  Recording<kB>();
  CpuContext outer{};
  outer.gpr[1] = 0x80E00000;
  outer.fpscr = 0x4;  // non-IEEE mode on the outer register file
  CpuContextScope scope(&outer);
  QueueDvdCallback(kA, 1, 0);
  QueueDvdCallback(kB, 2, 0);
  // A leaves the queue before it runs, so the throw does not bring it back and only B is pending.
  EXPECT_THROW(DvdProcessPendingCallbacks(nullptr), Memory::AccessViolation);
  EXPECT_EQ(CurrentCpuContext(), &outer);
  // The host's floating-point mode must again match the outer register file, whose fpscr has the
  // bit set.
  EXPECT_EQ(g_kvrzHostNiActive, 1);
  EXPECT_EQ(PendingDvdCallbacksForTesting(), (std::vector<PendingDvdCallback>{{kB, 2, 0}}));
  EXPECT_TRUE(DvdProcessPendingCallbacks(nullptr)) << "the guard was reset";
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].r3, 2u);
}

// Dropped calls count towards the limit: one zero address and 399 others make 400, the last with
// r3 = 399 = 0x18F.
TEST_F(GuestCallbackQueue, TheTraceNamesTheFirst400Calls) {
  config_test::ScopedEnvironment environment;
  environment.Set("BRINDLE_TRACE_IO", "");
  testing::internal::CaptureStderr();
  QueueDvdCallback(0, 7, 8);  // traced and counted, not queued
  for (int i = 1; i < 400; ++i) QueueDvdCallback(kA, i, 0);
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.rfind("[dvd] [io] queue cb 0x00000000 (r3=0x00000007 r4=0x00000008)\n", 0), 0u);
  EXPECT_NE(first.find("[dvd] [io] queue cb 0x80200000 (r3=0x0000018F r4=0x00000000)\n"), std::string::npos);
  testing::internal::CaptureStderr();
  QueueDvdCallback(kA, 400, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the 401st call";
  EXPECT_EQ(PendingDvdCallbacksForTesting().size(), 400u);
  EXPECT_EQ(PendingDvdCallbacksForTesting().back(), (PendingDvdCallback{kA, 400, 0}));
}

// Other threads queue while the guest thread drains: every completion runs
// once, each producer's in its own order.
TEST_F(GuestCallbackQueue, ProducersOnOtherThreadsLoseNothing) {
  std::vector<uint32_t> delivered;
  // Producer and number share one value, p * 1000 + i, which is unambiguous because i stays below
  // 1000: producer 3's last is 3499. The lambda runs only on the draining thread, so the vector
  // needs no lock.
  RegisterGuest<kA>([&delivered](CpuContext* ctx) { delivered.push_back(ctx->gpr[4] * 1000 + ctx->gpr[3]); });
  constexpr uint32_t kProducers = 4;
  constexpr uint32_t kEach = 500;
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([p] {
      for (uint32_t i = 0; i < kEach; ++i) QueueGuestCallback(kA, i, p);
    });
  }
  // These drains can overlap with the producers, and some may find the queue empty. The one after
  // the joins collects what is left, so the count can be checked exactly.
  for (int round = 0; round < 64; ++round) DvdProcessPendingCallbacks(nullptr);
  for (std::thread& producer : producers) producer.join();
  DvdProcessPendingCallbacks(nullptr);
  ASSERT_EQ(delivered.size(), kProducers * kEach);
  std::vector<uint32_t> next(kProducers, 0);
  for (const uint32_t value : delivered) {
    const uint32_t producer = value / 1000;
    ASSERT_LT(producer, kProducers);
    // Each producer's numbers must come as 0, 1, 2 and so on, so a lost, repeated or swapped entry
    // fails here.
    EXPECT_EQ(value % 1000, next[producer]++);
  }
}

}  // namespace
