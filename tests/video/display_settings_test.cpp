// The display settings at frame boundaries: what the renderer is told for
// each aspect, scale and surface, a request taking effect only at the next
// boundary, a 4:3 boot that stays 4:3, resizes that do and do not re-fit,
// and the game camera hook that widens the view window by the result.
#include <gmock/gmock.h>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/game_camera_hooks.h"
#include "tests/os/guest_os_test_support.h"
#include "tests/video/bridge_test_support.h"

namespace bridge_test {
namespace {

using testing::HasSubstr;

// Each test makes a boot choice with Initialize, crosses frame boundaries through At, and compares
// the calls gathered by StandIns and the captured stderr text with exact expectations. StandIns
// hands over what was recorded since it was last read, so an earlier boundary's calls do not show
// up in a later one. The settings are static state, which is why loops over cases call
// DisplaySettingsTesting::Reset before each Initialize. The camera tests put a camera and a view
// window in guest memory and call func_80168FC0 after a boundary.
class DisplaySettingsTest : public BridgeTest {
 protected:
  // One frame boundary; its renderer calls and its log line.
  struct Boundary {
    uint32_t effective;
    std::vector<std::string> calls;
    std::string log;
  };
  static Boundary At(uint32_t width, uint32_t height) {
    testing::internal::CaptureStderr();
    const uint32_t effective = DisplaySettings::OnFrameBoundary(width, height);
    return {effective, StandIns(), testing::internal::GetCapturedStderr()};
  }
};

TEST_F(DisplaySettingsTest, WhatTheRendererIsToldAtTheFirstBoundary) {
  struct Case {
    const char* name;
    int32_t aspect;
    float scale;
    uint32_t width, height;
    std::vector<std::string> calls;
    std::string log;
  };
  // A nonzero scale multiplies 480 lines, while 0 takes the lines from the surface: 480 x 2.25 =
  // 1080, but cinematic at scale 0 gives 1920 / 2.39 = 803. Fill follows the window, 2560 / 1080 =
  // 2.370370, except that 1920x1200 is narrower than 16:9 and is held there, so 1920 x 9 / 16 =
  // 1080 lines. The log shows 2.25 as 2.2 because an exact tie at two digits rounds to even.
  const Case cases[] = {
      {"fill on a wide window, scale 2.25", 2, 2.25f, 2560, 1080,
       {"VIUnlockAspectRatio", "EaselSetViewportPolicy 1", "VISetFrameBufferLines 1080",
        "EaselSetWidePerspectiveAspect 2.370370"},
       "[vi] display: aspect 2, render 1080 lines (2.2x), surface 2560x1080\n"},
      {"cinematic at the screen's size", 3, 0.0f, 1920, 1080,
       {"VIUnlockAspectRatio", "EaselSetViewportFixedAspect 2.39", "VISetFrameBufferLines 803",
        "EaselSetWidePerspectiveAspect 2.390000"},
       "[vi] display: aspect 3, render 803 lines (0x), surface 1920x1080\n"},
      {"fill on a 16:10 window at its size", 2, 0.0f, 1920, 1200,
       {"VIUnlockAspectRatio", "EaselSetViewportPolicy 3", "VISetFrameBufferLines 1080",
        "EaselSetWidePerspectiveAspect 1.777778"},
       "[vi] display: aspect 2, render 1080 lines (0x), surface 1920x1200\n"},
      {"16:9 at scale 1.5", 1, 1.5f, 1280, 720,
       {"VIUnlockAspectRatio", "EaselSetViewportPolicy 3", "VISetFrameBufferLines 720",
        "EaselSetWidePerspectiveAspect 1.777778"},
       "[vi] display: aspect 1, render 720 lines (1.5x), surface 1280x720\n"},
      {"4:3 on a wide window at its size", 0, 0.0f, 1920, 1080,
       {"EaselSetViewportPolicy 0", "VILockAspectRatio 4 3", "VISetFrameBufferLines 1080",
        "EaselSetWidePerspectiveAspect 0.000000"},
       "[vi] display: aspect 0, render 1080 lines (0x), surface 1920x1080\n"},
      {"unknown surface at the screen's size", 1, 0.0f, 0, 0,
       {"VIUnlockAspectRatio", "EaselSetViewportPolicy 3", "VISetFrameBufferLines 0",
        "EaselSetWidePerspectiveAspect 1.777778"},
       "[vi] display: aspect 1, render 0 lines (0x), surface 0x0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplaySettingsTesting::Reset();
    DisplaySettings::Initialize({c.aspect, c.scale});
    const Boundary b = At(c.width, c.height);
    EXPECT_EQ(b.effective, static_cast<uint32_t>(c.aspect));
    EXPECT_EQ(b.calls, c.calls);
    EXPECT_EQ(b.log, c.log);
  }
}

TEST_F(DisplaySettingsTest, ARequestWaitsForTheNextBoundary) {
  DisplaySettings::Initialize({2, 1.0f});
  At(1920, 1080);
  DisplaySettings::Request({3, 2.0f});
  EXPECT_EQ(DisplaySettings::Current().aspect, 2);
  EXPECT_EQ(DisplaySettings::Latest().aspect, 3);
  const Boundary b = At(1920, 1080);
  EXPECT_EQ(b.effective, 3u);
  EXPECT_EQ(DisplaySettings::Current().aspect, 3);
  EXPECT_EQ(DisplaySettings::Current().scale, 2.0f);
  EXPECT_THAT(b.calls, testing::Contains("EaselSetViewportFixedAspect 2.39"));
  EXPECT_THAT(b.calls, testing::Contains("VISetFrameBufferLines 960"));
}

TEST_F(DisplaySettingsTest, AGameBootedIn4By3Stays4By3) {
  DisplaySettings::Initialize({0, 1.0f});
  EXPECT_FALSE(DisplaySettings::GameWidescreen());
  At(1920, 1080);
  DisplaySettings::Request({1, 1.0f});
  const Boundary b = At(1920, 1080);
  EXPECT_EQ(b.effective, 0u);
  // The aspect asked for is not taken, yet the request still makes the boundary issue the full set
  // of four calls, with the 4:3 values.
  EXPECT_EQ(b.calls, (std::vector<std::string>{"EaselSetViewportPolicy 0", "VILockAspectRatio 4 3",
                                               "VISetFrameBufferLines 480", "EaselSetWidePerspectiveAspect 0.000000"}));
  EXPECT_EQ(b.log, "[vi] display: aspect 0 (game booted in 4:3), render 480 lines (1x), surface 1920x1080\n");
  EXPECT_EQ(g_gameCameraAspect, 0.0f);
}

TEST_F(DisplaySettingsTest, DeterministicTimingForces16By9) {
  DetClock::detail::g_enabled = true;
  DisplaySettings::Initialize({0, 1.0f});
  DisplaySettings::Request({3, 1.0f});
  // Switched off before the checks, so they show that 16:9 was stored while Initialize and Request
  // ran and is not worked out on reading.
  DetClock::detail::g_enabled = false;
  EXPECT_TRUE(DisplaySettings::GameWidescreen());
  EXPECT_EQ(DisplaySettings::Latest().aspect, 1);
}

TEST_F(DisplaySettingsTest, AResizeRefitsOnlyWhenItMatters) {
  struct Case {
    const char* name;
    float scale;
    uint32_t width, height;
    bool refits;
  };
  // The baseline is 1920x1080. At 1280x720 the shape is still 16:9 and scale 1 stays at 480 lines,
  // but scale 0 goes from 1080 to 720 lines. 2560x1080 moves the ratio from 1.78 to 2.37. A 0x0
  // surface is ignored, not fitted.
  const Case cases[] = {
      {"same wideness, fixed lines", 1.0f, 1280, 720, false},
      {"lines follow the window", 0.0f, 1280, 720, true},
      {"wider than 16:9 now", 1.0f, 2560, 1080, true},
      {"no size", 0.0f, 0, 0, false},
      {"the same size", 0.0f, 1920, 1080, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplaySettingsTesting::Reset();
    DisplaySettings::Initialize({2, c.scale});
    At(1920, 1080);
    const Boundary b = At(c.width, c.height);
    // A re-fit repeats the four calls of a first boundary; without one a single call remains, so
    // the list is not empty.
    EXPECT_EQ(b.calls.size(), c.refits ? 4u : 1u);
    EXPECT_EQ(b.log.empty(), !c.refits);
  }
}

class GameCameraTest : public DisplaySettingsTest {
 protected:
  static constexpr uint32_t kCamera = 0x80300000;
  static constexpr uint32_t kWindow = 0x80300200;
  static constexpr uint32_t kDependent = 0x80300400;

  // DependentUpdate is registered as a plain function pointer and cannot capture, so its record
  // lives in a function-local static. That outlasts each test, and SetUp has to clear it.
  static std::vector<uint32_t>& Updates() {
    static std::vector<uint32_t> updates;
    return updates;
  }
  static void DependentUpdate(CpuContext* ctx) { Updates().push_back(ctx->gpr[3]); }

  void SetUp() override {
    DisplaySettingsTest::SetUp();
    Updates().clear();
    guest_os_test::RegisterEntry(kCameraDependentUpdateAddress, &DependentUpdate);
  }

  // Lays out what the hook reads: width and height at window + 0 and + 4, the dependent's address
  // at camera + 4, the camera in r3 and the window in r4. A dependent of 0 means no update call.
  static CpuContext Call(float width, float height, uint32_t dependent) {
    Memory::WriteFloat32(kWindow, width);
    Memory::WriteFloat32(kWindow + 4, height);
    Memory::Write32(kCamera + 4, dependent);
    CpuContext ctx{};
    ctx.gpr[3] = kCamera;
    ctx.gpr[4] = kWindow;
    func_80168FC0(&ctx);
    return ctx;
  }
};

TEST_F(GameCameraTest, TheViewWindowWidensTo16By9AndTheDependentFollows) {
  DisplaySettings::Initialize({1, 1.0f});
  At(1920, 1080);
  const CpuContext ctx = Call(640.0f, 480.0f, kDependent);
  // The height is kept and the width grows: 480 x 16 / 9 = 853.33. The reciprocals at + 112 and +
  // 116 must match the widened size.
  EXPECT_FLOAT_EQ(Memory::ReadFloat32(kCamera + 104), 853.33333f);
  EXPECT_EQ(Memory::ReadFloat32(kCamera + 108), 480.0f);
  EXPECT_FLOAT_EQ(Memory::ReadFloat32(kCamera + 112), 1.0f / 853.33333f);
  EXPECT_EQ(Memory::ReadFloat32(kCamera + 116), 1.0f / 480.0f);
  EXPECT_EQ(Updates(), std::vector<uint32_t>{kDependent});
  // DependentUpdate receives the dependent in r3, so this checks that the caller still gets the
  // camera back there.
  EXPECT_EQ(ctx.gpr[3], kCamera);
}

TEST_F(GameCameraTest, WindowsThatStayAsTheyAre) {
  struct Case {
    const char* name;
    int32_t aspect;
    float width, height;
  };
  // 4.0 / 3.2 = 1.25 lies below 4:3 and is not widened; a 4:3 boot has no wide aspect to apply; a
  // zero width passes through unchanged.
  const Case cases[] = {
      {"taller than 4:3", 1, 4.0f, 3.2f},
      {"4:3 boot", 0, 640.0f, 480.0f},
      {"zero width", 1, 0.0f, 480.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplaySettingsTesting::Reset();
    DisplaySettings::Initialize({c.aspect, 1.0f});
    At(1920, 1080);
    Call(c.width, c.height, 0);
    EXPECT_EQ(Memory::ReadFloat32(kCamera + 104), c.width);
    EXPECT_EQ(Memory::ReadFloat32(kCamera + 108), c.height);
  }
  EXPECT_TRUE(Updates().empty());
}

TEST_F(DisplaySettingsTest, TheInstanceNodeStoresTheBlockAndLogsItsFirstCalls) {
  constexpr uint32_t kSmallData = 0x80280000;
  constexpr uint32_t kPointer = 0x80310000;
  constexpr uint32_t kBlock = 0x80320000;
  constexpr uint32_t kStack = 0x80400000;
  GameCameraHooksTesting::Reset();
  Memory::Write32(kPointer, kBlock);
  // The count is the upper halfword, so this word appears as n=7 in the log.
  Memory::Write32(kBlock, 0x00070000);
  Memory::Write32(kBlock + 4, 0x80330000);
  // Back chain: r1 -> frame A (LR save 0x80111110) -> frame B (0x80222220) -> 0.
  Memory::Write32(kStack, kStack + 0x40);
  Memory::Write32(kStack + 0x44, 0x80111110);
  // Frame B's own chain word is left at 0, which ends the walk after two callers; the log fills
  // the remaining places with zeros.
  Memory::Write32(kStack + 0x40, kStack + 0x80);
  Memory::Write32(kStack + 0x84, 0x80222220);
  CpuContext ctx{};
  ctx.gpr[1] = kStack;
  ctx.gpr[4] = kPointer;
  ctx.gpr[13] = kSmallData;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 81; ++i) func_801895E8(&ctx);
  ctx.gpr[4] = 0x70000000;  // outside MEM1: block 0, no line
  func_801895E8(&ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  // The result is 1 even for the pointer outside MEM1, while the word at r13 - 0x6B18 ends up 0.
  EXPECT_EQ(ctx.gpr[3], 1u);
  EXPECT_EQ(Memory::Read32(kSmallData - 0x6B18), 0u);
  EXPECT_THAT(err, HasSubstr("[gx] [im3d] #1 block=80320000 n=7 verts=80330000 prim=00000000 idx=00000000 "
                             "cnt=00000000 | callers 80111110 80222220 00000000 00000000\n"));
  EXPECT_THAT(err, HasSubstr("[gx] [im3d] #80 "));
  EXPECT_THAT(err, testing::Not(HasSubstr("[gx] [im3d] #81 ")));
}

}  // namespace
}  // namespace bridge_test
