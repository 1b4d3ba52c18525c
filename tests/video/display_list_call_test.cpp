// Calls of guest display lists: which way each list reaches the renderer
// (forwarded unchanged, set up and forwarded, flattened, interpreted), what
// the scan cache keeps and when it trusts a record, and the arrays handed
// over as host pointers.
#include <cstring>

#include "runtime/video/vertex_state_replacements.h"
#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

using DisplayListCallTesting::CacheRecords;
using DisplayListCallTesting::FindRecord;

// Format 0: position F32 XYZ by 8-bit index, colour 0 RGBA8 direct.
PipeBytes IndexedPositionLayout(uint32_t stride = 12) {
  PipeBytes p;
  p.cp(0x50, 2u << 9 | 1u << 13).cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14);
  p.cp(0xA0, kPositionArray).cp(0xB0, stride);
  return p;
}

// A triangle of the indexed layout with the given position indices.
PipeBytes& Triangle(PipeBytes& p, uint8_t a = 0, uint8_t b = 1, uint8_t c = 2) {
  p.draw(0x90, 0, 3);
  for (const uint8_t index : {a, b, c}) p.u8(index).u32(0xFF8040FFu + index);
  return p;
}

void WritePositions(uint32_t stride = 12, uint32_t count = 4) {
  for (uint32_t i = 0; i < count; ++i) {
    PutFloats(kPositionArray + i * stride, {static_cast<float>(i), 2.0f * i, 0.5f});
  }
}

class DisplayListCallTest : public DisplayListTest {
 protected:
  void SetUp() override {
    DisplayListTest::SetUp();
    WritePositions();
    Layout(IndexedPositionLayout());
  }
};

TEST_F(DisplayListCallTest, AStateOnlyListIsForwardedUnchanged) {
  PipeBytes list;
  list.bp(0x4000001F).xf(0x1000, {0x3F800000}).cp(0x30, 0x12).u8(0x00).u8(0x48);
  const Counters did = Call(kList, list.bytes);
  EXPECT_EQ(did.forwardedUnchanged, 1u);
  EXPECT_EQ(did.interpreted + did.forwardedSetUp, 0u);
  EXPECT_EQ(CacheRecords(), 0u);
  EXPECT_EQ(g_gxState.depthFunc, 7u) << "the renderer decoded the list";
  EXPECT_TRUE(DisplayListVertexStateTesting::AppliedEqualsShadow());
}

