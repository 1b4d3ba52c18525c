// The in-game LAN menu driven through real Dear ImGui frames without a
// renderer, over a fake lobby, session and game-menu probes that record what
// the menu asks of them. The dialog and cursor layouts are small in-memory
// layouts and the fonts a tiny real font, so widgets leave readable quads.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/netplay_ui_settings.h"
#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/netplay_ui_testing.h"
#include "runtime/video/display_settings.h"
#include "tests/support/imgui_headless.h"
#include "tests/ui/layout_test_support.h"

namespace netplay_ui_test {

namespace ui = NetplayUi;

// What the fakes answer and what they were asked.
struct World {
  std::vector<std::string> calls;
  NetplayLobby::Snapshot snapshot;
  bool planReady = false;
  NetplayLobby::Plan plan;
  bool restartSucceeds = false;
  bool sessionActive = false;
  NetplaySession::Status status;
  std::vector<std::string> names;
  uint32_t remoteHold = 0;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  uint16_t scene = 0xFFFF;
  bool fileWaiting = false;
  int fileCursor = 0;
  int fileRawCursor = -1;
  int playersState = 0;
  bool playersSettled = false;
  int playersCursor = 0;
  int pauseKind = 0;
  bool pauseOpen = false;
  uint32_t courseObject = 0;
  uint32_t cursorObject = 0;
  int courseCursor = -1;
  std::vector<uint16_t> profiles;
  std::string states;
};

inline World& TheWorld() {
  static World world;
  return world;
}

inline void Call(const std::string& what) { TheWorld().calls.push_back(what); }

inline ui::Services FakeServices() {
  ui::Services s = ui::DefaultServices();
  s.lobbyHost = [](uint8_t players, int32_t file) {
    Call("Host " + std::to_string(players) + " " + std::to_string(file));
  };
  s.lobbyBrowse = [] { Call("Browse"); };
  s.lobbyJoin = [](uint64_t id) { Call("Join " + std::to_string(id)); };
  s.lobbyStart = [] { Call("Start"); };
  s.lobbyStop = [] { Call("Stop"); };
  s.lobbyGet = [] { return TheWorld().snapshot; };
  s.lobbyTakePlan = [](NetplayLobby::Plan& plan) {
    if (!TheWorld().planReady) return false;
    TheWorld().planReady = false;
    plan = TheWorld().plan;
    return true;
  };
  s.sessionActive = [] { return TheWorld().sessionActive; };
  s.sessionStatus = [] { return TheWorld().status; };
  s.restart = [](const NetplayLobby::Plan& plan) {
    Call("Restart " + std::to_string(plan.id));
    return TheWorld().restartSucceeds;
  };
  s.endSession = [] { Call("EndSession"); };
  s.sessionNames = []() -> const std::vector<std::string>& { return TheWorld().names; };
  s.readKpadSample = [](uint32_t, WiiRemoteInput::KpadSample& sample) {
    sample = {};
    sample.hold = TheWorld().remoteHold;
    return true;
  };
  s.now = [] { return TheWorld().now; };
  s.currentScene = [] { return TheWorld().scene; };
  s.fileSelectWaiting = [] { return TheWorld().fileWaiting; };
  s.fileSelectCursor = [] { return TheWorld().fileCursor; };
  s.fileSelectRawCursor = [] { return TheWorld().fileRawCursor; };
  s.selectPlayersState = [] { return TheWorld().playersState; };
  s.selectPlayersSettled = [] { return TheWorld().playersSettled; };
  s.selectPlayersCursor = [] { return TheWorld().playersCursor; };
  s.pauseMenuKind = [] { return TheWorld().pauseKind; };
  s.pauseMenuOpen = [] { return TheWorld().pauseOpen; };
  s.courseSelectMenuObject = [] { return TheWorld().courseObject; };
  s.selectCursorObject = [] { return TheWorld().cursorObject; };
  s.courseMenuCursor = [] { return TheWorld().courseCursor; };
  s.hasProfile = [](uint16_t) { return false; };
  s.profiles = [] { return TheWorld().profiles; };
  s.dumpStates = [] { return TheWorld().states; };
  return s;
}

inline NetplayLobby::Room Room(uint64_t id, const std::string& name, uint8_t people, bool closed = false,
                               bool tailscale = false) {
  NetplayLobby::Room room;
  room.id = id;
  room.name = name;
  room.maxPlayers = 4;
  room.people = people;
  room.address = "10.0.0." + std::to_string(id);
  room.closed = closed ? 1 : 0;
  room.viaTailscale = tailscale ? 1 : 0;
  return room;
}

inline uint32_t PhaseOf(NetplayLobby::Phase phase) { return static_cast<uint32_t>(phase); }

// A picture pane of the given name and size (layout units) in a layout.
inline void AddPicture(GameLayout::Layout& layout, const std::string& name, float width, float height) {
  auto pane = std::make_unique<GameLayout::Layout::Pane>();
  pane->kind = GameLayout::Layout::kPicture;
  pane->name = name;
  pane->width = width;
  pane->height = height;
  pane->vertexColours = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  layout.paneIndex.emplace(name, pane.get());
  layout.panes.push_back(std::move(pane));
  layout.loaded = true;
}

class NetplayUiTest : public layout_test::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    NetplayUiTesting::Reset();
    TheWorld() = World{};
    ui::g_services = FakeServices();
    DisplaySettingsTesting::Reset();
    test_support::CreateHeadlessImGuiContext();
  }
  void TearDown() override {
    ImGui::DestroyContext();
    NetplayUiTesting::Reset();
    DisplaySettingsTesting::Reset();
    LayoutTest::TearDown();
  }

  // Gives the menu a dialog and cursor layout of plain pictures and a real
  // font (capital letters A to C and the space) for both text styles.
  void UseSmallAssets() {
    ui::Assets& assets = ui::GetAssets();
    AddPicture(assets.dialog, "N_yesnoWindow_00", 100, 100);
    AddPicture(assets.dialog, "P_centerBase_00", 10, 10);
    for (const char* corner : {"N_LU_00", "N_RU_00", "N_LD_00", "N_RD_00"}) AddPicture(assets.cursor, corner, 4, 4);
    auto font = std::make_shared<GameLayout::Font>();
    GameLayout::ParseRfntFont(layout_fixtures::Rfnt({}), *font);
    assets.messageFont = font;
    assets.titleFont = font;
  }

  // One ImGui frame with the menu drawn; the background list stays readable
  // until the next frame.
  void Frame() {
    ImGui::NewFrame();
    ui::Draw();
    ImGui::EndFrame();
  }
  ImDrawList* Background() { return ImGui::GetBackgroundDrawList(); }

  // A tap at layout units (x, y) of the game view, taken by the next frame.
  void TapAt(float x, float y) {
    const GameLayout::View view = ViewNow();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ui::Tap((view.x + x * view.scale) / size.x, (view.y - y * view.scale) / size.y);
  }
  GameLayout::View ViewNow() {
    ImGui::NewFrame();
    const GameLayout::View view = GameLayout::GameView();
    ImGui::EndFrame();
    return view;
  }

  // One port-0 remote sample through the filter.
  WiiRemoteInput::KpadSample Remote(uint32_t hold, bool nunchuk = false, uint32_t port = 0) {
    WiiRemoteInput::KpadSample sample{};
    sample.hold = hold;
    sample.hasNunchuk = nunchuk ? 1 : 0;
    sample.nunchukStick[0] = 0.5f;
    sample.classicHold = 0x10;
    ui::FilterGameInput(port, sample);
    return sample;
  }
  // A press then a release of `buttons`.
  void Press(uint32_t buttons, bool nunchuk = false) {
    Remote(buttons, nunchuk);
    Remote(0, nunchuk);
  }

  std::vector<std::string> Calls() { return std::exchange(TheWorld().calls, {}); }
};

}  // namespace netplay_ui_test
