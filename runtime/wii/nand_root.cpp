/*
 * Decides which host folder serves as the emulated NAND and makes it usable before anything reads
 * from it. Control falls through three sources, override, configured folder and managed root, and
 * the first that applies wins. The managed root's path depends on a hash of the disc folder's
 * listing, compared with the key stored in the shared folder, so games with different listings
 * keep their saves apart. Whichever root is picked gets the bootstrap files it lacks, copied
 * without replacing existing ones. Failures that leave no usable root end the process in one
 * reporting function, so its callers carry on without a failure path.
 */
#include "runtime/wii/nand_root.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/fatal.h"
#include "runtime/os/guest_endings.h"
#include "runtime/wii/console_settings.h"

namespace fs = std::filesystem;

namespace {
// Not the usual FNV offset basis. Changing either value moves every game
// but the shared root's owner to a new save folder.
constexpr uint64_t kSaveKeyBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kSaveKeyPrime = 0x100000001B3ull;
constexpr const char* kSetRootSentence = "Set [paths] nand_root in Config.toml";

std::string Utf8(const fs::path& path) { return RuntimeConfigFile::PathToUtf8(path); }

// An error while querying the path counts as "not a directory", so callers need no error handling
// of their own.
bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// FNV-1a step: xor first, then multiply modulo 2^64. Swapping the two would change the resulting
// save keys.
void HashByte(uint64_t& h, uint8_t byte) { h = (h ^ byte) * kSaveKeyPrime; }

// Gives an empty string for a missing file, which ChooseManagedNandRoot takes as "no owner yet".
// Binary mode keeps a carriage return in the line, so the owner record has to end its key with a
// bare "\n" to compare equal.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}
}  // namespace

fs::path& RuntimeNandPath::NandRootOverride() {
  static fs::path value;
  return value;
}

// The static initializer runs once, and threads arriving meanwhile wait for it. An override set
// after the first call therefore no longer changes what this returns, only what
// ResolveNandRootPath returns.
const fs::path& RuntimeNandPath::DiscoverNandRootPath() {
  static const fs::path root = [] {
    fs::path resolved = ResolveNandRootPath();
    std::string error;
    if (!RuntimeNandSettings::Ensure(resolved, error, static_cast<int64_t>(std::time(nullptr)))) {
      FailNandRoot(error, RuntimeNandSettings::FilePath(resolved));
    }
    return resolved;
  }();
  return root;
}

fs::path RuntimeNandPath::ResolveNandRootPath() {
  const fs::path& override = NandRootOverride();
  if (!override.empty()) {
    std::error_code ignored;
    fs::create_directories(override, ignored);
    // Failed seeding is only reported here and for a configured root; for a managed root it is
    // fatal.
    if (!SeedMissingBootstrapFiles(override)) {
      std::fputs("[nand] first-run WC24 seeding failed for the network play NAND\n", stderr);
    }
    std::fprintf(stderr, "[nand] using the network play NAND: %s\n", Utf8(override).c_str());
    return override;
  }
  const std::optional<std::string>& configured = RuntimeConfigFile::Get().nand_root;
  // An empty setting counts as unset and leads to the managed root.
  if (configured && !configured->empty()) {
    const fs::path resolved = RuntimeConfigFile::ResolveRelativeToConfig(*configured);
    std::error_code ec;
    const fs::file_status status = fs::status(resolved, ec);
    if (resolved.empty() || ec || !fs::is_directory(status)) {
      FailNandRoot("Configured NAND root is not an existing directory", resolved);
    }
    if (!SeedMissingBootstrapFiles(resolved)) {
      std::fputs("[nand] first-run WC24 seeding failed for the configured NAND root\n", stderr);
    }
    return resolved;
  }
  return CreateManagedNandRoot();
}

