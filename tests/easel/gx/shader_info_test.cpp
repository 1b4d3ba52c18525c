// Shader analysis: what a key reads, which matrices the uniform block
// carries and how large the block is.
#include "easel/gx/shader_info.h"
#include "tests/easel/gx/key_test_support.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace key_test {
namespace {

// Sizes below are spelled as sums on top of this base so the parts stay visible: 48 bytes per
// position, texture or normal matrix, 16 per register, konst colour, channel colour, sampled
// texture or sampled coordinate.
constexpr uint32_t kBase = 144;  // header and projection

// A stage that multiplies texture map `map` (coordinate `coord`) into the
// previous colour.
TevStage textured_stage(uint32_t coord, uint32_t map) {
  // Selector 8 in the last position reads the stage's texture colour, and the three 15s are zero.
  // The read matters: a map id alone does not count as sampling, which the Z texture case shows
  // with its stage 0.
  TevStage stage;
  stage.colorPass = {15, 15, 15, 8};
  stage.texCoordId = coord;
  stage.texMapId = map;
  return stage;
}

// Copies only the first postexCount entries, so comparing the result checks count and order
// together and ignores whatever the rest of the array holds.
std::vector<uint8_t> postex(const ShaderInfo& info) {
  return {info.postexMtxIndex.begin(), info.postexMtxIndex.begin() + info.postexCount};
}

std::vector<uint8_t> nrm(const ShaderInfo& info) {
  return {info.nrmMtxIndex.begin(), info.nrmMtxIndex.begin() + info.nrmCount};
}

// The upper bound is excluded: ascending(0, 10) gives 0 to 9, the ten position matrices.
std::vector<uint8_t> ascending(uint8_t from, uint8_t to) {
  std::vector<uint8_t> out;
  for (uint8_t m = from; m < to; ++m) out.push_back(m);
  return out;
}

// One row of the table: setup changes a default-constructed key, and check receives the analysis
// of that key. A row therefore lists just the fields that differ from the defaults and cannot
// depend on another row.
struct InfoCase {
  const char* name;
  std::function<void(ShaderConfig&)> setup;
  std::function<void(const ShaderInfo&)> check;
};

const InfoCase kInfoCases[] = {
    {"an empty triangle key: the current position and normal matrix only", [](ShaderConfig&) {},
     [](const ShaderInfo& i) {
       // 144 + 96 = 240: one position and one normal matrix. This is the smallest block in the
       // table, and the other sizes grow from it.
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48);
       EXPECT_EQ(postex(i), std::vector<uint8_t>{kCurrentMatrixSlot});
       EXPECT_EQ(nrm(i), std::vector<uint8_t>{kCurrentMatrixSlot});
       EXPECT_FALSE(i.allPnMtxs);
       EXPECT_EQ(i.lineMode, 0);
       // postexSlotOf goes from a matrix number to its entry in postexMtxIndex. The current matrix
       // fills entry 0 but has no fixed number, so the reverse table stays empty here.
       for (uint8_t slot : i.postexSlotOf) EXPECT_EQ(slot, kNoMatrixSlot);
       EXPECT_FALSE(i.usesFog || i.usesLighting || i.usesZFreeze);
     }},
    {"lines add their 16 bytes of parameters", [](ShaderConfig& c) { c.shaderFlags = 1; },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.uniformSize, kBase + 16 + 2 * 48);
       EXPECT_EQ(i.lineMode, 1);
     }},
    {"points are line mode 3", [](ShaderConfig& c) { c.shaderFlags = 3; },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.uniformSize, kBase + 16 + 2 * 48);
       EXPECT_EQ(i.lineMode, 3);
     }},
    {"a position-matrix index: all ten position and normal matrices",
     [](ShaderConfig& c) { c.attrs[GX_VA_PNMTXIDX].attrType = GX_DIRECT; },
     [](const ShaderInfo& i) {
       // The vertex picks its matrix by number, so the whole set has to be present and the
       // current-matrix entry disappears. Entry and matrix number then coincide: matrix 9 is at
       // entry 9, and matrix 10, the first texture matrix, has none. The size is 144 + 20 * 48 =
       // 1104.
       EXPECT_TRUE(i.allPnMtxs);
       EXPECT_EQ(postex(i), ascending(0, 10));
       EXPECT_EQ(nrm(i), ascending(0, 10));
       EXPECT_EQ(i.postexSlotOf[9], 9);
       EXPECT_EQ(i.postexSlotOf[10], kNoMatrixSlot);
       EXPECT_EQ(i.uniformSize, kBase + 20 * 48);
       EXPECT_TRUE(i.indexedAttrs.test(GX_VA_PNMTXIDX));
     }},
    {"texture matrix 3 (matrix 39) without an index: one entry after the current matrix",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       c.tevStages[0] = textured_stage(0, 0);
       c.numTexGens = 1;
       // Matrices are named by their first row, three rows apiece: 39 / 3 = 13, and numbers 10 to
       // 19 are the texture matrices, which makes 13 texture matrix 3.
       c.tcgs[0].matrix = 39;
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(postex(i), (std::vector<uint8_t>{kCurrentMatrixSlot, 13}));
       EXPECT_EQ(nrm(i), std::vector<uint8_t>{kCurrentMatrixSlot});
       EXPECT_EQ(i.postexSlotOf[13], 1);
       // Two position or texture entries and one normal matrix, then 16 bytes for the texture and
       // 16 for the coordinate: 144 + 144 + 32 = 320.
       EXPECT_EQ(i.uniformSize, kBase + 3 * 48 + 16 + 16);
     }},
    {"a position matrix used as texture matrix takes its entry in ascending order",
     [](ShaderConfig& c) {
       c.numTevStages = 2;
       c.tevStages[0] = textured_stage(0, 0);
       c.tevStages[1] = textured_stage(1, 1);
       c.numTexGens = 2;
       // Generator 0 asks for 45 / 3 = 15 and generator 1 for 6 / 3 = 2. Entries follow the matrix
       // number and not the generator, so 2 gets entry 1 and 15 gets entry 2.
       c.tcgs[0].matrix = 45;  // texture matrix 5
       c.tcgs[1].matrix = 6;   // position matrix 2
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(postex(i), (std::vector<uint8_t>{kCurrentMatrixSlot, 2, 15}));
       EXPECT_EQ(i.postexSlotOf[2], 1);
       EXPECT_EQ(i.postexSlotOf[15], 2);
     }},
    {"a vertex carrying TEX0MTXIDX: all ten texture matrices too",
     [](ShaderConfig& c) {
       c.attrs[GX_VA_TEX0MTXIDX].attrType = GX_DIRECT;
       c.numTevStages = 1;
       c.tevStages[0] = textured_stage(0, 0);
       c.numTexGens = 1;
     },
     [](const ShaderInfo& i) {
       EXPECT_TRUE(i.allPnMtxs);
       EXPECT_EQ(postex(i), ascending(0, 20));
       EXPECT_EQ(nrm(i), ascending(0, 10));
       // Twenty position and texture matrices plus ten normal matrices make thirty: 144 + 1440 +
       // 32 = 1616.
       EXPECT_EQ(i.uniformSize, kBase + 30 * 48 + 16 + 16);
     }},
    {"a generator matrix above identity makes the texture matrices dynamic",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       c.tevStages[0] = textured_stage(0, 0);
       c.numTexGens = 1;
       // Identity is 60, and a value above it names no single matrix that could be picked out, so
       // all ten position and all ten texture matrices are sent.
       c.tcgs[0].matrix = 61;
     },
     [](const ShaderInfo& i) {
       EXPECT_TRUE(i.allPnMtxs);
       EXPECT_EQ(i.postexCount, 20);
     }},
    {"a generator that is not sampled needs no matrix",
     [](ShaderConfig& c) {
       // No stage is enabled, so nothing reads generator 0 and its matrix 39 is left out; the one
       // entry is the current matrix.
       c.numTexGens = 1;
       c.tcgs[0].matrix = 39;
     },
     [](const ShaderInfo& i) { EXPECT_EQ(i.postexCount, 1); }},
    {"any post matrix in use sends all twenty",
     [](ShaderConfig& c) {
       c.shaderFlags = kDualTexTranFlag;
       c.numTevStages = 1;
       c.tevStages[0] = textured_stage(0, 0);
       c.numTexGens = 1;
       // Post matrices start at 64 with three rows apiece: (67 - 64) / 3 = 1.
       c.tcgs[0].postMatrix = 67;
     },
     [](const ShaderInfo& i) {
       EXPECT_TRUE(i.usedPostMtxs.test(1));
       // The set records the single matrix in use, but the size charges the full 20 * 48 = 960
       // bytes, since the block carries either all of them or none.
       EXPECT_EQ(i.usedPostMtxs.count(), 1u);
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 960 + 32);
     }},
    {"post matrices need the dual transform",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       c.tevStages[0] = textured_stage(0, 0);
       c.numTexGens = 1;
       // The same post matrix as in the case before, with the flag left clear: the value is
       // ignored and the 960 bytes go away.
       c.tcgs[0].postMatrix = 67;
     },
     [](const ShaderInfo& i) {
       EXPECT_FALSE(i.usedPostMtxs.any());
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 32);
     }},
    {"a register read after an earlier stage wrote it is no load",
     [](ShaderConfig& c) {
       c.numTevStages = 2;
       // Output 0 is the previous-result register, so output 2 is register 1. Only the colour half
       // is redirected; stage 0's alpha result goes elsewhere, which is why stage 1's alpha read
       // still needs the value from the uniform block.
       c.tevStages[0].colorOp.outReg = 2;  // register 1
       // Colour selector 4 is the colour of register 1, and alpha selector 2 on the next line is
       // its alpha.
       c.tevStages[1].colorPass = {4, 15, 15, 15};
       c.tevStages[1].alphaPass = {2, 7, 7, 7};
     },
     [](const ShaderInfo& i) {
       EXPECT_FALSE(i.loadsTevRegColor.test(2));
       EXPECT_TRUE(i.loadsTevRegAlpha.test(2)) << "the alpha part was not written";
       EXPECT_TRUE(i.writesTevRegColor.test(2));
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 16);
     }},
    {"a register read by the stage that writes it is a load",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       // A stage takes its inputs before it stores its result, so its own write cannot supply the
       // read. Marking writes ahead of reads within a stage would lose this load.
       c.tevStages[0].colorOp.outReg = 2;
       c.tevStages[0].colorPass = {4, 15, 15, 15};
     },
     [](const ShaderInfo& i) {
       EXPECT_TRUE(i.loadsTevRegColor.test(2));
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 16);
     }},
    {"each loaded register costs 16 bytes once, colour or alpha",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       // Colour selectors 0 to 7 come in pairs, colour then alpha, for registers 0 to 3. Here 0
       // and 1 are both halves of register 0, and 6 and 7 both halves of register 3. The alpha
       // selectors 3 and 0 name the same two registers again, so the cost stays at 32 bytes.
       c.tevStages[0].colorPass = {0, 1, 6, 7};
       c.tevStages[0].alphaPass = {3, 0, 7, 7};
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.loadsTevRegColor.bits, 0b1001u);
       EXPECT_EQ(i.loadsTevRegAlpha.bits, 0b1001u);
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 2 * 16);
     }},
    {"a coordinate id at or above numTexGens reads coordinate 0",
     [](ShaderConfig& c) {
       c.numTevStages = 2;
       // With two generators, coordinate 5 is out of range and falls back to 0; stage 1 keeps
       // coordinate 1. Together they give 0b11, while maps 2 and 3 give 0b1100.
       c.tevStages[0] = textured_stage(5, 2);
       c.tevStages[1] = textured_stage(1, 3);
       c.numTexGens = 2;
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.sampledTexCoords.bits, 0b11u);
       EXPECT_EQ(i.sampledTextures.bits, 0b1100u);
     }},
    {"without generators a texture is sampled with no coordinate",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       c.tevStages[0] = textured_stage(0, 4);
     },
     [](const ShaderInfo& i) {
       EXPECT_FALSE(i.sampledTexCoords.any());
       EXPECT_EQ(i.sampledTextures.bits, 1u << 4);
     }},
    {"a stage without a map samples nothing",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       // The stage still selects texture colour, but map 0xFF means no map, so neither the map nor
       // coordinate 0 is counted.
       c.tevStages[0] = textured_stage(0, 0xFF);
       c.numTexGens = 1;
     },
     [](const ShaderInfo& i) { EXPECT_FALSE(i.sampledTexCoords.any() || i.sampledTextures.any()); }},
    {"the Z texture samples with the last textured stage",
     [](ShaderConfig& c) {
       c.numTevStages = 3;
       c.tevStages[0].texMapId = 1;
       c.tevStages[0].texCoordId = 0;
       // Stage 2 is the last one naming a map, so its map 3 and coordinate 1 are used although no
       // stage selects texture colour. Stage 0's map 1 must not appear.
       c.tevStages[2].texMapId = 3;
       c.tevStages[2].texCoordId = 1;
       c.numTexGens = 2;
       c.zTex = 1u << 26;
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.sampledTextures.bits, 1u << 3);
       EXPECT_EQ(i.sampledTexCoords.bits, 1u << 1);
     }},
    {"konst colours by selection; fixed fractions need none",
     [](ShaderConfig& c) {
       c.numTevStages = 3;
       // The loop also fills stages beyond numTevStages; only the first three are analysed.
       for (TevStage& s : c.tevStages) s.colorPass = {14, 15, 15, 15};
       for (TevStage& s : c.tevStages) s.alphaPass = {6, 7, 7, 7};
       c.tevStages[0].kcSel = 5;
       c.tevStages[0].kaSel = 12;
       c.tevStages[1].kcSel = 13;
       c.tevStages[1].kaSel = 31;
       c.tevStages[2].kcSel = 24;
       c.tevStages[2].kaSel = 16;
     },
     [](const ShaderInfo& i) {
       // Selection 13 is konst colour 1; 24 and 16 are components of colour 0; 31 is a component
       // of colour 3. Colour 2 is not selected, and colour 0 is charged once: 3 * 16 bytes.
       EXPECT_EQ(i.sampledKColors.bits, 0b1011u);
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 3 * 16);
     }},
    {"a lit channel that is read brings the lights and its colours",
     [](ShaderConfig& c) {
       c.numTevStages = 2;
       c.tevStages[0].colorPass = {10, 15, 15, 15};
       c.tevStages[0].channelId = 4;  // COLOR0A0
       c.tevStages[1].alphaPass = {5, 7, 7, 7};
       c.tevStages[1].channelId = 3;  // ALPHA1
       // The first two values are the material and ambient sources, 0 for the register and 1 for
       // the vertex. A register source costs 16 bytes. ALPHA0 and COLOR1 are unlit with a vertex
       // material, so they add nothing, even though their channels are read.
       c.colorChannels[0] = {0, 0, 0, 2, true, {}};
       c.colorChannels[2] = {1, 0, 0, 2, false, {}};
       c.colorChannels[1] = {1, 0, 0, 2, false, {}};
       c.colorChannels[3] = {0, 1, 0, 2, true, {}};
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.sampledColorChannels.bits, 0b11u);
       EXPECT_TRUE(i.usesLighting);
       // Channel 0: ambient and material of COLOR0; channel 1: material of
       // ALPHA1 (its ambient comes from the vertex).
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 656 + 3 * 16);
     }},
    {"lighting is not sent for a channel the stages do not read",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       c.tevStages[0].colorPass = {10, 15, 15, 15};
       // The stage reads rasterised colour, but channel 6 is constant zero. COLOR0 is lit and
       // still unread, so neither the 656 bytes of lights nor its colours are sent.
       c.tevStages[0].channelId = 6;  // colour zero
       c.colorChannels[0].lightingEnabled = true;
     },
     [](const ShaderInfo& i) {
       EXPECT_FALSE(i.usesLighting);
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48);
     }},
    {"an indirect stage with a matrix: its map, coordinate and matrix",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       c.tevStages[0].indTexStage = 0;
       // Matrix id 6 is a dynamic form that works on indirect matrix 1, hence bit 1 below.
       c.tevStages[0].indTexMtxId = 6;
       c.tevStages[0].texCoordId = 2;
       c.numIndStages = 1;
       // The first two values are coordinate 1 and map 5. The stage's own coordinate 2 joins them
       // in the coordinate set, but it names no map of its own.
       c.indStages[0] = {1, 5, 0, 0};
       c.numTexGens = 3;
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.usedIndStages.bits, 1u);
       EXPECT_EQ(i.usedIndMtxs.bits, 1u << 1);
       EXPECT_EQ(i.sampledTextures.bits, 1u << 5);
       EXPECT_EQ(i.indStageTextures.bits, 1u << 5);
       EXPECT_EQ(i.sampledTexCoords.bits, 0b110u) << "the stage's own coordinate and the indirect one";
       // 96 bytes for the indirect matrices, 16 for the one texture and 2 * 16 for the two
       // coordinates.
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 96 + 16 + 2 * 16);
     }},
    {"a bump channel uses the indirect stage without a matrix",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       c.tevStages[0].indTexStage = 1;
       c.tevStages[0].channelId = 7;
       c.numIndStages = 2;
       c.indStages[1] = {0, 2, 0, 0};
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.usedIndStages.bits, 1u << 1);
       EXPECT_FALSE(i.usedIndMtxs.any());
       EXPECT_EQ(i.sampledTextures.bits, 1u << 2);
     }},
    {"an indirect stage past numIndStages is not used",
     [](ShaderConfig& c) {
       c.numTevStages = 1;
       // Only index 0 exists with one indirect stage, so index 1 is dropped together with its
       // matrix id.
       c.tevStages[0].indTexStage = 1;
       c.tevStages[0].indTexMtxId = 1;
       c.numIndStages = 1;
     },
     [](const ShaderInfo& i) { EXPECT_FALSE(i.usedIndStages.any() || i.usedIndMtxs.any()); }},
    {"wrapping, or the next stage adding to it, samples the stage's coordinate",
     [](ShaderConfig& c) {
       c.numTevStages = 3;
       c.tevStages[0].texCoordId = 1;
       // Stage 0 wraps, which brings coordinate 1. Stage 2 adds to the previous stage, which
       // brings its own coordinate 4 and also coordinate 3 of stage 1. Eight generators keep these
       // ids in range, so none falls back to 0.
       c.tevStages[0].indTexWrapS = 2;
       c.tevStages[1].texCoordId = 3;
       c.tevStages[2].indTexAddPrev = true;
       c.tevStages[2].texCoordId = 4;
       c.numTexGens = 8;
     },
     [](const ShaderInfo& i) { EXPECT_EQ(i.sampledTexCoords.bits, (1u << 1) | (1u << 3) | (1u << 4)); }},
    {"fog and z-freeze add their members",
     [](ShaderConfig& c) {
       c.fogType = 2;
       c.shaderFlags = kZFreezeFlag;
     },
     [](const ShaderInfo& i) {
       EXPECT_TRUE(i.usesFog);
       EXPECT_TRUE(i.usesZFreeze);
       EXPECT_EQ(i.uniformSize, kBase + 2 * 48 + 96 + 16);
     }},
    {"indexed attributes and direct matrix indices",
     [](ShaderConfig& c) {
       c.attrs[GX_VA_TEX3MTXIDX].attrType = GX_DIRECT;
       // A direct position has its data in the vertex itself and stays out of the set. A direct
       // matrix index is in it because the value is itself an index.
       c.attrs[GX_VA_POS].attrType = GX_DIRECT;
       c.attrs[GX_VA_NRM].attrType = GX_INDEX16;
       c.attrs[GX_VA_TEX7].attrType = GX_INDEX8;
     },
     [](const ShaderInfo& i) {
       EXPECT_EQ(i.indexedAttrs.bits, (1u << GX_VA_TEX3MTXIDX) | (1u << GX_VA_NRM) | (1u << GX_VA_TEX7));
     }},
};

