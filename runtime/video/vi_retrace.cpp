/*
 * Paces the guest by simulated retraces. Pump points call AdvanceDueRetraces, which works out from
 * the last anchor whether a retrace is due and hands it to AdvanceRetrace. That step updates g_vi
 * and the guest mirror under g_viMutex, releases the lock, then wakes waiting threads, runs the
 * guest callbacks and may present a frame. Due times come from deterministic ticks when DetClock
 * is enabled, otherwise from the steady clock, whose period UpdateDisplayLockLocked retunes at
 * each retrace. Functions ending in Locked need the mutex already held.
 */
#include "runtime/video/vi_retrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/dispatch.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/deferred_pumps.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/thread_wakeup.h"
#include "runtime/video/display_settings.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/gx_fifo_pipe.h"
#include "runtime/video/guest_access.h"
#include "runtime/video/hle_gx_state.h"
#include "runtime/video/map_sweep.h"
#include "runtime/video/stall_watchdog.h"
#include "runtime/video/draw_dump.h"
#include "runtime/video/vi_testing.h"

ViState g_vi;
std::mutex g_viMutex;

namespace ViRetrace {
std::atomic<bool> s_inAdvanceRetrace{false};
std::atomic<bool> s_presentSequenceActive{false};
std::atomic<uint32_t> s_presentedXfbFrames{0};
std::atomic<bool> s_blackForWatchdog{false};
}  // namespace ViRetrace

