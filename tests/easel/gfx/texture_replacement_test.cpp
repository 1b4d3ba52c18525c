// Texture replacement at run time: the cache under a small injected budget,
// dumps and button-icon styles on the CPU with a temp configuration and
// cache directory; loading files with their side levels on the CPU device
// (llvmpipe, headless).
#include "easel/gfx/texture_replacement.h"

#include "easel/easel.h"
#include "easel/gfx/dds.h"
#include "easel/gfx/texture.h"
#include "easel/webgpu/gpu.h"
#include "tests/easel/gfx/image_files.h"
#include "tests/easel/gfx/texture_replacement_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx;
using namespace easel::gfx::texture_replacement;
using namespace replacement_test;
namespace seams = easel::gfx::texture_replacement::test_seams;
namespace wgpu = easel::webgpu;

// A record with no GPU texture behind it; the cache tests use it for its size. At four bytes a
// texel, side 16 counts 1024 bytes and side 64 counts 16384, the numbers the budget checks below
// rest on.
std::shared_ptr<TextureRef> cpu_texture(uint32_t side) {
  auto ref = std::make_shared<TextureRef>();
  ref->size = {side, side, 1};
  ref->format = WGPUTextureFormat_RGBA8Unorm;
  ref->mipCount = 1;
  return ref;
}

// Keys made here differ in the hash alone, so two of them are separate cache entries through that
// one field.
RuntimeTextureKey plain_key(uint64_t hash) { return {hash, 0, 16, 16, false, GX_TF_RGBA8}; }

// The error-code form of the iterator gives the end iterator for a folder that does not exist, so
// a dump folder nobody created counts as 0 files instead of throwing.
size_t files_in(const fs::path& folder) {
  std::error_code ec;
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()));
}

using ReplacementCache = ReplacementFolders;

// Follows the use order through the cache step by step. A successful lookup counts as use, so the
// checks that expect a hit also reorder the entries; moving them changes which key is evicted
// next.
TEST_F(ReplacementCache, TheLeastRecentlyUsedEntryGoesFirst) {
  seams::set_replacement_cache_budget_for_testing(3 * 1024);  // three 16x16 RGBA8 textures
  cache_replacement(plain_key(1), cpu_texture(16));
  cache_replacement(plain_key(2), cpu_texture(16));
  cache_replacement(plain_key(3), cpu_texture(16));
  // A cache filled exactly to its budget keeps everything; 3072 of 3072 bytes evicts nothing.
  EXPECT_EQ(seams::replacement_cache_bytes_for_testing(), 3u * 1024);
  ASSERT_NE(find_cached_replacement(plain_key(1)), nullptr);  // looked up again: now the newest
  // The fourth entry would bring the total to 4096. Key 1 was just looked up, which leaves key 2
  // the oldest, and dropping it alone returns the total to 3072.
  cache_replacement(plain_key(4), cpu_texture(16));
  EXPECT_EQ(find_cached_replacement(plain_key(2)), nullptr);
  EXPECT_EQ(seams::replacement_cache_bytes_for_testing(), 3u * 1024);
  // Order now 4, 1, 3; touching 3 leaves 1 the oldest.
  ASSERT_NE(find_cached_replacement(plain_key(3)), nullptr);
  cache_replacement(plain_key(5), cpu_texture(16));
  EXPECT_EQ(find_cached_replacement(plain_key(1)), nullptr);
  EXPECT_NE(find_cached_replacement(plain_key(3)), nullptr);
  EXPECT_NE(find_cached_replacement(plain_key(4)), nullptr);
  EXPECT_NE(find_cached_replacement(plain_key(5)), nullptr);
  // One entry above the whole budget evicts everything, itself last.
  cache_replacement(plain_key(6), cpu_texture(64));
  EXPECT_EQ(find_cached_replacement(plain_key(6)), nullptr);
  EXPECT_EQ(find_cached_replacement(plain_key(5)), nullptr);
  // The byte count must come back to exactly zero: what an eviction subtracts has to equal what
  // the insertion added, or the budget would drift over a long run.
  EXPECT_EQ(seams::replacement_cache_bytes_for_testing(), 0u);
}

