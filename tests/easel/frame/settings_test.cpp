// The renderer's settings and queries that need no running renderer.
#include "easel/config.h"
#include "easel/easel.h"
#include "easel/log.h"
#include "tests/easel/log_capture.h"
#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using easel_test::LogCapture;

// These tests call the public setters and getters with no renderer started and check what is
// stored, refused or ignored. The settings live in process-wide state, so a test that changes them
// puts them back at its end or in the fixture's teardown. The log test goes one step further and
// follows messages through the configured callback to see which ones the level lets through.
TEST(RendererSettings, TheAvailableBackendsAreWhatRunsHere) {
  size_t count = 0;
  const EaselBackend* backends = easel_get_available_backends(&count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::vector<EaselBackend>(backends, backends + count),
            (std::vector<EaselBackend>{EASEL_BACKEND_OPENGLES, EASEL_BACKEND_OPENGL, EASEL_BACKEND_NULL}));
  // Comparing pointers shows that both calls hand out the same list, not a fresh copy.
  EXPECT_EQ(easel_get_available_backends(nullptr), backends) << "the count is optional";
}

// Before the first start in the process: a start keeps its backend after
// the shutdown.
TEST(RendererSettings, NoBackendBeforeStartUp) {
  test_support::ExpectInAFreshProcess([] {
    return easel_get_backend() == EASEL_BACKEND_AUTO ? std::string() : "a backend before start-up\n";
  });
}

// For an accepted rate, slots is the number of extra pictures per 60 Hz frame: 240 / 60 - 1 = 3.
struct RateCase {
  std::string name;
  uint32_t requested;
  uint32_t kept;
  uint32_t slots;
};

class InterpolationRates : public ::testing::TestWithParam<RateCase> {
 protected:
  // The rate is process-wide and would otherwise carry over into later tests.
  void TearDown() override { easel_set_frame_interpolation_fps(0); }
};

TEST_P(InterpolationRates, OnlyWholeMultiplesOfSixtyAboveItTurnItOn) {
  const RateCase& c = GetParam();
  // Starting from an accepted rate shows that a refused one switches interpolation off instead of
  // leaving 120 in place.
  easel_set_frame_interpolation_fps(120);
  easel_set_frame_interpolation_fps(c.requested);
  EXPECT_EQ(easel_get_frame_interpolation_fps(), c.kept);
  EaselFrameInterpolationDiagnostics diagnostics{};
  easel_get_frame_interpolation_diagnostics(&diagnostics);
  EXPECT_EQ(diagnostics.targetFps, c.kept);
  EXPECT_EQ(diagnostics.slots, c.slots);
}

// 300 is a multiple of sixty as well but is refused, so 240 is the highest rate accepted here.
INSTANTIATE_TEST_SUITE_P(Cases, InterpolationRates,
                         ::testing::Values(RateCase{"Sixty", 60, 0, 0}, RateCase{"OneTwenty", 120, 120, 1},
                                           RateCase{"OneEighty", 180, 180, 2}, RateCase{"TwoForty", 240, 240, 3},
                                           RateCase{"ThreeHundred", 300, 0, 0}, RateCase{"Zero", 0, 0, 0}),
                         [](const auto& param) { return param.param.name; });

// There is nothing to compare; the test passes if both calls return.
TEST(RendererSettings, NullDiagnosticsAndTimingAreIgnored) {
  easel_get_frame_interpolation_diagnostics(nullptr);
  easel_get_present_timing(nullptr);
}

TEST(RendererSettings, ValuesOtherThreadsReadRoundTrip) {
  const EaselInitConfig saved = easel::g_config;
  easel_set_disable_copy_filter(true);
  EXPECT_TRUE(easel_get_disable_copy_filter());
  easel_set_disable_copy_filter(false);
  EXPECT_FALSE(easel_get_disable_copy_filter());
  easel_set_pause_on_focus_lost(true);
  EXPECT_EQ(easel::g_config.pauseOnFocusLost, 1);
  // The wish is stored even where the feature is unsupported, so the getter and the support query
  // can disagree.
  easel_set_metalfx_spatial(true);
  EXPECT_TRUE(easel_get_metalfx_spatial());
  EXPECT_FALSE(easel_is_metalfx_spatial_supported()) << "no Metal here";
  easel_set_metalfx_spatial(false);
  easel::g_config = saved;
}

TEST(RendererSettings, LogLevelErrorHidesInfoAndWarnings) {
  const EaselInitConfig saved = easel::g_config;
  easel::g_config.logCallback = &LogCapture::callback;
  // Drops lines captured by earlier tests, since the count below is exact.
  LogCapture::clear();
  // Built before the level changes, so the test also shows that the level is consulted at each
  // message and not fixed at construction.
  const easel::Module log{"easel::test"};
  easel_set_log_level(EASEL_LOG_ERROR);
  log.debug("a debug line");
  log.info("an info line");
  log.warn("a warning");
  log.error("an error");
  easel_set_log_level(EASEL_LOG_DEBUG);
  log.info("shown again");
  // Five messages are logged and two get through. Fatal on failure, because the lines are indexed
  // next.
  ASSERT_EQ(LogCapture::lines().size(), 2u) << LogCapture::dump();
  EXPECT_EQ(LogCapture::lines()[0].message, "an error");
  EXPECT_EQ(LogCapture::lines()[0].level, EASEL_LOG_ERROR);
  EXPECT_EQ(LogCapture::lines()[1].message, "shown again");
  // Takes the capture callback out again along with the other settings.
  easel::g_config = saved;
}

}  // namespace
