// The pipeline cache with fake builders (no device): which requests queue,
// which compile at once, the order workers take them in, first-use rows for
// the persistent cache, the frame-end budget without workers and the
// prewarm summary.
#include "easel/config.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/pipeline_cache_db.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "easel/gfx/stats.h"
#include "easel/gx/shader_config.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/log_capture.h"
#include "tests/easel/sqlite/sqlite_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace easel::gfx;
using easel_test::LogCapture;

// Gives the pipeline cache builders that compile nothing real and merely note their id and the
// thread they ran on, so a test can read back what was built, in which order and by whom. A
// request goes through find_pipeline_impl, which queues the key or builds it at once, and the
// builder appends to one shared record. Worker threads and the test thread both reach that record,
// hence its mutex. The fixture empties it, fixes the frame index and shuts the cache down after
// the test; start() has to come before the requests. Tests that hold the workers inspect the
// queues, the others let builds run.
struct Builds {
  std::mutex mutex;
  std::vector<uint32_t> ids;
  std::vector<std::thread::id> threads;
};

// A function-local static is constructed once even when several threads call this first, so
// workers and test share the same record.
Builds& builds() {
  static Builds instance;
  return instance;
}

// Returns a copy made under the lock, so the caller can compare it while workers go on appending.
// The mutex is not recursive: do not call this while holding it.
std::vector<uint32_t> built_ids() {
  std::lock_guard lock(builds().mutex);
  return builds().ids;
}

// A key told apart by id; its builder records the id and the thread.
uint64_t request(ShaderType type, uint32_t id, bool persist = true, std::optional<uint32_t> firstFrame = {}) {
  // The id goes into the version field and the rest keeps its defaults. Two requests with the same
  // id therefore have the same key bytes and hash, which is how the tests ask for one pipeline
  // twice.
  easel::gx::PipelineConfig config;
  config.version = id;
  return find_pipeline_impl(
      type, &config, sizeof(config),
      [id] {
        // Both lambdas hold id by value, because the builder may run on a worker after this call
        // has returned.
        return PipelineBuilder([id] {
          std::lock_guard lock(builds().mutex);
          builds().ids.push_back(id);
          builds().threads.push_back(std::this_thread::get_id());
          return easel::webgpu::RenderPipeline{};
        });
      },
      persist, firstFrame);
}

// Works out the hash without requesting anything. The key must be filled exactly as in request(),
// and the type is fixed to GX, so it does not match a Clear request.
uint64_t hash_of(uint32_t id) {
  easel::gx::PipelineConfig config;
  config.version = id;
  return pipeline_hash(ShaderType::GX, &config, sizeof(config));
}

// Asks without waiting: a hash that is still queued gives false even while the workers are held,
// where a wait would block.
bool compiled(uint64_t hash) {
  easel::webgpu::RenderPipeline pipeline;
  return try_pipeline(hash, pipeline);
}

size_t summary_lines() {
  size_t n = 0;
  for (const easel_test::LogLine& line : LogCapture::lines()) {
    // The comparison adds 1 for a matching line and 0 otherwise. Only the start of the message is
    // matched, since the rest varies with counts and timing.
    n += line.module == "easel::gfx::pipeline_cache" && line.message.starts_with("Pipeline prewarm finished: ");
  }
  return n;
}