class ReplacementDumps : public ReplacementFolders {
 protected:
  // The base set-up replaces the whole configuration with a fresh one, so it has to run first; the
  // dump switch set before it would be lost.
  void SetUp() override {
    ReplacementFolders::SetUp();
    easel::g_config.textureDumps = 1;
    // A 64x64 C8 texture of index 2, but its first texel index 1.
    texels.assign(4096, 2);
    texels[0] = 1;
  }
  std::vector<uint8_t> texels;
  // Blue, green, red, white.
  std::vector<uint8_t> palette = palette_bytes({0x001F, 0x07E0, 0xF800, 0xFFFF});
  GXTlutObj tlut{};
};

TEST_F(ReplacementDumps, AColourIndexedTextureIsDumpedOnceWithBothHashes) {
  initialize();
  // The palette must be registered and loaded into slot 0, the slot the texture object names,
  // before the key is built, because the key carries a hash of that palette.
  register_tlut(&tlut, palette.data(), GX_TL_RGB565, 4);
  load_tlut(&tlut, 0);
  const GXTexObj obj = tex_obj(texels, 64, 64, GX_TF_C8, 0);
  const RuntimeTextureKey key = build_runtime_key(obj);
  ASSERT_NE(key.tlutHash, 0u);
  // The lookup finds no replacement and returns null, and writing the dump is a side effect of
  // that miss.
  EXPECT_EQ(find_replacement(obj), nullptr);
  // The name holds the size, the texel hash and the palette hash as 16 hex digits each, and the GX
  // format number, 9 for C8.
  const fs::path file = dumps() / fmt::format("tex1_64x64_{:016x}_{:016x}_9.dds", key.hash, key.tlutHash);
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(files_in(dumps()), 1u);
  const std::optional<ConvertedTexture> image = dds::load_dds_file(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 64u);
  // Texel 0 has index 1, palette entry 0x07E0, which is green: 00 FF 00 FF. Texel 1 has index 2,
  // entry 0xF800, red: FF 00 00 FF. The dump therefore holds resolved colours rather than indices.
  EXPECT_EQ(std::vector<uint8_t>(image->data.data(), image->data.data() + 8),
            (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF}));
  // Seen again in the same run: not written again.
  fs::remove(file);
  // With the file gone, a check for an existing file would write it again. That nothing appears
  // shows that the run remembers the key itself.
  EXPECT_EQ(find_replacement(obj), nullptr);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ReplacementDumps, WhatIsNotDumped) {
  initialize();
  // No palette in its slot: reported, never written, not tried again.
  const GXTexObj noPalette = tex_obj(texels, 64, 64, GX_TF_C8, 4);
  // True means the key was new, not that a file was written; the second call returns false because
  // the key is already noted.
  EXPECT_TRUE(report_missing_key(build_runtime_key(noPalette), noPalette));
  EXPECT_FALSE(report_missing_key(build_runtime_key(noPalette), noPalette));
  // Host RGBA8 bytes do not convert to anything.
  const std::vector<uint8_t> host(4 * 4 * 4, 0x7F);
  // Calls the dump function directly, past the once-per-key bookkeeping, so false here is the
  // result of the conversion step itself.
  EXPECT_FALSE(dump_editable_texture_dds(build_runtime_key(tex_obj(host, 4, 4, GX_TF_RGBA8_PC)),
                                         tex_obj(host, 4, 4, GX_TF_RGBA8_PC)));
  // No data at all.
  GXTexObj empty = tex_obj(host, 4, 4, GX_TF_I8);
  empty.data = nullptr;
  EXPECT_FALSE(dump_editable_texture_dds(build_runtime_key(empty), empty));
  EXPECT_EQ(files_in(dumps()), 0u);
  // A plain GX format is.
  const GXTexObj i8 = tex_obj(texels, 64, 64, GX_TF_I8);
  // The same 4096 bytes serve as I8, which like C8 takes one byte a texel but needs no palette, so
  // this time the miss does leave a file.
  EXPECT_EQ(find_replacement(i8), nullptr);
  EXPECT_EQ(files_in(dumps()), 1u);
}