TEST_F(DisplayListCallTest, AnEaselCommandAfterStatePacketsIsForwardedUnchanged) {
  struct Case {
    const char* name;
    bool drawFirst;
    uint32_t unchanged;
    bool texMapsCleared;
  };
  const Case cases[] = {
      {"a CP write, then the Easel command: forwarded, memo cleared", false, 1, true},
      {"a draw before the Easel command: scanned, then interpreted, which passes the command on", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_boundTexMaps[2].dataAddress = 0x1234;
    PipeBytes list;
    list.cp(0x30, 0x12);
    if (c.drawFirst) Triangle(list);
    list.u8(0x50).u8(0x00).u8(0x35);  // the renderer's texture invalidation
    const Counters did = Call(kList, list.bytes);
    EXPECT_EQ(did.forwardedUnchanged, c.unchanged);
    EXPECT_EQ(did.interpreted, c.drawFirst ? 1u : 0u) << "the scan cannot step over the command";
    EXPECT_EQ(g_boundTexMaps[2].dataAddress == 0, c.texMapsCleared);
  }
}

TEST_F(DisplayListCallTest, OnlyListsUpTo64KiBAreCached) {
  struct Case {
    const char* name;
    uint32_t size;
    size_t records;
  };
  const Case cases[] = {{"65,537 bytes: never stored", 65537, 0}, {"65,536 bytes: stored", 65536, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayListCallTesting::Reset();
    PipeBytes list;
    Triangle(list);
    list.bytes.resize(c.size, 0x00);
    for (int call = 0; call < 2; ++call) {
      const Counters did = Call(kList, list.bytes);
      EXPECT_EQ(did.forwardedSetUp, 1u);
      EXPECT_EQ(did.walks > 0, call == 0 || c.records == 0) << "call " << call;
      EXPECT_EQ(did.dataHashes, call == 0 ? c.records : 0u);
    }
    EXPECT_EQ(CacheRecords(), c.records);
  }
}

TEST_F(DisplayListCallTest, AnUnchangedListIsNeitherHashedNorWalkedAgain) {
  PipeBytes list;
  Triangle(list);
  Call(kList, list.bytes);
  const Counters again = CallOnly(kList, static_cast<uint32_t>(list.bytes.size()));
  EXPECT_EQ(again.dataHashes, 0u);
  EXPECT_EQ(again.walks, 0u);
  EXPECT_EQ(again.forwardedSetUp, 1u);
  EXPECT_EQ(DrawnVertices(services), 6u) << "both triangles drawn";
  EXPECT_EQ(g_gxState.arrays[GX_VA_POS].data, static_cast<const void*>(Memory::GetPointer(kPositionArray)));
}

TEST_F(DisplayListCallTest, WrittenPagesAreValidatedByTheBytesHash) {
  PipeBytes list;
  Triangle(list);
  Call(kList, list.bytes);
  const uint32_t page = CanonicalizeGxMainRamAddress(kList) >> GxGuestWrite::kPageShift;

  // Identical bytes rewritten: one hash, the record kept with the new sum.
  GxGuestWrite::g_generations[page].fetch_add(1);
  const Counters same = Call(kList, list.bytes);
  EXPECT_EQ(same.dataHashes, 1u);
  EXPECT_EQ(same.walks, 0u);
  ASSERT_NE(FindRecord(kList, static_cast<uint32_t>(list.bytes.size())), nullptr);
  EXPECT_EQ(FindRecord(kList, static_cast<uint32_t>(list.bytes.size()))->pageGenerationSum, 1u);
  EXPECT_EQ(CallOnly(kList, static_cast<uint32_t>(list.bytes.size())).dataHashes, 0u) << "trusted again";

  // Other bytes: scanned again and the record replaced.
  PipeBytes other;
  Triangle(other, 2, 3, 1);
  GxGuestWrite::g_generations[page].fetch_add(1);
  const Counters changed = Call(kList, other.bytes);
  EXPECT_GT(changed.walks, 0u);
  EXPECT_EQ(CacheRecords(), 1u);
  EXPECT_EQ(FindRecord(kList, static_cast<uint32_t>(other.bytes.size()))->maxIndex[kAttrPos], 3u);
}

TEST_F(DisplayListCallTest, VertexStatesGetTheirOwnRecordsAndAFullCacheEmpties) {
  PipeBytes list;
  Triangle(list);
  Call(kList, list.bytes);
  Layout(PipeBytes().cp(0x71, 1u | 3u << 1));  // format 1 changes, the draw's does not
  EXPECT_GT(Call(kList, list.bytes).walks, 0u);
  EXPECT_EQ(CacheRecords(), 2u);

  DlScanCacheEntry entry;
  for (uint32_t i = 0; CacheRecords() < kDlScanCacheMaxRecords; ++i) {
    StoreDlScanCache(0x81000000 + 16 * i, 16, 7, 0, 0, entry, {}, nullptr, 0);
  }
  EXPECT_EQ(CacheRecords(), kDlScanCacheMaxRecords);
  StoreDlScanCache(0x81000000, 16, 7, 0, 0, entry, {}, nullptr, 0);
  EXPECT_EQ(CacheRecords(), kDlScanCacheMaxRecords) << "a record under a known key replaces it";
  Call(kList + 0x1000, list.bytes);
  EXPECT_EQ(CacheRecords(), 1u) << "a new list at 65,536 records empties the cache";
}

TEST_F(DisplayListCallTest, TheByteLimitEmptiesTheCache) {
  DlScanCacheEntry entry;
  const std::vector<uint8_t> flat(0x10000, 0);
  for (uint32_t i = 0; i < kDlScanCacheMaxBytes / flat.size(); ++i) {
    StoreDlScanCache(0x81000000 + 16 * i, 16, 7, 0, 0, entry, {}, flat.data(), static_cast<uint32_t>(flat.size()));
  }
  EXPECT_EQ(DisplayListCallTesting::CacheBytes(), kDlScanCacheMaxBytes);
  StoreDlScanCache(0x80F00000, 16, 7, 0, 0, entry, {{0x50, 1}}, nullptr, 0);
  EXPECT_EQ(CacheRecords(), 1u);
  EXPECT_EQ(DisplayListCallTesting::CacheBytes(), 8u);
}

TEST_F(DisplayListCallTest, ANestedCallIsFlattenedAndNeverStored) {
  PipeBytes nested;
  Triangle(nested);
  Put(kNestedList, nested.bytes);
  PipeBytes list;
  list.bp(0x4000001F);
  CallPacket(list, kNestedList, static_cast<uint32_t>(nested.bytes.size()));
  for (int call = 0; call < 2; ++call) {
    const Counters did = Call(kList, list.bytes);
    EXPECT_EQ(did.forwardedSetUp, 1u);
    EXPECT_GT(did.walks, 0u) << "scanned on every call";
  }
  EXPECT_EQ(CacheRecords(), 0u);
  EXPECT_EQ(DrawnVertices(services), 6u) << "the nested list's draw, in place of the call";
  EXPECT_EQ(easel::gx::fifo::g_qlnAudit[5], 0u) << "the renderer never met a call packet";
}

// Lists that call themselves many times would multiply the work of every
// walk by the call count at each of eight levels: the nested bytes one walk
// visits are bounded, and such a list ends interpreted, in bounded time.
TEST_F(DisplayListCallTest, SelfCallingListsEndInBoundedWork) {
  PipeBytes list;
  constexpr uint32_t kCalls = 1000;
  for (uint32_t i = 0; i < kCalls; ++i) CallPacket(list, kList, kCalls * 9);
  const Counters did = Call(kList, list.bytes);
  EXPECT_EQ(did.interpreted, 1u);
  EXPECT_EQ(CacheRecords(), 0u);
}

TEST_F(DisplayListCallTest, ArrayWritesAreLeftOutAndTheirArraysHandedOver) {
  PutFloats(kNormalArray, {0, 0, 1, 0, 1, 0, 1, 0, 0});
  Layout(PipeBytes().cp(0x50, 1u << 9 | 2u << 11).cp(0x70, 1u | 4u << 1 | 0u << 9 | 4u << 10));
  PipeBytes list;
  list.cp(0xA1, kNormalArray).cp(0xB1, 12).draw(0x90, 0, 3);
  for (uint8_t i = 0; i < 3; ++i) list.f32(i).f32(1).f32(0).u8(i);
  const Counters did = Call(kList, list.bytes);
  EXPECT_EQ(did.forwardedSetUp, 1u);
  const DlScanCacheRecord* record = FindRecord(kList, static_cast<uint32_t>(list.bytes.size()));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(record->flat.begin(), record->flat.end()),
            std::vector<uint8_t>(list.bytes.begin() + 12, list.bytes.end()))
      << "the base and stride writes are left out";
  EXPECT_EQ(g_gxState.arrays[GX_VA_NRM].data, static_cast<const void*>(Memory::GetPointer(kNormalArray)));
  EXPECT_EQ(g_gxState.arrays[GX_VA_NRM].stride, 12u);
  EXPECT_EQ(g_hleGxState.arrays[kAttrNrm].base, GxCpDecode::CanonicalArrayBase(kNormalArray))
      << "the shadow follows the list";
}

TEST_F(DisplayListCallTest, AWideStrideArrayIsPackedToItsElementSize) {
  WritePositions(300, 3);
  Layout(IndexedPositionLayout());
  GX__SetArray(GX_VA_POS, kPositionArray, 300);  // a CP stride write keeps 8 bits; the SDK call any
  PipeBytes list;
  Triangle(list, 0, 2, 1);
  EXPECT_EQ(Call(kList, list.bytes).forwardedSetUp, 1u);
  const easel::gx::ArrayState& array = g_gxState.arrays[GX_VA_POS];
  EXPECT_EQ(array.stride, 12u);
  ASSERT_EQ(array.size, 3u * 12u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(array.data) + 12 * k, Memory::GetPointer(kPositionArray + 300 * k),
                          12),
              0)
        << "element " << k;
  }
}

