// Texture-object shadows: the guest record the initialisers and setters
// write, its decoding, the shadow's revalidation against game stores, the
// getters, and the renderer objects behind each guest object.
#include <bit>
#include <cmath>

#include "runtime/cpu/cpu_context.h"
#include "tests/video/write_test_support.h"

namespace write_test {
namespace {

using TexObjShadowTest = WriteTest;

// Drives the texture-object initialisers, setters and getters and checks the places where an
// object lives: its 32-byte guest record, the shadow slot kept for its address and the renderer
// object the slot may own. Initialisers and setters are checked against the record and the slot.
// Lookups compare the record with the slot, so that stores made by the game are noticed, and
// answer with a copy. Slots outlive a call and are guarded by g_texObjMutex, so tests read them
// through copies or with the lock held, and loops that need a fresh object reset the shadows
// first.
constexpr uint32_t kObject = 0x80500000;
constexpr uint32_t kImage = 0x00200000;  // physical, 32-byte aligned

// The record as the tests compare it: seven plain words, then the eighth split into its three
// fields.
struct Record {
  std::array<uint32_t, 7> words;  // 0x00 to 0x18
  uint16_t loadCount;
  uint8_t loadFormat;
  uint8_t flags;
};

Record ReadRecord(uint32_t object) {
  const std::array<uint32_t, 8> w = RecordWords(object);
  // The last word is read big-endian: 0x00800202 gives a load count of 0x80 from its upper half,
  // then format 2 and flags 2.
  return Record{{w[0], w[1], w[2], w[3], w[4], w[5], w[6]},
                static_cast<uint16_t>(w[7] >> 16),
                static_cast<uint8_t>(w[7] >> 8),
                static_cast<uint8_t>(w[7])};
}

// Compares the whole record, so a case has to state the words that should be zero as well. The
// name goes into the messages because the callers' loop sets no trace.
void ExpectRecord(uint32_t object, const Record& want, const char* name) {
  const Record got = ReadRecord(object);
  for (size_t i = 0; i < want.words.size(); ++i) {
    EXPECT_EQ(got.words[i], want.words[i]) << name << ": word 0x" << std::hex << 4 * i;
  }
  EXPECT_EQ(got.loadCount, want.loadCount) << name;
  EXPECT_EQ(got.loadFormat, want.loadFormat) << name;
  EXPECT_EQ(got.flags, want.flags) << name;
}

TEST_F(TexObjShadowTest, InitialisersWriteTheConsolesRecord) {
  // The image word for 64 x 32 in format 5, with each side stored minus one.
  constexpr uint32_t kRgb5a3Image = (5u << 20) | (31u << 10) | 63u;
  struct Case {
    const char* name;
    std::function<void()> init;
    Record record;
  };
  // Mode 0x90 is filter code 4 at bit 5 plus linear magnification at bit 4; 0xD0 has code 6 and
  // 0xB0 code 5. 0x99 adds wrap S 1 and wrap T 2 << 2. With mips the LOD word is 0x6000: 0x60 is
  // 96 sixteenths, or 6 = log2(64). The load count is in tiles: 64 x 32 in 4 x 4 tiles is 16 * 8 =
  // 0x80, in 8 x 4 tiles 8 * 8 = 0x40.
  const Case cases[] = {
      {"64 x 32 RGB5A3, clamp, no mips",
       [] { GX__InitTexObj(kObject, kImage, 64, 32, 5, 0, 0, 0); },
       {{0x90, 0, kRgb5a3Image, kImage >> 5, 0, 5, 0}, 0x80, 2, 0x02}},
      {"the same with mips: linear-mip-linear and the full chain",
       [] { GX__InitTexObj(kObject, kImage, 64, 32, 5, 0, 0, 1); },
       {{0xD0, 0x6000, kRgb5a3Image, kImage >> 5, 0, 5, 0}, 0x80, 2, 0x03}},
      {"repeat and mirror wrapping",
       [] { GX__InitTexObj(kObject, kImage, 64, 32, 5, 1, 2, 0); },
       {{0x99, 0, kRgb5a3Image, kImage >> 5, 0, 5, 0}, 0x80, 2, 0x02}},
      {"colour index C8 with mips: linear-mip-near, TLUT name, bit 1 clear",
       [] { GX__InitTexObjCI(kObject, kImage, 64, 32, 9, 0, 0, 1, 3); },
       {{0xB0, 0x6000, (9u << 20) | (31u << 10) | 63u, kImage >> 5, 0, 9, 3}, 0x40, 2, 0x01}},
      {"CMPR 100 x 20: partial tiles round up",
       [] { GX__InitTexObj(kObject, kImage, 100, 20, 14, 0, 0, 0); },
       {{0x90, 0, (14u << 20) | (19u << 10) | 99u, kImage >> 5, 0, 14, 0}, 13 * 3, 0, 0x02}},
      {"a format beyond 15 keeps its low bits in the image word",
       [] { GX__InitTexObj(kObject, kImage, 8, 8, 0x11, 0, 0, 0); },
       {{0x90, 0, (1u << 20) | (7u << 10) | 7u, kImage >> 5, 0, 0x11, 0}, 2, 2, 0x02}},
  };
  for (const Case& c : cases) {
    // Filled with a pattern first, so that a field the initialiser fails to write shows up, such
    // as the user-data word, which must become zero.
    for (uint32_t offset = 0; offset < 32; offset += 4) Memory::Write32(kObject + offset, 0xDEADBEEF);
    c.init();
    ExpectRecord(kObject, c.record, c.name);
  }
}

TEST_F(TexObjShadowTest, EveryViewOfTheImageGivesTheSameRecordAndShadow) {
  // The cached, uncached and physical addresses of the same bytes.
  for (const uint32_t image : {0x80000000u + kImage, 0xC0000000u + kImage, kImage}) {
    // A slot left by the previous view would already hold the right address and could hide a
    // failure.
    TexObjShadowTesting::Reset();
    GX__InitTexObj(kObject, image, 64, 32, 5, 0, 0, 0);
    // 0x00200000 >> 5 is 0x10000 whichever view was passed in.
    EXPECT_EQ(Memory::Read32(kObject + 0x0C), kImage >> 5) << std::hex << image;
    const TexObjSlot slot = SlotCopy(kObject);
    EXPECT_EQ(slot.meta.dataAddress, kImage) << std::hex << image;
    EXPECT_TRUE(slot.meta.dirty);
    // The renderer reads the texels through the address as given.
    ASSERT_TRUE(slot.host && slot.host->constructed);
    EXPECT_EQ(slot.host->obj.data, Memory::GetPointer(image));
  }
}

// The registered entries take their arguments from guest registers, the
// ninth from the caller's stack.
TEST_F(TexObjShadowTest, RegisteredEntriesTakeTheGuestArguments) {
  CpuContext ctx{};
  // Register 1 is the guest stack pointer. Arguments one to eight travel in r3 to r10, and the
  // ninth lies 8 bytes above the stack pointer, at 0x81000008.
  ctx.gpr[1] = 0x81000000;
  const uint32_t args[] = {kObject, 0x80000000 + kImage, 64, 32, 9, 0, 0, 1};
  for (uint32_t i = 0; i < 8; ++i) ctx.gpr[3 + i] = args[i];
  Memory::Write32(0x81000008, 7);
  func_800FFE0C(&ctx);
  EXPECT_EQ(Memory::Read32(kObject + 0x18), 7u) << "the TLUT name from the stack";
  // Bit 0 is the mipmap flag; bit 1 stays clear for a colour-index texture.
  EXPECT_EQ(Memory::Read8(kObject + 0x1F), 0x01);

  // r3 still holds the object from the first call, so the arguments start at r4.
  ctx.gpr[4] = 1;  // linear
  ctx.gpr[5] = 1;
  ctx.gpr[6] = 0;  // no bias clamp
  ctx.gpr[7] = 1;  // edge LOD
  ctx.gpr[8] = 2;  // anisotropy 4
  // Floating-point registers hold the bits of a double, hence the bit cast. In order these are the
  // minimum LOD, the maximum LOD and the bias.
  ctx.fpr[1] = std::bit_cast<uint64_t>(1.0);
  ctx.fpr[2] = std::bit_cast<uint64_t>(5.0);
  ctx.fpr[3] = std::bit_cast<uint64_t>(0.5);
  func_800FFE54(&ctx);
  // GX filter 1 is stored as code 4, and the bias as 0.5 * 32 = 16. Edge LOD is on, yet bit 8
  // stays clear because the record stores that flag inverted.
  EXPECT_EQ(Memory::Read32(kObject), (4u << 5) | (1u << 4) | (16u << 9) | (2u << 19));
  // LODs are in sixteenths: 5.0 * 16 = 80 and 1.0 * 16 = 16.
  EXPECT_EQ(Memory::Read32(kObject + 4), (80u << 8) | 16u);

  // The LOD call reused r4 to r8, so the argument registers are loaded again before the format and
  // mipmap arguments are changed.
  for (uint32_t i = 0; i < 8; ++i) ctx.gpr[3 + i] = args[i];
  ctx.gpr[7] = 5;
  ctx.gpr[10] = 0;
  func_800FFB98(&ctx);
  EXPECT_EQ(Memory::Read32(kObject + 0x14), 5u);
  EXPECT_EQ(Memory::Read8(kObject + 0x1F), 0x02);
}

// A record written by hand: mode, LOD, image, address words and format,
// TLUT name, flags.
void PutRecord(uint32_t object, uint32_t mode, uint32_t lod, uint32_t image, uint32_t address, uint32_t format,
               uint8_t flags) {
  // Starts from a blank record so that nothing is left over from the case before.
  for (uint32_t offset = 0; offset < 32; offset += 4) Memory::Write32(object + offset, 0);
  Memory::Write32(object, mode);
  Memory::Write32(object + 0x04, lod);
  Memory::Write32(object + 0x08, image);
  Memory::Write32(object + 0x0C, address);
  // The user data and, below, the TLUT name 4 are fixed here; the field checks at the end of the
  // decoding test expect them.
  Memory::Write32(object + 0x10, 0x80123456);
  Memory::Write32(object + 0x14, format);
  Memory::Write32(object + 0x18, 4);
  Memory::Write8(object + 0x1F, flags);
}

TEST_F(TexObjShadowTest, DecodingTakesTheRecordOrNothing) {
  const uint32_t image = (15u << 10) | 31u;  // 32 x 16
  struct Case {
    const char* name;
    uint32_t formatWord;
    uint32_t imageFormatBits;
    uint32_t address;
    uint8_t flags;
    bool valid;
    uint32_t format;
  };
  // A known format word is used as it is; otherwise the image bits give the format if they hold a
  // known one. With bit 1 clear, a record lacking a known format or an address decodes to nothing.
  // With bit 1 set it counts as valid even when the format is unknown.
  const Case cases[] = {
      {"a known format word", 6, 1, 0x8000, 0, true, 6},
      {"an unknown format word, image bits 4", 0x3F, 4, 0x8000, 0, true, 4},
      {"an unknown format word, image bits 14", 0x3F, 14, 0x8000, 0, true, 14},
      {"bit 1 clear, unknown format, address set", 0x3F, 7, 0x8000, 0, false, 0},
      {"bit 1 clear, known format, no address", 6, 6, 0, 0, false, 0},
      {"bit 1 set, unknown format: valid, not usable", 0x3F, 7, 0x8000, 2, true, 0x3F},
  };
  for (const Case& c : cases) {
    PutRecord(kObject, 0, 0, image | c.imageFormatBits << 20, c.address, c.formatWord, c.flags);
    const TexObjMeta meta = ExtractTexObjMetaFromGuest(kObject);
    EXPECT_TRUE(meta.dirty) << c.name;
    if (!c.valid) {
      // An answer of nothing is still marked dirty; that flag is the one thing in it that is not
      // zero.
      TexObjMeta zero;
      zero.dirty = true;
      EXPECT_EQ(std::memcmp(&meta, &zero, sizeof meta), 0) << c.name << ": all zero";
      continue;
    }
    EXPECT_EQ(meta.format, c.format) << c.name;
    // The stored address counts 32-byte blocks: 0x8000 << 5 is 0x00100000.
    EXPECT_EQ(meta.dataAddress, c.address << 5) << c.name;
    EXPECT_EQ(meta.width, 32) << c.name;
    EXPECT_EQ(meta.height, 16) << c.name;
  }
  // Every field of a record with each one set.
  PutRecord(kObject, 2 | 1 << 2 | 1 << 4 | 6 << 5 | 1 << 8 | 0xE0 << 9 | 3 << 19 | 1 << 21, 0x5010, image | 5 << 20,
            0x8000, 5, 1);
  const TexObjMeta meta = ExtractTexObjMetaFromGuest(kObject);
  EXPECT_EQ(meta.wrapS, 2u);
  EXPECT_EQ(meta.wrapT, 1u);
  EXPECT_EQ(meta.magFilter, 1u);
  // Filter code 6 in the record is GX filter 5, so the code is translated and not copied.
  EXPECT_EQ(meta.minFilter, 5u);
  // Bit 8 is set in the record and means that edge LOD is off.
  EXPECT_FALSE(meta.edgeLod);
  // 0xE0 is a signed byte, -32, in units of 1/32.
  EXPECT_EQ(meta.lodBias, -1.0f);
  EXPECT_EQ(meta.maxAnisotropy, 3u);
  EXPECT_TRUE(meta.biasClamp);
  // The LOD word 0x5010 holds the minimum in its low byte, 0x10 / 16 = 1, and the maximum in the
  // next, 0x50 / 16 = 5.
  EXPECT_EQ(meta.minLod, 1.0f);
  EXPECT_EQ(meta.maxLod, 5.0f);
  EXPECT_TRUE(meta.mipmapped);
  EXPECT_EQ(meta.tlutName, 4u);
  EXPECT_EQ(meta.userData, 0x80123456u);
  // A record that cannot be read.
  const TexObjMeta unreadable = ExtractTexObjMetaFromGuest(0x20000000);
  // A failed read gives the same zero answer and lets no exception out.
  EXPECT_EQ(unreadable.width, 0);
  EXPECT_TRUE(unreadable.dirty);
}

float SlotBias() { return SlotCopy(kObject).meta.lodBias; }

TEST_F(TexObjShadowTest, BiasIsClampedInTheShadowAndTheRecord) {
  struct Case {
    const char* name;
    float bias;
    float stored;
    uint32_t bits;
  };
  // The record keeps the bias as a signed byte in steps of 1/32, which explains the upper limit:
  // 3.99 * 32 = 127.68 is cut to 127, while 4.0 * 32 = 128 would wrap round to -4. At the other
  // end -4 * 32 = -128 still fits, as 0x80.
  const Case cases[] = {
      {"7.5 becomes 3.99", 7.5f, 3.99f, 127},
      {"4.0 becomes 3.99", 4.0f, 3.99f, 127},
      {"-9 becomes -4", -9.0f, -4.0f, 0x80},
      {"1.0 stays", 1.0f, 1.0f, 32},
      {"NaN counts as 0", std::nanf(""), 0.0f, 0},
  };
  // One object serves all cases, so each case also shows that the bias bits of the one before were
  // replaced and not merged.
  GX__InitTexObj(kObject, kImage, 64, 32, 5, 0, 0, 1);
  for (const Case& c : cases) {
    GX__InitTexObjLODBias(kObject, c.bias);
    EXPECT_EQ(SlotBias(), c.stored) << c.name;
    EXPECT_EQ((Memory::Read32(kObject) >> 9) & 0xFF, c.bits) << c.name;
    EXPECT_EQ((SlotCopy(kObject).host->obj.mode0 >> 9) & 0xFF, c.bits) << c.name << ": renderer";
    // The LOD setter takes a bias of its own and has to apply the same limits.
    GX__InitTexObjLOD(kObject, 5, 1, 0, 4, c.bias, 0, 1, 0);
    EXPECT_EQ(SlotBias(), c.stored) << c.name << " through the LOD setter";
    EXPECT_EQ((Memory::Read32(kObject) >> 9) & 0xFF, c.bits) << c.name << " through the LOD setter";
  }
  // The low four bits hold both wrap modes, which share the mode word with the bias and must
  // survive its updates.
  EXPECT_EQ(Memory::Read32(kObject) & 0xF, 0u) << "wrapping kept";
  EXPECT_EQ(Memory::Read32(kObject + 0x08), (5u << 20) | (31u << 10) | 63u) << "image word untouched";
}

TEST_F(TexObjShadowTest, LodRangeIsClampedInTheShadowTheRecordAndTheRenderer) {
  struct Case {
    const char* name;
    float min, max;
    float storedMin, storedMax;
  };
  // The maximum is settled first, with a negative value or NaN becoming 0, and the minimum is then
  // held between 0 and that maximum. So 1 over -3 ends as 0 and 0, and 8 over 2 as 2 and 2.
  const Case cases[] = {
      {"min 8 over max 2: both 2", 8, 2, 2, 2},
      {"a negative max: both 0", 1, -3, 0, 0},
      {"a negative min: 0", -1, 5, 0, 5},
      {"in order: as given", 0.5f, 6, 0.5f, 6},
      {"NaN max: 0", 1, std::nanf(""), 0, 0},
  };
  GX__InitTexObj(kObject, kImage, 64, 32, 5, 0, 0, 1);
  // Marks the upper half of the LOD word, which the setter must carry over while it replaces the
  // lower half.
  Memory::Write32(kObject + 4, 0xABCD0000 | Memory::Read32(kObject + 4));
  for (const Case& c : cases) {
    GX__InitTexObjLOD(kObject, 5, 1, c.min, c.max, 0, 0, 1, 0);
    const TexObjSlot slot = SlotCopy(kObject);
    EXPECT_EQ(slot.meta.minLod, c.storedMin) << c.name;
    EXPECT_EQ(slot.meta.maxLod, c.storedMax) << c.name;
    // For the range 0.5 to 6 this is 0xABCD6008: 6 * 16 = 0x60 in the second byte and 0.5 * 16 = 8
    // in the lowest.
    const uint32_t lodWord = 0xABCD0000u | static_cast<uint32_t>(c.storedMax * 16) << 8 |
                             static_cast<uint32_t>(c.storedMin * 16);
    EXPECT_EQ(Memory::Read32(kObject + 4), lodWord) << c.name << ": high half kept";
    EXPECT_EQ(slot.host->obj.mode1 & 0xFFFF, lodWord & 0xFFFF) << c.name << ": renderer";
  }
}

TEST_F(TexObjShadowTest, SettersOnAnObjectNeverInitialised) {
  struct Case {
    const char* name;
    std::function<void()> set;
    bool buildsRenderer;
    std::function<bool(const TexObjMeta&)> onlyTheSetFields;
  };
  // The first three setters need a renderer object, so on an unknown object they report it and
  // build one from the record. The other three only store their field in the shadow: no line is
  // printed and no renderer object appears. In each case the width stays 0, so no size is made up.
  const Case cases[] = {
      {"LOD", [] { GX__InitTexObjLOD(kObject, 1, 1, 0, 3, 0, 0, 0, 0); }, true,
       [](const TexObjMeta& m) { return m.minFilter == 1 && m.magFilter == 1 && m.maxLod == 3 && m.width == 0; }},
      {"wrap", [] { GX__InitTexObjWrapMode(kObject, 1, 2); }, true,
       [](const TexObjMeta& m) { return m.wrapS == 1 && m.wrapT == 2 && m.width == 0 && !m.dirty; }},
      {"TLUT", [] { GX__InitTexObjTlut(kObject, 9); }, true,
       [](const TexObjMeta& m) { return m.tlutName == 9 && m.width == 0 && !m.dirty; }},
      {"filter", [] { GX__InitTexObjFilter(kObject, 1, 0); }, false,
       [](const TexObjMeta& m) { return m.minFilter == 1 && m.magFilter == 0 && m.width == 0; }},
      {"bias", [] { GX__InitTexObjLODBias(kObject, 1.0f); }, false,
       [](const TexObjMeta& m) { return m.lodBias == 1.0f && m.width == 0; }},
      {"user data", [] { GX__InitTexObjUserData(kObject, 0x80001000); }, false,
       [](const TexObjMeta& m) { return m.userData == 0x80001000 && m.width == 0; }},
  };
  const std::string invalid = "[gx] GXTex: invalid GXTexObj @0x80500000 (PC=0x00000000, LR=0x00000000, CTR=0x00000000)";
  for (const Case& c : cases) {
    TexObjShadowTesting::Reset();
    // Set twice on purpose: the second call finds the renderer object built by the first, so the
    // line may appear only once.
    const std::string out = StderrOf([&] {
      c.set();
      c.set();
    });
    EXPECT_EQ(Count(out, invalid), c.buildsRenderer ? 1u : 0u) << c.name << "\n" << out;
    const TexObjSlot slot = SlotCopy(kObject);
    EXPECT_TRUE(c.onlyTheSetFields(slot.meta)) << c.name;
    EXPECT_EQ(slot.host != nullptr, c.buildsRenderer) << c.name << ": renderer calls";
    if (!c.buildsRenderer) {
      EXPECT_EQ(out, "") << c.name;
    }
  }
}

// The game wrote a record itself; the first setter builds the renderer
// object from it.
TEST_F(TexObjShadowTest, ARendererObjectIsBuiltFromAGameWrittenRecord) {
  // Fills the guest record as the game would, without going through an initialiser. Wrapping is 1
  // in both directions, so the setter's 0 can be told apart later.
  WriteGuestTexObj(kObject, kImage, 64, 32, 9, 1, 1, false, true, 5);
  CpuContext ctx{};
  ctx.pc = 0x80001234;
  ctx.lr = 0x80005678;
  ctx.ctr = 0x80009ABC;
  // The printed registers come from this global pointer. It is set back to null below because it
  // points at a local variable.
  g_currentCpuContext = &ctx;
  const std::string out = StderrOf([] { GX__InitTexObjWrapMode(kObject, 0, 0); });
  g_currentCpuContext = nullptr;
  EXPECT_EQ(out, "[gx] GXTex: invalid GXTexObj @0x80500000 (PC=0x80001234, LR=0x80005678, CTR=0x80009ABC)\n");
  const TexObjSlot slot = SlotCopy(kObject);
  ASSERT_TRUE(slot.host && slot.host->constructed);
  EXPECT_EQ(slot.host->obj.data, Memory::GetPointer(kImage));
  EXPECT_EQ(GXGetTexObjWidth(&slot.host->obj), 64);
  EXPECT_EQ(GXGetTexObjFmt(&slot.host->obj), 9u);
  // The build takes the TLUT name over from the record as well, not just the image fields.
  EXPECT_EQ(GXGetTexObjTlut(&slot.host->obj), 5u);
  EXPECT_EQ(GXGetTexObjWrapS(&slot.host->obj), 0u) << "the setter ran after the build";
}

TEST_F(TexObjShadowTest, ALookupFollowsGameStoresToTheRecord) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t value;
    bool dirty;  // of the answer; the slot's own flag is clear
    std::function<bool(const TexObjMeta&)> answer;
  };
  // A changed address or size makes the answer dirty, since other texels have to be read. Changed
  // filters or user data are passed on without it. 0x90 | 0x20 is 0xB0, filter code 5, which is GX
  // filter 3.
  const Case cases[] = {
      {"nothing changed", 0, 0x90, false, [](const TexObjMeta& m) { return m.userData == 0; }},
      {"only the user data", 0x10, 0x80777000, false, [](const TexObjMeta& m) { return m.userData == 0x80777000; }},
      {"the filters", 0, 0x90 | 0x20, false, [](const TexObjMeta& m) { return m.minFilter == 3; }},
      {"the texel address", 0x0C, (kImage >> 5) + 1, true,
       [](const TexObjMeta& m) { return m.dataAddress == kImage + 0x20; }},
      {"the size", 0x08, (5u << 20) | (31u << 10) | 31u, true, [](const TexObjMeta& m) { return m.width == 32; }},
      {"an unusable record: the shadow stands", 0x14, 0x3F, false,
       [](const TexObjMeta& m) { return m.width == 64 && m.format == 5; }},
  };
  for (const Case& c : cases) {
    TexObjShadowTesting::Reset();
    GX__InitTexObj(kObject, kImage, 64, 32, 5, 0, 0, 0);
    // The initialiser leaves the slot dirty. Cleared here, the flag in the answer can only come
    // from comparing the record.
    ClearTexDirty(kObject);
    {
      // The braces end this lock before the test takes the mutex again further down; holding both
      // on one thread would block.
      std::lock_guard lock(g_texObjMutex);
      TexObjMeta first;
      ASSERT_TRUE(TryGetOrExtractTexObjMeta(kObject, first));  // settles the shadow
    }
    // An unknown format word alone is not enough. Bit 1 must be clear and the image bits must hold
    // an unknown format too, here 7, or the record would still decode.
    if (std::string(c.name) == "an unusable record: the shadow stands") {
      Memory::Write8(kObject + 0x1F, 0);
      Memory::Write32(kObject + 0x08, 7u << 20);
    }
    Memory::Write32(kObject + c.offset, c.value);
    TexObjMeta meta;
    std::lock_guard lock(g_texObjMutex);
    ASSERT_TRUE(TryGetOrExtractTexObjMeta(kObject, meta)) << c.name;
    EXPECT_EQ(meta.dirty, c.dirty) << c.name;
    EXPECT_TRUE(c.answer(meta)) << c.name;
    // The lookup hands the new values out in its answer and does not store them in the slot.
    EXPECT_EQ(FindTexObjSlot(kObject)->meta.userData, 0u) << c.name << ": the slot itself is unchanged";
  }
}

