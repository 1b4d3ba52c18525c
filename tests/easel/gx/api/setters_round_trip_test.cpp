// Round trip of the GX API's state setters: for each family, the packets a
// setter appends, drained through the command processor, land in the GX
// state fields their BP, XF and Easel decoding names.
#include "easel/gx/texture.h"
#include "tests/easel/gx/api/api_test_support.h"

#include <bit>
#include <functional>

namespace api_test {
namespace {

using easel::Vec4;

// Runs GX setters all the way from the call to the decoded state: a setter writes packets or marks
// its group dirty, the drain decodes them, and the check reads g_gxState or the calls recorded by
// services. Most tests list Rows and hand them to run_rows, which gives each row a fresh state,
// shadow and buffer, so that no row builds on the packets of another. The scissor test goes step
// by step instead, because it has to reset a field between the setter and the drain.
class SettersRoundTrip : public ApiTest {
 protected:
  // One family: set runs before the drain and check after it. Locals made inside set are gone by
  // the time check runs, so check reads what the state has kept.
  struct Row {
    const char* family;
    std::function<void()> set;
    std::function<void(const GXState&)> check;
  };

  // Resets both sides before a row, the decoded state and the API's shadow, since a stale shadow
  // would mix old bits into the words that the next setters send. The empty buffer after the drain
  // shows that the decoder consumed the row's packets to the end.
  void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.family);
      g_gxState = GXState();
      // Assigning a new GXState also puts its epoch back to the initial value, so it takes the
      // next number to stay distinct from the previous row's state.
      g_gxState.stateEpoch = next_gx_state_epoch();
      easel::gx::reset_shadow();
      clear_buffer();
      services.reset();
      row.set();
      flush_and_drain();
      EXPECT_EQ(get_buffer_size(), 0u);
      row.check(g_gxState);
    }
  }
};

Vec4<float> unorm(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
          static_cast<float>(a) / 255.0f};
}

void expect_vec(const Vec4<float>& actual, const Vec4<float>& expected) {
  EXPECT_FLOAT_EQ(actual.x, expected.x);
  EXPECT_FLOAT_EQ(actual.y, expected.y);
  EXPECT_FLOAT_EQ(actual.z, expected.z);
  EXPECT_FLOAT_EQ(actual.w, expected.w);
}

