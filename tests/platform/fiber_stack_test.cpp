/*
 * Checks that a fiber stack has whole zeroed pages above a guard page, and that a write below it
 * kills the process.
 */
#include "platform/fiber_stack.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(FiberStackTest, WholePagesOfZeroesAboveAGuardPage) {
  platform::FiberStack stack;
  // 0x100000 - 100 is 0xFFF9C, so the size grows by 100 bytes to end on a 4096-byte page.
  ASSERT_TRUE(platform::AllocateFiberStack(0x100000 - 100, stack).ok());
  EXPECT_EQ(stack.size, 0x100000u) << "rounded up to whole pages";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stack.base) % 4096, 0u);
  EXPECT_EQ(stack.mapping + 4096, stack.base);
  EXPECT_EQ(stack.mappingSize, stack.size + 4096);
  EXPECT_EQ(stack.top(), stack.base + stack.size);
  EXPECT_EQ(stack.base[0], 0);
  EXPECT_EQ(stack.top()[-1], 0);
  stack.base[0] = 1;
  stack.top()[-1] = 2;
  platform::FreeFiberStack(stack);
  EXPECT_EQ(stack.mapping, nullptr);
  EXPECT_EQ(stack.size, 0u);
  platform::FreeFiberStack(stack);  // empty: nothing to free
}

TEST(FiberStackDeathTest, RunningOffTheBottomFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::FiberStack stack;
  ASSERT_TRUE(platform::AllocateFiberStack(0x10000, stack).ok());
  // Last byte of the guard page; volatile keeps the store, which only the child makes.
  volatile uint8_t* below = stack.base - 1;
  EXPECT_DEATH(*below = 1, "");
  platform::FreeFiberStack(stack);
}

}  // namespace
