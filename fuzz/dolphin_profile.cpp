// Dolphin's "GCPadNew.ini" as any program or user may have left it: every
// pad's section reads without a crash, and what it yields is trimmed, has
// no empty value and keeps the device apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/input/input_expr.h"

namespace {

bool Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  return text.empty() ||
         (kBlanks.find(text.front()) == std::string_view::npos && kBlanks.find(text.back()) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int pad = 0; pad <= 4; ++pad) {
    InputExpr::ProfileEntries entries;
    std::string device;
    const bool found = InputExpr::ParseDolphinConfig(text, pad, entries, device);
    if (!found && (!entries.empty() || !device.empty())) std::abort();
    if (!Trimmed(device)) std::abort();
    for (const auto& [key, value] : entries) {
      if (key == "Device" || value.empty() || !Trimmed(key) || !Trimmed(value)) std::abort();
    }
  }
  return 0;
}
