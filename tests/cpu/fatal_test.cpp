/*
 * Exercises the fatal error path from the outside: the popup wording, the line printed when no box
 * is shown, the crash report files, the abort and exit handlers and the host stack dump. Most
 * cases run in a child process through EXPECT_EXIT, since the code under test ends the process or
 * sets process-wide state that should not leak into the next case. The child's exit status and
 * standard error are matched first, then the parent reads the files the child left under dir.
 * Folder, hooks and handlers have to be set up before the failure is triggered, and whatever the
 * child changes in memory is lost to the parent.
 */
#include "runtime/cpu/fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_hooks.h"
#include "tests/cpu/report_folder_test_support.h"

namespace {
namespace fs = std::filesystem;

using FatalTest = report_test::ReportFolderTest;
using report_test::NoPopups;

// An empty reason or empty details is replaced by a stock phrase, so the sentence stays readable,
// and the pointer to the Logs folder closes each text. Details are cut at 4096 bytes.
TEST(FatalPopupText, Composition) {
  const std::string tail = "\n\nSee the Ferrowick Logs folder for the full diagnostic.";
  const std::string more = "\n\n[Additional details were written to the crash log.]";
  EXPECT_EQ(ComposeRuntimeFatalPopupText("Missing translated function", "Caller LR: 0x0"),
            "The game stopped because Missing translated function.\n\nCaller LR: 0x0" + tail);
  EXPECT_EQ(ComposeRuntimeFatalPopupText("", "x"), "The game stopped because a fatal error occurred.\n\nx" + tail);
  EXPECT_EQ(ComposeRuntimeFatalPopupText("r", ""),
            "The game stopped because r.\n\nNo additional details were available." + tail);

  // The limit is inclusive: exactly 4096 bytes appear whole and without the note about additional
  // details.
  const std::string exact(4096, 'a');
  EXPECT_EQ(ComposeRuntimeFatalPopupText("r", exact), "The game stopped because r.\n\n" + exact + tail);
  std::string long_details(4096, 'b');
  long_details += std::string(904, 'c');  // 5000 bytes; none of the 'c's may show
  EXPECT_EQ(ComposeRuntimeFatalPopupText("r", long_details),
            "The game stopped because r.\n\n" + std::string(4096, 'b') + more + tail);
}

TEST(FatalPopupDeathTest, OnlyTheFirstCallReports) {
  // The pattern is anchored at both ends, so a single character printed by the second call would
  // fail the test. std::_Exit runs no exit handlers and need not flush stdio, hence the explicit
  // flush before it.
  EXPECT_EXIT(
      {
        NoPopups();
        ShowRuntimeFatalPopup("first", "one");
        ShowRuntimeFatalPopup("second", "two");
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[runtime\\] \\[qlnsweep\\] fatal first: one\n$");
}

TEST(FatalPopupDeathTest, NoDisplayFallsBackToStandardError) {
  // The variables are cleared in the child, so settings inherited from the shell that runs the
  // tests cannot change the outcome. The empty strings come out unchanged as "fatal : "; the stock
  // phrases belong to ComposeRuntimeFatalPopupText, not to this line.
  EXPECT_EXIT(
      {
        unsetenv("GLOAM_NO_POPUP");
        unsetenv("QLN_MAP_SWEEP_FILE");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ShowRuntimeFatalPopup("", "");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[runtime\\] \\[qlnsweep\\] fatal : \n$");
}

// Follows one bad jump through both outputs. On standard error the register dump precedes the
// artifacts line, and the popup line comes last, so the report file is already on disk when the
// popup code runs.
TEST_F(FatalTest, MissingGuestTargetReportsAndExitsWithOne) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        SetRuntimeEntryName("func_80016A00");
        static CpuContext ctx{};
        ctx.gpr[1] = 0x817FFF00;
        ctx.gpr[3] = 0x80401234;
        ctx.lr = 0x8001A2B4;
        CpuContextScope scope(&ctx);
        RuntimeCrash::FatalMissingGuestTarget(0x80ABCDE0, &ctx);
      },
      ::testing::ExitedWithCode(1),
      "\\[runtime\\] InvokeIndirectCpu: target 0x80abcde0 not translated \\(missing function\\)\n"
      "\\[runtime\\] Caller LR = 0x8001a2b4\n"
      "\\[runtime\\] The guest jumped to 0x80ABCDE0, which is not a translated function entry\\..*"
      "\\[runtime\\] PC=0x00000000 LR=0x8001A2B4 .*"
      "\\[runtime\\] crash artifacts written to .*crash_missing_target\\.txt\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal Missing translated function: The game stopped because it tried to execute "
      "guest address 0x80abcde0, but that function was not translated or registered\\.\n\nCaller LR: 0x8001a2b4\n");

  const std::string report = Read("crash_missing_target.txt");
  // regex_match has to consume the whole file, so an added, missing or reordered line fails here;
  // [^\n]* covers the parts of a line left open. The r1 value 0x817FFF00 returns both as SP and as
  // the sp of backchain frame #0, where the walk stops because the previous frame cannot be read.
  const std::regex expected(
      "\\[runtime\\] fatal log\n"
      "\\[runtime\\] reason: missing_target\n"
      "\\[runtime\\] timestamp\\(seconds\\): [0-9]{10,}\n"
      "\\[runtime\\] entry: func_80016A00\n"
      "\\[runtime\\] details: The game stopped because it tried to execute guest address 0x80abcde0, but that "
      "function was not translated or registered\\.\n\nCaller LR: 0x8001a2b4\n"
      "\\[runtime\\] guest jump target: 0x80abcde0\n"
      "\\[runtime\\] The guest jumped to 0x80ABCDE0, which is not a translated function entry\\.[^\n]*\n"
      "\\[runtime\\] Guest refs:[^\n]* r3=0x80401234[^\n]*\n"
      // Guest memory is not mapped here: no stack word is readable.
      "\\[runtime\\] Stack words:\n"
      "\\[runtime\\] Stack backchain:\n"
      "\\[runtime\\]   #0 sp=0x817FFF00 prev=\\(unmapped\\)\n"
      "\\[runtime\\] PC=0x00000000 LR=0x8001A2B4 CTR=0x00000000 CR=0x00000000 XER=0x00000000\n"
      "\\[runtime\\] SRR0=0x00000000 SRR1=0x00000000\n"
      "\\[runtime\\] SP\\(r1\\)=0x817FFF00 R2=0x00000000 R13=0x00000000\n"
      "\\[runtime\\] GPR00-07: r00=0x00000000 r01=0x817FFF00 r02=0x00000000 r03=0x80401234 [^\n]*\n"
      "\\[runtime\\] GPR08-15: [^\n]*\n\\[runtime\\] GPR16-23: [^\n]*\n\\[runtime\\] GPR24-31: [^\n]*\n");
  EXPECT_TRUE(std::regex_match(report, expected)) << report;
}

// Covers a jump to address 0 with neither a passed nor a current context. The caller LR is then
// given as 0x0, the register dump on standard error is replaced by a notice, and the popup details
// gain a paragraph about null object pointers.
TEST_F(FatalTest, MissingTargetZeroWithoutContext) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        g_currentCpuContext = nullptr;
        RuntimeCrash::FatalMissingGuestTarget(0, nullptr);
      },
      ::testing::ExitedWithCode(1),
      "target 0x0 not translated \\(missing function\\)\n\\[runtime\\] Caller LR = 0x0\n"
      "\\[runtime\\] CPU context unavailable; registers could not be dumped\\.\n.*"
      "Caller LR: 0x0\n\nA jump to address 0 usually means a virtual call through a bad object pointer; the crash "
      "log heuristics have details\\.\n");

  const std::string report = Read("crash_missing_target.txt");
  // The entry name is unknown because this child never sets one; the name used in the previous
  // test was set in that test's own child.
  EXPECT_NE(report.find("[runtime] entry: <unknown>\n"), std::string::npos) << report;
  EXPECT_NE(report.find("[runtime] guest jump target: 0x0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("the crash log heuristics have details.\n"), std::string::npos) << report;
  // No register file is current, so the report describes the persistent one,
  // whose r3 of 0 adds the null 'this' explanation.
  EXPECT_NE(report.find("[runtime] The guest jumped to address 0 - almost always a virtual call"), std::string::npos);
  EXPECT_NE(report.find("[runtime] r3 (the C++ 'this' pointer) is NULL at the call."), std::string::npos);
  EXPECT_NE(report.find("[runtime] GPR24-31: "), std::string::npos);
}

std::ostream* g_snapshotReport = nullptr;
// Stands in for the real memory image writer and leaves two traces to check: the file itself and a
// line in the report stream. The temporary ofstream closes at the end of its statement, so the
// file is complete before the report mentions it.
void FakeSnapshot(std::ostream& report, const fs::path& mem1Path) {
  std::ofstream(mem1Path) << "MEM1";
  report << "[runtime] MEM1 snapshot written to " << mem1Path.string() << '\n';
  g_snapshotReport = &report;
}

TEST_F(FatalTest, CrashReportsKeepAllDetailsAndTheMemoryImageOnlyOnce) {
  const std::string details(5000, 'd');
  // Deleting mem1.bin between the two reports is what makes the later check meaningful: if the
  // file exists at the end, the second report must have written it again. The details are 5000
  // bytes, beyond the popup's 4096, to show that the report file does not share that limit.
  EXPECT_EXIT(
      {
        SetRunLogDirectory(dir / "Logs" / "run1");  // created on first use
        SetGuestMemorySnapshotWriter(&FakeSnapshot);
        const uint32_t target = 0x1234;
        RuntimeCrash::WriteCrashArtifacts("halt", details, &target);
        fs::remove(dir / "Logs" / "run1" / "mem1.bin");
        RuntimeCrash::WriteCrashArtifacts("exit", "", nullptr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "crash artifacts written to .*crash_halt\\.txt\n.*crash_exit\\.txt\n");

  const std::string first = Read("Logs/run1/crash_halt.txt");
  EXPECT_NE(first.find("[runtime] details: " + details + "\n"), std::string::npos);
  EXPECT_NE(first.find("[runtime] guest jump target: 0x1234\n"), std::string::npos);
  EXPECT_NE(first.find("[runtime] MEM1 snapshot written to "), std::string::npos);
  const std::string second = Read("Logs/run1/crash_exit.txt");
  // Empty details and a null target leave their lines out altogether instead of printing blank
  // values.
  EXPECT_EQ(second.find("details:"), std::string::npos);
  EXPECT_EQ(second.find("guest jump target"), std::string::npos);
  EXPECT_EQ(second.find("MEM1 snapshot"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "Logs" / "run1" / "mem1.bin"));
}

// The run folder comes from the layer above through the hook table, asked
// once on the first report; a folder set directly wins over the hook.
fs::path g_hookFolder;
// Counted in the child only. The parent's copy stays 0, so the second child below also starts from
// 0 and its "calls=0" is a real result.
int g_hookCalls = 0;
fs::path HookFolder() {
  ++g_hookCalls;
  return g_hookFolder;
}

TEST_F(FatalTest, ReportsGoWhereTheRunLogHookSaysAskedOnce) {
  // Has to be set before EXPECT_EXIT, because HookFolder runs in the child and reads the value
  // found there.
  g_hookFolder = dir / "from_hook";
  // Two reports but one call: the first answer is remembered, and both files land in the same
  // folder.
  EXPECT_EXIT(
      {
        runtime_hooks::ScopedHooks<CpuHooks> hooks(g_cpuHooks, CpuHooks{.runLogDirectory = &HookFolder});
        RuntimeCrash::WriteCrashArtifacts("halt", "", nullptr);
        RuntimeCrash::WriteCrashArtifacts("exit", "", nullptr);
        std::fprintf(stderr, "calls=%d\n", g_hookCalls);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "calls=1\n$");
  EXPECT_TRUE(fs::exists(dir / "from_hook" / "crash_halt.txt"));
  EXPECT_TRUE(fs::exists(dir / "from_hook" / "crash_exit.txt"));

  // With a folder set directly, the hook is not consulted at all, even though it is installed.
  EXPECT_EXIT(
      {
        runtime_hooks::ScopedHooks<CpuHooks> hooks(g_cpuHooks, CpuHooks{.runLogDirectory = &HookFolder});
        SetRunLogDirectory(dir / "set_directly");
        RuntimeCrash::WriteCrashArtifacts("halt", "", nullptr);
        std::fprintf(stderr, "calls=%d\n", g_hookCalls);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "calls=0\n$");
  EXPECT_TRUE(fs::exists(dir / "set_directly" / "crash_halt.txt"));
}

// A regular file sits where the folder should be, so the folder cannot be created whatever rights
// the tests run with. The anchored pattern shows that WriteCrashArtifacts returns and prints
// nothing, neither an error nor the usual artifacts line.
TEST_F(FatalTest, UnwritableLogDirectoryIsSkippedSilently) {
  std::ofstream(dir / "not_a_directory") << "x";
  EXPECT_EXIT(
      {
        SetRunLogDirectory(dir / "not_a_directory");
        RuntimeCrash::WriteCrashArtifacts("halt", "d", nullptr);
        std::fputs("survived\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^survived\n$");
}

// ExitedWithCode(1) accepts a normal exit only, so the handler must end the process itself rather
// than let SIGABRT kill it. Here the popup line comes before the artifacts line, the reverse of
// the missing target path.
TEST_F(FatalTest, AbortHandlerReportsOnceAndExitsWithOne) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        std::abort();
      },
      ::testing::ExitedWithCode(1),
      "\\[runtime\\] abort\\(\\) host stack:\n\\[runtime\\] host stack trace \\(most recent call first\\):\n"
      "  \\[00\\] .*\\[runtime\\] \\[qlnsweep\\] fatal a fatal internal error occurred: The process called abort "
      "while running the game or Easel renderer\\..*crash artifacts written to .*crash_sigabrt\\.txt\n");
  EXPECT_NE(Read("crash_sigabrt.txt").find("[runtime] reason: sigabrt\n"), std::string::npos);
}

// Once the error is marked as reported, the handler still turns the abort into exit code 1 but
// writes no report. The output pattern is not anchored, so the missing file is the actual proof.
TEST_F(FatalTest, AbortAfterAReportedErrorWritesNoSecondReport) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        ShowRuntimeFatalPopup("Runtime context failure", "first box");
        MarkFatalErrorReported();
        std::abort();
      },
      ::testing::ExitedWithCode(1), "fatal Runtime context failure: first box\n");
  EXPECT_FALSE(fs::exists(dir / "crash_sigabrt.txt"));
}

// Installed as the fault summary logger, this raises a second abort while the first is still being
// handled.
void AbortAgain() { std::abort(); }

// The nested abort must end the process with code 1 instead of starting the handler's work over.
// The empty output also shows that the logger is called before the handler prints anything.
TEST_F(FatalTest, AbortInsideTheAbortHandlerEndsAtOnce) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        SetGuestFaultSummaryLogger(&AbortAgain);
        InstallFatalHandlers();
        std::abort();
      },
      ::testing::ExitedWithCode(1), "^$");
  EXPECT_FALSE(fs::exists(dir / "crash_sigabrt.txt"));
}

