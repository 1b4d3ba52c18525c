// The EFB and display copy replacements: which guest ranges hold copy
// textures and when a guest write discards them, the frame's end in order,
// the setters' logs, results and mirrors into the guest GX block, and
// destinations outside mapped memory.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "easel/gx/frame_buffer.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/video/efb_copies.h"
#include "tests/config/config_test_support.h"
#include "tests/support/count_of.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

using testing::HasSubstr;

class EfbCopiesTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    EfbCopiesTesting::Reset();
    g_easelFrameActive = true;
  }
  void TearDown() override {
    EfbCopiesTesting::Reset();
    BridgeTest::TearDown();
  }

  // A texture copy of width x height in format to destination.
  static void CopyTex(uint32_t destination, uint16_t width, uint16_t height, uint32_t format) {
    GX__SetTexCopySrc(0, 0, width, height);
    GX__SetTexCopyDst(width, height, format, 0);
    GX__CopyTex(destination, 0);
  }
  static std::map<uint32_t, uint32_t> Destinations() {
    std::lock_guard lock(g_efbCopyDestinationsMutex);
    return g_efbCopyDestinations;
  }
};

using test_support::CountOf;

TEST_F(EfbCopiesTest, AWriteThroughAnyViewDropsTheCopyAndEveryRendererTextureOfIt) {
  testing::internal::CaptureStderr();
  CopyTex(0x80400000, 320, 240, GX_TF_RGBA8);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Destinations(), (std::map<uint32_t, uint32_t>{{0x00400000, 307200}}));
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"GXDrawDone", "GXCopyTex 0x80400000 0"}));

  InvalidateEfbCopyDestinationsForRange(0xC0400010, 4);
  EXPECT_TRUE(Destinations().empty());
  // The renderer's copy for 0x80400000 goes (its views share one host
  // pointer here, destroyed once).
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"GXDestroyCopyTex 0x80400000"}));
}

TEST_F(EfbCopiesTest, WhichWritesRemoveACopy) {
  struct Case {
    const char* name;
    uint32_t address;
    uint32_t length;
    bool removed;
  };
  const Case cases[] = {
      {"ends exactly at the start", 0x803FFFF0, 0x10, false},
      {"length 0 inside", 0x80400010, 0, false},
      {"starts exactly at the end", 0x8044B000, 4, false},
      {"last byte", 0x8044AFFF, 1, true},
      {"covers it from below", 0x803F0000, 0x20000, true},
      {"physical view", 0x00400000, 1, true},
      {"MEM2 view elsewhere", 0x90400000, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    CopyTex(0x80400000, 320, 240, GX_TF_RGBA8);
    testing::internal::GetCapturedStderr();
    InvalidateEfbCopyDestinationsForRange(c.address, c.length);
    EXPECT_EQ(Destinations().empty(), c.removed);
    EfbCopiesTesting::Reset();
  }
  StandIns();
}

TEST_F(EfbCopiesTest, TwoCopiesToOneAddressKeepOneEntryOfTheLaterSize) {
  testing::internal::CaptureStderr();
  CopyTex(0x80400000, 320, 240, GX_TF_RGBA8);
  CopyTex(0xC0400000, 64, 64, GX_TF_I8);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Destinations(), (std::map<uint32_t, uint32_t>{{0x00400000, 4096}}));
  EXPECT_EQ(g_largestEfbCopyDestination, 307200u);
  // The search still starts far enough below to find a large neighbour.
  CopyTex(0x80300000, 320, 240, GX_TF_RGBA8);
  InvalidateEfbCopyDestinationsForRange(0x80300000 + 307196, 4);
  EXPECT_EQ(Destinations(), (std::map<uint32_t, uint32_t>{{0x00400000, 4096}}));
}

// A guest write reported from another thread while the game copies: the map
// stays whole and every copy is either recorded or dropped by a write.
TEST_F(EfbCopiesTest, WritesFromAnotherThreadWhileCopying) {
  testing::internal::CaptureStderr();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) {
      for (uint32_t i = 0; i < 64; ++i) InvalidateEfbCopyDestinationsForRange(0xC0400000 + i * 0x1000, 4);
    }
  });
  for (uint32_t i = 0; i < 64; ++i) CopyTex(0x80400000 + i * 0x1000, 64, 64, GX_TF_I8);
  done = true;
  writer.join();
  testing::internal::GetCapturedStderr();
  for (const auto& [key, size] : Destinations()) {
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(key % 0x1000, 0u);
  }
  InvalidateEfbCopyDestinationsForRange(0x80400000, 64 * 0x1000);
  EXPECT_TRUE(Destinations().empty());
  StandIns();
}

TEST_F(EfbCopiesTest, ACopyPastTheMappingReachesTheRendererWithNull) {
  testing::internal::CaptureStderr();
  CopyTex(0x817FFFE0, 4, 4, GX_TF_I8);  // 32 bytes: exactly the last of MEM1
  CopyTex(0x817FFFF0, 4, 4, GX_TF_I8);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[gx] GX guest pointer: memory error at 0x817ffff0 (no mapped region)"), 1u);
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"GXDrawDone", "GXCopyTex 0x817FFFE0 0", "GXDrawDone",
                                                  "GXCopyTex 0x00000000 0"}));
}

