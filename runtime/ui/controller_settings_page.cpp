/*
 * Draws the controller page and applies each edit as it is made. DrawControllerSettings picks a
 * port and then shows either the keyboard bindings or the gamepad page, depending on whether the
 * input layer holds key bindings for that port. Gamepad edits go to the input layer's mapping
 * tables first; the configuration text is then written from those tables or from the chosen
 * preset, and PADSerializeMappings saves the mappings. What must outlive a frame, such as
 * expression texts, their errors and opened secondary rows, sits in g_controllerPage, tied to the
 * port it was loaded for.
 */
#include "runtime/ui/controller_settings_page.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "easel/input/pad.h"
#include "easel/window/sdl.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/controller_mapping_wizard.h"
#include "runtime/input/controller_names.h"
#include "runtime/input/pad_hle.h"
#include "runtime/input/wii_remote_input.h"
#include "runtime/ui/controller_mappings.h"
#include "runtime/ui/rebinding.h"
#include "runtime/ui/settings_overlay.h"
#include "runtime/ui/settings_overlay_state.h"

namespace settings_overlay {

ControllerPageState g_controllerPage;

namespace {

using ControllerNames::kGameCubeButtons;
using ControllerNames::kNativeButtons;

constexpr uint32_t kPortCount = 4;
// Stands for "no control" both in the mapping tables and in ControllerButtonConfig, which leaves
// out the comma when it sees it.
constexpr uint32_t kNoSecondary = ControllerNames::kNativeDefault;
constexpr uint32_t kThresholdBits = 0xFF00;
constexpr float kKeyBindingWidth = 220.0f;
constexpr float kExpressionWidth = 300.0f;
// Keeps the ImGui identities of the expression rows clear of the button rows, which count from 0
// on the same page.
constexpr int kExpressionIdBase = 2000;
const ImVec4 kActiveColour{0.4f, 0.9f, 0.4f, 1.0f};
const ImVec4 kErrorColour{1.0f, 0.65f, 0.3f, 1.0f};

// ImGui 1.86 has no SeparatorText: a separator with the heading under it.
void SeparatorText(const char* text) {
  ImGui::Separator();
  ImGui::TextUnformatted(text);
}

void WriteControllerSwitch(std::optional<bool> RuntimeUserConfig::*field, const char* key, bool value) {
  WriteBooleanSetting(field, "controller", key, value);
}

uint32_t WithoutThreshold(uint32_t code) {
  // Only axis codes carry a threshold in these bits; in other codes they are part of the control.
  return ControllerNames::IsAxisPseudoButton(code) ? code & ~kThresholdBits : code;
}

// The native control row of a code, thresholds ignored (an exact match
// would label a trigger at 30 % "Default"); null for none.
const ControllerNames::NativeButtonItem* NativeRow(uint32_t code) {
  // The first matching row wins, so table order decides between rows that differ only in
  // threshold.
  for (const ControllerNames::NativeButtonItem& row : kNativeButtons) {
    if (WithoutThreshold(row.code) == WithoutThreshold(code)) return &row;
  }
  return nullptr;
}

// The code a mapping table holds for a PAD bit; 0xFFFFFFFF when none.
uint32_t MappedCode(const PADButtonMapping* table, uint32_t count, uint16_t padBit) {
  // A null table counts as empty, which lets callers pass on a failed lookup without a test of
  // their own.
  for (uint32_t i = 0; table != nullptr && i < count; ++i) {
    if (table[i].padButton == padBit) return table[i].native;
  }
  return kNoSecondary;
}

// Tells a button missing from the table apart from one that is present but has no control;
// MappedCode answers 0xFFFFFFFF for both.
bool HasMapping(const PADButtonMapping* table, uint32_t count, uint16_t padBit) {
  for (uint32_t i = 0; table != nullptr && i < count; ++i) {
    if (table[i].padButton == padBit) return true;
  }
  return false;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// ---- Keyboard and mouse.

void ApplyKeyboardMousePreset(uint32_t port) {
  // The key arrays run parallel to the button table and to the axis direction numbers, so an
  // entry's position decides what its key drives.
  for (size_t row = 0; row < kGameCubeButtons.size(); ++row) {
    PADSetKeyButtonBinding(port, {kKeyboardMouseButtonKeys[row], kGameCubeButtons[row].padBit});
  }
  for (size_t direction = 0; direction < kKeyboardMouseAxisKeys.size(); ++direction) {
    PADSetKeyAxisBinding(port, {kKeyboardMouseAxisKeys[direction], static_cast<uint16_t>(direction)});
  }
  // Saved once after both loops, not per key.
  PADSerializeMappings();
}

bool AllKeysUnbound(const PADKeyButtonBinding* bindings, uint32_t count) {
  // An empty list also counts as unbound.
  for (uint32_t i = 0; i < count; ++i) {
    if (bindings[i].key != PAD_KEY_NONE) return false;
  }
  return true;
}

void SetKeyboardMode(uint32_t port, bool on) {
  PADSetKeyboardActive(port, on);
  uint32_t count = 0;
  // Read only after the mode was switched on. When switching off it stays null, which skips the
  // preset and goes straight to the save.
  const PADKeyButtonBinding* bindings = on ? PADGetKeyButtonBindings(port, &count) : nullptr;
  // A port that never had keys gets a usable layout without a second click.
  if (bindings != nullptr && AllKeysUnbound(bindings, count)) {
    // The preset saves the mappings itself, hence the return.
    ApplyKeyboardMousePreset(port);
    return;
  }
  PADSerializeMappings();
}

void DrawKeyboardBindings(uint32_t port, const PADKeyButtonBinding* buttons, uint32_t buttonCount) {
  ImGui::TextDisabled("Replaces the gamepad on this port. F10 opens settings.");
  if (ImGui::Button("Use WASD + mouse preset")) ApplyKeyboardMousePreset(port);

  SeparatorText("Button mapping");
  int id = 0;
  for (uint32_t i = 0; i < buttonCount; ++i) {
    ImGui::PushID(id++);
    // The pad bit tells the rebind prompt which button the pressed key is for; the axis rows below
    // pass their direction in the same place.
    DrawKeyBinding(OrEmpty(PADGetButtonName(buttons[i].padButton)), buttons[i].key, RebindKind::kKeyboardButton,
                   buttons[i].padButton, kKeyBindingWidth);
    ImGui::PopID();
  }

  SeparatorText("Stick and trigger mapping");
  uint32_t axisCount = 0;
  const PADKeyAxisBinding* axes = PADGetKeyAxisBindings(port, &axisCount);
  for (uint32_t i = 0; axes != nullptr && i < axisCount; ++i) {
    const char* name = PADGetAxisName(axes[i].direction);
    const char* direction = PADGetAxisDirectionLabel(axes[i].direction);
    // Both parts are tested first, because building a std::string from a null pointer is
    // undefined.
    const std::string label = name != nullptr && direction != nullptr ? std::string(name) + " " + direction : "";
    // Identities go on from the button rows', so no two rows share one.
    ImGui::PushID(id++);
    DrawKeyBinding(label.c_str(), axes[i].key, RebindKind::kKeyboardAxis, axes[i].direction, kKeyBindingWidth);
    ImGui::PopID();
  }
}

// ---- Wii remotes.

const char* Held(bool held, const char* lower, const char* upper) { return held ? upper : lower; }

void DrawWiiUProDiagnostics(uint32_t port) {
  easel::sdl::Gamepad* gamepad = easel::sdl::GetGamepadFromPlayerIndex(static_cast<int>(port));
  if (gamepad == nullptr) return;
  SDL_Joystick* joystick = easel::sdl::GetGamepadJoystick(gamepad);
  // Without a joystick the count is 0, so the lambda below answers false before it would use the
  // null pointer. The same test covers pads with fewer buttons than the numbers asked for.
  const int buttons = joystick != nullptr ? easel::sdl::GetNumJoystickButtons(joystick) : 0;
  const auto down = [&](int button) {
    return button < buttons && easel::sdl::GetJoystickButton(joystick, button);
  };
  // These are joystick button numbers, read beneath SDL's gamepad mapping, so the line shows what
  // the device itself reports.
  ImGui::Text("Raw D-pad: %s %s %s %s", Held(down(11), "up", "UP"), Held(down(12), "down", "DOWN"),
              Held(down(13), "left", "LEFT"), Held(down(14), "right", "RIGHT"));
  ImGui::Text("Raw face buttons: %s %s %s %s", Held(down(1), "a", "A"), Held(down(0), "b", "B"),
              Held(down(3), "x", "X"), Held(down(2), "y", "Y"));
  ImGui::Text("Raw ZL/ZR: %d / %d (pressed above 0)", easel::sdl::GetGamepadAxis(gamepad, 4),
              easel::sdl::GetGamepadAxis(gamepad, 5));
  ImGui::TextDisabled("Capitals = held. If a button never turns to capitals while physically held,");
  ImGui::TextDisabled("that press is not reaching SDL at all (a driver-level issue, not a mapping one).");
  ImGui::TextDisabled("This pad uses Nintendo's own layout (a/b/x/y as labelled); the shared");
  ImGui::TextDisabled("button mapping above does not apply to it.");
}

void DrawClassicDiagnostics(uint32_t port) {
  WiiRemoteInput::KpadSample sample{};
  // With no sample to read, nothing is drawn, not even the labels.
  if (!WiiRemoteInput::ReadKpadSample(port, sample)) return;
  const uint32_t held = sample.classicHold;
  // Each label is chosen by one bit of the held mask; the mask is captured by value, so the whole
  // line shows a single sample.
  const auto b = [held](uint32_t bit, const char* lower, const char* upper) {
    return Held((held & bit) != 0, lower, upper);
  };
  ImGui::Text("Classic: %s %s %s %s  %s %s  %s %s  %s %s  %s %s %s %s", b(WiiRemoteInput::kClassicA, "a", "A"),
              b(WiiRemoteInput::kClassicB, "b", "B"), b(WiiRemoteInput::kClassicX, "x", "X"),
              b(WiiRemoteInput::kClassicY, "y", "Y"), b(WiiRemoteInput::kClassicL, "l", "L"),
              b(WiiRemoteInput::kClassicR, "r", "R"), b(WiiRemoteInput::kClassicZL, "zl", "ZL"),
              b(WiiRemoteInput::kClassicZR, "zr", "ZR"), b(WiiRemoteInput::kClassicPlus, "plus", "PLUS"),
              b(WiiRemoteInput::kClassicMinus, "minus", "MINUS"), b(WiiRemoteInput::kClassicUp, "up", "UP"),
              b(WiiRemoteInput::kClassicDown, "down", "DOWN"), b(WiiRemoteInput::kClassicLeft, "left", "LEFT"),
              b(WiiRemoteInput::kClassicRight, "right", "RIGHT"));
  // Each stick appears twice, as the scaled value and as the raw integer, so a scaling problem can
  // be told from a bad reading.
  ImGui::Text("Sticks: L %+.2f %+.2f (WPAD %+d %+d)  R %+.2f %+.2f (WPAD %+d %+d)",
              static_cast<double>(sample.classicSticks[0]), static_cast<double>(sample.classicSticks[1]),
              sample.classicSticksRaw[0], sample.classicSticksRaw[1], static_cast<double>(sample.classicSticks[2]),
              static_cast<double>(sample.classicSticks[3]), sample.classicSticksRaw[2], sample.classicSticksRaw[3]);
  ImGui::TextDisabled("Capitals = held. The game reads this Classic Controller through KPAD, as on the");
  ImGui::TextDisabled("console: its buttons mean what the game says they mean, no mapping applies.");
}

void CalibrationTooltip() {
  // Refers to the item drawn just before the call, so this must follow directly after the widget
  // it explains.
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "Put the remote down on a flat surface with the buttons facing up and do not touch it\nfor about two "
        "seconds. Corrects the steering offset of a remote held sideways.");
  }
}

void DrawAccelerometer(uint32_t port) {
  SeparatorText("Accelerometer");
  float calibrated[3] = {};
  float kpad[3] = {};
  // The calibrated values are required by the call but not shown; only the KPAD axes are printed.
  if (WiiRemoteInput::ReadAccelDebug(port, calibrated, kpad)) {
    ImGui::Text("KPAD acc: x %+.2f  y %+.2f  z %+.2f g", static_cast<double>(kpad[0]), static_cast<double>(kpad[1]),
                static_cast<double>(kpad[2]));
    ImGui::TextDisabled("Flat, buttons up: (0, -1, 0). Sideways as a wheel: (1, 0, 0); z follows the turn.");
  } else {
    ImGui::TextDisabled("No accelerometer data yet.");
  }
  // Read once per frame, so that the progress bar and the disabled state of the clear button
  // agree.
  const bool calibrating = WiiRemoteInput::IsAccelCalibrating();
  if (calibrating) {
    ImGui::ProgressBar(WiiRemoteInput::AccelCalibrationProgress(), ImVec2(220.0f, 0.0f));
  } else if (ImGui::Button("Calibrate (remote lying flat, buttons up)")) {
    WiiRemoteInput::StartAccelCalibration(port);
  }
  // Called after the branch, so the tip belongs to the progress bar or to the button, whichever
  // was drawn.
  CalibrationTooltip();

  const RuntimeUserConfig& config = RuntimeConfigFile::Get();
  const double x = config.wii_accel_offset_x.value_or(0.0);
  const double y = config.wii_accel_offset_y.value_or(0.0);
  const double z = config.wii_accel_offset_z.value_or(0.0);
  // A missing offset reads as 0, so three zero offsets count as not calibrated.
  const bool stored = x != 0.0 || y != 0.0 || z != 0.0;
  ImGui::SameLine();
  // Clearing is blocked when there is nothing stored and while a measurement is running.
  ImGui::BeginDisabled(!stored || calibrating);
  if (ImGui::Button("Clear calibration")) WiiRemoteInput::ClearAccelCalibration();
  ImGui::EndDisabled();

  // A message from the calibration takes precedence over the stored values, so the outcome of the
  // last attempt is not hidden.
  if (const std::optional<std::string> message = WiiRemoteInput::AccelCalibrationMessage()) {
    ImGui::TextWrapped("%s", message->c_str());
  } else if (!stored) {
    ImGui::TextDisabled(
        "Not calibrated (using SDL's zero point; see console.log for \"fallback accelerometer calibration\").");
  } else {
    ImGui::TextDisabled("Stored offset: x %+.3f  y %+.3f  z %+.3f g", x, y, z);
  }
}

void DrawWiiRemoteMenu(uint32_t port) {
  // ImGui wants EndMenu only when BeginMenu returned true, so a closed menu leaves here.
  if (!ImGui::BeginMenu("Wii Remotes (Bluetooth)")) return;
  if (ImGui::Checkbox("Use Wii Remotes / Wii U Pro Controllers", &g_wiiRemotesEnabled)) {
    // The checkbox has already changed the variable; this call writes the new value to the
    // configuration.
    WriteControllerSwitch(&RuntimeUserConfig::wii_remotes, "wii_remotes", g_wiiRemotesEnabled);
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Takes effect on the next launch. Turn this off if you use a Mayflash DolphinBar.");
  }
  // Pairing goes through the desktop's Bluetooth settings on this system.
  ImGui::TextDisabled("Pairing: your system's Bluetooth settings > Add device, then press 1+2");
  ImGui::TextDisabled("(or the red SYNC button) on the remote. Leave the PIN empty.");
  ImGui::TextDisabled("A remote that was paired before also needs to be turned on with 1+2/SYNC.");
  if (ImGui::Checkbox("Keep scanning for Wii Remotes (like Dolphin's Continuous Scanning)", &g_wiiContinuousScan)) {
    WriteControllerSwitch(&RuntimeUserConfig::wii_continuous_scan, "wii_continuous_scan", g_wiiContinuousScan);
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "While no Wii controller is connected, re-check Bluetooth every 2 seconds so a\nremote that dropped out "
        "(\"Communications with the controller have been\ninterrupted\") or was turned on after launch comes back "
        "by itself.");
  }
  // Follows the checkbox at once, although the setting itself waits for the next launch.
  ImGui::BeginDisabled(!g_wiiRemotesEnabled);
  if (ImGui::Button("Rescan now")) WiiRemoteInput::RescanNow();
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (WiiRemoteInput::IsScanning()) {
    ImGui::TextDisabled("Scanning... (%u so far) - press 1+2 on the remote", WiiRemoteInput::ScanCount());
  } else {
    ImGui::TextDisabled("Not scanning");
  }
  ImGui::Separator();

