// GX draws and EFB clears encoded on the CPU device (llvmpipe) and read back
// from the EFB, the texture bind groups they sample through, and the
// shader-module cache under concurrent pipeline builds.
//
// The draws go through the command processor and the draw recorder: a
// big-endian command stream with the vertex format and the draw, decoded
// with the real services (texture resolution, bind groups, uniform block,
// pipeline cache); the rest of the GX state is set directly.
#include "easel/frame_worker.h"
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/clear.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/texture.h"
#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/fifo/record.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/uniform.h"
#include "tests/easel/gfx/renderer_session.h"
#include "tests/easel/gx/gx_draw_session.h"
#include "tests/easel/gx/wgsl/shader_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <mutex>
#include <random>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace easel::gx;
using easel::gfx::Range;
using easel_test::kClear;
using easel_test::Rgba;
using easel_test::Vertex;
using Draws = easel_test::GxDraws;

TEST_F(Draws, ATriangleFromBigEndianF32PositionsAndRgba8Colours) {
  ASSERT_TRUE(easel::gfx::begin_frame());
  const Rgba orange{255, 128, 0, 255};
  draw(easel::gx::fifo::GX_DRAW_TRIANGLES, {{-0.5f, -0.5f, orange}, {0.5f, -0.5f, orange}, {0.0f, 0.5f, orange}});
  finish_frame();
  const std::vector<uint8_t> pixels = efb();
  EXPECT_EQ(at(pixels, px(0.0f), py(0.0f)), orange);
  EXPECT_EQ(at(pixels, px(-0.4f), py(-0.4f)), orange);
  EXPECT_EQ(at(pixels, px(-0.5f), py(0.4f)), kClear) << "outside, left of the apex";
  EXPECT_EQ(at(pixels, px(0.0f), py(-0.7f)), kClear) << "below the base";
  EXPECT_EQ(at(pixels, 5, 520), kClear) << "below the GX viewport";
}

TEST_F(Draws, ATexturedQuadSamplesItsTexelsThroughItsBindGroup) {
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  std::array<Rgba, 16> texels;
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) texels[y * 4 + x] = y < 2 ? (x < 2 ? red : green) : (x < 2 ? blue : white);
  }
  use_rgba8_texture_on_map_0(texels);
  ASSERT_TRUE(easel::gfx::begin_frame());
  const Rgba grey{128, 128, 128, 255};
  draw(easel::gx::fifo::GX_DRAW_QUADS, {{-1, 1, grey, 0, 0}, {1, 1, grey, 1, 0}, {1, -1, grey, 1, 1},
                                        {-1, -1, grey, 0, 1}});
  const DrawData* recorded = easel::gfx::get_last_draw_command<DrawData>();
  ASSERT_NE(recorded, nullptr);
  EXPECT_NE(recorded->textureBindGroup, nullptr);
  EXPECT_EQ(recorded->indexCount, 6u);
  finish_frame();
  const std::vector<uint8_t> pixels = efb();
  EXPECT_EQ(at(pixels, px(-0.5f), py(0.5f)), red);
  EXPECT_EQ(at(pixels, px(0.5f), py(0.5f)), green);
  EXPECT_EQ(at(pixels, px(-0.5f), py(-0.5f)), blue);
  EXPECT_EQ(at(pixels, px(0.5f), py(-0.5f)), white);
}

