#include "runtime/ui/layout_archive.h"

#include <cstdio>
#include <fstream>
#include <utility>

#include "runtime/config/runtime_config_file.h"

namespace GameLayout {

namespace {

constexpr uint64_t kNodeBytes = 12;

struct OpenDirectory {
  std::string name;
  uint64_t end = 0;
};

// A node's name: from its string-table offset to the next zero byte or the
// end of the archive; empty when the offset lies outside.
std::string NodeName(std::span<const uint8_t> archive, uint64_t stringTable, uint32_t nameOffset) {
  const uint64_t start = stringTable + nameOffset;
  if (start >= archive.size()) return {};
  std::string name;
  for (uint64_t at = start; at < archive.size() && archive[at] != 0; ++at) {
    name.push_back(static_cast<char>(archive[at]));
  }
  return name;
}

}  // namespace

bool ParseU8Archive(std::span<const uint8_t> archive, ArchiveIndex& index) {
  const uint64_t size = archive.size();
  if (size < 32 || ReadBe32(archive.data()) != kU8Magic) return false;
  const uint64_t root = ReadBe32(archive.data() + 4);
  if (!RangeInside(root, kNodeBytes, size)) return false;
  const uint64_t count = ReadBe32(archive.data() + root + 8);
  // The nodes run from the root to the string table, so a table that starts
  // inside the archive keeps every node inside it too.
  const uint64_t stringTable = root + kNodeBytes * count;
  if (stringTable > size) return false;

  ArchiveIndex built;
  std::vector<OpenDirectory> open{{std::string(), count}};
  for (uint64_t node = 1; node < count; ++node) {
    while (open.size() > 1 && open.back().end <= node) open.pop_back();
    const uint8_t* at = archive.data() + root + kNodeBytes * node;
    const uint32_t nameOffset = static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 | at[3];
    std::string name = NodeName(archive, stringTable, nameOffset);
    if (at[0] == 1) {
      open.push_back({std::move(name), ReadBe32(at + 8)});
      continue;
    }
    std::string path;
    for (const OpenDirectory& directory : open) {
      if (!directory.name.empty()) path += directory.name + "/";
    }
    path += name;
    built.emplace(std::move(path), ArchiveEntry{ReadBe32(at + 4), ReadBe32(at + 8)});
  }
  for (auto& entry : built) index.insert(std::move(entry));
  return true;
}

std::optional<std::span<const uint8_t>> ArchiveFileBytes(std::span<const uint8_t> archive, const ArchiveEntry& entry) {
  if (!RangeInside(entry.offset, entry.size, archive.size())) return std::nullopt;
  return archive.subspan(entry.offset, entry.size);
}

bool ReadDiscFile(const std::string& path, std::vector<uint8_t>& bytes) {
  const std::filesystem::path root = RuntimeConfigFile::ResolvedDvdRoot();
  if (root.empty()) return false;
  std::string relative = path;
  relative.erase(0, relative.find_first_not_of('/'));
  const std::filesystem::path full = root / "files" / RuntimeConfigFile::PathFromUtf8(relative);
  std::ifstream file(full, std::ios::binary);
  std::error_code ignored;
  // A folder opens as a stream on Linux but has no bytes to give.
  if (!file || std::filesystem::is_directory(full, ignored)) {
    std::fprintf(stderr, "[runtime] netplay ui: %s is not in the game folder\n", path.c_str());
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size <= 0) return false;
  bytes.resize(static_cast<size_t>(size));
  file.read(reinterpret_cast<char*>(bytes.data()), size);
  if (file.gcount() != size) bytes.resize(static_cast<size_t>(file.gcount()));
  return !bytes.empty();
}

}  // namespace GameLayout
