// The GX API's EFB copies on the recording services: the copy-texture cache
// and pool against fake textures and a settable frame number, copy sizes and
// the mapping onto a larger render target, the display copy's target, clear
// and filter, the external frame-buffer calculations and the bounding box.
#include "easel/gfx/gfx.h"
#include "easel/gx/copy_texture_cache.h"
#include "easel/gx/copy_texture_pool.h"
#include "easel/gx/frame_buffer.h"
#include "tests/easel/gx/api/api_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace api_test;

// The tests pass these as copy destinations, where the address identifies a copy. Their 64 bytes
// are far fewer than a 64x32 RGBA8 image needs, so a real write of the pixels would overrun them.
// GX wants destinations aligned to 32 bytes.
alignas(32) std::array<uint8_t, 64> g_destA{};
alignas(32) std::array<uint8_t, 64> g_destB{};
alignas(32) std::array<uint8_t, 64> g_destC{};

// Starts each test with an empty copy pool, texture patches on and the statistics taken.
// Table-driven tests call SetUp and TearDown again for each case, on top of the calls gtest makes,
// so both must stand being run twice in a row.
class CopyTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The pool is reached through free functions and outlives a fixture object. Textures left in
    // it could be reused by the next test and upset the counts made() returns.
    prune_copy_texture_pool(nullptr);
    // The narrow-copy test switches patches off and leaves them so; this line restores them for
    // whatever runs next.
    EaselSetTexturePatches(true);
    easel::gx::copy_test_seams::reset_copy_logs();
    // Taking the statistics also zeroes them, so the result is thrown away here.
    EaselTakeCopyStats(nullptr, nullptr);
    // A draw marks a copy sampled in the renderer's own frame, so the copies
    // start there.
    services.currentFrame = easel::gfx::current_frame();
  }
  void TearDown() override {
    // Both maps and the display copy hold references to textures, so they let go before the pool
    // is emptied.
    g_gxState.copyTextures.clear();
    g_gxState.copyTexturesByAddress.clear();
    g_gxState.displayCopyTexture.reset();
    prune_copy_texture_pool(nullptr);
    ApiTest::TearDown();
  }

  // Uses the same size for source and destination, from the origin and without mipmaps, so neither
  // halving nor the narrow-copy path comes into play.
  static void copy(void* destination, uint16_t width, uint16_t height, GXTexFmt format = GX_TF_RGBA8,
                   bool clear = false) {
    GXSetTexCopySrc(0, 0, width, height);
    GXSetTexCopyDst(width, height, format, false);
    GXCopyTex(destination, clear);
  }
  // Counts the textures the recording services were asked to create. A copy that reuses a texture
  // leaves the count as it was.
  size_t made() const { return services.textures.size(); }
};

// A pass recorded earlier in the frame may still read the first copy's texture, so a second copy
// to the same address must not draw into it. Once a copy has gone unsampled, its texture can be
// drawn into again.
TEST_F(CopyTest, ADrawSamplingTheFirstOfTwoCopiesInAFrameKeepsItsTexture) {
  copy(g_destA.data(), 64, 32);
  ASSERT_EQ(services.resolves.size(), 1u);
  const std::shared_ptr<easel::gfx::TextureRef> first = services.resolves[0].target;

  GXTexObj obj{};
  GXInitTexObj(&obj, g_destA.data(), 64, 32, GX_TF_RGBA8, 0, 0, false);
  // Stands in for a draw: besides finding the entry, the lookup marks it as sampled, which is what
  // makes the next copy take a new texture. The object repeats the copy's address, size and format
  // so that it matches.
  const CopyTextureRef* sampled = find_copy_texture_for_texobj(obj);
  ASSERT_NE(sampled, nullptr);
  EXPECT_EQ(sampled->texture, first);

  copy(g_destA.data(), 64, 32);
  ASSERT_EQ(services.resolves.size(), 2u);
  EXPECT_NE(services.resolves[1].target, first) << "the second copy draws over the sampled one";
  EXPECT_EQ(made(), 2u);
  EXPECT_EQ(g_gxState.copyTextures.begin()->second.texture, services.resolves[1].target);

  // Unsampled, the next copy draws into the entry's own texture again.
  copy(g_destA.data(), 64, 32);
  EXPECT_EQ(services.resolves[2].target, services.resolves[1].target);
  EXPECT_EQ(made(), 2u);
}

