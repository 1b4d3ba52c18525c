// Texture objects and TLUTs of the GX API: the register words of the
// initialisers and LOD setters, the queries, the loads with their BP
// registers and Easel bindings, ids and generations with the TLUT identity
// rule, the texture-cache commands and the texture-coordinate scale setters.
#include "easel/gx/texture.h"
#include "tests/easel/gx/api/api_test_support.h"

#include <cmath>
#include <limits>

namespace api_test {
namespace {

using namespace easel::gx::texture_test_seams;

// Upper-case hexadecimal without a prefix, as the packet texts print pointers. The service call
// texts use a prefixed form instead, so this helper does not fit them.
std::string hex(const void* p) { return fmt::format("{:X}", reinterpret_cast<uintptr_t>(p)); }

// The id counters and the TLUT identity map outlive a single test. The fixture empties the map at
// both ends and puts the counters back, so a test may set them to whatever it needs, even the
// wrapping value, without affecting the next one.
class TextureApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    clear_tlut_identities();
    savedTexId_ = next_tex_obj_id();
    savedTlutId_ = next_tlut_obj_id();
  }
  void TearDown() override {
    clear_tlut_identities();
    set_next_tex_obj_id(savedTexId_);
    set_next_tlut_obj_id(savedTlutId_);
    ApiTest::TearDown();
  }

 private:
  uint32_t savedTexId_ = 1;
  uint32_t savedTlutId_ = 1;
};

TEST_F(TextureApiTest, ImageZeroHoldsTheSizeMinusOneAndTheQueriesPreferTheStoredSize) {
  GXTexObj obj;
  GXInitTexObj(&obj, arena.bytes.data(), 1024, 512, GX_TF_I8, 0, 1, false);
  // Width less one is at bit 0, height less one at bit 10 and the format at bit 20. The top byte
  // stays 0xFF until a load puts the map's register number there.
  EXPECT_EQ(obj.image0 & 0x3FF, 0x3FFu);
  EXPECT_EQ(obj.image0 >> 10 & 0x3FF, 0x1FFu);
  EXPECT_EQ(obj.image0 >> 20 & 0xF, uint32_t{GX_TF_I8});
  EXPECT_EQ(obj.image0 >> 24, 0xFFu) << "no register number before a load";
  EXPECT_EQ(GXGetTexObjWidth(&obj), 1024);
  EXPECT_EQ(GXGetTexObjHeight(&obj), 512);
  EXPECT_EQ(GXGetTexObjFmt(&obj), uint32_t{GX_TF_I8});
  EXPECT_EQ(GXGetTexObjData(&obj), arena.bytes.data());
  EXPECT_EQ(GXGetTexObjWrapS(&obj), 0u);
  EXPECT_EQ(GXGetTexObjWrapT(&obj), 1u);

  // From image 0 alone the ten-bit field of 1023 wraps to 0.
  obj.width = 0;
  obj.height = 0;
  obj.format = kGXTexFmtFromImage0;
  EXPECT_EQ(GXGetTexObjWidth(&obj), 0);
  EXPECT_EQ(GXGetTexObjHeight(&obj), 512);
  EXPECT_EQ(GXGetTexObjFmt(&obj), uint32_t{GX_TF_I8});
}