namespace {
using namespace ViRetrace;

constexpr int64_t kNanosPerMicro = 1000;
constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kTimingQueryIntervalNanos = 250'000'000;
// Where in the refresh interval the retrace is pulled to: 6.5 ms before its
// middle, by at most 0.1 ms per retrace.
constexpr int64_t kPhaseBeforeMidRefreshNanos = 6'500'000;
constexpr int64_t kMaxCorrectionNanos = 100'000;
constexpr int kMaxRefreshesPerRetrace = 8;
// Compared with the rate per retrace, not the display rate: 120 Hz over 2 refreshes gives 60 and
// passes, while 144 Hz also rounds to 2 refreshes, gives 72 and is refused.
constexpr double kLockToleranceHz = 1.2;
constexpr uint32_t kFirstLines = 6;

// The V-Sync lock's view of the display; touched only under g_viMutex.
struct DisplayLock {
  bool locked = false;
  int32_t refreshesPerRetrace = 0;
  int64_t refreshPeriodNanos = 0;
  // Phase is measured from this time, so it has to be on the same clock as the retrace stamps.
  int64_t vblankAnchor = 0;
  int64_t lastRefresh = 0;  // 0: never queried
  bool logged = false;
};
DisplayLock g_displayLock;

// Line counters and the sibling diagnostics' memory (main thread only).
uint32_t g_wakeLines = 0;
uint32_t g_callbackLines = 0;
// The packed state uses 24 bits, so this start value matches none of them and the first check
// prints a line.
uint32_t g_lastSequence = ~0u;
uint32_t g_relModulesPrinted = 0;  // bit n: module id n was printed
// Zero means this thread has not pumped yet, so its first call skips the 1 ms limit.
thread_local int64_t t_lastBeginPump = 0;
thread_local bool t_inBeginPump = false;

// Runs during static initialisation, after g_vi above is constructed, so anchorTime holds a real
// time even before the clock starts; StartClockLocked stamps it again.
const bool g_anchorInitialised = [] {
  g_vi.anchorTime = NowNanos();
  return true;
}();

// There are 40.5 ticks per microsecond; multiplying before dividing keeps the half, so 16666 gives
// 674973 and 20000 gives 810000.
uint64_t DetPeriodTicks(int64_t periodMicros) {
  return static_cast<uint64_t>(periodMicros) * 1000u * 81u / 2000u;
}

// The % operator takes the sign of the dividend, and a phase or target can start out negative: -1
// modulo 10 is -1 with %, but 9 here.
int64_t FloorMod(int64_t value, int64_t modulus) {
  const int64_t r = value % modulus;
  return r < 0 ? r + modulus : r;
}

// The display query, at most every 250 ms, then the period it implies for
// the retrace at `timeNanos`. Under g_viMutex.
void UpdateDisplayLockLocked(int64_t timeNanos) {
  DisplayLock& d = g_displayLock;
  if (!GxBridge::SettingsOverlayVSync()) {
    d.locked = false;
    // Clearing this lets the next switch to V-Sync print its one line again. lastRefresh is kept,
    // so a new lock may first wait out the rest of the 250 ms.
    d.logged = false;
  } else {
    const int64_t now = NowNanos();
    if (d.lastRefresh == 0 || now - d.lastRefresh >= kTimingQueryIntervalNanos) {
      d.lastRefresh = now;
      platform::DisplayTiming timing;
      const uint32_t code = GxBridge::DisplayTiming(timing);
      if (code == 0 && timing.refreshPeriodNanos > 0) {
        const int64_t period = timing.refreshPeriodNanos;
        const double rate = 1e9 / static_cast<double>(period);
        const auto refreshes = static_cast<int32_t>(std::lround(rate / 60.0));
        // Displays below 30 Hz round to zero refreshes; the lower bound rejects them before the
        // division by that count.
        d.locked = refreshes >= 1 && refreshes <= kMaxRefreshesPerRetrace &&
                   std::fabs(rate / refreshes - 60.0) < kLockToleranceHz;
        d.refreshesPerRetrace = refreshes;
        d.refreshPeriodNanos = period;
        d.vblankAnchor = timing.lastVblankNanos;
        if (!d.logged) {
          d.logged = true;
          if (d.locked) {
            std::fprintf(stderr, "[vi] V-Sync: display %.3f Hz, game clock locked at %d refresh(es) per frame\n",
                         rate, refreshes);
          } else {
            std::fprintf(stderr,
                         "[vi] V-Sync: display %.3f Hz, no whole fraction near 60 Hz; the game keeps its own clock\n",
                         rate);
          }
        }
      } else {
        if (!d.logged) {
          d.logged = true;
          std::fprintf(stderr, "[vi] V-Sync: no display timing (0x%08lX); the game keeps its own clock\n",
                       static_cast<unsigned long>(code));
        }
        d.locked = false;
      }
    }
  }
  if (d.locked && d.refreshPeriodNanos > 0) {
    const int64_t period = d.refreshPeriodNanos;
    // At 60 Hz the period is 16666667 ns and the target lies 1833333 ns after a vblank. At 120 Hz,
    // with 8333333 ns, the difference is -2333334, which wraps to 5999999.
    const int64_t target = FloorMod(period / 2 - kPhaseBeforeMidRefreshNanos, period);
    const int64_t phase = FloorMod(timeNanos - d.vblankAnchor, period);
    int64_t error = phase - target;
    // Takes the shorter way round the refresh: with a 16 ms period, an error of 15 ms becomes -1
    // ms.
    if (error > period / 2) {
      error -= period;
    } else if (error < -period / 2) {
      error += period;
    }
    // A late phase shortens the next period and an early one lengthens it, by a twentieth of the
    // error: 1 ms late takes off 50000 ns, and from 2 ms on the limit of 100000 ns applies.
    const int64_t correction = std::clamp<int64_t>(-error / 20, -kMaxCorrectionNanos, kMaxCorrectionNanos);
    g_vi.lockedPeriodNanos = d.refreshesPerRetrace * period + correction;
  } else {
    g_vi.lockedPeriodNanos = 0;
  }
}

const char* SequenceName(uint32_t value) {
  static constexpr const char* kNames[] = {"logo", "title", "game", "mapchange", "gameover", "load"};
  return value < std::size(kNames) ? kNames[value] : "none";
}

// Diagnostics of the sibling titles this runtime grew from, kept because
// their lines are how a boot that went astray is told apart: the relocatable
// modules the guest linked, and the game's sequence state.
void SiblingDiagnostics(CpuContext* ctx) {
  // Once module 1 is the only one printed, the list is no longer walked. Until then the walk
  // repeats at each retrace to catch modules linked later, in at most 16 steps so that a looped
  // list still ends.
  if (g_relModulesPrinted != (1u << 1)) {
    uint32_t module = GuestWordOrZero(0x800030C8);
    for (int i = 0; i < 16 && module != 0; ++i) {
      const uint32_t id = GuestWordOrZero(module);
      if (id < 32 && (g_relModulesPrinted & (1u << id)) == 0) {
        g_relModulesPrinted |= 1u << id;
        const uint32_t sections = GuestWordOrZero(module + 16);
        const uint32_t bssIndex = GuestWordOrZero(module + 0x30) & 0xFF;
        // Section entries take 8 bytes. Index 0 leaves the address zero, which the match below
        // accepts just like the expected one; bit 0 is masked off before comparing.
        const uint32_t bss = bssIndex == 0 ? 0 : GuestWordOrZero(sections + 8 * bssIndex);
        const bool expected = id == 1;
        const bool match = expected && module == 0x80BF6840 && ((bss & ~1u) == 0 || (bss & ~1u) == 0x80F12640);
        std::fprintf(stderr, "[os] REL module %u (%s) linked at image 0x%08X bss 0x%08X: %s\n", id,
                     expected ? "QLNM" : "unexpected", module, bss,
                     match ? "MATCH" : "MISMATCH vs the pre-linked layout");
      }
      module = GuestWordOrZero(module + 4);
    }
  }
  // A change is told by the words' low bytes; the names are the words'.
  const uint32_t first = GuestWordOrZero(0x8056D0D8);
  const uint32_t second = GuestWordOrZero(0x8056D0DC);
  const uint32_t stage = GuestWordOrZero(0x804CF364);
  // For example, states 1 and 2 with stage 5 pack to 0x010205.
  const uint32_t sequence = (first & 0xFF) << 16 | (second & 0xFF) << 8 | (stage & 0xFF);
  if (sequence != g_lastSequence) {
    g_lastSequence = sequence;
    std::fprintf(stderr, "[vi] seq -> %s (next %s) stage %u (frame %u)\n", SequenceName(first), SequenceName(second),
                 stage, s_presentedXfbFrames.load());
  }
  QlnMapSweep::Tick(ctx, s_presentedXfbFrames.load());
}

// Filled while the mutex is held, so the rest of the step can run guest code without the lock and
// still work from one consistent state.
struct RetraceSnapshot {
  uint32_t count = 0;
  uint32_t pre = 0;
  uint32_t post = 0;
  bool xfbReady = false;
  uint32_t readyFrameBuffer = 0;
  uint32_t currentFrameBuffer = 0;
  bool black = false;
};

// Has to run before currentFrameBuffer is chosen, so that a flushed buffer and its settings reach
// the same retrace. Without a pending flush, a new nextFrameBuffer is not scanned out.
void ApplyPendingFlushLocked() {
  ViState& v = g_vi;
  if (!v.flushPending) return;
  v.flushedFrameBuffer = v.nextFrameBuffer;
  v.black = v.pendingBlack;
  s_blackForWatchdog.store(v.black, std::memory_order_relaxed);
  v.tvFormat = v.pendingTvFormat;
  v.displayWidth = v.pendingDisplayWidth;
  v.displayHeight = v.pendingDisplayHeight;
  v.xOrigin = v.pendingXOrigin;
  v.yOrigin = v.pendingYOrigin;
  v.fbWidth = v.pendingFbWidth;
  v.xfbLines = v.pendingXfbLines;
  v.periodMicros = v.pendingPeriodMicros;
  v.flushPending = false;
}

}  // namespace

