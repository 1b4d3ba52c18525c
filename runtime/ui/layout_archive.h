// Reading a served title's files from the user's extracted game folder, and
// the index of a U8 archive: the container a title's layouts, textures and
// fonts come in.
//
// Everything here is outside input: every offset, count and size is checked
// against the bytes, and a damaged archive gives an error or an index of the
// entries that could be read, never a read outside the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace GameLayout {

inline constexpr uint32_t kU8Magic = 0x55AA382D;

// One file of a U8 archive: where its bytes lie in the archive.
struct ArchiveEntry {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Every file of an archive by its path ("dir/sub/name", no leading slash),
// in byte order of the paths.
using ArchiveIndex = std::map<std::string, ArchiveEntry>;

// Builds the index of a U8 archive. False (index untouched) when the bytes
// are not an archive or its node table lies outside them. Node names that
// point outside the bytes are empty; entries whose data runs past the
// archive are listed, and ArchiveFileBytes refuses them.
bool ParseU8Archive(std::span<const uint8_t> archive, ArchiveIndex& index);

// The bytes of one entry, or nothing when they run past the archive.
std::optional<std::span<const uint8_t>> ArchiveFileBytes(std::span<const uint8_t> archive, const ArchiveEntry& entry);

// Reads the whole file `path` (leading slashes ignored) below the "files"
// folder of the configured game folder. False without a game folder (no
// message), for a file that cannot be opened (a message naming `path` as
// given) and for an empty file.
bool ReadDiscFile(const std::string& path, std::vector<uint8_t>& bytes);

// Big-endian reads of the title's data; callers check the range first.
inline uint16_t ReadBe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
inline uint32_t ReadBe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}
// Whether `length` bytes from `offset` lie inside `size` bytes, without
// overflow for any 64-bit offset.
inline bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace GameLayout
