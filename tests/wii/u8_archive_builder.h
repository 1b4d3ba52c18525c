// Builds small U8 archives for the face-library tests: nodes in depth-first
// order, a directory naming the index of the first node after its contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace u8_test {

struct Node {
  bool directory;
  std::string name;
  std::string data;  // files only
  uint32_t end = 0;  // directories only
};

inline void PutBe32(std::string& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<char>(value >> 24);
  bytes[at + 1] = static_cast<char>(value >> 16);
  bytes[at + 2] = static_cast<char>(value >> 8);
  bytes[at + 3] = static_cast<char>(value);
}

// The archive of a root directory holding `nodes` (node 0, the root, is added).
inline std::string BuildU8(const std::vector<Node>& nodes) {
  constexpr uint32_t kTable = 0x20;
  const uint32_t count = static_cast<uint32_t>(nodes.size()) + 1;
  std::string strings(1, '\0');  // the root's empty name
  std::vector<uint32_t> nameOffsets;
  for (const Node& node : nodes) {
    nameOffsets.push_back(static_cast<uint32_t>(strings.size()));
    strings += node.name;
    strings += '\0';
  }
  const uint32_t stringsAt = kTable + 12 * count;
  uint32_t dataAt = (stringsAt + static_cast<uint32_t>(strings.size()) + 31) & ~31u;
  std::string bytes(dataAt, '\0');
  bytes[0] = '\x55';
  bytes[1] = '\xAA';
  bytes[2] = '\x38';
  bytes[3] = '\x2D';
  PutBe32(bytes, 4, kTable);
  PutBe32(bytes, 8, 12 * count + static_cast<uint32_t>(strings.size()));
  PutBe32(bytes, 12, dataAt);
  bytes[kTable] = 1;
  PutBe32(bytes, kTable + 8, count);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const size_t at = kTable + 12 * (i + 1);
    const Node& node = nodes[i];
    PutBe32(bytes, at, nameOffsets[i]);
    bytes[at] = node.directory ? 1 : 0;
    if (node.directory) {
      PutBe32(bytes, at + 8, node.end);
    } else {
      PutBe32(bytes, at + 4, static_cast<uint32_t>(bytes.size()));
      PutBe32(bytes, at + 8, static_cast<uint32_t>(node.data.size()));
      bytes += node.data;
      bytes.resize((bytes.size() + 31) & ~size_t{31}, '\0');
    }
  }
  bytes.replace(stringsAt, strings.size(), strings);
  return bytes;
}

}  // namespace u8_test