TEST_F(KeyTest, AnalysisTable) {
  for (const InfoCase& c : kInfoCases) {
    SCOPED_TRACE(c.name);
    ShaderConfig config;
    c.setup(config);
    const ShaderInfo info = build_shader_info(config);
    c.check(info);
    // Analysing the same key twice must give equal results; anything carried over from the first
    // call would show here.
    EXPECT_EQ(build_shader_info(config), info) << "the analysis is a function of the key";
  }
}

TEST_F(KeyTest, TheSizeIsRaisedToTheUniformAlignment) {
  easel::gfx::test_seams::set_staging_alignments_for_testing(256, 256);
  // The empty key needs 240 bytes, which a 256-byte alignment raises to 256. The table's exact
  // sizes hold only while the alignment leaves them as they are.
  EXPECT_EQ(build_shader_info(ShaderConfig{}).uniformSize, 256u);
  EXPECT_EQ(easel::gfx::align_uniform(kBase + 96), 256u);
}

TEST_F(KeyTest, TheFixedStatesKeyUsesWhatItsStagesRead) {
  g_gxState = fixed_state();
  const ShaderInfo info = build_shader_info(key_of().shaderConfig);
  EXPECT_EQ(info.sampledTextures.bits, 1u);
  EXPECT_EQ(info.sampledTexCoords.bits, 1u);
  EXPECT_EQ(info.sampledKColors.bits, 0b10u);
  EXPECT_EQ(info.sampledColorChannels.bits, 1u);
  EXPECT_TRUE(info.usesLighting);
  EXPECT_TRUE(info.usesFog);
  EXPECT_TRUE(info.usesZFreeze);
  EXPECT_TRUE(info.allPnMtxs);
  EXPECT_FALSE(info.usedPostMtxs.any()) << "generator 0 uses the identity post matrix";
  EXPECT_FALSE(info.loadsTevRegColor.any() || info.loadsTevRegAlpha.any())
      << "stage 1 reads what stage 0 wrote";
  // Header and projection; ten position matrices, texture matrix 0 (the
  // generator's) and ten normal matrices; lights; COLOR0's ambient (its
  // material comes from the vertex) and ALPHA0's material; one konst colour;
  // fog; one texture and coordinate; the z-freeze plane.
  EXPECT_EQ(info.postexCount, 11);
  // Entries 0 to 9 are the position matrices, so texture matrix 0, number 10, comes right after
  // them. The total is 2000 bytes.
  EXPECT_EQ(info.postexMtxIndex[10], 10);
  EXPECT_EQ(info.uniformSize, kBase + 21 * 48 + 656 + 2 * 16 + 16 + 96 + 32 + 16);
}

