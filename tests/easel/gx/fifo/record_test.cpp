// Draw recording: index templates and their cache, instance counts, the
// pipeline-state memo and cache, the draw identity, matrix usage, the
// z-freeze plane and the widening exemption.
#include "tests/easel/gx/fifo/fifo_test_support.h"
#include "tests/easel/log_capture.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

namespace fifo_test {
namespace {

using Indices = std::vector<uint16_t>;

// One row of the template table. The length of the expected list doubles as the expected return
// value, so a row states the index count only once.
struct TemplateCase {
  const char* name;
  GXPrimitive primitive;
  uint32_t count;
  Indices expected;
};

// Vertices that cannot complete a primitive are dropped. Quads of 7 leave 3 vertices after the
// first quad, which become the triangle 4, 5, 6, while quads of 6 leave only 2, which vanish. In a
// strip every second triangle swaps its first two vertices, so triangle 1 is 2, 1, 3 and keeps the
// facing of triangle 0. Lines and points give the same six indices for whatever count, because
// their count goes into the instances instead.
TEST_F(FifoTest, IndexTemplatesTurnEveryPrimitiveIntoATriangleList) {
  const TemplateCase cases[] = {
      {"quads of 4", GX_QUADS, 4, {0, 1, 2, 2, 3, 0}},
      {"quads of 6 keep the first quad only", GX_QUADS, 6, {0, 1, 2, 2, 3, 0}},
      {"quads of 7 end in a triangle", GX_QUADS, 7, {0, 1, 2, 2, 3, 0, 4, 5, 6}},
      {"quads of 2 draw nothing", GX_QUADS, 2, {}},
      {"triangles of 7 drop the seventh vertex", GX_TRIANGLES, 7, {0, 1, 2, 3, 4, 5}},
      {"strip of 5 alternates its winding", GX_TRIANGLESTRIP, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {"strip of 2 draws nothing", GX_TRIANGLESTRIP, 2, {}},
      {"fan of 5 turns around vertex 0", GX_TRIANGLEFAN, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"lines are one instanced quad", GX_LINES, 10, {0, 1, 3, 3, 2, 0}},
      {"line strips too", GX_LINESTRIP, 3, {0, 1, 3, 3, 2, 0}},
      {"points too", GX_POINTS, 1, {0, 1, 3, 3, 2, 0}},
  };
  for (const TemplateCase& c : cases) {
    // The stray 99 shows that the function replaces what the vector held. If it appended, even the
    // rows that draw nothing would fail.
    Indices indices{99};
    EXPECT_EQ(prepare_idx_template(indices, c.primitive, c.count), c.expected.size()) << c.name;
    EXPECT_EQ(indices, c.expected) << c.name;
  }
}

// Sharing a slot means that each lookup evicts the other pair, so a hit has to compare primitive
// and count and not the slot alone. The second round asks for both again after each has been
// overwritten.
TEST_F(FifoTest, TwoPairsSharingATemplateSlotEachGetTheirOwnIndices) {
  // Quads of 32 and triangles of 96 map to the same one of the 256 slots.
  ASSERT_EQ(easel::gx::fifo::detail::template_slot(GX_QUADS, 32), easel::gx::fifo::detail::template_slot(GX_TRIANGLES, 96));
  for (int round = 0; round < 2; ++round) {
    // The quads are checked before the triangles are asked for, since the next lookup reuses the
    // same slot and the reference may then show other contents. 32 vertices are 8 quads of 6
    // indices, 48 in all.
    const IndexTemplate& quads = cached_index_template(GX_QUADS, 32);
    EXPECT_EQ(quads.indexCount, 48u);
    // Index 4 tells the two templates apart: the second triangle of a quad is 2, 3, 0, which puts
    // 3 there, while a plain triangle list has 4.
    EXPECT_EQ(quads.indices[4], 3u);
    const IndexTemplate& triangles = cached_index_template(GX_TRIANGLES, 96);
    EXPECT_EQ(triangles.indexCount, 96u);
    EXPECT_EQ(triangles.indices[4], 4u);
  }
}

// Each primitive code has its own slots for counts below 32, so a frame of
// mixed small primitives never rebuilds a template it built before.
TEST_F(FifoTest, SmallDrawsOfEveryPrimitiveHaveSlotsOfTheirOwn) {
  // Seven primitives with 32 counts each make 224 pairs, which must all land in different slots of
  // the 256. The insert reports false as soon as a slot comes up a second time.
  std::set<size_t> slots;
  for (const GXPrimitive primitive : {GX_QUADS, GX_TRIANGLES, GX_TRIANGLESTRIP, GX_TRIANGLEFAN, GX_LINES,
                                      GX_LINESTRIP, GX_POINTS}) {
    for (uint16_t count = 0; count < 32; ++count) {
      EXPECT_TRUE(slots.insert(easel::gx::fifo::detail::template_slot(primitive, count)).second) << primitive << " " << count;
    }
  }
}

// The cache answers as a fresh template would, whichever way it finds the
// pair: the pair of the lookup before, its filled slot, a slot it shares
// with another pair, or a rebuild after the cache was emptied. Each
// template also holds its indices zero-filled to whole lanes of eight.
TEST_F(FifoTest, CachedTemplatesEqualFreshOnesHoweverTheyAreFound) {
  // One step of a lookup sequence. With emptyFirst set, the caches are reset just before the
  // lookup, so the template has to be built again.
  struct Lookup {
    const char* name;
    GXPrimitive primitive;
    uint16_t count;
    bool emptyFirst;
  };
  // The rows run in order against one cache, and each row's path depends on those before it.
  // Moving or inserting a row can turn a repeated lookup into a slot hit, or a slot hit into a
  // rebuild, without failing anything, so keep the names true when editing.
  const Lookup lookups[] = {
      {"quads of 4 built", GX_QUADS, 4, false},
      {"again: the last lookup", GX_QUADS, 4, false},
      {"quads of 32 built", GX_QUADS, 32, false},
      {"triangles of 96 take their slot", GX_TRIANGLES, 96, false},
      {"quads of 32 take it back", GX_QUADS, 32, false},
      {"a fan of 11 (27 indices, four lanes)", GX_TRIANGLEFAN, 11, false},
      {"quads of 4 from their slot", GX_QUADS, 4, false},
      {"a fan of 10 (24 indices, three whole lanes)", GX_TRIANGLEFAN, 10, false},
      {"after emptying the cache", GX_TRIANGLEFAN, 10, true},
      {"quads of 4 rebuilt", GX_QUADS, 4, false},
      {"lines of 2", GX_LINES, 2, false},
  };
  for (const Lookup& l : lookups) {
    if (l.emptyFirst) {
      test_seams::reset_draw_caches();
    }
    const IndexTemplate& cached = cached_index_template(l.primitive, l.count);
    // The reference answer is built without the cache, so a stale or half-filled slot cannot agree
    // with it by accident.
    Indices fresh;
    const uint32_t n = prepare_idx_template(fresh, l.primitive, l.count);
    EXPECT_EQ(cached.primitive, l.primitive) << l.name;
    EXPECT_EQ(cached.count, l.count) << l.name;
    EXPECT_EQ(cached.indexCount, n) << l.name;
    EXPECT_EQ(cached.indices, fresh) << l.name;
    Indices lanes = fresh;
    // Rounds the index count up to a multiple of eight. 27 indices give (27 + 7) / 8 * 8 = 32, so
    // five zeros are added, while 24 stays 24 and gets no extra lane.
    lanes.resize((n + 7) / 8 * 8, 0);
    EXPECT_EQ(cached.lanes, lanes) << l.name;
  }
}

TEST_F(FifoTest, AnUnknownPrimitiveHasNoTemplateAndEndsTheProgram) {
  // The threadsafe style runs the test program again for the child process instead of only forking
  // it, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The log callback is set inside the death statement because that statement runs in the child,
  // and the expected text is matched against the child's standard error. The parent's callback
  // stays as it was. The code 0x70 appears in the message in decimal, as 112.
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        Indices indices;
        prepare_idx_template(indices, static_cast<GXPrimitive>(0x70), 3);
      },
      "level=4 module=easel::gx::fifo message=unsupported primitive type 112");
}

// One row of the instancing table. The expanded flag is expected for lines, line strips and
// points, whose vertices are not drawn as triangles directly.
struct InstanceCase {
  const char* name;
  GXPrimitive primitive;
  uint32_t count;
  uint32_t instances;
  bool expanded;
};

// The instance count carries the number of segments or points: a strip of n vertices has n - 1,
// lines have n / 2 rounded down, so 7 vertices make 3, and points have n. A line strip of 1 is
// still recorded, with zero instances.
TEST_F(FifoTest, LinesAndPointsAreInstancedQuads) {
  const InstanceCase cases[] = {
      {"a line strip of 1 has no segment", GX_LINESTRIP, 1, 0, true},
      {"a line strip of 5 has 4", GX_LINESTRIP, 5, 4, true},
      {"points, one each", GX_POINTS, 7, 7, true},
      {"lines, one per pair", GX_LINES, 7, 3, true},
      {"quads are one instance", GX_QUADS, 8, 1, false},
      {"strips too", GX_TRIANGLESTRIP, 5, 1, false},
  };
  for (const InstanceCase& c : cases) {
    services.reset();
    // After the vertex range come the matrix mask, the matrix hash, the geometry signature and the
    // flag that records the draw for interpolation. They are zero and false in tests that do not
    // look at the identity.
    handle_draw_unmerged(c.primitive, 0, c.count, easel::gfx::Range{0, 16 * c.count}, 0, 0, 0, false);
    ASSERT_EQ(services.draws.size(), 1u) << c.name;
    const DrawData& draw = services.draws[0];
    EXPECT_EQ(draw.instanceCount, c.instances) << c.name;
    EXPECT_EQ(draw.expandedPrimitive, c.expanded) << c.name;
    EXPECT_EQ(draw.vertexCount, c.count) << c.name;
  }
}

TEST_F(FifoTest, ARecordedDrawCarriesItsRangesPipelineAndDestinationAlpha) {
  g_gxState.pixelFormat = 1;
  g_gxState.alphaUpdate = true;
  g_gxState.dstAlpha = 0x40;
  // The state is written directly here and not through commands, so the test has to issue the new
  // epoch itself. Without it the pipeline memo could answer with a key built before these writes.
  g_gxState.stateEpoch = next_gx_state_epoch();
  services.bindGroup = {0x5151, nullptr};
  handle_draw_unmerged(GX_TRIANGLESTRIP, 0, 5, easel::gfx::Range{32, 80}, 0, 0, 0, false);
  ASSERT_EQ(services.draws.size(), 1u);
  const DrawData& draw = services.draws[0];
  // The fake services number pipelines from 1 in the order they are requested, so 1 means the
  // first one built in this test.
  EXPECT_EQ(draw.pipeline, 1u);
  EXPECT_EQ(draw.vertexRange, (easel::gfx::Range{32, 80}));
  EXPECT_EQ(services.indices_of(draw), (Indices{0, 1, 2, 2, 1, 3, 2, 3, 4}));
  EXPECT_EQ(draw.textureBindGroupRef, 0x5151u);
  EXPECT_EQ(draw.dstAlpha, 0x40u);
  ASSERT_EQ(services.uniforms.size(), 1u);
  EXPECT_NE(services.uniforms[0].uniformSize, 0u);
  EXPECT_EQ(draw.uniformRange, (easel::gfx::Range{0, services.uniforms[0].uniformSize}))
      << "the block the uniform builder returned";
  EXPECT_EQ(services.uniforms[0].vtxStart, 32u) << "the uniform block points at the draw's vertices";
  EXPECT_EQ(services.uniforms[0].identity, FrameInterpolationDrawIdentity{}) << "no identity without interpolation";
  // Textures are made current, then bound.
  const auto resolved = std::find(services.calls.begin(), services.calls.end(), "resolve_sampled_textures 0x0");
  const auto bound = std::find(services.calls.begin(), services.calls.end(), "build_bind_groups 0x0");
  EXPECT_LT(resolved, bound);
}

// The first draw uploads both arrays and the second finds their ranges still held, so two draws
// make two uploads and not four. Both uniform blocks must nevertheless name the same ranges, since
// each draw needs to reach the arrays.
TEST_F(FifoTest, IndexedArraysAreUploadedOncePerBatch) {
  // Position and texture coordinate 0 indexed, each from a host array.
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
  g_gxState.vtxDesc[GX_VA_TEX0] = GX_INDEX16;
  g_gxState.arrays[GX_VA_POS] = ArrayState{arena.bytes.data(), 120, 12, false, {}};
  g_gxState.arrays[GX_VA_TEX0] = ArrayState{arena.bytes.data() + 512, 64, 8, false, {}};
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 9}, 0, 0, 0, false);
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{9, 9}, 0, 0, 0, false);
  EXPECT_EQ(services.count("push_storage"), 2u);
  ASSERT_EQ(services.uniforms.size(), 2u);
  for (const auto& call : services.uniforms) {
    // The 120 bytes of positions and the 64 bytes of texture coordinates each occupy 256 bytes of
    // storage, so the second range starts at 256. The table of ranges is indexed from the position
    // attribute, which makes entry 0 the positions and entry 1 the normal.
    EXPECT_EQ(call.ranges.vaRanges[0], (easel::gfx::Range{0, 256}));
    EXPECT_EQ(call.ranges.vaRanges[GX_VA_TEX0 - GX_VA_POS], (easel::gfx::Range{256, 256}));
    EXPECT_EQ(call.ranges.vaRanges[1], easel::gfx::Range{}) << "the normal is not indexed";
  }
  // The vertex-cache invalidation forgets the uploads.
  writer().invalidate_vertex_cache();
  // The invalidation is a command in the stream and takes effect only when the stream is run.
  run();
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{18, 9}, 0, 0, 0, false);
  EXPECT_EQ(services.count("push_storage"), 4u);
}

