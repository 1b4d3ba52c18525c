/*
 * Builds the table that turns a disc path into a host file. Each registration appends an entry to
 * g_fileEntries and points the path's key in g_pathToEntry at it, so a later registration hides an
 * earlier one without removing it. BuildDiscIndexFrom relies on that order: it scans the disc's
 * own trees, lays the overlays over them through the same RegisterFileEntry, and then hands the
 * host paths to the read cache. A file whose size cannot be used is left out, while an unusable
 * disc folder ends the process.
 */
#include "runtime/disc/disc_index.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/fatal.h"
#include "runtime/disc/disc_reads.h"
#include "runtime/disc/disc_testing.h"
#include "runtime/disc/dvd_fst_contract.h"
#include "runtime/disc/read_cache.h"
#include "runtime/os/guest_endings.h"
#include "runtime/os/runtime_product.h"

namespace fs = std::filesystem;
using RuntimeRiivolution::Mapping;
using RuntimeRiivolution::MappingKind;
using RuntimeRiivolution::Overlay;

// The path map and the published extents refer to entries by their index here, so erasing or
// reordering entries would make them point at other files.
std::vector<DVDFileEntry> g_fileEntries;
std::map<std::string, int32_t> g_pathToEntry;

namespace {

constexpr const char* kSetRootSentence =
    "Set [paths] dvd_root in Config.toml to your Brindlecap! Gloamhollow, extracted with Dolphin's Extract Entire "
    "Disc.";
// The largest size a uint32_t can hold. One byte more, 4294967296, would be cast to 0.
constexpr uint64_t kMaxDiscFileSize = 0xFFFFFFFFull;

// Filled only after the checks in GetDvdRoot have passed; while it is empty the next call checks
// again.
std::optional<fs::path> g_dvdRoot;

std::string Utf8(const fs::path& path) { return RuntimeConfigFile::PathToUtf8(path); }

// The error_code overload does not throw: a path that cannot be queried counts as no directory,
// and GetDvdRoot then ends with its own message instead of an exception.
bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::is_directory(status);
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::is_regular_file(status);
}

// Joins the prefix, one separator and the path relative to the scanned folder. With folder
// "/mods/a", prefix "/sys" and file "/mods/a/x/y.bin" the disc path is "/sys/x/y.bin"; an empty
// prefix counts as "/".
void HandleScannedEntry(const fs::directory_entry& entry, const fs::path& folder, std::string_view prefix,
                        bool create) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return;
  uint32_t size = 0;
  if (!DiscFileSize(entry.path(), size, true)) return;
  const fs::path relative = entry.path().lexically_relative(folder);
  if (relative.empty()) return;
  std::string discPath = prefix.empty() ? std::string("/") : std::string(prefix);
  if (discPath.back() != '/' && discPath.back() != '\\') discPath += '/';
  discPath += Utf8(relative);
  // The lookup ignores ASCII letter case, so with `create` false a host file still replaces a disc
  // file whose name differs only in case.
  if (create || DvdEntryExists(discPath)) RegisterFileEntry(discPath, entry.path(), size);
}

}  // namespace

