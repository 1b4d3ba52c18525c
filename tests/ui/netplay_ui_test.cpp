// The LAN menu's screens and lobby flow over a fake lobby and session.
#include "runtime/cpu/hooks.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "tests/ui/netplay_ui_test_support.h"

namespace netplay_ui_test {
namespace {

using NetplayLobby::Phase;
using testing::ElementsAre;
using testing::HasSubstr;

// The menu's screens are walked through against the fake lobby, session and game state in
// TheWorld(). A test sets what the fakes answer, presses remote buttons or taps, and draws a
// frame, which is where the menu acts on the input. It then checks the screen in ui::g_ui and the
// requests recorded by the fakes. Calls() empties that record, so each check covers only what was
// asked since the one before. Tests of the status shown in a session, the window events during a
// stall and the line breaks of notices follow the same pattern or call the function directly.
class LanMenu : public NetplayUiTest {
 protected:
  // The game's file screen waits, so the menu may open over it.
  void OpenMenu() {
    TheWorld().scene = 10;
    TheWorld().fileWaiting = true;
    ui::PressToggle();
    Frame();
  }
  // Confirms through the remote (A), as a player does.
  void Confirm() { Press(ui::kPadA); }
};

TEST_F(LanMenu, DuringASessionOnlyTheStatusShows) {
  UseSmallAssets();
  TheWorld().sessionActive = true;
  TheWorld().status.active = false;
  // A menu screen is left open on purpose, so the empty draw list also shows that the session
  // keeps the menu from being drawn.
  ui::g_ui.screen = ui::LanMenu;
  Frame();
  EXPECT_EQ(Background()->VtxBuffer.Size, 0) << "an inactive status draws nothing";

  TheWorld().status.active = true;
  struct Case {
    const char* name;
    int32_t waitingFor;
    uint32_t waitedMs;
    uint32_t desyncFrame;
    bool banner;
  };
  // The wait has to be longer than 700 ms, so 700 and 701 stand on either side of the limit. The
  // last case keeps the wait at 700, which leaves the desync as the only reason for the banner.
  const Case cases[] = {
      {"nothing to say", -1, 0, 0, false},
      {"700 ms is not long yet", 1, 700, 0, false},
      {"701 ms shows the wait", 1, 701, 0, true},
      {"a desync while nobody is waited for long", 1, 700, 9, true},
  };
  for (const Case& c : cases) {
    TheWorld().status.waitingFor = c.waitingFor;
    TheWorld().status.waitedMs = c.waitedMs;
    TheWorld().status.desyncFrame = c.desyncFrame;
    Frame();
    EXPECT_EQ(Background()->VtxBuffer.Size > 0, c.banner) << c.name;
    if (c.banner) {
      // The banner's box is drawn before its text, so the first vertex has the box's colour.
      EXPECT_EQ(Background()->VtxBuffer[0].col, IM_COL32(0x14, 0x28, 0x5A, 180)) << c.name;
    }
  }
  EXPECT_TRUE(Calls().empty()) << "the lobby is not asked during a session";
}

TEST_F(LanMenu, ALostPlayersOkNeedsAFreshPress) {
  TheWorld().sessionActive = true;
  TheWorld().status.active = true;
  TheWorld().status.lostPlayer = 1;
  TheWorld().remoteHold = ui::kPadA;  // held when the dialog comes up
  Frame();
  Frame();
  EXPECT_TRUE(Calls().empty());
  // The release gets a frame of its own. Only after the dialog has seen the buttons up does a held
  // button count as a press.
  TheWorld().remoteHold = 0;
  Frame();
  TheWorld().remoteHold = ui::kPad2;
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("EndSession"));
}

TEST_F(LanMenu, JoinBrowsesAndConfirmsOnlyAnOpenListedRoom) {
  OpenMenu();
  EXPECT_EQ(ui::g_ui.screen, ui::LanMenu);
  // The menu opens with Join selected, so a plain Confirm starts browsing.
  Confirm();
  Frame();
  EXPECT_EQ(ui::g_ui.screen, ui::RoomList);
  EXPECT_THAT(Calls(), ElementsAre("Browse"));

  Press(ui::kPadLeft);  // Down on a sideways remote
  Frame();
  EXPECT_EQ(ui::g_ui.selection, 0) << "Down on an empty list keeps 0";

  // Selection 0 is now the closed room, which can be selected but not joined.
  TheWorld().snapshot.rooms = {Room(5, "Ann", 1, /*closed=*/true), Room(6, "Bo", 2)};
  Confirm();
  Frame();
  EXPECT_EQ(ui::g_ui.screen, ui::RoomList) << "a closed room is not joined";
  Press(ui::kPadLeft);
  Frame();
  EXPECT_EQ(ui::g_ui.selection, 1);
  // Selection 1 now points past the end of a list of one, and Confirm must not read a room there.
  // The selection itself stays at 1, which is why the same Confirm joins room 6 once both rooms
  // are back.
  TheWorld().snapshot.rooms.resize(1);
  Confirm();
  Frame();
  EXPECT_TRUE(Calls().empty()) << "the list shrank below the selection";

  TheWorld().snapshot.rooms = {Room(5, "Ann", 1, true), Room(6, "Bo", 2)};
  Confirm();
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("Join 6"));
  EXPECT_EQ(ui::g_ui.screen, ui::RoomLobby);
}