// Admission has to predict what recording will really push. An estimate that left out padding
// could admit a draw that does not fit, and one that counted held arrays again would ask for space
// nobody uses.
TEST_F(FifoTest, AdmissionAsksOnlyForArraysTheBatchDoesNotHoldYet) {
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
  g_gxState.vtxDesc[GX_VA_TEX0] = GX_INDEX16;
  g_gxState.arrays[GX_VA_POS] = ArrayState{arena.bytes.data(), 300, 12, false, {}};
  g_gxState.arrays[GX_VA_TEX0] = ArrayState{arena.bytes.data() + 512, 64, 8, false, {}};
  EXPECT_TRUE(admit_draw(GX_QUADS, 0, 4, 4, false));
  // The numbers are the space for vertices, uniforms, indices and arrays. One quad has 6 indices
  // of 2 bytes, 12 in all. The arrays of 300 and 64 bytes round up to 512 and 256, together 768.
  EXPECT_EQ(services.calls.back(), "staging_has_space 4 256 12 768 fits");
  handle_draw_unmerged(GX_QUADS, 0, 4, easel::gfx::Range{0, 4}, 0, 0, 0, false);
  EXPECT_TRUE(easel::gx::fifo::detail::array_upload_holds(GX_VA_POS, 300));
  // An upload covers the size it was made for, not its padding: 301 bytes are refused although the
  // 300 took 512 bytes of storage.
  EXPECT_FALSE(easel::gx::fifo::detail::array_upload_holds(GX_VA_POS, 301));
  EXPECT_TRUE(admit_draw(GX_QUADS, 0, 4, 4, false));
  EXPECT_EQ(services.calls.back(), "staging_has_space 4 256 12 0 fits") << "both arrays are uploaded";
  // Forgetting only the texture coordinates' range makes admission ask for their 256 bytes alone,
  // so each array is judged by itself.
  g_gxState.arrays[GX_VA_TEX0].cachedRange = easel::gfx::Range{};
  EXPECT_TRUE(admit_draw(GX_QUADS, 0, 4, 4, false));
  EXPECT_EQ(services.calls.back(), "staging_has_space 4 256 12 256 fits");
}

