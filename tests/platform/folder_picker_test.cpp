// The desktop folder chooser through stand-in "zenity" and "kdialog" programs
// on a PATH of their own: small scripts that record their arguments and answer
// as told.
#include "platform/folder_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/dialog.h"
#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;
using config_test::ReadFile;
using config_test::WriteFile;
using Outcome = platform::FolderChoice::Outcome;

// The chooser's answer and what it logged.
struct Asked {
  platform::FolderChoice choice;
  std::string log;
};
// The capture wraps the one call, so the log holds just what that pick wrote to stderr. The choice
// is made while the struct is initialised, and only then is the captured text fetched.
Asked Ask(std::string_view title) {
  testing::internal::CaptureStderr();
  Asked asked{platform::PickFolder(title), ""};
  asked.log = testing::internal::GetCapturedStderr();
  return asked;
}

// A title a shell would have split, expanded and run.
constexpr std::string_view kTitle = "Choose \"it\"; touch pwned $(id) `id` *";

class FolderPicker : public testing::Test {
 protected:
  // PATH is replaced as a whole, so a zenity or kdialog installed on the machine is never found.
  // The scripts still run: they name /bin/sh by its full path and use only what the shell has
  // built in.
  void SetUp() override {
    environment_.Set("PATH", (folder_ / "bin").string());
    fs::create_directories(folder_ / "bin");
  }

