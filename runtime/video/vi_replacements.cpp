// The replacements of the SDK's VI calls over the retrace clock of
// vi_retrace.cpp. Each takes the guest register file (the persistent one
// when null) and answers in r3.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "easel/vi/vi.h"
#include "runtime/config/runtime_config_file.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/guest_profiler.h"
#include "runtime/cpu/memory.h"
#include "runtime/os/guest_fiber_manager.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/thread_wakeup.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/efb_copies.h"
#include "runtime/video/vi_testing.h"

namespace {
using namespace ViRetrace;

// The last byte ReadModeRecord reads is the seventh vfilter entry at offset 56, so a record needs
// 50 + 7 = 57 mapped bytes.
constexpr uint32_t kModeRecordBytes = 57;
// Only the first four valid configurations are logged, so a game that reconfigures often does not
// flood stderr.
constexpr uint32_t kModeLines = 4;

uint32_t g_configureLines = 0;
// Empty until Fps60 is first asked; from then on it holds the answer, so a later configuration
// change has no effect.
std::optional<bool> g_fps60;

// The display-copy mode of the last configured render mode.
struct DisplayCopyMode {
  // Zero here or in efbHeight means there is nothing to apply yet.
  uint32_t width = 0;
  uint32_t efbHeight = 0;
  uint32_t xfbHeight = 0;
};
DisplayCopyMode g_displayCopyMode;

CpuContext* OrPersistent(CpuContext* ctx) { return ctx != nullptr ? ctx : GetPersistentCpuContext(); }

void StartClock() {
  std::lock_guard lock(g_viMutex);
  StartClockLocked();
}

bool Fps60() {
  // "true = 60 fps (the game times itself by the clock, so it keeps its speed)"
  if (!g_fps60.has_value()) g_fps60 = RuntimeConfigFile::Fps60(false);
  return *g_fps60;
}

void SeedViStateForInit(CpuContext* ctx, const char* label) {
  std::fprintf(stderr, "[vi] %s called: seeding VI state (HLE)\n", label);
  GuestProfiler::OnFramePresented();
  StartClock();
  OrPersistent(ctx)->gpr[3] = 0;
}

// Swaps one callback slot, chosen by member pointer, and hands back the old value both in r3 and
// as the result. A null context is not replaced by the persistent one: it stores callback 0, and
// the old value comes back only as the result. The store and the guest mirror's update share one
// lock, so no other holder of it sees them disagree.
uint32_t SetRetraceCallback(CpuContext* ctx, uint32_t ViState::*slot) {
  const uint32_t callback = ctx != nullptr ? ctx->gpr[3] : 0;
  std::lock_guard lock(g_viMutex);
  StartClockLocked();
  const uint32_t previous = g_vi.*slot;
  g_vi.*slot = callback;
  WriteGuestStateLocked();
  if (ctx != nullptr) ctx->gpr[3] = previous;
  return previous;
}

void ApplyDisplayCopyMode() {
  const DisplayCopyMode& mode = g_displayCopyMode;
  // Before the first usable VIConfigure the mode is all zero, and a copy rectangle without area
  // must not reach the GX calls. xfbHeight needs no test, because VIConfigure_HLE replaces a zero
  // there with efbHeight.
  if (mode.width == 0 || mode.efbHeight == 0) return;
  GX__SetDispCopySrc(0, 0, static_cast<uint16_t>(mode.width), static_cast<uint16_t>(mode.efbHeight));
  GX__SetDispCopyDst(static_cast<uint16_t>(mode.width), static_cast<uint16_t>(mode.xfbHeight));
}

// r3 := value, then the due retraces of a VI query; the value is put back
// afterwards, since a retrace run by the poll sets r3 to its own count.
void AnswerThenPoll(CpuContext* ctx, uint32_t value) {
  ctx->gpr[3] = value;
  AdvanceDueRetraces(ctx, kPollBudget, true);
  ctx->gpr[3] = value;
}

// Copies the guest record field by field through the big-endian accessors. The caller must have
// checked that all kModeRecordBytes are mapped. Offsets 18 and 19 are skipped, since the 32-bit
// xFBmode is aligned to offset 20. The twelve sample pairs fill offsets 26 to 49 and vfilter fills
// 50 to 56.
GXRenderModeObj ReadModeRecord(uint32_t address) {
  GXRenderModeObj mode{};
  mode.viTVmode = Memory::Read32(address);
  mode.fbWidth = Memory::Read16(address + 4);
  mode.efbHeight = Memory::Read16(address + 6);
  mode.xfbHeight = Memory::Read16(address + 8);
  mode.viXOrigin = Memory::Read16(address + 10);
  mode.viYOrigin = Memory::Read16(address + 12);
  mode.viWidth = Memory::Read16(address + 14);
  mode.viHeight = Memory::Read16(address + 16);
  mode.xFBmode = Memory::Read32(address + 20);
  mode.field_rendering = Memory::Read8(address + 24);
  mode.aa = Memory::Read8(address + 25);
  for (uint32_t i = 0; i < 12; ++i) {
    mode.sample_pattern[i][0] = Memory::Read8(address + 26 + 2 * i);
    mode.sample_pattern[i][1] = Memory::Read8(address + 27 + 2 * i);
  }
  for (uint32_t i = 0; i < 7; ++i) mode.vfilter[i] = Memory::Read8(address + 50 + i);
  return mode;
}
}  // namespace

