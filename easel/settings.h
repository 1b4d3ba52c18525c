// Run-time settings of the C interface that the frame worker and
// presentation read: the host's present schedule and the MetalFX values.
#pragma once

#include <atomic>
#include <cstdint>

namespace easel {

// The steady-clock time of the next display refresh and the refresh period
// (ns); 0 and 0 when no schedule is set. Written by the host every frame,
// copied into each sealed frame; read and written as single atomic words.
extern int64_t g_presentScheduleBaseNanos;
extern int64_t g_presentScheduleIntervalNanos;

struct PresentSchedule {
  int64_t baseNanos = 0;
  int64_t intervalNanos = 0;
};
PresentSchedule present_schedule();

// MetalFX spatial upscaling: requested by the host, supported only on Metal
// devices (never here), and its status: 0 off, 1 requested but unsupported,
// 2 not applicable to the frame, 3 active, 4 failed.
extern std::atomic<bool> g_metalfxRequested;
extern std::atomic<bool> g_metalfxSupported;
extern std::atomic<uint32_t> g_metalfxStatus;

namespace test_seams {
// How often easel_set_button_icon_style was called (the style itself is
// texture replacement's to keep).
uint64_t button_icon_style_calls();
void clear_button_icon_style_calls();
}  // namespace test_seams

}  // namespace easel