// The mode 0 word has wrap S at bit 0, wrap T at 2, linear magnification at 4 and the minification
// code at 5. Mode 1 holds the maximum LOD at bit 8 in sixteenths, taken from the longer side: 32x8
// can be halved five times, and 5 * 16 = 0x50. Flag bit 0 means mipmapped, and bit 1 is set for
// objects that are not colour indexed.
TEST_F(TextureApiTest, TheInitialisersSetModeWordsFlagsAndTheTlutName) {
  struct Case {
    const char* name;
    bool colourIndexed;
    uint16_t width, height;
    uint32_t wrapS, wrapT;
    bool mipmap;
    uint32_t mode0, mode1;
    uint8_t flags;
    uint32_t tlut;
  };
  const Case cases[] = {
      // Minification code 6 (linear mipmap linear), maximum LOD 8.0.
      {"mipmapped 256x64", false, 256, 64, 1, 2, true, 0xC0 | 0x10 | 1 | 2 << 2, 0x8000, 3, 0},
      {"plain 64x32: minification code 4", false, 64, 32, 0, 0, false, 0x80 | 0x10, 0, 2, 0},
      {"mipmapped 1x1: no halvings", false, 1, 1, 0, 0, true, 0xC0 | 0x10, 0, 3, 0},
      {"mipmapped 640x200: floor of log2 640 is 9", false, 640, 200, 0, 0, true, 0xC0 | 0x10, 0x9000, 3, 0},
      {"mipmapped 0x0: no halvings rather than log2 of 0", false, 0, 0, 0, 0, true, 0xC0 | 0x10, 0, 3, 0},
      {"colour indexed", true, 32, 32, 2, 1, false, 0x80 | 0x10 | 2 | 1 << 2, 0, 0, 7},
      {"colour indexed, mipmapped", true, 32, 8, 0, 0, true, 0xC0 | 0x10, 0x5000, 1, 7},
  };
  for (const Case& c : cases) {
    GXTexObj obj;
    // A non-null pointer is planted so that the null check below proves that the initialiser
    // clears it.
    obj.userData = &obj;
    if (c.colourIndexed) {
      GXInitTexObjCI(&obj, arena.bytes.data(), c.width, c.height, GX_TF_C8, c.wrapS, c.wrapT, c.mipmap, 7);
    } else {
      GXInitTexObj(&obj, arena.bytes.data(), c.width, c.height, GX_TF_RGB565, c.wrapS, c.wrapT, c.mipmap);
    }
    EXPECT_EQ(obj.mode0, c.mode0) << c.name;
    EXPECT_EQ(obj.mode1, c.mode1) << c.name;
    EXPECT_EQ(obj.flags, c.flags) << c.name;
    EXPECT_EQ(GXGetTexObjTlut(&obj), c.tlut) << c.name;
    EXPECT_EQ(GXGetTexObjMipMap(&obj), c.mipmap) << c.name;
    EXPECT_EQ(obj.image3, 0u) << c.name;
    EXPECT_EQ(GXGetTexObjUserData(&obj), nullptr) << c.name;
    EXPECT_EQ(obj.generation, 1u) << c.name;
  }
}

TEST_F(TextureApiTest, IdsCountUpAndTheDataSetterRaisesTheGeneration) {
  // Both initialisers draw from this one counter, so the two objects get neighbouring ids.
  set_next_tex_obj_id(41);
  GXTexObj a;
  GXTexObj b;
  GXInitTexObj(&a, arena.bytes.data(), 8, 8, GX_TF_I8, 0, 0, false);
  GXInitTexObjCI(&b, arena.bytes.data(), 8, 8, GX_TF_C4, 0, 0, false, 0);
  EXPECT_EQ(a.id, 41u);
  EXPECT_EQ(b.id, 42u);
  GXInitTexObjData(&a, arena.bytes.data() + 64);
  GXInitTexObjData(&a, arena.bytes.data() + 64);
  EXPECT_EQ(a.generation, 3u) << "every data call counts, even with the same pointer";
  EXPECT_EQ(a.id, 41u);
  EXPECT_EQ(a.data, arena.bytes.data() + 64);
  // Destroying zeroes the object's id but does not hand it back to the counter.
  GXDestroyTexObj(&a);
  EXPECT_EQ(a.id, 0u);
  EXPECT_EQ(get_buffer_size(), 0u) << "initialising and destroying send nothing";
  EXPECT_EQ(next_tex_obj_id(), 43u) << "ids are not reused";
}

