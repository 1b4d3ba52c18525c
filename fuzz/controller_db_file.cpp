// A "gamecontrollerdb.txt" as a user may drop it into the user-data folder
// (the community database, or one edited by hand): whatever its bytes, the
// lines the loader would hand SDL are exactly those a small model of the
// file picks for the platform (trimmed, no blank or comment lines, no line
// whose first "platform:", wherever it stands, names another platform), and
// every other non-comment line is counted as another platform's.
//
// Input: one byte choosing the platform, then the file.
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/input/controller_mapping_wizard_testing.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The model: the first place in the line where "platform:" begins, found
// position by position (anywhere, as SDL's loader finds it); the value runs
// to the next comma or the end.
bool ModelForPlatform(const std::string& line, std::string_view platform) {
  constexpr std::string_view kField = "platform:";
  for (size_t i = 0; i + kField.size() <= line.size(); ++i) {
    if (std::string_view(line).substr(i, kField.size()) != kField) continue;
    std::string value;
    for (size_t j = i + kField.size(); j < line.size() && line[j] != ','; ++j) value += line[j];
    return Lower(value) == Lower(platform);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::array<std::string_view, 4> kPlatforms = {"Linux", "Windows", "Mac OS X", "Android"};
  const std::string_view platform = kPlatforms[data[0] % kPlatforms.size()];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::istringstream in(text);
  const controller_mapping_wizard::testing::StoredMappings stored =
      controller_mapping_wizard::testing::ReadStoredMappings(in, platform);

  std::vector<std::string> expected;
  int otherPlatforms = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t first = start;
    size_t last = end;
    while (first < last && Blank(text[first])) ++first;
    while (last > first && Blank(text[last - 1])) --last;
    const std::string line = text.substr(first, last - first);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (ModelForPlatform(line, platform)) {
      expected.push_back(line);
    } else {
      ++otherPlatforms;
    }
  }
  if (stored.lines != expected || stored.otherPlatforms != otherPlatforms) std::abort();
  return 0;
}
