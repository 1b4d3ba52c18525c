/*
 * Turns a flat list of files into the disc's table, both as searchable entries and as guest bytes.
 * Paths are first made canonical and keyed without regard to letter case, then hung in a tree
 * whose depth-first walk numbers the entries. The walk fills the entries and a parallel list of
 * names, and only when both are complete are name offsets assigned and the bytes written.
 */
#include "runtime/disc/dvd_fst_contract.h"

#include <stdexcept>

namespace DvdFstContract {
namespace {

// The product is 0xFFFFFFFC, and an index also stays within the int32_t that pathToIndex stores.
constexpr uint32_t kMaxEntries = 0x15555555;  // N * 12 still fits 32 bits
constexpr uint32_t kNameTableLimit = 0x1000000;  // name offsets are 24-bit

// Writes big-endian whatever the host's byte order; the vector must already reach at + 3.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<uint8_t>(value);
}

}  // namespace

// The kept parts are views into the text, so nothing is copied until the join. For example
// "files\a/./b/../c" keeps files, a, b, drops b at "..", then adds c, giving "/files/a/c".
std::string CanonicalizePath(std::string_view text) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '\\') ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = end + 1;
  }
  if (kept.empty()) return "/";
  std::string result;
  for (const std::string_view part : kept) {
    result += '/';
    result += part;
  }
  return result;
}

// Plain range tests keep the result independent of the locale and leave bytes of multi-byte
// characters alone, so keys match on every host.
std::string LowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

namespace Detail {

std::vector<std::string> Components(std::string_view canonicalPath) {
  std::vector<std::string> parts;
  // Starts past the leading slash: "/a/b" gives a from position 1 and b from position 3.
  size_t start = 1;
  while (start < canonicalPath.size()) {
    size_t end = canonicalPath.find('/', start);
    if (end == std::string_view::npos) end = canonicalPath.size();
    if (end > start) parts.emplace_back(canonicalPath.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// An entry's index is the entry count just before it is appended. With files /a/x and /b, the root
// is 0, a is 1, x is 2 and b is 3; a's next is then 3, the first entry past its contents, and the
// root's is 4.
uint32_t EmitTree(const TreeNode& node, uint32_t parentIndex, const std::string& parentPath, Image& image,
                  std::vector<std::string>& names) {
  for (const auto& [key, child] : node.children) {
    const std::string childPath = parentPath == "/" ? parentPath + child->name : parentPath + "/" + child->name;
    if (image.entries.size() >= kMaxEntries) throw std::runtime_error("DVD FST contains too many entries");
    const auto index = static_cast<uint32_t>(image.entries.size());
    if (!child->children.empty()) {
      if (child->file) throw std::runtime_error("DVD FST path is both a file and a directory: " + childPath);
      image.entries.push_back({{}, childPath, 0, 0, parentIndex, 0, true});
      names.push_back(child->name);
      image.pathToIndex.emplace(LowerAscii(childPath), static_cast<int32_t>(index));
      const uint32_t next = EmitTree(*child, index, childPath, image, names);
      // Known only after the whole subtree is emitted. It is set through the index because the
      // recursion may reallocate the entries, which would leave a reference dangling.
      image.entries[index].next = next;
    } else {
      if (!child->file) throw std::runtime_error("DVD FST contains an empty implicit node: " + childPath);
      const RegisteredFile& file = *child->file;
      image.entries.push_back({file.hostPath, childPath, file.size, file.wordOffset, parentIndex, index + 1, false});
      names.push_back(child->name);
      image.pathToIndex.emplace(LowerAscii(childPath), static_cast<int32_t>(index));
    }
  }
  return static_cast<uint32_t>(image.entries.size());
}

}  // namespace Detail

Image BuildImage(const std::vector<RegisteredFile>& files) {
  std::map<std::string, RegisteredFile> byKey;
  for (const RegisteredFile& file : files) {
    RegisteredFile canonical = file;
    canonical.discPath = CanonicalizePath(file.discPath);
    if (canonical.discPath == "/") throw std::runtime_error("DVD FST cannot register the root as a file");
    // A later duplicate replaces the whole record, including the letter case of its path.
    byKey.insert_or_assign(LowerAscii(canonical.discPath), std::move(canonical));
  }

  Detail::TreeNode root;
  for (auto& [key, file] : byKey) {
    Detail::TreeNode* node = &root;
    const std::vector<std::string> parts = Detail::Components(file.discPath);
    for (const std::string& part : parts) {
      // The lower-cased key merges directories that differ only in case, and the first spelling
      // met in key order stays: /Data/a and /data/b both end up under /Data.
      std::unique_ptr<Detail::TreeNode>& child = node->children[LowerAscii(part)];
      if (!child) {
        child = std::make_unique<Detail::TreeNode>();
        child->name = part;
      }
      node = child.get();
    }
    node->name = parts.back();
    // A file can gain children here without complaint, as with /a and /a/b; EmitTree rejects such
    // a node when it reaches it.
    node->file = std::move(file);
  }

  Image image;
  image.entries.push_back({{}, "/", 0, 0, 0, 0, true});
  image.pathToIndex.emplace("/", 0);
  // The root's empty name keeps names[i] in step with entries[i].
  std::vector<std::string> names{""};
  image.entries[0].next = Detail::EmitTree(root, 0, "/", image, names);

  const size_t count = image.entries.size();
  if (count > kMaxEntries) throw std::runtime_error("DVD FST contains too many entries");
  // The single zero byte is the root's name at offset 0, so the first child's name starts at
  // offset 1.
  std::vector<uint8_t> nameTable{0};
  std::vector<uint32_t> nameOffsets(count, 0);
  for (size_t i = 1; i < count; ++i) {
    // Only a name's starting offset has to fit in 24 bits; a larger one would spill into the type
    // byte it is combined with below.
    if (nameTable.size() >= kNameTableLimit) {
      throw std::runtime_error("DVD FST name table exceeds the Wii 24-bit offset limit");
    }
    nameOffsets[i] = static_cast<uint32_t>(nameTable.size());
    nameTable.insert(nameTable.end(), names[i].begin(), names[i].end());
    nameTable.push_back(0);
  }

  // With no files this is 13 bytes: the root's entry, whose next is 1, and its empty name.
  image.bytes.assign(count * 12 + nameTable.size(), 0);
  for (size_t i = 0; i < count; ++i) {
    const IndexedEntry& entry = image.entries[i];
    const size_t at = i * 12;
    PutU32(image.bytes, at, (entry.isDirectory ? 0x01000000u : 0u) | nameOffsets[i]);
    if (entry.isDirectory) {
      PutU32(image.bytes, at + 4, entry.parent);
      PutU32(image.bytes, at + 8, entry.next);
    } else {
      PutU32(image.bytes, at + 4, entry.wordOffset * 4u);
      PutU32(image.bytes, at + 8, entry.size);
    }
  }
  std::copy(nameTable.begin(), nameTable.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(count * 12));
  return image;
}

}  // namespace DvdFstContract