// The old texture passes through three stages: replaced in the cache, free in the pool once nobody
// else holds it, and dropped when it has been idle for more than 300 frames.
TEST_F(CopyTest, ACopyOfAnotherSizeDropsTheOldEntryWhoseTextureThePoolKeeps301IdleFrames) {
  services.currentFrame = 100;
  copy(g_destA.data(), 64, 32);
  const GXState::CopyTextureKey oldKey{g_destA.data(), 64, 32, GX_TF_RGBA8};
  copy(g_destA.data(), 32, 32);
  ASSERT_EQ(g_gxState.copyTextures.size(), 1u);
  EXPECT_EQ(g_gxState.copyTextures.begin()->first.width, 32u);
  // The frame's passes are submitted and let the old texture go.
  services.resolves.clear();
  EXPECT_EQ(copy_texture_pool_count(oldKey).entries, 1u);
  EXPECT_EQ(copy_texture_pool_count(oldKey).free, 1u);

  // A copy to another destination makes the pool age its entries without touching oldKey. Last
  // used in frame 100, the texture is 300 frames idle at 400 and stays; at 401 it is 301 frames
  // idle and goes.
  services.currentFrame = 100 + 300;
  copy(g_destB.data(), 16, 16);
  EXPECT_EQ(copy_texture_pool_count(oldKey).entries, 1u) << "300 idle frames";
  services.currentFrame = 100 + 301;
  copy(g_destC.data(), 16, 16);
  EXPECT_EQ(copy_texture_pool_count(oldKey).entries, 0u) << "301 idle frames";
  // The live copy's texture stays pooled however old: the cache holds it.
  EXPECT_EQ(copy_texture_pool_count({g_destA.data(), 32, 32, GX_TF_RGBA8}).entries, 1u);
}

// Holding every acquired texture keeps it busy, so each of the 70 requests has to create one. The
// pool takes in 64 of them; the other 6 live only through the vector.
TEST_F(CopyTest, ThePoolKeepsAtMost64BusyTexturesOfOneKeyAndReusesFreeOnes) {
  const GXState::CopyTextureKey key{g_destA.data(), 8, 8, GX_TF_RGBA8};
  std::vector<std::shared_ptr<easel::gfx::TextureRef>> held;
  for (int i = 0; i < 70; ++i) {
    held.push_back(acquire_copy_texture(key, 8, 8, GX_TF_RGBA8));
  }
  EXPECT_EQ(made(), 70u);
  EXPECT_EQ(copy_texture_pool_count(key).entries, 64u);
  EXPECT_EQ(copy_texture_pool_count(key).free, 0u);

  // Releasing the references turns the 64 pooled textures free, while the 6 outside the pool are
  // destroyed.
  held.clear();
  EXPECT_EQ(copy_texture_pool_count(key).free, 64u);
  const auto again = acquire_copy_texture(key, 8, 8, GX_TF_RGBA8);
  EXPECT_EQ(made(), 70u) << "a free pooled texture is taken before a new one is made";
  // The recording holds weak references, which do not make a pooled texture busy. The lock
  // succeeds here because the pool still owns the first texture.
  EXPECT_EQ(again, services.textures[0].texture.lock());

  // Pruning by address leaves the textures of other destinations alone. For the matching address
  // it empties the pool even though one texture is still held by the variable again.
  prune_copy_texture_pool(g_destB.data());
  EXPECT_EQ(copy_texture_pool_size(), 64u);
  prune_copy_texture_pool(g_destA.data());
  EXPECT_EQ(copy_texture_pool_size(), 0u);
}