class PipelineCache : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::clear();
    // Taken before any setting is changed, so TearDown can put the whole config back, including a
    // cache folder that a test may have set.
    savedConfig_ = easel::g_config;
    easel::g_config.logCallback = &LogCapture::callback;
    easel::g_config.logLevel = EASEL_LOG_DEBUG;
    // Frame 10 leaves room on both sides: the first-use test moves to 4 for an earlier frame and
    // to 12 for a later one.
    test_seams::set_frame_index_for_testing(10);
    std::lock_guard lock(builds().mutex);
    builds().ids.clear();
    builds().threads.clear();
  }
  void TearDown() override {
    // Shutdown goes first, so the seams and the config change after the cache has stopped. It also
    // has to cope with tests that end with held workers and requests still queued.
    shutdown_pipeline_cache();
    test_seams::set_pipeline_workers_for_testing(std::nullopt);
    test_seams::set_pipeline_cache_loader_for_testing(nullptr);
    // The value current_frame() has before start-up, so the next test does not inherit a frame
    // number.
    test_seams::set_frame_index_for_testing(0xFFFFFFFFu);
    set_skip_unready_pipelines(false);
    easel::g_config = savedConfig_;
  }
  // The worker count and loader are set before initialize_pipeline_cache, which uses them; the
  // hold is applied after it. Tests that pass held as true give no loader and make their first
  // request after this returns, so their queues stay as filled.
  static void start(uint32_t workers, bool held, void (*loader)() = nullptr) {
    test_seams::set_pipeline_workers_for_testing(workers);
    test_seams::set_pipeline_cache_loader_for_testing(loader);
    initialize_pipeline_cache();
    test_seams::hold_pipeline_workers_for_testing(held);
  }

  EaselInitConfig savedConfig_{};
};

// The expected count is the hardware threads less two, kept between 1 and 22: 8 gives 6, 24 gives
// 22, and 30 is cut to 22. With 0 or 1 threads the subtraction must not wrap round, and the answer
// is still 1. The OpenGL, OpenGLES and WebGPU rows get no workers however many threads there are.
TEST(PipelineWorkers, CountFollowsTheDeviceAndTheHardwareThreads) {
  const struct {
    WGPUBackendType backend;
    uint32_t threads;
    uint32_t workers;
  } cases[] = {
      {WGPUBackendType_Vulkan, 0, 1},   {WGPUBackendType_Vulkan, 1, 1},    {WGPUBackendType_Vulkan, 2, 1},
      {WGPUBackendType_Vulkan, 3, 1},   {WGPUBackendType_D3D12, 8, 6},     {WGPUBackendType_Metal, 24, 22},
      {WGPUBackendType_Vulkan, 30, 22}, {WGPUBackendType_OpenGL, 30, 0},   {WGPUBackendType_OpenGLES, 30, 0},
      {WGPUBackendType_WebGPU, 30, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pipeline_worker_count(c.backend, c.threads), c.workers) << c.backend << " " << c.threads;
  }
}

// A request lands in the background queue outside a frame and in the priority queue inside one.
// The worker is held, so both queues can be compared in full.
TEST_F(PipelineCache, AFrameRequestPromotesABackgroundHashAndOneOutsideLeavesIt) {
  start(1, true);
  const uint64_t a = request(ShaderType::GX, 1);
  const uint64_t b = request(ShaderType::GX, 2);
  request(ShaderType::GX, 1);  // outside a frame: stays
  auto queues = test_seams::pipeline_queues_for_testing();
  EXPECT_TRUE(queues.priority.empty());
  EXPECT_EQ(queues.background, (std::vector<uint64_t>{a, b}));
  EXPECT_EQ(queued_pipeline_count(), 2u);

  // From here the same call queues with priority, until end_pipeline_frame.
  begin_pipeline_frame();
  const uint64_t c = request(ShaderType::GX, 3);  // new in a frame: priority
  request(ShaderType::GX, 2);                     // pending in the background: to the priority queue's end
  queues = test_seams::pipeline_queues_for_testing();
  // c was added first and b then moved behind it. The move takes b out of the background queue, so
  // three distinct hashes still count as 3 pending, not 4.
  EXPECT_EQ(queues.priority, (std::vector<uint64_t>{c, b}));
  EXPECT_EQ(queues.background, (std::vector<uint64_t>{a}));
  EXPECT_EQ(queues.pending, 3u);
  EXPECT_EQ(queued_pipeline_count(), 3u);
  end_pipeline_frame();
  EXPECT_TRUE(built_ids().empty());  // workers held; with workers, frame ends compile nothing
}

// The predicate given to the queue wait below captures nothing, which lets it convert to a plain
// function pointer, so the wanted hash reaches it through this global.
uint64_t g_expectedHead = 0;