TEST_F(LanMenu, TheRoomListShowsFourRowsAroundTheSelection) {
  struct Case {
    int32_t selection;
    std::vector<int32_t> rows;  // room indexes of the tappable rows, top first
  };
  // The window of four moves only as far as it must to hold the selection: 2 still fits in rows 0
  // to 3, 4 becomes the bottom row of 1 to 4, and 5 that of 2 to 5.
  const Case cases[] = {{0, {0, 1, 2, 3}}, {2, {0, 1, 2, 3}}, {4, {1, 2, 3, 4}}, {5, {2, 3, 4, 5}}};
  for (int i = 0; i < 6; ++i) TheWorld().snapshot.rooms.push_back(Room(static_cast<uint64_t>(i + 1), "R", 1));
  ui::Show(ui::RoomList, 0);
  for (const Case& c : cases) {
    ui::g_ui.selection = c.selection;
    Frame();
    std::vector<int32_t> rows;
    for (const ui::Hit& hit : ui::g_hits) {
      // Hits with a negative index are not rooms. The Back corner is one of them and is checked on
      // its own below.
      if (hit.index >= 0) rows.push_back(hit.index);
    }
    EXPECT_EQ(rows, c.rows) << c.selection;
    ASSERT_FALSE(ui::g_hits.empty());
    EXPECT_EQ(ui::g_hits.back().actions, ui::kBack) << "and the Back corner";
  }
}

TEST_F(LanMenu, TappingADialogButtonUsesTheRectanglesOfTheFrameDrawnLast) {
  OpenMenu();
  // Layout y counts upwards from the middle of the view, so 43 - 161 = -118 is a point below it.
  // TapAt begins a frame to find the view but does not draw the menu, so the rectangles are still
  // those from OpenMenu.
  TapAt(126, 43 - 161);  // "Create Room"
  Frame();
  EXPECT_EQ(ui::g_ui.screen, ui::SaveHint);
  EXPECT_EQ(ui::g_ui.selection, 0);
}

TEST_F(LanMenu, ARoomSizeConfirmedOnTheGameScreenHostsOrWarns) {
  TheWorld().scene = 10;
  TheWorld().fileWaiting = false;
  TheWorld().playersState = 2;
  TheWorld().fileCursor = 1;
  ui::g_ui.screen = ui::SizeHint;
  // The game's cursor counts from 0, so 0 is one player, and the 2 used further down is a room for
  // three.
  TheWorld().playersCursor = 0;
  Press(ui::kPadA);
  Frame();
  EXPECT_EQ(ui::g_ui.countWarning, 149) << "one player is no room";
  EXPECT_TRUE(Calls().empty());

  TheWorld().playersCursor = 2;
  Press(ui::kPad2);
  Frame();
  // Three players, then the file cursor 1, passed on as it is.
  EXPECT_THAT(Calls(), ElementsAre("Host 3 1"));
  EXPECT_EQ(ui::g_ui.screen, ui::RoomLobby);
}

TEST_F(LanMenu, AHostWhoCancelsLeavesTheGamesPlayerCountScreenWithFourPressesOfOne) {
  ui::g_ui.screen = ui::RoomLobby;
  TheWorld().snapshot.phase = PhaseOf(Phase::Hosting);
  TheWorld().snapshot.members = {{0, "Ann"}};
  Frame();
  Press(ui::kPadDown);  // Right on a sideways remote: to Cancel
  Frame();
  EXPECT_EQ(ui::g_ui.selection, 1);
  // Remote and not Press: A has to be still down after the dialog closes, for the samples below to
  // show that the game does not get it.
  Remote(ui::kPadA);
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("Stop"));
  EXPECT_EQ(ui::g_ui.screen, ui::Couch);
  std::vector<uint32_t> seen;
  // Each call is one sample through the filter. The first four carry the button 1 in place of A,
  // and the two after them show that the presses end while A is still withheld.
  for (int i = 0; i < 6; ++i) seen.push_back(Remote(ui::kPadA).hold);
  EXPECT_THAT(seen, ElementsAre(ui::kPad1, ui::kPad1, ui::kPad1, ui::kPad1, 0u, 0u))
      << "A, which closed the dialog and is still held, is held back";
  Remote(0);
  EXPECT_EQ(Remote(ui::kPadA).hold, ui::kPadA) << "released once, A reaches the game again";
}

TEST_F(LanMenu, StartNeedsASecondMember) {
  ui::g_ui.screen = ui::RoomLobby;
  TheWorld().snapshot.phase = PhaseOf(Phase::Hosting);
  TheWorld().snapshot.members = {{0, "Ann"}};
  // Start is selected from the beginning, so the missing second member is the only thing that
  // stops this Confirm.
  Confirm();
  Frame();
  EXPECT_TRUE(Calls().empty());
  TheWorld().snapshot.members.push_back({1, "Bo"});
  Confirm();
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("Start"));
}

