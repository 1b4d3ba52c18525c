// The mod interface's start-up lists and the executable-write guard. A range,
// once registered, guards the process for good, so every test that registers
// one runs in a child of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memory_test_support.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/fatal.h"
#include "runtime/cpu/recomp_mod.h"
#include "runtime/cpu/recomp_mod_testing.h"
#include "tests/support/contains_once.h"
#include "tests/support/death_test_folder.h"

namespace {
using test_support::ContainsOnce;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Runs `body` in a child; it must end with exit code 0.
#define EXPECT_CHILD(body, matcher)                  \
  EXPECT_EXIT(                                       \
      {                                              \
        body;                                        \
        std::fflush(stderr);                         \
        std::_Exit(0);                               \
      },                                             \
      testing::ExitedWithCode(0), matcher)

// Tests on this fixture do their registering inside EXPECT_CHILD or EXPECT_EXIT, so the ranges,
// guard tables and initializer lists they change belong to the child. The parent judges only the
// child's stderr, its exit code and any files it leaves.
class RecompModTest : public testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh and runs the chosen test from its
  // beginning, so the child inherits no registered range. Code ahead of the death statement
  // therefore runs in both processes. GoogleTest restores its flags after each test, which is why
  // this is set per test.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Writes one line per record in list order, such as "[80003100, 80004000) code", so a single
// string comparison covers bounds, names, order and the number of records.
std::string Describe(const std::vector<RecompMod::ExecutableRange>& ranges) {
  std::string text;
  // The formatted bounds take 21 characters plus the terminator. The name is appended as a
  // std::string below, so its length is not limited by this buffer.
  char line[64];
  for (const RecompMod::ExecutableRange& range : ranges) {
    std::snprintf(line, sizeof line, "[%08X, %08X) ", range.begin, range.end);
    text += line + range.name + "\n";
  }
  return text;
}

// One registration and the full list it must leave behind: the range as given first, then its
// cached alias, then its uncached one.
struct RangeCase {
  const char* what;
  uint32_t begin;
  uint32_t end;
  const char* name;
  // Order matters here, because the records are compared as text. An empty list means that the
  // registration must add nothing.
  std::vector<RecompMod::ExecutableRange> records;
};

// Aliases come from the physical address: 0x00003000 gives 0x80003000 cached and 0xC0003000
// uncached, and 0x10001000 in MEM2 gives 0x90001000 and 0xD0001000. A cached range is listed a
// second time as its own "[cached]" alias, so equal bounds under another name count as a separate
// record. A range that crosses the end of MEM1 loses its aliases altogether; they are not clipped.
const std::vector<RangeCase>& RangeCases() {
  static const std::vector<RangeCase> cases = {
      {"an empty name becomes the range; cached and uncached aliases follow",
       0x80003100, 0x80004000, "",
       {{0x80003100, 0x80004000, "0x80003100-0x80004000"},
        {0x80003100, 0x80004000, "0x80003100-0x80004000 [cached]"},
        {0xC0003100, 0xC0004000, "0x80003100-0x80004000 [uncached]"}}},
      {"a MEM1 range ending above 0x81800000 gets no aliases",
       0x817FF000, 0x81801000, "edge",
       {{0x817FF000, 0x81801000, "edge"}}},
      {"the physical view is aliased but never added as an alias",
       0x00003000, 0x00003800, "phys",
       {{0x00003000, 0x00003800, "phys"},
        {0x80003000, 0x80003800, "phys [cached]"},
        {0xC0003000, 0xC0003800, "phys [uncached]"}}},
      {"the uncached view is added again under its alias name",
       0xC0010000, 0xC0010100, "u",
       {{0xC0010000, 0xC0010100, "u"},
        {0x80010000, 0x80010100, "u [cached]"},
        {0xC0010000, 0xC0010100, "u [uncached]"}}},
      {"MEM2 has its own aliases",
       0x10001000, 0x10002000, "m2",
       {{0x10001000, 0x10002000, "m2"},
        {0x90001000, 0x90002000, "m2 [cached]"},
        {0xD0001000, 0xD0002000, "m2 [uncached]"}}},
      {"outside MEM1 and MEM2 there are no aliases",
       0xE0000000, 0xE0001000, "cache",
       {{0xE0000000, 0xE0001000, "cache"}}},
      {"an empty range is ignored", 0x80005000, 0x80005000, "none", {}},
  };
  return cases;
}

TEST_F(RecompModTest, ExecutableRangesGetDefaultNamesAndAliases) {
  std::string expected;
  // Built the same way as the child's output and matched as one unbroken substring, so an extra,
  // missing or reordered record in any row but the last breaks the match.
  for (const RangeCase& row : RangeCases()) expected += std::string("case: ") + row.what + "\n" + Describe(row.records);
  EXPECT_CHILD(
      {
        for (const RangeCase& row : RangeCases()) {
          // Ranges pile up within a process, and all rows share one child. Without this reset,
          // each row would also list the records of the rows before it.
          RecompMod::ResetExecutableWriteGuardForTesting();
          RecompMod::RegisterExecutableRange(row.begin, row.end, row.name);
          // A repeat adds nothing.
          RecompMod::RegisterExecutableRange(row.begin, row.end, row.name);
          // A death test matches only what the child writes to stderr, so the records have to be
          // printed there to be checked.
          std::fprintf(stderr, "case: %s\n%s", row.what, Describe(RecompMod::ExecutableRangesForTesting()).c_str());
        }
      },
      HasSubstr(expected));
}

// The range crosses a 64 KiB boundary, so two neighbouring entries must be set in the finer
// tables. The indexes are the address shifted right by 12, 16 and 20 bits: the first byte
// 0x8000FF00 gives 0x8000F, 0x8000 and 0x800, and the last byte 0x800100FF gives 0x80010, 0x8001
// and 0x800. The entries on either side must stay 0. Coarse entry 0xC00 is set by the uncached
// alias, and the writable bias of MiB 0x800 must be zero afterwards.
TEST_F(RecompModTest, RegistrationMarksTheGranulesAndTurnsTheGuardOn) {
  EXPECT_CHILD(
      {
        Memory::Init(Memory::Config::WiiDefaults());
        const bool offBefore = !RecompMod::g_executableWriteGuardEnabled.load();
        RecompMod::RegisterExecutableRange(0x8000FF00, 0x80010100, "spans");
        using namespace RecompMod;
        std::fprintf(stderr, "off before: %d on after: %d\n", offBefore, g_executableWriteGuardEnabled.load());
        std::fprintf(stderr, "pages: %d%d%d%d\n", g_executableWriteGuardPages[0x8000E], g_executableWriteGuardPages[0x8000F],
                     g_executableWriteGuardPages[0x80010], g_executableWriteGuardPages[0x80011]);
        std::fprintf(stderr, "mid: %d%d%d%d\n", g_executableWriteGuardMidPages[0x7FFF], g_executableWriteGuardMidPages[0x8000],
                     g_executableWriteGuardMidPages[0x8001], g_executableWriteGuardMidPages[0x8002]);
        std::fprintf(stderr, "coarse: %d%d%d uncached %d\n", g_executableWriteGuardCoarsePages[0x7FF],
                     g_executableWriteGuardCoarsePages[0x800], g_executableWriteGuardCoarsePages[0x801],
                     g_executableWriteGuardCoarsePages[0xC00]);
        std::fprintf(stderr, "fast path of the MiB: %d\n", MemoryInline::g_fullWritablePageBias[0x800] != 0);
      },
      HasSubstr("off before: 1 on after: 1\npages: 0110\nmid: 0110\ncoarse: 010 uncached 1\nfast path of the MiB: 0\n"));
}

// Writes that must pass: width 0, beside a range, and, for the search itself,
// the first range in registration order.
TEST_F(RecompModTest, WritesOutsideRangesAndOfWidthZeroGoAhead) {
  // The two ranges overlap from 0x80003F00 to 0x80003FFF, so the search at 0x80003F80 could return
  // either and must return "code", registered first. Ends are exclusive: at 0x80004000 only
  // "later" matches. The 4-byte write at 0x800030FC covers its last byte at 0x800030FF, one short
  // of the range.
  EXPECT_CHILD(
      {
        memtest::NoPopups();
        Memory::Init(Memory::Config::WiiDefaults());
        RecompMod::RegisterExecutableRange(0x80003100, 0x80004000, "code");
        RecompMod::RegisterExecutableRange(0x80003F00, 0x80005000, "later");
        std::fprintf(stderr, "width 0: %d\n", RecompMod::HandleExecutableWrite(0x80003100, 0, 1));
        RecompMod::CheckExecutableWrite(0x80003100, 0, 1);
        std::fprintf(stderr, "just before: %d\n", RecompMod::HandleExecutableWrite(0x800030FC, 4, 1));
        std::fprintf(stderr, "other MiB: %d\n", RecompMod::HandleExecutableWrite(0x80203100, 4, 1));
        Memory::Write32(0x800030FC, 0xAABBCCDD);  // the same page, outside the range
        Memory::Write32(0x80005000, 0x11223344);  // the byte after "later"
        std::fprintf(stderr, "stored: %08X %08X\n", Memory::Read32(0x800030FC), Memory::Read32(0x80005000));
        const auto found = RecompMod::FindExecutableRange(0x80003F80, 4);
        std::fprintf(stderr, "first match: %s\n", found ? found->name.c_str() : "none");
        const auto after = RecompMod::FindExecutableRange(0x80004000, 4);  // "code" ends before it
        std::fprintf(stderr, "at the end of code: %s\n", after ? after->name.c_str() : "none");
      },
      HasSubstr("width 0: 0\njust before: 0\nother MiB: 0\nstored: AABBCCDD 11223344\nfirst match: code\n"
                "at the end of code: later\n"));
}

// A write that must end the child, with the text its report must contain.
struct ForbiddenCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The call must
  // not return.
  void (*write)();
  // Matched as one contiguous piece of stderr. A row may give just the part of the report that
  // sets it apart.
  const char* lines;
};

