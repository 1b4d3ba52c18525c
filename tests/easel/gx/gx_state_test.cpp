// The GX state record: its start-up values, the byte layout of the records it
// shares with the shader key, the epoch counter, the texture reset, the
// pipeline-key input list and the component tables.
#include "easel/easel.h"
#include "easel/config.h"
#include "easel/gx/gx_state.h"
#include "tests/easel/log_capture.h"
#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace easel::gx;

// g_gxState as the process starts, looked at in a fresh copy of the program
// (the tests before it in this one draw and change it).
struct DefaultCase {
  // Text sent back when the check fails, so it states the expected value rather than the member.
  const char* name;
  // A std::function, since the checks capture the state by reference; they are run in the same
  // lambda that builds the table, while that reference is valid.
  std::function<bool()> holds;
};

TEST(GXState, StartsWithTheConsoleDefaults) {
  test_support::ExpectInAFreshProcess([] {
    const GXState& s = g_gxState;
    // Most rows compare values directly. The BP row expects 0xFF000000 at index 0 because the top
    // byte of a BP word is its register number: a write to register 0 has 0 there and so can never
    // equal the start-up value.
    const DefaultCase cases[] = {
        {"back faces are culled", [&] { return s.cullMode == 2; }},
        {"blend factors source alpha / inverse source alpha", [&] { return s.blendFacSrc == 4 && s.blendFacDst == 5; }},
        {"blending is off", [&] { return s.blendMode == 0; }},
        {"logic operation copy", [&] { return s.logicOp == 3; }},
        {"depth test less-or-equal, on, writing", [&] { return s.depthFunc == 3 && s.depthCompare && s.depthUpdate; }},
        {"colour and alpha writes on", [&] { return s.colorUpdate && s.alphaUpdate; }},
        {"clear depth is the far plane", [&] { return s.clearDepth == 0xFFFFFFu; }},
        {"clear colour opaque black", [&] { return s.clearColor == easel::Vec4<float>{0, 0, 0, 1}; }},
        {"fog B is 0.5 with mantissa and shift 1",
         [&] { return s.fogB == 0.5f && s.fogBMantissa == 1 && s.fogBShift == 1; }},
        {"XF viewport of a 640x480 frame buffer",
         [&] {
           // Half the width is 320 and half the height 240, negated because y is flipped. 16777215
           // is 0xFFFFFF, the 24-bit depth range. The centres carry an offset of 340: 320 + 340 =
           // 660 and 240 + 340 = 580.
           return s.xfViewport == std::array<float, 6>{320.0f, -240.0f, 16777215.0f, 660.0f, 580.0f, 16777215.0f};
         }},
        {"logical and render viewports 640x480, depth 0..1",
         [&] {
           for (const easel::webgpu::Viewport& v : {s.logicalViewport, s.renderViewport}) {
             if (v.left != 0 || v.top != 0 || v.width != 640 || v.height != 480 || v.znear != 0 || v.zfar != 1) {
               return false;
             }
           }
           return true;
         }},
        {"scissors 640x480",
         [&] {
           return s.logicalScissor == easel::gfx::ClipRect{0, 0, 640, 480} &&
                  s.renderScissor == easel::gfx::ClipRect{0, 0, 640, 480};
         }},
        {"swap tables identity then red, green, blue spread",
         [&] {
           return s.tevSwapTable ==
                  std::array<std::array<uint32_t, 4>, 4>{{{0, 1, 2, 3}, {0, 0, 0, 3}, {1, 1, 1, 3}, {2, 2, 2, 3}}};
         }},
        {"texture-coordinate generators read coordinate n through identity matrices",
         [&] {
           for (size_t n = 0; n < s.tcgs.size(); ++n) {
             // A default TexGenConfig has source 21, as the byte-image test below shows, so the
             // state itself has to give element n the source 4 + n: coordinate 2 reads source 6.
             const TexGenConfig& t = s.tcgs[n];
             if (t.type != 1 || t.source != 4 + n || t.matrix != 60 || t.postMatrix != 125 || t.normalize || t.ab11) {
               return false;
             }
           }
           return true;
         }},
        {"alpha test always passes", [&] { return s.alphaCompare.comp0 == 7 && s.alphaCompare.comp1 == 7; }},
        {"bounding box empty", [&] { return s.bbox == std::array<uint16_t, 4>{1023, 0, 1023, 0}; }},
        {"display copy 640x480 at scale 1",
         [&] { return s.dispCopyDstWidth == 640 && s.dispCopyDstHeight == 480 && s.dispCopyYScale == 1.0f; }},
        {"no vertex format cached", [&] { return s.lastVtxFmt == 8 && s.lastVtxSize == 0; }},
        {"arrays little-endian and unset",
         [&] {
           for (const ArrayState& a : s.arrays) {
             if (a.data != nullptr || !a.littleEndian || a.cachedRange != easel::gfx::Range{}) return false;
           }
           return true;
         }},
        {"loaded texture objects take size and format from image0",
         [&] {
           for (const GXTexObj& o : s.loadedTexObjs) {
             // The all-ones image0 makes an unloaded object's derived width and height 0, since
             // 1023 + 1 wraps in ten bits.
             if (o.image0 != 0xFFFFFFFFu || o.format != kGXTexFmtFromImage0 || o.mode0 != 0 || o.id != 0) return false;
           }
           for (const easel::gfx::TextureBind& b : s.textures) {
             if (b.texture || b.texObj.image0 != 0xFFFFFFFFu || b.texObj.format != kGXTexFmtFromImage0) return false;
           }
           return true;
         }},
        {"TEV stages combine to zero and clamp",
         [&] {
           for (const TevStage& t : s.tevStages) {
             // Colour input 15 and alpha input 7 are the zero inputs, and 255 marks an id that is
             // not set. Inputs b and c are not looked at here; the byte-image test pins them for a
             // default stage.
             if (t.colorPass.a != 15 || t.colorPass.d != 15 || t.alphaPass.a != 7 || t.alphaPass.d != 7 ||
                 !t.colorOp.clamp || !t.alphaOp.clamp || t.texCoordId != 255 || t.texMapId != 255 || t.channelId != 255) {
               return false;
             }
           }
           return true;
         }},
        {"channels light nothing", [&] { return s.colorChannelConfig[0].attnFn == 2 && !s.colorChannelConfig[3].lightingEnabled; }},
        {"first BP gen-mode write is never a repeat, write mask full",
         [&] { return s.bpRegs[0] == 0xFF000000u && s.bpRegs[0xFE] == 0x00FFFFFFu && s.bpRegs[1] == 0; }},
        {"no XF register valid", [&] { return s.xfRegsValid[0] == 0 && s.xfRegsValid[1] == 0; }},
        {"z scale 1, offset 0", [&] { return s.zScale == 1.0f && s.zOffset == 0.0f; }},
        {"dirty flags set", [&] { return s.stateDirty && s.lightsDirty; }},
        {"first pipeline epoch", [&] { return s.stateEpoch == 1; }},
    };
    // Collects the name of each failing row, one to a line, instead of stopping at the first, so
    // one run of the fresh process reports them all.
    std::string wrong;
    for (const DefaultCase& c : cases) {
      if (!c.holds()) wrong += std::string(c.name) + "\n";
    }
    return wrong;
  });
}