TEST_F(FifoTest, AnArrayWithoutDataIsNeitherAskedForNorUploaded) {
  // The array commands accept a null pointer with any size ("no array").
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
  // The size of 4096 is deliberately not zero. The null pointer alone must keep the array out of
  // both the estimate and the upload, or the upload would read from null.
  g_gxState.arrays[GX_VA_POS] = ArrayState{nullptr, 4096, 12, false, {}};
  EXPECT_TRUE(admit_draw(GX_TRIANGLES, 0, 3, 3, false));
  EXPECT_EQ(services.calls.back(), "staging_has_space 3 256 6 0 fits");
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 3}, 0, 0, 0, false);
  EXPECT_EQ(services.count("push_storage"), 0u);
}

TEST_F(FifoTest, AdmissionAsksForUniformsAndArraysOnlyForNewDraws) {
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
  g_gxState.arrays[GX_VA_POS] = ArrayState{arena.bytes.data(), 300, 12, false, {}};
  EXPECT_TRUE(admit_draw(GX_QUADS, 0, 4, 4, false));
  EXPECT_EQ(services.calls.back(), "staging_has_space 4 256 12 512 fits");
  // The last argument marks a draw that joins the one before. Such a draw adds vertices and
  // indices but reuses the uniform block and the arrays, so those two figures drop to 0.
  EXPECT_TRUE(admit_draw(GX_QUADS, 0, 4, 4, true));
  EXPECT_EQ(services.calls.back(), "staging_has_space 4 0 12 0 fits");

  // With interpolated pictures to replay, their blocks are asked for too.
  easel::gx::detail::g_frameInterpolationFps = 120;
  services.replaySafe = true;
  EXPECT_TRUE(admit_draw(GX_QUADS, 0, 4, 4, false));
  // The uniform space grows from one block of 256 bytes to four, 1024, while vertices, indices and
  // arrays stay the same because replayed pictures share them.
  EXPECT_EQ(services.calls.back(), "staging_has_space 4 1024 12 512 fits");
}