// A copy refreshed every frame is not persistent, nor is a second one within the frame. With an
// earlier copy in frame 50, a copy in frame 51 is transient and one in frame 52 persistent; the
// depth formats stay transient in both of their cases.
TEST_F(CopyTest, ACopyIsPersistentWhenNewOrNotRefreshedForTwoFramesAndNeverForDepth) {
  struct Case {
    const char* name;
    GXTexFmt format;
    bool copiedBefore;
    uint32_t framesSince;
    bool persistent;
  };
  const std::vector<Case> cases{
      {"first copy", GX_TF_RGBA8, false, 0, true},
      {"copied the frame before", GX_TF_RGBA8, true, 1, false},
      {"copied two frames before", GX_TF_RGBA8, true, 2, true},
      {"copied this frame", GX_TF_I8, true, 0, false},
      {"first depth copy", GX_TF_Z24X8, false, 0, false},
      {"depth two frames later", GX_TF_Z16, true, 2, false},
  };
  for (const Case& c : cases) {
    // Each case needs an empty cache, or the copy of the case before would count as an earlier
    // copy to the same address.
    SetUp();
    services.currentFrame = 50;
    if (c.copiedBefore) {
      copy(g_destA.data(), 16, 16, c.format);
    }
    services.currentFrame = 50 + c.framesSince;
    copy(g_destA.data(), 16, 16, c.format);
    // Cases with an earlier copy record two resolves, and the last is the one under test.
    EXPECT_EQ(services.resolves.back().persistent, c.persistent) << c.name;
    TearDown();
  }
}

// Two copies to the first destination share one texture because nothing sampled it in between, so
// three copies create two textures. Taking the numbers resets them.
TEST_F(CopyTest, CopyStatisticsCountCopiesAndCreatedTextures) {
  copy(g_destA.data(), 16, 16);
  copy(g_destA.data(), 16, 16);
  copy(g_destB.data(), 16, 16, GX_TF_RGB565);
  uint64_t copies = 0;
  uint64_t creates = 0;
  EaselTakeCopyStats(&copies, &creates);
  EXPECT_EQ(copies, 3u);
  EXPECT_EQ(creates, 2u);
  EXPECT_EQ(services.textures[1].gxFormat, uint32_t{GX_TF_RGB565});
  EaselTakeCopyStats(&copies, &creates);
  EXPECT_EQ(copies, 0u);
  EXPECT_EQ(creates, 0u);
}

TEST_F(CopyTest, ATextureCopyRecordsItsEntryAndHandsTheCopyOn) {
  // Lists the format as one that needs conversion, which sends the copy to a conversion texture
  // with its own label.
  services.conversionFormats = {GX_CTF_R8};
  services.currentFrame = 7;
  copy(g_destA.data(), 32, 16, GX_CTF_R8, true);
  ASSERT_EQ(services.textures.size(), 1u);
  EXPECT_TRUE(services.textures[0].conversion);
  EXPECT_EQ(services.textures[0].label, "Copy Conv Texture");
  const CopyTextureRef& entry = g_gxState.copyTextures.begin()->second;
  EXPECT_EQ(entry.generation, 1u);
  EXPECT_EQ(entry.writtenFrame, 7u);
  // The size follows the GX format at one byte per texel: 32 x 16 = 512.
  EXPECT_EQ(entry.byteSize, 32u * 16u);
  // The lookup by address must lead to the same texture as the keyed entry, since the two maps are
  // kept side by side.
  EXPECT_EQ(g_gxState.copyTexturesByAddress.at(g_destA.data()).texture, entry.texture);
  EXPECT_TRUE(g_gxState.stateDirty);
  EXPECT_EQ(services.count("notify_copy_texture_created"), 1u);
  EXPECT_EQ(services.count(fmt::format("schedule_efb_copy {:#x} 32x16 format 40 texture 1 patch 0",
                                       reinterpret_cast<uintptr_t>(g_destA.data()))),
            1u);
}

TEST_F(CopyTest, ANarrowCopyPatchesTheTexturesHoldingItsDestination) {
  const auto target = std::make_shared<easel::gfx::TextureRef>();
  // Pretends that a texture covers the destination, with the copy landing at 8, 4 inside it.
  services.patchTargets = {{target, 8, 4}};
  // The source is 16 wide and the destination 64, which makes the copy narrow. The patch takes the
  // source's 16x16, not the width of the destination.
  GXSetTexCopySrc(0, 0, 16, 16);
  GXSetTexCopyDst(64, 16, GX_TF_RGBA8, false);
  GXCopyTex(g_destA.data(), false);
  EXPECT_EQ(services.count(fmt::format("add_resolve_patch texture 1 into {:#x} at 8 4 size 16x16",
                                       reinterpret_cast<uintptr_t>(target.get()))),
            1u);

  // The copy registers keep their values, so the same narrow copy runs again. With patches off the
  // search for targets must not even start.
  services.clear();
  EaselSetTexturePatches(false);
  GXCopyTex(g_destA.data(), false);
  EXPECT_EQ(services.count("find_patch_targets"), 0u);
}

