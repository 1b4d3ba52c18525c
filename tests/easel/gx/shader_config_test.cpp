// The draw keys: their stored byte image, and how populate_pipeline_config
// fills them from the GX state.
#include "easel/gfx/clear.h"
#include "easel/gfx/render_pass.h"
#include "easel/gx/shader_config.h"
#include "tests/easel/gx/key_test_support.h"
#include "tests/easel/log_capture.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace key_test {
namespace {

// Stores the value lowest byte first, so 21 becomes 15 00 00 00 in hex. It overwrites bytes in
// place and does no bounds check: at + 4 must not exceed the vector's size.
void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// The default key written out field by field from the stored format, not
// from the structs.
std::vector<uint8_t> default_key_image() {
  // Everything starts as zero, so what follows writes just the nonzero defaults. Padding is
  // covered as well, since each byte not written below must be zero in the key.
  std::vector<uint8_t> b(2768, 0);
  put_u32(b, 0, 21);
  put_u32(b, 4, 1);
  // 26 records of 8 bytes run from 16 to 224, which is 8 + 216, the start of the swap tables
  // below. The 8 in later offsets skips the two words written above.
  for (size_t a = 0; a < 26; ++a) {
    const size_t at = 16 + 8 * a;
    b[at + 1] = 0xFF;
    b[at + 2] = 0xFF;
    b[at + 6] = 1;
  }
  // Row 0 leaves the four channels in place. Rows 1 to 3 repeat one channel three times and keep
  // channel 3 last.
  const uint32_t swap[4][4] = {{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}};
  for (size_t t = 0; t < 4; ++t) {
    for (size_t c = 0; c < 4; ++c) put_u32(b, 8 + 216 + 16 * t + 4 * c, swap[t][c]);
  }
  // Sixteen records of 132 bytes. The last one starts at 8 + 280 + 132 * 15 = 2268 and ends at
  // 2400, four zero bytes before the colour channels at 2404.
  for (size_t s = 0; s < 16; ++s) {
    const size_t at = 8 + 280 + 132 * s;
    for (size_t i = 0; i < 4; ++i) {
      put_u32(b, at + 4 * i, 15);
      put_u32(b, at + 16 + 4 * i, 7);
    }
    b[at + 48] = 1;
    b[at + 68] = 1;
    put_u32(b, at + 80, 255);
    put_u32(b, at + 84, 255);
    put_u32(b, at + 88, 255);
  }
  // The fourth word of a channel is attnFn, whose default is 2. The unlit channel case below
  // expects the same value.
  for (size_t c = 0; c < 4; ++c) put_u32(b, 8 + 2396 + 20 * c + 12, 2);
  // The four words are type, source, matrix and postMatrix. The case for a generator beyond
  // numTexGens expects these same defaults except for the source.
  for (size_t t = 0; t < 8; ++t) {
    const size_t at = 8 + 2476 + 20 * t;
    put_u32(b, at, 1);
    put_u32(b, at + 4, 21);
    put_u32(b, at + 8, 60);
    put_u32(b, at + 12, 125);
  }
  // comp0 and comp1, each 7, the comparison that always passes. The references and the operator
  // between them stay zero.
  put_u32(b, 8 + 2636, 7);
  put_u32(b, 8 + 2636 + 12, 7);
  return b;
}

// Hashes the raw bytes, so any padding that is not zeroed would change the result from run to run.
uint64_t xxh3(const void* data, size_t size) { return XXH3_64bits(data, size); }

TEST_F(KeyTest, TheDefaultKeyHasTheStoredByteImage) {
  const PipelineConfig config;
  const std::vector<uint8_t> expected = default_key_image();
  // Must come first and must stop the test: the loop below reads expected.size() bytes from the
  // struct.
  ASSERT_EQ(sizeof(config), expected.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(&config);
  for (size_t i = 0; i < expected.size(); ++i) {
    // Stops at the first wrong byte. Its index can be looked up in default_key_image to find the
    // field that moved.
    ASSERT_EQ(bytes[i], expected[i]) << "byte " << i;
  }
  EXPECT_EQ(xxh3(&config, sizeof(config)), 0x5dcc84976e0b2f4cull);
}

// A change of this hash is a change of the stored format: the pipeline
// version must change with it.
TEST_F(KeyTest, AKeyFromAFixedStateHasAFixedHash) {
  // key_of reads the global state, so this has to be assigned before the call.
  g_gxState = fixed_state();
  const PipelineConfig config = key_of(GX_TRIANGLES, GX_VTXFMT0);
  const ShaderConfig& shader = config.shaderConfig;
  // The sum lists the attributes in vertex order. The colour follows the first three, so its
  // offset is 1 + 12 + 6 = 19, and it takes one byte itself.
  EXPECT_EQ(shader.vtxSize, 1 + 12 + 6 + 1 + 4);
  EXPECT_EQ(shader.attrs[GX_VA_CLR0].offset, 19);
  EXPECT_EQ(shader.shaderFlags, kFogRangeFlag | kDualTexTranFlag | kZFreezeFlag);
  EXPECT_EQ(shader.numTevStages, 2u);
  EXPECT_EQ(config.dstAlpha, 0x80u);
  EXPECT_EQ(xxh3(&config, sizeof(config)), 0x635d70d926ccf0fbull);
  // The same state gives the same bytes, so the same pipeline.
  EXPECT_TRUE(same_bytes(config, key_of(GX_TRIANGLES, GX_VTXFMT0)));
  // Equal keys must share one pipeline reference even though they are separate objects. The next
  // line shows that another primitive and vertex format give a different one.
  EXPECT_EQ(easel::gfx::pipeline_ref(config), easel::gfx::pipeline_ref(key_of(GX_TRIANGLES, GX_VTXFMT0)));
  EXPECT_NE(easel::gfx::pipeline_ref(config), easel::gfx::pipeline_ref(key_of(GX_QUADS, GX_VTXFMT1)));
}

TEST_F(KeyTest, TheClearKeyIsTwelveBytesWithAZeroSpare) {
  const easel::gfx::clear::PipelineConfig clear;
  uint8_t bytes[12];
  // Copies the object representation, so that bytes no field sets are compared too.
  std::memcpy(bytes, &clear, sizeof(bytes));
  const uint8_t expected[12] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
}

// One named situation, what it sets up in a fresh state, and what the key
// must then hold.
struct PopulateCase {
  const char* name;
  // Runs on a freshly reset state, so a row sets just what its rule depends on and relies on the
  // defaults for the rest.
  std::function<void(GXState&)> setup;
  GXPrimitive primitive;
  // The checks use EXPECT, which does not stop the test, so a failing row still lets the later
  // rows run.
  std::function<void(const PipelineConfig&)> check;
};

// Three 4-byte floats stored in the vertex itself, 12 bytes. Format 0 is the one the table's keys
// are built from.
void direct_position(GXState& s) {
  s.vtxDesc[GX_VA_POS] = GX_DIRECT;
  s.vtxFmts[0][GX_VA_POS] = {GX_POS_XYZ, GX_F32, 0};
}

// The stride is 9 components of 2 bytes, 18 in all. Big-endian is set explicitly because a fresh
// array is little-endian, as the texture coordinate 7 case below shows.
void normal_nbt3(GXState& s, GXAttrType type, GXCompCnt count) {
  s.vtxDesc[GX_VA_NRM] = type;
  s.vtxFmts[0][GX_VA_NRM] = {count, GX_S16, 14};
  s.arrays[GX_VA_NRM].stride = 18;
  s.arrays[GX_VA_NRM].littleEndian = false;
}

const PopulateCase kPopulateCases[] = {
    {"a direct F32 XYZ position alone: 12 bytes at offset 0", direct_position, GX_TRIANGLES,
     [](const PipelineConfig& c) {
       const AttrConfig& pos = c.shaderConfig.attrs[GX_VA_POS];
       EXPECT_EQ(c.shaderConfig.vtxSize, 12);
       EXPECT_EQ(pos.offset, 0);
       EXPECT_EQ(pos.attrType, GX_DIRECT);
       EXPECT_EQ(pos.compCount, 3);
       EXPECT_EQ(pos.compType, GX_F32);
       EXPECT_EQ(pos.indexCount, 1);
       EXPECT_EQ(pos.littleEndian, 0) << "byte order is an indexed attribute's";
       // The key must hold the exact default here, otherwise leftovers of an absent attribute
       // would split equal draws over several pipelines.
       EXPECT_EQ(c.shaderConfig.attrs[GX_VA_NRM], AttrConfig{}) << "an absent attribute keeps the default";
     }},
    {"an 8-bit indexed NBT3 normal: three 1-byte indices", [](GXState& s) { normal_nbt3(s, GX_INDEX8, GX_NRM_NBT3); },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       const AttrConfig& nrm = c.shaderConfig.attrs[GX_VA_NRM];
       // NBT3 has an index each for normal, binormal and tangent, so the vertex grows by 3 * 1
       // bytes. The size counts the indices, not the 18 bytes they refer to.
       EXPECT_EQ(c.shaderConfig.vtxSize, 3);
       EXPECT_EQ(nrm.indexCount, 3);
       EXPECT_EQ(nrm.compCount, 9);
       EXPECT_EQ(nrm.stride, 18);
       EXPECT_EQ(nrm.littleEndian, 0);
       EXPECT_EQ(nrm.frac, 14);
     }},
    {"a 16-bit indexed NBT3 normal: three 2-byte indices", [](GXState& s) { normal_nbt3(s, GX_INDEX16, GX_NRM_NBT3); },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.vtxSize, 6);
       EXPECT_EQ(c.shaderConfig.attrs[GX_VA_NRM].indexCount, 3);
     }},
    {"an 8-bit indexed NBT normal: one index", [](GXState& s) { normal_nbt3(s, GX_INDEX8, GX_NRM_NBT); },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.vtxSize, 1);
       // Plain NBT also has nine components, but one index reaches all of them.
       EXPECT_EQ(c.shaderConfig.attrs[GX_VA_NRM].indexCount, 1);
       EXPECT_EQ(c.shaderConfig.attrs[GX_VA_NRM].compCount, 9);
     }},
    {"a 16-bit indexed NBT normal: one 2-byte index", [](GXState& s) { normal_nbt3(s, GX_INDEX16, GX_NRM_NBT); },
     GX_TRIANGLES, [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.vtxSize, 2); }},
    {"offsets run over every attribute in order",
     [](GXState& s) {
       s.vtxDesc[GX_VA_PNMTXIDX] = GX_DIRECT;
       s.vtxDesc[GX_VA_TEX1MTXIDX] = GX_DIRECT;
       direct_position(s);
       s.vtxDesc[GX_VA_CLR0] = GX_DIRECT;
       s.vtxFmts[0][GX_VA_CLR0] = {GX_CLR_RGBA, GX_RGBA4, 0};
       s.vtxDesc[GX_VA_TEX7] = GX_INDEX16;
       s.vtxFmts[0][GX_VA_TEX7] = {GX_TEX_ST, GX_U8, 7};
       s.arrays[GX_VA_TEX7].stride = 2;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       // The sizes in order are 1, 1, 12, 2 for the RGBA4 colour and 2 for the 16-bit index.
       // Running sums give the offsets 0, 1, 2, 14 and 16, and a vertex of 18 bytes.
       const auto& a = c.shaderConfig.attrs;
       EXPECT_EQ(a[GX_VA_PNMTXIDX].offset, 0);
       EXPECT_EQ(a[GX_VA_TEX1MTXIDX].offset, 1);
       EXPECT_EQ(a[GX_VA_POS].offset, 2);
       EXPECT_EQ(a[GX_VA_CLR0].offset, 14);
       // A packed colour counts as one component, whatever channels it holds.
       EXPECT_EQ(a[GX_VA_CLR0].compCount, 1);
       EXPECT_EQ(a[GX_VA_TEX7].offset, 16);
       EXPECT_EQ(a[GX_VA_TEX7].compCount, 2);
       EXPECT_EQ(a[GX_VA_TEX7].littleEndian, 1);
       EXPECT_EQ(a[GX_VA_TEX7].stride, 2);
       EXPECT_EQ(c.shaderConfig.vtxSize, 18);
     }},
    {"attributes past texture coordinate 7 keep their defaults",
     [](GXState& s) {
       s.vtxDesc[GX_POS_MTX_ARRAY] = GX_INDEX8;
       s.vtxDesc[GX_VA_NBT] = GX_DIRECT;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.attrs[GX_POS_MTX_ARRAY], AttrConfig{});
       EXPECT_EQ(c.shaderConfig.attrs[GX_VA_NBT], AttrConfig{});
       // The two attributes add nothing to the vertex either, although the state marks them as
       // present.
       EXPECT_EQ(c.shaderConfig.vtxSize, 0);
     }},
    {"triangles keep the state's cull mode", [](GXState& s) { s.cullMode = 1; }, GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.cullMode, 1u);
       // The primitive class is 0 for triangles, 1 for lines, 2 for line strips and 3 for points,
       // as this and the next three cases show.
       EXPECT_EQ(c.shaderConfig.shaderFlags & kPrimitiveClassMask, 0);
     }},
    {"lines are never culled", [](GXState& s) { s.cullMode = 2; }, GX_LINES,
     [](const PipelineConfig& c) {
       // Lines have no front or back face. Storing 0 also lets line draws that differ in cull mode
       // alone share a key.
       EXPECT_EQ(c.cullMode, 0u);
       EXPECT_EQ(c.shaderConfig.shaderFlags & kPrimitiveClassMask, 1);
     }},
    {"line strips are never culled", [](GXState& s) { s.cullMode = 3; }, GX_LINESTRIP,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.cullMode, 0u);
       EXPECT_EQ(c.shaderConfig.shaderFlags & kPrimitiveClassMask, 2);
     }},
    {"points are never culled", [](GXState& s) { s.cullMode = 1; }, GX_POINTS,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.cullMode, 0u);
       EXPECT_EQ(c.shaderConfig.shaderFlags & kPrimitiveClassMask, 3);
     }},
    {"both alpha comparisons always: the references are not kept",
     [](GXState& s) { s.alphaCompare = {7, 0x40, 2, 7, 0x80}; }, GX_TRIANGLES,
     [](const PipelineConfig& c) {
       // A test that always passes does not depend on its references or operator, so all three
       // become 0. Draws with different leftover values then share a pipeline.
       const AlphaCompareConfig& a = c.shaderConfig.alphaCompare;
       EXPECT_EQ(a.comp0, 7u);
       EXPECT_EQ(a.ref0, 0u);
       EXPECT_EQ(a.op, 0u);
       EXPECT_EQ(a.comp1, 7u);
       EXPECT_EQ(a.ref1, 0u);
     }},
    {"one real alpha comparison: the whole test is kept", [](GXState& s) { s.alphaCompare = {7, 0x40, 2, 4, 0x80}; },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       // comp1 is now 4, so the test can fail. Even ref0 is kept, although its own comparison
       // still always passes.
       EXPECT_EQ(c.shaderConfig.alphaCompare.ref0, 0x40u);
       EXPECT_EQ(c.shaderConfig.alphaCompare.op, 2u);
       EXPECT_EQ(c.shaderConfig.alphaCompare.ref1, 0x80u);
     }},
    {"a generator beyond numTexGens reads texture coordinate n, not no source",
     [](GXState& s) {
       s.numTexGens = 1;
       s.tcgs[0] = {0, 0, 3, 64, true, true, {}};
       // Entry 5 lies beyond the count of 1. Its values are leftovers that must not reach the key.
       s.tcgs[5] = {0, 1, 9, 67, true, true, {}};
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.tcgs[0].source, 0u) << "a generator in use is copied whole";
       EXPECT_TRUE(c.shaderConfig.tcgs[0].normalize);
       const TexGenConfig& beyond = c.shaderConfig.tcgs[5];
       // Texture coordinate 0 is source 4, so coordinate 5 is source 9. The default key holds 21
       // here instead, which is why this field is checked apart from the defaults below it.
       EXPECT_EQ(beyond.source, 9u);
       EXPECT_EQ(beyond.type, 1u);
       EXPECT_EQ(beyond.matrix, 60u);
       EXPECT_EQ(beyond.postMatrix, 125u);
       EXPECT_FALSE(beyond.normalize);
       EXPECT_EQ(c.shaderConfig.numTexGens, 1);
     }},
    {"fog is dropped for a logic-op draw with a Z texture applied after the test",
     [](GXState& s) {
       // Four conditions together drop the fog: blend mode 2, a logic op other than OR, zCompLoc
       // off and a Z texture op. The next three cases each break one of the first three and keep
       // the fog.
       s.fogType = 2;
       // Bit 10 turns the range adjustment on. It is set here so that the check can show the flag
       // being dropped along with the fog.
       s.fogRange = 1u << 10;
       s.blendMode = 2;
       s.logicOp = 4;
       s.zCompLoc = false;
       s.zTexOp = 1;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.fogType, 0);
       EXPECT_EQ(c.shaderConfig.shaderFlags & kFogRangeFlag, 0) << "no range adjustment without fog";
     }},
    {"fog stays with the logic op OR",
     [](GXState& s) {
       s.fogType = 2;
       s.fogRange = 1u << 10;
       s.blendMode = 2;
       // The logic op is what keeps the fog here. zCompLoc stays at its fresh value, which lets
       // the Z texture apply, as the packing case below shows.
       s.logicOp = 7;
       s.zTexOp = 1;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.fogType, 2);
       EXPECT_EQ(c.shaderConfig.shaderFlags & kFogRangeFlag, kFogRangeFlag);
     }},
    {"fog stays when the Z texture comes before the test",
     [](GXState& s) {
       s.fogType = 2;
       s.blendMode = 2;
       s.logicOp = 4;
       s.zCompLoc = true;
       s.zTexOp = 1;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.fogType, 2);
       EXPECT_EQ(c.shaderConfig.zTex, 0u) << "a Z texture before the test is not applied by the shader";
     }},
    {"fog stays without a Z texture or without a logic op",
     [](GXState& s) {
       s.fogType = 5;
       // Blend mode 1 is not the logic op mode, so the logicOp value below has no say.
       s.blendMode = 1;
       s.logicOp = 4;
       s.zTexOp = 1;
     },
     GX_TRIANGLES, [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.fogType, 5); }},
    {"the Z texture packs bias, type and op",
     [](GXState& s) {
       // The bias fills the low 24 bits, the type starts at bit 24 and the op at bit 26: 1 << 24
       // plus 2 << 26 is 0x09000000, and the bias completes 0x09ABCDEF.
       s.zTexOp = 2;
       s.zTexType = 1;
       s.zTexBias = 0xABCDEF;
     },
     GX_TRIANGLES, [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.zTex, 0x09ABCDEFu); }},
    {"constant destination alpha with an alpha target and alpha writes",
     [](GXState& s) {
       s.pixelFormat = 1;
       s.alphaUpdate = true;
       s.dstAlpha = 0x42;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.dstAlpha, 0x42u);
       EXPECT_EQ(c.alphaUpdate, 1);
       EXPECT_EQ(c.dstFormat, 1u);
     }},
    {"no destination alpha without an alpha channel",
     [](GXState& s) {
       s.pixelFormat = 0;
       s.alphaUpdate = true;
       s.dstAlpha = 0x42;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       // All ones means no constant alpha. It cannot be mistaken for a real 8-bit value, not even
       // 0xFF.
       EXPECT_EQ(c.dstAlpha, 0xFFFFFFFFu);
       // The state asks for alpha writes, but the target format has no alpha channel, so the key
       // turns them off.
       EXPECT_EQ(c.alphaUpdate, 0);
     }},
    {"no destination alpha without alpha writes",
     [](GXState& s) {
       s.pixelFormat = 1;
       s.alphaUpdate = false;
       s.dstAlpha = 0x42;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.dstAlpha, 0xFFFFFFFFu);
       EXPECT_EQ(c.alphaUpdate, 0);
     }},
    {"depth writes only with the depth test",
     [](GXState& s) {
       s.depthCompare = false;
       s.depthUpdate = true;
       s.depthFunc = 6;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.depthCompare, 0);
       // Turned off although the state asks for depth writes: without the depth test GX writes no
       // depth. The comparison function is still copied.
       EXPECT_EQ(c.depthUpdate, 0);
       EXPECT_EQ(c.depthFunc, 6u);
     }},
    {"an unlit channel keeps only its material source",
     [](GXState& s) {
       // The two channels differ in the lighting flag alone, so each difference in the key comes
       // from that flag.
       s.colorChannelConfig[1] = {1, 1, 2, 0, false, {}};
       s.colorChannelConfig[2] = {1, 1, 2, 0, true, {}};
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       const ColorChannelConfig& unlit = c.shaderConfig.colorChannels[1];
       EXPECT_EQ(unlit.matSrc, 1u);
       EXPECT_EQ(unlit.ambSrc, 0u);
       EXPECT_EQ(unlit.diffFn, 0u);
       // This is the default and not the state's 0: an unlit channel goes back to the defaults for
       // everything but matSrc.
       EXPECT_EQ(unlit.attnFn, 2u);
       const ColorChannelConfig& lit = c.shaderConfig.colorChannels[2];
       EXPECT_EQ(lit.ambSrc, 1u);
       EXPECT_EQ(lit.diffFn, 2u);
       EXPECT_EQ(lit.attnFn, 0u);
     }},
    {"z-freeze once the plane is captured",
     [](GXState& s) {
       s.zFreeze = true;
       // The fourth component tells whether the plane has been captured. Here the plane itself is
       // all zero and still counts.
       s.zFreezeRef = {0, 0, 0, 1.0f};
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.shaderFlags & kZFreezeFlag, kZFreezeFlag); }},
    {"no z-freeze before the plane is captured",
     [](GXState& s) {
       s.zFreeze = true;
       // The reverse of the case above: a nonzero plane whose fourth component is 0 is not used.
       s.zFreezeRef = {1, 1, 1, 0.0f};
     },
     GX_TRIANGLES, [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.shaderFlags & kZFreezeFlag, 0); }},
    {"a NaN plane validity counts as not captured",
     [](GXState& s) {
       s.zFreeze = true;
       // NaN compares unequal to 0, so a plain != 0 check would take this plane as captured.
       s.zFreezeRef = {0, 0, 0, std::numeric_limits<float>::quiet_NaN()};
     },
     GX_TRIANGLES, [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.shaderFlags & kZFreezeFlag, 0); }},
    {"dual texture transform from bit 0 only", [](GXState& s) { s.dualTexTran = 2; }, GX_TRIANGLES,
     [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.shaderFlags & kDualTexTranFlag, 0); }},
    {"the fixed-function state is copied",
     [](GXState& s) {
       s.blendMode = 3;
       s.blendFacSrc = 1;
       s.blendFacDst = 6;
       s.logicOp = 9;
       s.colorUpdate = false;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.version, kPipelineConfigVersion);
       EXPECT_EQ(c.msaaSamples, 1u);
       EXPECT_EQ(c.blendMode, 3u);
       EXPECT_EQ(c.blendFacSrc, 1u);
       EXPECT_EQ(c.blendFacDst, 6u);
       EXPECT_EQ(c.logicOp, 9u);
       EXPECT_EQ(c.colorUpdate, 0);
       // Depth test and depth writes are on in a fresh state. This case sets neither.
       EXPECT_EQ(c.depthCompare, 1);
       EXPECT_EQ(c.depthUpdate, 1);
     }},
    {"constant destination alpha makes the pixel's alpha one when the colour blend does not read it",
     [](GXState& s) {
       s.pixelFormat = 1;
       s.alphaUpdate = true;
       s.dstAlpha = 0x40;
       s.blendMode = 1;
       // Factors 1 and 6 do not read the source alpha, so the shader's alpha output is free to be
       // 1 without changing the colour result.
       s.blendFacSrc = 1;
       s.blendFacDst = 6;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.dstAlpha, 0x40u);
       EXPECT_EQ(c.shaderConfig.shaderFlags & kOpaqueOutputAlphaFlag, kOpaqueOutputAlphaFlag);
     }},
    {"a colour blend reading the pixel's alpha keeps it",
     [](GXState& s) {
       s.pixelFormat = 1;
       s.alphaUpdate = true;
       s.dstAlpha = 0x40;
       s.blendMode = 1;
       // Factors 4 and 5 are source alpha and one minus source alpha. Forcing the alpha to 1 would
       // make the draw opaque, so the flag must stay off.
       s.blendFacSrc = 4;
       s.blendFacDst = 5;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) { EXPECT_EQ(c.shaderConfig.shaderFlags & kOpaqueOutputAlphaFlag, 0); }},
    {"no constant destination alpha without an alpha channel, so no opaque pixel",
     [](GXState& s) {
       s.pixelFormat = 0;
       s.alphaUpdate = true;
       s.dstAlpha = 0x40;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.dstAlpha, 0xFFFFFFFFu);
       EXPECT_EQ(c.shaderConfig.shaderFlags & kOpaqueOutputAlphaFlag, 0);
     }},
    // The gen-mode register holds up to 15 generators and 7 indirect stages,
    // XF 0x103F up to 255 generators; the state has 8 and 4.
    {"generator and indirect counts beyond the GX's are capped",
     [](GXState& s) {
       s.numTexGens = 15;
       s.numIndStages = 7;
       s.numTevStages = 16;
       // The last generator and the last indirect stage get values other than their defaults,
       // which shows that the capped counts still include them. With a lower count the matrix
       // would read 60, not 33.
       s.tcgs[7].matrix = 33;
       s.indStages[3].scaleS = 2;
     },
     GX_TRIANGLES,
     [](const PipelineConfig& c) {
       EXPECT_EQ(c.shaderConfig.numTexGens, 8);
       EXPECT_EQ(c.shaderConfig.numIndStages, 4u);
       // Sixteen is the full number of TEV stages, so this count passes through uncapped.
       EXPECT_EQ(c.shaderConfig.numTevStages, 16u);
       EXPECT_EQ(c.shaderConfig.tcgs[7].matrix, 33u);
       EXPECT_EQ(c.shaderConfig.indStages[3].scaleS, 2u);
     }},
};

