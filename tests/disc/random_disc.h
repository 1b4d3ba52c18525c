// Random extracted discs, for the property test of the disc reads and the
// seeds of the fst.bin fuzz target: a tree of folders and files, the rows of
// the disc's "fst.bin" that lay it out (empty files, files sharing an offset,
// overlapping and unaligned files, names of 255 bytes, paths at the table
// reader's 1,024-byte limit and one byte past it, a file listed twice), the
// host files of the "files" tree (now and then missing, added, renamed in
// letter case or of another size than the table says), overlays that
// replace files with smaller, equal or larger ones and add files of their own,
// folder mappings that stand for a disc folder or replace files by name, and
// now and then a disc at the top of the 32-bit disc offsets, a row claiming
// up to a gigabyte its host file lacks, or a row running past 4 GiB.
//
// The numbers come from a generator of our own, so one seed gives the same
// disc on every machine and library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/disc/disc_test_support.h"

namespace random_disc {

// splitmix64.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1 (0 when n is 0).
  uint32_t Below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  bool Percent(uint32_t percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

struct HostFile {
  std::string path;  // relative, "/"-separated
  std::vector<uint8_t> bytes;
};

// One mapping of a patch set: the disc path as the XML would give it and the
// replacement's path inside the overlay's folder. A folder mapping's path is
// a host folder: its files (below it too, when recursive) stand for the
// files of the disc folder (Folder), or replace every disc file of their
// name (FolderByName, no disc path).
enum class MappingKind { kFile, kFolder, kFolderByName };
struct FileMapping {
  std::string discPath;
  std::string file;
  bool create = false;
  MappingKind kind = MappingKind::kFile;
  bool recursive = true;
};

struct OverlaySpec {
  bool plain = true;  // laid out like "files"; else a patch set of `mappings`
  std::vector<HostFile> files;
  std::vector<FileMapping> mappings;
};

struct Disc {
  std::vector<disc_test::FstRow> rows;  // "fst.bin" after its root
  std::vector<HostFile> files;          // the "files" tree
  std::vector<OverlaySpec> overlays;    // highest precedence first
  size_t longPath = 0;                  // 1024 or 1025 when a file's disc path is that long, else 0
};

// ASCII letters lower-cased: the disc layer's keys.
inline std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

namespace detail {

constexpr size_t kMaxName = 255;  // a host file name's bytes

struct Node {
  std::string name;
  bool directory = false;
  std::vector<Node> children;
  uint32_t size = 0;  // files: the size the table gives
};

struct Builder {
  Rng rng;
  Disc disc;
  std::set<std::string> keys;  // lower-cased paths of every folder and file, disc and overlays

  explicit Builder(uint64_t seed) : rng(seed) {}

  std::string Name(size_t length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
    std::string name;
    while (name.size() < length) {
      if (length - name.size() >= 2 && rng.Percent(3)) {
        name += "\xC3\xA9";  // é: bytes the lower-casing leaves alone
      } else {
        name += kLetters[rng.Below(sizeof(kLetters) - 1)];
      }
    }
    if (name.find_first_not_of('.') == std::string::npos) name[0] = 'd';  // never "." or ".."
    return name;
  }
  size_t NameLength() { return rng.Percent(4) ? kMaxName : 1 + rng.Below(rng.Percent(80) ? 10 : 40); }

  // A name not yet used below `parent` (its path, "" for the root), in any letter case.
  std::string FreshName(const std::string& parent, size_t length) {
    for (;;) {
      std::string name = Name(length);
      const std::string key = Lower(parent + "/" + name);
      if (keys.insert(key).second) return name;
    }
  }

  uint32_t FileSize() {
    const uint32_t r = rng.Below(100);
    if (r < 20) return 0;
    if (r < 70) return 1 + rng.Below(64);
    if (r < 95) return 65 + rng.Below(640);
    return 705 + rng.Below(4300);
  }

  std::vector<uint8_t> Bytes(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng.Next());
    return bytes;
  }

  void Fill(Node& folder, const std::string& path, int depth) {
    const uint32_t count = depth == 0 ? 1 + rng.Below(8) : rng.Below(6);
    for (uint32_t i = 0; i < count; ++i) {
      Node child;
      child.directory = depth < 3 && rng.Percent(25);
      child.name = FreshName(path, NameLength());
      if (child.directory) {
        Fill(child, path + "/" + child.name, depth + 1);
      } else {
        child.size = FileSize();
      }
      folder.children.push_back(std::move(child));
    }
  }

  // Folders down to one file whose disc path is `length` bytes long.
  void Chain(Node& root, size_t length) {
    Node* folder = &root;
    std::string path;
    while (length - path.size() > 1 + kMaxName) {
      // "/" and the name, leaving at least "/" and one byte for the file.
      const size_t name = std::min(kMaxName, length - path.size() - 3);
      Node child;
      child.directory = true;
      child.name = FreshName(path, name);
      path += "/" + child.name;
      folder->children.push_back(std::move(child));
      folder = &folder->children.back();
    }
    Node file;
    file.name = FreshName(path, length - path.size() - 1);
    file.size = 1 + rng.Below(32);
    folder->children.push_back(std::move(file));
  }

  struct Placed {
    size_t row;
    uint32_t start;
    uint32_t size;
  };

  // Rows in depth-first order, children in a random order (the reader needs
  // none); file rows still without their offsets.
  void Emit(const Node& folder, uint32_t parent, const std::string& path, std::vector<size_t>& fileRows) {
    std::vector<const Node*> children;
    for (const Node& child : folder.children) children.push_back(&child);
    for (size_t i = children.size(); i > 1; --i) std::swap(children[i - 1], children[rng.Below(i)]);
    for (const Node* child : children) {
      const auto index = static_cast<uint32_t>(disc.rows.size() + 1);
      const std::string childPath = path.empty() ? child->name : path + "/" + child->name;
      if (child->directory) {
        disc.rows.push_back({true, child->name, parent, 0});
        Emit(*child, index, childPath, fileRows);
        disc.rows[index - 1].second = static_cast<uint32_t>(disc.rows.size() + 1);
        continue;
      }
      fileRows.push_back(disc.rows.size());
      disc.rows.push_back({false, child->name, 0, child->size});
      HostFiles(childPath, child->size);
    }
  }

  // The extracted file of a table row: mostly as the table says; now and
  // then missing, of another size or in other letter case.
  void HostFiles(const std::string& path, uint32_t size) {
    if (rng.Percent(4)) return;
    std::string hostPath = path;
    if (rng.Percent(5)) {
      const size_t slash = hostPath.rfind('/') + 1;
      for (size_t i = slash; i < hostPath.size(); ++i) {
        const char c = hostPath[i];
        if (c >= 'a' && c <= 'z') hostPath[i] = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') hostPath[i] = static_cast<char>(c - 'A' + 'a');
      }
    }
    const uint32_t hostSize = rng.Percent(5) ? rng.Below(2 * uint64_t{size} + 9) : size;
    disc.files.push_back({hostPath, Bytes(hostSize)});
  }

  void Layout(const std::vector<size_t>& fileRows) {
    std::vector<size_t> order = fileRows;
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.Below(i)]);
    static const uint32_t kBases[] = {0x20, 0x440, 0x8000, 0x100000};
    uint32_t cursor = kBases[rng.Below(4)];
    std::vector<Placed> placed;
    const auto any = [&]() -> const Placed& { return placed[rng.Below(placed.size())]; };
    const auto inside = [&](const Placed& p) { return p.start + 4 * rng.Below(std::max<uint32_t>(p.size / 4, 1)); };
    for (const size_t row : order) {
      const uint32_t size = disc.rows[row].second;
      const uint32_t r = rng.Below(100);
      uint32_t start;
      if (size == 0 && r < 60 && !placed.empty()) {
        start = r < 30 ? any().start : r < 50 ? inside(any()) : 0;  // shared, inside another, none
      } else if (size == 0 && r < 80) {
        start = cursor;  // where the next file will start
      } else if (size != 0 && r < 14 && !placed.empty()) {
        start = r < 10 ? any().start : inside(any());  // shared offset, overlap
      } else {
        const uint32_t align = rng.Percent(80) ? 32 : rng.Percent(80) ? 4 : 0x8000;
        cursor = (cursor + align - 1) / align * align + (rng.Percent(10) ? 4 * rng.Below(64) : 0);
        start = cursor;
        cursor += size;
      }
      if (start != 0 && rng.Percent(2)) start += 1 + rng.Below(3);  // unaligned
      disc.rows[row].first = start;
      placed.push_back({row, start, size});
    }
  }

