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

namespace test_support {
// A scratch folder for a test whose death tests run "threadsafe": the parent
// makes it empty and removes it at the end; the child, a fresh copy of the
// test program that runs the test again up to its death test, works in the
// same folder, so what the parent prepared and what the child leaves behind
// meet. Named after the running test.
class SharedDeathTestFolder {
 public:
  SharedDeathTestFolder()
      : path_(DeathTestFolder(std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                              "." + testing::UnitTest::GetInstance()->current_test_info()->name())),
        child_(!GTEST_FLAG_GET(internal_run_death_test).empty()) {
    std::error_code ignored;
    if (!child_) std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_, ignored);
  }
  ~SharedDeathTestFolder() {
    std::error_code ignored;
    if (!child_) std::filesystem::remove_all(path_, ignored);
  }
  SharedDeathTestFolder(const SharedDeathTestFolder&) = delete;
  SharedDeathTestFolder& operator=(const SharedDeathTestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
  bool child_;
};
}  // namespace test_support
