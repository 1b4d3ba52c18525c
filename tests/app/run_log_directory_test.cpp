#include "runtime/app/run_log_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/config/config_test_support.h"

namespace {
using namespace config_test;
using namespace std::chrono_literals;

TEST(RunLogDirectory, PrefixByProductKind) {
  EXPECT_EQ(RunLogPrefix(0), "base");
  EXPECT_EQ(RunLogPrefix(1), "rustwheel");
  EXPECT_EQ(RunLogPrefix(2), "base");
  EXPECT_EQ(RunLogFolderName(RunLogPrefix(1), 1700000123, 4242), "rustwheel_1700000123_pid4242");
  // Two processes started in the same second differ by their process IDs.
  EXPECT_NE(RunLogFolderName("base", 1700000123, 4242), RunLogFolderName("base", 1700000123, 4243));
}

// Entries of "Logs" older than four days go, newer ones stay, and the new
// run's folder is made after the clean-up: a stale entry that happens to carry
// its name is removed first, so the run starts with an empty folder.
TEST(RunLogDirectory, CleanUpRemovesOldEntriesBeforeTheNewFolderIsMade) {
  TempFolder root;
  const fs::path logs = root / "Logs";
  const auto now = fs::file_time_type::clock::now();
  const auto age = [&](const fs::path& path, std::chrono::hours hours) { fs::last_write_time(path, now - hours); };

  WriteFile(logs / "base_1_pid10/console.log", "five days old");
  WriteFile(logs / "base_2_pid11/console.log", "three days old");
  WriteFile(logs / "stray.txt", "a file five days old");
  WriteFile(logs / "base_3_pid12/crash_seh.txt", "a stale folder under the new run's name");
  age(logs / "base_1_pid10", 5 * 24h);
  age(logs / "base_2_pid11", 3 * 24h);
  age(logs / "stray.txt", 5 * 24h);
  age(logs / "base_3_pid12", 5 * 24h);

  const fs::path dir = CreateRunLogDirectory(logs, "base_3_pid12");
  EXPECT_EQ(dir, logs / "base_3_pid12");
  EXPECT_FALSE(fs::exists(logs / "base_1_pid10"));
  EXPECT_FALSE(fs::exists(logs / "stray.txt"));
  EXPECT_EQ(ReadFile(logs / "base_2_pid11/console.log"), "three days old");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

// A folder that cannot be made still gives its path; the reports written
// there then fail to open and are skipped.
TEST(RunLogDirectory, PathReturnedWhenTheFolderCannotBeMade) {
  TempFolder root;
  WriteFile(root / "Logs", "a file where the folder should be");
  EXPECT_EQ(CreateRunLogDirectory(root / "Logs", "base_1_pid2"), root / "Logs" / "base_1_pid2");
  EXPECT_FALSE(fs::exists(root / "Logs" / "base_1_pid2"));
}
}  // namespace