  const WiiRemoteInput::Kind kind = WiiRemoteInput::KindForPort(port);
  // Ports count from 0 in the code and from 1 on screen.
  ImGui::Text("Port %u: %s", port + 1, WiiRemoteInput::KindLabel(kind));
  switch (kind) {
    case WiiRemoteInput::kWiiUPro:
      DrawWiiUProDiagnostics(port);
      break;
    case WiiRemoteInput::kRemoteClassic:
      DrawClassicDiagnostics(port);
      DrawAccelerometer(port);
      break;
    case WiiRemoteInput::kRemote:
    case WiiRemoteInput::kRemoteNunchuk:
      DrawAccelerometer(port);
      break;
    case WiiRemoteInput::kNone:
      break;
  }
  ImGui::EndMenu();
}

// ---- Gamepad mappings.

// Writes one button's configuration value from what the input layer holds.
void WriteButtonConfig(uint32_t port, size_t row) {
  const uint16_t padBit = kGameCubeButtons[row].padBit;
  // The tables first: an argument list does not order the count's write
  // before its read.
  uint32_t count = 0;
  const PADButtonMapping* primaryTable = PADGetButtonMappings(port, &count);
  // Read back from the table and not taken from the caller, so the text includes whatever
  // threshold the slider has just set.
  const uint32_t primary = MappedCode(primaryTable, count, padBit);
  uint32_t altCount = 0;
  const PADButtonMapping* altTable = PADGetAltButtonMappings(port, &altCount);
  const uint32_t secondary = MappedCode(altTable, altCount, padBit);
  RuntimeConfigFile::SetControllerButton(row, ControllerButtonConfig(primary, secondary));
}

