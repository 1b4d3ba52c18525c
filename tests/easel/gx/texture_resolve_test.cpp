// Sampled-texture resolution and the static texture caches, on a counting
// fake factory: memos, sharing, invalidation, TLUTs and the audit counters.
#include "tests/easel/gx/texture_resolve_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace texres_test;

// Draws textures with a fake factory behind the resolver and reads off how many uploads, lookups
// and hashes each draw cost. A test puts an object on a map with draw(), then checks the slot it
// filled, the factory's count of static textures, and the counters and record counts of the
// caches. This state outlives a single case, so a test that walks a table calls SetUp() again for
// each row before it compares with absolute counts. The arrays give the objects distinct, 32-byte
// aligned sources.
alignas(32) std::array<uint8_t, 64 * 64 * 4> g_texels{};
alignas(32) std::array<uint8_t, 64 * 64 * 4> g_otherTexels{};
alignas(32) std::array<uint8_t, 512> g_palette{};

TEST_F(TextureResolution, ARepeatDrawCostsNoLookupAndACopyElsewhereOneLookup) {
  const GXTexObj obj = direct(g_texels.data(), 32, 32, GX_TF_RGBA8, 1);
  draw(0, obj);
  ASSERT_TRUE(slot(0).texture);
  EXPECT_EQ(FakeFactory::staticTextures, 1u);
  EXPECT_EQ(slot(0).texObj.format, GX_TF_RGBA8);
  const detail::TextureCacheCounters first = counters();
  EXPECT_EQ(first.copyLookups, 1u);

  draw(0, obj);
  EXPECT_EQ(counters().copyLookups, first.copyLookups);
  EXPECT_EQ(counters().identityProbes, first.identityProbes);
  EXPECT_EQ(counters().sourceLookups, first.sourceLookups);
  EXPECT_EQ(FakeFactory::staticTextures, 1u);

  // A copy anywhere else: one look for a copy, none found, the revision noted.
  static uint8_t elsewhere[32];
  make_copy(elsewhere, 8, 8, GX_TF_RGBA8);
  const TexturePtr before = slot(0).texture;
  // Making a copy moves the copy state revision, and the memo's finding that no copy covers these
  // texels holds only for the revision it was made at. This draw therefore looks once more, then
  // keeps the texture it had.
  draw(0, obj);
  EXPECT_EQ(counters().copyLookups, first.copyLookups + 1);
  EXPECT_EQ(test_seams::resolve_memo_no_copy_revision(0), detail::copy_texture_state_revision());
  EXPECT_EQ(slot(0).texture, before);
  draw(0, obj);
  EXPECT_EQ(counters().copyLookups, first.copyLookups + 1);
  EXPECT_EQ(FakeFactory::staticTextures, 1u);
}

TEST_F(TextureResolution, AMapTheDrawDoesNotSampleKeepsItsSlot) {
  draw(1, direct(g_texels.data(), 16, 16, GX_TF_I8, 1));
  const TexturePtr kept = slot(1).texture;
  // Replaces the object loaded on map 1 without drawing it. The info below names map 0 alone, so a
  // resolver that went through all maps would put object 2's texture in slot 1.
  g_gxState.loadedTexObjs[1] = direct(g_otherTexels.data(), 16, 16, GX_TF_I8, 2);
  ShaderInfo info;
  info.sampledTextures.set(0);
  resolve_sampled_textures(info);
  EXPECT_EQ(slot(1).texture, kept);
}

// One object drawn three times must give one, two and three uploads, so the memo may not answer
// for this format either. The zero counts show that no record was left that could serve a later
// draw.
TEST_F(TextureResolution, FormatYuva8UploadsOnEveryDrawAndIsNeverCached) {
  const GXTexObj obj = direct(g_texels.data(), 16, 16, GX_CTF_YUVA8, 1);
  for (uint32_t i = 1; i <= 3; ++i) {
    draw(0, obj);
    EXPECT_EQ(FakeFactory::staticTextures, i);
  }
  const test_seams::TextureCacheSizes s = sizes();
  EXPECT_EQ(s.textureObjects, 0u);
  EXPECT_EQ(s.staticSources, 0u);
  EXPECT_EQ(s.frontValid, 0u);
}