TEST_F(ReplacementDumps, NothingIsWrittenWithDumpsOffOrReplacementOff) {
  easel::g_config.textureDumps = 0;
  initialize();
  EXPECT_EQ(find_replacement(tex_obj(texels, 64, 64, GX_TF_I8)), nullptr);
  EXPECT_FALSE(fs::exists(dumps()));
  // The switches are flipped without another initialize(). Dumping depends on replacement being on
  // as well: with it off, the lookup returns null and not even the dump folder is created.
  easel::g_config.textureDumps = 1;
  easel::g_config.textureReplacements = 0;
  EXPECT_EQ(find_replacement(tex_obj(texels, 64, 64, GX_TF_I8)), nullptr);
  EXPECT_FALSE(fs::exists(dumps()));
}

using ButtonIconStyles = ReplacementFolders;

TEST_F(ButtonIconStyles, TheEnvironmentForcesAnExactStyleName) {
  // The variable has to be in place before initialize(). The fixture has already unset it and
  // cleared the remembered styles, so the test starts without a forced one.
  environment_.Set("BUTTON_ICONS", "playstation");
  initialize();
  EXPECT_EQ(button_icon_style(), 1);
  EXPECT_TRUE(take_button_icon_style_change());
  // A request against a forced style is ignored and records no change, so the caller is not told
  // to refresh icons that stay the same.
  set_button_icon_style(0);
  EXPECT_EQ(button_icon_style(), 1);
  EXPECT_FALSE(take_button_icon_style_change());
  // The forced style outlives a restart of the module.
  shutdown();
  // Because a forced style survives shutdown(), the fixture resets the styles through the test
  // seam both before and after each test; otherwise this one would leak into the next.
  set_button_icon_style(2);
  EXPECT_EQ(button_icon_style(), 1);
}

TEST_F(ButtonIconStyles, AValueThatNamesNoStyleForcesNothing) {
  // The match is case-sensitive, so the capital letter makes this an unknown name. Style -1 means
  // none, and later requests work as if the variable were unset.
  environment_.Set("BUTTON_ICONS", "Xbox");
  initialize();
  EXPECT_EQ(button_icon_style(), -1);
  EXPECT_FALSE(take_button_icon_style_change());
  set_button_icon_style(0);
  EXPECT_EQ(button_icon_style(), 0);
}

TEST_F(ButtonIconStyles, RequestsOutsideTheStylesBecomeNone) {
  initialize();
  struct Case {
    int32_t request;
    int32_t style;
  };
  // Out-of-range requests become -1 rather than the nearest style. The order matters: 5 follows an
  // accepted 2 and -7 follows an accepted 0, so a request that was merely ignored would leave the
  // old style and fail.
  for (const Case& c : {Case{2, 2}, Case{5, -1}, Case{0, 0}, Case{-7, -1}, Case{-1, -1}}) {
    set_button_icon_style(c.request);
    EXPECT_EQ(button_icon_style(), c.style) << c.request;
  }
}

