// The simulated video interface: a retrace clock at the TV rate (or, with
// V-Sync on, at a whole number of display refreshes kept in phase with the
// display), the retrace counter and field bit, the frame buffer the VI scans
// out, and the game's pre- and post-retrace callbacks. No VI register is
// emulated and no timer thread exists: retraces are advanced on the main
// thread at the pump points (runtime/os/deferred_pumps.h). Each retrace
// rewrites the game's mirror of the SDK's VI globals, wakes the threads
// waiting for it, runs the callbacks as guest code and hands a finished frame
// to presentation (frame_presentation.h).
//
// The replacements of the SDK's VI calls take the guest register file
// (arguments from r3, result in r3). Main thread only, except the two atomics
// the stall watchdog reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

#include "runtime/cpu/registry.h"

struct CpuContext;

struct ViState {
  bool started = false;
  uint32_t tvFormat = 0;  // 1 = PAL; anything else runs at the NTSC rate
  uint32_t flushedFrameBuffer = 0;
  uint32_t currentFrameBuffer = 0;
  uint32_t retraceCount = 0;
  bool black = false;
  uint32_t preRetraceCallback = 0;
  uint32_t postRetraceCallback = 0;
  uint32_t displayWidth = 640;
  uint32_t displayHeight = 480;
  uint32_t xOrigin = 0;
  uint32_t yOrigin = 0;
  uint32_t fbWidth = 640;
  uint32_t xfbLines = 480;
  uint8_t field = 0;
  int64_t anchorTime = 0;  // steady-clock ns of the last retrace
  int64_t periodMicros = 16666;
  uint64_t anchorTicks = 0;  // deterministic-clock ticks of the last retrace
  bool xfbReady = false;
  uint32_t readyFrameBuffer = 0;
  uint32_t nextFrameBuffer = 0;
  bool pendingBlack = false;
  uint32_t pendingTvFormat = 0;
  uint32_t pendingDisplayWidth = 640;
  uint32_t pendingDisplayHeight = 480;
  uint32_t pendingXOrigin = 0;
  uint32_t pendingYOrigin = 0;
  uint32_t pendingFbWidth = 640;
  uint32_t pendingXfbLines = 480;
  int64_t pendingPeriodMicros = 16666;
  int64_t lockedPeriodNanos = 0;  // from the V-Sync lock; 0 or less: not locked
  bool flushPending = false;
};

// Every field is read and written under g_viMutex, which is never held
// across guest code, renderer calls or sleeps.
extern ViState g_vi;
extern std::mutex g_viMutex;

namespace ViRetrace {
constexpr int64_t kNtscPeriodMicros = 16666;
constexpr int64_t kPalPeriodMicros = 20000;
constexpr uint32_t kPalTvFormat = 1;
constexpr int kPollBudget = 8;

// Guest addresses of the game's VI globals and queues.
constexpr uint32_t kMirrorInitialized = 0x802713B3;
constexpr uint32_t kMirrorTvFormat = 0x802713DC;
constexpr uint32_t kMirrorDisplayWidth = 0x8026DE34;
constexpr uint32_t kMirrorDisplayHeight = 0x8026DE36;
constexpr uint32_t kMirrorFbWidth = 0x8026DE42;
constexpr uint32_t kMirrorXfbLines = 0x8026DE4C;
constexpr uint32_t kMirrorRetraceCount = 0x80271398;
constexpr uint32_t kMirrorPreRetraceCallback = 0x802713A8;
constexpr uint32_t kMirrorPostRetraceCallback = 0x802713AC;
constexpr uint32_t kMirrorNextFrameBuffer = 0x8026DE60;
constexpr uint32_t kRetraceQueue = 0x802713A0;
constexpr uint32_t kRunQueueBits = 0x80271370;
// The caller whose retrace count the 60-frames-per-second option doubles.
constexpr uint32_t kFps60CallerLr = 0x800AD690;

// Set while a retrace step runs (no nested step), while a presentation runs,
// and the count of presented game frames.
extern std::atomic<bool> s_inAdvanceRetrace;
extern std::atomic<bool> s_presentSequenceActive;
extern std::atomic<uint32_t> s_presentedXfbFrames;
// A copy of g_vi.black for the stall watchdog's thread, which takes no lock.
extern std::atomic<bool> s_blackForWatchdog;

// The steady clock the VI runs on (GxBridge::Now), in nanoseconds.
int64_t NowNanos();
// Under g_viMutex: starts the clock when it has not started.
void StartClockLocked();
// Under g_viMutex: the locked period when locked and not PAL, else the TV period.
int64_t EffectivePeriodNanosLocked();
// Takes g_viMutex: starts the clock when it has not started, and answers the
// steady-clock time the next retrace is due.
int64_t StartClockAndNextRetraceNanos();
// Under g_viMutex: rewrites the guest mirror.
void WriteGuestStateLocked();
// Begins a renderer frame unless one is active: on success the surface size
// goes to the display settings' frame boundary and the frame is active.
void BeginRendererFrameIfInactive();

// Clears a flag the caller set when the scope ends, an exception included.
class FlagScope {
 public:
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) {}
  ~FlagScope() { flag_.store(false, std::memory_order_release); }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};
}  // namespace ViRetrace