TEST_F(Draws, LinesAndPointsAreExpandedIntoQuadsOfTheirWidth) {
  g_gxState.lineSizeReg = 60 << 8 | 60;  // 10 pixels wide, 10-pixel points
  const Rgba yellow{255, 255, 0, 255};
  ASSERT_TRUE(easel::gfx::begin_frame());
  draw(easel::gx::fifo::GX_DRAW_LINES, {{-0.5f, 0.0f, yellow}, {0.5f, 0.0f, yellow}});
  const DrawData* line = easel::gfx::get_last_draw_command<DrawData>();
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->expandedPrimitive);
  EXPECT_EQ(line->instanceCount, 1u);
  draw(easel::gx::fifo::GX_DRAW_POINTS, {{-0.5f, 0.5f, yellow}, {0.5f, -0.5f, yellow}});
  const DrawData* points = easel::gfx::get_last_draw_command<DrawData>();
  ASSERT_NE(points, nullptr);
  EXPECT_TRUE(points->expandedPrimitive);
  EXPECT_EQ(points->instanceCount, 2u);
  finish_frame();
  const std::vector<uint8_t> pixels = efb();
  const uint32_t y = py(0.0f);
  EXPECT_EQ(at(pixels, px(0.0f), y), yellow) << "on the line";
  EXPECT_EQ(at(pixels, px(0.0f), y - 3), yellow) << "within half its width";
  EXPECT_EQ(at(pixels, px(0.0f), y + 8), kClear) << "past half its width";
  EXPECT_EQ(at(pixels, px(-0.6f), y), kClear) << "past its end";
  for (const auto& [x, py0] : {std::pair{px(-0.5f), py(0.5f)}, std::pair{px(0.5f), py(-0.5f)}}) {
    EXPECT_EQ(at(pixels, x, py0), yellow) << "a point";
    EXPECT_EQ(at(pixels, x + 3, py0 - 3), yellow) << "inside the point's square";
    EXPECT_EQ(at(pixels, x + 8, py0), kClear) << "outside the point's square";
  }
}

TEST_F(Draws, AlphaTestDiscardsAndConstantAlphaWritesTheBlendConstant) {
  const struct {
    const char* name;
    uint8_t vertexAlpha;
    uint32_t dstAlpha;
    bool drawn;
    uint8_t alpha;  // written when drawn
  } cases[] = {
      {"alpha above the reference passes", 0xC0, 0xFFFFFFFFu, true, 0xC0},
      {"alpha below the reference is discarded", 0x40, 0xFFFFFFFFu, false, 0},
      {"a constant destination alpha of 128 is written", 0xFF, 128, true, 128},
      {"a translucent pixel still writes the constant", 0xC0, 128, true, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxState.alphaCompare = {4, 0x80, 0, 7, 0};  // greater than 128, and always
    g_gxState.dstAlpha = c.dstAlpha;
    // Set directly, not through a register: a new epoch retires the
    // recorder's memo of the key.
    g_gxState.stateEpoch = next_gx_state_epoch();
    g_gxState.stateDirty = true;
    ASSERT_TRUE(easel::gfx::begin_frame());
    const Rgba color{10, 200, 30, c.vertexAlpha};
    draw(easel::gx::fifo::GX_DRAW_TRIANGLES, {{-1, -1, color}, {1, -1, color}, {0, 1, color}});
    const DrawData* recorded = easel::gfx::get_last_draw_command<DrawData>();
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->dstAlpha, c.dstAlpha);
    finish_frame();
    const Rgba centre = at(efb(), px(0.0f), py(0.0f));
    if (c.drawn) {
      EXPECT_EQ(centre, (Rgba{10, 200, 30, c.alpha}));
    } else {
      EXPECT_EQ(centre, kClear);
    }
  }
}

TEST_F(Draws, EfbClearsCoverTheirScissorAndOneOutsideTheTargetIsSkipped) {
  const struct {
    const char* name;
    bool hasScissor;
    easel::gfx::ClipRect scissor;
    bool inside;    // (100, 100) cleared
    bool corner;    // (630, 520) cleared
  } cases[] = {
      {"no scissor clears the whole target", false, {}, true, true},
      {"a scissor clears its rectangle", true, {64, 64, 100, 100}, true, false},
      {"a scissor past the right edge is clamped", true, {600, 500, 1000, 1000}, false, true},
      {"a scissor wholly outside draws nothing", true, {700, 0, 50, 50}, false, false},
      {"a scissor above the target draws nothing", true, {0, -80, 640, 60}, false, false},
  };
  const Rgba red{255, 0, 0, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(easel::gfx::begin_frame());
    easel::gfx::clear::PipelineConfig config;
    config.clearColorWrite = 1;
    config.clearAlphaWrite = 1;
    config.clearDepthWrite = 1;
    easel::gfx::clear::DrawData clear;
    clear.pipeline = easel::gfx::pipeline_ref(config);
    clear.color[0] = 1.0;
    clear.color[3] = 1.0;
    clear.clearDepth = 0.25f;
    clear.hasScissor = c.hasScissor;
    clear.scissor = c.scissor;
    EXPECT_EQ(easel::gfx::clear::clear_rect(clear, {kWidth, kHeight, 1}).draw, c.inside || c.corner);
    easel::gfx::push_draw_command(clear);
    finish_frame();
    const std::vector<uint8_t> pixels = efb();
    EXPECT_EQ(at(pixels, 100, 100), c.inside ? red : kClear);
    EXPECT_EQ(at(pixels, 630, 520), c.corner ? red : kClear);
    EXPECT_EQ(at(pixels, 20, 300), c.hasScissor ? kClear : red);
  }
  EXPECT_TRUE(easel::gfx::clear::shader_source().find("fn fs_main") != std::string_view::npos);
}