// Everything at once: more than the uniform binding holds.
ShaderConfig oversized_key() {
  ShaderConfig c;
  c.shaderFlags = 1 | kDualTexTranFlag | kZFreezeFlag;
  c.fogType = 1;
  c.attrs[GX_VA_TEX0MTXIDX].attrType = GX_DIRECT;
  c.numTexGens = 8;
  for (TexGenConfig& t : c.tcgs) t.postMatrix = 64;
  c.numTevStages = 8;
  for (uint32_t s = 0; s < 8; ++s) {
    TevStage& stage = c.tevStages[s];
    stage.colorPass = {8, 10, 14, 15};
    stage.texCoordId = s;
    stage.texMapId = s;
    stage.channelId = s % 2;
    stage.kcSel = 12 + s % 4;
  }
  // Replaces the loop's selectors so that stage 0 loads all four registers. Alpha selector 4 on
  // the next line still reads the texture, which keeps map 0 and coordinate 0 in the count.
  c.tevStages[0].colorPass = {0, 2, 4, 6};
  c.tevStages[0].alphaPass = {4, 7, 7, 7};
  c.tevStages[0].indTexMtxId = 1;
  c.numIndStages = 1;
  for (ColorChannelConfig& channel : c.colorChannels) channel = {0, 0, 0, 2, true, {}};
  return c;
}