TEST_F(TexObjShadowTest, ALookupWithoutASlotDecodesTheRecord) {
  TexObjMeta meta;
  std::lock_guard lock(g_texObjMutex);
  // Blank guest memory decodes to a width and height of 0, which counts as a failed lookup.
  EXPECT_FALSE(TryGetOrExtractTexObjMeta(kObject, meta)) << "an empty record has no size";
  WriteGuestTexObj(kObject, kImage, 16, 16, 1, 0, 0, false, false, 0);
  EXPECT_TRUE(TryGetOrExtractTexObjMeta(kObject, meta));
  EXPECT_EQ(meta.width, 16);
  EXPECT_EQ(FindTexObjSlot(kObject), nullptr) << "a lookup creates no slot";
}

TEST_F(TexObjShadowTest, GettersStoreThroughGuestPointers) {
  GX__InitTexObj(kObject, 0x80000000 + kImage, 64, 32, 5, 1, 2, 1);
  GX__InitTexObjLOD(kObject, 4, 1, 0.5f, 3.0f, -1.0f, 1, 0, 2);
  constexpr uint32_t p = 0x80600000;
  // The pattern shows how wide each store is: a byte result must leave the 0xEE after it alone.
  for (uint32_t offset = 0; offset < 0x40; offset += 4) Memory::Write32(p + offset, 0xEEEEEEEE);
  // A null output pointer, here the one before the last, is passed over and does not stop the
  // later results from being stored.
  GX__GetTexObjAll(kObject, p, p + 4, p + 6, p + 8, p + 12, 0, p + 16);
  // The object was initialised with 0x80200000, and the getter gives back 0x00200000.
  EXPECT_EQ(Memory::Read32(p), kImage) << "the physical address";
  EXPECT_EQ(Memory::Read16(p + 4), 64);
  EXPECT_EQ(Memory::Read16(p + 6), 32);
  EXPECT_EQ(Memory::Read32(p + 8), 5u);
  EXPECT_EQ(Memory::Read32(p + 12), 1u);
  EXPECT_EQ(Memory::Read8(p + 16), 1);
  EXPECT_EQ(Memory::Read8(p + 17), 0xEE) << "one byte";

  GX__GetTexObjLODAll(kObject, p + 0x20, p + 0x24, p + 0x28, p + 0x2C, p + 0x30, p + 0x34, 0, p + 0x38);
  EXPECT_EQ(Memory::Read32(p + 0x20), 4u);
  EXPECT_EQ(Memory::Read32(p + 0x24), 1u);
  EXPECT_EQ(Memory::ReadFloat32(p + 0x28), 0.5f);
  EXPECT_EQ(Memory::ReadFloat32(p + 0x2C), 3.0f);
  EXPECT_EQ(Memory::ReadFloat32(p + 0x30), -1.0f);
  EXPECT_EQ(Memory::Read8(p + 0x34), 1);
  EXPECT_EQ(Memory::Read32(p + 0x38), 2u);

  // No slot and no size: the line, and zeros.
  const std::string out = StderrOf([] { GX__GetTexObjAll(0x80510000, p, p + 4, 0, 0, 0, 0, 0); });
  EXPECT_EQ(out, "[gx] GXGetTexObjAll: failed to get metadata for GXTexObj @0x80510000\n");
  // The outputs are overwritten with zeros even on failure, so the caller does not go on with
  // stale values.
  EXPECT_EQ(Memory::Read32(p), 0u);
  EXPECT_EQ(Memory::Read16(p + 4), 0);
}