// Two layers are told apart by the call counts. Populating a config means that the memo missed and
// the key was built again; asking for a pipeline reference means that the cache behind it missed
// too.
TEST_F(FifoTest, ThePipelineMemoHoldsUntilANewEpochOrSampleCount) {
  const PipelineState& first = resolve_pipeline_state(GX_TRIANGLES, 0);
  EXPECT_EQ(&resolve_pipeline_state(GX_TRIANGLES, 0), &first);
  EXPECT_EQ(services.count("populate_pipeline_config"), 1u);
  EXPECT_EQ(services.count("pipeline_ref"), 1u);

  // A new epoch builds the key again; the unchanged key is found in the cache.
  g_gxState.stateEpoch = next_gx_state_epoch();
  EXPECT_EQ(resolve_pipeline_state(GX_TRIANGLES, 0).pipeline, first.pipeline);
  EXPECT_EQ(services.count("populate_pipeline_config"), 2u);
  EXPECT_EQ(services.count("pipeline_ref"), 1u);

  // The triangle primitives (all drawn as triangle lists) share the key.
  for (const GXPrimitive primitive : {GX_QUADS, GX_TRIANGLESTRIP, GX_TRIANGLEFAN, GX_TRIANGLES}) {
    EXPECT_EQ(&resolve_pipeline_state(primitive, 0), &first) << primitive;
  }
  EXPECT_EQ(services.count("populate_pipeline_config"), 2u);

  // Another primitive class or format, or another sample count, is another
  // key.
  resolve_pipeline_state(GX_LINES, 0);
  resolve_pipeline_state(GX_TRIANGLES, 0);
  EXPECT_EQ(services.count("populate_pipeline_config"), 4u);
  services.sampleCount = 4;
  // Pipeline 1 belongs to the triangles, 2 to the lines and 3 to the triangles with four samples.
  // The epoch has not changed, so the sample count must be compared separately by the memo.
  EXPECT_EQ(resolve_pipeline_state(GX_TRIANGLES, 0).pipeline, 3u);
  EXPECT_EQ(services.pipelines.back().msaaSamples, 4u);
  EXPECT_EQ(services.count("populate_pipeline_config"), 5u);
  EXPECT_EQ(services.count("build_shader_info"), 3u) << "once per key built";
}

TEST_F(FifoTest, KeysOneByteApartNeverShareARecordEvenWhenTheirHashesCollide) {
  // With every config hashing to the same value, only a comparison of the whole key can tell two
  // records apart.
  services.forcedConfigHash = 0x2A;
  PipelineConfig a;
  PipelineConfig b;
  b.logicOp = 1;
  EXPECT_EQ(cached_pipeline_state(a).pipeline, 1u);
  EXPECT_EQ(cached_pipeline_state(b).pipeline, 2u);
  EXPECT_EQ(cached_pipeline_state(b).pipeline, 2u);
  // The numbers follow the evictions: a gets 1, b takes the slot with 2, b again is a hit and
  // stays 2, and a has to be built anew as 3.
  EXPECT_EQ(cached_pipeline_state(a).pipeline, 3u) << "colliding keys evict each other";
  ASSERT_EQ(services.pipelines.size(), 3u);
  EXPECT_EQ(services.pipelines[1].logicOp, 1u);

  // Through the memo: a state one byte apart resolves to its own pipeline.
  g_gxState.stateEpoch = next_gx_state_epoch();
  // The pipeline number is copied out because the next lookup may refill the very record that the
  // returned reference points at.
  const uint64_t before = resolve_pipeline_state(GX_TRIANGLES, 0).pipeline;
  g_gxState.blendMode ^= 1;
  g_gxState.stateEpoch = next_gx_state_epoch();
  EXPECT_NE(resolve_pipeline_state(GX_TRIANGLES, 0).pipeline, before);
}