// The bias is in steps of 1/32, signed, in eight bits at bit 9: 3.99 * 32 = 127.68 truncates to
// 127, and -1.5 * 32 = -48 is 0xD0. LODs are in sixteenths and limited to 0 through 10, so 1.5 is
// 24, 7.25 is 116 and 12 becomes 160. Anisotropy has two bits at 19; a 4 is cut to 0 and so cannot
// reach the bias clamp at bit 21.
TEST_F(TextureApiTest, LodSettingsPackIntoTheModeWordsKeepingWrapsAndRegisterNumber) {
  struct Case {
    const char* name;
    uint32_t minFilter, magFilter;
    float minLod, maxLod, bias;
    bool biasClamp, edgeLod;
    uint32_t aniso;
    uint32_t mode0Lod;  // bits 4-21
    uint32_t mode1Lod;  // bits 0-15
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"all zero, edge LOD on", 0, 0, 0.0f, 0.0f, 0.0f, false, true, 0, 0, 0},
      {"edge LOD off sets bit 8", 0, 0, 0.0f, 0.0f, 0.0f, false, false, 0, 1u << 8, 0},
      {"linear magnification and filter 5 (code 6)", 5, 1, 0.0f, 0.0f, 0.0f, false, true, 0, 0x10 | 6u << 5, 0},
      {"filter 2 is code 1", 2, 0, 0.0f, 0.0f, 0.0f, false, true, 0, 1u << 5, 0},
      {"bias 3.99 -> 127, clamp, anisotropy 2", 0, 0, 0.0f, 0.0f, 3.99f, true, true, 2, 127u << 9 | 2u << 19 | 1u << 21,
       0},
      {"bias 5 clamps to 3.99", 0, 0, 0.0f, 0.0f, 5.0f, false, true, 0, 127u << 9, 0},
      {"bias -4 is 0x80", 0, 0, 0.0f, 0.0f, -4.0f, false, true, 0, 0x80u << 9, 0},
      {"bias -1.5 is -48", 0, 0, 0.0f, 0.0f, -1.5f, false, true, 0, 0xD0u << 9, 0},
      {"anisotropy 4 loses its bit 2", 0, 0, 0.0f, 0.0f, 0.0f, false, true, 4, 0, 0},
      {"LODs 1.5 and 7.25", 0, 0, 1.5f, 7.25f, 0.0f, false, true, 0, 0, 24 | 116u << 8},
      {"negative minimum is 0, maximum above 10 is 10", 0, 0, -2.0f, 12.0f, 0.0f, false, true, 0, 0, 160u << 8},
      {"NaN LODs and bias are 0", 0, 0, nan, nan, nan, false, true, 0, 0, 0},
      {"a filter past the table reads as nearest", 9, 0, 0.0f, 0.0f, 0.0f, false, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    GXTexObj obj;
    // Mipmapped initialisation leaves a non-zero filter code and a maximum LOD of 4.0, so the
    // cases that expect 0 show that the old fields are cleared before the new ones go in.
    GXInitTexObj(&obj, arena.bytes.data(), 16, 16, GX_TF_I8, 2, 1, true);
    obj.mode0 |= 0x85000000;  // a register number, as after a load
    // The bits between the maximum LOD and the register number are filled as well, to show that
    // the setter touches only the low 16.
    obj.mode1 |= 0x86AB0000;
    GXInitTexObjLOD(&obj, c.minFilter, c.magFilter, c.minLod, c.maxLod, c.bias, c.biasClamp, c.edgeLod, c.aniso);
    EXPECT_EQ(obj.mode0, 0x85000000u | 2 | 1 << 2 | c.mode0Lod) << c.name;
    EXPECT_EQ(obj.mode1, 0x86AB0000u | c.mode1Lod) << c.name;
  }
}

