// Texture replacement's file side on the CPU: the name grammar, the walk of
// the replacement and mod folders in a temp configuration directory, keys of
// texture objects over host bytes with tracked palettes, and the lookup
// order.
#include "easel/gfx/texture_replacement_index.h"
#include "tests/easel/gfx/texture_replacement_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace easel::gfx::texture_replacement;
using namespace replacement_test;

// The arguments follow the member order of the key. The palette hash and the paletted flag are
// separate, since a paletted key without a usable palette has the hash 0 and still counts as
// paletted.
RuntimeTextureKey key(uint64_t hash, uint64_t tlutHash, uint32_t width, uint32_t height, bool paletted,
                      uint32_t format) {
  return {hash, tlutHash, width, height, paletted, format};
}

TEST(ReplacementNames, Grammar) {
  const RuntimeTextureKey cmpr = key(0x0123456789abcdef, 0, 64, 32, false, 14);
  const RuntimeTextureKey c8 = key(0x0123456789abcdef, 0xfedcba9876543210, 64, 32, true, 9);
  struct Case {
    const char* what;
    const char* name;
    std::optional<RuntimeTextureKey> expected;
  };
  // Parts are what the underscores separate, with tex1 as the first. The shortest accepted rows
  // have four: prefix, size, data hash and format. Hashes are hexadecimal and the format is
  // decimal. The two wildcards have different values, ending in F for data and in E for a palette.
  // In the row with 19 digits the leading 123 falls away, which leaves 456789abcdef0123.
  const Case cases[] = {
      {"the mipmap marker with CMPR gives a non-paletted key", "tex1_64x32_m_0123456789abcdef_14.dds", cmpr},
      {"the same without the marker", "tex1_64x32_0123456789abcdef_14.dds", cmpr},
      {"TEX1_ in capitals is rejected", "TEX1_64x32_m_0123456789abcdef_14.dds", std::nullopt},
      {".DDS in capitals is accepted", "tex1_64x32_m_0123456789abcdef_14.DDS", cmpr},
      {".PNG in capitals is accepted", "tex1_64x32_0123456789abcdef_14.PNG", cmpr},
      {"a non-paletted arb gives the key without it", "tex1_64x32_0123456789abcdef_14_arb.png", cmpr},
      {"a palette hash makes the key paletted", "tex1_64x32_0123456789abcdef_fedcba9876543210_9.dds", c8},
      {"marker and palette hash make six parts", "tex1_64x32_m_0123456789abcdef_fedcba9876543210_9.dds", c8},
      {"a paletted arb is rejected", "tex1_64x32_0123456789abcdef_fedcba9876543210_9_arb.dds", std::nullopt},
      {"a seventh part is rejected", "tex1_64x32_m_0123456789abcdef_fedcba9876543210_9_arb.dds", std::nullopt},
      {"$ as data hash means any data", "tex1_8x8_$_5.dds", key(0xFFFFFFFFFFFFFFFF, 0, 8, 8, false, 5)},
      {"$ as palette hash means any palette", "tex1_8x8_ab_$_9.dds", key(0xab, 0xFFFFFFFFFFFFFFFE, 8, 8, true, 9)},
      {"more than 16 hex digits keep the low 64 bits", "tex1_8x8_123456789abcdef0123_5.dds",
       key(0x456789abcdef0123, 0, 8, 8, false, 5)},
      {"hex digits in capitals", "tex1_8x8_ABCDEF_5.dds", key(0xabcdef, 0, 8, 8, false, 5)},
      {"leading zeros in the size", "tex1_008x0016_ab_5.dds", key(0xab, 0, 8, 16, false, 5)},
      {"the largest format number", "tex1_8x8_ab_4294967295.dds", key(0xab, 0, 8, 8, false, 4294967295u)},
      {"a format beyond 32 bits", "tex1_8x8_ab_4294967296.dds", std::nullopt},
      {"a signed format", "tex1_8x8_ab_+5.dds", std::nullopt},
      {"a hexadecimal format", "tex1_8x8_ab_0x5.dds", std::nullopt},
      {"an empty hash part", "tex1_8x8__5.dds", std::nullopt},
      {"a hash that is not hexadecimal", "tex1_8x8_xyz_5.dds", std::nullopt},
      {"a capital X in the size", "tex1_8X8_ab_5.dds", std::nullopt},
      {"a size without height", "tex1_8x_ab_5.dds", std::nullopt},
      {"three parts", "tex1_8x8_ab.dds", std::nullopt},
      {"a hash and arb without a format", "tex1_64x64_9_arb.dds", std::nullopt},
      {"another extension", "tex1_8x8_ab_5.tga", std::nullopt},
      {"a longer extension", "tex1_8x8_ab_5.jpeg", std::nullopt},
      {"no extension", "tex1_8x8_ab_5", std::nullopt},
      {"a bare prefix", "tex1_.dds", std::nullopt},
      {"a sidecar level's name", "tex1_8x8_ab_5_mip1.dds", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_replacement_filename(c.name), c.expected) << c.what << ": " << c.name;
  }
}

