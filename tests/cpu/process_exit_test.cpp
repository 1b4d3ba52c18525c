// The one road out: the stop the process registered runs once, before exit()
// runs the handlers registered at exit, whichever ending takes the road.
#include "runtime/cpu/process_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/cpu/cpu_hooks.h"
#include "runtime/cpu/fatal.h"
#include "tests/cpu/report_folder_test_support.h"

namespace {

int g_stops = 0;
void CountStop() { ++g_stops; }

void NoteStop() { std::fputs("[test] stopped before exit\n", stderr); }
void NoteExitHandler() { std::fputs("[test] exit handlers ran\n", stderr); }

TEST(ProcessExit, StopsOnceUntilArmedAgain) {
  runtime_hooks::ScopedHooks<CpuHooks> hooks(g_cpuHooks, CpuHooks{.stopBeforeExit = &CountStop});
  g_stops = 0;
  ProcessExit::Arm();
  ProcessExit::StopBeforeExit();
  ProcessExit::StopBeforeExit();
  EXPECT_EQ(g_stops, 1);
  ProcessExit::Arm();
  ProcessExit::StopBeforeExit();
  EXPECT_EQ(g_stops, 2);
  ProcessExit::Arm();
}

TEST(ProcessExit, WithoutAHookNothingStops) {
  runtime_hooks::ScopedHooks<CpuHooks> hooks(g_cpuHooks, CpuHooks{});
  ProcessExit::Arm();
  ProcessExit::StopBeforeExit();
  ProcessExit::Arm();
}

// A bounded claim of an exit another thread holds gives up after its limit
// and leaves the exit with the holder; a free exit, or one the calling
// thread holds, is claimed at once.
TEST(ProcessExit, ABoundedClaimGivesUpOnAnotherThreadsExit) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  ProcessExit::Arm();
  std::atomic<bool> claimed{false};
  std::atomic<bool> looked{false};
  std::thread holder([&] {
    ProcessExit::ClaimOrWait();
    claimed = true;
    while (!looked) std::this_thread::yield();
    EXPECT_TRUE(ProcessExit::ClaimOrWaitFor(milliseconds(0))) << "the holder keeps it";
  });
  while (!claimed) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(ProcessExit::ClaimOrWaitFor(milliseconds(50)));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  looked = true;
  holder.join();
  ProcessExit::Arm();
  const Clock::time_point free = Clock::now();
  EXPECT_TRUE(ProcessExit::ClaimOrWaitFor(milliseconds(10000)));
  EXPECT_TRUE(ProcessExit::ClaimOrWaitFor(milliseconds(10000)));
  EXPECT_LT(Clock::now() - free, milliseconds(1000));
  ProcessExit::Arm();
}

TEST(ProcessExitDeathTest, StopsThenLeavesThroughTheOrdinaryExitWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_cpuHooks.stopBeforeExit = &NoteStop;
        std::atexit(&NoteExitHandler);
        ProcessExit::Arm();
        // An ending that stops first (a reset) and then leaves: one stop.
        ProcessExit::StopBeforeExit();
        std::fputs("[test] between\n", stderr);
        ProcessExit::Exit(5);
      },
      testing::ExitedWithCode(5), "^\\[test\\] stopped before exit\n\\[test\\] between\n\\[test\\] exit handlers ran\n$");
}

// The exit belongs to the first thread that claims it: an ending on another
// thread waits, stops nothing and never exits with its own code.
TEST(ProcessExitDeathTest, AnExitClaimedOnAnotherThreadKeepsItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_cpuHooks.stopBeforeExit = &NoteStop;
        ProcessExit::Arm();
        std::atomic<bool> claimed{false};
        std::thread([&claimed] {
          ProcessExit::ClaimOrWait();
          claimed = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          std::fputs("[test] the holder ends the process\n", stderr);
          std::_Exit(7);
        }).detach();
        while (!claimed) std::this_thread::yield();
        ProcessExit::Exit(5);
      },
      testing::ExitedWithCode(7), "^\\[test\\] the holder ends the process\n$");
}

// The holder may claim again (an ending that fails while it stops), and Arm
// frees the exit for the next start. A watchdog ends a child that hangs.
TEST(ProcessExitDeathTest, TheHolderClaimsAgainAndArmFreesTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(10));
          std::_Exit(9);
        }).detach();
        ProcessExit::Arm();
        ProcessExit::ClaimOrWait();
        ProcessExit::ClaimOrWait();
        ProcessExit::Arm();
        std::thread(&ProcessExit::ClaimOrWait).join();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

using ProcessExitReportTest = report_test::ReportFolderTest;

// The cpu library's own fatal ending takes the road after its report.
TEST_F(ProcessExitReportTest, AMissingGuestTargetStopsAfterItsReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        report_test::NoPopups();
        SetRunLogDirectory(dir);
        g_cpuHooks.stopBeforeExit = &NoteStop;
        std::atexit(&NoteExitHandler);
        ProcessExit::Arm();
        RuntimeCrash::FatalMissingGuestTarget(0x80ABCDE0, nullptr);
      },
      testing::ExitedWithCode(1),
      "\\[runtime\\] \\[qlnsweep\\] fatal Missing translated function: [^\n]*\n\nCaller LR: 0x0\n"
      "\\[test\\] stopped before exit\n\\[test\\] exit handlers ran\n$");
  EXPECT_FALSE(Read("crash_missing_target.txt").empty());
}

}  // namespace
