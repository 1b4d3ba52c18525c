// The first run as a user meets it: the program (RuntimeMain) in a child
// process with no game folder set, on a pseudo-terminal or with standard
// input on the null device, with no display or with a real SDL message box
// on an Xvfb server, and a PATH that holds no folder chooser or a stand-in
// "zenity" script. The parent answers the boxes with key presses sent to
// their windows and types at the terminal; it reads what the child wrote,
// "Config.toml" and the exit code. The child ends where the start-up goes
// on past the game folder, with an exit code of its own.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/app/runtime_main.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/hooks.h"
#include "tests/app/message_box_keys.h"
#include "tests/app/test_title.h"
#include "tests/config/config_test_support.h"
#include "tests/support/xvfb_server.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::WriteFile;
using testing::HasSubstr;
using testing::Not;

// The child's folder (its home and PATH are in it), and its display; the
// program's temporary home moves HOME and hides the display in every
// process of this test program, so the child takes them from these.
constexpr const char* kChildVariable = "FERROWICK_FIRST_RUN_CHILD";
constexpr const char* kDisplayVariable = "FERROWICK_FIRST_RUN_DISPLAY";
// Set: the child's standard input is the null device, not the terminal.
constexpr const char* kNoTerminalVariable = "FERROWICK_FIRST_RUN_NO_TERMINAL";
constexpr int kWentOn = 42;
constexpr const char* kBoxTitle = "Brindlecap: Vesperine";
constexpr const char* kTypePrompt = "Type the path of the extracted game folder and press Enter";
constexpr const char* kByHandLine = "dvd_root = \"/full/path/of/the/extracted/folder\"";

// ---- In the child: the program, stopped where the start-up goes on past
// the game folder.
const RuntimeMainCalls kStopAfterTheGameFolder{
    .systemBridgeInitialize =
        [] {
          std::fputs("[test] the start-up went on past the game folder\n", stderr);
          std::exit(kWentOn);
        },
};

TEST(FirstRunChild, TheProgram) {
  const char* root = std::getenv(kChildVariable);
  if (root == nullptr) GTEST_SKIP() << "the first-run tests' child";
  config_test::ScopedEnvironment environment;
  config_test::UseHomeIn(environment, root);
  environment.Set("PATH", (fs::path(root) / "bin").string());
  if (const char* display = std::getenv(kDisplayVariable)) environment.Set("DISPLAY", display);
  RuntimeConfigFile::ForgetDocumentsLocationForTesting();
  if (std::getenv(kNoTerminalVariable) != nullptr && std::freopen("/dev/null", "r", stdin) == nullptr) std::exit(91);
  runtime_hooks::ScopedHooks calls(g_runtimeMainCalls, kStopAfterTheGameFolder);
  char name[] = "ferrowick";
  char* argv[] = {name, nullptr};
  std::exit(RuntimeMain(1, argv));
}

// ---- In the parent.

struct ChildEnd {
  int exitCode = -1;
  std::string output;  // what it wrote to its terminal
};

class FirstRun : public testing::Test {
 protected:
  void SetUp() override {
    config_test::UseHomeIn(environment_, root_.path());
    RuntimeConfigFile::ForgetDocumentsLocationForTesting();
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "bin");
    environment_.Set("XDG_RUNTIME_DIR", (root_ / "run").string());
    environment_.Set("GLOAM_NO_POPUP", "1");
    environment_.Set(kChildVariable, root_.path().string());
    environment_.Unset(kNoTerminalVariable);
    environment_.Unset(kDisplayVariable);
    environment_.Unset("WAYLAND_DISPLAY");
    for (const char* name : {"HALVQ_DETERMINISTIC", "HALVQ_NETPLAY", "QLN_MAP_SWEEP_FILE"}) environment_.Unset(name);
    test_title::MakeGameFolder(game_);
  }
  void TearDown() override { xvfb_.stop(); }

  bool StartDisplay() {
    if (!xvfb_.start()) return false;
    environment_.Set(kDisplayVariable, xvfb_.display());
    return true;
  }

  // A stand-in "zenity" that answers the folder pick with `folder` and
  // records its arguments, one a line.
  void InstallChooser(const fs::path& folder) {
    const fs::path script = root_ / "bin" / "zenity";
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          (root_ / "zenity.args").string() + "'\nprintf '%s\\n' '" + folder.string() + "'\n");
    ::chmod(script.c_str(), 0755);
  }

  // Runs the child on a pseudo-terminal; types `typed` once the prompt shows
  // and answers the boxes with `keys` in turn (with a display). Gives up
  // after a minute.
  ChildEnd RunChild(const std::string& typed = "", const std::vector<BoxKey>& keys = {}) {
    ChildEnd end;
    std::optional<MessageBoxKeys> answerer;
    if (!keys.empty()) {
      answerer.emplace(xvfb_.display(), kBoxTitle);
      EXPECT_TRUE(answerer->connected());
    }
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
      ADD_FAILURE() << "forkpty failed";
      return end;
    }
    if (child == 0) {
      if (!workingFolder_.empty() && ::chdir(workingFolder_.c_str()) != 0) ::_exit(93);
      const std::string filter = "--gtest_filter=FirstRunChild.TheProgram";
      ::execl("/proc/self/exe", "first_run_child", filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(92);
    }
    bool typedIt = typed.empty();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{terminal, POLLIN, 0};
      if (::poll(&readable, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) end.output.append(buffer, static_cast<size_t>(got));
      }
      if (!typedIt && end.output.find(kTypePrompt) != std::string::npos) {
        const std::string line = typed + "\n";
        typedIt = ::write(terminal, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      }
      if (answerer) answerer->AnswerNewBox(keys);
      ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the child did not end:\n" << end.output;
    }
    // What is left once it ended.
    for (;;) {
      pollfd readable{terminal, POLLIN, 0};
      char buffer[4096];
      if (::poll(&readable, 1, 0) <= 0) break;
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;
      end.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(terminal);
    if (answerer) boxesAnswered_ = answerer->answered();
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    return end;
  }

  std::string ConfigText() const { return ReadFile(RuntimeConfigFile::ResolveConfigPath()); }
  std::string StoredLine() const { return "dvd_root = " + RuntimeConfigFile::FormatString(game_.string()); }

  config_test::TempFolder root_;
  config_test::ScopedEnvironment environment_;
  easel_test::Xvfb xvfb_;
  fs::path game_ = root_ / "extracted game";
  // Where the child starts; empty: the parent's working folder.
  fs::path workingFolder_;
  size_t boxesAnswered_ = 0;
};

