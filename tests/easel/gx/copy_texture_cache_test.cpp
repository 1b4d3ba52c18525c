// The copy-texture cache: finding a copy for a texture object, evictions,
// palette conversions of copies, the miss log and the display copy.
#include "easel/gfx/texture.h"
#include "easel/gx/gx.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/frame_helpers.h"
#include "tests/easel/gfx/renderer_session.h"
#include "tests/easel/gx/texture_resolve_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace texres_test;

// The array's address is what copies are stored and found under. Its 16384 bytes hold exactly the
// largest surface used here, 64x64 RGBA8 at four bytes a texel.
alignas(32) std::array<uint8_t, 64 * 64 * 4> g_destination{};
// Room for 256 two-byte palette entries. The C4 test loads just 16 of them.
alignas(32) std::array<uint8_t, 512> g_palette{};

// Each row makes one 32x16 copy, then draws a texture object at the same address. A hit must bind
// the copy's own texture and build nothing from memory; a miss must build exactly one static
// texture.
TEST_F(TextureResolution, AnObjectFindsACopyByItsExactKeyOrThroughACompatibleFormat) {
  struct Case {
    const char* name;
    GXTexFmt copyFormat;
    uint32_t width;
    GXTexFmt texFormat;
    // True when the draw must bind the copy, false when it must fall back to the bytes in memory.
    bool found;
  };
  const std::vector<Case> cases{
      {"exact key", GX_TF_RGBA8, 32, GX_TF_RGBA8, true},
      {"I8 over an R8 copy, by address", GX_CTF_R8, 32, GX_TF_I8, true},
      {"A8 over a G8 copy", GX_CTF_G8, 32, GX_CTF_A8, true},
      {"IA8 over a Z16 copy", GX_TF_Z16, 32, GX_TF_IA8, true},
      {"RGBA8 over a YUVA8 copy", GX_CTF_YUVA8, 32, GX_TF_RGBA8, true},
      {"I4 over an R4 copy", GX_CTF_R4, 32, GX_TF_I4, true},
      {"RGB565 over an R8 copy: memory", GX_CTF_R8, 32, GX_TF_RGB565, false},
      {"I8 over an RGBA8 copy: memory", GX_TF_RGBA8, 32, GX_TF_I8, false},
      {"a width one texel off never matches", GX_TF_RGBA8, 33, GX_TF_RGBA8, false},
      {"one texel off through the address neither", GX_CTF_R8, 31, GX_TF_I8, false},
  };
  for (const Case& c : cases) {
    // Set up again for each row, because the checks below count from zero static textures and
    // expect a single copy in the cache.
    SetUp();
    const CopyTextureRef& copy = make_copy(g_destination.data(), 32, 16, c.copyFormat);
    // Held by value, so the comparison after the draw does not depend on the cache's record.
    const TexturePtr copyTexture = copy.texture;
    draw(0, direct(g_destination.data(), c.width, 16, c.texFormat, 1));
    EXPECT_EQ(slot(0).texture == copyTexture, c.found) << c.name;
    EXPECT_EQ(FakeFactory::staticTextures, c.found ? 0u : 1u) << c.name;
    // With one copy made, the first entry is that copy's record under its full key. The by-address
    // record is separate, and a hit must mark both as sampled, even when only the address led to
    // the copy.
    const auto& exact = g_gxState.copyTextures.begin()->second;
    EXPECT_EQ(exact.sampled, c.found ? 1 : 0) << c.name;
    EXPECT_EQ(g_gxState.copyTexturesByAddress.at(g_destination.data()).sampled, c.found ? 1 : 0) << c.name;
    // After a miss the memo of map 0 holds the revision at which no copy was found; after a hit it
    // holds 0. Revisions restart at 1 on a wrap, so 0 cannot be mistaken for a real one.
    EXPECT_EQ(test_seams::resolve_memo_no_copy_revision(0),
              c.found ? 0u : detail::copy_texture_state_revision())
        << c.name;
  }
}

