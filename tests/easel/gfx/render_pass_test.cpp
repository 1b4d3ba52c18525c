// Recording commands into passes without a device: repeat suppression, the
// drop rule outside a frame, the command-list pool, clear blocks, pipeline
// references and what bind_pipeline asks of the pipeline cache.
#include "easel/config.h"
#include "easel/gfx/gfx.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/pipeline_cache_testing.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "tests/config/config_test_support.h"
#include "tests/easel/log_capture.h"
#include "tests/easel/sqlite/sqlite_file.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using easel_test::LogCapture;

// Records viewports, scissors and draws into render passes and inspects the resulting lists,
// counters and uniform bytes, with no device behind them. open_pass() adds a pass and makes it
// current; the recording functions append to the current pass, or drop the command when there is
// none. Passes, cached state, the draw count and the uniform buffer are globals that outlive a
// test, so the fixture resets them before each one. The tests after the fixture's own cover fatal
// errors, moving a sealed frame and failed frame begins.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = easel::g_config;
    easel::g_config.logCallback = &LogCapture::callback;
    LogCapture::clear();
    // Passes are released before the pool is cleared, because a release puts command lists into
    // the pool; the other way round the pool would not start empty.
    release_render_passes(g_renderPasses);
    clear_command_list_pool();
    g_currentRenderPass = kNoRenderPass;
    // Repeats are judged against these cached values, so leftovers from an earlier test could
    // swallow the first command of this one.
    g_cachedViewport = {};
    g_cachedScissor = {};
    g_drawCallCount = 0;
    // Drop logging depends on how many drops came before, so the counts start again from zero.
    test_seams::reset_dropped_commands();
    g_uniforms.reset();
    // With an alignment of 256, uniform blocks take up steps of 256 bytes, which the offsets in
    // the clear test rely on.
    test_seams::set_staging_alignments_for_testing(256, 256);
    set_staging_capacity_limits_for_testing(kStagingRegionSizes);
  }
  void TearDown() override {
    release_render_passes(g_renderPasses);
    clear_command_list_pool();
    g_currentRenderPass = kNoRenderPass;
    g_uniforms.reset();
    test_seams::set_staging_alignments_for_testing(0, 0);
    set_skip_unready_pipelines(false);
    easel::g_config = saved_;
  }
  // One pass receiving commands, as after a frame begin.
  RenderPass& open_pass() {
    RenderPass& pass = push_render_pass(RenderPass{});
    // The current pass is kept as an index into the list, so it stays right if the list moves its
    // elements as it grows.
    g_currentRenderPass = static_cast<uint32_t>(g_renderPasses.size() - 1);
    return pass;
  }
  EaselInitConfig saved_{};
};

TEST_F(Recording, ARepeatedViewportAppendsOnceAndANewFarDepthAgain) {
  RenderPass& pass = open_pass();
  const easel::webgpu::Viewport viewport{0, 0, 640, 480, 0, 1};
  set_viewport(viewport);
  // Equal to the cached viewport, so nothing is appended.
  set_viewport(viewport);
  ASSERT_EQ(pass.commands.size(), 1u);
  easel::webgpu::Viewport farther = viewport;
  // Only the far depth differs, which shows that the comparison covers the depth range as well as
  // the rectangle.
  farther.zfar = 0.5f;
  set_viewport(farther);
  ASSERT_EQ(pass.commands.size(), 2u);
  EXPECT_EQ(pass.commands[1].type, CommandType::SetViewport);
  EXPECT_EQ(pass.commands[1].viewport.zfar, 0.5f);

  set_scissor({0, 0, 640, 480});
  set_scissor({0, 0, 640, 480});
  set_scissor({0, 0, 640, 479});
  // Two viewports and two scissors: the repeated scissor was left out, and the one with height 479
  // is the fourth command.
  EXPECT_EQ(pass.commands.size(), 4u);
  EXPECT_EQ(pass.commands[3].scissor, (ClipRect{0, 0, 640, 479}));
}

