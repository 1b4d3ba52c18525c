// The folder a renderer benchmark gives easel_initialize for its
// configuration and its disk caches ("dawn_cache.db", "pipeline_cache.db"):
// made empty for this run and removed at the end. A folder that does not
// exist turns both caches off with an error at start-up, and the renderer
// then runs without the cache writer and the blob cache a player's program
// has; a folder shared between runs would hand one run the pipelines and
// blobs of another (two builds' smoke runs at once, or an earlier run).
// Declare it before easel_initialize, so that it outlives easel_shutdown.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

class RunFolder {
 public:
  explicit RunFolder(std::string_view name) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (std::string(name) + "_" + std::to_string(random()) + "_" + std::to_string(random()));
    std::error_code error;
    if (!std::filesystem::create_directories(path_, error)) {
      std::fprintf(stderr, "cannot make the run's folder %s (%s)\n", path_.string().c_str(),
                   error ? error.message().c_str() : "it exists");
      std::exit(1);
    }
    text_ = path_.string();
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const char* c_str() const { return text_.c_str(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string text_;
};
