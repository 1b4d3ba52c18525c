// The frame-selected draw dump ("drawdump.txt" in the working directory) and
// the software bounding box fed by re-issued positions.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"
#include "runtime/video/display_list_record.h"
#include "runtime/video/efb_copies.h"
#include "tests/config/config_test_support.h"
#include "tests/support/count_of.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;

using test_support::CountOf;

// Both fixtures drive QlnBBoxPosition, which writes a dump line when QlnDumpFrame accepts the
// current frame and, once GX__ClearBoundingBox has run, grows g_bbox. The dump tests choose the
// frame with a file and set ViRetrace::s_presentedXfbFrames by hand, so frames can be revisited.
// The box tests send positions through g_pnMtx and g_projectionVector and read the result in
// pixels. The last test stands apart and follows the sibling aspect switch through its renderer
// calls.
class DrawDumpTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    previous_ = fs::current_path();
    // The dump file is looked up in the working directory, so each test gets its own folder and
    // cannot pick up another's file.
    fs::current_path(folder_.path());
    ViTesting::ResetPresentation();
    ViRetrace::s_presentedXfbFrames.store(0);
  }
  void TearDown() override {
    fs::current_path(previous_);
    ViTesting::ResetPresentation();
    ViRetrace::s_presentedXfbFrames.store(0);
    BridgeTest::TearDown();
  }

  // Ten positions at each presented frame from 0 to `last`; the dump lines.
  static std::string PositionsThroughFrame(uint32_t last) {
    testing::internal::CaptureStderr();
    for (uint32_t frame = 0; frame <= last; ++frame) {
      ViRetrace::s_presentedXfbFrames.store(frame);
      const float p[3] = {1.0f, 2.0f, 3.0f};
      for (int i = 0; i < 10; ++i) QlnBBoxPosition(p, 3);
    }
    return testing::internal::GetCapturedStderr();
  }

  config_test::TempFolder folder_;
  fs::path previous_;
};

TEST_F(DrawDumpTest, WithoutTheFileNothingIsDumped) {
  EXPECT_EQ(PositionsThroughFrame(200), "");
  EXPECT_FALSE(QlnDumpFrame());
}

TEST_F(DrawDumpTest, TheChosenFrameAndTheNextAreDumpedUpTo80Lines) {
  std::ofstream(folder_ / "drawdump.txt") << "  120\n";
  const auto frames = [](uint32_t first, uint32_t last) {
    std::vector<uint32_t> dumped;
    for (uint32_t f = first; f <= last; ++f) {
      ViRetrace::s_presentedXfbFrames.store(f);
      if (QlnDumpFrame()) dumped.push_back(f);
    }
    return dumped;
  };
  EXPECT_EQ(frames(0, 300), (std::vector<uint32_t>{120, 121}));
  // 20 positions fall in the two frames; a second pass adds more until 80.
  EXPECT_EQ(CountOf(PositionsThroughFrame(200), "[gx] [drawdump] pos "), 20u);
  // 20 lines are spent and each pass offers 20 more, so three passes reach 80 and the last two
  // print nothing.
  for (int pass = 0; pass < 5; ++pass) PositionsThroughFrame(121);
  EXPECT_EQ(CountOf(PositionsThroughFrame(121), "[gx] [drawdump] pos "), 0u);
}

TEST_F(DrawDumpTest, ALineShowsThePositionInViewSpace) {
  std::ofstream(folder_ / "drawdump.txt") << "3";
  IdentityView(0, 0, 640, 480);
  // This is the x translation of matrix slot 0, so view x becomes 1 + 10 = 11. The two-component
  // position gets z = 0.
  g_pnMtx[0][0][3] = 10.0f;
  ViRetrace::s_presentedXfbFrames.store(4);
  testing::internal::CaptureStderr();
  const float p[2] = {1.0f, 2.0f};
  QlnBBoxPosition(p, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gx] [drawdump] pos 1.00 2.00 0.00 -> view 11.00 2.00 0.00 mtx0 proj0 vp 0 0 640 480\n");
}

