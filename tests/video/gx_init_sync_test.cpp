// GX initialisation, FIFO and synchronisation replacements: the one-time
// initialisation with the guest GX block, FIFO objects and bases passed as
// host pointers (null for 0 or unmapped), draw done completing at once,
// draw-sync tokens read back, breakpoints reached at once, and the box.
#include <gmock/gmock.h>

#include <cstring>

#include "runtime/cpu/cpu_context.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

using testing::HasSubstr;

constexpr uint32_t kFifo = 0x80600000;
constexpr uint32_t kBase = 0x80610000;

class GxInitSyncTest : public BridgeTest {};

TEST_F(GxInitSyncTest, TheFirstFifoBaseInitialisesOnceAndSetsUpTheBlock) {
  Memory::Write32(kGuestGxBlock + 100, 0xFFFFFFFF);
  testing::internal::CaptureStderr();
  Gloam_GXInitFifoBase(kFifo, kBase, 0x10000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gx] GX initialized (guest GXInit), FIFO obj 0x80600000 base 0x80610000 size 0x00010000\n");
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"GXInit 0x80610000 0x10000",
                                                  "GXInitFifoBase 0x80600000 0x80610000 0x10000"}));
  EXPECT_EQ(Memory::Read32(kGuestGxBlockAddressWord), kGuestGxBlock);
  EXPECT_EQ(Memory::Read32(kGuestGxBlock + 100), 0u);

  testing::internal::CaptureStderr();
  Gloam_GXInitFifoBase(kFifo, kBase + 0x10000, 0x8000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"GXInitFifoBase 0x80600000 0x80620000 0x8000"}));
}

TEST_F(GxInitSyncTest, ABaseOfZeroOrOutsideMemoryGivesANullFifo) {
  struct Case {
    const char* name;
    uint32_t base;
    std::vector<std::string> calls;
    bool logged;
  };
  const Case cases[] = {
      {"zero", 0, {"GXInit 0x00000000 0x10000", "GXInitFifoBase 0x80600000 0x00000000 0x10000"}, false},
      {"unmapped", 0x70000000, {"GXInit 0x00000000 0x10000", "GXInitFifoBase 0x80600000 0x00000000 0x10000"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GxInitSyncTesting::Reset();
    testing::internal::CaptureStderr();
    Gloam_GXInitFifoBase(kFifo, c.base, 0x10000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(StandIns(), c.calls);
    EXPECT_EQ(err.find("[gx] GX guest pointer: memory error at 0x70000000") != std::string::npos, c.logged);
  }
}

TEST_F(GxInitSyncTest, GetCpuFifoCopiesTheRenderersObject) {
  std::memset(&FakeFifo::object, 0xA5, sizeof FakeFifo::object);
  FakeFifo::current = &FakeFifo::object;
  GX__GetCPUFifo(kFifo);
  EXPECT_EQ(std::memcmp(Memory::GetPointer(kFifo, 128), &FakeFifo::object, 128), 0);
  EXPECT_EQ(Memory::Read8(kFifo + 128), 0u);
  // No renderer object, or no destination: nothing copied, nothing thrown.
  FakeFifo::current = nullptr;
  Memory::Write32(kFifo, 0);
  GX__GetCPUFifo(kFifo);
  EXPECT_EQ(Memory::Read32(kFifo), 0u);
  FakeFifo::current = &FakeFifo::object;
  EXPECT_NO_THROW(GX__GetCPUFifo(0));
}

TEST_F(GxInitSyncTest, GetCpuFifoIntoARecordOverlappingTheCurrentOneCopiesItWhole) {
  // The renderer's current object is a guest record; the game may save it
  // into a record that overlaps it.
  uint8_t* guest = Memory::GetPointer(kFifo, 256);
  for (uint32_t i = 0; i < 128; ++i) guest[i] = static_cast<uint8_t>(i);
  FakeFifo::current = reinterpret_cast<GXFifoObj*>(guest);
  GX__GetCPUFifo(kFifo + 104);
  for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(guest[104 + i], static_cast<uint8_t>(i)) << i;
  FakeFifo::current = &FakeFifo::object;
}

TEST_F(GxInitSyncTest, DrawSyncReadsTheLastTokenOfThePipe) {
  CpuContext ctx{};
  ctx.gpr[3] = 0xFFFFFFFF;
  func_800FDE88(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  StoreBytes(PipeBytes().bp(0x48001234).bytes);
  func_800FDE88(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0x00001234u);
}

TEST_F(GxInitSyncTest, DrawDoneCompletesAtOnce) {
  // Before any initialisation the block is unknown: only the flag is set.
  Memory::Write8(GxFifoPipe::kDrawDoneFlag, 7);
  GX__DrawDone();
  EXPECT_EQ(Memory::Read8(GxFifoPipe::kDrawDoneFlag), 1u);
  EXPECT_EQ(StandIns(), std::vector<std::string>{"GXDrawDone"});

  testing::internal::CaptureStderr();
  Gloam_GXInitFifoBase(kFifo, kBase, 0x10000);
  testing::internal::GetCapturedStderr();
  Memory::Write16(kGuestGxBlock + kGuestGxPeStatus, 0x0003);
  CpuContext ctx{};
  func_800FDE94(&ctx);
  EXPECT_EQ(Memory::Read8(GxFifoPipe::kDrawDoneFlag), 1u);
  EXPECT_EQ(Memory::Read16(kGuestGxBlock + kGuestGxPeStatus), 0x000Bu);
}

TEST_F(GxInitSyncTest, BreakpointsAreReachedAtOnce) {
  GX__SetCPUFifo(kFifo);  // harmless before anything else
  Gloam_GXEnableBreakPt(0x80700000);
  EXPECT_TRUE(PendingDvdCallbacksForTesting().empty());
  Memory::Write32(kGuestBreakPtCallback, 0x80123450);
  Gloam_GXEnableBreakPt(0x80700000);
  EXPECT_EQ(PendingDvdCallbacksForTesting(), (std::vector<PendingDvdCallback>{{0x80123450, 0, 0}}));
}

TEST_F(GxInitSyncTest, SyncsMarkTheBlockStateSent) {
  testing::internal::CaptureStderr();
  Gloam_GXInitFifoBase(kFifo, kBase, 0x10000);
  testing::internal::GetCapturedStderr();
  struct Case {
    const char* name;
    void (*call)();
  };
  const Case cases[] = {{"GX__PixModeSync", &GX__PixModeSync},
                        {"GX__ClearBoundingBox", &GX__ClearBoundingBox},
                        {"GX__SetDrawSync_NoToken", &GX__SetDrawSync_NoToken}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory::Write16(kGuestGxBlock + kGuestGxStateSent, 0xFFFF);
    c.call();
    EXPECT_EQ(Memory::Read16(kGuestGxBlock + kGuestGxStateSent), 0u);
  }
  EXPECT_TRUE(g_bboxActive);
  // A block address that is not mapped ends the call quietly where the SDK's
  // record would have been written.
  Memory::Write32(kGuestGxBlockAddressWord, 0x70000000);
  EXPECT_NO_THROW(GX__ClearBoundingBox());
  EXPECT_NO_THROW(GX__FinishInterruptHandler());
}

}  // namespace
}  // namespace bridge_test
