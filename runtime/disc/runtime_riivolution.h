// Overlay roots: host folders whose files stand in for, or add to, the game's
// own. Discovered once per process in their order of precedence (highest
// first), each with the file and folder mappings of its Riivolution XML when
// it has any. The disc index applies the finished list; nothing here touches
// the index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace RuntimeRiivolution {

enum class MappingKind : uint32_t {
  File = 0,          // one disc file
  Folder = 1,        // a disc folder
  FolderByName = 2,  // a host folder whose files replace disc files of the same name anywhere
};

struct Mapping {
  MappingKind kind = MappingKind::File;
  std::string discPath;  // as the XML gives it after substitution; empty for FolderByName
  std::filesystem::path externalPath;  // existed (file or folder, by kind) when the mapping was made
  bool recursive = true;               // always true for File
  bool create = false;                 // the disc path may be added when the disc lacks it
};

struct PatchSet {
  std::vector<Mapping> mappings;  // XML files in path order, patches in order, files before folders
  uint32_t skippedCount = 0;      // file and folder entries dropped while building the mappings
};

struct Overlay {
  std::filesystem::path root;  // canonical form
  // Absent: no Riivolution XML, the root is laid out like the disc's "files"
  // tree. Present (possibly empty): only the mappings apply.
  std::optional<PatchSet> patchSet;
};

struct SaveRedirect {
  std::filesystem::path path;
  bool clone = false;
  // Where the patch's saves went before its root applied to them (the XML
  // folder's place); empty when that is `path`.
  std::filesystem::path previousPath;
};

// The roots, highest precedence first. The first call of this or of
// GetSaveRedirect runs the discovery; a failure to advance a folder listing
// throws out of that call and leaves the discovery to be run again.
const std::vector<Overlay>& Overlays();
// The savegame redirect of the first root whose XML gives one.
const std::optional<SaveRedirect>& GetSaveRedirect();

}  // namespace RuntimeRiivolution