void VIInit_HLE(CpuContext* ctx) { SeedViStateForInit(ctx, "VIInit_801b94a4"); }
void __VIInit_HLE(CpuContext* ctx) { SeedViStateForInit(ctx, "__VIInit_801b9294"); }

void VISetPreRetraceCallback_HLE(CpuContext* ctx) {
  // Taken before the swap, which overwrites r3 with the previous callback.
  const uint32_t callback = ctx != nullptr ? ctx->gpr[3] : 0;
  const uint32_t previous = SetRetraceCallback(ctx, &ViState::preRetraceCallback);
  std::fprintf(stderr, "[vi] VISetPreRetraceCallback 0x%08X (was 0x%08X) lr 0x%08X\n", callback, previous,
               ctx != nullptr ? ctx->lr : 0);
}

void VISetPostRetraceCallback_HLE(CpuContext* ctx) { SetRetraceCallback(ctx, &ViState::postRetraceCallback); }

void VIConfigure_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  const uint32_t address = ctx->gpr[3];
  // The pointer is already saved, so r3 can take the answer now and the early return below also
  // answers 0.
  ctx->gpr[3] = 0;
  // A null or partly unmapped record leaves the pending state, the renderer and the display-copy
  // mode as they were.
  if (address == 0 || !Memory::Contains(address, kModeRecordBytes)) {
    std::fprintf(stderr, "[vi] VIConfigure: invalid GXRenderModeObj pointer 0x%08X\n", address);
    return;
  }
  const GXRenderModeObj mode = ReadModeRecord(address);
  if (g_configureLines < kModeLines) {
    ++g_configureLines;
    std::fprintf(stderr, "[vi] [mode] VIConfigure tv %u fb %ux%u xfbH %u vi %u,%u %ux%u\n", mode.viTVmode,
                 mode.fbWidth, mode.efbHeight, mode.xfbHeight, mode.viXOrigin, mode.viYOrigin, mode.viWidth,
                 mode.viHeight);
  }
  {
    std::lock_guard lock(g_viMutex);
    StartClockLocked();
    ViState& v = g_vi;
    // The low two bits of viTVmode are the scan mode and the format sits above them: a value of 5
    // gives (5 >> 2) & 7 = 1.
    v.pendingTvFormat = (mode.viTVmode >> 2) & 7;
    v.pendingPeriodMicros = v.pendingTvFormat == kPalTvFormat ? kPalPeriodMicros : kNtscPeriodMicros;
    // A zero VI size falls back to the frame buffer's own size, and a zero xfbHeight below falls
    // back to efbHeight.
    v.pendingDisplayWidth = mode.viWidth != 0 ? mode.viWidth : mode.fbWidth;
    v.pendingDisplayHeight = mode.viHeight != 0 ? mode.viHeight : mode.xfbHeight;
    v.pendingXOrigin = mode.viXOrigin;
    v.pendingYOrigin = mode.viYOrigin;
    v.pendingFbWidth = mode.fbWidth;
    v.pendingXfbLines = mode.xfbHeight != 0 ? mode.xfbHeight : mode.efbHeight;
  }
  VIConfigure(&mode);
  g_displayCopyMode = {mode.fbWidth, mode.efbHeight, mode.xfbHeight != 0 ? mode.xfbHeight : mode.efbHeight};
  ApplyDisplayCopyMode();
}