// -5 / 2 is -2.5 and must give -3; adding a half and rounding down would give -2. Quotients that
// are not halves go to the nearest integer: 4 / 3 gives 1 and 5 / 3 gives 2.
TEST_F(CopyTest, RoundingHalvesAwayFromZero) {
  struct Case {
    int64_t n;
    int64_t d;
    int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{5, 2, 3}, {-5, 2, -3}, {5, 3, 2}, {4, 3, 1}, {-4, 3, -1}, {6, 3, 2}}) {
    EXPECT_EQ(round_div(c.n, c.d), c.expected) << c.n << " / " << c.d;
  }
}

// The target is twice the frame buffer each way (1280 / 640 and 1056 / 528), so 10, 20, 30, 40
// becomes 20, 40, 60, 80. A source already in render pixels must not be scaled twice, yet the
// render width computed from the registers still doubles to 60.
TEST_F(CopyTest, TheSourceAndSizeScaleOntoTheRenderTargetExceptUnderPolicy2) {
  struct Case {
    const char* name;
    uint32_t policy;
    bool inRenderPixels;
    easel::gfx::ClipRect rect;
    uint32_t renderWidth;
  };
  const std::vector<Case> cases{
      {"policy 0, twice the frame buffer", 0, false, {20, 40, 60, 80}, 60},
      {"policy 2: no scaling", 2, false, {10, 20, 30, 40}, 30},
      {"already in render pixels", 0, true, {10, 20, 30, 40}, 60},
  };
  for (const Case& c : cases) {
    SetUp();
    services.renderTargetSize = {1280, 1056};  // the 640x528 frame buffer, twice
    g_gxState.viewportPolicy = c.policy;
    const MappedCopySource mapped = map_texture_copy_source({10, 20, 30, 40}, c.inRenderPixels);
    EXPECT_EQ(mapped.rect.x, c.rect.x) << c.name;
    EXPECT_EQ(mapped.rect.y, c.rect.y) << c.name;
    EXPECT_EQ(mapped.rect.width, c.rect.width) << c.name;
    EXPECT_EQ(mapped.rect.height, c.rect.height) << c.name;
    GXSetTexCopySrc(10, 20, 30, 40);
    GXSetTexCopyDst(30, 40, GX_TF_RGBA8, false);
    EXPECT_EQ(texture_copy_size().width, 30u) << c.name;
    EXPECT_EQ(texture_copy_size().renderWidth, c.policy == 2 ? 30u : 60u) << c.name;
    TearDown();
  }
}

// The mipmap flag halves the 640x480 source to 320x240. A 320-wide destination takes all of it;
// one 100 wide limits the width to 100 and leaves the height at 240.
TEST_F(CopyTest, AMipmappedCopyIsHalvedAndLimitedToItsDestination) {
  struct Case {
    uint16_t dstWidth;
    uint32_t width;
  };
  for (const Case& c : std::vector<Case>{{320, 320}, {100, 100}}) {
    GXSetTexCopySrc(0, 0, 640, 480);
    GXSetTexCopyDst(c.dstWidth, 240, GX_TF_RGBA8, true);
    const CopySize size = texture_copy_size();
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, 240u);
  }
}

// An unchanged size reuses the target, but each copy still hands it over for presenting. Going
// from 480 to 448 lines needs a new texture, which then replaces the one in the state.
TEST_F(CopyTest, TheDisplayCopyMakesItsTargetOnceAndAgainWhenTheSizeChanges) {
  GXSetDispCopySrc(0, 0, 640, 480);
  GXSetDispCopyDst(640, 480);
  GXCopyDisp(nullptr, false);
  GXCopyDisp(nullptr, false);
  ASSERT_EQ(made(), 1u);
  EXPECT_EQ(services.textures[0].label, "Display Copy");
  EXPECT_EQ(services.resolves.size(), 2u);
  EXPECT_EQ(services.count("set_display_copy_present_source"), 2u);

  GXSetDispCopyDst(640, 448);
  GXCopyDisp(nullptr, false);
  ASSERT_EQ(made(), 2u);
  EXPECT_EQ(services.textures[1].height, 448u);
  EXPECT_EQ(g_gxState.displayCopyTexture, services.textures[1].texture.lock());
}