  // Now and then a second row for a file of the root, as a damaged table may
  // have: at another file's offset or past the others, of the same size or
  // another. Drawn from `dup`, so that the rest of the disc stays as it was.
  void ListedTwice(Rng& dup, const Node& root) {
    std::vector<const Node*> files;
    for (const Node& child : root.children) {
      if (!child.directory) files.push_back(&child);
    }
    if (files.empty() || !dup.Percent(15)) return;
    const Node& file = *files[dup.Below(files.size())];
    uint32_t start = 0;
    for (const disc_test::FstRow& row : disc.rows) {
      if (!row.directory) start = std::max(start, row.first + row.second);
    }
    start = (start + 31) / 32 * 32;
    if (dup.Percent(50)) {
      const disc_test::FstRow* other = nullptr;
      while (other == nullptr || other->directory) other = &disc.rows[dup.Below(disc.rows.size())];
      start = other->first;
    }
    const uint32_t size = dup.Percent(60) ? file.size : dup.Below(2 * uint64_t{file.size} + 64);
    disc.rows.push_back({false, file.name, start, size});
  }

  // Now and then, drawn from `far` so that the rest of the disc stays as it
  // was: the disc's files moved up to the top of the 32-bit disc offsets,
  // leaving just the room the files placed past the disc may take (each
  // host file and the table itself, rounded to 32 bytes) and a few words
  // more; or one file's row claiming far more bytes than its host file has,
  // over the files after it, or running past 4 GiB, as a damaged table may.
  // True when it moved the disc to the top.
  bool FarOffsets(Rng& far) {
    std::vector<disc_test::FstRow*> files;
    uint64_t end = 0;
    for (disc_test::FstRow& row : disc.rows) {
      if (row.directory || row.first == 0) continue;
      files.push_back(&row);
      end = std::max<uint64_t>(end, uint64_t{row.first} + std::max<uint32_t>(row.second, 1));
    }
    const uint32_t r = far.Below(100);
    if (files.empty() || r >= 19 || disc.longPath > 1024) return false;
    if (r < 6) {
      disc_test::FstRow& row = *files[far.Below(files.size())];
      row.second = std::max(row.second, 0x100000 + far.Below(0x40000000));
      return false;
    }
    if (r >= 14) {
      // A file of the root whose row starts in the last 256 bytes below
      // 4 GiB and runs past it. Its host file is larger than what lies below
      // 4 GiB, so it moves; one that kept the offset would leave no room for
      // the files placed past the disc.
      const uint32_t size = 8 + far.Below(4096);
      const std::string name = FreshName("", 1 + far.Below(12));
      const uint32_t below4GiB = 4 * (1 + far.Below(std::min<uint32_t>(size / 4 - 1, 64)));
      disc.rows.push_back({false, name, static_cast<uint32_t>((uint64_t{1} << 32) - below4GiB),
                           below4GiB + 1 + far.Below(4096)});
      disc.files.push_back({name, Bytes(size)});
      return false;
    }
    uint64_t room = disc_test::FstBin(disc.rows).size() + 32;
    const auto add = [&room](const std::vector<HostFile>& hostFiles) {
      for (const HostFile& file : hostFiles) room += std::max<size_t>(file.bytes.size(), 4) + 32;
    };
    add(disc.files);
    for (const OverlaySpec& overlay : disc.overlays) add(overlay.files);
    const uint64_t top = (uint64_t{1} << 32) - room - 4 * far.Below(16);
    if (top <= end) return false;
    const auto shift = static_cast<uint32_t>((top - end) & ~uint64_t{31});
    for (disc_test::FstRow* row : files) row->first += shift;
    return true;
  }

