// Host crashes end in the fatal contract as crash kind "seh"; unhandled C++
// exceptions as "terminate".
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/cpu/memory_test_support.h"
#include "tests/cpu/report_folder_test_support.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/guest_flat.h"

namespace {
using report_test::NoPopups;
using TerminateTest = report_test::ReportFolderTest;

// Each child starts from a fresh process: one forked from a process that has
// mapped guest memory (running the whole suite at once) would already hold
// the guest fault handler, and the fatal path refuses to go in after it.
class FatalSignalTest : public report_test::ReportFolderTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    report_test::ReportFolderTest::SetUp();
#if defined(__SANITIZE_THREAD__)
    // The report knowingly allocates and writes files inside the signal
    // handler; ThreadSanitizer would add a warning for each such call to the
    // output the tests match. The re-executed child reads this at its start.
    const char* options = std::getenv("TSAN_OPTIONS");
    savedTsanOptions = options != nullptr ? std::optional<std::string>(options) : std::nullopt;
    setenv("TSAN_OPTIONS", (savedTsanOptions.value_or("") + ":report_signal_unsafe=0").c_str(), 1);
#endif
  }
  void TearDown() override {
#if defined(__SANITIZE_THREAD__)
    if (savedTsanOptions) {
      setenv("TSAN_OPTIONS", savedTsanOptions->c_str(), 1);
    } else {
      unsetenv("TSAN_OPTIONS");
    }
#endif
    report_test::ReportFolderTest::TearDown();
  }

  std::optional<std::string> savedTsanOptions;
};

// The crashes hide their addresses and divisors from the optimiser (which
// would otherwise turn them into traps of its own) and from the sanitizers
// (which would report them before the instruction runs).
#define FERROWICK_RAW_CRASH __attribute__((noinline, no_sanitize("address", "undefined")))

FERROWICK_RAW_CRASH void StoreThroughNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

FERROWICK_RAW_CRASH void LoadThroughNull() {
  volatile int* volatile pointer = nullptr;
  volatile int value = *pointer;
  (void)value;
}

FERROWICK_RAW_CRASH void DivideByZero() {
  volatile int dividend = 1;
  volatile int zero = 0;
  volatile int result = dividend / zero;
  (void)result;
}

FERROWICK_RAW_CRASH void IllegalInstruction() { __builtin_trap(); }

// A page of a file with no bytes behind it: touching it is a bus error.
FERROWICK_RAW_CRASH void ReadPastTheEndOfAMappedFile() {
  char name[] = "/tmp/ferrowick_sigbus_XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  volatile char value = page[0];
  (void)value;
}

// A literal store into the GX gather-pipe page of the guest window, made
// while no guest memory is mapped, so it reaches the fatal path directly.
FERROWICK_RAW_CRASH void StoreToGatherPipePage() {
  auto* volatile pointer = reinterpret_cast<volatile uint32_t*>(
      static_cast<uintptr_t>(GuestFlat::kWindowBase + 0xCC008010));
  *pointer = 0x61;
}

struct CrashCase {
  const char* name;
  void (*crash)();
  const char* stderrPattern;
  const char* detailsPattern;
};

