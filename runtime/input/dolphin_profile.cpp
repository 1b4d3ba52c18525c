// Reading one pad's section of Dolphin's controller profile "GCPadNew.ini".
// The file is Dolphin's: it is only read, line by line, and anything that
// is not an entry of the wanted section is passed over.
#include <fstream>
#include <sstream>

#include "runtime/config/runtime_config_file.h"
#include "runtime/input/input_expr.h"
#include "runtime/input/input_expr_text.h"

namespace InputExpr {

bool ParseDolphinConfig(std::string_view text, int pad, ProfileEntries& entries, std::string& device) {
  const std::string header = "[GCPad" + std::to_string(pad) + "]";
  entries.clear();
  device.clear();
  bool inSection = false;
  bool found = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Exact: a comment after the closing bracket makes another header.
      inSection = line == header;
      found = found || inSection;
      continue;
    }
    if (!inSection) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    const std::string_view value = TrimBlanks(line.substr(equals + 1));
    if (key == "Device") {
      device = std::string(value);
    } else if (!value.empty()) {
      entries.emplace_back(std::string(key), std::string(value));
    }
  }
  return found;
}

bool ReadDolphinConfig(const std::filesystem::path& path, int pad, ProfileEntries& entries, std::string& device,
                       std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // A folder opens as a stream on Linux and then reads nothing.
  if (!in || std::filesystem::is_directory(path, ec)) {
    error = "could not open " + RuntimeConfigFile::PathToUtf8(path);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseDolphinConfig(text.str(), pad, entries, device)) {
    error = "[GCPad" + std::to_string(pad) + "] not found in " + RuntimeConfigFile::PathToUtf8(path);
    return false;
  }
  return true;
}

}  // namespace InputExpr