// The state's epoch is either the start-up value 1 or one taken from the counter earlier, so a new
// one must be greater. How much greater depends on the tests that ran before; only the step from a
// to b is exact.
TEST(GXState, EpochsAreTakenFromOneCounterAfterTheStartUpValue) {
  const uint32_t a = next_gx_state_epoch();
  const uint32_t b = next_gx_state_epoch();
  EXPECT_GT(a, g_gxState.stateEpoch);
  EXPECT_EQ(b, a + 1);
}

TEST(GXState, GetTextureNamesTheStateElement) {
  for (uint32_t i = 0; i < 8; ++i) {
    // Compares addresses, so a function that returned a reference to a copy with equal contents
    // would fail.
    EXPECT_EQ(get_texture(static_cast<GXTexMapID>(i)), &g_gxState.textures[i]);
  }
}

// The key hashes these records as raw bytes and stores them: the defaults
// must be exactly the stored default bytes, spare bytes zero.
template <typename T>
std::vector<uint32_t> words_of(const T& record) {
  // The size of T must be a multiple of 4: the division drops a remainder, while the memcpy below
  // writes sizeof(T) bytes. The words are in host byte order, so a flag byte of 1 followed by
  // three zero bytes reads as 1 on a little-endian machine.
  std::vector<uint32_t> words(sizeof(T) / 4);
  std::memcpy(words.data(), &record, sizeof(T));
  return words;
}