// The immediate-mode begin of the sibling ports names the frame, the draw
// and the descriptor, and whether a display list records it; 401 lines in
// all, and only in the chosen frames.
TEST_F(DrawDumpTest, ABeginLineShowsTheDrawAndItsDescriptor) {
  std::ofstream(folder_ / "drawdump.txt") << "3";
  // The descriptor packs the matrix index 1 at bit 0, position 1 at bit 9, normal 3 at bit 11 and
  // c0 = 2 at bit 13; the second value holds t0 = 1 and t1 = 2. In the line, c02 therefore reads
  // as c0 with value 2.
  StoreBytes(PipeBytes().cp(0x50, 1u | 1u << 9 | 3u << 11 | 2u << 13).cp(0x60, 1u | 2u << 2).bytes);
  ViRetrace::s_presentedXfbFrames.store(3);
  testing::internal::CaptureStderr();
  GX__Begin(0x98, 2, 7);
  GX__End();
  ASSERT_TRUE(Gloam_GXBeginDisplayList(0x80300000, 256));
  GX__Begin(0x90, 1, 3);
  Gloam_GXEndDisplayList();
  // Two begins are already logged, so 410 more would make 412 lines, and the output must stop at
  // 401.
  for (int i = 0; i < 410; ++i) GX__Begin(0xB8, 0, 1);
  GX__End();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::StartsWith("[gx] [drawdump] f3 begin prim 0x98 fmt 2 n 7 desc pos1 nrm3 c02 c10 t01 t12 "
                                       "pnmi1 dl0\n"
                                       "[gx] [drawdump] f3 begin prim 0x90 fmt 1 n 3 desc pos1 nrm3 c02 c10 t01 t12 "
                                       "pnmi1 dl1\n"))
      << err.substr(0, 400);
  EXPECT_EQ(CountOf(err, "[gx] [drawdump] f3 begin "), 401u);
  // Without this the silence below could come from the 401 spent lines, not from frame 5 lying
  // past 3 and 4.
  DrawDumpTesting::Reset();
  ViRetrace::s_presentedXfbFrames.store(5);
  testing::internal::CaptureStderr();
  GX__Begin(0xB8, 0, 1);
  GX__End();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "outside the chosen frames";
}

TEST_F(DrawDumpTest, AnUnreadableFileCountsAsNone) {
  std::ofstream(folder_ / "drawdump.txt") << "frame";
  // Frame 0 is the telling one: a failed number read that left 0 behind would select it.
  ViRetrace::s_presentedXfbFrames.store(0);
  EXPECT_FALSE(QlnDumpFrame());
}

class BoundingBoxTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    IdentityView(0, 0, 640, 480);
    g_projectionVector[1] = 1.0f;  // perspective, 90 degrees each way
    g_projectionVector[3] = 1.0f;
  }
  static void Position(float x, float y, float z) {
    const float p[3] = {x, y, z};
    QlnBBoxPosition(p, 3);
  }
  static std::vector<uint32_t> Box() { return {g_bbox.left, g_bbox.right, g_bbox.top, g_bbox.bottom}; }
};

TEST_F(BoundingBoxTest, OnlyFedOnceCleared) {
  Position(0, 0, -1);
  // An empty box has its minimums at 1023 and its maximums at 0, so the first accepted point sets
  // all four edges.
  EXPECT_EQ(Box(), (std::vector<uint32_t>{1023, 0, 1023, 0}));
  EXPECT_FALSE(g_bboxActive);
}