namespace ViRetrace {
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(GxBridge::Now().time_since_epoch()).count();
}

void StartClockLocked() {
  ViState& v = g_vi;
  // Later calls must leave the anchors alone, or each would push the next retrace back.
  if (v.started) return;
  v.started = true;
  v.periodMicros = v.tvFormat == kPalTvFormat ? kPalPeriodMicros : kNtscPeriodMicros;
  v.anchorTime = NowNanos();
  v.anchorTicks = DetClock::Now();
  WriteGuestStateLocked();
}

void BeginRendererFrameIfInactive() {
  // BeginFrame is not called while a frame is active. When it fails the flag stays clear, so the
  // next retrace with frame work tries again.
  if (g_easelFrameActive || !GxBridge::BeginFrame()) return;
  g_kvrzDynamicAspectSurfacePending = false;
  uint32_t width = 0;
  uint32_t height = 0;
  GxBridge::GetSurfaceSize(width, height);
  DisplaySettings::OnFrameBoundary(width, height);
  g_easelFrameActive = true;
}

int64_t EffectivePeriodNanosLocked() {
  const ViState& v = g_vi;
  // The lock is built around 60 Hz and would run a 50 Hz PAL game too fast.
  if (v.lockedPeriodNanos > 0 && v.tvFormat != kPalTvFormat) return v.lockedPeriodNanos;
  return v.periodMicros * kNanosPerMicro;
}

