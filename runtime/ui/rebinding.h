// Rebinding one binding by pressing the input that should drive it: a key
// or mouse button for a keyboard binding, a gamepad button, trigger or
// stick direction for a gamepad mapping, or a key for the mute shortcut.
//
// A binding button (DrawKeyBinding, or the controller page's mapping
// buttons) starts a rebind; the modal prompt "Rebind input"
// (DrawRebindPrompt) polls the devices each frame and ends it with the
// first input that was not already held when it began, with "Clear
// mapping", or after 10 seconds without input; the overlay's event handler
// ends it with the clearing value on Backspace or Delete. The result goes to
// the input layer at once and is stored (mapping files or "Config.toml").
// One rebind at a time; main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace settings_overlay {

enum class RebindKind : uint8_t {
  kKeyboardButton = 0,
  kKeyboardAxis = 1,
  kGamepadButton = 2,
  kMuteShortcut = 3,
};

inline constexpr size_t kRebindKeyCount = 512;
inline constexpr size_t kRebindGamepadButtons = 26;  // SDL gamepad buttons 0 to 25
inline constexpr size_t kRebindGamepadAxes = 6;
inline constexpr std::chrono::seconds kRebindTimeout{10};
// SDL scancodes with a meaning of their own during a rebind.
inline constexpr int32_t kScancodeEscape = 41;
inline constexpr int32_t kScancodeBackspace = 42;
inline constexpr int32_t kScancodeF10 = 67;  // opens the settings; never bound
inline constexpr int32_t kScancodeDelete = 76;

struct RebindState {
  bool active = false;
  bool openRequested = false;  // the prompt opens on the next frame
  RebindKind kind = RebindKind::kKeyboardButton;
  int32_t port = 0;
  // The PAD button bit (keyboard and gamepad buttons), the axis direction
  // 0 to 9 (keyboard axis), 0 (mute shortcut).
  uint16_t value = 0;
  bool secondary = false;  // the gamepad mapping to change is the "alt" one
  // The port's gamepad when a gamepad rebind began. SDL2 numbers joystick
  // instances from 0, so "none" is a flag of its own rather than id 0.
  bool hasGamepad = false;
  uint32_t gamepadId = 0;
  std::chrono::steady_clock::time_point deadline{};
  std::string label;  // shown after "Rebind: "
  // What was held, so that only a new press binds.
  std::array<bool, kRebindKeyCount> keys{};
  uint32_t mouseButtons = 0;
  std::array<bool, kRebindGamepadButtons> gamepadButtons{};
  // Whether each gamepad axis has been near its centre since the start.
  std::array<bool, kRebindGamepadAxes> axisCentred{};
};

// The one rebind; the overlay's event handler reads its active flag and kind.
extern RebindState g_rebind;

// The value that clears a binding of the kind: 0xFFFFFFFE ("disabled") for
// a gamepad mapping, 0xFFFFFFFF (key -1, unmapped) for the others.
uint32_t RebindClearingValue(RebindKind kind);

// The name a key binding button shows: an SDL scancode's name, a mouse
// button, "Unmapped" for -1, "Unknown" otherwise.
std::string KeyBindingName(int32_t key);

// A button with the key's name (identity "##binding") that starts a rebind
// of the primary binding, then the label on the same line.
void DrawKeyBinding(const char* label, int32_t key, RebindKind kind, uint16_t value, float width);

// Starts a rebind, replacing any that runs; the port is the controller
// page's `g_controllerPort`.
void BeginRebind(RebindKind kind, uint16_t value, const std::string& label, bool secondary);

// Draws and runs the prompt; once per frame wherever it may show.
void DrawRebindPrompt();

// Ends the active rebind with a captured value (a scancode, a mouse key -2
// to -6 as its 32-bit pattern, a native gamepad code, or the clearing
// value) and stores the binding; does nothing while none is active.
void CompleteRebind(uint32_t value);

// The clock of the prompt's time-out; null restores the steady clock.
using RebindClock = std::chrono::steady_clock::time_point (*)();
void SetRebindClock(RebindClock clock);

}  // namespace settings_overlay
