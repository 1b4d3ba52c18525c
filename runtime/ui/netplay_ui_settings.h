// The LAN menu's settings screen (netplay_ui_settings.cpp): its resolution
// choices and the state kept between visits. Game thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NetplayUi {

// 0 Video, 1 Keybinds; kept between visits.
extern uint32_t g_settingsTab;
// The last fixed resolution, restored when matching the screen is switched off.
extern float g_lastScale;
extern bool g_lastWide;

struct VideoChoice {
  float scale = 1;  // lines = scale x 480
  bool ultrawide = false;
};
// Each scale 0.5 to 4, with an ultrawide choice after it on a wide surface.
std::vector<VideoChoice> VideoChoices();
// The choice of the render scale in force (or of the last fixed one).
size_t CurrentChoice(const std::vector<VideoChoice>& choices);
void ToggleMatchScreen();
void CloseSettings();
// "1.5x (720p)" or "2x Ultrawide".
std::string ResolutionLabel(float scale, bool ultrawide);

}  // namespace NetplayUi
