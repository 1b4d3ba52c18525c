// The game camera hook's row. Its callers keep f14..f31 across the call.
#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/video/game_camera_hooks.h"
#include "runtime/video/video_binding_tables.h"

// The rows are a function-local static, built at the first call, so registration during static
// initialization finds them complete and the returned span stays valid afterwards.
std::span<const TranslatedFunctionInfo> GameCameraReplacementBindings() {
  static const TranslatedFunctionInfo rows[] = {
      ReplacementBinding::Native<&Gloam_CameraSetViewWindow>(kCameraSetViewWindowAddress, "Gloam_CameraSetViewWindow",
                                                             kNonvolatileFprMask),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(GameCameraReplacementBindings()); }
};
// Constructing this object registers the row before main runs; the priority fixes its place among
// static initializers.
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
