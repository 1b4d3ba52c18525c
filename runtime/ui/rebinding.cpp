#include "runtime/ui/rebinding.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>

#include "easel/input/pad.h"
#include "easel/window/sdl.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/controller_names.h"
#include "runtime/ui/controller_mappings.h"
#include "runtime/ui/settings_overlay.h"

namespace settings_overlay {

RebindState g_rebind;

namespace {

constexpr char kPromptName[] = "Rebind input";
// An axis must come back below this magnitude before a push binds it, so a
// stick held at the start does not bind at once.
constexpr int32_t kAxisCentre = 8000;
constexpr int32_t kAxisPush = 16384;
// Axis code at threshold 50 %: 0x10000 | 50 << 8, plus the axis.
constexpr uint32_t kAxisCodeBase = 0x13200;
constexpr uint32_t kAxisNegative = 0x80;
constexpr uint32_t kMouseButtonCount = 5;

RebindClock g_clock = nullptr;

std::chrono::steady_clock::time_point Now() { return g_clock != nullptr ? g_clock() : std::chrono::steady_clock::now(); }

// The SDL gamepad of the port's controller, or null.
easel::sdl::Gamepad* PortGamepad(int32_t port) {
  if (port < 0) return nullptr;
  const int32_t index = PADGetIndexForPort(static_cast<uint32_t>(port));
  return index >= 0 ? PADGetSDLGamepadForIndex(static_cast<uint32_t>(index)) : nullptr;
}

int32_t Magnitude(int16_t value) { return std::abs(static_cast<int32_t>(value)); }

// The port's code for a PAD bit in one of its mapping tables; 0xFFFFFFFF
// when the table has none.
uint32_t MappedCode(const PADButtonMapping* table, uint32_t count, uint16_t padBit) {
  for (uint32_t i = 0; table != nullptr && i < count; ++i) {
    if (table[i].padButton == padBit) return table[i].native;
  }
  return ControllerNames::kNativeDefault;
}

const char* PromptFor(RebindKind kind) {
  switch (kind) {
    case RebindKind::kGamepadButton:
      return "Press a controller button, pull a trigger, or move a stick.";
    case RebindKind::kMuteShortcut:
      return "Press a keyboard key.";
    case RebindKind::kKeyboardButton:
    case RebindKind::kKeyboardAxis:
      break;
  }
  return "Press a keyboard key or click a mouse button.";
}

void CompleteGamepadRebind(uint32_t code) {
  // The gamepad may have been unplugged or replaced since the rebind began:
  // its successor's mapping is not what the user was asked about.
  easel::sdl::Gamepad* gamepad = PortGamepad(g_rebind.port);
  if (!g_rebind.hasGamepad || gamepad == nullptr ||
      static_cast<uint32_t>(easel::sdl::GetGamepadID(gamepad)) != g_rebind.gamepadId) {
    return;
  }
  const auto port = static_cast<uint32_t>(g_rebind.port);
  // Reading first loads the controller's mapping file if nothing has yet, so
  // the load cannot replace the new mapping afterwards.
  uint32_t count = 0;
  (void)PADGetButtonMappings(port, &count);
  const PADButtonMapping mapping{code, g_rebind.value};
  if (g_rebind.secondary) {
    PADSetAltButtonMapping(port, mapping);
  } else {
    PADSetButtonMapping(port, mapping);
  }
  // The table call sets `count`, so it runs before `count` is read.
  const PADButtonMapping* primaryTable = PADGetButtonMappings(port, &count);
  const uint32_t primary = MappedCode(primaryTable, count, g_rebind.value);
  const PADButtonMapping* secondaryTable = PADGetAltButtonMappings(port, &count);
  const uint32_t secondary = MappedCode(secondaryTable, count, g_rebind.value);
  const auto& buttons = ControllerNames::kGameCubeButtons;
  for (size_t row = 0; row < buttons.size(); ++row) {
    if (buttons[row].padBit == g_rebind.value) {
      RuntimeConfigFile::SetControllerButton(row, ControllerButtonConfig(primary, secondary));
      break;
    }
  }
  PADSerializeMappings();
}

void PollKeyboard() {
  int size = 0;
  const uint8_t* state = easel::sdl::GetKeyboardState(&size);
  const int limit = state != nullptr ? std::min(size, static_cast<int>(kRebindKeyCount)) : 0;
  for (int code = 1; code < limit && g_rebind.active; ++code) {
    const bool down = state[code] != 0;
    // A key held at the start counts only once released and pressed again.
    const bool fresh = down && !g_rebind.keys[static_cast<size_t>(code)];
    g_rebind.keys[static_cast<size_t>(code)] = down;
    if (fresh && code != kScancodeF10) CompleteRebind(static_cast<uint32_t>(code));
  }
  if (!g_rebind.active || g_rebind.kind == RebindKind::kMuteShortcut) return;
  const uint32_t mouse = easel::sdl::GetMouseButtons();
  const uint32_t pressed = mouse & ~g_rebind.mouseButtons;
  // The snapshot follows the buttons also over the prompt's own widgets, so a
  // press that begins on one of them stays theirs when the mouse slides off
  // while it is held; a click on them never binds the mouse button.
  g_rebind.mouseButtons = mouse;
  if (ImGui::IsAnyItemHovered()) return;
  for (uint32_t bit = 0; bit < kMouseButtonCount; ++bit) {
    if ((pressed & (1u << bit)) != 0) {
      CompleteRebind(static_cast<uint32_t>(-2 - static_cast<int32_t>(bit)));
      return;
    }
  }
}

void PollGamepad() {
  easel::sdl::Gamepad* gamepad =
      g_rebind.hasGamepad ? easel::sdl::GetGamepadFromID(static_cast<SDL_JoystickID>(g_rebind.gamepadId)) : nullptr;
  if (gamepad == nullptr) return;
  for (size_t button = 0; button < kRebindGamepadButtons && g_rebind.active; ++button) {
    const bool down = easel::sdl::GetGamepadButton(gamepad, static_cast<int>(button));
    const bool fresh = down && !g_rebind.gamepadButtons[button];
    g_rebind.gamepadButtons[button] = down;
    if (fresh) CompleteRebind(static_cast<uint32_t>(button));
  }
  for (size_t axis = 0; axis < kRebindGamepadAxes && g_rebind.active; ++axis) {
    const int16_t value = easel::sdl::GetGamepadAxis(gamepad, static_cast<int>(axis));
    if (Magnitude(value) < kAxisCentre) {
      g_rebind.axisCentred[axis] = true;
    } else if (Magnitude(value) >= kAxisPush && g_rebind.axisCentred[axis]) {
      CompleteRebind(kAxisCodeBase + static_cast<uint32_t>(axis) + (value < 0 ? kAxisNegative : 0));
    }
  }
}

}  // namespace

uint32_t RebindClearingValue(RebindKind kind) {
  return kind == RebindKind::kGamepadButton ? ControllerNames::kNativeDisabled : static_cast<uint32_t>(PAD_KEY_NONE);
}

std::string KeyBindingName(int32_t key) {
  switch (key) {
    case PAD_KEY_MOUSE_X2:
      return "Mouse side 2";
    case PAD_KEY_MOUSE_X1:
      return "Mouse side 1";
    case PAD_KEY_MOUSE_RIGHT:
      return "Mouse right";
    case PAD_KEY_MOUSE_MIDDLE:
      return "Mouse middle";
    case PAD_KEY_MOUSE_LEFT:
      return "Mouse left";
    case PAD_KEY_NONE:
      return "Unmapped";
    default:
      break;
  }
  if (key >= 0 && key < static_cast<int32_t>(kRebindKeyCount)) {
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(key));
  }
  return "Unknown";
}

