// A fixture for the retrace clock and frame presentation: the GX bridge's
// fixture (real guest memory, a renderer whose frames begin at once, a fake
// steady clock) plus a fake precise sleep that moves that clock to its
// deadline, fake display timing, a recorded renderer frame end and present
// schedule, recorded settings-overlay and determinism hooks, a recorded audio
// pump, and guest callbacks at fake addresses. Every VI memory is reset.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/os/deferred_pumps_testing.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"
#include "runtime/video/frame_presentation.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"
#include "tests/support/count_of.h"
#include "tests/support/guest_callbacks.h"
#include "tests/video/bridge_test_support.h"

namespace vi_test {

using bridge_test::FakeRenderer;
using namespace std::chrono_literals;

constexpr int64_t kNtscNanos = 16'666'000;
constexpr int64_t kPalNanos = 20'000'000;

// What the fakes saw, in order, as short texts; plus the numbers tests check.
struct Record {
  static inline std::vector<std::string> events;
  struct Sleep {
    int64_t deadline;
    bool spin;
    int64_t margin;
  };
  static inline std::vector<Sleep> sleeps;
  struct Schedule {
    int64_t base;
    int64_t interval;
  };
  static inline std::vector<Schedule> schedules;
  static inline std::vector<bool> producerPaced;
  static inline uint32_t endFrames = 0;
  static inline uint32_t audioPolls = 0;
  static inline uint32_t timingQueries = 0;
  // The display the fake timing reports; a zero period reports no timing.
  static inline int64_t refreshNanos = 0;
  static inline int64_t vblankNanos = 0;
  static inline bool vsync = false;
  static inline std::function<void()> onAudioPoll;

  static void Clear() {
    events.clear();
    sleeps.clear();
    schedules.clear();
    producerPaced.clear();
    endFrames = 0;
    audioPolls = 0;
    timingQueries = 0;
    refreshNanos = 0;
    vblankNanos = 0;
    vsync = false;
    onAudioPoll = nullptr;
  }
};

inline int64_t Nanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
inline int64_t NowNs() { return Nanos(FakeRenderer::now); }
inline void SetNowNs(int64_t ns) { FakeRenderer::now = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)); }

inline const GxBridgeCalls kViCalls{
    .update = [] { ++FakeRenderer::updateCalls; return static_cast<const EaselEvent*>(nullptr); },
    .beginFrame = [] { ++FakeRenderer::beginCalls; return FakeRenderer::begins; },
    .getSurfaceSize = [](uint32_t& w, uint32_t& h) { w = 640, h = 480; },
    .now = [] { return FakeRenderer::now; },
    .sleepOneMillisecond = [] { FakeRenderer::now += std::chrono::milliseconds(1); },
    .sleepPreciselyUntil =
        [](std::chrono::steady_clock::time_point deadline, bool spin, int64_t margin) {
          Record::sleeps.push_back({Nanos(deadline), spin, margin});
          Record::events.push_back("sleep");
          if (deadline > FakeRenderer::now) FakeRenderer::now = deadline;
        },
    .displayTiming =
        [](platform::DisplayTiming& timing) -> uint32_t {
          ++Record::timingQueries;
          if (Record::refreshNanos == 0) return platform::kDisplayTimingUnavailable;
          timing.refreshPeriodNanos = Record::refreshNanos;
          timing.lastVblankNanos = Record::vblankNanos;
          return 0;
        },
    .endFrame = [] { ++Record::endFrames; Record::events.push_back("end_frame"); },
    .waitForFrameWorker = [] {},
    .setPresentSchedule = [](int64_t base, int64_t interval) { Record::schedules.push_back({base, interval}); },
    .reportProducerPaced = [](bool paced) { Record::producerPaced.push_back(paced); },
    .frameInterpolationFps = [] { return 0u; },
    .presentTiming = [](EaselPresentTiming*) {},
    .frameInterpolationDiagnostics = [](EaselFrameInterpolationDiagnostics*) {},
};

inline const VideoHooks kViHooks{
    .ProcessEaselEvents = nullptr,
    .SettingsOverlayVSync = [] { return Record::vsync; },
    .SettingsOverlayDraw = [] { Record::events.push_back("overlay"); },
    .SettingsOverlayStartupScreenVisible = [] { return false; },
    .SettingsOverlayAdvancePresentedFrame = [] { Record::events.push_back("advance"); },
    .DetHashOnRetrace = [](uint32_t n) { Record::events.push_back("dethash " + std::to_string(n)); },
    .FrameInputLatch = [](uint32_t n) { Record::events.push_back("latch " + std::to_string(n)); },
};

inline const OsHooks kViOsHooks{
    .Audio_HLE_PollDeferred =
        [] {
          ++Record::audioPolls;
          Record::events.push_back("audio");
          if (Record::onAudioPoll) Record::onAudioPoll();
        },
};

using guest_callbacks::CallbackBodies;
using guest_callbacks::RegisterCallback;

class ViTest : public bridge_test::BridgeTest {
 protected:
  void SetUp() override {
    bridge_test::BridgeTest::SetUp();
    ResetTranslatedFunctionRegistryForTesting();
    CallbackBodies().clear();
    Record::Clear();
    DetClock::detail::g_enabled = false;
    DetClock::detail::g_now.store(0);
    OsHleInternal::g_interrupts_enabled.store(true);
    ResetReenablePumpForTesting();
    ViTesting::SkipStallWatchdog();
    ViTesting::ResetRetraceClock();
    ViTesting::ResetPresentation();
    ViTesting::ResetReplacements(false);
    ctx = CpuContext{};
    ctx.gpr[1] = 0x80F00000;
    ctx.gpr[13] = 0x80400000;
  }
  void TearDown() override {
    DetClock::detail::g_enabled = false;
    DetClock::detail::g_now.store(0);
    ViTesting::ResetRetraceClock();
    ViTesting::ResetPresentation();
    ResetTranslatedFunctionRegistryForTesting();
    bridge_test::BridgeTest::TearDown();
  }

  // Starts the clock now, as the game's VIInit does.
  void StartClock() {
    testing::internal::CaptureStderr();
    VIInit_HLE(&ctx);
    testing::internal::GetCapturedStderr();
  }
  uint32_t RetraceCount() {
    std::lock_guard lock(g_viMutex);
    return g_vi.retraceCount;
  }
  int64_t Anchor() {
    std::lock_guard lock(g_viMutex);
    return g_vi.anchorTime;
  }
  int64_t EffectivePeriod() {
    std::lock_guard lock(g_viMutex);
    return ViRetrace::EffectivePeriodNanosLocked();
  }
  // Moves the clock to the next retrace time and runs it (no frame work).
  void RunNextRetrace(CpuContext* on = nullptr) {
    SetNowNs(Anchor() + EffectivePeriod());
    AdvanceDueRetraces(on, 1, false);
  }

  CpuContext ctx{};
  // The host clock stands still at its zero, so the re-enable pump that a
  // retrace's thread wake may reach never finds its millisecond gone by.
  HostClock::ScopedManualClock hostClock{};
  runtime_hooks::ScopedHooks<GxBridgeCalls> viCalls{g_gxBridgeCalls, kViCalls};
  runtime_hooks::ScopedHooks<VideoHooks> viHooks{g_videoHooks, kViHooks};
  runtime_hooks::ScopedHooks<OsHooks> osHooks{g_osHooks, kViOsHooks};
};

using test_support::CountOf;

}  // namespace vi_test