// Each expected word is the start value with one field replaced, so a setter that disturbs a
// neighbour fails. The conversions match the full setter: 2.5 * 16 = 40, and -0.5 * 32 = -16 =
// 0xF0.
TEST_F(TextureApiTest, EachSingleFieldSetterWritesTheFieldTheLodSetterWould) {
  struct Case {
    const char* name;
    void (*apply)(GXTexObj* obj);
    uint32_t mode0, mode1;
  };
  // Start: wrap S 1, wrap T 2, linear magnification, minification code 4,
  // maximum LOD 4 (16x16 mipmapped would be 0xC0; not mipmapped here).
  const uint32_t start0 = 1 | 2 << 2 | 0x10 | 0x80;
  const Case cases[] = {
      {"filter 3, nearest magnification", [](GXTexObj* o) { GXInitTexObjFilter(o, 3, 0); }, (start0 & ~0xF0u) | 5u << 5,
       0},
      {"maximum LOD 2.5", [](GXTexObj* o) { GXInitTexObjMaxLOD(o, 2.5f); }, start0, 40u << 8},
      {"minimum LOD 11 is 10", [](GXTexObj* o) { GXInitTexObjMinLOD(o, 11.0f); }, start0, 160},
      {"LOD bias -0.5", [](GXTexObj* o) { GXInitTexObjLODBias(o, -0.5f); }, start0 | 0xF0u << 9, 0},
      {"bias clamp", [](GXTexObj* o) { GXInitTexObjBiasClamp(o, true); }, start0 | 1u << 21, 0},
      {"edge LOD off", [](GXTexObj* o) { GXInitTexObjEdgeLOD(o, false); }, start0 | 1u << 8, 0},
      {"anisotropy 1", [](GXTexObj* o) { GXInitTexObjMaxAniso(o, 1); }, start0 | 1u << 19, 0},
      {"wrap mode 0, 1", [](GXTexObj* o) { GXInitTexObjWrapMode(o, 0, 1); }, (start0 & ~0xFu) | 1u << 2, 0},
  };
  for (const Case& c : cases) {
    GXTexObj obj;
    GXInitTexObj(&obj, arena.bytes.data(), 16, 16, GX_TF_I8, 1, 2, false);
    c.apply(&obj);
    EXPECT_EQ(obj.mode0, c.mode0) << c.name;
    EXPECT_EQ(obj.mode1, c.mode1) << c.name;
  }
  GXTexObj obj;
  GXInitTexObj(&obj, arena.bytes.data(), 16, 16, GX_TF_I8, 1, 2, false);
  int marker = 0;
  // The TLUT name and the user pointer have fields of their own outside the mode words and are
  // read back through the queries.
  GXInitTexObjTlut(&obj, 12);
  GXInitTexObjUserData(&obj, &marker);
  EXPECT_EQ(GXGetTexObjTlut(&obj), 12u);
  EXPECT_EQ(GXGetTexObjUserData(&obj), &marker);
}

// Map 5 is the second map of the upper group, so its registers run A1, A5, A9, AD, B1, B5 and, for
// a TLUT, B9. The image word for 32x63 is 31 | 62 << 10 = 0xF81F with the format at bit 20: 4 for
// direct colour, 9 for indexed. The binding command comes after the registers and carries the real
// data pointer.
TEST_F(TextureApiTest, ALoadSendsTheMapsRegistersAndBindsItsData) {
  struct Case {
    const char* name;
    bool colourIndexed;
    std::vector<std::string> registers;
  };
  const Case cases[] = {
      {"direct colour on map 5", false,
       {"BP A10000B4", "BP A5000000", "BP A940F81F", "BP AD000000", "BP B1000000", "BP B5000000"}},
      {"colour indexed on map 5: and the TLUT register", true,
       {"BP A10000B4", "BP A5000000", "BP A990F81F", "BP AD000000", "BP B1000000", "BP B5000000",
        "BP B9000003"}},
  };
  for (const Case& c : cases) {
    easel::gx::reset_shadow();
    // Fixes the id, which is part of the expected binding text.
    set_next_tex_obj_id(9);
    GXTexObj obj;
    if (c.colourIndexed) {
      GXInitTexObjCI(&obj, arena.bytes.data(), 32, 63, GX_TF_C8, 0, 1, false, 3);
    } else {
      GXInitTexObj(&obj, arena.bytes.data(), 32, 63, GX_TF_RGB565, 0, 1, false);
    }
    obj.mode0 |= 0x20;  // bits 5-7: 5 (code of minification filter 3)
    GXLoadTexObj(&obj, GX_TEXMAP5);
    std::vector<std::string> expected = c.registers;
    expected.push_back(fmt::format("BIND_TEXTURE map 5 data {} 32x63 format {} tlut {} mip 0 id 9 gen 1",
                                   hex(arena.bytes.data()), c.colourIndexed ? 9 : 4, c.colourIndexed ? 3 : 0));
    EXPECT_EQ(take_packets(), expected) << c.name;
    EXPECT_EQ(obj.mode0 >> 24, 0xA1u) << c.name << ": the object keeps the register numbers";
    EXPECT_EQ(obj.image0 >> 24, 0xA9u) << c.name;
    EXPECT_EQ(obj.image3, 0xB5000000u) << c.name;
    // The shadow copies of the image and mode words are what a later flush reads for the texture's
    // size and wrap, which is why the load also marks the setup-unit step dirty.
    EXPECT_EQ(sGXData.tImage0[5], obj.image0) << c.name;
    EXPECT_EQ(sGXData.tMode0[5], obj.mode0) << c.name;
    EXPECT_EQ(sGXData.dirtyState, kDirtySUTex) << c.name;
    EXPECT_EQ(sGXData.bpSent, 1u) << c.name;
  }
}

