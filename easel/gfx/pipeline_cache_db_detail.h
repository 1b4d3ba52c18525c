// Shared by the persistent pipeline cache and the merge of its bundled seed
// database; nothing outside those two units includes it.
#pragma once

#include "easel/gfx/clear.h"
#include "easel/gfx/pipeline_cache_db.h"
#include "easel/gx/shader_config.h"
#include "easel/log.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace easel::gfx {

// The marker value in easel_schema of a current database (and of a seed).
inline constexpr uint32_t kPipelineCacheSchema = 1;

extern const Module PipelineCacheLog;

// The open connection, null when closed or broken (start-up thread only).
sqlite3* pipeline_cache_connection();
// Closes the database for the rest of the run.
void pipeline_cache_abort();
// Binds and runs the upsert; logs and returns false on a failure.
bool write_pipeline_cache_record(const PipelineCacheWrite& write);
// The load's checks of one stored row (the hash column's bits and the
// config bytes): the record when it may be built, else nothing (with the
// warning the load writes).
std::optional<clear::PipelineConfig> cached_clear_record(uint64_t hash, const void* bytes, size_t size);
std::optional<gx::PipelineConfig> cached_gx_record(uint64_t hash, const void* bytes, size_t size);
// Merges "initial_pipeline_cache.db" from beside the executable into the
// open database.
void seed_pipeline_cache();
// Where the seed is looked for: basePath, a "/" unless it already ends in
// "/" or "\\", then the file name; the file name alone without a basePath.
std::string pipeline_cache_seed_path(const char* basePath);

}  // namespace easel::gfx
