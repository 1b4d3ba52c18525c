// The persistent pipeline cache on real files in a temporary folder: the
// pipeline cache started with one held worker, so that every prewarm
// request stays queued in load order and no pipeline is built (no device).
#pragma once

#include "easel/config.h"
#include "easel/gfx/clear.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/pipeline_cache_db.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "easel/gx/shader_config.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/log_capture.h"
#include "tests/easel/sqlite/sqlite_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace easel_test {

// The schema a current cache (and a seed) has, as SQLite keeps its text.
inline constexpr const char* kPipelineCacheTableSql =
    "CREATE TABLE pipeline_cache (\n"
    "  type INTEGER NOT NULL,\n"
    "  hash INTEGER NOT NULL,\n"
    "  config_version INTEGER NOT NULL,\n"
    "  config_size INTEGER NOT NULL,\n"
    "  config BLOB NOT NULL,\n"
    "  first_frame_used INTEGER NOT NULL,\n"
    "  PRIMARY KEY (type, hash)\n"
    ")";
inline constexpr const char* kPipelineCacheIndexSql =
    "CREATE INDEX pipeline_cache_load_order_idx\n"
    "  ON pipeline_cache(type, config_version, first_frame_used)";

// A GX key told apart by its destination alpha (0-255).
inline easel::gx::PipelineConfig gx_key(uint32_t id) {
  easel::gx::PipelineConfig config;
  config.dstAlpha = id;
  config.shaderConfig.shaderFlags = easel::gx::kOpaqueOutputAlphaFlag;  // as the key builder sets it
  return config;
}

template <typename Config>
uint64_t key_hash(easel::gfx::ShaderType type, const Config& config) {
  return easel::gfx::pipeline_hash(type, &config, sizeof(config));
}

struct CacheRow {
  int64_t type = 1;
  int64_t hash = 0;
  int64_t version = easel::gx::kPipelineConfigVersion;
  int64_t size = 0;
  std::vector<uint8_t> bytes;
  bool nullBytes = false;
  int64_t firstFrame = 0;
};

template <typename Config>
CacheRow row_of(easel::gfx::ShaderType type, const Config& config, int64_t firstFrame) {
  CacheRow row;
  row.type = static_cast<int64_t>(type);
  row.hash = std::bit_cast<int64_t>(key_hash(type, config));
  uint32_t version = 0;
  std::memcpy(&version, &config, sizeof(version));
  row.version = version;
  row.size = sizeof(Config);
  row.bytes.resize(sizeof(Config));
  std::memcpy(row.bytes.data(), &config, sizeof(Config));
  row.firstFrame = firstFrame;
  return row;
}

inline void insert_rows(SqliteFile& db, const std::vector<CacheRow>& rows) {
  for (const CacheRow& row : rows) {
    db.run("INSERT INTO pipeline_cache VALUES (?, ?, ?, ?, ?, ?)", [&row](sqlite3_stmt* stmt) {
      sqlite3_bind_int64(stmt, 1, row.type);
      sqlite3_bind_int64(stmt, 2, row.hash);
      sqlite3_bind_int64(stmt, 3, row.version);
      sqlite3_bind_int64(stmt, 4, row.size);
      if (row.nullBytes) {
        sqlite3_bind_null(stmt, 5);
      } else {
        sqlite3_bind_blob(stmt, 5, row.bytes.data(), static_cast<int>(row.bytes.size()), SQLITE_TRANSIENT);
      }
      sqlite3_bind_int64(stmt, 6, row.firstFrame);
    });
  }
}

// A seed database as a build would bundle it (the config column accepts
// NULL here, so that a seed can carry the rows the merge must refuse).
inline void write_seed(const std::filesystem::path& path, const std::vector<CacheRow>& rows, int schema = 1) {
  SqliteFile seed(path);
  seed.exec("CREATE TABLE easel_schema(value INTEGER);");
  seed.exec("INSERT INTO easel_schema VALUES (" + std::to_string(schema) + ");");
  seed.exec(
      "CREATE TABLE pipeline_cache (type INTEGER NOT NULL, hash INTEGER NOT NULL, config_version INTEGER NOT NULL, "
      "config_size INTEGER NOT NULL, config BLOB, first_frame_used INTEGER NOT NULL, PRIMARY KEY (type, hash));");
  insert_rows(seed, rows);
}

inline size_t count_lines(const std::string& module, const std::string& text) {
  std::lock_guard lock(LogCapture::mutex());
  size_t n = 0;
  for (const LogLine& line : LogCapture::lines()) {
    n += line.module == module && line.message.find(text) != std::string::npos;
  }
  return n;
}

inline constexpr const char* kCacheModule = "easel::gfx::pipeline_cache";

class PipelineCacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::clear();
    saved_ = easel::g_config;
    dir_ = folder_.path().string();
    easel::g_config.pipelineCacheDir = dir_.c_str();
    easel::g_config.basePath = dir_.c_str();
    easel::g_config.logCallback = &LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
    easel::gfx::test_seams::set_frame_index_for_testing(10);
  }
  void TearDown() override {
    easel::gfx::shutdown_pipeline_cache();
    easel::gfx::test_seams::set_pipeline_workers_for_testing(std::nullopt);
    easel::gfx::test_seams::set_frame_index_for_testing(0xFFFFFFFFu);
    easel::g_config = saved_;
  }

  static void start() {
    easel::gfx::test_seams::set_pipeline_workers_for_testing(1);
    easel::gfx::test_seams::hold_pipeline_workers_for_testing(true);
    easel::gfx::initialize_pipeline_cache();
  }
  static void stop() { easel::gfx::shutdown_pipeline_cache(); }
  // A start and stop: a current, empty database.
  void create_database() {
    start();
    stop();
  }
  void remove_database() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(folder_ / (std::string("pipeline_cache.db") + suffix));
    }
  }

  // A request the way a recorded draw makes it (persisted, at the current
  // frame); its builder is never run while the workers are held.
  template <typename Config>
  static uint64_t request(easel::gfx::ShaderType type, const Config& config) {
    return easel::gfx::find_pipeline_impl(
        type, &config, sizeof(config),
        [] { return easel::gfx::PipelineBuilder([] { return easel::webgpu::RenderPipeline{}; }); }, true,
        std::nullopt);
  }

  static std::vector<uint64_t> background() { return easel::gfx::test_seams::pipeline_queues_for_testing().background; }

  std::filesystem::path db_path() const { return folder_ / "pipeline_cache.db"; }
  std::filesystem::path seed_path() const { return folder_ / "initial_pipeline_cache.db"; }

  config_test::TempFolder folder_;
  std::string dir_;
  EaselInitConfig saved_{};
};

}  // namespace easel_test
