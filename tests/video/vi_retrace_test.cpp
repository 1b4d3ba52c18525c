// The retrace clock: its V-Sync lock on fake display timing, catching up
// after stalls, PAL switching at a flush, deterministic ticks, the guest
// mirror and callbacks, and the VI replacements' answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "runtime/cpu/memory.h"
#include "tests/video/vi_test_support.h"

namespace {
using namespace vi_test;

class ViRetraceTest : public ViTest {};

// Writes a render-mode record at the address: TV format, frame-buffer width,
// EFB height, XFB height, VI width and height.
void WriteMode(uint32_t at, uint32_t tvFormat, uint16_t fbWidth, uint16_t efbHeight, uint16_t xfbHeight,
               uint16_t viWidth, uint16_t viHeight) {
  for (uint32_t i = 0; i < 60; i += 4) Memory::Write32(at + i, 0);
  Memory::Write32(at, tvFormat << 2);
  Memory::Write16(at + 4, fbWidth);
  Memory::Write16(at + 6, efbHeight);
  Memory::Write16(at + 8, xfbHeight);
  Memory::Write16(at + 14, viWidth);
  Memory::Write16(at + 16, viHeight);
}

// The lock's period for displays of several rates, V-Sync on: a whole number
// of refreshes per retrace within 1.2 Hz of 60, else the game's own clock.
TEST_F(ViRetraceTest, VSyncLocksOnlyToAWholeFractionNearSixtyHertz) {
  struct Case {
    const char* name;
    int64_t refreshNanos;
    int refreshesPerRetrace;  // 0: not locked
    const char* line;
  };
  const Case cases[] = {
      {"60 Hz", 16'666'667, 1, "[vi] V-Sync: display 60.000 Hz, game clock locked at 1 refresh(es) per frame\n"},
      {"120 Hz", 8'333'333, 2, "[vi] V-Sync: display 120.000 Hz, game clock locked at 2 refresh(es) per frame\n"},
      {"144 Hz", 6'944'444, 0, "no whole fraction near 60 Hz; the game keeps its own clock\n"},
      {"50 Hz", 20'000'000, 0, "no whole fraction near 60 Hz; the game keeps its own clock\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViTesting::ResetRetraceClock();
    Record::Clear();
    Record::vsync = true;
    Record::refreshNanos = c.refreshNanos;
    Record::vblankNanos = NowNs();
    StartClock();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
      const int64_t before = Anchor();
      RunNextRetrace();
      const int64_t period = Anchor() - before;
      if (i == 0) continue;  // the first retrace ran on the unlocked period
      if (c.refreshesPerRetrace == 0) {
        EXPECT_EQ(period, kNtscNanos);
      } else {
        EXPECT_LE(std::llabs(period - c.refreshesPerRetrace * c.refreshNanos), 100'000) << i;
      }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(err, "[vi] V-Sync:"), 1u) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

// Locked at 60 Hz the retrace is pulled, 0.1 ms a retrace at most, to 6.5 ms
// before the middle of the refresh interval, and stays there.
TEST_F(ViRetraceTest, VSyncPullsThePhaseTowardItsTarget) {
  constexpr int64_t kP = 16'666'667;
  constexpr int64_t kTarget = kP / 2 - 6'500'000;
  Record::vsync = true;
  Record::refreshNanos = kP;
  Record::vblankNanos = NowNs() + 5'000'000;  // the retrace starts far from its target
  StartClock();
  testing::internal::CaptureStderr();
  int64_t error = 0;
  for (int i = 0; i < 600; ++i) {
    const int64_t before = Anchor();
    RunNextRetrace();
    if (i > 0) {
      EXPECT_LE(std::llabs(Anchor() - before - kP), 100'000) << i;
    }
    int64_t phase = (Anchor() - Record::vblankNanos) % kP;
    if (phase < 0) phase += kP;
    error = phase - kTarget;
    if (error > kP / 2) error -= kP;
    if (error < -kP / 2) error += kP;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_LT(std::llabs(error), 20'000);
}

// The display is asked at most every 250 ms, and the lock never applies to PAL.
TEST_F(ViRetraceTest, VSyncQueriesEveryQuarterSecondAndPalIgnoresIt) {
  Record::vsync = true;
  Record::refreshNanos = 16'666'667;
  Record::vblankNanos = NowNs();
  StartClock();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 30; ++i) RunNextRetrace();  // about 500 ms
  EXPECT_EQ(Record::timingQueries, 2u);
  WriteMode(0x80001000, 1, 640, 528, 574, 640, 574);
  ctx.gpr[3] = 0x80001000;
  VIConfigure_HLE(&ctx);
  VIFlush_HLE(&ctx);
  RunNextRetrace();
  testing::internal::GetCapturedStderr();
  EXPECT_GT(g_vi.lockedPeriodNanos, 0);
  EXPECT_EQ(EffectivePeriod(), kPalNanos);
}

// Without display timing (the platform's answer on Linux) the line is printed
// once per V-Sync episode: again after V-Sync was off.
TEST_F(ViRetraceTest, NoDisplayTimingIsSaidOncePerVSyncEpisode) {
  const runtime_hooks::ScopedHooks<GxBridgeCalls> platformTiming(g_gxBridgeCalls, [] {
    GxBridgeCalls changed = kViCalls;
    changed.displayTiming = nullptr;
    return changed;
  }());
  StartClock();
  testing::internal::CaptureStderr();
  Record::vsync = true;
  for (int i = 0; i < 20; ++i) RunNextRetrace();
  Record::vsync = false;
  RunNextRetrace();
  Record::vsync = true;
  for (int i = 0; i < 20; ++i) RunNextRetrace();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[vi] V-Sync: no display timing (0x80004001); the game keeps its own clock\n"), 2u) << err;
  EXPECT_EQ(EffectivePeriod(), kNtscNanos);
}

// A late poll catches up one period at a time, each retrace stamped at its
// scheduled time, at most 8 a poll; the rest wait for the next poll.
TEST_F(ViRetraceTest, APollAfterAStallCatchesUpEightAtATime) {
  StartClock();
  const int64_t start = Anchor();
  std::vector<int64_t> stamps;
  RegisterCallback<0x80300000>([&](CpuContext*) { stamps.push_back(Anchor()); });
  ctx.gpr[3] = 0x80300000;
  VISetPostRetraceCallback_HLE(&ctx);
  SetNowNs(start + 100'000'000);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(VI_HLE_PollRetrace(&ctx));
  EXPECT_EQ(RetraceCount(), 6u);  // 100 ms hold six periods of 16,666 µs
  SetNowNs(start + 250'000'000);
  EXPECT_TRUE(VI_HLE_PollRetrace(&ctx));
  EXPECT_EQ(RetraceCount(), 14u);
  EXPECT_TRUE(VI_HLE_PollRetrace(&ctx));
  EXPECT_EQ(RetraceCount(), 15u);
  EXPECT_FALSE(VI_HLE_PollRetrace(&ctx));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(stamps.size(), 15u);
  for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], start + static_cast<int64_t>(i + 1) * kNtscNanos);
}

// A PAL mode takes effect at the retrace that applies the flush: that
// retrace still comes 16,666 µs after the last, the next 20,000 µs later.
TEST_F(ViRetraceTest, PalModeAppliesFromTheRetraceAfterTheFlush) {
  StartClock();
  WriteMode(0x80001000, 1, 640, 528, 574, 640, 574);
  ctx.gpr[3] = 0x80001000;
  testing::internal::CaptureStderr();
  VIConfigure_HLE(&ctx);
  EXPECT_EQ(EffectivePeriod(), kNtscNanos);
  VIFlush_HLE(&ctx);
  EXPECT_EQ(EffectivePeriod(), kNtscNanos);
  const int64_t start = Anchor();
  SetNowNs(start + kNtscNanos);
  EXPECT_EQ(AdvanceDueRetraces(nullptr, 8, false), 1);
  EXPECT_EQ(Anchor(), start + kNtscNanos);
  SetNowNs(start + kNtscNanos + kPalNanos - 1);
  EXPECT_EQ(AdvanceDueRetraces(nullptr, 8, false), 0);
  SetNowNs(start + kNtscNanos + kPalNanos);
  EXPECT_EQ(AdvanceDueRetraces(nullptr, 8, false), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Memory::Read32(ViRetrace::kMirrorTvFormat), 1u);
  EXPECT_EQ(Memory::Read16(ViRetrace::kMirrorXfbLines), 574u);
}

// With deterministic timing a retrace falls due every 674,973 ticks and
// calls the determinism hash, then the input latch.
TEST_F(ViRetraceTest, DeterministicRetracesRunOnTicks) {
  DetClock::detail::g_enabled = true;
  EXPECT_EQ(VI_HLE_DetNextRetraceTicks(), ~uint64_t{0});
  StartClock();
  EXPECT_EQ(VI_HLE_DetNextRetraceTicks(), 674'973u);
  testing::internal::CaptureStderr();
  DetClock::detail::g_now.store(674'972);
  EXPECT_EQ(AdvanceDueRetraces(&ctx, 8, false), 0);
  DetClock::detail::g_now.store(674'973 * 2);
  EXPECT_EQ(AdvanceDueRetraces(&ctx, 8, false), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(VI_HLE_DetNextRetraceTicks(), 674'973u * 3);
  EXPECT_EQ(Record::events, (std::vector<std::string>{"dethash 1", "latch 1", "dethash 2", "latch 2"}));
  // The deferred pump stays out of deterministic runs.
  DetClock::detail::g_now.store(674'973 * 10);
  VI_HLE_ProcessRetracesDeferred(8);
  EXPECT_EQ(RetraceCount(), 2u);
}

// A callback that polls the VI while more deterministic retraces are due
// takes no retrace tick: every due tick still gets its retrace.
TEST_F(ViRetraceTest, ANestedPollConsumesNoDeterministicTick) {
  DetClock::detail::g_enabled = true;
  StartClock();
  RegisterCallback<0x80300000>([](CpuContext* c) { EXPECT_FALSE(VI_HLE_PollRetrace(c)); });
  ctx.gpr[3] = 0x80300000;
  testing::internal::CaptureStderr();
  VISetPostRetraceCallback_HLE(&ctx);
  DetClock::detail::g_now.store(674'973 * 3);
  EXPECT_EQ(AdvanceDueRetraces(&ctx, 8, false), 3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(RetraceCount(), 3u);
  EXPECT_EQ(VI_HLE_DetNextRetraceTicks(), 674'973u * 4);
}

// A guest fault in a retrace callback leaves the clock able to run the next
// retrace.
TEST_F(ViRetraceTest, AThrowingCallbackDoesNotStopTheClock) {
  StartClock();
  bool fail = true;
  RegisterCallback<0x80300000>([&](CpuContext*) {
    if (fail) throw Memory::AccessViolation(0x7FFFFFF0, 4, "test");
  });
  ctx.gpr[3] = 0x80300000;
  testing::internal::CaptureStderr();
  VISetPostRetraceCallback_HLE(&ctx);
  SetNowNs(Anchor() + kNtscNanos);
  EXPECT_THROW(VI_HLE_PollRetrace(&ctx), Memory::AccessViolation);
  EXPECT_FALSE(VI_HLE_IsAdvancingRetrace());
  fail = false;
  SetNowNs(Anchor() + kNtscNanos);
  EXPECT_TRUE(VI_HLE_PollRetrace(&ctx));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(RetraceCount(), 2u);
}

// A retrace rewrites the game's VI globals, then runs the pre- and the
// post-retrace callback with r3 = the count; a callback that polls the VI
// gets no nested retrace.
TEST_F(ViRetraceTest, ARetraceWritesTheMirrorAndRunsBothCallbacks) {
  StartClock();
  std::vector<std::string> seen;
  RegisterCallback<0x80300000>([&](CpuContext* c) {
    seen.push_back("pre " + std::to_string(c->gpr[3]));
    SetNowNs(NowNs() + 5 * kNtscNanos);
    EXPECT_FALSE(VI_HLE_PollRetrace(c));
    VI_HLE_ForceRetrace(c);
  });
  RegisterCallback<0x80300100>([&](CpuContext* c) { seen.push_back("post " + std::to_string(c->gpr[3])); });
  testing::internal::CaptureStderr();
  ctx.gpr[3] = 0x80300000;
  VISetPreRetraceCallback_HLE(&ctx);
  ctx.gpr[3] = 0x80300100;
  VISetPostRetraceCallback_HLE(&ctx);
  ctx.gpr[3] = 0x80500000;
  VISetNextFrameBuffer_HLE(&ctx);
  VIFlush_HLE(&ctx);
  VI_HLE_ForceRetrace(&ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, (std::vector<std::string>{"pre 1", "post 1"}));
  EXPECT_EQ(RetraceCount(), 1u);
  EXPECT_EQ(g_vi.currentFrameBuffer, 0x80500000u);
  struct Word {
    uint32_t address;
    uint32_t width;
    uint32_t value;
  };
  const Word words[] = {
      {0x802713B3, 1, 1},          {0x802713DC, 4, 0},          {0x8026DE34, 2, 640},
      {0x8026DE36, 2, 480},        {0x8026DE42, 2, 640},        {0x8026DE4C, 2, 480},
      {0x80271398, 4, 1},          {0x802713A8, 4, 0x80300000}, {0x802713AC, 4, 0x80300100},
      {0x8026DE60, 4, 0x80500000},
  };
  for (const Word& w : words) {
    const uint32_t got = w.width == 1   ? Memory::Read8(w.address)
                         : w.width == 2 ? Memory::Read16(w.address)
                                        : Memory::Read32(w.address);
    EXPECT_EQ(got, w.value) << std::hex << w.address;
  }
  EXPECT_NE(err.find("[vi] [retrace 1] woke retrace queue (head 0x00000000)"), std::string::npos) << err;
  EXPECT_NE(err.find("[vi] [retrace 1] callbacks pre 0x80300000 post 0x80300100 ctx 1\n"), std::string::npos);
}

// The boot diagnostics at each retrace: the guest's linked modules, each
// id once, and the game's sequence state whenever it changes.
TEST_F(ViRetraceTest, RetracesReportModulesAndSequenceChanges) {
  Memory::Write32(0x800030C8, 0x80BF6840);
  Memory::Write32(0x80BF6840, 1);           // id
  Memory::Write32(0x80BF6844, 0x80C00000);  // next
  Memory::Write32(0x80BF6850, 0x80100000);  // section table
  Memory::Write8(0x80BF6873, 2);            // bss section
  Memory::Write32(0x80100010, 0x80F12641);
  Memory::Write32(0x80C00000, 3);
  StartClock();
  testing::internal::CaptureStderr();
  RunNextRetrace();
  Memory::Write32(0x8056D0D8, 2);
  Memory::Write32(0x8056D0DC, 3);
  Memory::Write32(0x804CF364, 7);
  RunNextRetrace();
  RunNextRetrace();
  // A change above the low byte is no change; a word whose low byte names a
  // sequence (5, "load") is named by its whole value, none.
  Memory::Write32(0x8056D0D8, 0x202);
  RunNextRetrace();
  Memory::Write32(0x8056D0D8, 0x105);
  RunNextRetrace();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "[os] REL module 1 (QLNM) linked at image 0x80BF6840 bss 0x80F12641: MATCH\n"), 1u) << err;
  EXPECT_EQ(CountOf(err, "[os] REL module 3 (unexpected) linked at image 0x80C00000 bss 0x00000000: MISMATCH vs "
                         "the pre-linked layout\n"),
            1u);
  EXPECT_EQ(CountOf(err, "[vi] seq -> "), 3u);
  EXPECT_NE(err.find("[vi] seq -> logo (next logo) stage 0 (frame 0)\n"), std::string::npos);
  EXPECT_NE(err.find("[vi] seq -> game (next mapchange) stage 7 (frame 0)\n"), std::string::npos);
  EXPECT_NE(err.find("[vi] seq -> none (next mapchange) stage 7 (frame 0)\n"), std::string::npos) << err;
}

// Setting a callback answers the previous one; clearing it shows in the
// mirror. A null register file stores 0 and logs lr 0.
TEST_F(ViRetraceTest, SettingACallbackAnswersThePreviousOne) {
  testing::internal::CaptureStderr();
  ctx.gpr[3] = 0x80300000;
  ctx.lr = 0x80001234;
  VISetPreRetraceCallback_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
  ctx.gpr[3] = 0;
  VISetPreRetraceCallback_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0x80300000u);
  EXPECT_EQ(Memory::Read32(0x802713A8), 0u);
  ctx.gpr[3] = 0x80300400;
  VISetPreRetraceCallback_HLE(&ctx);
  VISetPreRetraceCallback_HLE(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_vi.preRetraceCallback, 0u);
  EXPECT_NE(err.find("[vi] VISetPreRetraceCallback 0x80300000 (was 0x00000000) lr 0x80001234\n"), std::string::npos);
  EXPECT_NE(err.find("[vi] VISetPreRetraceCallback 0x00000000 (was 0x80300400) lr 0x00000000\n"), std::string::npos);
}

// The current line: the share of the period elapsed, in XFB lines, never
// past the last line; 0 without lines.
TEST_F(ViRetraceTest, CurrentLineFollowsTheElapsedPeriod) {
  struct Case {
    const char* name;
    uint16_t xfbHeight;
    uint16_t efbHeight;
    int64_t elapsed;
    uint32_t line;
  };
  const Case cases[] = {
      {"at the retrace", 480, 480, 0, 0},
      {"half way", 480, 480, kNtscNanos / 2, 240},
      {"a period late", 480, 480, 3 * kNtscNanos, 479},
      {"no lines", 0, 0, kNtscNanos / 2, 0},
      {"EFB height when the XFB has none", 0, 240, kNtscNanos / 2, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViTesting::ResetRetraceClock();
    StartClock();
    WriteMode(0x80001000, 0, 640, c.efbHeight, c.xfbHeight, 640, 480);
    ctx.gpr[3] = 0x80001000;
    testing::internal::CaptureStderr();
    VIConfigure_HLE(&ctx);
    VIFlush_HLE(&ctx);
    RunNextRetrace();
    testing::internal::GetCapturedStderr();
    SetNowNs(Anchor() + c.elapsed);
    VIGetCurrentLine_HLE(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.line);
  }
  // A forced retrace is stamped at its scheduled time, ahead of now: line 0,
  // not a line from before the retrace.
  testing::internal::CaptureStderr();
  VI_HLE_ForceRetrace(&ctx);
  testing::internal::GetCapturedStderr();
  ASSERT_GT(Anchor(), NowNs());
  VIGetCurrentLine_HLE(&ctx);
  EXPECT_EQ(ctx.gpr[3], 0u);
}

// The 60-frames-per-second option doubles the count for one caller only, and
// the count stays in r3 when a retrace run by the same poll changes r3.
TEST_F(ViRetraceTest, RetraceCountDoublesOnlyForTheGameClockCaller) {
  struct Case {
    const char* name;
    bool fps60;
    uint32_t lr;
    uint32_t answer;
  };
  const Case cases[] = {
      {"option on, the game clock", true, 0x800AD690, 6},
      {"option on, another caller", true, 0x800AD694, 3},
      {"option off, the game clock", false, 0x800AD690, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViTesting::ResetRetraceClock();
    ViTesting::ResetReplacements(c.fps60);
    StartClock();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) RunNextRetrace();
    testing::internal::GetCapturedStderr();
    ctx.lr = c.lr;
    VIGetRetraceCount_HLE(&ctx);
    EXPECT_EQ(ctx.gpr[3], c.answer);
  }
  // A due retrace whose callback scribbles on r3.
  RegisterCallback<0x80300000>([](CpuContext* c) { c->gpr[3] = 0xDEAD; });
  ctx.gpr[3] = 0x80300000;
  testing::internal::CaptureStderr();
  VISetPostRetraceCallback_HLE(&ctx);
  SetNowNs(Anchor() + kNtscNanos);
  ctx.lr = 0x800AD694;
  VIGetRetraceCount_HLE(&ctx);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(RetraceCount(), 4u);
  EXPECT_EQ(ctx.gpr[3], 3u);
}

// A render mode that is not all in mapped memory is refused with a line and
// changes nothing; a good one reaches the display-copy set-up.
TEST_F(ViRetraceTest, ConfigureRefusesAnUnmappedModeRecord) {
  const uint32_t refused[] = {0, 0x7FFFFFF0, 0x817FFFF0};
  for (const uint32_t address : refused) {
    ctx.gpr[3] = address;
    testing::internal::CaptureStderr();
    VIConfigure_HLE(&ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.gpr[3], 0u);
    char line[80];
    std::snprintf(line, sizeof line, "[vi] VIConfigure: invalid GXRenderModeObj pointer 0x%08X\n", address);
    EXPECT_EQ(err, line);
  }
  EXPECT_EQ(g_vi.pendingXfbLines, 480u);
  EXPECT_TRUE(StandIns().empty());
  WriteMode(0x80001000, 0, 608, 456, 0, 0, 0);
  ctx.gpr[3] = 0x80001000;
  testing::internal::CaptureStderr();
  VIConfigure_HLE(&ctx);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vi] [mode] VIConfigure tv 0 fb 608x456 xfbH 0 vi 0,0 0x0\n"
            "[gx] [mode] GXSetDispCopySrc 0 0 608 456\n[gx] [mode] GXSetDispCopyDst 608 456\n");
  EXPECT_EQ(g_vi.pendingDisplayWidth, 608u);
  EXPECT_EQ(g_vi.pendingDisplayHeight, 0u);
  EXPECT_EQ(g_vi.pendingXfbLines, 456u);
  // The display copy follows the mode.
  flush_and_drain();
  EXPECT_EQ(bridge_test::g_gxState.dispCopySrc, (std::array<uint32_t, 4>{0, 0, 608, 456}));
  EXPECT_EQ(bridge_test::g_gxState.dispCopyDstWidth, 608u);
  EXPECT_EQ(bridge_test::g_gxState.dispCopyDstHeight, 456u);
}

// With no fiber scheduler, waiting for a retrace sleeps to it (the last
// 750 µs spun) and runs it.
TEST_F(ViRetraceTest, WaitingWithoutFibersSleepsToTheRetrace) {
  StartClock();
  const int64_t next = Anchor() + kNtscNanos;
  SetNowNs(Anchor() + 4'000'000);
  testing::internal::CaptureStderr();
  VIWaitForRetrace_HLE(&ctx);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(Record::sleeps.size(), 1u);
  EXPECT_EQ(Record::sleeps[0].deadline, next);
  EXPECT_TRUE(Record::sleeps[0].spin);
  EXPECT_EQ(Record::sleeps[0].margin, 750);
  EXPECT_EQ(RetraceCount(), 1u);
  EXPECT_EQ(Anchor(), next);
  EXPECT_EQ(ctx.gpr[3], 0u);
}

// The idle loop's wait: 1 ms at a time, precisely to the retrace at the end.
TEST_F(ViRetraceTest, TheIdleWaitSleepsAMillisecondAtMost) {
  StartClock();
  const int64_t next = Anchor() + kNtscNanos;
  SetNowNs(next - 3'000'000);
  VI_HLE_WaitForNextRetracePoll();
  SetNowNs(next - 400'000);
  VI_HLE_WaitForNextRetracePoll();
  VI_HLE_WaitForNextRetracePoll();
  ASSERT_EQ(Record::sleeps.size(), 2u);
  EXPECT_EQ(Record::sleeps[0].deadline, next - 2'000'000);
  EXPECT_FALSE(Record::sleeps[0].spin);
  EXPECT_EQ(Record::sleeps[1].deadline, next);
  EXPECT_TRUE(Record::sleeps[1].spin);
  EXPECT_EQ(Record::sleeps[1].margin, 500);
}

// The start of an immediate-mode primitive pumps due retraces, eight at
// most, and at most once a millisecond.
TEST_F(ViRetraceTest, GxBeginPumpsRetracesAtMostOnceAMillisecond) {
  StartClock();
  SetNowNs(Anchor() + 10 * kNtscNanos);
  testing::internal::CaptureStderr();
  GxBeginPumpWork();
  EXPECT_EQ(RetraceCount(), 8u);
  SetNowNs(NowNs() + 999'999);
  GxBeginPumpWork();
  EXPECT_EQ(RetraceCount(), 8u);
  SetNowNs(NowNs() + 1);
  GxBeginPumpWork();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(RetraceCount(), 10u);
}

// Every VI replacement is bound once, at an address of its own, with
// f14..f31 kept.
TEST_F(ViRetraceTest, TwelveReplacementsAreBound) {
  const auto rows = ViReplacementBindings();
  ASSERT_EQ(rows.size(), 12u);
  std::set<uint32_t> addresses;
  std::set<const void*> hosts;
  for (const TranslatedFunctionInfo& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.fprMask, kNonvolatileFprMask);
    EXPECT_EQ(row.kind, static_cast<uint8_t>(TranslatedFunctionKind::kNative));
    EXPECT_TRUE(addresses.insert(row.guestAddress).second) << "address bound twice";
    EXPECT_TRUE(hosts.insert(row.hostFunction).second) << "replacement bound twice";
  }
}

}  // namespace
