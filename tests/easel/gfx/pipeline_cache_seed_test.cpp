// The bundled seed "initial_pipeline_cache.db": where it is looked for, the
// rows the merge refuses, how merged rows meet stored ones, and the
// read-only VFS it is read through.
#include "easel/gfx/pipeline_cache_db_detail.h"
#include "tests/easel/gfx/pipeline_cache_db_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace easel_test;
using easel::gfx::ShaderType;
namespace gfx = easel::gfx;
namespace gx = easel::gx;

// A null and an empty base both give the bare name. Otherwise a slash is added when the base does
// not already end in a separator, and a trailing backslash counts as one.
TEST(PipelineCacheSeedPath, OneSeparatorBetweenTheBaseFolderAndTheName) {
  const struct {
    const char* base;
    const char* path;
  } cases[] = {
      {nullptr, "initial_pipeline_cache.db"},
      {"", "initial_pipeline_cache.db"},
      {"/opt/game", "/opt/game/initial_pipeline_cache.db"},
      {"/opt/game/", "/opt/game/initial_pipeline_cache.db"},
      {"C:\\Game\\", "C:\\Game\\initial_pipeline_cache.db"},
  };
  for (const auto& c : cases) {
    // A null base is replaced in the message, as streaming a null char pointer is undefined.
    EXPECT_EQ(gfx::pipeline_cache_seed_path(c.base), c.path) << (c.base != nullptr ? c.base : "(null)");
  }
}

TEST_F(PipelineCacheFiles, WithoutASeedOneInfoLineAndTheCacheWorks) {
  // No seed was written, so this start finds none in the base folder.
  start();
  EXPECT_TRUE(gfx::test_seams::pipeline_cache_db_open_for_testing());
  EXPECT_EQ(count_lines(kCacheModule, "No bundled initial pipeline cache found at '" + seed_path().string() + "'"),
            1u)
      << LogCapture::dump();
  request(ShaderType::GX, gx_key(1));
  stop();
  SqliteFile db(db_path());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pipeline_cache"), 1);
}

TEST_F(PipelineCacheFiles, ASeedWithoutAValidRowStillCommits) {
  CacheRow type256 = row_of(ShaderType::GX, gx_key(1), 1);
  // 256 is one more than a byte can hold: cut to eight bits it would turn into 0, the type of
  // clear rows, so the value has to be checked before it is narrowed.
  type256.type = 256;
  CacheRow late = row_of(ShaderType::GX, gx_key(2), 1);
  // This is 2 to the power of 32, which would become frame 0 if it were cut to 32 bits.
  late.firstFrame = 4294967296;
  write_seed(seed_path(), {type256, late});
  start();
  // Refusing every row is not a failure of the merge: the summary line still appears, with zero
  // rows merged, and the cache stays open.
  EXPECT_EQ(count_lines(kCacheModule, "Seeded pipeline cache from '" + seed_path().string() +
                                          "' (0 rows merged, 2 rows skipped)"),
            1u)
      << LogCapture::dump();
  EXPECT_TRUE(gfx::test_seams::pipeline_cache_db_open_for_testing());
  stop();
  SqliteFile db(db_path());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pipeline_cache"), 0);
}

