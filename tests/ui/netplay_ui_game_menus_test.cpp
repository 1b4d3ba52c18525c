// How the LAN menu rides on a title's menus: remote filtering, taps turned
// into presses, and the world-map menu's panes in real guest memory.
#include <bit>
#include <cstring>

#include "runtime/cpu/memory.h"
#include "tests/ui/netplay_ui_test_support.h"

namespace netplay_ui_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

void Put32(uint32_t address, uint32_t value) { Memory::Write32(address, value); }
void PutF32(uint32_t address, float value) { Put32(address, std::bit_cast<uint32_t>(value)); }
float GetF32(uint32_t address) { return Memory::ReadFloat32(address); }

// Layout panes as the title keeps them in guest memory.
class GuestPanes {
 public:
  uint32_t Make(const std::string& name, uint32_t parent = 0) {
    const uint32_t pane = next_;
    next_ += 0x100;
    Put32(pane + 0x0C, parent);
    Put32(pane + 0x14, pane + 0x14);  // an empty child list
    Put32(pane + 0xB8, 0xFFFF0001);   // opaque and visible
    PutF32(pane + 0x98, 1);
    uint8_t* text = Memory::GetPointer(pane + 0xBC, 18);
    std::memset(text, 0, 18);
    std::memcpy(text, name.data(), name.size());
    if (parent != 0) {
      uint32_t node = parent + 0x14;
      while (Memory::Read32(node) != parent + 0x14) node = Memory::Read32(node);
      Put32(node, pane + 4);
      Put32(pane + 4, parent + 0x14);
    }
    return pane;
  }

 private:
  uint32_t next_ = 0x80500000;
};

class MenuRiding : public NetplayUiTest {
 protected:
  void SetUp() override {
    NetplayUiTest::SetUp();
    Memory::Init(0x01800000);
  }
  // `count` port-0 samples with nothing held, their button words.
  std::vector<uint32_t> Samples(int count) {
    std::vector<uint32_t> words;
    for (int i = 0; i < count; ++i) words.push_back(Remote(0).hold);
    return words;
  }
};

TEST_F(MenuRiding, OnCouchSamplesPassUnchangedAndADialogTakesEveryPortsInput) {
  struct Case {
    const char* name;
    uint32_t screen;
    bool session;
    bool zeroed;
  };
  const Case cases[] = {{"couch", ui::Couch, false, false},
                        {"a dialog", ui::RoomList, false, true},
                        {"a dialog during a session", ui::RoomList, true, false}};
  for (const Case& c : cases) {
    ui::g_ui.screen = c.screen;
    TheWorld().sessionActive = c.session;
    for (uint32_t port = 0; port < 2; ++port) {
      const WiiRemoteInput::KpadSample sample = Remote(ui::kPadA | ui::kPadUp, true, port);
      EXPECT_EQ(sample.hold, c.zeroed ? 0u : ui::kPadA | ui::kPadUp) << c.name << " port " << port;
      EXPECT_EQ(sample.nunchukStick[0], c.zeroed ? 0.0f : 0.5f) << c.name;
      EXPECT_EQ(sample.classicHold, c.zeroed ? 0u : 0x10u) << c.name;
      Remote(0, true, port);
    }
  }
}

TEST_F(MenuRiding, TheDpadFollowsTheGrip) {
  struct Case {
    uint32_t button;
    bool nunchuk;
    uint32_t action;
  };
  const Case cases[] = {{ui::kPadUp, false, ui::kLeft},   {ui::kPadDown, false, ui::kRight},
                        {ui::kPadRight, false, ui::kUp},  {ui::kPadLeft, false, ui::kDown},
                        {ui::kPadUp, true, ui::kUp},      {ui::kPadLeft, true, ui::kLeft},
                        {ui::kPad1, false, ui::kBack},    {ui::kPad2, true, ui::kConfirm}};
  ui::g_ui.screen = ui::RoomList;
  for (const Case& c : cases) {
    ui::g_ui.actions = 0;
    Press(c.button, c.nunchuk);
    EXPECT_EQ(ui::g_ui.actions, c.action) << std::hex << c.button << " nunchuk " << c.nunchuk;
  }
}