// The pointer a copy hands the renderer is checked for exactly the bytes the
// renderer writes through it, near the end of MEM1 (0x81800000): a readback
// patch writes each 4-row block row of a 64x64 I8 copy (256 bytes) at the
// start of its row of the 640-wide destination texture (2,560 bytes), so
// 256 + 2,560 x 15 = 38,656 bytes, not the copy's own 4,096; a destination
// 0 texels wide still takes one 8x4 block, 32 bytes.
TEST_F(EfbCopiesTest, TheDestinationIsCheckedForTheBytesTheRendererWrites) {
  constexpr uint32_t kEnd = 0x81800000;
  const struct {
    const char* name;
    bool patches;
    uint32_t destination;
    uint16_t srcWidth, srcHeight, dstWidth, dstHeight;
    bool mapped;
  } cases[] = {
      {"a patch that ends at the end of MEM1", true, kEnd - 38656, 64, 64, 640, 64, true},
      {"a patch one byte longer than what is left", true, kEnd - 38655, 64, 64, 640, 64, false},
      {"a patch whose copy alone would fit", true, kEnd - 4096, 64, 64, 640, 64, false},
      {"the same copy without readback patches", false, kEnd - 4096, 64, 64, 640, 64, true},
      {"a destination 0 texels wide, with one block left", true, kEnd - 32, 8, 4, 0, 4, true},
      {"a destination 0 texels wide, with half a block left", true, kEnd - 16, 8, 4, 0, 4, false},
      {"a destination 0 texels high, with half a block left", false, kEnd - 16, 8, 4, 8, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    easel::gx::copy_test_seams::set_patch_readback_for_testing(c.patches ? 1 : 0);
    testing::internal::CaptureStderr();
    GX__SetTexCopySrc(0, 0, c.srcWidth, c.srcHeight);
    GX__SetTexCopyDst(c.dstWidth, c.dstHeight, GX_TF_I8, 0);
    GX__CopyTex(c.destination, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    char copied[64];
    std::snprintf(copied, sizeof copied, "GXCopyTex 0x%08X 0", c.mapped ? c.destination : 0u);
    EXPECT_EQ(StandIns(), (std::vector<std::string>{"GXDrawDone", copied}));
    EXPECT_EQ(CountOf(err, "GX guest pointer: memory error"), c.mapped ? 0u : 1u) << err;
  }
  easel::gx::copy_test_seams::set_patch_readback_for_testing(-1);
}

// The logging switches, read once: new copy sizes with their callers, and
// the copies of each GX frame unless the frame repeats the last printed one.
TEST_F(EfbCopiesTest, CopyLogsByEnvironment) {
  config_test::ScopedEnvironment environment;
  environment.Set("HALVQ_LOG_COPIES", "1");
  environment.Set("HALVQ_LOG_COPY_FRAMES", "1");
  EfbCopiesTesting::Reset();
  constexpr uint32_t kStack = 0x80400000;
  CpuContext ctx{};
  ctx.lr = 0x80100010;
  ctx.gpr[1] = kStack;
  Memory::Write32(kStack, kStack + 0x20);
  Memory::Write32(kStack + 0x24, 0x80100020);
  CpuContext* const saved = g_currentCpuContext;
  g_currentCpuContext = &ctx;
  testing::internal::CaptureStderr();
  const auto frame = [](uint32_t width) {
    CopyTex(0x80500000, static_cast<uint16_t>(width), 16, GX_TF_I8);
    CopyTex(0x80600000, 32, 32, GX_TF_I8);
    ++g_gxFrameCount;
  };
  frame(16);
  frame(16);  // the same copies: not printed
  frame(64);
  CopyTex(0x80700000, 8, 8, GX_TF_I8);  // prints the frame before
  const std::string err = testing::internal::GetCapturedStderr();
  g_currentCpuContext = saved;
  EXPECT_EQ(CountOf(err, "[copytex] "), 4u);
  EXPECT_THAT(err, HasSubstr("[copytex] dst 16x16 fmt 1 src 0,0 16x16 dest 80500000 lr 80100010 80100020 00000000 "
                             "00000000 00000000\n"));
  EXPECT_EQ(CountOf(err, "[copyframe] "), 2u);
  EXPECT_THAT(err, HasSubstr(" frame 0: 16x16/1@0,0>80500000 32x32/1@0,0>80600000\n"));
  EXPECT_THAT(err, HasSubstr(" frame 2: 64x16/1@0,0>80500000 32x32/1@0,0>80600000\n"));
  EfbCopiesTesting::Reset();
}

TEST_F(EfbCopiesTest, TexCopyDstLogsItsFirstTwelveChanges) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) GX__SetTexCopyDst(i % 2 == 0 ? 64 : 128, 64, GX_TF_RGBA8, 0);
  GX__SetTexCopyDst(128, 64, GX_TF_I8, 1);  // same size: no change
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[gx] [band] GXSetTexCopyDst "), 12u);
  EXPECT_THAT(err, HasSubstr("[gx] [band] GXSetTexCopyDst 64 64 fmt 6 mip 0\n"));
  EXPECT_EQ(g_texCopyState.format, static_cast<uint32_t>(GX_TF_I8));
  EXPECT_EQ(g_texCopyState.mipmap, 1u);
}

