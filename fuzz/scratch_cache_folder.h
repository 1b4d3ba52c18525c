// A scratch folder for the cache-file fuzz targets, one per process,
// removed at exit; in /dev/shm when there is one, so that SQLite's file
// work per input stays in memory.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace cache_fuzz {

inline const std::filesystem::path& ScratchFolder(const char* prefix) {
  struct Folder {
    explicit Folder(const char* name) {
      std::random_device random;
      std::error_code ec;
      const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
      path = base / (name + std::to_string(random()) + std::to_string(random()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
  };
  static const Folder folder(prefix);
  return folder.path;
}

inline void RemoveDatabase(const std::filesystem::path& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file.string() + suffix, ignored);
  }
}

}  // namespace cache_fuzz