void RestoreGameCubeDefaults(uint32_t port) {
  // Must come first: the loop below writes configuration text from the restored table.
  PADRestoreDefaultMapping(port);
  uint32_t count = 0;
  const PADButtonMapping* table = PADGetButtonMappings(port, &count);
  for (size_t row = 0; row < kGameCubeButtons.size(); ++row) {
    const uint16_t padBit = kGameCubeButtons[row].padBit;
    if (!HasMapping(table, count, padBit)) continue;
    // Bare keys: the defaults carry no threshold of the user's.
    const ControllerNames::NativeButtonItem* native = NativeRow(MappedCode(table, count, padBit));
    RuntimeConfigFile::SetControllerButton(row, native != nullptr ? native->key : "unmapped");
  }
  // The rows close again, since the values written here have no secondary part.
  g_controllerPage.altRowExpanded.fill(false);
  PADSerializeMappings();
}

void ApplyButtonPreset(uint32_t port, const ButtonPreset& preset) {
  for (size_t row = 0; row < kGameCubeButtons.size(); ++row) {
    const ControllerNames::NativeButtonItem* native = ControllerNames::FindNativeButton(preset[row]);
    // A preset key that names no control leaves that button's mappings and configuration
    // untouched.
    if (native == nullptr) continue;
    const uint16_t padBit = kGameCubeButtons[row].padBit;
    PADSetButtonMapping(port, {native->code, padBit});
    // Clears any second control the user had added, to match the value written below, which has no
    // comma.
    PADSetAltButtonMapping(port, {kNoSecondary, padBit});
    RuntimeConfigFile::SetControllerButton(row, preset[row]);
  }
  g_controllerPage.altRowExpanded.fill(false);
  PADSerializeMappings();
}

