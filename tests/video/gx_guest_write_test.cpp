// Guest-write tracking: which pages a reported write advances, which
// texture objects and palettes it marks, how the interval list keeps up
// with objects that move, and the renderer's two hooks, one of them driven
// from another thread.
#include <map>
#include <random>
#include <thread>

#include "easel/gfx/guest_write.h"
#include "tests/video/write_test_support.h"

namespace write_test {
namespace {

using GxGuestWriteTest = WriteTest;
using GxGuestWrite::g_generations;

// Page index -> how far it advanced since the snapshot.
std::map<uint32_t, uint32_t> AdvancedPages(const std::array<uint32_t, GxGuestWrite::kPageCount>& before) {
  // Only changed pages get an entry, so comparing the result with an expected map also fails on a
  // page that advanced without being expected. An empty map means that nothing moved.
  std::map<uint32_t, uint32_t> advanced;
  for (uint32_t page = 0; page < GxGuestWrite::kPageCount; ++page) {
    const uint32_t now = g_generations[page].load();
    if (now != before[page]) advanced[page] = now - before[page];
  }
  return advanced;
}

std::array<uint32_t, GxGuestWrite::kPageCount> Snapshot() {
  // The pages are loaded one after another, so the copy is consistent only while no other thread
  // reports writes.
  std::array<uint32_t, GxGuestWrite::kPageCount> pages{};
  for (uint32_t page = 0; page < GxGuestWrite::kPageCount; ++page) pages[page] = g_generations[page].load();
  return pages;
}

TEST_F(GxGuestWriteTest, AWriteAdvancesEveryPageItTouchesOnce) {
  // A page is 64 KiB of canonical address. 0x8001FFFF, 0xC001FFFF and 0x0001FFFF all become
  // 0x0001FFFF, page 1, and a second byte there reaches page 2. MEM2 at 0x90010000 becomes
  // 0x10010000, page 0x1001. In the last case 0x17FF0000 + 0xFFFFFFFF would wrap in 32 bits to
  // 0x17FEFFFF, an end below the start, yet the page must still advance.
  struct Case {
    const char* name;
    uint32_t address;
    uint32_t length;
    std::map<uint32_t, uint32_t> advanced;
  };
  const Case cases[] = {
      {"length 0 changes nothing", 0x8001FFFF, 0, {}},
      {"one byte at a page's last byte: that page", 0x8001FFFF, 1, {{0x0001, 1}}},
      {"two bytes there: that page and the next", 0x8001FFFF, 2, {{0x0001, 1}, {0x0002, 1}}},
      {"the uncached view: the same pages", 0xC001FFFF, 2, {{0x0001, 1}, {0x0002, 1}}},
      {"the physical view: the same pages", 0x0001FFFF, 2, {{0x0001, 1}, {0x0002, 1}}},
      {"MEM2 through its cached view", 0x90010000, 0x10000, {{0x1001, 1}}},
      {"no canonical form: no page", 0x20000000, 0x1000, {}},
      {"an end past 0x18000000 stops at page 0x17FF", 0xD7FFFFF0, 0x100, {{0x17FF, 1}}},
      {"a length that would wrap 32 bits", 0x17FF0000, 0xFFFFFFFF, {{0x17FF, 1}}},
  };
  for (const Case& c : cases) {
    // A fresh snapshot for each case keeps the advances of earlier cases out of the comparison.
    const auto before = Snapshot();
    GxNotifyGuestRamDmaWrite(c.address, c.length);
    EXPECT_EQ(AdvancedPages(before), c.advanced) << c.name;
  }
  // The display-list notice advances pages the same way, and only pages.
  const auto before = Snapshot();
  const uint64_t copiesBefore = g_invalidateCopiesStandIn.calls;
  GxNotifyDisplayListMemoryWrite(0x8001FFFF, 2);
  // With length 0, page 3 must be absent from the map below.
  GxNotifyDisplayListMemoryWrite(0x80030000, 0);
  EXPECT_EQ(AdvancedPages(before), (std::map<uint32_t, uint32_t>{{0x0001, 1}, {0x0002, 1}}));
  EXPECT_EQ(g_invalidateCopiesStandIn.calls, copiesBefore);
}

TEST_F(GxGuestWriteTest, AWriteDropsCopyDestinationsWithTheAddressAsGiven) {
  GxNotifyGuestRamDmaWrite(0xC0123400, 0x40);
  EXPECT_EQ(g_invalidateCopiesStandIn.calls, 1u);
  EXPECT_EQ(g_invalidateCopiesStandIn.lastAddress, 0xC0123400u);
  EXPECT_EQ(g_invalidateCopiesStandIn.lastLength, 0x40u);
  GxNotifyGuestRamDmaWrite(0x80123400, 0);
  EXPECT_EQ(g_invalidateCopiesStandIn.calls, 1u) << "length 0 does nothing";
}

// 32 x 16 I8 is 0x200 bytes of texels.
void InitI8(uint32_t object, uint32_t image) { GX__InitTexObj(object, image, 32, 16, 1, 0, 0, 0); }

// Both ranges are half-open, so touching ends do not overlap. Texels from -0x200 are 0x200 long
// and stop at the range start, unmarked; from -0x1E0 they run 0x20 bytes into the range and are
// marked.
TEST_F(GxGuestWriteTest, ATextureIsMarkedExactlyWhenItsTexelsOverlapTheWrite) {
  constexpr uint32_t kRange = 0x80300000;
  constexpr uint32_t kLength = 0x20;
  struct Case {
    const char* name;
    int32_t offset;  // of the texels from the range start
    bool dirty;
  };
  const Case cases[] = {
      {"starts 0x100 before, 0x200 long", -0x100, true},
      {"ends exactly at the range start", -0x200, false},
      {"ends one block into the range", -0x1E0, true},
      {"starts at the range start", 0, true},
      {"starts at the range end", kLength, false},
      {"far beyond", 0x10000, false},
  };
  uint32_t object = 0x80500000;
  // The increment comes before the call, so the first object sits at 0x80500020; the checking loop
  // below repeats the same steps to match objects to cases. Negative offsets wrap in unsigned
  // arithmetic and so subtract from the range start.
  for (const Case& c : cases) InitI8(object += 0x20, kRange + c.offset);
  // A large texture far before the range reaches into it: 256 x 256 RGBA8
  // is 0x40000 bytes from 0x20000 before.
  GX__InitTexObj(0x80510000, kRange - 0x20000, 256, 256, 6, 0, 0, 0);
  // Clearing after all the inits means that a mark seen later comes from the write alone.
  ClearAllTexDirty();

  GxNotifyGuestRamDmaWrite(kRange, kLength);
  object = 0x80500000;
  for (const Case& c : cases) EXPECT_EQ(TexDirty(object += 0x20), c.dirty) << c.name;
  EXPECT_TRUE(TexDirty(0x80510000)) << "the large texture";
}

TEST_F(GxGuestWriteTest, EveryViewOfAnAddressMarksTheSameObjects) {
  constexpr uint32_t kOffset = 0x00300000;
  for (const uint32_t view : {0x80000000u, 0xC0000000u, 0x00000000u}) {
    // Each view starts with empty shadows, so a mark cannot be left over from the view before it.
    TexObjShadowTesting::Reset();
    TlutShadowTesting::Reset();
    InitI8(0x80500000, 0x80000000 + kOffset);
    InitI8(0x80500020, 0x80000000 + kOffset + 0x1000);
    // The palettes are given by uncached addresses and the textures by cached ones, so a match
    // needs both the object's address and the write's address made canonical. The write at +0x100
    // lies inside the first texture's 0x200 bytes and on the first palette's first entries; the
    // other two objects start well past it.
    GX__InitTlutObj(0x80500100, 0xC0000000 + kOffset + 0x100, 2, 16);
    GX__InitTlutObj(0x80500120, 0xC0000000 + kOffset + 0x2000, 2, 16);
    ClearAllTexDirty();
    ClearTlutDirty(0x80500100);
    ClearTlutDirty(0x80500120);

    GxNotifyGuestRamDmaWrite(view + kOffset + 0x100, 4);
    EXPECT_TRUE(TexDirty(0x80500000)) << std::hex << view;
    EXPECT_FALSE(TexDirty(0x80500020)) << std::hex << view;
    EXPECT_TRUE(TlutMeta(0x80500100).dirty) << std::hex << view;
    EXPECT_FALSE(TlutMeta(0x80500120).dirty) << std::hex << view;
  }
  // An address of no RAM view finds nothing.
  ClearAllTexDirty();
  ClearTlutDirty(0x80500100);
  // The objects of the last round are still registered, so a mark here would mean that 0x20000000
  // was wrongly mapped onto their memory.
  GxNotifyGuestRamDmaWrite(0x20000000 + kOffset + 0x100, 4);
  EXPECT_FALSE(TexDirty(0x80500000));
  EXPECT_FALSE(TlutMeta(0x80500100).dirty);
}

TEST_F(GxGuestWriteTest, APaletteIsMarkedByItsOwnBytesOnly) {
  constexpr uint32_t kPalette = 0x00400000;  // 16 entries: 32 bytes
  struct Case {
    const char* name;
    uint32_t address;
    uint32_t length;
    bool dirty;
  };
  const Case cases[] = {
      {"its last byte", kPalette + 31, 1, true},
      {"the byte after it", kPalette + 32, 1, false},
      {"the byte before it", kPalette - 1, 1, false},
      {"the byte before and its first", kPalette - 1, 2, true},
      {"a wide write over it", kPalette - 0x1000, 0x2000, true},
  };
  GX__InitTlutObj(0x80500000, 0x80000000 + kPalette, 1, 16);
  // A second palette far away widens the bounds around the first.
  GX__InitTlutObj(0x80500020, 0x80100000, 1, 256);
  for (const Case& c : cases) {
    // Marks stay until cleared, so without this a case that expects no mark would see the one
    // before it.
    ClearTlutDirty(0x80500000);
    GxNotifyGuestRamDmaWrite(c.address, c.length);
    EXPECT_EQ(TlutMeta(0x80500000).dirty, c.dirty) << c.name;
  }
}

TEST_F(GxGuestWriteTest, UnusablePalettesWidenNoBoundsAndAreNeverMarked) {
  GX__InitTlutObj(0x80500000, 0x80400000, 3, 16);  // format 3
  GX__InitTlutObj(0x80500020, 0x80400100, 1, 0);   // no entries
  GxNotifyGuestRamDmaWrite(0x80400000, 0x200);
  EXPECT_FALSE(TlutMeta(0x80500000).dirty);
  EXPECT_FALSE(TlutMeta(0x80500020).dirty);
  std::lock_guard lock(g_tlutObjMutex);
  // Equal start and end mean empty bounds. Had either palette been counted, the start would have
  // moved to its address.
  EXPECT_EQ(g_tlutObjBoundsStart, 0u);
  EXPECT_EQ(g_tlutObjBoundsEnd, 0u);
}

// Moves `count` of the objects to new texels after one object B shrank in
// place (B keeps the largest filed size up unless the list is rebuilt).
// Returns the largest filed size after the next write.
uint32_t MaxSizeAfterMoving(uint32_t count) {
  // The count must be at least 2, since the first object is expected to stay unmarked when the
  // last one is written.
  constexpr uint32_t kBig = 0x80600000;
  GX__InitTexObj(kBig, 0x80800000, 1024, 1024, 6, 0, 0, 0);  // 4 MiB
  for (uint32_t i = 0; i < count; ++i) InitI8(0x80500000 + 0x20 * i, 0x80300000 + 0x200 * i);
  // The write touches none of the objects; it is here because a write is what brings the interval
  // list up to date.
  GxNotifyGuestRamDmaWrite(0x80000000, 4);  // files everything
  EXPECT_EQ(g_texObjIntervalMaxSize, 0x400000u);

  // B keeps its address and drops to 8 x 8 x 4 = 0x100 bytes, so the recorded 0x400000 no longer
  // belongs to any object.
  GX__InitTexObj(kBig, 0x80800000, 8, 8, 6, 0, 0, 0);
  for (uint32_t i = 0; i < count; ++i) InitI8(0x80500000 + 0x20 * i, 0x80400000 + 0x200 * i);
  ClearAllTexDirty();
  // One byte at the start of the last object's new texels. For 65 objects that is 0x80408000, well
  // past the first object's end at 0x80400200.
  GxNotifyGuestRamDmaWrite(0x80400000 + 0x200 * (count - 1), 1);
  // Every moved object is filed under its new texels, the last one too.
  EXPECT_TRUE(TexDirty(0x80500000 + 0x20 * (count - 1)));
  EXPECT_FALSE(TexDirty(0x80500000));
  ClearAllTexDirty();
  // This covers all the old texels and none of the new ones. For 200 objects it ends at
  // 0x80319000, below 0x80400000, so a mark could only come from a stale interval.
  GxNotifyGuestRamDmaWrite(0x80300000, 0x200 * count);
  for (uint32_t i = 0; i < count; ++i) EXPECT_FALSE(TexDirty(0x80500000 + 0x20 * i)) << "old texels of " << i;
  std::lock_guard lock(g_texObjMutex);
  EXPECT_TRUE(g_texObjIntervalsPending.empty());
  // The size tells the two update paths apart: 0x400000 survives when objects are refiled singly,
  // while a rebuild finds 0x200, the I8 objects' size, as the largest left.
  return g_texObjIntervalMaxSize;
}

TEST_F(GxGuestWriteTest, SixtyFiveMovedObjectsAreRefiledOneByOne) {
  EXPECT_EQ(MaxSizeAfterMoving(65), 0x400000u) << "no rebuild lowered the largest size";
}

TEST_F(GxGuestWriteTest, TwoHundredMovedObjectsRebuildTheList) {
  EXPECT_EQ(MaxSizeAfterMoving(200), 0x200u) << "a rebuild measured the list afresh";
}

// Against a plain overlap test of every object: random objects, moves,
// resizes and writes.
TEST_F(GxGuestWriteTest, MarkingAgreesWithABruteForceOverlapTest) {
  // The fixed seed lets a failing round be repeated with the same build.
  std::mt19937 random(45);
  constexpr uint32_t kObjects = 300;
  const uint32_t formats[] = {0, 1, 3, 5, 6, 8, 14, 0x3F};
  for (int round = 0; round < 120; ++round) {
    // About a third of the rounds change 100 objects at once and the rest 0 to 7, so large
    // batches, small ones and rounds without changes are all mixed. One object may be drawn
    // several times in a batch.
    const uint32_t changes = random() % 3 == 0 ? 100 : random() % 8;
    for (uint32_t i = 0; i < changes; ++i) {
      const uint32_t object = 0x80500000 + 0x20 * (random() % kObjects);
      const uint32_t image = 0x80300000 + 0x20 * (random() % 0x4000);
      const uint32_t size = 1u << (random() % 8);
      GX__InitTexObj(object, image, size, size, formats[random() % 8], 0, 0, random() % 2);
    }
    ClearAllTexDirty();
    // Texels start within 0x80000 bytes of 0x80300000, and a 128 x 128 texture of four bytes per
    // texel adds 0x10000, hence the span of 0x90000.
    const uint32_t address = 0x80300000 + random() % 0x90000;
    const uint32_t length = 1 + random() % 0x800;
    // Adding 0x40000000 turns the cached address into its uncached view, which must mark the same
    // objects.
    GxNotifyGuestRamDmaWrite(random() % 2 != 0 ? address : address + 0x40000000, length);

    std::lock_guard lock(g_texObjMutex);
    // 64-bit values keep the sums below from wrapping. The expected result uses the cached address
    // even when the write went through the uncached one.
    const uint64_t a = CanonicalizeGxMainRamAddress(address);
    for (auto& [key, slot] : g_TexObjMeta) {
      const uint64_t start = CanonicalizeGxMainRamAddress(slot.meta.dataAddress);
      // A size of 0 counts as no texels, so such an object must stay unmarked wherever it lies.
      const uint64_t size = TexObjIntervalSize(slot);
      const bool overlaps = size != 0 && a < start + size && start < a + length;
      ASSERT_EQ(slot.meta.dirty, overlaps) << "round " << round << " object " << std::hex << key;
    }
    // The order is checked after each round, since a misplaced interval might not affect that
    // round's marks.
    ASSERT_TRUE(std::is_sorted(g_texObjIntervals.begin(), g_texObjIntervals.end(), TexObjIntervalLess));
  }
}

// ---- The renderer's hooks.

const void* HostOf(uint32_t guest) { return Memory::GetPointer(guest); }

TEST_F(GxGuestWriteTest, TheGenerationHookSumsThePagesOfTrackedRanges) {
  // Hooks are cleared first so that the checks below can only pass through the install call.
  easel_set_guest_write_hooks(nullptr, nullptr);
  GxGuestWrite::InstallEaselHooks();
  ASSERT_EQ(easel::g_guestWriteGenerationHook.load(), &GxGuestWrite::GuestWriteGenerationHook);
  ASSERT_EQ(easel::g_guestWriteNotifyHook.load(), &GxGuestWrite::GuestWriteNotifyHook);
  constexpr uint64_t kNotTracked = ~uint64_t{0};
  const int local = 0;

  // Three pages: 0x0030 to 0x0032.
  const void* range = HostOf(0x8030FFF0);
  EXPECT_EQ(easel::guest_write_generation(range, 0x20010), 0u) << "untouched";
  GxGuestWrite::GuestWriteNotifyHook(range, 0x20010);
  EXPECT_EQ(easel::guest_write_generation(range, 0x20010), 3u) << "one notify over three pages";
  GxNotifyGuestRamDmaWrite(0xC0310000, 1);
  // Page 0x31 is now at 2 and its neighbours at 1, which gives 1 + 2 + 1 = 4.
  EXPECT_EQ(easel::guest_write_generation(range, 0x20010), 4u) << "a reported write in the middle page";
  // Zero here is a real sum over an untouched page; an untracked range would give kNotTracked
  // instead.
  EXPECT_EQ(easel::guest_write_generation(HostOf(0x90010000), 16), 0u) << "MEM2 is tracked";
  // Guest memory hands out one host view per bank, whichever guest view
  // the pointer was asked for.
  EXPECT_EQ(easel::guest_write_generation(HostOf(0x00310000), 16), 2u) << "through the physical view";
  EXPECT_EQ(easel::guest_write_generation(HostOf(0xC0310000), 16), 2u) << "through the uncached view";

  struct Case {
    const char* name;
    const void* pointer;
    uint64_t size;
  };
  // Each range must be refused whole. The MEM1 case begins 16 bytes before the bank's end and runs
  // 16 past it, and 0x100000000 would become 0 if cut to 32 bits.
  const Case untracked[] = {
      {"a host address outside guest memory", &local, 4},
      {"a range running past MEM1", HostOf(0x817FFFF0), 0x20},
      {"null", nullptr, 16},
      {"zero bytes", range, 0},
      {"more than 32 bits of bytes", HostOf(0x90000000), 0x100000000ull},
  };
  for (const Case& c : untracked) EXPECT_EQ(easel::guest_write_generation(c.pointer, c.size), kNotTracked) << c.name;

  // The notify hook marks no shadow.
  GX__InitTexObj(0x80500000, 0x80300000, 32, 16, 1, 0, 0, 0);
  ClearAllTexDirty();
  // Without this, the object could stay unmarked merely because it was not yet in the list.
  GxNotifyGuestRamDmaWrite(0x80000000, 1);  // files the object
  easel::notify_guest_write(HostOf(0x80300000), 16);
  EXPECT_FALSE(TexDirty(0x80500000));
  // One advance comes from the three-page notify at the start and one from the notify just above.
  EXPECT_EQ(g_generations[0x30].load(), 2u);
  // The hooks are global, so they are removed before other tests run.
  easel_set_guest_write_hooks(nullptr, nullptr);
}

TEST(GxGuestWriteAliases, WithoutAHostViewOfMem2TheRendererGetsNoHooks) {
  // The threadsafe style runs the test in a freshly started process, so the MEM1-only setup
  // neither inherits this process's guest memory nor changes it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, 0 only if both hooks are null and the alias table has
  // MEM1 alone. The message is matched against what the child wrote to stderr.
  EXPECT_EXIT(
      {
        Memory::Init(0x1800000);  // MEM1 only
        easel_set_guest_write_hooks(nullptr, nullptr);
        GxGuestWrite::InstallEaselHooks();
        const bool none = easel::g_guestWriteGenerationHook.load() == nullptr &&
                          easel::g_guestWriteNotifyHook.load() == nullptr;
        const bool aliases = GxGuestWrite::g_aliases[0].guestBase == 0x80000000 &&
                             GxGuestWrite::g_aliases[0].size == 0x1800000 &&
                             GxGuestWrite::g_aliases[1].hostBase == nullptr && GxGuestWrite::g_aliases[1].size == 0;
        std::exit(none && aliases ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "\\[gx\\] guest RAM host aliases unavailable; texture source write tracking disabled\n");
}

// The renderer's write-back notifies from whatever thread completes its
// buffer mapping while the guest thread reports its own writes.
TEST_F(GxGuestWriteTest, TheNotifyHookRunsOnAnotherThreadBesideGuestWrites) {
  GxGuestWrite::InstallEaselHooks();
  GX__InitTexObj(0x80500000, 0x80300000, 32, 16, 1, 0, 0, 0);
  constexpr int kRounds = 20000;
  // The 0x20 bytes straddle a page boundary, 16 in page 0x30 and 16 in page 0x31, so each report
  // advances two counters.
  const void* range = HostOf(0x8030FFF0);
  std::thread renderer([range] {
    for (int i = 0; i < kRounds; ++i) easel::notify_guest_write(range, 0x20);
  });
  uint64_t lastSeen = 0;
  bool monotonic = true;
  for (int i = 0; i < kRounds; ++i) {
    GxNotifyGuestRamDmaWrite(0x8030FFF0, 0x20);
    const uint64_t seen = easel::guest_write_generation(range, 0x20);
    // The guest thread's own write has advanced both pages before the read, so the sum must grow
    // strictly whatever the other thread does. A constant kNotTracked would fail in the second
    // round.
    monotonic = monotonic && seen > lastSeen;
    lastSeen = seen;
  }
  // The exact totals hold only once the other thread has finished, and the hooks must stay
  // installed until then.
  renderer.join();
  EXPECT_TRUE(monotonic);
  // Each thread adds 20000 to each page, 40000 together. A lost update between the threads would
  // leave the count short.
  EXPECT_EQ(g_generations[0x30].load(), 2u * kRounds);
  EXPECT_EQ(g_generations[0x31].load(), 2u * kRounds);
  EXPECT_EQ(easel::guest_write_generation(range, 0x20), 4u * kRounds);
  easel_set_guest_write_hooks(nullptr, nullptr);
}

}  // namespace
}  // namespace write_test