TEST_F(TextureApiTest, ALoadBindsTheSizeAndFormatFromImageZeroWhenTheObjectHasNone) {
  GXTexObj obj;
  set_next_tex_obj_id(5);
  GXInitTexObj(&obj, arena.bytes.data(), 100, 50, GX_TF_IA8, 0, 0, true);
  // Clears the stored size and format, so the binding has to add 1 to the fields of image 0: 99
  // and 49 become 100x50.
  obj.width = 0;
  obj.height = 0;
  obj.format = kGXTexFmtFromImage0;
  GXLoadTexObj(&obj, GX_TEXMAP0);
  const std::vector<std::string> packets = take_packets();
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was sent.
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back(), fmt::format("BIND_TEXTURE map 0 data {} 100x50 format 3 tlut 0 mip 1 id 5 gen 1",
                                        hex(arena.bytes.data())));
}

TEST_F(TextureApiTest, AMapPastSevenIsRefusedWithAWarning) {
  GXTexObj obj;
  GXInitTexObj(&obj, arena.bytes.data(), 8, 8, GX_TF_I8, 0, 0, false);
  // The copy shows that the refusal comes before the load writes any register number into the
  // object.
  const GXTexObj before = obj;
  GXLoadTexObj(&obj, 8);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(obj.mode0, before.mode0);
  EXPECT_EQ(sGXData.dirtyState, 0u);
  EXPECT_EQ(log_count("GXLoadTexObj: texture map 8 out of range (max 7), ignoring"), 1u);
}

