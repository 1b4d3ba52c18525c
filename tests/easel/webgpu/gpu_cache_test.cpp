// "dawn_cache.db" through the two callbacks Dawn calls, on real files with
// an injected day: lookups and their counters, compression, rows that do
// not add up, the schema change, the prune with its VACUUM, last-used days
// written at shutdown, and a file SQLite cannot read.
#include "easel/config.h"
#include "easel/webgpu/gpu_cache.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/log_capture.h"
#include "tests/easel/sqlite/damaged_file.h"
#include "tests/easel/sqlite/sqlite_file.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using easel_test::LogCapture;
using easel_test::SqliteFile;
namespace webgpu = easel::webgpu;

constexpr int64_t kToday = 20000;
constexpr const char* kModule = "easel::gpu::cache";
constexpr const char* kInconsistent = "Ignoring cache entry with inconsistent size or compression metadata";

// The text repeats every 12 characters and i % 12 stops short of the literal's terminating zero,
// so zstd shrinks it well.
std::vector<uint8_t> compressible(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>("shader blob "[i % 12]);
  }
  return bytes;
}

// The seed is fixed, so calls with one size return the same bytes; blobs stored under several keys
// then differ by key alone.
std::vector<uint8_t> incompressible(size_t size) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  return bytes;
}

// The stored form of a key: XXH128, low half then high half, little-endian.
std::array<uint8_t, 16> stored_key(const std::string& key) {
  // The seed and the order of the halves must match what the cache computes, or rows written by
  // insert() would not be found. memcpy keeps the host's byte order, which is little-endian on a
  // little-endian machine.
  const XXH128_hash_t hash = XXH3_128bits_withSeed(key.data(), key.size(), 0);
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), &hash.low64, 8);
  std::memcpy(out.data() + 8, &hash.high64, 8);
  return out;
}

// The lock is held for the whole scan because other threads may be logging. A line counts once if
// it contains the text anywhere, so the start of a message that ends in a path is enough.
size_t count_lines(const std::string& text) {
  std::lock_guard lock(LogCapture::mutex());
  size_t n = 0;
  for (const easel_test::LogLine& line : LogCapture::lines()) {
    n += line.module == kModule && line.message.find(text) != std::string::npos;
  }
  return n;
}

// Runs a test on its own folder with a fixed day. The cache and g_config belong to the process,
// and cachePath points into dir_, so dir_ must stay unchanged until TearDown restores the
// configuration.
class BlobCache : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::clear();
    // A device an earlier test made without a cache folder leaves the cache off.
    webgpu::test_seams::reset_blob_cache_for_testing();
    saved_ = easel::g_config;
    dir_ = folder_.path().string();
    easel::g_config.cachePath = dir_.c_str();
    easel::g_config.logCallback = &LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
    webgpu::test_seams::set_cache_day_for_testing(kToday);
    webgpu::test_seams::reset_blob_cache_stats_for_testing();
  }
  void TearDown() override {
    // The cache is closed first, while the day and configuration it ran with are still in force;
    // the folder goes later, with the members.
    webgpu::test_seams::reset_blob_cache_for_testing();
    webgpu::test_seams::set_cache_day_for_testing(std::nullopt);
    easel::g_config = saved_;
  }

  // A null buffer of length 0 asks for the size alone: the uncompressed size, or 0 for a miss.
  static size_t size_of(const std::string& key) {
    return webgpu::load_from_cache(key.data(), key.size(), nullptr, 0, nullptr);
  }
  // Returns the blob's full size even when nothing was copied; the buffer is filled when its
  // length equals that size.
  static size_t load(const std::string& key, std::vector<uint8_t>& buffer) {
    return webgpu::load_from_cache(key.data(), key.size(), buffer.data(), buffer.size(), nullptr);
  }
  static void store(const std::string& key, const std::vector<uint8_t>& value) {
    webgpu::store_to_cache(key.data(), key.size(), value.data(), value.size(), nullptr);
  }
  // A current, empty file (opened by a lookup, then closed).
  void create_database() {
    size_of("nothing");
    webgpu::cache_shutdown();
    webgpu::test_seams::reset_blob_cache_stats_for_testing();
  }
  // Writes a row without going through the cache and takes the metadata as given, unchecked. That
  // is how tests get old or contradictory rows. The table must exist, and the bindings follow its
  // column order.
  void insert(SqliteFile& db, const std::string& key, const std::vector<uint8_t>& value, int64_t size,
              int64_t compressed, int64_t lastUsed) {
    const std::array<uint8_t, 16> k = stored_key(key);
    db.run("INSERT INTO cache VALUES (?, ?, ?, ?, ?)", [&](sqlite3_stmt* stmt) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the bindings do not depend on how long
      // k and value live.
      sqlite3_bind_blob(stmt, 1, k.data(), 16, SQLITE_TRANSIENT);
      sqlite3_bind_blob(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 3, size);
      sqlite3_bind_int64(stmt, 4, compressed);
      sqlite3_bind_int64(stmt, 5, lastUsed);
    });
  }
  std::filesystem::path db_path() const { return folder_ / "dawn_cache.db"; }

  config_test::TempFolder folder_;
  std::string dir_;
  EaselInitConfig saved_{};
};

