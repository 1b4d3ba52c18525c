// The persistent pipeline cache: "pipeline_cache.db", its schema, the
// start-up prune and load, and the writer thread that records first uses.
#include "easel/gfx/pipeline_cache_db.h"

#include "easel/config.h"
#include "easel/gfx/clear.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/pipeline_cache_db_detail.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_config.h"
#include "easel/sqlite/sqlite.h"
#include "easel/system/system_info.h"
#include "platform/thread_name.h"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace easel::gfx {

const Module PipelineCacheLog{"easel::gfx::pipeline_cache"};

namespace {

const Module& Log = PipelineCacheLog;

constexpr const char* kSchemaScript =
    "DROP TABLE IF EXISTS pipeline_cache;\n"
    "CREATE TABLE pipeline_cache (\n"
    "  type INTEGER NOT NULL,\n"
    "  hash INTEGER NOT NULL,\n"
    "  config_version INTEGER NOT NULL,\n"
    "  config_size INTEGER NOT NULL,\n"
    "  config BLOB NOT NULL,\n"
    "  first_frame_used INTEGER NOT NULL,\n"
    "  PRIMARY KEY (type, hash)\n"
    ");\n"
    "CREATE INDEX pipeline_cache_load_order_idx\n"
    "  ON pipeline_cache(type, config_version, first_frame_used);\n"
    "DELETE FROM easel_schema;\n"
    "INSERT INTO easel_schema VALUES ({});";

constexpr const char* kLoadSql =
    "SELECT hash, config, first_frame_used FROM pipeline_cache WHERE type = ? AND config_version = ? ORDER BY "
    "first_frame_used ASC, rowid ASC";
constexpr const char* kUpsertSql =
    "INSERT INTO pipeline_cache (type, hash, config_version, config_size, config, first_frame_used) VALUES (?, ?, ?, "
    "?, ?, ?) ON CONFLICT(type, hash) DO UPDATE SET config_version = excluded.config_version, config_size = "
    "excluded.config_size, config = excluded.config, first_frame_used = MIN(pipeline_cache.first_frame_used, "
    "excluded.first_frame_used)";

constexpr uint32_t kClearConfigVersion = 3;

// The connection and the broken flag are read by the recording thread's
// write hand-off while the writer may close the cache after a failure.
std::atomic<sqlite3*> g_pipelineCacheDb{nullptr};
std::atomic<bool> g_pipelineCacheBroken{false};
sqlite3_stmt* g_pipelineCacheLoadStmt = nullptr;
sqlite3_stmt* g_pipelineCacheUpsertStmt = nullptr;

std::thread g_pipelineCacheWriterThread;
std::mutex g_pipelineCacheWriterMutex;
std::condition_variable g_pipelineCacheWriterCv;
std::deque<PipelineCacheWrite> g_pipelineCacheWriteQueue;
absl::flat_hash_set<uint64_t> g_pipelineCachePendingWrites;
bool g_pipelineCacheWriterStop = false;
bool g_pipelineCacheWriterHeld = false;
// From the writer's start to its join, for a flush from any thread.
bool g_pipelineCacheWriterRunning = false;
// A batch is being written; with its condition variable for tests that
// wait until the writer is idle.
bool g_pipelineCacheWriterBusy = false;
std::condition_variable g_pipelineCacheIdleCv;

std::atomic<void (*)()> g_loader{nullptr};

const char* db_message() {
  sqlite3* db = g_pipelineCacheDb.load();
  return db != nullptr ? sqlite3_errmsg(db) : "no database";
}

// Whether a step of the start-up (open, prune, load) failed because the file
// itself cannot be read as a database. Start-up thread only.
bool g_unreadableAtStart = false;

// Closes the cache after a failed step of the start-up, which has logged
// its error, and notes whether the file was to blame.
bool start_up_failed(int rc) {
  g_unreadableAtStart = g_unreadableAtStart || sqlite::unreadable_file(rc);
  pipeline_cache_abort();
  return false;
}

// Where the database lives; nothing when no directory was configured.
std::optional<std::filesystem::path> pipeline_cache_path() {
  const char* dir = g_config.pipelineCacheDir;
  if (dir == nullptr || *dir == '\0') {
    return std::nullopt;
  }
  return fs_path_from_string(dir) / "pipeline_cache.db";
}

bool prepare_pipeline_cache_db() {
  if (g_pipelineCacheBroken.load()) {
    return false;
  }
  if (g_pipelineCacheDb.load() != nullptr) {
    return true;
  }
  const std::optional<std::filesystem::path> path = pipeline_cache_path();
  if (!path) {
    // Only a renderer started without easel_initialize has no directory:
    // nothing is kept on disk then, and no file lands in the working folder.
    Log.debug("No pipeline cache directory; pipelines are cached in memory only");
    g_pipelineCacheBroken = true;
    return false;
  }
  const std::u8string utf8 = path->u8string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open(reinterpret_cast<const char*>(utf8.c_str()), &db);
  g_pipelineCacheDb = db;
  if (rc != SQLITE_OK) {
    Log.error("Failed to open pipeline cache database: {}", db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return start_up_failed(rc);
  }
  if ((rc = sqlite::exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) != SQLITE_OK) {
    Log.error("Failed to set pipeline cache pragmas: {}", sqlite3_errmsg(db));
    return start_up_failed(rc);
  }
  {
    sqlite::Transaction transaction(db, Log);
    if (!transaction.began()) {
      rc = sqlite3_extended_errcode(db);
      Log.error("Failed to begin pipeline cache schema transaction");
      return start_up_failed(rc);
    }
    // Each failure is logged before the roll-back, which replaces SQLite's
    // message.
    if ((rc = sqlite::exec(db, "CREATE TABLE IF NOT EXISTS easel_schema(value INTEGER);")) != SQLITE_OK) {
      Log.error("Failed to create pipeline cache schema table: {}", sqlite3_errmsg(db));
      transaction.rollback();
      return start_up_failed(rc);
    }
    bool found = false;
    if ((rc = sqlite::find_schema(db, kPipelineCacheSchema, found)) != SQLITE_OK) {
      Log.error("Failed to read pipeline cache schema version: {}", sqlite3_errmsg(db));
      transaction.rollback();
      return start_up_failed(rc);
    }
    if (!found &&
        (rc = sqlite::exec(db, fmt::format(fmt::runtime(kSchemaScript), kPipelineCacheSchema))) != SQLITE_OK) {
      Log.error("Failed to initialize pipeline cache schema: {}", sqlite3_errmsg(db));
      transaction.rollback();
      return start_up_failed(rc);
    }
    transaction.commit();
  }
  if ((rc = sqlite3_prepare_v3(db, kLoadSql, -1, SQLITE_PREPARE_PERSISTENT, &g_pipelineCacheLoadStmt, nullptr)) !=
      SQLITE_OK) {
    Log.error("Failed to prepare pipeline cache load statement: {}", sqlite3_errmsg(db));
    return start_up_failed(rc);
  }
  if ((rc = sqlite3_prepare_v3(db, kUpsertSql, -1, SQLITE_PREPARE_PERSISTENT, &g_pipelineCacheUpsertStmt,
                               nullptr)) != SQLITE_OK) {
    Log.error("Failed to prepare pipeline cache upsert statement: {}", sqlite3_errmsg(db));
    return start_up_failed(rc);
  }
  seed_pipeline_cache();
  return !g_pipelineCacheBroken.load();
}

bool prune_pipeline_cache() {
  sqlite3* db = g_pipelineCacheDb.load();
  const auto prune = [db](ShaderType type, uint32_t version) {
    return sqlite::exec(db, fmt::format("DELETE FROM pipeline_cache WHERE type = {} AND config_version < {}",
                                        static_cast<uint32_t>(type), version));
  };
  if (const int rc = prune(ShaderType::Clear, kClearConfigVersion); rc != SQLITE_OK) {
    Log.error("Failed to prune clear pipeline cache rows: {}", sqlite3_errmsg(db));
    return start_up_failed(rc);
  }
  if (const int rc = prune(ShaderType::GX, gx::kPipelineConfigVersion); rc != SQLITE_OK) {
    Log.error("Failed to prune GX pipeline cache rows: {}", sqlite3_errmsg(db));
    return start_up_failed(rc);
  }
  return true;
}

// A stored record that passed the size and hash checks: whether it may be
// built. Clear records of another version are skipped silently.
bool accept_record(const gfx::clear::PipelineConfig& config) {
  if (config.version != kClearConfigVersion) {
    return false;
  }
  // Like GX records, only the sample counts WebGPU creates.
  if (config.msaaSamples != 1 && config.msaaSamples != 4) {
    Log.warn("Skipping invalid cached clear pipeline configuration");
    return false;
  }
  return true;
}

bool accept_record(const gx::PipelineConfig& config) {
  if (!gx::valid_pipeline_config(config)) {
    Log.warn("Skipping invalid cached GX pipeline configuration");
    return false;
  }
  return true;
}

template <typename Config>
std::optional<Config> read_record(ShaderType type, uint64_t hash, const void* bytes, size_t size) {
  if (bytes == nullptr || size != sizeof(Config)) {
    return std::nullopt;
  }
  if (pipeline_hash(type, bytes, sizeof(Config)) != hash) {
    Log.warn("Skipping cached pipeline configuration with mismatched content hash");
    return std::nullopt;
  }
  Config config;
  std::memcpy(&config, bytes, sizeof(Config));
  if (!accept_record(config)) {
    return std::nullopt;
  }
  return config;
}

webgpu::RenderPipeline build(const gfx::clear::PipelineConfig& config) { return gfx::clear::create_pipeline(config); }
webgpu::RenderPipeline build(const gx::PipelineConfig& config) { return gx::create_pipeline(config); }

// Requests every stored configuration of one type and version, in stored
// first-use order, as background requests. False when the cache broke.
template <typename Config>
bool load_pipeline_cache_entries(ShaderType type, uint32_t version) {
  sqlite3* db = g_pipelineCacheDb.load();
  sqlite3_stmt* stmt = g_pipelineCacheLoadStmt;
  if (sqlite3_bind_int(stmt, 1, static_cast<int>(type)) != SQLITE_OK) {
    Log.error("Failed to bind pipeline cache load type: {}", sqlite3_errmsg(db));
    pipeline_cache_abort();
    return false;
  }
  if (sqlite3_bind_int64(stmt, 2, version) != SQLITE_OK) {
    Log.error("Failed to bind pipeline cache load config version: {}", sqlite3_errmsg(db));
    pipeline_cache_abort();
    return false;
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto hash = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
    const void* bytes = sqlite3_column_blob(stmt, 1);
    const int size = sqlite3_column_bytes(stmt, 1);
    const auto first = static_cast<uint32_t>(sqlite3_column_int64(stmt, 2));
    const std::optional<Config> record = read_record<Config>(type, hash, bytes, static_cast<size_t>(size));
    if (!record) {
      continue;
    }
    const Config& config = *record;
    find_pipeline_impl(
        type, &config, sizeof(Config), [&config] { return PipelineBuilder([config] { return build(config); }); },
        false, first);
  }
  if (rc != SQLITE_DONE) {
    Log.error("Failed to read pipeline cache rows: {}", sqlite3_errmsg(db));
    sqlite3_reset(stmt);
    return start_up_failed(rc);
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return true;
}

// One batch in one transaction; a failure closes the cache.
void write_batch(const std::deque<PipelineCacheWrite>& batch) {
  sqlite::Transaction transaction(g_pipelineCacheDb.load(), Log);
  if (!transaction.began()) {
    Log.error("Failed to begin pipeline cache write transaction");
    pipeline_cache_abort();
    return;
  }
  for (const PipelineCacheWrite& write : batch) {
    if (!write_pipeline_cache_record(write)) {
      // Before the abort closes the connection the guard holds.
      transaction.rollback();
      pipeline_cache_abort();
      return;
    }
  }
  // A failed commit loses the batch; the cache stays usable.
  transaction.commit();
}

void pipeline_cache_writer() {
  platform::SetCurrentThreadName("easel-cachedb");
  for (;;) {
    std::deque<PipelineCacheWrite> batch;
    {
      std::unique_lock lock(g_pipelineCacheWriterMutex);
      g_pipelineCacheWriterCv.wait(lock, [] {
        return g_pipelineCacheWriterStop || (!g_pipelineCacheWriterHeld && !g_pipelineCacheWriteQueue.empty());
      });
      if (g_pipelineCacheWriteQueue.empty()) {
        return;  // stopping with nothing left
      }
      batch.swap(g_pipelineCacheWriteQueue);
      g_pipelineCachePendingWrites.clear();
      g_pipelineCacheWriterBusy = true;
    }
    write_batch(batch);
    {
      std::lock_guard lock(g_pipelineCacheWriterMutex);
      g_pipelineCacheWriterBusy = false;
    }
    g_pipelineCacheIdleCv.notify_all();
    if (g_pipelineCacheBroken.load()) {
      return;
    }
  }
}

}  // namespace

sqlite3* pipeline_cache_connection() { return g_pipelineCacheDb.load(); }

std::optional<clear::PipelineConfig> cached_clear_record(uint64_t hash, const void* bytes, size_t size) {
  return read_record<clear::PipelineConfig>(ShaderType::Clear, hash, bytes, size);
}

std::optional<gx::PipelineConfig> cached_gx_record(uint64_t hash, const void* bytes, size_t size) {
  return read_record<gx::PipelineConfig>(ShaderType::GX, hash, bytes, size);
}

void pipeline_cache_abort() {
  g_pipelineCacheBroken = true;
  sqlite3_finalize(g_pipelineCacheLoadStmt);
  sqlite3_finalize(g_pipelineCacheUpsertStmt);
  g_pipelineCacheLoadStmt = nullptr;
  g_pipelineCacheUpsertStmt = nullptr;
  sqlite3_close(g_pipelineCacheDb.exchange(nullptr));
}

bool write_pipeline_cache_record(const PipelineCacheWrite& write) {
  sqlite3_stmt* stmt = g_pipelineCacheUpsertStmt;
  if (stmt == nullptr) {
    return false;
  }
  const auto fail = [stmt](const char* what) {
    Log.error("{}: {}", what, db_message());
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return false;
  };
  if (sqlite3_bind_int(stmt, 1, static_cast<int>(write.type)) != SQLITE_OK) {
    return fail("Failed to bind pipeline cache type");
  }
  if (sqlite3_bind_int64(stmt, 2, std::bit_cast<sqlite3_int64>(write.hash)) != SQLITE_OK) {
    return fail("Failed to bind pipeline cache hash");
  }
  if (sqlite3_bind_int64(stmt, 3, write.version) != SQLITE_OK) {
    return fail("Failed to bind pipeline cache config version");
  }
  if (sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(write.size)) != SQLITE_OK) {
    return fail("Failed to bind pipeline cache config size");
  }
  // A zero-length blob still has to be a blob (the column is NOT NULL).
  static const uint8_t kEmpty = 0;
  const void* bytes = write.config != nullptr ? static_cast<const void*>(write.config.get()) : &kEmpty;
  if (sqlite3_bind_blob64(stmt, 5, bytes, write.size, SQLITE_TRANSIENT) != SQLITE_OK) {
    return fail("Failed to bind pipeline cache config blob");
  }
  if (sqlite3_bind_int64(stmt, 6, write.firstFrame) != SQLITE_OK) {
    return fail("Failed to bind pipeline cache first-frame-used");
  }
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    return fail("Failed to upsert pipeline cache row");
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return true;
}

void enqueue_pipeline_cache_write(PipelineCacheWrite&& write) {
  if (g_pipelineCacheBroken.load() || g_pipelineCacheDb.load() == nullptr) {
    return;
  }
  {
    std::lock_guard lock(g_pipelineCacheWriterMutex);
    // One write per hash per batch: the first one wins.
    if (!g_pipelineCachePendingWrites.insert(write.hash).second) {
      return;
    }
    g_pipelineCacheWriteQueue.push_back(std::move(write));
  }
  g_pipelineCacheWriterCv.notify_one();
}

namespace {
bool open_and_load_pipeline_cache() {
  return prepare_pipeline_cache_db() && prune_pipeline_cache() &&
         load_pipeline_cache_entries<clear::PipelineConfig>(ShaderType::Clear, kClearConfigVersion) &&
         load_pipeline_cache_entries<gx::PipelineConfig>(ShaderType::GX, gx::kPipelineConfigVersion);
}
}  // namespace

void load_pipeline_cache() {
  g_pipelineCacheBroken = false;
  if (void (*loader)() = g_loader.load()) {
    loader();
    return;
  }
  g_unreadableAtStart = false;
  if (open_and_load_pipeline_cache() || !g_unreadableAtStart) {
    return;
  }
  // A torn write or a disk fault: left in place, the file broke the cache
  // and its prewarm at every later start too. Set aside once, the fresh file
  // has them again from the next start on; every other failure leaves the
  // file as it is.
  if (!sqlite::set_aside(*pipeline_cache_path(), Log, "pipeline cache")) {
    return;
  }
  g_pipelineCacheBroken = false;
  open_and_load_pipeline_cache();
}

void start_pipeline_cache_writer() {
  if (g_pipelineCacheBroken.load() || g_pipelineCacheDb.load() == nullptr) {
    return;
  }
  std::lock_guard lock(g_pipelineCacheWriterMutex);
  g_pipelineCacheWriterStop = false;
  g_pipelineCacheWriterThread = std::thread(pipeline_cache_writer);
  g_pipelineCacheWriterRunning = true;
}

void shutdown_pipeline_cache_db() {
  if (g_pipelineCacheWriterThread.joinable()) {
    {
      std::lock_guard lock(g_pipelineCacheWriterMutex);
      g_pipelineCacheWriterStop = true;
    }
    g_pipelineCacheWriterCv.notify_one();
    g_pipelineCacheWriterThread.join();
  }
  std::deque<PipelineCacheWrite> left;
  {
    std::lock_guard lock(g_pipelineCacheWriterMutex);
    g_pipelineCacheWriterStop = false;
    g_pipelineCacheWriterHeld = false;
    g_pipelineCacheWriterRunning = false;
    left.swap(g_pipelineCacheWriteQueue);
    g_pipelineCachePendingWrites.clear();
  }
  pipeline_cache_abort();
  g_pipelineCacheBroken = false;
}

void flush_pipeline_cache_db() {
  std::unique_lock lock(g_pipelineCacheWriterMutex);
  if (!g_pipelineCacheWriterRunning || g_pipelineCacheWriterHeld) {
    return;
  }
  g_pipelineCacheIdleCv.wait(lock, [] {
    return (g_pipelineCacheWriteQueue.empty() && !g_pipelineCacheWriterBusy) || g_pipelineCacheBroken.load();
  });
}

namespace test_seams {

void set_pipeline_cache_loader_for_testing(void (*loader)()) { g_loader = loader; }

void hold_pipeline_cache_writer_for_testing(bool held) {
  {
    std::lock_guard lock(g_pipelineCacheWriterMutex);
    g_pipelineCacheWriterHeld = held;
  }
  g_pipelineCacheWriterCv.notify_one();
}

bool pipeline_cache_db_open_for_testing() {
  return !g_pipelineCacheBroken.load() && g_pipelineCacheDb.load() != nullptr;
}

}  // namespace test_seams

}  // namespace easel::gfx