// The report prints this pc and lr as "caller pc" and "caller lr" when the context is the current
// one.
void SetCaller(CpuContext& ctx, uint32_t pc, uint32_t lr) {
  ctx.gpr[1] = 0x80400000;
  ctx.pc = pc;
  ctx.lr = lr;
}

// The first store covers 0x800030FE to 0x80003101, so overlapping by two bytes is enough to forbid
// it, and the report gives the address of the write, not of the overlap. With no current context
// the caller is "unavailable". The store through the window is caught as a fault, and its report
// shows value 0 although 1 was being stored. In the last row 0xFFFFFFFE + 4 passes 32 bits and
// would wrap to 2, yet the write must still be found inside "top".
const ForbiddenCase kForbidden[] = {
    {"a 4-byte store two bytes before the range",
     [] { Memory::Write32(0x800030FE, 0x01020304); },
     "[mod] FATAL unsupported executable write\n"
     "  address: 0x800030FE\n"
     "  value:   0x0000000001020304\n"
     "  width:   4\n"
     "  range:   0x80003100-0x80004000 0x80003100-0x80004000\n"
     "  caller pc: unavailable\n"
     "  reason: executable runtime writes are forbidden\n"
     "[runtime] [qlnsweep] fatal forbidden executable memory write: The game stopped because translated code "
     "attempted to write to executable memory at 0x800030FE. Runtime executable patches are not supported in this "
     "build.\n"},
    {"the uncached alias, with a caller inside the exemption's link-register window",
     [] {
       // This lr lies in the window 0x8000A000 to 0x8000A3FF, but the write is still fatal because
       // the exempt module name is empty.
       static CpuContext ctx{};
       SetCaller(ctx, 0x80001234, 0x8000A100);
       CpuContextScope scope(&ctx);
       Memory::Write8(0xC0003200, 0x7F);
     },
     "  address: 0xC0003200\n"
     "  value:   0x000000000000007F\n"
     "  width:   1\n"
     "  range:   0xC0003100-0xC0004000 0x80003100-0x80004000 [uncached]\n"
     "  caller pc: 0x80001234\n"
     "  caller lr: 0x8000A100\n"
     "[runtime] "},
    // The memory core write-protects only the whole pages of a range.
    {"a store straight through the window faults into the guard",
     [] { *memtest::Window(0x80010800) = 1; },
     "  address: 0x80010800\n"
     "  value:   0x0000000000000000\n"
     "  width:   1\n"
     "  range:   0x80010000-0x80011000 page\n"},
    {"an explicit check of a write running past the top of the guest space",
     [] { RecompMod::CheckExecutableWrite(0xFFFFFFFE, 4, 9); },
     "  address: 0xFFFFFFFE\n"
     "  value:   0x0000000000000009\n"
     "  width:   4\n"
     "  range:   0xFFFFF000-0xFFFFFFFF top\n"},
};

