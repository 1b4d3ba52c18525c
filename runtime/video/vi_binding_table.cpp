// The VI rows of the replacement binding tables: this game's addresses of
// the SDK's video-interface calls and of one routine of its immediate-geometry
// code, each bound to its host replacement. Their callers keep f14..f31
// across the call (the registry preserves them).
#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/video/vi_retrace.h"
#include "runtime/video/game_camera_hooks.h"

std::span<const TranslatedFunctionInfo> ViReplacementBindings() {
  using ReplacementBinding::Native;
  constexpr uint32_t F = kNonvolatileFprMask;
  static const TranslatedFunctionInfo rows[] = {
      Native<&Gloam_ImmInstanceNode>(0x801895E8, "Gloam_ImmInstanceNode", F),
      Native<&VIInit_HLE>(0x8010AB28, "VIInit_HLE", F),
      Native<&__VIInit_HLE>(0x8010A930, "__VIInit_HLE", F),
      Native<&VISetPreRetraceCallback_HLE>(0x8010A818, "VISetPreRetraceCallback_HLE", F),
      Native<&VISetPostRetraceCallback_HLE>(0x8010A85C, "VISetPostRetraceCallback_HLE", F),
      Native<&VIConfigure_HLE>(0x8010B468, "VIConfigure_HLE", F),
      Native<&VIFlush_HLE>(0x8010BC04, "VIFlush_HLE", F),
      Native<&VISetNextFrameBuffer_HLE>(0x8010BD20, "VISetNextFrameBuffer_HLE", F),
      Native<&VISetBlack_HLE>(0x8010BD8C, "VISetBlack_HLE", F),
      Native<&VIGetRetraceCount_HLE>(0x8010BE08, "VIGetRetraceCount_HLE", F),
      Native<&VIGetCurrentLine_HLE>(0x8010BF20, "VIGetCurrentLine_HLE", F),
      Native<&VIWaitForRetrace_HLE>(0x8010AFA0, "VIWaitForRetrace_HLE", F),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(ViReplacementBindings()); }
};
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