TEST_F(PipelineCache, WaitingForAPersistentPassMovesTheRequestToTheHead) {
  start(1, true);
  begin_pipeline_frame();
  const uint64_t h1 = request(ShaderType::GX, 1);
  const uint64_t h2 = request(ShaderType::GX, 2);
  const uint64_t h3 = request(ShaderType::GX, 3);
  ASSERT_EQ(test_seams::pipeline_queues_for_testing().priority, (std::vector<uint64_t>{h1, h2, h3}));

  bool found = false;
  // The wait blocks until h3 is built, and the worker is held until this thread releases it, so
  // waiting here would hang the test.
  std::thread waiter([&] {
    easel::webgpu::RenderPipeline pipeline;
    found = wait_pipeline_for_persistent_pass(h3, pipeline);
  });
  // Set before the predicate that reads it is handed over; the waiter thread does not touch it.
  g_expectedHead = h3;
  test_seams::wait_for_pipeline_queues_for_testing(
      [](const test_seams::PipelineQueues& q) { return !q.priority.empty() && q.priority.front() == g_expectedHead; });
  // h3 moved from the end to the front, and h1 and h2 kept their order behind it.
  EXPECT_EQ(test_seams::pipeline_queues_for_testing().priority, (std::vector<uint64_t>{h3, h1, h2}));
  // Released after the check above, because a running worker could take h3 off the queue before it
  // was seen at the head.
  test_seams::hold_pipeline_workers_for_testing(false);
  // The join also orders the waiter's write to found before the read below; found is a plain bool
  // with no lock.
  waiter.join();
  EXPECT_TRUE(found);
  EXPECT_TRUE(compiled(h3));
  end_pipeline_frame();
  easel::webgpu::RenderPipeline pipeline;
  EXPECT_TRUE(wait_pipeline(h1, pipeline));
  EXPECT_TRUE(wait_pipeline(h2, pipeline));
  // One worker takes the head first.
  EXPECT_EQ(built_ids(), (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(queued_pipeline_count(), 0u);
  EXPECT_EQ(easel_get_stats()->createdPipelines, 3u);
}

// Counts database writes through triggers, since the final table would show one row for the hash
// however often it was written.
TEST_F(PipelineCache, ALowerFirstFrameWritesOneRowAndAHigherOneNone) {
  config_test::TempFolder folder;
  const std::string dir = folder.path().string();
  // The config stores a bare pointer into dir, so dir must stay alive and unchanged while the
  // cache uses it.
  easel::g_config.pipelineCacheDir = dir.c_str();
  start(0, false);  // makes the database; its writes are logged from here on
  shutdown_pipeline_cache();
  {
    easel_test::SqliteFile db(folder / "pipeline_cache.db");
    db.exec("CREATE TABLE upserts(first INTEGER, size INTEGER, version INTEGER);");
    // A new row fires the INSERT trigger and a row changed in place the UPDATE one. Both log the
    // new values, so either kind of write shows up in upserts.
    for (const char* event : {"INSERT", "UPDATE"}) {
      db.exec(fmt::format("CREATE TRIGGER log_{0} AFTER {0} ON pipeline_cache BEGIN INSERT INTO upserts VALUES "
                          "(NEW.first_frame_used, NEW.config_size, NEW.config_version); END;",
                          event));
    }
  }
  start(0, false);
  begin_pipeline_frame();
  const uint64_t h = request(ShaderType::GX, 5);  // no workers: compiled at once
  end_pipeline_frame();
  ASSERT_TRUE(compiled(h));
  EXPECT_EQ(test_seams::pipeline_first_frame_for_testing(h), 10u);
  // Each write its own batch: within one batch only the first would count.
  flush_pipeline_cache_db();

  // Frame 4 is earlier than the stored 10, so asking again lowers the first frame although the
  // pipeline is already compiled.
  test_seams::set_frame_index_for_testing(4);
  request(ShaderType::GX, 5);
  EXPECT_EQ(test_seams::pipeline_first_frame_for_testing(h), 4u);
  // Frame 12 is later than 4, so the stored value stays and no row is written.
  test_seams::set_frame_index_for_testing(12);
  request(ShaderType::GX, 5);
  // Requests that do not persist never write.
  request(ShaderType::GX, 6, false);
  EXPECT_EQ(test_seams::pipeline_first_frame_for_testing(h), 4u);
  // Closes the cache before the file is read; the write for frame 4 has had no explicit flush and
  // must be on disk by now.
  shutdown_pipeline_cache();
  easel_test::SqliteFile db(folder / "pipeline_cache.db");
  // Two writes for id 5: first at frame 10, then at 4. Frame 12 and the request for id 6, which
  // does not persist, leave nothing. The size pins the key's byte count, so a change to
  // PipelineConfig's layout shows here.
  EXPECT_EQ(db.ints("SELECT first, size, version FROM upserts"),
            (std::vector<std::vector<int64_t>>{{10, 2768, 5}, {4, 2768, 5}}));
}

// The limit is 256 pending requests. With the background queue empty there is nothing to drop, so
// request 257 is either built by the caller or, when skipping unready pipelines, queued beyond the
// limit.
TEST_F(PipelineCache, With256PendingAFrameRequestCompilesAtOnceUnlessSkippingUnready) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skip-unready on" : "skip-unready off");
    start(1, true);
    set_skip_unready_pipelines(skip);
    begin_pipeline_frame();
    for (uint32_t id = 1; id <= 256; ++id) request(ShaderType::GX, id);
    ASSERT_EQ(test_seams::pipeline_queues_for_testing().priority.size(), 256u);
    const uint64_t h = request(ShaderType::GX, 1000);
    const auto queues = test_seams::pipeline_queues_for_testing();
    // Skipping lets draws go without their pipeline, so the request may wait: the queue grows to
    // 257 and nothing is built.
    if (skip) {
      EXPECT_FALSE(compiled(h));
      EXPECT_EQ(queues.priority.size(), 257u);
      EXPECT_EQ(queues.priority.back(), h);
      EXPECT_TRUE(built_ids().empty());
    } else {
      EXPECT_TRUE(compiled(h));
      EXPECT_EQ(queues.priority.size(), 256u);
      EXPECT_EQ(built_ids(), (std::vector<uint32_t>{1000}));
      // The held worker runs no builder, so the one build must have come from the requesting
      // thread.
      EXPECT_EQ(builds().threads.back(), std::this_thread::get_id());
    }
    end_pipeline_frame();
    shutdown_pipeline_cache();
    EXPECT_EQ(queued_pipeline_count(), 0u);
    // The record is emptied between rounds, or id 1000 from the first round would fail the second
    // round's check that nothing was built.
    std::lock_guard lock(builds().mutex);
    builds().ids.clear();
    builds().threads.clear();
  }
}

