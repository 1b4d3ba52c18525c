// The in-game LAN menu: its screens, the lobby flow behind them, the session
// status overlay and the session's stall handler.
#include "runtime/ui/netplay_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "runtime/netplay/lobby.h"
#include "runtime/netplay/netplay_start.h"
#include "runtime/ui/game_menus.h"
#include "runtime/ui/netplay_ui_settings.h"
#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/netplay_ui_testing.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"

namespace NetplayUi {

UiState g_ui;
// Tappable areas of the dialog drawn last. Draw handles taps before it clears and refills the
// list, so a tap is matched against what was on screen when it was made.
std::vector<Hit> g_hits;
// A pending tap in one word: bit 63 says there is one, bits 16 to 31 hold x and bits 0 to 15 hold
// y. Packing them lets another thread post a tap without the two coordinates ever coming from
// different taps.
std::atomic<uint64_t> g_tap{0};
std::atomic<bool> g_tapScreen{false};

// Calls into the lobby, the session and the game's menus go through this table, so they can be
// replaced as a set; NetplayUiTesting::Reset puts these defaults back.
Services DefaultServices() {
  Services s{};
  s.lobbyHost = &NetplayLobby::Host;
  s.lobbyBrowse = &NetplayLobby::Browse;
  s.lobbyJoin = &NetplayLobby::Join;
  s.lobbyStart = &NetplayLobby::Start;
  s.lobbyStop = &NetplayLobby::Stop;
  s.lobbyGet = &NetplayLobby::Get;
  s.lobbyTakePlan = &NetplayLobby::TakePlan;
  s.sessionActive = &NetplaySession::Active;
  s.sessionStatus = &NetplaySession::GetStatus;
  s.restart = &NetplayStart::Restart;
  s.endSession = &NetplayStart::EndSession;
  s.sessionNames = &NetplayStart::SessionNames;
  s.readKpadSample = &WiiRemoteInput::ReadKpadSample;
  s.now = &GxBridge::Now;
  s.currentScene = &GameMenus::CurrentScene;
  s.fileSelectWaiting = &GameMenus::FileSelectWaiting;
  s.fileSelectCursor = &GameMenus::FileSelectCursor;
  s.fileSelectRawCursor = &GameMenus::FileSelectRawCursor;
  s.selectPlayersState = &GameMenus::SelectPlayersState;
  s.selectPlayersSettled = &GameMenus::SelectPlayersSettled;
  s.selectPlayersCursor = &GameMenus::SelectPlayersCursor;
  s.pauseMenuKind = &GameMenus::PauseMenuKind;
  s.pauseMenuOpen = &GameMenus::PauseMenuOpen;
  s.courseSelectMenuObject = &GameMenus::CourseSelectMenuObject;
  s.selectCursorObject = &GameMenus::SelectCursorObject;
  s.courseMenuCursor = &GameMenus::CourseMenuCursor;
  s.hasProfile = &GameMenus::HasProfile;
  s.profiles = &GameMenus::Profiles;
  s.dumpStates = &GameMenus::DumpStates;
  return s;
}

Services g_services = DefaultServices();

const char* ScreenName(uint32_t screen) {
  // Indexed by screen number, so the order must follow the screen constants.
  static const char* const kNames[] = {"couch", "Join or Create Room", "room save file (game screen)",
                                       "room size (game screen)", "rooms", "room", "message", "settings"};
  return screen < std::size(kNames) ? kNames[screen] : "?";
}

// The two hints shown over the game's own screens lie between LanMenu and RoomList and are not
// dialogs, nor is Couch. The range test depends on the order of the constants.
bool IsDialog(uint32_t screen) { return screen == LanMenu || (screen >= RoomList && screen <= SettingsMenu); }

namespace {

void LogChange(uint32_t from, uint32_t to) {
  std::fprintf(stderr, "[runtime] netplay ui: %s -> %s\n", ScreenName(from), ScreenName(to));
}

// Resetting the tick restarts the fade-in, and clearing the actions keeps a press meant for the
// old screen from acting on the new one.
void Enter(uint32_t screen, int32_t selection) {
  g_ui.screen = screen;
  g_ui.selection = selection;
  g_ui.tick = 0;
  g_ui.actions = 0;
}

}  // namespace

void Show(uint32_t screen, int32_t selection) {
  if (screen != g_ui.screen) LogChange(g_ui.screen, screen);
  // Compares the old screen with the new, so it must run before Enter overwrites the old one.
  if (IsDialog(g_ui.screen) && !IsDialog(screen)) g_ui.swallowed = g_ui.lastButtons;
  Enter(screen, selection);
}

// Opens the Notice; closing it leads to `returnScreen`.
void ShowMessage(const std::string& text, uint32_t returnScreen) {
  g_ui.message = text;
  g_ui.messageReturn = returnScreen;
  if (g_ui.screen != Notice) LogChange(g_ui.screen, Notice);
  Enter(Notice, 0);
}

// Opens the LAN menu from Couch; from any other screen it stops the lobby and goes back to Couch.
void PressToggle() {
  if (g_ui.screen == Couch) {
    g_ui.toggleFocused = false;
    LogChange(Couch, LanMenu);
    Enter(LanMenu, 0);
    return;
  }
  g_services.lobbyStop();
  LogChange(g_ui.screen, Couch);
  Enter(Couch, 0);
  g_ui.swallowed = g_ui.lastButtons;
}

namespace {

using NetplayLobby::Phase;

bool PhaseIs(const NetplayLobby::Snapshot& snapshot, Phase phase) {
  return snapshot.phase == static_cast<uint32_t>(phase);
}

// Applies one frame's action bits to the current screen. Each else-if chain lets one action
// through, directions before back and back before confirm. The snapshot was taken before these
// actions, so their effect on the lobby shows from the next frame on.
void HandleActions(uint32_t actions, const NetplayLobby::Snapshot& snapshot) {
  switch (g_ui.screen) {
    case LanMenu:
      if ((actions & (kLeft | kRight)) != 0) {
        // With two buttons side by side, left and right both just switch to the other one.
        g_ui.selection ^= 1;
      } else if ((actions & kBack) != 0) {
        Show(Couch, 0);
        g_ui.toggleFocused = true;
        g_ui.toggleColumn = 0;
      } else if ((actions & kConfirm) != 0) {
        // Selection 0 is Join. Creating a room does not host yet: the save file and player count
        // are first picked on the game's own screens.
        if (g_ui.selection == 0) {
          g_services.lobbyBrowse();
          Show(RoomList, 0);
        } else {
          g_ui.countWarning = 0;
          Show(SaveHint, 0);
        }
      }
      break;
    case SizeHint:
      // Driven by a flag and not by the action bits; clearing it makes one confirmation act once.
      if (g_ui.sizeConfirmed) {
        g_ui.sizeConfirmed = false;
        const int players = g_services.selectPlayersCursor();
        // The cursor counts from 0, so 1 hosts a room for two. Cursor 0 would be a single player,
        // which only raises the warning for 150 draws.
        if (players > 0) {
          g_services.lobbyHost(static_cast<uint8_t>(players + 1), g_services.fileSelectCursor());
          Show(RoomLobby, 0);
        } else {
          g_ui.countWarning = 150;
        }
      }
      break;
    case RoomList: {
      const int32_t count = static_cast<int32_t>(snapshot.rooms.size());
      if ((actions & kUp) != 0) {
        g_ui.selection = std::max(g_ui.selection, 1) - 1;
      } else if ((actions & kDown) != 0) {
        // Stops at the last room, index 2 of 3, and stays at 0 while the list is empty.
        g_ui.selection = std::min(g_ui.selection + 1, std::max(count, 1) - 1);
      } else if ((actions & kBack) != 0) {
        g_services.lobbyStop();
        Show(LanMenu, 0);
      } else if ((actions & kConfirm) != 0) {
        // Rooms can vanish between frames, so the selection may lie past the end of the current
        // list.
        if (g_ui.selection >= 0 && g_ui.selection < count) {
          const NetplayLobby::Room& room = snapshot.rooms[static_cast<size_t>(g_ui.selection)];
          if (room.closed == 0) {
            g_services.lobbyJoin(room.id);
            Show(RoomLobby, 0);
          }
        }
      }
      break;
    }
    case RoomLobby:
      // Once the handover has begun, input is ignored, so no press can stop the lobby halfway.
      if (PhaseIs(snapshot, Phase::Transferring) || PhaseIs(snapshot, Phase::Restarting)) break;
      // Only the host in slot 0 has the Start and Cancel pair. Everyone else, also while still
      // joining, has the single Leave button, which both confirm and back trigger.
      if (PhaseIs(snapshot, Phase::Hosting) && snapshot.mySlot == 0) {
        if ((actions & (kLeft | kRight)) != 0) {
          g_ui.selection ^= 1;
        } else if ((actions & kBack) != 0 || ((actions & kConfirm) != 0 && g_ui.selection == 1)) {
          g_services.lobbyStop();
          Show(Couch, 0);
          // The game's back button leaves its player-count screen with us.
          g_ui.injectButtons = kPad1;
          g_ui.injectFrames = 4;
        } else if ((actions & kConfirm) != 0 && g_ui.selection == 0) {
          // A host alone in the room cannot start; DrawRoomLobby greys the button by the same
          // test.
          if (snapshot.members.size() > 1) g_services.lobbyStart();
        }
      } else if ((actions & (kConfirm | kBack)) != 0) {
        g_services.lobbyStop();
        g_services.lobbyBrowse();
        Show(RoomList, 0);
      }
      break;
    case Notice:
      if ((actions & (kConfirm | kBack)) != 0) {
        // Draw opens the Notice whenever the lobby is in its Message phase, so leaving without
        // stopping the lobby could bring the same message straight back.
        g_services.lobbyStop();
        Show(g_ui.messageReturn, 0);
      }
      break;
    case SettingsMenu:
      SettingsActions(actions);
      break;
    default:
      break;
  }
}

// ---- Dialogs.

void DrawLanMenu(const Canvas& canvas) {
  Window(canvas, 322, 528);
  Title(canvas, "LAN", 0, 112, 40);
  Text(canvas, "Join a room on another device,", 0, 40, 30, 1, 0xFFFFFFFF);
  Text(canvas, "or create one here.", 0, 5, 30, 1, 0xFFFFFFFF);
  ButtonPair(canvas, "Join", "Create Room", 322, g_ui.selection, true, true);
  Text(canvas, "(1) Back", 240, 130, 22, 2, 0xFFFFFFFF);
  // Index -1 leaves the selection as it is; the tap only adds the back action.
  g_hits.push_back({195, 130, 140, 44, -1, kBack});
}

void DrawRoomList(const Canvas& canvas, const NetplayLobby::Snapshot& snapshot) {
  Window(canvas, 390, 560);
  Title(canvas, "Rooms", 0, 155, 40);
  const int32_t count = static_cast<int32_t>(snapshot.rooms.size());
  if (count == 0) {
    // Adds a dot every 20 draws, from none to three, then starts over: tick 50 shows two.
    Text(canvas, "Looking for rooms" + std::string(static_cast<size_t>((g_ui.tick / 20) % 4), '.'), 0, 30, 30, 1,
         0xFFFFFFFF);
    Text(canvas, "Rooms on your Wi-Fi and Tailscale", 0, -20, 24, 1, 0xFFFFFFFF);
    Text(canvas, "show up here.", 0, -48, 24, 1, 0xFFFFFFFF);
  } else {
    const int32_t s = g_ui.selection;
    // First of four visible rows. The selection moves down to the fourth row and then the list
    // scrolls: with 10 rooms, selection 5 shows rooms 2 to 5. The other bound matters when the
    // list has shrunk below the selection: 5 rooms with selection 7 start at 1.
    const int32_t first = s < 3 ? 0 : std::min(std::max(count - 4, 0), s - 3);
    for (int32_t k = 0; k < 4 && first + k < count; ++k) {
      const int32_t index = first + k;
      const NetplayLobby::Room& room = snapshot.rooms[static_cast<size_t>(index)];
      std::string label = fmt::format("{}  {}/{}", room.name, room.people, room.maxPlayers);
      if (room.viaTailscale != 0) label += "  (Tailscale)";
      const float y = 90.0f - 62.0f * static_cast<float>(k);
      Button(canvas, label, 0, y, 480, index == s, room.closed == 0, g_ui.tick, 30, 53);
      // Carries both the room's index and confirm, so one tap selects and joins. Closed rooms get
      // an area too, but HandleActions refuses them.
      g_hits.push_back({0, y, 490, 58, index, kConfirm});
    }
  }
  Text(canvas, "(1) Back", 225, -173, 22, 2, 0xFFFFFFFF);
  g_hits.push_back({175, -173, 140, 44, -1, kBack});
}

void DrawRoomLobby(const Canvas& canvas, const NetplayLobby::Snapshot& snapshot) {
  Window(canvas, 400, 560);
  Title(canvas, snapshot.roomName.empty() ? std::string("Room") : snapshot.roomName, 0, 160, 36);
  // At least two rows, also while the maximum is still 0.
  const int rows = snapshot.maxPlayers < 3 ? 2 : snapshot.maxPlayers;
  for (int i = 0; i < rows; ++i) {
    const float y = 100.0f - 44.0f * static_cast<float>(i);
    // Looked up by slot and not by list position, so a free slot in the middle still shows as
    // waiting.
    const auto member = std::find_if(snapshot.members.begin(), snapshot.members.end(),
                                     [i](const NetplayLobby::Member& m) { return m.slot == i; });
    if (member != snapshot.members.end()) {
      std::string line = fmt::format("{}P  {}", i + 1, member->name);
      if (i == snapshot.mySlot) line += "  (you)";
      Text(canvas, line, -230, y, 28, 0, 0xFFFFFFFF);
    } else {
      Text(canvas, fmt::format("{}P  waiting...", i + 1), -230, y, 28, 0, 0xC8D2E6FF);
    }
  }
  const bool handingOver = PhaseIs(snapshot, Phase::Transferring) || PhaseIs(snapshot, Phase::Restarting);
  std::string status;
  if (handingOver) {
    status = snapshot.message.empty() ? "Starting..." : snapshot.message;
  } else if (PhaseIs(snapshot, Phase::Joining)) {
    status = "Joining...";
  } else if (snapshot.mySlot != 0) {
    status = "Waiting for the host to start...";
  } else {
    status = snapshot.members.size() <= 1 ? "Others pick LAN > Join on their device." : "Start when everyone is here.";
  }
  // While hosting, a message from the lobby replaces the usual hint.
  if (PhaseIs(snapshot, Phase::Hosting) && !snapshot.message.empty()) status = snapshot.message;
  Text(canvas, status, 0, -100, 24, 1, 0xFFF0B0FF);
  // No buttons and no tap areas during the handover, matching HandleActions, which ignores input
  // then.
  if (handingOver) return;
  if (snapshot.mySlot != 0) {
    Button(canvas, "Leave", 0, -157, 232, true, true, g_ui.tick, 30, 53);
    g_hits.push_back({0, -157, 240, 60, 0, kConfirm});
  } else {
    ButtonPair(canvas, "Start", "Cancel", 400, g_ui.selection, snapshot.members.size() > 1, true);
  }
}

}  // namespace

// The Notice's text in one or two lines: a long message breaks at the last
// space at or before a little past its middle.
std::vector<std::string> NoticeLines(const std::string& message) {
  // "Couldn't start the session on this device." has 42 characters, so the search runs back from
  // index 27 and finds the space at 26: the lines are "Couldn't start the session" and "on this
  // device.". Text without a space before that point stays on one line.
  if (message.size() > 30) {
    const size_t at = std::min(message.size() / 2 + 6, message.size() - 1);
    const size_t space = message.rfind(' ', at);
    if (space != std::string::npos) return {message.substr(0, space), message.substr(space + 1)};
  }
  return {message};
}

namespace {

void DrawNotice(const Canvas& canvas) {
  Window(canvas, 300, 528);
  const std::vector<std::string> lines = NoticeLines(g_ui.message);
  if (lines.size() == 2) {
    Text(canvas, lines[0], 0, 50, 30, 1, 0xFFFFFFFF);
    Text(canvas, lines[1], 0, 15, 30, 1, 0xFFFFFFFF);
  } else {
    Text(canvas, lines[0], 0, 30, 30, 1, 0xFFFFFFFF);
  }
  Button(canvas, "OK", 0, -107, 232, true, true, g_ui.tick, 30, 53);
  g_hits.push_back({0, -107, 240, 60, 0, kConfirm});
}

// The session status: a lost player's dialog, or a waiting or desync banner.
void DrawSession(ImDrawList* list, const NetplaySession::Status& status) {
  static uint32_t prevHold = 0xFFFFFFFF;
  const Canvas canvas{list, GameLayout::GameView(), 1.0f};
  if (status.lostPlayer >= 0) {
    WiiRemoteInput::KpadSample sample{};
    // A failed read counts as no buttons held.
    const uint32_t buttons = g_services.readKpadSample(0, sample) ? sample.hold : 0;
    const bool known = prevHold != 0xFFFFFFFF;
    // Buttons down now that were up at the previous read, so holding one down counts once.
    const uint32_t pressed = buttons & ~prevHold;
    prevHold = buttons;
    // Draw returns before its own increment while a session runs, so the button animation is
    // advanced here.
    ++g_ui.tick;
    list->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, IM_COL32(0, 0, 0, 110));
    Window(canvas, 300, 528);
    Text(canvas, "Lost the connection to", 0, 50, 30, 1, 0xFFFFFFFF);
    Text(canvas, SlotName(status.lostPlayer) + ".", 0, 15, 30, 1, 0xFFFFFFFF);
    Button(canvas, "OK", 0, -107, 232, true, true, g_ui.tick, 30, 53);
    // A button already held when the dialog came up does not count.
    if (known && (pressed & (kPadA | kPad2)) != 0) g_services.endSession();
    return;
  }
  std::string line;
  // Waits of 700 ms or less show nothing, so short hitches do not flash a banner. A wait takes
  // precedence over the desync notice.
  if (status.waitingFor >= 0 && status.waitedMs >= 701) {
    line = "Waiting for " + SlotName(status.waitingFor) + "...";
  } else if (status.desyncFrame != 0) {
    line = "The game got out of sync between devices.";
  }
  if (line.empty()) return;
  list->AddRectFilled(ToScreen(canvas.view, -290, 210), ToScreen(canvas.view, 290, 170),
                      IM_COL32(0x14, 0x28, 0x5A, 180), 10 * canvas.view.scale);
  Text(canvas, line, 0, 190, 26, 1, 0xFFFFFFFF);
}

// The pending tap, else this frame's left click outside ImGui's own windows,
// in pixels; false without one.
bool TakeTapPoint(float& x, float& y) {
  const ImGuiIO& io = ImGui::GetIO();
  // Taking the tap and clearing it in one step means it is handled once and a tap posted meanwhile
  // is not lost.
  const uint64_t tap = g_tap.exchange(0);
  if ((tap >> 63) != 0) {
    x = static_cast<float>((tap >> 16) & 0xFFFF) / 65535.0f * io.DisplaySize.x;
    y = static_cast<float>(tap & 0xFFFF) / 65535.0f * io.DisplaySize.y;
  } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !io.WantCaptureMouse) {
    x = io.MousePos.x;
    y = io.MousePos.y;
  } else {
    return false;
  }
  // ImGui reports a missing mouse position as a huge negative number.
  return x >= 0;
}