fs::path RuntimeNandPath::CreateManagedNandRoot() {
  const fs::path& root = ManagedNandRootPath();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !IsDirectory(root)) FailNandRoot("Unable to create managed NAND root", root);
  if (!SeedMissingBootstrapFiles(root)) FailNandRoot("Unable to initialize managed NAND", root);

  // The marker comes last, so a first run that fails while seeding leaves none behind.
  const fs::path marker = root / kManagedMarker;
  std::error_code statusError;
  const fs::file_status status = fs::status(marker, statusError);
  if (statusError || !fs::exists(status)) {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) FailNandRoot("Managed NAND root is not writable", root);
    out << "version=1\n";
    // Closed before the check because buffered bytes may reach the disk only now, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (out.fail()) FailNandRoot("Unable to finish managed NAND initialization", root);
  }
  std::fprintf(stderr, "[nand] using managed NAND root: %s\n", Utf8(root).c_str());
  return root;
}

const fs::path& RuntimeNandPath::ManagedNandRootPath() {
  static const fs::path path = ChooseManagedNandRoot(RuntimeConfigFile::ApplicationDataDirectory(), GameSaveKey(),
                                                     RuntimeConfigFile::ResolvedDvdRoot());
  return path;
}

// With an unclaimed "NAND", a game with key A records A there and uses it. A later game with key B
// finds A and gets "Saves/B/NAND", while A keeps matching. An empty key uses the shared folder
// without claiming it.
fs::path RuntimeNandPath::ChooseManagedNandRoot(const fs::path& userData, const std::string& key,
                                                const fs::path& discRoot) {
  const fs::path shared = userData / "NAND";
  if (key.empty()) return shared;
  // Only the key on the first line is compared; the disc path on the second plays no part in the
  // choice.
  const std::string owner = FirstLine(shared / kOwnerRecord);
  if (owner.empty()) {
    std::error_code ignored;
    fs::create_directories(shared, ignored);
    // Replaced in one step, so a crash can never leave a cut key that would
    // send the next start to another folder. A failure is retried next start.
    (void)platform::WriteFileAtomically(shared / kOwnerRecord, key + "\n" + Utf8(discRoot) + "\n", true);
    return shared;
  }
  if (owner == key) return shared;
  fs::path own = userData / "Saves" / key / "NAND";
  std::fprintf(stderr, "[nand] this game's saves: %s\n", Utf8(own).c_str());
  return own;
}

std::string RuntimeNandPath::GameSaveKey() { return GameSaveKeyOf(RuntimeConfigFile::ResolvedDvdRoot()); }

// File contents are never read, so equal names and sizes give equal keys. Adding, renaming or
// resizing a file changes the key, and with it possibly the save folder.
std::string RuntimeNandPath::GameSaveKeyOf(const fs::path& disc) {
  if (disc.empty() || !IsDirectory(disc)) return {};
  std::vector<std::pair<std::string, uint64_t>> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(disc, ec);
  // What was listed before an error still counts.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || typeError) continue;
    // Taken from the listing alone: a file that is a link to elsewhere must
    // not bring its target's location, or the disc folder's own, into the key.
    std::string text = Utf8(it->path().lexically_relative(disc));
    // One separator for all hosts, so the same disc folder hashes alike on Windows and elsewhere.
    std::replace(text.begin(), text.end(), '\\', '/');
    std::error_code sizeError;
    const uintmax_t size = it->file_size(sizeError);
    files.emplace_back(std::move(text), sizeError ? 0 : static_cast<uint64_t>(size));
  }
  if (files.empty()) return {};
  // std::string orders as unsigned bytes, then the sizes break ties.
  std::sort(files.begin(), files.end());
  uint64_t h = kSaveKeyBasis;
  for (const auto& [relative, size] : files) {
    for (const char c : relative) HashByte(h, static_cast<uint8_t>(c));
    // Low byte first by shifting, so the host's byte order has no effect: size 0x1234 feeds 34,
    // 12, then six zero bytes.
    for (int i = 0; i < 8; ++i) HashByte(h, static_cast<uint8_t>(size >> (8 * i)));
  }
  char text[17];
  // Zero padding keeps the key at 16 digits, which with the NUL fills the buffer: 0xab becomes
  // "00000000000000ab".
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::optional<fs::path> RuntimeNandPath::BootstrapPayloadPath() {
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  // Without a current folder the empty path skips the upward search, leaving only the executable's
  // folder.
  return FindBootstrapPayload(RuntimeConfigFile::ExecutableDirectory(), ec ? fs::path() : current);
}

