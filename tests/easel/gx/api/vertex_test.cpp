// Vertex descriptors, formats and arrays, texture-coordinate generation and
// the setup-unit setters: the bytes they send, when they mark state dirty
// (also against the GX state), and that what they send decodes back into
// the GX state as given.
#include "tests/easel/gx/api/api_test_support.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <random>

namespace api_test {
namespace {

std::vector<uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

TEST_F(ApiTest, GoldenBytes) {
  const auto* p = reinterpret_cast<const void*>(uintptr_t{0x0000123456789ABCull});
  struct Case {
    const char* name;
    void (*call)(const void* p);
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"an array of texture 3: Easel command 0x17, then the stride",
       [](const void* ptr) { GXSetArray(GX_VA_TEX3, ptr, 1024, 8, false); },
       bytes_of({0x50, 0x00, 0x17, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x00, 0x00, 0x04, 0x00, 0x00,
                 0x08, 0xB7, 0x00, 0x00, 0x00, 0x08})},
      {"a binormal array is the normal array; stride bits above 7 are lost",
       [](const void* ptr) { GXSetArray(GX_VA_NBT, ptr, 16, 0x10C, true); },
       bytes_of({0x50, 0x00, 0x11, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x00, 0x00, 0x00, 0x10, 0x01,
                 0x08, 0xB1, 0x00, 0x00, 0x00, 0x0C})},
      {"texture generator 0: 2x4 from texture 0, identity, post identity",
       [](const void*) { GXSetTexCoordGen2(GX_TEXCOORD0, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY, false, GX_PTIDENTITY); },
       bytes_of({0x10, 0x00, 0x00, 0x10, 0x40, 0x00, 0x00, 0x02, 0x80,     // XF 0x1040 = 0x280
                 0x10, 0x00, 0x00, 0x10, 0x50, 0x00, 0x00, 0x00, 0x3D,     // XF 0x1050 = 0x3D
                 0x08, 0x30, 0x00, 0x00, 0x0F, 0x00,                       // CP 0x30: 60 in bits 6-11
                 0x10, 0x00, 0x00, 0x10, 0x18, 0x00, 0x00, 0x0F, 0x00})},  // XF 0x1018
      {"clearing the descriptor, flushed",
       [](const void*) {
         GXClearVtxDesc();
         GXFlush();
       },
       bytes_of({0x08, 0x50, 0x00, 0x00, 0x02, 0x00,                       // CP 0x50 = 0x200
                 0x08, 0x60, 0x00, 0x00, 0x00, 0x00,                       // CP 0x60 = 0
                 0x10, 0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00})},  // XF 0x1008 = 0
      {"invalidating the vertex cache", [](const void*) { GXInvalidateVtxCache(); }, bytes_of({0x48})},
      {"line width 6 with offset 1/8",
       [](const void*) { GXSetLineWidth(6, GX_TO_EIGHTH); }, bytes_of({0x61, 0x22, 0x02, 0x00, 0x06})},
      {"number of generators: XF 0x103F now, generation mode by the flush",
       [](const void*) {
         GXSetNumTexGens(3);
         GXFlush();
       },
       bytes_of({0x10, 0x00, 0x00, 0x10, 0x3F, 0x00, 0x00, 0x00, 0x03, 0x61, 0x00, 0x00, 0x00, 0x03})},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    c.call(p);
    EXPECT_EQ(take_bytes(), c.expected) << c.name;
  }
}

TEST_F(ApiTest, NormalTypesNbtFormatsAndTheVertexInputSpecification) {
  // A normal given as index 8 and a binormal given as none: the normal is
  // present with type 2, counted once.
  GXSetVtxDesc(GX_VA_NRM, GX_INDEX8);
  GXSetVtxDesc(GX_VA_NBT, GX_NONE);
  EXPECT_EQ(sGXData.cpDescLo >> 11 & 3, 2u);
  EXPECT_EQ(sGXData.hasNrms, 1u);
  EXPECT_EQ(sGXData.hasBiNrms, 0u);
  GXFlush();
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"CP 50 00001000", "CP 60 00000000", "XF 1008 00000004"}));

  GXSetVtxDesc(GX_VA_NBT, GX_DIRECT);
  EXPECT_EQ(sGXData.cpDescLo >> 11 & 3, 1u) << "the last non-zero type wins";
  GXFlush();
  EXPECT_EQ(take_packets().back(), "XF 1008 00000008") << "binormals: two normals";

  // NBT3 of signed 16-bit on format 2: bits 9 and 31, type 3 in bits
  // 10-12, and only format 2's words are sent.
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_NRM, GX_NRM_NBT3, GX_S16, 14);
  EXPECT_EQ(sGXData.vatA[2], 1u << 9 | 1u << 31 | 3u << 10);
  EXPECT_EQ(sGXData.dirtyVAT, 1u << 2);
  GXFlush();
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"CP 72 80000E00", "CP 82 00000000", "CP 92 00000000"}));
  GXSetVtxAttrFmt(GX_VTXFMT2, GX_VA_NBT, GX_NRM_NBT, GX_S16, 14);
  EXPECT_EQ(sGXData.vatA[2], 1u << 9 | 3u << 10) << "any other count clears bit 31";
}

