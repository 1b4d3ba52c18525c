// Native control codes as a mapping file or the input layer may hold them,
// four little-endian bytes each, turned into binding texts for
// "Config.toml". Every code must give a text that names a control; a code
// of a known control with a valid threshold reads back as itself, any other
// as its row's own code ("unmapped" for an unknown one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/input/controller_names.h"
#include "runtime/ui/controller_mappings.h"

namespace {

namespace so = settings_overlay;
using ControllerNames::NativeButtonItem;

uint32_t WithoutThreshold(uint32_t code) {
  return ControllerNames::IsAxisPseudoButton(code) ? code & ~0xFF00u : code;
}

const NativeButtonItem* RowOf(uint32_t code) {
  for (const NativeButtonItem& row : ControllerNames::kNativeButtons) {
    if (WithoutThreshold(row.code) == WithoutThreshold(code)) return &row;
  }
  return nullptr;
}

void Check(uint32_t code) {
  const std::string text = so::NativeBindingConfig(code);
  const NativeButtonItem* named = ControllerNames::FindNativeButton(text);
  if (named == nullptr) std::abort();
  const NativeButtonItem* row = RowOf(code);
  const uint32_t read = so::ConfiguredNativeButton(*named, text);
  if (row == nullptr) {
    if (read != ControllerNames::kNativeDefault) std::abort();
    return;
  }
  if (named != row) std::abort();
  const uint32_t percent = (code >> 8) & 0xFF;
  const bool validThreshold = !ControllerNames::IsAxisPseudoButton(code) || (percent >= 1 && percent <= 100);
  if (read != (validThreshold ? code : row->code)) std::abort();
}

// A controller's mapping file holds 24 codes; more per input only slows
// the run down.
constexpr size_t kMaxCodes = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t previous = ControllerNames::kNativeDefault;
  for (size_t at = 0; at + 4 <= size && at < 4 * kMaxCodes; at += 4) {
    uint32_t code = 0;
    std::memcpy(&code, data + at, 4);
    Check(code);
    // Two codes as one button's value: primary and secondary.
    const std::string value = so::ControllerButtonConfig(previous, code);
    if (value.empty()) std::abort();
    previous = code;
  }
  return 0;
}