TEST_F(PipelineCacheFiles, EachMalformedSeedRowIsSkippedAndNeverStored) {
  const struct {
    const char* name;
    void (*change)(CacheRow&);
  } cases[] = {
      {"negative version", [](CacheRow& r) { r.version = -1; }},
      {"version above 32 bits", [](CacheRow& r) { r.version = int64_t{1} << 32; }},
      {"negative size", [](CacheRow& r) { r.size = -1; }},
      {"size unlike the bytes", [](CacheRow& r) { r.size -= 1; }},
      {"no bytes for a size", [](CacheRow& r) { r.nullBytes = true; }},
      {"negative first frame", [](CacheRow& r) { r.firstFrame = -1; }},
      {"negative type", [](CacheRow& r) { r.type = -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_database();
    std::filesystem::remove(seed_path());
    // Each change spoils one field of a good row, and a second, untouched row must still be
    // merged.
    CacheRow row = row_of(ShaderType::GX, gx_key(1), 1);
    c.change(row);
    write_seed(seed_path(), {row, row_of(ShaderType::GX, gx_key(2), 1)});
    LogCapture::clear();
    start();
    stop();
    EXPECT_EQ(count_lines(kCacheModule, "(1 rows merged, 1 rows skipped)"), 1u) << LogCapture::dump();
    SqliteFile db(db_path());
    // The query yields 1 for each stored row that has the good row's hash, so a single 1 proves
    // both the row count and which row it is. The hash is written as a signed number because
    // SQLite integers are signed.
    EXPECT_EQ(db.ints("SELECT hash = " + std::to_string(std::bit_cast<int64_t>(key_hash(ShaderType::GX, gx_key(2)))) +
                      " FROM pipeline_cache"),
              (std::vector<std::vector<int64_t>>{{1}}));
  }
}

TEST_F(PipelineCacheFiles, MergedRowsTakeTheSeedsBytesAndTheLowerFirstFrame) {
  create_database();
  const gx::PipelineConfig lowered = gx_key(1);
  const gx::PipelineConfig kept = gx_key(2);
  {
    SqliteFile db(db_path());
    // Both rows are stored at frame 10; the seed brings 3 for one and 20 for the other, so the
    // lower value must come from the seed once and from the file once.
    insert_rows(db, {row_of(ShaderType::GX, lowered, 10), row_of(ShaderType::GX, kept, 10)});
  }
  // Same identities, other bytes (a seed of another build).
  CacheRow seedLowered = row_of(ShaderType::GX, lowered, 3);
  CacheRow seedKept = row_of(ShaderType::GX, kept, 20);
  // The bytes change after row_of has computed the hash, so type and hash still match the stored
  // row and the two meet on the primary key. Byte 8 lies past the four version bytes, which keeps
  // the version column right.
  seedLowered.bytes[8] = 0x11;
  seedKept.bytes[8] = 0x22;
  write_seed(seed_path(), {seedLowered, seedKept});
  start();
  EXPECT_EQ(count_lines(kCacheModule, "(2 rows merged, 0 rows skipped)"), 1u) << LogCapture::dump();
  stop();
  SqliteFile db(db_path());
  const auto hashOf = [](const gx::PipelineConfig& c) {
    return std::to_string(std::bit_cast<int64_t>(key_hash(ShaderType::GX, c)));
  };
  EXPECT_EQ(db.scalar("SELECT first_frame_used FROM pipeline_cache WHERE hash = " + hashOf(lowered)), 3);
  // The frame stays at 10 because 20 is later, yet the bytes checked below still come from the
  // seed: the two columns are merged by different rules.
  EXPECT_EQ(db.scalar("SELECT first_frame_used FROM pipeline_cache WHERE hash = " + hashOf(kept)), 10);
  EXPECT_EQ(db.blob("SELECT config FROM pipeline_cache WHERE hash = " + hashOf(lowered)), seedLowered.bytes);
  EXPECT_EQ(db.blob("SELECT config FROM pipeline_cache WHERE hash = " + hashOf(kept)), seedKept.bytes);
}

TEST_F(PipelineCacheFiles, ATruncatedSeedCostsTheSeedOnly) {
  std::vector<CacheRow> rows;
  for (uint32_t id = 0; id < 40; ++id) {
    rows.push_back(row_of(ShaderType::GX, gx_key(id), id));
  }
  write_seed(seed_path(), rows);
  // The cut falls inside a page: with pages of 4096 bytes, half the file plus 1000 is never a page
  // boundary.
  std::filesystem::resize_file(seed_path(), std::filesystem::file_size(seed_path()) / 2 + 1000);
  start();
  EXPECT_TRUE(gfx::test_seams::pipeline_cache_db_open_for_testing()) << LogCapture::dump();
  EXPECT_EQ(count_lines(kCacheModule, "Seeded pipeline cache"), 0u) << LogCapture::dump();
  request(ShaderType::GX, gx_key(200));
  stop();
  SqliteFile db(db_path());
  // The one row is the request for key 200. None of the seed's keys, 0 to 39, may remain, even if
  // some were readable before the damage was met.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pipeline_cache"), 1);
}

// Looks up the seed's VFS by name and calls its methods directly, which reaches cases that SQLite
// itself would seldom produce.
class SeedVfs : public PipelineCacheFiles {
 protected:
  void SetUp() override {
    PipelineCacheFiles::SetUp();
    create_database();  // the first merge registers the VFS
    vfs_ = sqlite3_vfs_find("easel_pipeline_cache_sdl_vfs");
    ASSERT_NE(vfs_, nullptr);
    // SQLite leaves the storage for a file object to the caller. szOsFile counts bytes but is used
    // here as a count of 8-byte elements, so the buffer is larger than needed and suitably
    // aligned.
    file_.assign(static_cast<size_t>(vfs_->szOsFile), 0);
    path_ = (folder_ / "ten_bytes").string();
    // The temporary stream closes at the end of the statement, so the ten bytes are on disk before
    // a test opens the file.
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(file_.data()); }

  sqlite3_vfs* vfs_ = nullptr;
  std::vector<uint64_t> file_;
  std::string path_;
};

TEST_F(SeedVfs, AReadPastTheEndIsShortAndZeroFilled) {
  EXPECT_EQ(vfs_->szOsFile, 16);
  int outFlags = -1;
  // outFlags starts at -1, so the check below shows that the open really set it.
  ASSERT_EQ(vfs_->xOpen(vfs_, path_.c_str(), file(), SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags),
            SQLITE_OK);
  EXPECT_EQ(outFlags, SQLITE_OPEN_READONLY);
  const sqlite3_io_methods* io = file()->pMethods;
  sqlite3_int64 size = 0;
  EXPECT_EQ(io->xFileSize(file(), &size), SQLITE_OK);
  EXPECT_EQ(size, 10);

  const struct {
    int amount;
    int64_t offset;
    int result;
    std::string bytes;
  } reads[] = {
      {10, 0, SQLITE_OK, "0123456789"},
      {16, 4, SQLITE_IOERR_SHORT_READ, std::string("456789") + std::string(10, '\0')},
      {4, 20, SQLITE_IOERR_SHORT_READ, std::string(4, '\0')},
      {4, -1, SQLITE_IOERR_READ, std::string(4, '\xAA')},
  };
  for (const auto& r : reads) {
    // Filling the buffer with 0xAA tells zeros written by the read from bytes it left alone.
    // Reading 16 bytes at offset 4 returns the six that exist and ten zeros, as SQLite requires of
    // a short read; a negative offset fails and leaves the buffer untouched.
    std::string buffer(static_cast<size_t>(r.amount), '\xAA');
    EXPECT_EQ(io->xRead(file(), buffer.data(), r.amount, r.offset), r.result) << r.offset;
    EXPECT_EQ(buffer, r.bytes) << r.offset;
  }
  EXPECT_EQ(io->xWrite(file(), "x", 1, 0), SQLITE_READONLY);
  // The immutable flag tells SQLite that the file cannot change while it is open.
  EXPECT_EQ(io->xDeviceCharacteristics(file()), SQLITE_IOCAP_IMMUTABLE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN);
  EXPECT_EQ(io->xClose(file()), SQLITE_OK);
}

TEST_F(SeedVfs, OpeningForWritingIsRefused) {
  // The null last argument also checks that the caller may leave out the output flags.
  EXPECT_EQ(vfs_->xOpen(vfs_, path_.c_str(), file(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, nullptr),
            SQLITE_CANTOPEN);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(seed_path().string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            "easel_pipeline_cache_sdl_vfs"),
            SQLITE_CANTOPEN);
  // SQLite usually hands back a handle even when the open fails, and it has to be closed; closing
  // a null one does nothing.
  sqlite3_close(db);
  // The create flag was passed, so this makes sure that the refused open left no empty seed
  // behind.
  EXPECT_FALSE(std::filesystem::exists(seed_path()));
  EXPECT_EQ(vfs_->xDelete(vfs_, path_.c_str(), 0), SQLITE_READONLY);
  int result = -1;
  EXPECT_EQ(vfs_->xAccess(vfs_, path_.c_str(), SQLITE_ACCESS_EXISTS, &result), SQLITE_OK);
  EXPECT_EQ(result, 1);
  // The same file exists but is reported as not writable, so the answer depends on the kind of
  // access asked for.
  EXPECT_EQ(vfs_->xAccess(vfs_, path_.c_str(), SQLITE_ACCESS_READWRITE, &result), SQLITE_OK);
  EXPECT_EQ(result, 0);
}

}  // namespace