std::optional<fs::path> RuntimeNandPath::FindBootstrapPayload(const std::optional<fs::path>& executableDirectory,
                                                              const fs::path& start) {
  if (executableDirectory) {
    fs::path candidate = *executableDirectory / "wii_bootstrap";
    if (IsDirectory(candidate / "shared2" / "wc24")) return candidate;
  }
  fs::path directory = start;
  while (!directory.empty()) {
    fs::path candidate = directory / "runtime" / "assets" / "wii";
    if (IsDirectory(candidate / "shared2" / "wc24")) return candidate;
    fs::path parent = directory.parent_path();
    // A filesystem root is its own parent, so this ends the climb: from "/a/b" the search tries
    // "/a/b", "/a" and "/", then stops. A relative start ends on an empty path instead.
    if (parent == directory) break;
    directory = std::move(parent);
  }
  return std::nullopt;
}

bool RuntimeNandPath::SeedMissingBootstrapFiles(const fs::path& root) {
  return SeedMissingBootstrapFilesFrom(BootstrapPayloadPath(), root);
}

bool RuntimeNandPath::SeedMissingBootstrapFilesFrom(const std::optional<fs::path>& payload, const fs::path& root) {
  if (!payload) return false;
  // Files already present are passed over, so a run after a failure resumes with those still
  // lacking.
  for (const std::string_view entry : kBootstrapFiles) {
    std::error_code error;
    if (!CopyBootstrapFile(*payload, root, fs::path(entry), error)) {
      std::fprintf(stderr, "[nand] could not create %s\n", Utf8(root / fs::path(entry)).c_str());
      return false;
    }
  }
  return true;
}

bool RuntimeNandPath::CopyBootstrapFile(const fs::path& payload, const fs::path& root, const fs::path& relative,
                                        std::error_code& error) {
  const fs::path source = payload / relative;
  const fs::path target = root / relative;
  // Anything under the name, a link included, is the user's: never written
  // over or through.
  std::error_code statusError;
  // symlink_status does not follow links, so even a dangling link counts as present.
  if (fs::exists(fs::symlink_status(target, statusError))) {
    error.clear();
    return true;
  }
  fs::create_directories(target.parent_path(), error);
  if (error) return false;
  // Without an overwrite option, copy reports an error if a file has appeared at the target since
  // the check.
  fs::copy(source, target, error);
  return !error;
}

void RuntimeNandPath::FailNandRoot(std::string_view message, const fs::path& path) {
  const std::string text = message.empty() ? "The configured NAND could not be initialized." : std::string(message);
  const std::string pathText = Utf8(path);
  if (pathText.empty()) {
    std::fprintf(stderr, "[nand] ERROR: %s\n", text.c_str());
  } else {
    std::fprintf(stderr, "[nand] ERROR: %s: %s\n", text.c_str(), pathText.c_str());
  }
  std::fprintf(stderr, "[nand] %s.\n", kSetRootSentence);
  // Flushed before the popup, so the console text is out even while the popup waits.
  std::fflush(stderr);
  std::string body = text;
  if (!pathText.empty()) body += "\n\nPath: " + pathText;
  body += "\n\n";
  body += kSetRootSentence;
  body += " and try again.";
  RuntimeCrash::WriteCrashArtifacts("nand_root", body, nullptr);
  // The exit code and the report files are settled before the popup, and the process exits only
  // after it.
  SetRuntimeExitCode(1);
  ShowRuntimeFatalPopup("NAND initialization failed", body);
  MarkFatalErrorReported();
  GuestEndings::ExitProcess(1);
}