class FatalSignalCases : public FatalSignalTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(FatalSignalCases, ReportAsSehAndExitWithOne) {
  const CrashCase& c = GetParam();
  const std::string expected =
      std::string("^\\[runtime\\] Fatal signal ") + c.stderrPattern +
      "\\[runtime\\] RIP=0x[0-9A-F]+ RSP=0x[0-9A-F]+\n"
      "\\[runtime\\] ===== DUMPING CPU STATE =====\n"
      "\\[runtime\\] CPU context unavailable; registers could not be dumped\\.\n"
      "\\[runtime\\] Build with debug information or capture a core dump for full stack details\\.\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal a native crash occurred: A native exception \\(" +
      c.detailsPattern +
      "\\.\n\nThe process transcript and crash log contain the full CPU and stack diagnostics\\.\n"
      "\\[runtime\\] host stack trace \\(most recent call first\\):\n.*"
      "\\[runtime\\] crash artifacts written to [^\n]*crash_seh\\.txt\n"
      "\n\\[runtime\\] ===== FLUSHING OUTPUT BEFORE EXIT =====\n$";
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        SetRuntimeEntryName("func_80016A00");
        InstallFatalSignalReporting();
        c.crash();
      },
      testing::ExitedWithCode(1), expected);
  const std::string report = Read("crash_seh.txt");
  EXPECT_EQ(report.rfind("[runtime] fatal log\n[runtime] reason: seh\n", 0), 0u) << report;
  EXPECT_NE(report.find("[runtime] entry: func_80016A00\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("[runtime] details:"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, FatalSignalCases,
    testing::Values(
        CrashCase{"StoreThroughNullHostPointer", &StoreThroughNull,
                  "11 \\(SIGSEGV\\) while executing func_80016A00\n"
                  "\\[runtime\\] Fault address: 0x[0-9A-F]+\n"
                  "\\[runtime\\] Access type: write at 0x0\n",
                  "signal 11, SIGSEGV\\) occurred while executing func_80016A00\\.\n\n"
                  "The game attempted a write at host address 0x0"},
        CrashCase{"LoadThroughNullHostPointer", &LoadThroughNull,
                  "11 \\(SIGSEGV\\) while executing func_80016A00\n"
                  "\\[runtime\\] Fault address: 0x[0-9A-F]+\n"
                  "\\[runtime\\] Access type: read at 0x0\n",
                  "signal 11, SIGSEGV\\) occurred while executing func_80016A00\\.\n\n"
                  "The game attempted a read at host address 0x0"},
        CrashCase{"BusError", &ReadPastTheEndOfAMappedFile,
                  "7 \\(SIGBUS\\) while executing func_80016A00\n"
                  "\\[runtime\\] Fault address: 0x[0-9A-F]+\n"
                  "\\[runtime\\] Access type: read at 0x[0-9A-F]+\n",
                  "signal 7, SIGBUS\\) occurred while executing func_80016A00\\.\n\n"
                  "The game attempted a read at host address 0x[0-9A-F]+"},
        CrashCase{"IllegalInstruction", &IllegalInstruction,
                  "4 \\(SIGILL\\) while executing func_80016A00\n"
                  "\\[runtime\\] Fault address: 0x[0-9A-F]+\n",
                  "signal 4, SIGILL\\) occurred while executing func_80016A00"},
        CrashCase{"IntegerDivisionByZero", &DivideByZero,
                  "8 \\(SIGFPE\\) while executing func_80016A00\n"
                  "\\[runtime\\] Fault address: 0x[0-9A-F]+\n",
                  "signal 8, SIGFPE\\) occurred while executing func_80016A00"},
        CrashCase{"GatherPipeStoreGetsTheHint", &StoreToGatherPipePage,
                  "11 \\(SIGSEGV\\) while executing func_80016A00\n"
                  "\\[runtime\\] Fault address: 0x[0-9A-F]+\n"
                  "\\[runtime\\] Access type: write at 0x[0-9A-F]*CC008010\n"
                  "\\[runtime\\] HINT: guest attempted a direct GX gather pipe write \\(0xCC00_8xxx\\)\\.\n"
                  "\\[runtime\\]       These must go through GX_HLE_FIFO_Write\\*; [^\n]*\n"
                  "\\[runtime\\]       literal stores to -0x8000\\(r4\\) [^\n]*\n",
                  "signal 11, SIGSEGV\\) occurred while executing func_80016A00\\.\n\n"
                  "The game attempted a write at host address 0x[0-9A-F]*CC008010"}),
    [](const testing::TestParamInfo<CrashCase>& param) { return std::string(param.param.name); });

// The register file the report describes is the thread's current one.
TEST_F(FatalSignalTest, NamesTheCurrentRegisterFileAndReportsAfterAnEarlierFatalError) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalSignalReporting();
        // An earlier fatal path showed its box and then crashed on the way out.
        ShowRuntimeFatalPopup("earlier failure", "first");
        MarkFatalErrorReported();
        static CpuContext ctx{};
        ctx.lr = 0x8001A2B4;
        CpuContextScope scope(&ctx);
        StoreThroughNull();
      },
      testing::ExitedWithCode(1),
      "^\\[runtime\\] \\[qlnsweep\\] fatal earlier failure: first\n"
      "\\[runtime\\] Fatal signal 11 \\(SIGSEGV\\)\n.*"
      "\\[runtime\\] ===== DUMPING CPU STATE =====\n\\[runtime\\] Guest refs: pc=0x00000000 lr=0x8001A2B4.*"
      "crash_seh\\.txt\n");
  EXPECT_NE(Read("crash_seh.txt").find("[runtime] PC=0x00000000 LR=0x8001A2B4 "), std::string::npos);
}

void CrashingSnapshot(std::ostream&, const std::filesystem::path&) { StoreThroughNull(); }

// A fault inside the report must not loop or hang: the second entry ends the
// process at once, before the closing lines.
TEST_F(FatalSignalTest, FaultInsideTheReportEndsAtOnce) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        SetGuestMemorySnapshotWriter(&CrashingSnapshot);
        InstallFatalSignalReporting();
        StoreThroughNull();
      },
      testing::ExitedWithCode(1),
      "^\\[runtime\\] Fatal signal 11 \\(SIGSEGV\\)\n(.|\n)*host stack trace \\(most recent call first\\):\n"
      "(  \\[[0-9]+\\] [^\n]*\n)*$");
}