// Unlike the test above, the full queue holds background requests, and these give way before the
// caller has to compile.
TEST_F(PipelineCache, AFullQueueFirstDropsTheNewestBackgroundRequest) {
  start(1, true);
  const uint64_t older = request(ShaderType::GX, 1);
  const uint64_t newest = request(ShaderType::GX, 2);
  begin_pipeline_frame();
  // Ids 3 to 256 are 254 priority requests, which with the two in the background make exactly 256.
  for (uint32_t id = 3; id <= 256; ++id) request(ShaderType::GX, id);
  ASSERT_EQ(test_seams::pipeline_queues_for_testing().pending, 256u);
  const uint64_t h = request(ShaderType::GX, 1000);
  const auto queues = test_seams::pipeline_queues_for_testing();
  // Id 2, the last one added, was dropped and id 1 kept. One out and one in leaves the pending
  // count at 256.
  EXPECT_EQ(queues.background, (std::vector<uint64_t>{older}));
  EXPECT_EQ(queues.priority.back(), h);
  EXPECT_EQ(queues.pending, 256u);
  EXPECT_EQ(queued_pipeline_count(), 256u);
  EXPECT_TRUE(built_ids().empty());
  // Asked for again, the dropped request comes back, and makes room the
  // same way.
  request(ShaderType::GX, 2);
  // Bringing back id 2 pushed out id 1, the last background request. The priority queue now holds
  // all 256, with id 2 at its end.
  const auto after = test_seams::pipeline_queues_for_testing();
  EXPECT_TRUE(after.background.empty());
  EXPECT_EQ(after.priority.back(), newest);
  EXPECT_EQ(after.pending, 256u);
  end_pipeline_frame();
}