// Nothing can ask: the prompt, why no box came and the line to add by hand,
// with the file's place, all reach the terminal; the run ends with 0.
TEST_F(FirstRun, WithNoDisplayAndNoTerminalTheWayByHandIsPrinted) {
  environment_.Set(kNoTerminalVariable, "1");
  const ChildEnd end = RunChild();
  EXPECT_EQ(end.exitCode, 0) << end.output;
  EXPECT_THAT(end.output, HasSubstr("[runtime] message box unavailable: no display"));
  EXPECT_THAT(end.output, HasSubstr("Extract it once with Dolphin"));
  EXPECT_THAT(end.output, HasSubstr(RuntimeConfigFile::ResolveConfigPath().string() +
                                    " and add this line under its [paths] line"));
  EXPECT_THAT(end.output, HasSubstr(kByHandLine));
  EXPECT_THAT(end.output, HasSubstr("[runtime] no game folder set: no message box could be shown and there is no "
                                    "terminal to type one in"));
  EXPECT_THAT(end.output, Not(HasSubstr(kTypePrompt)));
  EXPECT_THAT(ConfigText(), Not(HasSubstr("\ndvd_root")));
}

// On a terminal the folder can be typed; it is stored and the start-up goes on.
TEST_F(FirstRun, WithNoDisplayTheFolderTypedAtTheTerminalIsStored) {
  const ChildEnd end = RunChild(game_.string());
  EXPECT_EQ(end.exitCode, kWentOn) << end.output;
  EXPECT_THAT(end.output, HasSubstr(kByHandLine));
  EXPECT_THAT(end.output, HasSubstr("[runtime] game folder: " + game_.string()));
  EXPECT_THAT(ConfigText(), HasSubstr("\n" + StoredLine() + "\n"));
}

// Mend: a relative folder was checked against the working folder but
// stored as typed and read back against the configuration file's folder, so
// this run and every later one said no game disc was set up. It is stored
// as the absolute folder it named, and a later start from elsewhere finds
// it without asking.
TEST_F(FirstRun, AFolderTypedRelativeToTheWorkingFolderIsStoredAbsolute) {
  workingFolder_ = root_ / "bin";
  const ChildEnd end = RunChild("../extracted game");
  EXPECT_EQ(end.exitCode, kWentOn) << end.output;
  EXPECT_THAT(end.output, HasSubstr("[runtime] game folder: " + game_.string() + "\r\n"));
  EXPECT_THAT(ConfigText(), HasSubstr("\n" + StoredLine() + "\n"));

  workingFolder_ = root_ / "run";
  environment_.Set(kNoTerminalVariable, "1");
  const ChildEnd later = RunChild();
  EXPECT_EQ(later.exitCode, kWentOn) << later.output;
  EXPECT_THAT(later.output, Not(HasSubstr("Extract it once with Dolphin")));
}

// A real box on a display, no chooser on PATH: OK finds no chooser, which
// is logged with the way by hand, and the box comes back (it says the same);
// Cancel then ends the run with 0.
TEST_F(FirstRun, WithNoChooserTheBoxComesBackWithTheWayByHand) {
  if (!StartDisplay()) GTEST_SKIP() << "Xvfb is not available";
  const ChildEnd end = RunChild("", {BoxKey::kReturn, BoxKey::kEscape});
  EXPECT_EQ(end.exitCode, 0) << end.output;
  EXPECT_EQ(boxesAnswered_, 2u) << end.output;
  EXPECT_THAT(end.output, Not(HasSubstr("message box unavailable")));
  EXPECT_THAT(end.output,
              HasSubstr("[runtime] folder chooser unavailable: neither zenity nor kdialog could be started"));
  EXPECT_THAT(end.output, HasSubstr(kByHandLine));
  EXPECT_THAT(ConfigText(), Not(HasSubstr("\ndvd_root")));
}

// A real box and a chooser on PATH: OK, the chooser's folder is stored and
// the start-up goes on.
TEST_F(FirstRun, TheChosenFolderIsStored) {
  if (!StartDisplay()) GTEST_SKIP() << "Xvfb is not available";
  InstallChooser(game_);
  const ChildEnd end = RunChild("", {BoxKey::kReturn});
  EXPECT_EQ(end.exitCode, kWentOn) << end.output;
  EXPECT_EQ(boxesAnswered_, 1u);
  EXPECT_EQ(ReadFile(root_ / "zenity.args"),
            "--file-selection\n--directory\n--title=Choose the folder Dolphin extracted Brindlecap! Gloamhollow to\n");
  EXPECT_THAT(end.output, HasSubstr("[runtime] game folder: " + game_.string()));
  EXPECT_THAT(ConfigText(), HasSubstr("\n" + StoredLine() + "\n"));
}

}  // namespace
