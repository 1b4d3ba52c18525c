// GX draws and EFB clears encoded on the CPU device (llvmpipe) and read back
// from the EFB, the texture bind groups they sample through, and the
// shader-module cache under concurrent pipeline builds.
//
// The draws are built here the way the draw recorder builds them: the key
// and uniform block from the GX state, the vertex bytes as the guest wrote
// them (big-endian), 16-bit indices, the bind group, a pipeline reference.
#include "easel/gfx/bind_group_cache.h"
#include "easel/gfx/clear.h"
#include "easel/gfx/pipeline_cache.h"
#include "easel/gfx/render_pass.h"
#include "easel/gfx/staging.h"
#include "easel/gfx/texture.h"
#include "easel/gx/gx.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"
#include "easel/gx/uniform.h"
#include "tests/easel/gfx/renderer_session.h"
#include "tests/easel/gx/wgsl/shader_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace easel::gx;
using easel::gfx::Range;
using easel_test::LogCapture;
using Rgba = std::array<uint8_t, 4>;

constexpr Rgba kClear{51, 102, 204, 255};

struct Vertex {
  float x, y;
  Rgba color;
  float s = 0.0f, t = 0.0f;
};

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

class Draws : public easel_test::RendererSession {
 protected:
  void SetUp() override {
    RendererSession::SetUp();
    if (HasFatalFailure()) return;
    GXState& s = g_gxState;
    s.clearColor = {kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1.0f};
    s.vtxDesc.fill(GX_NONE);
    s.vtxDesc[GX_VA_POS] = GX_DIRECT;
    s.vtxDesc[GX_VA_CLR0] = GX_DIRECT;
    s.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
    s.vtxFmts[0][GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA8, 0};
    s.numTevStages = 1;
    s.tevStages[0] = TevStage{};
    s.tevStages[0].colorPass = {15, 15, 15, 10};  // rasterised colour
    s.tevStages[0].alphaPass = {7, 7, 7, 5};      // rasterised alpha
    s.tevStages[0].channelId = 4;                 // COLOR0A0
    s.numChans = 1;
    s.colorChannelConfig[0].matSrc = 1;  // vertex colour
    s.colorChannelConfig[2].matSrc = 1;
    s.numTexGens = 0;
    s.pnMtx[0].pos = kIdentityMtx;
    s.currentPnMtx = 0;
    s.proj = {};
    s.proj.m[0].x = 1.0f;
    s.proj.m[1].y = 1.0f;
    s.proj.m[2].w = -0.5f;  // the console's clip depth runs -w..0
    s.proj.m[3].w = 1.0f;
    s.projType = 1;
    s.cullMode = 0;
    s.depthCompare = false;
    s.depthUpdate = false;
    s.colorUpdate = true;
    s.alphaUpdate = true;
    s.blendMode = 0;
    s.dstAlpha = 0xFFFFFFFFu;
    s.pixelFormat = 1;  // RGBA6_Z24: alpha is written
    s.stateDirty = true;
  }

  void use_texture_map_0() {
    GXState& s = g_gxState;
    s.vtxDesc[GX_VA_TEX0] = GX_DIRECT;
    s.vtxFmts[0][GX_VA_TEX0] = {GX_TEX_ST, GX_F32, 0};
    s.numTexGens = 1;
    s.tcgs[0] = {1, 4, 60, 125, false, false, {}};  // coordinate 0 from TEX0
    s.tevStages[0].colorPass = {15, 15, 15, 8};     // texture colour
    s.tevStages[0].alphaPass = {7, 7, 7, 4};        // texture alpha
    s.tevStages[0].texCoordId = 0;
    s.tevStages[0].texMapId = 0;
    // Normalised coordinates scaled to the 2x2 texture's texels.
    s.texCoordScales[0].sizeS = 1;
    s.texCoordScales[0].sizeT = 1;
  }

