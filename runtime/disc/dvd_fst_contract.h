// The disc's file-system table as the console lays it out, and the path rules
// of the whole disc layer. A disc path is canonical when it starts with "/",
// uses "/" as separator and has no empty, "." or ".." part; its key (every
// ASCII letter lower-cased) makes lookups case-insensitive.
//
// The table image is N entries of 12 big-endian bytes (type byte, 24-bit name
// offset, then a file's disc byte offset and size or a directory's parent
// index and next index) followed by the name table, which starts with the
// root's empty name. Entries are depth-first; within a directory, children are
// in byte-wise order of their keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DvdFstContract {

struct RegisteredFile {
  std::filesystem::path hostPath;
  std::string discPath;  // canonical
  uint32_t size = 0;
  uint32_t wordOffset = 0;  // disc byte offset / 4
};

struct IndexedEntry {
  std::filesystem::path hostPath;  // empty for directories
  std::string discPath;
  uint32_t size = 0;
  uint32_t wordOffset = 0;
  uint32_t parent = 0;
  uint32_t next = 0;
  bool isDirectory = false;
};

struct Image {
  std::vector<IndexedEntry> entries;  // entry 0 is the root
  std::map<std::string, int32_t> pathToIndex;  // key -> entry; every entry, "/" for the root
  std::vector<uint8_t> bytes;  // the guest image
};

// Backslashes become "/", empty and "." parts go, ".." drops the part before
// it (nothing at the top). Letter case is kept; "" gives "/".
std::string CanonicalizePath(std::string_view text);
// ASCII letters lower-cased, every other byte kept.
std::string LowerAscii(std::string_view text);

// Throws std::runtime_error with one of the messages of the building rules
// ("DVD FST path is both a file and a directory: /x", ...). The later of two
// files whose keys match wins.
Image BuildImage(const std::vector<RegisteredFile>& files);

namespace Detail {
struct TreeNode {
  std::string name;  // letter case as first seen
  std::map<std::string, std::unique_ptr<TreeNode>> children;  // by lower-cased name
  std::optional<RegisteredFile> file;
};

// The parts of a canonical path; "/" gives none.
std::vector<std::string> Components(std::string_view canonicalPath);
// Appends the node's contents to the image (and their names to `names`);
// returns the entry count afterwards.
uint32_t EmitTree(const TreeNode& node, uint32_t parentIndex, const std::string& parentPath, Image& image,
                  std::vector<std::string>& names);
}  // namespace Detail

}  // namespace DvdFstContract
