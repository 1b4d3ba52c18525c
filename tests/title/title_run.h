// The fixture of the synthetic title's end-to-end runs: the real program
// (RuntimeMain) in a child process (a "threadsafe" death test) on the
// title's extracted disc, with its real window on an Xvfb server the test
// starts, SDL's disk audio driver, user data in a temporary folder of its
// own and deterministic timing on. The parent then reads what the child
// left in its folder: "console.log", the crash reports, a record file.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/app/runtime_main.h"
#include "runtime/config/runtime_config_file.h"
#include "tests/config/config_test_support.h"
#include "tests/support/xvfb_server.h"
#include "tests/title/synthetic_title.h"

namespace title_run {

namespace fs = std::filesystem;

class TitleRun : public testing::Test {
 protected:
  static constexpr const char* kRootVariable = "FERROWICK_SYNTHETIC_TITLE_ROOT";

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(kRootVariable)) {
      // The child: the parent's folder, server and environment.
      root = inherited;
      return;
    }
    if (!xvfb.start()) {
      xvfb.stop();
      GTEST_SKIP() << "Xvfb is not available";
    }
    temp.emplace();
    root = temp->path();
    environment.Set(kRootVariable, root.string());
    environment.Set("DISPLAY", xvfb.display());
    environment.Set("SDL_VIDEODRIVER", "x11");
    // A window needs EGL's X11 platform.
    environment.Unset("EGL_PLATFORM");
    environment.Set("LP_NUM_THREADS", "2");
    environment.Set("SDL_AUDIODRIVER", "disk");
    environment.Set("GLOAM_NO_POPUP", "1");
    environment.Set("HALVQ_DETERMINISTIC", "1");
    for (const char* name : {"HALVQ_NETPLAY", "EASEL_GFX_FLAGS", "QLN_MAP_SWEEP_FILE"}) environment.Unset(name);
  }
  void TearDown() override {
    if (temp) xvfb.stop();
  }

  // In the child: the run's folder `folder` (its own user data, working
  // folder and game folder) made ready, and the program's configuration
  // written, with `videoSettings` (TOML lines) in its [video] table. Returns
  // the folder's path.
  fs::path PrepareChild(const std::string& folder, const std::string& videoSettings = "") {
    const fs::path run = root / folder;
    childEnvironment.emplace();
    config_test::UseHomeIn(*childEnvironment, run);
    childEnvironment->Set("XDG_RUNTIME_DIR", (run / "xdg-run").string());
    childEnvironment->Set("SDL_DISKAUDIOFILE", (run / "audio.raw").string());
    fs::create_directories(run / "xdg-run");
    if (!fs::exists(run / "game")) {
      synthetic_title::MakeGameFolder(run / "game");
      synthetic_title::MakeCoefficientFile(run);
    }
    // The coefficient file is looked for from the working folder up.
    if (::chdir(run.c_str()) != 0) std::exit(90);
    // In a window of its own, where the screenshot finds it: the display
    // mode is applied at start, and an unset one means borderless full screen.
    config_test::WriteFile(RuntimeConfigFile::ResolveConfigPath(),
                           "[video]\ndisplay_mode = \"windowed\"\n" + videoSettings + "[paths]\ndvd_root = " +
                               RuntimeConfigFile::FormatString((run / "game").string()) + "\n");
    return run;
  }

  // In the child: the program as a player starts it.
  static int RunProgram() {
    char name[] = "ferrowick";
    char* argv[] = {name, nullptr};
    return RuntimeMain(1, argv);
  }

  // What the child wrote to "record.txt": one key and value a line.
  std::map<std::string, std::string> Record(const std::string& folder) const {
    std::map<std::string, std::string> record;
    std::ifstream in(root / folder / "record.txt");
    for (std::string key, value; in >> key >> value;) record[key] = value;
    return record;
  }
  // Every console.log below the run's folder, by path. The run-log folders
  // are named by second and process id, which do not order two runs that
  // start within the same second: a later run's log is told apart as the one
  // that was not there before.
  std::map<fs::path, std::string> ConsoleLogs(const std::string& folder) const {
    std::map<fs::path, std::string> logs;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().filename() == "console.log") logs[entry.path()] = config_test::ReadFile(entry.path());
    }
    return logs;
  }
  std::vector<fs::path> FilesNamed(const std::string& folder, const std::string& prefix) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0) {
        files.push_back(entry.path());
      }
    }
    return files;
  }

  easel_test::Xvfb xvfb;
  std::optional<config_test::TempFolder> temp;
  fs::path root;
  config_test::ScopedEnvironment environment;
  std::optional<config_test::ScopedEnvironment> childEnvironment;
};

}  // namespace title_run
