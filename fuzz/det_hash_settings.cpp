// The determinism diagnostics' two environment variables: the bytes up to
// the first NUL are HALVQ_DET_HASH, the rest HALVQ_DET_DUMP (environment
// values hold no NUL). Any texts must give settings without a crash, with an
// interval of at least 1, a hash path taken from the text, and only dump
// retraces that the text spells.
#include "runtime/netplay/det_hash.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/config/runtime_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const size_t hashLength = std::find(bytes, bytes + size, '\0') - bytes;
  const std::string hashText(bytes, hashLength);
  const std::string dumpText = hashLength < size ? std::string(bytes + hashLength + 1, size - hashLength - 1) : "";
  const std::filesystem::path appData = "/fuzz/UserData";

  const DetHash::Settings settings = DetHash::ParseSettings(hashText, dumpText, appData);
  if (settings.interval == 0) std::abort();
  if (settings.hashPath.empty() != hashText.empty()) std::abort();
  if (!hashText.empty()) {
    std::filesystem::path whole = RuntimeConfigFile::PathFromUtf8(hashText);
    if (!whole.is_absolute()) whole = appData / whole;
    // The path is the text, or the text less its ":N" interval.
    if (whole.string().rfind(settings.hashPath.string(), 0) != 0) std::abort();
    if (settings.dumpFolder != settings.hashPath.parent_path()) std::abort();
  } else if (settings.dumpFolder != appData / "Logs") {
    std::abort();
  }
  for (const uint32_t retrace : settings.dumps) {
    if (dumpText.find(std::to_string(retrace)) == std::string::npos) std::abort();
  }
  return 0;
}