TEST_F(MenuRiding, AButtonThatClosedADialogReachesTheGameOnlyAfterItIsReleased) {
  ui::g_ui.screen = ui::RoomList;
  Remote(ui::kPadB);
  Frame();  // Back: to the LAN menu, which the game's screens then close
  ui::Show(ui::Couch, 0);
  EXPECT_EQ(Remote(ui::kPadB).hold, 0u);
  EXPECT_EQ(Remote(ui::kPadB | ui::kPadA).hold, ui::kPadA) << "a new button passes";
  Remote(0);
  EXPECT_EQ(Remote(ui::kPadB).hold, ui::kPadB);
}

TEST_F(MenuRiding, UpFromTheTopSavesFocusesTheToggleRowWhoseConfirmOpensTheMenu) {
  TheWorld().scene = 10;
  TheWorld().fileWaiting = true;
  TheWorld().fileRawCursor = 1;
  Frame();
  ASSERT_TRUE(ui::g_ui.toggleShown);
  EXPECT_EQ(Remote(ui::kPadRight).hold, 0u) << "up of a sideways remote, kept from the game";
  EXPECT_TRUE(ui::g_ui.toggleFocused);
  Remote(0);
  Press(ui::kPadA);
  Frame();
  EXPECT_EQ(ui::g_ui.screen, ui::LanMenu);
  EXPECT_FALSE(ui::g_ui.toggleFocused);
}

TEST_F(MenuRiding, ATapOnATitleScreenPressesAAndTwoAndATapDuringAPressIsIgnored) {
  TheWorld().scene = 0;
  testing::internal::CaptureStderr();
  TapAt(0, 0);
  Frame();
  TapAt(0, 0);
  Frame();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[runtime] tap: press 0x900\n") << "the second tap is ignored";
  EXPECT_THAT(Samples(10), ElementsAre(0x900u, 0x900u, 0x900u, 0x900u, 0u, 0u, 0u, 0u, 0u, 0u));
  EXPECT_EQ(NetplayUiTesting::NavigationKind(), 0u) << "the second decision ended it";
}

TEST_F(MenuRiding, TapsOnTheFileScreenWalkTheCursorToTheTappedSave) {
  TheWorld().scene = 10;
  TheWorld().fileWaiting = true;
  TheWorld().fileRawCursor = 4;
  TapAt(-190, 45);  // save 0
  Frame();
  EXPECT_EQ(NetplayUiTesting::NavigationKind(), 2u);
  struct Step {
    int cursor;
    uint32_t press;
  };
  // From the second group (3, 4) to the first: Right; then up the column;
  // then 2 on the save.
  const Step steps[] = {{4, ui::kPadRight}, {1, ui::kPadUp}, {0, ui::kPad2}};
  for (const Step& step : steps) {
    TheWorld().fileRawCursor = step.cursor;
    const std::vector<uint32_t> cycle = Samples(8);
    EXPECT_EQ(cycle[0], step.press) << step.cursor;
    EXPECT_EQ(cycle[4], 0u);
  }
  Samples(8);
  EXPECT_EQ(NetplayUiTesting::NavigationKind(), 0u) << "reached";
}

TEST_F(MenuRiding, ACursorWalkEndsWhenTheCursorDoesNotMoveOnTwoDecisions) {
  GuestPanes panes;
  const uint32_t cursorObject = 0x80300000;
  const uint32_t root = panes.Make("RootPane");
  const float corners[4][2] = {{-10, 10}, {10, 10}, {-10, -10}, {10, -10}};
  const char* names[4] = {"N_LU_00", "N_RU_00", "N_LD_00", "N_RD_00"};
  for (int i = 0; i < 4; ++i) {
    const uint32_t corner = panes.Make(names[i], root);
    PutF32(corner + 0x90, corners[i][0]);
    PutF32(corner + 0xA0, corners[i][1]);
  }
  panes.Make("N_cursor_00", root);
  Put32(cursorObject + 0x40, root);
  TheWorld().cursorObject = cursorObject;
  TheWorld().scene = 5;

  testing::internal::CaptureStderr();
  TapAt(100, 100);
  Frame();
  EXPECT_EQ(NetplayUiTesting::NavigationKind(), 4u);
  const std::vector<uint32_t> words = Samples(17);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(words[0], ui::kPadRight) << "the y axis first (up on a sideways remote)";
  EXPECT_EQ(words[8], ui::kPadDown) << "then the other axis";
  EXPECT_EQ(words[16], 0u);
  EXPECT_EQ(NetplayUiTesting::NavigationKind(), 0u);
  EXPECT_THAT(log, HasSubstr("[runtime] tap: cursor at -10..10 x -10..10, tap 100,100\n"));

  // A hidden cursor pane gives no rectangle, so the tap starts nothing.
  Put32(root + 0xB8, 0xFFFF0000);
  TapAt(100, 100);
  Frame();
  EXPECT_EQ(NetplayUiTesting::NavigationKind(), 0u);
}