// Checks the round trip from key to name to key. The format 0x46 has to be written as the decimal
// 70, since the grammar rejects hexadecimal formats. The last key holds both wildcard values,
// which must survive whatever way they are written.
TEST(ReplacementNames, WrittenNamesParseToTheirKeys) {
  const RuntimeTextureKey keys[] = {
      key(0x0123456789abcdef, 0, 64, 32, false, 14),
      key(0x1, 0, 1024, 1024, false, 0x46),
      key(0xdeadbeef, 0, 64, 32, true, 9),
      key(0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE, 8, 8, true, 10),
  };
  for (const RuntimeTextureKey& k : keys) {
    const std::string name = format_replacement_filename(k);
    EXPECT_EQ(parse_replacement_filename(name), k) << name;
  }
  // A palette hash of 0 is still written out. Without that part the name would parse as a key that
  // is not paletted and the round trip would fail.
  EXPECT_EQ(format_replacement_filename(keys[2]), "tex1_64x32_00000000deadbeef_0000000000000000_9.dds");
  EXPECT_EQ(format_replacement_filename(keys[0]), "tex1_64x32_0123456789abcdef_14.dds");
}

TEST(ReplacementNames, SupportingRules) {
  struct Sidecar {
    const char* stem;
    bool expected;
  };
  // A sidecar stem ends in a lower-case _mip with at least one digit after it and nothing else.
  // The text before the underscore may be empty.
  for (const Sidecar& c : {Sidecar{"tex1_8x8_ab_5_mip1", true}, Sidecar{"name_mip12", true},
                           Sidecar{"name_mip", false}, Sidecar{"12", false}, Sidecar{"name_mipx1", false},
                           Sidecar{"name_MIP1", false}, Sidecar{"mip1", false}, Sidecar{"_mip3", true}}) {
    EXPECT_EQ(is_sidecar_mip(c.stem), c.expected) << c.stem;
  }
  // Folder names are compared without regard to case and as whole components, so cache2 does not
  // count as lying under cache. An empty base contains nothing.
  EXPECT_TRUE(is_relative_to("/a/Cache/texture_dumps/x.dds", "/a/cache/TEXTURE_DUMPS"));
  EXPECT_FALSE(is_relative_to("/a/cache", "/a/cache/texture_dumps"));
  EXPECT_FALSE(is_relative_to("/a/cache2/x.dds", "/a/cache"));
  EXPECT_FALSE(is_relative_to("/a/x.dds", ""));
  EXPECT_TRUE(iequals_ascii(".DdS", ".dds"));
  EXPECT_FALSE(iequals_ascii(".dds ", ".dds"));
  EXPECT_EQ(parse_hex(""), std::nullopt);
  EXPECT_EQ(parse_u32("", 10), std::nullopt);
  EXPECT_EQ(parse_u32(" 5", 10), std::nullopt);
  EXPECT_EQ(parse_u32("ff", 16), 255u);
  // The PC formats are not tiled: 4 x 4 texels of 4 bytes make 64, and 5 x 3 of one byte make 15
  // with no padding. C8 below rounds a width of 9 up to two tiles.
  EXPECT_EQ(texture_base_level_size(4, 4, GX_TF_RGBA8_PC), 64u);
  EXPECT_EQ(texture_base_level_size(5, 3, GX_TF_R8_PC), 15u);
  EXPECT_EQ(texture_base_level_size(9, 4, GX_TF_C8), 64u);  // two 8x4 tiles of 32 bytes
  EXPECT_EQ(texture_base_level_size(4, 4, GX_TF_RGBA8), 64u);
}

