/*
 * Closes a guest frame in a fixed order: hand the renderer a presentation schedule, end its frame,
 * wait for the next retrace if none has passed since the last paced presentation, then pump events
 * and open a new renderer frame. Timestamps taken between those steps feed two stderr reports, one
 * for single slow frames and one for averages over a window. Retrace state is shared through g_vi
 * under g_viMutex, which is released before the wait and before the renderer is called. The pacing
 * and statistics variables have no lock and rely on a single presenting thread. Debug switches are
 * cached at first use until ResetPresentation.
 */
#include "runtime/video/frame_presentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "easel/gx/fifo/command_processor.h"
#include "easel/gx/fifo/stats.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/guest_profiler.h"
#include "runtime/cpu/memory.h"
#include "runtime/disc/disc_reads.h"
#include "runtime/os/data_sections.h"
#include "runtime/os/deferred_pumps.h"
#include "runtime/os/os_hooks.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/guest_access.h"
#include "runtime/video/map_sweep.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"

namespace {
using namespace ViRetrace;

constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kPaceSliceNanos = kNanosPerMilli;
// Below this much left, the rest is one precise sleep with a final spin.
constexpr int64_t kPaceFinalNanos = 1'500'001;
constexpr int kPaceAlarmBudget = 8;
// With the next constant, limits slow-frame output to 30 lines per window; a new window opens at
// the first measured frame more than 60 seconds after the old one began.
constexpr int64_t kSlowWindowNanos = 60'000'000'000;
constexpr int32_t kSlowLinesPerWindow = 30;
constexpr double kFpsWindowMs = 2000.0;
constexpr uint32_t kReadOnlyCheckFrame = 3000;
constexpr uint32_t kCullTestFirstFrame = 6900;
constexpr uint32_t kSceneWord = 0x80428730;

// Pacing memory.
uint32_t s_lastPacedRetraceCount = ~0u;
// The target last given to the renderer; 0 means there is no running schedule, so the next paced
// frame aims at the coming retrace.
int64_t s_lastPresentAnchorNanos = 0;

// Slow-frame statistics.
int64_t s_lastEnd = 0;
int64_t s_windowStart = 0;
int32_t s_logged = 0;
// Running totals as they stood at the end of the previous counted frame; subtracting them from the
// current totals gives one frame's share.
uint64_t s_lastGx = 0;
uint64_t s_lastDvd = 0;
uint32_t s_lastDvdReads = 0;

// Frame-rate statistics ("HALVQ_LOG_FPS").
struct FrameTimes {
  int64_t windowStart = 0;
  // 0 until one frame has ended. That frame only opens the window and is not counted, because it
  // has no earlier end to be measured from.
  int64_t last = 0;
  double gameMs = 0;
  double endFrameMs = 0;
  double paceMs = 0;
  double worstMs = 0;
  double sumSquaresMs = 0;
  int32_t over20 = 0;
  int32_t frames = 0;
};
FrameTimes times;

struct DebugValues {
  bool read = false;
  int32_t dumpTarget = -1;
  bool cullTest = false;
  int32_t envTest = 0;
  int32_t drawLimit = -1;
  bool logFps = false;
};
DebugValues g_debug;
bool g_firstVisibleLogged = false;
// Empty means the file has not been looked for yet, which differs from a stored -1: looked for, no
// number found.
std::optional<int32_t> g_drawDumpTarget;

// Only a missing variable gives `unset`. Text without leading digits gives 0, so an empty
// QLN_DRAW_LIMIT yields 0 and not -1.
int32_t EnvironmentInteger(const char* name, int32_t unset) {
  const char* text = std::getenv(name);
  return text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : unset;
}

const DebugValues& Debug() {
  if (!g_debug.read) {
    g_debug.read = true;
    g_debug.dumpTarget = ViDebugFiles::DrawDumpTarget();
    // Only the presence of the file counts; its contents are not read.
    g_debug.cullTest = std::ifstream("depth_test.txt").is_open();
    g_debug.envTest = EnvironmentInteger("QLN_CULL_TEST", 0);
    g_debug.drawLimit = EnvironmentInteger("QLN_DRAW_LIMIT", -1);
    g_debug.logFps = std::getenv("HALVQ_LOG_FPS") != nullptr;
  }
  return g_debug;
}

double Ms(int64_t nanos) { return static_cast<double>(nanos) / 1e6; }

// The caller must make sure that four bytes exist at `at`. Bytes 80 31 92 00 give 0x80319200.
uint32_t BigEndianWord(std::span<const uint8_t> bytes, uint64_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The per-frame switches of the command processor's draw diagnostics.
void SetDrawDiagnostics(uint32_t frame) {
  namespace fifo = easel::gx::fifo;
  const DebugValues& debug = Debug();
  // The flag still holds the previous frame's value here, so the output of a dumped frame is
  // flushed before the flag changes.
  if (fifo::g_qlnDrawDump != 0) std::fflush(nullptr);
  const bool dump = g_qlnSweepDump || (debug.dumpTarget >= 0 && frame == static_cast<uint32_t>(debug.dumpTarget));
  fifo::g_qlnDrawDump = dump ? 1 : 0;
  fifo::g_qlnDrawLimit = debug.drawLimit;
  fifo::g_qlnDrawIdx = 0;
  // A nonzero environment value wins and applies from the first frame; otherwise the debug file
  // selects 2 from frame 6900 on, and without it the value is 0.
  fifo::g_qlnCullOff = debug.envTest != 0 ? debug.envTest : (debug.cullTest && frame >= kCullTestFirstFrame ? 2 : 0);
}

// t0 is the entry to the presentation, t1 and t2 enclose EndFrame, and t3 follows the wait. With
// the last end at 100 ms and t0 to t3 at 112, 112.5, 115 and 125, the frame is 25 ms: game 12,
// present 0.5, end_frame 2.5, pace 10. Time spent in an uncounted presentation falls into the game
// part of the next counted frame.
void ReportSlowFrame(int64_t t0, int64_t t1, int64_t t2) {
  const uint64_t gxTotal = EaselGxProcessNanosTotal();
  const uint64_t dvdTotal = DvdReadNanosTotal();
  const uint32_t readsTotal = DvdReadCount();
  const uint64_t gx = gxTotal - s_lastGx;
  const uint64_t disc = dvdTotal - s_lastDvd;
  const uint32_t reads = readsTotal - s_lastDvdReads;
  // Moved forward even when nothing is logged, or the next logged frame would be charged with the
  // work of several.
  s_lastGx = gxTotal;
  s_lastDvd = dvdTotal;
  s_lastDvdReads = readsTotal;
  const int64_t t3 = NowNanos();
  if (s_lastEnd != 0) {
    if (t3 - s_windowStart > kSlowWindowNanos) {
      s_windowStart = t3;
      s_logged = 0;
    }
    const double frame = Ms(t3 - s_lastEnd);
    // Gaps of two seconds or more are left out as well as the normal short frames.
    if (frame > 20.0 && frame < 2000.0 && s_logged < kSlowLinesPerWindow) {
      ++s_logged;
      std::fprintf(stderr,
                   "[vi] slow frame %.1f ms (scene 0x%03X): game %.2f (gx %.2f, disc %.2f in %u reads), present %.2f, "
                   "end_frame %.2f, pace %.2f\n",
                   frame, GuestWordOrZero(kSceneWord) & 0xFFFF, Ms(t0 - s_lastEnd), Ms(static_cast<int64_t>(gx)),
                   Ms(static_cast<int64_t>(disc)), reads, Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2));
    }
  }
  s_lastEnd = t3;
}

// Here the game part runs up to t1, so it includes the scheduling work that the slow-frame line
// lists separately as present.
void ReportFrameRate(int64_t t1, int64_t t2) {
  const int64_t t4 = NowNanos();
  if (times.last != 0) {
    times.gameMs += Ms(t1 - times.last);
    times.endFrameMs += Ms(t2 - t1);
    times.paceMs += Ms(t4 - t2);
    const double frame = Ms(t4 - times.last);
    times.worstMs = std::max(times.worstMs, frame);
    times.sumSquaresMs += frame * frame;
    times.over20 += frame > 20.0 ? 1 : 0;
    times.frames += 1;
  } else {
    times.windowStart = t4;
  }
  times.last = t4;
  const double windowMs = Ms(t4 - times.windowStart);
  if (windowMs < kFpsWindowMs || times.frames <= 0) return;
  uint64_t gxNanos = 0;
  uint64_t lockNanos = 0;
  uint64_t draws = 0;
  uint64_t copies = 0;
  uint64_t copyCreates = 0;
  EaselTakeGxStats(&gxNanos, &lockNanos, &draws);
  EaselTakeCopyStats(&copies, &copyCreates);
  const double n = times.frames;
  const double mean = windowMs / n;
  // The standard deviation of the frame times. 50 frames of 10 ms and 50 of 30 ms fill 2000 ms:
  // the mean is 20, the mean square 500, so jitter is sqrt(500 - 400) = 10 ms. The clamp keeps
  // rounding on even frames from passing a negative number to sqrt.
  const double jitter = std::sqrt(std::max(0.0, times.sumSquaresMs / n - mean * mean));
  std::fprintf(stderr,
               "[vi] fps %.1f: game %.2f ms (gx %.2f ms, lock wait %.2f ms, %.0f draws, %.1f copies, %.1f new copy "
               "textures), end_frame %.2f ms, pace %.2f ms, worst frame %.1f ms, jitter %.2f ms, %d over 20 ms\n",
               n * 1000.0 / windowMs, times.gameMs / n, Ms(static_cast<int64_t>(gxNanos)) / n,
               Ms(static_cast<int64_t>(lockNanos)) / n, static_cast<double>(draws) / n,
               static_cast<double>(copies) / n, static_cast<double>(copyCreates) / n, times.endFrameMs / n,
               times.paceMs / n, times.worstMs, jitter, times.over20);
  if (GxBridge::FrameInterpolationFps() != 0) {
    EaselPresentTiming timing{};
    EaselFrameInterpolationDiagnostics d{};
    GxBridge::PresentTiming(timing);
    GxBridge::FrameInterpolationDiagnostics(d);
    std::fprintf(stderr,
                 "[vi] interp: displayed %.1f fps (motion %.1f), target %u, slots %u/%u, matched %u/%u of %u draws, "
                 "eligible %u, low-match %llu/%llu frames, reductions %llu, late drops %llu\n",
                 timing.presentsPerSecond, timing.distinctPicturesPerSecond, d.targetFps, d.activeSamples, d.slots,
                 d.matches, d.matchable, d.candidates, d.eligible, static_cast<unsigned long long>(d.lowMatchFrames),
                 static_cast<unsigned long long>(d.framesSealed), static_cast<unsigned long long>(d.slotReductions),
                 static_cast<unsigned long long>(d.lateSealDrops));
  }
  // The new window starts where the reported one ended, so the next frame is measured in full and
  // no time is lost between windows.
  const int64_t keepLast = t4;
  times = FrameTimes{};
  times.windowStart = keepLast;
  times.last = keepLast;
}

// Holds the thread until the retrace at `next`, servicing alarms and audio
// every millisecond, then advances that retrace.
void PaceToRetrace(int64_t next) {
  for (;;) {
    const int64_t now = NowNanos();
    if (now >= next) break;
    // From 5 ms left, the loop takes slices at about 5, 4, 3 and 2 ms and then sleeps the last one
    // precisely. Alarms and audio are not serviced during that final sleep.
    if (next - now < kPaceFinalNanos) {
      SleepPreciselyUntil(next, true, 500);
      break;
    }
    SleepPreciselyUntil(now + kPaceSliceNanos, false, 750);
    OS_HLE_ProcessAlarmsDeferred(kPaceAlarmBudget);
    OsHleInternal::PollAudioDeferred();
  }
  VI_HLE_ProcessRetracesDeferred(1);
  std::lock_guard lock(g_viMutex);
  // Stores the count after the retrace has advanced. With the older count, the next presentation
  // would see a difference and skip its wait.
  s_lastPacedRetraceCount = g_vi.retraceCount;
}
}  // namespace

