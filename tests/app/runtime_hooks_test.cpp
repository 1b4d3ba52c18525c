#include "runtime/app/runtime_hooks.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/process.h"
#include "runtime/cpu/fatal.h"
#include "tests/config/config_test_support.h"

namespace {
using namespace config_test;

// RuntimeMain's hooks put the fatal path's reports into the run's own folder,
// which the first report creates under "Logs" of the user-data directory.
TEST(RuntimeHooks, CrashReportsLandInTheRunLogFolder) {
  TempFolder root;
  ScopedEnvironment environment;
  UseHomeIn(environment, root.path());
  InstallRuntimeHooks();

  const fs::path dir = RunLogDirectory();
  EXPECT_EQ(dir.parent_path().filename(), "Logs");
  const std::regex name("base_[0-9]{10,}_pid" + std::to_string(platform::ProcessId()));
  EXPECT_TRUE(std::regex_match(dir.filename().string(), name)) << dir;
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(fs::relative(dir, root.path()).begin()->string(), "home") << dir;
}
}  // namespace
