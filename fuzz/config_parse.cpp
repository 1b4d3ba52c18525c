// "Config.toml" as the user may have left it: any bytes must parse to a record
// or be reported as not parsing, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "runtime/config/runtime_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  (void)RuntimeConfigFile::ParseConfig(in, "Config.toml");
  return 0;
}
