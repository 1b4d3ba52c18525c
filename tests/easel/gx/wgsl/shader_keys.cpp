/*
 * Builds a list of named shader keys by starting from one base key and changing a few fields for
 * each entry. Small helpers fill in vertex attributes, TEV stages and lighting channels, and two
 * larger ones make keys with indirect stages that some entries adjust further. The list is built
 * on the first request and kept for the rest of the program, so lookups hand out references to
 * shared entries. Whoever changes a vertex layout must keep attribute offsets and vertex size in
 * step.
 */
#include "tests/easel/gx/wgsl/shader_keys.h"

#include "easel/gx/wgsl/gx_enums.h"

#include <functional>
#include <stdexcept>

namespace wgsl_test {
namespace {

using namespace easel::gx;

AttrConfig direct(uint8_t count, uint8_t type, uint8_t offset, uint8_t frac = 0) {
  AttrConfig attr;
  attr.attrType = GX_DIRECT;
  attr.compCount = count;
  attr.compType = type;
  attr.offset = offset;
  attr.frac = frac;
  attr.littleEndian = 0;
  attr.indexCount = 1;
  return attr;
}

// The offset is the place of the index in the vertex, while the stride is the size of one element
// in the array it points into: three S16 components give 6.
AttrConfig indexed(uint8_t attrType, uint8_t count, uint8_t type, uint8_t offset, uint8_t stride, bool le) {
  AttrConfig attr = direct(count, type, offset);
  attr.attrType = attrType;
  attr.stride = stride;
  attr.littleEndian = le ? 1 : 0;
  return attr;
}

// texture x rasterised colour, alpha likewise.
TevStage textured_stage(uint32_t coord, uint32_t map, uint32_t channel) {
  TevStage stage;
  // The TEV adds (1 - c) * a + c * b to d. With a and d at zero (15), b the texture (8) and c the
  // rasterised colour (10), that leaves b * c.
  stage.colorPass = {15, 8, 10, 15};
  stage.alphaPass = {7, 4, 5, 7};
  stage.texCoordId = coord;
  stage.texMapId = map;
  stage.channelId = channel;
  return stage;
}

// prev x texture of another map, to chain stages.
TevStage chained_stage(uint32_t coord, uint32_t map) {
  TevStage stage;
  stage.colorPass = {15, 0, 8, 15};
  stage.alphaPass = {7, 0, 4, 7};
  stage.texCoordId = coord;
  stage.texMapId = map;
  return stage;
}

// Channels 0 and 1 are the colour halves, 2 and 3 the alpha halves of the same two channels, so
// lighting colour 0 leaves its alpha untouched until channel 2 is set as well.
void lit(ShaderConfig& c, uint32_t channel, uint32_t diffFn, uint32_t attnFn, uint32_t ambSrc, uint32_t matSrc) {
  ColorChannelConfig& cc = c.colorChannels[channel];
  cc.lightingEnabled = true;
  cc.diffFn = diffFn;
  cc.attnFn = attnFn;
  cc.ambSrc = ambSrc;
  cc.matSrc = matSrc;
}

// An indirect key: indirect stage 0 reads map 1 through coordinate 1; the
// two TEV stages offset their coordinates with it.
ShaderConfig indirect(uint32_t format, uint32_t mtx, uint32_t bias, uint32_t wrapS, uint32_t wrapT, bool addPrev) {
  ShaderConfig c = base_key();
  c.numTexGens = 2;
  c.tcgs[1] = c.tcgs[0];
  c.tcgs[1].source = 5;
  c.attrs[GX_VA_TEX1] = direct(2, GX_S16, 32, 8);
  c.vtxSize = 36;
  c.numIndStages = 1;
  // The two scales follow from the format, so each format brings another pair: 0 gives 0 and 8, 1
  // gives 1 and 6, 3 gives 3 and 2. The subtraction is unsigned and would wrap for a format above
  // 4.
  c.indStages[0] = {1, 1, format, 8 - format * 2};
  c.numTevStages = 2;
  c.tevStages[1] = chained_stage(0, 2);
  for (TevStage* stage : {&c.tevStages[0], &c.tevStages[1]}) {
    stage->indTexStage = 0;
    stage->indTexFormat = format;
    stage->indTexBiasSel = bias;
    stage->indTexMtxId = mtx;
    stage->indTexWrapS = wrapS;
    stage->indTexWrapT = wrapT;
  }
  // The first stage has no earlier offset to add, so the flag goes to the second alone.
  c.tevStages[1].indTexAddPrev = addPrev;
  return c;
}

ShaderConfig sixteen_stages() {
  ShaderConfig c = indirect(0, 2, 3, 0, 0, true);
  c.numTevStages = 16;
  c.fogType = 4;
  c.shaderFlags |= kFogRangeFlag;
  lit(c, 0, 2, 1, 0, 0);
  lit(c, 2, 1, 0, 1, 1);
  lit(c, 1, 1, 2, 0, 0);
  // Stages 0 and 1 keep the indirect settings made above; the loop replaces the others from
  // scratch.
  for (uint32_t i = 2; i < 16; ++i) {
    TevStage& stage = c.tevStages[i];
    // Coordinates alternate between the two generators and maps run over 2 to 6, since map 0
    // belongs to stage 0 and map 1 to the indirect stage. Stage 7, for instance, reads coordinate
    // 1 and map 4.
    stage = chained_stage(i % 2, 2 + i % 5);
    stage.channelId = i % 2 == 0 ? 4 : 5;
    // Every input kind, every operation, bias, scale and register.
    stage.colorPass = {i % 16, (i + 5) % 16, (i + 9) % 16, (i + 13) % 16};
    stage.alphaPass = {i % 8, (i + 3) % 8, (i + 5) % 8, (i + 6) % 8};
    const uint32_t ops[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 0, 1};
    stage.colorOp.op = ops[i - 2];
    stage.alphaOp.op = ops[(i + 3) % 14];
    // Biases stay within 0 to 2 and scales within 0 to 3, because regular operations end the
    // program on bias 3 or scale 4.
    stage.colorOp.bias = i % 3;
    stage.alphaOp.bias = (i + 1) % 3;
    stage.colorOp.scale = i % 4;
    stage.alphaOp.scale = (i + 2) % 4;
    stage.colorOp.outReg = i % 4;
    stage.alphaOp.outReg = (i + 1) % 4;
    stage.colorOp.clamp = i % 3 != 0;
    stage.alphaOp.clamp = i % 2 != 0;
    // Konst colour selections 8 to 11 are invalid, so stage 7 uses 7 and stage 8 jumps to 20.
    // Alpha refuses 8 to 15 and starts at 18.
    stage.kcSel = i < 8 ? i : 12 + i;
    stage.kaSel = 16 + i;
  }
  // The loop would leave alpha in register 0, the one read as the previous result. With 2 and 3
  // the last stage writes neither half there.
  c.tevStages[15].colorOp.outReg = 2;
  c.tevStages[15].alphaOp.outReg = 3;
  return c;
}

std::vector<NamedKey> build_corpus() {
  std::vector<NamedKey> keys;
  const auto add = [&keys](std::string name, const std::function<void(ShaderConfig&)>& change) {
    ShaderConfig config = base_key();
    change(config);
    keys.push_back({std::move(name), config});
  };
  add("base", [](ShaderConfig&) {});
  add("line list", [](ShaderConfig& c) { c.shaderFlags |= 1; });
  add("line strip", [](ShaderConfig& c) { c.shaderFlags |= 2; });
  // Lines, strips and points are the values 1, 2 and 3 of one field, so 3 is a class of its own
  // and not lines plus strips.
  add("points", [](ShaderConfig& c) { c.shaderFlags |= 3; });
  add("line list with matrix index", [](ShaderConfig& c) {
    c.shaderFlags |= 1;
    c.attrs[GX_VA_PNMTXIDX] = direct(1, GX_U8, 32);
    c.vtxSize = 33;
  });
  // Fog type 8 is left out because the generator ends the program on it.
  for (const uint8_t fog : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}) {
    add("fog type " + std::to_string(fog), [fog](ShaderConfig& c) { c.fogType = fog; });
  }
  add("fog type 5 with range adjustment", [](ShaderConfig& c) {
    c.fogType = 5;
    c.shaderFlags |= kFogRangeFlag;
  });
  // The operation sits from bit 26 up and the type in bits 24 and 25, above a 24-bit value. The
  // replace entry below thus packs to 0x090000FF.
  add("z texture add type 0", [](ShaderConfig& c) { c.zTex = (1u << 26) | (0u << 24) | 0x123456u; });
  add("z texture replace type 1", [](ShaderConfig& c) { c.zTex = (2u << 26) | (1u << 24) | 0xFFu; });
  add("z texture op 3 type 3 with fog", [](ShaderConfig& c) {
    c.zTex = (3u << 26) | (3u << 24) | 0x10u;
    c.fogType = 2;
  });
  add("z texture without a textured stage", [](ShaderConfig& c) {
    c.zTex = (1u << 26) | (2u << 24);
    c.tevStages[0].texMapId = 255;
    c.tevStages[0].colorPass = {15, 15, 15, 10};
    c.tevStages[0].alphaPass = {7, 7, 7, 5};
  });
  const auto add_key = [&keys](std::string name, const ShaderConfig& config) { keys.push_back({std::move(name), config}); };
  // These four calls use each format from 0 to 3 and each wrap from 0 to 7 exactly once.
  add_key("indirect format 0 matrix 1 bias 7 wrap 1 2", indirect(0, 1, 7, 1, 2, false));
  add_key("indirect format 1 matrix 2 bias 7 wrap 3 4 add previous", indirect(1, 2, 7, 3, 4, true));
  add_key("indirect format 2 matrix 3 bias 3 wrap 5 6", indirect(2, 3, 3, 5, 6, false));
  add_key("indirect format 3 matrix 5 bias 4 wrap 7 0", indirect(3, 5, 4, 7, 0, true));
  for (const uint32_t mtx : {6u, 7u, 9u, 10u, 11u, 4u}) {
    add_key("indirect matrix " + std::to_string(mtx), indirect(1, mtx, 1, 0, 0, false));
  }
  {
    ShaderConfig c = indirect(0, 5, 2, 1, 1, false);
    c.tevStages[1].indTexMtxId = 9;
    c.tevStages[1].indTexWrapS = 6;
    c.numTexGens = 0;
    c.tevStages[0].colorPass = {15, 15, 15, 8};
    c.tevStages[0].alphaPass = {7, 7, 7, 4};
    add_key("indirect without generators", c);
  }
  {
    ShaderConfig c = indirect(0, 1, 0, 0, 0, false);
    c.indStages[0].texMapId = 8;
    add_key("indirect stage without a map", c);
  }
  {
    ShaderConfig c = indirect(2, 0, 0, 0, 0, false);
    c.tevStages[1].channelId = 7;  // GX_ALPHA_BUMP
    c.tevStages[1].indTexAlphaSel = 2;
    c.tevStages[1].colorPass = {15, 15, 15, 10};
    c.tevStages[1].alphaPass = {7, 7, 7, 5};
    add_key("bump alpha", c);
  }
  {
    ShaderConfig c = indirect(0, 0, 0, 0, 0, false);
    c.tevStages[0].indTexMtxId = 0;
    c.tevStages[1].indTexAddPrev = true;
    c.tevStages[1].indTexMtxId = 1;
    add_key("next stage adds previous", c);
  }
  add_key("sixteen stages lit fogged indirect", sixteen_stages());
  add("lighting diffuse 0 attenuation 0, alpha diffuse 1 attenuation 1", [](ShaderConfig& c) {
    lit(c, 0, 0, 0, 0, 1);
    lit(c, 2, 1, 1, 0, 0);
  });
  add("lighting diffuse 2 attenuation 2, alpha diffuse 2 attenuation 0", [](ShaderConfig& c) {
    lit(c, 0, 2, 2, 1, 0);
    lit(c, 2, 2, 0, 1, 0);
  });
  add("both channels, channel 1 lit with diffuse 1 attenuation 2", [](ShaderConfig& c) {
    c.numTevStages = 2;
    c.tevStages[1] = textured_stage(0, 0, 5);
    c.tevStages[1].colorPass = {15, 0, 10, 15};
    c.attrs[GX_VA_CLR1] = direct(3, GX_RGB565, 32);
    c.vtxSize = 34;
    lit(c, 1, 1, 2, 0, 1);
    lit(c, 3, 0, 1, 1, 0);
  });
  add("only channel 1 with coordinates 0 and 2", [](ShaderConfig& c) {
    c.numTexGens = 3;
    c.tcgs[2] = c.tcgs[0];
    c.tcgs[2].source = 4;
    c.tevStages[0].channelId = 5;
    c.numTevStages = 2;
    c.tevStages[1] = chained_stage(2, 1);
  });
  add("post matrices with normalize", [](ShaderConfig& c) {
    c.shaderFlags |= kDualTexTranFlag;
    c.tcgs[0].postMatrix = 64 + 3 * 5;
    c.tcgs[0].normalize = true;
    c.numTexGens = 2;
    c.tcgs[1] = c.tcgs[0];
    c.tcgs[1].postMatrix = 125;
    c.tcgs[1].type = 0;
    c.numTevStages = 2;
    c.tevStages[1] = chained_stage(1, 1);
  });
  add("bump generator", [](ShaderConfig& c) { c.tcgs[0].type = 2; });
  add("zero stages", [](ShaderConfig& c) { c.numTevStages = 0; });
  add("projective generators from every source", [](ShaderConfig& c) {
    c.attrs[GX_VA_TEX1MTXIDX] = direct(1, GX_U8, 32);
    c.attrs[GX_VA_CLR1] = direct(3, GX_RGB565, 33);
    c.vtxSize = 35;
    const uint32_t sources[] = {0, 1, 2, 3, 19, 20, 21, 11};
    c.numTexGens = 8;
    c.numTevStages = 8;
    for (uint32_t i = 0; i < 8; ++i) {
      c.tcgs[i].type = i % 2 == 0 ? 0 : 1;
      c.tcgs[i].source = sources[i];
      c.tcgs[i].matrix = 30 + 3 * i;
      c.tcgs[i].ab11 = i == 3;
      c.tevStages[i] = chained_stage(i, i);
    }
    // Stage 0 has no earlier stage to multiply with, so this replaces the chained one the loop put
    // there.
    c.tevStages[0] = textured_stage(0, 0, 4);
  });
  add("texture matrix 63", [](ShaderConfig& c) { c.tcgs[0].matrix = 63; });
  add("indexed attributes", [](ShaderConfig& c) {
    c.attrs[GX_VA_PNMTXIDX] = direct(1, GX_U8, 0);
    c.attrs[GX_VA_POS] = indexed(GX_INDEX16, 3, GX_S16, 1, 6, false);
    c.attrs[GX_VA_NRM] = indexed(GX_INDEX8, 9, GX_S8, 3, 9, true);
    // Nine normal components arrive through three one-byte indices at bytes 3, 4 and 5, which is
    // why the colour index sits at byte 6 and the vertex ends at 9.
    c.attrs[GX_VA_NRM].indexCount = 3;
    c.attrs[GX_VA_CLR0] = indexed(GX_INDEX8, 4, GX_RGBA6, 6, 3, false);
    c.attrs[GX_VA_TEX0] = indexed(GX_INDEX16, 2, GX_F32, 7, 8, true);
    c.vtxSize = 9;
  });
  add("alpha compare or with xor and xnor stages", [](ShaderConfig& c) {
    // Each alpha passes at least one side (5 passes the second, 220 the first), yet neither
    // comparison is constant taken alone.
    c.alphaCompare = {GX_GREATER, 10, 1, GX_LESS, 200};
  });
  add("alpha compare xnor", [](ShaderConfig& c) { c.alphaCompare = {GX_EQUAL, 0, 3, GX_NEQUAL, 255}; });
  add("alpha compare always false", [](ShaderConfig& c) { c.alphaCompare = {GX_NEVER, 0, 0, GX_ALWAYS, 0}; });
  add("alpha compare never or greater", [](ShaderConfig& c) { c.alphaCompare = {GX_NEVER, 0, 1, GX_GREATER, 10}; });
  add("three stages on coordinate 0", [](ShaderConfig& c) {
    c.numTevStages = 3;
    c.tevStages[1] = chained_stage(0, 1);
    c.tevStages[2] = chained_stage(5, 2);  // no generator 5: coordinate 0
  });
  add("z freeze", [](ShaderConfig& c) { c.shaderFlags |= kZFreezeFlag; });
  add("registers read before written", [](ShaderConfig& c) {
    c.tevStages[0].colorPass = {2, 0, 8, 4};
    c.tevStages[0].alphaPass = {1, 0, 4, 2};
    c.tevStages[0].colorOp.outReg = 3;
    c.tevStages[0].alphaOp.outReg = 2;
  });
  return keys;
}

}  // namespace