class ReplacementIndex : public ReplacementFolders {
 protected:
  // Each file name and its key are a pair. Size, hash or format must be changed in both, or the
  // lookups in these tests miss.
  const std::string fileA = "tex1_8x8_00000000000000aa_5.dds";
  const RuntimeTextureKey keyA = key(0xaa, 0, 8, 8, false, 5);
  const std::string fileB = "tex1_8x8_00000000000000bb_5.png";
  const RuntimeTextureKey keyB = key(0xbb, 0, 8, 8, false, 5);

  // Turns a missing entry into nullopt and copies the path out of a found one, so the tests can
  // compare the result directly with a path.
  static std::optional<fs::path> path_of(const RuntimeTextureKey& k) {
    const ReplacementIndexEntry* entry = find_replacement_path(k);
    return entry != nullptr ? std::optional<fs::path>(entry->path) : std::nullopt;
  }
};

TEST_F(ReplacementIndex, ReplacementFolderWinsOverModsAndTheGreatestModOverOthers) {
  write_file(replacements() / "deep" / "er" / fileA);
  write_file(mod_textures("alpha") / fileA);
  write_file(mod_textures("alpha") / fileB);
  write_file(mod_textures("beta") / "sub" / fileB);
  // Files and settings have to be in place before this call, which walks the folders and fills the
  // index that path_of reads.
  initialize();
  EXPECT_EQ(path_of(keyA), replacements() / "deep" / "er" / fileA);
  EXPECT_EQ(path_of(keyB), mod_textures("beta") / "sub" / fileB);
  // Four files make two entries, as files with the same key count once. The three folders are the
  // replacement folder, alpha and beta.
  EXPECT_TRUE(LogCapture::contains("easel::gfx::texture_replacement",
                                   "Indexed 2 texture replacements from 3 folder(s) (texture_replacements + mods)"))
      << LogCapture::dump();
}

TEST_F(ReplacementIndex, WhatIsNotAnEntry) {
  // A mod with an empty "disabled" folder, a mod whose "disabled" is a file,
  // a mod without "textures", a loose file in "mods".
  write_file(mod_textures("gamma") / fileA);
  // What counts is that something named "disabled" exists in the mod: here it is a folder, for
  // delta a file, and neither mod is indexed.
  fs::create_directories(config() / "mods" / "gamma" / "disabled");
  write_file(mod_textures("delta") / fileA);
  write_file(config() / "mods" / "delta" / "disabled");
  write_file(config() / "mods" / "epsilon" / fileA);
  write_file(config() / "mods" / fileA);
  // Sidecar levels, names off the grammar, other extensions, a folder named
  // like a replacement.
  write_file(replacements() / "tex1_8x8_00000000000000bb_5_mip1.dds");
  write_file(replacements() / "TEX1_8x8_00000000000000bb_5.dds");
  write_file(replacements() / "tex1_8x8_00000000000000bb_5.tga");
  // Carries the name that parses to keyB, so only a check that the entry is a regular file keeps
  // it out of the index.
  fs::create_directories(replacements() / fileB);
  initialize();
  EXPECT_EQ(path_of(keyA), std::nullopt);
  EXPECT_EQ(path_of(keyB), std::nullopt);
  // The one folder is the replacement folder. The disabled mods and the mod without "textures" are
  // not counted at all, so this also shows that they were not walked.
  EXPECT_TRUE(LogCapture::contains("easel::gfx::texture_replacement",
                                   "Indexed 0 texture replacements from 1 folder(s)"))
      << LogCapture::dump();
}