TEST_F(BlobCache, ASizeQueryForAMissingKeyCountsOneLookupAndNoHit) {
  EXPECT_EQ(size_of("missing"), 0u);
  const webgpu::BlobCacheStats stats = webgpu::blob_cache_stats();
  EXPECT_EQ(stats.lookups, 1u);
  EXPECT_EQ(stats.hits, 0u);
  EXPECT_EQ(stats.loadedBytes, 0u);
}

TEST_F(BlobCache, ACompressedBlobComesBackExactlyAndIsCounted) {
  const std::vector<uint8_t> blob = compressible(1000);
  store("pipeline", blob);
  EXPECT_EQ(size_of("pipeline"), 1000u);
  std::vector<uint8_t> buffer(1000, 0);
  EXPECT_EQ(load("pipeline", buffer), 1000u);
  EXPECT_EQ(buffer, blob);
  const webgpu::BlobCacheStats stats = webgpu::blob_cache_stats();
  // The size query counted the lookup and the load adds none, so the pair reads as one lookup, one
  // hit and 1000 bytes.
  EXPECT_EQ(stats.lookups, 1u);
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.loadedBytes, 1000u);
  EXPECT_EQ(stats.stores, 1u);
  webgpu::cache_shutdown();
  SqliteFile db(db_path());
  // The exact compressed length is zstd's affair, so the query asks whether it is below 1000;
  // SQLite answers 1 for true, the third number in the row.
  const auto row = db.ints("SELECT size, compressed, length(value) < 1000, last_used FROM cache");
  EXPECT_EQ(row, (std::vector<std::vector<int64_t>>{{1000, 1, 1, kToday}}));
}

TEST_F(BlobCache, ABufferOfAnotherSizeIsLeftUntouched) {
  store("pipeline", compressible(1000));
  // One byte too few and one too many are both refused, though the larger buffer could hold the
  // blob. The 0xCD filling would show a stray write.
  for (const size_t size : {999u, 1001u}) {
    std::vector<uint8_t> buffer(size, 0xCD);
    EXPECT_EQ(load("pipeline", buffer), 1000u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(size, 0xCD));
  }
}

TEST_F(BlobCache, AnIncompressibleBlobIsStoredRaw) {
  const std::vector<uint8_t> blob = incompressible(1000);
  store("shader", blob);
  std::vector<uint8_t> buffer(1000);
  EXPECT_EQ(load("shader", buffer), 1000u);
  EXPECT_EQ(buffer, blob);
  webgpu::cache_shutdown();
  SqliteFile db(db_path());
  EXPECT_EQ(db.ints("SELECT size, compressed, length(value) FROM cache"),
            (std::vector<std::vector<int64_t>>{{1000, 0, 1000}}));
  EXPECT_EQ(db.blob("SELECT value FROM cache"), blob);
}