TEST_F(ApiTest, ARepeatedDescriptorIsNotDirtyUntilTheGxStateDisagrees) {
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  EXPECT_EQ(sGXData.dirtyState, kDirtyVtxDesc);
  flush_and_drain();
  ASSERT_EQ(g_gxState.vtxDesc[GX_VA_POS], GX_DIRECT);

  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  EXPECT_EQ(sGXData.dirtyState, 0u) << "shadow and GX state agree";
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  flush_and_drain();
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  EXPECT_EQ(sGXData.dirtyState, 0u);
  // The matrix and light arrays have no bits a send could correct: their
  // formats, never in the GX state, force nothing.
  for (const GXAttr attr : {GX_POS_MTX_ARRAY, GX_NRM_MTX_ARRAY, GX_TEX_MTX_ARRAY, GX_LIGHT_ARRAY}) {
    GXSetVtxAttrFmt(GX_VTXFMT0, attr, GX_POS_XYZ, GX_F32, 0);
    EXPECT_EQ(sGXData.dirtyState, 0u) << attr;
  }

  // The game's own bytes change the GX state behind the API's back.
  writer().cp(kCpVcdLo, 2u << 9).cp(kCpVatA, 0);
  run();
  ASSERT_EQ(g_gxState.vtxDesc[GX_VA_POS], GX_INDEX8);
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  EXPECT_EQ(sGXData.dirtyState, kDirtyVtxDesc);
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  EXPECT_EQ(sGXData.dirtyState, kDirtyVtxDesc | kDirtyVtxAttrFmt);
  EXPECT_EQ(sGXData.dirtyVAT, 1u);
  flush_and_drain();
  EXPECT_EQ(g_gxState.vtxDesc[GX_VA_POS], GX_DIRECT);
  EXPECT_EQ(g_gxState.vtxFmts[0][GX_VA_POS].compType, GX_F32);

  // While recording every call is dirty, so a list always carries them.
  std::vector<uint8_t> list(256);
  GXBeginDisplayList(list.data(), 256);
  GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
  EXPECT_EQ(sGXData.dirtyState, kDirtyVtxDesc);
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
  EXPECT_EQ(sGXData.dirtyState, kDirtyVtxDesc | kDirtyVtxAttrFmt);
  GXEndDisplayList();
}

