// Every way the synthetic title ends while the renderer runs, each in a
// child process of its own as a player's run ends: the title's exit(0) and
// exit(3), OSResetSystem and OSPanic after its tenth frame, and the window
// closed under it by the window system. The parent reads the exit code, the
// crash reports, "console.log", "Config.toml", the card folder and the
// pipeline-cache database the run left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "easel/easel.h"
#include "runtime/app/runtime_main.h"
#include "runtime/video/renderer_calls.h"
#include "runtime/video/vi_retrace.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/sqlite/sqlite_file.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_child_run.h"
#include "tests/title/window_system_close.h"

namespace {
using namespace config_test;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
namespace st = synthetic_title;

// What a child that came back from RuntimeMain ends with: none of these
// endings may get there.
constexpr int kReturnedFromRuntimeMain = 42;

// ---- In the child: the window system closes the window once the title is
// past this retrace, right after moving it (so a placement is pending).
constexpr uint32_t kCloseAtRetrace = 12;
constexpr int kMovedX = 37;
constexpr int kMovedY = 41;

uint32_t Retraces() {
  std::lock_guard lock(g_viMutex);
  return g_vi.retraceCount;
}

bool PastTheCloseRetrace() { return Retraces() >= kCloseAtRetrace; }

EaselInitResult InitializeAndArmTheClose(int argc, const char* const* argv, const EaselInitConfig* config) {
  const EaselInitResult result = easel_initialize(argc, argv, config);
  if (result.failed == 0) title_test::CloseFromTheWindowSystem(result.window, &PastTheCloseRetrace, kMovedX, kMovedY);
  return result;
}

const RendererCalls kRendererClosedByTheUser{.initialize = &InitializeAndArmTheClose};

class TitleEnding : public title_test::ChildRunTest {
 protected:
  // A message box shows as one "[qlnsweep] fatal" line.
  TitleEnding() : ChildRunTest("FERROWICK_TITLE_ENDING_ROOT") {}

  // In the child: the title with this ending in `folder` (its own user
  // data, working folder and game folder), in a window of its own.
  [[noreturn]] void RunChild(const std::string& folder, st::Ending ending) {
    const fs::path run = root / folder;
    ScopedEnvironment home;
    title_test::PrepareChildRun(home, run, ending);
    std::optional<runtime_hooks::ScopedHooks<RendererCalls>> closing;
    if (ending == st::Ending::kUntilClosed) closing.emplace(g_rendererCalls, kRendererClosedByTheUser);

    char name[] = "ferrowick";
    char* argv[] = {name, nullptr};
    const int code = RuntimeMain(1, argv);
    std::exit(ending == st::Ending::kReturn ? code : kReturnedFromRuntimeMain);
  }

  // One child run; its exit code is checked by the caller's matcher.
  template <typename Matcher>
  void Run(const std::string& folder, st::Ending ending, Matcher matcher) {
    EXPECT_EXIT(RunChild(folder, ending), matcher, "");
  }

  // The run's console.log; a folder holding two runs' logs gives the one
  // that is not `except`.
  std::string ConsoleLog(const std::string& folder, const std::string& except = "") const {
    std::vector<std::string> logs;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().filename() == "console.log") logs.push_back(ReadFile(entry.path()));
    }
    for (const std::string& log : logs) {
      if (log != except) return log;
    }
    ADD_FAILURE() << "no console.log in " << folder;
    return "";
  }
  std::vector<fs::path> Find(const std::string& folder, const std::regex& name) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string file = entry.path().filename().string();
      if (entry.is_regular_file() && std::regex_match(file, name)) found.push_back(entry.path());
    }
    return found;
  }
  std::vector<std::string> CrashReports(const std::string& folder) const {
    std::vector<std::string> kinds;
    for (const fs::path& path : Find(folder, std::regex("crash_.*\\.txt"))) {
      kinds.push_back(path.stem().string().substr(6));
    }
    return kinds;
  }

};

// What a run's log holds after the line, which must be there.
std::string After(const std::string& log, const std::string& line) {
  const size_t at = log.rfind(line + "\n");
  return at == std::string::npos ? "(no line \"" + line + "\")" : log.substr(at + line.size() + 1);
}

// What may follow an ending's last line: the renderer's own debug, info and
// warning lines while it stops (a presenter still presenting the queued
// frames reports its hitches and slow jobs, more of them on a loaded
// machine), then what the exit handlers registered at start-up add, last of
// all: the guest-memory fault summary and the transcript's closing line. No
// error, crash report, message box or second ending.
MATCHER(IsOnlyTheShutdownsLines, "") {
  return std::regex_match(arg, std::regex("(\\[easel\\] \\[[0-2]\\] [^\n]*\n)*"
                                          "\\[memory\\] shutdown summary: [^\n]*\n\n"
                                          "\\[runtime\\] process transcript ended\n"));
}