// An identity is found by pointer, format and entry count together. If the palette bytes then
// differ from those seen last, the generation rises but the id stays. The generation therefore
// belongs to the identity and not to the object: calling the initialiser on the same object with
// unchanged bytes leaves it at 2.
TEST_F(TextureApiTest, TheTlutIdentityKeepsIdsForThePaletteAndCountsItsChanges) {
  // 256 entries of two bytes each, which is the whole array.
  std::array<uint8_t, 512> palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = static_cast<uint8_t>(i * 7);
  }
  set_next_tlut_obj_id(20);
  GXTlutObj first;
  GXTlutObj second;
  GXInitTlutObj(&first, palette.data(), GX_TL_RGB5A3, 256);
  GXInitTlutObj(&second, palette.data(), GX_TL_RGB5A3, 256);
  EXPECT_EQ(first.id, 20u);
  EXPECT_EQ(second.id, 20u) << "same pointer, format and count, unchanged palette";
  EXPECT_EQ(second.generation, 1u);

  palette[100] ^= 0xFF;
  GXInitTlutObj(&second, palette.data(), GX_TL_RGB5A3, 256);
  EXPECT_EQ(second.id, 20u) << "one entry changed";
  EXPECT_EQ(second.generation, 2u);
  GXInitTlutObj(&second, palette.data(), GX_TL_RGB5A3, 256);
  EXPECT_EQ(second.generation, 2u) << "unchanged since";
  // The same XOR restores the original byte. The comparison is with the last contents seen, not
  // the first, so this counts as another change.
  palette[100] ^= 0xFF;
  GXInitTlutObj(&second, palette.data(), GX_TL_RGB5A3, 256);
  EXPECT_EQ(second.generation, 3u) << "changed back is a change too";

  struct Case {
    const char* name;
    const void* data;
    uint32_t format;
    uint16_t entries;
  };
  // Each case changes one part of the key. Moving the pointer by one entry needs 255 entries
  // instead of 256 so that the read still ends at the end of the array.
  const Case others[] = {
      {"another pointer", palette.data() + 2, GX_TL_RGB5A3, 255},
      {"another format", palette.data(), GX_TL_IA8, 256},
      {"another count", palette.data(), GX_TL_RGB5A3, 16},
  };
  uint32_t expectedId = 21;
  for (const Case& c : others) {
    GXTlutObj obj;
    GXInitTlutObj(&obj, c.data, c.format, c.entries);
    EXPECT_EQ(obj.id, expectedId++) << c.name;
    EXPECT_EQ(obj.generation, 1u) << c.name;
  }
  // The first palette's identity and the three new ones.
  EXPECT_EQ(tlut_identity_count(), 4u);

  GXTlutObj none;
  GXInitTlutObj(&none, nullptr, GX_TL_IA8, 16);
  // With no palette bytes to compare, nothing can show that two calls mean the same palette, so
  // each call gets its own id and generation 1.
  const uint32_t nullId = none.id;
  GXInitTlutObj(&none, nullptr, GX_TL_IA8, 16);
  EXPECT_EQ(none.id, nullId + 1) << "a null palette takes a fresh id every call";
  GXInitTlutObj(&none, palette.data(), GX_TL_IA8, 0);
  EXPECT_EQ(none.id, nullId + 2) << "so does an empty one";
  EXPECT_EQ(none.generation, 1u);
  EXPECT_EQ(tlut_identity_count(), 4u) << "neither is remembered";
}

TEST_F(TextureApiTest, InitialisationZeroesTheObjectAndRegistersItWithTextureReplacement) {
  std::array<uint8_t, 32> palette{};
  GXTlutObj obj;
  // Stale values that must not survive: flags have to return to 0 and the generation has to start
  // at 1, not continue from 77.
  obj.flags = 0x80;
  obj.generation = 77;
  set_next_tlut_obj_id(3);
  GXInitTlutObj(&obj, palette.data(), GX_TL_RGB565, 16);
  // The format, here 1, sits at bit 10 of the TLUT word. The load word starts as register number
  // 0x64 with nothing below it.
  EXPECT_EQ(obj.tlutWord, 1u << 10);
  EXPECT_EQ(obj.loadWord, 0x64000000u);
  EXPECT_EQ(obj.entries, 16);
  EXPECT_EQ(obj.flags, 0);
  EXPECT_EQ(obj.generation, 1u);
  EXPECT_EQ(services.calls, std::vector<std::string>{fmt::format("register_tlut id 3 palette {:#x} format 1 entries 16",
                                                                 reinterpret_cast<uintptr_t>(palette.data()))});
}

TEST_F(TextureApiTest, TheIdentityMapIsForgottenAtFourThousandNinetySixPalettes) {
  // Room for 4,097 entries of two bytes, enough for the longest palette read below.
  std::vector<uint8_t> palettes(2 * 4097, 0x5A);
  set_next_tlut_obj_id(1);
  GXTlutObj obj;
  // One identity per count: the same memory read at 4,096 lengths.
  for (uint16_t entries = 1; entries <= 4096; ++entries) {
    GXInitTlutObj(&obj, palettes.data(), GX_TL_IA8, entries);
  }
  EXPECT_EQ(obj.id, 4096u);
  EXPECT_EQ(tlut_identity_count(), 4096u);
  // The map is full: it is cleared before the look-up, so even a palette
  // it knew comes back under a new id.
  GXInitTlutObj(&obj, palettes.data(), GX_TL_IA8, 1);
  EXPECT_EQ(tlut_identity_count(), 1u);
  EXPECT_EQ(obj.id, 4097u);
  GXInitTlutObj(&obj, palettes.data(), GX_TL_IA8, 2);
  EXPECT_EQ(obj.id, 4098u) << "a forgotten palette gets a new id";
  GXInitTlutObj(&obj, palettes.data(), GX_TL_IA8, 1);
  EXPECT_EQ(obj.id, 4097u) << "the new identity is remembered again";
}