TEST_F(ButtonIconStyles, AChangeDropsCachedAndFailedIconKeysOnce) {
  // An icon whose file does not load, in the nintendo set and the index; a
  // loadable-looking icon of the xbox set that is cached.
  const std::vector<uint8_t> texels(32, 9);
  const GXTexObj broken = tex_obj(texels, 8, 4, GX_TF_I8);
  const std::string brokenName = build_texture_replacement_name(broken);
  write_file(icons("nintendo") / brokenName, {1, 2, 3});
  write_file(replacements() / brokenName, {1, 2, 3});
  const RuntimeTextureKey icon = plain_key(0x1C0);
  // An empty file is enough, since its name alone ties the key to an icon set; the texture for
  // this key is put into the cache by hand further down.
  write_file(icons("xbox") / format_replacement_filename(icon));
  initialize();

  set_button_icon_style(2);
  // Taking the change also clears it, so one switch of style is reported once.
  EXPECT_TRUE(take_button_icon_style_change());
  EXPECT_FALSE(take_button_icon_style_change());
  // The same name exists in the active style and in the general folder. The icon set is searched
  // first, which the path in the warning shows.
  EXPECT_EQ(find_replacement(broken), nullptr);
  EXPECT_EQ(find_replacement(broken), nullptr);  // failed: not tried again
  ASSERT_EQ(messages(EASEL_LOG_WARNING).size(), 1u) << LogCapture::dump();
  EXPECT_EQ(messages(EASEL_LOG_WARNING)[0],
            "texture_replacement: failed to load texture " + (icons("nintendo") / brokenName).string());
  cache_replacement(icon, cpu_texture(16));
  // No icon folder holds a file for this key, so it stands for an ordinary replacement that a
  // style change must leave in the cache.
  cache_replacement(plain_key(0x2), cpu_texture(16));

  // Asking for the style already in force is no change.
  set_button_icon_style(2);
  EXPECT_FALSE(take_button_icon_style_change());
  set_button_icon_style(-1);
  EXPECT_TRUE(take_button_icon_style_change());
  EXPECT_FALSE(take_button_icon_style_change());
  // The icon is dropped although its file lies in the xbox set and the style being left is
  // nintendo: membership in an icon set decides, not the style that was active.
  EXPECT_EQ(find_cached_replacement(icon), nullptr);
  EXPECT_NE(find_cached_replacement(plain_key(0x2)), nullptr);
  // Of the two 1024-byte entries, the ordinary one remains, and the byte count follows the
  // removal.
  EXPECT_EQ(seams::replacement_cache_bytes_for_testing(), 1024u);
  // The failed key is tried again, now from the index.
  EXPECT_EQ(find_replacement(broken), nullptr);
  ASSERT_EQ(messages(EASEL_LOG_WARNING).size(), 2u) << LogCapture::dump();
  EXPECT_EQ(messages(EASEL_LOG_WARNING)[1],
            "texture_replacement: failed to load texture " + (replacements() / brokenName).string());
}

