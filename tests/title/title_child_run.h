// What every end-to-end run of the synthetic title shares: the environment
// each child process inherits from its test, and the folders, game folder
// and settings a child gives its run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/config/config_test_support.h"
#include "tests/support/xvfb_server.h"
#include "tests/title/synthetic_title.h"

namespace title_test {

// In the parent: `root` under `rootVariable` (how the child finds it), the
// X server's display with SDL's X11 video and EGL's X11 platform, two
// llvmpipe threads, SDL's disk audio, message boxes as lines on standard
// error, deterministic timing, and none of the switches that change a run.
void SetChildEnvironment(config_test::ScopedEnvironment& environment, const char* rootVariable,
                         const std::filesystem::path& root, const std::string& display);

// In the child: user data, the runtime folder and the audio file below
// `run`; the game folder for this ending and the coefficient file, made
// afresh; `run` as the working folder; and a "Config.toml" naming the game
// folder, for a window of its own.
void PrepareChildRun(config_test::ScopedEnvironment& home, const std::filesystem::path& run,
                     synthetic_title::Ending ending = synthetic_title::Ending::kReturn);

// A fixture whose test runs the title in child processes ("threadsafe"
// death tests, which run the test again in a new process). In the parent:
// an Xvfb server of its own (the test skips without one), a temporary
// folder `root` and the children's environment (SetChildEnvironment). In a
// child: `root` found again through `rootVariable`, and nothing else.
class ChildRunTest : public testing::Test {
 protected:
  explicit ChildRunTest(const char* rootVariable) : rootVariable_(rootVariable) {}
  void SetUp() override;
  void TearDown() override;

  easel_test::Xvfb xvfb;
  std::optional<config_test::TempFolder> temp;
  std::filesystem::path root;
  config_test::ScopedEnvironment environment;

 private:
  const char* rootVariable_;
};

}  // namespace title_test