// Through their guest slots: only the vertical scale answers in r3.
TEST_F(EfbCopiesTest, OnlyTheVerticalScaleSetsR3) {
  struct Case {
    const char* name;
    void (*slot)(CpuContext*);
    bool setsR3;
  };
  const Case cases[] = {
      {"GX__SetDispCopySrc", &func_800FE5E4, false},  {"GX__SetDispCopyDst", &func_800FE764, false},
      {"GX__SetTexCopySrc", &func_800FE6A4, false},   {"GX__SetTexCopyDst", &func_800FE7A8, false},
      {"GX__SetCopyFilter", &func_800FEAFC, false},   {"GX__SetDispCopyGamma", &func_800FED24, false},
      {"GX__SetDispCopyFrame2Field", &func_800FE918, false}, {"GX__SetCopyClamp", &func_800FE944, false},
      {"GX__SetDispCopyYScale_HLE", &func_800FE9C0, true},
  };
  testing::internal::CaptureStderr();
  GX__SetDispCopySrc(0, 0, 640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuContext ctx{};
    ctx.gpr[3] = 0;
    ctx.gpr[4] = 0;
    ctx.gpr[5] = 640;
    ctx.gpr[6] = 480;
    ctx.fpr[1] = std::bit_cast<uint64_t>(1.0);
    c.slot(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.setsR3 ? 480u : 0u);
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(EfbCopiesTest, CopyControlMirrorsIntoTheGuestBlock) {
  constexpr uint32_t kBlock = 0x80002000;
  Memory::Write32(kGuestGxBlockAddressWord, kBlock);
  Memory::Write32(kBlock + kGuestGxDispCopyControl, 0xFFFFFFFF);
  Memory::Write32(kBlock + kGuestGxTexCopyControl, 0x00003000);
  GX__SetDispCopyFrame2Field(2);
  EXPECT_EQ(Memory::Read32(kBlock + kGuestGxDispCopyControl), 0xFFFFEFFFu);
  EXPECT_EQ(Memory::Read32(kBlock + kGuestGxTexCopyControl), 0u);
  GX__SetCopyClamp(1);
  EXPECT_EQ(Memory::Read32(kBlock + kGuestGxDispCopyControl), 0xFFFFEFFDu);
  EXPECT_EQ(Memory::Read32(kBlock + kGuestGxTexCopyControl), 1u);
  // A block address that is not mapped: nothing written, nothing thrown.
  Memory::Write32(kGuestGxBlockAddressWord, 0x70000000);
  EXPECT_NO_THROW(GX__SetCopyClamp(3));
  EXPECT_NO_THROW(GX__SetDispCopyFrame2Field(3));
}

TEST_F(EfbCopiesTest, ACopyFilterFromUnmappedMemoryIsLoggedAndDropped) {
  ASSERT_FALSE(g_gxState.copyFilterAA);
  testing::internal::CaptureStderr();
  GX__SetCopyFilter(1, 0x70000000, 1, 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[gx] GX guest pointer: memory error at 0x70000000"));
  EXPECT_FALSE(g_gxState.copyFilterAA) << "the filter reached the renderer";
  // The same call with readable tables does reach it.
  GX__SetCopyFilter(1, 0x80001000, 1, 0);
  EXPECT_TRUE(g_gxState.copyFilterAA);
  EXPECT_TRUE(g_gxState.copyFilterVF);
}

TEST_F(EfbCopiesTest, YScaleFactorOutsideTheSdkRangeIsOne) {
  EXPECT_EQ(GX__GetYScaleFactor_HLE(480, 0), 1.0f);
  EXPECT_EQ(GX__GetYScaleFactor_HLE(0, 480), 1.0f);
  EXPECT_EQ(GX__GetYScaleFactor_HLE(480, 1025), 1.0f);
  EXPECT_EQ(GX__GetYScaleFactor_HLE(480, 480), GXGetYScaleFactor(480, 480));
}

TEST(GuestToHostPtr, NullForZeroAndThrowsForUnmapped) {
  Memory::Init(Memory::Config::WiiDefaults());
  EXPECT_EQ(GuestToHostPtr(0, 16), nullptr);
  EXPECT_EQ(GuestToHostPtr(0x80001000, 16), Memory::GetPointer(0x80001000, 16));
  testing::internal::CaptureStderr();
  EXPECT_THROW(GuestToHostPtr(0x817FFFF0, 32), Memory::AccessViolation);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace bridge_test
