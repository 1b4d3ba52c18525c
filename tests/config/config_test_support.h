// Temporary folders and environment overrides for the settings tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace config_test {
namespace fs = std::filesystem;

// The test program that owns the folders made here: this process, or the
// test program that started it (a death-test child, a fork, a copy of the
// program it started), which it learns from the environment. Read before
// main, so that a forked child keeps its parent's.
inline pid_t FolderOwner() {
  constexpr const char* kOwner = "FERROWICK_TEST_FOLDER_OWNER";
  if (const char* owner = std::getenv(kOwner); owner != nullptr && *owner != '\0') {
    return static_cast<pid_t>(std::strtol(owner, nullptr, 10));
  }
  const pid_t self = ::getpid();
  ::setenv(kOwner, std::to_string(self).c_str(), 1);
  return self;
}
inline const pid_t kFolderOwner = FolderOwner();

// Where a child of the owning program makes its folders. A child seldom ends
// through its destructors (a death test, a killed or _Exit-ing fork), so the
// owner removes this folder when it ends.
inline fs::path ChildFoldersOf(pid_t owner, const fs::path& base) {
  return base / ("ferrowick-app-children-" + std::to_string(owner));
}
struct ChildFolderSweep {
  ~ChildFolderSweep() {
    if (::getpid() != kFolderOwner) return;
    std::error_code ec;
    fs::remove_all(ChildFoldersOf(kFolderOwner, fs::temp_directory_path(ec)), ec);
  }
};
inline ChildFolderSweep sweepChildFolders;

// A fresh folder under the system's temporary folder (or another), removed
// with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() : TempFolder(fs::temp_directory_path()) {}
  explicit TempFolder(const fs::path& base) {
    std::random_device random;
    const fs::path parent = ::getpid() == kFolderOwner ? base : ChildFoldersOf(kFolderOwner, base);
    path_ = parent / ("ferrowick-app-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& child) const { return path_ / child; }

 private:
  fs::path path_;
};

// Sets environment variables and puts the old values back when it goes.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points HOME and the XDG folders into `root`.
inline void UseHomeIn(ScopedEnvironment& environment, const fs::path& root) {
  environment.Set("HOME", (root / "home").string());
  environment.Set("XDG_CONFIG_HOME", (root / "config").string());
  environment.Set("XDG_DATA_HOME", (root / "data").string());
  fs::create_directories(root / "home");
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
}  // namespace config_test
