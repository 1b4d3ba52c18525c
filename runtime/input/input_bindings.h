// Binding expressions: for each of the four controller ports and each of 14
// GameCube controls, an optional controller expression (input_expr.h) that
// adds to what the port's button mapping already reads. A result above 0.5
// presses the control's button; the trigger controls also raise the analog
// trigger byte. An expression never removes input.
//
// The expressions live in section `controller` of "Config.toml", one key
// per port and control ("expr_1_buttons_a" ...). The module also keeps the
// flag with which the settings overlay takes input away from the game.
//
// Ports are 0 to 3, controls the rows 0 to 13 of kControls. One mutex guards
// the bindings and both flags; every function takes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "easel/input/pad.h"
#include "runtime/input/input_expr.h"

namespace InputBindings {

enum AnalogTrigger : uint8_t { kNoTrigger = 0, kTriggerL = 1, kTriggerR = 2 };

struct ControlItem {
  const char* dolphinName;  // Dolphin's name of the control
  const char* label;        // as the settings page shows it
  uint16_t padMask;         // the PAD button bit it presses, 0 for none
  uint8_t analogTrigger;    // AnalogTrigger
};

inline constexpr uint32_t kPortCount = 4;
inline constexpr uint32_t kControlCount = 14;

inline constexpr std::array<ControlItem, kControlCount> kControls = {{
    {"Buttons/A", "A", 0x0100, kNoTrigger},
    {"Buttons/B", "B", 0x0200, kNoTrigger},
    {"Buttons/X", "X", 0x0400, kNoTrigger},
    {"Buttons/Y", "Y", 0x0800, kNoTrigger},
    {"Buttons/Z", "Z", 0x0010, kNoTrigger},
    {"Buttons/Start", "Start", 0x1000, kNoTrigger},
    {"D-Pad/Up", "D-pad Up", 0x0008, kNoTrigger},
    {"D-Pad/Down", "D-pad Down", 0x0004, kNoTrigger},
    {"D-Pad/Left", "D-pad Left", 0x0001, kNoTrigger},
    {"D-Pad/Right", "D-pad Right", 0x0002, kNoTrigger},
    {"Triggers/L", "L", 0x0040, kTriggerL},
    {"Triggers/R", "R", 0x0020, kTriggerR},
    {"Triggers/L-Analog", "L analog", 0, kTriggerL},
    {"Triggers/R-Analog", "R analog", 0, kTriggerR},
}};

struct Binding {
  std::string text;                  // as stored or entered, untrimmed
  InputExpr::Expression expression;  // empty: unbound (blank or unparsable text)
  bool active = false;               // the last evaluation gave more than 0.5
};

// An SDL gamepad axis (0 left X ... 5 right trigger) and the sign that
// turns its reading into the named direction.
struct AxisRef {
  int axis;
  int sign;
};

// Input names of Dolphin's profiles for SDL devices: exact and
// case-sensitive, built once on first use.
const std::unordered_map<std::string, int>& ButtonNames();  // -> SDL gamepad button
const std::unordered_map<std::string, AxisRef>& AxisNames();

// "expr_<port + 1>_<dolphinName lower-cased, with "/" and "-" as "_">".
std::string ConfigKey(uint32_t port, uint32_t control);

// The value of one input name on a gamepad (null: every name gives 0):
// a button of ButtonNames, an axis of AxisNames limited to 0 to 1, else a
// native input of ControllerNames::FindNativeButton. Other names give 0.
double ResolveInput(SDL_GameController* gamepad, const std::string& name);

// Replaces all 56 bindings with the expressions stored in the configuration.
// A text that does not parse stays as the binding's text, unbound, and is
// named on standard error.
void Reload();

// Merges the bound expressions into the four host records of ports 0 to 3,
// skipping ports whose error code is not 0. While input is blocked nothing
// is evaluated and every bound control of a connected port goes inactive.
// Null does nothing.
void Apply(PADStatus* statuses);

// Parses and stores one expression, then writes its text to the
// configuration (a blank text unbinds and is written as it is). False with
// "invalid control" or the parser's message, nothing changed.
bool SetExpression(uint32_t port, uint32_t control, const std::string& text, std::string& error);
// The stored text; empty out of range.
std::string GetExpression(uint32_t port, uint32_t control);
// Whether the last Apply pressed the control; false out of range.
bool IsActive(uint32_t port, uint32_t control);

void SetInputBlocked(bool blocked);
bool InputBlocked();

// Dolphin's "GCPadNew.ini" where Dolphin keeps it on this system when it is
// there, else beside the executable (whether there or not), else the bare
// file name.
std::string DefaultDolphinConfigPath();
// Stores the button, d-pad and trigger entries of the profile's section
// "[GCPad<pad>]" as the expressions of `port`. Returns the number stored,
// with a summary; -1 with the reader's message when the file cannot be read
// or has no such section (nothing changes then).
int ImportDolphinConfig(const std::string& path, int pad, uint32_t port, std::string& summary, std::string& error);

}  // namespace InputBindings
