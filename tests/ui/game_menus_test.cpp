// The game's menu probes: this game shows none of the menus they describe,
// and the state dump reads its list of ids once.
#include "runtime/ui/game_menus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A trailing character that is not a digit closes the list even when it follows a good number: in
// "12;34" the piece gives 0x12 and the rest is not looked at, so 0x34 is missing. Ids wider than
// 16 bits are cut, not refused.
TEST(GameMenus, StateIdListsStopAtTheFirstPieceThatIsNotHexadecimal) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<uint16_t> ids;
  };
  const Case cases[] = {
      {"comma", "1a,2B", {0x1A, 0x2B}},
      {"blank", "12 34", {0x12, 0x34}},
      {"semicolon ends the list", "12;34", {0x12}},
      {"0x prefixes and mixed separators", " 0x10,\t0X2f  3 ", {0x10, 0x2F, 0x3}},
      {"low 16 bits kept", "12345,FFFFFFFFF1", {0x2345, 0xFFF1}},
      {"a word ends it", "7,zz,8", {0x7}},
      {"empty", "", {}},
      {"only separators", " , ,", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(GameMenus::ParseStateIds(c.text), c.ids) << c.name;
}

// The list of ids is fixed for the whole process by the first call of DumpStates, so a test that
// called it earlier in the same run would make this one fail.
TEST(GameMenus, DumpStatesListsEachIdWithItsStateAndReadsTheVariableOnce) {
  setenv("HALVQ_DUMP_STATES", "1a,2B", 1);
  EXPECT_EQ(GameMenus::DumpStates(), "[01A 00000000][02B 00000000]");
  setenv("HALVQ_DUMP_STATES", "3", 1);
  // Were the variable read again, the text would now hold the one id 3.
  EXPECT_EQ(GameMenus::DumpStates(), "[01A 00000000][02B 00000000]") << "read on the first call only";
  unsetenv("HALVQ_DUMP_STATES");
}

TEST(GameMenus, NoMenuOfTheseProbesShowsInThisGame) {
  // The switch names the same id that HasProfile is asked about next.
  setenv("HALVQ_DUMP_OBJ", "2a", 1);
  EXPECT_FALSE(GameMenus::HasProfile(0x2A));
  EXPECT_TRUE(GameMenus::Profiles().empty());
  EXPECT_EQ(GameMenus::CurrentScene(), GameMenus::kNoScene);
  EXPECT_EQ(GameMenus::FileSelectRawCursor(), -1);
  EXPECT_EQ(GameMenus::CourseMenuCursor(), -1);
  EXPECT_FALSE(GameMenus::FileSelectWaiting());
  EXPECT_FALSE(GameMenus::SelectPlayersSettled());
  EXPECT_FALSE(GameMenus::PauseMenuOpen());
  EXPECT_EQ(GameMenus::PauseMenuKind(), 0);
  EXPECT_EQ(GameMenus::CourseSelectMenuObject(), 0u);
  EXPECT_EQ(GameMenus::SelectCursorObject(), 0u);
  GameMenus::DumpObjectChanges();  // writes nothing, whatever the switch names
  unsetenv("HALVQ_DUMP_OBJ");
}

}  // namespace
