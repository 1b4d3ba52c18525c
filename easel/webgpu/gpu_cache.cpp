#include "easel/webgpu/gpu_cache.h"

namespace easel::webgpu {

// Stand-in until the compiled-blob cache exists: nothing is cached, so
// nothing was looked up, hit, stored or loaded.
BlobCacheStats blob_cache_stats() { return {}; }

}  // namespace easel::webgpu
