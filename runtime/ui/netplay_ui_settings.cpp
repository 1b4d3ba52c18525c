// The LAN menu's settings screen: render resolution, matching the screen,
// FPS counter, frame-time graph, spinning coins, V-Sync and the keyboard
// bindings. The values live in the settings overlay and the key bindings;
// this screen reads and sets them, and notes changes for TakeSettingsChange.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "runtime/input/keybinds.h"
#include "runtime/ui/netplay_ui.h"
#include "runtime/ui/netplay_ui_settings.h"
#include "runtime/ui/netplay_ui_state.h"
#include "runtime/ui/netplay_ui_testing.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/video/display_settings.h"

namespace NetplayUi {

uint32_t g_settingsTab = 0;
float g_lastScale = 1.0f;
// Starts true, so on a wide surface, switching matching off before any fixed choice was made gives
// 1x Ultrawide; on other surfaces the flag has no effect until it is combined with SurfaceWide().
bool g_lastWide = true;
namespace {
// Set by each change that TakeSettingsChange reports and cleared when it is taken, so several
// changes between two calls arrive as one.
std::atomic<bool> g_settingsChanged{false};
// Must stay ascending, since StepResolution moves through the choices by index, and must keep 1.0,
// which CurrentChoice falls back to.
constexpr float kScales[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};
}  // namespace

// The list is rebuilt from the surface on each call: 7 entries normally, 14 on a wide surface,
// where scale number i sits at 2i and its ultrawide twin at 2i + 1. It is never empty, so callers
// may index it with CurrentChoice's result.
std::vector<VideoChoice> VideoChoices() {
  std::vector<VideoChoice> choices;
  const bool wide = DisplaySettings::SurfaceWide();
  for (const float scale : kScales) {
    choices.push_back({scale, false});
    if (wide) choices.push_back({scale, true});
  }
  return choices;
}

// Looks for the target scale with the matching ultrawide flag, then for 1x with that flag, then
// settles for index 0. On a wide surface, scale 1.5 with aspect 2 gives index 7, and with aspect 1
// index 6. A scale missing from the list, such as 1.25, lands on 1x. An empty list also returns 0,
// so the caller must pass one with entries.
size_t CurrentChoice(const std::vector<VideoChoice>& choices) {
  const float renderScale = settings_overlay::RenderScale();
  const bool fixed = renderScale > 0;
  const float target = fixed ? renderScale : g_lastScale;
  // With a fixed scale the aspect setting decides; while matching the screen the remembered flag
  // does, because ToggleMatchScreen has by then set the aspect to 2 for its own use.
  const bool wide = DisplaySettings::SurfaceWide() &&
                    ((fixed && settings_overlay::Aspect() == 2) || (!fixed && g_lastWide));
  const auto last = [&choices, wide](float scale) -> std::optional<size_t> {
    std::optional<size_t> found;
    for (size_t i = 0; i < choices.size(); ++i) {
      // The tolerance absorbs float rounding in the stored scale; the listed scales lie at least
      // 0.25 apart, so it cannot match two of them.
      if (std::abs(choices[i].scale - scale) <= 0.01f && choices[i].ultrawide == wide) found = i;
    }
    return found;
  };
  if (const auto exact = last(target)) return *exact;
  if (const auto one = last(1.0f)) return *one;
  return 0;
}

// A render scale of 0 means matching the screen. Switching it on saves the fixed scale and shape
// first, and switching it off puts them back. An aspect of 0 is left alone in both directions.
void ToggleMatchScreen() {
  const float scale = settings_overlay::RenderScale();
  if (scale > 0) {
    g_lastScale = scale;
    // Has to be read before SetAspect below overwrites the aspect with 2.
    g_lastWide = settings_overlay::Aspect() == 2;
    if (settings_overlay::Aspect() != 0) settings_overlay::SetAspect(2);
    settings_overlay::SetRenderScale(0);
  } else {
    if (settings_overlay::Aspect() != 0) {
      // Ultrawide comes back only if the surface is still wide: remembered wide gives 1 + 1 = 2 on
      // a wide surface and 0 + 1 = 1 otherwise. Remembered not wide gives 1.
      settings_overlay::SetAspect(g_lastWide ? (DisplaySettings::SurfaceWide() ? 1 : 0) + 1 : 1);
    }
    settings_overlay::SetRenderScale(g_lastScale);
  }
  g_settingsChanged = true;
}

// The fields are set after Show, so whatever Show does to them, these values stand. The
// settingsFromMenu flag is used up by one close; without it the focus goes to column 1 of the
// toggle row.
void CloseSettings() {
  Show(Couch, 0);
  g_ui.swallowed = g_ui.lastButtons;
  if (g_ui.settingsFromMenu) {
    g_ui.settingsFromMenu = false;
  } else {
    g_ui.toggleFocused = true;
    g_ui.toggleColumn = 1;
  }
}

// Returns false and leaves the arguments untouched if nothing changed. The flag is cleared before
// the values are read, so a change made during the reads sets it again and is reported by the next
// call.
bool TakeSettingsChange(float& scale, bool& showFps, int& aspect, bool& spinningCoins, bool& frameGraph) {
  if (!g_settingsChanged.exchange(false)) return false;
  scale = settings_overlay::RenderScale();
  showFps = settings_overlay::ShowFps();
  aspect = settings_overlay::Aspect();
  spinningCoins = settings_overlay::SpinningCoins();
  frameGraph = settings_overlay::FrameGraph();
  return true;
}

namespace {

// Left steps back and anything else steps forward, left winning if both are held. Only a confirm
// without a direction wraps: from index 13 of 14, confirm goes to 0 while right stays at 13.
void StepResolution(uint32_t actions) {
  const std::vector<VideoChoice> choices = VideoChoices();
  const bool confirm = (actions & kConfirm) != 0 && (actions & (kLeft | kRight)) == 0;
  // Signed, so that stepping left from index 0 gives -1 and can be caught below.
  int64_t index = static_cast<int64_t>(CurrentChoice(choices)) + ((actions & kLeft) != 0 ? -1 : 1);
  const int64_t count = static_cast<int64_t>(choices.size());
  if (index >= count) index = confirm ? 0 : count - 1;
  if (index < 0) index = confirm ? count - 1 : 0;
  const VideoChoice choice = choices[static_cast<size_t>(index)];
  g_lastScale = choice.scale;
  g_lastWide = choice.ultrawide;
  // Aspect 0 is kept as it is; otherwise 2 stands for ultrawide and 1 for the plain choice.
  if (settings_overlay::Aspect() != 0) settings_overlay::SetAspect(choice.ultrawide ? 2 : 1);
  settings_overlay::SetRenderScale(choice.scale);
  g_settingsChanged = true;
}

// Rows are 1 resolution, 2 to 6 the tick boxes and 7 OK; going up from the top reaches row 0, the
// tabs. The row is moved first, so a confirm in the same frame acts on the new row, unlike in
// KeybindActions.
void VideoActions(uint32_t actions) {
  const bool matchScreen = !(settings_overlay::RenderScale() > 0);
  int32_t& row = g_ui.selection;
  if ((actions & kUp) != 0) {
    // Row 1 is disabled while matching the screen, so up from row 2 skips it and lands on the
    // tabs.
    row = row == 2 && matchScreen ? 0 : row - 1;
  } else if ((actions & kDown) != 0) {
    // Stops at OK: from row 7, min(7, 6) + 1 is 7 again.
    row = std::min(row, 6) + 1;
  }
  if (row < 0) row = 0;
  if (row == 1 && (actions & (kLeft | kRight | kConfirm)) != 0 && !matchScreen) {
    StepResolution(actions);
    return;
  }
  if ((actions & kConfirm) == 0) return;
  switch (row) {
    case 2:
      ToggleMatchScreen();
      break;
    case 3:
      settings_overlay::SetShowFps(!settings_overlay::ShowFps());
      g_settingsChanged = true;
      break;
    case 4:
      settings_overlay::SetFrameGraph(!settings_overlay::FrameGraph());
      g_settingsChanged = true;
      break;
    case 5:
      settings_overlay::SetSpinningCoins(!settings_overlay::SpinningCoins());
      g_settingsChanged = true;
      break;
    case 6:
      // V-Sync is not among the values TakeSettingsChange hands out, so no change is noted here.
      settings_overlay::SetVSync(!settings_overlay::VSync());
      break;
    case 7:
      CloseSettings();
      break;
    default:
      break;
  }
}

// Rows 1 to 6 are the left column, 7 to 12 the right one, 13 Reset Defaults and 14 OK. Row n binds
// action n - 1, matching the numbering in DrawKeybindsTab. Other rows do nothing.
void KeybindActions(uint32_t actions) {
  int32_t& row = g_ui.selection;
  const int32_t before = row;
  if (row >= 1 && row <= 12) {
    // Position within the column, 0 to 5: row 9 gives 8 % 6 = 2, the third line of the right
    // column.
    const int32_t line = (row - 1) % 6;
    const bool rightColumn = row >= 7;
    if ((actions & kUp) != 0) {
      row = line == 0 ? 0 : row - 1;
    } else if ((actions & kDown) != 0) {
      // Each column leads down to the button beneath it, 6 to 13 and 12 to 14; up from those
      // buttons takes the same way back.
      row = line == 5 ? (rightColumn ? 14 : 13) : row + 1;
    } else if (((actions & kLeft) != 0 && rightColumn) || ((actions & kRight) != 0 && !rightColumn)) {
      row = rightColumn ? row - 6 : row + 6;
    }
    // The key that was focused when the frame began, whatever moved since.
    if ((actions & kConfirm) != 0) Keybinds::BeginCapture(static_cast<uint32_t>(before - 1));
    return;
  }
  if (row == 13 || row == 14) {
    if ((actions & (kLeft | kRight)) != 0) {
      row = row == 13 ? 14 : 13;
    } else if ((actions & kUp) != 0) {
      row = row == 13 ? 6 : 12;
    } else if ((actions & kConfirm) != 0) {
      if (row == 13) {
        Keybinds::ResetDefaults();
      } else {
        CloseSettings();
      }
    }
  }
}

}  // namespace

// Row 0, the tabs, is shared by both pages and handled here; other rows go to the page that is
// open.
void SettingsActions(uint32_t actions) {
  // While a key is being captured the actions are dropped, so back or confirm can neither close
  // the screen nor move the selection.
  if (Keybinds::Capturing() >= 0) {
    (void)Keybinds::PollCapture();
    return;
  }
  if (g_ui.selection == 0) {
    if ((actions & (kLeft | kRight)) != 0) {
      // Left and right pick a tab outright instead of toggling, which lets the tab hit boxes in
      // DrawSettings send kLeft or kRight whichever tab is open.
      g_settingsTab = (actions & kLeft) != 0 ? 0 : 1;
    } else if ((actions & kConfirm) != 0) {
      g_settingsTab ^= 1;
    } else if ((actions & kDown) != 0) {
      // Going down skips the resolution row while it is disabled, the counterpart of the skip in
      // VideoActions.
      g_ui.selection = g_settingsTab == 0 && !(settings_overlay::RenderScale() > 0) ? 2 : 1;
    } else if ((actions & kBack) != 0) {
      CloseSettings();
    }
    return;
  }
  if ((actions & kBack) != 0) {
    CloseSettings();
    return;
  }
  if (g_settingsTab == 0) {
    VideoActions(actions);
  } else {
    KeybindActions(actions);
  }
}

// %g drops trailing zeros, so 2.0 prints as "2x", and 0.75 gives "0.75x (360p)" from 0.75 x 480 =
// 360.
std::string ResolutionLabel(float scale, bool ultrawide) {
  char label[40];
  if (ultrawide) {
    std::snprintf(label, sizeof label, "%gx Ultrawide", static_cast<double>(scale));
  } else {
    std::snprintf(label, sizeof label, "%gx (%dp)", static_cast<double>(scale),
                  static_cast<int>(std::lround(scale * 480.0f)));
  }
  return label;
}

namespace {

void DrawVideoRow(const Canvas& canvas, const char* label, float y, int32_t row, bool ticked) {
  Button(canvas, label, 24, y, 470, g_ui.selection == row, true, g_ui.tick, 30, 37);
  const GameLayout::View& view = canvas.view;
  const float s = view.scale;
  const ImVec2 centre = ToScreen(view, -185, y);
  // Scales an opacity by the canvas alpha and rounds it: 255 at alpha 0.5 is 127.5, which becomes
  // 128. The clamp keeps the result within one colour byte.
  const auto alpha = [&canvas](float a) { return static_cast<uint32_t>(std::clamp(a * canvas.alpha, 0.0f, 255.0f) + 0.5f); };
  canvas.list->AddRectFilled(ImVec2(centre.x - 15 * s, centre.y - 15 * s), ImVec2(centre.x + 15 * s, centre.y + 15 * s),
                             IM_COL32(0xFF, 0xFF, 0xFF, alpha(240)), 5 * s);
  canvas.list->AddRect(ImVec2(centre.x - 15 * s, centre.y - 15 * s), ImVec2(centre.x + 15 * s, centre.y + 15 * s),
                       IM_COL32(0x30, 0x20, 0x0A, alpha(230)), 5 * s, 0, 3);
  if (ticked) {
    const ImVec2 points[] = {ImVec2(centre.x - 9 * s, centre.y), ImVec2(centre.x - 2 * s, centre.y + 8 * s),
                             ImVec2(centre.x + 10 * s, centre.y - 9 * s)};
    canvas.list->AddPolyline(points, 3, IM_COL32(0x28, 0xA0, 0x28, alpha(255)), 0, 5);
  }
  // Slightly larger than the drawn button, yet at 41 high it stays clear of its neighbours, as the
  // rows are 43 apart.
  g_hits.push_back({0, y, 480, 41, row, kConfirm});
}

void DrawVideoTab(const Canvas& canvas) {
  const float s = settings_overlay::RenderScale();
  const bool fixed = s > 0;
  const std::vector<VideoChoice> choices = VideoChoices();
  const VideoChoice current = choices[CurrentChoice(choices)];
  Text(canvas, "Resolution", -300, 123, 26, 0, fixed ? 0xFFFFFFFF : 0xA0A0A0FF);
  Button(canvas, ResolutionLabel(s, current.ultrawide), 105, 123, 270, g_ui.selection == 1, fixed, g_ui.tick, 30, 37);
  Arrow(canvas, -50, 123, false, g_ui.selection == 1, fixed);
  Arrow(canvas, 260, 123, true, g_ui.selection == 1, fixed);
  // No hit boxes are added while matching the screen, so the greyed-out row cannot be tapped.
  if (fixed) {
    g_hits.push_back({-50, 123, 54, 41, 1, kLeft});
    g_hits.push_back({260, 123, 54, 41, 1, kRight});
    // A tap on the label steps forward like the right arrow, so it stops at the last choice, where
    // a confirm would wrap.
    g_hits.push_back({105, 123, 276, 41, 1, kRight});
  }
  DrawVideoRow(canvas, "Match Screen Resolution", 80, 2, !fixed);
  DrawVideoRow(canvas, "Show FPS Counter", 37, 3, settings_overlay::ShowFps());
  DrawVideoRow(canvas, "Frametime Graph", -6, 4, settings_overlay::FrameGraph());
  DrawVideoRow(canvas, "Spinning Coins", -49, 5, settings_overlay::SpinningCoins());
  DrawVideoRow(canvas, "V-Sync", -92, 6, settings_overlay::VSync());
  const char* description = nullptr;
  switch (g_ui.selection) {
    case 4:
      description = "How long each frame took, under the FPS counter.";
      break;
    case 5:
      description = "Animated coins and blocks. Off saves a little GPU work.";
      break;
    case 6:
      description = "No tearing: frames wait for the display, the game keeps its pace.";
      break;
    // Rows without a text of their own describe the resolution mode instead, so the description is
    // set on every path before it is drawn.
    default:
      if (!fixed) {
        description = "The screen's own resolution, filling the whole screen.";
      } else if (DisplaySettings::SurfaceWide()) {
        description = current.ultrawide ? "Fills the whole screen with a wider view." : "16:9, with black bars at the sides.";
      } else {
        description = "Rendered at this many lines, then scaled to the screen.";
      }
      break;
  }
  Text(canvas, description, 0, -133, 21, 1, 0xFFFFFFFF);
  Button(canvas, "OK", 0, -177, 232, g_ui.selection == 7, true, g_ui.tick, 30, 53);
  g_hits.push_back({0, -177, 240, 60, 7, kConfirm});
}

void DrawKeybindsTab(const Canvas& canvas) {
  const int32_t capturing = Keybinds::Capturing();
  // Action i is drawn on row i + 1, six to a column: action 8 goes to the right column at y = 122
  // - 88 = 34. KeybindActions has rows for 12 actions, so a larger count needs changes there too.
  for (uint32_t i = 0; i < Keybinds::kActionCount; ++i) {
    const float x = i < 6 ? -178.0f : 178.0f;
    const float y = 122.0f - 44.0f * static_cast<float>(i % 6);
    Text(canvas, Keybinds::ActionName(i), x - 168, y, 21, 0, 0xFFFFFFFF);
    const std::string label = capturing == static_cast<int32_t>(i) ? "Press a key..." : Keybinds::KeyLabel(i);
    // Longer labels get smaller text to fit the fixed button width: up to 11 bytes 22, 12 to 16
    // bytes 19, beyond that 17. The 14-byte prompt is drawn at 19.
    const float size = label.size() > 16 ? 17.0f : label.size() < 12 ? 22.0f : 19.0f;
    Button(canvas, label, x + 78, y, 172, g_ui.selection == static_cast<int32_t>(i) + 1, true, g_ui.tick, size, 38);
    g_hits.push_back({x + 78, y, 178, 42, static_cast<int32_t>(i) + 1, kConfirm});
  }
  Text(canvas, capturing < 0 ? "Controllers: F10 > Controls." : "Press the new key (Esc cancels).", 0, -140, 20, 1,
       0xFFFFFFFF);
  Button(canvas, "Reset Defaults", -126, -177, 232, g_ui.selection == 13, true, g_ui.tick, 26, 53);
  Button(canvas, "OK", 126, -177, 232, g_ui.selection == 14, true, g_ui.tick, 30, 53);
  g_hits.push_back({-126, -177, 240, 60, 13, kConfirm});
  g_hits.push_back({126, -177, 240, 60, 14, kConfirm});
}

}  // namespace

void DrawSettings(const Canvas& canvas) {
  Window(canvas, 440, 720);
  Button(canvas, "Video", -125, 178, 220, g_ui.selection == 0 && g_settingsTab == 0, g_settingsTab == 0, g_ui.tick, 30,
         53);
  Button(canvas, "Keybinds", 125, 178, 220, g_ui.selection == 0 && g_settingsTab == 1, g_settingsTab == 1, g_ui.tick,
         30, 53);
  g_hits.push_back({-125, 178, 228, 60, 0, kLeft});
  g_hits.push_back({125, 178, 228, 60, 0, kRight});
  if (g_settingsTab == 0) {
    DrawVideoTab(canvas);
  } else {
    DrawKeybindsTab(canvas);
  }
}

}  // namespace NetplayUi

namespace NetplayUiTesting {
// Repeats the initial values of the four variables above and must be kept in step with them. The
// overlay's settings, the key bindings and g_ui are not reset.
void ResetSettingsScreen() {
  NetplayUi::g_settingsTab = 0;
  NetplayUi::g_lastScale = 1.0f;
  NetplayUi::g_lastWide = true;
  NetplayUi::g_settingsChanged = false;
}
}  // namespace NetplayUiTesting