TEST_F(TextureResolution, AnEvictedObjectUploadsOnEveryDrawTheMemoDoesNotSkip) {
  GXTexObj a = direct(g_texels.data(), 16, 16, GX_TF_RGB565, 1);
  const GXTexObj b = direct(g_otherTexels.data(), 16, 16, GX_TF_RGB565, 2);
  draw(0, a);
  ASSERT_EQ(FakeFactory::staticTextures, 1u);
  evict_texture_object(1);
  EXPECT_EQ(g_gxState.loadedTexObjs[0].flags & 0x80, 0x80);
  // Eviction marks the object loaded in the state, not this local copy. Without the same flag here
  // the next draw would load the object as it was before the eviction.
  a.flags |= 0x80;

  draw(0, a);  // new identity: uploads
  EXPECT_EQ(FakeFactory::staticTextures, 2u);
  draw(0, a);  // skipped by the memo
  EXPECT_EQ(FakeFactory::staticTextures, 2u);
  // Drawing b on the same map takes the memo away from a. As a is no longer cached, its next draw
  // has to upload: the count goes 1, 2, 2, 3, 4 over the test's five draws.
  draw(0, b);
  EXPECT_EQ(FakeFactory::staticTextures, 3u);
  draw(0, a);
  EXPECT_EQ(FakeFactory::staticTextures, 4u);
  EXPECT_FALSE(test_seams::texture_object_cached(1));
  EXPECT_TRUE(test_seams::texture_object_cached(2));
  EXPECT_EQ(sizes().staticSources, 1u);  // b's only
}

TEST_F(TextureResolution, EmptyResultsAreCountedAndMemoised) {
  struct Case {
    const char* name;
    GXTexObj obj;
    bool paletteInSlot;
    // Expected audit counts. Each row ends without a texture; here a missing handle is counted
    // only for an object that has data, and a missing palette only for an indexed format. The
    // second row has neither data nor a palette and so gives 0, 1, 1.
    uint32_t noHandle, texNull, palNull;
  };
  const std::vector<Case> cases{
      {"TLUT name 20 with data", indexed(g_texels.data(), 16, 16, GX_TF_C8, 1, 20), true, 1, 1, 1},
      {"TLUT name 20 without data", indexed(nullptr, 16, 16, GX_TF_C8, 1, 20), true, 0, 1, 1},
      {"empty TLUT slot", indexed(g_texels.data(), 16, 16, GX_TF_C4, 1, 3), false, 1, 1, 1},
      {"direct colour without data", direct(nullptr, 16, 16, GX_TF_I8, 1), true, 0, 1, 0},
      {"width 0 from an image0 field of 1023", [] {
         GXTexObj o = direct(g_texels.data(), 16, 16, GX_TF_I8, 1);
         o.width = 0;
         o.image0 |= 0x3FF;
         return o;
       }(), true, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.paletteInSlot) {
      load_tlut(3, g_palette.data(), 256, 9, 1);
    }
    draw(0, c.obj);
    EXPECT_FALSE(slot(0).texture) << c.name;
    EXPECT_EQ(slot(0).texObj.format, GX_TF_RGBA8) << c.name;
    EXPECT_EQ(fifo::g_qlnAudit[fifo::kAuditNoHandle], c.noHandle) << c.name;
    EXPECT_EQ(fifo::g_qlnAudit[fifo::kAuditTexNull], c.texNull) << c.name;
    EXPECT_EQ(fifo::g_qlnAudit[fifo::kAuditPalNull], c.palNull) << c.name;
    EXPECT_EQ(FakeFactory::staticTextures, 0u) << c.name;
    // The same identity again keeps the empty slot without counting again.
    draw(0, c.obj);
    EXPECT_EQ(fifo::g_qlnAudit[fifo::kAuditTexNull], c.texNull) << c.name;
  }
}

