// The shared vocabulary of controller inputs: the GameCube buttons with
// their configuration keys and the native inputs of a button mapping (SDL
// gamepad buttons, axis pseudo-buttons, "disabled" and "default") with
// theirs. The configuration, the settings overlay and the expression
// resolver of the input bindings read the same tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ControllerNames {

struct GameCubeButtonItem {
  const char* key;
  const char* label;
  uint16_t padBit;
};

// A code of 0 to 25 is an SDL gamepad button. A code whose upper 16 bits are
// 1 is an axis pseudo-button: bits 0 to 6 the SDL gamepad axis, bit 7 the
// negative direction, bits 8 to 15 a threshold that lookups ignore.
struct NativeButtonItem {
  const char* key;
  const char* label;
  uint32_t code;
};

inline constexpr uint32_t kNativeDisabled = 0xFFFFFFFEu;
inline constexpr uint32_t kNativeDefault = 0xFFFFFFFFu;
inline constexpr uint32_t kLastGamepadButton = 25;

inline constexpr bool IsAxisPseudoButton(uint32_t code) { return (code >> 16) == 1; }

inline constexpr std::array<GameCubeButtonItem, 12> kGameCubeButtons = {{
    {"a", "A", 0x0100},
    {"b", "B", 0x0200},
    {"x", "X", 0x0400},
    {"y", "Y", 0x0800},
    {"start", "Start", 0x1000},
    {"z", "Z", 0x0010},
    {"l", "L", 0x0040},
    {"r", "R", 0x0020},
    {"up", "D-pad Up", 0x0008},
    {"down", "D-pad Down", 0x0004},
    {"left", "D-pad Left", 0x0001},
    {"right", "D-pad Right", 0x0002},
}};

inline constexpr std::array<NativeButtonItem, 38> kNativeButtons = {{
    {"disabled", "Unmapped", kNativeDisabled},
    {"left_trigger", "Left trigger (LT / L2)", 0x13204},
    {"right_trigger", "Right trigger (RT / R2)", 0x13205},
    {"left_stick_left", "Left stick left", 0x13280},
    {"left_stick_right", "Left stick right", 0x13200},
    {"left_stick_up", "Left stick up", 0x13281},
    {"left_stick_down", "Left stick down", 0x13201},
    {"right_stick_left", "Right stick left", 0x13282},
    {"right_stick_right", "Right stick right", 0x13202},
    {"right_stick_up", "Right stick up", 0x13283},
    {"right_stick_down", "Right stick down", 0x13203},
    {"unmapped", "Default", kNativeDefault},
    {"south", "South (A / Cross)", 0},
    {"east", "East (B / Circle)", 1},
    {"west", "West (X / Square)", 2},
    {"north", "North (Y / Triangle)", 3},
    {"back", "Back / Select / Create", 4},
    {"guide", "Guide / Home / PS", 5},
    {"start", "Start / Options", 6},
    {"left_stick", "Left stick click (L3)", 7},
    {"right_stick", "Right stick click (R3)", 8},
    {"left_shoulder", "Left bumper (LB / L1)", 9},
    {"right_shoulder", "Right bumper (RB / R1)", 10},
    {"dpad_up", "D-pad Up", 11},
    {"dpad_down", "D-pad Down", 12},
    {"dpad_left", "D-pad Left", 13},
    {"dpad_right", "D-pad Right", 14},
    {"misc1", "Misc 1 / Share / Mic", 15},
    {"right_paddle1", "Right paddle 1", 16},
    {"left_paddle1", "Left paddle 1", 17},
    {"right_paddle2", "Right paddle 2", 18},
    {"left_paddle2", "Left paddle 2", 19},
    {"touchpad", "Touchpad click", 20},
    {"misc2", "Misc 2", 21},
    {"misc3", "Misc 3 / GC L click", 22},
    {"misc4", "Misc 4 / GC R click", 23},
    {"misc5", "Misc 5", 24},
    {"misc6", "Misc 6", 25},
}};

// The row a binding text names: the text before its first "@" (the settings
// page writes an axis threshold after it), without spaces and tabs at
// either end, compared exactly with the keys in table order. Null for none.
const NativeButtonItem* FindNativeButton(std::string_view text);

}  // namespace ControllerNames