TEST_F(ReplacementIndex, FilesUnderTheDumpFolderAreSkipped) {
  // The cache directory inside the replacement folder puts the dumps there.
  cacheDir_ = replacements().string();
  easel::g_config.cachePath = cacheDir_.c_str();
  easel::g_config.textureDumps = 1;
  write_file(replacements() / "texture_dumps" / fileA);
  // This name only begins like that of the dump folder. A comparison of path strings by prefix
  // would wrongly skip it.
  write_file(replacements() / "texture_dumps_old" / fileB);
  initialize();
  EXPECT_EQ(path_of(keyA), std::nullopt);
  EXPECT_EQ(path_of(keyB), replacements() / "texture_dumps_old" / fileB);
}

TEST_F(ReplacementIndex, LinkedFoldersAreFollowedAndALinkLoopEnds) {
  write_file(temp_ / "elsewhere" / fileA);
  fs::create_directories(mod_textures("alpha"));
  // The linked folder lies outside the mod. The entry found below keeps the path through the link,
  // not the resolved one.
  fs::create_directory_symlink(temp_ / "elsewhere", mod_textures("alpha") / "linked");
  // beta sorts first; its loop ends where the system stops resolving links,
  // and alpha is still walked. A dangling link is no folder.
  write_file(mod_textures("beta") / "a" / fileB);
  // Leads back to the folder that holds it, so beta's file can be reached as a/, loop/a/,
  // loop/loop/a/ and so on.
  fs::create_directory_symlink(mod_textures("beta"), mod_textures("beta") / "loop");
  fs::create_directory_symlink(temp_ / "nowhere", mod_textures("beta") / "dangling");
  initialize();
  EXPECT_EQ(path_of(keyA), mod_textures("alpha") / "linked" / fileA);
  // Only checks that there is an entry, since which of the many paths through the loop is kept is
  // not fixed.
  EXPECT_TRUE(path_of(keyB));
}

TEST_F(ReplacementIndex, UnreadableFoldersAreSkipped) {
  write_file(replacements() / "closed" / fileA);
  write_file(replacements() / "open" / fileB);
  fs::permissions(replacements() / "closed", fs::perms::none);
  std::error_code ec;
  // Some users, such as root, can list a folder whatever its permissions are. If the probe
  // succeeds, the folder is not really closed and the test would prove nothing.
  fs::directory_iterator probe(replacements() / "closed", ec);
  if (!ec) {
    fs::permissions(replacements() / "closed", fs::perms::owner_all);
    GTEST_SKIP() << "this user reads folders without permission";
  }
  initialize();
  // The permissions come back before the checks, so the folder can be read and removed again
  // whatever they give.
  fs::permissions(replacements() / "closed", fs::perms::owner_all);
  EXPECT_EQ(path_of(keyA), std::nullopt);
  EXPECT_EQ(path_of(keyB), replacements() / "open" / fileB);
}

TEST_F(ReplacementIndex, AFolderThatCannotBeCreatedLeavesTheIndexEmpty) {
  write_file(config());  // a file where the configuration folder should be
  initialize();
  // A folder that cannot be created is passed over without a single log line.
  EXPECT_EQ(LogCapture::lines().size(), 0u) << LogCapture::dump();
  // Second case: the replacement folder is fine and holds fileA, but dumps are on and a file
  // stands where a cache folder would be. The index must stay empty here too.
  write_file(temp_ / "cache");
  easel::g_config.textureDumps = 1;
  configDir_ = (temp_ / "config2").string();
  // The setting is a plain pointer into configDir_, so that string has to outlive its use, and the
  // pointer must be set again after each change to it.
  easel::g_config.configPath = configDir_.c_str();
  write_file(temp_ / "config2" / "texture_replacements" / fileA);
  initialize();
  EXPECT_EQ(find_replacement_path(keyA), nullptr);
}

TEST_F(ReplacementIndex, SwitchedOffOrWithoutAFolderNothingHappens) {
  // The file would be found with the feature on, so a null result below comes from the settings
  // and not from an empty folder.
  write_file(replacements() / fileA);
  easel::g_config.textureReplacements = 0;
  initialize();
  EXPECT_EQ(find_replacement_path(keyA), nullptr);
  easel::g_config.textureReplacements = 1;
  easel::g_config.configPath = nullptr;
  initialize();
  EXPECT_EQ(find_replacement_path(keyA), nullptr);
  // Without a configuration path the folder must not be made relative to the working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "texture_replacements"));
}

