#include "platform/stack_trace.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
TEST(StackTrace, CapturesAndDescribesFrames) {
  const std::vector<uintptr_t> frames = platform::CaptureHostStack(64, 0);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_LE(platform::CaptureHostStack(2, 0).size(), 2u);

  // A libc export resolves to its module and name. getpid, because the
  // sanitizer runtimes intercept abort and would own that symbol.
  const uintptr_t getpidAddress = reinterpret_cast<uintptr_t>(&::getpid);
  const platform::HostCodeLocation location = platform::DescribeHostAddress(getpidAddress + 1);
  EXPECT_NE(location.module.find("libc.so"), std::string::npos) << location.module;
  EXPECT_TRUE(location.symbol == "getpid" || location.symbol == "__getpid") << location.symbol;
  EXPECT_EQ(location.symbolOffset, 1u);
  EXPECT_NE(location.moduleBase, 0u);

  // Something that is no code of any module gives empty fields, not a crash.
  const platform::HostCodeLocation nowhere = platform::DescribeHostAddress(0x10);
  EXPECT_TRUE(nowhere.module.empty());
  EXPECT_TRUE(nowhere.symbol.empty());
}
}  // namespace