// No pass is opened here, so the commands have nowhere to go. Cached state and the draw count are
// updated all the same.
TEST_F(Recording, OutsideAFrameCommandsAreDroppedButTheirEffectsStay) {
  set_scissor({1, 2, 3, 4});
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping command SetScissor"));
  EXPECT_EQ(g_cachedScissor, (ClipRect{1, 2, 3, 4}));
  set_viewport({0, 0, 10, 10, 0, 1});
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping command SetViewport"));
  EXPECT_EQ(g_cachedViewport.width, 10.0f);
  push_draw_command(easel::gx::DrawData{});
  EXPECT_TRUE(LogCapture::contains("easel::gfx", "Dropping command Draw"));
  EXPECT_EQ(g_drawCallCount, 1u);
  EXPECT_EQ(get_last_draw_command<easel::gx::DrawData>(), nullptr);
  // An index past the list also means no pass.
  g_currentRenderPass = 3;
  // The list is empty, so index 3 points at no pass even though it is not kNoRenderPass. The check
  // must test the range as well as the marker.
  EXPECT_FALSE(has_current_render_pass());
}

// A game that goes on drawing while no frame can begin drops every draw:
// the first few drops of a kind and then every 256th are logged, and each
// kind keeps its own count.
TEST_F(Recording, DropsOutsideAFrameAreLoggedFirstEightThenEvery256th) {
  const auto lines = [](const std::string& text) {
    size_t n = 0;
    for (const easel_test::LogLine& line : LogCapture::lines()) {
      // Counts the lines that contain the text, so the caller need not know the whole message.
      n += line.module == "easel::gfx" && line.message.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  };
  // Of 600 drops, the first 8 are logged, then numbers 256 and 512; the next would be 768. That
  // makes 10 lines.
  for (int i = 0; i < 600; ++i) push_draw_command(easel::gx::DrawData{});
  EXPECT_EQ(lines("Dropping command Draw"), 8u + 2u) << "drops 1-8, 256 and 512";
  EXPECT_EQ(g_drawCallCount, 600u) << "every dropped draw still counts";
  set_scissor({1, 2, 3, 4});
  EXPECT_EQ(lines("Dropping command SetScissor"), 1u) << "another kind's first drop";
}

TEST_F(Recording, ReleasedCommandListsArePooledUpTo32) {
  // One pass more than the pool can hold, so the last release meets a full pool.
  for (int i = 0; i < 33; ++i) {
    RenderPass& pass = open_pass();
    // Makes the list allocate, so that its storage has an address and a capacity to follow through
    // the pool.
    pass.commands.resize(4);
  }
  std::vector<const Command*> storage;
  for (RenderPass& pass : g_renderPasses) {
    // The address is noted before the release, which moves the vector out of the pass.
    storage.push_back(pass.commands.data());
    release_render_pass(pass);
  }
  EXPECT_EQ(test_seams::command_list_pool_size(), 32u);
  EXPECT_TRUE(g_renderPasses[31].commands.empty());
  EXPECT_EQ(g_renderPasses[31].commands.capacity(), 0u);  // moved to the pool
  EXPECT_EQ(g_renderPasses[32].commands.size(), 4u);      // the 33rd stays, to be freed with its pass
  g_renderPasses.clear();

  // A new pass takes the most recently pooled vector: empty, storage kept.
  RenderPass& next = push_render_pass(RenderPass{});
  EXPECT_TRUE(next.commands.empty());
  EXPECT_GE(next.commands.capacity(), 4u);
  // The pool hands lists out last in, first out. Index 31 was the last one accepted, as index 32
  // found the pool full.
  EXPECT_EQ(next.commands.data(), storage[31]);
  EXPECT_EQ(test_seams::command_list_pool_size(), 31u);
}

TEST_F(Recording, LastDrawCommandIsOnlyAGXDraw) {
  open_pass();
  EXPECT_EQ(get_last_draw_command<easel::gx::DrawData>(), nullptr);
  easel::gx::DrawData draw;
  draw.vertexCount = 3;
  push_draw_command(draw);
  easel::gx::DrawData* last = get_last_draw_command<easel::gx::DrawData>();
  ASSERT_NE(last, nullptr);
  // The pointer leads to the recorded command itself, not to a copy, so the change shows in the
  // pass's list.
  last->vertexCount = 6;  // the command processor extends the draw in place
  EXPECT_EQ(g_renderPasses[0].commands[0].draw.gxDraw.vertexCount, 6u);
  set_viewport({0, 0, 1, 1, 0, 1});
  // Only the very last command is looked at. A viewport after the draw hides it, and the search
  // does not go further back.
  EXPECT_EQ(get_last_draw_command<easel::gx::DrawData>(), nullptr);
  push_draw_command(clear::DrawData{});
  // The last command is a draw again, but a clear rather than a GX one, so the type has to match
  // too.
  EXPECT_EQ(get_last_draw_command<easel::gx::DrawData>(), nullptr);
}

TEST_F(Recording, AClearWithoutUniformsGetsItsClampedDepthBlock) {
  open_pass();
  // Fills the first 256 bytes, so that the clear's block gets an offset other than 0 and a range
  // left unset cannot be mistaken for it.
  g_uniforms.append_zeroes(256);
  clear::DrawData clear;
  clear.clearDepth = 1.5f;
  push_draw_command(clear);
  const Command& command = g_renderPasses[0].commands.back();
  ASSERT_EQ(command.draw.type, ShaderType::Clear);
  // The block starts after the 256 filler bytes. Its four floats need 16 bytes, padded to the
  // alignment of 256.
  EXPECT_EQ(command.draw.clearDraw.uniformRange, (Range{256, 256}));
  float block[4];
  // Copying the bytes out avoids reading floats through a byte pointer.
  std::memcpy(block, g_uniforms.data() + 256, sizeof(block));
  // The depth of 1.5 is clamped to 1; the other three floats of the block are zero.
  EXPECT_EQ(block[0], 1.0f);
  EXPECT_EQ(block[1] + block[2] + block[3], 0.0f);

  clear.uniformRange = Range{0, 256};  // given: nothing pushed
  push_draw_command(clear);
  // Still 256 of filler plus 256 for the first clear: the second one brought its own range and
  // added nothing.
  EXPECT_EQ(g_uniforms.size(), 512u);
  EXPECT_EQ(g_drawCallCount, 2u);
}

TEST_F(Recording, PipelineReferencesAreTheSeededHashOfTheWholeKey) {
  config_test::TempFolder folder;
  const std::string dir = folder.path().string();
  easel::g_config.pipelineCacheDir = dir.c_str();
  test_seams::set_pipeline_workers_for_testing(1);
  test_seams::hold_pipeline_workers_for_testing(true);
  initialize_pipeline_cache();
  // The count was needed for the start just above. It is reset here because this fixture's
  // TearDown does not do it.
  test_seams::set_pipeline_workers_for_testing(std::nullopt);
  clear::PipelineConfig config;
  config.msaaSamples = 4;
  config.clearColorWrite = 1;
  config.clearDepthWrite = 1;
  const uint64_t ref = pipeline_ref(config);
  // The hash runs over all sizeof(config) bytes with seed 0, so changing one field, as with
  // clearAlphaWrite below, gives another reference.
  EXPECT_EQ(ref, XXH3_64bits_withSeed(&config, sizeof(config), 0));
  // Outside a frame the request waits in the background queue, and its
  // first use is handed to the persistent cache.
  const test_seams::PipelineQueues queues = test_seams::pipeline_queues_for_testing();
  EXPECT_EQ(queues.background, (std::vector<uint64_t>{ref}));
  config.clearAlphaWrite = 1;
  EXPECT_NE(pipeline_ref(config), ref);
  // Shutting down first finishes the writes and closes the database before the test opens it.
  shutdown_pipeline_cache();
  easel_test::SqliteFile db(folder / "pipeline_cache.db");
  // Two configs were requested, and the lowest rowid is the first. SQLite integers are signed, so
  // the unsigned hash is cast to the same 64 bits for the comparison.
  EXPECT_EQ(db.ints("SELECT type, hash, config_size FROM pipeline_cache ORDER BY rowid LIMIT 1"),
            (std::vector<std::vector<int64_t>>{{0, static_cast<int64_t>(ref), 12}}));
}

// Both rows expect the draw to be left out; they differ in whether the pass is persistent and
// whether that logs an error.
struct BindCase {
  const char* name;
  bool persistent;
  bool errorLine;  // the persistent pass's "dropping its draw"
};

TEST_F(Recording, BindPipelineLeavesOutADrawWhosePipelineIsMissingWhenSkippingUnready) {
  uint64_t bound = 77;
  // The reference equals the bound one, so the call succeeds without looking up 77, which was
  // never requested, and without needing the null pass encoder.
  EXPECT_TRUE(bind_pipeline(77, nullptr, bound, false));  // the bound one: not asked for

  const BindCase cases[] = {
      {"a persistent pass waits, then drops the draw", true, true},
      {"other passes only try", false, false},
  };
  set_skip_unready_pipelines(true);
  for (const BindCase& c : cases) {
    LogCapture::clear();
    EXPECT_FALSE(bind_pipeline(0x1234, nullptr, bound, c.persistent)) << c.name;
    // A failed bind leaves the bound reference alone. Had it become 0x1234, the next draw with
    // that pipeline would be taken as already bound.
    EXPECT_EQ(bound, 77u) << c.name;
    EXPECT_EQ(LogCapture::contains("easel::gfx::pipeline_cache", "Pipeline 0x1234 is unavailable for a persistent"),
              c.errorLine)
        << c.name;
  }
  set_skip_unready_pipelines(false);
}

TEST(RecordingDeathTest, WithoutSkippingUnreadyAMissingPipelineEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the callback set inside it does not change this
  // process's config. With skipping off, the missing pipeline gives the fatal message of
  // wait_pipeline instead of a dropped draw.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        uint64_t bound = 77;
        for (const bool persistent : {true, false}) {
          bind_pipeline(0x1234, nullptr, bound, persistent);
        }
      },
      "level=4 module=easel::gfx::pipeline_cache message=Pipeline 0x1234 is unavailable at its ordered draw boundary");
}

