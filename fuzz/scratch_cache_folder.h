// The scratch folder of the cache-file fuzz targets and the removal of a
// database with its side files.
#pragma once

#include <filesystem>
#include <system_error>

#include "fuzz/scratch_folder.h"

namespace cache_fuzz {

// SQLite's file work per input stays in memory.
inline const std::filesystem::path& ScratchFolder(const char* prefix) {
  return fuzz_scratch::ScratchFolder(prefix, true);
}

inline void RemoveDatabase(const std::filesystem::path& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file.string() + suffix, ignored);
  }
}

}  // namespace cache_fuzz
