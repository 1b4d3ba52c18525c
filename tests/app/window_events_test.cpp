// The window-event glue over a real "Config.toml" in a temporary user-data
// folder, with a fake steady clock and display mode. Window-close exits run in
// child processes.
#include "runtime/app/window_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/cpu_hooks.h"
#include "runtime/cpu/hooks.h"
#include "runtime/cpu/process_exit.h"
#include "runtime/os/guest_endings.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/renderer_calls.h"
#include "runtime/video/stall_watchdog.h"
#include "tests/config/config_test_support.h"
#include "tests/cpu/report_folder_test_support.h"
#include "tests/support/temporary_home.h"

namespace {
using namespace std::chrono_literals;
using config_test::ReadFile;
using config_test::WriteFile;
namespace fs = std::filesystem;

std::chrono::steady_clock::time_point g_now = std::chrono::steady_clock::time_point{} + 1000h;
int32_t g_displayMode = EASEL_DISPLAY_WINDOWED;
std::chrono::steady_clock::time_point FakeNow() { return g_now; }
int32_t FakeDisplayMode() { return g_displayMode; }

EaselEvent Moved(int32_t x, int32_t y) {
  EaselEvent event{};
  event.type = EASEL_EVENT_WINDOW_MOVED;
  event.windowMoved = {x, y};
  return event;
}

EaselEvent Resized(uint32_t width, uint32_t height) {
  EaselEvent event{};
  event.type = EASEL_EVENT_WINDOW_RESIZED;
  event.windowSize.width = width;
  event.windowSize.height = height;
  event.windowSize.fbWidth = width * 2;  // further size data the glue ignores
  return event;
}

EaselEvent OfType(uint32_t type) {
  EaselEvent event{};
  event.type = type;
  std::memset(event.bytes, 0x5A, sizeof event.bytes);
  return event;
}

// One poll's array: the records, then the type-0 end.
std::vector<EaselEvent> Poll(std::initializer_list<EaselEvent> records = {}) {
  std::vector<EaselEvent> events(records);
  events.push_back(EaselEvent{});
  return events;
}

class WindowEvents : public testing::Test {
 protected:
  void SetUp() override {
    // An earlier test that moved HOME may have left its user-data folder
    // behind, gone with its home; found anew here, under this program's.
    RuntimeConfigFile::ForgetDocumentsLocationForTesting();
    file_ = RuntimeConfigFile::ResolveConfigPath();
    if (file_.string().rfind(test_support::TemporaryHome::Root().string(), 0) != 0) {
      GTEST_SKIP() << "a portable.txt above the test program moves the user data to " << file_;
    }
    g_now += 1h;
    g_displayMode = EASEL_DISPLAY_WINDOWED;
    WindowPlacementPersistence::Flush(true);  // nothing left from an earlier test
    WriteDefaults();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(file_, ec);
  }

  void WriteDefaults() {
    std::error_code ec;
    fs::remove_all(file_, ec);
    WriteFile(file_, std::string(RuntimeConfigFile::DefaultConfigText()));
  }
  std::string Text() const { return ReadFile(file_); }
  bool Unchanged() const { return Text() == RuntimeConfigFile::DefaultConfigText(); }
  // The key lines of [video] that the placement writes, in file order.
  std::vector<std::string> PlacementLines() const {
    std::vector<std::string> lines;
    std::istringstream text(Text());
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("window_", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  void Pump(std::vector<EaselEvent> events) { ProcessEaselEvents(events.data()); }

  fs::path file_;
  runtime_hooks::ScopedHooks<WindowEventServices> services_{g_windowEventServices,
                                                            WindowEventServices{&FakeNow, &FakeDisplayMode}};
};

TEST_F(WindowEvents, ADragIsWrittenOnceWithItsFinalPositionAfter300QuietMilliseconds) {
  const auto start = g_now;
  int32_t x = 0;
  for (; g_now - start <= 2s; g_now += 16ms) {
    ++x;
    Pump(Poll({Moved(x, -x)}));
    ASSERT_TRUE(Unchanged()) << "written while still moving, after " << (g_now - start) / 1ms << " ms";
  }
  const auto lastMove = g_now - 16ms;
  for (; g_now - lastMove < 300ms; g_now += 16ms) {
    Pump(Poll());
    ASSERT_TRUE(Unchanged()) << "written " << (g_now - lastMove) / 1ms << " ms after the last move";
  }
  Pump(Poll());  // the first pump 300 ms or more after the last move
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_x = " + std::to_string(x),
                                                         "window_y = " + std::to_string(-x)}));
  EXPECT_EQ(RuntimeConfigFile::Get().window_x, x);