// The threshold of an axis mapping; nothing for a digital button.
void DrawThresholdSlider(uint32_t port, size_t row, uint32_t code, bool secondary, float width) {
  if (!ControllerNames::IsAxisPseudoButton(code)) return;
  // The percentage sits in bits 8 to 15, so 0x1E00 shows as 30.
  int threshold = static_cast<int>((code & kThresholdBits) >> 8);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(width);
  // The text after ## is hidden but counts in the identity, which keeps a row's two sliders apart.
  if (ImGui::SliderInt(secondary ? "##altThreshold" : "##primaryThreshold", &threshold, 1, 100, "Threshold: %d%%",
                       ImGuiSliderFlags_AlwaysClamp)) {
    threshold = std::clamp(threshold, 1, 100);
    // Replaces only the threshold and leaves axis and direction alone: moving from 30 to 45 turns
    // 0x1E00 into 0x2D00. The mapping changes during the drag, and the next frame reads the
    // slider's position back from it.
    const PADButtonMapping mapping{(code & ~kThresholdBits) | static_cast<uint32_t>(threshold) << 8,
                                   kGameCubeButtons[row].padBit};
    if (secondary) {
      PADSetAltButtonMapping(port, mapping);
    } else {
      PADSetButtonMapping(port, mapping);
    }
  }
  // Written once the drag ends, not on every step of it.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    // The configuration is rebuilt from the table, which already holds the last dragged value.
    WriteButtonConfig(port, row);
    PADSerializeMappings();
  }
}

