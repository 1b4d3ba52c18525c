// The overlay's "Controller settings" page, drawn each frame while that
// menu is open. For the selected port (`g_controllerPort`): keyboard-and-
// mouse mode with its key bindings, or, for a gamepad, the assigned
// controller, the mapping wizard's list, the Wii-remote sub-menu with its
// diagnostics, controller assignment, button presets, the primary and
// secondary button mapping with axis thresholds, the binding expressions
// with import from Dolphin, and the vibration switch.
//
// Every change goes to the input layer at once and is written back: the
// mappings to its mapping files (PADSerializeMappings), button texts and
// switches to "Config.toml". Main thread only, like the rest of the overlay.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "runtime/input/input_bindings.h"

namespace settings_overlay {

// Draws the page inside the open menu; the caller draws the rebind prompt
// right after it.
void DrawControllerSettings();

// The Classic Controller Pro and PlayStation presets: `kNativeButtons` keys
// in `kGameCubeButtons` order.
using ButtonPreset = std::array<const char*, 12>;
inline constexpr ButtonPreset kClassicProPreset = {
    "east",          "south",          "north",   "west",      "start",     "back",
    "left_shoulder", "right_shoulder", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
};
inline constexpr ButtonPreset kPlayStationPreset = {
    "south",         "east",           "west",    "north",     "start",     "back",
    "left_shoulder", "right_shoulder", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
};

// The "Use WASD + mouse preset" keys (SDL scancodes; -2 to -6 mouse
// buttons): the twelve GameCube buttons in `kGameCubeButtons` order, then
// the ten stick and trigger directions in the input layer's order.
inline constexpr std::array<int32_t, 12> kKeyboardMouseButtonKeys = {-2, 44, 8, 20, 40, -3, 225, -4, 82, 81, 80, 79};
inline constexpr std::array<int32_t, 10> kKeyboardMouseAxisKeys = {7, 4, 26, 22, 15, 13, 12, 14, 225, -4};

// What the page keeps between frames besides the shared settings.
struct ControllerPageState {
  // Rows that show a secondary-binding button although it is empty; for
  // `altRowExpandedPort` only.
  std::array<bool, 12> altRowExpanded{};
  int32_t altRowExpandedPort = -1;
  // The expression editor: each control's editable text and last parse
  // error, the last import's result, and the port the texts belong to.
  std::array<std::string, InputBindings::kControlCount> buffers;
  std::array<std::string, InputBindings::kControlCount> errors;
  std::string importStatus;
  int32_t loadedPort = -1;
  bool loaded = false;
};
extern ControllerPageState g_controllerPage;

}  // namespace settings_overlay
