// The GX services table: its defaults reach the real viewport setters,
// staging and render-pass functions, draw keys and debug labels, a scope
// swaps it, and the recording fake stages against its capacities and keeps
// draws and keys.
#include "easel/gfx/debug_group.h"
#include "easel/gfx/render_pass.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/gx.h"
#include "easel/gx/services.h"
#include "easel/gx/texture_cache.h"
#include "easel/gx/texture_resolve.h"
#include "easel/gx/viewport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace easel::gx;

// Comparing addresses shows which function each slot holds without calling it. The test relies on
// every earlier scope or fake having put the table back.
TEST(Services, DefaultsAreTheRealFunctions) {
  EXPECT_EQ(g_gxServices.set_logical_viewport, &set_logical_viewport);
  EXPECT_EQ(g_gxServices.set_render_scissor, &set_render_scissor);
  EXPECT_EQ(g_gxServices.evict_texture_object, &evict_texture_object);
  EXPECT_EQ(g_gxServices.evict_tlut_object, &evict_tlut_object);
  EXPECT_EQ(g_gxServices.evict_copy_texture, &evict_copy_texture);
  EXPECT_EQ(g_gxServices.invalidate_static_texture_cache, &invalidate_static_texture_cache);
  EXPECT_EQ(g_gxServices.resolve_sampled_textures, &resolve_sampled_textures);
  EXPECT_EQ(g_gxServices.push_debug_group, &easel::gfx::push_debug_group);
  EXPECT_EQ(g_gxServices.pop_debug_group, &easel_pop_debug_group);
  EXPECT_EQ(g_gxServices.insert_debug_marker, &easel::gfx::insert_debug_marker);
  // The real wait: no frame worker runs, so nothing is pending.
  EXPECT_EQ(g_gxServices.wait_for_frame_worker_sealed(), 0u);
  // The real bind groups: a draw sampling nothing has none.
  EXPECT_EQ(g_gxServices.build_bind_groups, &build_bind_groups);
  const ShaderInfo info{};
  EXPECT_EQ(g_gxServices.build_bind_groups(info), (TextureBindGroup{0, nullptr}));
  EXPECT_EQ(g_gxServices.frame_interpolation_replay_safe, &frame_interpolation_replay_safe);
  EXPECT_EQ(g_gxServices.staging_has_space, &easel::gfx::staging_has_space);
  EXPECT_EQ(g_gxServices.push_verts, &easel::gfx::push_verts);
  EXPECT_EQ(g_gxServices.get_sample_count, &easel::gfx::get_sample_count);
}

// Checks the constant table as well as the live one, because a test with a fake installed reaches
// the real function through kDefaultServices.
TEST(Services, TheDrawKeysAreTheRealBuilders) {
  EXPECT_EQ(kDefaultServices.populate_pipeline_config, &populate_pipeline_config);
  EXPECT_EQ(kDefaultServices.build_shader_info, &build_shader_info);
  EXPECT_EQ(kDefaultServices.build_uniform, &build_uniform);
  EXPECT_EQ(g_gxServices.populate_pipeline_config, &populate_pipeline_config);
  EXPECT_EQ(g_gxServices.build_shader_info, &build_shader_info);
  EXPECT_EQ(g_gxServices.build_uniform, &build_uniform);
}