TEST_F(ReplacementIndex, LookupOrderAndWildcards) {
  const RuntimeTextureKey exact = key(0x11, 0x22, 16, 8, true, 9);
  write_file(icons("playstation") / format_replacement_filename(exact));
  // Would match the key (0x44, 0x22) below if icon sets took wildcards. The lookup has to give the
  // replacement folder's file instead.
  write_file(icons("playstation") / "tex1_16x8_$_0000000000000022_9.dds");
  write_file(replacements() / format_replacement_filename(exact));
  write_file(replacements() / "tex1_16x8_0000000000000011_$_9.dds");
  write_file(replacements() / "tex1_16x8_$_0000000000000022_9.dds");
  // A trap for the rule that wildcards never combine: if both were tried at once, the key (0x44,
  // 0x33) below would find this file.
  write_file(replacements() / "tex1_16x8_$_$_9.dds");
  write_file(replacements() / "tex1_16x8_$_9.dds");
  // Both wildcards match a key of this size: the palette one comes first.
  write_file(replacements() / "tex1_32x8_0000000000000011_$_9.dds");
  write_file(replacements() / "tex1_32x8_$_0000000000000022_9.dds");
  initialize();

  EXPECT_EQ(path_of(exact), replacements() / format_replacement_filename(exact));
  // Style 1 selects the playstation set, and style 0 in the next test the xbox one. Once the
  // change is taken, an exact match in the selected set comes before one in the replacement
  // folder.
  set_button_icon_style(1);
  ASSERT_TRUE(take_button_icon_style_change());
  EXPECT_EQ(path_of(exact), icons("playstation") / format_replacement_filename(exact));
  // The icon sets take part without wildcards.
  EXPECT_EQ(path_of(key(0x11, 0x33, 16, 8, true, 9)), replacements() / "tex1_16x8_0000000000000011_$_9.dds");
  EXPECT_EQ(path_of(key(0x44, 0x22, 16, 8, true, 9)), replacements() / "tex1_16x8_$_0000000000000022_9.dds");
  // Another palette and other data: the two wildcards never combine.
  EXPECT_EQ(path_of(key(0x44, 0x33, 16, 8, true, 9)), std::nullopt);
  // A key without palette matches a data wildcard without one.
  EXPECT_EQ(path_of(key(0x44, 0, 16, 8, false, 9)), replacements() / "tex1_16x8_$_9.dds");
  // A data wildcard leaves only the hash open. Size and format still have to match, and the file
  // is for format 9.
  EXPECT_EQ(path_of(key(0x44, 0, 16, 8, false, 5)), std::nullopt);
  // There is no exact file of this size, and both wildcard files match. The data hash is the more
  // telling part and wins, with any palette accepted.
  EXPECT_EQ(path_of(key(0x11, 0x22, 32, 8, true, 9)), replacements() / "tex1_32x8_0000000000000011_$_9.dds");
}

TEST_F(ReplacementIndex, IconSetsTakeEveryParsingEntryAndLogTheirSize) {
  write_file(icons("xbox") / fileA);
  fs::create_directories(icons("xbox") / fileB);  // no check of the entry's kind
  write_file(icons("xbox") / "sub" / "tex1_8x8_00000000000000cc_5.dds");  // not recursive
  write_file(icons("nintendo") / fileA);
  initialize();
  // The two are fileA and the folder named like fileB. The file in "sub" is not counted, and its
  // key finds nothing below.
  EXPECT_TRUE(LogCapture::contains("easel::gfx::texture_replacement", "Button icons 'xbox': 2 textures"));
  EXPECT_TRUE(LogCapture::contains("easel::gfx::texture_replacement", "Button icons 'playstation': 0 textures"));
  EXPECT_TRUE(LogCapture::contains("easel::gfx::texture_replacement", "Button icons 'nintendo': 1 textures"));
  set_button_icon_style(0);
  take_button_icon_style_change();
  EXPECT_EQ(path_of(keyB), icons("xbox") / fileB);
  EXPECT_EQ(path_of(key(0xcc, 0, 8, 8, false, 5)), std::nullopt);
}

