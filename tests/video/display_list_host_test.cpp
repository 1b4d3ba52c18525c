// The sibling port's host lists: a recording into the renderer that leaves
// a marker list in the guest buffer, the call of a marker, and the skip
// switch that drops the ordinary call after a chosen host list.
#include <cstdlib>

#include "easel/gx/init.h"

#include "tests/video/display_list_test_support.h"

namespace dl_test {
namespace {

constexpr uint32_t kBuffer = 0x80400000;
constexpr uint32_t kGxData = 0x80002000;

class DisplayListHostTest : public DisplayListTest {
 protected:
  void SetUp() override {
    DisplayListTest::SetUp();
    Memory::Write32(0x80001FFC, kGxData);
    unsetenv("QLN_SKIP_MATDL");
  }
  void TearDown() override {
    unsetenv("QLN_SKIP_MATDL");
    DisplayListTest::TearDown();
  }

  // Records one BP write into a host list; answers the end's result.
  static uint32_t RecordHostList(uint32_t bpWord) {
    GX__BeginDisplayList(kBuffer, 256);
    const std::vector<uint8_t> bp = PipeBytes().bp(bpWord).bytes;
    GXCallDisplayList(bp.data(), static_cast<uint32_t>(bp.size()));
    testing::internal::CaptureStderr();
    const uint32_t size = GX__EndDisplayList();
    testing::internal::GetCapturedStderr();
    return size;
  }
};

TEST_F(DisplayListHostTest, ARecordedHostListIsCalledThroughItsMarker) {
  Memory::Write8(kGxData + 1529, 1);  // the GX data block is saved and restored around the list
  Memory::Write32(kGxData + 8, 0x11111111);
  const auto fifoAt = [](uint32_t address) { return reinterpret_cast<GXFifoObj*>(Memory::GetPointer(address, 128)); };
  GX__BeginDisplayList(kBuffer, 256);
  EXPECT_EQ(GXGetCPUFifo(), fifoAt(0x80521E70)) << "the list's FIFO object is current while recording";
  EXPECT_EQ(Memory::Read32(0x80521E70), kBuffer);
  EXPECT_EQ(Memory::Read32(0x80521E70 + 8), 256u);
  GX__EndDisplayList();
  EXPECT_EQ(GXGetCPUFifo(), fifoAt(0x805224F0)) << "and the saved one again after";
  EXPECT_EQ(RecordHostList(0x4000001F), 32u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Memory::Read8(kBuffer + i), kHostDlMagic[i]);
  EXPECT_EQ(Memory::Read32(kBuffer + 8), 1u) << "id 1, after the empty list";
  EXPECT_EQ(Memory::Read32(DisplayListRecord::kByteCountWord), 32u);
  EXPECT_EQ(Memory::Read8(kGxData + 1528), 0) << "out of the list again";
  EXPECT_TRUE(IsEaselDisplayList(kBuffer, 32));
  EXPECT_NE(g_gxState.depthFunc, 7u) << "recorded, not applied";

  g_boundTexMaps[1].dataAddress = 0x1234;
  GX__CallDisplayList(kBuffer, 32);
  EXPECT_EQ(g_gxState.depthFunc, 7u) << "the host list of id 1";
  EXPECT_EQ(g_boundTexMaps[1].dataAddress, 0u);
  EXPECT_EQ(RecordHostList(0x4000001F), 32u);
  EXPECT_EQ(g_hostDls.size(), 2u) << "the empty list and the BP list; the same bytes share one id";
}

TEST_F(DisplayListHostTest, AnUnknownIdIsAnOrdinaryList) {
  PipeBytes marker;
  for (const uint8_t b : kHostDlMagic) marker.u8(b);
  marker.u32(5);
  const Counters did = Call(kList, marker.bytes);
  // An ordinary list: its 0x51 begins a renderer command the renderer stops
  // at (subcommand 0x4C4E), after three no-operations.
  EXPECT_EQ(did.forwardedUnchanged, 1u);
}

TEST_F(DisplayListHostTest, TheSkipSwitchDropsTheCallAfterItsHostList) {
  setenv("QLN_SKIP_MATDL", "0", 1);
  DisplayListCallTesting::Reset();
  RecordHostList(0x4000001F);
  const std::vector<uint8_t> state = PipeBytes().bp(0x40000001).bytes;
  GX__CallDisplayList(kBuffer, 32);
  EXPECT_EQ(Call(kList, state).forwardedUnchanged, 0u) << "dropped";
  EXPECT_EQ(Call(kList, state).forwardedUnchanged, 1u) << "only once";
}

TEST_F(DisplayListHostTest, ASmallOrUnreadableBufferRecordsIntoTheGuest) {
  GX__BeginDisplayList(kBuffer, 16);
  EXPECT_FALSE(QlnEaselDlRecording());
  EXPECT_TRUE(g_dlRecordState.active);
  HleFifoWrite(0x61, 1);
  EXPECT_EQ(GX__EndDisplayList(), 1u);
  EXPECT_EQ(Memory::Read8(kBuffer), 0x61);
}

}  // namespace
}  // namespace dl_test
