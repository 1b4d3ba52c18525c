// Multisample counts from the settings file: those WebGPU renders with (1,
// 4) are kept; 2 and 8, which the settings file allows and WebGPU refuses,
// become 4 with a warning that names the setting. Either way frames go
// through the worker and reach the screen.
#include "easel/config.h"
#include "tests/easel/frame/frame_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using easel_test::LogCapture;

constexpr std::array<uint8_t, 4> kClearBytes{51, 102, 204, 255};

struct SampleCount {
  uint32_t asked;
  uint32_t used;
};

class MsaaFrames : public easel_test::FrameSession, public ::testing::WithParamInterface<SampleCount> {};

TEST_P(MsaaFrames, FramesPresentWithTheNearestSampleCountWebGpuHas) {
  const SampleCount count = GetParam();
  start(true, count.asked);
  if (HasFatalFailure()) return;
  EXPECT_EQ(easel::g_config.msaa, count.used);
  EXPECT_EQ(easel::webgpu::g_graphicsConfig.msaa, count.used);
  EXPECT_EQ(wgpuTextureGetSampleCount(easel::webgpu::g_frameBuffer.texture.get()), count.used);
  const std::string warning = "video.msaa " + std::to_string(count.asked);
  EXPECT_EQ(log_lines("easel", warning), count.asked != count.used ? 1u : 0u) << LogCapture::dump();
  if (count.asked != count.used) {
    EXPECT_EQ(log_level_of("easel", warning), EASEL_LOG_WARNING);
  }

  easel::gx::g_gxState.clearColor = color_of(kClearBytes);
  run_frames(3);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(total_presents(), 3u);
  EXPECT_EQ(pixels_not(pixels_of(headless().last_presented()), kClearBytes), 0u);
}

INSTANTIATE_TEST_SUITE_P(SettingsFileCounts, MsaaFrames,
                         ::testing::Values(SampleCount{1, 1}, SampleCount{2, 4}, SampleCount{4, 4},
                                           SampleCount{8, 4}),
                         [](const ::testing::TestParamInfo<SampleCount>& param) {
                           return "Msaa" + std::to_string(param.param.asked);
                         });

}  // namespace