namespace ViDebugFiles {
std::optional<int32_t> ParseLeadingInteger(std::istream& in) {
  int32_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::optional<int32_t> ReadLeadingInteger(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in.is_open()) return std::nullopt;
  return ParseLeadingInteger(in);
}

int32_t DrawDumpTarget() {
  if (!g_drawDumpTarget.has_value()) g_drawDumpTarget = ReadLeadingInteger("drawdump.txt").value_or(-1);
  return *g_drawDumpTarget;
}
}  // namespace ViDebugFiles

namespace FramePresentation {
void CheckReadOnlyData(std::span<const uint8_t> bytes) {
  if (bytes.size() < 229) return;
  for (size_t i = kDolFirstDataSection; i < kDolSectionCount; ++i) {
    const auto [offset, address, size] = ReadDolSection(bytes, i);
    // Only the sections loaded at these two addresses are compared, and one shorter than a word is
    // skipped.
    if ((address != 0x8056E280 && address != 0x80319200) || size <= 3) continue;
    int shown = 0;
    // The sums are 64-bit, so a large offset cannot wrap past the bounds check. Trailing bytes
    // that do not fill a word are not compared: a size of 10 checks the words at 0 and 4.
    for (uint64_t at = 0; at + 4 <= size && uint64_t{offset} + at + 4 <= bytes.size(); at += 4) {
      const uint32_t fileWord = BigEndianWord(bytes, offset + at);
      uint32_t guestWord = 0;
      if (!Memory::TryRead32(static_cast<uint32_t>(address + at), guestWord)) break;
      // The count stops at 40 along with the output, so a summary of 40 means at least that many
      // differences.
      if (fileWord != guestWord && shown < 40) {
        ++shown;
        std::fprintf(stderr, "[vi] [rocheck] 0x%08X dol %08X mem %08X\n", static_cast<uint32_t>(address + at),
                     fileWord, guestWord);
      }
    }
    std::fprintf(stderr, "[vi] [rocheck] section 0x%08X checked, %d diffs shown\n", address, shown);
  }
}

void CheckReadOnlyData(const std::filesystem::path& dolFile) {
  std::ifstream in(dolFile, std::ios::binary);
  if (!in.is_open()) return;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  CheckReadOnlyData(bytes);
}
}  // namespace FramePresentation