TEST_F(MenuRiding, TheWorldMapMenuMakesRoomForSettingsAndDrawsItOnlyWhileItsWindowShows) {
  UseSmallAssets();
  GuestPanes panes;
  const uint32_t object = 0x80300000;
  const uint32_t root = panes.Make("RootPane");
  const uint32_t window = panes.Make("W_corseSelect_01", root);
  const uint32_t base = panes.Make("P_SBBase_01", window);
  const uint32_t shadow = panes.Make("P_shadow_01", base);
  const uint32_t back = panes.Make("T_back", root);
  // A moved pane two unmoved groups below a moved one: its place is kept
  // relative to the nearest moved ancestor.
  const uint32_t line = panes.Make("P_line_00", panes.Make("N_inner", panes.Make("N_outer", back)));
  const uint32_t bg = panes.Make("P_winbg_01", root);
  for (const uint32_t pane : {base, shadow, back, line}) PutF32(pane + 0x30, 100);
  PutF32(window + 0x50, 200);
  PutF32(bg + 0x50, 50);
  Put32(object + 0x20, 0x12345678);  // not a pane
  Put32(object + 0x24, root);
  TheWorld().scene = 3;
  TheWorld().courseObject = object;
  TheWorld().pauseKind = 1;

  testing::internal::CaptureStderr();
  Frame();
  Frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] world map menu: 9 panes, adding Settings\n")
      << "attached once";
  EXPECT_EQ(GetF32(base + 0x30), 132);
  EXPECT_EQ(GetF32(shadow + 0x30), 100) << "moves with its parent, which already moved";
  EXPECT_EQ(GetF32(back + 0x30), 71);
  EXPECT_EQ(GetF32(line + 0x30), 96) << "-33 on the screen, of which its ancestor T_back already moved -29";
  EXPECT_EQ(GetF32(window + 0x50), 265);
  EXPECT_EQ(GetF32(bg + 0x50), 115);
  EXPECT_GT(Background()->VtxBuffer.Size, 0) << "the Settings row";

  Put32(root + 0xB8, 0xFFFF0000);
  Frame();
  EXPECT_EQ(Background()->VtxBuffer.Size, 0) << "an ancestor of the window is hidden";
}

// A child list that loops back on itself is walked only so far: each loop
// would otherwise be taken 256 times over on every level below it.
TEST_F(MenuRiding, APaneWalkOverLoopingChildListsEnds) {
  GuestPanes panes;
  const uint32_t root = panes.Make("RootPane");
  const uint32_t child = panes.Make("N_child", root);
  const uint32_t grandchild = panes.Make("N_grandchild", child);
  // Each list's one node points to itself instead of back to its head.
  Put32(child + 4, child + 4);
  Put32(grandchild + 4, grandchild + 4);
  size_t visits = 0;
  ui::WalkPanes(root, 0, [&visits](uint32_t) { ++visits; });
  EXPECT_LE(visits, 4096u);
  EXPECT_GT(visits, 3u) << "the walk went into the lists";
}

// The title's objects are guest data: a pointer past mapped memory is not
// followed, so no miss dump is written and nothing is attached.
TEST_F(MenuRiding, GuestPointersOutsideMappedMemoryAreNotFollowed) {
  GuestPanes panes;
  const uint32_t root = panes.Make("RootPane");
  Put32(root + 0x14, 0x817FFFF8);  // a child node whose pane runs past MEM1's end
  const uint32_t object = 0x817FFF00;  // its words run past MEM1's end too
  Put32(object + 0x10, 0x90001000);  // MEM2, not mapped here
  Put32(object + 0x14, root);
  TheWorld().scene = 3;
  TheWorld().courseObject = object;
  TheWorld().cursorObject = object;
  TheWorld().pauseKind = 1;

  testing::internal::CaptureStderr();
  Frame();
  TheWorld().scene = 5;
  TapAt(100, 100);
  Frame();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, testing::Not(HasSubstr("AccessViolation")));
  EXPECT_THAT(log, testing::Not(HasSubstr("world map menu")));
}

}  // namespace
}  // namespace netplay_ui_test