void HandleTap() {
  float px = 0, py = 0;
  if (!TakeTapPoint(px, py)) return;
  const GameLayout::View view = GameLayout::GameView();
  const float x = (px - view.x) / view.scale;
  // Screen y grows downwards and layout y upwards, hence the reversed subtraction. With the origin
  // at pixel (960, 540) and scale 2, pixel (1160, 440) becomes (100, 50).
  const float y = (view.y - py) / view.scale;
  if (!IsDialog(g_ui.screen)) {
    GameScreenTap(x, y, (px - view.x) / view.scaleY);
    return;
  }
  for (const Hit& hit : g_hits) {
    if (std::abs(x - hit.x) <= hit.width / 2 && std::abs(y - hit.y) <= hit.height / 2) {
      // The selection moves first, so the confirm added next applies to the tapped item.
      if (hit.index >= 0) g_ui.selection = hit.index;
      g_ui.actions |= hit.actions;
      return;
    }
  }
}

}  // namespace

// Runs one frame of the menu. An active session shows only its status overlay; otherwise the order
// is game menu tracking, taps, lobby changes, actions and then drawing, so a screen change is
// visible in the frame that caused it.
void Draw() {
  DumpProfiles();
  DumpStates();
  DumpLayouts();
  ScriptedTaps();
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImDrawList* list = ImGui::GetBackgroundDrawList();

  if (g_services.sessionActive()) {
    g_tapScreen = false;
    const NetplaySession::Status status = g_services.sessionStatus();
    if (!status.active) return;
    DrawSession(list, status);
    return;
  }
  if (LobbyTest()) return;

  TrackGameMenus();
  HandleTap();
  if (g_ui.screen == Couch) {
    // Couch has no dialog to act on, so queued actions are dropped.
    g_ui.actions = 0;
    DrawGameMenuWidgets(list);
    return;
  }

  // One snapshot serves both the actions and the drawing, so the row acted on is the row shown.
  const NetplayLobby::Snapshot snapshot = g_services.lobbyGet();
  if (PhaseIs(snapshot, Phase::Message) && g_ui.screen != Notice) {
    // Runs before HandleActions and clears the actions, so a press from this frame cannot dismiss
    // a message nobody has seen.
    ShowMessage(snapshot.message.empty() ? std::string("Something went wrong.") : snapshot.message, LanMenu);
  }
  if (PhaseIs(snapshot, Phase::Restarting) && !g_ui.restarting) {
    NetplayLobby::Plan plan;
    // The phase can last several frames; the flag keeps the plan from being taken again, and when
    // no plan is ready yet the next frame tries again.
    if (g_services.lobbyTakePlan(plan)) {
      g_ui.restarting = true;
      if (!g_services.restart(plan)) {
        // Cleared on failure so that a later attempt can restart.
        g_ui.restarting = false;
        g_services.lobbyStop();
        ShowMessage("Couldn't start the session on this device.", LanMenu);
      }
    }
  }

  // Emptied as it is read, so each action is applied once.
  HandleActions(std::exchange(g_ui.actions, 0), snapshot);
  if (g_ui.countWarning > 0) --g_ui.countWarning;

  (void)GetAssets();
  ++g_ui.tick;
  // Fades in over eight draws, from 0.125 to 1.
  const Canvas canvas{list, GameLayout::GameView(), std::min(static_cast<float>(g_ui.tick) * 0.125f, 1.0f)};
  g_hits.clear();
  if (g_ui.toggleShown) {
    // The toggle was already on screen before the dialog, so it does not fade in with it.
    Canvas opaque = canvas;
    opaque.alpha = 1;
    DrawToggle(opaque);
  }
  switch (g_ui.screen) {
    case LanMenu:
      Veil(canvas);
      DrawLanMenu(canvas);
      break;
    case SaveHint:
      // The two hints have no veil: the player has to use the game screen beneath them.
      DrawChooseFileHint(canvas);
      break;
    case SizeHint:
      DrawCountHint(canvas);
      break;
    case RoomList:
      Veil(canvas);
      DrawRoomList(canvas, snapshot);
      break;
    case RoomLobby:
      Veil(canvas);
      DrawRoomLobby(canvas, snapshot);
      break;
    case Notice:
      Veil(canvas);
      DrawNotice(canvas);
      break;
    case SettingsMenu:
      Veil(canvas);
      DrawSettings(canvas);
      break;
    default:
      break;
  }
}