  // Now and then, once the table is laid out (so that its rows stay as they
  // were), a patch set of folder mappings at a random place among the
  // overlays: a host folder standing for a disc folder, with files of that
  // folder in other letter case and files of its own, some a folder down
  // (reached only when recursive), added or not; or a host folder of files
  // named as disc files anywhere. Names are unique in any letter case
  // within a mapping, so the order of a listing never counts.
  void FolderMappings() {
    if (!rng.Percent(40)) return;
    std::vector<std::string> folders{""};  // the disc's folders holding files
    for (const HostFile& file : disc.files) {
      const size_t slash = file.path.rfind('/');
      if (slash != std::string::npos) folders.push_back(file.path.substr(0, slash));
    }
    OverlaySpec overlay;
    overlay.plain = false;
    const uint32_t count = 1 + rng.Below(3);
    for (uint32_t i = 0; i < count; ++i) {
      FileMapping mapping;
      mapping.file = "m" + std::to_string(i);
      mapping.kind = rng.Percent(60) ? MappingKind::kFolder : MappingKind::kFolderByName;
      mapping.recursive = rng.Percent(50);
      mapping.create = mapping.kind == MappingKind::kFolder && rng.Percent(50);
      const std::string folder = folders[rng.Below(folders.size())];
      if (mapping.kind == MappingKind::kFolder) mapping.discPath = "/" + folder;
      std::set<std::string> names;  // lower-cased, within the mapping
      const auto put = [&](const std::string& name, uint32_t size) {
        if (!names.insert(Lower(name)).second) return;
        const std::string below = rng.Percent(30) ? "sub/" : "";
        overlay.files.push_back({mapping.file + "/" + below + name, Bytes(size)});
      };
      const uint32_t files = 1 + rng.Below(4);
      for (uint32_t j = 0; j < files && !disc.files.empty(); ++j) {
        const HostFile& target = disc.files[rng.Below(disc.files.size())];
        const size_t slash = target.path.rfind('/');
        const std::string targetFolder = slash == std::string::npos ? "" : target.path.substr(0, slash);
        if (mapping.kind == MappingKind::kFolder && targetFolder != folder) continue;
        put(RandomCase(rng, target.path.substr(slash + 1)),
            ReplacementSize(static_cast<uint32_t>(target.bytes.size())));
      }
      if (mapping.kind == MappingKind::kFolder && rng.Percent(60)) {
        put(FreshName(folder.empty() ? "" : "/" + folder, NameLength()), FileSize());
      }
      // A mapping's folder is there when the mapping is made.
      if (!names.empty()) overlay.mappings.push_back(std::move(mapping));
    }
    if (overlay.mappings.empty()) return;
    const size_t at = rng.Below(disc.overlays.size() + 1);
    disc.overlays.insert(disc.overlays.begin() + static_cast<std::ptrdiff_t>(at), std::move(overlay));
  }