TEST_F(CopyTest, AClearingDisplayCopyWhileWideningClearsToOpaqueBlack) {
  struct Case {
    const char* name;
    float wideAspect;
    bool clear;
    bool gameColor;
  };
  const std::vector<Case> cases{
      {"clear, no widening", 0.0f, true, true},
      {"clear while widening", 16.0f / 9.0f, true, false},
      {"no clear", 0.0f, false, false},
  };
  // Alpha is 1, so the cleared target is opaque whatever alpha the game's clear colour has, here
  // 0x40.
  const easel::Vec4<float> black{0.0f, 0.0f, 0.0f, 1.0f};
  for (const Case& c : cases) {
    SetUp();
    GXSetCopyClear(GXColor{0x10, 0x20, 0x30, 0x40}, 0);
    // An aspect of 0 means no widening. This is a global, so the loop sets it back to 0 at the end
    // of each case.
    g_widePerspectiveAspect = c.wideAspect;
    GXCopyDisp(nullptr, c.clear);
    ASSERT_EQ(services.resolves.size(), 1u) << c.name;
    EXPECT_NEAR(g_gxState.clearColor.x, 0x10 / 255.0f, 1e-6f) << "the copy drained the clear colour first";
    EXPECT_EQ(services.resolves[0].clearColorValue, c.gameColor ? g_gxState.clearColor : black) << c.name;
    EXPECT_EQ(services.resolves[0].clearColor, c.clear) << c.name;
    g_widePerspectiveAspect = 0.0f;
    TearDown();
  }
}

// Seven coefficients fold into three taps as 1+2, 3+4+5 and 6+7, giving 3, 12, 13. With the
// setting on, the display copy puts their sum, 28, on the middle tap, which keeps the overall
// weight while dropping the blend between lines. Texture copies keep their taps.
TEST_F(CopyTest, TheDisableCopyFilterSettingCollapsesOnlyTheDisplayCopysTaps) {
  const uint8_t coefficients[7] = {1, 2, 3, 4, 5, 6, 7};
  GXSetCopyFilter(false, nullptr, true, coefficients);
  const std::array<uint32_t, 3> taps{3, 12, 13};
  GXCopyDisp(nullptr, false);
  services.disableCopyFilter = true;
  GXCopyDisp(nullptr, false);
  copy(g_destA.data(), 16, 16);
  ASSERT_EQ(services.resolves.size(), 3u);
  EXPECT_EQ(services.resolves[0].copyFilter, taps);
  EXPECT_EQ(services.resolves[1].copyFilter, (std::array<uint32_t, 3>{0, 28, 0}));
  EXPECT_EQ(services.resolves[2].copyFilter, taps);

  // With the vertical filter off the coefficients are ignored and the middle tap gets a fixed 64.
  GXSetCopyFilter(false, nullptr, false, coefficients);
  EXPECT_EQ(copy_filter_taps(), (std::array<uint32_t, 3>{0, 64, 0}));
}

TEST_F(CopyTest, XfbLinesAndScales) {
  GXSetDispCopySrc(0, 0, 640, 480);
  EXPECT_EQ(GXSetDispCopyYScale(1.0f), 480u);
  const std::vector<std::string> packets = take_packets();
  ASSERT_FALSE(packets.empty());
  // The register takes the scale in 256ths, inverted: a factor of 1 is 256, or 0x100.
  EXPECT_EQ(packets.back(), "BP 4E000100");
  EXPECT_EQ(xfb_int_scale(1.0f), 256u);
  EXPECT_EQ(GXGetNumXfbLines(480, 0.5f), 480u);
  for (uint16_t x : {uint16_t{240}, uint16_t{480}, uint16_t{528}}) {
    EXPECT_EQ(GXGetYScaleFactor(x, x), 1.0f) << x;
  }
  // A scale of 128 doubles the lines, except that the last one has no successor: (480 - 1) * 256 /
  // 128 + 1 = 959. The next case would reach 3997 and is held at 1024.
  EXPECT_EQ(xfb_lines(480, 128), 959u);
  EXPECT_EQ(xfb_lines(1000, 64), 1024u);
}

