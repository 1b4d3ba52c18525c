// Frame presentation: pacing to the retrace clock on a fake clock, the
// present schedule, the slow-frame report, re-entry, the ready frame buffer,
// and the debug switches and files.
#include <gtest/gtest.h>

#include <sstream>

#include "easel/gx/fifo/command_processor.h"
#include "runtime/cpu/memory.h"
#include "tests/config/config_test_support.h"
#include "tests/video/vi_test_support.h"

namespace {
using namespace vi_test;

class FramePresentationTest : public ViTest {
 protected:
  // A paced game frame; its stderr is dropped.
  void PresentPaced() {
    testing::internal::CaptureStderr();
    VI_HLE_PresentFrame(true, true);
    testing::internal::GetCapturedStderr();
  }
};

// A frame finished 5 ms after a retrace waits about 11.7 ms: eleven 1 ms
// slices, each followed by an audio tick, then one precise sleep with its
// last 500 µs spun; then the due retrace runs.
TEST_F(FramePresentationTest, AFastFrameSleepsToTheRetraceInMillisecondSlices) {
  StartClock();
  const int64_t start = Anchor();
  SetNowNs(start + 1'000'000);
  PresentPaced();  // the first paced frame only sets the schedule
  EXPECT_TRUE(Record::sleeps.empty());
  Record::events.clear();
  SetNowNs(start + 5'000'000);
  PresentPaced();
  ASSERT_EQ(Record::sleeps.size(), 12u);
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(Record::sleeps[i].deadline, start + static_cast<int64_t>(i + 6) * 1'000'000) << i;
    EXPECT_FALSE(Record::sleeps[i].spin);
  }
  EXPECT_EQ(Record::sleeps[11].deadline, start + kNtscNanos);
  EXPECT_TRUE(Record::sleeps[11].spin);
  EXPECT_EQ(Record::sleeps[11].margin, 500);
  std::vector<std::string> expected = {"end_frame"};
  for (int i = 0; i < 11; ++i) {
    expected.push_back("sleep");
    expected.push_back("audio");
  }
  expected.push_back("sleep");
  // Up to the final sleep; the retrace's own thread wake may tick audio too.
  EXPECT_EQ(std::vector<std::string>(Record::events.begin(), Record::events.begin() + expected.size()), expected);
  EXPECT_EQ(RetraceCount(), 1u);
  EXPECT_EQ(Anchor(), start + kNtscNanos);
}

