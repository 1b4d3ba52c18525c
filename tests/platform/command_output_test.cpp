// Running a fixed program for its output: both output streams collected, a
// program that cannot start reported, and the limits that keep a hung or
// chatty program from holding the caller.
#include "platform/command_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(CommandOutput, CollectsStandardOutputAndErrorWhateverTheExitStatus) {
  std::string output;
  ASSERT_TRUE(platform::RunForOutput({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"}, output).ok());
  EXPECT_EQ(output, "outerr");
}

TEST(CommandOutput, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  std::string output;
  ASSERT_TRUE(platform::RunForOutput({"printf", "%s|", "a b", "$HOME", "; echo no"}, output).ok());
  EXPECT_EQ(output, "a b|$HOME|; echo no|");
}

TEST(CommandOutput, AProgramThatCannotStartIsAFailure) {
  std::string output = "old";
  const platform::Status status = platform::RunForOutput({"/nonexistent/tailscale", "status"}, output);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(output.empty());
  EXPECT_FALSE(platform::RunForOutput({}, output).ok());
}

TEST(CommandOutput, OutputPastTheLimitIsDropped) {
  std::string output;
  platform::CommandLimits limits;
  limits.maxOutputBytes = 10;
  ASSERT_TRUE(platform::RunForOutput({"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x"}, output, limits).ok());
  EXPECT_EQ(output, std::string(10, 'x'));
}

TEST(CommandOutput, AProgramStillRunningAtTheDeadlineIsKilled) {
  std::string output;
  platform::CommandLimits limits;
  limits.timeoutMs = 50;
  ASSERT_TRUE(platform::RunForOutput({"/bin/sh", "-c", "printf early; exec sleep 600"}, output, limits).ok());
  EXPECT_EQ(output, "early");
}
}  // namespace