TEST_F(Draws, ADrawSamplingNoMapHasNoBindGroupAndAMapWithoutTextureBindsTheEmptyOne) {
  ShaderInfo none;
  EXPECT_EQ(build_bind_groups(none), (TextureBindGroup{0, nullptr}));

  ShaderInfo sampled;
  sampled.sampledTextures.set(2);
  g_gxState.textures[2].texture.reset();
  const TextureBindGroup empty = build_bind_groups(sampled);
  EXPECT_NE(empty.second, nullptr);
  // The same bindings as a map sampled through a texture object whose
  // texture is gone on any other map: all sixteen entries are the empty
  // texture and sampler, so the indirect mask's map 5 gives the same group.
  ShaderInfo indirect;
  indirect.indStageTextures.set(5);
  const TextureBindGroup emptyToo = build_bind_groups(indirect);
  EXPECT_EQ(emptyToo.first, empty.first);

  // A real texture on map 2 makes another group.
  const uint8_t texel[4] = {1, 2, 3, 4};
  g_gxState.textures[2].texture = easel::gfx::new_static_texture_2d(1, 1, 1, 0xFFFFFFFFu, {texel, 4}, false, "t");
  g_gxState.textures[2].texObj = GXTexObj{};
  const TextureBindGroup real = build_bind_groups(sampled);
  EXPECT_NE(real.first, empty.first);
  EXPECT_NE(real.second, empty.second);
}

TEST_F(Draws, TheMemoServesOneFrameAndTheNextFrameFindsTheGroupInTheCache) {
  const uint8_t texel[4] = {1, 2, 3, 4};
  g_gxState.textures[0].texture = easel::gfx::new_static_texture_2d(1, 1, 1, 0xFFFFFFFFu, {texel, 4}, false, "t");
  g_gxState.textures[0].texObj = GXTexObj{};
  ShaderInfo info;
  info.sampledTextures.set(0);
  easel::gfx::test_seams::set_frame_index_for_testing(40);
  const TextureBindGroup first = build_bind_groups(info);
  ASSERT_EQ(easel::gfx::test_seams::cached_bind_group_count(), 1u);
  // A render-target change retires the cached group: the memo still serves
  // it within the frame without asking the cache.
  easel::gfx::retire_bind_groups();
  EXPECT_EQ(build_bind_groups(info), first);
  EXPECT_EQ(easel::gfx::test_seams::cached_bind_group_count(), 0u);
  // The next frame misses the memo and asks the cache, which makes it again.
  easel::gfx::test_seams::set_frame_index_for_testing(41);
  const TextureBindGroup next = build_bind_groups(info);
  EXPECT_EQ(next.first, first.first) << "the same descriptor, the same key";
  EXPECT_EQ(easel::gfx::test_seams::cached_bind_group_count(), 1u);
  // And a frame after that finds it in the cache.
  easel::gfx::test_seams::set_frame_index_for_testing(42);
  EXPECT_EQ(build_bind_groups(info), next);
  EXPECT_EQ(easel::gfx::test_seams::cached_bind_group_count(), 1u);
  easel::gfx::release_retired_bind_groups();
}

