// Where the user's files live: the portable root, the user-data directory with
// its fallbacks, adoption of earlier user data and the small path helpers.
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"

namespace fs = std::filesystem;

namespace {
// The Documents location, resolved at the first need of the process (that is
// when earlier user data is adopted into it).
std::mutex g_documentsMutex;
// The outer optional says whether the lookup has run, the inner one whether it found a folder. A
// failed lookup is therefore remembered too and not repeated on each call. Access it only with
// `g_documentsMutex` held.
std::optional<std::optional<fs::path>> g_documents;
constexpr std::string_view kPortableMarker = "portable.txt";
// Names both the data folder of a portable installation and the folder probed for adoption beside
// this and sibling executables.
constexpr std::string_view kPortableDataFolder = "UserData";
constexpr std::string_view kDocumentsFolder = "PellamWiiSaveData";
// Serves as an adoption source and as the fallback data folder, under local application data or
// the working directory.
constexpr std::string_view kAppDataFolder = "Ferrowick";
constexpr std::string_view kConfigFileName = "Config.toml";
constexpr std::string_view kLogsFolder = "Logs";
// The executable's folder and this many of its ancestors.
constexpr int kPortableSearchDepth = 5;
}  // namespace

std::optional<fs::path> RuntimeConfigFile::ExecutableDirectory() {
  const std::optional<fs::path> executable = platform::ExecutablePath();
  if (!executable) return std::nullopt;
  return executable->parent_path();
}

// From /a/b/c/d/e/f this examines f, e, d, c and b, and never reaches a. The nearest accepted
// marker wins.
std::optional<fs::path> RuntimeConfigFile::FindPortableRoot(const fs::path& executableDirectory) {
  fs::path directory = executableDirectory;
  for (int examined = 0; examined < kPortableSearchDepth; ++examined) {
    std::error_code ec;
    const fs::path marker = directory / kPortableMarker;
    // The error-code form of status() makes an unreadable folder count as having no marker instead
    // of throwing. A released marker does not end the search; it goes on to the parent.
    if (fs::is_regular_file(fs::status(marker, ec)) && !IsReleasedHalvqMarker(marker)) return directory;
    fs::path parent = directory.parent_path();
    // A root directory is its own parent, and a one-part relative path has an empty parent. Either
    // one means there is nothing further up.
    if (parent.empty() || parent == directory) break;
    directory = std::move(parent);
  }
  return std::nullopt;
}

std::optional<fs::path> RuntimeConfigFile::PortableRootDirectory() {
  // The static is initialised once, even with several threads calling, so a marker added or
  // removed while the program runs has no effect until the next start.
  static const std::optional<fs::path> root = []() -> std::optional<fs::path> {
    const std::optional<fs::path> executableDirectory = ExecutableDirectory();
    if (!executableDirectory) return std::nullopt;
    return FindPortableRoot(*executableDirectory);
  }();
  return root;
}

// Only the beginning of the first line is compared, so trailing text or a carriage return does not
// matter. An empty or unreadable file gives false, and FindPortableRoot then accepts it as a
// portable marker.
bool RuntimeConfigFile::IsReleasedHalvqMarker(const fs::path& markerFile) {
  std::ifstream in(markerFile);
  std::string firstLine;
  if (in) std::getline(in, firstLine);
  return firstLine.size() >= kReleasedMarker.size() && firstLine.compare(0, kReleasedMarker.size(), kReleasedMarker) == 0;
}

// The order matters, because adoption settles equal timestamps in favour of the earlier entry.
// Paths are listed without checking that they exist; those without a "Config.toml" drop out during
// adoption.
std::vector<fs::path> RuntimeConfigFile::AdoptionCandidates(const std::optional<fs::path>& executableDirectory,
                                                            const std::optional<fs::path>& localAppData) {
  std::vector<fs::path> candidates;
  if (executableDirectory) {
    candidates.push_back(*executableDirectory / kPortableDataFolder);
    // Sibling installations of this or an earlier build keep their data in
    // "UserData" beside their own executable.
    const fs::path self = executableDirectory->lexically_normal();
    // If the parent folder cannot be listed, or listing fails partway, the siblings not yet seen
    // are left out and the other candidates still stand.
    std::error_code ec;
    fs::directory_iterator it(executableDirectory->parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      // The executable's own folder is already first in the list, so it is skipped here to avoid a
      // duplicate.
      if (!it->is_directory(typeError) || it->path().lexically_normal() == self) continue;
      candidates.push_back(it->path() / kPortableDataFolder);
    }
  }
  if (localAppData) candidates.push_back(*localAppData / kAppDataFolder);
  return candidates;
}

void RuntimeConfigFile::AdoptEarlierUserData(const fs::path& target) {
  std::error_code ec;
  const fs::file_type existing = fs::status(target / kConfigFileName, ec).type();
  // Testing the target before gathering candidates saves scanning the neighbouring folders once a
  // configuration exists.
  if (existing != fs::file_type::not_found && existing != fs::file_type::none) return;
  AdoptEarlierUserData(target, AdoptionCandidates(ExecutableDirectory(), platform::LocalAppDataFolder(false)));
}