  // Extracted files the table does not list.
  void ExtraFiles() {
    const uint32_t count = rng.Percent(15) ? 1 + rng.Below(2) : 0;
    for (uint32_t i = 0; i < count; ++i) {
      const std::string folder = rng.Percent(50) ? "" : FreshName("", NameLength());
      const std::string name = FreshName(folder.empty() ? "" : "/" + folder, NameLength());
      disc.files.push_back({folder.empty() ? name : folder + "/" + name, Bytes(FileSize())});
    }
  }

  static std::string RandomCase(Rng& rng, std::string text) {
    for (char& c : text) {
      if (!rng.Percent(30)) continue;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  uint32_t ReplacementSize(uint32_t size) {
    switch (rng.Below(4)) {
      case 0:
        return rng.Below(uint64_t{size} + 1);  // smaller or equal
      case 1:
        return size;
      case 2:
        return size + 1 + rng.Below(64);  // into the neighbour's bytes
      default:
        return size + 1 + rng.Below(3000);
    }
  }

  void Overlays() {
    const uint32_t r = rng.Below(100);
    const uint32_t count = r < 25 ? 0 : r < 60 ? 1 : r < 85 ? 2 : 3;
    std::vector<std::string> folders{""};  // where new files may go
    for (const HostFile& file : disc.files) {
      const size_t slash = file.path.rfind('/');
      if (slash != std::string::npos) folders.push_back(file.path.substr(0, slash));
    }
    for (uint32_t i = 0; i < count; ++i) {
      OverlaySpec overlay;
      overlay.plain = rng.Percent(50);
      std::set<std::string> used;  // one replacement a disc path within a root
      const uint32_t replacements = disc.files.empty() ? 0 : 1 + rng.Below(4);
      for (uint32_t j = 0; j < replacements; ++j) {
        const HostFile& target = disc.files[rng.Below(disc.files.size())];
        if (!used.insert(Lower(target.path)).second) continue;
        const std::string path = RandomCase(rng, target.path);
        Add(overlay, path, Bytes(ReplacementSize(static_cast<uint32_t>(target.bytes.size()))), rng.Percent(50));
      }
      const uint32_t added = rng.Below(3);
      for (uint32_t j = 0; j < added; ++j) {
        const std::string folder = folders[rng.Below(folders.size())];
        const std::string name = FreshName(folder.empty() ? "" : "/" + folder, NameLength());
        Add(overlay, folder.empty() ? name : folder + "/" + name, Bytes(FileSize()), rng.Percent(70));
      }
      disc.overlays.push_back(std::move(overlay));
    }
  }

  void Add(OverlaySpec& overlay, const std::string& path, std::vector<uint8_t> bytes, bool create) {
    if (overlay.plain) {
      overlay.files.push_back({path, std::move(bytes)});
      return;
    }
    const std::string file = "r" + std::to_string(overlay.files.size()) + ".bin";
    overlay.files.push_back({file, std::move(bytes)});
    overlay.mappings.push_back({"/" + path, file, create});
  }
};

}  // namespace detail

inline Disc Generate(uint64_t seed) {
  detail::Builder builder(seed);
  detail::Node root;
  root.directory = true;
  builder.Fill(root, "", 0);
  if (builder.rng.Percent(10)) {
    builder.disc.longPath = builder.rng.Percent(25) ? 1025 : 1024;
    builder.Chain(root, builder.disc.longPath);
  }
  std::vector<size_t> fileRows;
  builder.Emit(root, 0, "", fileRows);
  builder.Layout(fileRows);
  Rng dup(seed ^ 0xD0B1Eull);
  builder.ListedTwice(dup, root);
  builder.ExtraFiles();
  builder.Overlays();
  Rng far(seed ^ 0xFA40FF5Eull);
  // A disc moved to the top has room for the files it places past itself
  // and no more.
  if (!builder.FarOffsets(far)) builder.FolderMappings();
  return std::move(builder.disc);
}

}  // namespace random_disc
