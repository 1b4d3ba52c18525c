// Display lists recorded into guest buffers: pipe stores land big-endian in
// the buffer, the end answers the size and publishes the words the game
// reads, overflows store nothing outside the buffer, and the guest entries
// keep the SDK's register contract.
#include "runtime/cpu/cpu_context.h"
#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

using namespace DisplayListRecord;

constexpr uint32_t kBuffer = 0x80400000;

std::vector<uint8_t> GuestBytes(uint32_t address, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = Memory::Read8(address + i);
  return bytes;
}

using DisplayListRecordTest = DisplayListTest;

TEST_F(DisplayListRecordTest, PipeStoresLandInTheBufferAndTheEndPublishesTheSize) {
  EXPECT_TRUE(Gloam_GXBeginDisplayList(kBuffer, 64));
  HleFifoWrite(0x61, 1);
  HleFifoWrite(0x12345678, 4);
  EXPECT_EQ(GuestBytes(kBuffer, 5), (std::vector<uint8_t>{0x61, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(g_hleGxState.pending, 0u) << "nothing reached the decoder";
  EXPECT_EQ(Gloam_GXEndDisplayList(), 5u);
  EXPECT_EQ(Memory::Read32(kEndPositionWord), kBuffer + 5);
  EXPECT_EQ(Memory::Read32(kByteCountWord), 5u);
  EXPECT_FALSE(g_dlRecordState.active);
}

TEST_F(DisplayListRecordTest, FillsAndOverflows) {
  struct Case {
    const char* name;
    std::vector<uint32_t> widths;  // stores into a 64-byte buffer
    uint32_t answer;
    uint8_t overflow;
  };
  const std::vector<uint32_t> sixteenWords(16, 4);
  std::vector<uint32_t> oneMore = sixteenWords;
  oneMore.push_back(1);
  std::vector<uint32_t> straddling(15, 4);
  straddling.insert(straddling.end(), {2, 4});
  const Case cases[] = {
      {"an exact fill answers the capacity", sixteenWords, 64, 0},
      {"one byte more overflows and answers 0", oneMore, 0, 1},
      {"a word across the end overflows", straddling, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 80; ++i) Memory::Write8(kBuffer + i, 0xEE);
    Gloam_GXBeginDisplayList(kBuffer, 64);
    for (const uint32_t width : c.widths) HleFifoWrite(0xA1A2A3A4u, width);
    EXPECT_EQ(Gloam_GXEndDisplayList(), c.answer);
    EXPECT_EQ(Memory::Read8(kOverflowByte), c.overflow);
    EXPECT_EQ(GuestBytes(kBuffer + 64, 16), std::vector<uint8_t>(16, 0xEE)) << "guard bytes after the buffer";
  }
}

TEST_F(DisplayListRecordTest, EndsWithoutABeginAndBeginsWithoutRoom) {
  Memory::Write32(kEndPositionWord, 0xAAAAAAAA);
  Memory::Write32(kByteCountWord, 0xBBBBBBBB);
  EXPECT_EQ(Gloam_GXEndDisplayList(), 0u);
  EXPECT_EQ(Memory::Read32(kEndPositionWord), 0xAAAAAAAAu) << "no word written without a recording";
  EXPECT_EQ(Memory::Read32(kByteCountWord), 0xBBBBBBBBu);

  // Size 0: nothing recorded, the stores decode (a BP token write).
  Memory::Write8(kOverflowByte, 1);
  EXPECT_TRUE(Gloam_GXBeginDisplayList(kBuffer, 0));
  EXPECT_EQ(Memory::Read8(kOverflowByte), 0) << "the begin clears the overflow byte";
  EXPECT_FALSE(g_dlRecordState.active);
  StoreBytes(PipeBytes().bp(0x48000077).bytes);
  EXPECT_EQ(g_gxPeToken, 0x77u);
  EXPECT_EQ(Memory::Read8(kBuffer), 0);
  EXPECT_FALSE(Gloam_GXBeginDisplayList(0, 64));
}

TEST_F(DisplayListRecordTest, BurstsLandWholeWhenTheyFitAndPiecewiseOtherwise) {
  const std::vector<uint8_t> burst = {0x61, 0x48, 0, 0, 0x42, 0x08, 0x50, 0, 0, 0x02, 0x00};
  Gloam_GXBeginDisplayList(kBuffer, 16);
  HleFifoWriteBurst(burst.data(), static_cast<uint32_t>(burst.size()));
  EXPECT_EQ(GuestBytes(kBuffer, 11), burst);
  EXPECT_EQ(g_dlRecordState.bytesWritten, 11u);
  EXPECT_EQ(g_gxPeToken, 0u) << "recorded, not decoded";
  // Five bytes left: the next burst goes piece by piece and overflows.
  HleFifoWriteBurst(burst.data(), static_cast<uint32_t>(burst.size()));
  EXPECT_EQ(g_dlRecordState.bytesWritten, 22u);
  EXPECT_EQ(Gloam_GXEndDisplayList(), 0u);
  EXPECT_EQ(Memory::Read8(kBuffer + 16), 0) << "nothing past the buffer";
}

// A buffer outside guest memory loses its stores without a fault reaching
// the game, and a later good recording is unaffected.
TEST_F(DisplayListRecordTest, RefusedStoresAreDroppedQuietly) {
  Gloam_GXBeginDisplayList(0x0A000000, 64);
  testing::internal::CaptureStderr();  // the accessors' own report
  HleFifoWrite(0x12345678, 4);
  const std::vector<uint8_t> burst(8, 0x61);
  HleFifoWriteBurst(burst.data(), 8);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.find("[gx]"), std::string::npos) << "no message of ours";
  EXPECT_EQ(g_dlRecordState.bytesWritten, 0u);
  EXPECT_EQ(Gloam_GXEndDisplayList(), 0u);
  Gloam_GXBeginDisplayList(kBuffer, 8);
  HleFifoWrite(0x0102, 2);
  EXPECT_EQ(Gloam_GXEndDisplayList(), 2u);
}

TEST_F(DisplayListRecordTest, GuestEntriesKeepTheSdkRegisterContract) {
  CpuContext ctx{};
  ctx.gpr[3] = kBuffer;
  ctx.gpr[4] = 32;
  func_801022C8(&ctx);
  EXPECT_EQ(ctx.gpr[3], kBuffer) << "the begin returns nothing";
  EXPECT_TRUE(g_dlRecordState.active);
  HleFifoWrite(0xCAFE, 2);
  func_80102390(&ctx);
  EXPECT_EQ(ctx.gpr[3], 2u);
}

// A list recorded again into its buffer, with the same size, and called
// after each recording: the second call draws and leaves what the second
// list holds, as a call of it with nothing cached does. The game need not
// touch the buffer's cache lines between the recordings.
TEST_F(DisplayListRecordTest, AListRecordedAgainIntoItsBufferIsCalledAsItNowReads) {
  struct Case {
    const char* name;
    std::vector<uint8_t> first, second;
  };
  // A position-only draw of format 0 after a CP write, which makes the
  // scan flatten the list: an array write is left out of the forwarded
  // copy, and a layout write is kept for the shadow.
  const auto list = [](uint8_t reg, uint32_t value, float x) {
    PipeBytes p;
    p.cp(reg, value).draw(0x90, 0, 3);
    for (int i = 0; i < 9; ++i) p.f32(x + 0.25f * i);
    return p.bytes;
  };
  const Case cases[] = {
      {"other vertices after an array write", list(0xA1, 0x00340000, 1.0f), list(0xA1, 0x00340000, 2.0f)},
      {"another format of a format the list does not draw", list(0x75, 1u | 4u << 1, 1.0f),
       list(0x75, 1u | 3u << 1, 1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Put back before each call: the second finds the state the first did.
    const auto layout = PipeBytes().cp(0x50, 1u << 9).cp(0x70, 1u | 4u << 1).cp(0x75, 1u | 2u << 1)
                            .cp(0xA1, 0x00330000);
    Layout(layout);
    const auto record = [](const std::vector<uint8_t>& bytes) {
      Gloam_GXBeginDisplayList(kBuffer, 256);
      StoreBytes(bytes);
      return Gloam_GXEndDisplayList();
    };
    GX__CallDisplayList(kBuffer, record(c.first));
    Layout(layout);
    services.reset();
    GX__CallDisplayList(kBuffer, record(c.second));
    GXFlush();
    const std::vector<uint8_t> drawn = services.verts;
    const HleGxState shadow = g_hleGxState;

    // The second list called with nothing cached, from the same state.
    TearDown();
    SetUp();
    Layout(layout);
    Put(kBuffer, c.first);
    GX__CallDisplayList(kBuffer, static_cast<uint32_t>(c.first.size()));
    Layout(layout);
    DisplayListCallTesting::Reset();
    services.reset();
    Put(kBuffer, c.second);
    GX__CallDisplayList(kBuffer, static_cast<uint32_t>(c.second.size()));
    GXFlush();
    EXPECT_EQ(drawn, services.verts);
    for (uint32_t f = 0; f < 8; ++f) {
      for (uint32_t a = 0; a < kHleAttrCount; ++a) {
        EXPECT_EQ(shadow.vtxAttr[f][a], g_hleGxState.vtxAttr[f][a]) << "format " << f << ", attribute " << a;
      }
    }
    for (uint32_t a = 0; a < kHleAttrCount; ++a) {
      EXPECT_EQ(shadow.arrays[a].base, g_hleGxState.arrays[a].base) << "array " << a;
      EXPECT_EQ(shadow.arrays[a].stride, g_hleGxState.arrays[a].stride) << "array " << a;
    }
  }
}

}  // namespace
}  // namespace dl_test