const char* ControlLabel(uint32_t code, const char* none) {
  const ControllerNames::NativeButtonItem* native = NativeRow(code);
  return native != nullptr ? native->label : none;
}

void DrawButtonRow(uint32_t port, size_t row, uint32_t primary, const PADButtonMapping* alt, uint32_t altCount,
                   float width) {
  const ControllerNames::GameCubeButtonItem& button = kGameCubeButtons[row];
  // The row number goes into every identity below, so equal labels in different rows do not clash.
  ImGui::PushID(static_cast<int>(row));
  // The suffix keeps this button distinct from the secondary one when both show the same control.
  const std::string primaryLabel = std::string(ControlLabel(primary, "Default")) + "##primary";
  if (ImGui::Button(primaryLabel.c_str(), ImVec2(width, 0.0f))) {
    // The last argument says which of the two bindings the prompt is to replace: false here, true
    // for the secondary one.
    BeginRebind(RebindKind::kGamepadButton, button.padBit, button.label, false);
  }
  DrawThresholdSlider(port, row, primary, false, width);

  if (alt != nullptr) {
    const uint32_t secondary = MappedCode(alt, altCount, button.padBit);
    ImGui::SameLine();
    // The short "+" form needs both an empty mapping and a closed row. Once opened, the row keeps
    // its full button even if the rebind ends without a control.
    if (secondary == kNoSecondary && !g_controllerPage.altRowExpanded[row]) {
      if (ImGui::SmallButton("+")) {
        g_controllerPage.altRowExpanded[row] = true;
        BeginRebind(RebindKind::kGamepadButton, button.padBit, button.label, true);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add a second binding; pressing either one works");
    } else {
      ImGui::TextUnformatted("or");
      ImGui::SameLine();
      // The empty code is tested before the lookup, so it reads "None" and not the "Default" given
      // to a code without a row.
      const char* label = secondary == kNoSecondary ? "None" : ControlLabel(secondary, "Default");
      if (ImGui::Button((std::string(label) + "##alt").c_str(), ImVec2(width, 0.0f))) {
        BeginRebind(RebindKind::kGamepadButton, button.padBit, button.label, true);
      }
      DrawThresholdSlider(port, row, secondary, true, width);
    }
  }
  ImGui::SameLine();
  ImGui::TextUnformatted(button.label);
  ImGui::PopID();
}

// ---- Expressions.

// Lets a std::string behind an InputText grow and shrink with the text.
int ExpressionResizeCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    // ImGui has set BufTextLen to the length it needs. Resizing can move the storage, so the new
    // pointer has to be handed back or ImGui would go on writing to the old block.
    text->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

void LoadExpressions(uint32_t port) {
  ControllerPageState& page = g_controllerPage;
  for (uint32_t control = 0; control < InputBindings::kControlCount; ++control) {
    // Replaces whatever is in the box, so text typed but not confirmed with Enter is lost when the
    // port changes.
    page.buffers[control] = InputBindings::GetExpression(port, control);
    page.errors[control].clear();
  }
  page.loadedPort = static_cast<int32_t>(port);
  page.loaded = true;
}

void DrawExpressionSettings(uint32_t port) {
  ControllerPageState& page = g_controllerPage;
  // Loaded once per port, not on each frame, because reloading would overwrite the text while the
  // user types.
  if (!page.loaded || page.loadedPort != static_cast<int32_t>(port)) LoadExpressions(port);

  if (ImGui::Button("Import from Dolphin")) {
    std::string summary;
    std::string error;
    // Dolphin numbers its pads from 1, so port 0 here reads GCPad1.
    const int imported = InputBindings::ImportDolphinConfig(InputBindings::DefaultDolphinConfigPath(),
                                                           static_cast<int>(port) + 1, port, summary, error);
    // A negative result means failure. The status line then shows the error; otherwise it shows
    // the summary and the old per-control errors go.
    if (imported < 0) {
      page.importStatus = error;
    } else {
      page.importStatus = summary;
      for (std::string& text : page.errors) text.clear();
      page.loaded = false;  // the texts are read again on the next frame
    }
  }
  if (ImGui::IsItemHovered()) {
    // Where DefaultDolphinConfigPath looks on this system.
    ImGui::SetTooltip(
        "Reads [GCPad%u] from ~/.config/dolphin-emu/GCPadNew.ini,\nor GCPadNew.ini next to the executable.",
        port + 1);
  }
  if (!page.importStatus.empty()) ImGui::TextDisabled("%s", page.importStatus.c_str());

  for (uint32_t control = 0; control < InputBindings::kControlCount; ++control) {
    std::string& buffer = page.buffers[control];
    ImGui::PushID(kExpressionIdBase + static_cast<int>(control));
    ImGui::SetNextItemWidth(kExpressionWidth);
    // The callback may move the string's storage; pass its capacity + 1 so
    // ImGui asks for more room before it runs out.
    if (ImGui::InputText(InputBindings::kControls[control].label, buffer.data(), buffer.capacity() + 1,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackResize,
                         &ExpressionResizeCallback, &buffer)) {
      std::string error;
      // Runs when Enter is pressed, not at each keystroke. A refused text stays in the box with
      // its error under it, so it can be corrected.
      if (InputBindings::SetExpression(port, control, buffer, error)) {
        page.errors[control].clear();
      } else {
        page.errors[control] = error;
      }
    }
    if (InputBindings::IsActive(port, control)) {
      ImGui::SameLine();
      ImGui::TextColored(kActiveColour, "active");
    }
    if (!page.errors[control].empty()) ImGui::TextColored(kErrorColour, "%s", page.errors[control].c_str());
    ImGui::PopID();
  }
}

void DrawVibration() {
  SeparatorText("Vibration");
  if (ImGui::Checkbox("Controller vibration", &g_rumbleEnabled)) {
    // Takes effect at once; the line after it keeps the choice for later runs.
    PAD_HLE_SetRumbleEnabled(g_rumbleEnabled);
    WriteControllerSwitch(&RuntimeUserConfig::rumble, "rumble", g_rumbleEnabled);
    // Turning the setting off does not by itself end a rumble in progress, so every port's motor
    // gets a hard stop.
    if (!g_rumbleEnabled) {
      const uint32_t stop[kPortCount] = {PAD_MOTOR_STOP_HARD, PAD_MOTOR_STOP_HARD, PAD_MOTOR_STOP_HARD,
                                         PAD_MOTOR_STOP_HARD};
      PADControlAllMotors(stop);
    }
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Applies to every port.");
}

void DrawGamepadSettings(uint32_t port) {
  ImGui::Separator();
  const char* name = PADGetName(port);
  ImGui::Text("Assigned: %s", name != nullptr ? name : "None");
  if (ImGui::MenuItem("Unassign controller")) {
    PADClearPort(port);
    // Without this, giving the same controller back to the port would look like no change and its
    // configured buttons would not be applied.
    ForgetConfiguredControllers();
  }
  ImGui::Separator();
  controller_mapping_wizard::DrawSetupList();

  // Drawn before the test for connected pads, because pairing and rescanning matter most when none
  // is there.
  DrawWiiRemoteMenu(port);
  if (PADCount() == 0) {
    ImGui::TextDisabled("No controller connected");
    return;
  }
  if (ImGui::BeginMenu("Assign connected controller")) {
    for (uint32_t index = 0; index < PADCount(); ++index) {
      const char* controller = PADGetNameForControllerIndex(index);
      ImGui::PushID(static_cast<int>(index));
      if (ImGui::MenuItem(controller != nullptr ? controller : "Unknown controller")) {
        PADSetPortForIndex(index, port);
        ForgetConfiguredControllers();
        // Applied at once, so the rows further down already show the configured buttons in this
        // frame.
        ApplyConfiguredMappings();
      }
      ImGui::PopID();
    }
    ImGui::EndMenu();
  }

  uint32_t count = 0;
  const PADButtonMapping* primary = PADGetButtonMappings(port, &count);
  // The rows below assume one table entry per button, so editing needs a table of exactly that
  // size.
  if (primary == nullptr || count != kGameCubeButtons.size()) {
    ImGui::TextDisabled("Assign a controller to edit its buttons");
    return;
  }
  uint32_t altCount = 0;
  const PADButtonMapping* alt = PADGetAltButtonMappings(port, &altCount);
  ControllerPageState& page = g_controllerPage;
  // Opened secondary rows belong to one port; without the reset they would appear open on the next
  // port too.
  if (page.altRowExpandedPort != static_cast<int32_t>(port)) {
    page.altRowExpanded.fill(false);
    page.altRowExpandedPort = static_cast<int32_t>(port);
  }

  SeparatorText("Presets");
  if (ImGui::Button("GameCube")) RestoreGameCubeDefaults(port);
  ImGui::SameLine();
  if (ImGui::Button("Classic Controller Pro")) ApplyButtonPreset(port, kClassicProPreset);
  ImGui::SameLine();
  if (ImGui::Button("PlayStation")) ApplyButtonPreset(port, kPlayStationPreset);

  SeparatorText("Button mapping");
  ImGui::TextDisabled("LT / L2 = left trigger. RT / R2 = right trigger.");
  ImGui::TextDisabled("LB / L1 = left shoulder. RB / R1 = right shoulder.");
  ImGui::TextDisabled("Click a binding, then press an input. No input for 10 seconds clears it.");
  const ImGuiStyle& style = ImGui::GetStyle();
  // Sized for one long label plus frame and padding and shared by all the rows, so the columns
  // line up whatever control each button shows.
  const float width =
      ImGui::CalcTextSize("Right shoulder (RB / R1)").x + ImGui::GetFrameHeight() + 2.0f * style.FramePadding.x;
  for (size_t row = 0; row < kGameCubeButtons.size(); ++row) {
    // The tables are read again per row: a preset or a rebind above may
    // have changed them this frame.
    primary = PADGetButtonMappings(port, &count);
    alt = PADGetAltButtonMappings(port, &altCount);
    // A button the input layer does not list gets no row, as there is no entry to edit.
    if (!HasMapping(primary, count, kGameCubeButtons[row].padBit)) continue;
    DrawButtonRow(port, row, MappedCode(primary, count, kGameCubeButtons[row].padBit), alt, altCount, width);
  }

  SeparatorText("Expressions (Dolphin syntax)");
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440.0f);
  ImGui::TextDisabled(
      "Optional. An expression overrides nothing: its result is combined with the button mapping above. Operators ! "
      "& | ^ and functions if, min, max, clamp, timer, toggle, hold, tap, pulse, smooth, deadzone behave as they do "
      "in Dolphin.");
  ImGui::PopTextWrapPos();
  DrawExpressionSettings(port);
  DrawVibration();
}

}  // namespace

