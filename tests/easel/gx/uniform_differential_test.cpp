// The shader analysis and the uniform block against their earlier, plainer
// implementation (uniform_reference.cpp), over many random keys and GX
// states: the same ShaderInfo, the same fatal errors, the same block bytes
// (fill included), the same range and the same prepared lights.
#include "easel/gfx/staging.h"
#include "easel/gx/gx.h"
#include "easel/gx/uniform.h"
#include "easel/log.h"
#include "tests/easel/gx/key_test_support.h"
#include "tests/easel/gx/uniform_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace key_test {
namespace {

// Feeds the same random input to two builders and demands equal results, errors included. A fatal
// error is turned into a thrown Fatal, so its message can be caught and compared instead of ending
// the run. The first test compares the analysis of a random key; the second analyses a key with
// the current builder, randomises the global GX state to go with it, and lets each side write a
// uniform block from an equal copy of that state. Both builders share the state and the uniform
// stream, which therefore have to be put back before the second run.
struct Fatal {
  std::string message;
};

void throw_fatal(const char*, std::string_view message) { throw Fatal{std::string(message)}; }

class UniformDifferentialTest : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    easel::set_fatal_handler_for_testing(&throw_fatal);
    // The thousands of expected fatal messages stay out of the output.
    easel::g_config.logCallback = [](EaselLogLevel, const char*, const char*, uint32_t) {};
  }
  void TearDown() override {
    easel::set_fatal_handler_for_testing(nullptr);
    // randomise_state() writes into the bound texture objects, which would otherwise carry random
    // sizes into later tests.
    for (uint32_t map = 0; map < 8; ++map) {
      get_texture(static_cast<GXTexMapID>(map))->texObj = GXTexObj{};
    }
    KeyTest::TearDown();
  }

  // The seed is fixed, so the key or state number in a failure leads back to the same input. One
  // added or removed draw shifts everything after it.
  std::mt19937 random_{20261218};

  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  // Mostly a value the GX has, sometimes one just past it, rarely any word.
  uint32_t item(uint32_t count) {
    const uint32_t roll = below(100);
    if (roll < 90) {
      return below(count);
    }
    // For item(16), rolls 0 to 89 give 0 to 15, rolls 90 to 97 give 16 to 19, and the last two
    // give any 32-bit word.
    return roll < 98 ? count + below(4) : static_cast<uint32_t>(random_());
  }
  float number() {
    switch (below(20)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::numeric_limits<float>::infinity();
      case 2:
        return 0.0f;
      case 3:
        return -0.0f;
      case 4:
        return 1e-6f;
      default:
        return std::uniform_real_distribution<float>(-4.0f, 4.0f)(random_);
    }
  }
  template <typename T>
  void fill_numbers(T& value) {
    static_assert(sizeof(T) % sizeof(float) == 0);
    std::vector<float> numbers(sizeof(T) / sizeof(float));
    for (float& n : numbers) {
      n = number();
    }
    std::memcpy(static_cast<void*>(&value), numbers.data(), sizeof(T));
  }

  ShaderConfig random_config() {
    ShaderConfig config;
    config.fogType = static_cast<uint8_t>(chance(50) ? 0 : below(8));
    config.shaderFlags = static_cast<uint8_t>(below(256));
    config.numTexGens = static_cast<uint8_t>(item(9));
    config.zTex = chance(20) ? static_cast<uint32_t>(random_()) : 0;
    for (AttrConfig& attr : config.attrs) {
      attr.attrType = static_cast<uint8_t>(chance(97) ? below(4) : below(256));
    }
    // 17 to 20 stages are more than the key can hold and must give the stage count error on both
    // sides.
    config.numTevStages = chance(98) ? below(17) : 17 + below(4);
    for (TevStage& stage : config.tevStages) {
      stage.colorPass = {item(16), item(16), item(16), item(16)};
      stage.alphaPass = {item(8), item(8), item(8), item(8)};
      // Register 4 does not exist and is fatal in the analysis. One percent is enough: a key with
      // 16 stages has 32 such chances and passes them all about 72 times in 100.
      stage.colorOp.outReg = chance(99) ? below(4) : 4;
      stage.alphaOp.outReg = chance(99) ? below(4) : 4;
      stage.kcSel = item(32);
      stage.kaSel = item(32);
      stage.texCoordId = chance(20) ? 255 : item(8);
      stage.texMapId = chance(20) ? 255 : item(8);
      stage.channelId = chance(10) ? 255 : item(9);
      stage.indTexStage = item(4);
      stage.indTexMtxId = chance(60) ? 0 : item(12);
      stage.indTexWrapS = chance(80) ? 0 : below(7);
      stage.indTexWrapT = chance(80) ? 0 : below(7);
      stage.indTexAddPrev = chance(15);
    }
    for (ColorChannelConfig& channel : config.colorChannels) {
      channel.matSrc = below(2);
      channel.ambSrc = below(2);
      channel.lightingEnabled = chance(50);
    }
    for (TexGenConfig& tcg : config.tcgs) {
      tcg.type = below(4);
      // 60 is the identity, and 30 to 57 in steps of 3 are the texture matrices. The rest spread
      // over 0 to 63, which also reaches the position matrices and the values above 60 that can
      // make the analysis carry all matrices.
      tcg.matrix = chance(40) ? 60 : (chance(90) ? 30 + 3 * below(10) : below(64));
      // 125 is the identity, and 64 to 121 in steps of 3 are the twenty post matrices. The
      // remaining values may fall outside that set: 10 wraps in post - 64 and is fatal when the
      // coordinate is sampled and dual transforms are on.
      tcg.postMatrix = chance(70) ? 125 : (chance(95) ? 64 + 3 * below(20) : below(256));
    }
    config.numIndStages = item(4);
    for (IndStageConfig& indirect : config.indStages) {
      indirect.texCoordId = item(8);
      indirect.texMapId = chance(10) ? 255 : item(8);
    }
    return config;
  }

  void randomise_state(const ShaderConfig& config) {
    GXState& s = g_gxState;
    for (PnMtx& m : s.pnMtx) {
      fill_numbers(m);
    }
    // Values past the ten matrices test the clamps: 35 picks the identity for positions and matrix
    // 9 for normals.
    s.currentPnMtx = chance(80) ? below(10) : below(40);
    fill_numbers(s.proj);
    fill_numbers(s.texMtxs);
    fill_numbers(s.postMtxs);
    fill_numbers(s.colorRegs);
    fill_numbers(s.kcolors);
    // The block's channel colours follow the state's channels, the size
    // the key's: usually the same.
    s.colorChannelConfig = config.colorChannels;
    if (chance(5)) {
      // Adds or drops one 16-byte colour when the channel is sampled. The block then no longer
      // matches the analysed size, unless alignment padding hides it, and both sides must fail
      // alike.
      s.colorChannelConfig[below(4)].matSrc ^= 1;
    }
    for (ColorChannelState& channel : s.colorChannelState) {
      fill_numbers(channel.matColor);
      fill_numbers(channel.ambColor);
      channel.lightMask = below(256);
    }
    for (Light& light : s.lights) {
      fill_numbers(light);
      if (chance(30)) {
        // All three factors lie below 1e-5, the case in which preparation raises the first one;
        // independent random numbers would rarely meet it.
        light.distAtten = {0.0f, 1e-6f, -1e-6f, 0.0f};
      }
    }
    // When clear, a builder must use the prepared lights as they are, although the lights have
    // just changed.
    s.lightsDirty = chance(70);
    fill_numbers(s.fogColor);
    s.fogARaw = number();
    s.fogC = number();
    s.fogBMantissa = static_cast<uint32_t>(random_()) & 0x7FFFFF;
    s.fogBShift = below(32);
    s.fogRange = static_cast<uint32_t>(random_()) & 0x7FF;
    fill_numbers(s.xfViewport);
    for (uint32_t& k : s.fogRangeK) {
      k = static_cast<uint32_t>(random_()) & 0xFFFFFF;
    }
    for (IndTexMtx& m : s.indMtxs) {
      fill_numbers(m.m);
      // A tie for the rounding: times 1024 it gives n + 0.5, and 2.5 has to become 3, where
      // rounding half to even would give 2.
      m.m[below(6)] = (static_cast<float>(below(64)) + 0.5f) / 1024.0f;
      // The unsigned subtraction may wrap, but the cast brings it back: the range is -17 to 46.
      m.scaleExp = static_cast<int8_t>(below(64) - 17);
    }
    for (TexCoordScale& scale : s.texCoordScales) {
      scale.sizeS = static_cast<uint16_t>(random_());
      scale.sizeT = static_cast<uint16_t>(random_());
      scale.biasS = chance(50);
      scale.biasT = chance(50);
      scale.lineOffset = chance(50);
      scale.pointOffset = chance(50);
    }
    s.renderViewport.width = static_cast<float>(below(4000));
    s.renderViewport.height = static_cast<float>(below(4000));
    s.logicalViewport.width = static_cast<float>(below(1000));
    s.logicalViewport.height = static_cast<float>(below(1000));
    s.lineSizeReg = static_cast<uint16_t>(random_());
    s.lineHalfAspect = chance(50);
    s.lineTexOffset = chance(96) ? below(6) : 6 + below(2);
    s.pointTexOffset = chance(96) ? below(6) : 6 + below(2);
    fill_numbers(s.zFreezeRef);
    s.stateDirty = true;
    for (uint32_t map = 0; map < 8; ++map) {
      GXTexObj& object = get_texture(static_cast<GXTexMapID>(map))->texObj;
      object.mode0 = static_cast<uint32_t>(random_());
      object.image0 = static_cast<uint32_t>(random_());
      object.width = chance(50) ? 0 : below(2048);
      object.height = chance(50) ? 0 : below(2048);
    }
  }
};