bool has_call(const std::vector<std::string>& calls, const std::string& line) {
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

TEST_F(SettersRoundTrip, TevAndPixelFamilies) {
  const std::vector<Row> rows = {
      {"TEV inputs and operations",
       [] {
         GXSetTevOp(0, 0);
         GXSetTevColorOp(1, 1, 1, 2, false, 3);
         GXSetTevAlphaOp(2, 13, 0, 0, true, 1);
       },
       [](const GXState& s) {
         const TevStage& t0 = s.tevStages[0];
         EXPECT_EQ(t0.colorPass.a, 15u);
         EXPECT_EQ(t0.colorPass.b, 8u);
         EXPECT_EQ(t0.colorPass.c, 10u);
         EXPECT_EQ(t0.colorPass.d, 15u);
         EXPECT_EQ(t0.alphaPass.c, 5u);
         EXPECT_TRUE(t0.colorOp.clamp);
         const TevOp& op1 = s.tevStages[1].colorOp;
         EXPECT_EQ(op1.op, 1u);
         EXPECT_EQ(op1.bias, 1u);
         EXPECT_EQ(op1.scale, 2u);
         EXPECT_EQ(op1.outReg, 3u);
         EXPECT_FALSE(op1.clamp);
         EXPECT_EQ(s.tevStages[2].alphaOp.op, 13u) << "a comparison keeps its number";
         EXPECT_EQ(s.tevStages[2].alphaOp.outReg, 1u);
       }},
      {"swap tables and constant selections",
       [] {
         GXSetTevSwapModeTable(1, 2, 1, 0, 3);
         GXSetTevKColorSel(3, 0x1C);
         GXSetTevKAlphaSel(2, 0x1D);
         GXSetTevSwapMode(2, 1, 2);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.tevSwapTable[1], (std::array<uint32_t, 4>{2, 1, 0, 3}));
         EXPECT_EQ(s.tevStages[3].kcSel, 0x1Cu);
         EXPECT_EQ(s.tevStages[2].kaSel, 0x1Du);
         EXPECT_EQ(s.tevStages[2].tevSwapRas, 1u);
         EXPECT_EQ(s.tevStages[2].tevSwapTex, 2u);
       }},
      {"TEV colour and constant registers",
       [] {
         GXSetTevColor(1, GXColor{255, 0, 128, 255});
         // The signed setter reaches outside 0 to 1: divided by 255, -255 gives -1 and 510 gives
         // 2, which the 8-bit channels of GXColor cannot express.
         GXSetTevColorS10(2, GXColorS10{-255, 510, 0, 255});
         GXSetTevKColor(3, GXColor{0, 255, 0, 51});
       },
       [](const GXState& s) {
         expect_vec(s.colorRegs[1], unorm(255, 0, 128, 255));
         expect_vec(s.colorRegs[2], {-1.0f, 2.0f, 0.0f, 1.0f});
         expect_vec(s.kcolors[3], unorm(0, 255, 0, 51));
       }},
      {"TEV order",
       [] {
         // Stages 0 and 1 share one register, so the second call must keep the fields of the
         // first. The caller's channel number is not kept: 1 comes back as 5 and 0xFF as 6.
         GXSetTevOrder(1, 2, 4, 1);
         GXSetTevOrder(0, 0xFF, 0xFF, 0xFF);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.tevStages[1].texMapId, 4u);
         EXPECT_EQ(s.tevStages[1].texCoordId, 2u);
         EXPECT_EQ(s.tevStages[1].channelId, 5u);  // GX_COLOR1A1
         EXPECT_EQ(s.tevStages[0].texMapId, 0xFFu);
         EXPECT_EQ(s.tevStages[0].channelId, 6u);  // GX_COLOR_ZERO
       }},
      {"generation mode, sent by the flush",
       [] {
         GXSetNumTevStages(3);
         GXSetNumChans(2);
         GXSetNumIndStages(1);
         GXSetCullMode(1);
         // Pixel format 2 also sets bit 9 of the generation mode, so this call changes the same
         // word as the setters above and must leave their fields intact.
         GXSetPixelFmt(2, 0);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.numTevStages, 3);
         EXPECT_EQ(s.numChans, 2);
         EXPECT_EQ(s.numIndStages, 1);
         EXPECT_EQ(s.cullMode, 1u) << "front";
         EXPECT_EQ(s.bpRegs[0x00] & 1u << 9, 1u << 9) << "RGB565_Z16";
       }},
      {"indirect order and scales",
       [] {
         GXSetIndTexOrder(1, 3, 5);
         GXSetIndTexCoordScale(1, 2, 3);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.indStages[1].texCoordId, 3u);
         EXPECT_EQ(s.indStages[1].texMapId, 5u);
         EXPECT_EQ(s.indStages[1].scaleS, 2u);
         EXPECT_EQ(s.indStages[1].scaleT, 3u);
       }},
      {"indirect matrix",
       [] {
         const float m[2][3] = {{0.5f, -0.25f, 0.0f}, {0.125f, 1.0f / 1024.0f, -1.0f}};
         GXSetIndTexMtx(2, m, 3);
       },
       [](const GXState& s) {
         // The two rows of three come back column by column, and id 2 lands in index 1. Elements
         // have 10 fraction bits, which makes 1/1024 the smallest step that survives the trip.
         EXPECT_EQ(s.indMtxs[1].m, (std::array<float, 6>{0.5f, 0.125f, -0.25f, 1.0f / 1024.0f, 0.0f, -1.0f}));
         EXPECT_EQ(s.indMtxs[1].scaleExp, 3);
       }},
      {"TEV indirect",
       [] { GXSetTevIndirect(4, 1, 2, 7, 5, 6, 3, true, true, 2); },
       [](const GXState& s) {
         const TevStage& t = s.tevStages[4];
         EXPECT_EQ(t.indTexStage, 1u);
         EXPECT_EQ(t.indTexFormat, 2u);
         EXPECT_EQ(t.indTexBiasSel, 7u);
         EXPECT_EQ(t.indTexMtxId, 5u);
         EXPECT_EQ(t.indTexWrapS, 6u);
         EXPECT_EQ(t.indTexWrapT, 3u);
         EXPECT_TRUE(t.indTexAddPrev);
         EXPECT_TRUE(t.indTexUseOrigLOD);
         EXPECT_EQ(t.indTexAlphaSel, 2u);
       }},
      {"blend mode and write masks",
       [] {
         GXSetBlendMode(3, 4, 5, 3);
         // The write masks live in the same BP word as the blend mode, so these calls must leave
         // the fields set above unchanged. Opposite values tell the two masks apart.
         GXSetColorUpdate(false);
         GXSetAlphaUpdate(true);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.blendMode, 3u);
         EXPECT_EQ(s.blendFacSrc, 4u);
         EXPECT_EQ(s.blendFacDst, 5u);
         EXPECT_EQ(s.logicOp, 3u);
         EXPECT_FALSE(s.colorUpdate);
         EXPECT_TRUE(s.alphaUpdate);
       }},
      {"depth",
       [] {
         GXSetZMode(true, 4, false);
         GXSetZCompLoc(true);
       },
       [](const GXState& s) {
         EXPECT_TRUE(s.depthCompare);
         EXPECT_EQ(s.depthFunc, 4u);
         EXPECT_FALSE(s.depthUpdate);
         EXPECT_TRUE(s.zCompLoc);
       }},
      {"pixel format and destination alpha",
       [] {
         GXSetPixelFmt(5, 2);
         GXSetDstAlpha(true, 0x80);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.pixelFormat, 5u) << "U8";
         EXPECT_EQ(s.zFormat, 2u);
         EXPECT_EQ(s.dstAlpha, 0x80u);
       }},
      {"alpha compare and depth texture",
       [] {
         GXSetAlphaCompare(4, 10, 1, 2, 200);
         GXSetZTexture(1, 0x13, 0x123456);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.alphaCompare.comp0, 4u);
         EXPECT_EQ(s.alphaCompare.ref0, 10u);
         EXPECT_EQ(s.alphaCompare.op, 1u);
         EXPECT_EQ(s.alphaCompare.comp1, 2u);
         EXPECT_EQ(s.alphaCompare.ref1, 200u);
         EXPECT_EQ(s.zTexBias, 0x123456u);
         EXPECT_EQ(s.zTexType, 1);
         EXPECT_EQ(s.zTexOp, 1u);
       }},
      {"fog",
       [] { GXSetFog(2, 10.0f, 100.0f, 1.0f, 1000.0f, GXColor{255, 128, 0, 9}); },
       [](const GXState& s) {
         // With start 10, end 100, near 1 and far 1000, the first term is far * near / ((far -
         // near) * (end - start)) = 0.01112, the second far / (far - near) = 1.001 and the third
         // start / (end - start) = 0.1111.
         EXPECT_EQ(s.fogType, 2u);
         // A and C come back with the 11 mantissa bits of their 20-bit
         // words, B with its 24-bit mantissa.
         EXPECT_NEAR(s.fogA, 1000.0 / (999.0 * 90.0), 1000.0 / (999.0 * 90.0) / 1024.0);
         EXPECT_NEAR(s.fogB, 1000.0 / 999.0, 1e-6);
         EXPECT_NEAR(s.fogC, 10.0 / 90.0, 10.0 / 90.0 / 1024.0);
         // The fog colour word has no room for alpha, so the 9 is dropped and 1.0 comes back.
         expect_vec(s.fogColor, {1.0f, 128.0f / 255.0f, 0.0f, 1.0f});
       }},
      {"fog range",
       [] {
         const uint16_t table[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         GXSetFogRangeAdj(true, 320, table);
       },
       [](const GXState& s) {
         // The centre carries the hardware's offset of 342, so 320 is stored as 662, and bit 10 is
         // the enable. The ten table entries are packed two to a word, the earlier one in the low
         // 12 bits.
         EXPECT_EQ(s.fogRange, 662u | 1024u);
         EXPECT_EQ(s.fogRangeK[0], 1u | 2u << 12);
         EXPECT_EQ(s.fogRangeK[4], 9u | 10u << 12);
       }},
      {"field mask, field mode and co-planar",
       [] {
         GXSetFieldMask(true, false);
         GXSetFieldMode(true, true);
         GXSetCoPlanar(true);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.peFieldMask, 2u);
         EXPECT_EQ(s.peFieldMode, 1u);
         EXPECT_TRUE(s.lineHalfAspect);
         EXPECT_TRUE(s.zFreeze);
       }},
      {"clip mode",
       [] { GXSetClipMode(1); },
       [](const GXState& s) {
         EXPECT_EQ(s.xfRegs[0x05], 1u);
         EXPECT_EQ(s.xfRegsValid[0] >> 5 & 1, 1u);
       }},
  };
  run_rows(rows);
}