void DrawControllerSettings() {
  ImGui::TextUnformatted("Every connected gamepad controls Pellam (player 1), mapped for its type.");
  ImGui::TextDisabled("Pick the controller type or remap buttons in the launcher's Controls page.");
  ImGui::Separator();

  for (int32_t port = 0; port < static_cast<int32_t>(kPortCount); ++port) {
    if (port > 0) ImGui::SameLine();
    const std::string label = "Port " + std::to_string(port + 1);
    // Each button writes its own port number into the shared selection when clicked.
    ImGui::RadioButton(label.c_str(), &g_controllerPort, port);
  }
  ImGui::Separator();
  // Clamped before the conversion to unsigned, so a stray selection of -1 becomes port 0 and not a
  // huge number.
  g_controllerPort = std::clamp(g_controllerPort, 0, static_cast<int32_t>(kPortCount) - 1);
  const auto port = static_cast<uint32_t>(g_controllerPort);

  uint32_t keyCount = 0;
  const PADKeyButtonBinding* keys = PADGetKeyButtonBindings(port, &keyCount);
  // There is no separate mode flag here: having key bindings is what marks a port as keyboard
  // driven.
  bool keyboard = keys != nullptr;
  if (ImGui::Checkbox("Keyboard and mouse", &keyboard)) {
    SetKeyboardMode(port, keyboard);
    // Fetched again because the switch may have created or dropped the bindings; the branch below
    // then follows the new mode in the same frame.
    keys = PADGetKeyButtonBindings(port, &keyCount);
  }
  if (keys != nullptr) {
    DrawKeyboardBindings(port, keys, keyCount);
    return;
  }
  DrawGamepadSettings(port);
}

}  // namespace settings_overlay