TEST_F(KeyTest, PopulateFollowsTheStateRuleByRule) {
  for (const PopulateCase& c : kPopulateCases) {
    SCOPED_TRACE(c.name);
    // Without the reset, settings of earlier rows would carry over, since each row changes only a
    // few fields.
    g_gxState = GXState();
    c.setup(g_gxState);
    c.check(key_of(c.primitive));
  }
}

TEST_F(KeyTest, StatesDifferingOnlyBeyondTheCountsGiveEqualKeys) {
  g_gxState = fixed_state();
  // Leaves one indirect stage in use, so entry 2 changed below lies beyond the count. The fixed
  // state has two TEV stages, which puts stages 5 and 15 beyond theirs.
  g_gxState.numIndStages = 1;
  const PipelineConfig base = key_of();
  g_gxState.tevStages[5].colorPass.a = 8;
  g_gxState.tevStages[15].kcSel = 20;
  g_gxState.tcgs[3] = {0, 7, 12, 70, true, false, {}};
  g_gxState.tcgs[7].postMatrix = 64;
  g_gxState.indStages[2] = {3, 4, 5, 6};
  EXPECT_TRUE(same_bytes(base, key_of()));

  // Stage 1 is the last of the two in use. The same kind of change as for stage 5 must now alter
  // the bytes, which shows that the comparison above can fail.
  g_gxState.tevStages[1].colorPass.a = 8;
  EXPECT_FALSE(same_bytes(base, key_of())) << "a stage within the count is part of the key";
}

