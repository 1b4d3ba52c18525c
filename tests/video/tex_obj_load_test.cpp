// Texture-object loads over real guest memory and the renderer's GX API:
// the rejections with their lines and the placeholder, the skip contract,
// the sanitised sampling state, the guest GX data block and a renderer that
// throws.
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "easel/gx/tex_buffer_size.h"
#include "runtime/video/gx_guest_write.h"
#include "runtime/video/gx_texture_binding.h"
#include "runtime/video/tex_coord_scale.h"
#include "runtime/video/tex_obj_load.h"
#include "runtime/video/tex_obj_shadow.h"
#include "runtime/video/display_list_host.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"
#include "tests/config/config_test_support.h"
#include "tests/video/write_test_support.h"

namespace bridge_test {
namespace {

// Loads guest texture objects and judges each load by the packets it sends, the line it prints on
// stderr and the state kept for the map in g_boundTexMaps. A test writes a 32-byte record into
// guest memory, or puts metadata straight into the object's shadow, and then loads it. Shadow and
// map state both outlive a load, which is what makes skipping possible, so loops that need a fresh
// start reset them between cases. Several tests load a good texture first, so that a later skip,
// rebind or cleared map can be told from the initial state.
constexpr uint32_t kObjA = 0x80300000;
constexpr uint32_t kObjB = 0x80300020;
constexpr uint32_t kBlock = 0x80002000;
constexpr uint32_t kData = 0x00100000;  // physical, as the record keeps it
// 24 MiB, the first physical address past main memory; the range tests place their texels relative
// to it.
constexpr uint32_t kMem1End = 0x01800000;

// A guest texture object in the console's 32-byte layout.
struct Record {
  uint32_t data = kData;
  uint32_t width = 64;
  uint32_t height = 32;
  uint32_t format = GX_TF_RGBA8;
  uint32_t wrapS = 0;
  uint32_t wrapT = 0;
  bool mipmap = false;
  // This is the code the record stores, not the GX filter number: 4 here is GX filter 1.
  uint32_t hwMinFilter = 4;  // linear
  uint32_t mag = 1;
  // LODs are kept in sixteenths, so 160 means 10.0 and 40 means 2.5.
  uint32_t minLod16 = 0;
  uint32_t maxLod16 = 0;
  uint32_t aniso = 0;
  // The value of the bit in place, not a 0 or 1. With it clear, a record without a data address
  // decodes to nothing.
  uint32_t flagsBit1 = 2;
  uint32_t userData = 0;
};

// Writes guest memory only and leaves the shadow alone, so a load may find a shadow that differs
// from the record. Fields are masked to their width in the record, and a value that is too large
// loses its high bits silently.
void WriteRecord(uint32_t object, const Record& r) {
  const uint32_t mode = (r.wrapS & 3) | (r.wrapT & 3) << 2 | (r.mag & 1) << 4 | (r.hwMinFilter & 7) << 5 |
                        (r.aniso & 3) << 19;
  Memory::Write32(object + 0x00, mode);
  Memory::Write32(object + 0x04, (r.minLod16 & 0xFF) | (r.maxLod16 & 0xFF) << 8);
  // Sizes are stored minus one in ten bits, so 64 x 32 becomes 63 and 31, and 1024 is the largest
  // side a record can carry. Only the low four bits of the format fit here: format 40 leaves 8,
  // and the word at 0x14 holds it whole.
  Memory::Write32(object + 0x08, ((r.width - 1) & 0x3FF) | ((r.height - 1) & 0x3FF) << 10 | (r.format & 15) << 20);
  // The address loses its low five bits: 0x00100000 is stored as 0x8000, so texels have to start
  // on a 32-byte boundary.
  Memory::Write32(object + 0x0C, (r.data >> 5) & 0xFFFFFF);
  Memory::Write32(object + 0x10, r.userData);
  Memory::Write32(object + 0x14, r.format);
  Memory::Write32(object + 0x18, 0);
  Memory::Write32(object + 0x1C, (r.mipmap ? 1u : 0u) | r.flagsBit1);
}

// The placeholder as the renderer sees it bound.
bool BindsPlaceholder(const std::vector<std::string>& packets, uint32_t map) {
  // The prefix stops before the rest of the line, which ends in a generation number, so any
  // placeholder binding on this map matches.
  const std::string prefix = "BIND_TEXTURE map " + std::to_string(map) + " data 0 1x1 format 6 ";
  for (const std::string& p : packets) {
    if (p.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Gives the first binding, or nothing when the load was skipped. A placeholder binding counts too,
// so a value alone does not prove that the real texture was bound.
std::optional<std::string> BindLine(const std::vector<std::string>& packets) {
  for (const std::string& p : packets) {
    if (p.rfind("BIND_TEXTURE", 0) == 0) return p;
  }
  return std::nullopt;
}

// Two states are equal when the contract would let a load be skipped between them, with its three
// extra flags off. The tests thus compare by the same rule as the skip itself.
bool SameState(const GxTextureBindingContract::State& a, const GxTextureBindingContract::State& b) {
  return GxTextureBindingContract::CanSkipHostLoad(a, b, false, false, false);
}

// A default state is what a map holds after it is cleared or given the placeholder.
bool IsZero(const GxTextureBindingContract::State& s) { return SameState(s, {}); }

class TexObjLoadTest : public write_test::WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    // Map state lives outside the fixture: a binding left by an earlier test could make a first
    // load here look like a repeat and be skipped.
    ClearBoundTexMaps();
    TexObjLoadTesting::ResetLogCounters();
    Memory::Write32(kGxDataBlockPointerAddress, kBlock);
  }

  // Loads and returns the packets the load appended.
  std::vector<std::string> Load(uint32_t object, uint32_t map) {
    // Drops what earlier calls left in the stream, which would otherwise count as this load's
    // packets.
    take_bytes();
    GX__LoadTexObj(object, map);
    return take_packets();
  }

  // Puts metadata straight into the object's shadow, as the texture-object
  // replacements would leave it.
  static void ShadowWith(uint32_t object, const TexObjMeta& meta) {
    // The guest record is not written, so this can set up values a record has no room for, such as
    // a width of 4097 or a filter of 9.
    std::lock_guard lock(g_texObjMutex);
    GetTexObjMeta(object).meta = meta;
  }

  // Returns a copy made under the lock, or default metadata when the object has no slot.
  static TexObjMeta SlotMeta(uint32_t object) {
    std::lock_guard lock(g_texObjMutex);
    const TexObjSlot* slot = FindTexObjSlot(object);
    return slot != nullptr ? slot->meta : TexObjMeta{};
  }
};

TexObjMeta Meta(uint16_t width, uint16_t height, uint32_t address = kData) {
  TexObjMeta m;
  m.dataAddress = address;
  m.width = width;
  m.height = height;
  m.format = GX_TF_RGBA8;
  return m;
}

TEST_F(TexObjLoadTest, RejectionsPrintTheirLineAndBindThePlaceholder) {
  struct Case {
    const char* name;
    void (*prepare)();
    const char* line;
  };
  // The cases depend on their order. The 4097 case writes no record and relies on the one left by
  // the case before it, which decodes to nothing and so lets the shadow stand. In the last case 64
  // x 32 at four bytes a texel needs 0x2000 bytes, but only 0x100 are left before the end of
  // memory.
  const Case cases[] = {
      {"a record that decodes to nothing", [] { WriteRecord(kObjA, Record{.data = 0, .format = 0, .flagsBit1 = 0}); },
       "[gx] GXLoadTexObj rejected reason=no-metadata oa=0x80300000 tid=1\n"},
      {"a zero data address", [] { WriteRecord(kObjA, Record{.data = 0}); },
       "[gx] GXLoadTexObj rejected reason=invalid-meta oa=0x80300000 tid=1 data=0x00000000 64x32\n"},
      {"a zero width in the shadow",
       [] {
         // No format, address or flag: the record is unusable, so its 64 x 32 cannot replace the
         // zero width put in the shadow.
         WriteRecord(kObjA, Record{.data = 0, .format = 0, .flagsBit1 = 0});
         ShadowWith(kObjA, Meta(0, 16));
       },
       "[gx] GXLoadTexObj rejected reason=invalid-meta oa=0x80300000 tid=1 data=0x00100000 0x16\n"},
      {"4097 x 16", [] { ShadowWith(kObjA, Meta(4097, 16)); },
       "[gx] GXLoadTexObj rejected reason=bad-dimensions oa=0x80300000 tid=1 4097x16 fmt=0x6\n"},
      {"format 40 cannot be loaded", [] { WriteRecord(kObjA, Record{.format = 40}); },
       "[gx] GXLoadTexObj rejected reason=unsupported-format oa=0x80300000 tid=1 fmt=0x28 64x32\n"},
      {"format 7 is unknown", [] { WriteRecord(kObjA, Record{.format = 7}); },
       "[gx] GXLoadTexObj rejected reason=unknown-format oa=0x80300000 tid=1 fmt=0x7 64x32\n"},
      {"format 61 is unknown", [] { WriteRecord(kObjA, Record{.format = 61}); },
       "[gx] GXLoadTexObj rejected reason=unknown-format oa=0x80300000 tid=1 fmt=0x3D 64x32\n"},
      {"data running past mapped memory", [] { WriteRecord(kObjA, Record{.data = kMem1End - 0x100}); },
       "[gx] GXLoadTexObj rejected reason=data-out-of-range oa=0x80300000 tid=1 data=0x017FFF00 size=0x2000 64x32 "
       "fmt=0x6 mip=0 maxLod=0 pc=0x00000000 lr=0x00000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the metadata of the previous case could answer for a record that should be
    // rejected.
    TexObjShadowTesting::Reset();
    WriteRecord(kObjB, Record{});
    // A good texture goes on map 1 first, so the cleared state checked below must come from the
    // rejection.
    ASSERT_TRUE(BindLine(Load(kObjB, 1)).has_value());
    ASSERT_FALSE(IsZero(g_boundTexMaps[1]));
    // The good load has just updated these two places; they are put back so that a write by the
    // rejected load would show.
    Memory::Write32(kBlock + 0x5FC, 0);
    Memory::Write16(kBlock + 2, 1);

    c.prepare();
    testing::internal::CaptureStderr();
    const auto packets = Load(kObjA, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(BindsPlaceholder(packets, 1)) << BindLine(packets).value_or("nothing bound");
    EXPECT_TRUE(IsZero(g_boundTexMaps[1]));
    // A rejected load leaves the guest block alone.
    EXPECT_EQ(Memory::Read32(kBlock + 0x5FC), 0u);
    EXPECT_EQ(Memory::Read16(kBlock + 2), 1u);
  }
}

// The limit is inclusive: 4096 is accepted here and 4097 is rejected above. The size goes in
// through the shadow because the record's ten bits stop at 1024.
TEST_F(TexObjLoadTest, ASideOf4096Passes) {
  ShadowWith(kObjA, Meta(4096, 16));
  const auto bound = BindLine(Load(kObjA, 3));
  ASSERT_TRUE(bound.has_value());
  EXPECT_NE(bound->find(" 4096x16 format 6 "), std::string::npos) << *bound;
}

TEST_F(TexObjLoadTest, AnInvalidMapIdBindsNothing) {
  WriteRecord(kObjA, Record{});
  Load(kObjA, 0);
  // This copies the state of the maps, so the loop below can tell whether the bad id changed one
  // of them.
  const auto before = g_boundTexMaps;
  testing::internal::CaptureStderr();
  const auto packets = Load(kObjA, 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gx] GXLoadTexObj: invalid tex map id 8 (oa=0x80300000)\n");
  // There is not even a placeholder, as no valid map exists to bind it to.
  EXPECT_TRUE(packets.empty());
  for (uint32_t map = 0; map < 8; ++map) EXPECT_TRUE(SameState(before[map], g_boundTexMaps[map])) << map;
  EXPECT_EQ(easel::gx::fifo::g_qlnAudit[3], 1u);
}

TEST_F(TexObjLoadTest, TheSameStateOnTheSameMapSkipsTheRenderer) {
  WriteRecord(kObjA, Record{});
  EXPECT_TRUE(BindLine(Load(kObjA, 0)).has_value());
  EXPECT_TRUE(Load(kObjA, 0).empty());
  // The skip is decided per map: map 0 holding this texture does not excuse the first load on map
  // 4.
  EXPECT_TRUE(BindLine(Load(kObjA, 4)).has_value());
  EXPECT_TRUE(Load(kObjA, 4).empty());
}

TEST_F(TexObjLoadTest, TwoIdenticalObjectsAtTwoAddressesAreNeverSkipped) {
  WriteRecord(kObjA, Record{});
  WriteRecord(kObjB, Record{});
  // The object's address is part of the compared state. Taking turns on one map means each load
  // finds the other object there and has to bind.
  for (uint32_t object : {kObjA, kObjB, kObjA, kObjB}) {
    SCOPED_TRACE(object);
    EXPECT_TRUE(BindLine(Load(object, 0)).has_value());
  }
}

TEST_F(TexObjLoadTest, OverwrittenTexelsAreUploadedAgain) {
  WriteRecord(kObjA, Record{});
  const auto first = BindLine(Load(kObjA, 0));
  ASSERT_TRUE(first.has_value());
  // The texels sit at physical 0x00100000 and the notice names 0x80100040, so it has to be matched
  // through the cached view. No guest byte changes here; the notice alone forces the upload.
  GxNotifyGuestRamDmaWrite(0x80000000 + kData + 0x40, 4);
  const auto again = BindLine(Load(kObjA, 0));
  ASSERT_TRUE(again.has_value());
  // The same renderer object with a new data generation.
  const auto generation = [](const std::string& line) { return std::stoul(line.substr(line.rfind(' ') + 1)); };
  // All up to the generation must match, which shows that the renderer object was reused and not
  // rebuilt.
  EXPECT_EQ(again->substr(0, again->rfind(" gen ")), first->substr(0, first->rfind(" gen ")));
  EXPECT_GT(generation(*again), generation(*first));
  EXPECT_TRUE(Load(kObjA, 0).empty());
}

TEST_F(TexObjLoadTest, APlaceholderForgetsWhatTheMapHeld) {
  WriteRecord(kObjA, Record{});
  WriteRecord(kObjB, Record{.format = 7});
  Load(kObjA, 2);
  EXPECT_TRUE(BindsPlaceholder(Load(kObjB, 2), 2));
  // Had the map kept its old state, this load would be skipped and the placeholder would stay
  // bound.
  const auto bound = BindLine(Load(kObjA, 2));
  ASSERT_TRUE(bound.has_value());
  EXPECT_FALSE(BindsPlaceholder({*bound}, 2));
}

TEST_F(TexObjLoadTest, LodRangeSetsTheBufferSize) {
  struct Case {
    const char* name;
    uint32_t width, height, maxLod16;
    bool mipmap;
    uint32_t lodCount;
    float maxLod;
  };
  // The larger side sets the limit: log2(256) = 8 and log2(128) = 7. In the third case 40 / 16 =
  // 2.5 is below log2(64) = 6, so the LOD stays 2.5 and the level count is its whole part, 2.
  const Case cases[] = {
      {"256 x 256 asking for 10 levels gets 8", 256, 256, 160, true, 8, 8.0f},
      {"1 x 1 gets none", 1, 1, 160, true, 0, 0.0f},
      {"a fraction is kept, the count cut", 64, 16, 40, true, 2, 2.5f},
      {"a non-square texture counts the larger side", 16, 128, 255, true, 7, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected size is worked out from the level count in the table, so a load that counted
    // levels differently would print another size.
    const uint32_t size = GXGetTexBufferSize(c.width, c.height, GX_TF_RGBA8, c.mipmap, c.lodCount);
    // Placed to end one 32-byte block past memory: the line shows the size
    // and LOD count the load computed.
    const uint32_t data = kMem1End - size + 32;
    WriteRecord(kObjA, Record{.data = data, .width = c.width, .height = c.height, .mipmap = c.mipmap,
                              .maxLod16 = c.maxLod16});
    TexObjShadowTesting::Reset();
    testing::internal::CaptureStderr();
    Load(kObjA, 0);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find(fmt::format("size=0x{:X} ", size)), std::string::npos) << line;
    EXPECT_NE(line.find(fmt::format(" mip=1 maxLod={} ", c.lodCount)), std::string::npos) << line;
    // One block earlier it fits.
    WriteRecord(kObjA, Record{.data = data - 32, .width = c.width, .height = c.height, .mipmap = c.mipmap,
                              .maxLod16 = c.maxLod16});
    EXPECT_TRUE(BindLine(Load(kObjA, 0)).has_value());
    EXPECT_EQ(SlotMeta(kObjA).maxLod, c.maxLod);
  }
}

// Gives one record several values out of range at once and checks them in the shadow, the guest
// block and the renderer object.
TEST_F(TexObjLoadTest, SamplingStateIsSanitised) {
  WriteRecord(kObjA, Record{.width = 256, .height = 256, .wrapS = 3, .wrapT = 3, .mipmap = true,
                            .hwMinFilter = 7, .minLod16 = 200, .maxLod16 = 160, .aniso = 3});
  Memory::Write32(kBlock + 0x5FC, 0x80000000);
  Memory::Write16(kBlock + 2, 1);
  Load(kObjA, 0);
  const TexObjMeta m = SlotMeta(kObjA);
  EXPECT_EQ(m.wrapS, 0u);
  EXPECT_EQ(m.wrapT, 0u);
  EXPECT_EQ(m.maxAnisotropy, 2u);
  // 160 / 16 = 10 is cut to 8, as log2(256) = 8. The minimum of 200 / 16 = 12.5 then comes down to
  // that maximum, not to its own limit.
  EXPECT_EQ(m.maxLod, 8.0f);
  EXPECT_EQ(m.minLod, 8.0f);
  EXPECT_FALSE(m.dirty);
  // Bit 0 is added and the bit set beforehand survives, so the word is updated and not
  // overwritten.
  EXPECT_EQ(Memory::Read32(kBlock + 0x5FC), 0x80000001u);
  EXPECT_EQ(Memory::Read16(kBlock + 2), 0u);
  // The renderer object carries the sanitised values.
  std::lock_guard lock(g_texObjMutex);
  // The slot is read in place, so the lock is held to the end of the test. It is taken only after
  // SlotMeta, which locks the same mutex.
  const GXTexObj& obj = FindTexObjSlot(kObjA)->host->obj;
  EXPECT_EQ(GXGetTexObjWrapS(&obj), 0u);
  EXPECT_EQ(obj.mode1 >> 8 & 0xFF, 8u * 16);
}

TEST_F(TexObjLoadTest, FiltersAndBiasAreSanitised) {
  struct Case {
    const char* name;
    uint32_t minFilter, magFilter;
    float bias;
    uint32_t wantMin, wantMag;
    float wantBias;
  };
  const Case cases[] = {
      {"filters 6 and 7 become linear-mip-linear", 6, 0, 0.0f, 5, 0, 0.0f},
      {"a filter above 7 becomes linear; any nonzero magnification is linear", 9, 7, 0.5f, 1, 1, 0.5f},
      {"a bias above 3.99 is cut", 2, 1, 9.0f, 2, 1, 3.99f},
      {"a bias below -4 is raised", 4, 1, -9.0f, 4, 1, -4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TexObjMeta m = Meta(32, 32);
    m.minFilter = c.minFilter;
    m.magFilter = c.magFilter;
    m.lodBias = c.bias;
    // The guest record is blank in this test and decodes to nothing, so these values reach the
    // load unchanged.
    ShadowWith(kObjA, m);
    Load(kObjA, 0);
    const TexObjMeta got = SlotMeta(kObjA);
    EXPECT_EQ(got.minFilter, c.wantMin);
    EXPECT_EQ(got.magFilter, c.wantMag);
    EXPECT_EQ(got.lodBias, c.wantBias);
  }
}

TEST_F(TexObjLoadTest, FormatSets) {
  for (uint32_t f = 0; f < 80; ++f) {
    // The two sets do not overlap, and a format in neither is reported as unknown: 40 is
    // unsupported, while 7 and 61 are unknown.
    const bool loadable = f <= 6 || (f >= 8 && f <= 10) || f == 14 || f == 17 || f == 19 || f == 22 || f == 38;
    const bool unsupported = f == 32 || f == 34 || f == 35 || (f >= 39 && f <= 44) || f == 48 || f == 57 ||
                             f == 58 || f == 60;
    EXPECT_EQ(TexObjLoad::IsLoadableFormat(f), loadable) << f;
    EXPECT_EQ(TexObjLoad::IsUnsupportedFormat(f), unsupported) << f;
  }
}

// Stands in for the renderer's load call. Its state is static because the hook is a plain function
// and has no object to carry it.
struct ThrowingRenderer {
  static inline int throwsLeft = 0;
  static inline bool throwStd = true;
  static inline std::vector<std::pair<const GXTexObj*, uint32_t>> loads;
  static void Load(GXTexObj* obj, uint32_t map) {
    // Recorded before the throw, so a failed call is counted as well.
    loads.emplace_back(obj, map);
    if (throwsLeft > 0) {
      // Lowered before throwing: with 1 set, the next call that comes through here goes on to the
      // renderer.
      --throwsLeft;
      if (throwStd) throw std::runtime_error("device lost");
      // Not derived from std::exception, so only a catch-all handler can stop it.
      throw 42;
    }
    GXLoadTexObj(obj, map);
  }
};

TEST_F(TexObjLoadTest, AThrowingRendererBindsThePlaceholderAndReleasesTheLock) {
  runtime_hooks::ScopedHooks<TexObjLoadCalls> hooks(g_texObjLoadCalls, TexObjLoadCalls{&ThrowingRenderer::Load});
  struct Case {
    const char* name;
    bool throwStd;
    const char* line;
  };
  const Case cases[] = {
      {"a standard exception names its message", true,
       "[gx] GXLoadTexObj rejected reason=host-exception (device lost) oa=0x80300000 tid=5 fmt=0x6 64x32 "
       "data=0x00100000\n"},
      {"anything else is unknown", false,
       "[gx] GXLoadTexObj rejected reason=host-exception-unknown oa=0x80300000 tid=5 fmt=0x6 64x32 "
       "data=0x00100000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TexObjShadowTesting::Reset();
    ClearBoundTexMaps();
    ThrowingRenderer::loads.clear();
    ThrowingRenderer::throwsLeft = 1;
    ThrowingRenderer::throwStd = c.throwStd;
    WriteRecord(kObjA, Record{});
    testing::internal::CaptureStderr();
    const auto packets = Load(kObjA, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(BindsPlaceholder(packets, 5));
    EXPECT_TRUE(IsZero(g_boundTexMaps[5]));
    // This fails if the exception left the mutex locked. When it succeeds the test owns the mutex
    // and must release it, or the next load would block.
    ASSERT_TRUE(g_texObjMutex.try_lock());
    g_texObjMutex.unlock();

    ThrowingRenderer::loads.clear();
    // The failure cleared the state of map 5, so the same object is tried again instead of being
    // skipped.
    const auto bound = BindLine(Load(kObjA, 5));
    ASSERT_TRUE(bound.has_value());
    EXPECT_NE(bound->find(" 64x32 format 6 "), std::string::npos) << *bound;
    ASSERT_EQ(ThrowingRenderer::loads.size(), 1u);
    EXPECT_EQ(g_boundTexMaps[5].texObjAddress, kObjA);
  }
}

TEST_F(TexObjLoadTest, DrawDumpFramesPrintEachLoad) {
  WriteRecord(kObjA, Record{.format = GX_TF_C8});
  // Frame 0 chosen by "drawdump.txt" in the working directory.
  const config_test::TempFolder folder;
  // The working directory belongs to the whole process, so it is saved here and restored below
  // even if an assertion ends the test early.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  std::ofstream(folder.path() / "drawdump.txt") << "0\n";
  ViTesting::ResetPresentation();
  ViRetrace::s_presentedXfbFrames.store(0);
  // Declared after the folder and therefore destroyed before it: the process has left the
  // directory by the time the folder object goes away.
  struct Restore {
    std::filesystem::path previous;
    ~Restore() {
      std::filesystem::current_path(previous);
      ViTesting::ResetPresentation();
    }
  } restore{previous};
  ASSERT_TRUE(QlnDumpFrame());
  const std::string first = write_test::StderrOf([&] { Load(kObjA, 2); });
  const std::string second = write_test::StderrOf([&] { Load(kObjA, 2); });
  const std::string line = "[gx] [drawdump] loadtex map 2 oa 0x80300000 data 0x00100000 64x32 fmt 0x9 pal 1 tlut 0 ";
  EXPECT_EQ(first, line + "skip 0 init 1 up 1\n");
  // The second load is skipped but still prints its line, with nothing initialised or uploaded.
  EXPECT_EQ(second, line + "skip 1 init 0 up 0\n");
}

TEST_F(TexObjLoadTest, AHostListRecordingBindsPersistentObjectsEveryTime) {
  // Clears the global flag on every way out, including a failed assertion, so later tests do not
  // run as if recording.
  struct ResetFlag {
    ~ResetFlag() { g_qlnEaselDlActive = false; }
  } reset;
  WriteRecord(kObjA, Record{});
  WriteRecord(kObjB, Record{.format = GX_TF_C8});
  g_qlnEaselDlActive = true;
  std::string lines;
  std::vector<std::string> binds;
  lines = write_test::StderrOf([&] {
    // The same object goes to the same map twice. Outside a recording the second load would be
    // skipped and send no binding.
    for (int i = 0; i < 2; ++i) binds.push_back(BindLine(Load(kObjA, 1)).value_or("nothing bound"));
  });
  // Both bound, both the same persistent object (same id and generation).
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0], binds[1]);
  EXPECT_NE(binds[0], "nothing bound");
  EXPECT_EQ(write_test::Count(lines, "[gx] [qlndl] recorded tex load map 1 data 0x00100000 64x32 fmt 0x6 pal 0\n"),
            2u);
  // A colour-index object is loaded as usual: once, then skipped.
  EXPECT_TRUE(BindLine(Load(kObjB, 3)).has_value());
  EXPECT_FALSE(BindLine(Load(kObjB, 3)).has_value());
}

TEST_F(TexObjLoadTest, ObjectsBuiltByTheReplacementsLoadOnceUntilTheyChange) {
  GX__InitTexObj(kObjA, 0x80000000 + kData, 64, 32, GX_TF_RGB5A3, 0, 0, 0);
  const auto first = BindLine(Load(kObjA, 0));
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find(" 64x32 format 5 "), std::string::npos) << *first;
  EXPECT_TRUE(Load(kObjA, 0).empty());

  // New filters rebuild the renderer object: loaded again, then skipped.
  GX__InitTexObjLOD(kObjA, 5, 1, 0.0f, 0.0f, 1.0f, 0, 1, 1);
  // Only sampling state changed, not the texels, and that is enough to end the skipping once.
  EXPECT_TRUE(BindLine(Load(kObjA, 0)).has_value());
  EXPECT_EQ(g_boundTexMaps[0].lodBias, 1.0f);
  EXPECT_TRUE(Load(kObjA, 0).empty());

  // Re-initialised over other texels: loaded from there.
  GX__InitTexObj(kObjA, 0x80000000 + kData + 0x4000, 64, 32, GX_TF_RGB5A3, 0, 0, 0);
  EXPECT_TRUE(BindLine(Load(kObjA, 0)).has_value());
  // The address was given in the cached view, 0x80104000, and is kept as physical 0x00104000.
  EXPECT_EQ(g_boundTexMaps[0].dataAddress, kData + 0x4000);
}

TEST_F(TexObjLoadTest, PreLoadedIgnoresTheRegion) {
  WriteRecord(kObjA, Record{});
  // The entry is called directly here, so the stream is drained by hand as Load would do.
  take_bytes();
  GX__LoadTexObjPreLoaded(kObjA, 0x80400000, 6);
  EXPECT_TRUE(BindLine(take_packets()).has_value());
  EXPECT_EQ(g_boundTexMaps[6].texObjAddress, kObjA);
}

}  // namespace
}  // namespace bridge_test
