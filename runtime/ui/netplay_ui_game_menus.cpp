// How the LAN menu rides on a served title's menus: it follows the game's
// screens through the game-menu probes, adds a Play toggle and gears to the
// file screen and pause menu and a Settings row to the world-map menu (by
// moving that menu's panes in guest memory), turns taps into button presses
// that walk the game's cursor, and filters the remote samples the game reads.
//
// Scene numbers, pane names, guest addresses and tap rectangles are data of
// the served title. Guest pointers come from the title's objects: only
// MEM1/MEM2 addresses are followed, and a read that fails ends the walk.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "runtime/cpu/memory.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/netplay_ui_testing.h"
#include "runtime/ui/world_map_nav.h"

namespace NetplayUi {
namespace {

// The title's horizontal width factor of its 2D layer.
constexpr uint32_t kWidthFactorAddress = 0x8042B084;

// ---- Guest panes.

bool PaneCandidate(uint32_t address) {
  // Zero lies outside both ranges, so a null link, or the 0 of a failed read, ends a walk here.
  return (address >= 0x80000000u && address <= 0x817FFFFFu) || (address >= 0x90000000u && address <= 0x93FFFFFFu);
}

// A guest pointer can name any address: an unmapped one would write the
// miss dump on every frame, and a hardware register's read or write has
// effects. Only words inside mapped memory are touched.
uint32_t GuestWord(uint32_t address) {
  uint32_t value = 0;
  // A failed read gives 0, which callers take as nothing there: no pane candidate, an empty name,
  // a hidden pane.
  return Memory::Contains(address, 4) && Memory::TryRead32(address, value) ? value : 0;
}

void SetGuestWord(uint32_t address, uint32_t value) {
  // A write outside mapped memory is dropped without notice, so callers need no check of their
  // own.
  if (Memory::Contains(address, 4)) (void)Memory::TryWrite32(address, value);
}

float GuestFloat(uint32_t address) { return std::bit_cast<float>(GuestWord(address)); }

void SetGuestFloat(uint32_t address, float value) { SetGuestWord(address, std::bit_cast<uint32_t>(value)); }

// Tells about the pane's own flag, not its ancestors'; DrawMapSettingsRow climbs the parents
// itself. The same word holds the alpha in bits 16 to 23, so writers must keep the other bits.
bool PaneVisible(uint32_t pane) { return (GuestWord(pane + 0xB8) & 1) != 0; }

}  // namespace

// Reads the name inside the pane byte by byte, up to 17 characters or the first zero byte.
std::string LivePaneName(uint32_t pane) {
  std::string name;
  for (uint32_t i = 0; i < 17; ++i) {
    const uint32_t at = pane + 0xBC + i;
    const uint32_t word = GuestWord(at & ~3u);
    // Guest words are big-endian, so the byte at the lowest address is the top one: for at & 3 = 0
    // the shift is 24, for 3 it is 0.
    const char c = static_cast<char>(word >> (8 * (3 - (at & 3))));
    if (c == '\0') break;
    name.push_back(c);
  }
  return name;
}

namespace {
// The panes one walk visits (and so the child links it steps) at most. A
// title's menu has a few hundred; a child list that loops back on itself
// (stale or foreign guest data) would otherwise be walked 256 times over on
// each of 13 levels, which never ends.
constexpr int kMaxWalkedPanes = 4096;

// Visits a pane before its children. The budget is passed by reference, so all branches of one
// walk draw on the same count.
void WalkFrom(uint32_t pane, int depth, const std::function<void(uint32_t)>& visit, int& budget) {
  if (depth >= 13 || budget <= 0) return;
  --budget;
  visit(pane);
  // Children past the deepest level are never visited: not even stepped
  // over, so that every step of a walk spends its budget.
  if (depth + 1 >= 13) return;
  const uint32_t head = pane + 0x14;
  uint32_t node = GuestWord(head);
  // The child list is a ring that ends when a link leads back to the head inside the parent. The
  // other tests stop lists that never get there.
  for (int count = 0; count < 256 && budget > 0 && node != head && PaneCandidate(node); ++count) {
    // A link sits 4 bytes into the child pane it belongs to, so the pane starts at node - 4. The
    // link's first word is the next link.
    WalkFrom(node - 4, depth + 1, visit, budget);
    node = GuestWord(node);
  }
}
}  // namespace

void WalkPanes(uint32_t pane, int depth, const std::function<void(uint32_t)>& visit) {
  int budget = kMaxWalkedPanes;
  WalkFrom(pane, depth, visit, budget);
}

// Gives the vertical move of a named pane, positive being up, and leaves shift untouched when the
// name isn't in the table. The entries numbered 1 to 3 go up by 32 and the lower ones down by 33,
// which opens the gap for the Settings row.
bool MenuShift(const std::string& name, float& shift) {
  static const std::map<std::string, float> kShifts = [] {
    std::map<std::string, float> shifts;
    for (const char* stem : {"P_SBBase_0", "T_corseSelectS0", "T_corseSelect_0", "W_SButton_0", "P_shadow_0"}) {
      for (const char digit : {'1', '2', '3'}) shifts[std::string(stem) + digit] = 32;
    }
    for (const char* pane : {"P_SBBase_04", "T_corseSelectS04", "T_corseSelect_05", "W_SButton_04", "P_shadow_04",
                             "P_line_00", "P_winbg_00"}) {
      shifts[pane] = -33;
    }
    for (const char* pane : {"N_back", "P_back", "P_backWhite", "T_back"}) shifts[pane] = -29;
    return shifts;
  }();
  const auto found = kShifts.find(name);
  if (found == kShifts.end()) return false;
  shift = found->second;
  return true;
}

// Edges in the layout's own coordinates, where y grows upwards, so bottom is below top. The other
// fields mean nothing unless valid is true.
struct CursorRect {
  bool valid = false;
  float left = 0, bottom = 0, right = 0, top = 0;
};

namespace {

struct LivePane {
  uint32_t pane = 0, parent = 0;
  // Position and height as read when the menu was attached. ApplyMenuLayout computes from these,
  // so writing the shift on every frame doesn't add up.
  float baseY = 0, baseHeight = 0;
};
// Snapshot of one menu object's panes. Panes are found by name, and names lead from a parent's
// address back to its name; if two panes share a name, the one visited later stays in panes.
struct MenuLayout {
  uint32_t object = 0;
  std::map<std::string, LivePane> panes;
  std::map<uint32_t, std::string> names;
};
MenuLayout g_menuLayout;

// kKinds is indexed by these values, so a new kind needs its text at the same place.
enum NavKind : uint32_t { kNone = 0, kPress = 1, kFileSelect = 2, kSelectPlayers = 3, kMenuCursor = 4, kMapWalk = 5 };
const char* const kKinds[] = {"none", "press", "file select", "select players", "menu cursor", "map walk"};

// The one walk or press in progress that a tap started. NavigationButtons advances it, and kind
// goes back to kNone when it ends.
struct Nav {
  uint32_t kind = kNone;
  int32_t param = 0;
  uint32_t press = 0;
  int32_t counter = 0;
  int32_t attempts = 0;
  bool reached = false;
  float tapX = 0, tapY = 0;
  // The huge start value means that no cursor position has been seen yet; DecideMenuCursor tests
  // for it with 1e8.
  float lastX = 1e9f, lastY = 1e9f;
  uint32_t lastDirection = 0;
  int32_t stuck = 0;
};
Nav g_nav;

// Set while the added Settings row has the focus. The game knows nothing of the row, so its own
// cursor stays on the entry it had.
std::atomic<bool> g_menuFocus{false};
// The game entry its cursor stands on while the row has the focus. The row lies between entries 2
// and 3, so this decides whether leaving it needs an extra press.
int32_t g_menuFocusFrom = 2;
// Raised by FilterGameInput and taken by TrackGameMenus, so that the screen changes there and not
// in the middle of an input read.
std::atomic<bool> g_menuOpenSettings{false};
bool g_title = false;
int32_t g_pauseCheck = 0, g_titleCheck = 0, g_dumpFrame = 0;
// The cursor panes that were hidden, kept so that the same ones are shown again later.
std::vector<uint32_t> g_hiddenCursor;

// Each read once.
bool DumpWorldMap() {
  static const bool dump = std::getenv("HALVQ_DUMP_WMAP") != nullptr;
  return dump;
}

void StartNav(uint32_t kind, int32_t param) {
  std::fprintf(stderr, "[runtime] tap: %s 0x%X\n", kKinds[kind], static_cast<unsigned>(param));
  // Resets everything, the counter included, so that the next NavigationButtons call decides at
  // once. Callers set further fields after this, as StartCursorNav does.
  g_nav = Nav{};
  g_nav.kind = kind;
  g_nav.param = param;
}

float WidthFactor() {
  const float f = GuestFloat(kWidthFactorAddress);
  // A failed read gives 0 and so a factor of 1; a NaN fails both comparisons and does the same.
  return f > 0.1f && f < 2.0f ? f : 1.0f;
}

void StartCursorNav(float x, float y) {
  StartNav(kMenuCursor, 0);
  // Guest x is divided by the factor when drawn, so a screen x is multiplied to compare it with
  // the cursor's panes: with a factor of 0.75, a tap at 200 is looked for at 150.
  g_nav.tapX = x * WidthFactor();
  g_nav.tapY = y;
}

// The "RootPane" candidates among an object's words at offsets 0 to `last`.
std::vector<uint32_t> RootPanes(uint32_t object, uint32_t last) {
  std::vector<uint32_t> roots;
  for (uint32_t offset = 0; offset <= last; offset += 4) {
    const uint32_t word = GuestWord(object + offset);
    if (PaneCandidate(word) && LivePaneName(word) == "RootPane") roots.push_back(word);
  }
  return roots;
}

// How far a pane moves on the screen: its own shift, else that of its nearest
// ancestor with one. The walk is bounded, since guest parents may loop.
float InheritedShift(const std::string& name) {
  const std::string* at = &name;
  for (int depth = 0; depth < 16; ++depth) {
    float shift = 0;
    if (MenuShift(*at, shift)) return shift;
    const auto pane = g_menuLayout.panes.find(*at);
    if (pane == g_menuLayout.panes.end()) return 0;
    const auto parent = g_menuLayout.names.find(pane->second.parent);
    if (parent == g_menuLayout.names.end()) return 0;
    // Points into the names map, which doesn't change during the climb.
    at = &parent->second;
  }
  return 0;
}

// Writes the shifted positions from the stored base values, so it can run on every frame, also
// after the game has rewritten them.
void ApplyMenuLayout() {
  for (const auto& [name, live] : g_menuLayout.panes) {
    float own = 0;
    if (!MenuShift(name, own)) continue;
    const auto parent = g_menuLayout.names.find(live.parent);
    const float parentShift = parent == g_menuLayout.names.end() ? 0.0f : InheritedShift(parent->second);
    // A pane's y is relative to its parent, so what the parent already moves is taken off. With an
    // own shift of -29 under a parent moved by -33, the pane is written at its base y plus 4.
    SetGuestFloat(live.pane + 0x30, live.baseY + own - parentShift);
  }
  for (const char* name : {"W_corseSelect_01", "P_winbg_01"}) {
    const auto pane = g_menuLayout.panes.find(name);
    // The window and its background grow by 65, the 32 up and 33 down that the rows were moved
    // apart.
    if (pane != g_menuLayout.panes.end()) SetGuestFloat(pane->second.pane + 0x50, pane->second.baseHeight + 65);
  }
}

// Captures the panes once for each new menu object and then applies the layout on every call. The
// capture has to come before the first shift is written, since it supplies the base values.
void AttachWorldMapMenu() {
  const uint32_t object = g_services.courseSelectMenuObject();
  if (object == 0) {
    g_menuLayout = {};
    return;
  }
  if (object != g_menuLayout.object) {
    g_menuLayout = {};
    for (uint32_t offset = 0; offset <= 0x7FC; offset += 4) {
      const uint32_t word = GuestWord(object + offset);
      if (!PaneCandidate(word) || LivePaneName(word) != "RootPane") continue;
      MenuLayout layout;
      WalkPanes(word, 0, [&layout](uint32_t pane) {
        const std::string name = LivePaneName(pane);
        layout.panes[name] = {pane, GuestWord(pane + 0x0C), GuestFloat(pane + 0x30), GuestFloat(pane + 0x50)};
        layout.names[pane] = name;
      });
      // Without this pane the tree isn't the wanted menu or isn't built yet. Nothing is stored
      // then, and the next call searches again.
      if (layout.panes.count("W_corseSelect_01") != 0) {
        std::fprintf(stderr, "[runtime] world map menu: %zu panes, adding Settings\n", layout.names.size());
        layout.object = object;
        g_menuLayout = std::move(layout);
      }
      // The first RootPane decides; later words of the object aren't tried in this call.
      break;
    }
    if (g_menuLayout.object != object) return;
  }
  ApplyMenuLayout();
}

// Clears or sets the visible flag of the game's cursor panes. They are looked up when the first
// hide finds the list empty, and the flag is cleared anew on each call while hiding lasts.
// GameCursorRect skips these panes meanwhile.
void HideGameCursor(bool hide) {
  if (hide && g_hiddenCursor.empty()) {
    const uint32_t object = g_services.selectCursorObject();
    if (object != 0) {
      for (const uint32_t root : RootPanes(object, 0xFFC)) {
        // Several words of the object can point to the same pane, which needs to be listed once.
        if (std::find(g_hiddenCursor.begin(), g_hiddenCursor.end(), root) == g_hiddenCursor.end()) {
          g_hiddenCursor.push_back(root);
        }
      }
    }
  }
  for (const uint32_t pane : g_hiddenCursor) {
    const uint32_t word = GuestWord(pane + 0xB8);
    SetGuestWord(pane + 0xB8, hide ? word & ~1u : word | 1u);
  }
  if (!hide) g_hiddenCursor.clear();
}

}  // namespace

// Builds the cursor's box from its four corner panes and returns the first visible root that has
// all of them. An invalid rect means that no usable cursor is on screen.
CursorRect GameCursorRect() {
  const uint32_t object = g_services.selectCursorObject();
  if (object == 0) return {};
  for (const uint32_t root : RootPanes(object, 0xFFC)) {
    if (!PaneVisible(root)) continue;
    std::map<std::string, std::pair<float, float>> corners;
    bool ruledOut = false;
    WalkPanes(root, 0, [&](uint32_t pane) {
      const std::string name = LivePaneName(pane);
      if (name == "N_LU_00" || name == "N_RU_00" || name == "N_LD_00" || name == "N_RD_00") {
        corners[name] = {GuestFloat(pane + 0x90), GuestFloat(pane + 0xA0)};
      } else if (name == "N_cursor_00") {
        const uint32_t word = GuestWord(pane + 0xB8);
        // A cursor whose pane is hidden, or whose top byte in this word is 0, doesn't count even
        // if its corners exist.
        if ((word >> 24) == 0 || (word & 1) == 0) ruledOut = true;
      }
    });
    if (corners.size() != 4 || ruledOut) continue;
    CursorRect rect;
    rect.valid = true;
    // Minimum and maximum over the corners give the enclosing box even when the corners aren't
    // quite level.
    rect.left = std::min(corners["N_LU_00"].first, corners["N_LD_00"].first);
    rect.bottom = std::min(corners["N_LD_00"].second, corners["N_RD_00"].second);
    rect.right = std::max(corners["N_RU_00"].first, corners["N_RD_00"].first);
    rect.top = std::max(corners["N_LU_00"].second, corners["N_RU_00"].second);
    return rect;
  }
  return {};
}

// Brings the LAN menu's state in line with the game's screens. Later steps use what earlier ones
// set: the screen changes come before the gear and cursor decisions, and the tap flag is computed
// last from all of them.
void TrackGameMenus() {
  const uint16_t scene = g_services.currentScene();
  const bool fileWaiting = g_services.fileSelectWaiting();
  const int playersState = g_services.selectPlayersState();

  if (scene == 10) {
    if (fileWaiting) {
      g_ui.toggleShown = g_ui.screen != SizeHint;
      if (g_ui.screen == SizeHint) {
        g_ui.toggleFocused = false;
      } else if (g_ui.toggleFocused && (g_ui.screen == Couch || g_ui.screen == SaveHint)) {
        // Takes the actions out, so that nothing later handles the same press again. One of them
        // is acted on, with down and back ahead of the rest.
        const uint32_t actions = std::exchange(g_ui.actions, 0);
        if ((actions & (kDown | kBack)) != 0) {
          g_ui.toggleFocused = false;
          // Whatever is held now stays hidden from the game until it is released; otherwise the
          // press that left the toggle would move the game's cursor too.
          g_ui.swallowed = g_ui.lastButtons;
        } else if ((actions & kRight) != 0) {
          g_ui.toggleColumn = 1;
        } else if ((actions & kLeft) != 0) {
          g_ui.toggleColumn = 0;
        } else if ((actions & kConfirm) != 0) {
          if (g_ui.toggleColumn == 1) {
            g_ui.toggleFocused = false;
            Show(SettingsMenu, 0);
          } else {
            PressToggle();
          }
        }
      }
    } else {
      g_ui.toggleShown = false;
      g_ui.toggleFocused = false;
    }
  } else {
    // These screens belong to the file scene, so leaving it by any route falls back to Couch.
    if (g_ui.screen == LanMenu || g_ui.screen == SaveHint || g_ui.screen == SizeHint) Show(Couch, 0);
    g_ui.toggleShown = false;
    g_ui.toggleFocused = false;
  }

  // Follows the game's player-selection state with at most one change per call: SaveHint goes on
  // to SizeHint at state 2, SizeHint goes back at state 0 with the file screen waiting, and state
  // 4 ends both.
  if (g_ui.screen == SaveHint && playersState == 2) {
    Show(SizeHint, 0);
  } else if (fileWaiting && g_ui.screen == SizeHint && playersState == 0) {
    Show(SaveHint, 0);
  } else if (playersState == 4 && (g_ui.screen == SaveHint || g_ui.screen == SizeHint)) {
    Show(Couch, 0);
  }

  // Probes on the first call and every sixth after it; in between, the last answers stand and can
  // be up to five calls old.
  if (g_pauseCheck++ % 6 == 0) {
    const int kind = g_services.pauseMenuKind();
    // The second condition keeps the gear on while the settings it opened cover the menu.
    g_ui.gearShown = kind == 2 && scene == 5 && (g_ui.screen == Couch || g_ui.settingsFromMenu);
    g_ui.mapMenuOpen = kind == 1 && scene == 3;
  }

  if (scene == 3) {
    AttachWorldMapMenu();
    if (DumpWorldMap() && g_dumpFrame++ % 600 == 0) WorldMapNav::Dump();
  } else if (g_nav.kind == kMapWalk) {
    // A map walk makes no sense outside the map scene, so it is dropped on both sides.
    WorldMapNav::Cancel();
    g_nav.kind = kNone;
  }

  if (g_menuOpenSettings.exchange(false)) {
    g_ui.settingsFromMenu = true;
    Show(SettingsMenu, 0);
  }
  // Runs before the focus is dropped below. The mapMenuOpen test already makes it show the cursor
  // again when the menu has closed.
  HideGameCursor(g_menuFocus && g_ui.mapMenuOpen && g_ui.screen == Couch);
  if (!g_ui.mapMenuOpen) g_menuFocus = false;
  if (g_titleCheck++ % 10 == 0) g_title = scene == 5 && g_services.hasProfile(0x2BB);
  g_tapScreen = (scene == 10 && playersState == 2) || scene == 0 || g_ui.toggleShown || g_title ||
                IsDialog(g_ui.screen);
}

// Positions and sizes here go with the hit areas in GameScreenTap, which reach 8 units past each
// side: the 166 wide button takes taps within 83 + 8 = 91 of its centre. Change both together.
void DrawToggle(const Canvas& canvas) {
  Text(canvas, "Play:", 119, 192, 24, 2, 0xFFFFFFFF);
  Button(canvas, g_ui.screen == Couch ? "Couch" : "LAN", 214, 192, 166, g_ui.toggleFocused && g_ui.toggleColumn == 0,
         true, g_ui.tick, 30, 53);
  Button(canvas, "", 343, 192, 62, g_ui.toggleFocused && g_ui.toggleColumn == 1, true, g_ui.tick, 30, 53);
  Gear(canvas, 343, 192, 26);
}

namespace {

// The world-map menu's Settings row, drawn in the window's own place.
void DrawMapSettingsRow(ImDrawList* list, const GameLayout::View& view) {
  // Pane addresses from an earlier menu object would be stale, so nothing is drawn until
  // AttachWorldMapMenu has caught up.
  if (g_menuLayout.object == 0 || g_menuLayout.object != g_services.courseSelectMenuObject()) return;
  const auto window = g_menuLayout.panes.find("W_corseSelect_01");
  if (window == g_menuLayout.panes.end()) return;
  const uint32_t pane = window->second.pane;
  uint32_t at = pane;
  // One hidden ancestor hides the row. The climb covers 17 panes at most, in case guest parents
  // loop.
  for (int level = 0; level <= 16 && at != 0; ++level) {
    if (!PaneVisible(at)) return;
    at = GuestWord(at + 0x0C);
  }
  const float yScale = GuestFloat(pane + 0x98);
  const float alpha = static_cast<float>((GuestWord(pane + 0xB8) >> 16) & 0xFF) / 255.0f;
  // Written as negated comparisons so that a NaN from guest memory also stops the drawing.
  if (!(yScale > 0.01f) || !(alpha > 0)) return;
  float v = GuestFloat(kWidthFactorAddress);
  if (!(v > 0.1f)) v = 1;
  ++g_ui.tick;
  Canvas canvas{list, view, alpha};
  canvas.view.x = view.x + GuestFloat(pane + 0x90) * view.scale / v;
  // Layout y grows upwards and window y downwards, hence the minus. Origin, scale and alpha come
  // from the live window, so the row follows its animation.
  canvas.view.y = view.y - GuestFloat(pane + 0xA0) * view.scale;
  canvas.view.scale = view.scale * yScale;
  canvas.view.scaleY = view.scale * yScale;
  Button(canvas, "Settings", 0, -55, 312, g_ui.screen == Couch && g_menuFocus, true, g_ui.tick, 34, 56);
}

}  // namespace

void DrawGameMenuWidgets(ImDrawList* list) {
  const uint16_t scene = g_services.currentScene();
  // Leaves before the assets are fetched when there is nothing to draw.
  if (!g_ui.toggleShown && !g_ui.gearShown && scene != 3) return;
  (void)GetAssets();
  const GameLayout::View view = GameLayout::GameView();
  const Canvas canvas{list, view, 1.0f};
  if (g_ui.toggleShown) {
    ++g_ui.tick;
    DrawToggle(canvas);
  }
  if (g_ui.gearShown) {
    ++g_ui.tick;
    // The distance from the window's left edge to the layout's origin in layout units, used as
    // half the width: with view.x 640 and a scale of 2 it is 320, and the gear's centre is at 268.
    const float w = view.x / view.scale;
    Button(canvas, "", w - 52, 120, 62, false, true, g_ui.tick, 30, 53);
    Gear(canvas, w - 52, 120, 26);
  }
  if (scene == 3) DrawMapSettingsRow(list, view);
}

// Turns a tap in layout coordinates into a menu action or a walk of the game's cursor. The menu's
// own widgets are tested first, then a walk in progress, then the game's screens. xSecondScale
// replaces x for the targets of the file screen.
void GameScreenTap(float x, float y, float xSecondScale) {
  const GameLayout::View view = GameLayout::GameView();
  const float w = view.x / view.scale;
  if (g_ui.toggleShown && std::abs(x - 214) <= 91 && std::abs(y - 192) <= 33) {
    PressToggle();
    return;
  }
  if (g_ui.gearShown && std::abs(x - (w - 52)) <= 41 && std::abs(y - 120) <= 36) {
    g_ui.settingsFromMenu = true;
    Show(SettingsMenu, 0);
    return;
  }
  if (g_ui.toggleShown && g_ui.screen == Couch && std::abs(x - 343) <= 39 && std::abs(y - 192) <= 33) {
    g_ui.toggleFocused = false;
    Show(SettingsMenu, 0);
    return;
  }
  // A tap anywhere else gives the focus back to the game.
  g_ui.toggleFocused = false;
  // A new tap replaces a map walk, but any other walk runs to its end and the tap is ignored.
  if (g_nav.kind == kMapWalk) {
    WorldMapNav::Cancel();
    g_nav.kind = kNone;
  } else if (g_nav.kind != kNone) {
    return;
  }
  const uint16_t scene = g_services.currentScene();
  if (scene == 0 || g_title) {
    StartNav(kPress, kPadA | kPad2);
    return;
  }
  if (scene == 3 && g_ui.mapMenuOpen) {
    if (std::abs(x) <= 172.5f && std::abs(y + 55) <= 32) {
      g_menuFocus = true;
      // Entries above 2 keep their number and lower ones count as 2, because the row sits right
      // after entry 2.
      g_menuFocusFrom = std::max(g_services.courseMenuCursor(), 2);
      g_ui.settingsFromMenu = true;
      Show(SettingsMenu, 0);
    } else if (std::abs(x - 189) <= 105 && std::abs(y + 212) <= 20) {
      StartNav(kPress, kPad1);
    } else {
      StartCursorNav(x, y);
    }
    return;
  }
  if (scene == 10 && g_services.fileSelectWaiting()) {
    const float sx = xSecondScale;
    if (std::abs(y - 45) <= 98) {
      for (int i = 0; i < 3; ++i) {
        // The slots are centred at -190, 0 and 190. A tap at 185 is 5 from the last centre and
        // picks slot 2; the 6 units between neighbouring slots hit nothing.
        if (std::abs(sx - 190.0f * static_cast<float>(i - 1)) <= 92) {
          StartNav(kFileSelect, i);
          return;
        }
      }
    }
    if (std::abs(y + 143) <= 46) {
      if (std::abs(sx + 143) <= 129.5f) return StartNav(kFileSelect, 3);
      if (std::abs(sx - 143) <= 129.5f) return StartNav(kFileSelect, 4);
    }
    if (std::abs(y + 62) <= 23 && std::abs(sx + 265) <= 95) return StartNav(kPress, kPadMinus);
    if (std::abs(y + 62) <= 23 && std::abs(sx - 265) <= 95) return StartNav(kPress, kPadPlus);
    return;
  }
  if (scene == 10 && g_services.selectPlayersState() == 2) {
    if (std::abs(x) <= 205 && std::abs(y - 40) <= 61) return StartNav(kSelectPlayers, 0);
    if (std::abs(y + 81) <= 52) {
      for (int i = 0; i < 3; ++i) {
        // Targets 1 to 3 are centred at -120, 0 and 120, so a tap at 130 gives i = 2 and target 3.
        if (std::abs(x - 120.0f * static_cast<float>(i - 1)) <= 56) return StartNav(kSelectPlayers, i + 1);
      }
    }
    if (std::abs(x - 320) <= 130 && std::abs(y + 183) <= 35) StartNav(kPress, kPad1);
    return;
  }
  // Serves any other screen that shows the game's cursor, and has to come before the map tests,
  // which would read the tap as a place on the map.
  if (GameCursorRect().valid) {
    StartCursorNav(x, y);
    return;
  }
  if (scene != 3 || g_services.pauseMenuOpen()) return;
  const auto inside = [x, y](float left, float right, float bottom, float top) {
    return x >= left && x <= right && y >= bottom && y <= top;
  };
  // This area and the next overlap from y 160 to 164; being tested first, Plus gets the taps that
  // fall in both.
  if (inside(w - 150, w - 25, 160, 202)) return StartNav(kPress, kPadPlus);
  if (inside(w - 250, w - 25, 122, 164)) return StartNav(kPress, kPadMinus);
  if (inside(25 - w, 210 - w, -200, -152)) return StartNav(kPress, kPadA);
  if (inside(w - 160, w - 25, -200, -152)) return StartNav(kPress, kPad1);
  const int32_t point = WorldMapNav::PointAtTap(x, y);
  if (point < 0) return;
  // Where the player already stands there is nothing to walk, so the tap confirms the point
  // instead.
  if (WorldMapNav::PlayerOn(point)) {
    StartNav(kPress, kPad2);
  } else {
    StartNav(kMapWalk, point);
    WorldMapNav::WalkTo(point);
  }
}

namespace {

// One decision of a FileSelect or SelectPlayers walk.
uint32_t DecideGroupWalk(bool fileSelect) {
  // The confirm press was returned by the previous decision and has been held and released by now,
  // so the walk can end. The limit of 16 stops one whose cursor doesn't obey.
  if (g_nav.reached || g_nav.attempts >= 16) {
    g_nav.kind = kNone;
    return 0;
  }
  // Waiting for the menu to settle costs no attempt.
  if (fileSelect ? !g_services.fileSelectWaiting() : !g_services.selectPlayersSettled()) return 0;
  ++g_nav.attempts;
  const int c = fileSelect ? g_services.fileSelectRawCursor() : g_services.selectPlayersCursor();
  const int t = g_nav.param;
  std::fprintf(stderr, "[runtime] tap: cursor %d, going to %d\n", c, t);
  if (c == t) {
    g_nav.reached = true;
    return kPad2;
  }
  // Entries below split form the upper row and the rest the lower one: 0 to 2 over 3 and 4 for
  // files, 0 over 1 to 3 for players.
  const int split = fileSelect ? 3 : 1;
  const bool cursorSecond = c >= split;
  const bool targetSecond = t >= split;
  // The presses are for a remote held sideways, where Left moves down, Right up, Up left and Down
  // right. From file entry 0 to 4 the walk first presses Left, then moves along the lower row.
  if (cursorSecond != targetSecond) return targetSecond && !cursorSecond ? kPadLeft : kPadRight;
  const int cursorColumn = cursorSecond ? c - split : c;
  const int targetColumn = targetSecond ? t - split : t;
  // The entries differ here, since equal ones returned above, so the columns within one row can't
  // be the same.
  return targetColumn <= cursorColumn ? kPadUp : kPadDown;
}

// Walks a cursor whose menu is unknown by watching its box: wait until it rests, confirm if the
// tap lies inside, else press towards the tap and see whether it moves.
uint32_t DecideMenuCursor() {
  if (g_nav.reached || g_nav.attempts >= 24) {
    g_nav.kind = kNone;
    return 0;
  }
  const CursorRect rect = GameCursorRect();
  if (!rect.valid) {
    g_nav.kind = kNone;
    return 0;
  }
  ++g_nav.attempts;
  const float cx = (rect.left + rect.right) / 2;
  const float cy = (rect.bottom + rect.top) / 2;
  // The cursor has moved since the last decision. No press is made until two readings agree to
  // within half a unit, and the count of failed presses starts over.
  if (g_nav.lastX <= 1e8f && (std::abs(cx - g_nav.lastX) > 0.5f || std::abs(cy - g_nav.lastY) > 0.5f)) {
    g_nav.lastX = cx;
    g_nav.lastY = cy;
    g_nav.lastDirection = 0;
    g_nav.stuck = 0;
    return 0;
  }
  const bool seen = g_nav.lastX <= 1e8f;
  g_nav.lastX = cx;
  g_nav.lastY = cy;
  // A direction still stored here means that the last press didn't move the cursor.
  if (seen && g_nav.lastDirection != 0) ++g_nav.stuck;
  if (g_nav.attempts <= 2) {
    std::fprintf(stderr, "[runtime] tap: cursor at %.0f..%.0f x %.0f..%.0f, tap %.0f,%.0f\n",
                 static_cast<double>(rect.left), static_cast<double>(rect.right), static_cast<double>(rect.bottom),
                 static_cast<double>(rect.top), static_cast<double>(g_nav.tapX), static_cast<double>(g_nav.tapY));
  }
  if (g_nav.tapX >= rect.left && g_nav.tapX <= rect.right && g_nav.tapY >= rect.bottom && g_nav.tapY <= rect.top) {
    g_nav.reached = true;
    return kPad2;
  }
  // Gives up after two presses in a row without movement, one along each axis.
  if (g_nav.stuck > 1) {
    g_nav.kind = kNone;
    return 0;
  }
  // Distances are measured in cursor sizes, so a wide cursor doesn't favour one axis. With a 300
  // by 50 cursor, a tap 200 right and 60 up gives 0.67 and 1.2, and the walk goes up first. The
  // minimum of 1 avoids a division by zero.
  const float nx = (g_nav.tapX - cx) / std::max(rect.right - rect.left, 1.0f);
  const float ny = (g_nav.tapY - cy) / std::max(rect.top - rect.bottom, 1.0f);
  const bool lastWasY = g_nav.lastDirection == kPadRight || g_nav.lastDirection == kPadLeft;
  // Starts along the axis with the larger distance, and after a press that moved nothing tries the
  // other one.
  const bool yAxis = g_nav.lastDirection == 0 ? std::abs(ny) >= std::abs(nx) : !lastWasY;
  const uint32_t direction = yAxis ? (ny > 0 ? kPadRight : kPadLeft) : (nx > 0 ? kPadDown : kPadUp);
  g_nav.lastDirection = direction;
  return direction;
}

// Supplies the buttons of the walk in progress, one call per port 0 sample. Each round of eight
// calls begins with a decision, holds its press for four calls and releases it for four, so that
// the game sees separate presses.
uint32_t NavigationButtons() {
  if (g_nav.kind == kNone) return 0;
  if (g_nav.kind == kMapWalk) {
    bool keep = false;
    const uint32_t buttons = WorldMapNav::Buttons(keep);
    if (!keep) g_nav.kind = kNone;
    return buttons;
  }
  const int32_t old = g_nav.counter++;
  if (old % 8 == 0) {
    switch (g_nav.kind) {
      case kPress:
        // A plain press lasts one round; the next decision ends it.
        if (g_nav.attempts++ == 0) {
          g_nav.press = static_cast<uint32_t>(g_nav.param);
        } else {
          g_nav.kind = kNone;
          g_nav.press = 0;
        }
        break;
      case kFileSelect:
        g_nav.press = DecideGroupWalk(true);
        break;
      case kSelectPlayers:
        g_nav.press = DecideGroupWalk(false);
        break;
      case kMenuCursor:
        g_nav.press = DecideMenuCursor();
        break;
      default:
        break;
    }
  }
  return old % 8 < 4 ? g_nav.press : 0;
}

}  // namespace

// Works in a fixed order on port 0: add the walk's buttons, derive presses and menu actions, then
// hold buttons back, then inject. A running session leaves the sample untouched.
void FilterGameInput(uint32_t channel, WiiRemoteInput::KpadSample& sample) {
  if (g_services.sessionActive()) return;
  if (channel == 0) {
    if (!IsDialog(g_ui.screen)) sample.hold |= NavigationButtons();
    const uint32_t held = sample.hold;
    const uint32_t pressed = held & ~g_ui.lastButtons;
    // Stored before anything is masked, so that a button held back from the game isn't taken for a
    // new press on the next sample.
    g_ui.lastButtons = held;
    const bool nunchuk = sample.hasNunchuk != 0;
    // With a nunchuk the remote is held upright and the directions are as printed; without one it
    // is sideways and they turn by a quarter.
    const uint32_t up = nunchuk ? kPadUp : kPadRight;
    const uint32_t down = nunchuk ? kPadDown : kPadLeft;
    const uint32_t left = nunchuk ? kPadLeft : kPadUp;
    const uint32_t right = nunchuk ? kPadRight : kPadDown;
    uint32_t actions = 0;
    if ((pressed & left) != 0) actions |= kLeft;
    if ((pressed & right) != 0) actions |= kRight;
    if ((pressed & up) != 0) actions |= kUp;
    if ((pressed & down) != 0) actions |= kDown;
    if ((pressed & (kPadA | kPad2)) != 0) actions |= kConfirm;
    if ((pressed & (kPadB | kPad1)) != 0) actions |= kBack;
    if (g_ui.screen == SettingsMenu && (pressed & kPadPlus) != 0) actions |= kBack;
    // Added to what is waiting, since several samples can arrive before the menu takes its
    // actions.
    g_ui.actions |= actions;

    const bool gameScreen = !IsDialog(g_ui.screen);
    if (g_ui.mapMenuOpen && gameScreen) {
      if (!g_menuFocus) {
        const int cursor = g_services.courseMenuCursor();
        // Down from entry 2 or up from entry 3 lands on the added row. The press is swallowed, so
        // the game's cursor stays where it was.
        if ((pressed & down) != 0 && cursor == 2) {
          g_menuFocus = true;
          g_menuFocusFrom = 2;
          g_ui.swallowed |= down;
        } else if ((pressed & up) != 0 && cursor == 3) {
          g_menuFocus = true;
          g_menuFocusFrom = 3;
          g_ui.swallowed |= up;
        }
      } else if ((pressed & up) != 0) {
        g_menuFocus = false;
        g_ui.swallowed |= up;
        // Coming from 3 and leaving upwards, the game's cursor must still step to 2, so an up
        // press is injected for four samples. Coming from 2 it is there already. Leaving downwards
        // mirrors this.
        if (g_menuFocusFrom == 3) {
          g_ui.injectButtons = up;
          g_ui.injectFrames = 4;
        }
      } else if ((pressed & down) != 0) {
        g_menuFocus = false;
        g_ui.swallowed |= down;
        if (g_menuFocusFrom == 2) {
          g_ui.injectButtons = down;
          g_ui.injectFrames = 4;
        }
      } else if ((pressed & (kPadA | kPad2)) != 0) {
        g_ui.swallowed |= pressed & (kPadA | kPad2);
        g_menuOpenSettings = true;
      } else if ((pressed & (kPadB | kPad1)) != 0) {
        // This press isn't swallowed, so the game receives it as well.
        g_menuFocus = false;
      }
      // Tests the focus as it stands after this sample, so the press that gained it is masked too.
      if (g_menuFocus) sample.hold &= ~(kPadLeft | kPadRight | kPadUp | kPadDown | kPadA | kPad2);
    }

    if (g_ui.toggleShown && !g_ui.toggleFocused && (pressed & up) != 0 && gameScreen) {
      const int raw = g_services.fileSelectRawCursor();
      // Up leaves for the toggle from the top row alone; from the lower entries it remains the
      // game's own move.
      if (raw >= 0 && raw <= 2) {
        g_ui.toggleFocused = true;
        g_ui.toggleColumn = 0;
        // Without this, TrackGameMenus would find the same press among the waiting actions.
        g_ui.actions &= ~static_cast<uint32_t>(kUp);
        g_ui.swallowed |= up;
      }
    }

    if (g_ui.screen == SizeHint && (pressed & (kPadA | kPad2)) != 0 && g_services.selectPlayersState() == 2) {
      g_ui.sizeConfirmed = true;
      g_ui.confirmHeld = true;
    }
    // Keeps the confirming buttons from the game until both are released, not just for the sample
    // that pressed them.
    if (g_ui.confirmHeld) {
      if ((held & (kPadA | kPad2)) == 0) {
        g_ui.confirmHeld = false;
      } else {
        sample.hold &= ~(kPadA | kPad2);
      }
    }

    // A swallowed button stays hidden while it is held and is forgotten on release, so its next
    // press gets through.
    g_ui.swallowed &= held;
    sample.hold &= ~g_ui.swallowed;
    // Comes after the masking, since the injected direction is often the very button just
    // swallowed. The count pauses while a dialog is up.
    if (g_ui.injectFrames > 0 && gameScreen) {
      --g_ui.injectFrames;
      sample.hold |= g_ui.injectButtons;
    }
  }
  // Applies to every channel, so that other players can't move the game's menu under a dialog
  // either.
  if (IsDialog(g_ui.screen) || g_ui.toggleFocused) {
    sample.hold = 0;
    sample.nunchukStick[0] = 0;
    sample.nunchukStick[1] = 0;
    sample.classicHold = 0;
  }
}

}  // namespace NetplayUi

namespace NetplayUiTesting {
// Clears the state kept here and leaves guest memory alone: panes already shifted or hidden stay
// as they are.
void ResetGameMenus() {
  using namespace NetplayUi;
  g_menuLayout = {};
  g_nav = {};
  g_menuFocus = false;
  g_menuFocusFrom = 2;
  g_menuOpenSettings = false;
  g_title = false;
  g_pauseCheck = g_titleCheck = g_dumpFrame = 0;
  g_hiddenCursor.clear();
}
uint32_t NavigationKind() { return NetplayUi::g_nav.kind; }
bool MenuFocus() { return NetplayUi::g_menuFocus; }
}  // namespace NetplayUiTesting