// Outside a frame a Clear request queues like any other. Inside one it is built on the calling
// thread, and the entry waiting in the background is removed so that no worker builds it a second
// time.
TEST_F(PipelineCache, AClearRequestInAFrameCompilesAtOnceEvenWhenPending) {
  start(1, true);
  const uint64_t h = request(ShaderType::Clear, 7);
  ASSERT_EQ(test_seams::pipeline_queues_for_testing().background.size(), 1u);
  EXPECT_FALSE(compiled(h));
  begin_pipeline_frame();
  EXPECT_EQ(request(ShaderType::Clear, 7), h);
  EXPECT_TRUE(compiled(h));
  const auto queues = test_seams::pipeline_queues_for_testing();
  EXPECT_TRUE(queues.background.empty());
  EXPECT_EQ(queues.pending, 0u);
  EXPECT_EQ(queued_pipeline_count(), 0u);
  EXPECT_EQ(built_ids(), (std::vector<uint32_t>{7}));
  EXPECT_EQ(builds().threads.back(), std::this_thread::get_id());
  end_pipeline_frame();
}

// Plays the part of the stored cache. The requests come outside a frame and so join the background
// queue; persist is false, so they write nothing back, and the first frame given is the id itself.
void load_twelve() {
  for (uint32_t id = 1; id <= 12; ++id) {
    request(ShaderType::GX, id, false, id);
  }
}