// Dividing by either zero gives an infinity and by NaN a NaN, and converting those to an integer
// is undefined in C++. They must give a scale word of 0 and leave the 480 source lines as they
// are.
TEST_F(CopyTest, AScaleWithoutAFiniteQuotientMeansNoScaling) {
  GXSetDispCopySrc(0, 0, 640, 480);
  for (float scale : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    clear_buffer();
    EXPECT_EQ(GXSetDispCopyYScale(scale), 480u) << scale;
    EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP 4E000000"})) << scale;
  }
}

// The fill goes through a clear pipeline that writes alpha alone, leaving colour and depth intact,
// and covers the whole target. Its sample count must match the target's 4 samples.
TEST_F(CopyTest, AConstantDestinationAlphaFillsTheTargetsAlphaBeforeTheCopy) {
  services.sampleCount = 4;
  g_gxState.pixelFormat = 1;
  g_gxState.alphaUpdate = true;
  g_gxState.dstAlpha = 0x80;
  copy(g_destA.data(), 16, 16);
  ASSERT_EQ(services.clears.size(), 1u);
  ASSERT_EQ(services.clearPipelines.size(), 1u);
  const auto& config = services.clearPipelines[0];
  EXPECT_EQ(config.msaaSamples, 4u);
  EXPECT_EQ(config.clearColorWrite, 0);
  EXPECT_EQ(config.clearAlphaWrite, 1);
  EXPECT_EQ(config.clearDepthWrite, 0);
  // Compared exactly, so the expected value is computed in float and then widened, about 0.502;
  // doing the division in double would give slightly different bits.
  EXPECT_EQ(services.clears[0].color[3], static_cast<double>(128.0f * (1.0f / 255.0f)));
  EXPECT_FALSE(services.clears[0].hasScissor);
  EXPECT_FALSE(services.resolves[0].opaqueAlpha) << "a format with alpha keeps it";

  // All bits set is the value for no constant alpha, so the count of clears stays at one.
  g_gxState.dstAlpha = 0xFFFFFFFFu;
  copy(g_destA.data(), 16, 16);
  EXPECT_EQ(services.clears.size(), 1u) << "constant alpha off";
}

TEST_F(CopyTest, TheBoundingBoxReadsBackLeftRightTopBottomAfterAClear) {
  // Values unlike the cleared ones, so that a clear that did nothing would show.
  g_gxState.bbox = {5, 6, 7, 8};
  GXClearBoundingBox();
  EXPECT_EQ(g_qlnBBoxArmed, 1u);
  // Each word holds a low bound of 0x3FF and a high bound of 0, an empty box that any point will
  // widen. Taking the packets discards them undecoded, so the box read below does not come from
  // them.
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP 550003FF", "BP 560003FF"}));
  std::array<uint16_t, 4> box{};
  GXReadBoundingBox(&box[0], &box[1], &box[2], &box[3]);
  EXPECT_EQ(box, (std::array<uint16_t, 4>{1023, 0, 1023, 0}));
  EXPECT_EQ(g_qlnBBoxArmed, 0u);
  // Null outputs must be accepted.
  GXReadBoundingBox(nullptr, nullptr, nullptr, nullptr);
}

// The depth 0x1FFFFFF is cut to 24 bits, so it cannot spill into the register number. Position 16,
// 8 packs as 8 << 10 | 16 = 0x2010, and the size is stored less one: 479 << 10 | 639 = 0x77E7F.
// The stride counts 32-byte units at two bytes per pixel: 640 * 2 / 32 = 40 = 0x28.
TEST_F(CopyTest, CopySettersWriteTheirBpWords) {
  GXSetCopyClear(GXColor{0x40, 0x40, 0x40, 0xFF}, 0x1FFFFFF);
  GXSetDispCopySrc(16, 8, 640, 480);
  GXSetDispCopyDst(640, 480);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP 4F00FF40", "BP 50004040", "BP 51FFFFFF", "BP 49002010",
                                                      "BP 4A077E7F", "BP 4D000028"}));
  EXPECT_EQ(__gx->bpSent, 1u);
}

}  // namespace