int64_t StartClockAndNextRetraceNanos() {
  std::lock_guard lock(g_viMutex);
  StartClockLocked();
  return g_vi.anchorTime + EffectivePeriodNanosLocked();
}

void WriteGuestStateLocked() {
  const ViState& v = g_vi;
  Memory::Write8(kMirrorInitialized, 1);
  Memory::Write32(kMirrorTvFormat, v.tvFormat);
  Memory::Write16(kMirrorDisplayWidth, static_cast<uint16_t>(v.displayWidth));
  Memory::Write16(kMirrorDisplayHeight, static_cast<uint16_t>(v.displayHeight));
  Memory::Write16(kMirrorFbWidth, static_cast<uint16_t>(v.fbWidth));
  Memory::Write16(kMirrorXfbLines, static_cast<uint16_t>(v.xfbLines));
  Memory::Write32(kMirrorRetraceCount, v.retraceCount);
  Memory::Write32(kMirrorPreRetraceCallback, v.preRetraceCallback);
  Memory::Write32(kMirrorPostRetraceCallback, v.postRetraceCallback);
  Memory::Write32(kMirrorNextFrameBuffer, v.nextFrameBuffer);
}
}  // namespace ViRetrace

int AdvanceDueRetraces(CpuContext* ctx, int maxCount, bool frameWork) {
  int advanced = 0;
  // A nested call (a callback that polls the VI) would only spin here, and
  // with deterministic timing would consume a retrace tick without a retrace.
  while (advanced < maxCount && !s_inAdvanceRetrace.load(std::memory_order_acquire)) {
    if (DetClock::Enabled()) {
      {
        std::lock_guard lock(g_viMutex);
        if (!g_vi.started) break;
        const uint64_t next = g_vi.anchorTicks + DetPeriodTicks(g_vi.periodMicros);
        if (DetClock::Now() < next) break;
        // Moved by exactly one period, not to the current tick, so a late poll loses no time and
        // the next pass can find another retrace due.
        g_vi.anchorTicks = next;
      }
      AdvanceRetrace(ctx, NowNanos(), frameWork);
    } else {
      const int64_t now = NowNanos();
      int64_t next = 0;
      {
        // Held only for this block: AdvanceRetrace takes the same mutex, which is not recursive.
        std::lock_guard lock(g_viMutex);
        if (!g_vi.started) break;
        // With a 16.666 ms period and a poll 50 ms after the anchor, three passes run, stamped
        // 16.666, 33.332 and 49.998 ms; the next is due at 66.664 ms and ends the loop. The period
        // is read again on each pass because a retrace can change it.
        next = g_vi.anchorTime + EffectivePeriodNanosLocked();
      }
      if (now < next) break;
      AdvanceRetrace(ctx, next, frameWork);
    }
    ++advanced;
  }
  return advanced;
}