TEST_F(BlobCache, RowsWhoseMetadataDoesNotAddUpAreMisses) {
  const std::vector<uint8_t> blob = compressible(1000);
  std::vector<uint8_t> frame(ZSTD_compressBound(blob.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), blob.data(), blob.size(), 0));
  // The same bytes in a frame that does not declare its size.
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // ZSTD_e_end on the first call tells zstd the whole input size, which it would put in the frame
  // header. With the flag off, a reader cannot learn the size from the frame.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::vector<uint8_t> unsized(ZSTD_compressBound(blob.size()));
  ZSTD_inBuffer in{blob.data(), blob.size(), 0};
  ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
  unsized.resize(out.pos);
  ZSTD_freeCCtx(context);

  // Between them the rows break these rules: compressed is 0 or 1, size is above 0, a frame
  // declares its content size, that size equals the size column, and raw bytes number exactly
  // size. In the last two cases 1000 bytes stand against a size of 999.
  const struct {
    const char* name;
    std::vector<uint8_t> value;
    int64_t size;
    int64_t compressed;
  } cases[] = {
      {"compressed 2", frame, 1000, 2},
      {"size 0", blob, 0, 0},
      {"frame without a content size", unsized, 1000, 1},
      {"frame declaring another size", frame, 999, 1},
      {"raw bytes of another count", blob, 999, 0},
  };
  create_database();
  {
    SqliteFile db(db_path());
    for (const auto& c : cases) {
      insert(db, c.name, c.value, c.size, c.compressed, kToday);
    }
  }
  for (const auto& c : cases) {
    LogCapture::clear();
    EXPECT_EQ(size_of(c.name), 0u) << c.name;
    // The buffer matches the size the row claims, so its length cannot be the reason for the miss.
    // For size 0 it gets one byte, because an empty vector could pass a null pointer and turn the
    // load into a size query.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(c.size, 1)), 0xCD);
    EXPECT_EQ(load(c.name, buffer), 0u) << c.name;
    EXPECT_EQ(count_lines(kInconsistent), 2u) << c.name << "\n" << LogCapture::dump();
  }
  EXPECT_EQ(webgpu::blob_cache_stats().hits, 0u);
  EXPECT_EQ(webgpu::blob_cache_stats().loadedBytes, 0u);
}

TEST_F(BlobCache, AnOlderSchemaRecreatesTheFileAndItsCompanions) {
  {
    SqliteFile old(db_path());
    old.exec("CREATE TABLE easel_schema(value INTEGER); INSERT INTO easel_schema VALUES (1);");
    old.exec("CREATE TABLE cache(key BLOB, value BLOB); INSERT INTO cache VALUES (x'01', x'02');");
  }
  // SQLite finds a write-ahead log by the database's name, so leftovers would sit beside the new
  // file as if they were its own. They are written once the connection above is closed.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::ofstream(db_path().string() + suffix, std::ios::binary) << std::string(100, 'z');
  }
  EXPECT_EQ(size_of("anything"), 0u);
  EXPECT_EQ(count_lines("Dawn cache schema changed; recreating '" + db_path().string() + "'"), 1u)
      << LogCapture::dump();
  store("anything", compressible(100));
  EXPECT_EQ(size_of("anything"), 100u);
  webgpu::cache_shutdown();
  SqliteFile db(db_path());
  EXPECT_EQ(db.ints("SELECT value FROM easel_schema"), (std::vector<std::vector<int64_t>>{{4}}));
  EXPECT_EQ(db.ints("SELECT size FROM cache"), (std::vector<std::vector<int64_t>>{{100}}));
}

TEST_F(BlobCache, RowsUnusedForMoreThan30DaysArePrunedAtOpen) {
  create_database();
  {
    SqliteFile db(db_path());
    // The limit is strict: with today at 20000, day 19969 goes and day 19970 stays.
    insert(db, "31 days", compressible(10), 10, 0, kToday - 31);
    insert(db, "30 days", compressible(10), 10, 0, kToday - 30);
  }
  EXPECT_EQ(size_of("31 days"), 0u);
  EXPECT_EQ(size_of("30 days"), 10u);
  EXPECT_EQ(count_lines("Pruned 1 stale Dawn cache blobs (unused for 30+ days)"), 1u) << LogCapture::dump();
}

TEST_F(BlobCache, PruningMoreThan256RowsCompactsTheFile) {
  // 256 pruned rows are still a plain delete; the 257th brings the VACUUM.
  for (const int64_t stale : {256, 257}) {
    SCOPED_TRACE(stale);
    webgpu::test_seams::reset_blob_cache_for_testing();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(db_path().string() + suffix);
    }
    create_database();
    {
      SqliteFile db(db_path());
      db.exec("BEGIN");
      for (int64_t i = 0; i < stale; ++i) {
        // At 2000 raw bytes a row the stale rows fill about half a megabyte, so deleting them
        // empties whole pages for freelist_count to see.
        insert(db, "stale " + std::to_string(i), incompressible(2000), 2000, 0, kToday - 40);
      }
      insert(db, "fresh", compressible(10), 10, 0, kToday);
      db.exec("COMMIT");
    }
    EXPECT_EQ(size_of("fresh"), 10u);
    webgpu::cache_shutdown();
    SqliteFile db(db_path());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM cache"), 1);
    // A VACUUM leaves no free pages behind; a plain delete does.
    const int64_t freePages = db.scalar("PRAGMA freelist_count");
    if (stale > 256) {
      EXPECT_EQ(freePages, 0);
    } else {
      EXPECT_GT(freePages, 0);
    }
  }
}