// Keys from a pool of materials that differ early (TEV stages), late (blend,
// destination alpha) or in one bit of the key's first or last words, asked in runs and cycles as
// frames ask them, with and without every hash colliding: each answer is
// the record of the key asked, however the slots were refilled before.
TEST_F(FifoTest, EveryLookupAnswersWithTheRecordOfItsOwnKey) {
  // The fixed seed gives the same sequence on every run, so a failing step number can be
  // reproduced.
  std::mt19937 rng(2768);
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::vector<PipelineConfig> pool(40);
  // The periods 3, 16, 5, 7, 20 and 2 differ so that neighbouring materials vary in different
  // fields, some near the start of the key and some near its end.
  for (size_t k = 0; k < pool.size(); ++k) {
    PipelineConfig& c = pool[k];
    c.shaderConfig.numTevStages = 1 + k % 3;
    c.shaderConfig.tevStages[0].colorPass.a = static_cast<uint8_t>(k % 16);
    c.blendMode = k % 5 == 0 ? 1 : 0;
    c.dstAlpha = k % 7 == 0 ? 0x40 : 0xFFFFFFFFu;
    c.logicOp = static_cast<uint32_t>(k / 20);
    c.colorUpdate = static_cast<uint8_t>(k % 2);
  }
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "hashed" : "every hash colliding");
    if (round == 1) {
      // Another hash is another cache.
      forget_pipeline_states();
      // From here on the expected hash is the forced one. Records kept from the first round would
      // still carry their real hashes and fail the hash check below, which is why the cache is
      // emptied first.
      services.forcedConfigHash = 0x2A;
    }
    for (uint32_t step = 0; step < 4000; ++step) {
      // A cycle of up to 20 materials, a run of one, or any key.
      const uint32_t way = pick(3);
      // The cycle grows by one material every 200 steps: at step 450 its length is 1 + 2 = 3, and
      // in the last 200 steps it is 20. A run stays on one material for 50 steps, so step 450 asks
      // for number 9.
      PipelineConfig config = pool[way == 0 ? step % (1 + step / 200 % 20) : way == 1 ? step / 50 % 40 : pick(40)];
      // About one lookup in eight changes a single bit, making a near miss of a pool key that a
      // shortened comparison would take for the original.
      if (pick(8) == 0) {
        // Outside the shader part, whose analysis refuses values the GX
        // does not have: the first two words or the fixed-function tail.
        constexpr size_t kTail = offsetof(PipelineConfig, shaderConfig) + sizeof(ShaderConfig);
        const uint32_t at = pick(8 + sizeof(PipelineConfig) - kTail);
        // Values of at below 8 hit the first 8 bytes of the key. Larger ones skip over the shader
        // part, so at = 8 is the first byte after it and at = 10 the third.
        reinterpret_cast<uint8_t*>(&config)[at < 8 ? at : kTail + at - 8] ^= static_cast<uint8_t>(1u << pick(8));
      }
      const PipelineState& state = cached_pipeline_state(config);
      // These two bounds are asserts because the pipeline number is used as an index right after
      // them, and numbers start at 1.
      ASSERT_GE(state.pipeline, 1u);
      ASSERT_LE(state.pipeline, services.pipelines.size());
      // The fake keeps the config that each pipeline was requested with, so comparing bytes proves
      // that the record was built from this very key.
      ASSERT_EQ(std::memcmp(&services.pipelines[state.pipeline - 1], &config, sizeof(config)), 0)
          << "step " << step << ": the record of another key";
      ASSERT_EQ(state.configHash, g_gxServices.hash_pipeline_config(config)) << "step " << step;
      ASSERT_EQ(state.dstAlpha, config.dstAlpha) << "step " << step;
    }
  }
}

TEST_F(FifoTest, TheRecordKeepsItsKeysHashAndDestinationAlpha) {
  PipelineConfig config;
  config.dstAlpha = 0x80;
  const PipelineState& state = cached_pipeline_state(config);
  // The hash covers the whole key with seed 1. The draw identity starts from this value, so a
  // different seed or extent would change every identity.
  EXPECT_EQ(state.configHash, XXH3_64bits_withSeed(&config, sizeof(config), 1));
  EXPECT_EQ(state.dstAlpha, 0x80u);
  EXPECT_EQ(state.shaderInfo, build_shader_info(config.shaderConfig)) << "the analysis of its key";
}

TEST_F(FifoTest, ARecordedDrawClearsTheStateChangedFlag) {
  auto w = writer();
  use_position_color_format(w);
  quad(w, 0, 0, 1, 1);
  // The number of bytes consumed must equal the stream's size, otherwise the draw might have been
  // cut off and the flag would prove nothing.
  ASSERT_EQ(run(), stream.size());
  EXPECT_FALSE(g_gxState.stateDirty);
  ASSERT_EQ(services.draws.size(), 1u);
  // A state change marks it again.
  stream.clear();
  writer().bp(0x41, 0x0004BD);
  run();
  EXPECT_TRUE(g_gxState.stateDirty);
}