void AdvanceRetrace(CpuContext* ctx, int64_t timeNanos, bool frameWork) {
  if (s_inAdvanceRetrace.exchange(true, std::memory_order_acq_rel)) return;
  // Built only after the exchange found the flag clear: a nested call returning above must not
  // clear the flag its outer step still relies on.
  const FlagScope scope(s_inAdvanceRetrace);
  StartStallWatchdogOnce();
  SiblingDiagnostics(ctx);

  RetraceSnapshot snap;
  {
    std::lock_guard lock(g_viMutex);
    StartClockLocked();
    ApplyPendingFlushLocked();
    ViState& v = g_vi;
    ++v.retraceCount;
    v.field ^= 1;
    v.currentFrameBuffer = v.flushedFrameBuffer;
    v.anchorTime = timeNanos;
    UpdateDisplayLockLocked(timeNanos);
    snap = {v.retraceCount, v.preRetraceCallback, v.postRetraceCallback, v.xfbReady,
            v.readyFrameBuffer, v.currentFrameBuffer, v.black};
    // Written before the wake and the callbacks, so guest code they run reads the new count from
    // its own globals.
    WriteGuestStateLocked();
  }

  if (DetClock::Enabled()) {
    GxBridge::DetHashOnRetrace(snap.count);
    GxBridge::FrameInputLatch(snap.count);
  }

  if (ctx != nullptr) {
    // Read before the wake, so the log shows the queue as the retrace found it.
    const uint32_t head = GuestWordOrZero(kRetraceQueue);
    ctx->gpr[3] = kRetraceQueue;
    OSWakeupThread_HLE(ctx);
    if (g_wakeLines < kFirstLines) {
      ++g_wakeLines;
      std::fprintf(stderr, "[vi] [retrace %u] woke retrace queue (head 0x%08X) -> RunQueueBits 0x%08X\n", snap.count,
                   head, GuestWordOrZero(kRunQueueBits));
    }
  }

  if (frameWork) {
    GxBridge::ProcessEvents(GxBridge::Update());
    BeginRendererFrameIfInactive();
  }

  if ((snap.pre != 0 || snap.post != 0 || ctx == nullptr) && g_callbackLines < kFirstLines) {
    ++g_callbackLines;
    std::fprintf(stderr, "[vi] [retrace %u] callbacks pre 0x%08X post 0x%08X ctx %d\n", snap.count, snap.pre,
                 snap.post, ctx != nullptr ? 1 : 0);
  }
  if (ctx != nullptr) {
    ctx->gpr[3] = snap.count;
    // Both addresses come from the snapshot, so a post callback installed by the pre callback
    // first runs at the next retrace.
    if (snap.pre != 0) InvokeIndirectCpu(snap.pre, ctx);
    if (snap.post != 0) InvokeIndirectCpu(snap.post, ctx);
  }

  // Decided from the snapshot, so a buffer made ready by the callbacks above waits for a later
  // retrace. A finished buffer is presented only when it is the one being scanned out; a black
  // screen is presented without that check.
  if (frameWork && !s_presentSequenceActive.load(std::memory_order_acquire)) {
    if (snap.xfbReady && !snap.black && snap.readyFrameBuffer != 0 &&
        snap.readyFrameBuffer == snap.currentFrameBuffer && g_easelFrameActive) {
      GxBridge::SettingsOverlayDraw();
      VI_HLE_PresentFrame(true, false);
    } else if (snap.black && g_easelFrameActive) {
      if (GxBridge::SettingsOverlayStartupScreenVisible()) GxBridge::SettingsOverlayDraw();
      VI_HLE_PresentFrame(false, false);
    } else if (g_easelFrameHadWork && !snap.black) {
      GxBridge::ProcessEvents(GxBridge::Update());
    }
  }
}

bool VI_HLE_PollRetrace(CpuContext* ctx) { return AdvanceDueRetraces(ctx, kPollBudget, true) > 0; }

