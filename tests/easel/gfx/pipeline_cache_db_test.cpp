// "pipeline_cache.db" on real files: the schema rebuild, which stored rows
// the start-up load keeps, first uses recorded across two runs, one write
// per hash per batch, a directory that cannot hold the file, and a file
// SQLite cannot read.
#include "tests/easel/gfx/pipeline_cache_db_fixture.h"
#include "tests/easel/sqlite/damaged_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace easel_test;
using easel::gfx::ShaderType;
namespace gfx = easel::gfx;
namespace gx = easel::gx;

// Both markers must lead to a rebuild, and the rebuild must come before the merge: in the other
// order the seed's row would be dropped together with the old table.
TEST_F(PipelineCacheFiles, AnOutdatedOrEmptyMarkerRebuildsTheFileBeforeTheSeedIsMerged) {
  const gx::PipelineConfig seeded = gx_key(7);
  const struct {
    const char* name;
    const char* marker;
  } cases[] = {{"marker value 2", "INSERT INTO easel_schema VALUES (2);"}, {"empty marker table", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each case clears the files of the one before it.
    remove_database();
    std::filesystem::remove(seed_path());
    {
      // The inner scope closes this connection before the cache opens the same file.
      SqliteFile old(db_path());
      old.exec("CREATE TABLE easel_schema(value INTEGER);");
      old.exec(c.marker);
      // The old table has the right name but other columns, so it has to be replaced and not
      // merely reused.
      old.exec("CREATE TABLE pipeline_cache(type, hash, junk);");
      old.exec("INSERT INTO pipeline_cache VALUES (1, 2, 3);");
    }
    write_seed(seed_path(), {row_of(ShaderType::GX, seeded, 4)});
    start();
    // The seed's key is the one queued request, so the old row was not prewarmed.
    EXPECT_EQ(background(), (std::vector<uint64_t>{key_hash(ShaderType::GX, seeded)}));
    stop();
    SqliteFile db(db_path());
    EXPECT_EQ(db.texts("SELECT sql FROM sqlite_master WHERE name = 'pipeline_cache'"),
              (std::vector<std::string>{kPipelineCacheTableSql}));
    EXPECT_EQ(db.texts("SELECT sql FROM sqlite_master WHERE name = 'pipeline_cache_load_order_idx'"),
              (std::vector<std::string>{kPipelineCacheIndexSql}));
    // One marker row with value 1 remains: the outdated 2 was replaced, not joined by a second
    // row.
    EXPECT_EQ(db.ints("SELECT value FROM easel_schema"), (std::vector<std::vector<int64_t>>{{1}}));
    // The old row is gone; the seed's row arrived after the rebuild.
    EXPECT_EQ(db.ints("SELECT type, first_frame_used FROM pipeline_cache"),
              (std::vector<std::vector<int64_t>>{{1, 4}}));
  }
}

// Each case stores its row next to a reference row that must load, which shows that a refused row
// costs nothing but itself. row_of hashes the record after the change, so an invalid field reaches
// the field checks and is not caught earlier by the hash check.
TEST_F(PipelineCacheFiles, TheLoadKeepsOnlyRowsItCanBuild) {
  gfx::clear::PipelineConfig clearV2;
  clearV2.version = 2;
  gfx::clear::PipelineConfig clearSamples3;
  clearSamples3.msaaSamples = 3;
  // The key has one TEV stage, so that the cases changing stage 0 touch a stage in use.
  const auto gx_with = [](auto change) {
    gx::PipelineConfig config = gx_key(50);
    config.shaderConfig.numTevStages = 1;
    change(config);
    return config;
  };
  CacheRow offByOne = row_of(ShaderType::GX, gx_key(51), 2);
  // The content stays valid and the stored hash differs in its lowest bit, so nothing but the hash
  // comparison can refuse this row.
  offByOne.hash ^= 1;

  constexpr const char* kInvalidGx = "Skipping invalid cached GX pipeline configuration";
  constexpr const char* kMismatch = "Skipping cached pipeline configuration with mismatched content hash";
  const struct {
    const char* name;
    CacheRow row;
    const char* warning;  // null: skipped silently, or loaded
    bool loaded;
  } cases[] = {
      {"clear record of version 2", [&] {
         // row_of takes the version column from the first four bytes of the record, which say 2
         // here. Overwriting the column makes the two disagree, and the row must be dropped
         // without a warning.
         CacheRow row = row_of(ShaderType::Clear, clearV2, 2);
         row.version = 3;  // filed under the current version
         return row;
       }(), nullptr, false},
      {"clear record with 3 samples", row_of(ShaderType::Clear, clearSamples3, 2),
       "Skipping invalid cached clear pipeline configuration", false},
      {"GX sample count 3", row_of(ShaderType::GX, gx_with([](auto& c) { c.msaaSamples = 3; }), 2), kInvalidGx,
       false},
      {"GX logic op 16", row_of(ShaderType::GX, gx_with([](auto& c) { c.logicOp = 16; }), 2), kInvalidGx, false},
      {"hash off by one bit", offByOne, kMismatch, false},
      {"TEV op 5", row_of(ShaderType::GX, gx_with([](auto& c) { c.shaderConfig.tevStages[0].colorOp.op = 5; }), 2),
       kInvalidGx, false},
      {"konst selection 9", row_of(ShaderType::GX, gx_with([](auto& c) { c.shaderConfig.tevStages[0].kcSel = 9; }), 2),
       kInvalidGx, false},
      {"a lit channel with diffuse function 3", row_of(ShaderType::GX, gx_with([](auto& c) {
         c.shaderConfig.colorChannels[0].lightingEnabled = true;
         c.shaderConfig.colorChannels[0].diffFn = 3;
       }), 2), kInvalidGx, false},
      {"GX sample count 2", row_of(ShaderType::GX, gx_with([](auto& c) { c.msaaSamples = 2; }), 2), kInvalidGx,
       false},
      {"a shorter record", [] {
         // The size column is lowered along with the bytes, so the row agrees with itself but is
         // one byte short of a real key. Its hash is still that of the full record, yet no
         // mismatch warning is expected.
         CacheRow row = row_of(ShaderType::GX, gx_key(52), 2);
         row.bytes.pop_back();
         row.size = static_cast<int64_t>(row.bytes.size());
         return row;
       }(), nullptr, false},
      {"GX sample count 4", row_of(ShaderType::GX, gx_with([](auto& c) { c.msaaSamples = 4; }), 2), nullptr, true},
      {"clear record", row_of(ShaderType::Clear, gfx::clear::PipelineConfig{}, 2), nullptr, true},
  };
  const gx::PipelineConfig reference = gx_key(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_database();
    // A start and stop first gives the file its current schema, so the rows inserted next are not
    // lost to a rebuild.
    create_database();
    {
      SqliteFile db(db_path());
      // The reference is stored at frame 1 and the case at frame 2, which fixes their order in the
      // queue when both are GX rows.
      insert_rows(db, {row_of(ShaderType::GX, reference, 1), c.row});
    }
    // Lines from creating the database are dropped, so the counts below cover the start under
    // test.
    LogCapture::clear();
    start();
    std::vector<uint64_t> expected{key_hash(ShaderType::GX, reference)};
    if (c.loaded) {
      // Clear rows load first.
      const auto hash = static_cast<uint64_t>(c.row.hash);
      // Type comes before first frame in the load order: a clear row of frame 2 still precedes the
      // GX reference of frame 1, while a GX row of frame 2 follows it.
      expected.insert(c.row.type == 0 ? expected.begin() : expected.end(), hash);
    }
    EXPECT_EQ(background(), expected);
    // All three warnings are counted in every case, so a row refused for the wrong reason fails
    // the test too.
    for (const char* warning : {kInvalidGx, kMismatch, "Skipping invalid cached clear pipeline configuration"}) {
      const bool wanted = c.warning != nullptr && std::string(c.warning) == warning;
      EXPECT_EQ(count_lines(kCacheModule, warning), wanted ? 1u : 0u) << warning << "\n" << LogCapture::dump();
    }
    stop();
  }
}

TEST_F(PipelineCacheFiles, FirstUsesOfOneRunArePrewarmedInFrameOrderByTheNext) {
  // Indexed by frame number; ten slots cover the highest frame used, 9.
  uint64_t h[10] = {};
  start();
  // The requests are made out of frame order, so a queue in insertion order (5, 2, 9) would fail
  // the check after the restart.
  for (const uint32_t frame : {5u, 2u, 9u}) {
    gfx::test_seams::set_frame_index_for_testing(frame);
    h[frame] = request(ShaderType::GX, gx_key(frame));
  }
  // Stopping writes the queued rows out, so the next start finds them in the file.
  stop();

  start();
  EXPECT_EQ(background(), (std::vector<uint64_t>{h[2], h[5], h[9]}));
  for (const uint32_t frame : {2u, 5u, 9u}) {
    EXPECT_EQ(gfx::test_seams::pipeline_first_frame_for_testing(h[frame]), frame);
  }
  // Asked for at an earlier frame than stored: the file follows.
  gfx::test_seams::set_frame_index_for_testing(1);
  // Key 9 was stored with frame 9 and is now asked for at frame 1. The row is lowered and not
  // duplicated, so the file ends with frames 1, 2 and 5.
  request(ShaderType::GX, gx_key(9));
  stop();
  SqliteFile db(db_path());
  EXPECT_EQ(db.ints("SELECT first_frame_used FROM pipeline_cache ORDER BY first_frame_used"),
            (std::vector<std::vector<int64_t>>{{1}, {2}, {5}}));
}

// Triggers inside the database log every row that is written, which makes the number of writes
// visible and not just the final state.
TEST_F(PipelineCacheFiles, OneBatchWritesAHashOnceAndTheFirstWriteWins) {
  create_database();
  {
    SqliteFile db(db_path());
    db.exec("CREATE TABLE upserts(hash INTEGER, first INTEGER);");
    // Both kinds of write are logged, because writing a hash that is already stored could show up
    // as an update.
    db.exec("CREATE TRIGGER on_insert AFTER INSERT ON pipeline_cache BEGIN INSERT INTO upserts VALUES "
            "(NEW.hash, NEW.first_frame_used); END;");
    db.exec("CREATE TRIGGER on_update AFTER UPDATE ON pipeline_cache BEGIN INSERT INTO upserts VALUES "
            "(NEW.hash, NEW.first_frame_used); END;");
  }
  start();
  ASSERT_TRUE(gfx::test_seams::pipeline_cache_db_open_for_testing());
  // With the writer held, both writes below wait together and are taken as one batch.
  gfx::test_seams::hold_pipeline_cache_writer_for_testing(true);
  const gx::PipelineConfig key = gx_key(3);
  // The same key is queued at frame 7 and then at frame 3. The later write has the lower frame, so
  // the result tells whether the first one won.
  for (const uint32_t frame : {7u, 3u}) {
    // The write is built by hand and queued directly, without going through a pipeline request. It
    // owns a copy of the key's bytes, which moves into the queue with it.
    gfx::PipelineCacheWrite write;
    write.type = ShaderType::GX;
    write.hash = key_hash(ShaderType::GX, key);
    write.version = key.version;
    write.size = sizeof(key);
    write.config = std::make_unique<uint8_t[]>(sizeof(key));
    std::memcpy(write.config.get(), &key, sizeof(key));
    write.firstFrame = frame;
    gfx::enqueue_pipeline_cache_write(std::move(write));
  }
  // The writer is released before the stop, so that the shutdown can drain what is queued.
  gfx::test_seams::hold_pipeline_cache_writer_for_testing(false);
  stop();  // drains the batch
  SqliteFile db(db_path());
  // A single logged value of 7 shows one insert and no update; a second write for the hash would
  // add a row here.
  EXPECT_EQ(db.ints("SELECT first FROM upserts"), (std::vector<std::vector<int64_t>>{{7}}));
}

TEST_F(PipelineCacheFiles, AFolderThatCannotHoldTheFileLeavesPipelinesInMemory) {
  // The configuration keeps a plain pointer to this text, so the string has to outlive the start
  // and stop below.
  const std::string missing = (folder_ / "missing" / "deeper").string();
  easel::g_config.pipelineCacheDir = missing.c_str();
  start();
  EXPECT_FALSE(gfx::test_seams::pipeline_cache_db_open_for_testing());
  const uint64_t a = request(ShaderType::GX, gx_key(1));
  const uint64_t b = request(ShaderType::GX, gx_key(2));
  // Requests still queue (and would compile); nothing is written.
  EXPECT_EQ(background(), (std::vector<uint64_t>{a, b}));
  stop();
  EXPECT_EQ(count_lines(kCacheModule, "Failed to open pipeline cache database: "), 1u) << LogCapture::dump();
  // A failed open must not create the missing folders either.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

// ---- A file SQLite cannot read.
//
// Mend: a torn write or a disk fault left a file that broke the cache (and
// its prewarm) at every start. It is set aside once as
// "pipeline_cache.db.corrupt", with its write-ahead log, and a fresh file
// keeps the rows from then on; every other failure leaves the file alone.

class UnreadablePipelineCache : public PipelineCacheFiles {
 protected:
  // The suffix goes after ".corrupt", so the log that was set aside is
  // "pipeline_cache.db.corrupt-wal".
  std::filesystem::path aside(const char* suffix = "") const {
    return folder_ / (std::string("pipeline_cache.db.corrupt") + suffix);
  }
  // A real file with rows, made by a run.
  void make_real_database() {
    start();
    // Keys 0 to 23 are first used at frames 0 to 23, which gives 24 distinct rows.
    for (uint32_t id = 0; id < 24; ++id) {
      gfx::test_seams::set_frame_index_for_testing(id);
      request(ShaderType::GX, gx_key(id));
    }
    stop();
    // Back to the frame that SetUp chose, so later requests do not depend on this loop.
    gfx::test_seams::set_frame_index_for_testing(10);
  }
  static size_t set_aside_lines() {
    return count_lines(kCacheModule, "Set the unreadable pipeline cache aside as '");
  }
};

// Each kind of damage goes through two starts: the first sets the file aside and stores one new
// row, and the second must find exactly that row and set nothing aside.
TEST_F(UnreadablePipelineCache, IsSetAsideOnceAndTheNextStartHasItsCacheAgain) {
  const Damage damages[] = {
      {"random bytes", [this] { write_bytes(db_path(), random_bytes(3 * 4096, 1)); }, LogBeside::kNone},
      {"a real file cut short",
       [this] {
         make_real_database();
         cut_short(db_path(), 0.4);
       },
       LogBeside::kNone},
      {"a real file cut at a page boundary",
       [this] {
         make_real_database();
         // The first three pages of 4096 bytes stay intact, so the start of the file still looks
         // like a sound database.
         write_bytes(db_path(), read_bytes(db_path()).substr(0, 3 * 4096));
       },
       LogBeside::kNone},
      {"a real file whose rows' first page is overwritten",
       [this] {
         make_real_database();
         // Page 1, with the file header and the schema, is left whole; the damage sits where the
         // table's rows begin.
         overwrite_page(db_path(), root_page(db_path(), "pipeline_cache"));
       },
       LogBeside::kNone},
      {"a real file whose first page is overwritten, its write-ahead log beside it",
       [this] {
         make_real_database();
         // The log is made while the database is still readable, then page 1 is overwritten, and
         // the log is put beside the file last. Overwriting first would leave nothing to make a
         // log from.
         const std::string log =
             write_ahead_log_of(db_path(), {"UPDATE pipeline_cache SET first_frame_used = first_frame_used + 100;"});
         overwrite_page(db_path(), 1);
         write_bytes(folder_ / "pipeline_cache.db-wal", log);
       },
       LogBeside::kMergedBySqlite},
      {"random bytes with an empty write-ahead log beside them",
       [this] {
         write_bytes(db_path(), random_bytes(2 * 4096, 2));
         write_bytes(folder_ / "pipeline_cache.db-wal", "");
       },
       LogBeside::kLeftBeside},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    remove_database();
    LogCapture::clear();
    // What an older set-aside left: replaced, and its log removed.
    write_bytes(aside(), "older");
    // Together with the older file this checks both halves of the replacement: an old log left in
    // place would sit beside a database it does not belong to.
    write_bytes(aside("-wal"), "older log");
    damage.make();
    // The broken bytes are read before the start, because afterwards the path holds the fresh
    // file.
    const std::string broken = read_bytes(db_path());

    start();
    EXPECT_EQ(set_aside_lines(), 1u) << LogCapture::dump();
    EXPECT_TRUE(gfx::test_seams::pipeline_cache_db_open_for_testing()) << LogCapture::dump();
    // Key 200 is not among the 24 keys of the real file, so any row carried over from the broken
    // file would stand out in the next queue.
    const uint64_t kept = request(ShaderType::GX, gx_key(200));
    stop();
    // Where SQLite merged the log, the database file itself may have changed before it was moved,
    // so its bytes are not compared.
    if (damage.log != LogBeside::kMergedBySqlite) {
      EXPECT_TRUE(read_bytes(aside()) == broken) << "the broken bytes are kept as they were";
    }
    // A log is expected next to the set-aside file just when it was left beside the broken one; in
    // the other cases even the older log must be gone.
    EXPECT_EQ(std::filesystem::exists(aside("-wal")), damage.log == LogBeside::kLeftBeside);
    EXPECT_FALSE(std::filesystem::exists(aside("-shm")));

    // The next start reads the fresh file, which kept the row and nothing
    // of the broken one's.
    start();
    EXPECT_EQ(background(), (std::vector<uint64_t>{kept})) << LogCapture::dump();
    // The captured log was not cleared between the two starts, so a count still at 1 means the
    // second one set nothing aside.
    EXPECT_EQ(set_aside_lines(), 1u);
    stop();
  }
}

// A file that can be read, and failures that are not the file's, leave the
// file where it is: a locked file and a folder in its place turn the cache
// off for the run, as before.
TEST_F(UnreadablePipelineCache, EveryOtherFailureLeavesTheFileAlone) {
  make_real_database();
  start();
  EXPECT_EQ(background().size(), 24u);
  stop();

  {
    SqliteFile other(db_path());
    // A second connection keeps an exclusive transaction open, so the cache meets a sound file
    // that it cannot use.
    other.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM pipeline_cache WHERE hash = 0;");
    start();
    EXPECT_FALSE(gfx::test_seams::pipeline_cache_db_open_for_testing());
    stop();
    // The transaction is undone and the connection closes with the scope, so the next start finds
    // the file free and unchanged.
    other.exec("ROLLBACK;");
  }
  start();
  EXPECT_EQ(background().size(), 24u) << "the rows are all there";
  stop();

  remove_database();
  // A folder under the database's own name makes the open fail without there being a file to set
  // aside.
  std::filesystem::create_directories(db_path());
  start();
  EXPECT_FALSE(gfx::test_seams::pipeline_cache_db_open_for_testing());
  stop();
  EXPECT_TRUE(std::filesystem::is_directory(db_path()));

  // The captured log has not been cleared since SetUp, so this covers every start in the test.
  EXPECT_EQ(set_aside_lines(), 0u) << LogCapture::dump();
  EXPECT_FALSE(std::filesystem::exists(aside()));
}

TEST(PipelineConfigCheck, KeysTheBuilderMakesPassAndFieldsOutsideTheirTablesFail) {
  // Keys of real draws, from a fresh state and from one with a position
  // and lighting.
  gx::PipelineConfig fresh;
  gx::populate_pipeline_config(fresh, GX_TRIANGLES, GX_VTXFMT0);
  EXPECT_TRUE(gx::valid_pipeline_config(fresh));
  gx::GXState& state = gx::g_gxState;
  // The builder reads global state, so a copy is kept and restored as soon as the key is built,
  // before any check on it.
  const gx::GXState saved = state;
  state.vtxDesc[GX_VA_POS] = GX_DIRECT;
  state.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  state.vtxDesc[GX_VA_NRM] = GX_INDEX16;
  state.vtxFmts[0][GX_VA_NRM] = {GX_NRM_NBT3, GX_S16, 14};
  state.vtxDesc[GX_VA_CLR0] = GX_INDEX8;
  state.vtxFmts[0][GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA8, 0};
  state.numTevStages = 2;
  state.numTexGens = 1;
  state.colorChannelConfig[0].lightingEnabled = true;
  state.colorChannelConfig[0].diffFn = 2;
  state.colorChannelConfig[0].attnFn = 1;
  gx::PipelineConfig built;
  gx::populate_pipeline_config(built, GX_LINES, GX_VTXFMT0);
  state = saved;
  EXPECT_TRUE(gx::valid_pipeline_config(built));

  const struct {
    const char* name;
    void (*change)(gx::PipelineConfig&);
  } refused[] = {
      {"sample count 8", [](gx::PipelineConfig& c) { c.msaaSamples = 8; }},
      {"version 19", [](gx::PipelineConfig& c) { c.version = 19; }},
      {"alpha konst selection 12", [](gx::PipelineConfig& c) { c.shaderConfig.tevStages[3].kaSel = 12; }},
      {"compare op with a bias", [](gx::PipelineConfig& c) {
         c.shaderConfig.tevStages[0].alphaOp.op = 8;
         c.shaderConfig.tevStages[0].alphaOp.bias = 1;
       }},
      {"fog type 8", [](gx::PipelineConfig& c) { c.shaderConfig.fogType = 8; }},
      {"diffuse function 3", [](gx::PipelineConfig& c) { c.shaderConfig.colorChannels[0].diffFn = 3; }},
      {"indirect scale 9", [](gx::PipelineConfig& c) { c.shaderConfig.indStages[1].scaleT = 9; }},
      {"17 TEV stages", [](gx::PipelineConfig& c) { c.shaderConfig.numTevStages = 17; }},
      {"post matrix 126", [](gx::PipelineConfig& c) { c.shaderConfig.tcgs[2].postMatrix = 126; }},
      {"channel id 2", [](gx::PipelineConfig& c) { c.shaderConfig.tevStages[0].channelId = 2; }},
      {"a clamp byte of 2", [](gx::PipelineConfig& c) {
         // The byte is written directly, because assigning 2 to a bool would store true and the
         // bad value would never reach the key.
         reinterpret_cast<uint8_t*>(&c.shaderConfig.tevStages[0].colorOp.clamp)[0] = 2;
       }},
      {"a position of 4 components", [](gx::PipelineConfig& c) {
         // The other attribute fields get ordinary values, so that the component count is what
         // makes the key invalid: GX positions have two or three components.
         c.shaderConfig.attrs[GX_VA_POS].attrType = GX_DIRECT;
         c.shaderConfig.attrs[GX_VA_POS].compCount = 4;
         c.shaderConfig.attrs[GX_VA_POS].compType = GX_F32;
         c.shaderConfig.attrs[GX_VA_POS].indexCount = 1;
         c.shaderConfig.attrs[GX_VA_POS].littleEndian = 0;
       }},
      {"destination alpha 256", [](gx::PipelineConfig& c) { c.dstAlpha = 256; }},
      {"an opaque pixel without constant destination alpha",
       [](gx::PipelineConfig& c) { c.shaderConfig.shaderFlags |= gx::kOpaqueOutputAlphaFlag; }},
      {"constant destination alpha without the opaque pixel the builder sets", [](gx::PipelineConfig& c) {
         // 0x40 lies within the permitted 0 to 255, so this is not the range check of the case for
         // 256; what is wrong is the combination with the flag left unset.
         c.dstAlpha = 0x40;
         c.blendMode = 0;
       }},
      {"an unknown shader flag", [](gx::PipelineConfig& c) { c.shaderConfig.shaderFlags |= 0x40; }},
  };
  for (const auto& c : refused) {
    // Each change is made to a new copy of a key that passed above, so a refusal comes from that
    // change alone.
    gx::PipelineConfig config = built;
    c.change(config);
    EXPECT_FALSE(gx::valid_pipeline_config(config)) << c.name;
  }
}

}  // namespace
