// Committing a tree written under a temporary name: every file and folder in
// it, each folder after what it holds; links and pipes left alone (a pipe is
// never opened, so nothing waits on it); the first failure stops it.
#include "platform/file_commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/config/config_test_support.h"

namespace {
namespace fs = std::filesystem;

// Watch is a free function and keeps its record in these globals: each path it was handed, in call
// order, and the one path it has to fail. SetUp empties both, so no test sees the paths of the one
// before.
std::vector<fs::path> g_committed;
fs::path g_failing;

// The path is recorded before the failure is decided, so a path that fails is itself the last
// entry. While g_failing is empty it equals none of the paths committed here, and each call
// succeeds with an empty error code.
std::error_code Watch(const fs::path& path) {
  g_committed.push_back(path);
  if (path == g_failing) return std::make_error_code(std::errc::io_error);
  return {};
}

class FileCommit : public testing::Test {
 protected:
  void SetUp() override {
    g_committed.clear();
    g_failing.clear();
    platform::SetCommitSeamForTesting(Watch);
  }
  // Without this, Watch would stay in place and later commits in this program would reach the list
  // and not the disk.
  void TearDown() override { platform::SetCommitSeamForTesting(nullptr); }
  config_test::TempFolder folder_;
};

TEST_F(FileCommit, ATreeIsCommittedFilesFirstAndEachFolderAfterWhatItHolds) {
  const fs::path tree = folder_ / "tree";
  config_test::WriteFile(tree / "a.bin", "a");
  config_test::WriteFile(tree / "slot" / "b.bin", "b");
  // Two folders with no file in or below them: they have to be committed for their own sake.
  fs::create_directories(tree / "slot" / "empty" / "deeper");
  fs::create_symlink(folder_ / "elsewhere.bin", tree / "link.bin");  // dangling: never followed
  fs::create_directory_symlink(folder_.path(), tree / "up");         // a loop, were it followed
  ASSERT_EQ(::mkfifo((tree / "slot" / "pipe").c_str(), 0600), 0);

  EXPECT_FALSE(platform::CommitTreeToDisk(tree));
  std::vector<fs::path> expected{tree / "a.bin", tree / "slot", tree / "slot" / "b.bin", tree / "slot" / "empty",
                                 tree / "slot" / "empty" / "deeper", tree};
  // A copy is sorted because siblings may be committed in either order; g_committed keeps the call
  // order for the check below.
  std::vector<fs::path> committed = g_committed;
  std::sort(expected.begin(), expected.end());
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(committed, expected) << "each file and folder once, nothing else";
  const auto at = [&](const fs::path& path) {
    return std::find(g_committed.begin(), g_committed.end(), path) - g_committed.begin();
  };
  // A parent must have the higher index: b.bin before slot, deeper before empty, empty before
  // slot, slot before tree. The parent of tree is outside the committed tree, so tree is skipped.
  for (const fs::path& path : expected) {
    if (path != tree) {
      EXPECT_LT(at(path), at(path.parent_path())) << path;
    }
  }
}

TEST_F(FileCommit, TheFirstFailureStopsIt) {
  const fs::path tree = folder_ / "tree";
  config_test::WriteFile(tree / "slot" / "b.bin", "b");
  g_failing = tree / "slot" / "b.bin";
  EXPECT_EQ(platform::CommitTreeToDisk(tree), std::errc::io_error);
  EXPECT_EQ(g_committed, std::vector<fs::path>{g_failing}) << "no folder committed after the failure";

  g_committed.clear();
  g_failing.clear();
  platform::SetCommitSeamForTesting(nullptr);  // the real calls
  const struct {
    const char* name;
    fs::path path;
    std::errc error;
  } cases[] = {
      {"a missing tree", folder_ / "missing", std::errc::no_such_file_or_directory},
      {"a link to a folder", folder_ / "link", std::errc::too_many_symbolic_link_levels},
  };
  // The table above holds only paths, so the link may be made after it, but before the loop. Its
  // target is a real folder, so an error shows that the link itself was refused and not followed.
  fs::create_directory_symlink(tree, folder_ / "link");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::CommitPathToDisk(c.path), c.error);
  }
  EXPECT_EQ(platform::CommitTreeToDisk(folder_ / "missing"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(platform::CommitTreeToDisk(tree)) << "the real commits of a real tree";
  EXPECT_FALSE(platform::CommitPathToDisk(tree / "slot" / "b.bin"));
}
}  // namespace
