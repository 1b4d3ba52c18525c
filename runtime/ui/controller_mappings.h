// The twelve GameCube buttons' gamepad controls as "Config.toml" names them
// (section `controller`, keys "a" ... "right"), applied to the input layer's
// button mappings port by port, and the text form of one native control
// (the binding text) that the controller page and the rebind prompt write
// back.
//
// A binding text is a `ControllerNames::kNativeButtons` key, optionally
// followed by "@" and an axis threshold in percent ("left_trigger@30"). A
// button's value is a primary binding text, optionally followed by "," and
// a secondary one. Main thread only, like the rest of the overlay.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "runtime/input/controller_names.h"

namespace settings_overlay {

// Never a controller index: the next ApplyConfiguredMappings applies the
// port again.
inline constexpr int32_t kUnsetControllerIndex = std::numeric_limits<int32_t>::min();

// The controller index last applied to each port.
extern std::array<int32_t, 4> g_configuredControllerIndices;

// Makes the next ApplyConfiguredMappings apply every port again; for a
// controller that came or went, or one the user assigned to a port.
void ForgetConfiguredControllers();

// The two binding texts of one button's value, blanks (spaces, tabs) cut
// from both ends of each; secondary is empty without a comma.
struct ControllerBindingPair {
  std::string primary;
  std::string secondary;
};
ControllerBindingPair SplitControllerBinding(std::string_view value);

// Applies the configured buttons to every port whose controller changed
// since the last run. A text that names no control is reported on standard
// error and leaves that primary mapping as it was (a secondary one is
// cleared).
void ApplyConfiguredMappings();

// The row's native code; for an axis row with a valid "@" threshold (1 to
// 100) in the text, the row's axis and direction with that threshold.
uint32_t ConfiguredNativeButton(const ControllerNames::NativeButtonItem& row, std::string_view text);

// The binding text of a native code: its row's key ("unmapped" for a code
// no row has), with "@" and the threshold for an axis code.
std::string NativeBindingConfig(uint32_t code);

// One button's configuration value: the primary binding text, followed by
// "," and the secondary one unless the secondary code is 0xFFFFFFFF (none).
std::string ControllerButtonConfig(uint32_t primary, uint32_t secondary);

}  // namespace settings_overlay