// ---- Host entry points (main thread).
// Advances every due retrace, at most 8, with frame work; true when one ran.
bool VI_HLE_PollRetrace(CpuContext* ctx);
// At most `count` due retraces on a scratch copy of the current register
// file, without frame work; only with guest interrupts on and deterministic
// timing off.
void VI_HLE_ProcessRetracesDeferred(int count);
// Starts the clock if needed and runs exactly one retrace, stamped at the
// next retrace time, with frame work.
void VI_HLE_ForceRetrace(CpuContext* ctx);
// Sleeps until the next retrace is due, 1 ms at most.
void VI_HLE_WaitForNextRetracePoll();
// The deterministic tick of the next retrace; all ones before the clock starts.
uint64_t VI_HLE_DetNextRetraceTicks();
bool VI_HLE_IsAdvancingRetrace();
// Applies the display-copy mode that VIConfigure_HLE kept.
void VI_HLE_ApplyDisplayCopyForMode();
uint32_t QlnPresentedFrames();

// Runs due retraces one period apart, each stamped with its scheduled time,
// at most `maxCount`; never starts the clock. Returns how many ran.
int AdvanceDueRetraces(CpuContext* ctx, int maxCount, bool frameWork);
// One retrace at `timeNanos` (steady clock); the context may be null (then
// no thread is woken and no callback runs). Returns at once when nested.
void AdvanceRetrace(CpuContext* ctx, int64_t timeNanos, bool frameWork);

// Sleeps until the steady-clock deadline; with `spin`, wakes `spinMarginMicros`
// early and spins the rest for precision.
void SleepPreciselyUntil(int64_t deadlineNanos, bool spin, int64_t spinMarginMicros);

// The retrace and alarm pump at the start of an immediate-mode primitive: at
// most once per millisecond per thread, not inside a primitive or a pump,
// not with deterministic timing.
void GxBeginPumpWork();

// ---- Replacements of the SDK's VI calls.
void VIInit_HLE(CpuContext* ctx);
void __VIInit_HLE(CpuContext* ctx);
void VISetPreRetraceCallback_HLE(CpuContext* ctx);
void VISetPostRetraceCallback_HLE(CpuContext* ctx);
void VIConfigure_HLE(CpuContext* ctx);
void VIFlush_HLE(CpuContext* ctx);
void VISetNextFrameBuffer_HLE(CpuContext* ctx);
void VISetBlack_HLE(CpuContext* ctx);
void VIGetRetraceCount_HLE(CpuContext* ctx);
void VIGetCurrentLine_HLE(CpuContext* ctx);
void VIWaitForRetrace_HLE(CpuContext* ctx);
// Kept for the SDK's other entry points; this game registers none of them.
void VIGetNextFrameBuffer_HLE(CpuContext* ctx);
void VIGetNextField_HLE(CpuContext* ctx);
void VIGetDTVStatus_HLE(CpuContext* ctx);
uint32_t VIGetScanMode_HLE();
void VIInit_caseD_0_HLE(CpuContext* ctx);
void VIInit_caseD_1_HLE(CpuContext* ctx);
void VIInit_caseD_2_HLE(CpuContext* ctx);

// Host slots at the guest addresses of the registered replacements.
extern "C" void func_8010AB28(CpuContext* ctx);
extern "C" void func_8010A930(CpuContext* ctx);
extern "C" void func_8010A818(CpuContext* ctx);
extern "C" void func_8010A85C(CpuContext* ctx);
extern "C" void func_8010B468(CpuContext* ctx);
extern "C" void func_8010BC04(CpuContext* ctx);
extern "C" void func_8010BD20(CpuContext* ctx);
extern "C" void func_8010BD8C(CpuContext* ctx);
extern "C" void func_8010BE08(CpuContext* ctx);
extern "C" void func_8010BF20(CpuContext* ctx);
extern "C" void func_8010AFA0(CpuContext* ctx);

// The rows binding the replacements above (and Gloam_ImmInstanceNode) to
// this game's addresses, registered by their unit's static initialiser;
// exposed for tests.
std::span<const TranslatedFunctionInfo> ViReplacementBindings();