template <typename F>
std::optional<std::string> fatal_of(F&& run) {
  try {
    run();
  } catch (const Fatal& fatal) {
    return fatal.message;
  }
  return std::nullopt;
}

BindGroupRanges random_ranges(std::mt19937& random) {
  BindGroupRanges ranges;
  for (easel::gfx::Range& range : ranges.vaRanges) {
    range = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random())};
  }
  return ranges;
}

TEST_F(UniformDifferentialTest, TheAnalysisMatchesTheReferenceOnRandomKeys) {
  easel::gfx::test_seams::set_staging_alignments_for_testing(256, 256);
  uint32_t analysed = 0;
  for (int n = 0; n < 40000; ++n) {
    const ShaderConfig config = random_config();
    ShaderInfo expected;
    ShaderInfo actual;
    const auto expectedFatal = fatal_of([&] { expected = uniform_reference::analysis::reference_shader_info(config); });
    const auto actualFatal = fatal_of([&] { actual = build_shader_info(config); });
    // Errors are compared first, because after one the infos hold no result to compare.
    ASSERT_EQ(actualFatal, expectedFatal) << "key " << n;
    if (!expectedFatal) {
      ASSERT_TRUE(actual == expected) << "key " << n;
      ++analysed;
    }
  }
  // Most keys must get through, or the comparison shows little.
  EXPECT_GT(analysed, 10000u);
}

