// "build-fingerprint.json" as an installer (or anyone) may have left it: any
// bytes give a version text or none, never a crash or a read out of bounds.
// A version found is always quote-free text that appears in the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app/build_fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> version = ParseBuildFingerprintVersion(bytes);
  if (version) {
    if (version->empty() || version->find('"') != std::string::npos) __builtin_trap();
    if (bytes.find("\"SetupVersion\"") == std::string_view::npos) __builtin_trap();
    if (bytes.find("\"" + *version + "\"") == std::string_view::npos) __builtin_trap();
  }
  return 0;
}