// Each hash seeds the next, in the order key, bind group, matrices, geometry, so the order is part
// of the result. Changing any one input changes the combined word, while the other three words
// keep its parts comparable on their own.
TEST_F(FifoTest, TheDrawIdentityChainsKeyBindGroupMatricesAndGeometry) {
  services.bindGroup = {0x77, nullptr};
  handle_draw_unmerged(GX_QUADS, 2, 4, easel::gfx::Range{0, 64}, 0x3, 0xABCD, 0x1234, true);
  ASSERT_EQ(services.uniforms.size(), 1u);
  const auto& call = services.uniforms[0];
  ASSERT_EQ(services.pipelines.size(), 1u);
  const uint64_t configHash = XXH3_64bits_withSeed(&services.pipelines[0], sizeof(PipelineConfig), 1);
  const uint64_t bindGroup = 0x77;
  const uint64_t pnHash = 0xABCD;
  const uint64_t signature = 0x1234;
  // The seed packs the draw's shape beside the key's hash: the vertex count in the low bits, the
  // primitive from bit 16 and the vertex format, here 2, from bit 24.
  const uint64_t c = XXH3_64bits_withSeed(&configHash, 8, uint64_t{GX_QUADS} << 16 | 4 | 2u << 24);
  // The bind group is hashed a second time with seed 0, so this word depends on the textures alone
  // and not on the pipeline or the vertex count.
  const uint64_t g = XXH3_64bits_withSeed(&bindGroup, 8, 0);
  const uint64_t combined = XXH3_64bits_withSeed(
      &signature, 8, XXH3_64bits_withSeed(&pnHash, 8, XXH3_64bits_withSeed(&bindGroup, 8, c)));
  EXPECT_EQ(call.identity.words, (std::array<uint64_t, 4>{combined, c, g, pnHash}));
  EXPECT_TRUE(call.recordForInterpolation);
  EXPECT_EQ(call.pnMtxMask, 0x3);
  EXPECT_TRUE(s_lastDrawRecordedInterpolation);
}

TEST_F(FifoTest, MatrixUsageFollowsTheVerticesMatrixIndices) {
  // Attribute 0 not direct: the current matrix, clamped to 9.
  g_gxState.currentPnMtx = 12;
  const uint8_t none[4] = {};
  // The current matrix 12 is beyond the last one, 9, and is clamped so that the mask stays within
  // ten bits. The hash is 0 because no vertex carries an index.
  EXPECT_EQ(pn_mtx_usage(none, 1, 4).mask, 1u << 9);
  EXPECT_EQ(pn_mtx_usage(none, 1, 4).hash, 0u);
  EXPECT_EQ(pn_mtx_mask(none, 0, 4), 0u) << "no vertices use no matrix";

  // Direct: each vertex's first byte is a matrix row; rows above 29 count
  // in the hash only.
  g_gxState.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
  // The stride is 2 and the 0xEE bytes are filler that must not be read as rows. A matrix spans
  // three rows, so rows 0, 9 and 29 belong to matrices 0, 3 and 9, and row 30 would be matrix 10,
  // which has no bit in the mask.
  const uint8_t rows[] = {0, 0xEE, 9, 0xEE, 29, 0xEE, 30, 0xEE};
  const MatrixUsage usage = pn_mtx_usage(rows, 4, 2);
  EXPECT_EQ(usage.mask, (1u << 0) | (1u << 3) | (1u << 9));
  EXPECT_EQ(pn_mtx_mask(rows, 4, 2), usage.mask);
  // The count takes two bytes, low byte first: 4, 0. The second 0 is the row of the first vertex.
  const uint8_t hashed[] = {4, 0, 0, 9, 29, 30};  // the count, then the rows
  EXPECT_EQ(usage.hash, XXH3_64bits_withSeed(hashed, sizeof(hashed), 0));
}

TEST_F(FifoTest, TheGeometrySignatureSkipsMatrixIndicesAndNamesArraysNotTheirContents) {
  g_gxState.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
  g_gxState.vtxDesc[GX_VA_POS] = GX_INDEX8;
  g_gxState.arrays[GX_VA_POS] = ArrayState{arena.bytes.data(), 120, 12, false, {}};
  // Each vertex is two bytes, a matrix index and then a position index. Both buffers hold the
  // positions 7 and 8 and differ only in the matrix bytes.
  uint8_t a[] = {3, 7, 6, 8};
  uint8_t b[] = {9, 7, 0, 8};  // other matrices, same positions
  EXPECT_EQ(draw_geometry_signature(0, a, 2, 2), draw_geometry_signature(0, b, 2, 2));
  const uint64_t before = draw_geometry_signature(0, a, 2, 2);
  arena.bytes[0] ^= 0xFF;
  EXPECT_EQ(draw_geometry_signature(0, a, 2, 2), before) << "array contents are not hashed";
  // The array moves by one stride of 12 bytes. The signature names the array by its address, so
  // the same vertex bytes then describe other geometry.
  g_gxState.arrays[GX_VA_POS].data = arena.bytes.data() + 12;
  EXPECT_NE(draw_geometry_signature(0, a, 2, 2), before) << "the array's address is";
  a[1] = 5;
  EXPECT_NE(draw_geometry_signature(0, a, 2, 2), draw_geometry_signature(0, b, 2, 2));
}

// Three vertices of a triangle in format 0 (float XYZ and a colour).
std::vector<uint8_t> triangle_vertices(const std::array<std::array<float, 3>, 3>& corners) {
  // Each vertex takes 16 bytes, three floats and a colour of four bytes. The tests below pass the
  // same 16 as the stride.
  std::vector<uint8_t> bytes;
  auto w = packets_into(bytes);
  for (const auto& c : corners) {
    vertex(w, c[0], c[1], c[2]);
  }
  return bytes;
}