// Without workers, the frame end does the compiling, at most five pipelines a time, and the
// summary follows when the last loaded one is built.
TEST_F(PipelineCache, WithoutWorkersAPrewarmCompilesFivePerFrameEndAndSummarisesOnce) {
  start(0, false, load_twelve);
  EXPECT_FALSE(test_seams::has_pipeline_workers_for_testing());
  EXPECT_EQ(test_seams::pipeline_queues_for_testing().background.size(), 12u);
  EXPECT_EQ(easel_get_queued_pipeline_count(), 12u);
  // Running totals for 12 pipelines: 5, then 10, then the last 2, so the queue empties at the
  // third frame end.
  const size_t expected[3] = {5, 10, 12};
  for (int frame = 0; frame < 3; ++frame) {
    begin_pipeline_frame();
    end_pipeline_frame();
    EXPECT_EQ(built_ids().size(), expected[frame]) << frame;
    EXPECT_EQ(summary_lines(), frame == 2 ? 1u : 0u) << frame << LogCapture::dump();
    if (frame == 0) {
      // A second end without a begin compiles nothing more.
      end_pipeline_frame();
      EXPECT_EQ(built_ids().size(), 5u);
    }
  }
  // The message is checked in two pieces because the elapsed seconds between them differ from run
  // to run.
  EXPECT_TRUE(LogCapture::contains("easel::gfx::pipeline_cache", "Pipeline prewarm finished: 12 pipelines in "));
  EXPECT_TRUE(LogCapture::contains("easel::gfx::pipeline_cache",
                                   " s (Dawn blob cache: 0/0 hits, 0 stores, 0.0 MiB loaded)"))
      << LogCapture::dump();
  // Loaded in the order the cache returned them, with their stored frames.
  EXPECT_EQ(built_ids(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // The loader's frame 7 is kept, not the current frame index of 10.
  EXPECT_EQ(test_seams::pipeline_first_frame_for_testing(hash_of(7)), 7u);
  begin_pipeline_frame();
  end_pipeline_frame();
  EXPECT_EQ(summary_lines(), 1u);
}

// The one request here was not loaded by a prewarm. Building it empties the queue, which alone
// must not trigger the summary.
TEST_F(PipelineCache, AnEmptyPrewarmNeverLogsItsSummary) {
  start(0, false);
  request(ShaderType::GX, 1);  // outside a frame: queued
  begin_pipeline_frame();
  end_pipeline_frame();
  EXPECT_EQ(built_ids().size(), 1u);
  EXPECT_EQ(summary_lines(), 0u);
}

TEST_F(PipelineCache, WorkersCompileEveryQueuedRequest) {
  start(3, false);
  EXPECT_TRUE(LogCapture::contains("easel::gfx::pipeline_cache",
                                   "Enabled 3 priority pipeline compilation workers (22 background prewarm)"));
  std::vector<uint64_t> hashes;
  // Ids 1 to 4 go to the background and 5 to 16 to the priority queue, so the 16 builds show that
  // the workers drain both.
  for (uint32_t id = 1; id <= 4; ++id) hashes.push_back(request(ShaderType::GX, id));  // background
  begin_pipeline_frame();
  for (uint32_t id = 5; id <= 16; ++id) hashes.push_back(request(ShaderType::GX, id));  // priority
  end_pipeline_frame();
  // The waits make the test independent of scheduling: once they return, the counts below are
  // final. No build order is checked, since three workers may finish in any order.
  for (const uint64_t h : hashes) {
    easel::webgpu::RenderPipeline pipeline;
    EXPECT_TRUE(wait_pipeline(h, pipeline));
  }
  EXPECT_EQ(queued_pipeline_count(), 0u);
  EXPECT_EQ(easel_get_stats()->createdPipelines, 16u);
  std::lock_guard lock(builds().mutex);
  EXPECT_EQ(builds().ids.size(), 16u);
  // No build on this thread, so with workers present neither the frame end nor wait_pipeline
  // compiled for itself.
  EXPECT_EQ(std::count(builds().threads.begin(), builds().threads.end(), std::this_thread::get_id()), 0);
}

// With no worker and no frame end to take the request, the wait has to build it on the calling
// thread.
TEST_F(PipelineCache, WithoutWorkersAWaitCompilesAQueuedRequestInsteadOfHanging) {
  start(0, false);
  const uint64_t h = request(ShaderType::GX, 3);  // outside a frame: queued
  easel::webgpu::RenderPipeline pipeline;
  EXPECT_TRUE(wait_pipeline(h, pipeline));
  EXPECT_EQ(built_ids(), (std::vector<uint32_t>{3}));
  EXPECT_EQ(queued_pipeline_count(), 0u);
}

// A hash that was never requested gives false and a log line here, where wait_pipeline would end
// the program. The failed wait must not leave an entry that try_pipeline then finds.
TEST_F(PipelineCache, AMissingPipelineCostsAPersistentPassOneDraw) {
  start(0, false);
  easel::webgpu::RenderPipeline pipeline;
  EXPECT_FALSE(wait_pipeline_for_persistent_pass(0x1234, pipeline));
  EXPECT_TRUE(LogCapture::contains("easel::gfx::pipeline_cache",
                                   "Pipeline 0x1234 is unavailable for a persistent resolve pass; dropping its draw"));
  EXPECT_FALSE(try_pipeline(0x1234, pipeline));
}

// Sets through one interface and reads through the other, in both directions, which shows that
// they share one flag.
TEST_F(PipelineCache, SkipUnreadyIsSharedWithTheCInterface) {
  easel_set_skip_unready_pipelines(true);
  EXPECT_TRUE(skip_unready_pipelines());
  set_skip_unready_pipelines(false);
  EXPECT_FALSE(easel_get_skip_unready_pipelines());
}

TEST(PipelineCacheDeathTest, AMissingPipelineAtAnOrderedDrawEndsTheProgram) {
  // The threadsafe style starts the test program afresh for the child, so the child does not
  // inherit a copy of a process whose threads are gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches against the child's stderr, so the log has to be printed there rather
  // than captured in memory.
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  easel::webgpu::RenderPipeline pipeline;
  EXPECT_DEATH(wait_pipeline(0xabc, pipeline),
               "level=4 module=easel::gfx::pipeline_cache message=Pipeline 0xabc is unavailable at its ordered draw "
               "boundary");
}

}  // namespace