namespace {
bool g_stallRan = false;
std::chrono::steady_clock::time_point g_lastStall;
}  // namespace

// Keeps events handled and the picture refreshed while the session holds up the game. It may be
// called in a tight loop, so calls less than 33 ms after the last one that ran return at once.
void OnSessionStall() {
  const std::chrono::steady_clock::time_point now = g_services.now();
  if (g_stallRan && now - g_lastStall < std::chrono::nanoseconds(33'000'000)) return;
  g_stallRan = true;
  g_lastStall = now;
  GxBridge::ProcessEvents(GxBridge::Update());
  if (g_easelFrameActive) {
    settings_overlay::Draw();
    VI_HLE_PresentFrame(false, false);
  }
}

// Takes fractions of the display size, 0 to 1, and clamps what lies outside. (0.5, 1) is stored as
// 32767 and 65535. A tap in the top-left corner is all zeros apart from bit 63, which tells it
// from no tap. A second tap before the next draw replaces the first.
void Tap(float x, float y) {
  // NaN reads as 0, so it cannot reach the integer conversion.
  const auto quantise = [](float v) {
    const float clamped = v > 0 ? std::min(v, 1.0f) : 0.0f;
    return static_cast<uint64_t>(clamped * 65535.0f);
  };
  g_tap = uint64_t{1} << 63 | quantise(x) << 16 | quantise(y);
}

bool TapScreenUp() { return g_tapScreen; }

}  // namespace NetplayUi

namespace NetplayUiTesting {
void Reset() {
  using namespace NetplayUi;
  g_ui = {};
  g_hits.clear();
  g_tap = 0;
  g_tapScreen = false;
  // With this cleared the time of the last stall is not looked at, so it needs no reset.
  g_stallRan = false;
  g_services = DefaultServices();
  ResetSettingsScreen();
  ResetAssets();
  ResetAids();
  ResetGameMenus();
}
}  // namespace NetplayUiTesting