class ReplacementKeys : public ReplacementFolders {
 protected:
  // A C8 texture of one 8x4 tile using palette entries 3 to 7.
  std::vector<uint8_t> texels = {3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 3, 3, 3, 3, 3, 3,
                                 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4};
  std::vector<uint8_t> palette = palette_bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // Palettes are tracked by the address of this object, so it is a member that stays in place for
  // the whole test.
  GXTlutObj tlut{};

  // Runs the whole order: initialise the palette object, load it into slot 2, then build the key
  // of a texture that names slot 2. Each call registers the current palette bytes, so a change
  // made before it reaches the key.
  RuntimeTextureKey c8_key() {
    register_tlut(&tlut, palette.data(), GX_TL_RGB565, 16);
    load_tlut(&tlut, 2);
    return build_runtime_key(tex_obj(texels, 8, 4, GX_TF_C8, 2));
  }
};

TEST_F(ReplacementKeys, OnlyTheUsedPaletteRangeEntersTheKey) {
  const RuntimeTextureKey before = c8_key();
  EXPECT_TRUE(before.paletted);
  EXPECT_EQ(before.hash, XXH64(texels.data(), texels.size(), 0));
  // The smallest index is 3 and the largest 7, so the hash starts at byte 3 * 2 = 6 and covers 5
  // entries of 2 bytes, bytes 6 to 15. Entry 9, changed next, lies at bytes 18 and 19 and has no
  // effect.
  EXPECT_EQ(before.tlutHash, XXH64(palette.data() + 6, 10, 0));
  palette[9 * 2 + 1] ^= 0xFF;  // entry 9: unused
  EXPECT_EQ(c8_key(), before);
  palette[5 * 2] ^= 0x80;  // entry 5: used
  const RuntimeTextureKey after = c8_key();
  EXPECT_NE(after.tlutHash, before.tlutHash);
  EXPECT_EQ(after.hash, before.hash);
}

TEST_F(ReplacementKeys, TheKeyTakesThePaletteAsItWasInitialised) {
  const RuntimeTextureKey before = c8_key();
  register_tlut(&tlut, palette.data(), GX_TL_RGB565, 16);
  palette[5 * 2] ^= 0x80;  // changed after GXInitTlutObj copied it
  load_tlut(&tlut, 2);
  // The changed entry 5 is one the texels use, so the key would differ if the palette were read
  // from the caller's memory at load time.
  EXPECT_EQ(build_runtime_key(tex_obj(texels, 8, 4, GX_TF_C8, 2)), before);
}

TEST_F(ReplacementKeys, WithoutAUsablePaletteTheKeyHasNoPaletteHash) {
  const GXTexObj obj = tex_obj(texels, 8, 4, GX_TF_C8, 5);
  const RuntimeTextureKey never = build_runtime_key(obj);
  EXPECT_TRUE(never.paletted);
  EXPECT_EQ(never.tlutHash, 0u);
  // The written name keeps a palette part of zeros, so the texture is still named as a paletted
  // one.
  EXPECT_EQ(build_texture_replacement_name(obj),
            fmt::format("tex1_8x4_{:016x}_0000000000000000_9.dds", XXH64(texels.data(), texels.size(), 0)));
  // Seven entries: one too few for index 7.
  register_tlut(&tlut, palette.data(), GX_TL_RGB565, 7);
  load_tlut(&tlut, 5);
  // The slot does hold a palette here, but it is too short for the texels. Only the hash is
  // missing, and build_runtime_key turns that into 0.
  EXPECT_NE(get_loaded_tlut(obj), nullptr);
  EXPECT_EQ(compute_referenced_tlut_hash(obj), std::nullopt);
  EXPECT_EQ(build_runtime_key(obj).tlutHash, 0u);
  // A TLUT name past the twenty slots.
  EXPECT_EQ(compute_referenced_tlut_hash(tex_obj(texels, 8, 4, GX_TF_C8, 20)), std::nullopt);
  // Not colour-indexed: no palette at all.
  const RuntimeTextureKey i8 = build_runtime_key(tex_obj(texels, 8, 4, GX_TF_I8, 5));
  // Slot 5 is still loaded, so it is the format of the texture, not the state of the slot, that
  // makes a key paletted.
  EXPECT_FALSE(i8.paletted);
  EXPECT_EQ(i8.tlutHash, 0u);
  EXPECT_EQ(get_loaded_tlut(tex_obj(texels, 8, 4, GX_TF_I8, 5)), nullptr);
}