void DvdLog(std::string_view text) {
  // A string_view need not end in a zero byte, so the length is passed to the format explicitly.
  std::fprintf(stderr, "[dvd] %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

// On failure `size` keeps its old value. `warn` governs only the failed query; a file that is too
// large is logged either way.
bool DiscFileSize(const fs::path& path, uint32_t& size, bool warn) {
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(path, ec);
  if (ec) {
    if (warn) DvdLog("WARNING: skipping " + Utf8(path) + ": " + ec.message());
    return false;
  }
  if (bytes > kMaxDiscFileSize) {
    // Disc offsets and sizes are 32-bit: a truncated size would serve a
    // different file than the one on disk.
    DvdLog("WARNING: skipping " + Utf8(path) + ": " + std::to_string(bytes) +
           " bytes is too large for a disc file (4 GiB or more)");
    return false;
  }
  size = static_cast<uint32_t>(bytes);
  return true;
}

// The crash report is written before the popup appears, so it does not depend on the user closing
// the message.
void FailDvd(std::string_view kind, std::string_view reason, std::string_view details) {
  RuntimeCrash::WriteCrashArtifacts(kind, details, nullptr);
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup(reason, details);
  MarkFatalErrorReported();
  GuestEndings::ExitProcess(1);
}

// A null message is replaced by a general sentence, and an empty path is left out of both the log
// line and the popup text.
void FailDvdRoot(const char* message, const fs::path& path) {
  const std::string text = message != nullptr ? message : "The configured DVD root could not be opened.";
  const std::string pathText = Utf8(path);
  std::fprintf(stderr, "[dvd] ERROR: %s", text.c_str());
  if (!pathText.empty()) std::fprintf(stderr, ": %s", pathText.c_str());
  std::fprintf(stderr, "\n[dvd] %s\n", kSetRootSentence);
  std::fflush(stderr);
  std::string details = text;
  if (!pathText.empty()) details += "\n\nPath: " + pathText;
  details += "\n\n";
  details += kSetRootSentence;
  FailDvd("dvd_root", "DVD data is unavailable", details);
}

fs::path GetDvdRoot() {
  if (g_dvdRoot) return *g_dvdRoot;
  const fs::path root = RuntimeConfigFile::ResolvedDvdRoot();
  if (root.empty()) FailDvdRoot("No DVD root is configured", {});
  // FailDvdRoot does not return, so the root is stored below only once it has passed every test.
  if (!IsDirectory(root) || !IsDirectory(root / "files") || !IsRegularFile(root / "sys" / "fst.bin")) {
    FailDvdRoot("Configured DVD root is not an extracted DATA directory", root);
  }
  g_dvdRoot = root;
  return root;
}

void RegisterFileEntry(std::string_view discPath, const fs::path& hostPath, uint32_t size) {
  const std::string canonical = DvdFstContract::CanonicalizePath(discPath);
  // Two paths that differ only in ASCII letter case share one key. If they become entries 0 and 1,
  // the key ends at 1 and entry 0 stays in the list, no longer reachable by path.
  g_fileEntries.push_back({hostPath, canonical, size, 0, false});
  g_pathToEntry[DvdFstContract::LowerAscii(canonical)] = static_cast<int32_t>(g_fileEntries.size() - 1);
}

bool DvdEntryExists(std::string_view discPath) {
  return g_pathToEntry.count(DvdFstContract::LowerAscii(DvdFstContract::CanonicalizePath(discPath))) != 0;
}

void ScanDirectory(const fs::path& folder, std::string_view prefix, bool recursive, bool create) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  // A folder that is absent or cannot be queried registers nothing and logs nothing; only a
  // listing that fails later in the recursive branch gives a warning.
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none ||
      status.type() == fs::file_type::unknown) {
    return;
  }
  if (recursive) {
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      DvdLog("WARNING: cannot enumerate " + Utf8(folder) + ": " + ec.message());
      return;
    }
    while (it != fs::recursive_directory_iterator()) {
      // The entry is copied before the iterator moves, because the reference it yields does not
      // outlive the step.
      const fs::directory_entry entry = *it;
      it.increment(ec);
      if (ec) {
        // Files registered before the error stay in the index; nothing is rolled back.
        DvdLog("WARNING: stopped enumerating " + Utf8(folder) + ": " + ec.message());
        return;
      }
      HandleScannedEntry(entry, folder, prefix, create);
    }
    return;
  }
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  // Advancing throws: a listing that breaks off must not pass for a complete one.
  for (; it != fs::directory_iterator(); ++it) HandleScannedEntry(*it, folder, prefix, create);
}

// Works in three steps: group the indexed paths by file name, list the host files, then register.
// byName holds copies of the paths, since RegisterFileEntry grows g_fileEntries and could
// invalidate references into it. With "/a/Menu.arc" and "/b/menu.arc" indexed, one host file
// "MENU.ARC" gives two registrations.
void ApplyFolderByNameMapping(const Mapping& mapping) {
  std::unordered_map<std::string, std::vector<std::string>> byName;
  for (const DVDFileEntry& entry : g_fileEntries) {
    const size_t slash = entry.discPath.rfind('/');
    const std::string name =
        DvdFstContract::LowerAscii(slash == std::string::npos ? entry.discPath : entry.discPath.substr(slash + 1));
    if (!name.empty()) byName[name].push_back(entry.discPath);
  }

  std::vector<fs::path> files;
  const auto take = [&files](const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_regular_file(ec) && !ec) files.push_back(entry.path());
  };
  std::error_code ec;
  if (mapping.recursive) {
    fs::recursive_directory_iterator it(mapping.externalPath, fs::directory_options::skip_permission_denied, ec);
    while (!ec && it != fs::recursive_directory_iterator()) {
      const fs::directory_entry entry = *it;
      // An error here ends the loop, but the entry already copied is still taken, so the files
      // listed so far are used.
      it.increment(ec);
      take(entry);
    }
  } else {
    fs::directory_iterator it(mapping.externalPath, fs::directory_options::skip_permission_denied, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); ++it) take(*it);
    }
  }

  uint32_t count = 0;
  for (const fs::path& file : files) {
    const auto found = byName.find(DvdFstContract::LowerAscii(Utf8(file.filename())));
    if (found == byName.end()) continue;
    uint32_t size = 0;
    if (!DiscFileSize(file, size, false)) continue;
    for (const std::string& discPath : found->second) {
      RegisterFileEntry(discPath, file, size);
      ++count;
    }
  }
  DvdLog(Utf8(mapping.externalPath) + ": replaced " + std::to_string(count) + " disc file(s) by filename");
}

