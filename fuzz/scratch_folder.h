// A scratch folder for the file fuzz targets, one per process, removed at
// exit. In memory (/dev/shm, when there is one) on request, for targets
// whose per-input file work should not reach the disk.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fuzz_scratch {

inline const std::filesystem::path& ScratchFolder(const char* prefix, bool inMemory = false) {
  struct Folder {
    Folder(const char* name, bool memory) {
      std::random_device random;
      std::error_code ec;
      const std::filesystem::path base = memory && std::filesystem::is_directory("/dev/shm", ec)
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
  static const Folder folder(prefix, inMemory);
  return folder.path;
}

}  // namespace fuzz_scratch
