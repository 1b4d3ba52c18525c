// The LAN menu's test and dump aids, switched on by environment variables.
#include <cmath>

#include "tests/config/config_test_support.h"
#include "tests/ui/netplay_ui_test_support.h"

namespace netplay_ui_test {
namespace {

using NetplayLobby::Phase;
using testing::ElementsAre;
using testing::HasSubstr;

class Aids : public NetplayUiTest {
 protected:
  void SetUp() override {
    NetplayUiTest::SetUp();
    // Variables set in the shell that runs the tests would otherwise switch aids on and add calls
    // or output that a test doesn't expect.
    for (const char* name :
         {"HALVQ_LOBBY_TEST", "HALVQ_TAP_SCRIPT", "HALVQ_DUMP_PROFILES", "HALVQ_DUMP_LAYOUT", "HALVQ_DUMP_STATES"}) {
      environment_.Unset(name);
    }
  }
  config_test::ScopedEnvironment environment_;
};

TEST_F(Aids, OnlyExactlyHostOrJoinRunsTheLobbyTest) {
  // The value must match in full: a different case, a longer word, an empty string and a trailing
  // space are all refused.
  for (const char* mode : {"Host", "hosting", "", "join "}) {
    // The switch is read once and then remembered, so without this reset each later value in the
    // loop would go unnoticed.
    NetplayUiTesting::ResetAids();
    environment_.Set("HALVQ_LOBBY_TEST", mode);
    EXPECT_FALSE(ui::LobbyTest()) << '"' << mode << '"';
  }
  EXPECT_TRUE(Calls().empty());

  NetplayUiTesting::ResetAids();
  environment_.Set("HALVQ_LOBBY_TEST", "host");
  testing::internal::CaptureStderr();
  Frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] netplay test: host\n");
  EXPECT_THAT(Calls(), ElementsAre("Host 2 0"));
  TheWorld().snapshot.phase = PhaseOf(Phase::Hosting);
  TheWorld().snapshot.members = {{0, "Ann"}};
  Frame();
  // Reading Calls() also empties it, since the Host call matched above is no longer there. The
  // host alone in the room doesn't start; a second member is needed.
  EXPECT_TRUE(Calls().empty());
  TheWorld().snapshot.members.push_back({1, "Bo"});
  Frame();
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("Start", "Start")) << "asked again every frame while it holds";
  TheWorld().snapshot.phase = PhaseOf(Phase::Restarting);
  TheWorld().planReady = true;
  TheWorld().plan.id = 9;
  Frame();
  // The plan is offered again while the phase is still Restarting, to show that it isn't handed
  // over twice.
  TheWorld().planReady = true;
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("Restart 9")) << "one hand-over";
}

TEST_F(Aids, TheJoinTestJoinsARoomThatAppearsAfterAFailureAndPrintsEachFailureOnce) {
  environment_.Set("HALVQ_LOBBY_TEST", "join");
  Frame();
  EXPECT_THAT(Calls(), ElementsAre("Browse"));
  testing::internal::CaptureStderr();
  TheWorld().snapshot.phase = PhaseOf(Phase::Message);
  TheWorld().snapshot.message = "No reply.";
  Frame();
  // The second frame shows the same failure again, yet the log below holds it once.
  Frame();
  TheWorld().snapshot.phase = PhaseOf(Phase::Browsing);
  // The 4 identifies the room and comes back in the Join call. The room appears only after the
  // failure, so the aid must go on looking once a message has been shown.
  TheWorld().snapshot.rooms = {Room(4, "Ann's room", 1, false, true)};
  Frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] netplay test: failed: No reply.\n"
            "[runtime] netplay test: joining 'Ann's room' at 10.0.0.4 (Tailscale)\n");
  EXPECT_THAT(Calls(), ElementsAre("Join 4"));
}