TEST_F(TexObjShadowTest, RepointingTheDataKeepsTheRendererAndMarksTheSlot) {
  GX__InitTexObj(kObject, kImage, 64, 32, 5, 0, 0, 0);
  // Cleared first, so that the dirty flag seen below must come from the new address.
  ClearTexDirty(kObject);
  const void* before = SlotCopy(kObject).host->obj.data;
  GX__InitTexObjData_QLN(kObject, 0x80000000 + kImage + 0x1000);
  const TexObjSlot slot = SlotCopy(kObject);
  EXPECT_EQ(slot.meta.dataAddress, kImage + 0x1000);
  EXPECT_TRUE(slot.meta.dirty);
  // The renderer object still points at the old texels; the dirty flag in the slot is what records
  // that they moved.
  EXPECT_EQ(slot.host->obj.data, before);
  // 0x00201000 >> 5 is 0x10080.
  EXPECT_EQ(Memory::Read32(kObject + 0x0C), (kImage + 0x1000) >> 5);
  // Without a slot only the record changes.
  GX__InitTexObjData_QLN(0x80510000, kImage);
  // The setter creates no slot for an object it does not know.
  EXPECT_FALSE(HasSlot(0x80510000));
  EXPECT_EQ(Memory::Read32(0x80510000 + 0x0C), kImage >> 5);
}