// Sets the copy source and destination again from the last configured mode; it does nothing while
// no mode with a size has been configured.
void VI_HLE_ApplyDisplayCopyForMode() { ApplyDisplayCopyMode(); }

void VIFlush_HLE(CpuContext* ctx) {
  {
    std::lock_guard lock(g_viMutex);
    StartClockLocked();
    // The game's own code may have written the mirror's next-frame-buffer word.
    if (uint32_t word = 0; g_vi.nextFrameBuffer == 0 && Memory::TryRead32(kMirrorNextFrameBuffer, word)) {
      if (word != 0) g_vi.nextFrameBuffer = word;
    }
    g_vi.flushPending = true;
  }
  OrPersistent(ctx)->gpr[3] = 0;
}

void VISetNextFrameBuffer_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  {
    std::lock_guard lock(g_viMutex);
    StartClockLocked();
    g_vi.nextFrameBuffer = ctx->gpr[3];
    // Keeps the guest mirror in step with the address just stored.
    WriteGuestStateLocked();
  }
  ctx->gpr[3] = 0;
}

void VISetBlack_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  {
    std::lock_guard lock(g_viMutex);
    StartClockLocked();
    g_vi.pendingBlack = ctx->gpr[3] != 0;
  }
  ctx->gpr[3] = 0;
}

void VIGetRetraceCount_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  uint32_t count = 0;
  {
    std::lock_guard lock(g_viMutex);
    StartClockLocked();
    count = g_vi.retraceCount;
  }
  // The return address singles out one call site, which sees the count doubled in 60 fps mode: 100
  // retraces read as 200. The stored count stays as it is, so other callers are unaffected.
  if (ctx->lr == kFps60CallerLr && Fps60()) count *= 2;
  AnswerThenPoll(ctx, count);
}

// Derives the scan line from the time since the last anchor. Unlike the retrace-count query it
// runs no due retraces, so r3 is set directly.
void VIGetCurrentLine_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  uint32_t line = 0;
  {
    std::lock_guard lock(g_viMutex);
    StartClockLocked();
    const ViState& v = g_vi;
    int64_t elapsedMicros = 0;
    if (DetClock::Enabled()) {
      const uint64_t now = DetClock::Now();
      const uint64_t ticks = now >= v.anchorTicks ? now - v.anchorTicks : 0;
      // 40.5 ticks per microsecond.
      elapsedMicros = ticks <= UINT64_MAX / 2 ? static_cast<int64_t>(ticks * 2 / 81) : 0;
    } else {
      // A forced retrace is stamped at its scheduled time, which may lie ahead.
      elapsedMicros = std::max<int64_t>(0, (NowNanos() - v.anchorTime) / 1000);
    }
    const int64_t periodNanos = EffectivePeriodNanosLocked();
    const int64_t lines = v.xfbLines;
    if (lines != 0 && periodNanos > 0) {
      const int64_t period = std::max<int64_t>(1, periodNanos / 1000);
      line = static_cast<uint32_t>(std::min(lines * std::min<int64_t>(elapsedMicros, period * lines) / period,
                                            lines - 1));
    }
  }
  ctx->gpr[3] = line;
}