TEST_F(KeyTest, TheVertexFormatChoosesTheFormatTable) {
  g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
  g_gxState.vtxFmts[0][GX_VA_POS] = {GX_POS_XY, GX_S8, 0};
  g_gxState.vtxFmts[6][GX_VA_POS] = {GX_POS_XYZ, GX_S16, 12};
  // Format 0 gives two 1-byte components, 2 bytes, and format 6 three 2-byte components, 6 bytes.
  // The descriptor is the same for both, so the difference comes from the format table.
  EXPECT_EQ(key_of(GX_TRIANGLES, GX_VTXFMT0).shaderConfig.vtxSize, 2);
  const PipelineConfig six = key_of(GX_TRIANGLES, GX_VTXFMT6);
  EXPECT_EQ(six.shaderConfig.vtxSize, 6);
  EXPECT_EQ(six.shaderConfig.attrs[GX_VA_POS].frac, 12);
}

TEST(KeyDeathTest, UnsupportedVertexLayoutsEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  // Each EXPECT_DEATH ends a child process while the parent goes on, so the state is changed step
  // by step. Each step repairs the last fault to let the next check be reached.
  g_gxState = GXState();
  // One past GX_INDEX16, the highest valid attribute type.
  g_gxState.vtxDesc[GX_VA_TEX2] = static_cast<GXAttrType>(4);
  EXPECT_DEATH(key_of(), "module=easel::gx message=populate_pipeline_config: Invalid vertex type 4");
  g_gxState.vtxDesc[GX_VA_TEX2] = GX_INDEX8;
  // The message names GX_NRM_NBT3 because that enumerator also has the value 2. The count is
  // printed by value, whatever the attribute.
  g_gxState.vtxFmts[0][GX_VA_TEX2].compCount = static_cast<GXCompCnt>(2);
  EXPECT_DEATH(key_of(), "comp_cnt_count: Unsupported attr/cnt GX_VA_TEX2 GX_NRM_NBT3");
  g_gxState.vtxFmts[0][GX_VA_TEX2].compCount = GX_TEX_ST;
  // Made direct because a direct attribute's size depends on its component type, whereas an
  // indexed one takes just the size of its index.
  g_gxState.vtxDesc[GX_VA_TEX2] = GX_DIRECT;
  g_gxState.vtxFmts[0][GX_VA_TEX2].compType = static_cast<GXCompType>(5);
  EXPECT_DEATH(key_of(), "comp_type_size: Unsupported component type GX_RGBA8");
  // With the attribute absent its bad component type no longer matters, which leaves the vertex
  // format as the one fault. Valid formats are 0 to 7.
  g_gxState.vtxDesc[GX_VA_TEX2] = GX_NONE;
  EXPECT_DEATH(key_of(GX_TRIANGLES, static_cast<GXVtxFmt>(8)),
               "populate_pipeline_config: Invalid vertex format 8");
}

}  // namespace
}  // namespace key_test
