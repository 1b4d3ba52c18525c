// Ending the process at once: buffered output still reaches its files, and
// nothing registered to run at exit does.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tests/config/config_test_support.h"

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

}  // namespace