// Loading on the device: the renderer starts after the test has put its
// files in place, and indexes them.
class ReplacementLoading : public ReplacementFolders {
 protected:
  void start() {
    // Copies the fixture's configuration, so the temp folders, the replacement switch and the log
    // callback carry over; only the window and program settings are added.
    EaselInitConfig config = easel::g_config;
    config.appName = "EaselReplacementTest";
    config.basePath = cacheDir_.c_str();
    config.windowWidth = 640;
    config.windowHeight = 528;
    const EaselInitResult result = easel_initialize(0, nullptr, &config);
    ASSERT_EQ(result.failed, 0u) << LogCapture::dump();
    wgpu::g_logValidationErrors = true;
    // The count is taken after start-up, so TearDown compares against this baseline and charges
    // the test with its own validation errors alone.
    errorsBefore_ = wgpu::logged_validation_errors();
    bcSupported_ = wgpu::g_bcTexturesSupported;
  }
  // The order matters: the queue is drained and events are processed first, so late validation
  // errors are counted before the comparison; the device is shut down next, and the base class
  // restores the global configuration last. The device check covers a start that failed and tests
  // that never called start().
  void TearDown() override {
    if (wgpu::g_device) {
      wgpu::g_bcTexturesSupported = bcSupported_;
      wgpu::wait_for_queue(5'000'000'000ull);
      wgpuInstanceProcessEvents(wgpu::g_instance.get());
      EXPECT_EQ(wgpu::logged_validation_errors(), errorsBefore_) << LogCapture::dump();
      wgpu::g_logValidationErrors = false;
      easel_shutdown();
    }
    ReplacementFolders::TearDown();
  }

  // A GX RGBA8 texture of the size and the replacement file stem of its key.
  struct Texture {
    // The texture object points into this buffer. Moving the struct keeps the pointer valid,
    // because a moved vector hands over its storage; a copy would still point at the source's
    // bytes.
    std::vector<uint8_t> texels;
    GXTexObj obj;
    std::string stem;
  };
  static Texture rgba8_texture(uint32_t side) {
    Texture t;
    t.texels.resize(texture_base_level_size(side, side, GX_TF_RGBA8));
    for (size_t i = 0; i < t.texels.size(); ++i) {
      // The side is part of the pattern, so sizes differ in content too, while two calls with the
      // same side give identical bytes and hence the same key.
      t.texels[i] = static_cast<uint8_t>(i * 13 + side);
    }
    t.obj = tex_obj(t.texels, side, side, GX_TF_RGBA8);
    const std::string name = build_texture_replacement_name(t.obj);
    // Cuts the four-character extension, so a test can append \".dds\", \".PNG\" or a level suffix
    // such as \"_mip1.dds\".
    t.stem = name.substr(0, name.size() - 4);
    return t;
  }
  static std::vector<uint8_t> rgba8_dds(uint32_t side) {
    return image_test::dds_file(image_test::rgba8_header(side, side), size_t{side} * side * 4);
  }

  uint32_t errorsBefore_ = 0;
  bool bcSupported_ = false;
};

TEST_F(ReplacementLoading, SideLevelsUpToTheFirstGap) {
  const Texture t = rgba8_texture(8);
  write_file(replacements() / (t.stem + ".dds"), rgba8_dds(8));
  write_file(replacements() / (t.stem + "_mip1.dds"), rgba8_dds(4));
  // 1x1 is the right size for level 3 of an 8x8 texture, so it is the missing level 2 alone that
  // ends the search, leaving two levels.
  write_file(replacements() / (t.stem + "_mip3.dds"), rgba8_dds(1));
  start();
  const std::shared_ptr<TextureRef> texture = find_replacement(t.obj);
  ASSERT_NE(texture, nullptr) << LogCapture::dump();
  EXPECT_EQ(texture->mipCount, 2u);
  EXPECT_EQ(texture->size.width, 8u);
  EXPECT_EQ(texture->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_TRUE(texture->isReplacement);
  EXPECT_EQ(texture->gxFormat, 0xFFFFFFFFu);
  EXPECT_FALSE(texture->hasArbitraryMips);
  EXPECT_TRUE(texture->view);
  EXPECT_FALSE(texture->attachmentView);
  // Cached: the same texture, without reading the files again.
  fs::remove(replacements() / (t.stem + ".dds"));
  // Pointer equality shows that the cached object itself comes back. The gap in the levels is not
  // worth a warning either, as the next check shows.
  EXPECT_EQ(find_replacement(t.obj), texture);
  EXPECT_TRUE(messages(EASEL_LOG_WARNING).empty()) << LogCapture::dump();
}

TEST_F(ReplacementLoading, LevelsAreLaidOutBackToBack) {
  const Texture t = rgba8_texture(8);
  write_file(replacements() / (t.stem + ".dds"), rgba8_dds(8));
  write_file(replacements() / (t.stem + "_mip1.dds"), rgba8_dds(4));
  write_file(replacements() / (t.stem + "_mip2.dds"), rgba8_dds(2));
  start();
  const std::optional<ConvertedTexture> image = load_replacement({replacements() / (t.stem + ".dds")});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mipCount, 3u);
  ASSERT_EQ(image->data.size(), (64u + 16 + 4) * 4);
  // Level 0 takes 8*8*4 = 256 bytes, level 1 64 and level 2 16, which gives the offsets 0, 256 and
  // 320. Each file's pattern starts afresh, so a level at a wrong offset shows at its first bytes.
  for (const auto& [offset, size] : {std::pair<size_t, size_t>{0, 256}, {256, 64}, {320, 16}}) {
    for (size_t i = 0; i < size; ++i) {
      ASSERT_EQ(image->data.data()[offset + i], image_test::pattern_byte(i)) << offset << "+" << i;
    }
  }
}

TEST_F(ReplacementLoading, AWrongSizedLevelEndsTheSearch) {
  const Texture t = rgba8_texture(256);
  // PNG files named in capitals are indexed and read as PNG.
  write_file(replacements() / (t.stem + ".PNG"), image_test::png_file(image_test::rgb8_png(256, 256)));
  write_file(replacements() / (t.stem + "_mip1.PNG"), image_test::png_file(image_test::rgb8_png(128, 128)));
  // Level 2 of a 256x256 texture must be 64x64. The 32x32 file in its place ends the search, so
  // the _mip3 file is not used although 32x32 is right for level 3.
  write_file(replacements() / (t.stem + "_mip2.PNG"), image_test::png_file(image_test::rgb8_png(32, 32)));
  write_file(replacements() / (t.stem + "_mip3.PNG"), image_test::png_file(image_test::rgb8_png(32, 32)));
  start();
  const std::shared_ptr<TextureRef> texture = find_replacement(t.obj);
  ASSERT_NE(texture, nullptr) << LogCapture::dump();
  EXPECT_EQ(texture->mipCount, 2u);
  EXPECT_EQ(messages(EASEL_LOG_WARNING),
            std::vector<std::string>{"texture_replacement: expected 64x64 for mip " +
                                     (replacements() / (t.stem + "_mip2.PNG")).string() + ", got 32x32"});
}

TEST_F(ReplacementLoading, ALevelThatDoesNotLoadEndsTheSearch) {
  const Texture t = rgba8_texture(8);
  write_file(replacements() / (t.stem + ".dds"), rgba8_dds(8));
  // A truncated side level costs that level and those after it, not the replacement: the base
  // image is still used, with one level and a warning.
  write_file(replacements() / (t.stem + "_mip1.dds"), {'D', 'D', 'S'});
  start();
  const std::shared_ptr<TextureRef> texture = find_replacement(t.obj);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->mipCount, 1u);
  EXPECT_EQ(messages(EASEL_LOG_WARNING),
            std::vector<std::string>{"texture_replacement: could not load mip " +
                                     (replacements() / (t.stem + "_mip1.dds")).string()});
}

