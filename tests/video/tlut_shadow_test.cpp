// TLUT-object shadows: what an initialisation validates and keeps, what a
// load sends to the renderer, and the rebuild after the guest rewrote a
// palette.
#include <gmock/gmock.h>

#include "tests/video/write_test_support.h"

namespace write_test {
namespace {

using TlutShadowTest = WriteTest;

// The guest address doubles as the object's key in the shadow maps, so the expected log lines
// spell it out as oa=0x80500000.
constexpr uint32_t kTlut = 0x80500000;

// The BIND_TLUT packets the FIFO buffer received since the last take.
std::vector<std::string> Binds(std::vector<std::string> packets) {
  // The list is taken by value so that matching strings can be moved out of it; every other packet
  // is dropped, and the order of the binds is kept.
  std::vector<std::string> binds;
  for (std::string& p : packets) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (p.rfind("BIND_TLUT", 0) == 0) binds.push_back(std::move(p));
  }
  return binds;
}

// Gives nullptr both for an object without a holder and for a holder whose renderer object is not
// constructed. The result points into the holder, so the caller takes g_tlutObjMutex first and
// keeps it while using the pointer.
const GXTlutObj* Renderer(uint32_t object) {
  const auto it = g_HostTlutObjMap.find(object);
  return it != g_HostTlutObjMap.end() && it->second->constructed ? &it->second->obj : nullptr;
}

TEST_F(TlutShadowTest, InitialisationKeepsTheCanonicalPaletteAndValidatesIt) {
  struct Case {
    const char* name;
    uint32_t palette;
    uint32_t format;
    uint32_t entries;
    std::string line;  // empty: valid
  };
  // An entry is two bytes, so 256 entries take 512: from 0x817FFE00 they end exactly at
  // 0x81800000, the end of MEM1, and from 0x817FFE02 they run two bytes over. The range line
  // prints the canonical address, 0x017FFE02, not the one passed in.
  const Case cases[] = {
      {"256 RGB5A3 entries at 0x80400000", 0x80400000, 2, 256, ""},
      {"512 bytes ending at MEM1's end", 0x817FFE00, 2, 256, ""},
      {"two bytes more than MEM1 holds", 0x817FFE02, 2, 256,
       "[gx] invalid TLUT range (oa=0x80500000 data=0x017FFE02 entries=256)\n"},
      {"format 3", 0x80400000, 3, 256, "[gx] invalid TLUT format 0x3 (oa=0x80500000)\n"},
      {"no entries", 0x80400000, 2, 0, "[gx] invalid TLUT data (oa=0x80500000)\n"},
      {"no palette", 0, 2, 16, "[gx] invalid TLUT data (oa=0x80500000)\n"},
  };
  // All cases initialise the same object, and the order matters: the two valid ones come first, so
  // the first invalid one also shows that a failed initialisation takes down the renderer object
  // built before it.
  for (const Case& c : cases) {
    const std::string out = StderrOf([&] { GX__InitTlutObj(kTlut, c.palette, c.format, c.entries); });
    EXPECT_EQ(out, c.line) << c.name;
    const TlutObjMeta meta = TlutMeta(kTlut);
    // The shadow keeps the arguments even when validation fails, and is not left dirty; only the
    // renderer object depends on the outcome.
    EXPECT_EQ(meta.paletteAddress, CanonicalizeGxMainRamAddress(c.palette)) << c.name;
    EXPECT_EQ(meta.entryCount, c.entries) << c.name;
    EXPECT_EQ(meta.format, c.format) << c.name;
    EXPECT_FALSE(meta.dirty) << c.name;
    // Held to the end of the iteration, because renderer points into the mapped holder.
    std::lock_guard lock(g_tlutObjMutex);
    const GXTlutObj* renderer = Renderer(kTlut);
    if (!c.line.empty()) {
      EXPECT_EQ(renderer, nullptr) << c.name << ": left unconstructed";
      continue;
    }
    ASSERT_NE(renderer, nullptr) << c.name;
    EXPECT_EQ(renderer->data, Memory::GetPointer(c.palette)) << c.name;
    EXPECT_EQ(renderer->entries, c.entries) << c.name;
  }
}

TEST_F(TlutShadowTest, AnInvalidObjectLoadsEmptyAndSaysSoOnce) {
  GX__InitTlutObj(kTlut, 0x80400000, 3, 16);
  // Empties the buffer, so that the binds counted below come from the two loads alone.
  take_packets();
  const std::string out = StderrOf([] {
    GX__LoadTlut(kTlut, 2);
    GX__LoadTlut(kTlut, 2);
  });
  EXPECT_EQ(out, "[gx] GXTex: invalid GXTlutObj @0x80500000 (PC=0x00000000, LR=0x00000000, CTR=0x00000000)\n");
  const std::vector<std::string> binds = Binds(take_packets());
  // Both loads still send a bind; only the report is limited to the first.
  ASSERT_EQ(binds.size(), 2u);
  // The 33 characters end with the space after the format, so the fields behind it are not
  // compared.
  EXPECT_EQ(binds[0].substr(0, 33), "BIND_TLUT name 2 data 0 format 0 ");

  // An object never initialised gets its holder at the first load.
  const std::string never = StderrOf([] {
    GX__LoadTlut(0x80500040, 0);
    GX__LoadTlut(0x80500040, 0);
  });
  EXPECT_EQ(Count(never, "invalid GXTlutObj @0x80500040"), 1u);
  EXPECT_EQ(TlutMeta(0x80500040).paletteAddress, 0u);
}

TEST_F(TlutShadowTest, OnlyTwentyNamesLoad) {
  GX__InitTlutObj(kTlut, 0x80400000, 1, 16);
  take_packets();
  // Names run from 0 to 19, so this is the last one accepted.
  std::string out = StderrOf([] { GX__LoadTlut(kTlut, 19); });
  EXPECT_EQ(out, "");
  std::vector<std::string> binds = Binds(take_packets());
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].substr(0, 18), "BIND_TLUT name 19 ");

  // Unlike an invalid object, a bad index is reported at each load, and it stops the load before
  // any packet is sent.
  out = StderrOf([] {
    GX__LoadTlut(kTlut, 20);
    GX__LoadTlut(kTlut, 20);
  });
  EXPECT_EQ(out,
            "[gx] GXLoadTlut: invalid TLUT index 20 (oa=0x80500000)\n"
            "[gx] GXLoadTlut: invalid TLUT index 20 (oa=0x80500000)\n");
  EXPECT_TRUE(take_packets().empty());
}