// Random steps through everything the bind group depends on: the sampled
// masks, each map's texture, its sampler words, the texture's mip traits
// and the frame (with the release of a render-target change's groups); a
// third of the steps change nothing the key holds (asked again, a map not
// sampled). After each, the answer must be the group
// made from the state with no memo in the way.
TEST_F(Draws, TheBindGroupFollowsEveryChangeOfTheStateItIsMadeOf) {
  const uint8_t texels[16] = {};
  std::array<std::shared_ptr<easel::gfx::TextureRef>, 3> pool;
  for (uint32_t k = 0; k < pool.size(); ++k) {
    pool[k] = easel::gfx::new_static_texture_2d(2, 2, 1, 0xFFFFFFFFu, {texels, sizeof(texels)}, false, "t");
  }
  // Wrap fields 0-2 only (3 is refused); filters across the field.
  constexpr std::array<uint32_t, 4> kMode0{0x00, 0x15, 0x1A | 0x40, 0x10 | 0xE0};
  constexpr std::array<uint32_t, 3> kMode1{0x0000, 0x0800, 0x1004};
  std::mt19937 rng(78);
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (uint32_t map = 0; map < 4; ++map) {
    g_gxState.textures[map].texture = pool[map % pool.size()];
    g_gxState.textures[map].texObj = GXTexObj{};
  }
  ShaderInfo info;
  info.sampledTextures.bits = 1;
  uint32_t frame = 300;
  easel::gfx::test_seams::set_frame_index_for_testing(frame);
  uint32_t repeats = 0;
  TextureBindGroup previous{};
  for (uint32_t step = 0; step < 3000; ++step) {
    const uint32_t map = pick(4);
    easel::gfx::TextureBind& bind = g_gxState.textures[map];
    const char* what = "asked again";
    switch (pick(9)) {
      case 0:
        info.sampledTextures.bits = pick(16);
        what = "sampled maps";
        break;
      case 1:
        info.indStageTextures.bits = pick(3) == 0 ? pick(16) : 0;
        what = "indirect maps";
        break;
      case 2:
        bind.texture = pick(5) == 0 ? nullptr : pool[pick(pool.size())];
        what = "texture";
        break;
      case 3:
        bind.texObj.mode0 = kMode0[pick(kMode0.size())];
        what = "mode 0";
        break;
      case 4:
        bind.texObj.mode1 = kMode1[pick(kMode1.size())];
        what = "mode 1";
        break;
      case 5: {
        easel::gfx::TextureRef& texture = *pool[pick(pool.size())];
        const uint32_t trait = pick(3);
        if (trait == 0) texture.hasArbitraryMips = !texture.hasArbitraryMips;
        if (trait == 1) texture.isReplacement = !texture.isReplacement;
        if (trait == 2) texture.mipCount = 1 + pick(4);
        what = "mip traits";
        break;
      }
      case 6:
        // Now and then a render-target change, whose groups are released
        // before the next frame makes them again.
        if (pick(2) == 0) {
          easel::gfx::retire_bind_groups();
          easel::gfx::release_retired_bind_groups();
        }
        easel::gfx::test_seams::set_frame_index_for_testing(++frame);
        what = "frame";
        break;
      default:
        break;
    }
    const TextureBindGroup got = build_bind_groups(info);
    const TextureBindGroup want = easel::gx::bind_group_test_seams::bind_group_without_memo(info);
    ASSERT_EQ(got.first, want.first) << "step " << step << " (" << what << ")";
    ASSERT_EQ(got.second, want.second) << "step " << step << " (" << what << ")";
    repeats += got == previous ? 1 : 0;
    previous = got;
  }
  // Both answers are common: the same group again, and another one.
  EXPECT_GT(repeats, 600u);
  EXPECT_LT(repeats, 2400u);
}

TEST_F(Draws, PipelinesSharingAShaderKeyBuildOneModuleFromEightThreads) {
  const uint64_t before = shader_module_builds_for_testing();
  const ShaderConfig shader = wgsl_test::base_key();
  std::array<easel::webgpu::RenderPipeline, 8> pipelines;
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 8; ++i) {
    threads.emplace_back([&pipelines, &shader, i] {
      PipelineConfig config;
      config.shaderConfig = shader;
      config.blendMode = 1;
      config.blendFacSrc = i;
      config.blendFacDst = 7 - i;
      config.dstFormat = 1;
      config.dstAlpha = 0xFFFFFFFFu;
      config.colorUpdate = 1;
      pipelines[i] = create_pipeline(config);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shader_module_builds_for_testing(), before + 1);
  std::set<WGPURenderPipeline> distinct;
  for (const auto& p : pipelines) {
    EXPECT_TRUE(p);
    distinct.insert(p.get());
  }
  EXPECT_EQ(distinct.size(), 8u);
  clear_shader_module_cache();
  EXPECT_EQ(cached_shader_module_count_for_testing(), 0u);
}

}  // namespace

