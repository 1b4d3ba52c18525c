// The bindings table, its configuration keys, the input resolver over an SDL
// gamepad and the merge into the controller records.
#include "runtime/input/input_bindings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "easel/window/sdl.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/controller_names.h"

namespace InputBindings {
namespace {

std::mutex g_mutex;
std::array<std::array<Binding, kControlCount>, kPortCount> g_bindings;
bool g_inputBlocked = false;
// True while at least one binding holds a parsed expression. Apply returns early when it is false,
// so each change to g_bindings must be followed by RecomputeAnyBound under the same lock.
bool g_anyBound = false;

bool InRange(uint32_t port, uint32_t control) { return port < kPortCount && control < kControlCount; }

// Under g_mutex.
void RecomputeAnyBound() {
  // Rebuilt from every port, since replacing or blanking one expression may have removed the last
  // bound one.
  g_anyBound = false;
  for (const auto& port : g_bindings) {
    for (const Binding& binding : port) {
      if (!binding.expression.Empty()) g_anyBound = true;
    }
  }
}

// How far the axis is pushed in the wanted direction, 0 to 1. The opposite direction comes out
// negative and clamps to 0; a raw -32768 gives slightly more than 1 and clamps to 1. A raw -16384
// with `negative` gives about 0.50002, just enough to press a button.
double AxisFraction(SDL_GameController* gamepad, int axis, bool negative) {
  double value = easel::sdl::GetGamepadAxis(gamepad, axis) * (1.0 / 32767.0);
  if (negative) value = -value;
  return std::clamp(value, 0.0, 1.0);
}

// The trigger byte a result raises to: none below 0 or for not a number
// (which presses nothing either), full travel from 1 on.
uint8_t TriggerAmount(double value) {
  // Tested first because converting not-a-number to an integer is undefined, and std::min would
  // pass it through.
  if (std::isnan(value) || value < 0) return 0;
  // The fraction is cut off, not rounded: 0.5 gives 127 and 1.0 gives 255.
  return static_cast<uint8_t>(255.0 * std::min(value, 1.0));
}

// Runs under g_mutex, held by Apply. Buttons are ORed in and triggers take the larger value, so
// what the record already holds survives. Triggers/L at 0.25 raises triggerL to at least 63
// without pressing the button.
void ApplyPort(std::array<Binding, kControlCount>& bindings, PADStatus& status, SDL_GameController* gamepad) {
  const InputExpr::Resolver resolver = [gamepad](const std::string& name) { return ResolveInput(gamepad, name); };
  for (uint32_t control = 0; control < kControlCount; ++control) {
    Binding& binding = bindings[control];
    if (binding.expression.Empty()) continue;
    const double value = binding.expression.Evaluate(resolver);
    const ControlItem& item = kControls[control];
    binding.active = value > 0.5;
    if (binding.active) status.button = static_cast<uint16_t>(status.button | item.padMask);
    // Only the trigger controls go on. "Triggers/L" and "Triggers/L-Analog" raise the same byte,
    // and the larger of the two wins.
    if (item.analogTrigger == kNoTrigger) continue;
    uint8_t& trigger = item.analogTrigger == kTriggerL ? status.triggerL : status.triggerR;
    trigger = std::max(trigger, TriggerAmount(value));
  }
}

}  // namespace

// The number in a "Button n" name is not the SDL button: "Button 0" reads button 2 and "Button 1"
// reads button 0. Several names may share a button, as "Pad N" and "Hat 0 N" do.
const std::unordered_map<std::string, int>& ButtonNames() {
  static const std::unordered_map<std::string, int> names = {
      {"Button A", 0},   {"Button B", 1}, {"Button X", 2}, {"Button Y", 3},  {"Shoulder L", 9}, {"Shoulder R", 10},
      {"Thumb L", 7},    {"Thumb R", 8},  {"Start", 6},    {"Back", 4},      {"Guide", 5},      {"Pad N", 11},
      {"Pad S", 12},     {"Pad W", 13},   {"Pad E", 14},   {"Hat 0 N", 11},  {"Hat 0 S", 12},   {"Hat 0 W", 13},
      {"Hat 0 E", 14},   {"Button 0", 2}, {"Button 1", 0}, {"Button 2", 1},  {"Button 3", 3},   {"Button 4", 9},
      {"Button 5", 10},  {"Button 8", 4}, {"Button 9", 6}, {"Button 10", 7}, {"Button 11", 8},  {"Button 12", 5},
      {"Button 13", 20},
  };
  return names;
}

const std::unordered_map<std::string, AxisRef>& AxisNames() {
  // SDL reports stick down and right as positive: "Left Y+" is up, "Axis Y+" down.
  static const std::unordered_map<std::string, AxisRef> names = {
      {"Axis X-", {0, -1}},      {"Axis X+", {0, 1}},       {"Axis Y-", {1, -1}},  {"Axis Y+", {1, 1}},
      {"Axis Z-", {2, -1}},      {"Axis Z+", {2, 1}},       {"Axis Zr-", {3, -1}}, {"Axis Zr+", {3, 1}},
      {"Left X-", {0, -1}},      {"Left X+", {0, 1}},       {"Left Y-", {1, 1}},   {"Left Y+", {1, -1}},
      {"Right X-", {2, -1}},     {"Right X+", {2, 1}},      {"Right Y-", {3, 1}},  {"Right Y+", {3, -1}},
      {"Full Axis Xr+", {4, 1}}, {"Full Axis Yr+", {5, 1}}, {"Trigger L", {4, 1}}, {"Trigger R", {5, 1}},
  };
  return names;
}

// Control 12 of port 0, "Triggers/L-Analog", gives "expr_1_triggers_l_analog". The control is not
// checked here, so callers pass one within kControls. Changing the scheme would orphan expressions
// already stored under the old keys.
std::string ConfigKey(uint32_t port, uint32_t control) {
  std::string key = "expr_" + std::to_string(port + 1) + "_";
  for (const char* c = kControls[control].dolphinName; *c != '\0'; ++c) {
    key += (*c == '/' || *c == '-') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return key;
}

// Dolphin's names are tried before the native keys, so a name found in an earlier table never
// reaches a later one.
double ResolveInput(SDL_GameController* gamepad, const std::string& name) {
  if (gamepad == nullptr) return 0.0;
  const auto& buttons = ButtonNames();
  if (const auto button = buttons.find(name); button != buttons.end()) {
    return easel::sdl::GetGamepadButton(gamepad, button->second) ? 1.0 : 0.0;
  }
  const auto& axes = AxisNames();
  if (const auto axis = axes.find(name); axis != axes.end()) {
    return AxisFraction(gamepad, axis->second.axis, axis->second.sign < 0);
  }
  const ControllerNames::NativeButtonItem* native = ControllerNames::FindNativeButton(name);
  if (native == nullptr) return 0.0;
  if (ControllerNames::IsAxisPseudoButton(native->code)) {
    // "left_stick_up" has the code 0x13281: the low seven bits give axis 1 and bit 7 is set, so
    // the negative half of left Y is read.
    return AxisFraction(gamepad, static_cast<int>(native->code & 0x7F), (native->code & 0x80) != 0);
  }
  // Stops kNativeDisabled and kNativeDefault, which are not axis codes either and would otherwise
  // be passed on as negative button numbers.
  if (native->code > ControllerNames::kLastGamepadButton) return 0.0;
  return easel::sdl::GetGamepadButton(gamepad, static_cast<int>(native->code)) ? 1.0 : 0.0;
}

// The lock is held for the whole pass, so Apply never sees a mix of old and new bindings.
void Reload() {
  std::lock_guard lock(g_mutex);
  for (uint32_t port = 0; port < kPortCount; ++port) {
    for (uint32_t control = 0; control < kControlCount; ++control) {
      Binding& binding = g_bindings[port][control];
      // Reset before the text is looked at, so a control whose stored expression is gone also
      // loses its old expression and active flag.
      binding = Binding{};
      binding.text = RuntimeConfigFile::ControllerExpression(ConfigKey(port, control));
      if (binding.text.empty()) continue;
      std::string error;
      // Parse empties the expression before it starts, so after a failure Apply skips this binding
      // while GetExpression still returns the text.
      if (!InputExpr::Expression::Parse(binding.text, binding.expression, error)) {
        std::fprintf(stderr, "[runtime-config] expression for port %u %s: %s\n", port + 1,
                     kControls[control].dolphinName, error.c_str());
      }
    }
  }
  RecomputeAnyBound();
}

// `statuses` must point to at least kPortCount records, because it is indexed by port.
void Apply(PADStatus* statuses) {
  if (statuses == nullptr) return;
  std::lock_guard lock(g_mutex);
  // No active flag can be left standing here: Reload and SetExpression clear the flag of each
  // binding they replace.
  if (!g_anyBound) return;
  // The records stay as they are; only the active flags are cleared, so IsActive does not report a
  // press from before the block.
  if (g_inputBlocked) {
    for (uint32_t port = 0; port < kPortCount; ++port) {
      if (statuses[port].err != PAD_ERR_NONE) continue;
      for (Binding& binding : g_bindings[port]) {
        if (!binding.expression.Empty()) binding.active = false;
      }
    }
    return;
  }
  for (uint32_t port = 0; port < kPortCount; ++port) {
    // A skipped port keeps the active flags of its last evaluation.
    if (statuses[port].err != PAD_ERR_NONE) continue;
    // Stays null when the port has no gamepad index. The expressions are still evaluated then,
    // with every input name resolving to 0.
    SDL_GameController* gamepad = nullptr;
    if (const int32_t index = PADGetIndexForPort(port); index >= 0) {
      gamepad = PADGetSDLGamepadForIndex(static_cast<uint32_t>(index));
    }
    ApplyPort(g_bindings[port], statuses[port], gamepad);
  }
}

bool SetExpression(uint32_t port, uint32_t control, const std::string& text, std::string& error) {
  if (!InRange(port, control)) {
    error = "invalid control";
    return false;
  }
  // Parsed into a local first, so a text that fails leaves the current binding and its stored text
  // untouched. Parsing also needs no lock this way.
  InputExpr::Expression expression;
  if (!InputExpr::Expression::Parse(text, expression, error)) return false;
  {
    std::lock_guard lock(g_mutex);
    Binding& binding = g_bindings[port][control];
    binding.text = text;
    binding.expression = std::move(expression);
    // The old result does not belong to the new expression; the next Apply sets the flag again.
    binding.active = false;
    RecomputeAnyBound();
  }
  // Outside the lock: the file write may take a while and needs no bindings.
  RuntimeConfigFile::SetControllerExpression(ConfigKey(port, control), text);
  return true;
}

// Returns a copy, which stays usable after the lock is released and a later Reload replaces the
// binding.
std::string GetExpression(uint32_t port, uint32_t control) {
  if (!InRange(port, control)) return {};
  std::lock_guard lock(g_mutex);
  return g_bindings[port][control].text;
}

bool IsActive(uint32_t port, uint32_t control) {
  if (!InRange(port, control)) return false;
  std::lock_guard lock(g_mutex);
  return g_bindings[port][control].active;
}

// Only the flag changes here. Active flags follow at the next Apply.
void SetInputBlocked(bool blocked) {
  std::lock_guard lock(g_mutex);
  g_inputBlocked = blocked;
}

bool InputBlocked() {
  std::lock_guard lock(g_mutex);
  return g_inputBlocked;
}

}  // namespace InputBindings