TEST_F(TextureResolution, TwoObjectsOverOneSourceShareAnUploadUntilTheFirstIsEvicted) {
  // Object 1 owns the cached record and object 2 shares its upload without a record of its own.
  // While the source record exists, object 2 finds the upload through it and the total stays 1.
  // Evicting object 1 takes the source away, so object 2 has to upload by itself and the total
  // becomes 2.
  for (const bool evictFirst : {false, true}) {
    SetUp();
    const GXTexObj a = direct(g_texels.data(), 32, 32, GX_TF_RGBA8, 1);
    const GXTexObj b = direct(g_texels.data(), 32, 32, GX_TF_RGBA8, 2);
    draw(0, a);
    draw(1, b);
    EXPECT_EQ(FakeFactory::staticTextures, 1u);
    EXPECT_EQ(slot(0).texture, slot(1).texture);
    EXPECT_TRUE(test_seams::texture_object_cached(1));
    EXPECT_FALSE(test_seams::texture_object_cached(2));
    if (evictFirst) {
      evict_texture_object(1);
      EXPECT_EQ(sizes().staticSources, 0u);
      EXPECT_EQ(sizes().frontValid, 0u);
    }
    // Both memos and the identity cache miss after an invalidation.
    invalidate_static_texture_cache();
    draw(1, b);
    EXPECT_EQ(FakeFactory::staticTextures, evictFirst ? 2u : 1u) << "evict first " << evictFirst;
  }
}

// The revision has to move only when a record carries the current one. The first call finds none
// and stays at 1, the draw stamps its record with 1, the second call moves to 2, and the third
// finds no stamp of 2 and stays.
TEST_F(TextureResolution, AnInvalidationWithoutStampsKeepsTheRevision) {
  invalidate_static_texture_cache();
  EXPECT_EQ(revision(), 1u);
  draw(0, direct(g_texels.data(), 8, 8, GX_TF_I4, 1));
  g_gxState.stateDirty = false;
  invalidate_static_texture_cache();
  EXPECT_EQ(revision(), 2u);
  EXPECT_TRUE(g_gxState.stateDirty);
  EXPECT_FALSE(test_seams::resolve_memo_valid(0));
  invalidate_static_texture_cache();
  EXPECT_EQ(revision(), 2u);
}

