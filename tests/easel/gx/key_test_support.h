// Shared by the draw-key, shader-analysis and uniform tests: a fixture that
// gives each test a fresh GX state and unaligned uniforms, and a fixed state
// that lights up most of what a key can hold.
#pragma once

#include "easel/config.h"
#include "easel/gfx/gfx_testing.h"
#include "easel/gfx/staging.h"
#include "easel/gx/gx_state.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/shader_info.h"

#include <gtest/gtest.h>

#include <cstring>

namespace key_test {

using namespace easel::gx;

class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gxState = GXState();
    easel::gfx::test_seams::set_staging_alignments_for_testing(0, 0);
    easel::gfx::g_uniforms.reset();
  }
  void TearDown() override {
    easel::gfx::test_seams::set_staging_alignments_for_testing(0, 0);
    easel::gfx::g_uniforms.reset();
    easel::g_config.logCallback = nullptr;
  }
};

// The key of the current g_gxState.
inline PipelineConfig key_of(GXPrimitive primitive = GX_TRIANGLES, GXVtxFmt format = GX_VTXFMT0) {
  PipelineConfig config;
  populate_pipeline_config(config, primitive, format);
  return config;
}

inline bool same_bytes(const PipelineConfig& a, const PipelineConfig& b) {
  return std::memcmp(&a, &b, sizeof(PipelineConfig)) == 0;
}

// A two-stage textured, lit, fogged draw with indexed arrays: position and
// matrix index direct, an NBT3 normal through 16-bit indices, colour 0
// through 8-bit indices, texture coordinate 0 direct.
inline GXState fixed_state() {
  GXState s;
  s.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
  s.vtxDesc[GX_VA_POS] = GX_DIRECT;
  s.vtxDesc[GX_VA_NRM] = GX_INDEX16;
  s.vtxDesc[GX_VA_CLR0] = GX_INDEX8;
  s.vtxDesc[GX_VA_TEX0] = GX_DIRECT;
  auto& f = s.vtxFmts[0];
  f[GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
  f[GX_VA_NRM] = {GX_NRM_NBT3, GX_S16, 14};
  f[GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA8, 0};
  f[GX_VA_TEX0] = {GX_TEX_ST, GX_S16, 8};
  s.arrays[GX_VA_NRM].stride = 6;
  s.arrays[GX_VA_NRM].littleEndian = false;
  s.arrays[GX_VA_CLR0].stride = 4;
  s.arrays[GX_VA_CLR0].littleEndian = false;

  s.numTevStages = 2;
  TevStage& s0 = s.tevStages[0];  // texture x rasterised colour
  s0.colorPass = {15, 8, 10, 15};
  s0.alphaPass = {7, 4, 5, 7};
  s0.texCoordId = 0;
  s0.texMapId = 0;
  s0.channelId = 4;  // COLOR0A0
  TevStage& s1 = s.tevStages[1];  // previous x konst 1
  s1.colorPass = {15, 0, 14, 15};
  s1.alphaPass = {7, 0, 6, 7};
  s1.kcSel = 13;
  s1.kaSel = 17;
  s1.colorOp.scale = 1;
  s1.alphaOp.clamp = false;

  s.numTexGens = 1;
  s.tcgs[0] = {1, 4, 30, 125, false, false, {}};
  s.numChans = 1;
  s.colorChannelConfig[0] = {1, 0, 2, 1, true, {}};
  s.colorChannelConfig[2] = {0, 0, 0, 2, false, {}};

  s.fogType = 4;
  s.fogRange = 1u << 10 | 342;
  s.blendMode = 1;
  s.blendFacSrc = 4;
  s.blendFacDst = 5;
  s.logicOp = 3;
  s.depthFunc = 3;
  s.pixelFormat = 1;
  s.dstAlpha = 0x80;
  s.alphaCompare = {4, 0x10, 1, 7, 0};
  s.zFreeze = true;
  s.zFreezeRef = {0.25f, -0.5f, 0.75f, 1.0f};
  s.dualTexTran = 1;
  s.cullMode = 2;
  return s;
}

}  // namespace key_test
