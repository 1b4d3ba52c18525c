// The menu tables of the overlay's menu bar (settings_overlay_draw.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace settings_overlay {

struct ResolutionRow {
  const char* label;
  float scale;  // 0: the screen size
};
inline constexpr std::array<ResolutionRow, 12> kResolutions = {{
    {"Auto (screen size)", 0.0f},
    {"0.5x (240p)", 0.5f},
    {"0.75x (360p)", 0.75f},
    {"1x (480p)", 1.0f},
    {"1.5x (720p)", 1.5f},
    {"2x (960p)", 2.0f},
    {"2.25x (1080p)", 2.25f},
    {"3x (1440p)", 3.0f},
    {"4x (1920p)", 4.0f},
    {"4.5x (4K)", 4.5f},
    {"6x (2880p)", 6.0f},
    {"8x (3840p)", 8.0f},
}};

struct AspectRow {
  const char* label;
  int32_t aspect;  // DisplaySettings::Settings::aspect
};
// DrawAspectMenu uses the aspect value as an index for its title, so the row at position n must
// hold aspect n.
inline constexpr std::array<AspectRow, 4> kAspects = {{
    {"Original 4:3", 0},
    {"16:9", 1},
    {"Fill Window", 2},
    {"Cinematic 2.39:1", 3},
}};

}  // namespace settings_overlay