TEST_F(TextureResolution, RevalidationTrustsAVouchingHookAndHashesOtherwise) {
  struct Case {
    const char* name;
    bool untracked;
    bool rewrite;       // the game writes the range
    bool changeBytes;   // ... with other bytes
    // Counted from after the first draw, so 0 means the generation hook alone was enough. In this
    // table a draw that keeps its texture costs at most one hash and one that uploads again costs
    // two.
    uint64_t hashes;    // content hashes during the revalidating draw
    uint32_t uploads;   // uploads in all
  };
  const std::vector<Case> cases{
      {"unchanged, the hook vouches: no hash", false, false, false, 0, 1},
      {"rewritten with the same bytes: hashed, kept", false, true, false, 1, 1},
      {"rewritten in place: new generation and hash, uploaded again", false, true, true, 2, 2},
      {"untracked, unchanged: hashed, kept", true, false, false, 1, 1},
      {"untracked, changed: hashed, uploaded again", true, false, true, 2, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    std::array<uint8_t, 32 * 32 * 2> data{};
    data.fill(7);
    FakeGenerations::untracked = c.untracked;
    const GXTexObj obj = direct(data.data(), 32, 32, GX_TF_RGB5A3, 1);
    draw(0, obj);
    if (c.rewrite) {
      // Reports a write without changing a byte; the bytes change separately below. That way a row
      // can have a new generation with equal data or, when untracked, other data without any
      // report.
      FakeGenerations::write(data.data());
    }
    if (c.changeBytes) {
      data[100] = 8;
    }
    invalidate_static_texture_cache();
    const uint64_t hashesBefore = counters().contentHashes;
    const uint32_t callsBefore = FakeGenerations::calls;
    draw(0, obj);
    EXPECT_EQ(counters().contentHashes - hashesBefore, c.hashes) << c.name;
    EXPECT_GE(FakeGenerations::calls, callsBefore + 1) << c.name;
    EXPECT_EQ(FakeFactory::staticTextures, c.uploads) << c.name;
  }
}

// Records go only when three things hold together: at least 1,024 of them, a revision that is a
// multiple of 64, and an age above 128. In the first row 1,000 records have age 1024 - 895 = 129
// and go, while 24 have age 1024 - 896 = 128 and stay. In the last row all are over the age, at
// 130 and 129, but 1025 is no multiple of 64 and all 1,024 stay.
TEST_F(TextureResolution, HousekeepingDropsRecordsOlderThan128RevisionsAtAThreshold) {
  struct Case {
    const char* name;
    uint32_t recent;   // records validated at revision 896
    uint64_t target;   // the revision the invalidation reaches
    size_t left;
  };
  // 1,000 records validated at revision 895; at 1,024 that is age 129.
  const std::vector<Case> cases{
      {"1,024 records at a multiple of 64: age 129 goes, 128 stays", 24, 1024, 24},
      {"1,023 records: below the threshold", 23, 1024, 1023},
      {"not a multiple of 64", 24, 1025, 1024},
  };
  for (const Case& c : cases) {
    SetUp();
    const auto draw_many = [](uint32_t first, uint32_t count) {
      for (uint32_t id = first; id < first + count; ++id) {
        GXTexObj obj = direct(g_texels.data(), 8, 8, GX_TF_I8, id);
        // All these objects use the same texels. With one shared source only the first would get a
        // record, and the table would never reach the threshold.
        obj.generation = id;  // a source of its own
        draw(0, obj);
      }
    };
    test_seams::set_static_texture_cache_validation_revision(895);
    draw_many(1, 1000);
    test_seams::set_static_texture_cache_validation_revision(896);
    draw_many(1001, c.recent);
    test_seams::set_static_texture_cache_validation_revision(c.target - 1);
    invalidate_static_texture_cache();
    ASSERT_EQ(revision(), c.target) << c.name;
    EXPECT_EQ(sizes().textureObjects, c.left) << c.name;
    EXPECT_TRUE(test_seams::texture_object_cached(1001)) << c.name;
  }
}

TEST_F(TextureResolution, ARevisionWrapClearsEverythingAndRestartsAtOne) {
  const GXTexObj obj = direct(g_texels.data(), 16, 16, GX_TF_IA8, 1);
  load_tlut(0, g_palette.data(), 16, 5, 1);
  draw(1, indexed(g_otherTexels.data(), 16, 16, GX_TF_C4, 2, 0));
  test_seams::set_static_texture_cache_validation_revision(std::numeric_limits<uint64_t>::max());
  // Stamps a record with the largest revision. The next step up would wrap to 0, and old stamps
  // could then match a revision used again, so everything is dropped and counting starts at 1.
  draw(0, obj);
  ASSERT_GT(sizes().textureObjects, 0u);
  invalidate_static_texture_cache();
  EXPECT_EQ(revision(), 1u);
  const test_seams::TextureCacheSizes s = sizes();
  EXPECT_EQ(s.textureObjects + s.tlutObjects + s.staticSources + s.paletteSources + s.sourceKeys +
                s.paletteSourceKeys + s.frontValid,
            0u);
  // Nothing is left to vouch for the data: the object uploads again.
  const uint32_t uploads = FakeFactory::staticTextures;
  draw(0, obj);
  EXPECT_EQ(FakeFactory::staticTextures, uploads + 1);
}

TEST_F(TextureResolution, AReloadedPaletteGivesANewExpansion) {
  std::array<uint8_t, 32> palette{};
  load_tlut(0, palette.data(), 16, 7, 1);
  const GXTexObj obj = indexed(g_texels.data(), 16, 16, GX_TF_C4, 1, 0);
  draw(0, obj);
  EXPECT_EQ(FakeFactory::staticTextures, 1u);
  ASSERT_EQ(FakeFactory::labels.back(), "GX Static Palette Texture");
  EXPECT_EQ(slot(0).texObj.format, GX_TF_RGBA8_PC);
  draw(0, obj);
  EXPECT_EQ(FakeFactory::staticTextures, 1u);

  // The game reloads the palette with other bytes: same ID, next generation.
  palette[0] = 0xFF;
  load_tlut(0, palette.data(), 16, 7, 2);
  draw(0, obj);
  EXPECT_EQ(FakeFactory::staticTextures, 2u);
  // The expansion made from the first generation stays beside the new one: a reload adds a source
  // and does not replace it.
  EXPECT_EQ(sizes().paletteSources, 2u);
}

TEST_F(TextureResolution, EvictingATlutDropsOnlyItsDependents) {
  std::array<uint8_t, 32> first{};
  std::array<uint8_t, 32> second{};
  load_tlut(0, first.data(), 16, 7, 1);
  load_tlut(1, second.data(), 16, 8, 1);
  draw(0, indexed(g_texels.data(), 16, 16, GX_TF_C4, 1, 0));
  draw(1, indexed(g_otherTexels.data(), 16, 16, GX_TF_C4, 2, 1));
  ASSERT_EQ(test_seams::tlut_dependents(7), std::vector<uint32_t>{1});
  ASSERT_EQ(sizes().paletteSources, 2u);

  evict_tlut_object(7);
  EXPECT_FALSE(test_seams::texture_object_cached(1));
  EXPECT_TRUE(test_seams::texture_object_cached(2));
  EXPECT_EQ(sizes().paletteSources, 1u);
  EXPECT_EQ(sizes().paletteSourceKeys, 1u);
  EXPECT_EQ(test_seams::tlut_dependents(8), std::vector<uint32_t>{2});
  EXPECT_EQ(g_gxState.tluts[0].flags & 0x80, 0x80);
  EXPECT_EQ(g_gxState.tluts[1].flags & 0x80, 0);
}

TEST_F(TextureResolution, AButtonIconStyleChangeInvalidatesBeforeResolving) {
  draw(0, direct(g_texels.data(), 8, 8, GX_TF_I8, 1));
  // The change is noticed during the next draw. If it were handled after resolving, the memo just
  // made for map 1 would be thrown away as well; instead only the old one for map 0 goes.
  FakeFactory::styleChange = true;
  draw(1, direct(g_otherTexels.data(), 8, 8, GX_TF_I8, 2));
  EXPECT_EQ(revision(), 2u);
  EXPECT_FALSE(test_seams::resolve_memo_valid(0));
  EXPECT_TRUE(test_seams::resolve_memo_valid(1));
}

// An address maps to the corner of its block, not to the texel inside it. Block 9 of I4 is column
// 1 of row 1, as 9 = 8 + 1, which gives (8, 8). I8 has 8x4 blocks, so block 3 starts at (24, 0),
// and the 5 extra bytes change nothing. Block 17 of RGBA8 is 16 + 1, giving (4, 4).
TEST_F(TextureResolution, PatchTargetsFindTheTexelOfAnAddress) {
  struct Case {
    const char* name;
    GXTexFmt format;
    uint32_t offset;
    uint32_t x, y;
  };
  // 64 texels wide: I4 has 8 blocks of 8x8 per row, RGBA8 16 of 4x4 in 64 bytes.
  const std::vector<Case> cases{
      {"I4, block 9", GX_TF_I4, 9 * 32, 8, 8},
      {"I8, block 3", GX_TF_I8, 3 * 32 + 5, 24, 0},
      {"RGBA8, block 17", GX_TF_RGBA8, 17 * 64, 4, 4},
      {"RGB565, block 16", GX_TF_RGB565, 16 * 32, 0, 4},
  };
  for (const Case& c : cases) {
    SetUp();
    draw(0, direct(g_texels.data(), 64, 16, c.format, 1));
    const std::vector<PatchTarget> targets = find_patch_targets(g_texels.data() + c.offset);
    ASSERT_EQ(targets.size(), 1u) << c.name;
    EXPECT_EQ(targets[0].texture, slot(0).texture) << c.name;
    EXPECT_EQ(targets[0].x, c.x) << c.name;
    EXPECT_EQ(targets[0].y, c.y) << c.name;
  }
  EXPECT_TRUE(find_patch_targets(g_otherTexels.data()).empty());
}

}  // namespace

