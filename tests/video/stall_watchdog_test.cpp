// The stall watchdog's two reports and the auto-exit timer.
#include "runtime/video/stall_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/vi_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/support/count_of.h"
#include "tests/support/death_test_folder.h"

namespace {
using StallWatchdog::Clock;
using test_support::CountOf;

// Lines at 12 s and 30 s after the start; a guest-thread dump after each only
// while nothing was shown or the screen is black.
TEST(StallWatchdog, ReportsTwiceAndDumpsOnlyWhenNothingIsVisible) {
  struct Case {
    const char* name;
    uint32_t frames;
    bool black;
    int dumps;
  };
  const Case cases[] = {
      {"nothing presented", 0, false, 2},
      {"frames shown", 120, false, 0},
      {"frames behind a black screen", 120, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(3);
    std::vector<Clock::time_point> waits;
    int dumps = 0;
    testing::internal::CaptureStderr();
    StallWatchdog::Run(start, {
                                  .sleepUntil = [&](Clock::time_point when) { waits.push_back(when); },
                                  .presentedFrames = [&] { return c.frames; },
                                  .black = [&] { return c.black; },
                                  .dumpGuestThreads = [&] { ++dumps; },
                              });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(waits, (std::vector<Clock::time_point>{start + std::chrono::seconds(12),
                                                     start + std::chrono::seconds(30)}));
    EXPECT_EQ(dumps, c.dumps);
    const std::string frames = std::to_string(c.frames) + " guest frame(s) presented, VI black=" + (c.black ? "1" : "0");
    EXPECT_NE(err.find("[vi] [watchdog] 12 s: " + frames + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[vi] [watchdog] 30 s: " + frames + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("nothing visible yet") != std::string::npos, c.dumps > 0);
  }
}

// The watchdog reads the main thread's counters from its own thread.
TEST(StallWatchdog, ReadsCountersFromItsOwnThread) {
  std::atomic<uint32_t> frames{0};
  std::atomic<bool> black{true};
  std::atomic<int> dumps{0};
  testing::internal::CaptureStderr();
  std::thread watchdog([&] {
    StallWatchdog::Run(Clock::now(), {
                                         .sleepUntil = [&](Clock::time_point) { frames.fetch_add(1); },
                                         .presentedFrames = [&] { return frames.load(); },
                                         .black = [&] { return black.load(); },
                                         .dumpGuestThreads = [&] { dumps.fetch_add(1); },
                                     });
  });
  for (int i = 0; i < 1000; ++i) frames.fetch_add(1);
  black.store(false);
  watchdog.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LE(dumps.load(), 2);
  // Each report reads the counters once: a frame is always counted by then
  // (every wait adds one), and it dumps exactly when it said nothing was visible.
  EXPECT_EQ(CountOf(err, "[vi] [watchdog] 12 s: "), 1u) << err;
  EXPECT_EQ(CountOf(err, "[vi] [watchdog] 30 s: "), 1u) << err;
  EXPECT_EQ(CountOf(err, " 0 guest frame(s)"), 0u) << err;
  EXPECT_EQ(CountOf(err, "nothing visible yet"), static_cast<size_t>(dumps.load())) << err;
}

TEST(AutoExit, OnlyAPositiveNumberArmsIt) {
  struct Case {
    const char* text;  // null: no file
    std::optional<int32_t> seconds;
  };
  const Case cases[] = {
      {"5", 5}, {"5 seconds\n", 5}, {"0", std::nullopt}, {"-3", std::nullopt}, {"x", std::nullopt},
      {"", std::nullopt}, {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    config_test::TempFolder folder;
    if (c.text != nullptr) config_test::WriteFile(folder.path() / "autoexit.txt", c.text);
    EXPECT_EQ(StallWatchdog::AutoExitSeconds(folder.path()), c.seconds) << (c.text ? c.text : "(no file)");
  }
}

// "5" in the file: after the wait the process says so and ends with code 0
// at once, skipping every destructor.
TEST(AutoExitDeathTest, EndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path folder = test_support::DeathTestFolder("autoexit");
  config_test::WriteFile(folder / "autoexit.txt", "5\n");
  EXPECT_EXIT(
      {
        const std::optional<int32_t> seconds = StallWatchdog::AutoExitSeconds(folder);
        if (!seconds) std::abort();
        StallWatchdog::AutoExitAfter(*seconds, [](std::chrono::seconds s) {
          if (s != std::chrono::seconds(5)) std::abort();
        });
      },
      testing::ExitedWithCode(0), "\\[runtime\\] autoexit after 5 s");
  std::filesystem::remove_all(folder);
}

// ---- The entry point, in child processes: its threads are detached and
// live up to 30 s.

// The process's threads by id. Threads are told apart by id, not counted: a
// joined thread may still be listed for a moment after the join returns.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

size_t ThreadsNotIn(const std::set<std::string>& before, const std::set<std::string>& now) {
  size_t count = 0;
  for (const std::string& id : now) count += before.count(id) == 0;
  return count;
}

std::thread::id g_mainThread;
void NoteTheEnd() {
  std::fprintf(stderr, "[test] ended from %s thread\n", std::this_thread::get_id() == g_mainThread ? "the main" : "its own");
}

// Calls StartStallWatchdogOnce twice with `text` in "autoexit.txt" (none
// when null) and says how many threads each call started; the process then
// waits for up to 3 s and ends with code 9.
void StartTwiceAndWait(const std::filesystem::path& folder, const char* text) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (text != nullptr) config_test::WriteFile(folder / "autoexit.txt", text);
  g_mainThread = std::this_thread::get_id();
  g_videoHooks.EndProcessFromAnotherThread = &NoteTheEnd;
  ViTesting::SetAutoExitFolder(folder);
  // A sanitizer may start a helper thread of its own with the first thread
  // the process makes: that one comes first and is not counted.
  std::thread([] {}).join();
  const std::set<std::string> before = Threads();
  StartStallWatchdogOnce();
  const std::set<std::string> first = Threads();
  StartStallWatchdogOnce();
  std::fprintf(stderr, "[test] threads started: %zu, then %zu\n", ThreadsNotIn(before, first),
               ThreadsNotIn(first, Threads()));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::exit(9);
}

// "1": the first call starts the watchdog and the auto-exit timer, the
// second nothing; a second later the timer says so and ends the process
// with code 0 through the hook, from its own thread.
TEST(StartStallWatchdogOnceDeathTest, ArmedItStartsBothThreadsOnceAndEndsThroughTheHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path folder = test_support::DeathTestFolder("watchdog_armed");
  EXPECT_EXIT(StartTwiceAndWait(folder, "1\n"), testing::ExitedWithCode(0),
              "^\\[test\\] threads started: 2, then 0\n\\[runtime\\] autoexit after 1 s\n"
              "\\[test\\] ended from its own thread\n$");
  std::filesystem::remove_all(folder);
}

// Without a positive number only the watchdog starts, and nothing ends the
// process.
TEST(StartStallWatchdogOnceDeathTest, UnarmedItStartsTheWatchdogAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* text : {static_cast<const char*>(nullptr), "0\n"}) {
    SCOPED_TRACE(text != nullptr ? text : "(no file)");
    const std::filesystem::path folder = test_support::DeathTestFolder("watchdog_unarmed");
    EXPECT_EXIT(StartTwiceAndWait(folder, text), testing::ExitedWithCode(9),
                "^\\[test\\] threads started: 1, then 0\n$");
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
