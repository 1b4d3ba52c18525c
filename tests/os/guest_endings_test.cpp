// The guest's endings in child processes (popups off): exit codes, the lines
// on standard error, the crash reports they leave, and that every ending
// leaves through the ordinary exit path, whose handlers run.
#include "runtime/os/guest_endings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/cpu/abi.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/cpu_hooks.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/os/os_hooks.h"
#include "tests/cpu/report_folder_test_support.h"

namespace {
namespace fs = std::filesystem;
using report_test::NoPopups;

// The expected output below spells out some of these addresses, such as 0x80010100 for kMessage,
// so changing one here means changing those patterns as well.
constexpr uint32_t kFile = 0x80010000;
constexpr uint32_t kMessage = 0x80010100;
constexpr uint32_t kEmpty = 0x80010200;
constexpr uint32_t kArg = 0x80010300;

// Registered with atexit, so its line appears only when a child leaves through exit(); _Exit or
// abort would skip it.
void ExitHandlerNote() { std::fputs("[test] exit handlers ran\n", stderr); }

class GuestEndingsTest : public report_test::ReportFolderTest {
 protected:
  void SetUp() override {
    ReportFolderTest::SetUp();
    // In this style the child starts the test program afresh and runs the test up to its death
    // statement, so SetUp, including the guest strings below, happens again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory::Init(Memory::Config::WiiDefaults());
    Put(kFile, "game.c");
    Put(kMessage, "bad %s here");
    Put(kEmpty, "");
    Put(kArg, "arg");
  }