TEST_F(ReplacementKeys, IndicesOfEachColourIndexedFormat) {
  struct Case {
    const char* what;
    GXTexFmt format;
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> texels;
    uint32_t smallest;
    uint32_t largest;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> c4(32, 0x66);  // one 8x8 tile
    // The one byte that differs holds the indices 3 and 9, with 6 everywhere else. Reading only
    // one half of each byte would lose an end of the range.
    c4[5] = 0x39;
    cases.push_back({"C4 takes both halves of a byte", GX_TF_C4, 8, 8, c4, 3, 9});
  }
  {
    std::vector<uint8_t> c8(64, 40);  // two 8x4 tiles: the tail past 32 bytes counts
    // Both ends of the range lie past byte 32, in the second tile. Scanning the first tile alone
    // would find only index 40.
    c8[63] = 2;
    c8[40] = 50;
    cases.push_back({"C8 takes every byte", GX_TF_C8, 16, 4, c8, 2, 50});
  }
  {
    std::vector<uint8_t> c8(64, 100);
    c8[33] = 255;
    c8[62] = 0;
    cases.push_back({"C8 over the whole byte range", GX_TF_C8, 8, 8, c8, 0, 255});
  }
  {
    std::vector<uint8_t> c14(32, 0);  // one 4x4 tile of big-endian words
    // Each word is 0xC00C, which is 12 once the top two bits are gone. Kept, they would give
    // 49164, far past the 256 entries. The last word, 0x4020, gives 32 in the same way.
    for (size_t i = 0; i < c14.size(); i += 2) {
      c14[i] = 0xC0;  // the top two bits are not part of the index
      c14[i + 1] = 12;
    }
    c14[30] = 0x40;
    c14[31] = 0x20;
    cases.push_back({"C14X2 takes the low 14 bits", GX_TF_C14X2, 4, 4, c14, 12, 32});
  }
  std::vector<uint16_t> entries(256);
  // All 256 entries get different values, so a range that starts at the wrong entry gives other
  // bytes. The last one wraps: 255 * 257 + 7 = 65542 becomes 6.
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i] = static_cast<uint16_t>(i * 0x0101 + 7);
  }
  const std::vector<uint8_t> bytes = palette_bytes(entries);
  register_tlut(&tlut, bytes.data(), GX_TL_IA8, 256);
  load_tlut(&tlut, 0);
  for (const Case& c : cases) {
    const GXTexObj obj = tex_obj(c.texels, c.width, c.height, c.format, 0);
    // The expected range includes both ends. For C4, 3 to 9 are 7 entries, so 14 bytes are hashed
    // from byte 6.
    EXPECT_EQ(compute_referenced_tlut_hash(obj),
              XXH64(bytes.data() + c.smallest * 2, (c.largest - c.smallest + 1) * 2, 0))
        << c.what;
  }
}

TEST_F(ReplacementKeys, SizeAndFormatComeFromTheImageWordWhenNotSet) {
  std::vector<uint8_t> data(32 * 4, 0x5A);
  GXTexObj obj{};
  obj.data = data.data();
  // Width minus one sits in the low 10 bits, height minus one in the 10 bits above them and the
  // format from bit 20. 16x8 in I8 takes 128 bytes, the full size of the data.
  obj.image0 = (16 - 1) | (8 - 1) << 10 | uint32_t{GX_TF_I8} << 20;
  obj.format = kGXTexFmtFromImage0;
  const RuntimeTextureKey k = build_runtime_key(obj);
  EXPECT_EQ(k, key(XXH64(data.data(), 128, 0), 0, 16, 8, false, GX_TF_I8));
  // Without data there is nothing to hash, and the key gets 0 as its data hash.
  obj.data = nullptr;
  EXPECT_EQ(build_runtime_key(obj).hash, 0u);
}

