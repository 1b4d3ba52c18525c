// Guest GX values the shader generator and the uniform builder have no text
// for, drawn on the CPU device: each draws exactly what the nearest value
// they have draws, through the same pipeline, logs one warning and the
// program goes on. And a TEV register at the bottom of its signed range
// read back as an operand.
#include "easel/gfx/render_pass.h"
#include "easel/gfx/texture.h"
#include "easel/gx/fifo/buffer.h"
#include "easel/gx/gx_api.h"
#include "easel/gx/pipeline.h"
#include "easel/gx/shader_config.h"
#include "easel/gx/unsupported_values.h"
#include "tests/easel/gx/gx_draw_session.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace easel::gx;
using easel_test::LogCapture;
using easel_test::Rgba;
using easel_test::Vertex;

constexpr Rgba kGreen{10, 220, 90, 255};

std::array<Rgba, 16> solid(const Rgba& color) {
  std::array<Rgba, 16> texels;
  texels.fill(color);
  return texels;
}

class GuestValues : public easel_test::GxDraws {
 protected:
  void SetUp() override {
    GxDraws::SetUp();
    reset_unsupported_value_logs_for_testing();
  }

  struct Picture {
    std::vector<uint8_t> pixels;
    uint64_t pipeline = 0;
  };
  // One frame with the primitive over the middle of the viewport.
  Picture frame(easel::gx::fifo::Opcode opcode) {
    g_gxState.stateEpoch = next_gx_state_epoch();
    g_gxState.stateDirty = true;
    g_gxState.lightsDirty = true;
    Picture picture;
    EXPECT_TRUE(easel::gfx::begin_frame());
    const Rgba color{200, 100, 50, 255};
    if (opcode == easel::gx::fifo::GX_DRAW_LINES) {
      draw(opcode, {{-0.5f, 0.0f, color, 0, 0}, {0.5f, 0.0f, color, 1, 1}});
    } else {
      draw(opcode, {{-0.5f, 0.5f, color, 0, 0}, {0.5f, 0.5f, color, 1, 0}, {0.5f, -0.5f, color, 1, 1},
                    {-0.5f, -0.5f, color, 0, 1}});
    }
    const DrawData* recorded = easel::gfx::get_last_draw_command<DrawData>();
    EXPECT_NE(recorded, nullptr);
    picture.pipeline = recorded != nullptr ? recorded->pipeline : 0;
    finish_frame();
    picture.pixels = efb();
    return picture;
  }

  static size_t warnings(const std::string& text) {
    std::lock_guard lock(LogCapture::mutex());
    size_t n = 0;
    for (const easel_test::LogLine& line : LogCapture::lines()) {
      n += line.level == EASEL_LOG_WARNING && line.message.find(text) != std::string::npos;
    }
    return n;
  }

};

// A lit COLOR0 with one white light behind the surface (the default normal
// points along x, the light lies at -x): clamped diffuse gives the ambient
// colour alone.
void lit_channel(GXState& s, uint32_t diffFn) {
  ColorChannelConfig& color = s.colorChannelConfig[0];
  color.lightingEnabled = true;
  color.ambSrc = 0;
  color.diffFn = diffFn;
  color.attnFn = 2;
  s.colorChannelState[0].ambColor = {0.25f, 0.25f, 0.25f, 1.0f};
  s.colorChannelState[0].lightMask = 1;
  s.lights[0].position = {-100.0f, 0.0f, 0.0f, 0.0f};
  s.lights[0].color = {1.0f, 1.0f, 1.0f, 1.0f};
  s.lights[0].cosAtten = {1.0f, 0.0f, 0.0f, 0.0f};
  s.lights[0].distAtten = {1.0f, 0.0f, 0.0f, 0.0f};
}

// Stage 0 adds the konst colour (colour input d) or alpha (alpha input d).
void konst_stage(GXState& s, uint32_t kcSel, uint32_t kaSel) {
  s.kcolors[0] = {0.5f, 0.25f, 0.75f, 0.125f};
  s.tevStages[0].colorPass = {15, 15, 15, 14};
  s.tevStages[0].alphaPass = {7, 7, 7, 6};
  s.tevStages[0].kcSel = kcSel;
  s.tevStages[0].kaSel = kaSel;
}

