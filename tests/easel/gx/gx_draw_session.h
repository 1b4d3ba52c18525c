// GX draws on the CPU device (llvmpipe) for tests that read the EFB back: a
// started renderer whose GX state draws the rasterised vertex colour
// through one TEV stage with an orthographic identity transform, and a
// draw that decodes a big-endian command stream (vertex format 0: direct
// F32 XYZ position, direct RGBA8 colour 0 and, when textured, direct F32
// ST coordinate 0) through the command processor and the draw recorder.
#pragma once

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/format.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/uniform.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gfx/renderer_session.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace easel_test {

using Rgba = std::array<uint8_t, 4>;

inline constexpr Rgba kClear{51, 102, 204, 255};

struct Vertex {
  float x, y;
  Rgba color;
  float s = 0.0f, t = 0.0f;
};

class GxDraws : public RendererSession {
 protected:
  void SetUp() override {
    RendererSession::SetUp();
    if (HasFatalFailure()) return;
    using namespace easel::gx;
    GXState& s = g_gxState;
    s.clearColor = {kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1.0f};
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
    s.stateEpoch = next_gx_state_epoch();
    s.stateDirty = true;
  }

  bool textured_ = false;
  alignas(32) std::array<uint8_t, 64> tile_{};
  uint32_t tileGeneration_ = 0;

  void use_texture_map_0() {
    using namespace easel::gx;
    GXState& s = g_gxState;
    textured_ = true;
    s.numTexGens = 1;
    s.tcgs[0] = {1, 4, 60, 125, false, false, {}};  // coordinate 0 from TEX0
    s.tevStages[0].colorPass = {15, 15, 15, 8};     // texture colour
    s.tevStages[0].alphaPass = {7, 7, 7, 4};        // texture alpha
    s.tevStages[0].texCoordId = 0;
    s.tevStages[0].texMapId = 0;
    // Normalised coordinates scaled to the 4x4 texture's texels.
    s.texCoordScales[0].sizeS = 3;
    s.texCoordScales[0].sizeT = 3;
    s.stateEpoch = next_gx_state_epoch();
  }

  // A 4x4 RGBA8 texture object on map 0 with the texels in rows (clamped,
  // nearest), sampled by stage 0 through coordinate 0.
  void use_rgba8_texture_on_map_0(const std::array<Rgba, 16>& texels) {
    using namespace easel::gx;
    use_texture_map_0();
    // The console's layout: one 4x4 tile, alpha and red of the sixteen
    // texels, then green and blue.
    for (size_t i = 0; i < 16; ++i) {
      tile_[2 * i] = texels[i][3];
      tile_[2 * i + 1] = texels[i][0];
      tile_[32 + 2 * i] = texels[i][1];
      tile_[32 + 2 * i + 1] = texels[i][2];
    }
    GXTexObj obj;
    obj.data = tile_.data();
    obj.width = 4;
    obj.height = 4;
    obj.format = GX_TF_RGBA8;
    obj.id = 0x7001;
    obj.generation = ++tileGeneration_;
    obj.flags = 2;  // direct colour
    obj.image0 = 3 | 3 << 10 | GX_TF_RGBA8 << 20;
    obj.mode0 = 0;  // clamp, nearest
    g_gxState.loadedTexObjs[0] = obj;
  }

  // Decodes a stream that sets vertex format 0 and draws the vertices with
  // the opcode.
  void draw(easel::gx::fifo::Opcode opcode, const std::vector<Vertex>& vertices) {
    using namespace easel::gx::fifo;
    std::vector<uint8_t> stream;
    auto w = packets_into(stream, true);
    w.cp(kCpVcdLo, 1u << 9 | 1u << 13);
    w.cp(kCpVcdHi, textured_ ? 1u : 0u);
    w.cp(kCpVatA, 1u | 4u << 1 | 1u << 13 | 5u << 14 | (textured_ ? 1u << 21 | 4u << 22 : 0u));
    w.draw(opcode, 0, static_cast<uint16_t>(vertices.size()));
    for (const Vertex& v : vertices) {
      w.f32(v.x).f32(v.y).f32(0.0f).u32(uint32_t{v.color[0]} << 24 | uint32_t{v.color[1]} << 16 |
                                        uint32_t{v.color[2]} << 8 | v.color[3]);
      if (textured_) {
        w.f32(v.s).f32(v.t);
      }
    }
    ASSERT_EQ(process(stream.data(), static_cast<uint32_t>(stream.size()), true), stream.size());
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

}  // namespace easel_test
