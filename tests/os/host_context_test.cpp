// Host fibers: symmetric switches between the thread's own fiber and created
// ones, destruction that runs nothing on a suspended stack, and the
// floating-point control word each fiber keeps across a switch.
#include "runtime/os/host_context.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/os/host_context_testing.h"

namespace {

std::vector<std::string> g_trace;
HostContext::Handle g_scheduler = nullptr;
HostContext::Handle g_first = nullptr;
HostContext::Handle g_second = nullptr;

class HostContextTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_trace.clear();
    ASSERT_TRUE(HostContext::InitializeScheduler(g_scheduler));
    ASSERT_NE(g_scheduler, nullptr);
  }
  void TearDown() override {
    HostContext::Destroy(g_first);
    HostContext::Destroy(g_second);
    g_first = g_second = nullptr;
    HostContext::ShutdownScheduler(g_scheduler);
    g_scheduler = nullptr;
  }
};

// Each switch goes straight to the named fiber, not back to whoever resumed it.
void First(void*) {
  g_trace.push_back("first starts");
  EXPECT_TRUE(HostContext::IsCurrent(g_first));
  HostContext::Switch(g_second);
  g_trace.push_back("first resumed");
  HostContext::Switch(g_scheduler);
  g_trace.push_back("first must not run again");
}

void Second(void* parameter) {
  g_trace.push_back("second starts with " + std::string(static_cast<const char*>(parameter)));
  HostContext::Switch(g_scheduler);
  g_trace.push_back("second resumed");
  HostContext::Switch(g_first);
  g_trace.push_back("second must not run again");
}

TEST_F(HostContextTest, SwitchesAreSymmetric) {
  static char name[] = "its parameter";
  g_first = HostContext::Create(0x100000, &First, nullptr);
  g_second = HostContext::Create(0x100000, &Second, name);
  ASSERT_NE(g_first, nullptr);
  ASSERT_NE(g_second, nullptr);
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), 2u);
  EXPECT_TRUE(HostContext::IsCurrent(g_scheduler));
  EXPECT_FALSE(HostContext::IsCurrent(g_first));
  EXPECT_FALSE(HostContext::IsCurrent(nullptr));

  HostContext::Switch(g_first);
  g_trace.push_back("scheduler resumed");
  HostContext::Switch(g_second);
  g_trace.push_back("scheduler resumed again");
  EXPECT_EQ(g_trace, (std::vector<std::string>{"first starts", "second starts with its parameter",
                                               "scheduler resumed", "second resumed", "first resumed",
                                               "scheduler resumed again"}));
  EXPECT_TRUE(HostContext::IsCurrent(g_scheduler));

  // Switching to the running fiber or to nothing returns at once.
  HostContext::Switch(g_scheduler);
  HostContext::Switch(nullptr);
  EXPECT_EQ(g_trace.size(), 6u);
}

bool g_unwound = false;
struct SetsFlagWhenUnwound {
  ~SetsFlagWhenUnwound() { g_unwound = true; }
};

void SuspendsHoldingAFrame(void*) {
  SetsFlagWhenUnwound frame;
  HostContext::Switch(g_scheduler);
  g_trace.push_back("resumed after destruction");
}

TEST_F(HostContextTest, DestroyRunsNothingOnTheFibersStack) {
  const uint64_t live = HostContext::LiveCreatedFibersForTesting();
  g_first = HostContext::Create(0x100000, &SuspendsHoldingAFrame, nullptr);
  HostContext::Switch(g_first);
  g_unwound = false;
  HostContext::Destroy(g_first);
  g_first = nullptr;
  EXPECT_FALSE(g_unwound) << "a suspended frame is dropped, not unwound";
  EXPECT_TRUE(g_trace.empty());
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live);

  // A fiber that never ran is freed the same way.
  g_second = HostContext::Create(0x10000, &SuspendsHoldingAFrame, nullptr);
  HostContext::Destroy(g_second);
  g_second = nullptr;
  EXPECT_EQ(HostContext::LiveCreatedFibersForTesting(), live);
}

void TriesToDestroyItself(void*) {
  testing::internal::CaptureStderr();
  HostContext::Destroy(g_first);
  g_trace.push_back(testing::internal::GetCapturedStderr());
  HostContext::Switch(g_scheduler);
}

TEST_F(HostContextTest, TheRunningFiberIsNotDestroyed) {
  g_first = HostContext::Create(0x100000, &TriesToDestroyItself, nullptr);
  HostContext::Switch(g_first);
  EXPECT_EQ(g_trace, std::vector<std::string>{"[fiber] refused to destroy the running fiber\n"});
  testing::internal::CaptureStderr();
  HostContext::Destroy(g_scheduler);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[fiber] refused to destroy the running fiber\n");
}

// A thread that is a fiber already stays one: in a child, since nothing
// then ends this thread's fiber.
TEST_F(HostContextTest, ASecondInitializeKeepsTheThreadsFiber) {
  EXPECT_EXIT(
      {
        HostContext::Handle again = nullptr;
        const bool made = HostContext::InitializeScheduler(again);
        HostContext::ShutdownScheduler(again);
        std::_Exit(made && again == g_scheduler && HostContext::IsCurrent(g_scheduler) ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

uint32_t g_seenMxcsr = 0;
void SetsFlushToZero(void*) {
  _mm_setcsr(_mm_getcsr() | kMxcsrNiBits);
  HostContext::Switch(g_scheduler);
  g_seenMxcsr = _mm_getcsr();
  HostContext::Switch(g_scheduler);
}

// Each fiber gets its own MXCSR back when resumed: whoever resumes guest work
// must set the mode for the registers it resumes with.
TEST_F(HostContextTest, EachFiberKeepsItsFloatingPointControlWord) {
  const uint32_t saved = _mm_getcsr();
  _mm_setcsr(saved & ~kMxcsrNiBits);
  g_first = HostContext::Create(0x100000, &SetsFlushToZero, nullptr);
  HostContext::Switch(g_first);
  EXPECT_EQ(_mm_getcsr() & kMxcsrNiBits, 0u) << "the scheduler's word came back";
  HostContext::Switch(g_first);
  EXPECT_EQ(g_seenMxcsr & kMxcsrNiBits, kMxcsrNiBits) << "the fiber's word came back";
  _mm_setcsr(saved);
}

void Throws(void*) { throw std::runtime_error("guest trouble"); }
void Returns(void*) {}

TEST_F(HostContextTest, AFiberThatThrowsOrReturnsEndsTheProcess) {
  g_first = HostContext::Create(0x100000, &Throws, nullptr);
  EXPECT_DEATH(HostContext::Switch(g_first), "\\[fiber\\] unhandled exception on a fiber: guest trouble");
  g_second = HostContext::Create(0x100000, &Returns, nullptr);
  EXPECT_DEATH(HostContext::Switch(g_second), "\\[fiber\\] a fiber procedure returned");
}

}  // namespace
