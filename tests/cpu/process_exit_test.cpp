// The one road out: the stop the process registered runs once, before exit()
// runs the handlers registered at exit, whichever ending takes the road.
#include "runtime/cpu/process_exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
