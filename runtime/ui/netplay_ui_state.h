// The in-game LAN menu's shared state, its widgets and the outside services
// it calls, for the menu's own files (netplay_ui*.cpp) and their tests.
// Everything here runs on the game thread except where an atomic says so.
#pragma once

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/input/wii_remote_input.h"
#include "runtime/netplay/lobby_records.h"
#include "runtime/netplay/netplay_session.h"
#include "runtime/ui/layout_draw.h"
#include "runtime/ui/layout_file.h"
#include "runtime/ui/layout_font.h"

namespace NetplayUi {

enum Screen : uint32_t {
  Couch = 0,
  LanMenu = 1,
  SaveHint = 2,
  SizeHint = 3,
  RoomList = 4,
  RoomLobby = 5,
  Notice = 6,
  SettingsMenu = 7,
};
// The name a screen prints in the log line of a change; "?" above 7.
const char* ScreenName(uint32_t screen);
// Dialogs take the remote's input; game screens leave it to the game.
bool IsDialog(uint32_t screen);

enum Action : uint32_t {
  kLeft = 0x01,
  kRight = 0x02,
  kUp = 0x04,
  kDown = 0x08,
  kConfirm = 0x10,
  kBack = 0x20,
};

// Wii remote buttons of a sample's hold word.
inline constexpr uint32_t kPadLeft = 0x0001, kPadRight = 0x0002, kPadDown = 0x0004, kPadUp = 0x0008;
inline constexpr uint32_t kPadPlus = 0x0010, kPad2 = 0x0100, kPad1 = 0x0200, kPadB = 0x0400, kPadA = 0x0800;
inline constexpr uint32_t kPadMinus = 0x1000;

struct UiState {
  uint32_t screen = Couch;
  int32_t selection = 0;
  bool toggleShown = false;
  bool toggleFocused = false;
  int32_t toggleColumn = 0;
  uint32_t lastButtons = 0;
  uint32_t actions = 0;
  bool confirmHeld = false;
  uint32_t swallowed = 0;
  bool sizeConfirmed = false;
  std::string message;
  uint32_t messageReturn = Couch;
  int32_t tick = 0;
  int32_t countWarning = 0;
  bool restarting = false;
  uint32_t injectButtons = 0;
  int32_t injectFrames = 0;
  bool gearShown = false;
  bool mapMenuOpen = false;
  bool settingsFromMenu = false;
};
extern UiState g_ui;

// One tappable rectangle of the frame last drawn, in layout units.
struct Hit {
  float x = 0, y = 0, width = 0, height = 0;
  int32_t index = -1;  // the selection to set, -1 none
  uint32_t actions = 0;
};
extern std::vector<Hit> g_hits;

// A tap waiting for the next frame: bit 63 set, x in bits 16-31, y in 0-15.
extern std::atomic<uint64_t> g_tap;
extern std::atomic<bool> g_tapScreen;

// ---- Screen changes (netplay_ui.cpp).
void Show(uint32_t screen, int32_t selection);
void ShowMessage(const std::string& text, uint32_t returnScreen);
void PressToggle();

// ---- Widgets (netplay_ui_widgets.cpp). Positions and sizes in layout units.
struct Canvas {
  ImDrawList* list = nullptr;
  GameLayout::View view;
  float alpha = 1;
};

struct Assets {
  bool loaded = false;
  GameLayout::Layout dialog;
  GameLayout::Layout cursor;
  std::shared_ptr<GameLayout::Font> messageFont;
  std::shared_ptr<GameLayout::Font> titleFont;
};
// Built and loaded on first use.
Assets& GetAssets();

void Window(const Canvas& canvas, float height, float width);
void Text(const Canvas& canvas, const std::string& text, float x, float y, float size, int align, uint32_t colour);
void Title(const Canvas& canvas, const std::string& text, float x, float y, float size);
void Button(const Canvas& canvas, const std::string& label, float x, float y, float width, bool selected, bool enabled,
            int32_t tick, float textSize, float height);
void ButtonPair(const Canvas& canvas, const std::string& left, const std::string& right, float windowHeight,
                int32_t selection, bool leftEnabled, bool rightEnabled);
void Arrow(const Canvas& canvas, float x, float y, bool pointsRight, bool selected, bool enabled);
void Gear(const Canvas& canvas, float x, float y, float size);
void Veil(const Canvas& canvas);
void DrawChooseFileHint(const Canvas& canvas);
void DrawCountHint(const Canvas& canvas);
std::string SlotName(int32_t slot);
// The screen point of a layout point.
ImVec2 ToScreen(const GameLayout::View& view, float x, float y);

// ---- Game-menu integration (netplay_ui_game_menus.cpp).
// Visits a guest pane and then its children, depth first, in list order: at
// most 13 levels, 256 children a pane and 4096 panes in all.
void WalkPanes(uint32_t pane, int depth, const std::function<void(uint32_t)>& visit);
// Once per frame before the taps: follows the game's screens.
void TrackGameMenus();
// A tap on a game screen, in layout units (x also with the second scale).
void GameScreenTap(float x, float y, float xSecondScale);
// The widgets drawn on Couch: toggle row, pause gear, world-map Settings.
void DrawGameMenuWidgets(ImDrawList* list);
void DrawToggle(const Canvas& canvas);

// ---- Settings screen (netplay_ui_settings.cpp).
void DrawSettings(const Canvas& canvas);
void SettingsActions(uint32_t actions);

// ---- Test and dump aids (netplay_ui_aids.cpp).
struct ScriptTap {
  int64_t at = 0;  // milliseconds after the first ScriptedTaps call
  float x = 0, y = 0;
};
// The tap script text: entries "ms:x:y" separated by ","; an entry without
// all three numbers is skipped.
std::vector<ScriptTap> ParseTapScript(const std::string& text);

// What the menu calls outside the ui library; tests replace it.
struct Services {
  void (*lobbyHost)(uint8_t players, int32_t file);
  void (*lobbyBrowse)();
  void (*lobbyJoin)(uint64_t roomId);
  void (*lobbyStart)();
  void (*lobbyStop)();
  NetplayLobby::Snapshot (*lobbyGet)();
  bool (*lobbyTakePlan)(NetplayLobby::Plan& plan);
  bool (*sessionActive)();
  NetplaySession::Status (*sessionStatus)();
  bool (*restart)(const NetplayLobby::Plan& plan);
  void (*endSession)();
  const std::vector<std::string>& (*sessionNames)();
  bool (*readKpadSample)(uint32_t port, WiiRemoteInput::KpadSample& sample);
  std::chrono::steady_clock::time_point (*now)();
  // The game-menu probes.
  uint16_t (*currentScene)();
  bool (*fileSelectWaiting)();
  int (*fileSelectCursor)();
  int (*fileSelectRawCursor)();
  int (*selectPlayersState)();
  bool (*selectPlayersSettled)();
  int (*selectPlayersCursor)();
  int (*pauseMenuKind)();
  bool (*pauseMenuOpen)();
  uint32_t (*courseSelectMenuObject)();
  uint32_t (*selectCursorObject)();
  int (*courseMenuCursor)();
  bool (*hasProfile)(uint16_t profile);
  std::vector<uint16_t> (*profiles)();
  std::string (*dumpStates)();
};
Services DefaultServices();
extern Services g_services;

}  // namespace NetplayUi
