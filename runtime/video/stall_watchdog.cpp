/*
 * Starts the stall watchdog and the optional auto-exit timer, each on its own detached thread.
 * StartStallWatchdogOnce claims an atomic flag, looks up the auto-exit seconds, then passes the
 * real clock, frame counter, black flag and thread dump to Run as Seams, so the reporting code can
 * run without a real wait. Nothing joins the threads, so their lambdas capture by value what they
 * need.
 */
#include "runtime/video/stall_watchdog.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"

namespace StallWatchdog {
namespace {
std::atomic<bool> g_started{false};
std::optional<std::filesystem::path> g_autoExitFolderForTesting;

// Rethrows a failed thread start with the same error code but a fixed message.
template <typename Body>
void StartDetached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "thread constructor failed");
  }
}

void Report(int seconds, const Seams& seams) {
  const uint32_t frames = seams.presentedFrames();
  const bool black = seams.black();
  std::fprintf(stderr, "[vi] [watchdog] %d s: %u guest frame(s) presented, VI black=%d\n", seconds, frames,
               black ? 1 : 0);
  if (frames == 0 || black) {
    std::fprintf(stderr, "[vi] [watchdog] nothing visible yet; guest threads:\n");
    seams.dumpGuestThreads();
  }
}
}  // namespace

void Run(Clock::time_point start, const Seams& seams) {
  seams.sleepUntil(start + std::chrono::seconds(12));
  Report(12, seams);
  // Both deadlines count from start: if the first report takes 2 s, this wait lasts 16 s, not 18.
  seams.sleepUntil(start + std::chrono::seconds(30));
  Report(30, seams);
}

std::optional<int32_t> AutoExitSeconds(const std::filesystem::path& folder) {
  const std::optional<int32_t> seconds = ViDebugFiles::ReadLeadingInteger(folder / "autoexit.txt");
  if (!seconds.has_value() || *seconds <= 0) return std::nullopt;
  return seconds;
}

void AutoExitAfter(int32_t seconds, const std::function<void(std::chrono::seconds)>& sleep) {
  sleep(std::chrono::seconds(seconds));
  std::fprintf(stderr, "[runtime] autoexit after %d s\n", seconds);
  // The hook goes first; the plain exit below ends the process when no hook is set or the hook
  // returns.
  if (g_videoHooks.EndProcessFromAnotherThread != nullptr) g_videoHooks.EndProcessFromAnotherThread();
  platform::ExitProcessNow(0);
}
}  // namespace StallWatchdog

void StartStallWatchdogOnce() {
  using namespace StallWatchdog;
  // The flag is set before either thread starts, so a later call returns here even if the first
  // one threw.
  if (g_started.exchange(true, std::memory_order_acq_rel)) return;
  const std::optional<std::filesystem::path> folder =
      g_autoExitFolderForTesting ? g_autoExitFolderForTesting : RuntimeConfigFile::ExecutableDirectory();
  if (folder) {
    if (const std::optional<int32_t> seconds = AutoExitSeconds(*folder)) {
      StartDetached([seconds = *seconds] {
        AutoExitAfter(seconds, [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); });
      });
    }
  }
  // The start time is taken by the caller, so a thread that is scheduled late still keeps to the
  // 12 s and 30 s marks.
  StartDetached([start = Clock::now()] {
    Run(start, Seams{
                   .sleepUntil = [](Clock::time_point when) { std::this_thread::sleep_until(when); },
                   .presentedFrames = [] { return QlnPresentedFrames(); },
                   .black = [] { return ViRetrace::s_blackForWatchdog.load(std::memory_order_relaxed); },
                   .dumpGuestThreads = [] { Fiber::GuestFiberManager::DumpGuestThreads(std::cerr); },
               });
  });
}

namespace ViTesting {
void SkipStallWatchdog() { StallWatchdog::g_started.store(true); }
// Must be set before StartStallWatchdogOnce reads it; nullopt goes back to the executable's
// folder.
void SetAutoExitFolder(std::optional<std::filesystem::path> folder) {
  StallWatchdog::g_autoExitFolderForTesting = std::move(folder);
}
}  // namespace ViTesting