// How many retraces passed since the last paced frame decides the sleep and
// the producer-paced report.
TEST_F(FramePresentationTest, SlowFramesNeitherSleepNorCountAsPaced) {
  struct Case {
    const char* name;
    int retracesBetween;
    bool sleeps;
    bool paced;
  };
  const Case cases[] = {
      {"none", 0, true, true},
      {"one", 1, false, true},
      {"two", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViTesting::ResetRetraceClock();
    ViTesting::ResetPresentation();
    Record::Clear();
    StartClock();
    PresentPaced();
    testing::internal::CaptureStderr();
    for (int i = 0; i < c.retracesBetween; ++i) RunNextRetrace();
    testing::internal::GetCapturedStderr();
    Record::sleeps.clear();
    Record::producerPaced.clear();
    PresentPaced();
    EXPECT_EQ(!Record::sleeps.empty(), c.sleeps);
    ASSERT_EQ(Record::producerPaced.size(), 1u);
    EXPECT_EQ(Record::producerPaced[0], c.paced);
  }
}

// Two paced frames before the next retrace: the second present target is
// one period after the first; an unpaced frame clears the schedule.
TEST_F(FramePresentationTest, APresentTargetNeverRepeats) {
  StartClock();
  const int64_t next = Anchor() + kNtscNanos;
  PresentPaced();
  PresentPaced();
  testing::internal::CaptureStderr();
  VI_HLE_PresentFrame(false, false);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(Record::schedules.size(), 3u);
  EXPECT_EQ(Record::schedules[0].base, next);
  EXPECT_EQ(Record::schedules[0].interval, kNtscNanos);
  EXPECT_EQ(Record::schedules[1].base, next + kNtscNanos);
  EXPECT_EQ(Record::schedules[2].base, 0);
  EXPECT_EQ(Record::schedules[2].interval, 0);
}

// A slow frame logs one line, 30 a minute at most; a frame of seconds (a
// load, a pause) is not slow, it is absent.
TEST_F(FramePresentationTest, SlowFrameLinesAreRationed) {
  auto present = [](int64_t afterNanos) {
    SetNowNs(NowNs() + afterNanos);
    VI_HLE_PresentFrame(true, false);
  };
  testing::internal::CaptureStderr();
  present(0);
  present(25'000'000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[vi] slow frame 25.0 ms (scene 0x000): game 25.00"), 1u) << err;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 30; ++i) present(25'000'000);
  present(2'500'000'000);
  present(10'000'000);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[vi] slow frame"), 29u) << err;
  testing::internal::CaptureStderr();
  present(60'000'000'000);
  present(25'000'000);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[vi] slow frame"), 1u) << err;
}

// With "HALVQ_LOG_FPS" set, a report every 2 s of frames; with frame
// interpolation on, a second line from the renderer's present timing.
TEST_F(FramePresentationTest, FrameRateReportEveryTwoSeconds) {
  config_test::ScopedEnvironment environment;
  environment.Set("HALVQ_LOG_FPS", "1");
  const runtime_hooks::ScopedHooks<GxBridgeCalls> interpolating(g_gxBridgeCalls, [] {
    GxBridgeCalls changed = kViCalls;
    changed.frameInterpolationFps = [] { return 120u; };
    changed.presentTiming = [](EaselPresentTiming* t) {
      t->presentsPerSecond = 119.5;
      t->distinctPicturesPerSecond = 60.0;
    };
    changed.frameInterpolationDiagnostics = [](EaselFrameInterpolationDiagnostics* d) {
      d->targetFps = 120;
      d->slots = 1;
      d->activeSamples = 1;
      d->candidates = 40;
      d->matchable = 38;
      d->matches = 36;
      d->eligible = 30;
      d->framesSealed = 100;
      d->lowMatchFrames = 2;
      d->slotReductions = 3;
      d->lateSealDrops = 4;
    };
    return changed;
  }());
  testing::internal::CaptureStderr();
  for (int i = 0; i <= 126; ++i) {
    VI_HLE_PresentFrame(true, false);
    SetNowNs(NowNs() + 16'000'000);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[vi] fps "), 1u) << err;
  EXPECT_NE(err.find("[vi] fps 62.5: game 16.00 ms (gx 0.00 ms, lock wait 0.00 ms, 0 draws, 0.0 copies, 0.0 new copy "
                     "textures), end_frame 0.00 ms, pace 0.00 ms, worst frame 16.0 ms, jitter 0.00 ms, 0 over 20 ms\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[vi] interp: displayed 119.5 fps (motion 60.0), target 120, slots 1/1, matched 36/38 of 40 "
                     "draws, eligible 30, low-match 2/100 frames, reductions 3, late drops 4\n"),
            std::string::npos)
      << err;
}

// A presentation reached from inside one (an alarm or audio callback during
// the pacing sleep) returns at once.
TEST_F(FramePresentationTest, ANestedPresentationReturnsAtOnce) {
  StartClock();
  PresentPaced();
  Record::onAudioPoll = [] { VI_HLE_PresentFrame(true, true); };
  Record::endFrames = 0;
  PresentPaced();
  EXPECT_EQ(Record::endFrames, 1u);
  EXPECT_GT(Record::audioPolls, 0u);
  EXPECT_EQ(QlnPresentedFrames(), 2u);
}

// A renderer error while ending a frame reaches the caller, and the next
// presentation still runs.
TEST_F(FramePresentationTest, AFailedPresentationDoesNotBlockTheNext) {
  {
    const runtime_hooks::ScopedHooks<GxBridgeCalls> failing(g_gxBridgeCalls, [] {
      GxBridgeCalls changed = kViCalls;
      changed.endFrame = [] { throw std::runtime_error("staging"); };
      return changed;
    }());
    testing::internal::CaptureStderr();
    EXPECT_THROW(VI_HLE_PresentFrame(true, false), std::runtime_error);
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  VI_HLE_PresentFrame(true, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Record::endFrames, 1u);
}

// The ready frame buffer: the first one is put on screen at once (mirror
// written); a new one becomes the next scanned-out buffer without a mirror
// write; the one already flushed changes nothing.
TEST_F(FramePresentationTest, SetXfbReadyTouchesTheMirrorOnlyForTheFirstFrame) {
  StartClock();
  VI_HLE_SetXfbReady(0x80500000);
  EXPECT_EQ(Memory::Read32(0x8026DE60), 0x80500000u);
  EXPECT_EQ(g_vi.currentFrameBuffer, 0x80500000u);
  Memory::Write32(0x8026DE60, 0x12345678);
  VI_HLE_SetXfbReady(0x80500000);
  EXPECT_EQ(Memory::Read32(0x8026DE60), 0x12345678u);
  VI_HLE_SetXfbReady(0x80600000);
  EXPECT_EQ(Memory::Read32(0x8026DE60), 0x12345678u);
  EXPECT_EQ(g_vi.flushedFrameBuffer, 0x80600000u);
  EXPECT_EQ(g_vi.nextFrameBuffer, 0x80600000u);
  EXPECT_EQ(g_vi.currentFrameBuffer, 0x80500000u);
  EXPECT_TRUE(g_vi.xfbReady);
}

// At a retrace with frame work, a ready frame on the scanned-out buffer is
// presented (overlay first); a black screen is presented uncounted.
TEST_F(FramePresentationTest, ARetracePresentsAReadyFrame) {
  StartClock();
  VI_HLE_SetXfbReady(0x80500000);
  g_easelFrameActive = true;
  SetNowNs(Anchor() + kNtscNanos);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(VI_HLE_PollRetrace(&ctx));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(QlnPresentedFrames(), 1u);
  EXPECT_EQ(Record::events, (std::vector<std::string>{"overlay", "end_frame", "advance"}));
  EXPECT_FALSE(g_vi.xfbReady);
  EXPECT_TRUE(g_easelFrameActive);
  EXPECT_NE(err.find("[vi] first visible guest frame presented"), std::string::npos);

  Record::events.clear();
  ctx.gpr[3] = 1;
  VISetBlack_HLE(&ctx);
  VIFlush_HLE(&ctx);
  SetNowNs(Anchor() + kNtscNanos);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(VI_HLE_PollRetrace(&ctx));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(QlnPresentedFrames(), 1u);
  EXPECT_EQ(Record::events, (std::vector<std::string>{"end_frame", "advance"}));
  EXPECT_TRUE(ViRetrace::s_blackForWatchdog.load());
}

// A renderer that refuses to begin leaves no frame active.
TEST_F(FramePresentationTest, ARefusedBeginLeavesNoFrameActive) {
  g_easelFrameActive = true;
  g_easelFrameHadWork = true;
  FakeRenderer::begins = false;
  testing::internal::CaptureStderr();
  VI_HLE_PresentFrame(true, false);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(g_easelFrameActive);
  EXPECT_FALSE(g_easelFrameHadWork);
}

TEST(ViDebugFiles, LeadingIntegers) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  const Case cases[] = {
      {"5", 5},          {"  -3 x", -3},      {"120\n", 120},         {"x5", std::nullopt},
      {"", std::nullopt}, {"+7", 7},          {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(ViDebugFiles::ParseLeadingInteger(in), c.value) << c.text;
  }
  EXPECT_EQ(ViDebugFiles::ReadLeadingInteger("/nonexistent/ferrowick/drawdump.txt"), std::nullopt);
}

// The per-frame draw diagnostics: the frame named in "drawdump.txt" is
// dumped, the cull switch comes from the environment.
TEST_F(FramePresentationTest, DrawDiagnosticsFollowTheDebugFileAndEnvironment) {
  config_test::TempFolder folder;
  config_test::ScopedEnvironment environment;
  environment.Set("QLN_CULL_TEST", "3");
  environment.Set("QLN_DRAW_LIMIT", "17");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  config_test::WriteFile(folder.path() / "drawdump.txt", " 2\n");
  std::vector<uint32_t> dumps;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    VI_HLE_PresentFrame(true, false);
    dumps.push_back(easel::gx::fifo::g_qlnDrawDump);
  }
  testing::internal::GetCapturedStderr();
  std::filesystem::current_path(previous);
  EXPECT_EQ(dumps, (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(easel::gx::fifo::g_qlnCullOff, 3);
  EXPECT_EQ(easel::gx::fifo::g_qlnDrawLimit, 17);
  EXPECT_EQ(ViDebugFiles::DrawDumpTarget(), 2);
  easel::gx::fifo::g_qlnDrawDump = 0;
  easel::gx::fifo::g_qlnCullOff = 0;
  easel::gx::fifo::g_qlnDrawLimit = -1;
}

// The read-only data check: words of the two checked sections that differ
// from guest memory, 40 a section at most; a short file is not read.
TEST_F(FramePresentationTest, ReadOnlyDataCheckListsDifferingWords) {
  config_test::TempFolder folder;
  std::string dol(0x100 + 8 * 50, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dol[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(0x1C, 0x100);         // data section 0: file offset
  put(0x64, 0x80319200);    // load address
  put(0xAC, 8 * 50);        // size
  put(0x1C + 4, 0x100);     // data section 1: another address, not checked
  put(0x64 + 4, 0x80400000);
  put(0xAC + 4, 8);
  for (uint32_t i = 0; i < 100; ++i) {
    put(0x100 + 4 * i, i);
    Memory::Write32(0x80319200 + 4 * i, i % 2 == 0 ? i : 0xFFFFFFFF);
  }
  config_test::WriteFile(folder.path() / "main.dol", dol);
  testing::internal::CaptureStderr();
  FramePresentation::CheckReadOnlyData(folder.path() / "main.dol");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[vi] [rocheck] 0x"), 40u);
  EXPECT_NE(err.find("[vi] [rocheck] 0x80319204 dol 00000001 mem FFFFFFFF\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[vi] [rocheck] section 0x80319200 checked, 40 diffs shown\n"), std::string::npos);
  EXPECT_EQ(CountOf(err, "section"), 1u);
  config_test::WriteFile(folder.path() / "main.dol", dol.substr(0, 228));
  testing::internal::CaptureStderr();
  FramePresentation::CheckReadOnlyData(folder.path() / "main.dol");
  FramePresentation::CheckReadOnlyData(folder.path() / "missing.dol");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