TEST_F(BlobCache, AStaleRowFoundTwiceIsTouchedTwiceAtShutdownToToday) {
  create_database();
  {
    SqliteFile db(db_path());
    insert(db, "stale", compressible(10), 10, 0, kToday - 5);
    insert(db, "today", compressible(10), 10, 0, kToday);
    db.exec("CREATE TABLE touches(day INTEGER);");
    // The trigger notes a row per update of last_used, so the table tells how often a day was
    // written, which the final value would not.
    db.exec("CREATE TRIGGER touched AFTER UPDATE OF last_used ON cache BEGIN INSERT INTO touches VALUES "
            "(NEW.last_used); END;");
  }
  // The size query and the load both find the row, giving two touches; "today" already carries the
  // current day and gives none.
  EXPECT_EQ(size_of("stale"), 10u);
  std::vector<uint8_t> buffer(10);
  EXPECT_EQ(load("stale", buffer), 10u);
  EXPECT_EQ(size_of("today"), 10u);
  {
    SqliteFile db(db_path());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM touches"), 0);  // nothing before shutdown
  }
  webgpu::cache_shutdown();
  SqliteFile db(db_path());
  EXPECT_EQ(db.ints("SELECT day FROM touches"), (std::vector<std::vector<int64_t>>{{kToday}, {kToday}}));
  EXPECT_EQ(db.scalar("SELECT last_used FROM cache WHERE size = 10 AND last_used != " + std::to_string(kToday)), -1);
}

TEST_F(BlobCache, WithoutAUsableFolderEveryCallIsAMiss) {
  const std::string missing = (folder_ / "missing" / "deeper").string();
  easel::g_config.cachePath = missing.c_str();
  store("key", compressible(100));
  EXPECT_EQ(size_of("key"), 0u);
  // The store and the lookup share one line: a failed open is remembered and not tried again until
  // the cache is reset.
  EXPECT_EQ(count_lines("SQLite DB init failed"), 1u) << LogCapture::dump();
  EXPECT_EQ(webgpu::blob_cache_stats().stores, 0u);
}

// ---- A file SQLite cannot read.
//
// Mend: a torn write or a disk fault left a file that turned the cache off
// at every start. It is set aside once as "dawn_cache.db.corrupt", with
// what lies beside it, and a fresh file keeps the blobs from then on; every
// other failure leaves the file alone.

class UnreadableBlobCache : public BlobCache {
 protected:
  // The suffix goes after ".corrupt", so a database set aside and its log still have names that
  // SQLite pairs.
  std::filesystem::path aside(const char* suffix = "") const {
    return folder_ / (std::string("dawn_cache.db.corrupt") + suffix);
  }
  // A real file with rows over many pages, made by a run.
  void make_real_database() {
    for (int i = 0; i < 30; ++i) {
      store("blob " + std::to_string(i), incompressible(3000));
    }
    webgpu::cache_shutdown();
  }
  static size_t set_aside_lines() { return count_lines("Set the unreadable Dawn cache aside as '"); }
  // What the next start of the program sees: the cache closed, a failed
  // open forgotten.
  static void next_start() { webgpu::test_seams::reset_blob_cache_for_testing(); }
};

