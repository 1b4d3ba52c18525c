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

// A title a shell would have split, expanded and run.
constexpr std::string_view kTitle = "Choose \"it\"; touch pwned $(id) `id` *";

class FolderPicker : public testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("PATH", (folder_ / "bin").string());
    fs::create_directories(folder_ / "bin");
  }

  // A chooser that writes each argument on a line of <name>.args, prints
  // `output` and exits with `status`.
  void Install(const std::string& name, const std::string& output, int status) {
    const fs::path script = folder_ / "bin" / name;
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          (folder_ / (name + ".args")).string() + "'\nprintf '%s' '" + output + "'\nexit " +
                          std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string Arguments(const std::string& name) const { return ReadFile(folder_ / (name + ".args")); }
  bool Ran(const std::string& name) const { return fs::exists(folder_ / (name + ".args")); }

  config_test::TempFolder folder_;
  config_test::ScopedEnvironment environment_;
};

TEST_F(FolderPicker, ZenityInDirectoryModeWithTheTitleAsOneArgument) {
  Install("zenity", "/games/Brindlecap\n", 0);
  Install("kdialog", "/elsewhere\n", 0);
  EXPECT_EQ(platform::PickFolder(kTitle), fs::path("/games/Brindlecap"));
  EXPECT_EQ(Arguments("zenity"), "--file-selection\n--directory\n--title=" + std::string(kTitle) + "\n");
  EXPECT_FALSE(Ran("kdialog"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(FolderPicker, KdialogWhenZenityIsMissing) {
  Install("kdialog", "/games/with space/DATA\n", 0);
  EXPECT_EQ(platform::PickFolder(kTitle), fs::path("/games/with space/DATA"));
  EXPECT_EQ(Arguments("kdialog"), "--title\n" + std::string(kTitle) + "\n--getexistingdirectory\n");
}

TEST_F(FolderPicker, AnythingButAClearAnswerIsNoFolder) {
  struct Case {
    const char* name;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"cancelled", "", 1},
      {"failed after printing", "/games/Brindlecap\n", 255},
      {"answered nothing", "", 0},
      {"answered two lines", "/a\n/b\n", 0},
  };
  for (const Case& c : cases) {
    Install("zenity", c.output, c.status);
    Install("kdialog", "/elsewhere\n", 0);
    fs::remove(folder_ / "kdialog.args");
    EXPECT_EQ(platform::PickFolder(kTitle), fs::path()) << c.name;
    // A chooser that ran gave the answer: the next one is not asked.
    EXPECT_FALSE(Ran("kdialog")) << c.name;
  }
}

TEST_F(FolderPicker, NoChooserInstalledIsNoFolder) { EXPECT_EQ(platform::PickFolder(kTitle), fs::path()); }

fs::path Replacement(std::string_view title) { return fs::path("/replaced") / std::string(title); }

TEST_F(FolderPicker, TestsCanReplaceIt) {
  Install("zenity", "/games/Brindlecap\n", 0);
  EXPECT_EQ(platform::SetFolderPicker(&Replacement), nullptr);
  EXPECT_EQ(platform::PickFolder("x"), fs::path("/replaced/x"));
  EXPECT_EQ(platform::SetFolderPicker(nullptr), &Replacement);
  EXPECT_FALSE(Ran("zenity"));
  EXPECT_EQ(platform::PickFolder("x"), fs::path("/games/Brindlecap"));
}

TEST(OkCancelInformationBox, WithoutADisplayTheTextGoesToStandardErrorAsCancel) {
  config_test::ScopedEnvironment environment;
  environment.Unset("DISPLAY");
  environment.Unset("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::ShowOkCancelInformationBox("Title", "First line\n\nSecond %s line"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] Title\nFirst line\n\nSecond %s line\n");
}
}  // namespace