// Perspective or orthographic linear fog to white over the whole depth
// range; the fog types without a curve draw none.
void fog(GXState& s, uint32_t type) {
  s.fogType = type;
  s.fogARaw = 1.0f;
  s.fogA = 1.0f;
  s.fogC = -1.0f;
  s.fogColor = {1.0f, 1.0f, 1.0f, 1.0f};
}

// Indirect stage 0 reads the solid texture of map 0 at scales s and t; the
// TEV stage offsets its lookup through indirect matrix 0 (all zero).
void indirect(GXState& s, uint32_t scaleS, uint32_t scaleT) {
  s.numIndStages = 1;
  s.indStages[0] = {0, 0, scaleS, scaleT};
  s.tevStages[0].indTexStage = 0;
  s.tevStages[0].indTexMtxId = 1;
}

// Generator 0 through a dual-transform post matrix.
void post_matrix(GXState& s, uint32_t postMatrix) {
  s.dualTexTran = 1;
  s.tcgs[0].postMatrix = postMatrix;
}

// Lines offset their texture coordinates across their width.
void line_offsets(GXState& s, uint32_t lineOffset) {
  s.lineSizeReg = 60;  // 10 pixels wide
  s.lineTexOffset = lineOffset;
  s.texCoordScales[0].lineOffset = true;
}

TEST_F(GuestValues, AValueWithoutTextDrawsAsTheNearestValueWithOneWarning) {
  const struct {
    const char* name;
    easel::gx::fifo::Opcode opcode;
    bool textured;
    void (*nearest)(GXState&);
    void (*guest)(GXState&);
    const char* warning;
  } cases[] = {
      {"diffuse function 3 of a lit channel is clamped (2)", easel::gx::fifo::GX_DRAW_QUADS, false,
       [](GXState& s) { lit_channel(s, 2); }, [](GXState& s) { lit_channel(s, 3); }, "diffuse function 3"},
      {"fog type 8 is no fog (0)", easel::gx::fifo::GX_DRAW_QUADS, false, [](GXState& s) { fog(s, 0); },
       [](GXState& s) { fog(s, 8); }, "fog type 8"},
      {"konst colour selection 9 is 1/8 (7)", easel::gx::fifo::GX_DRAW_QUADS, false,
       [](GXState& s) { konst_stage(s, 7, 0); }, [](GXState& s) { konst_stage(s, 9, 0); },
       "konst colour selection 9"},
      {"konst colour selection 10 is konst colour 0 (12)", easel::gx::fifo::GX_DRAW_QUADS, false,
       [](GXState& s) { konst_stage(s, 12, 0); }, [](GXState& s) { konst_stage(s, 10, 0); },
       "konst colour selection 10"},
      {"konst alpha selection 11 is 1/8 (7)", easel::gx::fifo::GX_DRAW_QUADS, false,
       [](GXState& s) { konst_stage(s, 0, 7); }, [](GXState& s) { konst_stage(s, 0, 11); },
       "konst alpha selection 11"},
      {"konst alpha selection 15 is konst 0's red (16)", easel::gx::fifo::GX_DRAW_QUADS, false,
       [](GXState& s) { konst_stage(s, 0, 16); }, [](GXState& s) { konst_stage(s, 0, 15); },
       "konst alpha selection 15"},
      {"indirect scales 9 and 15 shift by 8", easel::gx::fifo::GX_DRAW_QUADS, true,
       [](GXState& s) { indirect(s, 8, 8); }, [](GXState& s) { indirect(s, 9, 15); }, "indirect scale 9"},
      {"post matrix 127 is the identity (125)", easel::gx::fifo::GX_DRAW_QUADS, true,
       [](GXState& s) { post_matrix(s, 125); }, [](GXState& s) { post_matrix(s, 127); }, "post matrix 127"},
      {"line texture offset 7 is a whole texel (5)", easel::gx::fifo::GX_DRAW_LINES, true,
       [](GXState& s) { line_offsets(s, 5); }, [](GXState& s) { line_offsets(s, 7); }, "line texture offset 7"},
  };
  const GXState saved = g_gxState;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_gxState = saved;
    easel::gx::fifo::reset_cp_register_cache();  // the vertex format is sent again
    textured_ = false;
    if (c.textured) {
      use_rgba8_texture_on_map_0(solid(kGreen));
    }
    c.nearest(g_gxState);
    const Picture nearest = frame(c.opcode);
    EXPECT_EQ(warnings(c.warning), 0u) << LogCapture::dump();
    c.guest(g_gxState);
    const Picture guest = frame(c.opcode);
    const Picture again = frame(c.opcode);
    EXPECT_EQ(guest.pipeline, nearest.pipeline) << "the key holds the nearest value";
    EXPECT_EQ(guest.pixels, nearest.pixels);
    EXPECT_EQ(again.pixels, nearest.pixels);
    EXPECT_NE(at(nearest.pixels, px(0.0f), py(0.0f)), easel_test::kClear) << "something was drawn";
    EXPECT_EQ(warnings(c.warning), 1u) << LogCapture::dump();
  }
}