TEST_F(UnreadableBlobCache, IsSetAsideOnceAndTheNextStartHasItsCacheAgain) {
  using easel_test::Damage;
  using easel_test::LogBeside;
  const Damage damages[] = {
      {"random bytes", [this] { easel_test::write_bytes(db_path(), easel_test::random_bytes(3 * 4096, 1)); },
       LogBeside::kNone},
      {"a real file cut short",
       [this] {
         make_real_database();
         easel_test::cut_short(db_path(), 0.4);
       },
       LogBeside::kNone},
      {"a real file whose rows' first page is overwritten (found by the prune)",
       [this] {
         make_real_database();
         // Page 1 with the schema stays whole, so the file still passes for a database until
         // something reads the table.
         easel_test::overwrite_page(db_path(), easel_test::root_page(db_path(), "cache"));
       },
       LogBeside::kNone},
      {"a real file whose first page is overwritten, its write-ahead log beside it",
       [this] {
         make_real_database();
         // The log is taken while the file is still readable and written back after page 1 is
         // overwritten. SQLite may merge it into the file on opening, so this case skips the byte
         // comparison below.
         const std::string log = easel_test::write_ahead_log_of(db_path(), {"UPDATE cache SET last_used = 1;"});
         easel_test::overwrite_page(db_path(), 1);
         easel_test::write_bytes(folder_ / "dawn_cache.db-wal", log);
       },
       LogBeside::kMergedBySqlite},
      {"random bytes with an empty write-ahead log beside them",
       [this] {
         easel_test::write_bytes(db_path(), easel_test::random_bytes(2 * 4096, 2));
         easel_test::write_bytes(folder_ / "dawn_cache.db-wal", "");
       },
       LogBeside::kLeftBeside},
  };
  const std::vector<uint8_t> blob = compressible(1000);
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    next_start();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(db_path().string() + suffix);
    }
    damage.make();
    LogCapture::clear();
    // Files set aside earlier are in the way. The old database is replaced, and the old log must
    // go as well, or it would end up next to a database it does not belong to.
    easel_test::write_bytes(aside(), "older");
    easel_test::write_bytes(aside("-wal"), "older log");
    const std::string broken = easel_test::read_bytes(db_path());

    // This one call opens the file, finds it broken, moves it, makes a fresh one and stores the
    // blob there.
    store("kept", blob);
    EXPECT_EQ(set_aside_lines(), 1u) << LogCapture::dump();
    EXPECT_EQ(size_of("kept"), blob.size()) << "the fresh file serves this run";
    webgpu::cache_shutdown();
    if (damage.log != LogBeside::kMergedBySqlite) {
      EXPECT_TRUE(easel_test::read_bytes(aside()) == broken) << "the broken bytes are kept as they were";
    }
    EXPECT_EQ(std::filesystem::exists(aside("-wal")), damage.log == LogBeside::kLeftBeside);
    EXPECT_FALSE(std::filesystem::exists(aside("-shm")));

    next_start();
    std::vector<uint8_t> buffer(blob.size());
    EXPECT_EQ(load("kept", buffer), blob.size());
    EXPECT_EQ(buffer, blob);
    EXPECT_EQ(size_of("blob 3"), 0u) << "nothing of the broken file";
    // The log was not cleared in between, so a count still at 1 means the second start moved
    // nothing.
    EXPECT_EQ(set_aside_lines(), 1u);
  }
}

// A locked file and a folder in its place turn the cache off for the run,
// as before, and leave the file where it is.
TEST_F(UnreadableBlobCache, EveryOtherFailureLeavesTheFileAlone) {
  make_real_database();
  {
    SqliteFile other(db_path());
    // The stored sizes are 3000, so the delete removes nothing; the statements serve to hold the
    // lock until the ROLLBACK.
    other.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM cache WHERE size = 0;");
    next_start();
    EXPECT_EQ(size_of("blob 1"), 0u);
    EXPECT_EQ(count_lines("SQLite DB init failed"), 1u) << LogCapture::dump();
    other.exec("ROLLBACK;");
  }
  // The failed open is remembered, so a reset is needed before the unlocked file is tried again.
  next_start();
  EXPECT_EQ(size_of("blob 1"), 3000u) << "the rows are all there";

  next_start();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(db_path().string() + suffix);
  }
  // SQLite cannot open a directory as a database, but that says nothing about damaged content, so
  // it must stay.
  std::filesystem::create_directories(db_path());
  EXPECT_EQ(size_of("blob 1"), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(db_path()));

  EXPECT_EQ(set_aside_lines(), 0u) << LogCapture::dump();
  EXPECT_FALSE(std::filesystem::exists(aside()));
}

// Dawn asks from several threads at once, the first time too: the broken
// file is set aside once, and every store lands in the fresh one.
TEST_F(UnreadableBlobCache, ThreadsThatOpenItAtOnceSetItAsideOnce) {
  easel_test::write_bytes(db_path(), easel_test::random_bytes(3 * 4096, 3));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. The sizes 500 to 507 differ by
    // thread, so a blob returned for the wrong key would show.
    threads.emplace_back([t] {
      const std::string key = "thread " + std::to_string(t);
      store(key, compressible(500 + static_cast<size_t>(t)));
      EXPECT_EQ(size_of(key), 500u + static_cast<size_t>(t));
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(set_aside_lines(), 1u) << LogCapture::dump();
  // Looking the keys up after a reopen shows that the blobs reached the fresh file and not just
  // the open cache.
  next_start();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(size_of("thread " + std::to_string(t)), 500u + static_cast<size_t>(t)) << t;
  }
}

}  // namespace
