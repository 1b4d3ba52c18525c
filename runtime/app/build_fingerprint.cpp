/*
 * Finds one quoted value by searching for the marks around it, either in given text or in a file
 * read whole first, and answers each failure with no value.
 */
#include "runtime/app/build_fingerprint.h"

#include <fstream>
#include <sstream>

std::optional<std::string> ParseBuildFingerprintVersion(std::string_view bytes) {
  constexpr std::string_view kKey = "\"SetupVersion\"";
  const size_t key = bytes.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const size_t colon = bytes.find(':', key + kKey.size());
  if (colon == std::string_view::npos) return std::nullopt;
  const size_t open = bytes.find('"', colon + 1);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = bytes.find('"', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  // For {"SetupVersion":"1.2"} key is 1, colon 15, open 16 and close 20, so 3 characters from 17
  // are taken.
  return std::string(bytes.substr(open + 1, close - open - 1));
}

std::optional<std::string> ReadBuildFingerprintVersion(const std::filesystem::path& folder) {
  std::ifstream in(folder / "build-fingerprint.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ParseBuildFingerprintVersion(bytes.str());
}