TEST_F(BoundingBoxTest, VerticesBehindThePerspectiveCameraLeaveItEmpty) {
  GX__ClearBoundingBox();
  Position(0, 0, 1);
  Position(5, 5, 0);
  // w is -z, so this point is just in front of the camera, but its w is too small to divide by and
  // it is dropped too.
  Position(-5, 2, -0.0000001f);
  EXPECT_EQ(Box(), (std::vector<uint32_t>{1023, 0, 1023, 0}));
  Position(0.5f, 0.5f, -1);  // visible: (0.75 x 640, 0.25 x 480)
  EXPECT_EQ(Box(), (std::vector<uint32_t>{480, 480, 120, 120}));
  Position(-2, -2, -1);  // off screen: clamped to the grid
  // x gives (-2 + 1) / 2 x 640 = -320 and is held at 0; y gives (1 + 2) / 2 x 480 = 720, which is
  // below the viewport but inside the grid.
  EXPECT_EQ(Box(), (std::vector<uint32_t>{0, 480, 120, 720}));
  GX__ClearBoundingBox();
  EXPECT_EQ(Box(), (std::vector<uint32_t>{1023, 0, 1023, 0}));
}

TEST_F(BoundingBoxTest, TheVertexMatrixSlotServesOneVertex) {
  GX__ClearBoundingBox();
  g_projectionVector[0] = 1.0f;  // orthographic
  g_pnMtx[1][0][0] = g_pnMtx[1][1][1] = g_pnMtx[1][2][2] = 1.0f;
  g_pnMtx[1][0][3] = 0.5f;  // slot 1 moves x by half the screen
  // Matrix indices count rows of three, so 3 means slot 1. The first position lands at x = (0.5 +
  // 1) / 2 x 640 = 480 and resets the index to -1; the second uses slot 0 and lands at 320.
  QlnBBoxVertexMatrix(3);
  Position(0, 0, 0);
  EXPECT_EQ(g_vertexPnMtx, -1);
  Position(0, 0, 0);
  EXPECT_EQ(Box(), (std::vector<uint32_t>{320, 480, 240, 240}));
}

TEST_F(BoundingBoxTest, TheReadbackMergesTheRenderersBoxAndStoresIt) {
  g_bbox = {100, 200, 50, 60};
  // An address of 0 skips that edge: the top, 50, is not stored, and the halfword at 0x80500002
  // stays 0.
  GX__ReadBoundingBox_QLN(0x80500000, 0, 0x80500004, 0x80500006);
  // The renderer's box is empty here: the software box is stored as it is.
  EXPECT_EQ(Memory::Read16(0x80500000), 100u);
  EXPECT_EQ(Memory::Read16(0x80500002), 0u);
  EXPECT_EQ(Memory::Read16(0x80500004), 200u);
  EXPECT_EQ(Memory::Read16(0x80500006), 60u);
}

TEST_F(BoundingBoxTest, TheSiblingDynamicAspect) {
  ConfigureKvrzDynamicAspect(false, false);
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"EaselSetViewportPolicy 0", "VILockAspectRatio 4 3"}));
  SetKvrzForceAspect169(true);
  EXPECT_TRUE(KvrzForceAspect169Requested());
  UpdateKvrzDynamicAspectSurface(1920, 1080);
  EXPECT_TRUE(g_dynamicAspectRatioEnabled);
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"VIUnlockAspectRatio", "EaselSetViewportPolicy 3"}));
  UpdateKvrzDynamicAspectSurface(1920, 1080);
  EXPECT_EQ(StandIns(), (std::vector<std::string>{"EaselSetViewportPolicy 3"}));
  g_gxFrameCount = 7;
  AssertKvrzOffscreenScreenBypass();
  // Set back to 0 first, so the 7 below must be the frame stored by the call.
  g_gxFrameCount = 0;
  EXPECT_EQ(KvrzOffscreenBypassFrame(), 7u);
  // Every frame begun takes a pending surface request as served.
  g_kvrzDynamicAspectSurfacePending = true;
  g_easelFrameActive = false;
  EnsureEaselFrameActive();
  EXPECT_FALSE(g_kvrzDynamicAspectSurfacePending);
}

}  // namespace
}  // namespace bridge_test
