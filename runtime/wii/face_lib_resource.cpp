#include "runtime/wii/face_lib_resource.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/config/runtime_config_file.h"
#include "runtime/wii/nand_file_system.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kU8Magic[4] = {0x55, 0xAA, 0x38, 0x2D};
constexpr uint64_t kNodeSize = 12;
constexpr size_t kMinimumArchive = 32;

uint32_t Be32(std::span<const uint8_t> bytes, uint64_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}

// One open directory during the walk.
struct DirFrame {
  std::string prefix;  // ends in '/' except for the root's empty prefix
  uint32_t end;        // the first node index after its contents
};

}  // namespace

bool IsFaceLibResourcePath(std::string_view guestPath) { return guestPath == kFaceLibResourcePath; }

std::vector<uint8_t> FindInU8(std::span<const uint8_t> archive, std::string_view name) {
  // Offsets are summed in 64 bits: a sum that wraps in 32 bits would pass the
  // bounds checks and reach past the archive.
  const uint64_t size = archive.size();
  if (size < 8 || std::memcmp(archive.data(), kU8Magic, 4) != 0) return {};
  const uint64_t table = Be32(archive, 4);
  if (size < table + kNodeSize) return {};
  const uint32_t count = Be32(archive, table + 8);
  const uint64_t strings = table + kNodeSize * count;
  if (strings >= size) return {};

  std::vector<DirFrame> stack{{std::string(), count}};
  for (uint32_t i = 1; i < count; ++i) {
    while (!stack.empty() && i >= stack.back().end) stack.pop_back();
    if (stack.empty()) return {};
    const uint64_t node = table + kNodeSize * i;
    const uint32_t nameOffset = Be32(archive, node) & 0xFFFFFFu;
    const uint64_t nameAt = strings + nameOffset;
    if (nameAt >= size) return {};
    const auto* text = reinterpret_cast<const char*>(archive.data() + nameAt);
    const std::string_view bare(text, strnlen(text, size - nameAt));
    std::string full = stack.back().prefix;
    full += bare;
    const uint32_t word4 = Be32(archive, node + 4);
    const uint32_t word8 = Be32(archive, node + 8);
    if (archive[node] != 0) {
      stack.push_back({full + "/", word8});
      continue;
    }
    if (full != name && bare != name) continue;
    if (uint64_t{word4} + word8 > size) return {};
    return {archive.begin() + word4, archive.begin() + word4 + word8};
  }
  return {};
}

std::vector<uint8_t> ExtractFromU8(const fs::path& archivePath, std::string_view name) {
  std::FILE* file = NandFopen(archivePath, "rb");
  if (file == nullptr) return {};
  const std::pair<uint32_t, uint32_t> extent = NandProbeFileExtent(file);
  std::vector<uint8_t> bytes;
  if (extent.second >= kMinimumArchive) {
    bytes.resize(extent.second);
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      bytes.clear();
    }
  }
  std::fclose(file);
  if (bytes.empty()) return {};
  return FindInU8(bytes, name);
}

bool SeedFaceLibResourceFrom(const fs::path& discRoot, const fs::path& target) {
  constexpr const char* kTag = "FaceLibSeed";
  const std::string resourceName(kFaceLibResourceName);
  std::vector<uint8_t> bytes;
  if (!discRoot.empty()) bytes = ExtractFromU8(discRoot / "files" / "contents" / "RFLRes01.arc", kFaceLibResourceName);
  if (bytes.empty()) {
    LogNandError(kTag, "Failed to locate %s in RFLRes01.arc", resourceName.c_str());
    return false;
  }
  CreateParentDirectories(target);
  std::FILE* file = NandFopen(target, "wb");
  if (file == nullptr) {
    LogNandError(kTag, "Failed to create %s", HostPathText(target).c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    LogNandError(kTag, "Failed to write %s", HostPathText(target).c_str());
    // A cut-off resource would be opened as if it were whole.
    NandRemove(target);
    return false;
  }
  return true;
}

bool SeedFaceLibResource(const fs::path& target) {
  return SeedFaceLibResourceFrom(RuntimeConfigFile::ResolvedDvdRoot(), target);
}