namespace {

// Range fog at two render scales: the renderer started on a 640x528 and on a
// 1280x1056 window, the same full-viewport quad drawn with orthographic
// linear range fog, the fog read at the same logical positions.
class RangeFog : public easel_test::RendererSession {
 protected:
  struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    // The red channel at a logical position of the 640x480 viewport.
    uint8_t red_at(uint32_t x, uint32_t y) const {
      const uint32_t scale = width / 640;
      return pixels[(size_t{y * scale} * width + x * scale) * 4];
    }
  };

  // Each picture starts its own renderer.
  void SetUp() override {}

  Picture draw_at(uint32_t windowWidth, uint32_t windowHeight) {
    Picture picture;
    start(windowWidth, windowHeight);
    if (HasFatalFailure()) return picture;
    picture.width = easel::webgpu::g_frameBuffer.size.width;
    picture.height = easel::webgpu::g_frameBuffer.size.height;

    GXState& s = g_gxState;
    s.numTevStages = 1;
    s.tevStages[0] = TevStage{};
    s.tevStages[0].colorPass = {15, 15, 15, 10};
    s.tevStages[0].alphaPass = {7, 7, 7, 5};
    s.tevStages[0].channelId = 4;
    s.numChans = 1;
    s.colorChannelConfig[0].matSrc = 1;
    s.colorChannelConfig[2].matSrc = 1;
    s.pnMtx[0].pos = kIdentityMtx;
    s.currentPnMtx = 0;
    s.proj = {};
    s.proj.m[0].x = 1.0f;
    s.proj.m[1].y = 1.0f;
    s.proj.m[2].w = -0.5f;
    s.proj.m[3].w = 1.0f;
    s.projType = 1;
    s.cullMode = 0;
    s.depthCompare = false;
    s.dstAlpha = 0xFFFFFFFFu;
    // Orthographic linear fog towards white from depth 0.5, growing with the
    // distance from the viewport's centre column (every k of 1).
    s.fogType = 10;
    s.fogARaw = 1.0f;
    s.fogC = 0.0f;
    s.fogColor = {1.0f, 1.0f, 1.0f, 1.0f};
    s.fogRange = 1u << 10 | (342 + 320);
    s.fogRangeK.fill(64u << 12 | 64u);
    s.stateEpoch = next_gx_state_epoch();
    s.stateDirty = true;

    {
      std::lock_guard lock(easel::renderer_gpu_mutex());
      EXPECT_TRUE(easel::gfx::begin_frame());
      using namespace easel::gx::fifo;
      std::vector<uint8_t> stream;
      auto w = packets_into(stream, true);
      w.cp(kCpVcdLo, 1u << 9 | 1u << 13);
      w.cp(kCpVcdHi, 0);
      w.cp(kCpVatA, 1u | 4u << 1 | 1u << 13 | 5u << 14);
      w.draw(GX_DRAW_QUADS, 0, 4);
      for (const auto& [x, y] : {std::pair{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}}) {
        w.f32(x).f32(y).f32(0.0f).u32(0x000000FFu);
      }
      EXPECT_EQ(process(stream.data(), static_cast<uint32_t>(stream.size()), true), stream.size());
      finish_frame();
    }
    EXPECT_TRUE(easel::webgpu::read_texture_rgba8(easel::webgpu::g_frameBuffer.texture.get(), picture.width,
                                                  picture.height, picture.pixels));
    stop();
    return picture;
  }
};

TEST_F(RangeFog, AtRenderScaleTwoMatchesRenderScaleOne) {
  const Picture one = draw_at(640, 528);
  const Picture two = draw_at(1280, 1056);
  ASSERT_EQ(one.width, 640u);
  ASSERT_EQ(two.width, 1280u);
  // The fog grows towards the sides, so a wrong scale shows.
  EXPECT_GT(one.red_at(10, 240), one.red_at(320, 240) + 40);
  for (const uint32_t x : {10u, 100u, 200u, 320u, 450u, 600u}) {
    const int a = one.red_at(x, 240);
    const int b = two.red_at(x, 240);
    EXPECT_NEAR(a, b, 3) << "logical x " << x;
  }
}

}  // namespace