// Installed first, the fatal path still lets the guest-memory fault handler
// commit an unmapped guest block and carry on; what that handler does not
// resolve (a fault outside the window, any bus error) reaches the fatal path.
TEST_F(FatalSignalTest, GuestFaultHandlerInstalledAfterItStillResolvesItsFaults) {
  const struct {
    const char* name;
    void (*crash)();
    const char* signal;
  } cases[] = {
      {"fault outside the window", &StoreThroughNull, "11 \\(SIGSEGV\\)"},
      {"bus error", &ReadPastTheEndOfAMappedFile, "7 \\(SIGBUS\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          NoPopups();
          SetRunLogDirectory(dir);
          InstallFatalSignalReporting();
          Memory::Init(Memory::Config::WiiDefaults());
          *memtest::Window(0x40012345) = 7;
          std::fprintf(stderr, "proceeded with %d\n", *memtest::Window(0x40012345));
          c.crash();
        },
        testing::ExitedWithCode(1),
        std::string("\\[memory\\] WARNING unmapped guest touch: no mapped region for 0x40012345 \\(write\\); "
                    "committed zero-filled block 0x40010000-0x40020000.*proceeded with 7\n"
                    "\\[runtime\\] Fatal signal ") +
            c.signal + "\n.*crash_seh\\.txt\n");
    EXPECT_NE(Read("crash_seh.txt").find("[runtime] reason: seh\n"), std::string::npos);
    std::filesystem::remove(dir / "crash_seh.txt");
  }
}

// Installed after the guest-memory fault handler it would take that handler's
// faults away, so it refuses and says so.
TEST(FatalSignalOrderTest, RefusedAfterTheGuestFaultHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Memory::Init(Memory::Config::WiiDefaults());
        InstallFatalSignalReporting();
        *memtest::Window(0x40012345) = 7;
        std::fprintf(stderr, "proceeded\n");
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "could not install the fatal-signal handler; host crashes will leave no crash report\\. The fatal-signal "
      "handler must be installed before the guest-memory fault handler.*proceeded\n$");
}

struct TerminateCase {
  const char* name;
  std::function<void()> escape;
  const char* stderrPattern;
  const char* details;
};

class TerminateCases : public TerminateTest, public testing::WithParamInterface<TerminateCase> {};

TEST_P(TerminateCases, ReportAsTerminateAndExitWithOne) {
  const TerminateCase& c = GetParam();
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        c.escape();
      },
      testing::ExitedWithCode(1),
      std::string("^") + c.stderrPattern +
          "\\[runtime\\] \\[qlnsweep\\] fatal an unhandled C\\+\\+ exception occurred: [^\n]*\n"
          "\\[runtime\\] crash artifacts written to [^\n]*crash_terminate\\.txt\n"
          "\\[runtime\\] std::terminate\\(\\) called - program exiting\n"
          "\\[runtime\\] host stack trace \\(most recent call first\\):\n");
  const std::string report = Read("crash_terminate.txt");
  EXPECT_NE(report.find(std::string("[runtime] details: ") + c.details +
                        "\n[runtime] host stack trace (most recent call first):\n  [00] "),
            std::string::npos)
      << report;
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, TerminateCases,
    testing::Values(
        TerminateCase{"StandardExceptionEscapesAThread",
                      [] { std::thread([] { throw std::runtime_error("disc index unreadable"); }).join(); },
                      "\\[runtime\\] Unhandled C\\+\\+ exception: disc index unreadable\n",
                      "Unhandled C++ exception: disc index unreadable"},
        TerminateCase{"OtherExceptionEscapesAThread", [] { std::thread([] { throw 42; }).join(); },
                      "\\[runtime\\] Unhandled non-std C\\+\\+ exception\\.\n",
                      "Unhandled non-std C++ exception."},
        TerminateCase{"TerminateWithoutException", [] { std::terminate(); }, "",
                      "std::terminate() without current exception."}),
    [](const testing::TestParamInfo<TerminateCase>& param) { return std::string(param.param.name); });

TEST_F(TerminateTest, DumpsTheCurrentRegisterFile) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        std::thread([] {
          static CpuContext ctx{};
          ctx.lr = 0x8001A2B4;
          CpuContextScope scope(&ctx);
          throw std::out_of_range("bad slot");
        }).join();
      },
      testing::ExitedWithCode(1),
      "std::terminate\\(\\) called - program exiting\n(.|\n)*\\[runtime\\] CPU state at terminate:\n"
      "\\[runtime\\] Guest refs: pc=0x00000000 lr=0x8001A2B4");
}

// After a reported fatal error the terminate handler leaves quietly.
TEST_F(TerminateTest, QuietAfterAReportedFatalError) {
  EXPECT_EXIT(
      {
        NoPopups();
        SetRunLogDirectory(dir);
        InstallFatalHandlers();
        MarkFatalErrorReported();
        std::thread([] { throw std::runtime_error("late"); }).join();
      },
      testing::ExitedWithCode(1), "^$");
  EXPECT_FALSE(std::filesystem::exists(dir / "crash_terminate.txt"));
}
}  // namespace