size_t MessageBoxes(const std::string& log) {
  size_t count = 0;
  for (size_t at = log.find("[runtime] [qlnsweep] fatal "); at != std::string::npos;
       at = log.find("[runtime] [qlnsweep] fatal ", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(TitleEnding, ExitZeroAfterTheTenthFrameEndsCleanlyAndKeepsWhatItWrote) {
  Run("exit0", st::Ending::kExit0, testing::ExitedWithCode(0));
  const std::string log = ConsoleLog("exit0");
  EXPECT_THAT(log, HasSubstr("[os] exit(status=0) called via 0x800E60DC\n"));
  EXPECT_THAT(After(log, "[os] exit(status=0) called via 0x800E60DC"), IsOnlyTheShutdownsLines());
  EXPECT_TRUE(CrashReports("exit0").empty());
  EXPECT_EQ(MessageBoxes(log), 0u) << log;

  // The rows are in the database, the blended pipeline's among them: the
  // only one first used after the first frames, in the frame right before
  // the exit.
  const std::vector<fs::path> databases = Find("exit0", std::regex("pipeline_cache\\.db"));
  ASSERT_EQ(databases.size(), 1u);
  int64_t rows = 0;
  {
    easel_test::SqliteFile db(databases[0]);
    rows = db.scalar("SELECT COUNT(*) FROM pipeline_cache");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pipeline_cache WHERE first_frame_used > 1"), 1);
  }
  EXPECT_GT(rows, 0);

  // The next start finds them and the save written in the last frame, whole.
  Run("exit0", st::Ending::kReturn, testing::ExitedWithCode(0));
  const std::string again = ConsoleLog("exit0", log);
  EXPECT_THAT(again, HasSubstr("[OSReport] save found\n"));
  EXPECT_THAT(again, Not(HasSubstr("title step failed")));
  EXPECT_THAT(again, HasSubstr("Pipeline prewarm finished: " + std::to_string(rows) + " pipelines"));
}

TEST_F(TitleEnding, ExitWithAStatusEndsWithItAndOneReport) {
  Run("exit3", st::Ending::kExit3, testing::ExitedWithCode(3));
  const std::string log = ConsoleLog("exit3");
  EXPECT_EQ(CrashReports("exit3"), std::vector<std::string>{"exit"});
  EXPECT_EQ(MessageBoxes(log), 1u) << log;
  EXPECT_THAT(log, HasSubstr("fatal the game exited with an error status: Brindlecap! Gloamhollow called exit(3)."));
}

TEST_F(TitleEnding, ResetEndsWithZeroAndNoReport) {
  Run("reset", st::Ending::kReset, testing::ExitedWithCode(0));
  const std::string log = ConsoleLog("reset");
  EXPECT_THAT(After(log, "[os] OSResetSystem: simulating console reset"), IsOnlyTheShutdownsLines());
  EXPECT_TRUE(CrashReports("reset").empty());
  EXPECT_EQ(MessageBoxes(log), 0u) << log;
}

TEST_F(TitleEnding, PanicEndsWithOneAndOnePanicReport) {
  Run("panic", st::Ending::kPanic, testing::ExitedWithCode(1));
  const std::string log = ConsoleLog("panic");
  EXPECT_EQ(CrashReports("panic"), std::vector<std::string>{"panic"});
  EXPECT_EQ(MessageBoxes(log), 1u) << log;
  EXPECT_THAT(log, HasSubstr("[os] Location: hello.txt:10\n"));
  EXPECT_THAT(ReadFile(Find("panic", std::regex("crash_panic\\.txt")).at(0)),
              HasSubstr(std::string("reported an OS panic at hello.txt:10\n\n") + st::kDataFirstLine));
}

TEST_F(TitleEnding, ClosingTheWindowMidRunEndsWithZeroAndWritesThePlacement) {
  Run("close", st::Ending::kUntilClosed, testing::ExitedWithCode(0));
  const std::string log = ConsoleLog("close");
  EXPECT_THAT(log, EndsWith("[runtime] process transcript ended\n"));
  EXPECT_TRUE(CrashReports("close").empty());
  EXPECT_EQ(MessageBoxes(log), 0u) << log;
  const std::vector<fs::path> configs = Find("close", std::regex("Config\\.toml"));
  ASSERT_EQ(configs.size(), 1u);
  const std::string config = ReadFile(configs[0]);
  EXPECT_THAT(config, HasSubstr("window_x = " + std::to_string(kMovedX) + "\n")) << config;
  EXPECT_THAT(config, HasSubstr("window_y = " + std::to_string(kMovedY) + "\n")) << config;
}

}  // namespace