  static void Put(uint32_t address, const char* text) {
    // The extra byte copies the terminating zero, which ends the string for the code that reads it
    // from guest memory.
    std::memcpy(Memory::GetPointer(address, std::strlen(text) + 1), text, std::strlen(text) + 1);
  }
  // What every child does first.
  void Child() const {
    // Has to run inside the death statement, so that the report folder and the exit handler are
    // set in the process that ends and not in the parent.
    NoPopups();
    ProcessExit::Arm();
    SetRunLogDirectory(dir);
    std::atexit(&ExitHandlerNote);
  }
  // Asked by the parent once the child is gone; any file in the folder counts as a report.
  bool NoReports() const { return fs::is_empty(dir); }
};

// POSIX hands only the low byte of an exit status to the parent, so 256, 512 and -256 would read
// as 0, a success. Those become 1. 257 has low byte 1 and -1 has 0xFF, so both pass through
// unchanged, and a real 0 stays 0.
TEST(GuestExitCode, AStatusWhoseLowByteIsZeroNeverEndsAsSuccess) {
  const struct {
    int32_t status;
    int code;
  } cases[] = {{0, 0}, {3, 3}, {255, 255}, {256, 1}, {512, 1}, {-256, 1}, {257, 257}, {-1, -1}};
  for (const auto& row : cases) EXPECT_EQ(GuestEndings::HostExitCode(row.status), row.code) << row.status;
}

TEST_F(GuestEndingsTest, ExitZeroEndsQuietlyWithZero) {
  // The pattern ends in $ and has the two lines directly after one another, so a report line
  // between them or anything printed later fails the test. The status 0 comes from r3 of the
  // zeroed register file.
  EXPECT_EXIT(
      {
        Child();
        CpuContext ctx{};
        AbiRawCpuThunk<&Exit>::Invoke(&ctx);
      },
      testing::ExitedWithCode(0), "\\[os\\] exit\\(status=0\\) called via 0x800E60DC\n\\[test\\] exit handlers ran\n$");
  EXPECT_TRUE(NoReports());
}

TEST_F(GuestEndingsTest, ExitWithAStatusReportsAndEndsWithIt) {
  // The same path with r3 = 3. A nonzero status adds the report and the fatal line before the exit
  // handlers run; the pattern leaves the report's folder open because it is a temporary one.
  EXPECT_EXIT(
      {
        Child();
        CpuContext ctx{};
        ctx.gpr[3] = 3;
        AbiRawCpuThunk<&Exit>::Invoke(&ctx);
      },
      testing::ExitedWithCode(3),
      "\\[os\\] exit\\(status=3\\) called via 0x800E60DC\n"
      "\\[runtime\\] crash artifacts written to [^\n]*crash_exit\\.txt\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal the game exited with an error status: Brindlecap! Gloamhollow called "
      "exit\\(3\\)\\.\n"
      "\\[test\\] exit handlers ran\n$");
  EXPECT_NE(Read("crash_exit.txt").find("[runtime] details: Brindlecap! Gloamhollow called exit(3).\n"),
            std::string::npos)
      << Read("crash_exit.txt");
}

TEST_F(GuestEndingsTest, ExitWith256DoesNotEndAsSuccess) {
  EXPECT_EXIT(
      {
        Child();
        Exit(256);
      },
      testing::ExitedWithCode(1), "exit\\(status=256\\)");
  // The report keeps the status the game passed, 256, although the process itself ends with 1.
  EXPECT_NE(Read("crash_exit.txt").find("called exit(256).\n"), std::string::npos);
}

TEST_F(GuestEndingsTest, PanicWithoutAFileNameLeavesTheLocationOut) {
  EXPECT_EXIT(
      {
        Child();
        HostClock::ScopedManualClock clock;
        CpuContext ctx{};
        ctx.gpr[3] = 0;
        ctx.gpr[4] = 12;
        ctx.gpr[5] = kMessage;
        ctx.gpr[6] = kArg;
        ctx.gpr[7] = 0;
        OS__Panic_Cpu(&ctx);
      },
      testing::ExitedWithCode(1),
      "\n\n=+\n\\[os\\] OS::Panic called!\n=+\n"
      "\\[os\\] Location: <null>:12\n"
      "\\[os\\] Message: bad %s here\n"
      "\\[os\\] Args: r6=\"arg\" r7=\"\"\n"
      "=+\n\\[os\\] Dumping CPU state...\n\\[os\\] CPU registers:\n"
      "  PC: 0x00000000  LR: 0x00000000  CTR: 0x00000000\n"
      "  r1: 0x00000000  r2: 0x00000000  r13: 0x00000000\n"
      "  r3: 0x00000000  r4: 0x0000000C  r5: 0x80010100\n"
      "=+\n\\[os\\] Flushing output and exiting...\n"
      "\\[runtime\\] crash artifacts written to [^\n]*crash_panic\\.txt\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal the guest operating system reported a panic: [^\n]*\n"
      "\nbad %s here\n"
      "\\[test\\] exit handlers ran\n$");
  // Without a file name the detail goes straight from "OS panic" to a blank line and the message;
  // the <null>:12 of the console output does not appear in it.
  EXPECT_NE(Read("crash_panic.txt")
                .find("[runtime] details: Brindlecap! Gloamhollow reported an OS panic\n\nbad %s here\n"),
            std::string::npos)
      << Read("crash_panic.txt");
}

TEST_F(GuestEndingsTest, PanicWithAnEmptyMessageShowsNoMessageOrArguments) {
  // The pattern has the separator directly after the location, so neither a message nor an
  // argument line may come between them, even though r6 points at a string. r4 holds 0xFFFFFFF9
  // and is printed as the signed number -7.
  EXPECT_EXIT(
      {
        Child();
        HostClock::ScopedManualClock clock;
        CpuContext ctx{};
        ctx.gpr[3] = kFile;
        ctx.gpr[4] = static_cast<uint32_t>(-7);
        ctx.gpr[5] = kEmpty;
        ctx.gpr[6] = kArg;
        OS__Panic_Cpu(&ctx);
      },
      testing::ExitedWithCode(1), "\\[os\\] Location: game\\.c:-7\n=+\n\\[os\\] Dumping CPU state");
  const std::string report = Read("crash_panic.txt");
  EXPECT_NE(report.find("[runtime] details: Brindlecap! Gloamhollow reported an OS panic at game.c:-7\n"),
            std::string::npos)
      << report;
}

TEST_F(GuestEndingsTest, PanicWithoutAContextPrintsZerosAndNoRegisters) {
  // With no register file the file name, line and message all count as zero, and one line saying
  // so takes the place of the register dump.
  EXPECT_EXIT(
      {
        Child();
        HostClock::ScopedManualClock clock;
        OS__Panic_Cpu(nullptr);
      },
      testing::ExitedWithCode(1), "Location: <null>:0\n=+\n.*\n  \\(CPU context is NULL\\)\n");
}

TEST_F(GuestEndingsTest, FatalMessagesBecomeTheReportsDetail) {
  // Each row gives the message pointer, how the console line shows it and what the report says. An
  // empty string is replaced by a sentence of its own, while a null pointer is reported as the
  // text <null>.
  const struct {
    const char* name;
    uint32_t message;
    const char* line;
    const char* detail;
  } cases[] = {
      {"an empty message", kEmpty, "message=0x80010200 ''", "OS::Fatal was called without a message."},
      {"no message pointer", 0, "message=0x0 '<null>'", "<null>"},
      {"a message", kMessage, "message=0x80010100 'bad %s here'", "bad %s here"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // All rows write the same crash_osfatal.txt, so the folder is emptied first; otherwise a child
    // that wrote nothing would leave the previous row's report to be read.
    fs::remove_all(dir);
    fs::create_directories(dir);
    EXPECT_EXIT(
        {
          Child();
          CpuContext ctx{};
          ctx.gpr[3] = 0xFF0000;
          ctx.gpr[5] = row.message;
          OSFatal_HLE(&ctx);
        },
        testing::ExitedWithCode(1),
        std::string("\\[os\\] OS::Fatal called fg=0xff0000 bg=0x0 ") + row.line +
            "\n\\[runtime\\] Guest refs:.*fatal the guest operating system reported a fatal error: ");
    EXPECT_NE(Read("crash_osfatal.txt").find(std::string("[runtime] details: ") + row.detail + "\n"),
              std::string::npos)
        << Read("crash_osfatal.txt");
  }
}

TEST_F(GuestEndingsTest, HaltEndsWithOneAndKindHalt) {
  EXPECT_EXIT(
      {
        Child();
        PPCHalt();
      },
      testing::ExitedWithCode(1),
      "\\[os\\] PPCHalt called, exiting process\n"
      "\\[runtime\\] crash artifacts written to [^\n]*crash_halt\\.txt\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal the guest operating system halted the console: Brindlecap! Gloamhollow "
      "executed PPCHalt, which the console only reaches after an unrecoverable error\\.\n"
      "\\[test\\] exit handlers ran\n$");
  // The timestamp line must follow at once, which pins the reason to exactly "halt".
  EXPECT_NE(Read("crash_halt.txt").find("[runtime] reason: halt\n[runtime] timestamp"), std::string::npos);
  EXPECT_NE(Read("crash_halt.txt").find("[runtime] details: The guest executed PPCHalt.\n"), std::string::npos);
}

// Every ending stops what the process registered (the renderer's threads)
// once, before exit() runs the handlers registered at exit.
TEST_F(GuestEndingsTest, EveryEndingStopsTheProcessOnceBeforeTheExitHandlers) {
  // The lambdas capture nothing, so they convert to plain function pointers. The null contexts
  // given to panic and fatal show that the stop also happens when there is no register file.
  const struct {
    const char* name;
    void (*end)();
    int code;
  } cases[] = {
      {"exit 0", [] { Exit(0); }, 0},   {"exit 3", [] { Exit(3); }, 3},
      {"halt", [] { PPCHalt(); }, 1},   {"panic", [] { OS__Panic_Cpu(nullptr); }, 1},
      {"fatal", [] { OSFatal_HLE(nullptr); }, 1}, {"reset", [] { OSResetSystem(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Child();
          // A second stop would end the child with another code.
          g_cpuHooks.stopBeforeExit = [] {
            static bool stopped = false;
            // _Exit leaves at once without running exit handlers, and no row expects 99, so a
            // second stop fails both the exit code and the pattern.
            if (stopped) std::_Exit(99);
            stopped = true;
            std::fputs("[test] stopped before exit\n", stderr);
          };
          c.end();
        },
        testing::ExitedWithCode(c.code), "\\[test\\] stopped before exit\n\\[test\\] exit handlers ran\n$");
  }
}

TEST_F(GuestEndingsTest, ResetStopsTheProcessAndTheMixWorkerBeforeReleasingGuestMemoryAndEndsWithZero) {
  // Fixes the order of a reset: stop what the process registered, stop the mix worker, release
  // guest memory, then run the exit handlers. Both stops must still find memory mapped, since a
  // worker running past the release could touch memory that is gone.
  EXPECT_EXIT(
      {
        Child();
        g_cpuHooks.stopBeforeExit = [] {
          std::fprintf(stderr, "[test] stopped before exit, guest memory %s\n",
                       Memory::Contains(0x80000000, 4) ? "mapped" : "gone");
        };
        g_osHooks.AxDspHle_ShutdownMixWorker = [] {
          std::fprintf(stderr, "[test] mix worker stopped, guest memory %s\n",
                       Memory::Contains(0x80000000, 4) ? "mapped" : "gone");
        };
        std::atexit([] {
          // Exit handlers run in reverse order of registration. This one is registered after the
          // one in Child(), so its line comes before "exit handlers ran".
          std::fprintf(stderr, "[test] at exit guest memory %s\n", Memory::Contains(0x80000000, 4) ? "mapped" : "gone");
        });
        CpuContext ctx{};
        ctx.gpr[3] = 1;  // arguments are ignored
        AbiRawCpuThunk<&OSResetSystem>::Invoke(&ctx);
      },
      testing::ExitedWithCode(0),
      "\\[os\\] OSResetSystem: simulating console reset\n"
      "\\[test\\] stopped before exit, guest memory mapped\n"
      "\\[test\\] mix worker stopped, guest memory mapped\n"
      "\\[test\\] at exit guest memory gone\n"
      "\\[test\\] exit handlers ran\n$");
  // A reset is an ordinary ending like exit(0), so it must not leave a crash report behind.
  EXPECT_TRUE(NoReports());
}

}  // namespace
