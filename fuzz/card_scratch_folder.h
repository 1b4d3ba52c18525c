// A scratch folder for the card fuzz targets, one per process, removed at exit.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace card_fuzz {

inline const std::filesystem::path& ScratchFolder(const char* prefix) {
  struct Folder {
    explicit Folder(const char* name) {
      std::random_device random;
      path = std::filesystem::temp_directory_path() / (name + std::to_string(random()) + std::to_string(random()));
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

}  // namespace card_fuzz