ShaderConfig base_key() {
  ShaderConfig c;
  // Position and normal take 12 bytes each, the colour 4 and the two S16 coordinates 4, which
  // makes 32. Variants append attributes from byte 32 on, so they depend on this layout.
  c.vtxSize = 32;
  c.attrs[GX_VA_POS] = direct(3, GX_F32, 0);
  c.attrs[GX_VA_NRM] = direct(3, GX_F32, 12);
  c.attrs[GX_VA_CLR0] = direct(4, GX_RGBA8, 24);
  c.attrs[GX_VA_TEX0] = direct(2, GX_S16, 28, 8);
  c.numTexGens = 1;
  c.tcgs[0].type = 1;
  c.tcgs[0].source = 4;
  c.tcgs[0].matrix = 60;
  c.numTevStages = 1;
  c.tevStages[0] = textured_stage(0, 0, 4);
  c.colorChannels[0].matSrc = 1;
  c.colorChannels[2].matSrc = 1;
  return c;
}

const std::vector<NamedKey>& corpus_keys() {
  static const std::vector<NamedKey> keys = build_corpus();
  return keys;
}

const ShaderConfig& key_named(const std::string& name) {
  // The first match wins, so a second entry with the same name could not be reached.
  for (const NamedKey& key : corpus_keys()) {
    if (key.name == name) {
      return key.config;
    }
  }
  throw std::out_of_range("no shader key named " + name);
}

}  // namespace wgsl_test