void DrawKeyBinding(const char* label, int32_t key, RebindKind kind, uint16_t value, float width) {
  const std::string text = KeyBindingName(key) + "##binding";
  if (ImGui::Button(text.c_str(), ImVec2(width, 0.0f))) BeginRebind(kind, value, label, false);
  ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::TextUnformatted(label);
}

void BeginRebind(RebindKind kind, uint16_t value, const std::string& label, bool secondary) {
  g_rebind = RebindState{};
  g_rebind.active = true;
  g_rebind.openRequested = true;
  g_rebind.kind = kind;
  g_rebind.port = g_controllerPort;
  g_rebind.value = value;
  g_rebind.secondary = secondary;
  g_rebind.label = label;
  g_rebind.deadline = Now() + kRebindTimeout;

  int size = 0;
  const uint8_t* keys = easel::sdl::GetKeyboardState(&size);
  const int limit = keys != nullptr ? std::min(size, static_cast<int>(kRebindKeyCount)) : 0;
  for (int code = 0; code < limit; ++code) g_rebind.keys[static_cast<size_t>(code)] = keys[code] != 0;
  g_rebind.mouseButtons = easel::sdl::GetMouseButtons();

  if (kind != RebindKind::kGamepadButton) return;
  easel::sdl::Gamepad* gamepad = PortGamepad(g_rebind.port);
  if (gamepad == nullptr) return;
  g_rebind.hasGamepad = true;
  g_rebind.gamepadId = static_cast<uint32_t>(easel::sdl::GetGamepadID(gamepad));
  for (size_t button = 0; button < kRebindGamepadButtons; ++button) {
    g_rebind.gamepadButtons[button] = easel::sdl::GetGamepadButton(gamepad, static_cast<int>(button));
  }
  for (size_t axis = 0; axis < kRebindGamepadAxes; ++axis) {
    g_rebind.axisCentred[axis] = Magnitude(easel::sdl::GetGamepadAxis(gamepad, static_cast<int>(axis))) < kAxisCentre;
  }
}