  // Written once: later pumps and flushes find nothing pending.
  WriteDefaults();
  for (int i = 0; i < 60; ++i, g_now += 16ms) Pump(Poll());
  WindowPlacementPersistence::Flush(true);
  EXPECT_TRUE(Unchanged());
}

TEST_F(WindowEvents, SizeIsWrittenBeforePositionWhateverTheEventOrder) {
  Pump(Poll({Moved(40, 50)}));
  g_now += 100ms;
  Pump(Poll({Resized(1280, 720)}));
  g_now += 299ms;
  Pump(Poll());
  EXPECT_TRUE(Unchanged()) << "the resize restarted the quiet period";
  g_now += 1ms;
  Pump(Poll());
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_width = 1280", "window_height = 720",
                                                         "window_x = 40", "window_y = 50"}));
}

TEST_F(WindowEvents, FullscreenMovesAndResizesAreIgnoredAndALaterWindowedMoveIsWritten) {
  for (const int32_t mode : {EASEL_DISPLAY_BORDERLESS, EASEL_DISPLAY_EXCLUSIVE}) {
    SCOPED_TRACE("display mode " + std::to_string(mode));
    g_displayMode = mode;
    Pump(Poll({Moved(0, 0), Resized(1920, 1080)}));
    g_now += 1s;
    Pump(Poll());
    WindowPlacementPersistence::Flush(true);
    EXPECT_TRUE(Unchanged());
  }
  g_displayMode = EASEL_DISPLAY_WINDOWED;
  Pump(Poll({Moved(-7, 8)}));
  g_now += 300ms;
  Pump(Poll());
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_x = -7", "window_y = 8"}));
}

TEST_F(WindowEvents, AResizeWithAZeroSideRecordsNothing) {
  Pump(Poll({Resized(0, 600), Resized(800, 0)}));
  WindowPlacementPersistence::Flush(true);
  EXPECT_TRUE(Unchanged());

  // Nor does it restart the quiet period of a pending move.
  Pump(Poll({Moved(1, 2)}));
  g_now += 250ms;
  Pump(Poll({Resized(0, 0)}));
  g_now += 50ms;
  Pump(Poll());
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_x = 1", "window_y = 2"}));
}

TEST_F(WindowEvents, FlushWaitsForTheQuietPeriodUnlessForced) {
  Pump(Poll({Moved(3, 4)}));
  g_now += 299ms;
  WindowPlacementPersistence::Flush(false);
  EXPECT_TRUE(Unchanged()) << "too early";
  WindowPlacementPersistence::Flush(true);
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_x = 3", "window_y = 4"}));

  WriteDefaults();
  Pump(Poll({Resized(640, 480)}));
  g_now += 300ms;
  WindowPlacementPersistence::Flush(false);
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_width = 640", "window_height = 480"}));
}

TEST_F(WindowEvents, AFailedWriteClearsThePlacementAndIsNotRetried) {
  std::error_code ec;
  fs::remove(file_, ec);
  fs::create_directory(file_);  // unreadable as a file: the write is refused
  Pump(Poll({Resized(800, 600), Moved(9, 9)}));
  g_now += 300ms;
  testing::internal::CaptureStderr();
  Pump(Poll());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is not saved"), std::string::npos);

  WriteDefaults();
  g_now += 1s;
  Pump(Poll());
  WindowPlacementPersistence::Flush(true);
  EXPECT_TRUE(Unchanged());
}