TEST_F(TextureResolution, AMapResolvedFromAGoneCopyResolvesAfreshFromMemory) {
  make_copy(g_destination.data(), 16, 16, GX_TF_RGBA8);
  const GXTexObj obj = direct(g_destination.data(), 16, 16, GX_TF_RGBA8, 1);
  draw(0, obj);
  ASSERT_EQ(FakeFactory::staticTextures, 0u);
  // The same object is drawn before and after this eviction, so a result remembered from the first
  // draw would still point at the evicted copy. The static texture counted below shows that the
  // second draw resolved again.
  evict_copy_texture(g_destination.data());
  draw(0, obj);
  EXPECT_EQ(FakeFactory::staticTextures, 1u);
  EXPECT_TRUE(slot(0).texture);
  EXPECT_TRUE(g_gxState.copyTextures.empty());
}

TEST_F(TextureResolution, EvictingAnAddressAdvancesTheRevisionOnceWhenItHadACopy) {
  // An address that never had a copy, so evicting it must leave the revision alone.
  static uint8_t empty[32];
  const uint64_t start = detail::copy_texture_state_revision();
  evict_copy_texture(empty);
  EXPECT_EQ(detail::copy_texture_state_revision(), start);

  make_copy(g_destination.data(), 16, 16, GX_TF_RGBA8);
  make_copy(g_destination.data(), 8, 8, GX_CTF_R8);  // a second record at the address
  // Read after both copies are made, since creating a copy can advance the revision too. Evicting
  // two records must then add 1, not 2, and empty both maps.
  const uint64_t copied = detail::copy_texture_state_revision();
  evict_copy_texture(g_destination.data());
  EXPECT_EQ(detail::copy_texture_state_revision(), copied + 1);
  EXPECT_TRUE(g_gxState.copyTextures.empty());
  EXPECT_TRUE(g_gxState.copyTexturesByAddress.empty());
}

TEST_F(TextureResolution, ACopyRevisionWrapRestartsAtOneAndForgetsTheMemos) {
  // No copy exists here, so this draw leaves a valid memo for the wrap to clear.
  draw(0, direct(g_destination.data(), 8, 8, GX_TF_I8, 1));
  ASSERT_TRUE(test_seams::resolve_memo_valid(0));
  // One more step from the largest value would give 0, the value that means no revision is
  // recorded. The counter goes to 1 instead, and the memos are dropped because a revision stored
  // before the wrap could later equal a new one.
  test_seams::set_copy_texture_state_revision(UINT64_MAX);
  notify_copy_texture_created();
  EXPECT_EQ(detail::copy_texture_state_revision(), 1u);
  EXPECT_FALSE(test_seams::resolve_memo_valid(0));
  EXPECT_EQ(test_seams::resolve_memo_no_copy_revision(0), 0u);
}

TEST_F(TextureResolution, APaletteConversionOfACopyIsQueuedOncePerCopyAndPalette) {
  // A local palette, because the test changes a byte of it further down.
  std::array<uint8_t, 512> palette{};
  load_tlut(2, palette.data(), 256, 11, 1);
  make_copy(g_destination.data(), 32, 32, GX_TF_C8);
  const GXTexObj obj = indexed(g_destination.data(), 32, 32, GX_TF_C8, 1, 2);
  draw(0, obj);
  ASSERT_EQ(FakeFactory::conversions.size(), 1u);
  EXPECT_EQ(FakeFactory::conversions[0].variant, 1);
  EXPECT_EQ(FakeFactory::conversions[0].source, g_gxState.copyTexturesByAddress.at(g_destination.data()).texture);
  // The draw samples the conversion's output, not the copy that holds the indices.
  EXPECT_EQ(FakeFactory::conversions[0].destination, slot(0).texture);
  EXPECT_EQ(FakeFactory::convTextures, 1u);
  draw(0, obj);
  EXPECT_EQ(FakeFactory::conversions.size(), 1u);

  // Same address, size and format, but new contents, so the earlier conversion must not be reused.
  // The count goes from 1 to 2, and the repeated draw leaves it at 2.
  make_copy(g_destination.data(), 32, 32, GX_TF_C8);  // generation 2
  draw(0, obj);
  EXPECT_EQ(FakeFactory::conversions.size(), 2u);
  draw(0, obj);
  EXPECT_EQ(FakeFactory::conversions.size(), 2u);

  // One changed byte and a reload make another palette, so the unchanged copy is converted a third
  // time. The dynamic palette count still ends at 1.
  palette[3] = 0x55;
  load_tlut(2, palette.data(), 256, 11, 2);
  draw(0, obj);
  EXPECT_EQ(FakeFactory::conversions.size(), 3u);
  EXPECT_EQ(sizes().dynamicPalettes, 1u);

  // Eviction also drops what was converted from the copy. The palette stays the same afterwards,
  // yet the new copy needs a fourth conversion.
  evict_copy_texture(g_destination.data());
  EXPECT_EQ(sizes().dynamicPalettes, 0u);
  make_copy(g_destination.data(), 32, 32, GX_TF_C8);
  draw(0, obj);
  EXPECT_EQ(FakeFactory::conversions.size(), 4u);
  EXPECT_EQ(fifo::g_qlnAudit[fifo::kAuditTexNull], 0u);
}

