// The line editor on any "Config.toml": an edit it accepts leaves a file that
// parses with the written value in place (when the file parsed before); an
// edit it refuses leaves the file byte for byte as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "runtime/config/runtime_config_file.h"
#include "runtime/config/runtime_config_text.h"
#include "runtime/config/toml_text.h"

namespace {
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::optional<toml::value> TryParse(const std::string& text) {
  try {
    return runtime_config_text::ParseToml(text, "Config.toml");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The edited file holds `value` under [section] key, as the editor promises.
bool ReadsBack(const std::string& text, std::string_view section, std::string_view key, const std::string& value) {
  const std::optional<toml::value> document = TryParse(text);
  const std::optional<toml::value> expected = TryParse("v = " + value + "\n");
  if (!document || !expected) return false;
  const auto& root = document->as_table();
  const auto table = root.find(std::string(runtime_config_text::Trim(section)));
  if (table == root.end() || !table->second.is_table()) return false;
  const auto found = table->second.as_table().find(std::string(runtime_config_text::Trim(key)));
  return found != table->second.as_table().end() && found->second == expected->as_table().at("v");
}

// The scratch folder goes with the process.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& ScratchFile() {
  static ScratchFolder folder;
  static const fs::path file = [] {
    // Every accepted edit is flushed to the disk; in memory that costs nothing.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("ferrowick-fuzz-config-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    folder.path = dir;
    return dir / "Config.toml";
  }();
  return file;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(24);
  const std::string key = input.ConsumeRandomLengthString(24);
  // The values the setters write: booleans, integers, floats and strings.
  std::string value;
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: value = input.ConsumeBool() ? "true" : "false"; break;
    case 1: value = std::to_string(input.ConsumeIntegral<int32_t>()); break;
    case 2: value = std::to_string(input.ConsumeIntegralInRange<int>(0, 4000)) + ".5"; break;
    default: value = RuntimeConfigFile::FormatString(input.ConsumeRandomLengthString(64)); break;
  }
  const std::string before = input.ConsumeRemainingBytesAsString();

  const fs::path& file = ScratchFile();
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << before; }
  const bool parsedBefore = TryParse(before).has_value();

  const bool written = RuntimeConfigFile::WriteSettingTo(file, section, key, value);
  const std::string after = ReadAll(file);
  if (!written) {
    if (after != before) std::abort();  // a refused edit changed the file
    return 0;
  }
  // An unreadable file stays unreadable; a readable one must show the edit.
  if (parsedBefore && !ReadsBack(after, section, key, value)) std::abort();
  return 0;
}
