/*
 * Carries button bindings from configuration text to the input layer and turns native codes back
 * into the same text. ApplyConfiguredMappings compares each port's controller index with the one
 * remembered in g_configuredControllerIndices and, on a change, splits, looks up and applies each
 * configured value. ConfiguredNativeButton and NativeBindingConfig are the two directions for a
 * single control, with an axis threshold packed into bits 8 to 15 of its code. Calling
 * ForgetConfiguredControllers first forces ports to be applied again.
 */
#include "runtime/ui/controller_mappings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>

#include "easel/input/pad.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/input/wii_remote_input.h"

namespace settings_overlay {

// Starts at a value that is no index, so the first run sees each port as changed, even one without
// a controller.
std::array<int32_t, 4> g_configuredControllerIndices = {kUnsetControllerIndex, kUnsetControllerIndex,
                                                         kUnsetControllerIndex, kUnsetControllerIndex};

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr uint32_t kNoSecondary = ControllerNames::kNativeDefault;
// Bits 8 to 15 of an axis code: the threshold, which naming ignores.
constexpr uint32_t kThresholdBits = 0xFF00;

std::string_view TrimBlanks(std::string_view text) {
  // The result is a view into the caller's text. For " a b " first is 1 and the last non-blank is
  // 3, so the length is 3 and the inner blank stays.
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

uint32_t WithoutThreshold(uint32_t code) {
  // Other codes are returned whole, since their bits 8 to 15 belong to the code itself.
  return ControllerNames::IsAxisPseudoButton(code) ? code & ~kThresholdBits : code;
}

void ReportUnknown(std::string_view buttonKey, const char* which, std::string_view text) {
  // A string_view need not end in a zero byte, so each one is printed with an explicit length.
  std::fprintf(stderr, "[runtime-config] Unknown controller.%.*s %s '%.*s'\n", static_cast<int>(buttonKey.size()),
               buttonKey.data(), which, static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void ApplyButton(uint32_t port, size_t row, const std::string& value) {
  // The row number indexes both the button table and the configured values, so the two must keep
  // the same order.
  const ControllerNames::GameCubeButtonItem& button = ControllerNames::kGameCubeButtons[row];
  const ControllerBindingPair pair = SplitControllerBinding(value);

  if (const ControllerNames::NativeButtonItem* native = ControllerNames::FindNativeButton(pair.primary)) {
    PADSetButtonMapping(port, {ConfiguredNativeButton(*native, pair.primary), button.padBit});
  } else {
    ReportUnknown(button.key, "button", pair.primary);
  }

  uint32_t secondary = kNoSecondary;
  if (!pair.secondary.empty()) {
    if (const ControllerNames::NativeButtonItem* native = ControllerNames::FindNativeButton(pair.secondary)) {
      secondary = ConfiguredNativeButton(*native, pair.secondary);
    } else {
      ReportUnknown(button.key, "secondary button", pair.secondary);
    }
  }
  // Always rewritten, so a value without a valid secondary control clears
  // whatever the mapping file held.
  PADSetAltButtonMapping(port, {secondary, button.padBit});
}

}  // namespace

void ForgetConfiguredControllers() { g_configuredControllerIndices.fill(kUnsetControllerIndex); }

ControllerBindingPair SplitControllerBinding(std::string_view value) {
  const size_t comma = value.find(',');
  // Only the first comma splits the value; a later one stays in the secondary text, where the
  // lookup has to deal with it.
  if (comma == std::string_view::npos) return {std::string(TrimBlanks(value)), {}};
  return {std::string(TrimBlanks(value.substr(0, comma))), std::string(TrimBlanks(value.substr(comma + 1)))};
}

void ApplyConfiguredMappings() {
  const RuntimeUserConfig& config = RuntimeConfigFile::Get();
  for (uint32_t port = 0; port < g_configuredControllerIndices.size(); ++port) {
    const int32_t index = PADGetIndexForPort(port);
    if (index == g_configuredControllerIndices[port]) continue;
    // Remembered before the tests below, so a skipped port is not looked at
    // again until its controller changes.
    g_configuredControllerIndices[port] = index;
    if (index < 0 || WiiRemoteInput::KindForPort(port) == WiiRemoteInput::kWiiUPro) continue;

    uint32_t count = 0;
    // The mapping table must exist and have one entry per button before a row is applied.
    if (PADGetButtonMappings(port, &count) == nullptr || count != ControllerNames::kGameCubeButtons.size()) continue;
    for (size_t row = 0; row < ControllerNames::kGameCubeButtons.size(); ++row) {
      // A button with no configured value keeps the mapping the input layer already has.
      if (const std::optional<std::string>& value = config.controller_buttons[row]) ApplyButton(port, row, *value);
    }
  }
}

uint32_t ConfiguredNativeButton(const ControllerNames::NativeButtonItem& row, std::string_view text) {
  const uint32_t code = row.code;
  // A digital control has no threshold, so an "@" suffix on it has no effect.
  if (!ControllerNames::IsAxisPseudoButton(code)) return code;
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return code;

  std::string_view digits = text.substr(at + 1);
  // With leading zeros gone, "030" reads as 30, while "0", "000" and a bare "@" leave nothing and
  // are refused below. The min covers a text of zeros only, where the search finds no position.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  uint32_t percent = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, percent);
  // Trailing characters as in "30%", a sign, a blank or an overflowing number all fall back to the
  // row's own code.
  if (digits.empty() || error != std::errc() || stop != end || percent < 1 || percent > 100) return code;
  // The mask clears the row's threshold and the shift puts the new one in its place: 30 becomes
  // 0x1E00.
  return (code & 0x100FF) | percent << 8;
}

std::string NativeBindingConfig(uint32_t code) {
  std::string text = "unmapped";
  for (const ControllerNames::NativeButtonItem& row : ControllerNames::kNativeButtons) {
    // Thresholds are ignored on both sides, so a trigger set to 30 finds the same row as one at
    // its default. The first matching row gives the key.
    if (WithoutThreshold(row.code) == WithoutThreshold(code)) {
      text = row.key;
      break;
    }
  }
  // 0x1E00 in the threshold bits gives "@30", which ConfiguredNativeButton reads back to the same
  // threshold.
  if (ControllerNames::IsAxisPseudoButton(code)) text += "@" + std::to_string((code & kThresholdBits) >> 8);
  return text;
}

std::string ControllerButtonConfig(uint32_t primary, uint32_t secondary) {
  std::string text = NativeBindingConfig(primary);
  if (secondary != kNoSecondary) text += "," + NativeBindingConfig(secondary);
  return text;
}

}  // namespace settings_overlay