// What the placement was when the overlay handled the array: the overlay
// reads its clock for the mouse motion in it.
std::string g_placementAtOverlayCall;
std::chrono::steady_clock::time_point NotePlacementAtOverlayClock() {
  const RuntimeUserConfig config = RuntimeConfigFile::LoadConfigFileAt(RuntimeConfigFile::ResolveConfigPath());
  g_placementAtOverlayCall = config.window_x ? "written" : "not written";
  return g_now;
}

TEST_F(WindowEvents, EveryArrayReachesTheOverlayAfterThePlacementWork) {
  settings_overlay::OverlayServices overlay;
  overlay.now = &NotePlacementAtOverlayClock;
  runtime_hooks::ScopedHooks<settings_overlay::OverlayServices> overlayHooks(settings_overlay::g_overlayServices,
                                                                             overlay);
  ProcessEaselEvents(nullptr);
  EXPECT_EQ(g_placementAtOverlayCall, "") << "a null array reaches nothing";

  Pump(Poll({Moved(11, 12)}));
  g_now += 300ms;
  ProcessEaselEvents(nullptr);
  EXPECT_TRUE(Unchanged()) << "a null array does nothing at all";

  EaselEvent motion = OfType(EASEL_EVENT_SDL);
  motion.sdl.type = SDL_MOUSEMOTION;
  std::vector<EaselEvent> events = Poll({motion, OfType(EASEL_EVENT_PAUSED), OfType(EASEL_EVENT_RESUMED),
                                         OfType(EASEL_EVENT_DISPLAY_SCALE_CHANGED)});
  const std::vector<EaselEvent> copy = events;
  ProcessEaselEvents(events.data());
  EXPECT_EQ(std::memcmp(events.data(), copy.data(), events.size() * sizeof(EaselEvent)), 0);
  EXPECT_EQ(g_placementAtOverlayCall, "written");
}

// ---- Window close, in child processes.

TEST_F(WindowEvents, ClosingWritesThePendingPositionAndExitsWithZero) {
  Pump(Poll({Resized(0, 0), Moved(100, 200)}));
  g_now += 100ms;
  // Records after the close are never looked at.
  std::vector<EaselEvent> events = Poll({Moved(120, 220), OfType(EASEL_EVENT_QUIT), Moved(999, 999),
                                         Resized(1, 1), OfType(EASEL_EVENT_SDL)});
  EXPECT_EXIT(ProcessEaselEvents(events.data()), testing::ExitedWithCode(0), "");
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_x = 120", "window_y = 220"}));
}

