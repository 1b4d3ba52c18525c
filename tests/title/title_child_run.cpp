/*
 * Prepares both sides of a test that runs the title in a child process. The parent starts an X
 * server, makes a temporary folder and exports its path with the other variables; the child runs
 * SetUp again, recognises itself by that path variable and takes the folder over. PrepareChildRun
 * then fills a run folder and makes it the working one before the title starts.
 */
#include "tests/title/title_child_run.h"

#include <unistd.h>

#include <cstdlib>

#include "runtime/config/runtime_config_file.h"

namespace title_test {
namespace fs = std::filesystem;

void SetChildEnvironment(config_test::ScopedEnvironment& environment, const char* rootVariable, const fs::path& root,
                         const std::string& display) {
  environment.Set(rootVariable, root.string());
  environment.Set("DISPLAY", display);
  environment.Set("SDL_VIDEODRIVER", "x11");
  // A window needs EGL's X11 platform.
  environment.Unset("EGL_PLATFORM");
  environment.Set("LP_NUM_THREADS", "2");
  environment.Set("SDL_AUDIODRIVER", "disk");
  environment.Set("GLOAM_NO_POPUP", "1");
  environment.Set("HALVQ_DETERMINISTIC", "1");
  // A child inherits the caller's whole environment, so values left there would otherwise reach
  // the run.
  for (const char* name : {"HALVQ_NETPLAY", "EASEL_GFX_FLAGS", "QLN_MAP_SWEEP_FILE"}) environment.Unset(name);
}

void PrepareChildRun(config_test::ScopedEnvironment& home, const fs::path& run, synthetic_title::Ending ending) {
  config_test::UseHomeIn(home, run);
  home.Set("XDG_RUNTIME_DIR", (run / "xdg-run").string());
  home.Set("SDL_DISKAUDIOFILE", (run / "audio.raw").string());
  fs::create_directories(run / "xdg-run");
  synthetic_title::MakeGameFolder(run / "game", ending);
  synthetic_title::MakeCoefficientFile(run);
  // The coefficient file is looked for from the working folder up.
  if (::chdir(run.c_str()) != 0) std::exit(90);
  // A window of its own: the display mode is applied at start, and an unset
  // one means borderless full screen.
  config_test::WriteFile(RuntimeConfigFile::ResolveConfigPath(),
                         "[video]\ndisplay_mode = \"windowed\"\n[paths]\ndvd_root = " +
                             RuntimeConfigFile::FormatString((run / "game").string()) + "\n");
}

void ChildRunTest::SetUp() {
  // This style starts the test program anew for each death test, so SetUp also runs in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set only by the parent's SetChildEnvironment below; a child must not start a second server or
  // folder.
  if (const char* inherited = std::getenv(rootVariable_)) {
    root = inherited;
    return;
  }
  if (!xvfb.start()) {
    xvfb.stop();
    // Returns from SetUp with `temp` still empty; TearDown runs even after a skip.
    GTEST_SKIP() << "Xvfb is not available";
  }
  temp.emplace();
  root = temp->path();
  SetChildEnvironment(environment, rootVariable_, root, xvfb.display());
}

void ChildRunTest::TearDown() {
  // `temp` is filled only where the server started, so a child or a skipped test stops nothing
  // here.
  if (temp) xvfb.stop();
}

}  // namespace title_test