void DrawRebindPrompt() {
  if (g_rebind.openRequested) {
    ImGui::OpenPopup(kPromptName);
    g_rebind.openRequested = false;
  }
  // Its close button clears the active flag, as "Cancel" does. While a
  // gamepad input is awaited its buttons take no gamepad navigation: a press
  // that ImGui would turn into a click on the focused "Clear mapping" is the
  // input being bound. A key rebind can still be cancelled from a gamepad.
  ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize;
  if (g_rebind.kind == RebindKind::kGamepadButton) flags |= ImGuiWindowFlags_NoNavInputs;
  if (!ImGui::BeginPopupModal(kPromptName, &g_rebind.active, flags)) {
    g_rebind.active = false;
    return;
  }
  if (g_rebind.active) {
    ImGui::Text("Rebind: %s", g_rebind.label.c_str());
    ImGui::TextUnformatted(PromptFor(g_rebind.kind));
    ImGui::TextUnformatted("Release any held input first. Backspace or Delete clears the mapping.");
    ImGui::TextUnformatted("Escape can be bound. F10 is reserved for settings.");
    const std::chrono::steady_clock::duration remaining = g_rebind.deadline - Now();
    const auto seconds = std::max<std::chrono::seconds::rep>(std::chrono::ceil<std::chrono::seconds>(remaining).count(), 0);
    ImGui::Text("Unmapped in %d seconds", static_cast<int>(seconds));
    const bool clear = ImGui::Button("Clear mapping");
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) g_rebind.active = false;

    if (g_rebind.active && (clear || remaining <= std::chrono::steady_clock::duration::zero())) {
      CompleteRebind(RebindClearingValue(g_rebind.kind));
    } else if (g_rebind.active && easel::sdl::HasKeyboardFocus()) {
      if (g_rebind.kind == RebindKind::kGamepadButton) {
        PollGamepad();
      } else {
        PollKeyboard();
      }
    }
  }
  if (!g_rebind.active) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void CompleteRebind(uint32_t value) {
  if (!g_rebind.active) return;
  const auto port = static_cast<uint32_t>(g_rebind.port);
  const auto key = static_cast<int32_t>(value);
  switch (g_rebind.kind) {
    case RebindKind::kKeyboardButton:
      PADSetKeyButtonBinding(port, {key, g_rebind.value});
      PADSerializeMappings();
      break;
    case RebindKind::kKeyboardAxis:
      PADSetKeyAxisBinding(port, {key, g_rebind.value});
      PADSerializeMappings();
      break;
    case RebindKind::kMuteShortcut:
      g_muteHotkey = key;
      RuntimeConfigFile::SetMuteHotkey(key);
      break;
    case RebindKind::kGamepadButton:
      CompleteGamepadRebind(value);
      break;
  }
  g_rebind.active = false;
}

void SetRebindClock(RebindClock clock) { g_clock = clock; }

}  // namespace settings_overlay