namespace {

using namespace texres_test;

alignas(32) std::array<uint8_t, 32 * 32 * 4> g_switchTexels{};

TEST_F(TextureResolution, DebugSwitchesBypassTheMemosAndTheCaches) {
  struct Case {
    const char* name;
    const char* variable;
    uint32_t uploads;        // after three draws of one object
    size_t textureObjects;   // records left
  };
  const std::vector<Case> cases{
      {"no switch: one upload, cached", nullptr, 1, 1},
      {"HALVQ_NO_TEXMEMO: every draw looks again, the caches answer", "HALVQ_NO_TEXMEMO", 1, 1},
      {"QLN_TEX_NOCACHE: the memo answers, nothing cached", "QLN_TEX_NOCACHE", 1, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.variable != nullptr) {
      setenv(c.variable, "1", 1);
    }
    const GXTexObj obj = direct(g_switchTexels.data(), 32, 32, GX_TF_RGBA8, 1);
    draw(0, obj);
    // Taken after the first draw, so that only the two repeats count: they add 2 lookups when the
    // memo is bypassed and 0 when it answers.
    const uint64_t lookups = counters().copyLookups;
    draw(0, obj);
    draw(0, obj);
    // The environment belongs to the whole process, so the switch is cleared before the checks and
    // cannot reach the next row or test.
    if (c.variable != nullptr) {
      unsetenv(c.variable);
    }
    EXPECT_EQ(FakeFactory::staticTextures, c.uploads) << c.name;
    EXPECT_EQ(sizes().textureObjects, c.textureObjects) << c.name;
    const bool memoBypassed = c.variable != nullptr && std::string(c.variable) == "HALVQ_NO_TEXMEMO";
    EXPECT_EQ(counters().copyLookups - lookups, memoBypassed ? 2u : 0u) << c.name;
  }
}

TEST_F(TextureResolution, TheTextureProbePrintsEachNewPairOnceAndTheMissingHandles) {
  setenv("HALVQ_TEX_PROBE", "1", 1);
  testing::internal::CaptureStderr();
  draw(0, direct(g_switchTexels.data(), 32, 32, GX_TF_RGBA8, 1));
  draw(1, direct(g_switchTexels.data(), 32, 32, GX_TF_RGBA8, 2));  // same pair
  draw(2, indexed(g_switchTexels.data(), 8, 8, GX_TF_C8, 3, 25));
  const std::string log = testing::internal::GetCapturedStderr();
  unsetenv("HALVQ_TEX_PROBE");
  size_t pairs = 0;
  for (size_t at = log.find("[texprobe] frame "); at != std::string::npos; at = log.find("[texprobe] frame ", at + 1)) {
    ++pairs;
  }
  EXPECT_EQ(pairs, 1u) << log;
  EXPECT_NE(log.find(" 32x32 fmt 6 from ram gpu "), std::string::npos) << log;
  EXPECT_NE(log.find("[texprobe] NO HANDLE map 2 tex "), std::string::npos) << log;
  EXPECT_NE(log.find(" 8x8 fmt 9\n"), std::string::npos) << log;
}

}  // namespace