void RuntimeConfigFile::AdoptEarlierUserData(const fs::path& target, const std::vector<fs::path>& candidates) {
  std::error_code ec;
  const fs::file_type existing = fs::status(target / kConfigFileName, ec).type();
  // The test is made here as well because this overload can be called directly with its own
  // candidates.
  if (existing != fs::file_type::not_found && existing != fs::file_type::none) return;

  const fs::path* source = nullptr;
  fs::file_time_type newest{};
  for (const fs::path& candidate : candidates) {
    std::error_code timeError;
    const fs::file_time_type written = fs::last_write_time(candidate / kConfigFileName, timeError);
    // A candidate without a readable "Config.toml" has no timestamp and cannot be chosen, whatever
    // else its folder holds.
    if (timeError) continue;
    // Strictly newer only: on a tie the earlier candidate wins.
    if (source == nullptr || written > newest) {
      source = &candidate;
      newest = written;
    }
  }
  // Returning before create_directories means that no empty target folder is left behind when
  // there is nothing to adopt.
  if (source == nullptr) return;

  fs::create_directories(target, ec);
  fs::directory_iterator it(*source, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    // Only a top-level entry of this name is skipped; a folder called "Logs" deeper down is copied
    // along with its parent.
    if (name == kLogsFolder) continue;
    // Copy errors are kept apart from `ec`, which controls the loop, so one file that cannot be
    // copied does not stop the rest.
    std::error_code copyError;
    fs::copy(it->path(), target / name,
             fs::copy_options::recursive | fs::copy_options::skip_existing | fs::copy_options::copy_symlinks,
             copyError);
  }
}

fs::path RuntimeConfigFile::ChooseApplicationDataDirectory(const std::optional<fs::path>& portableRoot,
                                                           const std::optional<fs::path>& documentsLocation) {
  if (portableRoot) return *portableRoot / kPortableDataFolder;
  if (documentsLocation) return *documentsLocation;
  if (const std::optional<fs::path> localAppData = platform::LocalAppDataFolder(true)) {
    return *localAppData / kAppDataFolder;
  }
  std::error_code ec;
  // If the working directory cannot be determined, current_path returns an empty path and the
  // result is the bare relative folder name.
  return fs::current_path(ec) / kAppDataFolder;
}

std::optional<fs::path> RuntimeConfigFile::ResolveDocumentsLocation() {
  const std::optional<fs::path> documents = platform::DocumentsFolder(true);
  if (!documents) return std::nullopt;
  fs::path location = *documents / kDocumentsFolder;
  // Adoption runs before the location is handed out, so the first reader of "Config.toml" already
  // sees the adopted file.
  AdoptEarlierUserData(location);
  return location;
}

fs::path RuntimeConfigFile::ApplicationDataDirectory() {
  const std::optional<fs::path> portableRoot = PortableRootDirectory();
  if (portableRoot) return ChooseApplicationDataDirectory(portableRoot, std::nullopt);
  // Reached only without a portable root, so adoption never runs for a
  // portable installation.
  std::optional<fs::path> documents;
  {
    std::lock_guard lock(g_documentsMutex);
    // The lock is held through the adoption copy, so a second caller waits for finished data.
    // ResolveDocumentsLocation must not call back into ApplicationDataDirectory, since this mutex
    // cannot be locked twice by one thread.
    if (!g_documents) g_documents = ResolveDocumentsLocation();
    documents = *g_documents;
  }
  return ChooseApplicationDataDirectory(std::nullopt, documents);
}

// The portable root stays cached, so this changes nothing in a process that runs in portable mode.
void RuntimeConfigFile::ForgetDocumentsLocationForTesting() {
  std::lock_guard lock(g_documentsMutex);
  g_documents.reset();
}

fs::path RuntimeConfigFile::ResolveConfigPath() { return ApplicationDataDirectory() / kConfigFileName; }

// An absolute path ignores `base`. Normalising works on the text alone, without touching the disk:
// base "/data" with "../games/./disc" gives "/games/disc", even if "/data" is a symbolic link.
fs::path RuntimeConfigFile::ResolveRelativeTo(const fs::path& base, std::string_view text) {
  fs::path path = PathFromUtf8(text);
  if (!path.is_absolute()) path = base / path;
  return path.lexically_normal();
}

fs::path RuntimeConfigFile::ResolveRelativeToConfig(std::string_view text) {
  return ResolveRelativeTo(ResolveConfigPath().parent_path(), text);
}

std::string RuntimeConfigFile::PathToUtf8(const fs::path& path) { return path.string(); }

fs::path RuntimeConfigFile::PathFromUtf8(std::string_view text) { return fs::path(std::string(text)); }

fs::path RuntimeConfigFile::ResolvedDvdRoot() {
  const std::optional<std::string>& root = Get().dvd_root;
  // An empty setting counts as unset. Resolving it would otherwise yield the configuration folder
  // itself as the root.
  if (!root || root->empty()) return {};
  return ResolveRelativeToConfig(*root);
}