  // Records one GX draw of the current state; indices default to 0..n-1.
  DrawData record(const std::vector<Vertex>& vertices, std::vector<uint16_t> indices = {}) {
    PipelineConfig config;
    populate_pipeline_config(config, GX_TRIANGLES, GX_VTXFMT0);
    const ShaderInfo info = build_shader_info(config.shaderConfig);
    const bool textured = g_gxState.vtxDesc[GX_VA_TEX0] != GX_NONE;
    std::vector<uint8_t> bytes;
    for (const Vertex& v : vertices) {
      put_be32(bytes, std::bit_cast<uint32_t>(v.x));
      put_be32(bytes, std::bit_cast<uint32_t>(v.y));
      put_be32(bytes, 0);
      bytes.insert(bytes.end(), v.color.begin(), v.color.end());
      if (textured) {
        put_be32(bytes, std::bit_cast<uint32_t>(v.s));
        put_be32(bytes, std::bit_cast<uint32_t>(v.t));
      }
    }
    EXPECT_EQ(config.shaderConfig.vtxSize, bytes.size() / vertices.size());
    if (indices.empty()) {
      for (uint16_t i = 0; i < vertices.size(); ++i) indices.push_back(i);
    }
    DrawData draw;
    draw.vertexRange = easel::gfx::push_verts(bytes.data(), bytes.size());
    draw.indexRange = easel::gfx::push_indices(reinterpret_cast<const uint8_t*>(indices.data()), indices.size() * 2);
    draw.uniformRange = build_uniform(info, draw.vertexRange.offset, {}, {}, false, 0).range;
    draw.pipeline = easel::gfx::pipeline_ref(config);
    draw.vertexCount = static_cast<uint32_t>(vertices.size());
    draw.indexCount = static_cast<uint32_t>(indices.size());
    const TextureBindGroup group = build_bind_groups(info);
    draw.textureBindGroupRef = group.first;
    draw.textureBindGroup = group.second;
    draw.dstAlpha = config.dstAlpha;
    easel::gfx::push_draw_command(draw);
    return draw;
  }

  static std::vector<uint8_t> efb() {
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(easel::webgpu::read_texture_rgba8(easel::webgpu::g_frameBuffer.texture.get(), kWidth, kHeight,
                                                   pixels));
    return pixels;
  }
  static Rgba at(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
    const size_t i = (size_t{y} * kWidth + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
  // The GX viewport: 640x480 at the top of the 640x528 EFB.
  static uint32_t px(float ndcX) { return static_cast<uint32_t>((ndcX + 1.0f) * 320.0f); }
  static uint32_t py(float ndcY) { return static_cast<uint32_t>((1.0f - ndcY) * 240.0f); }
};

TEST_F(Draws, ATriangleFromBigEndianF32PositionsAndRgba8Colours) {
  ASSERT_TRUE(easel::gfx::begin_frame());
  const Rgba orange{255, 128, 0, 255};
  record({{-0.5f, -0.5f, orange}, {0.5f, -0.5f, orange}, {0.0f, 0.5f, orange}});
  finish_frame();
  const std::vector<uint8_t> pixels = efb();
  EXPECT_EQ(at(pixels, px(0.0f), py(0.0f)), orange);
  EXPECT_EQ(at(pixels, px(-0.4f), py(-0.4f)), orange);
  EXPECT_EQ(at(pixels, px(-0.5f), py(0.4f)), kClear) << "outside, left of the apex";
  EXPECT_EQ(at(pixels, px(0.0f), py(-0.7f)), kClear) << "below the base";
  EXPECT_EQ(at(pixels, 5, 520), kClear) << "below the GX viewport";
}

TEST_F(Draws, ATexturedQuadSamplesItsFourTexels) {
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  std::vector<uint8_t> texels;
  for (const Rgba& c : {red, green, blue, white}) texels.insert(texels.end(), c.begin(), c.end());
  use_texture_map_0();
  easel::gfx::TextureBind& bind = g_gxState.textures[0];
  bind.texture = easel::gfx::new_static_texture_2d(2, 2, 1, 0xFFFFFFFFu, {texels.data(), texels.size()}, false,
                                                   "test texels");
  bind.texObj = GXTexObj{};
  bind.texObj.mode0 = 0;  // clamp, nearest
  bind.texObj.image0 = 1 | 1 << 10 | GX_TF_RGBA8 << 20;
  ASSERT_TRUE(easel::gfx::begin_frame());
  const Rgba grey{128, 128, 128, 255};
  const DrawData draw = record({{-1, 1, grey, 0, 0}, {1, 1, grey, 1, 0}, {-1, -1, grey, 0, 1}, {1, -1, grey, 1, 1}},
                               {0, 1, 2, 2, 1, 3});
  EXPECT_NE(draw.textureBindGroup, nullptr);
  finish_frame();
  const std::vector<uint8_t> pixels = efb();
  EXPECT_EQ(at(pixels, px(-0.5f), py(0.5f)), red);
  EXPECT_EQ(at(pixels, px(0.5f), py(0.5f)), green);
  EXPECT_EQ(at(pixels, px(-0.5f), py(-0.5f)), blue);
  EXPECT_EQ(at(pixels, px(0.5f), py(-0.5f)), white);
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
      // The blend constant scales the pixel's own alpha, here one.
      {"a constant destination alpha of 128 is written", 0xFF, 128, true, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxState.alphaCompare = {4, 0x80, 0, 7, 0};  // greater than 128, and always
    g_gxState.dstAlpha = c.dstAlpha;
    g_gxState.stateDirty = true;
    ASSERT_TRUE(easel::gfx::begin_frame());
    const Rgba color{10, 200, 30, c.vertexAlpha};
    const DrawData draw = record({{-1, -1, color}, {1, -1, color}, {0, 1, color}});
    EXPECT_EQ(draw.dstAlpha, c.dstAlpha);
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