TEST_F(ApiTest, SettersFlushedAndDrainedLeaveTheGxStateAsGiven) {
  struct Case {
    GXAttr attr;
    GXAttrType type;
    GXVtxFmt format;
    GXCompCnt count;
    GXCompType compType;
    uint8_t frac;
  };
  // Normals carry the fraction their type fixes, colours none.
  const Case cases[] = {
      {GX_VA_POS, GX_DIRECT, GX_VTXFMT1, GX_POS_XYZ, GX_S16, 9},
      {GX_VA_NRM, GX_INDEX16, GX_VTXFMT2, GX_NRM_NBT3, GX_S8, 6},
      {GX_VA_CLR0, GX_INDEX8, GX_VTXFMT3, GX_CLR_RGBA, GX_RGBA6, 0},
      {GX_VA_CLR1, GX_DIRECT, GX_VTXFMT4, GX_CLR_RGB, GX_RGB565, 0},
      {GX_VA_TEX0, GX_DIRECT, GX_VTXFMT5, GX_TEX_ST, GX_U16, 31},
      {GX_VA_TEX1, GX_INDEX8, GX_VTXFMT6, GX_TEX_S, GX_S8, 1},
      {GX_VA_TEX2, GX_INDEX16, GX_VTXFMT7, GX_TEX_ST, GX_F32, 0},
      {GX_VA_TEX3, GX_DIRECT, GX_VTXFMT0, GX_TEX_ST, GX_S16, 17},
      {GX_VA_TEX4, GX_DIRECT, GX_VTXFMT1, GX_TEX_ST, GX_U8, 21},
      {GX_VA_TEX5, GX_INDEX8, GX_VTXFMT2, GX_TEX_S, GX_U16, 3},
      {GX_VA_TEX6, GX_DIRECT, GX_VTXFMT3, GX_TEX_ST, GX_S16, 30},
      {GX_VA_TEX7, GX_INDEX16, GX_VTXFMT4, GX_TEX_ST, GX_S8, 7},
  };
  for (const Case& c : cases) {
    GXSetVtxDesc(c.attr, c.type);
    GXSetVtxAttrFmt(c.format, c.attr, c.count, c.compType, c.frac);
    GXSetArray(c.attr, arena.bytes.data() + c.attr * 8, 64 + c.attr, c.attr, false);
  }
  flush_and_drain();
  for (const Case& c : cases) {
    EXPECT_EQ(g_gxState.vtxDesc[c.attr], c.type) << c.attr;
    const easel::gx::VertexAttrFormat& f = g_gxState.vtxFmts[c.format][c.attr];
    EXPECT_EQ(f.compCount, c.count) << c.attr;
    EXPECT_EQ(f.compType, c.compType) << c.attr;
    EXPECT_EQ(f.frac, c.frac) << c.attr;
    const easel::gx::ArrayState& a = g_gxState.arrays[c.attr];
    EXPECT_EQ(a.data, arena.bytes.data() + c.attr * 8) << c.attr;
    EXPECT_EQ(a.size, 64u + c.attr) << c.attr;
    EXPECT_EQ(a.stride, c.attr) << c.attr;
    EXPECT_FALSE(a.littleEndian) << c.attr;
  }
  // Every setter now agrees with the GX state: repeating them is clean.
  for (const Case& c : cases) {
    GXSetVtxDesc(c.attr, c.type);
    GXSetVtxAttrFmt(c.format, c.attr, c.count, c.compType, c.frac);
  }
  EXPECT_EQ(sGXData.dirtyState, 0u);
}

TEST_F(ApiTest, ListFormsEqualTheSingleCalls) {
  const GXVtxDescList descs[] = {{GX_VA_PNMTXIDX, GX_DIRECT}, {GX_VA_POS, GX_INDEX16}, {GX_VA_NBT, GX_DIRECT},
                                 {GX_VA_TEX6, GX_INDEX8}, {GX_VA_NULL, GX_NONE}};
  const GXVtxAttrFmtList formats[] = {{GX_VA_POS, GX_POS_XY, GX_U8, 3}, {GX_VA_CLR1, GX_CLR_RGBA, GX_RGBA4, 0},
                                      {GX_VA_TEX4, GX_TEX_ST, GX_S16, 12}, {GX_VA_NULL, GX_POS_XY, GX_U8, 0}};
  GXSetVtxDescv(descs);
  GXSetVtxAttrFmtv(GX_VTXFMT6, formats);
  const GXShadowData byList = sGXData;
  GXFlush();
  const std::vector<uint8_t> listBytes = take_bytes();

  easel::gx::reset_shadow();
  for (const GXVtxDescList* d = descs; d->attr != GX_VA_NULL; ++d) {
    GXSetVtxDesc(d->attr, d->type);
  }
  for (const GXVtxAttrFmtList* f = formats; f->attr != GX_VA_NULL; ++f) {
    GXSetVtxAttrFmt(GX_VTXFMT6, f->attr, f->cnt, f->compType, f->frac);
  }
  EXPECT_EQ(sGXData, byList);
  GXFlush();
  EXPECT_EQ(take_bytes(), listBytes);

  // An empty list marks nothing unless recording.
  GXSetVtxDescv(descs + 4);
  GXSetVtxAttrFmtv(GX_VTXFMT6, formats + 3);
  EXPECT_EQ(sGXData.dirtyState, 0u);
  std::vector<uint8_t> list(64);
  GXBeginDisplayList(list.data(), 64);
  GXSetVtxDescv(descs + 4);
  EXPECT_EQ(sGXData.dirtyState, kDirtyVtxDesc);
  GXEndDisplayList();
}

