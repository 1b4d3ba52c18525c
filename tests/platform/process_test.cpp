// Ending the process at once: buffered output still reaches its files, and
// nothing registered to run at exit does.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tests/config/config_test_support.h"
#include "tests/support/nice_privilege.h"

namespace {

TEST(Process, ProcessIdIsThisProcess) { EXPECT_EQ(platform::ProcessId(), static_cast<uint32_t>(::getpid())); }

struct WritesOnDestruction {
  ~WritesOnDestruction() { std::fputs(" static destructor", stdout); }
};

TEST(Process, ExitProcessNowFlushesTheStreamsAndRunsNothingElse) {
  config_test::TempFolder folder;
  const std::string out = (folder / "stdout.txt").string();
  EXPECT_EXIT(
      {
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(3);
        static char buffer[4096];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        std::setvbuf(stderr, nullptr, _IOFBF, 4096);
        std::atexit([] { std::fputs(" atexit", stdout); });
        static WritesOnDestruction destroyed;
        std::fputs("buffered", stdout);
        std::cout << " c++";
        std::fputs("stderr was buffered", stderr);
        platform::ExitProcessNow(5);
      },
      testing::ExitedWithCode(5), "stderr was buffered");
  EXPECT_EQ(config_test::ReadFile(folder / "stdout.txt"), "buffered c++");
}

// Without the privilege the raise is refused with the system's error number
// and the priority stays as it was.
TEST(ProcessDeathTest, PriorityRaiseRefusedWithoutThePrivilege) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!test_support::DropNicePrivilege()) std::_Exit(3);
        const int before = ::getpriority(PRIO_PROCESS, 0);
        const platform::Status status = platform::RaiseProcessPriority();
        const bool ok = !status.ok() && status.code() == EACCES && ::getpriority(PRIO_PROCESS, 0) == before &&
                        status.message().rfind("setpriority failed (errno=13: ", 0) == 0;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// With it, the priority becomes one step above normal, and a process already
// above that keeps its own.
TEST(ProcessDeathTest, PriorityRaisedOnlyTowardsAboveNormal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!test_support::HasNicePrivilege() || ::getpriority(PRIO_PROCESS, 0) <= platform::kAboveNormalNiceValue) {
    GTEST_SKIP() << "needs the privilege to raise the priority, and a priority below above-normal";
  }
  EXPECT_EXIT(
      {
        const bool raised = platform::RaiseProcessPriority().ok() &&
                            ::getpriority(PRIO_PROCESS, 0) == platform::kAboveNormalNiceValue;
        std::_Exit(raised ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        if (::setpriority(PRIO_PROCESS, 0, -10) != 0) std::_Exit(3);
        const bool kept = platform::RaiseProcessPriority().ok() && ::getpriority(PRIO_PROCESS, 0) == -10;
        std::_Exit(kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
