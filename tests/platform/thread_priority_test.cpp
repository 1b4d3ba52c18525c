/*
 * Checks that background mode, entered on a worker thread, changes that thread alone and that
 * leaving restores its I/O class. The worker stores its readings in the test's locals, which are
 * compared only after the join, so they need no lock.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <thread>


namespace {

// Only the calling thread moves to the background; another thread keeps its
// priority, and leaving puts the I/O class back.
TEST(ThreadPriority, BackgroundModeBelongsToTheCallingThread) {
  const int mainNice = platform::CurrentThreadNiceValue();
  const bool mainIdle = platform::CurrentThreadIoClassIsIdle();
  int insideNice = 0;
  bool insideIdle = false;
  bool leftIdle = true;
  std::string enterError;
  std::thread worker([&] {
    const platform::Status entered = platform::EnterThreadBackgroundMode();
    if (!entered.ok()) enterError = entered.message();
    insideNice = platform::CurrentThreadNiceValue();
    insideIdle = platform::CurrentThreadIoClassIsIdle();
    (void)platform::LeaveThreadBackgroundMode();
    leftIdle = platform::CurrentThreadIoClassIsIdle();
  });
  worker.join();
  EXPECT_EQ(enterError, "");
  EXPECT_EQ(insideNice, platform::kBackgroundNiceValue);
  EXPECT_TRUE(insideIdle);
  // Only the I/O class is compared after leaving; on Linux an unprivileged thread may be unable to
  // lower its nice value again.
  EXPECT_EQ(leftIdle, mainIdle);
  EXPECT_EQ(platform::CurrentThreadNiceValue(), mainNice);
  EXPECT_EQ(platform::CurrentThreadIoClassIsIdle(), mainIdle);
}

TEST(ThreadPriority, LeavingWithoutEnteringChangesNothing) {
  std::thread worker([] { EXPECT_TRUE(platform::LeaveThreadBackgroundMode().ok()); });
  worker.join();
}

}  // namespace