TEST_F(FifoTest, TheZFreezePlaneComesFromTheLastTriangleAndSurvivesDegenerateOnes) {
  auto w = writer();
  use_position_color_format(w);
  run();
  identity_transform();
  // z = 0.25 x + 0.5 y + 0.125.
  const auto plane = triangle_vertices({{{0, 0, 0.125f}, {1, 0, 0.375f}, {0, 1, 0.625f}}});
  const uint32_t epoch = g_gxState.stateEpoch;
  update_zfreeze_reference(GX_TRIANGLES, 0, plane.data(), 3, 16, true);
  EXPECT_FLOAT_EQ(g_gxState.zFreezeRef[0], 0.25f);
  EXPECT_FLOAT_EQ(g_gxState.zFreezeRef[1], 0.5f);
  EXPECT_FLOAT_EQ(g_gxState.zFreezeRef[2], 0.125f);
  EXPECT_EQ(g_gxState.zFreezeRef[3], 1.0f);
  EXPECT_NE(g_gxState.stateEpoch, epoch) << "the plane's validity is part of the key";

  const std::array<float, 4> kept = g_gxState.zFreezeRef;
  // The points lie on the line x = y, so the triangle has no area and its plane cannot be solved.
  // The depths are unlike the kept plane, so a wrong update would show.
  const auto collinear = triangle_vertices({{{0, 0, 0.9f}, {1, 1, 0.1f}, {2, 2, 0.3f}}});
  update_zfreeze_reference(GX_TRIANGLES, 0, collinear.data(), 3, 16, true);
  EXPECT_EQ(g_gxState.zFreezeRef, kept) << "a collinear last triangle";
  update_zfreeze_reference(GX_TRIANGLES, 0, collinear.data(), 2, 16, true);
  EXPECT_EQ(g_gxState.zFreezeRef, kept) << "triangles of 2 have no triangle";
  update_zfreeze_reference(GX_LINES, 0, plane.data(), 3, 16, true);
  EXPECT_EQ(g_gxState.zFreezeRef, kept) << "lines have none either";
  g_gxState.xfProjection = {1, 0, 1, 0, 1, 0};
  g_gxState.projType = 0;  // perspective: the vertices at z >= 0 do not project
  update_zfreeze_reference(GX_TRIANGLES, 0, plane.data(), 3, 16, true);
  EXPECT_EQ(g_gxState.zFreezeRef, kept);
}

// The rules are switched on one at a time and mostly switched off again before the next, so the
// order of the lines matters: a rule left on would hide the failure of those after it.
TEST_F(FifoTest, TheWideningExemptionTable) {
  identity_transform();
  g_gxState.logicalViewport = {0, 0, 640, 480, 0, 1};
  g_gxState.logicalScissor = {0, 0, 640, 480};
  EXPECT_FALSE(skip_hor_plus_widen()) << "nothing is widened";
  g_qlnProjWiden = 0.75f;
  EXPECT_FALSE(skip_hor_plus_widen()) << "an untextured orthographic draw";
  g_rawFullscreenOverlay = true;
  EXPECT_TRUE(skip_hor_plus_widen()) << "the raw overlay";
  g_rawFullscreenOverlay = false;
  g_gxState.logicalScissor.width = 399;
  EXPECT_TRUE(skip_hor_plus_widen()) << "a narrow scissor";
  g_gxState.logicalScissor.width = 640;
  g_gxState.blendMode = 1;
  g_gxState.blendFacSrc = 2;
  EXPECT_TRUE(skip_hor_plus_widen()) << "blending with the destination colour";
  // The blend settings that just gave an exemption are still in place, which shows that
  // perspective overrules them.
  g_gxState.projType = 0;
  EXPECT_FALSE(skip_hor_plus_widen()) << "never for perspective";
  g_gxState.projType = 1;
  g_gxState.blendMode = 0;

  // Texture map 0 a recent copy: 320 x 240 RGB565, from its own size.
  GXTexObj& map0 = g_gxState.loadedTexObjs[0];
  map0.data = arena.bytes.data();
  map0.width = 320;
  map0.height = 240;
  map0.format = GX_TF_RGB565;
  EXPECT_FALSE(skip_hor_plus_widen());
  // A copy is remembered as one word: width from bit 20, height from bit 8 and the format in the
  // low bits. All three have to match the texture.
  g_recentCopies[5] = 320u << 20 | 240u << 8 | GX_TF_RGB565;
  EXPECT_TRUE(skip_hor_plus_widen());
  // From the image word when the object has no size of its own.
  map0.width = 0;
  map0.height = 0;
  map0.format = kGXTexFmtFromImage0;
  // The image word stores width and height less one, in ten bits each, with the format from bit
  // 20. Decoding has to add the one back, or 319 x 239 would never match the remembered copy.
  map0.image0 = (320 - 1) | (240 - 1) << 10 | GX_TF_RGB565 << 20;
  EXPECT_TRUE(skip_hor_plus_widen());
  map0.data = nullptr;
  EXPECT_FALSE(skip_hor_plus_widen()) << "no texture bound";
}