// The bridge declares a format's whole layout before each draw through one
// call that skips the setters while its last values are still in place.
// Against the setters one by one, over random layouts (three per format,
// so that declarations repeat) with the other ways the layout changes in
// between: other setters, flushes decoded into the GX state (at once or at
// a later flush), CP writes that reach the GX state behind the API,
// display-list recording, a shadow reset; the values passed now and then
// with other padding bytes. The shadow (words and dirty marks) must come
// out the same.
TEST_F(ApiTest, TheWholeLayoutSetterEqualsTheSettersOneByOne) {
  std::mt19937 random(20261228);
  const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  struct Layout {
    std::array<GXAttrType, 25> desc;
    std::array<EaselVtxAttrFmt, 16> formats;
  };
  std::array<std::array<Layout, 3>, 2> pool;
  for (auto& perFormat : pool) {
    for (Layout& layout : perFormat) {
      // Matrix indices are present or not; the others take any type.
      for (uint32_t a = 0; a < 25; ++a) layout.desc[a] = static_cast<GXAttrType>(pick(a <= GX_VA_TEX7MTXIDX ? 2 : 4));
      // As the bridge's shadow decodes them: colours without fractions,
      // normals with the fixed ones, the arrays (21-24) as given.
      for (uint32_t a = 0; a < 16; ++a) {
        const uint32_t attr = GX_VA_POS + a;
        const bool colour = attr == GX_VA_CLR0 || attr == GX_VA_CLR1;
        EaselVtxAttrFmt& f = layout.formats[a];
        f = {attr == GX_VA_NRM ? pick(3) : pick(2), pick(colour ? 6 : 5), static_cast<uint8_t>(pick(32))};
        if (colour) f.frac = 0;
        if (attr == GX_VA_NRM) f.frac = static_cast<uint8_t>(f.type < 4 ? std::array<uint32_t, 4>{7, 6, 15, 14}[f.type] : 0);
        if (attr > GX_VA_TEX7) f = {1, GX_F32, 0};
      }
      for (uint32_t a = GX_VA_TEX7 + 1; a < 25; ++a) layout.desc[a] = GX_NONE;
    }
    // The third differs from the second in the fractions of positions and
    // texture coordinates only.
    perFormat[2] = perFormat[1];
    for (uint32_t attr : {GX_VA_POS, GX_VA_TEX0, GX_VA_TEX3, GX_VA_TEX7}) {
      EaselVtxAttrFmt& f = perFormat[2].formats[attr - GX_VA_POS];
      f.frac = static_cast<uint8_t>((f.frac + 1 + pick(31)) % 32);
    }
  }
  const GXVtxFmt formats[2] = {GX_VTXFMT1, GX_VTXFMT5};
  std::vector<uint8_t> list(4096);
  bool recording = false;
  uint32_t declared = 0;
  uint32_t lastFormat = 0;
  uint32_t lastLayout = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t what = pick(100);
    if (what < 45) {
      // Mostly the last layout again, as the bridge declares it draw after
      // draw.
      if (pick(3) == 0) {
        lastFormat = pick(2);
        lastLayout = pick(3);
      }
      const uint32_t f = lastFormat;
      const Layout& layout = pool[f][lastLayout];
      const GXShadowData before = sGXData;
      const uint32_t bytes = get_buffer_size();
      for (uint32_t a = 0; a < 25; ++a) GXSetVtxDesc(static_cast<GXAttr>(a), layout.desc[a]);
      for (uint32_t a = 0; a < 16; ++a) {
        const EaselVtxAttrFmt& e = layout.formats[a];
        GXSetVtxAttrFmt(formats[f], static_cast<GXAttr>(GX_VA_POS + a), static_cast<GXCompCnt>(e.count),
                        static_cast<GXCompType>(e.type), e.frac);
      }
      const GXShadowData oneByOne = sGXData;
      sGXData = before;
      // Now and then the same values with other padding bytes, as a
      // caller's array built afresh may hold them.
      Layout padded = layout;
      if (pick(4) == 0) {
        for (EaselVtxAttrFmt& e : padded.formats) {
          auto* raw = reinterpret_cast<uint8_t*>(&e);
          for (size_t b = offsetof(EaselVtxAttrFmt, frac) + 1; b < sizeof e; ++b) raw[b] = static_cast<uint8_t>(random());
        }
      }
      EaselSetVtxLayout(formats[f], padded.desc.data(), padded.formats.data());
      ASSERT_EQ(sGXData, oneByOne) << "step " << step;
      ASSERT_EQ(get_buffer_size(), bytes) << "step " << step;
      ++declared;
    } else if (what < 55) {
      GXSetVtxDesc(static_cast<GXAttr>(pick(26)), static_cast<GXAttrType>(pick(4)));
    } else if (what < 65) {
      GXSetVtxAttrFmt(formats[pick(2)], static_cast<GXAttr>(GX_VA_POS + pick(17)), static_cast<GXCompCnt>(pick(2)),
                      static_cast<GXCompType>(pick(5)), static_cast<uint8_t>(pick(32)));
    } else if (what < 85) {
      // One flush in four leaves its packets undecoded until a later one:
      // the shadow then holds what the GX state does not yet.
      if (!recording && pick(4) == 0) {
        GXFlush();
      } else if (!recording) {
        flush_and_drain();
      }
    } else if (what < 93) {
      stream.clear();
      // Mostly into the format declared last, where a skipped send would
      // show.
      const uint32_t format = static_cast<uint32_t>(formats[pick(4) == 0 ? pick(2) : lastFormat]);
      const uint32_t group = std::array<uint32_t, 4>{kCpVcdLo, kCpVatA, kCpVatB, kCpVatC}[pick(4)];
      const uint8_t reg = static_cast<uint8_t>(group == kCpVcdLo ? group : group + format);
      // A random word, or the shadow's word with one fraction changed (of
      // positions, texture coordinate 1 or 4): only the fraction then
      // disagrees with the last declaration.
      uint32_t word = static_cast<uint32_t>(random());
      if (group != kCpVcdLo && pick(2) == 0) {
        const GXShadowData& gx = sGXData;
        word = group == kCpVatA ? gx.vatA[format] ^ 1u << 4 : group == kCpVatB ? gx.vatB[format] ^ 1u << 4
                                                                                 : gx.vatC[format] ^ 1u;
      }
      writer().cp(reg, word);
      run();
      stream.clear();
    } else if (what < 98) {
      if (recording) {
        GXEndDisplayList();
      } else {
        GXBeginDisplayList(list.data(), static_cast<uint32_t>(list.size()));
      }
      recording = !recording;
    } else if (!recording) {
      easel::gx::reset_shadow();
    }
  }
  if (recording) GXEndDisplayList();
  EXPECT_GT(declared, 8000u);
}