TEST_F(Aids, ATapScriptSkipsEntriesThatAreNotThreeNumbersAndPlaysTheRestOnTime) {
  // An entry is milliseconds, x and y, with x and y as fractions of the window. The middle one has
  // too few fields and is dropped without harming its neighbours.
  EXPECT_EQ(ui::ParseTapScript("100:0.25:0.5,oops:1,300:1:0").size(), 2u);
  environment_.Set("HALVQ_TAP_SCRIPT", "100:0.25:0.5,oops:1,300:1:0");
  testing::internal::CaptureStderr();
  ui::ScriptedTaps();
  // The first call starts the script's clock. The test's time moves only by the additions below,
  // so nothing is due yet.
  EXPECT_EQ(ui::g_tap.load(), 0u);
  TheWorld().now += std::chrono::milliseconds(100);
  ui::ScriptedTaps();
  // Taking the tap out leaves 0 behind, so the next check can see only a new tap.
  const uint64_t first = ui::g_tap.exchange(0);
  // Bit 63 marks a tap, so one at 0, 0 still differs from no tap. x is in bits 16 to 31 and y in
  // bits 0 to 15, each scaled by 65535 and cut down: 0.25 gives 16383 and 0.5 gives 32767.
  EXPECT_EQ(first, uint64_t{1} << 63 | uint64_t{16383} << 16 | 32767) << "x 0.25, y 0.5";
  // This makes 299 ms in all, one short of the second tap; the step after it reaches 300 exactly.
  TheWorld().now += std::chrono::milliseconds(199);
  ui::ScriptedTaps();
  EXPECT_EQ(ui::g_tap.load(), 0u);
  TheWorld().now += std::chrono::milliseconds(1);
  ui::ScriptedTaps();
  EXPECT_EQ(ui::g_tap.load(), uint64_t{1} << 63 | uint64_t{65535} << 16);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] tap script: 0.25, 0.50\n[runtime] tap script: 1.00, 0.00\n");
}

TEST(TapScripts, NumbersOutsideTheWindowOrNotNumbersAtAllNeverReachTheIntegerTap) {
  // nan, -inf and 1e30 do parse as numbers, so those two entries are kept, and it is left to Tap
  // to bring them into range. The empty entry and x are dropped.
  const std::vector<ui::ScriptTap> taps = ui::ParseTapScript("0:nan:-inf,5:2:1e30,,x");
  ASSERT_EQ(taps.size(), 2u);
  EXPECT_EQ(taps[1].at, 5);
  for (const ui::ScriptTap& tap : taps) ui::Tap(tap.x, tap.y);  // must not overflow
  // The slot holds one tap, so only the last remains: x 2 and y 1e30 are both held at 1, which is
  // 65535.
  EXPECT_EQ(ui::g_tap.exchange(0), uint64_t{1} << 63 | uint64_t{65535} << 16 | 65535);
  ui::Tap(std::nanf(""), 0.5f);
  EXPECT_EQ(ui::g_tap.exchange(0), uint64_t{1} << 63 | 32767) << "NaN reads as 0";
}

TEST_F(Aids, ProfilesDumpOnlyForALeadingOneAndOnlyChanges) {
  TheWorld().profiles = {0x2BB, 0x1};
  struct Case {
    const char* value;
    bool on;
  };
  // Only the first character counts, so 10 switches the dump on.
  for (const Case& c : {Case{"10", true}, Case{"0", false}, Case{"yes", false}}) {
    NetplayUiTesting::ResetAids();
    environment_.Set("HALVQ_DUMP_PROFILES", c.value);
    testing::internal::CaptureStderr();
    // The list stays the same through all 60 calls, so one line is expected rather than a repeated
    // one.
    for (int i = 0; i < 60; ++i) ui::DumpProfiles();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, c.on ? "[runtime] profiles (scene FFFF, 2): 2BB 001 \n" : "") << c.value;
  }
}