TEST(KeyDeathTest, ABlockOverTheMaximumEndsTheProgram) {
  // The threadsafe style starts the test program again for the child, which runs this test from
  // its beginning. The log callback has to be set before EXPECT_DEATH, because the pattern is
  // matched against what the child writes to stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  easel::gfx::test_seams::set_staging_alignments_for_testing(0, 0);
  EXPECT_DEATH(build_shader_info(oversized_key()),
               "module=easel::gx message=Uniform size exceeds maximum: 3936 > 3840");
}

TEST(KeyDeathTest, ItemsTheGXDoesNotHaveEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  ShaderConfig outReg;
  outReg.numTevStages = 1;
  // Outputs 0 to 3 are the four registers, so 4 is the first value outside the set of written
  // registers.
  outReg.tevStages[0].alphaOp.outReg = 4;
  EXPECT_DEATH(build_shader_info(outReg), "module=easel::gx message=bitset set argument out of range");

  // Post matrix rows 60, 62 and 63 lie past the twenty post matrices.
  ShaderConfig post;
  post.shaderFlags = kDualTexTranFlag;
  post.numTevStages = 1;
  post.tevStages[0] = textured_stage(0, 0);
  post.numTexGens = 1;
  // (124 - 64) / 3 = 20, one past the last post matrix, 19.
  post.tcgs[0].postMatrix = 124;
  EXPECT_DEATH(build_shader_info(post), "bitset set argument out of range");

  ShaderConfig stages;
  // The GX has sixteen stages; the count has to be refused before it is used to walk the stage
  // array.
  stages.numTevStages = 17;
  EXPECT_DEATH(build_shader_info(stages), "build_shader_info: Invalid TEV stage count 17");
}

}  // namespace
}  // namespace key_test