// Each forbidden write prints its report, shows the message box and aborts;
// the abort handler of the fatal contract leaves a "sigabrt" crash report.
TEST_F(RecompModTest, ForbiddenWritesAbortWithTheReport) {
  // The child writes its crash report here and the parent looks for it, so both processes must
  // arrive at the same path.
  const std::filesystem::path dir = test_support::DeathTestFolder("ferrowick_mod_guard");
  for (const ForbiddenCase& row : kForbidden) {
    SCOPED_TRACE(row.what);
    // Emptied for each row; otherwise a crash report left by an earlier row would satisfy the
    // check after the death test.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The log folder and the fatal handlers are set up before the write, since the abort path
    // needs both to leave its file. Exit code 1 stands for the handled abort; a write that gets
    // through reaches _Exit(3) and fails the row.
    EXPECT_EXIT(
        {
          memtest::NoPopups();
          SetRunLogDirectory(dir);
          InstallFatalHandlers();
          Memory::Init(Memory::Config::WiiDefaults());
          RecompMod::RegisterExecutableRange(0x80003100, 0x80004000, "");
          RecompMod::RegisterExecutableRange(0xFFFFF000, 0xFFFFFFFF, "top");
          RecompMod::RegisterExecutableRange(0x80010000, 0x80011000, "page");
          row.write();
          std::_Exit(3);
        },
        testing::ExitedWithCode(1), HasSubstr(row.lines));
    EXPECT_TRUE(std::filesystem::exists(dir / "crash_sigabrt.txt"));
  }
  std::filesystem::remove_all(dir);
}