TEST_F(Aids, LayoutDumpsPrintPaneRectanglesAndCantLoadLinesOnce) {
  WriteGameFile("menu.arc", layout_fixtures::MenuArchive());
  // Semicolons separate the names. The empty one in the middle isn't skipped: it is tried and
  // reported with nothing after the message.
  environment_.Set("HALVQ_DUMP_LAYOUT", "menu.arc;;missing.arc");
  testing::internal::CaptureStderr();
  ui::DumpLayouts();
  ui::DumpLayouts();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime] layout menu.arc RootPane: x 0 y 0 w 608 h 456\n"));
  EXPECT_THAT(log, HasSubstr("[runtime] layout dump: can't load \n"));
  EXPECT_THAT(log, HasSubstr("[runtime] layout dump: can't load missing.arc\n"));
  // Counts every occurrence by searching again one character past the last hit, since HasSubstr
  // can't tell one line from two.
  size_t count = 0;
  for (size_t at = log.find("can't load missing.arc"); at != std::string::npos;
       at = log.find("can't load missing.arc", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << "the dump runs once";
}

TEST_F(Aids, MenuStatesPrintWhenTheyChange) {
  environment_.Set("HALVQ_DUMP_STATES", "2BB");
  TheWorld().states = "[2BB 00000000]";
  testing::internal::CaptureStderr();
  Frame();
  // The states are unchanged on this frame, so it must add no line.
  Frame();
  TheWorld().states = "[2BB 00000001]";
  Frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[runtime] states: [2BB 00000000]\n[runtime] states: [2BB 00000001]\n");
}

// The menu-state switch is looked at on every frame, the layout switch on
// every frame until it is first found (then the dump runs once); the other
// switches are read on the first frame only.
TEST_F(Aids, TheStatesAndLayoutSwitchesAreSeenWhenSetLater) {
  WriteGameFile("menu.arc", layout_fixtures::MenuArchive());
  TheWorld().states = "[2BB 00000000]";
  TheWorld().profiles = {0x2BB};
  // This first frame runs with all switches unset, which fixes the answer for those that are read
  // only once.
  Frame();
  environment_.Set("HALVQ_DUMP_STATES", "2BB");
  environment_.Set("HALVQ_DUMP_LAYOUT", "menu.arc");
  environment_.Set("HALVQ_DUMP_PROFILES", "1");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 30; ++i) Frame();
  environment_.Unset("HALVQ_DUMP_STATES");
  // The states change after the switch is unset, so a remembered switch would print 00000001.
  TheWorld().states = "[2BB 00000001]";
  Frame();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[runtime] states: [2BB 00000000]\n"));
  EXPECT_THAT(log, testing::Not(HasSubstr("00000001"))) << "unset again";
  EXPECT_THAT(log, HasSubstr("[runtime] layout menu.arc RootPane: x 0 y 0 w 608 h 456\n"));
  // The first and last hits coincide only if there is one. The check above has already ruled out
  // that both are missing.
  EXPECT_EQ(log.find("RootPane"), log.rfind("RootPane")) << "the layout dump runs once";
  EXPECT_THAT(log, testing::Not(HasSubstr("profiles"))) << "read on the first frame only";
}

}  // namespace
}  // namespace netplay_ui_test

namespace netplay_ui_test {
namespace {

TEST(TapScriptSeeds, EachSeedHoldsATapPerEntryButTheBadOnes) {
  size_t seeds = 0;
  const std::filesystem::path corpus = std::filesystem::path(FERROWICK_SOURCE_DIR) / "fuzz" / "corpus" / "tap_script";
  // Reads the checked-in corpus itself, and each file must give at least one tap, so a seed that
  // the parser rejects whole is noticed.
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    EXPECT_FALSE(ui::ParseTapScript(config_test::ReadFile(entry.path())).empty()) << entry.path();
    ++seeds;
  }
  // Without a minimum count an empty folder would pass, because the loop would check nothing.
  EXPECT_GE(seeds, 3u);
}

}  // namespace
}  // namespace netplay_ui_test