TEST_F(TexObjShadowTest, ZeroSizesAreReportedOnEveryCallAndAccepted) {
  CpuContext ctx{};
  ctx.pc = 0x80001000;
  ctx.lr = 0x80002000;
  g_currentCpuContext = &ctx;
  const std::string out = StderrOf([] {
    GX__InitTexObj(kObject, 0x80200000, 0, 32, 5, 0, 1, 0);
    // The identical call must print again, which shows that this line has no limit on repeats.
    GX__InitTexObj(kObject, 0x80200000, 0, 32, 5, 0, 1, 0);
    // Here the height is zero instead of the width, so either side on its own is enough to cause
    // the report.
    GX__InitTexObjCI(kObject + 0x20, 0x80200000, 8, 0, 8, 0, 0, 0, 2);
  });
  g_currentCpuContext = nullptr;
  EXPECT_EQ(out,
            "[gx] GXInitTexObj zero size oa=0x80500000 da=0x80200000 w=0 h=32 f=5 ws=0 wt=1 m=0 pc=0x80001000 "
            "lr=0x80002000\n"
            "[gx] GXInitTexObj zero size oa=0x80500000 da=0x80200000 w=0 h=32 f=5 ws=0 wt=1 m=0 pc=0x80001000 "
            "lr=0x80002000\n"
            "[gx] GXInitTexObjCI zero size oa=0x80500020 da=0x80200000 w=8 h=0 f=8 ws=0 wt=0 m=0 tl=2 "
            "pc=0x80001000 lr=0x80002000\n");
  // The call took effect in spite of the report: the height given along with the zero width is in
  // the slot.
  EXPECT_EQ(SlotCopy(kObject).meta.height, 32);
}