void VI_HLE_SetXfbReady(uint32_t xfb) {
  std::lock_guard lock(g_viMutex);
  ViState& v = g_vi;
  // Stays set until a counted presentation clears it.
  v.xfbReady = true;
  v.readyFrameBuffer = xfb;
  if (v.flushedFrameBuffer == 0 && v.currentFrameBuffer == 0) {
    // Nothing was ever shown: put the first copied frame on screen at once.
    v.flushedFrameBuffer = v.currentFrameBuffer = v.nextFrameBuffer = xfb;
    WriteGuestStateLocked();
  } else if (v.flushedFrameBuffer != xfb) {
    // The copy target is what the next retrace scans out, even when the game
    // never names it with VISetNextFrameBuffer.
    v.flushedFrameBuffer = v.nextFrameBuffer = xfb;
  }
}

void VI_HLE_PresentFrame(bool countFrame, bool paced) {
  // Covers re-entry, for example from work run while pacing: the inner call returns without
  // touching the frame in progress.
  if (s_presentSequenceActive.exchange(true, std::memory_order_acq_rel)) return;
  const FlagScope scope(s_presentSequenceActive);
  GuestProfiler::OnFramePresented();
  const int64_t t0 = NowNanos();

  if (countFrame) {
    // fetch_add returns the old value, so the first counted frame is number 1.
    const uint32_t n = s_presentedXfbFrames.fetch_add(1, std::memory_order_relaxed) + 1;
    SetDrawDiagnostics(n);
    if (n == kReadOnlyCheckFrame && std::ifstream("drawdump.txt").is_open()) {
      FramePresentation::CheckReadOnlyData(RuntimeConfigFile::ResolvedDvdRoot() / "sys" / "main.dol");
    }
    bool black = false;
    {
      std::lock_guard lock(g_viMutex);
      black = g_vi.black;
    }
    if (!black && !g_firstVisibleLogged) {
      g_firstVisibleLogged = true;
      std::fprintf(stderr,
                   "[vi] first visible guest frame presented; waiting for A or 2 to lift the startup cover\n");
    }
  }

  bool pacingNeeded = false;
  int64_t next = 0;
  // Pacing is off here: clearing the anchor makes a later paced frame start a fresh schedule, and
  // pacingNeeded stays false.
  if (!paced || DetClock::Enabled()) {
    s_lastPresentAnchorNanos = 0;
    GxBridge::SetPresentSchedule(0, 0);
  } else {
    uint32_t count = 0;
    int64_t period = 0;
    {
      // The count, the period and the anchor are read under one lock so that they describe the
      // same retrace.
      std::lock_guard lock(g_viMutex);
      StartClockLocked();
      count = g_vi.retraceCount;
      period = EffectivePeriodNanosLocked();
      next = g_vi.anchorTime + period;
    }
    const uint32_t previous = s_lastPacedRetraceCount;
    s_lastPacedRetraceCount = count;
    // The unsigned difference survives wraparound. After a previous count of 10, counts of 10 and
    // 11 are on pace and 12 is not; the initial ~0u with a count of 0 gives 1, also on pace.
    GxBridge::ReportProducerPaced(count - previous < 2);
    int64_t target = next;
    // Keeps targets rising when two frames fall before the same retrace: with a 16 ms period and
    // both aiming at 116 ms, the second gets 132.
    if (s_lastPresentAnchorNanos != 0 && s_lastPresentAnchorNanos >= next) target = s_lastPresentAnchorNanos + period;
    s_lastPresentAnchorNanos = target;
    GxBridge::SetPresentSchedule(target, period);
    // An unchanged count means the game finished early and must wait; if a retrace has already
    // passed, waiting would only lose more time.
    pacingNeeded = count == previous;
  }

  const int64_t t1 = NowNanos();
  GxBridge::EndFrame();
  const int64_t t2 = NowNanos();
  // Waiting after EndFrame lets the renderer have the finished frame during the sleep. The wait
  // ends at the real retrace, even when the schedule's target lies later.
  if (pacingNeeded) PaceToRetrace(next);

  if (countFrame) {
    ReportSlowFrame(t0, t1, t2);
    if (Debug().logFps) ReportFrameRate(t1, t2);
  }

  GxBridge::SettingsOverlayAdvancePresentedFrame();
  // Must be cleared before the last call below, which opens a renderer frame only when none is
  // marked active.
  g_easelFrameActive = false;
  g_easelFrameHadWork = false;
  // An uncounted presentation leaves the ready frame buffer for the game's own next frame.
  if (countFrame) {
    std::lock_guard lock(g_viMutex);
    g_vi.xfbReady = false;
    g_vi.readyFrameBuffer = 0;
  }

  GxBridge::ProcessEvents(GxBridge::Update());
  BeginRendererFrameIfInactive();  // no frame is active here
}

namespace ViTesting {
// Returns pacing, statistics and cached switches to their starting state; the number of presented
// frames is not touched here.
void ResetPresentation() {
  s_lastPacedRetraceCount = ~0u;
  s_lastPresentAnchorNanos = 0;
  s_lastEnd = 0;
  s_windowStart = 0;
  s_logged = 0;
  s_lastGx = EaselGxProcessNanosTotal();
  s_lastDvd = DvdReadNanosTotal();
  s_lastDvdReads = DvdReadCount();
  times = FrameTimes{};
  // Takes and drops the renderer statistics gathered so far, to keep them out of the next report.
  uint64_t discard[3] = {};
  EaselTakeGxStats(&discard[0], &discard[1], &discard[2]);
  EaselTakeCopyStats(&discard[0], &discard[1]);
  g_debug = DebugValues{};
  g_firstVisibleLogged = false;
  g_drawDumpTarget.reset();
}
}  // namespace ViTesting