TEST_F(ApiTest, TextureGenerationWordsBySourceAndFunction) {
  struct Case {
    const char* name;
    uint32_t coord;
    uint32_t func;
    uint32_t source;
    uint32_t matrix;
    bool normalize;
    uint32_t post;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"3x4 from positions: three-component input, projection STQ", 1, GX_TG_MTX3x4, GX_TG_POS, GX_TEXMTX2, true, 67,
       {"XF 1041 00000006", "XF 1051 00000103", "CP 30 00024000", "XF 1018 00024000"}},
      {"2x4 from binormals: row 3", 2, GX_TG_MTX2x4, GX_TG_BINRM, GX_IDENTITY, false, GX_PTIDENTITY,
       {"XF 1042 00000184", "XF 1052 0000003D", "CP 30 00F00000", "XF 1018 00F00000"}},
      {"emboss with light 1 from generated coordinate 2", 3, GX_TG_BUMP1, GX_TG_TEXCOORD2, GX_IDENTITY, false,
       GX_PTIDENTITY, {"XF 1043 0000A290", "XF 1053 0000003D", "CP 30 3C000000", "XF 1018 3C000000"}},
      {"colour 0 as coordinate, into matrix index B", 5, GX_TG_SRTG, GX_TG_COLOR0, GX_TEXMTX1, false, GX_PTIDENTITY,
       {"XF 1045 00000120", "XF 1055 0000003D", "CP 40 0000085E", "XF 1019 0000085E"}},
      {"colour 1 as coordinate", 7, GX_TG_SRTG, GX_TG_COLOR1, GX_IDENTITY, false, GX_PTIDENTITY,
       {"XF 1047 00000130", "XF 1057 0000003D", "CP 40 00F0001E", "XF 1019 00F0001E"}},
      {"an unknown function writes 0; a source above 20 reads row 5", 4, 11, 30, GX_IDENTITY, false, GX_PTIDENTITY,
       {"XF 1044 00000000", "XF 1054 0000003D", "CP 40 0000003C", "XF 1019 0000003C"}},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    if (c.coord == 5 || c.coord == 7) {
      sGXData.matIdxB = 30;  // coordinate 4's matrix stays
    }
    GXSetTexCoordGen2(c.coord, c.func, c.source, c.matrix, c.normalize, c.post);
    EXPECT_EQ(take_packets(), c.expected) << c.name;
  }
}