TEST_F(TextureResolution, AC4CopyConvertsFromFourBitValues) {
  load_tlut(0, g_palette.data(), 16, 3, 1);
  make_copy(g_destination.data(), 16, 16, GX_TF_C4);
  draw(0, indexed(g_destination.data(), 16, 16, GX_TF_C4, 1, 0));
  ASSERT_EQ(FakeFactory::conversions.size(), 1u);
  // C4 copies take variant 2 where C8 copies take variant 1. Four-bit indices reach 16 entries,
  // hence the palette width of 16.
  EXPECT_EQ(FakeFactory::conversions[0].variant, 2);
  EXPECT_EQ(FakeFactory::conversions[0].palette->size.width, 16u);
}

TEST_F(TextureResolution, TheCopyMissLogStopsAfter200Lines) {
  setenv("HALVQ_LOG_COPY_MISSES", "1", 1);
  make_copy(g_destination.data(), 64, 64, GX_TF_RGBA8);
  // Same address and format as the copy but 32x32 against 64x64, so neither the key nor the
  // address gives a match and each lookup is a miss.
  const GXTexObj obj = direct(g_destination.data(), 32, 32, GX_TF_RGBA8, 1);
  testing::internal::CaptureStderr();
  // One lookup past the limit: the 201st must still return null but write no line.
  for (int i = 0; i < 201; ++i) {
    EXPECT_EQ(find_copy_texture_for_texobj(obj), nullptr);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  unsetenv("HALVQ_LOG_COPY_MISSES");
  std::istringstream lines(log);
  std::string line;
  std::vector<std::string> misses;
  while (std::getline(lines, line)) {
    // Other output on stderr is ignored, so only the miss lines are counted.
    if (line.starts_with("[copymiss] ")) {
      misses.push_back(line);
    }
  }
  ASSERT_EQ(misses.size(), 200u);
  EXPECT_NE(misses[0].find(" 32x32 fmt 6: copy 64x64 fmt 6, cache key 64x64 fmt 6"), std::string::npos) << misses[0];
}

// The display copy on the CPU device: shown through the present-source
// override, dropped by a swapchain resize, made again at the new size.
class DisplayCopy : public easel_test::RendererSession {
 protected:
  // What the display copy does with the cache: a new "Display Copy" texture
  // when there is none or the size changed, drawn (here: cleared), then
  // handed to the presenter.
  static void display_copy(uint32_t width, uint32_t height, WGPUColor color) {
    GXState& state = g_gxState;
    // The size is checked as well as the pointer, so a copy of unchanged size draws into the
    // existing texture.
    if (!state.displayCopyTexture || state.displayCopySize.width != width ||
        state.displayCopySize.height != height) {
      state.displayCopyTexture = easel::gfx::new_render_texture(width, height, GX_TF_RGBA8, "Display Copy");
      state.displayCopySize = {width, height};
    }
    easel::webgpu::CommandEncoder commands = encoder();
    easel::webgpu::encode_clear(commands.get(), state.displayCopyTexture->attachmentView.get(), color);
    easel::webgpu::submit(commands.get());
    set_display_copy_present_source();
  }
  // Presents the current source and returns the centre pixel the headless
  // target received.
  static std::array<uint8_t, 4> present_centre() {
    using namespace easel::webgpu;
    PresentImage image;
    EXPECT_TRUE(acquire_present_image(image));
    const PresentSource source = current_present_source();
    CommandEncoder commands = encoder();
    const Viewport viewport = calculate_present_viewport(image.width, image.height, source.size.width,
                                                         source.size.height);
    encode_present(commands.get(), image, source.bindGroup.get(), viewport);
    easel::webgpu::submit(commands.get());
    // The image is presented before the read, because the pixels come from the target's last
    // presented image.
    present_image();
    auto* target = dynamic_cast<HeadlessTarget*>(g_surface.get());
    EXPECT_NE(target, nullptr);
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(read_texture_rgba8(target->last_presented().get(), image.width, image.height, pixels));
    return easel_test::pixel(pixels, image.width, image.width / 2, image.height / 2);
  }
};

TEST_F(DisplayCopy, AfterAResizeANewTextureIsMadeAndShownThroughTheOverride) {
  // Each channel is n/255, so an 8-bit target gives n back: 51/255 is 0.2 and reads as 51. The
  // second colour differs in each of red, green and blue, so a stale first picture would fail the
  // later check.
  constexpr WGPUColor kFirst{51.0 / 255.0, 102.0 / 255.0, 204.0 / 255.0, 1.0};
  constexpr WGPUColor kSecond{204.0 / 255.0, 51.0 / 255.0, 102.0 / 255.0, 1.0};
  display_copy(kWidth, kHeight, kFirst);
  // Keeping this reference holds the old texture alive, so the new one cannot land at the same
  // address and compare equal by chance.
  const TexturePtr first = g_gxState.displayCopyTexture;
  ASSERT_TRUE(first);
  EXPECT_TRUE(g_gxState.displayCopyBindGroup);
  EXPECT_EQ(easel::webgpu::current_present_source().texture.get(), first->texture.get());
  EXPECT_EQ(present_centre(), (std::array<uint8_t, 4>{51, 102, 204, 255}));

  // The resize must drop the texture, its bind group and the recorded size together. The next
  // display copy then finds no texture and makes one at 800x600.
  easel::webgpu::resize_swapchain(800, 600, 800, 600, false);
  EXPECT_FALSE(g_gxState.displayCopyTexture);
  EXPECT_FALSE(g_gxState.displayCopyBindGroup);
  EXPECT_EQ(g_gxState.displayCopySize.width, 0u);

  display_copy(800, 600, kSecond);
  ASSERT_TRUE(g_gxState.displayCopyTexture);
  EXPECT_NE(g_gxState.displayCopyTexture, first);
  EXPECT_EQ(g_gxState.displayCopyTexture->size.width, 800u);
  EXPECT_EQ(easel::webgpu::current_present_source().texture.get(), g_gxState.displayCopyTexture->texture.get());
  EXPECT_EQ(present_centre(), (std::array<uint8_t, 4>{204, 51, 102, 255}));
  // The state is global, so the test releases what it put there and removes the override.
  g_gxState.displayCopyTexture.reset();
  g_gxState.displayCopyBindGroup.reset();
  easel::webgpu::clear_present_source_override();
}

// With no display copy texture, the call must make no bind group and leave the present source as
// it was.
TEST_F(DisplayCopy, NothingHappensWithoutADisplayCopy) {
  const easel::webgpu::PresentSource before = easel::webgpu::current_present_source();
  set_display_copy_present_source();
  EXPECT_FALSE(g_gxState.displayCopyBindGroup);
  EXPECT_EQ(easel::webgpu::current_present_source().texture.get(), before.texture.get());
}

}  // namespace
