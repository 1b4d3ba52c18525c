// Drawing a loaded layout, or a named subtree of it, into an ImGui draw
// list over the game picture: pictures, windows with their frame pieces and
// text panes, with the pane tree's transforms and opacity, per-call
// overrides by pane name, texture transforms and repeating textures.
//
// Drawing only reads the layout and its fonts; it runs on the thread that
// builds the ImGui frame.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "runtime/ui/layout_file.h"

namespace GameLayout {

// What one Draw call changes of the layout, by pane name.
struct DrawParams {
  float offsetX = 0, offsetY = 0;  // added to the drawn root's translation
  float scale = 1;                 // multiplies the drawn root's scale
  float alpha = 1;                 // multiplies the drawn root's opacity
  std::unordered_map<std::string, std::u16string> textOverrides;
  std::unordered_map<std::string, bool> visibilityOverrides;
  std::unordered_map<std::string, float> alphaOverrides;  // 0 to 1, replaces alpha / 255
  std::unordered_map<std::string, float> scaleOverrides;  // both axes
  std::unordered_map<std::string, uint32_t> colourOverrides;  // 0xRRGGBBAA tint; white without one
  std::unordered_map<std::string, std::pair<float, float>> sizeOverrides;  // width, height
};

// Where the game picture lies for the ImGui display size and the display
// settings in force: its centre and pixels per layout unit (the picture is
// 456 units high). Needs a current ImGui context.
View GameView();

}  // namespace GameLayout