// The fake records the key calls and still answers with the real key and
// analysis; its uniform blocks take whole slots of a stream it only counts.
TEST(Services, TheFakeRecordsTheKeyCallsAndAnswersWithTheRealKey) {
  // Both keys below are read from this global state, so it is reset once and left alone between
  // them.
  g_gxState = GXState();
  PipelineConfig real;
  // Called directly and not through the table, so this call does not appear in the fake's list.
  populate_pipeline_config(real, GX_LINES, GX_VTXFMT2);
  // Construction is enough to install the fake: from here on, calls through g_gxServices are
  // recorded until the object goes out of scope.
  RecordingServices fake;
  PipelineConfig recorded;
  g_gxServices.populate_pipeline_config(recorded, GX_LINES, GX_VTXFMT2);
  // Compares raw bytes, so padding and unused fields must match too. That matters because keys are
  // hashed by their bytes.
  EXPECT_EQ(std::memcmp(&recorded, &real, sizeof(real)), 0);
  const ShaderInfo info = g_gxServices.build_shader_info(recorded.shaderConfig);
  EXPECT_EQ(info, build_shader_info(real.shaderConfig));
  const UniformResult first = g_gxServices.build_uniform(info, 96, {}, {}, true, 0x21);
  const UniformResult second = g_gxServices.build_uniform(info, 0, {}, {}, false, 0);
  EXPECT_EQ(first.range, (easel::gfx::Range{0, info.uniformSize}));
  // The second block starts at the first block's size rounded up to 256. A size of 300 would give
  // (300 + 255) / 256 * 256 = 512.
  EXPECT_EQ(second.range.offset, (info.uniformSize + 255) / 256 * 256);
  // Comparing the whole list fixes the order and also shows that nothing else was recorded. 0xa8
  // is the value of GX_LINES, and 2 is the vertex format.
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"populate_pipeline_config 0xa8 2", "build_shader_info",
                                      fmt::format("build_uniform size {} vtxStart 96 mask 0x21 interpolation 1",
                                                  info.uniformSize),
                                      fmt::format("build_uniform size {} vtxStart 0 mask 0x0 interpolation 0",
                                                  info.uniformSize)}));
}

TEST(Services, ScopesAndTheFakeRestoreTheTable) {
  {
    RecordingServices fake;
    // While the fake is alive the slot no longer holds the real setter, so the scissor call below
    // is recorded by the fake.
    EXPECT_NE(g_gxServices.set_logical_viewport, &set_logical_viewport);
    g_gxServices.set_logical_scissor({1, 2, 3, 4});
    EXPECT_EQ(fake.calls, std::vector<std::string>{"set_logical_scissor 1 2 3 4"});
  }
  // The inner block has ended, so the fake's destructor has put the real function back.
  EXPECT_EQ(g_gxServices.set_logical_viewport, &set_logical_viewport);
}

TEST(Services, TheFakeStagesUpToItsCapacitiesUntilASplit) {
  RecordingServices fake;
  // Four separate limits, in the same order as the four sizes passed to staging_has_space. The
  // first is the vertex stream's.
  fake.set_staging_capacities({100, 512, 64, 1024});
  EXPECT_TRUE(g_gxServices.staging_has_space({60, 256, 12, 0}));
  const uint8_t bytes[60] = {1, 2, 3};
  const easel::gfx::Range first = g_gxServices.push_verts(bytes, 60);
  EXPECT_EQ(first, (easel::gfx::Range{0, 60}));
  // 60 bytes are already staged, so 60 more would make 120, above the limit of 100. The next line
  // asks for 40, which fills the stream to exactly 100 and is allowed.
  EXPECT_FALSE(g_gxServices.staging_has_space({60, 0, 0, 0}));
  EXPECT_TRUE(g_gxServices.staging_has_space({40, 0, 0, 0}));
  EXPECT_FALSE(g_gxServices.staging_has_space({0, 0, 65, 0})) << "each stream has its own capacity";
  EXPECT_EQ(g_gxServices.push_storage(bytes, 10), (easel::gfx::Range{0, 256})) << "storage takes whole slots";
  EXPECT_EQ(g_gxServices.staging_uniform_bytes(240), 256u);
  // The 256-byte storage slot is not part of this count, which covers the 60 vertex bytes.
  EXPECT_EQ(fake.staged_bytes(), 60u);

  DrawData draw;
  draw.vertexCount = 3;
  g_gxServices.push_draw_command(draw);
  // Checked before the split so that the null afterwards is known to come from the split.
  ASSERT_NE(g_gxServices.get_last_draw_command(), nullptr);
  g_gxServices.split_staging_batch();
  EXPECT_EQ(fake.splits(), 1u);
  EXPECT_EQ(fake.staged_bytes(), 0u);
  EXPECT_EQ(g_gxServices.get_last_draw_command(), nullptr) << "a split starts a new pass";
  EXPECT_TRUE(g_gxServices.staging_has_space({100, 0, 0, 0}));
  // The split empties the count used for the capacity check, but offsets go on from the captured
  // data: the new range starts at 60, not at 0. Ranges handed out earlier thus still point at
  // their own bytes.
  EXPECT_EQ(g_gxServices.push_verts(bytes, 4), (easel::gfx::Range{60, 4})) << "captures are never reused";
  EXPECT_EQ(fake.verts.size(), 64u);
  EXPECT_EQ(fake.verts[1], 2);
  // A refusal is written into the entry. The shorter text on the next line matches granted and
  // refused calls alike, five in all.
  EXPECT_EQ(fake.count("staging_has_space 60 0 0 0 refused"), 1u);
  EXPECT_EQ(fake.count("staging_has_space"), 5u);
}

