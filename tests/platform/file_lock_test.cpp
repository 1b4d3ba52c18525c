// The lock between processes on real child processes: one holder at a time,
// a holder killed lets go, a busy lock is told after the wait, and the lock
// file goes with its last holder.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/config/config_test_support.h"
#include "tests/support/killed_child.h"
#include "tests/support/lock_holder.h"

namespace {
namespace fs = std::filesystem;
using platform::FileLock;
using platform::LockFile;
using std::chrono::milliseconds;

// Children that each add one to a number in a file, read and written in two
// steps, many times over under the lock: every addition counts only when no
// two ever hold the lock at once, also while holders remove the lock file
// and others wait on the file removed.
TEST(FileLock, ProcessesHoldItOneAtATime) {
  config_test::TempFolder folder;
  const fs::path lockPath = folder / "work.lock";
  const fs::path count = folder / "count";
  config_test::WriteFile(count, "0");
  constexpr int kChildren = 6;
  constexpr int kTurns = 150;
  std::vector<pid_t> children;
  {
    test_support::StartingGun gun;
    for (int i = 0; i < kChildren; ++i) {
      children.push_back(test_support::StartChild([&] {
        gun.Wait();
        for (int turn = 0; turn < kTurns; ++turn) {
          FileLock lock;
          if (LockFile(lockPath, std::chrono::seconds(60), lock)) std::_Exit(1);
          const std::string text = config_test::ReadFile(count);
          int value = 0;
          // Half a write of another holder's reads as no number.
          if (std::from_chars(text.data(), text.data() + text.size(), value).ptr != text.data() + text.size() ||
              text.empty()) {
            std::_Exit(2);
          }
          std::this_thread::yield();
          config_test::WriteFile(count, std::to_string(value + 1));
        }
      }));
    }
  }
  for (const pid_t child : children) {
    const int status = test_support::WaitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a child could not take the lock (1) or met another holder's half write (2)";
  }
  EXPECT_EQ(config_test::ReadFile(count), std::to_string(kChildren * kTurns));
  EXPECT_FALSE(fs::exists(lockPath)) << "the last holder removed the file";
}

// A holder in another process keeps the lock until it lets go or ends, a
// kill included; a taker that waits is told the lock is busy after its wait.
TEST(FileLock, ABusyLockIsToldAndAKilledHolderLetsGo) {
  config_test::TempFolder folder;
  const fs::path lockPath = folder / "work.lock";
  const pid_t holder =
      test_support::StartLockHolder(lockPath, [] { std::this_thread::sleep_for(std::chrono::seconds(60)); });
  ASSERT_GT(holder, 0);

  FileLock lock;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(LockFile(lockPath, milliseconds(150), lock), std::errc::resource_unavailable_try_again);
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(150)) << "it waited";
  EXPECT_FALSE(lock.Held());

  ::kill(holder, SIGKILL);
  (void)test_support::WaitForChild(holder);
  EXPECT_TRUE(fs::exists(lockPath)) << "a killed holder leaves its file";
  EXPECT_FALSE(LockFile(lockPath, milliseconds(0), lock)) << "but not its lock";
  EXPECT_TRUE(lock.Held());
  lock.Release();
  EXPECT_FALSE(lock.Held());
  EXPECT_FALSE(fs::exists(lockPath));
}

// Within one process a second taker is another holder too; a lock moves
// with its object; a file that cannot be made or locked is an error, and
// nothing is held then.
TEST(FileLock, OneHolderPerNameAndErrorsHoldNothing) {
  config_test::TempFolder folder;
  const fs::path lockPath = folder / "work.lock";
  FileLock first;
  ASSERT_FALSE(LockFile(lockPath, milliseconds(0), first));
  FileLock second;
  EXPECT_EQ(LockFile(lockPath, milliseconds(20), second), std::errc::resource_unavailable_try_again);

  FileLock moved = std::move(first);
  EXPECT_FALSE(first.Held());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  EXPECT_TRUE(moved.Held());
  EXPECT_EQ(LockFile(lockPath, milliseconds(0), second), std::errc::resource_unavailable_try_again);
  moved = FileLock();
  EXPECT_FALSE(fs::exists(lockPath));
  EXPECT_FALSE(LockFile(lockPath, milliseconds(0), second));
  second.Release();

  fs::create_directories(folder / "taken");
  const struct {
    const char* name;
    fs::path path;
    std::errc error;
  } cases[] = {
      {"its folder is missing", folder / "missing" / "work.lock", std::errc::no_such_file_or_directory},
      {"a folder has the name", folder / "taken", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileLock lock;
    EXPECT_EQ(LockFile(c.path, milliseconds(0), lock), c.error);
    EXPECT_FALSE(lock.Held());
  }
  EXPECT_FALSE(fs::exists(folder / "missing"));
}
}  // namespace