TEST_F(FifoTest, FilteredAndCulledDrawsRecordNothing) {
  g_qlnDrawLimit = 1;
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 48}, 0, 0, 0, false);
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 48}, 0, 0, 0, false);
  EXPECT_EQ(services.draws.size(), 1u) << "draws from the limit on are dropped";
  // A dropped draw still advances the index, so the numbers stay tied to the order of the draws
  // and not to what was recorded.
  EXPECT_EQ(g_qlnDrawIdx, 2u);
  g_qlnDrawLimit = -1;

  g_gxState.cullMode = 3;
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 48}, 0, 0, 0, false);
  EXPECT_EQ(services.draws.size(), 1u) << "all triangles culled";
  handle_draw_unmerged(GX_LINES, 0, 2, easel::gfx::Range{0, 32}, 0, 0, 0, false);
  EXPECT_EQ(services.draws.size(), 2u) << "lines are never culled";
  g_gxState.cullMode = 0;

  Switches sw;
  sw.skipDraws = true;
  sw.skipFirst = 1;
  sw.skipLast = 2;
  test_seams::set_switches(sw);
  // The skip range counts from the frame's first draw, so the index starts again at 0. Both ends
  // are included: draws 0 and 3 are recorded, which takes the total from 2 to 4.
  g_qlnDrawIdx = 0;
  for (int i = 0; i < 4; ++i) {
    handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 48}, 0, 0, 0, false);
  }
  EXPECT_EQ(services.draws.size(), 4u) << "draws 1 and 2 of the frame skipped";
}

TEST_F(FifoTest, UnwidenedDrawsRestoreTheProjectionAlsoWhenDropped) {
  identity_transform();
  widen_projection(0.75f);
  g_gxState.logicalViewport.width = 320;  // narrow: exempt from widening
  const easel::Mat4x4<float> widened = g_gxState.proj;
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 48}, 0, 0, 0, false);
  ASSERT_EQ(services.uniforms.size(), 1u);
  // The uniform block is captured while the draw is being recorded, so it sees the temporary
  // projection, and the global state is checked only afterwards.
  EXPECT_EQ(services.uniforms[0].projection.m[0].x, 1.0f) << "drawn unwidened";
  EXPECT_EQ(g_gxState.proj, widened);
  // Recording a draw clears this flag, so the projection has to be put back after that point or
  // the change must be marked again. Otherwise the next draw could be taken for one with unchanged
  // state.
  EXPECT_TRUE(g_gxState.stateDirty) << "the restored projection is a change";

  // A fully culled draw leaves early, and the widened projection must come back on that path as
  // well.
  g_gxState.cullMode = 3;
  handle_draw_unmerged(GX_TRIANGLES, 0, 3, easel::gfx::Range{0, 48}, 0, 0, 0, false);
  EXPECT_EQ(g_gxState.proj, widened);
}

TEST_F(FifoTest, TheFlatTestReplacesTheTevSetUpForOneDrawOnly) {
  Switches sw;
  sw.flatTest = 4;  // every draw
  test_seams::set_switches(sw);
  g_gxState.numTevStages = 3;
  g_gxState.blendMode = 1;
  // Distinct values make it visible if the flat stage were left behind in stage 0.
  g_gxState.tevStages[0].colorPass = {1, 2, 3, 4};
  const GXState before = g_gxState;
  const uint32_t epoch = g_gxState.stateEpoch;
  handle_draw_unmerged(GX_QUADS, 0, 4, easel::gfx::Range{0, 64}, 0, 0, 0, false);
  ASSERT_EQ(services.pipelines.size(), 1u);
  EXPECT_EQ(services.pipelines[0].shaderConfig.numTevStages, 1u) << "drawn with the flat stage";
  EXPECT_EQ(services.pipelines[0].blendMode, 0u);
  EXPECT_EQ(g_gxState.numTevStages, 3u);
  EXPECT_EQ(g_gxState.blendMode, 1u);
  EXPECT_EQ(std::memcmp(&g_gxState.tevStages[0], &before.tevStages[0], sizeof(TevStage)), 0);
  // The memo was filled from the flat set-up. If the old state returned without a new epoch, the
  // next draw could be answered with the flat pipeline.
  EXPECT_GT(g_gxState.stateEpoch, epoch);
  EXPECT_TRUE(g_gxState.stateDirty);
}

TEST_F(FifoTest, TemporaryStateIsPutBackWhenRecordingThrows) {
  identity_transform();
  widen_projection(0.75f);
  g_gxState.logicalViewport.width = 320;  // exempt from widening
  Switches sw;
  sw.flatTest = 4;
  test_seams::set_switches(sw);
  g_gxState.numTevStages = 3;
  g_gxState.blendMode = 1;
  // Taken after the widening, so the projection to be restored is the widened one.
  const GXState before = g_gxState;
  Services throwing = g_gxServices;
  // The draw command is pushed after the uniform block is built, so the throw comes while both the
  // flat stage and the unwidened projection are in force. Restoring them must therefore work on
  // the exception path too.
  throwing.push_draw_command = [](const DrawData&) { throw std::runtime_error("device lost"); };
  {
    // The throwing table is in place only within this block, so the checks after it run with the
    // usual services again.
    const ScopedServices scope(throwing);
    EXPECT_THROW(handle_draw_unmerged(GX_QUADS, 0, 4, easel::gfx::Range{0, 64}, 0, 0, 0, false),
                 std::runtime_error);
  }
  ASSERT_EQ(services.uniforms.size(), 1u);
  EXPECT_EQ(services.uniforms[0].projection.m[0].x, 1.0f) << "it was being drawn unwidened";
  EXPECT_EQ(g_gxState.proj, before.proj);
  EXPECT_EQ(g_gxState.numTevStages, 3u);
  EXPECT_EQ(g_gxState.blendMode, 1u);
  EXPECT_EQ(std::memcmp(&g_gxState.tevStages[0], &before.tevStages[0], sizeof(TevStage)), 0);
}

}  // namespace
}  // namespace fifo_test