void VI_HLE_ProcessRetracesDeferred(int count) {
  if (count < 1 || !OS_HLE_InterruptsEnabled() || DetClock::Enabled()) return;
  GuestInterruptCallbackContext scratch;
  OS_HLE_BeginDeferredGuestCallbacks();
  try {
    AdvanceDueRetraces(&scratch.scratch, count, false);
  } catch (...) {
    // The begin call needs its matching end on both paths, so an exception from guest code closes
    // the deferral before it travels on.
    OS_HLE_EndDeferredGuestCallbacks();
    throw;
  }
  OS_HLE_EndDeferredGuestCallbacks();
}

// The stamp may lie in the future; the following retrace is then due one period after that, so
// forcing one early does not shift the steady-clock rhythm.
void VI_HLE_ForceRetrace(CpuContext* ctx) { AdvanceRetrace(ctx, StartClockAndNextRetraceNanos(), true); }

void VI_HLE_WaitForNextRetracePoll() {
  const int64_t next = StartClockAndNextRetraceNanos();
  const int64_t now = NowNanos();
  if (now >= next) return;
  // A retrace 0.4 ms away is waited for exactly, with spinning. One 5 ms away costs a plain 1 ms
  // sleep, after which the caller gets control back and has to poll again.
  if (next <= now + kNanosPerMilli) {
    SleepPreciselyUntil(next, true, 500);
  } else {
    SleepPreciselyUntil(now + kNanosPerMilli, false, 500);
  }
}

uint64_t VI_HLE_DetNextRetraceTicks() {
  std::lock_guard lock(g_viMutex);
  if (!g_vi.started) return ~uint64_t{0};
  return g_vi.anchorTicks + DetPeriodTicks(g_vi.periodMicros);
}

bool VI_HLE_IsAdvancingRetrace() { return s_inAdvanceRetrace.load(std::memory_order_acquire); }

uint32_t QlnPresentedFrames() { return s_presentedXfbFrames.load(std::memory_order_relaxed); }

void SleepPreciselyUntil(int64_t deadlineNanos, bool spin, int64_t spinMarginMicros) {
  // The reverse of NowNanos: both count nanoseconds from the steady clock's epoch, so deadlines
  // can be computed from its results.
  const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNanos)};
  GxBridge::SleepPreciselyUntil(deadline, spin, spinMarginMicros);
}

void GxBeginPumpWork() {
  if (DetClock::Enabled() || t_inBeginPump || g_hleGxState.inPrimitive != 0 ||
      s_inAdvanceRetrace.load(std::memory_order_acquire)) {
    return;
  }
  const int64_t now = NowNanos();
  if (t_lastBeginPump != 0 && now - t_lastBeginPump < kNanosPerMilli) return;
  // Stamped before the work, so the 1 ms limit runs from the start of a pump and not from its end.
  t_lastBeginPump = now;
  t_inBeginPump = true;
  try {
    VI_HLE_ProcessRetracesDeferred(kPollBudget);
    // Alarms run only once guest threads are fibers; before that the
    // retraces alone keep the boot moving.
    if (Fiber::GuestFiberManager::IsInitialized()) OS_HLE_ProcessAlarmsDeferred(kPollBudget);
  } catch (...) {
    // Left set, this flag would turn the pump off on this thread for good.
    t_inBeginPump = false;
    throw;
  }
  t_inBeginPump = false;
}

namespace ViTesting {
void ResetRetraceClock(bool lineCounters) {
  {
    std::lock_guard lock(g_viMutex);
    g_vi = ViState{};
    g_vi.anchorTime = NowNanos();
  }
  g_displayLock = DisplayLock{};
  s_inAdvanceRetrace.store(false);
  s_presentSequenceActive.store(false);
  s_presentedXfbFrames.store(0);
  s_blackForWatchdog.store(false);
  t_lastBeginPump = 0;
  t_inBeginPump = false;
  // Without the line counters reset, diagnostics already printed stay silent after the clock
  // restarts.
  if (!lineCounters) return;
  g_wakeLines = 0;
  g_callbackLines = 0;
  g_lastSequence = ~0u;
  g_relModulesPrinted = 0;
}
}  // namespace ViTesting