  // A chooser that writes each argument on a line of <name>.args, prints
  // `output` and exits with `status`.
  void Install(const std::string& name, const std::string& output, int status) {
    // For "zenity" the arguments go to zenity.args beside bin. The output is put between single
    // quotes in the script, so it must not hold one itself. printf '%s' adds no line end, so the
    // "\n" a chooser would print has to be part of `output`. Installing the same name again
    // overwrites the script.
    const fs::path script = folder_ / "bin" / name;
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          (folder_ / (name + ".args")).string() + "'\nprintf '%s' '" + output + "'\nexit " +
                          std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string Arguments(const std::string& name) const { return ReadFile(folder_ / (name + ".args")); }
  // The redirection creates the file even when the script gets no arguments, so its existence
  // alone shows that the script ran.
  bool Ran(const std::string& name) const { return fs::exists(folder_ / (name + ".args")); }

  // Declared before environment_ and so destroyed after it: the PATH set there points into this
  // folder.
  config_test::TempFolder folder_;
  config_test::ScopedEnvironment environment_;
};

TEST_F(FolderPicker, ZenityInDirectoryModeWithTheTitleAsOneArgument) {
  Install("zenity", "/games/Brindlecap\n", 0);
  // Both are installed with different answers, so the folder returned shows which was asked, and
  // the missing kdialog.args that the second never started.
  Install("kdialog", "/elsewhere\n", 0);
  const Asked asked = Ask(kTitle);
  EXPECT_EQ(asked.choice.outcome, Outcome::kChosen);
  EXPECT_EQ(asked.choice.folder, fs::path("/games/Brindlecap"));
  EXPECT_EQ(asked.log, "");
  // Exactly three lines, one for each argument. A title split at its spaces would give more lines,
  // and one expanded by a shell would no longer match kTitle.
  EXPECT_EQ(Arguments("zenity"), "--file-selection\n--directory\n--title=" + std::string(kTitle) + "\n");
  EXPECT_FALSE(Ran("kdialog"));
  // The file the title's touch command would have made in the current folder had a shell run it.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// kdialog takes the title as an argument of its own, not joined by an equals sign as for zenity.
// The space in the answer belongs to the path; only the line end is taken off.
TEST_F(FolderPicker, KdialogWhenZenityIsMissing) {
  Install("kdialog", "/games/with space/DATA\n", 0);
  EXPECT_EQ(Ask(kTitle).choice.folder, fs::path("/games/with space/DATA"));
  EXPECT_EQ(Arguments("kdialog"), "--title\n" + std::string(kTitle) + "\n--getexistingdirectory\n");
}

TEST_F(FolderPicker, AnythingButAClearAnswerIsNoFolder) {
  struct Case {
    const char* name;
    std::string output;
    int status;
    Outcome outcome;
    std::string problem;  // also the logged line, after "[runtime] "
  };
  // Exit status 1 is a cancel whatever was printed, and another non-zero status is a failure that
  // also discards the output. Status 0 counts only with exactly one path: no output and two lines
  // are both failures, each with its own words.
  const Case cases[] = {
      {"cancelled", "", 1, Outcome::kCancelled, ""},
      {"cancelled after printing", "/games/Brindlecap\n", 1, Outcome::kCancelled, ""},
      {"failed after printing", "/games/Brindlecap\n", 255, Outcome::kFailed,
       "The folder chooser (zenity) failed: exit status 255."},
      {"answered nothing", "", 0, Outcome::kFailed, "The folder chooser (zenity) failed: it answered no folder."},
      {"answered two lines", "/a\n/b\n", 0, Outcome::kFailed,
       "The folder chooser (zenity) failed: its answer was not one folder path."},
  };
  for (const Case& c : cases) {
    Install("zenity", c.output, c.status);
    Install("kdialog", "/elsewhere\n", 0);
    // The rows share one folder, so a kdialog.args left by an earlier row would make Ran report a
    // start that did not happen in this one.
    fs::remove(folder_ / "kdialog.args");
    const Asked asked = Ask(kTitle);
    EXPECT_EQ(asked.choice.outcome, c.outcome) << c.name;
    EXPECT_EQ(asked.choice.folder, fs::path()) << c.name;
    EXPECT_EQ(asked.choice.problem, c.problem) << c.name;
    // A cancel is the user's choice and logs nothing. A failure logs its problem text, so status
    // 255 gives "[runtime] The folder chooser (zenity) failed: exit status 255." and a line end.
    EXPECT_EQ(asked.log, c.problem.empty() ? "" : "[runtime] " + c.problem + "\n") << c.name;
    // A chooser that ran gave the answer: the next one is not asked.
    EXPECT_FALSE(Ran("kdialog")) << c.name;
  }
}

TEST_F(FolderPicker, AChooserEndedBySignalFailed) {
  const fs::path script = folder_ / "bin" / "zenity";
  // $$ is the script's own process id, so it kills itself and leaves a signal in place of an exit
  // status.
  WriteFile(script, "#!/bin/sh\nkill -9 $$\n");
  ::chmod(script.c_str(), 0755);
  const Asked asked = Ask(kTitle);
  EXPECT_EQ(asked.choice.outcome, Outcome::kFailed);
  EXPECT_EQ(asked.choice.problem, "The folder chooser (zenity) failed: it was ended by signal 9.");
}

// SetUp made the bin folder but nothing is installed in it. Unlike the failures above, the log is
// not a copy of the problem text: it adds the system's reason for each program tried.
TEST_F(FolderPicker, NoChooserInstalledIsUnavailableAndSaysWhy) {
  const Asked asked = Ask(kTitle);
  EXPECT_EQ(asked.choice.outcome, Outcome::kUnavailable);
  EXPECT_EQ(asked.choice.folder, fs::path());
  EXPECT_EQ(asked.choice.problem, "No folder chooser could be started here: neither zenity nor kdialog is installed.");
  EXPECT_EQ(asked.log,
            "[runtime] folder chooser unavailable: neither zenity nor kdialog could be started (zenity: No such file "
            "or directory, kdialog: No such file or directory)\n");
}

// The title becomes part of the path, so the answer "/replaced/x" also shows that the title was
// passed on.
platform::FolderChoice Replacement(std::string_view title) {
  return {Outcome::kChosen, fs::path("/replaced") / std::string(title), ""};
}

TEST_F(FolderPicker, TestsCanReplaceIt) {
  Install("zenity", "/games/Brindlecap\n", 0);
  // The setter returns the picker it displaced, with nullptr standing for the built-in one. The
  // second call therefore returns Replacement and puts the real chooser back, which later tests in
  // this program rely on.
  EXPECT_EQ(platform::SetFolderPicker(&Replacement), nullptr);
  EXPECT_EQ(platform::PickFolder("x").folder, fs::path("/replaced/x"));
  EXPECT_EQ(platform::SetFolderPicker(nullptr), &Replacement);
  // This has to come before the last pick, which does start zenity and leaves its arguments file.
  EXPECT_FALSE(Ran("zenity"));
  EXPECT_EQ(platform::PickFolder("x").folder, fs::path("/games/Brindlecap"));
}

TEST(OkCancelInformationBox, WithoutADisplayNoBoxIsShownAndTheLogSaysWhy) {
  config_test::ScopedEnvironment environment;
  // Both variables are cleared so that the outcome is the same on a desktop, where either one
  // would name a display.
  environment.Unset("DISPLAY");
  environment.Unset("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::ShowOkCancelInformationBox("Title", "First line\n\nSecond %s line"),
            platform::BoxAnswer::kNotShown);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] message box unavailable: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
}
}  // namespace