TEST_F(DisplayListCallTest, AnArrayThatCannotBeHandedOverSendsTheListToInterpretation) {
  struct Case {
    const char* name;
    uint32_t base;
    uint32_t stride;
  };
  const Case cases[] = {
      {"zero base", 0, 12},
      {"zero stride", kPositionArray, 0},
      {"outside guest memory", 0x0A000000, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout(PipeBytes().cp(0xA0, c.base).cp(0xB0, c.stride));
    PipeBytes list;
    Triangle(list);
    testing::internal::CaptureStderr();
    const Counters did = Call(kList, list.bytes);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(did.interpreted, 1u);
    EXPECT_EQ(did.forwardedSetUp, 0u);
  }
}

// A stride written through the pipe reaches the renderer's array, which the
// bridge had handed over with another stride: the next list that needs the
// array as handed over must hand it over again, not take the renderer to
// hold it still.
TEST_F(DisplayListCallTest, APipeStrideWriteAfterASetUpIsNotTakenForTheArrayHandedOver) {
  ForEachFresh({{"the list writes the stride back", true}, {"the SDK call sets it back", false}},
               [](bool listWritesStride) {
                 PipeBytes list;
                 if (listWritesStride) list.cp(0xB0, 12);
                 Triangle(list);
                 ASSERT_EQ(Call(kList, list.bytes).forwardedSetUp, 1u);
                 StoreBytes(PipeBytes().cp(0xB0, 24).bytes);
                 ASSERT_EQ(g_gxState.arrays[GX_VA_POS].stride, 24u);
                 if (!listWritesStride) GX__SetArray(GX_VA_POS, kPositionArray, 12);
                 EXPECT_EQ(CallOnly(kList, static_cast<uint32_t>(list.bytes.size())).forwardedSetUp, 1u);
                 EXPECT_EQ(g_gxState.arrays[GX_VA_POS].stride, 12u) << "the second triangle read by stride 12";
                 EXPECT_EQ(g_hleGxState.arrays[kAttrPos].stride, 12u);
               });
}

// The renderer's descriptor or a format changed behind the set-up, by a
// pipe write or a draw's own layout, while the SDK puts the shadow back
// where it stood at the set-up: the shadow then equals what was last set
// up, but the renderer does not, so the next call of the list must still
// leave the renderer drawing it by the shadow's layout. Format 3: matrix
// index, S16 XYZ position (frac 8) and RGBA8 colour 0, all direct.
TEST_F(DisplayListCallTest, ALayoutChangedBehindASetUpReachesTheRendererForTheNextCall) {
  struct Case {
    const char* name;
    void (*between)();
  };
  const Case cases[] = {
      {"a pipe descriptor write, the matrix index set back through the SDK",
       [] {
         StoreBytes(PipeBytes().cp(0x50, 1u << 9 | 1u << 13).bytes);
         GX__SetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
       }},
      {"a pipe draw without the matrix index, which the SDK then sets back",
       [] {
         GX__SetVtxDesc(GX_VA_PNMTXIDX, GX_NONE);
         PipeBytes draw;
         draw.draw(0x90, 3, 3);
         for (int v = 0; v < 3; ++v) draw.u16(0x100).u16(0x200).u16(0x300).u32(0x11223344);
         StoreBytes(draw.bytes);
         GX__SetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
       }},
      {"the descriptor cleared and set again through the SDK",
       [] {
         GX__ClearVtxDesc();
         GX__SetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
         GX__SetVtxDesc(GX_VA_POS, GX_DIRECT);
         GX__SetVtxDesc(GX_VA_CLR0, GX_DIRECT);
       }},
      {"a sphere drawn in format 3 with a normal", [] { GX__DrawSphere(2, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Layout(PipeBytes().cp(0x50, 1u | 1u << 9 | 1u << 13).cp(0x73, 1u | 3u << 1 | 8u << 4 | 1u << 13 | 5u << 14));
    PipeBytes list;
    list.draw(0x90, 3, 3);
    for (int v = 0; v < 3; ++v) list.u8(3).u16(0x100).u16(0x200).u16(0x300).u32(0x11223344);
    ASSERT_EQ(Call(kList, list.bytes).forwardedSetUp, 1u);
    c.between();
    ASSERT_EQ(CallOnly(kList, static_cast<uint32_t>(list.bytes.size())).forwardedSetUp, 1u);
    easel::gx::fifo::drain();
    for (uint32_t a = 0; a <= GX_VA_TEX7; ++a) {
      EXPECT_EQ(static_cast<uint32_t>(g_gxState.vtxDesc[a]), g_hleGxState.vtxDesc[a]) << "attribute " << a;
    }
    for (uint32_t a = GX_VA_POS; a <= GX_VA_CLR0; ++a) {
      const easel::gx::VertexAttrFormat& drawn = g_gxState.vtxFmts[3][a];
      const VtxAttrFmt& shadow = g_hleGxState.vtxAttr[3][a];
      EXPECT_EQ(static_cast<uint32_t>(drawn.compCount), shadow.count) << "attribute " << a;
      EXPECT_EQ(static_cast<uint32_t>(drawn.compType), shadow.type) << "attribute " << a;
    }
  }
}

// The renderer's API keeps its own record of the descriptor and format
// words, which CP writes that reached the renderer (the pipe's, a list's)
// never update. An SDK call that sets one entry again, as the shadow
// already has it, must not bring the record's stale other entries back to
// the renderer: the shadow still equals what the next set-up takes the
// renderer to hold. Formats 0 and 1: F32 XYZ and S16 XYZ positions (frac
// 8), RGBA8 colour 0; the second list draws format 1, or format 0 with
// colour 1 (RGB565) in place of colour 0.
TEST_F(DisplayListCallTest, AnSdkCallOfOneEntryBringsNoStaleEntryBackToTheRenderer) {
  struct Case {
    const char* name;
    bool format;
  };
  const Case cases[] = {
      {"format 1's colour set again, format 1 last declared by the pipe", true},
      {"colour 1 set again after a pipe descriptor write and a state-only list", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Layout(PipeBytes()
               .cp(0x50, 1u << 9 | 1u << 13)
               .cp(0x70, 1u | 4u << 1 | 1u << 13 | 5u << 14)
               .cp(0x71, 1u | 3u << 1 | 8u << 4 | 1u << 13 | 5u << 14));
    PipeBytes first;
    first.draw(0x90, 0, 3);
    for (int v = 0; v < 3; ++v) first.f32(1).f32(2).f32(3).u32(0x11223344);
    ASSERT_EQ(Call(kList, first.bytes).forwardedSetUp, 1u);
    PipeBytes second;
    if (c.format) {
      GX__SetVtxAttrFmt(1, GX_VA_CLR0, 1, 5, 0);
      second.draw(0x90, 1, 3);
      for (int v = 0; v < 3; ++v) second.u16(1).u16(2).u16(3).u32(0x11223344);
    } else {
      StoreBytes(PipeBytes().cp(0x50, 1u << 9 | 1u << 15).bytes);
      ASSERT_EQ(Call(kNestedList, PipeBytes().bp(0x4000001F).bytes).forwardedUnchanged, 1u);
      GX__SetVtxDesc(GX_VA_CLR1, GX_DIRECT);
      second.draw(0x90, 0, 3);
      for (int v = 0; v < 3; ++v) second.f32(1).f32(2).f32(3).u16(0x5566);
    }
    ASSERT_EQ(Call(kList + 0x1000, second.bytes).forwardedSetUp, 1u);
    easel::gx::fifo::drain();
    for (uint32_t a = 0; a <= GX_VA_TEX7; ++a) {
      EXPECT_EQ(static_cast<uint32_t>(g_gxState.vtxDesc[a]), g_hleGxState.vtxDesc[a]) << "attribute " << a;
    }
    for (uint32_t f = 0; f < 2; ++f) {
      for (uint32_t a = GX_VA_POS; a <= GX_VA_CLR0; ++a) {
        const easel::gx::VertexAttrFormat& drawn = g_gxState.vtxFmts[f][a];
        EXPECT_EQ(static_cast<uint32_t>(drawn.compCount), g_hleGxState.vtxAttr[f][a].count) << f << ", " << a;
        EXPECT_EQ(static_cast<uint32_t>(drawn.compType), g_hleGxState.vtxAttr[f][a].type) << f << ", " << a;
      }
    }
  }
}

// The shadow keeps an NBT normal in the normal's entry, so a normal set to
// none after one leaves no normal, as does a CP write without a normal; the
// renderer's API kept the binormals the NBT call declared, and with them a
// normal in its descriptor, whatever it was told of the normal after, and
// read the next draw's vertices with one.
TEST_F(DisplayListCallTest, ANormalClearedAfterAnNbtCallLeavesNoNormalOnTheRenderer) {
  enum class Clear { kCall, kList, kPipe };
  struct Case {
    const char* name;
    Clear clear;
    bool byPipe;  // the draw through the pipe, else in a list
  };
  const Case cases[] = {
      {"the normal set to none, then a list", Clear::kCall, false},
      {"the normal set to none in a descriptor list, then a list", Clear::kList, false},
      {"a CP write without the normal, then a list", Clear::kPipe, false},
      {"the normal set to none, then a pipe draw", Clear::kCall, true},
      {"a CP write without the normal, then a pipe draw", Clear::kPipe, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Layout(PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1));
    if (c.clear == Clear::kList) {
      constexpr uint32_t kPairs = kList + 0x2000;
      const uint32_t pairs[] = {GX_VA_NBT, GX_DIRECT, GX_VA_NRM, GX_NONE, 0xFF};
      for (uint32_t i = 0; i < 5; ++i) Memory::Write32(kPairs + 4 * i, pairs[i]);
      GX__SetVtxDescv(kPairs);
    } else {
      GX__SetVtxDesc(GX_VA_NBT, GX_DIRECT);
      if (c.clear == Clear::kCall) GX__SetVtxDesc(GX_VA_NRM, GX_NONE);
      if (c.clear == Clear::kPipe) Layout(PipeBytes().cp(0x50, 1u << 9));
    }
    ASSERT_EQ(g_hleGxState.vtxDesc[kAttrNrm], kAttrNone);
    PipeBytes draw;
    draw.draw(0x90, 0, 3);
    for (int v = 0; v < 9; ++v) draw.f32(0.5f * v);
    if (c.byPipe) {
      StoreBytes(draw.bytes);
    } else {
      EXPECT_EQ(Call(kList, draw.bytes).forwardedSetUp, 1u);
    }
    easel::gx::fifo::drain();
    for (uint32_t a = 0; a <= GX_VA_TEX7; ++a) {
      EXPECT_EQ(static_cast<uint32_t>(g_gxState.vtxDesc[a]), g_hleGxState.vtxDesc[a]) << "attribute " << a;
    }
    EXPECT_EQ(DrawnVertices(services), 3u);
  }
}

// The renderer takes an 8-bit matrix-array stride: a wider one would read
// the wrong matrices, so such a list is interpreted (whose indexed XF loads
// then bind nothing) instead of forwarded with the stride cut.
TEST_F(DisplayListCallTest, MatrixArraysOfIndexedXfLoadsAreHandedOverWhenTheirStrideFits) {
  struct Case {
    const char* name;
    uint32_t stride;
    uint32_t setUp;
    uint32_t interpreted;
  };
  const Case cases[] = {{"stride 48: handed over", 48, 1, 0}, {"stride 300: interpreted", 300, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayListCallTesting::Reset();
    g_gxState.arrays[GX_POS_MTX_ARRAY] = {};
    GX__SetArray(GX_POS_MTX_ARRAY, kNormalArray, c.stride);  // a CP stride write keeps 8 bits; the SDK call any
    PipeBytes list;
    list.u8(0x20).u32(0x0002B000);  // element 2, 12 words
    Triangle(list);
    const Counters did = Call(kList, list.bytes);
    EXPECT_EQ(did.forwardedSetUp, c.setUp);
    EXPECT_EQ(did.interpreted, c.interpreted);
    const easel::gx::ArrayState& array = g_gxState.arrays[GX_POS_MTX_ARRAY];
    if (c.setUp != 0) {
      EXPECT_EQ(array.data, static_cast<const void*>(Memory::GetPointer(kNormalArray)));
      EXPECT_EQ(array.size, 2 * c.stride + 48);
      EXPECT_EQ(array.stride, c.stride);
    } else {
      EXPECT_EQ(array.data, nullptr);
    }
  }
}

}  // namespace
}  // namespace dl_test
