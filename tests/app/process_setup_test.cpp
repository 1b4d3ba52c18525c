// The start-up's process preparation and its LAN-play step.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/app/runtime_main.h"
#include "runtime/cpu/hooks.h"
#include "runtime/netplay/netplay_session.h"
#include "runtime/ui/netplay_ui.h"
#include "tests/support/nice_privilege.h"
#include "tests/support/stand_in_log.h"

namespace {

// A refused priority raise is one line with the system's error number, and
// start-up goes on.
TEST(PrepareProcessDeathTest, RefusedPriorityIsLogged) {
  // The threadsafe style runs the child as a fresh start of the test program, so it does not
  // inherit this process's threads or state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The privilege is dropped in the child, so later tests keep theirs. Code 3 tells a child that
  // could not drop it from one whose PrepareProcess misbehaved. The pattern is anchored at both
  // ends, so one extra line on standard error fails the test; 13 is EACCES on Linux.
  EXPECT_EXIT(
      {
        if (!test_support::DropNicePrivilege()) std::_Exit(3);
        PrepareProcess();
        std::fputs("going on\n", stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^\\[runtime\\] SetPriorityClass failed: 13\ngoing on\n$");
}

// What the start-up's session calls saw, for the test below.
struct PendingSession {
  NetplaySession::Config config;
  // Handed over through its own out-parameter, apart from config.file.
  int file = 0;
};
std::optional<PendingSession> g_pendingSession;
std::optional<NetplaySession::Config> g_environmentSession;
NetplaySession::StallHandler g_stallHandler = nullptr;

const RuntimeMainCalls kWatchedSessionCalls{
    .takePendingSession =
        [](NetplaySession::Config& config, int& file) {
          // Recorded before the answer is chosen, so a call that finds nothing still shows in the
          // order.
          StandInLog::Record("NetplayStart::TakePendingSession");
          if (!g_pendingSession) return false;
          config = g_pendingSession->config;
          file = g_pendingSession->file;
          return true;
        },
    .loadNetplayConfig =
        [](NetplaySession::Config& config) {
          StandInLog::Record("NetplaySession::LoadConfigFromEnvironment");
          if (!g_environmentSession) return false;
          config = *g_environmentSession;
          return true;
        },
    .startNetplaySession =
        [](const NetplaySession::Config& config) {
          // The two flags tell who filled them in: neither config in the test sets autopilot or
          // file. The environment's session logs 0 and 0, so the 1 and the 5 of session 77 must
          // come from StartPendingLanSession.
          StandInLog::Record("NetplaySession::Start session=" + std::to_string(config.sessionId) +
                             " autopilot=" + std::to_string(int{config.autopilot}) +
                             " file=" + std::to_string(config.file));
          return true;
        },
    .setNetplayStallHandler =
        [](NetplaySession::StallHandler handler) {
          StandInLog::Record("NetplaySession::SetStallHandler");
          g_stallHandler = handler;
        },
};

// A pending session from the restart hand-over starts with autopilot on and
// its file number, and the environment is not asked; otherwise the
// environment's session starts; the stall handler is registered in every case.
TEST(StartPendingLanSession, PendingFileThenEnvironment) {
  runtime_hooks::ScopedHooks calls(g_runtimeMainCalls, kWatchedSessionCalls);
  NetplaySession::Config handedOver;
  handedOver.sessionId = 77;
  NetplaySession::Config fromEnvironment;
  fromEnvironment.sessionId = 88;
  struct Case {
    const char* name;
    std::optional<PendingSession> pending;
    std::optional<NetplaySession::Config> environment;
    // The exact calls in order; a missing, extra or swapped call fails the case.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"nothing pending",
       std::nullopt,
       std::nullopt,
       {"NetplayStart::TakePendingSession", "NetplaySession::LoadConfigFromEnvironment",
        "NetplaySession::SetStallHandler"}},
      {"the hand-over file",
       PendingSession{handedOver, 5},
       fromEnvironment,
       {"NetplayStart::TakePendingSession", "NetplaySession::Start session=77 autopilot=1 file=5",
        "NetplaySession::SetStallHandler"}},
      {"the environment",
       std::nullopt,
       fromEnvironment,
       {"NetplayStart::TakePendingSession", "NetplaySession::LoadConfigFromEnvironment",
        "NetplaySession::Start session=88 autopilot=0 file=0", "NetplaySession::SetStallHandler"}},
  };
  for (const Case& c : cases) {
    g_pendingSession = c.pending;
    g_environmentSession = c.environment;
    // Cleared for each case, or the handler registered by the case before would satisfy the check.
    g_stallHandler = nullptr;
    // Throws away records left from earlier, so the second Take returns this case's calls alone.
    StandInLog::Take();
    StartPendingLanSession();
    EXPECT_EQ(StandInLog::Take(), c.calls) << c.name;
    EXPECT_EQ(g_stallHandler, &NetplayUi::OnSessionStall) << c.name;
  }
  // The globals outlive the test; emptied so that no session stays scripted.
  g_pendingSession = std::nullopt;
  g_environmentSession = std::nullopt;
}

}  // namespace