TEST_F(WindowEvents, ClosingWithNothingPendingWritesNothing) {
  EXPECT_EXIT(ExitForEaselWindowClose(), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(Unchanged());
}

// What the renderer stand-in says when its pipeline-cache rows are committed.
void NoteFlush() { std::fputs("[test] pipeline cache flushed\n", stderr); }
const RendererCalls kNotedFlush{.flushPipelineCache = &NoteFlush};

TEST_F(WindowEvents, ClosingCommitsThePipelineCacheRowsAndThePlacement) {
  runtime_hooks::ScopedHooks<RendererCalls> renderer(g_rendererCalls, kNotedFlush);
  Pump(Poll({Moved(5, 6)}));
  EXPECT_EXIT(ExitForEaselWindowClose(), testing::ExitedWithCode(0), "^\\[test\\] pipeline cache flushed\n$");
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_x = 5", "window_y = 6"}));
}

// ---- An exit asked for by another thread (the auto-exit timer).

// The main thread takes the window-close road at its next pump, so the
// placement, its own, is written too.
TEST_F(WindowEvents, AnExitFromAnotherThreadIsTakenAtTheNextPump) {
  runtime_hooks::ScopedHooks<RendererCalls> renderer(g_rendererCalls, kNotedFlush);
  Pump(Poll({Moved(7, 8)}));
  EXPECT_EXIT(
      {
        std::thread(&ExitFromAnotherThread).detach();
        for (;;) {
          Pump(Poll());
          std::this_thread::sleep_for(1ms);
        }
      },
      testing::ExitedWithCode(0), "^\\[test\\] pipeline cache flushed\n$");
  EXPECT_EQ(PlacementLines(), (std::vector<std::string>{"window_x = 7", "window_y = 8"}));
}

// A main thread that never pumps again (a game stuck in a loop) is not
// waited for past the grace: the rows are still committed, but the
// placement, which only the main thread may touch, is not written.
TEST_F(WindowEvents, AnExitFromAnotherThreadDoesNotWaitForAStuckMainThread) {
  runtime_hooks::ScopedHooks<RendererCalls> renderer(g_rendererCalls, kNotedFlush);
  Pump(Poll({Moved(9, 10)}));
  EXPECT_EXIT(
      {
        std::thread(&ExitFromAnotherThread).detach();
        std::this_thread::sleep_for(10 * kExitRequestGrace);
        std::_Exit(9);
      },
      testing::ExitedWithCode(0), "^\\[test\\] pipeline cache flushed\n$");
  EXPECT_TRUE(Unchanged());
}

// ---- The auto-exit timer and a guest ending at once, in child processes.
//
// Mend: only the window-close road claimed the exit, so a timer whose grace
// ran out while a guest ending was still stopping ended the process with 0
// where the ending asked for 3. Both roads claim the same exit now: the
// first one leaves with its code, and the other waits for it.

// The real timer's body, due at once, reaching the window-close glue as
// RuntimeMain's hooks make it.
void StartAutoExitTimer() {
  g_videoHooks.EndProcessFromAnotherThread = &ExitFromAnotherThread;
  std::thread([] { StallWatchdog::AutoExitAfter(1, [](std::chrono::seconds) {}); }).detach();
}
// A stop before exit that outlasts the timer's grace.
void StopSlowly() { std::this_thread::sleep_for(kExitRequestGrace + 1500ms); }
void StartTheTimerThenStopSlowly() {
  StartAutoExitTimer();
  StopSlowly();
}
void FlushSlowly() { std::this_thread::sleep_for(1500ms); }

constexpr const char* kHandlersRan = "[test] exit handlers ran\n";
void NoteExitHandlers() { std::fputs(kHandlersRan, stderr); }

struct ExitRace {
  const char* name;
  void (*child)();
  int code;  // the one that stands
  // The guest's ending left through exit(), which ran its handlers; else
  // the timer's immediate end did.
  bool ordinaryExit;
};

const ExitRace kExitRaces[] = {
    {"the timer runs out while the guest's ending stops",
     [] {
       g_cpuHooks.stopBeforeExit = &StartTheTimerThenStopSlowly;
       Exit(3);
     },
     3, true},
    {"the guest's ending comes within the timer's grace",
     [] {
       StartAutoExitTimer();
       std::this_thread::sleep_for(300ms);
       g_cpuHooks.stopBeforeExit = &StopSlowly;
       Exit(3);
     },
     3, true},
    {"the timer runs out while a reset stops",
     [] {
       g_cpuHooks.stopBeforeExit = &StartTheTimerThenStopSlowly;
       OSResetSystem();
     },
     0, true},
    {"an ending that comes while the timer flushes waits for it",
     [] {
       g_rendererCalls.flushPipelineCache = &FlushSlowly;
       StartAutoExitTimer();
       std::this_thread::sleep_for(kExitRequestGrace + 300ms);
       Exit(3);
     },
     0, false},
};

using ExitRaces = report_test::ReportFolderTest;

TEST_F(ExitRaces, OneRoadLeavesAndItsCodeStands) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const ExitRace& race : kExitRaces) {
    EXPECT_EXIT(
        {
          report_test::NoPopups();
          SetRunLogDirectory(dir);
          ProcessExit::Arm();
          std::atexit(&NoteExitHandlers);
          race.child();
        },
        testing::ExitedWithCode(race.code),
        testing::AllOf(testing::HasSubstr("[runtime] autoexit after 1 s\n"),
                       race.ordinaryExit ? testing::Matcher<const std::string&>(testing::HasSubstr(kHandlersRan))
                                         : testing::Not(testing::HasSubstr(kHandlersRan))))
        << race.name;
  }
}

}  // namespace
