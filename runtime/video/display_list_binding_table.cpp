// The display-list recording rows of the replacement binding tables. They
// move into the GX registration table when it lands.
#include "runtime/cpu/registration_order.h"
#include "runtime/os/replacement_binding.h"
#include "runtime/video/display_list_bindings.h"
#include "runtime/video/display_list_record.h"

std::span<const TranslatedFunctionInfo> DisplayListReplacementBindings() {
  using ReplacementBinding::Native;
  static const TranslatedFunctionInfo rows[] = {
      Native<&Gloam_GXBeginDisplayListGuest>(DisplayListRecord::kBeginGuestAddress, "Gloam_GXBeginDisplayList"),
      Native<&Gloam_GXEndDisplayList>(DisplayListRecord::kEndGuestAddress, "Gloam_GXEndDisplayList"),
  };
  return rows;
}

namespace {
struct Registration {
  Registration() { ReplacementBinding::RegisterAll(DisplayListReplacementBindings()); }
};
[[gnu::init_priority(kRuntimeReplacementTablesInitPriority)]] const Registration registration;
}  // namespace