TEST_F(ReplacementKeys, PaletteSlotsFollowInitAndLoad) {
  GXTlutObj other{};
  const std::vector<uint8_t> otherPalette = palette_bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  const GXTexObj inSlot3 = tex_obj(texels, 8, 4, GX_TF_C8, 3);
  c8_key();  // tlut in slot 2
  // Loaded again into another slot: a copy of the palette it had.
  load_tlut(&tlut, 3);
  ASSERT_NE(get_loaded_tlut(inSlot3), nullptr);
  // The slot remembers which object was loaded into it, even though the palette itself came from a
  // copy.
  EXPECT_EQ(get_loaded_tlut(inSlot3)->tlutObj, &tlut);
  EXPECT_EQ(compute_referenced_tlut_hash(inSlot3), XXH64(palette.data() + 6, 10, 0));
  // Loaded into the slot it is in already: the slot copies itself.
  load_tlut(&tlut, 2);
  EXPECT_EQ(compute_referenced_tlut_hash(tex_obj(texels, 8, 4, GX_TF_C8, 2)), XXH64(palette.data() + 6, 10, 0));
  // An object never initialised empties the slot.
  load_tlut(&other, 3);
  // A load always replaces what the slot held. With no palette known for the object, the slot ends
  // up empty rather than keeping the old one.
  EXPECT_EQ(get_loaded_tlut(inSlot3), nullptr);
  // Names past 19 and null objects and palettes are ignored.
  register_tlut(&other, otherPalette.data(), GX_TL_RGB565, 16);
  // Reaches no slot and must leave the pending palette alone, since the load into slot 3 below
  // still has to find it.
  load_tlut(&other, 20);
  register_tlut(nullptr, otherPalette.data(), GX_TL_RGB565, 16);
  register_tlut(&tlut, nullptr, GX_TL_RGB565, 16);
  load_tlut(&other, 3);
  ASSERT_NE(get_loaded_tlut(inSlot3), nullptr);
  EXPECT_EQ(compute_referenced_tlut_hash(inSlot3), XXH64(otherPalette.data() + 6, 10, 0));
}

TEST_F(ReplacementKeys, ThePendingPalettesAreBounded) {
  // One object more than the bound. The vector gets its full size at once, so the addresses that
  // identify the objects do not move.
  std::vector<GXTlutObj> objects(kMaxPendingTluts + 1);
  for (size_t i = 0; i < kMaxPendingTluts; ++i) {
    register_tlut(&objects[i], palette.data(), GX_TL_RGB565, 16);
  }
  const GXTexObj inSlot0 = tex_obj(texels, 8, 4, GX_TF_C8, 0);
  // Initialising a pending one again at the bound keeps the others.
  register_tlut(&objects[7], palette.data(), GX_TL_RGB565, 16);
  // The load succeeds, so registering object 7 again did not empty the map. It also takes object 1
  // out of the pending ones, which is why that one is registered again below.
  load_tlut(&objects[1], 0);
  EXPECT_NE(get_loaded_tlut(inSlot0), nullptr);
  register_tlut(&objects[1], palette.data(), GX_TL_RGB565, 16);  // back to 4,096 pending
  // A new one empties the map first.
  register_tlut(&objects[kMaxPendingTluts], palette.data(), GX_TL_RGB565, 16);
  // Object 2 lost its palette when the map was emptied. Loading it clears slot 0, which until now
  // held the palette of object 1.
  load_tlut(&objects[2], 0);
  EXPECT_EQ(get_loaded_tlut(inSlot0), nullptr);
  load_tlut(&objects[kMaxPendingTluts], 0);
  EXPECT_NE(get_loaded_tlut(inSlot0), nullptr);
}

// Makes the same calls that give a palette hash in the other tests, so the 0 comes from the switch
// alone.
TEST_F(ReplacementKeys, SwitchedOffNoPaletteIsTracked) {
  easel::g_config.textureReplacements = 0;
  EXPECT_EQ(c8_key().tlutHash, 0u);
}

}  // namespace