TEST_F(SettersRoundTrip, ScissorFamilies) {
  GXSetScissor(10, 20, 300, 200);
  flush_and_drain();
  EXPECT_TRUE(has_call(services.calls, "set_logical_scissor 10 20 300 200"));

  g_gxState.scissorOffset = {0, 0};
  services.clear();
  // The setter stores the offset at once; the decoder stores it again from
  // the BP word.
  GXSetScissorBoxOffset(20, -10);
  // Zeroing the offset again wipes out the setter's direct store and leaves the BP word as the one
  // source of the expected value. That word is already in the buffer, so a drain without a flush
  // is enough.
  g_gxState.scissorOffset = {0, 0};
  drain();
  EXPECT_EQ(g_gxState.scissorOffset, (std::array<int32_t, 2>{20, -10}));
}

TEST_F(SettersRoundTrip, LightingAndTransformFamilies) {
  const std::vector<Row> rows = {
      {"light load",
       [] {
         GXLightObj light{};
         GXInitLightColor(&light, GXColor{255, 0, 51, 255});
         GXInitLightAttn(&light, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f);
         GXInitLightPos(&light, 7.0f, 8.0f, 9.0f);
         GXInitLightDir(&light, 0.0f, 0.0f, 1.0f);
         // Mask 0x04 is bit 2, so the load goes to lights[2]. The direction's z goes in as 1 and
         // is expected as -1 because GXInitLightDir stores it negated.
         GXLoadLightObjImm(&light, 0x04);
       },
       [](const GXState& s) {
         const Light& l = s.lights[2];
         expect_vec(l.color, unorm(255, 0, 51, 255));
         EXPECT_EQ(l.cosAtten.x, 1.0f);
         EXPECT_EQ(l.cosAtten.z, 3.0f);
         EXPECT_EQ(l.distAtten.y, 5.0f);
         EXPECT_EQ(l.position.x, 7.0f);
         EXPECT_EQ(l.position.z, 9.0f);
         EXPECT_EQ(l.direction.z, -1.0f);
         EXPECT_TRUE(s.lightsDirty);
       }},
      {"channel colours",
       [] {
         // Channels 4 and 5 name a colour and alpha pair, and one register word feeds both states:
         // 4 fills states 0 and 2, 5 fills 1 and 3.
         GXSetChanAmbColor(4, GXColor{255, 0, 0, 128});
         GXSetChanMatColor(5, GXColor{0, 255, 0, 64});
       },
       [](const GXState& s) {
         expect_vec(s.colorChannelState[0].ambColor, unorm(255, 0, 0, 128));
         expect_vec(s.colorChannelState[2].ambColor, unorm(255, 0, 0, 128));
         expect_vec(s.colorChannelState[1].matColor, unorm(0, 255, 0, 64));
         expect_vec(s.colorChannelState[3].matColor, unorm(0, 255, 0, 64));
       }},
      {"channel control",
       [] { GXSetChanCtrl(4, true, 1, 0, 0x81, 2, 1); },
       [](const GXState& s) {
         // Mask 0x81 spans both light fields of the control word, with light 0 in bit 2 and light
         // 7 in bit 14, and the decoder has to join them again.
         for (const uint32_t k : {0u, 2u}) {
           const ColorChannelConfig& c = s.colorChannelConfig[k];
           EXPECT_TRUE(c.lightingEnabled) << k;
           EXPECT_EQ(c.ambSrc, 1u) << k;
           EXPECT_EQ(c.matSrc, 0u) << k;
           EXPECT_EQ(c.diffFn, 2u) << k;
           EXPECT_EQ(c.attnFn, 1u) << k << ": spot";
           EXPECT_EQ(s.colorChannelState[k].lightMask, 0x81u) << k;
         }
         EXPECT_FALSE(s.colorChannelConfig[1].lightingEnabled);
       }},
      {"projection",
       [] {
         const float m[4][4] = {{2, 0, 0, -1}, {0, 3, 0, 1}, {0, 0, -1, -2}, {0, 0, 0, 1}};
         GXSetProjection(m, 1);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.projType, 1u);
         // XF takes six numbers instead of the matrix. For type 1, orthographic, they are the
         // diagonal element and the fourth column of the first three rows: (2, -1), (3, 1), (-1,
         // -2).
         EXPECT_EQ(s.xfProjection, (std::array<float, 6>{2, -1, 3, 1, -1, -2}));
         EXPECT_EQ(s.proj.m[0].x, 2.0f);
         EXPECT_EQ(s.proj.m[0].w, -1.0f);
         EXPECT_EQ(s.proj.m[1].w, 1.0f);
         EXPECT_EQ(s.proj.m[2].w, -2.0f);
       }},
      {"viewport",
       [] { GXSetViewport(10.0f, 20.0f, 320.0f, 240.0f, 0.0f, 1.0f); },
       [this](const GXState& s) {
         // The first two are half sizes, 320 / 2 = 160 and -240 / 2 = -120 with y flipped. The
         // centre carries the 342 offset: 10 + 160 + 342 = 512 and 20 + 120 + 342 = 482. Depth is
         // scaled by 2^24 - 1.
         EXPECT_EQ(s.xfViewport, (std::array<float, 6>{160.0f, -120.0f, 16777215.0f, 512.0f, 482.0f, 16777215.0f}));
         // The depth range comes back over 2^24, so far is 16777215 / 2^24.
         EXPECT_TRUE(has_call(services.calls, "set_logical_viewport 10 20 320 240 0 0.99999994"))
             << ::testing::PrintToString(services.calls);
       }},
      {"depth scale and offset",
       [] { GXSetZScaleOffset(0.5f, 0.25f); },
       [](const GXState& s) {
         EXPECT_EQ(s.xfViewport[2], 0.25f * 16777215.0f);
         EXPECT_EQ(s.xfViewport[5], 0.5f * 16777215.0f + 1.0f);
       }},
      {"position and normal matrices",
       [] {
         float m[3][4];
         for (int i = 0; i < 12; ++i) {
           m[i / 4][i % 4] = static_cast<float>(i + 1);
         }
         // Matrix ids count rows and a matrix has three, so id 3 is slot 1. The normal load leaves
         // out the fourth column: its last row is 9, 10, 11.
         GXLoadPosMtxImm(m, 3);
         GXLoadNrmMtxImm(m, 3);
         GXSetCurrentMtx(3);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.pnMtx[1].pos.m[2].w, 12.0f);
         EXPECT_EQ(s.pnMtx[1].pos.m[0].x, 1.0f);
         EXPECT_EQ(s.pnMtx[1].nrm.m[1].x, 5.0f);
         EXPECT_EQ(s.pnMtx[1].nrm.m[2].z, 11.0f);
         EXPECT_EQ(s.currentPnMtx, 1u);
       }},
      {"texture and post-transform matrices",
       [] {
         const float m[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
         // Texture matrices start at id 30 and post-transform ones at 64, three ids apart, so (33
         // - 30) / 3 and (67 - 64) / 3 both give index 1. Type 1 loads two rows and type 0 three.
         GXLoadTexMtxImm(m, 33, 1);
         GXLoadTexMtxImm(m, 67, 0);
       },
       [](const GXState& s) {
         EXPECT_EQ(s.texMtxs[1].m[1].w, 8.0f);
         EXPECT_EQ(s.texMtxs[1].m[2].x, 0.0f) << "a 2x4 load leaves the third row";
         EXPECT_EQ(s.postMtxs[1].m[2].w, 12.0f);
       }},
  };
  run_rows(rows);
}