// The data setter leaves the id and the identity map alone. It sets the top bit of the generation
// and counts up from there, which keeps these generations apart from the small numbers the
// identity map hands out, so a repointed object cannot look like an earlier state of the same id.
TEST_F(TextureApiTest, RepointingATlutKeepsItsIdAndMarksTheGeneration) {
  std::array<uint8_t, 32> palette{};
  GXTlutObj obj;
  GXInitTlutObj(&obj, palette.data(), GX_TL_IA8, 16);
  const uint32_t id = obj.id;
  GXInitTlutObjData(&obj, palette.data() + 16);
  const uint32_t firstGeneration = obj.generation;
  EXPECT_EQ(firstGeneration & 0x80000000u, 0x80000000u);
  GXInitTlutObjData(&obj, palette.data());
  EXPECT_EQ(obj.generation, firstGeneration + 1);
  EXPECT_EQ(obj.id, id);
  EXPECT_EQ(obj.data, palette.data());
  EXPECT_EQ(tlut_identity_count(), 1u) << "the identity map is not consulted";
}

TEST_F(TextureApiTest, ATlutLoadSendsItsRegistersBetweenTwoFlushesAndBindsThePalette) {
  std::array<uint8_t, 512> palette{};
  GXTlutObj obj;
  set_next_tlut_obj_id(4);
  GXInitTlutObj(&obj, palette.data(), GX_TL_RGB565, 256);
  // Drops the registration call made by the initialiser, so that only the load call is left to
  // compare.
  services.clear();
  // A recognisable mask shows that the words before and after the load are the shadow's BP mask,
  // sent unchanged as the flush.
  sGXData.bpMask = 0x0F000022;
  GXLoadTlut(&obj, 3);
  // The second load word is 0x65 with 255 << 10 | 3 = 0x3FC03 below it: the 256 entries less one,
  // and TLUT name 3. The flush words enclose both load registers, and the palette is bound after
  // them.
  const std::vector<std::string> expected = {
      "BP 0F000022", "BP 64000000", "BP 6503FC03", "BP 0F000022",
      fmt::format("BIND_TLUT name 3 data {} format 1 entries 256 id 4 gen 1", hex(palette.data())),
  };
  EXPECT_EQ(take_packets(), expected);
  EXPECT_EQ(services.calls, std::vector<std::string>{"load_tlut id 4 name 3"});
  EXPECT_EQ(sGXData.bpSent, 1u);
}

TEST_F(TextureApiTest, DestroyingATlutEvictsItOnce) {
  std::array<uint8_t, 32> palette{};
  GXTlutObj obj;
  set_next_tlut_obj_id(6);
  GXInitTlutObj(&obj, palette.data(), GX_TL_IA8, 16);
  // The first call sends the eviction and zeroes the id. The second finds id 0 and sends nothing,
  // so destroying twice evicts no other palette.
  GXDestroyTlutObj(&obj);
  GXDestroyTlutObj(&obj);
  EXPECT_EQ(take_packets(), std::vector<std::string>{"EVICT_TLUT 6"});
  EXPECT_EQ(obj.id, 0u);
}

TEST_F(TextureApiTest, TextureCacheCommandsAreEaselCommandsOnly) {
  GXInvalidateTexAll();
  // A null destination sends no command, so the eviction expected below belongs to the second
  // call.
  GXDestroyCopyTex(nullptr);
  GXDestroyCopyTex(arena.bytes.data() + 32);
  EXPECT_EQ(take_packets(),
            (std::vector<std::string>{"INVALIDATE_TEXTURES", "EVICT_COPY " + hex(arena.bytes.data() + 32)}));
}