// The last argument marks the frame's last pass as final, and a final pass may not resolve into a
// texture. The check has to fire before the null second argument is used.
TEST(EncodingDeathTest, AFinalPassWithAResolveTargetEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        SealedFrame frame;
        frame.passes().emplace_back();
        frame.passes().back().resolveTarget = std::make_shared<TextureRef>();
        render(frame, nullptr, -1, true);
      },
      "level=4 module=easel::gfx message=Final render pass must not have resolve target");
}

// Covers move construction, then move assignment onto a frame that already has a record. Asking
// the moved-from frames is intended: has_record() is how code tells that a frame was given away.
TEST(SealedFrame, MovesItsRecordAndTheMovedFromHoldsNone) {
  SealedFrame a;
  EXPECT_TRUE(a.has_record());
  a.passes().emplace_back();
  SealedFrame b = std::move(a);
  EXPECT_FALSE(a.has_record());
  EXPECT_EQ(b.passes().size(), 1u);
  SealedFrame c;
  c = std::move(b);
  EXPECT_FALSE(b.has_record());
  EXPECT_EQ(c.passes().size(), 1u);
}

// Holds only while no frame has begun in this process. The same value appears as frame=4294967295
// in the begin failure message below.
TEST(FrameNumber, IsNoneBeforeStartUp) { EXPECT_EQ(current_frame(), 0xFFFFFFFFu); }