TEST(Services, TheFakeNumbersPipelinesAndCanForceTheKeyHash) {
  RecordingServices fake;
  PipelineConfig config;
  EXPECT_EQ(g_gxServices.pipeline_ref(config), 1u);
  // The same key gets a new number each time, so a test can tell one request from another. The
  // real pipeline_ref returns equal references for equal keys.
  EXPECT_EQ(g_gxServices.pipeline_ref(config), 2u);
  ASSERT_EQ(fake.pipelines.size(), 2u);
  // Until a hash is forced, the fake answers with the real one.
  EXPECT_EQ(g_gxServices.hash_pipeline_config(config), kDefaultServices.hash_pipeline_config(config));
  fake.forcedConfigHash = 0x1234;
  EXPECT_EQ(g_gxServices.hash_pipeline_config(config), 0x1234u);
  // The fake's sample count has to be set before the key is filled, as it ends up in the key's
  // msaaSamples.
  fake.sampleCount = 4;
  g_gxServices.populate_pipeline_config(config, GX_QUADS, GX_VTXFMT0);
  EXPECT_EQ(config.msaaSamples, 4u);
}

TEST(Viewport, LogicalSettersDeriveTheRenderRectanglesAndMarkChanges) {
  // The state is not reset here. Instead stateDirty is cleared before the steps that check whether
  // a setter marks it.
  GXState& s = g_gxState;
  s.stateDirty = false;
  // Passing the current value back must not mark the state, or each repeated call would count as a
  // change.
  set_logical_viewport(s.logicalViewport);
  EXPECT_FALSE(s.stateDirty) << "an unchanged viewport";

  set_logical_viewport({10, 20, 320, 240, 0, 1});
  EXPECT_TRUE(s.stateDirty);
  EXPECT_EQ(s.logicalViewport.width, 320.0f);
  // The stand-in mapping takes logical coordinates as render coordinates.
  EXPECT_EQ(s.renderViewport.left, 10.0f);
  EXPECT_EQ(s.renderViewport.height, 240.0f);

  s.stateDirty = false;
  set_logical_scissor({1, 2, 30, 40});
  EXPECT_EQ(s.logicalScissor, (easel::gfx::ClipRect{1, 2, 30, 40}));
  EXPECT_EQ(s.renderScissor, (easel::gfx::ClipRect{1, 2, 30, 40}));
  EXPECT_FALSE(s.stateDirty) << "scissors are not uniform state";

  // The logical setter above already derived this same rectangle for rendering, so setting it
  // directly changes nothing. stateDirty is still false from the scissor step.
  set_render_viewport({10, 20, 320, 240, 0, 1});
  EXPECT_FALSE(s.stateDirty) << "the same render viewport again";
  set_render_viewport({0, 0, 1, 1, 0, 1});
  EXPECT_TRUE(s.stateDirty);
  EXPECT_EQ(easel::gfx::g_cachedViewport.width, 1.0f) << "recorded for the GPU";
}

}  // namespace