TEST_F(ReplacementLoading, NoMoreLevelsThanTheFullChain) {
  // 2x2 has two levels; a further 1x1 file would make a texture the device
  // refuses.
  const Texture t = rgba8_texture(2);
  write_file(replacements() / (t.stem + ".dds"), rgba8_dds(2));
  write_file(replacements() / (t.stem + "_mip1.dds"), rgba8_dds(1));
  write_file(replacements() / (t.stem + "_mip2.dds"), rgba8_dds(1));
  start();
  const std::shared_ptr<TextureRef> texture = find_replacement(t.obj);
  ASSERT_NE(texture, nullptr);
  // Files past the full chain are ignored. If the extra level did reach the device, its refusal
  // would also show in the validation error count that TearDown compares.
  EXPECT_EQ(texture->mipCount, 2u);
}

TEST_F(ReplacementLoading, BlockCompressionWithoutSupportFailsOnceWithItsFormatNumber) {
  std::vector<uint8_t> cmpr(32, 0x55);
  const GXTexObj obj = tex_obj(cmpr, 4, 4, GX_TF_CMPR);
  // The $ in the name matches any hash, so the test need not compute one; 14 is the GX number of
  // CMPR.
  const fs::path file = replacements() / "tex1_4x4_$_14.dds";
  // 98 is BC7_UNORM in the DXGI numbering, and 16 bytes are the one block that a 4x4 image needs.
  write_file(file, image_test::dds_file(image_test::four_cc_header(4, 4, "DX10"), 16, image_test::dx10_words(98)));
  start();
  // Switched off after start(), which has by then saved the device's real answer for TearDown to
  // restore. The second lookup below adds no warning, because the failed key is remembered.
  wgpu::g_bcTexturesSupported = false;
  EXPECT_EQ(find_replacement(obj), nullptr);
  EXPECT_EQ(find_replacement(obj), nullptr);
  // BC7RGBAUnorm is 56 in this WebGPU build (its BC formats are 44 to 57).
  EXPECT_EQ(messages(EASEL_LOG_WARNING),
            std::vector<std::string>{"texture_replacement: failed to load texture " + file.string() +
                                     " due to unsupported format: 56"});
}