// Calls the decision function directly with a made-up module and range. Nothing is registered, so
// no child is needed.
TEST(RecompModExemption, OnlyANamedModuleAndItsTwoCallSitesAreExempt) {
  struct Case {
    const char* what;
    const char* module;
    const char* range;
    // Both windows are half-open, and the rows probe each side of their upper limits.
    uint32_t lr;
    // When false, a null context is passed. The answer must then be no, even with an lr that would
    // otherwise qualify.
    bool withContext;
    bool exempt;
  };
  const Case cases[] = {
      {"the first call site's window starts at 0x8000A000", "main.rel", "main.rel .text", 0x8000A000, true, true},
      {"and ends before 0x8000A400", "main.rel", "main.rel .text", 0x8000A3FC, true, true},
      {"0x8000A400 is past it", "main.rel", "main.rel .text", 0x8000A400, true, false},
      {"the second window covers 0x801A6000 to 0x801A6FFF", "main.rel", "main.rel .text", 0x801A6FFC, true, true},
      {"0x801A7000 is past it", "main.rel", "main.rel .text", 0x801A7000, true, false},
      {"a range of another module", "main.rel", "boot .text", 0x8000A000, true, false},
      {"no register file", "main.rel", "main.rel .text", 0x8000A000, false, false},
      {"an empty module name exempts nothing", "", "main.rel .text", 0x8000A000, true, false},
  };
  // The range's bounds are the same in every row, so the outcome depends only on the module, the
  // range's name, lr and whether a context is given.
  for (const Case& row : cases) {
    CpuContext ctx{};
    ctx.lr = row.lr;
    const RecompMod::ExecutableRange range{0x80003000, 0x80004000, row.range};
    EXPECT_EQ(RecompMod::IsExemptExecutableWrite(row.module, range, row.withContext ? &ctx : nullptr), row.exempt)
        << row.what;
  }
  // This port names no module.
  EXPECT_TRUE(RecompMod::kExecutableWriteExemptModule.empty());
}

// These start at 0 in each child, so the printed counts belong to one test alone.
int g_memoryRuns = 0;
int g_postRelRuns = 0;
void CountMemoryRun() { ++g_memoryRuns; }
void CountPostRelRun() { ++g_postRelRuns; }
// Adds to the post-REL list while the memory list is being run.
void RegisterMoreFromAnInitializer() {
  // An initialiser may register: the runner holds no lock while it runs them.
  RecompMod::RegisterPostRelInitializer(&CountPostRelRun);
}

// The log counts entries, not distinct functions: null is dropped, CountMemoryRun counts twice and
// the registering initializer once, which makes 3. Each runner is called twice, and the totals of
// 2 and 1 show that the second call does nothing.
TEST_F(RecompModTest, InitializersRunAndLogOncePerProcess) {
  EXPECT_CHILD(
      {
        RecompMod::RegisterMemoryInitializer(nullptr);  // ignored
        RecompMod::RegisterMemoryInitializer(&CountMemoryRun);
        RecompMod::RegisterMemoryInitializer(&CountMemoryRun);  // duplicates run twice
        RecompMod::RegisterMemoryInitializer(&RegisterMoreFromAnInitializer);
        RecompMod::RunMemoryInitializers();
        RecompMod::RunMemoryInitializers();
        // The post-REL list got its function from a memory initialiser.
        std::fprintf(stderr, "post-REL runs before: %d\n", g_postRelRuns);
        RecompMod::RunPostRelInitializers();
        RecompMod::RunPostRelInitializers();
        std::fprintf(stderr, "memory runs: %d post-REL runs: %d\n", g_memoryRuns, g_postRelRuns);
      },
      AllOf(ContainsOnce("[mod] Ran 3 recomp mod memory initializer(s)\n"),
            HasSubstr("memory runs: 2 post-REL runs: 1\n"),
            ContainsOnce("[mod] Ran 1 recomp mod post-REL initializer(s)\n")));
}

// Running an empty list still uses up its single run. The function registered afterwards is never
// called, so the count stays 0; registration has to come before the first run.
TEST_F(RecompModTest, AnEmptyListRunsOnceAndSaysNothing) {
  EXPECT_CHILD(
      {
        RecompMod::RunPostRelInitializers();
        RecompMod::RegisterPostRelInitializer(&CountPostRelRun);
        RecompMod::RunPostRelInitializers();
        std::fprintf(stderr, "post-REL runs: %d\n", g_postRelRuns);
      },
      AllOf(HasSubstr("post-REL runs: 0\n"), Not(HasSubstr("[mod] Ran"))));
}

}  // namespace
