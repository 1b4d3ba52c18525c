/*
 * Locates the user's home, documents and data folders and the running executable, and writes files
 * by way of a temporary neighbour. Folder lookups take the environment first and fall back to
 * fixed names under the home folder, giving nullopt when no home is known or a requested folder
 * can't be made. A write goes to a ".tmp" sibling, is flushed to disk, and only then takes the
 * final name, so a failure before that step leaves the old file as it was.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;

namespace {
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// An environment variable that names an absolute path; the XDG rules say a
// relative one is invalid and must be ignored.
std::optional<fs::path> AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// One line of "user-dirs.dirs": XDG_DOCUMENTS_DIR="$HOME/Documents" or an
// absolute path in the quotes; backslash escapes the next character.
std::optional<fs::path> ParseUserDirLine(std::string_view line, std::string_view name, const fs::path& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // Only the start is compared here; the '=' test below rejects longer names, so
  // XDG_DOCUMENTS_DIR2="/x" gives nullopt.
  if (line.substr(0, name.size()) != name) return std::nullopt;
  line.remove_prefix(name.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // A backslash that ends the line has nothing to escape and is kept as text, but such a line
    // has no closing quote and is rejected anyway.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  // The character after $HOME must be a slash or the end: "$HOMEWORK/a" doesn't match, and as it
  // isn't absolute either, it yields nullopt.
  if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    const std::string rest = value.substr(kHome.size());
    // Leading slashes are stripped because joining an absolute path would discard home. With home
    // /home/u, "$HOME/Documents" gives /home/u/Documents, while "$HOME" and "$HOME/" give home
    // itself.
    return rest.find_first_not_of('/') == std::string::npos ? home : home / rest.substr(rest.find_first_not_of('/'));
  }
  if (!value.empty() && value.front() == '/') return fs::path(value);
  return std::nullopt;
}

// The last valid line wins, and a later malformed one doesn't undo it. A missing file reads no
// lines and gives nullopt.
std::optional<fs::path> ConfiguredDocumentsFolder(const fs::path& home) {
  const fs::path configHome = AbsoluteFromEnvironment("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(configHome / "user-dirs.dirs");
  std::optional<fs::path> found;
  std::string line;
  while (in && std::getline(in, line)) {
    if (auto path = ParseUserDirLine(line, "XDG_DOCUMENTS_DIR", home)) found = std::move(path);
  }
  return found;
}

// Without create the path is returned unchecked and may not exist. With it, the test for a
// directory decides, not the result of creating one.
std::optional<fs::path> Prepared(fs::path folder, bool create) {
  if (!create) return folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

// write may take only part of the data, so the loop drops what was taken: of 10 bytes with 4
// written, the next call gets the remaining 6.
std::error_code WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Moves `from` to `to` only when nothing is at `to`, in one step.
std::error_code RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Other errors are final; EEXIST, for one, means that the name is taken.
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // File systems without the flag: a hard link fails just the same when the
  // name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return LastError();
  ::unlink(from.c_str());
  return {};
}

// Makes the rename itself durable, as best it can: errors are ignored because the file is already
// in place. A bare file name has an empty parent, hence ".".
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

std::optional<fs::path> ExecutablePath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<fs::path> HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry shows as success with a null result, so both are tested. The strings
  // point into buffer, which must outlive their use.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return fs::path(result->pw_dir);
}

std::optional<fs::path> DocumentsFolder(bool create) {
  const std::optional<fs::path> home = HomeFolder();
  if (!home) return std::nullopt;
  return Prepared(ConfiguredDocumentsFolder(*home).value_or(*home / "Documents"), create);
}

std::optional<fs::path> LocalAppDataFolder(bool create) {
  if (std::optional<fs::path> data = AbsoluteFromEnvironment("XDG_DATA_HOME")) return Prepared(*data, create);
  const std::optional<fs::path> home = HomeFolder();
  if (!home) return std::nullopt;
  return Prepared(*home / ".local" / "share", create);
}

std::error_code WriteFileAtomically(const fs::path& path, std::string_view contents, bool replaceExisting) {
  struct stat existing {};
  // lstat doesn't follow links, so even a dangling symbolic link counts as existing.
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  // This spares a useless write; the rename below checks again, as the name may be taken
  // meanwhile.
  if (exists && !replaceExisting) return std::make_error_code(std::errc::file_exists);

  fs::path temporary = path;
  // Staying in the same folder keeps both names on one file system, which rename requires.
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  std::error_code error = WriteAll(fd, contents);
  // The replacement keeps the permissions the user gave the old file.
  if (!error && exists && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!error && ::fsync(fd) != 0) error = LastError();
  if (::close(fd) != 0 && !error) error = LastError();
  if (!error) {
    if (replaceExisting) {
      if (::rename(temporary.c_str(), path.c_str()) != 0) error = LastError();
    } else {
      error = RenameNoReplace(temporary, path);
    }
  }
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  SyncFolder(path.parent_path());
  return {};
}
}  // namespace platform
