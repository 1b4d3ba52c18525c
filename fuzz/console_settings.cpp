// "setting.txt" of a NAND as the user or another tool may have left it: any
// bytes decode to settings or to none, never crash or read out of bounds;
// and every image the encoder makes reads back with its identity.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/wii/console_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RuntimeNandSettings::Image image{};
  std::copy_n(data, std::min(size, image.size()), image.begin());
  const RuntimeNandSettings::Settings settings = RuntimeNandSettings::Decode(image);
  for (const auto& [key, value] : settings) {
    if (key.empty() || key.find_first_of("=\r\n") != std::string::npos) std::abort();
    if (value.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  (void)RuntimeNandSettings::HasIdentity(settings);

  // The input's head as a serial: what the encoder accepts must read back.
  const std::string serial(reinterpret_cast<const char*>(data), std::min<size_t>(size, 12));
  if (const auto encoded = RuntimeNandSettings::EncodeNew(serial)) {
    const RuntimeNandSettings::Settings decoded = RuntimeNandSettings::Decode(*encoded);
    if (!RuntimeNandSettings::HasIdentity(decoded) || decoded.at("SERNO") != serial) std::abort();
  }
  return 0;
}
