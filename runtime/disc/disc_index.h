// The disc index: every disc path the game may open, mapped to a host file,
// built once (inside DVDInit) from the extracted disc's "files" and "sys"
// trees and the overlay roots, then replaced by the runtime file-system
// table's entry list. Lookups go through keys (lower-cased canonical paths).
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/disc/runtime_riivolution.h"

struct DVDFileEntry {
  std::filesystem::path hostPath;
  std::string discPath;  // canonical, in the letter case of its registration
  uint32_t size = 0;
  uint32_t wordOffset = 0;  // disc byte offset / 4; 0 while none is assigned
  bool isDirectory = false;
};

// Registration order; a path registered twice keeps both entries.
extern std::vector<DVDFileEntry> g_fileEntries;
// Key -> index into g_fileEntries; the latest registration of a path wins.
extern std::map<std::string, int32_t> g_pathToEntry;

// The checked disc folder: "dvd_root" of section [paths] in "Config.toml",
// which must hold a "files" folder and a regular file "sys/fst.bin". The check
// runs once; an unusable folder ends the process through FailDvdRoot.
std::filesystem::path GetDvdRoot();
// Reports an unusable disc folder (crash kind "dvd_root") and ends the process.
[[noreturn]] void FailDvdRoot(const char* message, const std::filesystem::path& path);
// The common end of the disc layer's fatal errors: crash report, message box,
// exit code 1.
[[noreturn]] void FailDvd(std::string_view kind, std::string_view reason, std::string_view details);

void RegisterFileEntry(std::string_view discPath, const std::filesystem::path& hostPath, uint32_t size);
bool DvdEntryExists(std::string_view discPath);
// Registers the regular files below `folder` under the disc-path prefix; with
// `create` false only paths already indexed are replaced. A file of 4 GiB or
// more cannot be addressed by the disc's 32-bit offsets and is skipped with a
// warning.
void ScanDirectory(const std::filesystem::path& folder, std::string_view prefix, bool recursive, bool create);
// A FolderByName mapping: each file of the folder replaces every indexed disc
// file of the same name, in any folder and letter case.
void ApplyFolderByNameMapping(const RuntimeRiivolution::Mapping& mapping);

// The index build of DVDInit: the disc folder's trees, then the overlays from
// the lowest precedence to the highest, then the read-cache preload of every
// indexed file that is not empty.
void BuildDiscIndex();
// The same over a given folder and overlay list (GetDvdRoot and
// RuntimeRiivolution::Overlays are not consulted).
void BuildDiscIndexFrom(const std::filesystem::path& root, const std::vector<RuntimeRiivolution::Overlay>& overlays);

// Writes "[dvd] <text>" and a newline to standard error and flushes.
void DvdLog(std::string_view text);
// The size as a disc file: none (after a "WARNING: skipping " line, when
// `warn`) when the query fails or the file is 4 GiB or larger.
bool DiscFileSize(const std::filesystem::path& path, uint32_t& size, bool warn);

// The UTF-8 host path indexed for a disc path (running DVDInit first), or null
// for an empty or unknown path or a directory. Valid until the next call.
extern "C" const char* DVDResolveHostPathForTest(const char* discPath);