// Runs the initialisers past their print limits in a child process and matches its whole output.
// Seven calls on the first address may print six lines and nine on the second eight. The
// colour-index call on the first address then adds none, as the pattern wants the end marker
// straight after the eighth line.
TEST(TexObjShadowDiagnostics, FixedAddressLinesStopAfterTheirCounts) {
  // In this style the child runs the test binary again instead of continuing from a fork, so lines
  // printed by earlier tests have not used up the counts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the counts last for the process.
  EXPECT_EXIT(
      {
        Memory::Init(Memory::Config::WiiDefaults());
        for (int i = 0; i < 7; ++i) GX__InitTexObj(kObject, 0x8060A600, 8, 8, 1, 0, 0, 0);
        for (int i = 0; i < 9; ++i) GX__InitTexObj(kObject, 0x00EB0000, 8, 8, 1, 0, 0, 0);
        GX__InitTexObjCI(kObject, 0x8060A600, 8, 8, 8, 0, 0, 0, 0);
        std::fprintf(stderr, "end\n");
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "\n(\\[gx\\] \\[band\\] GXInitTexObj over camera copy: 8x8 fmt 1 wrap 0,0 mip 0\n){6}"
      "(\\[gx\\] \\[rtt\\] GXInitTexObj da=0x00EB0000 8x8 fmt 1 wrap 0,0 mip 0\n){8}end\n$");
}

}  // namespace
}  // namespace write_test
