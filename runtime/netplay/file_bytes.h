// Reading a whole small file (a save, hosts.txt, the host marker) for LAN
// play's hand-over and known-device list.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace Netplay {

// A whole file's bytes, an empty file's too; none when it cannot be opened or
// read.
inline std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) bytes.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace Netplay
