// Every way the synthetic title ends while the renderer runs, each in a
// child process of its own as a player's run ends: the title's exit(0) and
// exit(3), OSResetSystem and OSPanic after its tenth frame, and the window
// closed under it by the window system. The parent reads the exit code, the
// crash reports, "console.log", "Config.toml", the card folder and the
// pipeline-cache database the run left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/config/config_test_support.h"
#include "tests/easel/sqlite/sqlite_file.h"
#include "tests/title/synthetic_title.h"
#include "tests/title/title_run_support.h"

namespace {
using namespace config_test;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;
namespace st = synthetic_title;

class TitleEnding : public title_run::TitleRunTest {
 protected:
  // One child run with this ending, which must end the process with `exitCode`.
  void Run(const std::string& folder, st::Ending ending, int exitCode, const title_player::Script& script = {}) {
    TitleRunTest::Run(folder, script, ending, exitCode);
  }

  // The run's console.log; a folder holding two runs' logs gives the one
  // that is not `except`.
  std::string ConsoleLog(const std::string& folder, const std::string& except = "") const {
    for (const auto& [path, log] : ConsoleLogs(folder)) {
      if (log != except) return log;
    }
    ADD_FAILURE() << "no console.log in " << folder;
    return "";
  }
  // The files of exactly this name.
  std::vector<fs::path> Named(const std::string& folder, const std::string& name) const {
    std::vector<fs::path> found;
    for (const fs::path& path : FilesNamed(folder, name)) {
      if (path.filename() == name) found.push_back(path);
    }
    return found;
  }
  // The kinds of the crash reports ("crash_<kind>.txt").
  std::vector<std::string> CrashReports(const std::string& folder) const {
    std::vector<std::string> kinds;
    for (const fs::path& path : FilesNamed(folder, "crash_")) {
      if (path.extension() == ".txt") kinds.push_back(path.stem().string().substr(6));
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
  Run("exit0", st::Ending::kExit0, 0);
  const std::string log = ConsoleLog("exit0");
  EXPECT_THAT(log, HasSubstr("[os] exit(status=0) called via 0x800E60DC\n"));
  EXPECT_THAT(After(log, "[os] exit(status=0) called via 0x800E60DC"), IsOnlyTheShutdownsLines());
  EXPECT_TRUE(CrashReports("exit0").empty());
  EXPECT_EQ(MessageBoxes(log), 0u) << log;

  // The rows are in the database, the blended pipeline's among them: the
  // only one first used after the first frames, in the frame right before
  // the exit.
  const std::vector<fs::path> databases = Named("exit0", "pipeline_cache.db");
  ASSERT_EQ(databases.size(), 1u);
  int64_t rows = 0;
  {
    easel_test::SqliteFile db(databases[0]);
    rows = db.scalar("SELECT COUNT(*) FROM pipeline_cache");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pipeline_cache WHERE first_frame_used > 1"), 1);
  }
  EXPECT_GT(rows, 0);

  // The next start finds them and the save written in the last frame, whole.
  Run("exit0", st::Ending::kReturn, 0);
  const std::string again = ConsoleLog("exit0", log);
  EXPECT_THAT(again, HasSubstr("[OSReport] save found\n"));
  EXPECT_THAT(again, Not(HasSubstr("title step failed")));
  EXPECT_THAT(again, HasSubstr("Pipeline prewarm finished: " + std::to_string(rows) + " pipelines"));
}

TEST_F(TitleEnding, ResetEndsWithZeroAndNoReport) {
  Run("reset", st::Ending::kReset, 0);
  const std::string log = ConsoleLog("reset");
  EXPECT_THAT(After(log, "[os] OSResetSystem: simulating console reset"), IsOnlyTheShutdownsLines());
  EXPECT_TRUE(CrashReports("reset").empty());
  EXPECT_EQ(MessageBoxes(log), 0u) << log;
}

// The endings that report: the code, exactly one report of their kind, one
// box, and what the report and the log say.
TEST_F(TitleEnding, AnEndingThatReportsEndsWithItsCodeAndOneReportOfItsKind) {
  const struct {
    const char* folder;
    st::Ending ending;
    int code;
    const char* kind;
    std::string logLine;
    std::string reportText;
  } cases[] = {
      {"exit3", st::Ending::kExit3, 3, "exit",
       "fatal the game exited with an error status: Brindlecap! Gloamhollow called exit(3).", "called exit(3)"},
      {"panic", st::Ending::kPanic, 1, "panic", "[os] Location: hello.txt:10\n",
       std::string("reported an OS panic at hello.txt:10\n\n") + st::kDataFirstLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Run(c.folder, c.ending, c.code);
    const std::string log = ConsoleLog(c.folder);
    EXPECT_EQ(CrashReports(c.folder), std::vector<std::string>{c.kind});
    EXPECT_EQ(MessageBoxes(log), 1u) << log;
    EXPECT_THAT(log, HasSubstr(c.logLine));
    const std::vector<fs::path> reports = Named(c.folder, std::string("crash_") + c.kind + ".txt");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(ReadFile(reports[0]), HasSubstr(c.reportText));
  }
}

TEST_F(TitleEnding, ClosingTheWindowMidRunEndsWithZeroAndWritesThePlacement) {
  // Past the title's first frames, right after a move (so a placement is pending).
  constexpr int kMovedX = 37;
  constexpr int kMovedY = 41;
  title_player::Script script;
  script.close = title_player::WindowClose{12, kMovedX, kMovedY};
  Run("close", st::Ending::kUntilClosed, 0, script);
  const std::string log = ConsoleLog("close");
  EXPECT_THAT(log, EndsWith("[runtime] process transcript ended\n"));
  EXPECT_TRUE(CrashReports("close").empty());
  EXPECT_EQ(MessageBoxes(log), 0u) << log;
  const std::vector<fs::path> configs = Named("close", "Config.toml");
  ASSERT_EQ(configs.size(), 1u);
  const std::string config = ReadFile(configs[0]);
  EXPECT_THAT(config, HasSubstr("window_x = " + std::to_string(kMovedX) + "\n")) << config;
  EXPECT_THAT(config, HasSubstr("window_y = " + std::to_string(kMovedY) + "\n")) << config;
}

}  // namespace
