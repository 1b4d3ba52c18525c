// Random bytes as the bundled seed "initial_pipeline_cache.db": the start-up
// of the pipeline cache must end with warnings at most, never a crash, and
// the cache itself open and writable.
//
// Input: the seed file's bytes.
#include "easel/config.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/pipeline_cache_db.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "easel/gx/shader_config.h"
#include "fuzz/scratch_cache_folder.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

using namespace easel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path& folder = cache_fuzz::ScratchFolder("easel_seed_fuzz_");
  static const std::string dir = folder.string();
  g_config.pipelineCacheDir = dir.c_str();
  g_config.basePath = dir.c_str();
  g_config.logLevel = EASEL_LOG_FATAL;
  cache_fuzz::RemoveDatabase(folder / "pipeline_cache.db");
  {
    std::ofstream seed(folder / "initial_pipeline_cache.db", std::ios::binary | std::ios::trunc);
    seed.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // No compile workers: loaded rows stay queued and are dropped at shutdown.
  gfx::test_seams::set_pipeline_workers_for_testing(0);
  gfx::initialize_pipeline_cache();
  if (!gfx::test_seams::pipeline_cache_db_open_for_testing()) {
    __builtin_trap();  // a bad seed must cost the seed only
  }
  gx::PipelineConfig key;
  gfx::PipelineCacheWrite write;
  write.type = gfx::ShaderType::GX;
  write.hash = gfx::pipeline_hash(write.type, &key, sizeof(key));
  write.version = key.version;
  write.size = sizeof(key);
  write.config = std::make_unique<uint8_t[]>(sizeof(key));
  std::memcpy(write.config.get(), &key, sizeof(key));
  gfx::enqueue_pipeline_cache_write(std::move(write));
  gfx::flush_pipeline_cache_db();
  if (!gfx::test_seams::pipeline_cache_db_open_for_testing()) {
    __builtin_trap();
  }
  gfx::shutdown_pipeline_cache();
  return 0;
}
