// The device's compiled-blob cache ("dawn_cache.db"): what the pipeline
// cache reads of it for its prewarm summary.
#pragma once

#include <cstdint>

namespace easel::webgpu {

struct BlobCacheStats {
  uint64_t hits = 0;
  uint64_t lookups = 0;
  uint64_t stores = 0;
  uint64_t loadedBytes = 0;
};

// Counters since start-up. Stand-in until the compiled-blob cache exists:
// all zero.
BlobCacheStats blob_cache_stats();

}  // namespace easel::webgpu