TEST_F(UniformDifferentialTest, TheBlockMatchesTheReferenceOnRandomStates) {
  uint32_t compared = 0;
  for (int n = 0; n < 6000; ++n) {
    const uint32_t alignment = n % 3 == 0 ? 0 : (n % 3 == 1 ? 256 : 16);
    easel::gfx::test_seams::set_staging_alignments_for_testing(alignment, alignment);
    const ShaderConfig config = random_config();
    ShaderInfo info;
    if (fatal_of([&] { info = build_shader_info(config); })) {
      continue;
    }
    randomise_state(config);
    const BindGroupRanges ranges = random_ranges(random_);
    const uint32_t vtxStart = static_cast<uint32_t>(random_());
    // Taken after the state is randomised and before either builder runs, as a build changes it:
    // it may prepare the lights, and it clears the dirty flags.
    const GXState before = g_gxState;

    // Stale bytes under both reservations: the fill must be written.
    const std::vector<uint8_t> stale(8192, 0xA5);
    easel::gfx::g_uniforms.clear();
    easel::gfx::g_uniforms.append(stale.data(), stale.size());
    easel::gfx::g_uniforms.clear();
    // Moves the block off offset 0, so a wrong range offset shows.
    easel::gfx::g_uniforms.append_zeroes(alignment == 0 ? 4 : alignment);
    UniformResult expected;
    const auto expectedFatal = fatal_of([&] {
      expected = uniform_reference::block::reference_uniform(info, vtxStart, ranges, {}, false, 0);
    });
    // Copied out, since the second run writes over the same stream.
    const std::vector<uint8_t> expectedStream(easel::gfx::g_uniforms.data(),
                                              easel::gfx::g_uniforms.data() + easel::gfx::g_uniforms.size());
    const GXState expectedState = g_gxState;

    g_gxState = before;
    easel::gfx::g_uniforms.clear();
    easel::gfx::g_uniforms.append(stale.data(), stale.size());
    easel::gfx::g_uniforms.clear();
    easel::gfx::g_uniforms.append_zeroes(alignment == 0 ? 4 : alignment);
    UniformResult actual;
    const auto actualFatal = fatal_of([&] { actual = build_uniform(info, vtxStart, ranges, {}, false, 0); });
    ASSERT_EQ(actualFatal, expectedFatal) << "state " << n;
    if (expectedFatal) {
      continue;
    }
    const std::vector<uint8_t> actualStream(easel::gfx::g_uniforms.data(),
                                            easel::gfx::g_uniforms.data() + easel::gfx::g_uniforms.size());
    ASSERT_EQ(actual.range.offset, expected.range.offset) << "state " << n;
    ASSERT_EQ(actual.range.size, expected.range.size) << "state " << n;
    ASSERT_EQ(actualStream, expectedStream) << "state " << n;
    // Compared as bytes, because the random lights can hold NaN, which is unequal to itself, and
    // zeros that differ only in sign.
    ASSERT_EQ(std::memcmp(&g_gxState.preparedLights, &expectedState.preparedLights, sizeof(GXState::preparedLights)),
              0)
        << "state " << n;
    ASSERT_EQ(g_gxState.lightsDirty, expectedState.lightsDirty) << "state " << n;
    ASSERT_EQ(g_gxState.stateDirty, expectedState.stateDirty) << "state " << n;
    ++compared;
  }
  EXPECT_GT(compared, 1500u);
}

}  // namespace
}  // namespace key_test