TEST_F(TextureApiTest, ManualScalesAreSentAndTheFlagsFollowThem) {
  // The scale registers take the size less one, 63 and 31, and coordinate 2 uses 0x30 + 2 * 2 and
  // the register after it. Bit 2 of the manual mask then makes the flush leave this coordinate
  // alone.
  GXSetTexCoordScaleManually(2, true, 64, 32);
  EXPECT_EQ(take_packets(), (std::vector<std::string>{"BP 3400003F", "BP 3500001F"}));
  EXPECT_EQ(sGXData.suScaleManual, 0x04);
  EXPECT_EQ(sGXData.bpSent, 1u);

  // Range bias is bit 16 and cylinder wrap bit 17, S in the first register and T in the second. On
  // a manual coordinate each call sends both words again, with the size and the other flag kept.
  GXSetTexCoordBias(2, true, false);
  GXSetTexCoordCylWrap(2, false, true);
  EXPECT_EQ(take_packets(),
            (std::vector<std::string>{"BP 3401003F", "BP 3500001F", "BP 3401003F", "BP 3502001F"}));

  // Coordinate 3 is scaled automatically: its flags wait in the shadow.
  sGXData.bpSent = 0;
  // Both S flags together give 3 << 16, and T has only the range bias, 1 << 16. No size is known
  // here, so the low bits stay 0.
  GXSetTexCoordBias(3, true, true);
  GXSetTexCoordCylWrap(3, true, false);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(sGXData.suTs0[3], 0x36030000u);
  EXPECT_EQ(sGXData.suTs1[3], 0x37010000u);
  EXPECT_EQ(sGXData.bpSent, 0u);

  // Only the mask bit is cleared. No dirty bit is set either, so this call alone does not bring
  // the automatic scale back to the registers.
  GXSetTexCoordScaleManually(2, false, 1, 1);
  EXPECT_EQ(get_buffer_size(), 0u) << "turning the manual scale off sends nothing";
  EXPECT_EQ(sGXData.suScaleManual, 0);
  EXPECT_EQ(sGXData.dirtyState, 0u);

  // There are eight coordinates, 0 to 7. Both calls warn and change nothing; bit 8 would not fit
  // the eight-bit manual mask.
  GXSetTexCoordScaleManually(8, true, 2, 2);
  GXSetTexCoordBias(9, true, true);
  EXPECT_EQ(get_buffer_size(), 0u);
  EXPECT_EQ(log_count("out of range"), 2u);
}

using TextureApiDeathTest = TextureApiTest;

// The threadsafe style starts the test again in a child process and runs it up to the death
// statement, so the child also hands out the last id and reaches the statement with a counter that
// has wrapped to 0. Id 0 marks a destroyed object and must not be handed out, so the next
// initialisation ends the program.
TEST_F(TextureApiDeathTest, AWrappedIdCounterEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_next_tex_obj_id(0xFFFFFFFF);
  GXTexObj last;
  // In the parent process this leaves the counter at 0. TearDown has to restore it, or the next
  // test that initialises a texture object would end the run.
  GXInitTexObj(&last, nullptr, 8, 8, GX_TF_I8, 0, 0, false);
  EXPECT_EQ(last.id, 0xFFFFFFFFu) << "the last id is still handed out";
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        GXTexObj obj;
        GXInitTexObj(&obj, nullptr, 8, 8, GX_TF_I8, 0, 0, false);
      },
      "level=4 module=easel::gx message=texObj ID overflow");
  EXPECT_DEATH(
      {
        easel::g_config.logCallback = &easel_test::print_log_to_stderr;
        set_next_tlut_obj_id(0);
        GXTlutObj obj;
        GXInitTlutObj(&obj, nullptr, GX_TL_IA8, 16);
      },
      "level=4 module=easel::gx message=tlutObj ID overflow");
}

}  // namespace
}  // namespace api_test