TEST_F(LanMenu, LobbyMessagesShowOnceAndAFailedHandOverSaysSo) {
  OpenMenu();
  TheWorld().snapshot.phase = PhaseOf(Phase::Message);
  // An empty message still has to give the player something to read, so a general text takes its
  // place.
  TheWorld().snapshot.message = "";
  Frame();
  EXPECT_EQ(ui::g_ui.screen, ui::Notice);
  EXPECT_EQ(ui::g_ui.message, "Something went wrong.");
  TheWorld().snapshot.message = "The host left.";
  Frame();
  EXPECT_EQ(ui::g_ui.message, "Something went wrong.") << "a shown notice is not replaced";
  // The fake's Stop only records the call and leaves the phase alone. The test therefore sets Idle
  // itself, or the lobby would go on reporting a message.
  TheWorld().snapshot.phase = PhaseOf(Phase::Idle);
  Confirm();
  Frame();
  EXPECT_EQ(ui::g_ui.screen, ui::LanMenu);
  EXPECT_THAT(Calls(), ElementsAre("Stop"));

  TheWorld().snapshot.phase = PhaseOf(Phase::Restarting);
  // The fake hands the plan out once, and its restart fails unless told otherwise. The menu must
  // then stop the lobby and explain, not stay in the restarting state.
  TheWorld().planReady = true;
  TheWorld().plan.id = 77;
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("Restart 77", "Stop"));
  EXPECT_EQ(ui::g_ui.message, "Couldn't start the session on this device.");
  EXPECT_FALSE(ui::g_ui.restarting);
}

TEST_F(LanMenu, EveryScreenChangeIsLoggedAndRestartsTheFadeIn) {
  UseSmallAssets();
  // Show writes its log line at once, so the capture has to begin before the first call.
  testing::internal::CaptureStderr();
  ui::Show(ui::RoomList, 0);
  Frame();
  Frame();
  // 110 x 2/8 is 27.5, rounded to 28. After the change of screen, 110 x 1/8 is 13.75, rounded to
  // 14.
  EXPECT_EQ(Background()->VtxBuffer[0].col, IM_COL32(0, 0, 0, 28)) << "second frame: veil at 2/8 of 110";
  Press(ui::kPadB);
  Frame();
  EXPECT_EQ(ui::g_ui.screen, ui::LanMenu);
  EXPECT_EQ(Background()->VtxBuffer[0].col, IM_COL32(0, 0, 0, 14)) << "the new screen starts at 1/8";
  ui::Show(42, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime] netplay ui: couch -> rooms\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] netplay ui: rooms -> Join or Create Room\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] netplay ui: Join or Create Room -> ?\n"));
  Frame();  // an unknown screen draws nothing and does not fail
}

// The hook is a lambda without captures, so it counts in a variable outside the test.
int g_pumps = 0;

TEST_F(LanMenu, AStalledSessionPumpsTheWindowAtMostEvery33Milliseconds) {
  GxBridgeCalls calls{};
  calls.update = []() -> const EaselEvent* { return nullptr; };
  VideoHooks hooks{};
  hooks.ProcessEaselEvents = [](const EaselEvent*) { ++g_pumps; };
  runtime_hooks::ScopedHooks<GxBridgeCalls> bridge(g_gxBridgeCalls, calls);
  runtime_hooks::ScopedHooks<VideoHooks> video(g_videoHooks, hooks);
  ASSERT_FALSE(g_easelFrameActive) << "outside a renderer frame nothing is drawn or presented";
  g_pumps = 0;
  std::vector<int> seen;
  // The clock stands at 0, 20, 32, 33 and 73 ms at the five stalls. The first pumps at once, 20
  // and 32 are too early, 33 pumps and starts a new interval, and 73 is 40 ms after that.
  for (const int stepMs : {0, 20, 12, 1, 40}) {
    TheWorld().now += std::chrono::milliseconds(stepMs);
    ui::OnSessionStall();
    seen.push_back(g_pumps);
  }
  EXPECT_THAT(seen, ElementsAre(1, 1, 1, 2, 3)) << "32 ms after a pump is too soon, 33 is not";
}

TEST(NoticeLines, LongMessagesBreakAtASpaceNearTheMiddle) {
  struct Case {
    std::string message;
    std::vector<std::string> lines;
  };
  // The last message has 42 characters, so its middle is 21. It breaks at the space at index 26,
  // the first one after the middle, although the one at 18 is nearer. The space itself is dropped
  // from both lines.
  const Case cases[] = {
      {std::string(26, 'a') + " bcd", {std::string(26, 'a') + " bcd"}},  // exactly 30
      {std::string(31, 'a'), {std::string(31, 'a')}},                     // no space
      {"Couldn't start the session on this device.", {"Couldn't start the session", "on this device."}},
  };
  for (const Case& c : cases) EXPECT_EQ(NetplayUi::NoticeLines(c.message), c.lines) << c.message;
}

}  // namespace
}  // namespace netplay_ui_test
