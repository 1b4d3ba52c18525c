// Stand-in until the retrace and frame-presentation work (VIWaitForRetrace,
// VIGetRetraceCount, VI_HLE_PresentFrame) lands: the two VI calls the
// title makes, registered at the game's addresses for this test's program
// only. A wait is one retrace: it lets one 60 Hz frame of time pass (with
// deterministic timing the virtual clock is paced and advanced and the audio
// pump runs on it, otherwise the thread sleeps and the deferred audio pump
// runs), counts the retrace, then polls the window's events as the frame end
// does (so a controller SDL adds reaches the input registry and a virtual
// device's state is updated for the next frame). Every wait is recorded in
// StandInLog.
#include "tests/title/retrace_stand_in.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/audio/audio_interface.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/det_clock.h"
#include "runtime/cpu/registry.h"
#include "runtime/cpu/stand_in_log.h"
#include "runtime/video/gx_bridge_calls.h"

namespace synthetic_title {
namespace {

constexpr uint32_t kVIWaitForRetrace = 0x8010AFA0;
constexpr uint32_t kVIGetRetraceCount = 0x8010BE08;
constexpr uint64_t kTicksPerRetrace = kAiDetTicksPerSecond / 60;

std::atomic<uint32_t> g_retraces{0};

void WaitForRetrace(CpuContext* ctx) {
  if (DetClock::Enabled()) {
    const uint64_t next = DetClock::Now() + kTicksPerRetrace;
    DetClock::PaceTo(next);
    DetClock::AdvanceTo(next);
    // The callbacks run on a copy: the title's registers are its own.
    CpuContext scratch = *ctx;
    Audio_HLE_Poll(&scratch);
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(16667));
    Audio_HLE_PollDeferred();
  }
  const uint32_t count = g_retraces.fetch_add(1) + 1;
  StandInLog::Record("VIWaitForRetrace retrace=" + std::to_string(count));
  // The next frame's input: SDL updates its devices while the events are polled.
  GxBridge::ProcessEvents(GxBridge::Update());
}

void GetRetraceCount(CpuContext* ctx) { ctx->gpr[3] = g_retraces.load(); }

void Register(uint32_t address, const char* name, CpuEntryFn function) {
  TranslatedFunctionRegistry::Register(TranslatedFunctionInfo{
      address, name, 0, 0, 0, reinterpret_cast<const void*>(function), function, 1,
      static_cast<uint8_t>(TranslatedFunctionKind::kNative)});
}

struct Registration {
  Registration() {
    Register(kVIWaitForRetrace, "VIWaitForRetrace", &WaitForRetrace);
    Register(kVIGetRetraceCount, "VIGetRetraceCount", &GetRetraceCount);
  }
} const g_registration;

}  // namespace

uint32_t RetraceCount() { return g_retraces.load(); }

}  // namespace synthetic_title