TEST_F(FatalTest, ExitWithRecordedErrorCodeReports) {
  // std::exit is needed here because, unlike std::_Exit, it runs the exit handlers. The report
  // does not alter the status: the process still ends with 3.
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        SetRuntimeExitCode(3);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3),
      "fatal the runtime exited with an error: The game stopped after reporting a fatal error\\. Check the process "
      "transcript and crash log for details\\.\n.*crash_exitcode\\.txt\n");
  EXPECT_NE(Read("crash_exitcode.txt").find("[runtime] reason: exitcode\n"), std::string::npos);

  // A clean exit, or one after a reported fatal error, leaves nothing behind.
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir / "clean");
        InstallFatalHandlers();
        SetRuntimeExitCode(0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir / "reported");
        InstallFatalHandlers();
        SetRuntimeExitCode(1);
        MarkFatalErrorReported();
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "^$");
  // Each child has a folder of its own, apart from the report written above. Since the log folder
  // is created on first use, its absence shows that no report was even begun.
  EXPECT_FALSE(fs::exists(dir / "clean"));
  EXPECT_FALSE(fs::exists(dir / "reported"));
}

// The exit status carries the verdict: 0 if the flag starts clear, becomes set and the code reads
// back as 42, otherwise 9.
TEST(FatalState, ExitCodeAndReportedFlag) {
  // Observed in a child so this process keeps its own flags clear.
  EXPECT_EXIT(
      {
        const bool before = IsFatalErrorReported();
        MarkFatalErrorReported();
        SetRuntimeExitCode(42);
        std::_Exit(!before && IsFatalErrorReported() && RuntimeExitCode() == 42 ? 0 : 9);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HostStackTrace, DumpsFramesToStandardError) {
  ::testing::internal::CaptureStderr();
  DumpHostStackTraceForRuntimeHelper();
  const std::string text = ::testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // nothing may precede the heading, and frame 00 must follow it.
  EXPECT_EQ(text.rfind("[runtime] host stack trace (most recent call first):\n  [00] ", 0), 0u) << text;
  EXPECT_NE(text.find("libc.so"), std::string::npos) << text;  // __libc_start_main is on every stack

  const std::string formatted = FormatHostStackTrace();
  // Frame 01 must have the form module!symbol + 0xOFFSET (0xADDRESS, with upper-case hex digits.
  // Excluding newlines keeps the match within that one frame's line.
  EXPECT_TRUE(std::regex_search(formatted, std::regex("\n  \\[01\\] [^\n]*![^\n]* \\+ 0x[0-9A-F]+ \\(0x[0-9A-F]+")))
      << formatted;
}
}  // namespace