// The indirect scale of stage 1's T and the point texture offset go their
// own roads to the same rule.
TEST_F(GuestValues, PointOffsetsAndTheOtherIndirectScaleToo) {
  use_rgba8_texture_on_map_0(solid(kGreen));
  indirect(g_gxState, 0, 0);
  g_gxState.numIndStages = 2;
  g_gxState.indStages[1] = {0, 0, 3, 12};
  g_gxState.tevStages[0].indTexStage = 1;
  PipelineConfig config;
  populate_pipeline_config(config, GX_TRIANGLES, GX_VTXFMT0);
  EXPECT_EQ(config.shaderConfig.indStages[1].scaleS, 3u);
  EXPECT_EQ(config.shaderConfig.indStages[1].scaleT, 8u);
  EXPECT_TRUE(valid_pipeline_config(config));

  g_gxState.lineSizeReg = 60 << 8;  // 10-pixel points
  g_gxState.pointTexOffset = 6;
  g_gxState.texCoordScales[0].pointOffset = true;
  g_gxState.stateEpoch = next_gx_state_epoch();
  g_gxState.stateDirty = true;
  ASSERT_TRUE(easel::gfx::begin_frame());
  draw(easel::gx::fifo::GX_DRAW_POINTS, {{0.0f, 0.0f, {255, 255, 255, 255}, 0, 0}});
  finish_frame();
  EXPECT_EQ(at(efb(), px(0.0f), py(0.0f)), kGreen);
  EXPECT_EQ(warnings("point texture offset 6"), 1u) << LogCapture::dump();
}

// Register 0 (GX_TEVREG0, 1) set to -768 with GXSetTevColorS10 is 0 as an
// 8-bit operand: stage 0 passes register 0 through operand a and clamps it,
// so 0 draws black where a value wrapped before it was rounded drew 256,
// white.
TEST_F(GuestValues, ATevRegisterOfMinus768IsZeroAsAnOperand) {
  g_gxState.tevStages[0].colorPass = {2, 15, 15, 15};  // a = register 0's colour
  g_gxState.tevStages[0].alphaPass = {7, 7, 7, 6};     // konst alpha 1
  g_gxState.tevStages[0].colorOp.clamp = true;
  GXSetTevColorS10(1, GXColorS10{-768, -768, -768, 255});
  easel::gx::fifo::drain();
  ASSERT_FLOAT_EQ(g_gxState.colorRegs[1].x, -768.0f / 255.0f);
  const Picture picture = frame(easel::gx::fifo::GX_DRAW_QUADS);
  EXPECT_EQ(at(picture.pixels, px(0.0f), py(0.0f)), (Rgba{0, 0, 0, 255}));
}

}  // namespace