// Padding with stray contents would give equal states different hashes, so these comparisons cover
// whole records. Comparing vectors also pins the size: TevStage must have 33 words, which is 132
// bytes.
TEST(GXState, SharedRecordsHaveTheKeysByteImage) {
  // TevStage: inputs, two ops {op, bias, scale, out, clamp byte + 3 zero},
  // konst selections, ids 255, swap and indirect fields 0, two flag bytes.
  const std::vector<uint32_t> tev = {15, 15, 15, 15, 7, 7, 7, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                     0,  0,  255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(words_of(TevStage{}), tev);
  EXPECT_EQ(words_of(ColorChannelConfig{}), (std::vector<uint32_t>{0, 0, 0, 2, 0}));
  // Type, source, matrix and post matrix take a word each; the two flags and their spare bytes
  // share the last one.
  EXPECT_EQ(words_of(TexGenConfig{}), (std::vector<uint32_t>{1, 21, 60, 125, 0}));
  EXPECT_EQ(words_of(AlphaCompareConfig{}), (std::vector<uint32_t>{7, 0, 0, 7, 0}));
  EXPECT_EQ(words_of(IndStageConfig{}), (std::vector<uint32_t>{0, 0, 0, 0}));

  // The defaults cannot show where a flag byte lies when it is 0 like its neighbours, so the flags
  // are moved away from their defaults and looked up by byte offset.
  TevStage flags;
  flags.colorOp.clamp = false;
  flags.indTexUseOrigLOD = true;
  flags.indTexAddPrev = true;
  const auto bytes = reinterpret_cast<const uint8_t*>(&flags);
  // The colour clamp is word 12 of the list above, hence byte 12 * 4 = 48. The alpha clamp is word
  // 17, byte 68, and keeps its default of 1.
  EXPECT_EQ(bytes[48], 0);
  EXPECT_EQ(bytes[68], 1);
  // Both indirect flags share the last word, number 32, which starts at byte 128.
  EXPECT_EQ(bytes[128], 1);
  EXPECT_EQ(bytes[129], 1);
  // The OR is 0 only if each spare byte is 0, including those beside the flags just written.
  EXPECT_EQ(bytes[130] | bytes[131] | bytes[49] | bytes[50] | bytes[51], 0);
}

// Fills one element of each texture member, mostly at an index other than 0, so that a reset which
// handles only the first element is noticed.
TEST(GXState, TextureResetReturnsTheTextureMembersToStartUp) {
  GXTexObj loaded{};
  loaded.image0 = 0x12345;
  loaded.id = 9;
  g_gxState.loadedTexObjs[3] = loaded;
  g_gxState.textures[2].texture = std::make_shared<easel::gfx::TextureRef>();
  g_gxState.tluts[19].id = 4;
  // Only the address matters, as a key for the two copy maps. It belongs to this stack frame, so
  // the entries must be gone before the test returns; the reset empties both maps.
  const int address = 0;
  g_gxState.copyTexturesByAddress[&address] = {};
  g_gxState.copyTextures[{&address, 8, 8, GX_TF_RGBA8}] = {};
  g_gxState.displayCopyTexture = std::make_shared<easel::gfx::TextureRef>();
  g_gxState.displayCopySize = {640, 480};
  // Kept to show that the reset leaves the epoch alone: it neither takes a new one nor puts back
  // the start-up value.
  const uint32_t epoch = g_gxState.stateEpoch;

  reset_texture_state();

  // The start-up value is all ones, so clearing the object to zero bytes would not pass.
  EXPECT_EQ(g_gxState.loadedTexObjs[3].image0, 0xFFFFFFFFu);
  EXPECT_EQ(g_gxState.loadedTexObjs[3].id, 0u);
  EXPECT_FALSE(g_gxState.textures[2].texture);
  EXPECT_EQ(g_gxState.tluts[19].id, 0u);
  EXPECT_TRUE(g_gxState.copyTexturesByAddress.empty());
  EXPECT_TRUE(g_gxState.copyTextures.empty());
  EXPECT_FALSE(g_gxState.displayCopyTexture);
  EXPECT_EQ(g_gxState.displayCopySize.width, 0u);
  EXPECT_EQ(g_gxState.stateEpoch, epoch);
}

TEST(GXState, PipelineKeyInputsNameDistinctBytesOfTheRecord) {
  // A local record is enough, because each input's bytes function works on the state it is handed.
  // The spans it returns point into that record, which lets the test check them by address.
  GXState state;
  const auto* begin = reinterpret_cast<const std::byte*>(&state);
  const auto* end = begin + sizeof(GXState);
  std::set<std::string> names;
  std::vector<std::pair<const std::byte*, size_t>> seen;
  for (const PipelineKeyInput& input : kPipelineKeyInputs) {
    EXPECT_TRUE(names.insert(std::string(input.name)).second) << input.name;
    // An input without spans would pass the loop below without any check, so it ends the test
    // here.
    const std::vector<std::span<std::byte>> parts = input.bytes(state);
    ASSERT_FALSE(parts.empty()) << input.name;
    for (const std::span<std::byte>& part : parts) {
      EXPECT_GE(part.data(), begin) << input.name;
      EXPECT_LE(part.data() + part.size(), end) << input.name;
      for (const auto& [at, size] : seen) {
        // Two half-open ranges are apart when one ends at or before the start of the other. Four
        // bytes at offset 0 and four at offset 4 pass, as 0 + 4 <= 4; a second range at offset 2
        // fails.
        EXPECT_TRUE(part.data() + part.size() <= at || at + size <= part.data()) << input.name << " overlaps";
      }
      seen.emplace_back(part.data(), part.size());
    }
  }
  // One entry per array for stride and byte order; one float of the plane.
  const auto find = [](std::string_view name) {
    for (const PipelineKeyInput& input : kPipelineKeyInputs) {
      if (input.name == name) return &input;
    }
    // The cast gives this return the same type as the one in the loop; a bare nullptr would make
    // the deduced return types differ.
    return static_cast<const PipelineKeyInput*>(nullptr);
  };
  // An assertion rather than an expectation, because the next lines dereference the result.
  ASSERT_NE(find("arrays[].stride"), nullptr);
  EXPECT_EQ(find("arrays[].stride")->bytes(state).size(), kAttrCount);
  // Span n must belong to array n. Index 9 would expose a list that is in another order or that
  // repeats the first array.
  EXPECT_EQ(find("arrays[].stride")->bytes(state)[9].data(), reinterpret_cast<std::byte*>(&state.arrays[9].stride));
  ASSERT_NE(find("zFreezeRef[3]"), nullptr);
  EXPECT_EQ(find("zFreezeRef[3]")->bytes(state)[0].data(), reinterpret_cast<std::byte*>(&state.zFreezeRef[3]));
  EXPECT_EQ(find("zFreezeRef[3]")->bytes(state)[0].size(), sizeof(float));
  for (const char* member : {"dstAlpha", "vtxFmts", "tevStages", "zFreeze", "fogRange", "dualTexTran", "pixelFormat"}) {
    EXPECT_NE(find(member), nullptr) << member;
  }
}

// The count enumerators share small numbers between kinds: 0 is GX_POS_XY, GX_NRM_XYZ, GX_CLR_RGB
// and GX_TEX_S alike. The attribute therefore decides what cnt means.
struct CountCase {
  GXAttr attr;
  GXCompCnt cnt;
  uint32_t components;
};

// Matrix indices and colours count as one component whatever cnt holds, which the out-of-range
// values 7 and 5 show. A normal with binormal and tangent has 3 * 3 = 9.
TEST(GXState, ComponentCountsFollowTheAttributeKind) {
  const CountCase cases[] = {
      {GX_VA_PNMTXIDX, GX_POS_XY, 1},  {GX_VA_TEX7MTXIDX, static_cast<GXCompCnt>(7), 1},
      {GX_VA_POS, GX_POS_XY, 2},       {GX_VA_POS, GX_POS_XYZ, 3},
      {GX_VA_NRM, GX_NRM_XYZ, 3},      {GX_VA_NRM, GX_NRM_NBT, 9},
      {GX_VA_NRM, GX_NRM_NBT3, 9},     {GX_VA_CLR0, GX_CLR_RGB, 1},
      {GX_VA_CLR1, static_cast<GXCompCnt>(5), 1}, {GX_VA_TEX0, GX_TEX_S, 1},
      {GX_VA_TEX7, GX_TEX_ST, 2},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(comp_cnt_count(c.attr, c.cnt), c.components) << c.attr << " " << c.cnt;
  }
}

// As with the counts, a type number has one meaning for colours and another for the rest: 0 is
// GX_U8, one byte, but also GX_RGB565, two bytes.
struct SizeCase {
  GXAttr attr;
  GXCompType type;
  uint32_t bytes;
};

// For colours the size is that of the whole packed value: GX_RGBA6 has 4 * 6 = 24 bits, so 3
// bytes. For the other attributes it is the size of one component, to be multiplied by the count.
TEST(GXState, ComponentSizesFollowTheAttributeKind) {
  const SizeCase cases[] = {
      {GX_VA_TEX3MTXIDX, static_cast<GXCompType>(9), 1},
      {GX_VA_POS, GX_U8, 1}, {GX_VA_POS, GX_S8, 1}, {GX_VA_NRM, GX_U16, 2}, {GX_VA_TEX0, GX_S16, 2},
      {GX_VA_TEX7, GX_F32, 4},
      {GX_VA_CLR0, GX_RGB565, 2}, {GX_VA_CLR0, GX_RGB8, 3}, {GX_VA_CLR1, GX_RGBX8, 4},
      {GX_VA_CLR1, GX_RGBA4, 2}, {GX_VA_CLR0, GX_RGBA6, 3}, {GX_VA_CLR1, GX_RGBA8, 4},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(comp_type_size(c.attr, c.type), c.bytes) << c.attr << " " << c.type;
  }
}

TEST(GXStateDeathTest, UnsupportedComponentsEndTheProgramWithTheirNames) {
  // In this style each death test starts the program again instead of only forking, so the child
  // does not inherit a half-copied set of threads. The child runs this test from the top,
  // including the line that sets the callback.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches its pattern against the child's stderr, so the log message has to be sent
  // there.
  easel::g_config.logCallback = &easel_test::print_log_to_stderr;
  EXPECT_DEATH(comp_cnt_count(GX_VA_POS, GX_NRM_NBT3),
               "module=easel::gx message=comp_cnt_count: Unsupported attr/cnt GX_VA_POS GX_NRM_NBT3");
  // Count 0 has four names and the message gives them all. The bars are escaped because the
  // pattern is a regular expression, where a plain bar would accept any one of the names.
  EXPECT_DEATH(comp_cnt_count(GX_VA_NBT, GX_POS_XY),
               "comp_cnt_count: Unsupported attr/cnt GX_VA_NBT GX_POS_XY\\|GX_NRM_XYZ\\|GX_CLR_RGB\\|GX_TEX_S");
  // An attribute without a name is printed as its number. GX_TEX_ST has the same value as
  // GX_POS_XYZ, so the message shows that name first.
  EXPECT_DEATH(comp_cnt_count(static_cast<GXAttr>(40), GX_TEX_ST), "Unsupported attr/cnt GXAttr\\(40\\) GX_POS_XYZ");
  // GX_RGBA8 is 5, one past GX_F32, the last type a position can have.
  EXPECT_DEATH(comp_type_size(GX_VA_POS, GX_RGBA8), "comp_type_size: Unsupported component type GX_RGBA8");
  EXPECT_DEATH(comp_type_size(GX_VA_CLR0, static_cast<GXCompType>(6)),
               "comp_type_size: Unsupported component type GXCompType\\(6\\)");
}

}  // namespace
