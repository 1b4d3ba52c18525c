/*
 * Keeps blobs in a SQLite file across runs and serves them back by hashed key. Loads and stores
 * both take cache_mutex, open the database on demand through cache_init, then work inside one
 * transaction with a statement that was prepared at the open and is reset after use. A load writes
 * nothing to the file: it queues the keys of rows last dated on another day, and cache_shutdown
 * writes those dates in one batch before it finalises the statements and closes the connection.
 * Those dates decide what the next open prunes. A failed open latches cache_broken, after which
 * calls return early.
 */
#include "easel/webgpu/gpu_cache.h"

#include "easel/config.h"
#include "easel/log.h"
#include "easel/sqlite/sqlite.h"
#include "easel/system/system_info.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <xxhash.h>
#include <zstd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace easel::webgpu {
namespace {

const Module Log{"easel::gpu::cache"};

// Raise this when the table layout or the meaning of a column changes: a file in which this number
// is not found is deleted and rebuilt, not migrated.
constexpr uint32_t kSchemaVersion = 4;
// Counted in whole days: with today at 20000 the cutoff is 19970, so a row last used on day 19969
// goes and one from day 19970 stays.
constexpr int64_t PruneAfterDays = 30;
// Pruning more rows than this also compacts the file.
constexpr int64_t kVacuumAfterPrunedRows = 256;

// Passed through fmt, which fills the one pair of braces with kSchemaVersion; a literal brace
// added to the SQL would have to be doubled. The DROP and DELETE make the script work on a file
// that still holds an older schema.
constexpr const char* kSchemaScript =
    "CREATE TABLE IF NOT EXISTS easel_schema(value INTEGER);\n"
    "DROP TABLE IF EXISTS cache;\n"
    "CREATE TABLE cache (\n"
    "  key BLOB PRIMARY KEY NOT NULL,\n"
    "  value BLOB NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  compressed INTEGER NOT NULL,\n"
    "  last_used INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "DELETE FROM easel_schema;\n"
    "INSERT INTO easel_schema VALUES ({});";

using Key = std::array<uint8_t, 16>;

// Guards the connection, the three statements, cache_broken, compress_buffer and g_pendingTouches.
// It is not recursive, so code that holds it must not call the public functions that lock it.
std::mutex cache_mutex;
sqlite3* db = nullptr;
sqlite3_stmt* load_stmt = nullptr;
sqlite3_stmt* store_stmt = nullptr;
sqlite3_stmt* touch_stmt = nullptr;
// Set when an open fails or there is no cache directory, so that later calls do not retry;
// cache_shutdown leaves it set.
bool cache_broken = false;
std::vector<uint8_t> compress_buffer;
// Keys of found rows whose stored day was not today. A size query and the load that follows can
// queue the same key twice, which only repeats an identical update.
std::vector<Key> g_pendingTouches;

// Atomic because they are read and zeroed without cache_mutex.
std::atomic<uint64_t> g_lookups{0};
std::atomic<uint64_t> g_hits{0};
std::atomic<uint64_t> g_hitBytes{0};
std::atomic<uint64_t> g_stores{0};

std::atomic<bool> g_dayOverridden{false};
std::atomic<int64_t> g_dayOverride{0};

int64_t today() {
  if (g_dayOverridden.load()) {
    return g_dayOverride.load();
  }
  // Whole days since the epoch, changing at midnight UTC: 1700000000 seconds gives day 19675.
  return static_cast<int64_t>(std::time(nullptr)) / 86400;
}

// Only logs and passes the code on; callers that ignore the result carry on after a failure.
int check(int rc) {
  if (rc != SQLITE_OK) {
    Log.error("SQLite operation failed: {}", db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  return rc;
}

// The hash's low 64 bits, then its high 64 bits, each little-endian.
Key hash_key(const void* key, size_t size) {
  const XXH128_hash_t hash = XXH3_128bits_withSeed(key, size, 0);  // XXH128, seed 0
  Key out{};
  // Shifting instead of copying the struct gives the same key bytes whatever the host's byte
  // order: a low64 of 0x0102030405060708 puts 0x08 in out[0] and 0x01 in out[7]. Any other layout
  // would turn rows already on disk into misses.
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(hash.low64 >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(hash.high64 >> (8 * i));
  }
  return out;
}

// Statements must be finalised first: sqlite3_close refuses with SQLITE_BUSY while any remain, and
// the handle would be lost when db is cleared. Closing a null handle does nothing.
void close_db() {
  sqlite3_close(db);
  db = nullptr;
}

bool create_schema() {
  sqlite::Transaction transaction(db, Log);
  if (!transaction.began()) {
    Log.error("Failed to open schema transaction: {}", sqlite3_errmsg(db));
    return false;
  }
  if (sqlite::exec(db, fmt::format(fmt::runtime(kSchemaScript), kSchemaVersion)) != SQLITE_OK) {
    Log.error("Failed to create schema: {}", sqlite3_errmsg(db));
    return false;  // the guard rolls back
  }
  return transaction.commit();
}

// Opens the file and sets the pragmas; SQLite's code of the failure, which
// is logged.
int open_with_pragmas(const std::string& path, const char* openFailure) {
  // SQLite usually hands back a connection even when the open fails, so the caller must close db
  // on failure too; it is null only when memory ran out.
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc != SQLITE_OK) {
    Log.error("{}: {}", openFailure, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return rc;
  }
  // With WAL, synchronous=NORMAL can lose the latest commits in a power cut but keeps the database
  // consistent. For a cache, that costs only some misses.
  if ((rc = sqlite::exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) != SQLITE_OK) {
    Log.error("Failed to set pragmas: {}", sqlite3_errmsg(db));
  }
  return rc;
}

// SQLite's code of a failure that must fail the open (the file cannot be
// read as a database), else SQLITE_OK: any other failure is only logged.
int prune_stale_rows() {
  const int64_t cutoff = today() - PruneAfterDays;
  if (const int rc = sqlite::exec(db, fmt::format("DELETE FROM cache WHERE last_used < {}", cutoff));
      rc != SQLITE_OK) {
    Log.error("Failed to prune stale cache rows: {}", sqlite3_errmsg(db));
    return sqlite::unreadable_file(rc) ? rc : SQLITE_OK;
  }
  // Read straight after the DELETE, before another statement can change the count.
  const int64_t pruned = sqlite3_changes64(db);
  if (pruned == 0) {
    return SQLITE_OK;
  }
  Log.info("Pruned {} stale Dawn cache blobs (unused for {}+ days)", pruned, PruneAfterDays);
  // Deleting rows leaves free pages inside the file, and VACUUM gives them back by rewriting it,
  // which is worth doing only after a large prune: 256 rows do not trigger it, 257 do. It cannot
  // run inside a transaction, so prune_stale_rows must be called outside one.
  if (pruned > kVacuumAfterPrunedRows && sqlite::exec(db, "VACUUM;") != SQLITE_OK) {
    Log.warn("Failed to vacuum Dawn cache after pruning: {}", sqlite3_errmsg(db));
  }
  return SQLITE_OK;
}

// Finalising a null statement is a no-op, so this also cleans up when only some of the three were
// prepared.
void close_statements() {
  sqlite3_finalize(load_stmt);
  sqlite3_finalize(store_stmt);
  sqlite3_finalize(touch_stmt);
  load_stmt = store_stmt = touch_stmt = nullptr;
}

// One attempt at opening the file, making or checking its schema, pruning
// it and preparing the statements: true when the cache is ready; else the
// connection is closed again and `failure` holds SQLite's code of the
// failed step, which has been logged.
bool open_database(const std::filesystem::path& file, int& failure) {
  // sqlite3_open expects UTF-8, whereas path::string() may use another encoding on some platforms.
  const std::u8string utf8 = file.u8string();
  const std::string path(utf8.begin(), utf8.end());
  Log.debug("Using dawn cache at {}", path);
  const auto fail = [&failure](int rc) {
    failure = rc;
    close_statements();
    close_db();
    return false;
  };
  if (const int rc = open_with_pragmas(path, "Failed to open database"); rc != SQLITE_OK) {
    return fail(rc);
  }
  // Makes sure that the version lookup below has a table to read, even in a file that was only
  // just created.
  if (const int rc = sqlite::exec(db, "CREATE TABLE IF NOT EXISTS easel_schema(value INTEGER);"); rc != SQLITE_OK) {
    Log.error("Failed to create schema table: {}", sqlite3_errmsg(db));
    return fail(rc);
  }
  bool found = false;
  if (const int rc = sqlite::find_schema(db, kSchemaVersion, found); rc != SQLITE_OK) {
    Log.error("Failed to check schema table: {}", sqlite3_errmsg(db));
    return fail(rc);
  }
  if (!found) {
    Log.info("Dawn cache schema changed; recreating '{}'", path);
    // The connection is closed before its files are removed, and the -wal and -shm files go too,
    // because a leftover log must not be paired with a new database. Removal errors are ignored:
    // if the old file survives, it is reopened and the schema script clears it.
    close_db();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(path + "-wal", ignored);
    std::filesystem::remove(path + "-shm", ignored);
    if (const int rc = open_with_pragmas(path, "Failed to recreate database"); rc != SQLITE_OK) {
      return fail(rc);
    }
    if (!create_schema()) {
      // The error code is read as the argument, before fail closes the connection it comes from.
      return fail(sqlite3_extended_errcode(db));
    }
  } else if (const int rc = prune_stale_rows(); rc != SQLITE_OK) {
    return fail(rc);
  }
  int rc = SQLITE_OK;
  // The chain stops at the first failure, leaving its code in rc and the later statements null.
  // The persistent flag tells SQLite that these statements will be kept and reused for a long
  // time.
  if ((rc = sqlite3_prepare_v3(db, "SELECT value, size, compressed, last_used FROM cache WHERE key = ?", -1,
                               SQLITE_PREPARE_PERSISTENT, &load_stmt, nullptr)) != SQLITE_OK ||
      (rc = sqlite3_prepare_v3(db, "REPLACE INTO cache (key, value, size, compressed, last_used) VALUES (?, ?, ?, ?, ?)",
                               -1, SQLITE_PREPARE_PERSISTENT, &store_stmt, nullptr)) != SQLITE_OK ||
      (rc = sqlite3_prepare_v3(db, "UPDATE cache SET last_used = ? WHERE key = ?", -1, SQLITE_PREPARE_PERSISTENT,
                               &touch_stmt, nullptr)) != SQLITE_OK) {
    Log.error("Failed to prepare statement: {}", sqlite3_errmsg(db));
    return fail(rc);
  }
  return true;
}

bool init_failed() {
  Log.error("SQLite DB init failed");
  cache_broken = true;
  close_db();
  return false;
}

// Opens the database on first use; cache_mutex held.
bool cache_init() {
  if (cache_broken) {
    return false;
  }
  if (db != nullptr) {
    return true;
  }
  Log.debug("SQLite version {}", sqlite3_libversion());
  const char* dir = g_config.cachePath;
  // Checked before any path is built.
  if (dir == nullptr || *dir == '\0') {
    // Only a device made without easel_initialize has no cache directory:
    // no file is made in the working folder then.
    Log.debug("No cache directory; the Dawn blob cache is off");
    cache_broken = true;
    return false;
  }
  const std::filesystem::path file = fs_path_from_string(dir) / "dawn_cache.db";
  int failure = SQLITE_OK;
  if (open_database(file, failure)) {
    Log.debug("SQLite cache init succeeded");
    return true;
  }
  if (!sqlite::unreadable_file(failure)) {
    return init_failed();
  }
  // A torn write or a disk fault: left in place, the file turned the cache
  // off at every later start too. It is set aside once and a fresh one
  // made; every other failure leaves the file as it is.
  if (!sqlite::set_aside(file, Log, "Dawn cache") || !open_database(file, failure)) {
    return init_failed();
  }
  Log.debug("SQLite cache init succeeded");
  return true;
}

// A row is usable when its size is positive, its flag 0 or 1, and either
// its zstd frame declares exactly that size or its raw bytes are that many.
bool consistent(const void* value, int64_t bytes, int64_t size, int64_t compressed) {
  if (size <= 0 || (compressed != 0 && compressed != 1) || value == nullptr || bytes < 1) {
    return false;
  }
  if (compressed == 0) {
    return bytes == size;
  }
  // Reads only the frame header, so a bad size is caught without decompressing. Frames that do not
  // declare their size are refused; ZSTD_compress, which store_to_cache uses, does record it.
  const unsigned long long declared = ZSTD_getFrameContentSize(value, static_cast<size_t>(bytes));
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) {
    return false;
  }
  return declared == static_cast<unsigned long long>(size);
}

size_t load_row(const Key& key, void* value, size_t valueSize) {
  check(sqlite3_bind_blob(load_stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT));
  const int rc = sqlite3_step(load_stmt);
  if (rc == SQLITE_DONE) {
    return 0;
  }
  if (rc != SQLITE_ROW) {
    Log.error("Looking up cache key failed: {}", sqlite3_errmsg(db));
    return 0;
  }
  // This pointer belongs to the statement and stays valid only until it is stepped or reset, so
  // the copy or decompression must finish before load_from_cache resets load_stmt.
  const void* stored = sqlite3_column_blob(load_stmt, 0);
  const int64_t bytes = sqlite3_column_bytes(load_stmt, 0);
  const int64_t size = sqlite3_column_int64(load_stmt, 1);
  const int64_t compressed = sqlite3_column_int64(load_stmt, 2);
  const int64_t lastUsed = sqlite3_column_int64(load_stmt, 3);
  if (!consistent(stored, bytes, size, compressed)) {
    Log.error("Ignoring cache entry with inconsistent size or compression metadata");
    return 0;
  }
  if (value != nullptr) {
    g_hitBytes.fetch_add(static_cast<uint64_t>(size));
  } else {
    g_hits.fetch_add(1);
  }
  if (lastUsed != today()) {
    g_pendingTouches.push_back(key);
  }
  const auto result = static_cast<size_t>(size);
  if (value == nullptr || valueSize != result) {
    return result;
  }
  if (compressed == 0) {
    std::memcpy(value, stored, result);
    return result;
  }
  // Only the header has been checked so far, so damage in the frame's body first shows here. The
  // call then reports a miss, though the buffer may already have been partly written.
  const size_t got = ZSTD_decompress(value, valueSize, stored, static_cast<size_t>(bytes));
  if (ZSTD_isError(got)) {
    Log.error("zstd decompression error: {}", ZSTD_getErrorName(got));
    return 0;
  }
  if (got != result) {
    Log.error("zstd decompression size mismatch: expected {}, got {}", result, got);
    return 0;
  }
  return result;
}

}  // namespace

size_t load_from_cache(const void* key, size_t keySize, void* value, size_t valueSize, void*) {
  std::lock_guard lock(cache_mutex);
  if (!cache_init()) {
    return 0;
  }
  // Declared after the lock, so the guard is destroyed while cache_mutex is still held.
  sqlite::Transaction transaction(db, Log, "BEGIN");
  if (!transaction.began()) {
    Log.error("Failed to open load transaction");
    return 0;
  }
  // For a 1000-byte blob, a call without a buffer adds one lookup and one hit and returns 1000;
  // the call with a 1000-byte buffer then adds 1000 to the loaded bytes and fills it.
  if (value == nullptr) {
    g_lookups.fetch_add(1);
  }
  const size_t result = load_row(hash_key(key, keySize), value, valueSize);
  // Every path resets, so that the next call can bind its key; a load
  // never commits.
  check(sqlite3_reset(load_stmt));
  transaction.rollback();
  return result;
}

void store_to_cache(const void* key, size_t keySize, const void* value, size_t valueSize, void*) {
  std::lock_guard lock(cache_mutex);
  if (!cache_init()) {
    return;
  }
  sqlite::Transaction transaction(db, Log);
  if (!transaction.began()) {
    Log.error("Failed to open store transaction");
    return;
  }
  const size_t bound = ZSTD_compressBound(valueSize);
  if (ZSTD_isError(bound)) {
    Log.error("Failed to calculate ZSTD_compressBound: {}", ZSTD_getErrorName(bound));
    return;
  }
  // The buffer only grows, and is kept between stores until cache_shutdown frees it.
  if (compress_buffer.size() < bound) {
    compress_buffer.resize(bound);
  }
  const size_t packed = ZSTD_compress(compress_buffer.data(), bound, value, valueSize, 0);
  if (ZSTD_isError(packed)) {
    Log.error("ZSTD compression error: {}", ZSTD_getErrorName(packed));
    return;
  }
  // A 1000-byte value packed into 400 is stored as those 400 bytes with size 1000 and flag 1. If
  // packing gives 1000 bytes or more, the raw value is stored with flag 0.
  const bool compressed = packed < valueSize;
  const Key hashed = hash_key(key, keySize);
  check(sqlite3_bind_blob(store_stmt, 1, hashed.data(), static_cast<int>(hashed.size()), SQLITE_TRANSIENT));
  if (compressed) {
    // The buffer outlives the statement's use of it: it is only reused by
    // the next store, after this one reset the statement.
    check(sqlite3_bind_blob64(store_stmt, 2, compress_buffer.data(), packed, SQLITE_STATIC));
  } else {
    check(sqlite3_bind_blob64(store_stmt, 2, value, valueSize, SQLITE_TRANSIENT));
  }
  check(sqlite3_bind_int64(store_stmt, 3, static_cast<sqlite3_int64>(valueSize)));
  check(sqlite3_bind_int(store_stmt, 4, compressed ? 1 : 0));
  check(sqlite3_bind_int64(store_stmt, 5, today()));
  g_stores.fetch_add(1);
  const int rc = sqlite3_step(store_stmt);
  if (rc != SQLITE_DONE) {
    Log.error("Failed to insert row: {}", sqlite3_errmsg(db));
  }
  check(sqlite3_reset(store_stmt));
  // A reset keeps the bindings, so this drops the statement's pointer into compress_buffer, which
  // the next store may reallocate, or frees its copy of a raw value.
  check(sqlite3_bind_null(store_stmt, 2));
  if (rc == SQLITE_DONE) {
    transaction.commit();
  } else {
    transaction.rollback();
  }
}

void cache_shutdown() {
  std::lock_guard lock(cache_mutex);
  compress_buffer.clear();
  compress_buffer.shrink_to_fit();
  // Must come before the statements and the connection go. One transaction covers the whole batch,
  // so many updates cost a single commit; a key whose row no longer exists updates nothing and is
  // not an error.
  if (!g_pendingTouches.empty() && db != nullptr && touch_stmt != nullptr) {
    sqlite::Transaction transaction(db, Log);
    if (!transaction.began()) {
      Log.error("Failed to open touch transaction");
    } else {
      const int64_t day = today();
      for (const Key& key : g_pendingTouches) {
        check(sqlite3_bind_int64(touch_stmt, 1, day));
        check(sqlite3_bind_blob(touch_stmt, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT));
        if (sqlite3_step(touch_stmt) != SQLITE_DONE) {
          Log.error("Failed to refresh cache row age: {}", sqlite3_errmsg(db));
        }
        check(sqlite3_reset(touch_stmt));
      }
      transaction.commit();
    }
  }
  // Cleared even when the dates could not be written; those rows merely keep their older day.
  g_pendingTouches.clear();
  for (sqlite3_stmt** stmt : {&load_stmt, &store_stmt, &touch_stmt}) {
    if (*stmt != nullptr) {
      check(sqlite3_finalize(*stmt));
      *stmt = nullptr;
    }
  }
  if (db != nullptr) {
    check(sqlite3_close(db));
    db = nullptr;
  }
}

// Each counter is loaded separately, so the values may not belong to one instant while other
// threads use the cache.
BlobCacheStats blob_cache_stats() {
  BlobCacheStats stats;
  stats.lookups = g_lookups.load();
  stats.hits = g_hits.load();
  stats.stores = g_stores.load();
  stats.loadedBytes = g_hitBytes.load();
  return stats;
}

namespace test_seams {

void set_cache_day_for_testing(std::optional<int64_t> day) {
  // Stored before the flag, so a thread that sees the override switched on also sees its day.
  g_dayOverride = day.value_or(0);
  g_dayOverridden = day.has_value();
}

void reset_blob_cache_stats_for_testing() {
  g_lookups = 0;
  g_hits = 0;
  g_hitBytes = 0;
  g_stores = 0;
}

void reset_blob_cache_for_testing() {
  // Takes cache_mutex itself, so the lock below can only be taken once it has returned.
  cache_shutdown();
  std::lock_guard lock(cache_mutex);
  cache_broken = false;
}

}  // namespace test_seams

}  // namespace easel::webgpu