TEST_F(ReplacementLoading, BlockCompressedFilesMustBeWholeBlocks) {
  std::vector<uint8_t> cmpr(64, 0x55);
  const GXTexObj five = tex_obj(cmpr, 5, 5, GX_TF_CMPR);
  const GXTexObj four = tex_obj(cmpr, 4, 4, GX_TF_CMPR);
  // The file is complete: 5x5 rounds up to 2x2 blocks of 8 bytes, 32 in all. It is refused because
  // 5 is no multiple of the block side 4, not for missing data.
  write_file(replacements() / "tex1_5x5_$_14.dds",
             image_test::dds_file(image_test::four_cc_header(5, 5, "DXT1"), 32));
  write_file(replacements() / "tex1_4x4_$_14.dds",
             image_test::dds_file(image_test::four_cc_header(4, 4, "DXT1"), 8));
  start();
  const bool supported = wgpu::g_bcTexturesSupported;
  // Refused before the device sees it, so the switch may be forced on.
  wgpu::g_bcTexturesSupported = true;
  EXPECT_EQ(find_replacement(five), nullptr);
  EXPECT_EQ(messages(EASEL_LOG_WARNING),
            std::vector<std::string>{"texture_replacement: failed to load texture " +
                                     (replacements() / "tex1_5x5_$_14.dds").string()});
  // The 4x4 file does go to the device, so the real answer has to be back first; without device
  // support this half is skipped.
  wgpu::g_bcTexturesSupported = supported;
  if (supported) {
    const std::shared_ptr<TextureRef> texture = find_replacement(four);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, WGPUTextureFormat_BC1RGBAUnorm);
  }
}

TEST_F(ReplacementLoading, AFileThatDoesNotLoadIsNotTriedAgain) {
  const Texture t = rgba8_texture(8);
  write_file(replacements() / (t.stem + ".dds"), {'D', 'D', 'S', ' ', 0});
  start();
  EXPECT_EQ(find_replacement(t.obj), nullptr);
  // A good file now lies under the same name, yet the lookup still returns null: the failure is
  // remembered by key and the file is not opened again.
  write_file(replacements() / (t.stem + ".dds"), rgba8_dds(8));
  EXPECT_EQ(find_replacement(t.obj), nullptr);
  EXPECT_EQ(messages(EASEL_LOG_WARNING),
            std::vector<std::string>{"texture_replacement: failed to load texture " +
                                     (replacements() / (t.stem + ".dds")).string()});
}

TEST_F(ReplacementLoading, AnEntryAboveTheBudgetIsStillUsedAndLoadedAgainNextTime) {
  const Texture t = rgba8_texture(8);
  write_file(replacements() / (t.stem + ".dds"), rgba8_dds(8));
  start();
  // With a budget of one byte, the 256-byte texture is evicted as soon as it is cached; the
  // returned shared pointer keeps it alive for the caller.
  seams::set_replacement_cache_budget_for_testing(1);
  const std::shared_ptr<TextureRef> first = find_replacement(t.obj);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(seams::replacement_cache_bytes_for_testing(), 0u);
  const std::shared_ptr<TextureRef> second = find_replacement(t.obj);
  ASSERT_NE(second, nullptr);
  // The first texture is still held here, so its address cannot have been reused and a different
  // pointer proves a second load.
  EXPECT_NE(second, first);
}

TEST_F(ReplacementLoading, TwoTexturesMatchingOneWildcardAreCachedApart) {
  const Texture a = rgba8_texture(8);
  Texture b = rgba8_texture(8);
  // One flipped byte gives the second texture another hash, while its size and format still match
  // the same wildcard file.
  b.texels[0] ^= 0xFF;
  b.obj.data = b.texels.data();
  write_file(replacements() / "tex1_8x8_$_6.dds", rgba8_dds(8));
  start();
  const std::shared_ptr<TextureRef> first = find_replacement(a.obj);
  const std::shared_ptr<TextureRef> second = find_replacement(b.obj);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Two entries of 8*8*4 = 256 bytes: the cache is keyed by the texture's own hash, not by the
  // file that served it.
  EXPECT_EQ(seams::replacement_cache_bytes_for_testing(), 2u * 256);
}

}  // namespace
