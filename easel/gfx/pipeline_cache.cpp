// Stand-in until the pipeline cache with its compile workers exists. It hands
// out the real hash and keeps the requests, but compiles nothing: a pipeline
// exists only when a test stores one (store_pipeline_for_testing).
#include "easel/gfx/pipeline_cache.h"

#include "easel/gfx/gfx_testing.h"
#include "easel/stand_in.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <mutex>

namespace easel::gfx {
namespace {

struct StandInCache {
  std::mutex mutex;
  absl::flat_hash_map<uint64_t, webgpu::RenderPipeline> pipelines;
  bool skipUnready = false;
};

StandInCache& cache() {
  static StandInCache instance;
  return instance;
}

bool lookup(uint64_t hash, webgpu::RenderPipeline& pipeline) {
  StandInCache& c = cache();
  std::lock_guard lock(c.mutex);
  const auto it = c.pipelines.find(hash);
  if (it == c.pipelines.end()) {
    return false;
  }
  pipeline = it->second;
  return true;
}

}  // namespace

uint64_t pipeline_hash(ShaderType type, const void* config, size_t size) {
  return XXH3_64bits_withSeed(config, size, static_cast<XXH64_hash_t>(type));
}

uint64_t find_pipeline_impl(ShaderType type, uint64_t hash, PipelineBuilder&&, bool persist,
                            std::optional<uint32_t>) {
  stand_in::record("find_pipeline",
                   fmt::format("type {} hash {:#x} persist {}", static_cast<int>(type), hash, persist));
  return hash;
}

bool try_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline) {
  stand_in::record("try_pipeline", fmt::format("{:#x}", hash));
  return lookup(hash, pipeline);
}

bool wait_pipeline(uint64_t hash, webgpu::RenderPipeline& pipeline) {
  stand_in::record("wait_pipeline", fmt::format("{:#x}", hash));
  return lookup(hash, pipeline);
}

bool wait_pipeline_for_persistent_pass(uint64_t hash, webgpu::RenderPipeline& pipeline) {
  stand_in::record("wait_pipeline_for_persistent_pass", fmt::format("{:#x}", hash));
  return lookup(hash, pipeline);
}

void set_skip_unready_pipelines(bool skip) {
  std::lock_guard lock(cache().mutex);
  cache().skipUnready = skip;
}

bool skip_unready_pipelines() {
  std::lock_guard lock(cache().mutex);
  return cache().skipUnready;
}

void begin_pipeline_frame() { stand_in::record("begin_pipeline_frame"); }
void end_pipeline_frame() { stand_in::record("end_pipeline_frame"); }
void initialize_pipeline_cache() { stand_in::record("initialize_pipeline_cache"); }

void shutdown_pipeline_cache() {
  stand_in::record("shutdown_pipeline_cache");
  std::lock_guard lock(cache().mutex);
  cache().pipelines.clear();
}

namespace test_seams {
void store_pipeline_for_testing(uint64_t hash, webgpu::RenderPipeline pipeline) {
  std::lock_guard lock(cache().mutex);
  cache().pipelines[hash] = std::move(pipeline);
}
}  // namespace test_seams

}  // namespace easel::gfx