TEST_F(SettersRoundTrip, TextureFamilies) {
  uint8_t* texels = arena.bytes.data();
  uint8_t* palette = arena.bytes.data() + 2048;
  // TLUT identities are not part of what run_rows names in its reset, so they are cleared here and
  // once more after the rows, which leaves none tied to this arena's addresses.
  easel::gx::texture_test_seams::clear_tlut_identities();
  const std::vector<Row> rows = {
      {"texture object and TLUT",
       [texels, palette] {
         // obj and tlut go out of scope when this lambda returns, before the drain, so the decoded
         // state must hold values taken at load time.
         GXTexObj obj;
         GXInitTexObjCI(&obj, texels, 32, 32, GX_TF_C8, 1, 0, false, 3);
         GXInitTexObjLOD(&obj, 1, 1, 0.0f, 0.0f, 0.5f, false, true, 0);
         GXLoadTexObj(&obj, 5);
         GXTlutObj tlut;
         GXInitTlutObj(&tlut, palette, GX_TL_RGB5A3, 256);
         GXLoadTlut(&tlut, 3);
       },
       [texels, palette](const GXState& s) {
         const GXTexObj& t = s.loadedTexObjs[5];
         EXPECT_EQ(t.data, texels);
         EXPECT_EQ(t.width, 32u);
         EXPECT_EQ(t.height, 32u);
         EXPECT_EQ(t.format, GX_TF_C8);
         EXPECT_EQ(t.tlut, 3u);
         EXPECT_EQ(t.generation, 1u);
         EXPECT_NE(t.id, 0u);
         // Bits 0 and 1 are wrap S, bit 4 the magnifying filter and bits 5 to 7 the minifying
         // filter. The LOD bias has 5 fraction bits, so 0.5 is stored as 0.5 * 32 = 16.
         EXPECT_EQ(t.mode0, 0xA1000000u | 1 | 0x10 | 4u << 5 | 16u << 9);
         EXPECT_EQ(t.image0, 0xA9000000u | 31 | 31u << 10 | 9u << 20);
         EXPECT_EQ(s.bpRegs[0xB9], 0xB9000003u);
         const GXTlutObj& p = s.tluts[3];
         EXPECT_EQ(p.data, palette);
         EXPECT_EQ(p.entries, 256);
         EXPECT_EQ(p.format, GX_TL_RGB5A3);
         EXPECT_NE(p.id, 0u);
         EXPECT_EQ(p.loadWord, 0x64000000u);
       }},
      {"texture-coordinate scale",
       [] {
         GXSetTexCoordScaleManually(2, true, 64, 32);
         GXSetTexCoordBias(2, true, false);
         GXSetTexCoordCylWrap(2, false, true);
       },
       [](const GXState& s) {
         // Sizes travel less one, so 64 comes back as 63 and 32 as 31. The bias and wrap flags are
         // set in opposite patterns, so that S and T cannot trade places unseen.
         const TexCoordScale& t = s.texCoordScales[2];
         EXPECT_EQ(t.sizeS, 63);
         EXPECT_EQ(t.sizeT, 31);
         EXPECT_TRUE(t.biasS);
         EXPECT_FALSE(t.biasT);
         EXPECT_FALSE(t.cylWrapS);
         EXPECT_TRUE(t.cylWrapT);
       }},
      {"texture-cache commands",
       [texels] {
         GXInvalidateTexAll();
         GXDestroyCopyTex(texels);
         GXTlutObj tlut;
         GXInitTlutObj(&tlut, nullptr, GX_TL_IA8, 0);
         const uint32_t id = tlut.id;
         GXDestroyTlutObj(&tlut);
         tlut.id = id;
       },
       [this, texels](const GXState&) {
         EXPECT_TRUE(has_call(services.calls, "invalidate_static_texture_cache"));
         EXPECT_TRUE(has_call(services.calls,
                              fmt::format("evict_copy_texture {:#x}", reinterpret_cast<uintptr_t>(texels))));
         EXPECT_EQ(services.count("evict_tlut_object "), 1u);
       }},
  };
  run_rows(rows);
  easel::gx::texture_test_seams::clear_tlut_identities();
}

}  // namespace
}  // namespace api_test