// The bind's generation rises when the renderer object is built from
// changed bytes. Between the second and third load the game changes the
// palette without a report: a rebuild there would show.
TEST_F(TlutShadowTest, AReportedPaletteWriteRebuildsAtTheNextLoadOnly) {
  constexpr uint32_t kPalette = 0x80400000;
  // Sixteen two-byte entries with known values, 32 bytes in all, so the later writes to entry 0
  // are real changes.
  for (uint32_t i = 0; i < 16; ++i) Memory::Write16(kPalette + 2 * i, static_cast<uint16_t>(i));
  GX__InitTlutObj(kTlut, kPalette, 1, 16);
  GX__LoadTlut(kTlut, 0);
  Memory::Write16(kPalette, 0x1234);
  // Reporting two bytes is enough to mark the whole object dirty; the rebuild itself waits for the
  // next load.
  GxNotifyGuestRamDmaWrite(kPalette, 2);
  EXPECT_TRUE(TlutMeta(kTlut).dirty);
  GX__LoadTlut(kTlut, 0);
  EXPECT_FALSE(TlutMeta(kTlut).dirty);
  Memory::Write16(kPalette, 0x5678);
  GX__LoadTlut(kTlut, 0);
  const std::vector<std::string> binds = Binds(take_packets());
  ASSERT_EQ(binds.size(), 3u);
  // The generation is the bind's last field, so the number after the last space is read.
  const auto generation = [](const std::string& bind) { return std::stoul(bind.substr(bind.rfind(' ') + 1)); };
  EXPECT_EQ(generation(binds[1]), generation(binds[0]) + 1) << "rebuilt from the new bytes";
  EXPECT_EQ(generation(binds[2]), generation(binds[1])) << "not rebuilt again";
}

TEST_F(TlutShadowTest, ADirtyPaletteThatNoLongerValidatesKeepsItsRendererObject) {
  GX__InitTlutObj(kTlut, 0x80400000, 1, 16);
  {
    std::lock_guard lock(g_tlutObjMutex);
    // The shadow is edited directly, since initialising with format 7 would leave no renderer
    // object to keep.
    g_TlutObjMeta.at(kTlut).format = 7;
    g_TlutObjMeta.at(kTlut).dirty = true;
  }
  const std::string out = StderrOf([] { GX__LoadTlut(kTlut, 1); });
  EXPECT_EQ(out, "[gx] invalid TLUT format 0x7 (oa=0x80500000)\n");
  // The flag falls although validation failed, so a failed rebuild does not leave the object
  // dirty.
  EXPECT_FALSE(TlutMeta(kTlut).dirty);
  const std::vector<std::string> binds = Binds(take_packets());
  ASSERT_EQ(binds.size(), 1u);
  // Format 1 is the one from the initialisation, not the 7 now in the shadow: the bind still
  // describes the old renderer object.
  EXPECT_THAT(binds[0], testing::HasSubstr(" format 1 entries 16 "));
}

TEST_F(TlutShadowTest, ALoadClearsTheGuestTlutWordAndMayDumpItsLine) {
  // The word at 0x80001FFC holds the address of the guest's data block, here placed at 0x80002000.
  Memory::Write32(0x80001FFC, 0x80002000);
  Memory::Write32(0x80002000, 0xAAAABBBB);
  GX__InitTlutObj(kTlut, 0x80400000, 2, 16);
  g_qlnDumpFrameStandIn = true;
  const std::string out = StderrOf([] {
    GX__LoadTlut(kTlut, 5);
    GX__LoadTlut(0x80500040, 6);
  });
  // Only the halfword at offset 2 is cleared; the upper half, 0xAAAA, must survive.
  EXPECT_EQ(Memory::Read32(0x80002000), 0xAAAA0000u);
  // The second object was never initialised, hence known 0 and zero fields. Matching the start
  // alone lets other output follow the two dump lines.
  EXPECT_THAT(out, testing::StartsWith(
                       "[gx] [drawdump] loadtlut oa 0x80500000 slot 5 known 1 data 0x00400000 n 16 fmt 2\n"
                       "[gx] [drawdump] loadtlut oa 0x80500040 slot 6 known 0 data 0x00000000 n 0 fmt 0\n"));
}

}  // namespace
}  // namespace write_test