// Precedence comes from order alone. With overlays {A, B}, B is applied first and A second, so A
// wins where both name the same path.
void BuildDiscIndexFrom(const fs::path& root, const std::vector<Overlay>& overlays) {
  ScanDirectory(root / "files", "/", true, true);
  ScanDirectory(root / "sys", "/sys/", true, true);

  // Taken before the overlays, so the last log line can tell the two apart: 100 here and 130 at
  // the end means 30 overlay registrations, replacements included.
  const size_t discFiles = g_fileEntries.size();
  if (overlays.empty() && RuntimeProduct::Active().kind == 1) {
    DvdLog(
        "WARNING: no Rustwheel overlay root was found. File replacements (menu archives, karts, drivers, courses) "
        "will not apply and the game will look and play like the unmodded disc. Set [paths] rustwheel_root in "
        "Config.toml with the RustWheel6 folder.");
  }
  // Highest precedence first in the list: applied last, so its registrations win.
  for (auto overlay = overlays.rbegin(); overlay != overlays.rend(); ++overlay) {
    // Without a patch set the root's files are registered at their own relative paths, and paths
    // the disc does not have are added.
    if (!overlay->patchSet) {
      DvdLog(Utf8(overlay->root) + ": no Riivolution XML found, treating the root as a disc-shaped overlay");
      ScanDirectory(overlay->root, "/", true, true);
      continue;
    }
    for (const Mapping& mapping : overlay->patchSet->mappings) {
      switch (mapping.kind) {
        case MappingKind::File: {
          // Leaves the switch, not the loop: a mapping that may not create its path is dropped and
          // the next one is tried.
          if (!mapping.create && !DvdEntryExists(mapping.discPath)) break;
          uint32_t size = 0;
          // If the replacement's size cannot be read, the earlier registration of the path stays
          // in force.
          if (DiscFileSize(mapping.externalPath, size, false)) {
            RegisterFileEntry(mapping.discPath, mapping.externalPath, size);
          }
          break;
        }
        case MappingKind::Folder:
          ScanDirectory(mapping.externalPath, mapping.discPath, mapping.recursive, mapping.create);
          break;
        case MappingKind::FolderByName:
          ApplyFolderByNameMapping(mapping);
          break;
      }
    }
  }
  DvdLog("disc index: " + std::to_string(discFiles) + " disc file(s), " +
         std::to_string(g_fileEntries.size() - discFiles) + " overlay registration(s) from " +
         std::to_string(overlays.size()) + " root(s)");

  std::vector<fs::path> preload;
  // Goes by entry and not by key, so files hidden by a later registration are passed on as well.
  for (const DVDFileEntry& entry : g_fileEntries) {
    if (entry.size != 0) preload.push_back(entry.hostPath);
  }
  StartReadCachePreload(std::move(preload));
}

void BuildDiscIndex() {
  // Fetched first, so an unusable disc folder ends the process before the overlays are asked for.
  const fs::path root = GetDvdRoot();
  BuildDiscIndexFrom(root, RuntimeRiivolution::Overlays());
}

const char* DVDResolveHostPathForTest(const char* discPath) {
  static std::string result;
  // The buffer is cleared before the early returns, so a pointer from an earlier call is stale
  // even when this one returns null.
  result.clear();
  if (discPath == nullptr || discPath[0] == '\0') return nullptr;
  DVDInit();
  const auto found = g_pathToEntry.find(DvdFstContract::LowerAscii(DvdFstContract::CanonicalizePath(discPath)));
  // An index that is negative or past the end counts as an unknown path instead of being used as a
  // subscript.
  if (found == g_pathToEntry.end() || found->second < 0 ||
      static_cast<size_t>(found->second) >= g_fileEntries.size()) {
    return nullptr;
  }
  const DVDFileEntry& entry = g_fileEntries[static_cast<size_t>(found->second)];
  if (entry.isDirectory) return nullptr;
  result = Utf8(entry.hostPath);
  return result.c_str();
}

// Forgetting the root makes the next GetDvdRoot read the configuration again. The state of the
// read functions has its own reset, ResetDiscReadsForTesting.
void ResetDiscIndexForTesting() {
  g_fileEntries.clear();
  g_pathToEntry.clear();
  g_dvdRoot.reset();
}
