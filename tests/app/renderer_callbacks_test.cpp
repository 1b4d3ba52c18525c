// The frame-wait callback and the renderer's log sink.
#include "runtime/app/renderer_callbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/audio/audio_interface_testing.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/hooks.h"
#include "runtime/cpu/host_clock_testing.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/registry_testing.h"
#include "runtime/os/deferred_pumps_testing.h"
#include "runtime/os/interrupts.h"
#include "runtime/os/os_hooks.h"
#include "runtime/video/gx_bridge_calls.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/vi_testing.h"
#include "tests/support/stand_in_log.h"

namespace {

// The real audio pump shows by reading its poll clock once per tick.
std::chrono::steady_clock::time_point AudioPollClock() {
  StandInLog::Record("audio tick");
  return std::chrono::steady_clock::time_point{};
}

std::chrono::steady_clock::time_point g_viNow{};

// The retrace pump shows by the game's post-retrace callback at this address.
void PostRetrace(CpuContext* ctx) { StandInLog::Record("retrace " + std::to_string(ctx->gpr[3])); }

// Each call: at most eight due retraces, then at most eight alarms, then one
// audio tick, in that order. The alarm pass shows by the NAND pump that ends
// it, which is handed the pass's budget. Ten retraces due: eight, then two.
TEST(FrameWaitCallback, ThreePumpsInOrder) {
  Memory::Init(Memory::Config::WiiDefaults());
  OsHleInternal::g_interrupts_enabled.store(true);
  SetAudioPollClockForTesting(&AudioPollClock);
  ResetTranslatedFunctionRegistryForTesting();
  TranslatedFunctionInfo callback{};
  callback.guestAddress = 0x80300000;
  callback.name = "post-retrace callback";
  callback.hostFunction = reinterpret_cast<const void*>(&PostRetrace);
  callback.cpuEntry = &PostRetrace;
  callback.rawDispatchEligible = 1;
  callback.kind = static_cast<uint8_t>(TranslatedFunctionKind::kNative);
  TranslatedFunctionRegistry::Register(callback);
  const runtime_hooks::ScopedHooks<GxBridgeCalls> clock(g_gxBridgeCalls,
                                                        GxBridgeCalls{.now = [] { return g_viNow; }});
  g_viNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The host clock stands at its zero: a retrace's thread wake never finds
  // the re-enable pump's millisecond gone by, so it adds no pass of its own.
  const HostClock::ScopedManualClock hostClock;
  ResetReenablePumpForTesting();
  ViTesting::SkipStallWatchdog();
  ViTesting::ResetRetraceClock();
  testing::internal::CaptureStderr();
  CpuContext ctx{};
  ctx.gpr[3] = 0x80300000;
  VISetPostRetraceCallback_HLE(&ctx);
  g_viNow += std::chrono::microseconds(16'666 * 10);
  const runtime_hooks::ScopedHooks<OsHooks> hooks(
      g_osHooks, OsHooks{.NandProcessPendingCallbacks = [](CpuContext*, int count) {
        StandInLog::Record("alarm pass " + std::to_string(count));
        return false;
      }});
  StandInLog::Take();
  ServiceGuestTimingDuringEaselFrameWait();
  ServiceGuestTimingDuringEaselFrameWait();
  testing::internal::GetCapturedStderr();
  SetAudioPollClockForTesting(nullptr);
  ViTesting::ResetRetraceClock();
  ResetTranslatedFunctionRegistryForTesting();
  std::vector<std::string> expected;
  for (int i = 1; i <= 8; ++i) expected.push_back("retrace " + std::to_string(i));
  expected.insert(expected.end(), {"alarm pass 8", "audio tick", "retrace 9", "retrace 10", "alarm pass 8", "audio tick"});
  EXPECT_EQ(StandInLog::Take(), expected);
}

std::string Logged(EaselLogLevel level, const char* module, const char* message, uint32_t length) {
  testing::internal::CaptureStderr();
  RuntimeEaselLogCallback(level, module, message, length);
  return testing::internal::GetCapturedStderr();
}

TEST(RendererLogSink, OneLinePerMessage) {
  struct Case {
    const char* name;
    EaselLogLevel level;
    const char* module;
    const char* message;
    uint32_t length;
    std::string line;
  };
  const char withZero[] = "a\0b";
  const Case cases[] = {
      {"a warning", EASEL_LOG_WARNING, "gpu", "text", 4, "[easel] [2] [gpu] text\n"},
      {"cut to the length", EASEL_LOG_DEBUG, "easel::gpu", "text and more", 4, "[easel] [0] [easel::gpu] text\n"},
      {"no message", EASEL_LOG_ERROR, "gpu", nullptr, 12, "[easel] [3] [gpu] \n"},
      {"no module", EASEL_LOG_INFO, nullptr, "hello", 5, "[easel] [1] [] hello\n"},
      {"empty", EASEL_LOG_INFO, "", "", 0, "[easel] [1] [] \n"},
      {"bytes past a zero", EASEL_LOG_INFO, "m", withZero, 3, std::string("[easel] [1] [m] a\0b\n", 20)},
  };
  for (const Case& c : cases) EXPECT_EQ(Logged(c.level, c.module, c.message, c.length), c.line) << c.name;
}

// A fatal message raises the fatal message box (its line here, with
// GLOAM_NO_POPUP) with the message as details; once per process.
TEST(RendererLogSinkDeathTest, FatalRaisesTheBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("GLOAM_NO_POPUP", "1", 1);
        RuntimeEaselLogCallback(EASEL_LOG_ERROR, "gpu", "not fatal", 9);
        RuntimeEaselLogCallback(EASEL_LOG_FATAL, "easel::gpu", "device lost; more", 11);
        RuntimeEaselLogCallback(EASEL_LOG_FATAL, nullptr, nullptr, 3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^\\[easel\\] \\[3\\] \\[gpu\\] not fatal\n"
      "\\[easel\\] \\[4\\] \\[easel::gpu\\] device lost\n"
      "\\[runtime\\] \\[qlnsweep\\] fatal Easel reported a fatal renderer error: device lost\n"
      "\\[easel\\] \\[4\\] \\[\\] \n$");
}

}  // namespace