TEST_F(ApiTest, SetupUnitSettersSendTheirWordAtOnce) {
  GXSetPointSize(0x30, GX_TO_ONE);
  GXSetLineWidth(0x12, GX_TO_HALF);
  GXEnableTexOffsets(GX_TEXCOORD3, true, true);
  GXEnableTexOffsets(GX_TEXCOORD3, false, true);
  EXPECT_EQ(take_packets(),
            (std::vector<std::string>{"BP 22283000", "BP 222C3012", "BP 360C0000", "BP 36080000"}));
  EXPECT_EQ(sGXData.bpSent, 1u);
  flush_and_drain();
  EXPECT_EQ(sGXData.dirtyState, 0u) << "nothing of theirs waits for the flush";
}

TEST_F(ApiTest, TheSourceDescriptorChangesOnlyTheGxState) {
  GXSetSourceVtxDesc(GX_VA_TEX2, GX_INDEX16);
  GXSetSourceVtxDesc(GX_VA_NULL, GX_DIRECT);  // outside the state: nothing
  EXPECT_EQ(g_gxState.sourceVtxDesc[GX_VA_TEX2], GX_INDEX16);
  EXPECT_EQ(g_gxState.vtxDesc[GX_VA_TEX2], GX_NONE);
  const GXShadowData before = sGXData;
  GXSetSourceVtxDesc(GX_VA_POS, GX_DIRECT);
  EXPECT_EQ(sGXData, before);
  EXPECT_EQ(get_buffer_size(), 0u);
}

// Arguments that would reach outside the shadow or name registers that do
// not exist are refused with a warning; types wider than their field are
// cut to it instead of spilling into the neighbouring attribute.
TEST_F(ApiTest, OutOfRangeArgumentsAreRefusedOrMaskedAndWarned) {
  struct Case {
    const char* name;
    void (*call)();
    const char* warning;
  };
  const Case cases[] = {
      {"format 8", [] { GXSetVtxAttrFmt(static_cast<GXVtxFmt>(8), GX_VA_POS, GX_POS_XYZ, GX_F32, 0); },
       "GXSetVtxAttrFmt: vertex format 8 out of range (max 7), ignoring"},
      {"format 200 in a list",
       [] {
         const GXVtxAttrFmtList list[] = {{GX_VA_POS, GX_POS_XYZ, GX_F32, 0}, {GX_VA_NULL, GX_POS_XY, GX_U8, 0}};
         GXSetVtxAttrFmtv(static_cast<GXVtxFmt>(200), list);
       },
       "GXSetVtxAttrFmtv: vertex format 200 out of range (max 7), ignoring"},
      {"an array of a matrix index", [] { GXSetArray(GX_VA_TEX1MTXIDX, nullptr, 4, 4, false); },
       "GXSetArray: attribute 2 out of range (max 25), ignoring"},
      {"an array past the binormals", [] { GXSetArray(static_cast<GXAttr>(26), nullptr, 4, 4, false); },
       "GXSetArray: attribute 26 out of range (max 25), ignoring"},
      {"generator 8", [] { GXSetTexCoordGen2(8, GX_TG_MTX2x4, GX_TG_TEX0, GX_IDENTITY, false, GX_PTIDENTITY); },
       "GXSetTexCoordGen2: texture coordinate 8 out of range (max 7), ignoring"},
      {"offsets of coordinate 9", [] { GXEnableTexOffsets(9, true, true); },
       "GXEnableTexOffsets: texture coordinate 9 out of range (max 7), ignoring"},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    const GXShadowData before = sGXData;
    LogCapture::clear();
    c.call();
    EXPECT_EQ(sGXData, before) << c.name;
    EXPECT_EQ(get_buffer_size(), 0u) << c.name;
    ASSERT_EQ(LogCapture::lines().size(), 1u) << c.name;
    EXPECT_EQ(LogCapture::lines()[0].message, c.warning);
    EXPECT_EQ(LogCapture::lines()[0].module, "easel::gx");
  }

  easel::gx::reset_shadow();
  GXSetVtxDesc(GX_VA_CLR1, GX_DIRECT);
  GXSetVtxDesc(GX_VA_CLR0, static_cast<GXAttrType>(7));
  EXPECT_EQ(sGXData.cpDescLo, 3u << 13 | 1u << 15) << "colour 1 keeps its type";
  GXSetVtxAttrFmt(GX_VTXFMT0, GX_VA_TEX0, static_cast<GXCompCnt>(3), static_cast<GXCompType>(9), 40);
  EXPECT_EQ(sGXData.vatA[0], 1u << 21 | 1u << 22 | 8u << 25) << "no bit beyond texture 0's fields";
}

}  // namespace
}  // namespace api_test
