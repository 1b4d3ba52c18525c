// One controller button's value as "Config.toml" holds it: a primary binding
// text, optionally "," and a secondary one. Any bytes must split and resolve
// without a crash or undefined behaviour; a text that names a control gives
// a code of that control (an axis with a threshold of 1 to 100), and the
// value the writers make of the two codes reads back as the same codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/input/controller_names.h"
#include "runtime/ui/controller_mappings.h"

namespace {

namespace so = settings_overlay;
using ControllerNames::NativeButtonItem;

constexpr uint32_t kNone = ControllerNames::kNativeDefault;

// The code a binding text resolves to, checked against its row; kNone when
// it names no row (as the applying loop uses for a secondary).
uint32_t Resolve(std::string_view text) {
  const NativeButtonItem* row = ControllerNames::FindNativeButton(text);
  if (row == nullptr) return kNone;
  const uint32_t code = so::ConfiguredNativeButton(*row, text);
  if (ControllerNames::IsAxisPseudoButton(row->code)) {
    const uint32_t percent = (code >> 8) & 0xFF;
    if ((code & 0x100FF) != (row->code & 0x100FF) || percent < 1 || percent > 100) std::abort();
  } else if (code != row->code) {
    std::abort();
  }
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const so::ControllerBindingPair pair = so::SplitControllerBinding(value);
  if (pair.primary.find(',') != std::string::npos) std::abort();

  const uint32_t primary = Resolve(pair.primary);
  const uint32_t secondary = pair.secondary.empty() ? kNone : Resolve(pair.secondary);
  if (ControllerNames::FindNativeButton(pair.primary) == nullptr) return 0;

  const std::string written = so::ControllerButtonConfig(primary, secondary);
  const so::ControllerBindingPair again = so::SplitControllerBinding(written);
  if (Resolve(again.primary) != primary) std::abort();
  if ((again.secondary.empty() ? kNone : Resolve(again.secondary)) != secondary) std::abort();
  return 0;
}
