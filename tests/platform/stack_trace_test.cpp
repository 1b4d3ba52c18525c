#include "platform/stack_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
TEST(StackTrace, CapturesAndDescribesFrames) {
  const std::vector<uintptr_t> frames = platform::CaptureHostStack(64, 0);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_LE(platform::CaptureHostStack(2, 0).size(), 2u);

  // A libc export resolves to its module and name.
  const uintptr_t abortAddress = reinterpret_cast<uintptr_t>(&std::abort);
  const platform::HostCodeLocation abortLocation = platform::DescribeHostAddress(abortAddress + 1);
  EXPECT_NE(abortLocation.module.find("libc.so"), std::string::npos) << abortLocation.module;
  EXPECT_EQ(abortLocation.symbol, "abort");
  EXPECT_EQ(abortLocation.symbolOffset, 1u);
  EXPECT_NE(abortLocation.moduleBase, 0u);

  // Something that is no code of any module gives empty fields, not a crash.
  const platform::HostCodeLocation nowhere = platform::DescribeHostAddress(0x10);
  EXPECT_TRUE(nowhere.module.empty());
  EXPECT_TRUE(nowhere.symbol.empty());
}
}  // namespace