TEST(BeginFailures, TheFirst64WarnThenEvery256th) {
  // No device and no staging buffer: every begin fails. The count belongs to
  // the process, so this test must be its first user (ctest runs each test in
  // a process of its own).
  ASSERT_EQ(test_seams::begin_failure_count(), 0u);
  // There is no fixture here, so the test saves and restores the config itself.
  const EaselInitConfig saved = easel::g_config;
  easel::g_config.logCallback = &LogCapture::callback;
  LogCapture::clear();
  std::vector<size_t> linesAfter;
  for (int i = 0; i < 257; ++i) {
    EXPECT_FALSE(begin_frame());
    // Entry i holds the number of lines after i + 1 failures, so entry 63 belongs to the 64th
    // begin.
    linesAfter.push_back(LogCapture::lines().size());
  }
  EXPECT_EQ(linesAfter[0], 1u);
  EXPECT_EQ(LogCapture::lines()[0].message,
            "begin_frame aborted: staging buffer unmapped (frame=4294967295 occurrences=1)");
  EXPECT_EQ(LogCapture::lines()[0].level, EASEL_LOG_WARNING);
  EXPECT_EQ(linesAfter[63], 64u);
  EXPECT_EQ(linesAfter[64], 64u);  // the 65th is silent
  EXPECT_EQ(linesAfter[255], 64u);
  // The 257th failure, 256 after the first, is logged again. Dropped commands count differently:
  // there the 256th itself is logged.
  EXPECT_EQ(linesAfter[256], 65u);
  EXPECT_NE(LogCapture::lines().back().message.find("occurrences=257"), std::string::npos);
  // A begin that fails must leave no current pass, or later commands would be recorded into a
  // frame that does not exist.
  EXPECT_EQ(g_currentRenderPass, kNoRenderPass);
  easel::g_config = saved;
}

}  // namespace