void VIWaitForRetrace_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  if (Fiber::GuestFiberManager::IsInitialized()) {
    // Interrupts go off before the count is noted and stay off up to the sleep, so that a retrace
    // interrupt cannot fall between the check and the sleep and leave the thread waiting for the
    // next one.
    const uint32_t level = OsHleInternal::DisableInterrupts();
    uint32_t noted = 0;
    {
      std::lock_guard lock(g_viMutex);
      noted = g_vi.retraceCount;
    }
    for (;;) {
      {
        std::lock_guard lock(g_viMutex);
        // Waking is not enough to leave: the count must have moved. Testing for a difference, not
        // for a larger value, also holds when the counter wraps.
        if (g_vi.retraceCount != noted) break;
      }
      // The queue is the sleep call's r3 argument and is loaded again on each pass. The lock's
      // scope has ended by now, so the count can be advanced while this thread sleeps.
      ctx->gpr[3] = kRetraceQueue;
      OSSleepThread_HLE(ctx);
    }
    OsHleInternal::RestoreInterrupts(level);
  } else {
    // Without guest fibers there is no other guest thread to switch to, so the host thread sleeps
    // until the retrace is due and runs it itself. A deadline already past skips the sleep.
    const int64_t next = StartClockAndNextRetraceNanos();
    if (NowNanos() < next) SleepPreciselyUntil(next, true, 750);
    AdvanceRetrace(ctx, next, true);
  }
  ctx->gpr[3] = 0;
}

void VIGetNextFrameBuffer_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  uint32_t next = 0;
  {
    std::lock_guard lock(g_viMutex);
    next = g_vi.nextFrameBuffer;
  }
  // The address was read before the poll, so a change made by a retrace run there shows only in
  // the next query.
  AnswerThenPoll(ctx, next);
}

void VIGetNextField_HLE(CpuContext* ctx) {
  ctx = OrPersistent(ctx);
  uint32_t field = 0;
  {
    std::lock_guard lock(g_viMutex);
    field = g_vi.field;
  }
  AnswerThenPoll(ctx, field);
}

void VIGetDTVStatus_HLE(CpuContext* ctx) { OrPersistent(ctx)->gpr[3] = 0; }
// Takes no context and leaves r3 alone; the answer is the return value.
uint32_t VIGetScanMode_HLE() { return 0; }
void VIInit_caseD_0_HLE(CpuContext*) { std::fprintf(stderr, "[vi] VIInit_caseD_0_801b9934 stubbed\n"); }
void VIInit_caseD_1_HLE(CpuContext*) { std::fprintf(stderr, "[vi] VIInit_caseD_1_801b9934 stubbed\n"); }
void VIInit_caseD_2_HLE(CpuContext*) { std::fprintf(stderr, "[vi] VIInit_caseD_2_801b9934 stubbed\n"); }

// Each slot's name carries the guest address that ViReplacementBindings gives the same
// replacement, so the two must be changed together.
extern "C" void func_8010AB28(CpuContext* ctx) { VIInit_HLE(ctx); }
extern "C" void func_8010A930(CpuContext* ctx) { __VIInit_HLE(ctx); }
extern "C" void func_8010A818(CpuContext* ctx) { VISetPreRetraceCallback_HLE(ctx); }
extern "C" void func_8010A85C(CpuContext* ctx) { VISetPostRetraceCallback_HLE(ctx); }
extern "C" void func_8010B468(CpuContext* ctx) { VIConfigure_HLE(ctx); }
extern "C" void func_8010BC04(CpuContext* ctx) { VIFlush_HLE(ctx); }
extern "C" void func_8010BD20(CpuContext* ctx) { VISetNextFrameBuffer_HLE(ctx); }
extern "C" void func_8010BD8C(CpuContext* ctx) { VISetBlack_HLE(ctx); }
extern "C" void func_8010BE08(CpuContext* ctx) { VIGetRetraceCount_HLE(ctx); }
extern "C" void func_8010BF20(CpuContext* ctx) { VIGetCurrentLine_HLE(ctx); }
extern "C" void func_8010AFA0(CpuContext* ctx) { VIWaitForRetrace_HLE(ctx); }

namespace ViTesting {
// An empty fps60 makes the next Fps60 call read the configuration again, while a value fixes the
// answer without reading it.
void ResetReplacements(std::optional<bool> fps60) {
  g_configureLines = 0;
  g_fps60 = fps60;
  g_displayCopyMode = DisplayCopyMode{};
}
}  // namespace ViTesting
