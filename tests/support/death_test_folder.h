// A folder for what a death-test child leaves behind (crash reports, memory
// images). It is named after the test program's process, so runs of the same
// test in other builds or checkouts at the same time never share it; the
// "threadsafe" child, which runs the test body again as a child process of
// the test, finds its parent's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {
inline std::filesystem::path DeathTestFolder(const std::string& name) {
  const bool inChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
  const long process = inChild ? static_cast<long>(::getppid()) : static_cast<long>(::getpid());
  return std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(process));
}
}  // namespace test_support
